"""Lobby API v1: rooms by code with their lines, the room WebSocket, quick
match tickets, the rooms list and the small counts. All state lives in one
`V1` object; the handlers run on one event loop, so no locks."""
import asyncio
import json
import secrets

from aiohttp import web, WSMsgType

ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789"


def answer(obj, status=200):
    return web.Response(status=status, text=json.dumps(obj, separators=(",", ":")),
                        content_type="application/json")


def error(status, word, **more):
    return answer(dict({"error": word}, **more), status)


# The client's own JSON reader gives up past this depth; so does the lobby.
MAX_DEPTH = 32


def deeper_than(value, most):
    stack = [(value, 1)]
    while stack:
        v, depth = stack.pop()
        if isinstance(v, (dict, list)):
            if depth > most:
                return True
            stack.extend((x, depth + 1) for x in (v.values() if isinstance(v, dict) else v))
    return False


def read_object(raw):
    """A body as a JSON object, or None: not JSON, not an object, or nested
    deeper than MAX_DEPTH (Python's own reader recurses, so a deep enough
    body would otherwise end the handler with a 500)."""
    try:
        body = json.loads(raw)
    except (ValueError, RecursionError):
        return None
    if not isinstance(body, dict) or deeper_than(body, MAX_DEPTH):
        return None
    return body


def json_posts(posts):
    """POST routes whose handlers take the body as a JSON object; any other body is a 400."""
    def with_body(fn):
        async def handler(request):
            body = read_object(await request.read())
            if body is None:
                return error(400, "bad_request")
            return await fn(body)
        return handler
    return [web.post(path, with_body(fn)) for path, fn in posts.items()]


# This side's description and the members sent beside it: the type each must
# have when present; the first five texts and the addresses must be present.
ME_TEXTS = ("game", "version", "content", "name", "relay")
MORE_TEXTS = ("want", "key", "room", "pool", "ticket", "code")
TRUTHS = ("listed", "persist", "watchable", "qm_listed", "queue")
LISTS = ("cands", "accepts", "avoid")
MOST_TEXT = 256   # characters in one text
MOST_ITEMS = 32   # entries in one list


def me_ok(body):
    """Whether a description has the members and types the client writes;
    a lobby that took another would keep and hand on what no client sent."""
    def short_text(v):
        return isinstance(v, str) and len(v) <= MOST_TEXT
    if not all(short_text(body.get(k)) for k in ME_TEXTS) or "cands" not in body:
        return False
    if any(k in body and not short_text(body[k]) for k in MORE_TEXTS):
        return False
    if any(k in body and not isinstance(body[k], bool) for k in TRUTHS):
        return False
    for k in LISTS:
        if k in body:
            v = body[k]
            if not isinstance(v, list) or len(v) > MOST_ITEMS or not all(short_text(x) for x in v):
                return False
    return True


def described(fn):
    """A handler that takes only a well-formed description (400 otherwise)."""
    async def handler(body):
        if not me_ok(body):
            return error(400, "bad_request")
        return await fn(body)
    return handler


def text(obj, name):
    v = obj.get(name) if isinstance(obj, dict) else None
    return v if isinstance(v, str) else ""


def texts(obj, name):
    v = obj.get(name) if isinstance(obj, dict) else None
    return [x for x in v if isinstance(x, str)] if isinstance(v, list) else []


def hexkey(digits):
    return secrets.token_hex(digits // 2)


def identity(me):
    """Who a player is across retries: the lobby has no accounts, so the
    description's name, ROM and addresses stand for it."""
    return (text(me, "name"), text(me, "content"), tuple(texts(me, "cands")), text(me, "relay"))


def base_version(v):
    return v.split("+", 1)[0]


class Room:
    def __init__(self, code, key, me, random=False):
        self.code = code
        self.key = key
        self.me = me
        self.random = random
        self.token = hexkey(16)
        self.wid = None
        self.wkey = hexkey(32)
        self.persist = False
        self.listed = False
        self.name = ""
        self.guest = None          # the paired guest's description
        self.as_text = ""          # the terms both sides were given
        self.delivered = False     # whether the host has learned of its guest
        self.line = []             # [identity, last seen ms]
        self.sockets = set()
        self.news = asyncio.Event()
        self.since_ms = 0.0

    def paired(self):
        return self.guest is not None


class Ticket:
    def __init__(self, tid, me, avoid, now):
        self.tid = tid
        self.me = me
        self.avoid = avoid
        self.seen = now
        self.result = None
        self.news = asyncio.Event()


class V1:
    def __init__(self, clock, config):
        self.clock = clock
        self.config = config
        self.rooms = {}
        self.closed = {}          # code -> the last key of a closed room, for re-hosting
        self.next_codes = []      # codes a test asked to be handed out next
        self.tickets = {}
        self.met = {}             # quick-match room code -> identities of its two players
        self.more_rows = lambda: []  # rows of other kinds of rooms for /v1/online

    # ------------------------------------------------------------ helpers

    def new_code(self, taken):
        while self.next_codes:
            c = self.next_codes.pop(0)
            if c not in taken:
                return c
        while True:
            c = "".join(secrets.choice(ALPHABET) for _ in range(6))
            if c not in taken:
                return c

    def room_code(self):
        return self.new_code(set(self.rooms) | set(self.closed))

    def watch_code(self):
        return self.new_code(set(self.rooms) | {r.wid for r in self.rooms.values()})

    def country(self):
        return self.config["country"]

    def guest_object(self, room):
        g = room.guest
        return {"name": text(g, "name"), "country": self.country(), "as": room.as_text,
                "them": text(g, "version"), "cands": texts(g, "cands"), "relay": text(g, "relay")}

    def room_for(self, body):
        room = self.rooms.get(text(body, "code"))
        return room if room and room.key == text(body, "key") else None

    def host_answer(self, room):
        return answer({"code": room.code, "key": room.key, "token": room.token, "persist": room.persist,
                       "listed_as": {"room": room.name, "name": text(room.me, "name")},
                       "wid": room.wid, "wkey": room.wkey})

    def prune_line(self, room):
        keep = self.config["line_keep_ms"]
        now = self.clock.now_ms()
        room.line = [e for e in room.line if now - e[1] <= keep]

    def tell_host(self, room):
        """Hands the paired guest to the host: on an open room socket at once,
        else to the next (or a waiting) /v1/wait."""
        self.wake(room)
        if room.sockets and room.guest is not None:
            msg = json.dumps({"guest": self.guest_object(room)}, separators=(",", ":"))
            for ws in list(room.sockets):
                asyncio.ensure_future(ws.send_str(msg))
            room.delivered = True

    def wake(self, room):
        # Waiters hold the old event; a fresh one makes the next wait block.
        old, room.news = room.news, asyncio.Event()
        old.set()

    def reset_room(self, room):
        room.guest = None
        room.delivered = False
        room.as_text = ""
        room.token = hexkey(16)
        room.since_ms = self.clock.now_ms()

    # ------------------------------------------------------------ rooms

    async def host(self, body):
        want, key = text(body, "want"), text(body, "key")
        room = self.rooms.get(want)
        if room and key and room.key == key:
            # A kept room hosted afresh after its match: same code, a new key
            # and token, the line kept.
            room.me = body
            room.key = hexkey(32)
            self.reset_room(room)
        else:
            if want and want not in self.rooms and (want not in self.closed or self.closed[want] == key):
                code = want
            else:
                code = self.room_code()
            self.closed.pop(code, None)
            room = Room(code, hexkey(32), body)
            room.wid = self.watch_code()
            room.since_ms = self.clock.now_ms()
            self.rooms[code] = room
        room.persist = body.get("persist") is True
        room.listed = body.get("listed") is True
        room.name = text(body, "room")
        return self.host_answer(room)

    async def reopen(self, body):
        room = self.room_for(body)
        if room is None:
            return error(404, "no_room")
        self.reset_room(room)
        return self.host_answer(room)

    async def close(self, body):
        room = self.room_for(body)
        if room is not None:
            del self.rooms[room.code]
            self.closed[room.code] = room.key
            self.wake(room)
            for ws in list(room.sockets):
                await ws.close()
        return answer({})

    async def join(self, body):
        room = self.rooms.get(text(body, "code"))
        if room is None or room.random:
            return error(404, "no_room")
        host = room.me
        if text(body, "game") != text(host, "game"):
            return error(403, "game")
        if base_version(text(body, "version")) != base_version(text(host, "version")):
            return error(403, "version", host_version=text(host, "version"))
        if text(body, "content") != text(host, "content"):
            return error(403, "rom")
        who = identity(body)
        if room.paired() and identity(room.guest) == who:
            return self.join_answer(room)  # the same guest asking again
        self.prune_line(room)
        now = self.clock.now_ms()
        place = next((i for i, e in enumerate(room.line) if e[0] == who), None)
        if place is None:
            if not room.paired() and not room.line:
                return self.pair(room, body)
            if body.get("queue") is not True:
                return error(409, "full")
            room.line.append([who, now])
            place = len(room.line) - 1
        room.line[place][1] = now
        if place == 0 and not room.paired():
            room.line.pop(0)
            return self.pair(room, body)
        return error(409, "full", queued=place + 1, of=len(room.line))

    def pair(self, room, guest):
        room.guest = guest
        room.as_text = self.config["room_terms"] or text(room.me, "version")
        room.since_ms = self.clock.now_ms()
        self.tell_host(room)
        return self.join_answer(room)

    def join_answer(self, room):
        h = room.me
        return answer({"token": room.token, "name": text(h, "name"), "country": self.country(), "wid": room.wid,
                       "as": room.as_text, "them": text(h, "version"), "cands": texts(h, "cands"),
                       "relay": text(h, "relay")})

    async def wait(self, body):
        room = self.room_for(body)
        if room is None:
            return error(404, "no_room")
        if not (room.paired() and not room.delivered):
            news = room.news
            await self.clock.wait(news, self.config["hold_ms"])
            if self.rooms.get(room.code) is not room:
                return error(404, "no_room")
        if room.paired() and not room.delivered:
            room.delivered = True
            return answer({"guest": self.guest_object(room)})
        return answer({})

    async def hold(self, body):
        room = self.room_for(body)
        if room is None:
            return error(404, "no_room")
        self.prune_line(room)
        return answer({"queue": len(room.line)})

    async def peek(self, body):
        room = self.rooms.get(text(body, "code"))
        if room is None:
            return error(404, "no_room")
        return answer({"state": "playing" if room.paired() else "waiting", "watch": room.paired()})

    async def room_ws(self, request):
        room = self.rooms.get(request.query.get("code", ""))
        if room is None or room.key != request.query.get("key", ""):
            return error(404, "no_room")
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        room.sockets.add(ws)
        try:
            if room.paired() and not room.delivered:
                self.tell_host(room)
            async for msg in ws:
                if msg.type == WSMsgType.TEXT and msg.data == "ping":
                    await ws.send_str("pong")
        finally:
            room.sockets.discard(ws)
        return ws

    # ------------------------------------------------------------ quick match

    def pool_of(self, me):
        return (text(me, "game"), text(me, "content"), text(me, "pool") or "=" + text(me, "version"))

    def live_tickets(self):
        keep = self.config["ticket_keep_ms"]
        now = self.clock.now_ms()
        for tid in [t for t, k in self.tickets.items() if now - k.seen > keep]:
            del self.tickets[tid]
        return [t for t in self.tickets.values() if t.result is None]

    def avoids(self, a, b):
        return any(identity(b.me) in self.met.get(code, ()) for code in a.avoid)

    def match(self, mine):
        for other in self.live_tickets():
            if other is mine or self.pool_of(other.me) != self.pool_of(mine.me):
                continue
            if identity(other.me) == identity(mine.me) or self.avoids(mine, other) or self.avoids(other, mine):
                continue
            # The one that waited longer hosts; the newcomer joins it.
            host, guest = other.me, mine.me
            room = Room(self.room_code(), hexkey(32), host, random=True)
            room.wid = self.watch_code()
            room.listed = host.get("qm_listed") is True
            room.since_ms = self.clock.now_ms()
            room.guest = guest
            room.as_text = text(host, "pool") or text(host, "version")
            self.rooms[room.code] = room
            self.met[room.code] = {identity(host), identity(guest)}
            other.result = {"role": "host", "code": room.code, "key": room.key, "token": room.token,
                            "name": text(guest, "name"), "country": self.country(), "wid": room.wid,
                            "wkey": room.wkey, "as": room.as_text, "them": text(guest, "version")}
            mine.result = {"role": "guest", "code": room.code, "token": room.token, "name": text(host, "name"),
                           "country": self.country(), "wid": room.wid, "as": room.as_text,
                           "them": text(host, "version"), "cands": texts(host, "cands"), "relay": text(host, "relay")}
            other.news.set()
            return True
        return False

    async def search(self, ticket):
        ticket.seen = self.clock.now_ms()
        if ticket.result is None and not self.match(ticket):
            await self.clock.wait(ticket.news, self.config["hold_ms"])
        if ticket.result is not None:
            self.tickets.pop(ticket.tid, None)
            return answer(ticket.result)
        ticket.seen = self.clock.now_ms()
        players = sum(1 for t in self.live_tickets() if self.pool_of(t.me) == self.pool_of(ticket.me))
        return answer({"ticket": ticket.tid, "players": players})

    async def random(self, body):
        ticket = Ticket(hexkey(16), body, texts(body, "avoid"), self.clock.now_ms())
        self.tickets[ticket.tid] = ticket
        return await self.search(ticket)

    async def random_wait(self, body):
        self.live_tickets()
        ticket = self.tickets.get(text(body, "ticket"))
        if ticket is None:
            return error(404, "no_ticket")
        ticket.me = body
        return await self.search(ticket)

    async def random_leave(self, body):
        self.tickets.pop(text(body, "ticket"), None)
        return answer({})

    async def random_count(self, body):
        mine = self.pool_of(body)
        return answer({"players": sum(1 for t in self.live_tickets() if self.pool_of(t.me) == mine)})

    # ------------------------------------------------------------ lists

    async def turn(self, body):
        return answer({"country": self.country(), "servers": self.config["turn_servers"]})

    def row(self, room):
        now = self.clock.now_ms()
        playing = room.paired()
        p = lambda me: {"name": text(me, "name"), "country": self.country()}
        r = {"game": text(room.me, "game"), "state": "playing" if playing else "waiting",
             "code": "" if room.random else room.code, "watch": room.wid if playing else "", "locked": False,
             "random": room.random, "name": room.name, "queue": len(room.line), "p1": p(room.me),
             "score": [0, 0], "round": 0, "watchers": self.config["watchers"].get(room.wid, 0),
             "since": int(max(0, now - room.since_ms) // 1000), "region": "eu", "older": False}
        if playing:
            r["p2"] = p(room.guest)
        return r

    async def online(self, request):
        rooms = [self.row(r) for r in self.rooms.values() if r.listed]
        rooms += self.more_rows() + self.config["online_rooms"]
        return answer({"features": {"watch": True}, "rooms": rooms, "you": self.country()})

    # ------------------------------------------------------------ the test's view

    def state(self):
        return {"rooms": [{"code": r.code, "key": r.key, "token": r.token, "wid": r.wid, "random": r.random,
                           "persist": r.persist, "listed": r.listed, "name": r.name,
                           "host": text(r.me, "name"), "guest": text(r.guest, "name") if r.guest else None,
                           "delivered": r.delivered, "sockets": len(r.sockets),
                           "line": [e[0][0] for e in r.line]} for r in self.rooms.values()],
                "tickets": [{"ticket": t.tid, "name": text(t.me, "name"), "matched": t.result is not None}
                            for t in self.tickets.values()]}

    def routes(self):
        posts = {"/v1/host": described(self.host), "/v1/join": described(self.join), "/v1/wait": self.wait,
                 "/v1/random": described(self.random), "/v1/random/wait": described(self.random_wait),
                 "/v1/random/leave": self.random_leave,
                 "/v1/close": self.close, "/v1/reopen": self.reopen, "/v1/hold": self.hold,
                 "/v1/random/count": self.random_count, "/v1/peek": self.peek, "/v1/turn": self.turn}

        out = json_posts(posts)
        out += [web.get("/v1/online", self.online), web.get("/v1/room/ws", self.room_ws)]
        return out
