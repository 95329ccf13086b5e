// The flows that span the controller's areas: the poll once a pass and the
// step once an emulated frame, a session's start (the quick match's ping
// check first) and its end, which each activity answers in its own way, and
// the repeaters the screens offer (try again, play again).
#include "online/online.h"

#include "online/match/rules.h"

namespace {

// A null link reads as a direct connection.
std::string way_text(const kxnet::RoomLink* link)
{
    return link && link->via_relay() ? "through a relay" : "directly";
}

}  // namespace

void Online::poll(double now)
{
    // The clock is stored first because the areas polled below read act_.now_ms rather than take
    // the time as an argument.
    act_.now_ms = now;
    if (rooms2_.room2)
        rooms2_.room2_poll();
    if (act_.mode == 4) {
        watch_.watch_poll();
        return;
    }
    // A typed code being asked about: its answer starts what the code is.
    if (lobby_.peek_fetch) {
        lobby_.peek_poll();
        return;
    }
    // A player seated in a Rooms 2 room is served by room2_poll above, so the lobby's own state
    // machine stays still for them.
    if (act_.lobby && !(rooms2_.room2 && rooms2_.room2->seated))
        lobby_.room_poll();
    if (!match_.session)
        return;
    watch_.feed_poll();
    match_.session->poll(now);
    lobby_.line_poll();
    kxnet::Session::Event e;
    // The session is tested again on each turn because handling an event may drop it; after an end
    // the loop stops at once, since match_ended may have torn the session down or begun a new
    // search.
    while (match_.session && match_.session->next_event(e)) {
        if (e.kind == kxnet::Session::Event::started) {
            match_started(e.text);
        } else if (e.kind == kxnet::Session::Event::ended) {
            if (rooms2_.room2 && rooms2_.room2->in_session)
                rooms2_.room2_session_ended(e);
            else
                match_ended(e.text);
            break;
        }
    }
    if (match_.ping_check && !ping_check_done())
        return;
    // Tested afresh, as the events above may have changed the mode or dropped the session.
    if (act_.mode == 3 && match_.session) {
        match_.statistics_lines();
        match_.steer_delay();
    }
}

// Outside watching, the answer is true only when the match really advanced by a frame; a watcher
// gets the answer of watch_step.
bool Online::step(uint16_t inputs)
{
    // True only on the frame where bit 0x100 goes down: 0x000 then 0x100 gives an edge, 0x100 then
    // 0x100 gives none. The previous word is stored before any return, so a button held across a
    // change of mode isn't taken for a new press.
    const bool start_edge = (inputs & 0x100) && !(previous_word_ & 0x100);
    previous_word_ = inputs;
    if (act_.mode == 4) {
        // A member in a Rooms 2 room's line watches the table: Start going
        // down on the watched match answers this member's ready check.
        if (start_edge && rooms2_.room2_ready_left() >= 0)
            rooms2_.room2_ready();
        return watch_.watch_step(start_edge);
    }
    if (act_.mode == 3 && match_.session)
        match_.select_checks();
    // From here on the match takes this word, not the raw inputs.
    const uint16_t word = rooms2_.seat_word(inputs, start_edge);
    if (match_.session)
        watch_.snapper_before_step();
    if (act_.mode != 3 || !match_.session)
        return false;
    // When no frame was advanced, the watch feed and the after-frame work are skipped too, so they
    // stay in step with the frames played.
    if (!match_.advance(word))
        return false;
    watch_.feed_step();
    match_.after_advance();
    rooms2_.seat_logs();
    return true;
}

// Each area's work has its place around match_.begin: the lobby logs the link and closes a room it
// doesn't keep before it, and clears the ticket and the line's state after it.
void Online::begin_match(const std::string& name)
{
    lobby_.match_beginning();
    match_.begin(name);
    lobby_.match_began();
    rooms2_.match_began();
    watch_.match_began();
}

// A connected session doesn't always begin the match. In a quick match with a ping limit above 0
// the start is put off, and the text is kept in ping_note until ping_check_done passes it to
// begin_match.
void Online::match_started(const std::string& text)
{
    if (act_.lobby && act_.quick && act_.settings.max_ping > 0) {
        match_.ping_check = true;
        match_.ping_check_ms = act_.now_ms;
        match_.ping_note = text;
        online_detail::log("connected " + way_text(match_.room_link.get()) + ": the ping measured first (at most " +
                           std::to_string(act_.settings.max_ping) + " ms)");
        return;
    }
    begin_match(text);
}

// False when the check sent this side back to searching (nothing more runs
// in this poll).
bool Online::ping_check_done()
{
    // True also while still measuring, so the rest of the poll goes on. The decision falls at 30
    // samples or 10 seconds after connecting, whichever comes first: 12 samples at 4000 ms wait
    // on, the same 12 at 10000 ms are judged.
    kxnet::Session* session = match_.session.get();
    if (!session || session->state() != 1 ||
        (session->stats().ping_samples <= 29 && act_.now_ms - match_.ping_check_ms < 10000))
        return true;
    match_.ping_check = false;
    const int ping = online_match::round_ms(session->stats().ping_ms);
    const std::string limit = std::to_string(act_.settings.max_ping);
    // Only a ping above the limit is turned away: with a limit of 100, 100 plays and 101 searches
    // again.
    if (ping > act_.settings.max_ping) {
        online_detail::log("the ping to " + match_.opponent() + " " + std::to_string(ping) + " ms, over the " +
                           limit + " ms allowed (Online settings): searching again");
        const std::string name = match_.opponent();
        // The other side's match_ended reads quit reason 1 as a ping over the limit and searches
        // again as well. The room code goes on the avoid list before the new search begins.
        session->quit(1);
        lobby_.avoid.push_back({act_.room_code, act_.now_ms});
        lobby_.search_again(tr::line(tr::TOO_FAR_FOR_YOU, {{"name", tr::line::plain(name)},
                                                    {"ms", tr::line::plain(std::to_string(ping))},
                                                    {"limit", tr::line::plain(limit)}}));
        return false;
    }
    online_detail::log("the ping to " + match_.opponent() + " " + std::to_string(ping) + " ms: within the " + limit +
                       " ms allowed");
    begin_match(match_.ping_note);
    return true;
}

// Sorts an ended session by how far it had come: a quick match refused over ping, a match that was
// played (mode 3), a host whose guest never got in, then a failed connection. The end code, quit
// reason, mode and name are copied first because several branches drop the session.
void Online::match_ended(const std::string& text)
{
    online_match::Match& m = match_;
    const int r = int(m.session->end());
    const int q = m.session->peer_quit_reason();
    const int mode = act_.mode;
    m.ping_check = false;
    const tr::line name = tr::line::plain(m.opponent());
    if (act_.lobby && act_.quick && m.room_link && r == 2 && q == 1) {
        online_detail::log(m.opponent() + " left: the ping over their limit; searching again");
        lobby_.avoid.push_back({act_.room_code, act_.now_ms});
        lobby_.search_again(tr::line(tr::TOO_FAR_FOR_THEM, {{"name", name}}));
        return;
    }
    if (mode == 3) {
        if (r != 1) {
            tr::line why;
            // Reason 2 is the quit that line_poll sends from the host when someone waits in the
            // room's line.
            if (r == 2 && act_.lobby && !m.hosting && q == 2) {
                online_detail::log(m.opponent() + "'s room has someone in its line: this player made way for them");
                why = tr::line(tr::MADE_WAY_GUEST, {{"name", name}});
            } else if (r == 2) {
                why = tr::line(tr::OPPONENT_LEFT, {{"name", name}});
            } else if (r == 4) {
                why = tr::line(tr::MATCH_OUT_OF_STEP);
            } else if (r == 3) {
                why = tr::line(tr::OPPONENT_STOPPED, {{"name", name}});
            } else {
                why = tr::line::plain(text);
            }
            m.ended(why, r == 3);
            act_.notices.push_back({1, act_.last.reason});
        }
        teardown(true, r);
        return;
    }
    const bool refused_or_gone = r == 2 || r == 5 || r == 6;
    if (m.hosting && refused_or_gone && act_.lobby) {
        lobby_.host_again(text);
        return;
    }
    // A host without the lobby goes back to waiting by opening again, with the reason shown both
    // as a notice and as the search note. If that fails, the session, links and socket are let go
    // here and the mode returns to 0.
    if (m.hosting && refused_or_gone) {
        const tr::line why = r == 5 ? m.options_line(text) : tr::line::plain(text);
        const tr::line line(tr::PLAYER_COULDNT_JOIN, {{"why", why}});
        act_.notices.push_back({2, line});
        act_.search_note = line;
        tr::line error;
        if (!m.open_host(error)) {
            act_.notices.push_back({1, error});
            m.drop_session();
            m.drop_link.reset();
            m.lag_link.reset();
            m.udp.reset();
            act_.mode = 0;
        }
        return;
    }
    if (m.room_link)
        online_detail::log("didn't connect: " + m.room_link->report(online_detail::mask_address));
    if (r == 1) {
        teardown(false, r);
        return;
    }
    // Counting from 0, the first and second failures search again and the third falls through to
    // the failure below. The room link is kept and only its peer cleared.
    if (!m.hosting && act_.lobby && act_.quick && m.room_link && m.connect_failures < 2) {
        ++m.connect_failures;
        m.drop_session();
        m.room_link->clear_peer();
        act_.mode = 2;
        m.peer_name.clear();
        m.peer_country.clear();
        lobby_.search();
        return;
    }
    if (!m.hosting) {
        act_.failure = r == 5 ? m.options_line(text) : tr::line::plain(text);
        if (act_.lobby) {
            // Copied now because teardown sets lobby_step back to 0. A blocked local network is
            // named ahead of the plain failure to connect.
            act_.failure_step = act_.lobby_step;
            if (m.room_link && m.room_link->local_blocked())
                act_.failure = tr::line(tr::MAC_LOCAL_NETWORK);
            else if (r == 6)
                act_.failure = tr::line(tr::COULDNT_CONNECT_TO, {{"name", name}});
        } else {
            act_.failure_step = 6;
            std::string host_part;
            int port = 0;
            online_match::split_join_address(act_.settings.address, host_part, port);
            if (r == 6 && online_match::Match::local_address(host_part))
                act_.failure =
                    tr::line(tr::LOCAL_ADDRESS_FAIL, {{"why", act_.failure}, {"address", tr::line::plain(host_part)}});
        }
    }
    // The failure may be empty here, for instance on the hosting side, and the session's own text
    // then stands in.
    act_.notices.push_back({2, act_.failure.empty() ? tr::line::plain(text) : act_.failure});
    teardown(false, r);
}

void Online::teardown(bool may_reopen, int reason)
{
    // Asked before anything is reset, since the answer depends on the mode, the lobby flag and the
    // room key, all still in place here. A match that ended out of step (4) doesn't reopen its
    // room.
    const std::string reopen = lobby_.room_to_reopen(may_reopen && act_.mode == 3 && reason != 4);
    lobby_.close_room();
    match_.drop_session();
    match_.drop_link.reset();
    match_.lag_link.reset();
    match_.udp.reset();
    match_.room_link.reset();
    lobby_.job.reset();
    act_.mode = 0;
    act_.lobby_step = 0;
    act_.lobby = false;
    if (!reopen.empty()) {
        // The finished match's record is put back after the reopening, whether it worked or not,
        // so play_again still finds it.
        const LastMatch kept = act_.last;
        online_detail::log("the room stays: open again for the next in line");
        tr::line error;
        if (!lobby_.reopen_room(reopen, error))
            online_detail::log("the room couldn't open again: " + error.en());
        act_.last = kept;
    }
}

bool Online::try_again(const OnlineSettings& s, tr::line& error)
{
    switch (act_.kind) {
    case 3:
        return match_.host(s, error);
    case 4:
        return match_.join(s, error);
    case 7: {
        // The room made again is the one that failed: its rules are those of
        // the attempt, whatever the settings hold now.
        OnlineSettings again = s;
        const OnlineSettings& was = act_.settings;
        again.room_side = was.room_side;
        again.room_zelvra = was.room_zelvra;
        again.room_custom = was.room_custom;
        again.room_stage = was.room_stage;
        again.room_max = was.room_max;
        again.room_change = was.room_change;
        return rooms2_.room2_create(again, error);
    }
    case 8: {
        // Copied out first, so the code holds even if entering the room changes the member.
        const std::string code = rooms2_.room2_again_code;
        return rooms2_.room2_enter(s, code, error, false);
    }
    default:
        return lobby_.try_again_other(s, error);
    }
}

bool Online::play_again(const OnlineSettings& s, tr::line& error)
{
    // Works on a copy, so starting the new activity can't change the record while it is being
    // read. A direct match repeats the same role, host or join.
    const LastMatch was = act_.last;
    if (!was.valid) {
        error = tr::line(tr::NO_MATCH_AGAIN);
        return false;
    }
    if (was.lobby)
        return lobby_.play_again_lobby(s, error, was);
    return was.hosted ? match_.host(s, error) : match_.join(s, error);
}
