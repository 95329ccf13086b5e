// The owner's side of a Rooms 2 room: its settings and rules sent to the
// lobby with the owner key, numbered so that only the newest request of each
// kind is ever sent again, and the retries queued for failed ones.
#include <cmath>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

// Builds the JSON bodies for a room's settings and rules and posts both to the same lobby address
// through room2_owner_send. Each send takes a number from the count in Room2OwnerSeq, which also
// holds the newest number of each kind and the waiting retries. room2_retry_later queues a body
// again only while its number is still the newest of its kind, and room2_retry_due hands it back
// once its wait is over.
constexpr int32_t owner_tries_max = 5;
constexpr double owner_retry_ms = 3000;  // doubles with every try made

std::string yes_or_no(bool b) { return b ? "yes" : "no"; }
std::string json_truth(bool b) { return b ? "true" : "false"; }

int32_t newest_of(const online_rooms2::Room2OwnerSeq& seq, const std::string& kind)
{
    for (const auto& l : seq.latest)
        if (l.kind == kind)
            return l.seq;
    // 0 stands for a kind that has had no number yet.
    return 0;
}

void drop_retries(online_rooms2::Room2OwnerSeq& seq, const std::string& kind)
{
    std::erase_if(seq.retries, [&](const online_rooms2::Room2OwnerSeq::Retry& r) { return r.kind == kind; });
}

}  // namespace

// All kinds share one count, so numbers within a kind rise but may skip: settings, rules, settings
// from a count of 0 get 1, 2, 3, leaving settings at 3 and rules at 2.
int32_t room2_owner_seq_next(online_rooms2::Room2OwnerSeq& seq, const std::string& kind)
{
    // A waiting retry holds an older body; sent after the new request, it would put the old values
    // back.
    drop_retries(seq, kind);
    ++seq.count;
    for (auto& l : seq.latest)
        if (l.kind == kind) {
            l.seq = seq.count;
            return seq.count;
        }
    seq.latest.push_back({kind, seq.count});
    return seq.count;
}

// Hands out at most one retry a call, the first in the queue whose time has come, and takes it off
// the queue. With none due, out is left as it was.
bool room2_retry_due(online_rooms2::Room2OwnerSeq& seq, online_rooms2::Room2OwnerSeq::Retry& out, double now)
{
    for (auto it = seq.retries.begin(); it != seq.retries.end(); ++it)
        if (it->at <= now) {
            out = *it;
            seq.retries.erase(it);
            return true;
        }
    return false;
}

bool room2_retry_later(online_rooms2::Room2OwnerSeq& seq, const std::string& kind, const std::string& body, int32_t n,
                       int32_t tries, double now)
{
    // An overtaken request is dropped here, and so is one already tried five times.
    if (n != newest_of(seq, kind) || tries >= owner_tries_max)
        return false;
    // Keeps at most one retry of a kind in the queue.
    drop_retries(seq, kind);
    // The wait grows with the tries made: 3 s after the first, then 6, 12 and 24 s after the
    // fourth.
    seq.retries.push_back({kind, body, n, tries, now + owner_retry_ms * std::ldexp(1.0, tries - 1)});
    return true;
}

namespace online_rooms2 {

bool Rooms2::room2_settings(const std::string& name, bool listed, int32_t ready_ms, tr::line& error)
{
    if (!room2) {
        error = tr::line(tr::NOTHING_TO_TRY);
        return false;
    }
    // A member without the owner key is told why nothing changed: the page
    // shows this line under the row, where "Nothing to try again." would say
    // nothing true.
    if (room2->owner_key.empty()) {
        error = tr::line(tr::ROOM2_SETTINGS_OWNER_ONLY);
        return false;
    }
    // Held within 5 to 60 seconds: 4000 is sent as 5000, 90000 as 60000.
    const int32_t sent_ms = ready_ms < 5000 ? 5000 : ready_ms > 60000 ? 60000 : ready_ms;
    room2_owner_send("settings",
                     "{\"code\":" + json_quote(room2->code) + ",\"owner_key\":" + json_quote(room2->owner_key) +
                         ",\"room\":" + json_quote(name) + ",\"listed\":" + json_truth(listed) +
                         ",\"ready_ms\":" + std::to_string(sent_ms) + "}",
                     1);
    online_detail::log("Rooms 2: the room's settings: " + std::string(listed ? "listed" : "not listed") +
                       ", the ready check " + std::to_string(ready_ms / 1000) + " s");
    // True says the request was started; the lobby's answer is not known yet.
    return true;
}

void Rooms2::room2_rules(const OnlineSettings& s)
{
    if (!room2)
        return;
    Room2& r = *room2;
    if (r.owner_key.empty()) {
        online_detail::log("Rooms 2: the room's rules not changed: only its creator can");
        act.notices.push_back({6, tr::line(tr::ROOM2_RULES_OWNER_ONLY)});
        return;
    }
    room2_owner_send("rules",
                     "{\"code\":" + json_quote(r.code) + ",\"owner_key\":" + json_quote(r.owner_key) +
                         ",\"rules\":{\"side\":" + json_truth(s.room_side) + ",\"zelvra\":" + json_truth(s.room_zelvra) +
                         ",\"custom\":false,\"max\":" + std::to_string(s.room_max) +
                         ",\"stage\":" + json_truth(s.room_stage) + ",\"change\":" + json_truth(s.room_change) + "}}",
                     1);
    // The room's own record takes the rules at once, without waiting for the answer. The values go
    // in by position, and change comes before zelvra here, unlike in the JSON.
    r.rules = Room2Rules{true, s.room_side, s.room_change, s.room_zelvra, false, s.room_stage, s.room_max};
    r.changes++;
    online_detail::log("Rooms 2: the room's rules: the winner may change side " + yes_or_no(s.room_side) +
                       ", character " + yes_or_no(s.room_change) + ", Zelvra " + yes_or_no(s.room_zelvra) +
                       ", players at most " + (s.room_max == 0 ? std::string("no limit") : std::to_string(s.room_max)) +
                       ", the challenger's stage select " + yes_or_no(s.room_stage));
}

void Rooms2::room2_owner_send(const std::string& kind, const std::string& body, int32_t tries)
{
    const int32_t n = room2_owner_seq_next(room2_owner_seq, kind);
    // The body, tries and number stay with the request, as room2_retry_later needs all three if it
    // fails.
    room2_requests.push_back(
        {kind, online_core::fetch("POST", act.lobby_url_of("/v2/room/settings"), body, 8000, 65536), act.now_ms, body, tries, n});
}

}  // namespace online_rooms2
