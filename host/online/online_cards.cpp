/*
 * Chooses banner, notice and card texts from the controller's state without changing it, and
 * leaves the showing to the caller. The banner and notice choosers return at the first case that
 * applies, so the order of their tests is the order of priority, and an empty result means that
 * there is nothing to show. The online pass asks for the table card first and for the notice only
 * when that card is not due; both rest on the same tests for a replay that has started or ended.
 */
#include "host/online/online_cards.h"

#include "online/watch/spectator.h"
#include "online/watch/view.h"
#include "ui/tr/tr.h"

namespace host {

namespace {

bool replay_started(const Online& on)
{
    return on.watching().spectator && on.watching().spectator->started;
}

bool watched_ended(const Online& on)
{
    return on.watching().spectator && on.watching().spectator->state == kxnet::watch::Spectator::ended;
}

bool connecting_begun(const Online& on)
{
    return (on.activity().mode == 1 || on.activity().mode == 2) && on.match().session && on.match().session->begun();
}

// When the holder is neither "a" nor "b", the first taken seat gives the name, a before b; with
// both seats free the name is empty.
std::string holder_name(const Online::Room2& r)
{
    if (r.holder == "a" || r.holder == "b")
        return seat_name(r, r.holder);
    return r.has_a ? r.seat_a.name : seat_name(r, "b");
}

}  // namespace

int effective_wait(int wait, bool in_room2)
{
    // In a room 3 stays 3 while 1, 2 and 4 become 0; outside a room the wait passes through
    // unchanged.
    return in_room2 && wait != 3 ? 0 : wait;
}

std::string seat_name(const Online::Room2& room, const std::string& seat)
{
    if (seat == "a")
        return room.has_a ? room.seat_a.name : std::string();
    if (seat == "b")
        return room.has_b ? room.seat_b.name : std::string();
    return {};
}

BannerText choose_banner(const Online& on, const BannerFacts& f)
{
    BannerText b;
    const std::string opponent = on.opponent();
    if (on.lobby().line_state.make_way_ms > 0 && on.match().session && on.activity().mode == 3 && !on.match().session->interrupted()) {
        b.title = tr::BANNER_NEXT_IN_LINE;
        b.sub = tr::fill(tr::BANNER_MAKES_WAY, {{"name", opponent}});
        return b;
    }
    const int ready_left = on.room2_ready_left();
    // 0 seconds left is still a running check. The room is dereferenced without another test, so
    // this relies on the controller giving 0 or more only inside a room.
    if (ready_left >= 0) {
        const std::string name = holder_name(*on.rooms2().room2);
        b.title = tr::fill(tr::ROOM2_GET_READY_N, {{"n", std::to_string(ready_left)}});
        b.sub = name.empty() ? std::string(tr::ROOM2_CHIP_YOUR_TURN) : tr::fill(tr::ROOM2_YOU_PLAY, {{"name", name}});
        b.ready = true;
        return b;
    }
    std::string text;
    // `text` receives the name that kinds 1 and 5 put into their lines. A kind not handled below
    // falls through to the boss stage and the start wait.
    const int kind = on.room2_banner(text);
    if (kind == 3) {
        b.title = tr::ROOM2_YOURE_NEXT;
        return b;
    }
    if (kind == 1) {
        b.title = tr::fill(tr::ROOM2_LOST_NEXT, {{"name", text}});
        b.sub = tr::ROOM2_TO_LINE;
        return b;
    }
    if (on.rooms2().room2 && kind == 5) {
        b.title = room2_streak_text(on.rooms2().room2->streak);
        b.sub = tr::fill(tr::ROOM2_FORFEIT, {{"name", text}});
        return b;
    }
    // With the menu open both boss-stage banners are passed over, and the start wait can still
    // give a banner.
    if (f.zelvra_countdown > 0 && !f.menu_open) {
        b.title = tr::fill(tr::ZELVRA_STAGE_IN, {{"n", std::to_string(f.zelvra_countdown)}});
        b.sub = tr::ZELVRA_STAGE_IN_SUB;
        b.high = true;
        return b;
    }
    if (f.zelvra_not_now && !f.menu_open) {
        b.title = tr::ZELVRA_STAGE_NOT_NOW;
        b.sub = tr::ZELVRA_STAGE_NOT_NOW_SUB;
        b.high = true;
        return b;
    }
    switch (effective_wait(f.wait, bool(on.rooms2().room2))) {
    case 1:
        b.title = tr::BANNER_PRESS;
        b.key = f.start_key;
        break;
    case 3:
        b.title = tr::BANNER_PRESS;
        b.sub = tr::BANNER_FOR_REMATCH;
        b.key = f.start_key;
        break;
    case 2:
        b.title = tr::fill(tr::BANNER_WAITING_FOR, {{"name", opponent}});
        b.sub = tr::BANNER_TO_PRESS_START;
        break;
    case 4:
        b.title = tr::fill(tr::BANNER_WAITING_FOR, {{"name", opponent}});
        b.sub = tr::BANNER_TO_PRESS_REMATCH;
        break;
    default:
        break;
    }
    return b;
}

NoticeText choose_notice(const Online& on, bool dropped_shown)
{
    // A dropped opponent comes before the other notices; without a session the countdown reads 0.
    if (dropped_shown) {
        const int left = on.match().session ? on.match().session->quiet_left_s() : 0;
        return {tr::fill(tr::BANNER_WAITING_FOR, {{"name", on.opponent()}}),
                tr::fill(tr::NOTICE_DROPPED, {{"n", std::to_string(left)}}), tr::NOTICE_CARRIES_ON};
    }
    const bool watching = on.activity().mode == 4;
    // In a room an ended replay gives no notice, so the match-over text further down is reached
    // only when watching outside a room.
    if (on.rooms2().room2 && watching && watched_ended(on))
        return {};
    if (connecting_begun(on))
        return {tr::NOTICE_STARTING, on.status(), ""};
    if (watching && !replay_started(on))
        return {tr::NOTICE_STARTING, on.status(), ""};
    if (watching && watched_ended(on))
        return {tr::MATCH_OVER, on.watch_status(), ""};
    return {};
}

game_menu::versus room2_idle_card(const Online& on)
{
    // The caller must have tested that there is a room, as `room2_idle` in the online pass does.
    const Online::Room2& r = *on.rooms2().room2;
    game_menu::versus v;
    v.left_label = tr::VS_PLAYER_1;
    v.right_label = tr::VS_PLAYER_2;
    v.left_name = r.has_a ? r.seat_a.name : "?";
    v.right_name = r.has_b ? r.seat_b.name : "?";
    // Both seats taken with this member at position 0 means that the match is being connected.
    // Both taken at another position leaves the line empty, and a free seat gives the waiting
    // text.
    if (r.has_a && r.has_b && r.pos == 0)
        v.line = std::string(tr::ROOM2_CHIP_YOUR_TURN) + " · " + std::string(tr::ST_CONNECTING_OPPONENT);
    else if (!(r.has_a && r.has_b))
        v.line = tr::ROOM2_WAITING;
    v.sub = tr::fill(tr::ROOM2_CODE, {{"code", on.room_code_text()}}) + "  ·  " + std::string(tr::ROOM2_IDLE_HINT);
    v.left_country = r.has_a ? r.seat_a.country : std::string();
    v.right_country = r.has_b ? r.seat_b.country : std::string();
    return v;
}

bool table_card_due(const Online& on, bool dropped_shown)
{
    if (!on.rooms2().room2 || dropped_shown)
        return false;
    const Online::Room2& r = *on.rooms2().room2;
    if (!(r.has_a && r.has_b) || (r.phase != "CONNECTING" && r.phase != "PLAYING"))
        return false;
    if (on.activity().mode == 1 || on.activity().mode == 2)
        return (on.match().session && on.match().session->begun()) || r.in_session;
    if (on.activity().mode == 4) {
        if (!replay_started(on) || watched_ended(on))
            return true;
        // The replay has stopped advancing while the next pair connects.
        const std::shared_ptr<online_watch::View>& view = on.watching().view;
        // The replay must have stood still for more than 700 ms: progress at 10000 and a present
        // time of 10700 is not enough, 10701 is. Shorter pauses do not bring up the card.
        return r.phase == "CONNECTING" && view && on.activity().now_ms - view->progress_ms > 700;
    }
    return false;
}

game_menu::versus room2_table_card(const Online& on, const std::string& line)
{
    const Online::Room2& r = *on.rooms2().room2;
    game_menu::versus v;
    v.left_label = tr::VS_PLAYER_1;
    v.right_label = tr::VS_PLAYER_2;
    // Names come through `seat_name`, so a free seat gives an empty name here, not the "?" of the
    // idle card.
    v.left_name = seat_name(r, "a");
    v.right_name = seat_name(r, "b");
    v.line = line;
    if (on.activity().mode == 4)
        v.sub = tr::WATCHING_HOW_TO_STOP;
    v.left_country = r.has_a ? r.seat_a.country : std::string();
    v.right_country = r.has_b ? r.seat_b.country : std::string();
    return v;
}

}  // namespace host
