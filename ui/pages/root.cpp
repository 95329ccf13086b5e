// The root menu, opening the menu and the audio pause while it is open.
#include "ui/pages/pages.h"

// Opens the pause menu, builds its root page and keeps the audio device in step with it.
// open_pause_menu waits for the game thread, sets the title, opens a fresh root page if the menu
// is closed, then calls sync_audio_pause. The online mode steers all three: it picks the title,
// shortens the root page during a match and keeps the sound running there. Hooks from the host may
// be empty, so they are tested before use. Destroying the pages also stops a button set-up still
// in progress.
MenuPages::~MenuPages() { stop_setup(); }

void MenuPages::log(const std::string& line) const {
    if (s.log)
        s.log(line);
    else
        std::fputs(line.c_str(), stderr);
}

// Takes a pointer to a builder without parameters and runs it at the moment of the push, so the
// page reflects the current settings.
void MenuPages::push(menu_page (MenuPages::*builder)()) { s.menu.push((this->*builder)()); }

menu_item MenuPages::back_row() {
    menu_item row;
    row.label = tr::BACK;
    row.help = tr::BACK_HELP;
    row.activate = [this] { s.menu.pop(); };
    return row;
}

void MenuPages::sync_audio_pause() {
    SDL_AudioStream* stream = s.audio ? s.audio() : nullptr;
    if (!stream)
        return;
    const int mode = online();
    // In modes 3 and 4, playing or watching a match, the sound goes on behind the open menu.
    const bool paused = s.menu.is_open && mode != 3 && mode != 4;
    // audio_paused remembers the last state applied, so repeated calls do not touch the device
    // again. Without a stream the method returns earlier and leaves it alone, so a stream
    // appearing later still gets the right state.
    if (paused == audio_paused)
        return;
    audio_paused = paused;
    if (paused)
        SDL_PauseAudioStreamDevice(stream);
    else
        SDL_ResumeAudioStreamDevice(stream);
}

void MenuPages::open_pause_menu() {
    // Comes first, so that the game thread is between frames before the menu is touched.
    wait_idle();
    const int mode = online();
    s.menu.set_title(mode == 3 ? tr::TITLE_ONLINE_MATCH : mode == 4 ? tr::TITLE_WATCHING : tr::TITLE_PAUSED);
    if (s.menu.ready() && !s.menu.is_open)
        s.menu.open(root_page());
    sync_audio_pause();
}

namespace {

menu_item pusher(std::string label, std::string help, std::function<void()> activate) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    row.activate = std::move(activate);
    return row;
}

// Strips a single leading letter for display: "v1.2" becomes "1.2", while "1.2" and an empty tag
// come back unchanged.
std::string tag_without_v(const std::string& tag) {
    if (!tag.empty() && (tag[0] == 'v' || tag[0] == 'V'))
        return tag.substr(1);
    return tag;
}

}  // namespace

menu_page MenuPages::root_page() {
    menu_page page;
    const int mode = online();
    // Without a board hook the default profile applies: settings base 0 leaves out the arcade row,
    // and the online row explains that it is not ready.
    const BoardInfo board = s.board ? s.board() : BoardInfo{};
    auto close = [this] { s.menu.close(); };
    // The short form for a match returns early, without the game, arcade, cheats and quit rows.
    if (mode == 3 || mode == 4 || s.match_board) {
        page.rows.push_back(pusher(tr::M_RESUME, tr::M_RESUME_MATCH_HELP, close));
        if (s.match_rows)
            s.match_rows(page.rows);
        page.rows.push_back(pusher(tr::P_DISPLAY, tr::M_DISPLAY_HELP, [this] { push(&MenuPages::display_page); }));
        page.rows.push_back(pusher(tr::P_SOUND, tr::M_SOUND_HELP, [this] { push(&MenuPages::sound_page); }));
        page.rows.push_back(
            pusher(tr::P_CONTROLS, tr::M_CONTROLS_MATCH_HELP, [this] { push(&MenuPages::controls_page); }));
        return page;
    }
    page.rows.push_back(pusher(tr::M_RESUME, tr::M_RESUME_HELP, close));
    page.rows.push_back(pusher(tr::P_DISPLAY, tr::M_DISPLAY_HELP, [this] { push(&MenuPages::display_page); }));
    page.rows.push_back(pusher(tr::P_SOUND, tr::M_SOUND_HELP, [this] { push(&MenuPages::sound_page); }));
    page.rows.push_back(pusher(tr::P_GAME, tr::M_GAME_HELP, [this] { push(&MenuPages::game_page); }));
    if (board.settings_base != 0)
        page.rows.push_back(pusher(tr::M_ARCADE, tr::M_ARCADE_HELP, [this] { s.menu.push(arcade_page()); }));
    if (board.online_ready) {
        page.rows.push_back(pusher(tr::P_ONLINE, tr::M_ONLINE_HELP, [this] {
            if (s.set_online_identity)
                s.set_online_identity();
            if (s.online_page)
                s.menu.push(s.online_page());
        }));
    } else {
        menu_item row;
        row.label = tr::P_ONLINE;
        row.help = tr::fill(tr::M_ONLINE_NOT_READY, {{"game", board.short_title}});
        page.rows.push_back(row);
    }
    page.rows.push_back(pusher(tr::P_CONTROLS, tr::M_CONTROLS_HELP, [this] { push(&MenuPages::controls_page); }));
    // The Cheats row stands on every edition: where the profile has no boss
    // table its rows say so rather than the row vanishing without a word.
    page.rows.push_back(pusher(tr::P_CHEATS, s.settings.cheat_zelvra != 0 ? tr::M_CHEATS_ON_HELP : tr::M_CHEATS_HELP,
                               [this] { push(&MenuPages::cheats_page); }));
    if (s.update_note_due && s.update_note_due()) {
        // Copied so that the row's action keeps its own address text, whatever happens to the
        // settings while the page is open.
        const std::string url = s.settings.update_url;
        menu_item row = pusher(tr::fill(tr::UPD_OUT, {{"v", tag_without_v(s.settings.update_tag)}}),
                               tr::UPD_OUT_HELP, [this, url] {
                                   if (SDL_OpenURL(url.c_str()))
                                       log("updates: opened " + url + "\n");
                                   else
                                       log("updates: couldn't open " + url + ": " + SDL_GetError() + "\n");
                               });
        row.value = [] { return std::string(tr::UPD_GET); };
        page.rows.push_back(row);
        // The row is preselected the first time a tag is shown; storing the tag stops that on
        // later openings.
        if (s.settings.update_seen != s.settings.update_tag) {
            // Must run before Quit is added, while the update row is still last. With eight rows
            // ahead of it, the size is 9 and the index 8.
            page.selected = int(page.rows.size()) - 1;
            s.settings.update_seen = s.settings.update_tag;
            dirty();
        }
    }
    page.rows.push_back(pusher(tr::M_QUIT, tr::M_QUIT_HELP, [this] { s.running = false; }));
    return page;
}
