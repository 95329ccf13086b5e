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

namespace {

// What the steps of one seat_word call share: who this side is in the match,
// what the game shows, and the word being made.
struct SeatStep {
    Rooms2& s;
    const hdn::Profile* profile;
    bool seated;         // this side sits at the room's table
    bool in_match;       // ... and plays its seat's session
    bool versus;         // ... and the game has shown the versus
    int me;              // this side's player: 0 when it hosts
    int them;
    const uint8_t* seen; // the rounds each player won and the players-in bits
    bool& lost;
    bool start_edge;
    uint16_t word;            // the inputs as they are reworked
    bool select_on = false;   // the select's cursors are up
    bool hold_back = false;   // this player lost and the room moves on
};

// 1. Lost: the opponent is ahead and has won the match (or the rounds to
// win are unknown); a new match at 0-0 with both in clears it.
void update_lost(SeatStep& f)
{
    const int R = f.s.match.confirmed_score.rounds_to_win;
    const uint8_t* seen = f.seen;
    if (!f.versus) {
        f.lost = false;
    } else if (seen[f.them] > seen[f.me] && (R < 1 || R > 5 || seen[f.them] >= R)) {
        f.lost = true;
    } else if ((seen[2] & 3) == 3 && seen[0] == 0 && seen[1] == 0) {
        f.lost = false;
    }
}

// 2. What the room hears of this seat.
void tell_room(SeatStep& f, uint16_t inputs)
{
    if (!f.seated)
        return;
    if (inputs & 0x7FFF)
        f.s.room2->pressed = true;
    if ((inputs & seat_start_bit) && f.lost)
        f.s.room2->start_pressed = true;
}

bool select_mode_on(const SeatStep& f)
{
    const hdn::Profile* p = f.profile;
    return p && p->select_mode_addr && online_match::ram_byte(*f.s.match.board, p->select_mode_addr) == 5;
}

// 3. The rematch hold: this player lost and the room is moving on.
void rematch_hold(SeatStep& f)
{
    if (!(f.versus && f.lost && known_phase(f.s.room2->phase) && !f.select_on))
        return;
    const Room2& r = *f.s.room2;
    const bool line_ready =
        std::any_of(r.line.begin(), r.line.end(), [](const Room2Member& m) { return m.ready; });
    f.hold_back = line_ready || f.s.room2_moving_on() || r.phase == "READY" || r.pos != 0 || r.phase == "CONNECTING";
}

// 4. Start pulses, and a Start that waits while the room is unsure.
void start_pulses(SeatStep& f)
{
    Rooms2::Seats& seats = f.s.seats;
    if (!f.versus) {
        seats.hold = 0;
        seats.pulse = 0;
    } else if (!f.lost) {
        if (seats.pulse > 0) {
            f.word |= seat_start_bit;
            --seats.pulse;
        } else {
            seats.hold = 0;
        }
    } else if (seats.pulse > 0) {
        f.word |= seat_start_bit;
        --seats.pulse;
    } else if (!f.select_on) {
        if (((f.word & seat_start_bit) || seats.hold > 0) && f.s.room2_unsure(2000)) {
            seats.hold = std::max(seats.hold, 1) + 1;
            if (seats.hold > hold_max)
                seats.hold = 0;
            f.word &= uint16_t(~seat_start_bit);
        } else if (seats.hold > 0) {
            // Replayed for three frames once the room is known again.
            f.word |= seat_start_bit;
            seats.pulse = 2;
            seats.hold = 0;
        }
    } else {
        seats.hold = 0;
    }
}

// 5. No rematch while the room moves on to someone else.
void drop_rematch_start(SeatStep& f)
{
    if (!((f.word & seat_start_bit) && f.versus))
        return;
    Rooms2& s = f.s;
    const uint8_t settled = s.match.score.players & 3;
    const bool in_game = settled == 3 || (settled & (1 << f.me));
    bool drop = in_game ? f.hold_back : f.hold_back || s.room2_moving_on();
    if (!drop && f.lost && s.room2->pressed2 && !(f.seen[2] & (1 << f.me)))
        drop = true;
    if (!drop)
        return;
    if (f.start_edge && s.seats.held_n != s.room2->n) {
        s.seats.held_n = s.room2->n;
        online_detail::log("Rooms 2: Start for a rematch held back: " +
                           online_menu::clean_name(room2_line_name(*s.room2)) + " is next in the room's line");
    }
    f.word &= uint16_t(~seat_start_bit);
    s.seats.hold = 0;
    s.seats.pulse = 0;
}

// 6. The seat's start: the holder is taken in first, then the challenger.
void press_seat_start(SeatStep& f)
{
    Rooms2& s = f.s;
    Rooms2::SelectState& sel = s.select_state;
    if (!(f.in_match && !s.match.versus_seen)) {
        sel.join_bits = 0;
        return;
    }
    sel.join_bits |= uint8_t((s.match.sel_joined(0) ? 1 : 0) | (s.match.sel_joined(1) ? 2 : 0));
    const int holder = s.room2->seat_holder == "b" ? 1 : 0;
    const auto joined = [&sel](int i) { return (sel.join_bits >> i) & 1; };
    bool due;
    if (f.me != holder) {
        const int m = f.profile ? online_match::ram_byte(*s.match.board, f.profile->mode_addr) : -1;
        if (!joined(holder) && m != 4 && m != 5)
            f.word &= uint16_t(~seat_start_bit);
        due = !joined(f.me) && joined(holder);
    } else {
        due = !joined(f.me);
    }
    if (due) {
        if (sel.seat_starts % seat_pulse_period < 3)
            f.word |= seat_start_bit;
        ++sel.seat_starts;
    } else {
        sel.seat_starts = 0;
    }
}

// What the character select's steps read of the room and the game.
struct SelectView {
    bool keep;           // the room's rules keep a winner's fighter
    const char* letter;  // this side's seat: "a" when it hosts
    bool in_select;      // the game's mode is the character select
    uint64_t frames;     // this side's inputs so far
};

// The select begins: a winner who holds the table is to be driven back to
// the pick they won with; otherwise this player's pick is recorded.
void select_began(SeatStep& f, const SelectView& v)
{
    Rooms2::Seats& seats = f.s.seats;
    seats.phase = 1;
    seats.select_start = v.frames;
    seats.current = Rooms2::SeatPick{};
    seats.record = !f.s.match.versus_seen || !seats.won;
    seats.keeping = false;
    if (!(v.keep && seats.won && f.s.room2->holder == v.letter))
        return;
    if (!seats.target.exists() && seats.last.exists()) {
        seats.target = seats.last;
        online_detail::log("Rooms 2: the holder's pick not kept as a win's: their last pick kept instead");
    }
    seats.keeping = seats.target.exists();
    if (seats.keeping) {
        const Rooms2::SeatPick& t = seats.target;
        online_detail::log("Rooms 2: the winner keeps their fighter: the cursor to row " + std::to_string(t.row) +
                           ", column " + std::to_string(t.column) + ", picked with " + std::to_string(t.button) +
                           ", fighter " + std::to_string(t.fighter));
    }
}

// The select is over: whether a kept fighter came out (the game may give
// the other outfit when both took one fighter), and the pick recorded.
void select_ended(SeatStep& f)
{
    Rooms2::Seats& seats = f.s.seats;
    online_match::Match& match = f.s.match;
    seats.phase = 2;
    ++seats.selects;
    const int fi = match.sel_fighter(f.me);
    const int t = seats.target.fighter;
    const bool outfit = fi >= 0 && fi <= 25 && t >= 0 && t <= 25 && t != fi && fi % 13 == t % 13 &&
                        t == match.sel_fighter(f.them);
    if (seats.keeping) {
        if (outfit || fi == t) {
            std::string line = "Rooms 2: the winner's fighter kept: " + std::to_string(fi);
            if (outfit)
                line += " (the outfit the game's: the opponent has " + std::to_string(t) + ", the same fighter)";
            online_detail::log(line);
        } else {
            online_detail::log("Rooms 2: the winner's fighter NOT kept: " + std::to_string(fi) + ", not " +
                               std::to_string(t));
        }
    }
    if (seats.record && seats.current.exists()) {
        seats.current.fighter = fi;
        seats.last = seats.current;
        online_detail::log("Rooms 2: this player's pick at the select: row " + std::to_string(seats.current.row) +
                           ", column " + std::to_string(seats.current.column) + ", with " +
                           std::to_string(seats.current.button) + ", fighter " + std::to_string(fi));
    }
    seats.record = false;
    seats.keeping = false;
}

// The word that walks this player's cursor to `drive` and takes it, at
// frame k of the driving period: the stick on its first two frames, the
// buttons on frames 3 and 4.
uint16_t cursor_word(const Rooms2::SeatPick& drive, bool valid, int row, int column, uint64_t k, bool hosting)
{
    const bool press = k == 3 || k == 4;
    if (!valid)
        return 0;
    if (row != drive.row)
        return k <= 1 ? (row < drive.row ? 0x2 : 0x1) : 0;
    if (column != drive.column)
        return k <= 1 ? (column < drive.column ? 0x8 : 0x4) : 0;
    const uint16_t b = drive.button;
    const int t = drive.fighter;
    if (t < 0 || t > 25) {
        if (k > 7)
            return 0;
        if (press)
            return b ? b : 0x10;
        return uint16_t(b & ~button_bits);
    }
    // Start with the button picks the fighter's other outfit: the host's
    // second outfit, the guest's first.
    uint16_t w = (t > 12) == hosting ? seat_start_bit : 0;
    w |= uint16_t(b & ~(seat_start_bit | button_bits));
    if (press)
        w |= (b & button_bits) ? uint16_t(b & button_bits) : uint16_t(0x10);
    return w;
}

// In the select: the cursor driven to a kept or a test pick, this player's
// own pick recorded, and the test log of the cursor.
void drive_select(SeatStep& f, const SelectView& v)
{
    Rooms2::Seats& seats = f.s.seats;
    online_match::Match& match = f.s.match;
    int row = -1, column = -1;
    const bool valid = match.sel_cursor(f.me, row, column);
    const Rooms2::SeatPick* drive = seats.keeping ? &seats.target
                                    : !seats.picks.empty()
                                        ? &seats.picks[size_t(seats.selects) % seats.picks.size()]
                                        : nullptr;
    const uint64_t since = v.frames >= seats.select_start ? v.frames - seats.select_start : 0;
    if (drive) {
        const int delay = match.session->config().delay;
        const uint64_t period = uint64_t(std::max(2 * delay + 8, 16));
        f.word = cursor_word(*drive, valid, row, column, since % period, match.hosting);
    }
    if (seats.record && valid) {
        seats.current.row = row;
        seats.current.column = column;
        if ((f.word & button_bits) && !(seats.last_word & button_bits))
            seats.current.button = uint16_t(f.word & ~stick_bits);
    }
    if (!sel_log_on())
        return;
    std::string text = "(test) select: on row col input " + std::string(valid ? "1" : "0") + " " +
                       std::to_string(row) + " " + std::to_string(column) + " " + std::to_string(f.word) + " k" +
                       std::to_string(since) + " fighter " + std::to_string(match.sel_fighter(f.me)) + " (frame " +
                       std::to_string(v.frames) + ")" + (seats.keeping ? " (keeping)" : "");
    if (text != seats.sel_log) {
        seats.sel_log = text;
        online_detail::log(text);
    }
}

// 7. The character select.
void character_select(SeatStep& f)
{
    Rooms2::Seats& seats = f.s.seats;
    online_match::Match& match = f.s.match;
    if (!seats.picks_read) {
        seats.picks_read = true;
        seats.picks = Rooms2::read_seat_picks(std::getenv("KX3_ROOM2_PICK"));
    }
    const Room2& r = *f.s.room2;
    const SelectView v{!r.rules.known || !r.rules.change, match.hosting ? "a" : "b",
                       f.profile && online_match::ram_byte(*match.board, f.profile->mode_addr) == select_mode,
                       match.session->local_inputs().size()};

    if (seats.phase == 0 && !match.versus_seen &&
        ((v.keep && r.seat_holder == v.letter && seats.target.exists()) || !seats.picks.empty()))
        f.word &= seat_start_bit;
    if (v.in_select && seats.phase != 1)
        select_began(f, v);
    if (!v.in_select && seats.phase == 1)
        select_ended(f);
    if (seats.phase == 1)
        drive_select(f, v);
}

}  // namespace

uint16_t Rooms2::seat_word(uint16_t inputs, bool start_edge)
{
    if (act.mode == 4)
        return inputs;
    const bool seated = room2 && room2->seated;
    const bool in_match = seated && act.mode == 3 && match.session;
    SeatStep f{*this,
               match.board->profile,
               seated,
               in_match,
               in_match && match.versus_seen,
               match.hosting ? 0 : 1,
               match.hosting ? 1 : 0,
               match.score.seen,
               select_state.lost,
               start_edge,
               inputs};
    update_lost(f);
    tell_room(f, inputs);
    f.select_on = select_mode_on(f);
    rematch_hold(f);
    start_pulses(f);
    drop_rematch_start(f);
    press_seat_start(f);
    if (!f.in_match)
        return f.word;
    character_select(f);
    seats.last_word = f.word;
    return f.word;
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
