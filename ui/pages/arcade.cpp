// The arcade's own settings, edited in its settings block in backup RAM in
// the arcade's encoding; a changed block restarts the game once the menu
// has closed, as the game reads the block only when it boots.
#include "ui/pages/pages.h"

#include <algorithm>

namespace {

// Read as 16 words of four bytes. A change beyond these bytes goes unnoticed by arcade_after_close
// and restarts nothing.
constexpr size_t SNAPSHOT_BYTES = 64;

menu_item arcade_row(std::string label, std::string help) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    return row;
}

}  // namespace

// A negative offset, a missing callback or a failed read returns false and leaves value untouched;
// the row then shows "-". A width of 1 keeps the low byte, giving 0..255, and other widths take
// the whole word.
bool MenuPages::arcade_read(int offset, int width, int32_t& value) const {
    if (!s.read_backup || !s.board || offset < 0)
        return false;
    uint32_t v = 0;
    if (!s.read_backup(s.board().settings_base + uint32_t(offset), width, v))
        return false;
    value = width == 1 ? int32_t(v & 0xFF) : int32_t(v);
    return true;
}

// The number read is stored in value even when it is out of range, so callers may use it only
// after a true result.
bool MenuPages::arcade_in_range(int offset, int width, int lowest, int highest, int32_t& value) const {
    return arcade_read(offset, width, value) && value >= lowest && value <= highest;
}

// There is no range check here: the row's change handler clamps the number before it calls this.
bool MenuPages::arcade_write(int offset, int width, int32_t value) {
    if (!s.write_backup || !s.board || offset < 0)
        return false;
    return s.write_backup(s.board().settings_base + uint32_t(offset), width, uint32_t(value));
}

// Each word is split from its high byte down, so 0x01020304 becomes 01 02 03 04. A read that fails
// midway leaves the bytes gathered so far, so the content counts only when the result is true.
bool MenuPages::arcade_block(std::vector<uint8_t>& bytes) const {
    bytes.clear();
    for (int at = 0; at < int(SNAPSHOT_BYTES); at += 4) {
        int32_t word = 0;
        if (!arcade_read(at, 4, word))
            return false;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(uint32_t(word) >> shift));
    }
    return true;
}

// A row of one value of the block: a byte, or an energy word, stepped by
// `step` and kept within lowest..highest.
void MenuPages::arcade_value_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                                 int width, int step, int lowest, int highest,
                                 std::function<std::string(int)> namer) {
    menu_item row = arcade_row(std::move(label), std::move(help));
    // The value is read anew at each call, so the row follows the block without the page being
    // rebuilt. The range check also guards the namer, which may use the number as an index.
    row.value = [this, offset, width, lowest, highest, namer] {
        int32_t v = 0;
        return arcade_in_range(offset, width, lowest, highest, v) ? namer(v) : std::string("-");
    };
    // A value the block does not hold, or holds out of its range, shows "-"
    // and cannot be stepped: such a row gets no arrows.
    int32_t now = 0;
    if (!arcade_in_range(offset, width, lowest, highest, now)) {
        rows.push_back(row);
        return;
    }
    row.change = [this, offset, width, step, lowest, highest](int d) {
        int32_t v = 0;
        // Checked again at each step, because a match may have begun or the value may have changed
        // since the row was built.
        if (s.match_board || !arcade_in_range(offset, width, lowest, highest, v))
            return;
        // With step 10 and a highest of 360, an energy of 355 stepped up gives 365 and is stored
        // as 360.
        arcade_write(offset, width, std::clamp(v + step * d, lowest, highest));
    };
    rows.push_back(row);
}

void MenuPages::arcade_choice_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                                  int lowest, int highest, std::function<std::string(int)> namer) {
    arcade_value_row(rows, std::move(label), std::move(help), offset, 1, 1, lowest, highest, std::move(namer));
}

void MenuPages::arcade_energy_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                                  int lowest, int highest) {
    arcade_value_row(rows, std::move(label), std::move(help), offset, 4, 10, lowest, highest,
                     [](int v) { return std::to_string(v); });
}

menu_page MenuPages::arcade_page() {
    // The snapshot is taken on the first build and kept until arcade_after_close clears it. Later
    // builds during the same visit must not replace it, or edits already made would look like the
    // starting state. An unreadable block leaves it empty, which means nothing to compare.
    if (s.arcade_snapshot.empty()) {
        wait_idle();
        if (!arcade_block(s.arcade_snapshot))
            s.arcade_snapshot.clear();
    }
    const BoardInfo board = s.board ? s.board() : BoardInfo{};
    menu_page page;
    page.title = tr::P_ARCADE;
    auto texts = [](std::vector<tr::text> ids) {
        // The index is not checked here. The row passes on numbers within lowest..highest alone,
        // so a row's range must stay inside its list of texts.
        return [ids](int v) { return std::string(ids[size_t(v)]); };
    };
    auto number = [](int v) { return std::to_string(v); };
    std::vector<menu_item>& rows = page.rows;
    arcade_choice_row(rows, tr::A_DIFFICULTY, tr::A_DIFFICULTY_HELP, board.difficulty_setting, 0, 3,
                      texts({tr::A_EASY, tr::A_NORMAL, tr::A_HARD, tr::A_HARDEST}));
    arcade_choice_row(rows, tr::A_ROUNDS_CPU, tr::A_ROUNDS_CPU_HELP, board.cpu_rounds_setting, 2, 5, number);
    arcade_choice_row(rows, tr::A_ROUNDS_VS, tr::A_ROUNDS_VS_HELP, board.vs_rounds_setting, 2, 5, number);
    arcade_energy_row(rows, tr::A_ENERGY_CPU, tr::A_ENERGY_CPU_HELP, board.energy_cpu_setting, 160, 360);
    arcade_energy_row(rows, tr::A_ENERGY_VS, tr::A_ENERGY_VS_HELP, board.energy_vs_setting, 180, 400);
    // Without brennik the range ends at 1, so the last two texts of the list are out of reach.
    arcade_choice_row(rows, tr::A_STAGE_SELECT, board.brennik ? tr::A_STAGE_SELECT_HELP_BN : tr::A_STAGE_SELECT_HELP,
                      board.stage_select_setting, 0, board.brennik ? 3 : 1, texts({tr::A_CHALLENGER, tr::OFF, tr::A_VARIABLE, tr::A_FULL}));
    if (!board.brennik) {
        menu_item order = arcade_row(tr::A_CPU_ORDER, tr::A_CPU_ORDER_HELP);
        // This choice lives in the settings and not in the block, so changing it does not by
        // itself cause a restart when the menu closes.
        order.value = [this] {
            return s.settings.arcade_random_order ? std::string(tr::A_RANDOM) : std::string(tr::A_THE_GAMES);
        };
        order.change = [this](int) {
            s.settings.arcade_random_order = !s.settings.arcade_random_order;
            dirty();
        };
        rows.push_back(order);
    }
    // The stored value is inverted: 0 means on and 1 means off.
    arcade_choice_row(rows, tr::A_DEMO_SOUND, tr::A_DEMO_SOUND_HELP, board.demo_sound_setting, 0, 1,
                      [](int v) { return v == 0 ? std::string(tr::ON) : std::string(tr::OFF); });
    arcade_choice_row(rows, tr::A_COUNTRY, tr::A_COUNTRY_HELP, board.country_setting, 0, 3,
                      texts({tr::A_JAPAN, tr::A_USA, tr::A_EXPORT, tr::A_ASIA}));
    if (board.debug) {
        menu_item debug = arcade_row(tr::A_DEBUG, tr::A_DEBUG_HELP);
        debug.value = [this] { return s.settings.cheat_debug_mode ? std::string(tr::ON) : std::string(tr::OFF); };
        debug.change = [this](int) {
            // Refused during a match or while online, since the change restarts the game at once.
            // It cannot be left to arcade_after_close, which compares the block and knows nothing
            // of this flag.
            if (s.match_board || online() != 0)
                return;
            s.settings.cheat_debug_mode = !s.settings.cheat_debug_mode;
            dirty();
            wait_idle();
            if (s.power_on)
                s.power_on();
            if (s.restart_game)
                s.restart_game();
        };
        rows.push_back(debug);
    }
    menu_item service = arcade_row(tr::A_SERVICE, tr::A_SERVICE_HELP);
    // The menu is closed and the pause cleared before the request is raised; the row itself just
    // leaves the flag set.
    service.activate = [this] {
        s.menu.close();
        if (s.clear_pause)
            s.clear_pause();
        s.service_request = true;
    };
    rows.push_back(service);
    rows.push_back(back_row());
    return page;
}

// An empty snapshot means the page was not opened or the block could not be read. Since contents
// are compared, a value stepped up and back down again restarts nothing. The snapshot is dropped
// whatever the outcome, so the next visit starts from the block as it is then.
void MenuPages::arcade_after_close() {
    if (s.arcade_snapshot.empty())
        return;
    wait_idle();
    std::vector<uint8_t> block;
    const bool changed = arcade_block(block) && block != s.arcade_snapshot;
    s.arcade_snapshot.clear();
    if (changed && !s.match_board && s.restart_game)
        s.restart_game();
}
