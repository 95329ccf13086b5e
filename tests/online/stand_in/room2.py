"""Rooms 2: rooms of many members with one table of two seats and a line.
Members create or enter a room, follow its state by polling or on the room
WebSocket, and send ops (ready, away, join_line, leave_line, connecting,
started, result, out). The stand-in's own choices, where the client leaves
them to the lobby: the first member sits at side "a" and hosts; the next
player takes seat "b"; later ones wait in line, first come first seated. A
match is settled by the first result report: a win by side a or b keeps the
winner seated and, when someone waits, the loser goes to the back of the line
and the head of the line sits down (a new pairing: a new token, CONNECTING);
with nobody waiting the same two play on in the same session (the token kept,
the match number raised). With the setting room2_ready_check, a free seat is
offered by a ready check to the first READY member in line, who has the
room's ready_ms of lobby time to answer "ready"; a missed check makes the
member AWAY, and the third miss sends it away with "ready"."""
import asyncio
import json

from aiohttp import web, WSMsgType

from v1 import answer, error, hexkey, json_posts, read_object, text, texts, base_version

OPS = ("connecting", "started", "ready", "away", "join_line", "leave_line", "result", "out")


class Member:
    def __init__(self, me):
        self.mid = hexkey(16)
        self.mkey = hexkey(32)
        self.me = me
        self.watcher = False
        self.ready = True
        self.misses = 0
        self.sockets = set()
        self.ops = []                 # every op taken, in order: (name, fields)


class Room2:
    def __init__(self, code, wid, creator, body):
        self.code = code
        self.wid = wid
        self.owner_key = hexkey(32)
        self.owner = creator
        self.members = {creator.mid: creator}
        self.name = text(body, "room")
        self.listed = body.get("listed") is True
        self.ready_ms = 15000
        rules = body.get("rules") if isinstance(body.get("rules"), dict) else {}
        self.rules = {"side": rules.get("side") is True, "zelvra": rules.get("zelvra") is True, "custom": False,
                      "max": rules.get("max") if isinstance(rules.get("max"), int) else 0,
                      "stage": rules.get("stage") is not False, "change": rules.get("change") is True}
        self.seats = {"a": creator.mid, "b": None}
        self.line = []
        self.phase = "WAITING"
        self.n = 0
        self.token = ""
        self.hc = False
        self.streak = 0
        self.holder = "a"
        self.last = None
        self.seq = 0
        self.since_ms = 0.0
        self.removed = {}             # mid -> why, for members sent away
        self.wkey = hexkey(32)        # the watch key of the room's matches, on the host's seat
        self.check = None             # the ready check running: mid, deadline (lobby ms), taken event
        self.mute = False             # the sockets answer "ping" alone (a lobby gone quiet)


class Rooms2:
    def __init__(self, v1, clock, config):
        self.v1 = v1
        self.clock = clock
        self.config = config
        self.rooms = {}

    # ------------------------------------------------------------ views

    def player(self, m):
        return {"name": text(m.me, "name"), "country": self.v1.country(), "ready": m.ready}

    def side_of(self, room, mid):
        return next((s for s, x in room.seats.items() if x == mid), "")

    def view(self, room, m):
        seated = {s: room.members[x] for s, x in room.seats.items() if x}
        table = {"phase": room.phase, "hc": room.hc, "streak": room.streak, "holder": room.holder, "n": room.n,
                 "match": {"n": room.n, "streak": room.streak,
                           "holder": text(seated[room.holder].me, "name") if room.holder in seated else ""}}
        for s, x in seated.items():
            table[s] = self.player(x)
        if room.last:
            table["last"] = room.last
        side = self.side_of(room, m.mid)
        you = {"pos": 0 if side else (room.line.index(m.mid) + 1 if m.mid in room.line else -1),
               "watcher": m.watcher, "side": side, "ready": m.ready}
        other = seated.get("b" if side == "a" else "a") if side else None
        if other is not None and room.token:
            peer = dict(self.player(other), cands=texts(other.me, "cands"), relay=text(other.me, "relay"))
            seat = {"token": room.token, "role": "host" if side == "a" else "guest", "side": side, "as": "",
                    "them": text(other.me, "version"), "peer": peer, "n": room.n}
            if side == "a":
                seat["wkey"] = room.wkey
            you["seat"] = seat
        out = {"seq": room.seq,
                "room": {"name": room.name, "listed": room.listed, "ready_ms": room.ready_ms, "rules": room.rules,
                         "owner": text(room.owner.me, "name")},
                "table": table, "you": you, "line": [self.player(room.members[x]) for x in room.line],
                "watchers": sum(1 for x in room.members.values() if x.watcher), "watch": room.wid}
        if room.check:
            called = room.check["mid"]
            out["ready"] = {"you": called == m.mid,
                            "pos": room.line.index(called) + 1 if called in room.line else 0,
                            "deadline_ms": int(max(0, room.check["deadline"] - self.clock.now_ms()))}
        return out

    def changed(self, room):
        room.seq += 1
        for m in room.members.values():
            msg = json.dumps({"state": self.view(room, m)}, separators=(",", ":"))
            for ws in list(m.sockets):
                asyncio.ensure_future(ws.send_str(msg))

    # ------------------------------------------------------------ seating

    def seat_next(self, room):
        """Fills a free seat from the line (at once, or by a ready check); a
        new pair gets a new token and starts connecting."""
        free = [s for s in ("a", "b") if room.seats[s] is None]
        if free and room.line:
            if not self.config["room2_ready_check"]:
                for s in free:
                    if room.line:
                        room.seats[s] = room.line.pop(0)
            elif room.check is None:
                called = next((x for x in room.line if room.members[x].ready), None)
                if called is not None:
                    self.start_check(room, called)
        if all(room.seats.values()):
            if not room.token:
                room.token = hexkey(16)
                room.n += 1
                room.phase = "CONNECTING"
                room.hc = False
        else:
            room.token = ""
            room.phase = "WAITING"
            if room.seats["a"] is None and room.seats["b"] is not None:
                room.seats["a"], room.seats["b"] = room.seats["b"], None

    def start_check(self, room, mid):
        check = {"mid": mid, "deadline": self.clock.now_ms() + room.ready_ms, "taken": asyncio.Event()}
        room.check = check

        async def expire():
            if not await self.clock.wait(check["taken"], room.ready_ms) and self.due(room):
                self.changed(room)
        asyncio.ensure_future(expire())

    def end_check(self, room):
        if room.check:
            room.check["taken"].set()
            room.check = None

    def due(self, room):
        """Settles a ready check past its deadline; true when one was."""
        check = room.check
        if check is None or self.clock.now_ms() < check["deadline"]:
            return False
        self.end_check(room)
        m = room.members.get(check["mid"])
        if m is not None:
            m.misses += 1
            m.ready = False
            if m.misses >= 3:
                self.send_away(room, m, "ready")
        self.seat_next(room)
        return True

    def take_seat(self, room, m):
        """The called member answered its ready check."""
        self.end_check(room)
        m.misses = 0
        free = next((s for s in ("a", "b") if room.seats[s] is None), None)
        if free is None:
            return
        room.line.remove(m.mid)
        room.seats[free] = m.mid
        self.seat_next(room)

    def send_away(self, room, m, why):
        del room.members[m.mid]
        self.unseat(room, m.mid)
        room.removed[m.mid] = why
        for ws in list(m.sockets):
            asyncio.ensure_future(ws.send_json({"removed": why}))

    def unseat(self, room, mid):
        if room.check and room.check["mid"] == mid:
            self.end_check(room)
        for s, x in room.seats.items():
            if x == mid:
                room.seats[s] = None
                room.token = ""
                room.streak = 0
        if mid in room.line:
            room.line.remove(mid)

    def settle(self, room, winner):
        if winner in ("a", "b"):
            # The ending's kind in "result", the winning side in "winner" alone.
            room.last = {"n": room.n, "result": "win", "why": "", "winner": winner, "twice": False}
            room.streak = room.streak + 1 if room.holder == winner else 1
            room.holder = winner
            if room.line:
                loser = "b" if winner == "a" else "a"
                room.line.append(room.seats[loser])
                room.seats[loser] = None
                room.token = ""
                self.seat_next(room)
                return
        else:
            room.last = {"n": room.n, "result": "void", "why": winner if winner != "draw" else "", "winner": "",
                         "twice": False}
        room.n += 1
        room.phase = "PLAYING"

    def apply(self, room, m, op, fields):
        """One op; None when taken, else the refusal's error word."""
        side = self.side_of(room, m.mid)
        n = fields.get("n")
        m.ops.append([op, fields])
        if op == "ready":
            m.ready = True
            if room.check and room.check["mid"] == m.mid:
                self.take_seat(room, m)
            else:
                self.seat_next(room)
        elif op == "away":
            m.ready = False
            if room.check and room.check["mid"] == m.mid:
                self.end_check(room)  # this turn skipped
                self.seat_next(room)
        elif op == "join_line":
            m.watcher = False
            if not side and m.mid not in room.line:
                room.line.append(m.mid)
                self.seat_next(room)
        elif op == "leave_line":
            if side:
                return "seated"
            m.watcher = True
            if m.mid in room.line:
                room.line.remove(m.mid)
        elif op == "connecting":
            if side and n == room.n:
                room.hc = True
        elif op == "started":
            if side and n == room.n and room.phase == "CONNECTING":
                room.phase = "PLAYING"
        elif op == "result":
            winner = fields.get("winner")
            if not side or winner not in ("a", "b", "draw", "disconnect", "desync"):
                return "bad"
            if n == room.n and room.phase in ("PLAYING", "CONNECTING"):
                self.settle(room, winner)
        elif op == "out":
            pass
        else:
            return "unknown_op"
        return None

    # ------------------------------------------------------------ requests

    def check(self, body):
        """The room and member of a room2_body, or the answer refusing it."""
        room = self.rooms.get(text(body, "code"))
        if room is None:
            return None, None, error(404, "no_room")
        mid = text(body, "mid")
        if mid in room.removed:
            return room, None, answer({"why": room.removed[mid]}, 410)
        if self.due(room):
            self.changed(room)
        m = room.members.get(mid)
        if m is None or m.mkey != text(body, "mkey"):
            return room, None, error(404, "not_member")
        return room, m, None

    def joined(self, room, m, **more):
        return answer(dict({"code": room.code, "mid": m.mid, "mkey": m.mkey, "wid": room.wid,
                            "state": self.view(room, m)}, **more))

    async def create(self, body):
        if not text(body, "game") or not text(body, "version"):
            return error(400, "bad_request")
        code = self.v1.room_code()
        m = Member(body)
        room = Room2(code, self.v1.watch_code(), m, body)
        room.since_ms = self.clock.now_ms()
        self.rooms[code] = room
        self.v1.closed[code] = None   # no v1 room may take the code, with any key
        self.changed(room)
        return self.joined(room, m, owner_key=room.owner_key)

    async def enter(self, body):
        code = text(body, "code")
        if code in self.v1.rooms:
            return error(412, "room_version")
        room = self.rooms.get(code)
        if room is None:
            return error(404, "no_room")
        owner = room.owner.me
        if text(body, "game") != text(owner, "game"):
            return error(403, "game")
        if base_version(text(body, "version")) != base_version(text(owner, "version")):
            return error(412, "version", host_version=text(owner, "version"))
        if text(body, "content") != text(owner, "content"):
            return error(403, "rom")
        m = room.members.get(text(body, "mid"))
        if m is not None and m.mkey == text(body, "mkey"):
            m.me = body               # the same member, with its new addresses
            self.changed(room)
            return self.joined(room, m, back=True)
        if len(room.members) >= self.config["room2_members"]:
            return error(409, "full")
        m = Member(body)
        room.members[m.mid] = m
        room.line.append(m.mid)
        self.seat_next(room)
        self.changed(room)
        return self.joined(room, m, back=False)

    async def poll(self, body):
        room, m, refused = self.check(body)
        return refused or answer({"state": self.view(room, m)})

    async def op(self, request):
        body = read_object(await request.read())
        if body is None:
            return error(400, "bad_request")
        room, m, refused = self.check(body)
        if refused:
            return refused
        name = request.match_info["op"]
        fields = {k: v for k, v in body.items() if k not in ("code", "mid", "mkey")}
        why = self.apply(room, m, name, fields)
        if why is not None:
            return answer({"ok": False, "error": why})
        self.changed(room)
        return answer({"ok": True, "state": self.view(room, m)})

    async def leave(self, body):
        room, m, refused = self.check(body)
        if refused:
            return refused
        self.unseat(room, m.mid)
        del room.members[m.mid]
        for ws in list(m.sockets):
            await ws.close()
        self.seat_next(room)
        if not room.members:
            del self.rooms[room.code]
        else:
            self.changed(room)
        return answer({"ok": True})

    async def close(self, body):
        room = self.rooms.get(text(body, "code"))
        if room is None:
            return error(404, "no_room")
        if text(body, "owner_key") != room.owner_key:
            return error(403, "owner")
        del self.rooms[room.code]
        for m in room.members.values():
            for ws in list(m.sockets):
                await ws.send_str('{"closed":true}')
                await ws.close()
        return answer({"ok": True})

    async def settings(self, body):
        room = self.rooms.get(text(body, "code"))
        if room is None:
            return error(404, "no_room")
        if text(body, "owner_key") != room.owner_key:
            return error(403, "owner")
        if isinstance(body.get("rules"), dict):
            r = body["rules"]
            for k in ("side", "zelvra", "stage", "change"):
                if isinstance(r.get(k), bool):
                    room.rules[k] = r[k]
            if isinstance(r.get("max"), int):
                room.rules["max"] = max(0, min(99, r["max"]))
        else:
            room.name = text(body, "room")
            room.listed = body.get("listed") is True
            if isinstance(body.get("ready_ms"), int):
                room.ready_ms = max(5000, min(60000, body["ready_ms"]))
        self.changed(room)
        return answer({"ok": True})

    async def ws(self, request):
        room, m, refused = self.check(dict(request.query))
        if refused:
            return refused
        sock = web.WebSocketResponse(autoping=True)
        await sock.prepare(request)
        m.sockets.add(sock)
        try:
            await sock.send_json({"state": self.view(room, m)})
            async for msg in sock:
                if msg.type != WSMsgType.TEXT:
                    continue
                if msg.data == "ping":
                    await sock.send_str("pong")
                    continue
                if room.mute:
                    continue
                o = read_object(msg.data)
                if o is None or not isinstance(o.get("op"), str):
                    continue
                if self.rooms.get(room.code) is not room or m.mid not in room.members:
                    await sock.send_json({"error": "no_room", "op": o["op"]})
                elif o["op"] == "poll":
                    await sock.send_json({"state": self.view(room, m)})
                else:
                    why = self.apply(room, m, o["op"], {k: v for k, v in o.items() if k != "op"})
                    if why is not None:
                        await sock.send_json({"error": why, "op": o["op"]})
                    else:
                        self.changed(room)
        finally:
            m.sockets.discard(sock)
        return sock

    # ------------------------------------------------------------ lists and the test's view

    def rows(self):
        out = []
        now = self.clock.now_ms()
        for room in self.rooms.values():
            if not room.listed:
                continue
            seated = [room.members[x] for x in room.seats.values() if x]
            out.append({"game": text(room.owner.me, "game"), "v": 2,
                        "state": "playing" if room.phase in ("PLAYING", "CONNECTING") else "waiting",
                        "room2": {"code": room.code, "watch": room.wid}, "locked": False, "name": room.name,
                        "table": [{"name": text(x.me, "name"), "country": self.v1.country()} for x in seated],
                        "line": len(room.line), "streak": room.streak, "score": [0, 0], "round": room.n,
                        "watchers": sum(1 for x in room.members.values() if x.watcher),
                        "since": int(max(0, now - room.since_ms) // 1000), "region": "eu", "older": False})
        return out

    async def control(self, body):
        """{"code":C, "settle":W, "forget":mid, "remove":mid, "why":W, "send":S,
        "drop":true, "mute":B}: decides the match at the table as a lobby that
        settles the players' reports would ("a" or "b" won, else a void with
        that why), drops a membership unannounced, sends a member away (its
        socket gets {"removed":W}, its polls 410), a
        text to every open socket of the room, closes the room's sockets with
        the membership kept, or has them answer "ping" alone; answers the
        room: members with their ops."""
        room = self.rooms.get(body.get("code", ""))
        if room is None:
            return None
        winner = body.get("settle")
        if isinstance(winner, str) and room.token and room.phase in ("PLAYING", "CONNECTING"):
            self.settle(room, winner)
            self.changed(room)
        forgotten = body.get("forget")
        if isinstance(forgotten, str) and forgotten in room.members:
            self.forget(room, forgotten)
        mid = body.get("remove")
        if isinstance(mid, str) and mid in room.members:
            why = body.get("why") if isinstance(body.get("why"), str) else "gone"
            self.send_away(room, room.members[mid], why)
            self.seat_next(room)
            self.changed(room)
        if isinstance(body.get("mute"), bool):
            room.mute = body["mute"]
        if body.get("drop") is True:
            for m in room.members.values():
                for ws in list(m.sockets):
                    await ws.close()
        if isinstance(body.get("send"), str):
            for m in room.members.values():
                for ws in list(m.sockets):
                    await ws.send_str(body["send"])
        return {"code": room.code, "owner_key": room.owner_key, "token": room.token, "n": room.n,
                "phase": room.phase, "seats": room.seats, "line": room.line,
                "members": [{"mid": m.mid, "name": text(m.me, "name"), "sockets": len(m.sockets), "ops": m.ops,
                             "watcher": m.watcher} for m in room.members.values()]}

    def forget(self, room, mid):
        """Drops a membership without telling its member (its open sockets
        stay, hearing nothing more), as a lobby does that has lost it: an
        enter with the old keys makes a new member at the back of the line."""
        self.unseat(room, mid)
        del room.members[mid]
        self.seat_next(room)
        self.changed(room)

    def routes(self):
        posts = {"/v2/room/create": self.create, "/v2/room/enter": self.enter, "/v2/room/poll": self.poll,
                 "/v2/room/leave": self.leave, "/v2/room/close": self.close, "/v2/room/settings": self.settings}

        out = json_posts(posts)
        # The fixed paths are matched first; any other name is an op.
        return out + [web.get("/v2/room/ws", self.ws), web.post("/v2/room/{op}", self.op)]
