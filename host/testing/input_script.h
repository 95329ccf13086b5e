// Input scripts for test runs (KX3_SCRIPT): a text file of timed commands that
// press the arcade's controls frame by frame, so a run presses the same
// buttons at the same frames every time, and asks for screenshots, marks and
// the end of the run.
//
// A line is "FRAME COMMAND [NAME [NUMBER]]"; "#" starts a comment; FRAME is
// absolute or "+N" after the last command's frame. Commands: press, hold,
// release, random, mark, shot, quit. Control names: "test", "service" and
// "p1." or "p2." followed by coin, start, up, down, left, right, punch, kick,
// guard or escape.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/halden.h"

namespace host {

class InputScript {
public:
    struct Event {
        uint64_t frame = 0;
        std::string command;
        std::string name;     // may be empty
        int64_t number = -1;  // -1 when the line gives none
    };
    struct Held {
        std::string name;
        uint64_t until = 0;  // the frame it is let go at; all bits set: until released
    };
    // One player's random mashing.
    struct Mash {
        bool on = false;
        uint64_t state = 1;  // the generator
        uint64_t next = 0;   // the frame of the next roll
        std::array<bool, 4> dirs{};     // up, down, left, right
        std::array<bool, 4> buttons{};  // punch, kick, guard, escape
    };
    struct Result {
        bool quit = false;
        std::vector<std::string> marks;
        std::vector<std::string> shots;
    };

    // Reads the whole file. False at the first error, with `error` set to
    // "can't read PATH", "PATH:LINE: unknown command COMMAND" or
    // "PATH:LINE: frame goes backwards".
    bool load(const std::string& path, std::string& error);
    // Parses a script's text; `path` only names it in the errors.
    bool parse(const std::string& text, const std::string& path, std::string& error);

    // Runs everything due at frame `frame` into `controls`, the script's own
    // record, which the caller keeps from frame to frame. Frames increase
    // from call to call.
    Result step(hdn::Controls& controls, uint64_t frame);

    bool loaded() const { return loaded_; }

    std::vector<Event> events;
    size_t cursor = 0;
    std::vector<Held> held;  // in the order first held
    Mash mash[2];

private:
    static void set_control(hdn::Controls& controls, const std::string& name, uint8_t value);
    void hold_until(const Event& event, uint64_t frame);
    void roll(Mash& m, uint64_t frame);
    void run(const Event& event, hdn::Controls& controls, uint64_t frame, Result& result);

    bool loaded_ = false;
};

}  // namespace host
