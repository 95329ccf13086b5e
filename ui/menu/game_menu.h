// The in-game menu and the overlay: a stack of pages drawn as documents over
// the game picture, input routing for keyboard, gamepads and mouse, and the
// overlay's cards (frame rate, toast, notice, banner, network line, versus
// card). Everything here runs on the main thread.
#pragma once

#include "ui/menu/markup.h"
#include "ui/menu/menu_page.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Rml {
class Element;
class ElementDocument;
}

class game_menu {
public:
    // What the online controller hands the network cells each pass.
    struct net_cells {
        std::string name;       // the other player
        int quality = 0;        // below 1 good, 1 fair, above 1 poor
        int ping_ms = 0;
        int delay = 0;          // input delay in frames
        int rollbacks = 0;
        bool relay = false;
        bool interrupted = false;
        bool detailed = false;  // show the second row of figures
        double jitter = 0;
        double rb_avg = 0;
        double ahead = 0;       // frames this side is ahead
        double frame_ms = 0;
        int watchers = 0;       // 0 or less: none
        bool watching = false;  // this side watches rather than plays
        std::string mid;        // the watching row's middle text
        std::string next;       // next in line in a room with a queue
        bool next_me = false;
    };

    // The versus card before an online match.
    struct versus {
        std::string left_label, left_name, right_label, right_name;
        std::string line;  // the connection line
        std::string sub;   // empty for none
        bool relay = false;
        std::string left_country, right_country;  // two-letter codes
        std::string left_footer, right_footer;
    };

    // An element's border box in the context's pixels.
    struct box {
        float left = 0, top = 0, right = 0, bottom = 0;
    };

    struct shown_row {
        std::string key, label;
    };

    struct rml_state;

    game_menu();
    ~game_menu();
    game_menu(const game_menu&) = delete;
    game_menu& operator=(const game_menu&) = delete;

    // Hooks the owner may replace (tests drive a clock and the mouse by hand):
    // the tick clock in milliseconds and the mouse button mask.
    std::function<uint64_t()> ticks = [] { return uint64_t(SDL_GetTicks()); };
    std::function<SDL_MouseButtonFlags()> mouse_buttons = [] { return SDL_GetMouseState(nullptr, nullptr); };

    // Set-up and drawing.
    bool init(SDL_Window* window, SDL_Renderer* renderer, const std::string& assets);
    void render(bool show_fps);
    void draw_spinner();
    bool ready() const;
    SDL_Window* window() const;
    void textures_lost();
    void set_language();

    // The page stack.
    void open(menu_page page);
    void push(menu_page page);
    void pop();
    void replace(menu_page page, int index);
    void close();
    void refresh();
    void build();
    void select(int index);
    void sync_text();
    const std::string& top_name() const;
    // Asks for a rendering of the top page at now + delay; never postpones an
    // earlier wish.
    void rebuild_after(uint64_t delay_ms);

    // Rendering.
    void build_now();
    void scroll_to_selected();
    void show_help();
    int row_now(int shown) const;

    // Input.
    bool handle_event(const SDL_Event& event);
    void capture(std::string prompt, std::function<bool(const SDL_Event&)> handler, std::function<void()> done);
    void end_capture();
    bool capturing() const { return bool(capture_handler); }
    void move(int dir);
    void move2d(int dx, int dy);
    void change(int dir);
    void click_change(int dir);
    void clear();
    void activate();

    // The overlay.
    void set_fps(const std::string& text);
    void set_title(const std::string& text);
    void set_footer(const std::string& text);
    void toast(const std::string& text, double seconds);
    void set_notice(const std::string& title, const std::string& sub, const std::string& small);
    void set_banner(const std::string& title, const std::string& sub, const std::string& key, bool high);
    void place_note(bool force);
    float height_dp() const;
    void show_net(const std::string& rml, const char* classes);
    void set_net(const std::string& text, int quality);
    void set_net(const net_cells& cells);
    void show_versus(const versus& v, double seconds);
    void draw_versus(int width, int height);
    // The cells' markup and class list; `mono` picks the dot of the monospace font.
    static std::string net_markup(const net_cells& cells, bool mono, const char** classes);
    static std::string versus_markup(const versus& v);
    // The versus card's fade for the tick `now`: 0 to 1.
    float versus_fade(uint64_t now) const;

    // Layout self-checks, for a caller that drives pages, languages and sizes.
    std::vector<std::string> overflow();
    std::vector<std::string> clashes();
    std::vector<std::string> misaligned();
    std::string page_fit();
    // Rows grown past their class's height or wrapped, words cut at a line's
    // end, a last line of one word, text past the window's top or bottom, and
    // scrolled lists without their sign.
    std::vector<std::string> typeset();
    std::string class_text(const std::string& classes);
    bool row_box(int index, box& out);
    std::vector<box> boxes(const std::string& cls);

    // Overlay state.
    bool vs_hidden = false;
    std::string vs_rml;
    std::unique_ptr<rml_state> rml;
    bool is_open = false;
    std::string banner_key = "\n\n";
    std::string fps_text;
    std::string net_key = "-";
    std::string notice_key = "\n\n";
    uint64_t toast_until = 0;
    double toast_left = 0;
    uint64_t vs_start = 0, vs_until = 0;
    std::string toast_text;
    std::string note_key;

    // Page-stack and input state.
    long screen_height_dp = 0;
    std::vector<menu_page> pages;
    std::vector<int> saved_selected;
    int selected = 0;
    int stick_x = 0, stick_y = 0;
    bool pad_mode = false;
    bool text_on = false;
    bool text_started = false;
    bool mouse_moved = false;
    bool mouse_held = false;
    bool build_pending = false;
    bool mouse_seen = false;
    int mouse_x = 0, mouse_y = 0;
    std::vector<shown_row> shown_rows;
    size_t shown_depth = 0;
    std::string shown_title;
    bool redraw_next = false;
    uint64_t rebuild_at = 0;
    std::string scroll_title;
    float scroll_top = 0;
    std::function<bool(const SDL_Event&)> capture_handler;
    std::string capture_prompt;
    std::function<void()> capture_done;

private:
    int fps_visible = -1;  // what "fps" was last set to; -1 before the first frame
    bool notice_shown() const { return notice_key != "\n\n"; }
    bool versus_up() const { return vs_until != 0; }
    bool own_note_on_top() const;
    bool toast_visible() const;
    void stop_toast_clock(uint64_t now);
    void start_selection(const menu_page& page);
    void cancel_capture();
    void overlay_frame(bool show_fps);
    void screen_path(menu_page& page);
    void rows_path(menu_page& page);
    float dp_ratio() const;
    void set_text_input(bool want);
    void fit_names();
    void fit_rows(Rml::Element* rows);
    void fit_crumb(Rml::Element* crumb);
    void grow_note(Rml::Element* note);
    Rml::ElementDocument* page_doc() const;
};
