#!/usr/bin/env python3
"""Loopback servers for the HTTP and WebSocket client tests.

Prints "PORTS <http> <raw>" once both listen on 127.0.0.1, then serves until
killed. <http> is an aiohttp application (plain, or TLS with --tls DIR, where
a test certificate authority and a server certificate for 127.0.0.1 are
made with openssl); <raw> is a hand-written WebSocket server that answers
the handshake itself and then sends scripted frames, faulty ones included.
"""
import asyncio
import base64
import hashlib
import os
import ssl
import struct
import subprocess
import sys

from aiohttp import web, WSMsgType

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"  # RFC 6455 section 1.3


def accept_for(key: bytes) -> bytes:
    return base64.b64encode(hashlib.sha1(key + GUID).digest())


# ---------------------------------------------------------------- HTTP


async def status(request):
    n = int(request.match_info["n"])
    return web.Response(status=n, text=f"status {n}")


async def size(request):
    return web.Response(body=b"x" * int(request.match_info["n"]))


async def echo(request):
    body = await request.read()
    lines = [
        request.method,
        request.headers.get("Content-Type", "-"),
        request.headers.get("User-Agent", "-"),
        request.headers.get("Content-Length", "-"),
        body.decode("latin-1"),
    ]
    return web.Response(text="\n".join(lines))


async def trickle(request):
    n = int(request.query.get("n", "8"))
    ms = int(request.query.get("ms", "200"))
    resp = web.StreamResponse()
    await resp.prepare(request)
    for i in range(n):
        await resp.write(bytes([0x61 + i % 26]))
        await asyncio.sleep(ms / 1000)
    await resp.write_eof()
    return resp


async def stall(request):
    resp = web.StreamResponse()
    resp.enable_chunked_encoding()
    await resp.prepare(request)
    await resp.write(b"0123456789")
    await asyncio.sleep(3600)
    return resp


async def slow(request):
    await asyncio.sleep(3600)
    return web.Response(text="late")


async def redirect(request):
    raise web.HTTPFound(request.query.get("to", "file:///etc/hostname"))


async def ws(request):
    sock = web.WebSocketResponse(autoping=True)
    await sock.prepare(request)
    async for msg in sock:
        if msg.type == WSMsgType.TEXT:
            if msg.data == "ping":
                await sock.send_str("pong")
            elif msg.data.startswith("big "):
                await sock.send_bytes(b"b" * int(msg.data[4:]))
            elif msg.data.startswith("many "):
                for _ in range(int(msg.data[5:])):
                    await sock.send_str("m")
            elif msg.data == "keepalive":
                await sock.send_str("ping")
                await sock.send_str("pong")
                await sock.send_bytes(b"ping")
                await sock.send_str("after")
            else:
                await sock.send_str("echo " + msg.data)
        elif msg.type == WSMsgType.BINARY:
            await sock.send_bytes(msg.data[::-1])
    return sock


async def ws_forbidden(request):
    return web.Response(status=403, text="no")


# ------------------------------------------------------- raw WebSocket


def frame(opcode, payload=b"", fin=True, rsv=0, mask=None):
    head = bytes([(0x80 if fin else 0) | rsv | opcode])
    n = len(payload)
    m = 0x80 if mask else 0
    if n <= 125:
        head += bytes([m | n])
    elif n <= 0xFFFF:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


async def read_client_frame(reader):
    b0, b1 = await reader.readexactly(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", await reader.readexactly(8))[0]
    mask = await reader.readexactly(4) if b1 & 0x80 else b"\0\0\0\0"
    data = await reader.readexactly(n)
    return b0, bool(b1 & 0x80), mask, bytes(x ^ mask[i % 4] for i, x in enumerate(data))


async def raw(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1]
        scenario = path.split("?")[0].strip("/")
        key = b""
        for line in lines[1:]:
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip().encode()
        good = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Accept: " + accept_for(key) + b"\r\n\r\n")
        if scenario == "silent":
            await asyncio.sleep(3600)
        elif scenario == "http10":
            writer.write(good.replace(b"HTTP/1.1", b"HTTP/1.0", 1))
        elif scenario == "bad-accept":
            writer.write(good.replace(b"Accept: ", b"Accept: x", 1))
        elif scenario == "no-accept":
            writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
        elif scenario in ("hello", ""):
            # The handshake as received, in the same write as the 101.
            writer.write(good + frame(1, head))
        elif scenario == "masked":
            writer.write(good + frame(1, b"hi", mask=b"\1\2\3\4"))
        elif scenario == "rsv":
            writer.write(good + frame(1, b"hi", rsv=0x40))
        elif scenario == "opcode":
            writer.write(good + frame(3, b"hi"))
        elif scenario == "long-ping":
            writer.write(good + frame(9, b"p" * 126))
        elif scenario == "close":
            writer.write(good + frame(1, b"bye") + frame(8, b"\x03\xe8"))
        elif scenario == "fragments":
            writer.write(good + frame(1, b"ab", fin=False) + frame(9, b"p1") + frame(0, b"cd", fin=False)
                         + frame(0, b"ef"))
            await writer.drain()
            # The client's answer to the ping, unmasked, comes back as text.
            while True:
                b0, masked, mask, data = await read_client_frame(reader)
                if b0 & 0x0F == 10:
                    writer.write(frame(1, b"pong %d %s" % (masked, data)))
                    break
        elif scenario == "masks":
            writer.write(good)
            await writer.drain()
            # Reports each client frame: its opcode, mask and unmasked payload.
            while True:
                b0, masked, mask, data = await read_client_frame(reader)
                writer.write(frame(1, b"%d %d %s %d %s" % (b0, masked, mask.hex().encode(), len(data), data[:8])))
                await writer.drain()
        elif scenario == "quiet":
            writer.write(good)
        elif scenario in ("report", "late"):
            # "late" answers after a second, so that the client's first
            # messages wait in its queue. Then each client frame comes back
            # as a text: its opcode and its payload.
            if scenario == "late":
                await asyncio.sleep(1)
            writer.write(good)
            await writer.drain()
            while True:
                b0, masked, mask, data = await read_client_frame(reader)
                writer.write(frame(1, b"%d %s" % (b0 & 0x0F, data)))
                await writer.drain()
        await writer.drain()
        await asyncio.sleep(3600)
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


# ---------------------------------------------------------------- main


def make_tls(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "ext.cnf")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2",
        "-subj", "/CN=KX3 test authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt, "-days", "2",
        "-extfile", ext)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(crt, key)
    return ctx


async def main():
    tls = None
    if len(sys.argv) == 3 and sys.argv[1] == "--tls":
        tls = make_tls(sys.argv[2])
    app = web.Application(client_max_size=4 << 20)
    app.add_routes([
        web.get("/status/{n}", status), web.get("/size/{n}", size), web.route("*", "/echo", echo),
        web.get("/trickle", trickle), web.get("/stall", stall), web.get("/slow", slow),
        web.get("/redirect", redirect), web.get("/ws", ws), web.get("/ws-forbidden", ws_forbidden),
    ])
    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=tls)
    await site.start()
    http_port = site._server.sockets[0].getsockname()[1]
    server = await asyncio.start_server(raw, "127.0.0.1", 0, limit=1 << 20)
    raw_port = server.sockets[0].getsockname()[1]
    print(f"PORTS {http_port} {raw_port}", flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
