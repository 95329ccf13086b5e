// Room upkeep: the room's WebSocket, holding a kept room while its match
// runs, closing a hosted room at the lobby, offering it again after a guest
// could not join, and failing the room activity.
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

#include "network/web/websocket.h"

namespace online_lobby {

namespace {

// A kept room whose match runs is held this often while its WebSocket is not open.
constexpr double hold_every_ms = 15000;

// An empty string passes too, so the caller tests for that itself. Hex digits need no escaping in
// an address.
bool hex_key(const std::string& k)
{
    for (char c : k)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string close_body(const std::string& code, const std::string& key)
{
    return "{\"code\":" + json_quote(code) + ",\"key\":" + json_quote(key) + "}";
}

}  // namespace

// Hands out at most one message per call as if it were an HTTP reply, opening the socket when
// needed. False means no news, or that no_ws was just set and the caller should use HTTPS.
bool Lobby::room_ws_poll(kxnet::http::Reply& reply)
{
    // A socket serves one code and key, so a changed pair drops the old one before news of another
    // room can be read from it.
    const std::string pair = act.room_code + "|" + room_key;
    if (room_ws.ws && room_ws.ws_id != pair)
        room_ws_drop();
    if (!room_ws.ws) {
        if (act.now_ms < room_ws.ws_retry_ms || room_key.empty())
            return false;
        // Checked before they go into the address unescaped.
        if (!online_detail::lobby_room_code(act.room_code) || room_key.size() > 64 || !hex_key(room_key)) {
            room_ws.no_ws = true;
            return false;
        }
        room_ws.ws = std::make_shared<kxnet::http::Socket>(act.lobby_url_of("/v1/room/ws?code=" + act.room_code +
                                                                        "&key=" + room_key));
        room_ws.ws_id = pair;
        room_ws.ws_opened_ms = act.now_ms;
    }
    kxnet::http::Socket::Message m;
    while (room_ws.ws->take(m)) {
        if (m.binary)
            continue;
        kxnet::json::Value v;
        if (!kxnet::json::parse(m.text, v))
            continue;
        const kxnet::json::Value& e = v["error"];
        // A pushed "no_room" becomes a 404, so room_news treats it just like the answer to
        // "/v1/wait".
        reply.status = e.kind == 3 && e.text == "no_room" ? 404 : 200;
        reply.body = std::move(m.text);
        reply.error.clear();
        return true;
    }
    // Tested after the messages are taken, so what arrived before the socket ended is still
    // delivered.
    if (room_ws.ws->state() != 2)
        return false;
    const int32_t status = room_ws.ws->status();
    const std::string error = room_ws.ws->error();
    room_ws_drop();
    room_ws.ws_retry_ms = act.now_ms + 2000;
    // 101 means that the WebSocket had been accepted, so its loss is worth a retry. After more
    // than 60 seconds open the count restarts at 1; shorter ones add up, and from 0 the sixth
    // gives up. Without a 101, HTTPS takes over at once.
    if (status == 101) {
        if (act.now_ms - room_ws.ws_opened_ms > 60000) {
            room_ws.ws_failures = 1;
        } else if (room_ws.ws_failures++ >= 5) {
            room_ws.no_ws = true;
            online_detail::log("no WebSocket to the room (the lobby said 101): waiting over HTTPS");
            return false;
        }
        online_detail::log("the room's WebSocket closed (" + error + "): again in a moment");
        return false;
    }
    room_ws.no_ws = true;
    const std::string why = status != 0 ? "the lobby said " + std::to_string(status) : error;
    online_detail::log("no WebSocket to the room (" + why + "): waiting over HTTPS");
    return false;
}

void Lobby::hold_room()
{
    if (!(room_kept && match.hosting && act.mode == 3 && !room_key.empty()))
        return;
    if (!act.quick && !room_ws.no_ws) {
        kxnet::http::Reply r;
        // The messages are discarded during a match. The loop only empties the socket and lets it
        // reconnect.
        while (room_ws_poll(r)) {
        }
    }
    // Posts at once when the socket isn't open and the last hold is old enough, then every 15
    // seconds.
    if (!room_ws_open() && act.now_ms >= hold_next_at) {
        hold_next_at = act.now_ms + hold_every_ms;
        online_detail::goodbye(act.lobby_url_of("/v1/hold"), close_body(act.room_code, room_key));
    }
}

bool Lobby::room_ws_open() const { return room_ws.ws && room_ws.ws->state() == 1; }

void Lobby::room_ws_drop()
{
    if (room_ws.ws)
        online_detail::drop_later(std::move(room_ws.ws));
    room_ws.ws.reset();
    room_ws.ws_id.clear();
}

void Lobby::close_room()
{
    room_ws_drop();
    // An empty key also means already closed, so a second call sends nothing.
    if (!act.lobby || !match.hosting || room_key.empty())
        return;
    online_detail::goodbye(act.lobby_url_of("/v1/close"), close_body(act.room_code, room_key));
    // Stored so that step_ready can send the key when the same code is wanted again.
    closed_code = act.room_code;
    closed_key = room_key;
    room_key.clear();
}

void Lobby::room_failed(const tr::line& why)
{
    online_detail::log("room: " + why.en());
    act.failure = why;
    // The order matters: the step is noted before it is zeroed, and close_room runs while the
    // lobby flag, the hosting state and the key are still set, or the lobby wouldn't be told.
    act.failure_step = act.lobby_step;
    act.notices.push_back({2, why});
    close_room();
    match.drop_session();
    match.room_link.reset();
    job.reset();
    act.mode = 0;
    act.lobby_step = 0;
    act.lobby = false;
}

}  // namespace online_lobby
