// What the shell shows of the running activity: the status line and the
// in-match network cells.
#include <chrono>

#include "online/match_rules.h"
#include "online/online.h"
#include "settings/online_text.h"

namespace {

tr::line plain(const std::string& s)
{
    return tr::line::plain(s);
}

}  // namespace

// Picks one line, the most specific first: watching, then the lobby's ping check and steps, then
// the mode of the session.
std::string Online::status() const
{
    if (act.mode == 4)
        return watch_status();
    // opponent() would return a placeholder such as PLAYER 2 for a missing name. It is asked only
    // when the session has one, so that name can stay empty and choose the texts without a name.
    const std::string name =
        session && !session->peer_name().empty() ? opponent() : settings::clean_name(peer_name);
    const bool relay = room_link && room_link->via_relay();
    const tr::line who = plain(name);
    const tr::line code = plain(room_code_text());
    if (act.lobby) {
        // The ping check hides the lobby step for as long as it lasts.
        if (ping_check)
            return name.empty()
                       ? std::string(relay ? tr::ST_CHECKING_PING_ANON_RELAY : tr::ST_CHECKING_PING_ANON)
                       : tr::line(relay ? tr::ST_CHECKING_PING_RELAY : tr::ST_CHECKING_PING, {{"name", who}}).str();
        switch (act.lobby_step) {
        case 1:
            return tr::ST_GETTING_READY;
        case 2:
            return tr::ST_OPENING_ROOM;
        case 3:
            if (!act.quick)
                return tr::SEND_THE_CODE;
            return name.empty() ? std::string(tr::ST_CONNECTING_OPPONENT)
                                : tr::line(tr::ST_CONNECTING_TO, {{"name", who}}).str();
        case 4:
            // A place in line wins over the wait for a reopened room. States 2 and 5 give n = 2
            // and of = 5, and a first value of 0 means not in line.
            if (room_poll_state[0] > 0)
                return tr::line(tr::IN_LINE, {{"code", code},
                                              {"n", plain(std::to_string(room_poll_state[0]))},
                                              {"of", plain(std::to_string(room_poll_state[1]))}})
                    .str();
            if (reopen_deadline_ms > act.now_ms)
                return reopen_name.empty()
                           ? tr::line(tr::ST_WAITING_HOST_REOPEN, {{"code", code}}).str()
                           : tr::line(tr::ST_WAITING_REOPEN, {{"name", plain(reopen_name)}, {"code", code}}).str();
            return tr::line(tr::ST_FINDING_ROOM, {{"code", code}}).str();
        case 5:
            // A negative id with no text is an empty note. Then the count is shown without this
            // player: 4 searching gives 3, and below 2 the text carries no number.
            if (act.search_note.id < 0 && act.search_note.text.empty())
                return players_searching < 2
                           ? std::string(tr::ST_LOOKING)
                           : tr::line(tr::ST_LOOKING_N, {{"n", plain(std::to_string(players_searching - 1))}}).str();
            return act.search_note.str();
        case 6:
            // Tested before the locked link, so a session that has begun shows as starting and no
            // longer as connected and ready.
            if (session && session->begun())
                return relay ? tr::ST_STARTING_RELAY : tr::ST_STARTING;
            if (session && room_link && room_link->locked()) {
                if (name.empty())
                    return relay ? tr::ST_CONNECTED_READY_ANON_RELAY : tr::ST_CONNECTED_READY_ANON;
                return tr::line(relay ? tr::ST_CONNECTED_READY_RELAY : tr::ST_CONNECTED_READY, {{"name", who}}).str();
            }
            return name.empty() ? std::string(tr::ST_CONNECTING_OTHER)
                                : tr::line(tr::ST_CONNECTING_TO, {{"name", who}}).str();
        // A step outside 1 to 6 goes on to the mode switch below, so a lobby match under way gets
        // the same playing line as one by address.
        default:
            break;
        }
    }
    if (!session)
        return {};
    switch (act.mode) {
    case 3:
        return tr::line(tr::ST_PLAYING, {{"name", who}}).str();
    case 2:
        if (session->begun())
            return tr::ST_STARTING;
        // A known name means the other side has answered, so the wait is for its settings. Before
        // that, only the address can be shown.
        if (!name.empty())
            return tr::line(tr::ST_GETTING_SETTINGS, {{"name", who}}).str();
        return tr::line(tr::ST_CONNECTING_TO, {{"name", plain(address)}}).str();
    case 1:
        return name.empty() ? std::string(tr::ST_WAITING_PLAYER) : tr::line(tr::ST_JOINING_YOU, {{"name", who}}).str();
    default:
        return {};
    }
}

// Fills the cells for the match or for watching, and returns false when there is nothing to show.
// It is not a plain read: each call in a match moves the stall window on.
bool Online::connection(game_menu::net_cells& cells, bool detailed)
{
    // Set before the early returns, so a call that yields no cells still counts as a request for
    // them.
    cells_wanted_ms = act.now_ms;
    if (act.mode == 4)
        return watch_cells(cells);
    if (act.mode != 3 || !session)
        return false;
    const kxnet::Session& s = *session;
    // Starts from defaults, so the detailed fields hold nothing from an earlier call when detailed
    // is false.
    cells = game_menu::net_cells{};
    cells.watchers = watchers();
    cells.name = opponent();
    room2_next_cell(cells);
    cells.relay = room_link && room_link->via_relay();
    cells.interrupted = s.interrupted();
    cells.ping_ms = online_match::round_ms(s.stats().ping_ms);
    cells.delay = s.config().delay;
    cells.rollbacks = s.stats().max_rollback;
    const double now = online_detail::steady_ms();
    const double total = s.stalled_ms();
    // connection_view keeps the window between calls as start total, start time and rate. It is
    // loaded here and must be stored back in the same order after the update. The time comes from
    // steady_ms on every call, because the stored start is compared with it.
    online_match::StallWindow w{connection_view[0], connection_view[1], connection_view[2]};
    online_match::update_stall_window(w, total, now);
    connection_view[0] = w.start_total;
    connection_view[1] = w.start_ms;
    connection_view[2] = w.rate;
    // Uses the rate after the update, so a stall counts from the call that measures it.
    cells.quality = online_match::connection_quality(cells.delay, cells.rollbacks, cells.interrupted, w.rate);
    cells.detailed = detailed;
    if (detailed) {
        const kxnet::Session::Stats& st = s.stats();
        cells.jitter = st.jitter_ms;
        // Average frames run again per rollback: 12 frames over 4 rollbacks give 3. With no
        // rollbacks yet it is 0 instead of a division by zero.
        cells.rb_avg = st.rollbacks ? double(st.rerun_frames) / double(st.rollbacks) : 0;
        cells.ahead = st.ahead_avg;
        // Average time per step over saving, advancing, rerunning and hashing. A total of 120 ms
        // over 60 steps gives 2 ms.
        cells.frame_ms = st.steps ? (st.save_ms + st.advance_ms + st.rerun_ms + st.hash_ms) / double(st.steps) : 0;
    }
    return true;
}
