// Creating and entering a Rooms 2 room: the start (a fresh record, its own
// room link and relay job), the create or enter request once the link has
// gathered its addresses, and the lobby's answer, with the fall-backs to a
// room of the first kind when the lobby has no Rooms 2 room behind a code.
#include <system_error>
#include <thread>

#include "online/core/codes.h"
#include "online/core/lobby_url.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

// The rules object every create and rules change sends; "custom" is never
// offered from here.
std::string rules_json(const OnlineSettings& s)
{
    // Written out as words because JSON wants true and false, where std::to_string on a bool would
    // give 1 or 0.
    auto b = [](bool x) { return std::string(x ? "true" : "false"); };
    return "{\"side\":" + b(s.room_side) + ",\"zelvra\":" + b(s.room_zelvra) + ",\"custom\":false,\"max\":" +
           std::to_string(s.room_max) + ",\"stage\":" + b(s.room_stage) + ",\"change\":" + b(s.room_change) + "}";
}

}  // namespace

namespace online_rooms2 {

// The empty code stands until room2_joined stores the one the lobby gives the new room.
bool Rooms2::room2_create(const OnlineSettings& s, tr::line& error) { return room2_begin(s, "", true, error); }

bool Rooms2::room2_enter(const OnlineSettings& s, const std::string& code, tr::line& error, bool from_watching)
{
    const std::string clean = online_menu::clean_code(code);
    // A code that isn't six characters once cleaned is refused here, before room2_begin stops or
    // resets anything.
    if (clean.size() != 6) {
        error = tr::line(tr::CODE_BAD);
        return false;
    }
    if (!room2_begin(s, clean, false, error))
        return false;
    // Set only now because room2_begin builds a fresh Room2. room2_joined reads it if the code
    // turns out to belong to a room of the first kind.
    room2->from_watching = from_watching;
    return true;
}

// Shared start of create and enter. The new room is built in a local and moved into room2 only
// after the last step that can fail, so a false return never leaves a half-made Room2 behind.
// Sending the request isn't done here: the driver does that once the gathering is finished.
bool Rooms2::room2_begin(const OnlineSettings& s, const std::string& code, bool create, tr::line& error)
{
    // Tested before hooks.stop(), so a refusal for this reason leaves whatever is running as it
    // was. The later failures return after the stop and the resets.
    if (match.identity.game.empty()) {
        error = tr::line(tr::ONLINE_NOT_READY);
        return false;
    }
    hooks.stop();
    act.last = online_core::LastMatch{};
    act.failure = tr::line{};
    act.search_note = tr::line{};
    act.failure_step = 0;
    act.quick = false;
    lobby.ticket.clear();
    match.peer_country.clear();
    match.peer_name.clear();
    act.kind = create ? 7 : 8;
    room2_again_code = code;
    lobby.want_code.clear();
    act.settings = s;
    // A negative delay setting means automatic; 0 is a chosen delay like any other number.
    match.auto_delay = s.delay < 0;

    if (!act.lobby_address(error))
        return false;
    // Loopback addresses are let through on the link only when the lobby itself is local.
    const bool local = online_detail::lobby_local(act.lobby_url);
    auto r = std::make_unique<Room2>();
    r->create = create;
    r->code = code;
    r->link = std::make_unique<kxnet::RoomLink>();
    r->link->allow_loopback(local);
    std::string why;
    if (!r->link->open(0, why)) {
        error = tr::line::plain(why);
        return false;
    }
    // With Hide my IP the link is held to its relay, and the driver's gather() gives the room up
    // if no relay address came.
    r->link->set_relay_only(s.hide_ip);
    match.identity.name = s.name;
    // The creator's own settings are the room's rules, so they count as known before the lobby has
    // sent any state. Someone entering has to learn them from the lobby.
    if (create) {
        r->rules.known = true;
        r->rules.side = s.room_side;
        r->rules.zelvra = s.room_zelvra;
        r->rules.stage = s.room_stage;
        r->rules.change = s.room_change;
        r->rules.max = s.room_max;
        r->rules.custom = false;
    }
    // Stage 0 makes room2_poll run gather(); room2_request moves it to 1 and a successful answer
    // to 2.
    r->stage = 0;
    room2 = std::move(r);
    act.room_code = code;
    // Anything left from an earlier room has to go: the driver would read an old answer, or send
    // an old owner retry, as if it belonged to this room.
    room2_enter_fetch.reset();
    room2_requests.clear();
    room2_owner_seq = Room2OwnerSeq{};

    // Only started here; take_gather_job picks up the servers and the country in a later frame,
    // and removes the room if the lobby wasn't reached.
    room2_gather = online_core::start_job(lobby.gather(act.lobby_url, lobby.turn_json()));
    online_detail::log(create ? "Rooms 2: creating a room: getting ready (" + match.identity.version + ")"
                              : "Rooms 2: entering room " + act.room_code_text() + ": getting ready (" +
                                    match.identity.version + ")");
    return true;
}

// Sent once, when the room link has gathered its addresses.
void Rooms2::room2_request()
{
    // Needs a room: gather() calls this with room2 set and doesn't touch the room afterwards.
    Room2& r = *room2;
    // Each piece appended to extra starts with its own comma, so the optional ones can be left out
    // without breaking the JSON.
    std::string extra = ",\"caps\":[],\"rb\":6";
    if (r.create) {
        extra += std::string(",\"listed\":") + (act.settings.room_listed > 0 ? "true" : "false");
        if (!act.settings.room_name.empty())
            extra += ",\"room\":" + json_quote(act.settings.room_name);
        if (!match.build.empty())
            extra += ",\"build\":" + json_quote(match.build);
        extra += ",\"rules\":" + rules_json(act.settings);
    } else {
        extra += ",\"code\":" + json_quote(r.code);
        extra += room2_kept();
    }
    // The lobby is told the room link's addresses, not those of the match
    // driver's own link.
    std::swap(match.room_link, r.link);
    const std::string body = lobby.me_json(extra);
    // Swapped back at once, since the driver goes on draining r.link every frame and the match
    // driver must find its own link in place.
    std::swap(match.room_link, r.link);
    // From here room2_poll only waits for the enter fetch, which also keeps gather() from sending
    // the request twice.
    r.stage = 1;
    room2_enter_fetch =
        online_core::fetch("POST", act.lobby_url_of(r.create ? "/v2/room/create" : "/v2/room/enter"), body, 10000, 65536);
    // The sending time, not the arrival time, goes to room2_apply with the answer's state, just as
    // polls pass their sent_at.
    room2_sent_at = act.now_ms;
}

// Sorts the lobby's answer into success, failure or a fall-back to a room of the first kind, then
// acts on it. Whatever matches no test stays failed, including a 200 whose member id, key or room
// code doesn't pass its check.
void Rooms2::room2_joined(const kxnet::http::Reply& reply)
{
    if (!room2)
        return;
    Room2& r = *room2;
    kxnet::json::Value v;
    const bool parsed = kxnet::json::parse(reply.body, v);
    const std::string error = parsed ? online_detail::json_string(v["error"]) : std::string();

    enum { fall_back, success, failed } what = failed;
    bool as_create = r.create;
    // A 404 falls back only when its body isn't JSON or says "off" or "bad". Entering with a 404
    // and "no_room" is therefore a plain failure, while a create answered with 400 still falls
    // back to hosting.
    if (reply.status == 404 && (!parsed || error == "off" || error == "bad"))
        what = fall_back;
    else if (r.create && reply.status == 400)
        what = fall_back, as_create = true;
    else if (!r.create && reply.status == 412 && error == "room_version")
        what = fall_back, as_create = false;
    else if (reply.status == 200 && parsed && online_detail::lobby_key(online_detail::json_string(v["mid"]), 0) &&
             online_detail::lobby_key(online_detail::json_string(v["mkey"]), 32) && online_detail::lobby_room_code(online_detail::json_string(v["code"])))
        what = success;

    if (what == success) {
        r.code = online_detail::json_string(v["code"]);
        act.room_code = r.code;
        r.mid = online_detail::json_string(v["mid"]);
        r.mkey = online_detail::json_string(v["mkey"]);
        // Optional: without a well-formed owner key the room is still entered, and r.owner_key
        // stays as it was.
        if (online_detail::lobby_key(online_detail::json_string(v["owner_key"]), 32))
            r.owner_key = online_detail::json_string(v["owner_key"]);
        r.watch = online_detail::lobby_room_code(online_detail::json_string(v["wid"])) ? online_detail::json_string(v["wid"]) : std::string();
        r.back = v["back"].kind == 1 && v["back"].truth;
        // The code, member id and key must be stored by now, because stage 2 lets the driver open
        // the socket with them in its address.
        r.stage = 2;
        // This answer already carries a state, so polling can wait. A member at the table still
        // polls after 4 s, since the driver's interval test can come true before poll_next_ms
        // does.
        r.poll_last_ms = act.now_ms;
        r.poll_next_ms = act.now_ms + 10000;
        room2_keep();
        std::string line = "Rooms 2: " +
                           std::string(r.create ? "created room " : r.back ? "back in room " : "in room ") +
                           act.room_code_text() + " (member " + r.mid + ")";
        if (r.back)
            line += ": its place kept from before";
        if (r.watch.empty())
            line += ", its matches not watchable";
        online_detail::log(line);
        // Kept last because taking in a state can end the room; r isn't used after it.
        room2_apply(v["state"], room2_sent_at);
        return;
    }

    // The tests below run from general to specific, and a later match replaces the earlier text,
    // even the wrapped one for a create.
    if (what == failed) {
        tr::line line = online_detail::lobby_answer(reply, act.room_code_text(), match.identity.version);
        if (r.create)
            line = tr::line(tr::COULDNT_OPEN_ROOM_WHY, {{"why", line}});
        if (!r.create && error == "full")
            line = tr::line(tr::ROOM2_ROOM_FULL);
        if (reply.status == 412 && error == "version" && v["update"].kind == 1 && v["update"].truth)
            line = tr::line(tr::ROOM2_NEEDS_UPDATE);
        if (r.ask_back && reply.status == 412 && error == "version") {
            std::string theirs;
            // The other side's version comes over the network and is shown to the player, so only
            // letters, digits and + - . _ are kept, at most 40 of them. Others are skipped: "1.2
            // <b>" becomes "1.2b". If nothing is left, the earlier message stands.
            for (char c : online_detail::json_string(v["host_version"])) {
                if (theirs.size() == 40)
                    break;
                if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
                    c == '-' || c == '.' || c == '_')
                    theirs += c;
            }
            if (!theirs.empty())
                line = tr::line(tr::ROOM2_OPPONENT_VERSION,
                                {{"theirs", tr::line::plain(theirs)}, {"mine", tr::line::plain(match.identity.version)}});
        }
        online_detail::log("Rooms 2: " + line.en());
        // Ends the life of r. The message was built before this, while act.room_code still held
        // the code it names.
        room2.reset();
        room2_forget();
        act.room_code.clear();
        act.failure = line;
        act.failure_step = 4;
        act.notices.push_back({2, line});
        return;
    }

    // Copied out because room2.reset() below destroys the room that r refers to.
    const std::string code = r.code;
    const bool from_watching = r.from_watching;
    const OnlineSettings s = act.settings;
    room2_forget();
    tr::line why;
    bool ok = false;
    // as_create follows the original request, so a create falls back to hosting and an enter to
    // joining.
    if (as_create) {
        online_detail::log("Rooms 2: not at this lobby (" + std::to_string(reply.status) +
                           (error.empty() ? std::string() : " " + error) + "): a room as before");
        // The Rooms 2 room and the link it owns are gone before the first-kind room is started.
        room2.reset();
        ok = lobby.host_room(s, why, "");
    } else {
        online_detail::log(error == "room_version" ? "Rooms 2: " + act.room_code_text() + " is a room as before: joining it that way"
                                                   : "Rooms 2: " + act.room_code_text() + " not a Rooms 2 room here: as Enter code");
        room2.reset();
        ok = from_watching ? lobby.join_room(s, code, why, false) : lobby.enter_code(s, code, why);
    }
    // This runs from the frame driver with no caller waiting for an error, so a failed fall-back
    // is reported through the failure line and a notice.
    if (!ok) {
        act.failure = why;
        act.notices.push_back({2, why});
    }
}

}  // namespace online_rooms2
