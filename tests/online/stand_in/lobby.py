#!/usr/bin/env python3
"""A stand-in for the online lobby, for tests: the lobby's HTTP and WebSocket
API on 127.0.0.1, with a control side of its own under /_test/ that no real
lobby has.

    python3 lobby.py [--port N] [--lifeline]

Listens on N (0 or absent: a free port chosen by the system), prints
"LOBBY <port>" once it listens, then serves until killed (with --lifeline,
also until its standard input, a pipe from the test, closes).

Control (JSON bodies and answers):
  GET  /_test/requests[?path=P]  every request received (or those to path P),
                                 oldest first: method, path, query, headers,
                                 body (bytes as latin-1), body_hex,
                                 size, t_ms
  POST /_test/clear              forgets the requests received
  POST /_test/fault              {"path":P, "status":N, "body":S | "json":{..} |
                                 "error":W, "delay_ms":N, "drop":true,
                                 "times":N (default 1, -1 = every time)}: the
                                 next requests to P wait delay_ms (real time),
                                 then get that answer, or a closed connection
                                 (drop), instead of the lobby's; with only a
                                 delay they are then served as usual
  POST /_test/faults/clear       forgets the faults not yet used
  GET|POST /_test/clock          {"scale":X, "advance_ms":N}: the lobby's clock
                                 (its timers) runs X times real time (0 stops
                                 it) and moves on N ms; answers its now_ms
  POST /_test/config             sets any of: hold_ms (long polls held, 20000),
                                 line_keep_ms (a line place not asked again,
                                 12000), ticket_keep_ms (a search ticket not
                                 asked again, 40000), country ("DE"),
                                 turn_servers ([]), watchers ({wid: N}),
                                 online_rooms (extra /v1/online rows, []),
                                 room2_members (a Rooms 2 room's most, 20),
                                 room2_ready_check (seats offered by ready
                                 checks, false), room_terms (the terms a
                                 room by code gives both sides, "": the
                                 host's version)
  POST /_test/codes              {"codes":[C,..]}: the next room and watch codes
  POST /_test/ws                 {"code":C, "send":S, "close":true}: to the
                                 room's open WebSockets
  GET  /_test/state              rooms, lines and tickets
  POST /_test/watch              {"w":W, "every":ms, "snap":b, "off":b, "send":S}:
                                 a watch code's answers to its host ("send" to
                                 its open feed sockets); answers the code's
                                 match, frames, hashes, over, snaps, viewers
  POST /_test/room2              {"code":C, "remove":mid, "why":W, "send":S}: a
                                 Rooms 2 member sent away, or a text to the
                                 room's sockets; answers the room: owner_key,
                                 token, n, phase, seats, line, members (with
                                 the ops each sent)
"""
import argparse
import asyncio
import os

from aiohttp import web

from clock import Clock
from v1 import V1, answer, error, read_object
from room2 import Rooms2
from watch import Watch

DEFAULTS = {"hold_ms": 20000, "line_keep_ms": 12000, "ticket_keep_ms": 40000, "country": "DE",
            "turn_servers": [], "watchers": {}, "online_rooms": [], "room2_members": 20,
            "room2_ready_check": False, "room_terms": ""}

# Recorded headers: the ones the client's requests are checked for.
RECORDED = ("Content-Type", "User-Agent", "Content-Length", "Upgrade", "Connection", "Sec-WebSocket-Key",
            "Sec-WebSocket-Version", "Expect", "Host")


class Lobby:
    def __init__(self):
        self.clock = Clock()
        self.config = dict(DEFAULTS)
        self.requests = []
        self.faults = {}
        self.v1 = V1(self.clock, self.config)
        self.watch = Watch(self.v1, self.clock, self.config)
        self.rooms2 = Rooms2(self.v1, self.clock, self.config)
        self.watch.rooms2 = self.rooms2
        self.v1.more_rows = self.rooms2.rows

    @web.middleware
    async def front(self, request, handler):
        if request.path.startswith("/_test/"):
            return await handler(request)
        body = await request.read()
        self.requests.append({
            "method": request.method, "path": request.path, "query": request.query_string,
            "headers": {h: request.headers[h] for h in RECORDED if h in request.headers},
            "body": body.decode("latin-1"), "body_hex": body.hex(), "size": len(body), "t_ms": int(self.clock.now_ms())})
        fault = self.take_fault(request.path)
        if fault is None:
            return await handler(request)
        if fault.get("delay_ms", 0) > 0:
            await asyncio.sleep(fault["delay_ms"] / 1000.0)
        if fault.get("drop"):
            # Nothing answered: the client reads status 0.
            request.transport.abort()
            raise asyncio.CancelledError()
        if "json" in fault:
            return answer(fault["json"], fault.get("status", 200))
        if "error" in fault:
            return error(fault.get("status", 400), fault["error"])
        if "body" in fault:
            return web.Response(status=fault.get("status", 200), text=fault["body"],
                                content_type="application/json")
        if "status" in fault:
            return web.Response(status=fault["status"], text="", content_type="application/json")
        return await handler(request)

    def take_fault(self, path):
        queue = self.faults.get(path)
        if not queue:
            return None
        fault = queue[0]
        if fault["times"] > 0:
            fault["times"] -= 1
            if fault["times"] == 0:
                queue.pop(0)
        return fault

    # ------------------------------------------------------------ control

    async def read_json(self, request):
        body = read_object(await request.read() or b"{}")
        if body is None:
            raise web.HTTPBadRequest(text="a JSON object, please")
        return body

    async def get_requests(self, request):
        path = request.query.get("path")
        return answer({"requests": [r for r in self.requests if path is None or r["path"] == path]})

    async def clear(self, request):
        self.requests.clear()
        return answer({"ok": True})

    async def fault(self, request):
        f = await self.read_json(request)
        if not isinstance(f.get("path"), str):
            raise web.HTTPBadRequest(text="a fault needs its path")
        f.setdefault("times", 1)
        self.faults.setdefault(f["path"], []).append(f)
        return answer({"ok": True})

    async def faults_clear(self, request):
        self.faults.clear()
        return answer({"ok": True})

    async def clock_control(self, request):
        if request.method == "POST":
            c = await self.read_json(request)
            self.clock.set(c.get("scale"), c.get("advance_ms", 0))
        return answer({"now_ms": int(self.clock.now_ms()), "scale": self.clock.scale})

    async def set_config(self, request):
        c = await self.read_json(request)
        unknown = [k for k in c if k not in DEFAULTS]
        if unknown:
            raise web.HTTPBadRequest(text="unknown settings: " + ", ".join(unknown))
        self.config.update(c)
        return answer({"ok": True})

    async def codes(self, request):
        c = await self.read_json(request)
        self.v1.next_codes.extend(x for x in c.get("codes", []) if isinstance(x, str))
        return answer({"ok": True})

    async def room_ws(self, request):
        c = await self.read_json(request)
        room = self.v1.rooms.get(c.get("code", ""))
        if room is None:
            return error(404, "no_room")
        n = len(room.sockets)
        for ws in list(room.sockets):
            if isinstance(c.get("send"), str):
                await ws.send_str(c["send"])
            if c.get("close"):
                await ws.close()
        return answer({"sockets": n})

    async def state(self, request):
        return answer(self.v1.state())

    async def room2_control(self, request):
        room = await self.rooms2.control(await self.read_json(request))
        return error(404, "no_room") if room is None else answer(room)

    async def watch_control(self, request):
        return answer(await self.watch.control(await self.read_json(request)))

    def app(self):
        app = web.Application(middlewares=[self.front], client_max_size=64 << 20)
        app.add_routes(self.v1.routes())
        app.add_routes(self.watch.routes())
        app.add_routes(self.rooms2.routes())
        app.add_routes([
            web.get("/_test/requests", self.get_requests), web.post("/_test/clear", self.clear),
            web.post("/_test/fault", self.fault), web.post("/_test/faults/clear", self.faults_clear),
            web.route("*", "/_test/clock", self.clock_control), web.post("/_test/config", self.set_config),
            web.post("/_test/codes", self.codes), web.post("/_test/ws", self.room_ws),
            web.get("/_test/state", self.state), web.post("/_test/watch", self.watch_control),
            web.post("/_test/room2", self.room2_control)])
        return app


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifeline", action="store_true",
                        help="standard input is a pipe from the test: the lobby stops when it closes")
    args = parser.parse_args()
    runner = web.AppRunner(Lobby().app(), handle_signals=False, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    print(f"LOBBY {site._server.sockets[0].getsockname()[1]}", flush=True)
    gone = asyncio.Event()
    if args.lifeline:
        def read_lifeline():
            try:
                more = os.read(0, 4096)
            except OSError:
                more = b""
            if not more:
                gone.set()
        asyncio.get_running_loop().add_reader(0, read_lifeline)
    await gone.wait()


asyncio.run(main())
