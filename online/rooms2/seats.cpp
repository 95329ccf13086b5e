// The Rooms 2 seat logic of the match step: the two players at a room's
// table play one match after another, the winner staying on. Before each
// session step this layer reworks this side's input word: it seats the
// players in order (pressing Start for them until the game takes them in,
// the table's holder first), holds back a loser's Start while the room moves
// on to someone else or while the room's view is stale, and at the character
// select drives a winner's cursor back to the fighter they won with. After
// each advanced frame it logs the game's state for the room's history.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/halden.h"
#include "board/profile.h"
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

namespace {

constexpr uint16_t seat_start_bit = 0x100;
// The four buttons; the low four bits are the stick.
constexpr uint16_t button_bits = 0xF0;
constexpr uint16_t stick_bits = 0x0F;
// The game's mode byte while the character select's cursors are up.
constexpr int select_mode = 5;
// A Start held back by an unsure room is forgotten after this many frames.
constexpr int hold_max = 300;
// Frames with one player alone in the game before the log says so (5 s).
constexpr int alone_frames = 300;
// The seat's Start is pressed on 3 frames of every 40 until the game takes the player.
constexpr int seat_pulse_period = 40;

bool known_phase(const std::string& phase)
{
    return phase == "PLAYING" || phase == "DECIDED" || phase == "READY" || phase == "CONNECTING";
}

const char* in_game_text(int bits)
{
    switch (bits & 3) {
    case 1:
        return "player 1 only";
    case 2:
        return "player 2 only";
    case 3:
        return "both";
    default:
        return "no one";
    }
}

bool sel_log_on()
{
    static const bool on = std::getenv("KX3_TEST_SEL_LOG") != nullptr;
    return on;
}

}  // namespace

namespace online_rooms2 {

std::vector<Rooms2::SeatPick> Rooms2::read_seat_picks(const char* text)
{
    std::vector<SeatPick> out;
    if (!text)
        return out;
    const std::string all = std::string(text) + ";";
    size_t from = 0;
    for (size_t cut = all.find(';'); cut != std::string::npos; from = cut + 1, cut = all.find(';', from)) {
        const std::string piece = all.substr(from, cut - from);
        int row = 0, column = 0, button = 0;
        const int got = std::sscanf(piece.c_str(), "%d,%d,%d", &row, &column, &button);
        if (got < 2)
            continue;
        SeatPick p;
        p.row = row;
        p.column = column;
        p.button = got >= 3 ? uint16_t(button) : 0;
        p.fighter = -1;
        out.push_back(p);
    }
    return out;
}

void Rooms2::match_began()
{
    select_state.join_bits = 0;
    select_state.seat_starts = 0;
}

void Rooms2::seat_select_reset()
{
    seats.phase = 0;
    seats.select_start = 0;
    seats.current = SeatPick{};
    seats.record = false;
    seats.keeping = false;
}

void Rooms2::seat_result(bool won)
{
    seats.won = won;
    // A win with no pick of this player's on record keeps the target it had.
    if (!won)
        seats.target = SeatPick{};
    else if (seats.last.exists())
        seats.target = seats.last;
}

uint16_t Rooms2::seat_word(uint16_t inputs, bool start_edge)
{
    if (act.mode == 4)
        return inputs;
    const hdn::Profile* p = match.board->profile;
    const bool seated = room2 && room2->seated;
    const bool in_match = seated && act.mode == 3 && match.session;
    const bool versus = in_match && match.versus_seen;
    const int me = match.hosting ? 0 : 1;
    const int them = 1 - me;
    const int R = match.confirmed_score.rounds_to_win;
    const uint8_t* seen = match.score.seen;
    bool& lost = select_state.lost;

    // 1. Lost: the opponent is ahead and has won the match (or the rounds to
    // win are unknown); a new match at 0-0 with both in clears it.
    if (!versus) {
        lost = false;
    } else if (seen[them] > seen[me] && (R < 1 || R > 5 || seen[them] >= R)) {
        lost = true;
    } else if ((seen[2] & 3) == 3 && seen[0] == 0 && seen[1] == 0) {
        lost = false;
    }

    // 2. What the room hears of this seat.
    if (seated) {
        if (inputs & 0x7FFF)
            room2->pressed = true;
        if ((inputs & seat_start_bit) && lost)
            room2->start_pressed = true;
    }

    const bool has_select = p && p->select_mode_addr;
    const bool select_on = has_select && online_match::ram_byte(*match.board, p->select_mode_addr) == 5;
    bool line_ready = false;
    if (room2)
        for (const Room2Member& m : room2->line)
            line_ready = line_ready || m.ready;

    // 3. The rematch hold: this player lost and the room is moving on.
    bool hold_back = false;
    if (versus && lost && known_phase(room2->phase) && !select_on) {
        const Room2& r = *room2;
        hold_back = line_ready || room2_moving_on() || r.phase == "READY" || r.pos != 0 || r.phase == "CONNECTING";
    }

    // 4. Start pulses, and a Start that waits while the room is unsure.
    uint16_t word = inputs;
    if (!versus) {
        seats.hold = 0;
        seats.pulse = 0;
    } else if (!lost) {
        if (seats.pulse > 0) {
            word |= seat_start_bit;
            --seats.pulse;
        } else {
            seats.hold = 0;
        }
    } else if (seats.pulse > 0) {
        word |= seat_start_bit;
        --seats.pulse;
    } else if (!select_on) {
        if (((word & seat_start_bit) || seats.hold > 0) && room2_unsure(2000)) {
            seats.hold = std::max(seats.hold, 1) + 1;
            if (seats.hold > hold_max)
                seats.hold = 0;
            word &= uint16_t(~seat_start_bit);
        } else if (seats.hold > 0) {
            // Replayed for three frames once the room is known again.
            word |= seat_start_bit;
            seats.pulse = 2;
            seats.hold = 0;
        }
    } else {
        seats.hold = 0;
    }

    // 5. No rematch while the room moves on to someone else.
    if ((word & seat_start_bit) && versus) {
        const uint8_t settled = match.score.players & 3;
        const bool in_game = settled == 3 || (settled & (1 << me));
        bool drop = in_game ? hold_back : hold_back || room2_moving_on();
        if (!drop && lost && room2->pressed2 && !(seen[2] & (1 << me)))
            drop = true;
        if (drop) {
            if (start_edge && seats.held_n != room2->n) {
                seats.held_n = room2->n;
                online_detail::log("Rooms 2: Start for a rematch held back: " +
                                   online_menu::clean_name(room2_line_name(*room2)) + " is next in the room's line");
            }
            word &= uint16_t(~seat_start_bit);
            seats.hold = 0;
            seats.pulse = 0;
        }
    }

    // 6. The seat's start: the holder is taken in first, then the challenger.
    if (in_match && !match.versus_seen) {
        select_state.join_bits |= uint8_t((match.sel_joined(0) ? 1 : 0) | (match.sel_joined(1) ? 2 : 0));
        const int holder = room2->seat_holder == "b" ? 1 : 0;
        const auto joined = [this](int i) { return (select_state.join_bits >> i) & 1; };
        bool due;
        if (me != holder) {
            const int m = p ? online_match::ram_byte(*match.board, p->mode_addr) : -1;
            if (!joined(holder) && m != 4 && m != 5)
                word &= uint16_t(~seat_start_bit);
            due = !joined(me) && joined(holder);
        } else {
            due = !joined(me);
        }
        if (due) {
            if (select_state.seat_starts % seat_pulse_period < 3)
                word |= seat_start_bit;
            ++select_state.seat_starts;
        } else {
            select_state.seat_starts = 0;
        }
    } else {
        select_state.join_bits = 0;
    }

    // 7. The character select.
    if (!in_match)
        return word;
    if (!seats.picks_read) {
        seats.picks_read = true;
        seats.picks = read_seat_picks(std::getenv("KX3_ROOM2_PICK"));
    }
    const Room2& r = *room2;
    const bool keep = !r.rules.known || !r.rules.change;
    const std::string letter = match.hosting ? "a" : "b";
    const bool in_select = p && online_match::ram_byte(*match.board, p->mode_addr) == select_mode;
    const uint64_t frames = match.session->local_inputs().size();

    if (seats.phase == 0 && !match.versus_seen &&
        ((keep && r.seat_holder == letter && seats.target.exists()) || !seats.picks.empty()))
        word &= seat_start_bit;

    if (in_select && seats.phase != 1) {
        seats.phase = 1;
        seats.select_start = frames;
        seats.current = SeatPick{};
        seats.record = !match.versus_seen || !seats.won;
        seats.keeping = false;
        if (keep && seats.won && r.holder == letter) {
            if (!seats.target.exists() && seats.last.exists()) {
                seats.target = seats.last;
                online_detail::log("Rooms 2: the holder's pick not kept as a win's: their last pick kept instead");
            }
            seats.keeping = seats.target.exists();
            if (seats.keeping) {
                const SeatPick& t = seats.target;
                online_detail::log("Rooms 2: the winner keeps their fighter: the cursor to row " +
                                   std::to_string(t.row) + ", column " + std::to_string(t.column) +
                                   ", picked with " + std::to_string(t.button) + ", fighter " +
                                   std::to_string(t.fighter));
            }
        }
    }

    if (!in_select && seats.phase == 1) {
        seats.phase = 2;
        ++seats.selects;
        const int f = match.sel_fighter(me);
        const int t = seats.target.fighter;
        const bool outfit = f >= 0 && f <= 25 && t >= 0 && t <= 25 && t != f && f % 13 == t % 13 &&
                            t == match.sel_fighter(them);
        if (seats.keeping) {
            if (outfit || f == t) {
                std::string line = "Rooms 2: the winner's fighter kept: " + std::to_string(f);
                if (outfit)
                    line += " (the outfit the game's: the opponent has " + std::to_string(t) + ", the same fighter)";
                online_detail::log(line);
            } else {
                online_detail::log("Rooms 2: the winner's fighter NOT kept: " + std::to_string(f) + ", not " +
                                   std::to_string(t));
            }
        }
        if (seats.record && seats.current.exists()) {
            seats.current.fighter = f;
            seats.last = seats.current;
            online_detail::log("Rooms 2: this player's pick at the select: row " + std::to_string(seats.current.row) +
                               ", column " + std::to_string(seats.current.column) + ", with " +
                               std::to_string(seats.current.button) + ", fighter " + std::to_string(f));
        }
        seats.record = false;
        seats.keeping = false;
    }

    if (seats.phase == 1) {
        int row = -1, column = -1;
        const bool valid = match.sel_cursor(me, row, column);
        const SeatPick* drive = seats.keeping ? &seats.target
                                : !seats.picks.empty()
                                    ? &seats.picks[size_t(seats.selects) % seats.picks.size()]
                                    : nullptr;
        const uint64_t since = frames >= seats.select_start ? frames - seats.select_start : 0;
        if (drive) {
            const int delay = match.session->config().delay;
            const uint64_t period = uint64_t(std::max(2 * delay + 8, 16));
            const uint64_t k = since % period;
            const bool press = k == 3 || k == 4;
            uint16_t w = 0;
            if (!valid) {
                w = 0;
            } else if (row != drive->row) {
                w = k <= 1 ? (row < drive->row ? 0x2 : 0x1) : 0;
            } else if (column != drive->column) {
                w = k <= 1 ? (column < drive->column ? 0x8 : 0x4) : 0;
            } else {
                const uint16_t b = drive->button;
                const int t = drive->fighter;
                if (t < 0 || t > 25) {
                    if (k > 7)
                        w = 0;
                    else if (press)
                        w = b ? b : 0x10;
                    else
                        w = uint16_t(b & ~button_bits);
                } else {
                    // Start with the button picks the fighter's other outfit:
                    // the host's second outfit, the guest's first.
                    w = (t > 12) == match.hosting ? seat_start_bit : 0;
                    w |= uint16_t(b & ~(seat_start_bit | button_bits));
                    if (press)
                        w |= (b & button_bits) ? uint16_t(b & button_bits) : uint16_t(0x10);
                }
            }
            word = w;
        }
        if (seats.record && valid) {
            seats.current.row = row;
            seats.current.column = column;
            if ((word & button_bits) && !(seats.last_word & button_bits))
                seats.current.button = uint16_t(word & ~stick_bits);
        }
        if (sel_log_on()) {
            std::string text = "(test) select: on row col input " + std::string(valid ? "1" : "0") + " " +
                               std::to_string(row) + " " + std::to_string(column) + " " + std::to_string(word) +
                               " k" + std::to_string(since) + " fighter " + std::to_string(match.sel_fighter(me)) +
                               " (frame " + std::to_string(frames) + ")" + (seats.keeping ? " (keeping)" : "");
            if (text != seats.sel_log) {
                seats.sel_log = text;
                online_detail::log(text);
            }
        }
    }
    seats.last_word = word;
    return word;
}

void Rooms2::seat_logs()
{
    if (!(room2 && room2->seated && act.mode == 3 && match.session))
        return;
    const uint8_t* seen = match.score.seen;
    const int bits = seen[2] & 3;
    const int key = seen[0] << 8 | seen[1] << 16 | bits;
    if (key != seats.key_logged) {
        seats.key_logged = key;
        online_detail::log(std::string("the game: in it ") + in_game_text(bits) + ", rounds " +
                           std::to_string(seen[0]) + "-" + std::to_string(seen[1]) + " (frame " +
                           std::to_string(match.session->local_inputs().size()) + ", this player " +
                           std::to_string(match.hosting ? 1 : 2) + ", rounds to win " +
                           std::to_string(match.confirmed_score.rounds_to_win) + ")");
    }
    const hdn::Profile* p = match.board->profile;
    const bool select_on = p && p->select_mode_addr && online_match::ram_byte(*match.board, p->select_mode_addr) == 5;
    if (match.versus_seen || !(bits == 1 || bits == 2) || select_on) {
        seats.alone = 0;
        return;
    }
    if (++seats.alone == alone_frames)
        online_detail::log("Rooms 2: (check) one player alone in the game for 5 s at the seat's start: the board "
                           "running them against the computer");
}

}  // namespace online_rooms2
