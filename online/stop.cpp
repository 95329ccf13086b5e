// Stopping an activity, and the common start of every activity, which stops
// what runs first. A stop says goodbye to the lobby where it would go on
// listing this player, sends the quit datagrams of a running session, records
// the match as ended, tears the spectating side down and releases the links
// and the job. Nothing here waits for the network: goodbyes and closes that
// may block run on short detached threads.
#include "online/online.h"

void Online::stop_activity(bool keep_match, unsigned char reason)
{
    if (match_.game.skip_dsp)
        match_.game.skip_dsp(false);
    lobby_.listed_as.clear();

    if (match_.room_link && act_.mode != 3 && act_.lobby_step == 6)
        online_detail::log("stopped while connecting: " + match_.room_link->report(online_detail::mask_endpoint));

    lobby_.goodbyes();

    if (match_.session) {
        if (!keep_match && act_.mode == 3)
            match_.ended(tr::line(tr::NET_YOU_LEFT), false);
        if (match_.session && match_.session->state() != 2)
            match_.session->quit(reason);
    }

    lobby_.close_room();

    if (act_.mode == 4)
        online_detail::log("stopped watching " + watch_.watch_code_text());

    // The spectating side.
    watch_.watch_reset();
    lobby_.stopped();
    watch_.watch_code.clear();
    watch_.watch_key.clear();
    watch_.watch_count = -1;
    match_.game.sound_queue = false;

    match_.drop_session();
    match_.udp.reset();

    if (rooms2_.room2) {
        if (match_.room_link) {
            match_.room_link->clear_peer();
            rooms2_.room2->link = std::move(match_.room_link);
        }
        rooms2_.room2->in_session = false;
    }
    match_.room_link.reset();
    lobby_.job.reset();

    act_.mode = 0;
    act_.lobby_step = 0;
    act_.lobby = false;
    act_.host_problem = {};
    match_.ping_check = false;
}

void Online::stop()
{
    act_.serial++;
    stop_activity(false, 0);
    if (rooms2_.room2)
        room2_leave(false);
}

// The common start of every activity: what runs stops, then the activity's
// kind, settings and side, and the records of the last one cleared.
void Online::start_common(int32_t kind, const OnlineSettings& s, bool host_side)
{
    stop();
    act_.last = LastMatch{};
    act_.failure = {};
    act_.search_note = {};
    match_.peer_name.clear();
    lobby_.ticket.clear();
    match_.peer_country.clear();
    act_.kind = kind;
    if (kind == 3 || kind == 4) {
        act_.quick = false;
        match_.country_code.clear();
        lobby_.reopen_deadline_ms = 0;
    }
    act_.settings = s;
    match_.hosting = host_side;
    match_.auto_delay = s.delay < 0;
    match_.auto_delay_chosen = false;
}
