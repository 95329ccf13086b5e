// Test runs driven without a person at the keyboard, all switched on by
// environment variables: key presses at given frames (KX3_KEYS), menu keys
// and menu pictures at given passes (KX3_MENU_KEYS, KX3_MENU_KEYS_FROM),
// window pictures at given passes (KX3_SHOT_AT), timed steps
// (KX3_TEST_STORY_AT), steps a test hands over in a file while the program
// runs (KX3_TEST_STEP_FILE), a recorder that photographs every change of the
// Rooms 2 screen (KX3_TEST_STORY), a scripted virtual stick (KX3_TEST_VJOY),
// the window's and the picture's sizes and the window's title in the log
// (KX3_TEST_WINDOW_LOG) and a picture after each online character select
// (KX3_ROOM2_SELECT_SHOT).
// Pictures go to the "build" folder of the working directory, which the
// program never creates. Main thread only.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/game/game.h"

struct SDL_Joystick;

namespace host {

// A key press due after the frame that brings the frame count to `frame`.
struct KeyAt {
    int scancode = 0;
    uint64_t frame = 0;
};

// A change of the virtual stick at a pass: `kind` "+" or "-" (axis `value`
// to its end), "b" (button `value`), "h" (hat 0 to `value`), "q" (quit) or
// "p" (attach the stick); each acts at its pass and lets go 8 passes on.
struct StickAt {
    char kind = 0;
    int value = 0;
    uint64_t pass = 0;
};

// A timed step of a story: due once SDL's tick count reaches `ms`.
struct TimedStep {
    uint64_t ms = 0;
    std::string step;
};

// "Return@300,Down@310": entries without "@" and empty ones are skipped; a
// name SDL does not know gives scancode 0.
std::vector<KeyAt> parse_key_list(const std::string& text);
// "60,120": pass numbers; an empty entry reads as 0.
std::vector<uint64_t> parse_shot_passes(const std::string& text);
// "esc,down,shot": the entries, empty ones skipped.
std::vector<std::string> parse_menu_keys(const std::string& text);
// "2:open,2.5:key:down,3:shot:rooms": seconds (with a fraction) to whole
// milliseconds; entries without ":" are skipped; the step may hold ":".
std::vector<TimedStep> read_test_story(const std::string& text);
// "b0@100,+1@120,p0@60": entries shorter than two characters or without
// "@" are skipped; the value is atoi's of the text after the kind.
std::vector<StickAt> parse_stick_list(const std::string& text);
// KX3_TEST_VJOY's stick is attached at start-up unless the text holds a "p".
bool stick_at_start(const std::string& text);
// Drives SDL's virtual stick: "+" and "-" axis `value` to 32767 or -32768
// when on and back to 0, "b" button `value` down and up, "h" hat 0 to the
// value's low 8 bits and back to centred. Other kinds do nothing.
void drive_test_stick(SDL_Joystick* stick, char kind, int value, bool on);

// KX3_TEST_WINDOW_LOG's line: the window's pixels, the window scale, the
// picture (the largest rectangle of `aspect` in the render output, centred),
// its 4:3 part and that part's left edge in the output.
std::string window_log_line(uint64_t pass, int window_width, int window_height, int window_scale, int output_width,
                            int output_height, double aspect);

// "esc", "up", "down", "left", "right" and "enter" by their keys, anything
// else by SDL's name (0 when SDL knows none).
int menu_key_scancode(const std::string& name);
// A key-down and a key-up of `scancode` on SDL's event queue, with the key
// the current layout gives it and no modifiers, window, keyboard or repeat.
void push_key_press(int scancode);

// KX3_SHOT_LAYERS: a script shot's frame in pieces, each after
// "build/host_" + name: "_below.png", "_above.png" and "_plate.png" (the back,
// front and plate tile layers' colours as they are, opaque), "_view.bin" (per
// viewport of the 3D scene: its priority, x, y, width, height, left, right,
// bottom, top and model count, 32-bit words in this machine's order) and
// "_tile.bin" (the texture sheet's 16-bit words). A layer the frame lacks is
// skipped; a file that cannot be written too.
void write_shot_layers(const std::string& name, const Game::Drawing& frame);
// KX3_SHOT_LAYERS with a script's window picture: the wide select picture
// drawn with it (1008 x 384 words, alpha in the high byte, red in bits 16 to
// 23) as "build/host_" + name + "_sides.png"; nothing for a picture of
// another size.
void write_shot_sides(const std::string& name, const std::vector<uint32_t>& wide);

// What the story recorder sees of a Rooms 2 room.
struct RoomView {
    std::string phase;         // the table's phase text
    int place = -1;            // this member's place in the line; -1 when not in it
    std::vector<bool> line;    // the line's members in order: marked ready or not
    bool counting = false;     // this member's ready check is counting down
    bool seat_a = false, seat_b = false;
    bool watching = false;
    bool code_and_state = false;  // the room has a code and its first state arrived
    bool ready = false;           // this member is marked ready
};
// The signature of what the Rooms 2 screen shows: the room's part ("out"
// outside a room), then the online mode, the banner's kind and whether a
// room is open, "|" between them.
std::string story_signature(const std::optional<RoomView>& room, int online_mode, int banner_kind);

class TestDrivers {
public:
    // What the drivers reach of the loop and the online controller. An empty
    // hook does nothing (or answers no room, mode 0).
    struct Hooks {
        std::function<uint64_t()> ticks_ms;  // SDL's tick count
        std::function<bool()> menu_open;
        std::function<void()> close_menu;
        std::function<void()> open_online;   // the menu on the Online page, as its root row does
        std::function<void(int)> press;      // a key press (push_key_press)
        std::function<void(const char*)> text_input;  // a text-input event; the text outlives it
        std::function<void(const std::string&)> log;
        // Online, for the story recorder and the room steps.
        std::function<int()> online_mode;
        std::function<int()> banner_kind;
        std::function<std::optional<RoomView>()> room;
        // A room step ("leave", "joinline", "leaveline", "closeroom",
        // "readyon", "readyoff") carried out; what it did in words, which
        // begin "nothing done" when it could not act.
        std::function<std::string(const std::string&)> room_step;
        // The virtual stick: whether one is attached, attaching it, one of
        // its changes, and a quit event on SDL's queue.
        std::function<bool()> stick_attached;
        std::function<void()> attach_stick;
        std::function<void(char, int, bool)> drive_stick;
        std::function<void()> quit;
        // The online character selects ended so far (KX3_ROOM2_SELECT_SHOT).
        std::function<int()> selects_ended;
    };
    Hooks hooks;

    // The lists read at start-up.
    std::vector<KeyAt> keys;
    std::vector<uint64_t> shot_at;
    std::vector<std::string> menu_keys;
    uint64_t menu_keys_from = 0;
    std::vector<StickAt> stick;             // KX3_TEST_VJOY
    bool story = false;                     // KX3_TEST_STORY
    std::optional<std::string> story_at;    // KX3_TEST_STORY_AT, read at its first use
    // KX3_TEST_STEP_FILE: a file the test appends steps to, one a line, once
    // the states it waits for are reached; each whole new line runs as a
    // step of the timed steps' kinds, read at most every 100 ms, counted
    // with them (the story recorder leaves a menu open that one wanted) and
    // logged as "(test) story step: " + the step + what it did in brackets.
    std::optional<std::string> step_file;
    bool window_log = false;                // KX3_TEST_WINDOW_LOG
    bool select_shots = false;              // KX3_ROOM2_SELECT_SHOT

    // Reads the lists and switches from the environment.
    void read_environment();

    // Each pass, before its SDL events: the story recorder, the timed steps,
    // the menu keys and the virtual stick.
    void pass_step(uint64_t pass, uint64_t frames);
    // After each finished frame: the key list's presses of that frame.
    void frame_step(uint64_t frames);
    // The window pictures due in this pass's drawing step, in the order they
    // are taken, as paths; the pass's own names are used up.
    std::vector<std::string> window_shots(uint64_t pass, uint64_t frames);
    // KX3_ROOM2_SELECT_SHOT, in the drawing step: "build/select_end_N.png"
    // when the picture after the N-th ended select is due, else empty. It is
    // due the variable's whole seconds (below 2: 4) after the count changed;
    // a later change before then moves the time and the number on.
    std::string select_shot();

    int stories_made() const { return stories_; }

private:
    void timed_steps();
    void file_steps();
    // Carries the step out; what it did when that is worth saying (empty
    // when it did what its name says).
    std::string run_step(const std::string& step);
    void stick_step(uint64_t pass);
    void recorder();
    void say(const std::string& line) const;
    uint64_t ticks() const;

    std::vector<uint64_t> key_shots_;  // frames at which a key's window picture is due
    uint64_t menu_base_ = 0;
    int menu_shot_ = 0;                // this pass's menu picture number; 0 none
    std::string window_shot_;          // this pass's named picture; empty none
    bool steps_read_ = false;
    std::vector<TimedStep> steps_;
    int steps_run_ = 0;
    uint64_t step_file_used_ = 0;      // bytes of the step file already run
    uint64_t step_file_next_ = 0;      // tick count of its next reading
    bool step_file_skip_ = false;      // the rest of a line too long to be a step is passed over
    std::deque<std::string> texts_;    // every synthetic text input's text, kept to the end

    // The picture after an online character select.
    int selects_seen_ = 0;
    uint64_t select_due_ = 0;
    bool select_waiting_ = false;

    // The story recorder.
    int stage_ = 0;
    uint64_t stage_at_ = 0;
    int stories_ = 0;
    bool opened_menu_ = false;
    int steps_when_opened_ = 0;
    std::string base_, last_signature_, story_signature_;
};

}  // namespace host
