// The match's construction, the session settings it derives from the online
// settings, the input delay, this side's identity and the select bytes the
// HUD and the seat logic read.
#include "online/match/match.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "network/adapter/content_hash.h"
#include "network/adapter/match_terms.h"

namespace {

// About 17.384 ms a frame.
constexpr double frame_ms = 1000.0 / 57.52416;
constexpr const char* build_version = "v0.1.23-alpha";
// The game's join byte: bits 4 and 5 are set once the game has taken player
// 1 and player 2 into play (the same place in both editions).
constexpr uint32_t join_byte_addr = 0x10009F;
// The character select's cursor screen: the mode byte's neighbour 8 bytes on
// holds 18 while the cursors are up.
constexpr uint8_t cursor_screen = 18;

uint8_t guest_byte(const hdn::Halden& board, uint32_t addr)
{
    return static_cast<uint8_t>(hdn::guest_byte(board.ram, addr, 0));
}

bool team_profile(const hdn::Profile* p) { return p && p->set && std::strcmp(p->set, "kx3bn") == 0; }

}  // namespace

namespace online_match {

Match::Match(online_core::Activity& a, hdn::Halden& b) : act(a), game(b), board(&b)
{
    autodelay.frame_ms = frame_ms;
    // The adapter learns the confirmed frame only in mode 3 with a session in state 1; at other
    // times it gets all ones. The lambda holds this, so the Match must stay at its address, which
    // the deleted copy operations help to keep.
    game.confirmed = [this]() -> uint32_t {
        if (act.mode == 3 && session && session->state() == 1)
            return session->confirmed();
        return 0xFFFFFFFF;
    };
}

kxnet::Config Match::config(const settings::OnlineSettings& s) const
{
    kxnet::Config c;
    // A negative setting means automatic delay, which starts from 2 frames; a fixed one is capped,
    // so 12 becomes 10.
    c.delay = s.delay < 0 ? 2 : std::min(s.delay, 10);
    c.window = 7;
    c.hash_every = 120;
    c.frame_ms = frame_ms;
    c.interrupted_ms = 1000;
    c.lost_ms = 8000;
    c.connect_ms = 15000;
    c.max_blob = 0x400000;
    c.use_sync_threshold = true;
    c.session_id = 0;
    c.sync_threshold = 2.5;
    return c;
}

// A negative delay turns automatic delay on and leaves the session's current delay as it is. The
// estimator is replaced either way, which discards what it had measured, so its frame length has
// to be set again.
void Match::set_delay(int32_t delay)
{
    auto_delay = delay < 0;
    auto_delay_chosen = false;
    autodelay = kxnet::AutoDelay();
    autodelay.frame_ms = frame_ms;
    delay_logged = -1;
    if (session && !auto_delay)
        session->set_delay(std::clamp(delay, 0, 15));
}

// The caller owns the done flag: the work runs once and is repeated only after the caller clears
// it.
void Match::set_online_identity(bool& done, const settings::Settings& s)
{
    if (done)
        return;
    // The game thread must be idle before the board is hashed and the adapter's rule fields are
    // written below.
    if (game.wait_idle)
        game.wait_idle();
    const hdn::Profile* p = board->profile;
    const bool boss = s.cheat_zelvra != 0 && p && p->zelvra;
    const bool team = team_profile(p);
    const bool one = team && s.brennik_1v1;
    const bool stage = s.online.stage_select;

    identity.game = p && p->set ? p->set : "";
    // The options are appended in a fixed order, so equal settings give equal text: with all three
    // on, the version ends in "+zelvra3+1v1+stage".
    identity.version = kx3net::online_version(build_version);
    if (boss)
        identity.version += "+zelvra3";
    if (one)
        identity.version += "+1v1";
    if (stage)
        identity.version += "+stage";
    identity.content = kx3net::content_hash(*board);
    identity.name.clear();
    identity.extra.clear();

    zelvra_rule = boss;
    game.zelvra = boss;
    stage_rule = stage;
    game.stage_select = stage;
    team_edition = team;
    build = build_version;
    // The pool comes from the bare version, so players with different options still share one.
    pool = kx3net::pool_version(kx3net::online_version(build_version));

    accepts.assign({"stage"});
    if (team)
        accepts.emplace_back("1v1");
    // The older word depends on the edition, "zelvra" for the team set and "zelvra2" otherwise,
    // the same pair use_terms looks for in a peer's version.
    if (p && p->zelvra) {
        accepts.emplace_back("zelvra3");
        accepts.emplace_back(team ? "zelvra" : "zelvra2");
    }
    done = true;
}

// Use the outputs only when this returns true: off the cursor screen they are left untouched, but
// a cursor of 7 or more is written and then refused.
bool Match::sel_cursor(int player, int& low_bit, int& cursor) const
{
    const hdn::Profile* p = board->profile;
    if (!p || !p->select_cursor_addr || !p->mode_addr)
        return false;
    if (guest_byte(*board, p->mode_addr + 8) != cursor_screen)
        return false;
    // Each player's bytes lie 128 apart, so player 1's cursor is at base + 128 and its low bit
    // comes from base + 127.
    const uint32_t a = p->select_cursor_addr + 128u * static_cast<uint32_t>(player);
    low_bit = guest_byte(*board, a - 1) & 1;
    cursor = guest_byte(*board, a);
    return cursor < 7;
}

bool Match::sel_joined(int player) const
{
    // The player is counted from 0: a join byte of 0x20 has bit 5 set, so only player 1 of 0 and 1
    // has joined.
    return (guest_byte(*board, join_byte_addr) >> (4 + player)) & 1;
}

int Match::sel_fighter(int player) const
{
    const hdn::Profile* p = board->profile;
    if (!p || !p->select_cursor_addr)
        return -1;
    // Unlike sel_cursor, this does not check which screen is up; for player 1 it reads base + 125.
    return guest_byte(*board, p->select_cursor_addr + 128u * static_cast<uint32_t>(player) - 3);
}

}  // namespace online_match
