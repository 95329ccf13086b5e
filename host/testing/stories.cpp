/*
 * Turns test scripts from environment variables and a step file into key presses, stick movements,
 * menu actions and paths of pictures to take. pass_step drives what is timed by passes or
 * milliseconds, frame_step what is timed by game frames; both act on the program through hooks and
 * check that a hook is set before calling it. Neither takes a window picture itself: they leave
 * names and due frames in members, and window_shots turns these into paths. It has to be called
 * after pass_step in the same pass, because the next pass_step clears the menu picture's number.
 */
#include "host/testing/stories.h"
#include "host/testing/shot_name.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/picture/png.h"
#include "video/tiles/tile_gen.h"

namespace host {

namespace {

// The text cut at commas, a comma appended first so the last entry counts.
std::vector<std::string> entries(const std::string& text)
{
    // "a,b" becomes "a,b," and gives "a" and "b". An empty text gives one empty entry, which each
    // parser here drops by its own test.
    std::vector<std::string> out;
    std::string rest = text + ",";
    size_t from = 0;
    for (size_t comma = rest.find(','); comma != std::string::npos; comma = rest.find(',', from)) {
        out.push_back(rest.substr(from, comma - from));
        from = comma + 1;
    }
    return out;
}

uint64_t decimal(const std::string& text)
{
    // Reading stops at the first character that is not a digit, so "120,300" gives 120; text
    // without a number gives 0.
    return std::strtoull(text.c_str(), nullptr, 10);
}

// A story runs at most this many times: a room that keeps changing cannot
// fill the disk with pictures.
constexpr int MAX_STORIES = 80;

}  // namespace

// "Return@120" presses Return at frame 120. Entries without "@" are dropped, while a key name SDL
// does not know stays in the list as scancode 0.
std::vector<KeyAt> parse_key_list(const std::string& text)
{
    std::vector<KeyAt> keys;
    for (const std::string& e : entries(text)) {
        const size_t at = e.find('@');
        if (e.empty() || at == std::string::npos)
            continue;
        keys.push_back({int(SDL_GetScancodeFromName(e.substr(0, at).c_str())), decimal(e.substr(at + 1))});
    }
    return keys;
}

// Unlike the other lists, this one is not cut by entries(): an empty text or a trailing comma adds
// no pass, but an empty entry in the middle counts as pass 0, so "10,,20" gives 10, 0 and 20.
std::vector<uint64_t> parse_shot_passes(const std::string& text)
{
    std::vector<uint64_t> passes;
    size_t from = 0;
    while (from < text.size()) {
        passes.push_back(decimal(text.substr(from)));
        const size_t comma = text.find(',', from);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return passes;
}

// Empty entries must not stay in the list, because a key's index sets the pass it is pressed in.
std::vector<std::string> parse_menu_keys(const std::string& text)
{
    std::vector<std::string> keys;
    for (std::string& e : entries(text))
        if (!e.empty())
            keys.push_back(std::move(e));
    return keys;
}

// "2.5:open" becomes the step "open" at 2500 ms. Only the first colon divides, so "3:shot:a" keeps
// "shot:a" whole. A negative or unreadable time becomes 0, which is due at once. A step cannot
// contain a comma, as the list is cut there first.
std::vector<TimedStep> read_test_story(const std::string& text)
{
    std::vector<TimedStep> steps;
    for (const std::string& e : entries(text)) {
        const size_t colon = e.find(':');
        if (colon == std::string::npos)
            continue;
        const double seconds = std::strtod(e.c_str(), nullptr);
        const double ms = seconds > 0 ? seconds * 1000 : 0;
        steps.push_back({uint64_t(ms), e.substr(colon + 1)});
    }
    return steps;
}

// One letter or sign, a number, then the pass: "+0@100" pushes axis 0 fully positive at pass 100.
// The number may be left out, as in "q@50", where it reads as 0.
std::vector<StickAt> parse_stick_list(const std::string& text)
{
    std::vector<StickAt> list;
    for (const std::string& e : entries(text)) {
        const size_t at = e.find('@');
        if (e.size() < 2 || at == std::string::npos)
            continue;
        list.push_back({e[0], std::atoi(e.c_str() + 1), decimal(e.substr(at + 1))});
    }
    return list;
}

// A "p" entry plugs the stick in during the run, so a list that has one must begin without the
// stick.
bool stick_at_start(const std::string& text)
{
    return text.find('p') == std::string::npos;
}

// Switching off returns the axis to 0, lets the button go or centers the hat. For "+" and "-" the
// value is the axis number, for "b" the button number; for "h" it is the direction mask of hat 0,
// so 1 is up.
void drive_test_stick(SDL_Joystick* stick, char kind, int value, bool on)
{
    if (!stick)
        return;
    switch (kind) {
    case '+':
    case '-':
        SDL_SetJoystickVirtualAxis(stick, value, int16_t(!on ? 0 : kind == '+' ? 32767 : -32768));
        break;
    case 'b':
        SDL_SetJoystickVirtualButton(stick, value, on);
        break;
    case 'h':
        SDL_SetJoystickVirtualHat(stick, 0, uint8_t(on ? value & 0xFF : SDL_HAT_CENTERED));
        break;
    default:
        break;
    }
}

std::string window_log_line(uint64_t pass, int window_width, int window_height, int window_scale, int output_width,
                            int output_height, double aspect)
{
    double w = output_width, h = output_height;
    // Shrinks one side until the picture has the wanted aspect: 1000 x 1000 at aspect 2 becomes
    // 1000 x 500. An aspect of 0 or less leaves the output's full size.
    if (aspect > 0 && output_height > 0) {
        if (w / h > aspect)
            w = h * aspect;
        else
            h = w / aspect;
    }
    // The 4:3 part has the picture's height and sits in the middle of the output: a height of 500
    // gives a width of 666.7, starting at 166.7 in an output 1000 wide.
    const double w43 = h * 4 / 3;
    char line[256];
    std::snprintf(line, sizeof line,
                  "(test) pass %llu: the window %d x %d pixels, window_scale %d, the picture %.1f x %.1f, its 4:3 "
                  "%.1f x %.1f at %.1f\n",
                  (unsigned long long)pass, window_width, window_height, window_scale, w, h, w43, h,
                  (output_width - w43) / 2);
    return line;
}

// SDL calls two of these keys "Escape" and "Return", so "esc" and "enter" need their own cases.
// Other names go to SDL, which gives 0 for one it does not know.
int menu_key_scancode(const std::string& name)
{
    if (name == "esc")
        return SDL_SCANCODE_ESCAPE;
    if (name == "up")
        return SDL_SCANCODE_UP;
    if (name == "down")
        return SDL_SCANCODE_DOWN;
    if (name == "left")
        return SDL_SCANCODE_LEFT;
    if (name == "right")
        return SDL_SCANCODE_RIGHT;
    if (name == "enter")
        return SDL_SCANCODE_RETURN;
    return int(SDL_GetScancodeFromName(name.c_str()));
}

// Queues the press and its release together, in that order. These are events only: SDL's keyboard
// state array does not change, so code that polls it sees no key held.
void push_key_press(int scancode)
{
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.timestamp = SDL_GetTicksNS();
        e.key.scancode = SDL_Scancode(scancode);
        e.key.key = SDL_GetKeyFromScancode(SDL_Scancode(scancode), SDL_KMOD_NONE, false);
        e.key.mod = SDL_KMOD_NONE;
        e.key.down = down;
        e.key.repeat = false;
        SDL_PushEvent(&e);
    }
}

namespace {

// ARGB words (red in bits 16 to 23) to the RGBA bytes the writer takes.
void write_argb(const std::string& path, const uint32_t* argb, int width, int height)
{
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint32_t> rgba(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = argb[i];
        // Swaps red and blue and leaves alpha and green in place: 0xFF112233 becomes 0xFF332211,
        // which lies in memory as 11 22 33 FF on a little-endian machine.
        rgba[i] = (c & 0xFF00FF00u) | (c >> 16 & 0xFFu) | (c & 0xFFu) << 16;
    }
    write_png(path, rgba.data(), width, height);
}

}  // namespace

void write_shot_layers(const std::string& name, const Game::Drawing& frame)
{
    constexpr int W = video::TileGen::WIDTH, H = video::TileGen::HEIGHT;
    constexpr size_t N = size_t(W) * H;
    const std::string base = "build/host_" + name;
    const std::pair<const char*, const std::vector<uint32_t>*> layers[] = {
        {"_below.png", &frame.back_layer}, {"_above.png", &frame.front_layer}, {"_plate.png", &frame.plate_layer}};
    for (const auto& [suffix, layer] : layers)
        if (layer->size() >= N)
            write_argb(base + suffix, layer->data(), W, H);
    if (FILE* f = std::fopen((base + "_view.bin").c_str(), "wb")) {
        for (const video::Viewport& v : frame.scenes[frame.scene_index & 1].viewports) {
            // One record of 40 bytes per viewport, in the machine's byte order: the priority,
            // eight floats in the order of `fields`, then the number of models.
            uint32_t words[10];
            const float fields[8] = {v.x, v.y, v.width, v.height, v.left, v.right, v.bottom, v.top};
            std::memcpy(&words[0], &v.priority, 4);
            std::memcpy(&words[1], fields, sizeof fields);
            words[9] = uint32_t(v.models.size());
            std::fwrite(words, sizeof words, 1, f);
        }
        std::fclose(f);
    }
    if (FILE* f = std::fopen((base + "_tile.bin").c_str(), "wb")) {
        // With no texture the file is still created, but stays empty.
        if (!frame.texture.empty())
            std::fwrite(frame.texture.data(), 2, frame.texture.size(), f);
        std::fclose(f);
    }
}

void write_shot_sides(const std::string& name, const std::vector<uint32_t>& wide)
{
    constexpr int WW = 1008, WH = 384;
    // Only a picture of exactly 1008 x 384 pixels is written; with another size no file appears.
    if (wide.size() == size_t(WW) * WH)
        write_argb("build/host_" + name + "_sides.png", wide.data(), WW, WH);
}

// Packs the watched state into one text, so that a single comparison finds a change in it. Without
// a room, with mode 0 and banner 0, it is "out|0|0|0". Of the waiting line it holds the length and
// each member's ready mark.
std::string story_signature(const std::optional<RoomView>& room, int online_mode, int banner_kind)
{
    std::string s;
    if (!room) {
        s = "out";
    } else {
        const RoomView& r = *room;
        s = r.phase + "|" + std::to_string(r.place) + "|" + std::to_string(r.line.size()) + "|" +
            (r.counting ? "R" : "-") + "|";
        for (const bool b : {r.seat_a, r.seat_b, r.watching, r.code_and_state})
            s += b ? '1' : '0';
        s += r.ready ? 'R' : 'A';
        for (const bool ready : r.line)
            s += ready ? 'r' : 'a';
    }
    return s + "|" + std::to_string(online_mode) + "|" + std::to_string(banner_kind) + "|" + (room ? "1" : "0");
}

void TestDrivers::read_environment()
{
    if (const char* v = std::getenv("KX3_KEYS"))
        keys = parse_key_list(v);
    if (const char* v = std::getenv("KX3_SHOT_AT"))
        shot_at = parse_shot_passes(v);
    if (const char* v = std::getenv("KX3_MENU_KEYS"))
        menu_keys = parse_menu_keys(v);
    if (const char* v = std::getenv("KX3_MENU_KEYS_FROM"))
        menu_keys_from = decimal(v);
    if (const char* v = std::getenv("KX3_TEST_VJOY"))
        stick = parse_stick_list(v);
    // Being set is what counts here: even an empty value or "0" switches it on.
    story = std::getenv("KX3_TEST_STORY") != nullptr;
    if (const char* v = std::getenv("KX3_TEST_STORY_AT"))
        story_at = v;
    if (const char* v = std::getenv("KX3_TEST_STEP_FILE"))
        step_file = v;
    window_log = std::getenv("KX3_TEST_WINDOW_LOG") != nullptr;
    select_shots = std::getenv("KX3_ROOM2_SELECT_SHOT") != nullptr;
}

uint64_t TestDrivers::ticks() const
{
    return hooks.ticks_ms ? hooks.ticks_ms() : SDL_GetTicks();
}

void TestDrivers::say(const std::string& line) const
{
    if (hooks.log)
        hooks.log(line);
}

void TestDrivers::pass_step(uint64_t pass, uint64_t frames)
{
    // The number holds for one pass, so a menu picture is asked for once.
    menu_shot_ = 0;
    if (story)
        recorder();
    if (story_at)
        timed_steps();
    if (step_file)
        file_steps();
    // menu_base_ is the pass in which the frame count first reached the wanted start; 0 means not
    // reached yet. With no start given it stays 0 and the keys count from pass 0.
    if (menu_keys_from > 0 && menu_base_ == 0 && frames >= menu_keys_from)
        menu_base_ = pass;
    if (menu_keys_from == 0 || menu_base_ != 0) {
        for (size_t k = 0; k < menu_keys.size(); ++k) {
            // The first key comes 30 passes after the base and the others 6 apart, so the third
            // comes at base + 42. The exact match makes each key act once.
            if (pass != menu_base_ + 30 + 6 * k)
                continue;
            // Numbered from 1, as 0 means no picture: in "down,shot" the picture is number 2.
            if (menu_keys[k] == "shot")
                menu_shot_ = int(k) + 1;
            else if (hooks.press)
                hooks.press(menu_key_scancode(menu_keys[k]));
        }
    }
    stick_step(pass);
}

void TestDrivers::stick_step(uint64_t pass)
{
    for (const StickAt& e : stick) {
        // An input is switched on in its own pass and off again 8 passes later. Only the first of
        // the two sets `acted`, so the release is not logged.
        const bool on = pass == e.pass;
        if (!on && pass != e.pass + 8)
            continue;
        const bool attached = hooks.stick_attached && hooks.stick_attached();
        bool acted = false;
        switch (e.kind) {
        case '+':
        case '-':
        case 'b':
        case 'h':
            if (attached && hooks.drive_stick) {
                hooks.drive_stick(e.kind, e.value, on);
                acted = on;
            }
            break;
        case 'q':
            if (on && hooks.quit) {
                hooks.quit();
                acted = true;
            }
            break;
        case 'p':
            if (on && !attached && hooks.attach_stick) {
                hooks.attach_stick();
                acted = true;
            }
            break;
        default:
            break;
        }
        if (acted) {
            char line[80];
            std::snprintf(line, sizeof line, "(test) the virtual stick: %c%d at pass %llu\n", e.kind, e.value,
                          (unsigned long long)pass);
            say(line);
        }
    }
}

void TestDrivers::timed_steps()
{
    if (!steps_read_) {
        steps_read_ = true;
        steps_ = read_test_story(*story_at);
    }
    // Runs one step a round and reads the time again, so a step that falls due meanwhile still
    // runs in this pass. List order beats time order: at 6 s, "5:open,2:close" opens first.
    for (;;) {
        const uint64_t now = ticks();
        size_t due = steps_.size();
        for (size_t i = 0; i < steps_.size(); ++i)
            if (now >= steps_[i].ms) {
                due = i;
                break;
            }
        if (due == steps_.size())
            return;
        // A copy, because the erase below destroys the entry. Removing it before the run makes
        // each step run once.
        const TimedStep step = steps_[due];
        steps_.erase(steps_.begin() + long(due));
        const std::string did = run_step(step.step);
        ++steps_run_;
        char line[64];
        std::snprintf(line, sizeof line, "(test) story at %.1f s: ", double(step.ms) / 1000);
        say(line + step.step + (did.empty() ? "" : " (" + did + ")") + "\n");
    }
}

void TestDrivers::file_steps()
{
    const uint64_t now = ticks();
    if (now < step_file_next_)
        return;
    step_file_next_ = now + 100;
    // Opened anew for each reading, so the test can create the file late or append to it during
    // the run. Binary mode keeps the count of used bytes equal to the file offset.
    std::ifstream in(*step_file, std::ios::binary);
    if (!in || !in.seekg(std::streamoff(step_file_used_)))
        return;
    // A bounded read per pass, so a runaway file cannot stall the loop; the
    // rest waits for the next reading.
    std::string text(4096, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    // Whole lines only: the test may be halfway through writing the next.
    size_t from = 0;
    // Still inside an overlong line: everything up to its newline is thrown away, over several
    // readings if need be.
    if (step_file_skip_) {
        const size_t end = text.find('\n');
        step_file_skip_ = end == std::string::npos;
        from = step_file_skip_ ? text.size() : end + 1;
    }
    for (size_t end = text.find('\n', from); end != std::string::npos; end = text.find('\n', from)) {
        const std::string step = text.substr(from, end - from);
        from = end + 1;
        if (step.empty())
            continue;
        const std::string did = run_step(step);
        ++steps_run_;
        say("(test) story step: " + step + (did.empty() ? "" : " (" + did + ")") + "\n");
    }
    // A full buffer without a newline would be read again forever, as nothing of it counts as
    // used. Dropping it and skipping to the next newline gets the reader moving.
    if (from == 0 && text.size() == 4096) {
        say("(test) story step: a line of over 4095 bytes, skipped\n");
        step_file_skip_ = true;
        from = text.size();
    }
    // Counts only what was handled. After "open\nclo" that is 5 bytes, so the next reading starts
    // at "clo" and finds the finished line.
    step_file_used_ += from;
}

// Carries out one step for both the timed list and the step file. The returned text is a remark
// that the caller puts in brackets in its log line; empty means there is nothing to add.
std::string TestDrivers::run_step(const std::string& step)
{
    if (step == "open") {
        if (hooks.open_online)
            hooks.open_online();
    } else if (step == "close") {
        if (!hooks.menu_open || !hooks.menu_open())
            return "nothing done: the menu was closed";
        if (hooks.close_menu)
            hooks.close_menu();
    } else if (step == "leave" || step == "joinline" || step == "leaveline" || step == "closeroom" ||
               step == "readyon" || step == "readyoff") {
        return hooks.room_step ? hooks.room_step(step) : "nothing done: no online play in this run";
    } else if (step.starts_with("shot:")) {
        const std::string name = step.substr(5);
        // The name becomes part of a path, so it is checked first. window_shot_ holds a single
        // name: a later one set before window_shots collects it takes its place.
        if (shot_name_ok(name))
            window_shot_ = "story_" + name;
        else
            say("(test) story: not a picture's name: " + name.substr(0, 40) + "\n");
    } else if (step.starts_with("text:")) {
        // Stored before the call, so the hook gets a pointer into the member's text and not into a
        // local that ends with this function.
        texts_.push_back(step.substr(5));
        if (hooks.text_input)
            hooks.text_input(texts_.back().c_str());
    } else if (step.starts_with("key:")) {
        if (hooks.press)
            hooks.press(menu_key_scancode(step.substr(4)));
    } else {
        return "nothing done: not a step";
    }
    return {};
}

// Takes two pictures for each change of the room, mode or banner: the game, then the online page.
// Stage 0 waits for a change, 1 lets the screen settle for 1.2 s, 2 opens the page, 3 takes its
// picture 1.5 s later, and 4 closes the page and logs the story. A change during stages 2 to 4 is
// noticed once stage 0 returns, as last_signature_ still holds the old text.
void TestDrivers::recorder()
{
    const int mode = hooks.online_mode ? hooks.online_mode() : 0;
    const int banner = hooks.banner_kind ? hooks.banner_kind() : 0;
    const std::optional<RoomView> room = hooks.room ? hooks.room() : std::nullopt;
    const std::string signature = story_signature(room, mode, banner);
    const uint64_t now = ticks();
    if ((stage_ == 0 || stage_ == 1) && signature != last_signature_) {
        // A change while waiting starts the wait again: the screen settles first.
        last_signature_ = signature;
        stage_at_ = now + 1200;
        stage_ = 1;
    }
    // The count rises only when a story finishes, so the limit stops new stories and does not cut
    // one short.
    if (stage_ == 0 || now < stage_at_ || stories_ >= MAX_STORIES)
        return;
    const bool menu = hooks.menu_open && hooks.menu_open();
    switch (stage_) {
    case 1: {
        char name[48];
        // Story 7 at 12.3 s is named "story_007_012.3s"; the padding keeps the files in order when
        // sorted by name.
        std::snprintf(name, sizeof name, "story_%03d_%05.1fs", stories_, double(now) / 1000);
        base_ = name;
        story_signature_ = last_signature_;
        window_shot_ = base_ + "_game";
        stage_ = 2;
        // The page opens 100 ms later at the earliest, which leaves time for the game's picture to
        // be taken without it.
        stage_at_ = now + 100;
        break;
    }
    case 2:
        // Remembers whether this story opened the menu: one that was open already is left open at
        // the end.
        opened_menu_ = !menu;
        steps_when_opened_ = steps_run_;
        if (!menu && hooks.open_online)
            hooks.open_online();
        stage_ = 3;
        stage_at_ = now + 1500;
        break;
    case 3:
        window_shot_ = base_ + "_page";
        stage_ = 4;
        stage_at_ = now + 100;
        break;
    default:
        // A timed step that ran meanwhile may have wanted the menu open.
        if (opened_menu_ && steps_run_ == steps_when_opened_ && menu && hooks.close_menu)
            hooks.close_menu();
        ++stories_;
        stage_ = 0;
        say("(test) story: " + base_ + " [" + story_signature_ + "]\n");
        break;
    }
}

void TestDrivers::frame_step(uint64_t frames)
{
    for (const KeyAt& k : keys) {
        if (k.frame != frames)
            continue;
        if (hooks.press)
            hooks.press(k.scancode);
        // The picture is due 3 frames after the press, so that it can show the key's effect.
        key_shots_.push_back(frames + 3);
    }
}

std::vector<std::string> TestDrivers::window_shots(uint64_t pass, uint64_t frames)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < key_shots_.size();) {
        // Tests for "reached", not "equal", because several frames may run between two calls. A
        // key pressed at frame 120 is due at 123, and taking the 3 off again names the file after
        // frame 120.
        if (frames >= key_shots_[i]) {
            paths.push_back("build/host_window_" + std::to_string(key_shots_[i] - 3) + ".png");
            key_shots_.erase(key_shots_.begin() + long(i));
        } else {
            ++i;
        }
    }
    for (const uint64_t at : shot_at)
        if (at == pass)
            paths.push_back("build/host_window_at_" + std::to_string(pass) + ".png");
    if (!window_shot_.empty()) {
        paths.push_back("build/" + window_shot_ + ".png");
        // Cleared once collected, so each named picture is asked for once.
        window_shot_.clear();
    }
    if (menu_shot_ != 0)
        paths.push_back("build/host_window_menu_" + std::to_string(menu_shot_) + ".png");
    return paths;
}

std::string TestDrivers::select_shot()
{
    if (!select_shots || !hooks.selects_ended)
        return {};
    const uint64_t now = ticks();
    const int count = hooks.selects_ended();
    // A changed count starts the wait anew; if another select ends before the picture is due, only
    // the later one gets a picture.
    if (count != selects_seen_) {
        selects_seen_ = count;
        // Read again each time: a test may set how long the screen after the
        // select takes to settle.
        const char* v = std::getenv("KX3_ROOM2_SELECT_SHOT");
        int seconds = v ? std::atoi(v) : 0;
        // Values below 2 and text without a number mean 4 seconds: "1" waits 4, "6" waits 6.
        if (seconds < 2)
            seconds = 4;
        select_due_ = now + uint64_t(seconds) * 1000;
        select_waiting_ = true;
    }
    if (!select_waiting_ || now < select_due_)
        return {};
    select_waiting_ = false;
    return "build/select_end_" + std::to_string(selects_seen_) + ".png";
}

}  // namespace host
