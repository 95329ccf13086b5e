"""Lobby API v1 spectating: the host's uploads of a match ("KXW1" Start and
Frames messages, over HTTP or the feed WebSocket, and snapshot parts) and the
viewers' downloads (seen, start, frames as Reply messages over HTTP, the
viewer WebSocket or the live stream, snapshots). Matches are kept per watch
code; a watch key binds to its code at the first upload unless a room of the
lobby already gave that code its key."""
import asyncio
import json
import struct

from aiohttp import web, WSMsgType

from v1 import answer, error

MAGIC = b"KXW1"
START, FRAMES, REPLY, SNAP = 1, 2, 4, 5
MAX_FRAMES = 500000
MOST_VIEWERS = 256        # viewers of one code at once
MOST_VIEWER_ID = 64       # characters of a viewer's id
VIEWER_KEEP_MS = 30000    # a viewer not seen for this long no longer counts
REPLY_FRAMES = 2048      # frames per Reply, so one fits the client's 65536-byte limit


class BadMessage(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        n = struct.calcsize(fmt)
        if self.at + n > len(self.data):
            raise BadMessage("cut off")
        v = struct.unpack_from(fmt, self.data, self.at)
        self.at += n
        return v if len(v) > 1 else v[0]

    def bytes(self, n):
        if self.at + n > len(self.data):
            raise BadMessage("cut off")
        self.at += n
        return self.data[self.at - n:self.at]


def held_from(request):
    """The viewer's "from": frames it holds; 0 when it is no number."""
    v = request.query.get("from", "0")
    return int(v) if v.isdigit() else 0


def header(r, kind):
    if r.bytes(4) != MAGIC:
        raise BadMessage("not KXW1")
    k, version, mid = r.take("<BBQ")
    if k != kind or version != 1 or mid == 0:
        raise BadMessage("kind, version or match id")
    return mid


def read_block(r, most):
    first, n = r.take("<II")
    if n > most or first + n > MAX_FRAMES:
        raise BadMessage("frames out of range")
    inputs = [r.take("<HH") for _ in range(n)]
    m = r.take("<H")
    hashes = [r.take("<IQ") for _ in range(m)]
    return first, inputs, hashes


class Match:
    def __init__(self, mid, start):
        self.mid = mid
        self.start = start            # the Start message as uploaded
        self.inputs = []
        self.hashes = {}
        self.score = b"\0\0\0\0"
        self.flags = 0
        self.snap_parts = {}          # (frame, count) -> {index: bytes}
        self.snaps = {}               # frame -> the whole Snap message
        self.grew = asyncio.Event()

    def over(self):
        return bool(self.flags & 1)

    def reply(self, start, watchers):
        start = max(0, min(start, len(self.inputs)))
        inputs = self.inputs[start:start + REPLY_FRAMES]
        end = start + len(inputs)
        hashes = sorted((f, h) for f, h in self.hashes.items() if start <= f < end)[:1000]
        out = MAGIC + struct.pack("<BBQ", REPLY, 1, self.mid)
        out += struct.pack("<BII", 2 if self.over() else 1, len(self.inputs), watchers)
        out += self.score + struct.pack("<BI", self.flags, 0xFFFFFFFF)
        out += struct.pack("<II", start, len(inputs)) + b"".join(struct.pack("<HH", *i) for i in inputs)
        out += struct.pack("<H", len(hashes)) + b"".join(struct.pack("<IQ", *h) for h in hashes)
        return out


class Code:
    def __init__(self):
        self.key = None
        self.match = None
        self.viewers = {}             # viewer id -> last seen (lobby ms)
        self.snap_wanted = False
        self.off = False
        self.every_ms = 1000
        self.feeds = set()
        self.viewer_sockets = set()


class Watch:
    def __init__(self, v1, clock, config):
        self.v1 = v1
        self.clock = clock
        self.config = config
        self.codes = {}
        self.rooms2 = None            # Rooms 2 rooms give their watch codes keys too

    def code(self, w):
        c = self.codes.get(w)
        if c is None:
            c = self.codes[w] = Code()
        return c

    def room_key(self, w):
        rooms = list(self.v1.rooms.values()) + list(self.rooms2.rooms.values() if self.rooms2 else [])
        return next((r.wkey for r in rooms if r.wid == w), None)

    def host_code(self, request):
        """The code an upload is for, when a room owns it and the key is that
        room's: a key alone claims nothing, so codes are only ever made for
        rooms."""
        w, k = request.query.get("w", ""), request.query.get("k", "")
        owner = self.room_key(w)
        if len(k) != 32 or owner is None or owner != k:
            return None
        c = self.code(w)
        c.key = owner
        return c

    def watchers(self, w):
        c = self.codes.get(w)
        now = self.clock.now_ms()
        live = sum(1 for t in c.viewers.values() if now - t <= VIEWER_KEEP_MS) if c else 0
        return live + self.config["watchers"].get(w, 0)

    def feed_answer(self, w, c):
        return {"ok": not c.off, "has": len(c.match.inputs) if c.match else -1, "watchers": self.watchers(w),
                "every": c.every_ms, "snap": c.snap_wanted, "off": c.off}

    def take(self, w, c, data):
        """One upload; the answer's members."""
        r = Reader(data)
        if data[4:5] == bytes([START]):
            mid = header(r, START)
            meta_len = r.take("<H")
            if meta_len > 4096:
                raise BadMessage("meta too long")
            meta = r.bytes(meta_len)
            blob_len = r.take("<I")
            if blob_len > 0x400000:
                raise BadMessage("blob too long")
            r.bytes(blob_len)
            try:
                game = json.loads(meta.decode("latin-1")).get("game")
            except (ValueError, AttributeError):
                game = None
            if not isinstance(game, str):
                raise BadMessage("meta without a game")
            if c.match is None or c.match.mid != mid:
                c.match = Match(mid, data)
        else:
            mid = header(r, FRAMES)
            first, inputs, hashes = read_block(r, 4096)
            score = r.bytes(4)
            flags = r.take("<B")
            m = c.match
            if m is None or m.mid != mid:
                return dict(self.feed_answer(w, c), has=-1)
            if first <= len(m.inputs):
                m.inputs.extend(inputs[len(m.inputs) - first:])
            m.hashes.update(hashes)
            m.score, m.flags = score, flags
            old, m.grew = m.grew, asyncio.Event()
            old.set()
        return self.feed_answer(w, c)

    # ------------------------------------------------------------ host side

    async def upload(self, request):
        c = self.host_code(request)
        if c is None:
            return error(403, "bad")
        try:
            return answer(self.take(request.query["w"], c, await request.read()))
        except BadMessage as e:
            return error(400, "bad", why=str(e))

    async def feed(self, request):
        c = self.host_code(request)
        if c is None:
            return error(403, "bad")
        w = request.query["w"]
        ws = web.WebSocketResponse(autoping=True, max_msg_size=8 << 20)
        await ws.prepare(request)
        c.feeds.add(ws)
        try:
            async for msg in ws:
                if msg.type == WSMsgType.BINARY:
                    try:
                        await ws.send_json(self.take(w, c, msg.data))
                    except BadMessage as e:
                        await ws.send_json({"error": "bad", "why": str(e)})
                elif msg.type == WSMsgType.TEXT and msg.data == "ping":
                    await ws.send_str("pong")
        finally:
            c.feeds.discard(ws)
        return ws

    async def snap_part(self, request):
        c = self.host_code(request)
        if c is None:
            return error(403, "bad")
        q = request.query
        try:
            mid, f, i, n = int(q["m"], 16), int(q["f"]), int(q["i"]), int(q["n"])
        except (KeyError, ValueError):
            return error(400, "bad")
        m = c.match
        if m is None or m.mid != mid or not 0 <= i < n or n > 2048:
            return error(404, "no_match")
        parts = m.snap_parts.setdefault((f, n), {})
        parts[i] = await request.read()
        if len(parts) == n:
            m.snaps[f] = b"".join(parts[j] for j in range(n))
            del m.snap_parts[(f, n)]
            c.snap_wanted = False
        return answer({})

    # ------------------------------------------------------------ viewers

    def viewer_match(self, request):
        c = self.codes.get(request.query.get("w", ""))
        m = c.match if c else None
        if m is None or "%016x" % m.mid != request.query.get("m", ""):
            return None, None
        return c, m

    async def count(self, request):
        return answer({"watchers": self.watchers(request.query.get("w", ""))})

    async def seen(self, request):
        w, s = request.query.get("w", ""), request.query.get("s", "")
        c = self.codes.get(w)
        if c is None and self.room_key(w) is None:
            return error(404, "nothing")
        if not 0 < len(s) <= MOST_VIEWER_ID:
            return error(400, "bad_request")
        c = self.code(w)
        if c.off:
            return error(503, "off")
        now = self.clock.now_ms()
        if s not in c.viewers:
            # Viewers not seen for a while count no more and are forgotten;
            # past the most at once a new one is refused.
            c.viewers = {v: t for v, t in c.viewers.items() if now - t <= VIEWER_KEEP_MS}
            if len(c.viewers) >= MOST_VIEWERS:
                return error(400, "too_many_viewers")
        c.viewers[s] = now
        out = {"live": True, "poll_ms": 1000, "watchers": self.watchers(w), "random": False}
        if c.match:
            out["match"] = "%016x" % c.match.mid
        return answer(out)

    async def start(self, request):
        c, m = self.viewer_match(request)
        if m is None:
            return error(404, "no_match")
        return web.Response(body=m.start, content_type="application/octet-stream")

    async def frames(self, request):
        c, m = self.viewer_match(request)
        if m is None:
            return error(404, "no_match")
        reply = m.reply(held_from(request), self.watchers(request.query["w"]))
        return web.Response(body=reply, content_type="application/octet-stream")

    async def replies(self, request, send, idle=None):
        """Sends Replies from `from` on as the match grows, until it is over
        and all sent; `idle` after each 10 s (lobby time) without growth."""
        c, m = self.viewer_match(request)
        at = held_from(request)
        w = request.query["w"]
        while True:
            grew = m.grew
            if at < len(m.inputs) or (m.over() and at >= len(m.inputs)):
                reply = m.reply(at, self.watchers(w))
                at = max(at, min(len(m.inputs), at + REPLY_FRAMES))
                await send(reply)
                if m.over() and at >= len(m.inputs):
                    return
                continue
            if not await self.clock.wait(grew, 10000) and idle is not None:
                await idle()
            c.viewers[request.query.get("s", "")] = self.clock.now_ms()

    async def viewer_ws(self, request):
        c, m = self.viewer_match(request)
        if m is None:
            return error(404, "no_match")
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        c.viewer_sockets.add(ws)
        await ws.send_json({"watchers": self.watchers(request.query["w"]), "random": False,
                            "match": "%016x" % m.mid})
        sender = asyncio.ensure_future(self.replies(request, ws.send_bytes))
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT and msg.data == "ping":
                    await ws.send_str("pong")
        finally:
            sender.cancel()
            c.viewer_sockets.discard(ws)
        return ws

    async def live(self, request):
        c, m = self.viewer_match(request)
        if m is None:
            return error(404, "no_match")
        resp = web.StreamResponse()
        resp.content_type = "application/octet-stream"
        resp.enable_chunked_encoding()
        await resp.prepare(request)
        # A length of 0 is no Reply: it keeps a quiet stream from the client's
        # idle limit, and finds a viewer gone.
        await self.replies(request, lambda reply: resp.write(struct.pack("<I", len(reply)) + reply),
                           lambda: resp.write(b"\0\0\0\0"))
        await resp.write_eof()
        return resp

    async def snap(self, request):
        c, m = self.viewer_match(request)
        if m is None:
            return error(404, "no_match")
        f = request.query.get("f")
        if f is None:
            if not m.snaps:
                c.snap_wanted = True
                return answer({"frame": -1, "pending": True})
            return answer({"frame": max(m.snaps), "pending": False})
        data = m.snaps.get(int(f)) if f.isdigit() else None
        if data is None:
            return error(404, "no_snap")
        return web.Response(body=data, content_type="application/octet-stream")

    # ------------------------------------------------------------ the test's view

    async def control(self, body):
        """{"w":W, "every":ms, "snap":b, "off":b, "send":text, "close_viewers":b}:
        sets the code's answers; "send" goes to its open feed sockets;
        "close_viewers" closes its viewers' open sockets."""
        c = self.code(body.get("w", ""))
        if isinstance(body.get("every"), int):
            c.every_ms = body["every"]
        if isinstance(body.get("snap"), bool):
            c.snap_wanted = body["snap"]
        if isinstance(body.get("off"), bool):
            c.off = body["off"]
        for ws in list(c.feeds):
            if isinstance(body.get("send"), str):
                await ws.send_str(body["send"])
        if body.get("close_viewers") is True:
            for ws in list(c.viewer_sockets):
                await ws.close()
        m = c.match
        return {"feeds": len(c.feeds), "match": "%016x" % m.mid if m else "", "frames": len(m.inputs) if m else 0,
                "hashes": len(m.hashes) if m else 0, "over": m.over() if m else False,
                "snaps": sorted(m.snaps) if m else [], "viewers": sorted(c.viewers)}

    def routes(self):
        return [web.post("/v1/watch/start", self.upload), web.post("/v1/watch/push", self.upload),
                web.get("/v1/watch/feed", self.feed), web.post("/v1/watch/snap", self.snap_part),
                web.post("/v1/watch/seen", self.seen), web.get("/v1/watch/start", self.start),
                web.get("/v1/watch/frames", self.frames), web.get("/v1/watch/ws", self.viewer_ws),
                web.get("/v1/watch/live", self.live), web.get("/v1/watch/snap", self.snap),
                web.get("/v1/watch/count", self.count)]
