/*
 * Turns a script's text into a list of events in frame order and plays it into the controls one
 * frame at a time. Parsing first resets all the playing state, so the same object can take another
 * script. A step lets go of what has run out, writes the random mashing, runs the events now due
 * and last presses everything still held; that order makes a held control win over mashing.
 * Controls a step doesn't touch keep their value from the frame before, because the caller keeps
 * the record.
 */
#include "host/testing/input_script.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

using Input = hdn::Controls::Input;

// Later than any frame a run reaches, so the expiry test in step never lets such a control go by
// itself.
constexpr uint64_t UNTIL_RELEASED = ~uint64_t(0);
constexpr int PRESS_FRAMES = 6;

const char* const COMMANDS[] = {"press", "hold", "release", "random", "mark", "shot", "quit"};

// The ten words after "p1." and "p2.", and the byte each one names.
struct Word {
    const char* text;
    Input input;
};
constexpr Word WORDS[] = {
    {"coin", Input::COIN},   {"start", Input::START}, {"up", Input::UP},       {"down", Input::DOWN},
    {"left", Input::LEFT},   {"right", Input::RIGHT}, {"punch", Input::PUNCH}, {"kick", Input::KICK},
    {"guard", Input::GUARD}, {"escape", Input::ESCAPE},
};

// The eight bytes mashing writes, in the order it writes them.
constexpr Input MASHED[8] = {Input::UP,    Input::DOWN, Input::LEFT,  Input::RIGHT,
                             Input::PUNCH, Input::KICK, Input::GUARD, Input::ESCAPE};

// The mashing generator: a 64-bit LCG, 31 bits taken from the top.
uint64_t draw(uint64_t& state)
{
    // The low bits of a generator like this repeat after short periods, so the shift below drops
    // them while the state keeps all 64.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

// strtoull's reading: the digits up to the first non-digit, 0 without any,
// a leading "-" negating modulo 2^64.
uint64_t read_frame(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

bool InputScript::load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "can't read " + path;
        return false;
    }
    std::stringstream text;
    // An empty file gives empty text, which parse accepts as a script without events.
    text << in.rdbuf();
    if (in.bad()) {
        error = "can't read " + path;
        return false;
    }
    return parse(text.str(), path, error);
}

bool InputScript::parse(const std::string& text, const std::string& path, std::string& error)
{
    events.clear();
    cursor = 0;
    held.clear();
    mash[0] = mash[1] = Mash{};
    // Stays false when a bad line returns early, though the events before that line remain in
    // `events`.
    loaded_ = false;
    uint64_t last = 0;
    size_t line_number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::string fields[4];
        int count = 0;
        // Words after the fourth are dropped, and a "\r" before the line's end counts as white
        // space.
        for (size_t i = 0; i < line.size() && count < 4;) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            const size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            if (i > start)
                fields[count++] = line.substr(start, i - start);
        }
        // Blank lines, comment lines and a frame without a command are skipped without an error
        // and leave `last` alone.
        if (count < 2)
            continue;
        Event e;
        // After a command at frame 100, "+30" gives 130.
        e.frame = fields[0][0] == '+' ? last + read_frame(fields[0].substr(1)) : read_frame(fields[0]);
        e.command = fields[1];
        e.name = fields[2];
        // Base 0 also reads hexadecimal and octal: "0x10" is 16 and "010" is 8. A word that
        // doesn't start with a digit, such as "-5", leaves -1.
        if (!fields[3].empty() && std::isdigit(static_cast<unsigned char>(fields[3][0])))
            e.number = std::strtoll(fields[3].c_str(), nullptr, 0);
        bool known = false;
        for (const char* c : COMMANDS)
            known = known || e.command == c;
        if (!known) {
            error = path + ":" + std::to_string(line_number) + ": unknown command " + e.command;
            return false;
        }
        // Equal frames pass, and such events run in the order of their lines.
        if (e.frame < last) {
            error = path + ":" + std::to_string(line_number) + ": frame goes backwards";
            return false;
        }
        last = e.frame;
        events.push_back(std::move(e));
    }
    loaded_ = true;
    return true;
}

// A name that fits no control is ignored without an error, so a misspelt one presses nothing.
void InputScript::set_control(hdn::Controls& controls, const std::string& name, uint8_t value)
{
    if (name == "test") {
        controls.at(Input::TEST, 0) = value;
        return;
    }
    if (name == "service") {
        controls.at(Input::SERVICE, 0) = value;
        return;
    }
    if (name.size() < 4 || name[0] != 'p' || (name[1] != '1' && name[1] != '2') || name[2] != '.')
        return;
    const int player = name[1] - '1';
    const std::string word = name.substr(3);
    for (const Word& w : WORDS)
        if (word == w.text) {
            controls.at(w.input, player) = value;
            return;
        }
}

// Keeps one entry a name, the latest command winning: a press after a hold of the same control
// ends that hold when the press runs out.
void InputScript::hold_until(const Event& event, uint64_t frame)
{
    for (Held& h : held)
        if (h.name == event.name) {
            h.until = frame;
            return;
        }
    held.push_back({event.name, frame});
}

void InputScript::roll(Mash& m, uint64_t frame)
{
    // x and y of the stick for d = 0..7: up, up-right, right, down-right,
    // down, down-left, left, up-left (negative y is up); 8..11 centred.
    static constexpr int X[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int Y[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    // The next roll comes 3 to 20 frames later.
    m.next = frame + 3 + draw(m.state) % 18;
    // Twelve equal chances, four of them centred, so the stick rests in a third of the rolls.
    const uint64_t d = draw(m.state) % 12;
    const int x = d < 8 ? X[d] : 0, y = d < 8 ? Y[d] : 0;
    m.dirs = {y < 0, y > 0, x < 0, x > 0};
    // Six draws are made in every roll, whatever they give, so one seed always gives the same
    // sequence.
    m.buttons[0] = draw(m.state) % 100 < 35;
    m.buttons[1] = draw(m.state) % 100 < 35;
    m.buttons[2] = draw(m.state) % 100 < 25;
    m.buttons[3] = draw(m.state) % 100 < 8;
}

void InputScript::run(const Event& e, hdn::Controls& controls, uint64_t frame, Result& result)
{
    if (e.command == "press") {
        // Counts from the frame being run: a press at frame 100 without a number is down for
        // frames 100 to 105 and let go in the step for 106. A number of 0 also means 6.
        hold_until(e, frame + uint64_t(e.number > 0 ? e.number : PRESS_FRAMES));
    } else if (e.command == "hold") {
        hold_until(e, UNTIL_RELEASED);
    } else if (e.command == "release") {
        for (size_t i = 0; i < held.size(); ++i)
            if (held[i].name == e.name) {
                held.erase(held.begin() + long(i));
                break;
            }
        set_control(controls, e.name, 0);
    } else if (e.command == "random") {
        const int player = e.name == "p2" ? 1 : 0;
        Mash& m = mash[player];
        // A negative number, or none, turns the mashing off.
        m.on = e.number >= 0;
        m.state = uint64_t(e.number) * 2654435761ull + 1;
        // Makes the first roll due in the next step, as this step's mashing has already been
        // written.
        m.next = 0;
        if (!m.on)
            for (Input input : MASHED)
                controls.at(input, player) = 0;
    } else if (e.command == "mark") {
        result.marks.push_back(e.name);
    } else if (e.command == "shot") {
        result.shots.push_back(e.name.empty() ? std::string("shot") : e.name);
    } else if (e.command == "quit") {
        result.quit = true;
    }
}

InputScript::Result InputScript::step(hdn::Controls& controls, uint64_t frame)
{
    Result result;
    // The index stays put after an erase, since the next entry has moved into its place.
    for (size_t i = 0; i < held.size();) {
        if (held[i].until <= frame) {
            set_control(controls, held[i].name, 0);
            held.erase(held.begin() + long(i));
        } else {
            ++i;
        }
    }
    for (int player = 0; player < 2; ++player) {
        Mash& m = mash[player];
        if (!m.on)
            continue;
        if (frame >= m.next)
            roll(m, frame);
        for (int i = 0; i < 8; ++i)
            controls.at(MASHED[i], player) = i < 4 ? m.dirs[size_t(i)] : m.buttons[size_t(i - 4)];
    }
    // Events whose frame was passed over still run, late, in the first step that reaches them.
    while (cursor < events.size() && events[cursor].frame <= frame) {
        const Event& e = events[cursor++];
        run(e, controls, frame, result);
    }
    for (const Held& h : held)
        set_control(controls, h.name, 1);
    return result;
}

}  // namespace host
