// Rooms 2's construction; the record's accessors for the match HUD and the
// online pass, and what the room tells the match and watching; the
// membership kept across a restart ("room2.txt"), the membership's request
// body, and the three ways out of a room.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"
#include "settings/file_write.h"

namespace {

// A kept membership is asked back for this long after it was written.
constexpr double keep_ms = 43200000.0;  // 12 hours

double system_ms()
{
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// Leaves a room whose enter request was still out when the player left: it
// waits for the answer and leaves the membership the lobby made. Counted
// among the exit's pending posts, and it stops waiting once the program
// exits, so it never outlives the controller's process-wide records.
void late_leave_thread(std::shared_ptr<online_core::Fetch> f, std::string url)
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 1200 && !f->done.load() && !online_detail::exiting().load(); i++)
        std::this_thread::sleep_for(10ms);
    if (f->done.load() && f->status == 200 && !online_detail::exiting().load()) {
        kxnet::json::Value v;
        auto text = [&](const char* name) { return v[name].kind == 3 ? v[name].text : std::string(); };
        if (kxnet::json::parse(f->body, v) && online_detail::lobby_room_code(text("code")) &&
            online_detail::lobby_key(text("mid"), 0) && online_detail::lobby_key(text("mkey"), 32))
            online_detail::goodbye(url, "{\"code\":" + json_quote(text("code")) + ",\"mid\":" +
                                            json_quote(text("mid")) + ",\"mkey\":" + json_quote(text("mkey")) + "}");
    }
    online_detail::pending_posts().fetch_sub(1);
}

}  // namespace

namespace online_rooms2 {

Rooms2::Rooms2(online_core::Activity& a, online_match::Match& m, online_watch::Watch& w, online_lobby::Lobby& l)
    : act(a), match(m), watch(w), lobby(l)
{
}

int32_t Rooms2::seat_connect_ms(bool host) const
{
    if (!room2 || !room2->in_session)
        return 0;
    return room2->holder == (host ? "a" : "b") ? 25000 : 50000;
}

void Rooms2::seat_connecting()
{
    room2_send("connecting", ",\"n\":" + std::to_string(room2->n), false, room2->n);
}

void Rooms2::table_watch_started()
{
    room2->watch_pairs = room2->pairs;
    room2->watch_start_ms = act.now_ms;
}

void Rooms2::table_watch_again(double after_ms)
{
    room2->watch_retry_ms = act.now_ms + after_ms;
}

void Rooms2::table_watch_dropped()
{
    room2->watch_wanted = false;
}

// Everything of a room kept outside its record: its requests in flight (their
// answers are never looked at), the owner's numbers and retries, the gather.
void Rooms2::room2_forget()
{
    room2_requests.clear();
    room2_owner_seq = Room2OwnerSeq{};
    room2_enter_fetch.reset();
    room2_gather.reset();
    room2_pending_link.reset();
    room2_regather_job.reset();
    room2_reenter_fetch.reset();
    room2_reenter_sent_ms = 0;
    room2_regathered = false;
}

void Rooms2::room2_shown()
{
    if (!room2 || (act.mode != 3 && act.mode != 4) || room2->match_n < 0)
        return;
    Room2& r = *room2;
    if (act.mode == 3 && !(r.in_session && r.match_n >= r.seat_n))
        return;
    if (act.mode == 4 && r.watch_pairs != r.pairs)
        return;
    r.shown_n = r.match_n;
    r.shown_streak = r.match_streak;
    r.shown_side = r.match_side;
    r.shown_pairs = r.pairs;
}

int Rooms2::room2_ready_left() const
{
    if (!room2 || !room2->ready_you || room2->ready_pressed)
        return -1;
    // Seconds rounded up, a fraction below 0.01 s dropped.
    const int x = int((room2->ready_deadline_ms - act.now_ms) / 1000 + 0.99);
    return x > 0 ? x : 0;
}

int Rooms2::room2_banner(std::string& text) const
{
    if (!room2 || room2->banner == 0 || act.now_ms >= room2->banner_until_ms)
        return 0;
    text = room2->banner_text;
    return room2->banner;
}

void Rooms2::room2_next_on()
{
    if (room2 && room2->banner == 1)
        room2->banner = 0;
}

int Rooms2::room2_streak(int side) const
{
    if (!room2)
        return 0;
    const Room2& r = *room2;
    if (!r.have_state || r.shown_streak <= 0 || r.shown_side.empty())
        return 0;
    if (act.mode == 4 ? r.shown_pairs != r.watch_pairs : !(r.in_session && r.shown_n >= r.seat_n))
        return 0;
    if ((r.shown_side == "a" && side == 0) || (r.shown_side == "b" && side != 0))
        return r.shown_streak;
    return 0;
}

std::string Rooms2::room2_body(const std::string& extra) const
{
    const Room2 none;
    const Room2& r = room2 ? *room2 : none;
    return "{\"code\":" + json_quote(r.code) + ",\"mid\":" + json_quote(r.mid) + ",\"mkey\":" + json_quote(r.mkey) +
           extra + "}";
}

void Rooms2::room2_keep()
{
    if (!room2 || room2_path.empty())
        return;
    const Room2& r = *room2;
    if (!online_detail::lobby_room_code(r.code) || !online_detail::lobby_key(r.mid, 0) ||
        !online_detail::lobby_key(r.mkey, 32))
        return;
    const std::string line = r.code + " " + r.mid + " " + r.mkey + " " + (r.owner_key.empty() ? "-" : r.owner_key);
    if (line == r.kept_line)
        return;
    const double at = wall_ms ? wall_ms() : system_ms();
    // The member and owner keys are in it: readable by this user alone, and
    // whole or not at all.
    const bool ok = settings::write_file_atomic_with(room2_path, [&](std::FILE* f) {
        return fchmod(fileno(f), S_IRUSR | S_IWUSR) == 0 && std::fprintf(f, "%s %.0f\n", line.c_str(), at) > 0;
    });
    if (ok)
        room2->kept_line = line;
}

std::string Rooms2::room2_kept()
{
    if (!room2 || room2_path.empty())
        return {};
    Room2& r = *room2;
    std::FILE* f = std::fopen(room2_path.c_str(), "r");
    if (!f)
        return {};
    // A member id may be 64 hex digits long, and the file is written with it
    // whole: it is read whole too, not cut into the key's field.
    char code[16] = {}, mid[65] = {}, mkey[80] = {}, owner[80] = {};
    double at = 0;
    const int got = std::fscanf(f, "%15s %64s %79s %79s %lf", code, mid, mkey, owner, &at);
    std::fclose(f);
    if (got != 5 || r.code != code || !std::isfinite(at))
        return {};
    const double age = (wall_ms ? wall_ms() : system_ms()) - at;
    if (!(age < keep_ms) || !online_detail::lobby_key(mid, 0) || !online_detail::lobby_key(mkey, 32))
        return {};
    r.ask_back = true;
    if (online_detail::lobby_key(owner, 32))
        r.owner_key = owner;
    online_detail::log("Rooms 2: a membership of this room from before (made " + std::to_string(int64_t(age / 60000)) +
                       " min ago): asking for it back");
    return ",\"mid\":" + json_quote(mid) + ",\"mkey\":" + json_quote(mkey);
}

void Rooms2::room2_end(const std::string& why)
{
    if (!room2)
        return;
    act.serial++;
    const tr::line line = why == "ready"     ? tr::line(tr::ROOM2_REMOVED_READY)
                          : why == "version" ? tr::line(tr::ROOM2_NEEDS_NEWER)
                          : why == "closed"  ? tr::line(tr::ROOM2_CLOSED)
                          : why == "gone"    ? tr::line(tr::ROOM2_REMOVED_GONE)
                                             : tr::line(tr::ROOM2_LEFT);
    online_detail::log("Rooms 2: out of room " + act.room_code_text() + ": " + why + " (" + line.en() + ")");
    if (match.session && act.mode == 3)
        match.ended(line, false);
    hooks.stop_activity(true, 0);
    // Closing a WebSocket joins its worker: never on the main thread.
    online_detail::drop_later(std::move(room2->socket));
    room2.reset();
    room2_forget();
    act.last = online_core::LastMatch{};
    if (!room2_path.empty())
        std::remove(room2_path.c_str());
    act.failure = tr::line{};
    act.failure_step = 0;
    act.notices.push_back({6, line});
}

void Rooms2::room2_leave(bool keep_watching)
{
    if (!room2)
        return;
    act.serial++;
    const int32_t was_mode = act.mode;
    Room2& r = *room2;
    if (!r.mid.empty() && !act.lobby_url.empty()) {
        online_detail::goodbye(act.lobby_url_of("/v2/room/leave"), room2_body(""));
        online_detail::log("Rooms 2: left room " + act.room_code_text());
    } else if (room2_enter_fetch && r.stage == 1 && !act.lobby_url.empty()) {
        online_detail::pending_posts().fetch_add(1);
        if (online_core::spawn([f = room2_enter_fetch, url = act.lobby_url_of("/v2/room/leave")] { late_leave_thread(f, url); },
                               [] { online_detail::pending_posts().fetch_sub(1); }))
            online_detail::log("Rooms 2: left before the lobby's answer to entering: the leave sent once it comes");
    }
    if (r.in_session)
        hooks.stop_activity(false, 0);
    if (room2)
        online_detail::drop_later(std::move(room2->socket));
    room2.reset();
    room2_forget();
    if (!room2_path.empty())
        std::remove(room2_path.c_str());
    if (was_mode == 4 && !keep_watching)
        hooks.stop_activity(false, 0);
    act.last = online_core::LastMatch{};
}

void Rooms2::room2_close()
{
    if (!room2 || room2->owner_key.empty())
        return;
    if (!act.lobby_url.empty())
        online_detail::goodbye(act.lobby_url_of("/v2/room/close"), "{\"code\":" + json_quote(room2->code) +
                                                                   ",\"owner_key\":" + json_quote(room2->owner_key) +
                                                                   "}");
    online_detail::log("Rooms 2: closed room " + act.room_code_text());
    room2_end("closed");
}

void Rooms2::room2_next_cell(game_menu::net_cells& cells) const
{
    if (!room2 || !room2->have_state)
        return;
    const Room2& r = *room2;
    cells.next = room2_line_name(r);
    bool next = false;
    if (!cells.next.empty() && r.pos > 0) {
        if (r.ready_you) {
            next = true;
        } else if (r.ready && size_t(r.pos) <= r.line.size()) {
            next = true;
            for (size_t i = 0; i + 1 < size_t(r.pos); ++i)
                next = next && !r.line[i].ready;
        }
    }
    cells.next_me = next;
}

}  // namespace online_rooms2
