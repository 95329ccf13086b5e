#include "host/testing/stories.h"
#include "host/testing/shot_name.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/picture/png.h"
#include "video/tile_gen.h"

namespace host {

namespace {

// The text cut at commas, a comma appended first so the last entry counts.
std::vector<std::string> entries(const std::string& text)
{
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
    return std::strtoull(text.c_str(), nullptr, 10);
}

// A story runs at most this many times: a room that keeps changing cannot
// fill the disk with pictures.
constexpr int MAX_STORIES = 80;

}  // namespace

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

std::vector<std::string> parse_menu_keys(const std::string& text)
{
    std::vector<std::string> keys;
    for (std::string& e : entries(text))
        if (!e.empty())
            keys.push_back(std::move(e));
    return keys;
}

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

void write_shot_layers(const std::string& name, const Game::Drawing& frame)
{
    constexpr int W = video::TileGen::WIDTH, H = video::TileGen::HEIGHT;
    constexpr size_t N = size_t(W) * H;
    const std::string base = "build/host_" + name;
    const std::pair<const char*, const std::vector<uint32_t>*> layers[] = {
        {"_below.png", &frame.back_layer}, {"_above.png", &frame.front_layer}, {"_plate.png", &frame.plate_layer}};
    for (const auto& [suffix, layer] : layers) {
        if (layer->size() < N)
            continue;
        // ARGB words to the RGBA bytes the writer takes.
        std::vector<uint32_t> rgba(N);
        for (size_t i = 0; i < N; ++i) {
            const uint32_t c = (*layer)[i];
            rgba[i] = (c & 0xFF00FF00u) | (c >> 16 & 0xFFu) | (c & 0xFFu) << 16;
        }
        write_png(base + suffix, rgba.data(), W, H);
    }
    if (FILE* f = std::fopen((base + "_view.bin").c_str(), "wb")) {
        for (const video::Viewport& v : frame.scenes[frame.scene_index & 1].viewports) {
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
        if (!frame.texture.empty())
            std::fwrite(frame.texture.data(), 2, frame.texture.size(), f);
        std::fclose(f);
    }
}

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
    story = std::getenv("KX3_TEST_STORY") != nullptr;
    if (const char* v = std::getenv("KX3_TEST_STORY_AT"))
        story_at = v;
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
    menu_shot_ = 0;
    if (story)
        recorder();
    if (story_at)
        timed_steps();
    if (menu_keys.empty())
        return;
    if (menu_keys_from > 0 && menu_base_ == 0 && frames >= menu_keys_from)
        menu_base_ = pass;
    if (menu_keys_from > 0 && menu_base_ == 0)
        return;
    for (size_t k = 0; k < menu_keys.size(); ++k) {
        if (pass != menu_base_ + 30 + 6 * k)
            continue;
        if (menu_keys[k] == "shot")
            menu_shot_ = int(k) + 1;
        else if (hooks.press)
            hooks.press(menu_key_scancode(menu_keys[k]));
    }
}

void TestDrivers::timed_steps()
{
    if (!steps_read_) {
        steps_read_ = true;
        steps_ = read_test_story(*story_at);
    }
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
        const TimedStep step = steps_[due];
        steps_.erase(steps_.begin() + long(due));
        run_step(step.step);
        ++steps_run_;
        char line[64];
        std::snprintf(line, sizeof line, "(test) story at %.1f s: ", double(step.ms) / 1000);
        say(line + step.step + "\n");
    }
}

void TestDrivers::run_step(const std::string& step)
{
    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    if (step == "open") {
        call(hooks.open_online);
    } else if (step == "close") {
        if (hooks.menu_open && hooks.menu_open())
            call(hooks.close_menu);
    } else if (step == "leave") {
        call(hooks.leave_room);
    } else if (step == "joinline") {
        call(hooks.join_line);
    } else if (step == "leaveline") {
        call(hooks.leave_line);
    } else if (step == "closeroom") {
        call(hooks.close_room);
    } else if (step == "readyon" || step == "readyoff") {
        if (hooks.set_ready)
            hooks.set_ready(step == "readyon");
    } else if (step.starts_with("shot:")) {
        const std::string name = step.substr(5);
        if (shot_name_ok(name))
            window_shot_ = "story_" + name;
        else
            say("(test) story: not a picture's name: " + name.substr(0, 40) + "\n");
    } else if (step.starts_with("text:")) {
        texts_.push_back(step.substr(5));
        if (hooks.text_input)
            hooks.text_input(texts_.back().c_str());
    } else if (step.starts_with("key:")) {
        if (hooks.press)
            hooks.press(menu_key_scancode(step.substr(4)));
    }
}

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
    if (stage_ == 0 || now < stage_at_ || stories_ >= MAX_STORIES)
        return;
    const bool menu = hooks.menu_open && hooks.menu_open();
    switch (stage_) {
    case 1: {
        char name[48];
        std::snprintf(name, sizeof name, "story_%03d_%05.1fs", stories_, double(now) / 1000);
        base_ = name;
        story_signature_ = last_signature_;
        window_shot_ = base_ + "_game";
        stage_ = 2;
        stage_at_ = now + 100;
        break;
    }
    case 2:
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
        key_shots_.push_back(frames + 3);
    }
}

std::vector<std::string> TestDrivers::window_shots(uint64_t pass, uint64_t frames)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < key_shots_.size();) {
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
        window_shot_.clear();
    }
    if (menu_shot_ != 0)
        paths.push_back("build/host_window_menu_" + std::to_string(menu_shot_) + ".png");
    return paths;
}

}  // namespace host
