#include "host/game/boss_cheat.h"

#include <algorithm>
#include <cstdio>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"

namespace host {

namespace {

// The stage screen's game RAM (guest addresses).
constexpr uint32_t MODE = 0x102008;         // 5 on the screens concerned
constexpr uint32_t SUB_STATE = 0x102010;    // 19 or 20 on the stage screen; 20 while a pick can be confirmed
constexpr uint32_t COUNTDOWN = 0x10200C;    // frames, 64 to a displayed second
constexpr uint32_t READY = 0x100083;        // bit 4 + player: the player may confirm
constexpr uint32_t CHALLENGER = 0x106092;   // 1: player 2 picks the stage
constexpr uint32_t PICKED = 0x10636A;       // the picked stage; 255 none yet
constexpr uint32_t LUCK = 0x10637C;         // a second s is good when (luck + s) % 17 == 0
constexpr uint32_t CURSOR_ROW = 0x1020C5;
constexpr uint32_t CURSOR_COLUMN = 0x1020C6;
constexpr uint32_t CURSOR_STAGE = 0x1020C7;

constexpr int FRAMES_PER_SECOND = 64;
constexpr int LUCK_CYCLE = 17;
// The stage screen's grid; row 0's last column is reached only from row 1.
constexpr int GRID[2][7] = {{14, 9, 12, 4, 1, 5, 0}, {2, 7, 11, 8, 6, 15, 13}};
constexpr int LAST_COLUMN[2] = {5, 6};
// Stages without a boss version on this screen (4: Brennik's cave has its own case).
constexpr int CAVE = 4, NO_BOSS = 6;

constexpr uint16_t START_ALONE = pad::START;
constexpr uint16_t START_PUNCH = pad::START | pad::PUNCH;
constexpr uint16_t START_GUARD = pad::START | pad::GUARD;

bool ram_ready(const hdn::Halden& board)
{
    return board.profile && board.profile->mode_addr == MODE && board.ram.size() > LUCK + 3;
}

int byte_at(const hdn::Halden& board, uint32_t a)
{
    return hdn::guest8(board.ram.data(), a);
}

// The luck counter is written as the game's own stores would be: its page is
// marked, so the next save state holds the new value.
void set_luck(hdn::Halden& board, int luck)
{
    hdn::set_guest8(board.ram.data(), LUCK, static_cast<uint8_t>(luck));
    board.ram_written(LUCK, 1);
}

int countdown(const hdn::Halden& board)
{
    return static_cast<int>(board.peek32(COUNTDOWN));
}

bool chord_mode(int setting) { return setting == 1 || setting == 2 || setting == 7; }

uint16_t mode_button(int setting)
{
    switch (setting) {
    case 3: return pad::GUARD;
    case 4: return pad::PUNCH;
    case 5: return pad::KICK;
    case 6: return pad::ESCAPE;
    default: return 0;
    }
}

// The confirm at second t: anywhere in the last second, at an earlier second
// (t has passed), or inside t away from its edges.
bool confirm_at(int count, int t)
{
    const int s = count / FRAMES_PER_SECOND, f = count % FRAMES_PER_SECOND;
    return count < FRAMES_PER_SECOND || s < t || (s == t && f >= 4 && f <= 59);
}

// The lowest good second.
int good_second(int luck) { return (LUCK_CYCLE - luck % LUCK_CYCLE) % LUCK_CYCLE; }

// The second to confirm in offline, and the luck counter moved so that it is
// good.
void make_good(hdn::Halden& board, ZelvraStage::Player& p)
{
    const int count = countdown(board);
    int t = count / FRAMES_PER_SECOND;
    if (count >= FRAMES_PER_SECOND && count % FRAMES_PER_SECOND < 8)
        --t;  // too late in this second to be confirmed in it
    p.target = t;
    int luck = byte_at(board, LUCK);
    luck += (LUCK_CYCLE - (luck + t) % LUCK_CYCLE) % LUCK_CYCLE;
    if (luck > 255)
        luck -= LUCK_CYCLE;
    set_luck(board, luck);
}

}  // namespace

void ZelvraStage::clear(int player)
{
    Player& p = players[player];
    const Player fresh;
    p.engaged = p.cave = p.punched = p.boss_less = p.reported = p.holding = false;
    p.held = 0;
    p.target = fresh.target;
    p.countdown_s = 0;
}

int stage_at_cursor(const ZelvraStage& state, const hdn::Halden& board, int player, uint16_t word, int frames)
{
    int row = byte_at(board, CURSOR_ROW), column = byte_at(board, CURSOR_COLUMN);
    if (row >= 2 || column > LAST_COLUMN[row])
        return byte_at(board, CURSOR_STAGE);
    const ZelvraStage::Player& p = state.players[player];
    const int n = std::clamp(frames, 0, 30);
    // The words of the last n frames, oldest first, the current one last;
    // the word before them tells what was newly pressed in the first.
    auto past = [&](int back) -> uint16_t {  // back 1: the word of the frame before
        if (back > p.written || back > 32)
            return 0;
        return p.history[(p.written - back) & 31];
    };
    for (int k = n - 1; k >= 0; --k) {
        const uint16_t now = k == 0 ? word : past(k);
        const uint16_t fresh = now & ~past(k + 1);
        if (fresh & pad::UP)
            row = 0;
        if (fresh & pad::DOWN)
            row = 1;
        const bool left = ((fresh & pad::LEFT) && !(fresh & pad::DOWN)) || ((fresh & pad::UP) && (now & pad::LEFT));
        const bool right =
            ((fresh & pad::RIGHT) && !(fresh & pad::UP)) || ((fresh & pad::DOWN) && (now & pad::RIGHT));
        if (left && --column < 0)
            column = LAST_COLUMN[row];
        if (right && ++column > LAST_COLUMN[row])
            column = 0;
    }
    return GRID[row][std::min(column, 6)];
}

namespace {

uint16_t stage_word(ZelvraStage& state, hdn::Halden& board, int player, uint16_t word, int frame_offset,
                    bool offline, int& event, int& value)
{
    event = ZELVRA_NONE;
    value = 0;
    ZelvraStage::Player& p = state.players[player];
    p.countdown_s = 0;
    const uint16_t fresh = word & pad::BUTTONS & ~p.previous_buttons;
    p.previous_buttons = word & pad::BUTTONS;
    // The history keeps every frame's word, for the cursor's replay.
    struct Record {
        ZelvraStage::Player& p;
        uint16_t word;
        ~Record() { p.history[p.written++ & 31] = word; }
    } record{p, word};

    if (state.setting == 0 || !ram_ready(board)) {
        state.clear(player);
        return word;
    }
    const int mode = byte_at(board, MODE), sub = byte_at(board, SUB_STATE);
    const int challenger = byte_at(board, CHALLENGER) == 1 ? 1 : 0;
    if (mode != 5 || (sub != 19 && sub != 20) || challenger != player) {
        state.clear(player);
        return word;
    }

    const int picked = byte_at(board, PICKED);
    if (picked != 255) {
        if (!p.reported) {
            p.reported = true;
            event = ZELVRA_PICKED;
            value = picked;
        }
        if (!p.engaged)
            return word;
        return p.holding ? uint16_t(word & ~pad::START) : START_ALONE;
    }

    const int count = countdown(board);
    const bool ready = (byte_at(board, READY) >> (4 + player)) & 1;
    const bool confirmable = sub == 20 && ready;
    const bool start = word & pad::START;

    if (!p.engaged) {
        bool ask_boss = false;
        if (chord_mode(state.setting) && start && (fresh & pad::GUARD)) {
            ask_boss = true;
        } else if (chord_mode(state.setting) && start && (fresh & pad::PUNCH)) {
            p.punched = p.engaged = true;
            const int u = stage_at_cursor(state, board, player, word, frame_offset);
            p.boss_less = u == CAVE || u == NO_BOSS;
            if (offline && !p.boss_less) {
                make_good(board, p);
                // Then off a good second again: the KX3 version, not the boss's.
                int luck = byte_at(board, LUCK);
                while ((luck + p.target) % LUCK_CYCLE == 0)
                    luck += luck <= 127 ? 1 : -1;
                set_luck(board, luck);
            }
        } else if (chord_mode(state.setting) && start && (fresh & (pad::KICK | pad::ESCAPE)) && sub == 20) {
            p.holding = p.engaged = true;
            p.held = fresh & (pad::KICK | pad::ESCAPE);
            return word & ~(pad::BUTTONS | pad::START);
        } else if (!chord_mode(state.setting) && (fresh & mode_button(state.setting))) {
            ask_boss = true;
        } else {
            return word;
        }

        if (ask_boss) {
            const int u = stage_at_cursor(state, board, player, word, frame_offset);
            if (u == CAVE && board.profile == hdn::KX3_BN) {
                p.cave = p.engaged = true;
                event = ZELVRA_CAVE;
                return START_ALONE;
            }
            if (u == CAVE || u == NO_BOSS) {
                event = ZELVRA_NEVER;
                return word;
            }
            const int luck = byte_at(board, LUCK);
            if (!offline) {
                if (luck % LUCK_CYCLE != 0 && count - 6 < (LUCK_CYCLE - luck % LUCK_CYCLE) * FRAMES_PER_SECOND) {
                    event = ZELVRA_NOT_NOW;
                    return word;
                }
            } else {
                make_good(board, p);
            }
            p.engaged = true;
            event = ZELVRA_PICK_IN;
            if (p.target < 0) {
                const int w = good_second(byte_at(board, LUCK));
                value = std::max(count - (FRAMES_PER_SECOND * w + 32), 0) / 58;
            }
        }
    }

    if (p.holding) {
        uint16_t out = word & ~(pad::BUTTONS | pad::START);
        if (sub == 20 && !ready)
            out |= p.held;
        return out;
    }
    if (!confirmable)
        return START_ALONE;
    if (p.cave)
        return START_GUARD;
    const int w = good_second(byte_at(board, LUCK));
    if (p.punched) {
        if (p.boss_less)
            return START_PUNCH;
        if (p.target >= 0)
            return confirm_at(count, p.target) ? START_PUNCH : START_ALONE;
        const int s = count / FRAMES_PER_SECOND, f = count % FRAMES_PER_SECOND;
        const bool other = count < FRAMES_PER_SECOND || (s != w && f >= 4 && f <= 59);
        return other ? START_PUNCH : START_ALONE;
    }
    if (p.target >= 0)
        return confirm_at(count, p.target) ? START_GUARD : START_ALONE;
    const int b = FRAMES_PER_SECOND * w + 32;
    if (count > b) {
        p.countdown_s = (2 * (count - b) + 114) / 115;
        return START_ALONE;
    }
    return START_GUARD;
}

}  // namespace

uint16_t zelvra_stage_step(ZelvraStage& state, hdn::Halden& board, int player, uint16_t word, int frame_offset,
                           bool offline, int& event, int& value)
{
    const uint16_t out = stage_word(state, board, player, word, frame_offset, offline, event, value);
    state.countdown_s = std::max(state.players[0].countdown_s, state.players[1].countdown_s);
    return out;
}

void report_zelvra_stage(const ZelvraReport& report, int event, int value)
{
    char line[160] = {};
    switch (event) {
    case ZELVRA_PICK_IN:
        std::snprintf(line, sizeof line, "Zelvra's stage: the pick in %d s\n", value);
        break;
    case ZELVRA_NEVER:
        std::snprintf(line, sizeof line, "Zelvra's stage: %s\n",
                      "the stage screen never gives this stage's Zelvra version");
        break;
    case ZELVRA_NOT_NOW:
        std::snprintf(line, sizeof line, "Zelvra's stage: %s\n", "not this time (online: no second left for it)");
        if (report.not_now_until && report.now_ms)
            report.not_now_until->exchange(report.now_ms() + 4000);
        break;
    case ZELVRA_CAVE:
        std::snprintf(line, sizeof line, "Zelvra's stage: %s\n", "the cave's KX3 version (Brennik's: its Zelvra look)");
        break;
    case ZELVRA_PICKED:
        std::snprintf(line, sizeof line, "Zelvra's stage: the game picked stage %d (%s)\n", value,
                      value >= 32 ? "the KX3 version" : value >= 16 ? "the Zelvra version" : "the plain stage");
        break;
    default:
        return;
    }
    if (report.log)
        report.log(line);
    if ((event == ZELVRA_NEVER || event == ZELVRA_CAVE) && report.toast)
        report.toast(event);
}

void share_zelvra_countdown(const ZelvraReport& report, const ZelvraStage& state)
{
    if (report.countdown)
        report.countdown->exchange(state.countdown_s);
}

}  // namespace host
