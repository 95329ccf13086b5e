// The menu pages: the root menu and every page below it (display, sound,
// controls, keys and pad buttons, the button set-up wizard, the game page,
// the arcade's own settings and the cheats). Each builder returns a fresh
// menu_page whose rows act on the state the host hands in. Main thread only,
// but for the file dialog's answer (see ZipPick).
#pragma once

#include "ui/pages/menu_state.h"
#include "ui/tr/tr.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The non-empty texts joined with ", " (in the language's own form).
std::string join_list(const std::vector<std::string>& texts);
// "On" or "Off" in the language.
std::string on_off(bool on);

// A scancode's name: "-" for none, SDL's name, else "Key {n}".
std::string key_name_text(int scancode);
// A pad binding's fixed name ("A", "LT", "-", ...).
std::string pad_button_name(int code);
// The GUID text of a gamepad; "" for none.
std::string pad_guid(SDL_Gamepad* pad);
// Removes every mapping line of that GUID; true when one was removed.
bool forget_pad_mapping(std::vector<std::string>& lines, const std::string& guid);

// What the capture filters do with one event: false goes on capturing.
bool key_capture_filter(settings::Settings& s, bool& dirty, int player, int set, int control, const SDL_Event& e);
bool pad_capture_filter(settings::Settings& s, bool& dirty, int player, int set, int control, bool view_ok,
                        const SDL_Event& e);

// One open-file dialog's answer. The dialog's callback may run on another
// thread: it fills `no_picker` and `paths`, then sets `done` last. The pages
// and the callback both hold the record, and the one that lets go last frees
// it: pages gone before the dialog answered leave it to the callback.
struct ZipPick {
    std::atomic<bool> done{false};
    bool no_picker = false;
    std::vector<std::string> paths;
    std::atomic<int> holders{2};
};
void zip_pick_done(void* user, const char* const* files, int filter);
// One holder lets go of the record; the last one frees it.
void let_go(ZipPick* pick);
struct ZipPickLetGo {
    void operator()(ZipPick* pick) const { let_go(pick); }
};

// The button set-up wizard's state; idle while player is -1.
struct ButtonSetup {
    int player = -1;
    SDL_Joystick* joystick = nullptr;
    int step = 0;
    bool waiting_release = false;
    uint64_t since = 0;
    bool skip = false;
    std::vector<std::string> recorded;
    std::vector<int16_t> rest;
    std::string previous;
    // The mapping being composed and what it holds so far.
    std::string mapping;
    std::vector<std::string> used_fields, used_inputs;
};

class MenuPages {
public:
    explicit MenuPages(MenuState& state) : s(state) {}
    ~MenuPages();
    MenuPages(const MenuPages&) = delete;
    MenuPages& operator=(const MenuPages&) = delete;

    // Root menu.
    void open_pause_menu();
    menu_page root_page();
    menu_item back_row();
    void sync_audio_pause();

    // Display.
    menu_page display_page();
    menu_page picture_page();
    menu_page quality_page();
    menu_page screen_page();

    menu_page sound_page();

    // Controls.
    menu_page controls_page();
    menu_page player_page(int player);
    std::string pad_choice_label(int player);
    menu_page keys_page(int player, int set, bool combos);
    menu_page pad_buttons_page(int player, int set);

    // The button set-up wizard.
    void start_button_setup(int player);
    void setup_buttons_prompt();
    void step_button_setup();
    void finish_setup_buttons();
    const ButtonSetup& button_setup() const { return setup; }

    // Game.
    menu_page game_page();
    void version_switch_page();
    void finish_zip_pick();
    void sync_brennik_mode();
    const tr::line& add_message() const { return add_msg; }
    bool picking() const { return bool(pick); }

    // Arcade settings.
    menu_page arcade_page();
    // The main loop's step at the first pass after the menu closed.
    void arcade_after_close();

    menu_page cheats_page();

private:
    MenuState& s;
    bool audio_paused = false;
    ButtonSetup setup;
    std::unique_ptr<ZipPick, ZipPickLetGo> pick;
    tr::line add_msg;
    int brennik_ram_seen = -1;

    void log(const std::string& line) const;
    void dirty() { s.settings_dirty = true; }
    int online() const { return s.online_mode ? s.online_mode() : 0; }
    void wait_idle() const {
        if (s.wait_idle)
            s.wait_idle();
    }
    void push(menu_page (MenuPages::*builder)());
    void toast(const std::string& text) { s.menu.toast(text, 4.0); }
    SDL_Gamepad* pad(int player) const { return s.player_pad ? s.player_pad(player) : nullptr; }
    void open_pads() {
        if (s.open_pads)
            s.open_pads();
    }
    void stop_setup();
    void add_mapping_field(const std::string& name, const std::string& input);
    void arcade_choice_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                           int lowest, int highest, std::function<std::string(int)> namer);
    void arcade_energy_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                           int lowest, int highest);
    void arcade_value_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                          int width, int step, int lowest, int highest, std::function<std::string(int)> namer);
    // The settings block as the game sees it: the byte, or the big-endian
    // signed word, at `offset` (`width` 1 or 4); false when the backup RAM
    // does not hold it (arcade_in_range: nor when it lies outside
    // lowest..highest). arcade_block reads the block's first 64 bytes.
    bool arcade_read(int offset, int width, int32_t& value) const;
    bool arcade_in_range(int offset, int width, int lowest, int highest, int32_t& value) const;
    bool arcade_write(int offset, int width, int32_t value);
    bool arcade_block(std::vector<uint8_t>& bytes) const;
};
