// The Game page: language, play style, reset, the edition (switching it or
// adding Brennik's zip), Brennik's mode, the log file and the update check.
#include "ui/pages/pages.h"

#include <filesystem>

namespace {

// Builds the Game page and carries out the changes that restart the game or move it to another
// edition. Adding an edition takes several steps: the page makes a ZipPick and opens a file
// dialog, zip_pick_done fills the pick and marks it done, and finish_zip_pick, which does nothing
// until then, copies the zip and ends the run for a restart. version_switch_page asks first and
// then ends the run in the same way. sync_brennik_mode keeps the stored 1 vs 1 setting and the
// arcade's own value equal, in whichever direction the last change came.
menu_item game_row(std::string label, std::string help) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    return row;
}

}  // namespace

// Gives up one hold on the pick. fetch_sub returns the count before the subtraction, so with two
// holders the first call sees 2 and leaves, and the second sees 1 and deletes. The memory order
// lets the last holder see what the other wrote before it deletes.
void let_go(ZipPick* pick) {
    if (pick && pick->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete pick;
}

// The end of the file dialog, which SDL may call on another thread. A null list means that the
// dialog failed; a list that starts with null means that nothing was chosen and leaves paths
// empty. The names are copied because SDL's list does not outlast the callback.
void zip_pick_done(void* user, const char* const* files, int) {
    auto* pick = static_cast<ZipPick*>(user);
    if (!files)
        pick->no_picker = true;
    else
        for (const char* const* f = files; *f; ++f)
            pick->paths.emplace_back(*f);
    // The release store comes after the writes to the pick and pairs with the acquire load in
    // finish_zip_pick. let_go has to be last, because the pick may be gone after it.
    pick->done.store(true, std::memory_order_release);
    let_go(pick);
}

menu_page MenuPages::game_page() {
    menu_page page;
    page.title = tr::P_GAME;
    // The board is looked at as the page is built, so the set of rows below stays as it is until
    // the page is built again.
    const BoardInfo board = s.board ? s.board() : BoardInfo{};

    menu_item language = game_row(tr::G_LANGUAGE, tr::G_LANGUAGE_HELP);
    language.value = [this] {
        tr::choice c = 0;
        // A language key that cannot be read counts as choice 0, automatic, both here and when
        // stepping.
        if (!tr::choice_from(s.settings.language, c))
            c = 0;
        if (c == 0)
            return tr::fill(tr::LANG_AUTO_IS, {{"lang", tr::info(tr::system()).name}});
        return tr::choice_name(c);
    };
    language.change = [this](int d) {
        tr::choice c = 0;
        if (!tr::choice_from(s.settings.language, c))
            c = 0;
        c = tr::step(c, d);
        s.settings.language = tr::choice_key(c);
        dirty();
        // The new language is set before the menu is told and the page opened again, since the row
        // texts are filled in while a page is built.
        tr::set(tr::resolve(c));
        log("Game > Language: " + s.settings.language + " (the menus in " + tr::code(tr::current()) + ")\n");
        s.menu.set_language();
        if (s.open_game_page)
            s.open_game_page();
    };
    page.rows.push_back(language);

    menu_item style = game_row(tr::G_PLAY_STYLE, tr::G_PLAY_STYLE_HELP);
    style.value = [this] { return s.settings.arcade_mode ? std::string(tr::G_ARCADE) : std::string(tr::G_PC); };
    style.change = [this](int) {
        if (s.match_board)
            return;
        // Takes the value from before the flip, so the line must stand first: leaving arcade mode
        // sets pc_way to true, entering it sets it to false.
        s.pc_way = s.settings.arcade_mode;
        s.settings.arcade_mode = !s.settings.arcade_mode;
        dirty();
        if (s.restart_game)
            s.restart_game();
    };
    page.rows.push_back(style);

    menu_item reset = game_row(tr::G_RESET, tr::G_RESET_HELP);
    reset.activate = [this] {
        if (s.restart_game)
            s.restart_game();
    };
    page.rows.push_back(reset);

    // With two editions found the row switches between them. With fewer, adding is offered unless
    // the running one is Brennik already, and then neither row appears.
    if (s.found_games.size() >= 2) {
        menu_item version = game_row(tr::G_VERSION, tr::G_VERSION_HELP);
        const bool bn = board.brennik;
        version.value = [bn] { return std::string(bn ? "Brennik" : "Ostrand 3"); };
        version.change = [this](int) { version_switch_page(); };
        version.activate = [this] { version_switch_page(); };
        page.rows.push_back(version);
    } else if (!board.brennik) {
        menu_item add = game_row(tr::G_ADD_BN, tr::G_ADD_BN_HELP);
        add.value = [this] { return pick ? std::string(tr::G_CHOOSING) : std::string("kx3bn.zip"); };
        add.status = [this] { return add_msg.str(); };
        add.activate = [this] {
            // A pick that is still held means that a dialog is open or its result not yet handled,
            // so a second one is not started.
            if (pick || s.match_board || online() != 0)
                return;
            add_msg = tr::line();
            // Made before the dialog opens, because its address is the user pointer that the
            // callback gets back.
            pick.reset(new ZipPick);
            // SDL may read the filter until its callback has run: the name
            // lives as long as the pages do.
            static std::string filter_name;
            filter_name = tr::G_ZIP_FILTER;
            static SDL_DialogFileFilter filter;
            filter = {filter_name.c_str(), "zip"};
            SDL_DialogFileCallback done = [](void* user, const char* const* files, int f) {
                zip_pick_done(user, files, f);
            };
            if (s.show_open_file_dialog)
                s.show_open_file_dialog(done, pick.get(), &filter, 1);
            else
                SDL_ShowOpenFileDialog(done, pick.get(), s.window ? s.window() : nullptr, &filter, 1, nullptr, false);
        };
        page.rows.push_back(add);
    }

    if (board.brennik) {
        menu_item mode = game_row(tr::G_BN_MODE, tr::G_BN_MODE_HELP);
        mode.value = [this] { return s.settings.brennik_1v1 ? std::string(tr::G_1V1) : std::string(tr::G_3V3); };
        auto toggle = [this] {
            if (s.match_board || online() != 0)
                return;
            s.settings.brennik_1v1 = !s.settings.brennik_1v1;
            dirty();
            s.identity_done = false;
            // Makes the press win. With -1 the sync below does not take a differing arcade value
            // for a newer change there, and writes the new setting to the arcade instead.
            brennik_ram_seen = -1;
            sync_brennik_mode();
        };
        mode.change = [toggle](int) { toggle(); };
        mode.activate = toggle;
        page.rows.push_back(mode);
    }

    menu_item log_row = game_row(tr::G_LOG, tr::G_LOG_HELP);
    log_row.value = [this] { return on_off(s.settings.log); };
    log_row.change = [this](int) {
        s.settings.log = !s.settings.log;
        dirty();
    };
    log_row.activate = [this] {
        s.settings.log = !s.settings.log;
        dirty();
    };
    page.rows.push_back(log_row);

    menu_item updates = game_row(tr::G_UPDATES, tr::G_UPDATES_HELP);
    updates.value = [this] { return on_off(s.settings.update_check); };
    auto flip_updates = [this] {
        s.settings.update_check = !s.settings.update_check;
        dirty();
        if (s.open_game_page)
            s.open_game_page();
    };
    updates.change = [flip_updates](int) { flip_updates(); };
    updates.activate = flip_updates;
    page.rows.push_back(updates);

    page.rows.push_back(back_row());
    return page;
}

void MenuPages::version_switch_page() {
    // The Version row can be pressed at any time, so a match and an online session are ruled out
    // here, before the question is asked.
    if (s.match_board || online() != 0 || s.found_games.empty())
        return;
    const BoardInfo board = s.board ? s.board() : BoardInfo{};
    const FoundGame* target = nullptr;
    // The search runs to the end, so with several other editions the last one in the list is the
    // target.
    for (const FoundGame& g : s.found_games)
        if (g.profile.set != board.set)
            target = &g;
    if (!target)
        return;
    // A copy, because the row's lambda runs later and should not depend on a pointer into
    // found_games.
    const BoardInfo to = target->profile;
    menu_page page;
    page.title = tr::fill(tr::G_SWITCH_Q, {{"game", to.short_title}});
    menu_item go;
    go.label = tr::G_SWITCH_RESTART;
    go.help = tr::fill(tr::G_SWITCH_RESTART_HELP, {{"game", to.short_title}});
    go.activate = [this, to] {
        s.settings.game = to.set;
        dirty();
        log("Game > Version: " + to.title + ", the game starts again\n");
        // Clearing running ends this run, and restart_requested marks that the game is to start
        // again; the new edition is stored before both.
        s.restart_requested = true;
        s.running = false;
    };
    menu_item cancel;
    cancel.label = tr::CANCEL;
    cancel.help = tr::fill(tr::G_STAY_IN, {{"game", board.short_title}});
    cancel.activate = [this] { s.menu.pop(); };
    page.rows = {go, cancel};
    // Cancel is selected at first, so a second quick press does not restart the game.
    page.selected = 1;
    s.menu.push(page);
}

void MenuPages::finish_zip_pick() {
    // May be called again and again while the dialog is open. Once the acquire load sees done, the
    // paths and no_picker are complete.
    if (!pick || !pick->done.load(std::memory_order_acquire))
        return;
    tr::line message;
    bool added = false;
    std::string chosen, dest;
    if (pick->no_picker) {
        message = tr::line(tr::G_ADD_NO_PICKER);
    } else if (!pick->paths.empty()) {
        namespace fs = std::filesystem;
        chosen = pick->paths.front();
        const std::string loaded = s.loaded_zip ? s.loaded_zip() : std::string();
        // The zip goes beside the one now loaded, under a fixed name. If no loaded path is known,
        // the parent is empty and the name is relative to the working directory.
        dest = (fs::path(loaded).parent_path() / "kx3bn.zip").string();
        auto is_bn = [this](const std::string& p) { return s.is_brennik_zip && s.is_brennik_zip(p); };
        // Returns whether the copy worked and leaves the reason in message if not. A missing copy
        // hook counts as a failure.
        auto copy = [this, &chosen, &dest, &message] {
            std::string why;
            if (s.copy_zip && s.copy_zip(chosen, dest, why))
                return true;
            message = tr::line(tr::G_ADD_NO_COPY, {{"why", tr::line::plain(why)}});
            return false;
        };
        std::error_code ec;
        if (is_bn(chosen)) {
            // A zip chosen from its final place is not copied onto itself and still counts as
            // added. If dest does not exist, equivalent gives false through ec instead of
            // throwing, and the copy goes ahead.
            if (!fs::equivalent(chosen, dest, ec))
                copy();
        } else if (fs::exists(dest, ec)) {
            // A zip that is not recognised is never tried over a file already at dest.
            message = tr::line(tr::G_ADD_NOT_BN);
        } else if (copy() && !is_bn(dest)) {
            // A Brennik zip that needs Tavrin's beside it is only recognised
            // in its place; anything else is taken away again.
            fs::remove(dest, ec);
            message = tr::line(tr::G_ADD_NOT_BN);
        }
        // An empty message is the sign of success here. A cancelled dialog does not reach this
        // line, so it gives neither a message nor a restart.
        added = message.empty();
    }
    if (added) {
        log("Game > Add Brennik: " + chosen + " copied to " + dest + "; the game starts again in Brennik\n");
        s.settings.game = "kx3bn";
        dirty();
        s.restart_requested = true;
        s.running = false;
    }
    if (!message.empty())
        log("Game > Add Brennik: " + message.en() + "\n");
    add_msg = message;
    // Frees the Add row for another try, and has to wait until the paths have been read.
    pick.reset();
    s.menu.refresh();
}

void MenuPages::sync_brennik_mode() {
    const BoardInfo board = s.board ? s.board() : BoardInfo{};
    // A setting address of 0 means that this board has no such mode.
    if (board.bn_1v1_setting == 0 || s.match_board)
        return;
    wait_idle();
    int32_t v = 0;
    if (!arcade_read(board.bn_1v1_setting, 1, v))
        return;
    // The arcade's value has changed since the last look, so the stored setting follows it. With 0
    // seen and 1 read, brennik_1v1 becomes true. On the first look, marked by -1, the stored
    // setting wins instead.
    if (brennik_ram_seen >= 0 && v <= 1 && v != brennik_ram_seen) {
        s.settings.brennik_1v1 = v == 1;
        dirty();
        s.identity_done = false;
        log(std::string("Brennik mode: ") + (v == 1 ? "1 vs 1" : "3 vs 3") + ", as the arcade's settings have it\n");
    } else if (v != int(s.settings.brennik_1v1)) {
        // A value above 1 also ends up here and is replaced by the stored setting.
        arcade_write(board.bn_1v1_setting, 1, s.settings.brennik_1v1 ? 1 : 0);
    }
    // Setting and arcade now stand for the same mode, and this is what the next call compares
    // with.
    brennik_ram_seen = s.settings.brennik_1v1 ? 1 : 0;
}
