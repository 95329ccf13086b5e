// What the shell shows of the running activity: the status line and the
// in-match network cells.
#include "online/online.h"

#include "settings/online_text.h"

namespace {

// Wraps text that is not a translation, such as a name, a code or a number, so that it can fill a
// placeholder.
tr::line plain(const std::string& s)
{
    return tr::line::plain(s);
}

}  // namespace

// Picks the line by what runs: watching first, then the lobby's step, then the session's mode. An
// empty string means there is nothing to report.
std::string Online::status() const
{
    if (act_.mode == 4)
        return watch_status();
    // The name the session learned from the peer is preferred; before that the one in the match
    // record is used, cleaned. It may be empty, so the branches below that could meet this have a
    // wording without a name.
    const std::string name =
        match_.session && !match_.session->peer_name().empty() ? match_.opponent() : settings::clean_name(match_.peer_name);
    const bool relay = match_.room_link && match_.room_link->via_relay();
    const tr::line who = plain(name);
    const tr::line code = plain(room_code_text());
    if (act_.lobby) {
        // A ping check is reported ahead of the step, so it shows whichever step the lobby is at.
        if (match_.ping_check)
            return name.empty()
                       ? std::string(relay ? tr::ST_CHECKING_PING_ANON_RELAY : tr::ST_CHECKING_PING_ANON)
                       : tr::line(relay ? tr::ST_CHECKING_PING_RELAY : tr::ST_CHECKING_PING, {{"name", who}}).str();
        switch (act_.lobby_step) {
        case 1:
            return tr::ST_GETTING_READY;
        case 2:
            return tr::ST_OPENING_ROOM;
        case 3:
            if (!act_.quick)
                return tr::SEND_THE_CODE;
            return name.empty() ? std::string(tr::ST_CONNECTING_OPPONENT)
                                : tr::line(tr::ST_CONNECTING_TO, {{"name", who}}).str();
        case 4:
            // A place in the line outranks waiting for a reopened room, which outranks the plain
            // search. With a poll state of 2 and 5 the text gets n 2 and of 5.
            if (lobby_.room_poll_state[0] > 0)
                return tr::line(tr::IN_LINE, {{"code", code},
                                              {"n", plain(std::to_string(lobby_.room_poll_state[0]))},
                                              {"of", plain(std::to_string(lobby_.room_poll_state[1]))}})
                    .str();
            // The deadline counts while it lies ahead of the activity's clock. start_common sets
            // it to 0 for kinds 3 and 4, which ends an old wait.
            if (lobby_.reopen_deadline_ms > act_.now_ms)
                return lobby_.reopen_name.empty()
                           ? tr::line(tr::ST_WAITING_HOST_REOPEN, {{"code", code}}).str()
                           : tr::line(tr::ST_WAITING_REOPEN, {{"name", plain(lobby_.reopen_name)}, {"code", code}}).str();
            return tr::line(tr::ST_FINDING_ROOM, {{"code", code}}).str();
        case 5:
            // Without a search note the text is built from the number searching, less one: 3 gives
            // "n" as 2. Below 2 the wording without a number is used, so 0 is not shown.
            if (act_.search_note.id < 0 && act_.search_note.text.empty())
                return lobby_.players_searching < 2
                           ? std::string(tr::ST_LOOKING)
                           : tr::line(tr::ST_LOOKING_N, {{"n", plain(std::to_string(lobby_.players_searching - 1))}}).str();
            return act_.search_note.str();
        case 6:
            // Tested before the locked link, because a begun session would otherwise still be
            // reported as merely connected.
            if (match_.session && match_.session->begun())
                return relay ? tr::ST_STARTING_RELAY : tr::ST_STARTING;
            if (match_.session && match_.room_link && match_.room_link->locked()) {
                if (name.empty())
                    return relay ? tr::ST_CONNECTED_READY_ANON_RELAY : tr::ST_CONNECTED_READY_ANON;
                return tr::line(relay ? tr::ST_CONNECTED_READY_RELAY : tr::ST_CONNECTED_READY, {{"name", who}}).str();
            }
            return name.empty() ? std::string(tr::ST_CONNECTING_OTHER)
                                : tr::line(tr::ST_CONNECTING_TO, {{"name", who}}).str();
        default:
            break;
        }
    }
    // The modes below describe a session, and mode 2 dereferences it.
    if (!match_.session)
        return {};
    switch (act_.mode) {
    case 3:
        return tr::line(tr::ST_PLAYING, {{"name", who}}).str();
    case 2:
        if (match_.session->begun())
            return tr::ST_STARTING;
        if (!name.empty())
            return tr::line(tr::ST_GETTING_SETTINGS, {{"name", who}}).str();
        return tr::line(tr::ST_CONNECTING_TO, {{"name", plain(match_.address)}}).str();
    case 1:
        return name.empty() ? std::string(tr::ST_WAITING_PLAYER) : tr::line(tr::ST_JOINING_YOU, {{"name", who}}).str();
    default:
        return {};
    }
}

bool Online::connection(game_menu::net_cells& cells, bool detailed)
{
    // Stamped before any test, so the request is recorded even when there are no cells to give.
    watch_.cells_wanted_ms = act_.now_ms;
    if (act_.mode == 4) {
        if (!watch_.watch_cells(cells, rooms2_.room2 != nullptr))
            return false;
        // Must follow watch_cells, which resets the whole cell record and would wipe out what this
        // adds.
        rooms2_.room2_next_cell(cells);
        return true;
    }
    // Returning false leaves the cells as the caller passed them.
    if (act_.mode != 3 || !match_.session)
        return false;
    match_.cells(cells, watchers(), detailed);
    rooms2_.room2_next_cell(cells);
    return true;
}
