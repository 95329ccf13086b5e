// The arcade's own settings, edited in its settings block in backup RAM in
// the arcade's encoding; a changed block restarts the game once the menu
// has closed, as the game reads the block only when it boots.
#include "ui/pages/pages.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t SNAPSHOT_BYTES = 64;

menu_item arcade_row(std::string label, std::string help) {
    menu_item row;
    row.label = std::move(label);
    row.help = std::move(help);
    return row;
}

}  // namespace

uint8_t* MenuPages::arcade_byte(int offset, int width) {
    if (!s.backup || !s.board)
        return nullptr;
    const std::span<uint8_t> ram = s.backup();
    const size_t at = size_t(s.board().settings_base) + size_t(offset);
    if (offset < 0 || at + size_t(width) > ram.size())
        return nullptr;
    return ram.data() + at;
}

void MenuPages::arcade_choice_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                                  int lowest, int highest, std::function<std::string(int)> namer) {
    menu_item row = arcade_row(std::move(label), std::move(help));
    row.value = [this, offset, lowest, highest, namer] {
        const uint8_t* b = arcade_byte(offset, 1);
        if (!b || *b < lowest || *b > highest)
            return std::string("-");
        return namer(*b);
    };
    // A byte the block does not hold, or holds out of its range, shows "-"
    // and cannot be stepped: such a row gets no arrows.
    const uint8_t* now = arcade_byte(offset, 1);
    if (!now || *now < lowest || *now > highest) {
        rows.push_back(row);
        return;
    }
    row.change = [this, offset, lowest, highest](int d) {
        uint8_t* b = arcade_byte(offset, 1);
        if (!b || *b < lowest || *b > highest || s.match_board)
            return;
        *b = uint8_t(std::clamp(*b + d, lowest, highest));
    };
    rows.push_back(row);
}

void MenuPages::arcade_energy_row(std::vector<menu_item>& rows, std::string label, std::string help, int offset,
                                  int lowest, int highest) {
    auto read = [](const uint8_t* p) {
        return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
    };
    menu_item row = arcade_row(std::move(label), std::move(help));
    row.value = [this, offset, lowest, highest, read] {
        const uint8_t* p = arcade_byte(offset, 4);
        if (!p)
            return std::string("-");
        const int32_t v = read(p);
        return v < lowest || v > highest ? std::string("-") : std::to_string(v);
    };
    const uint8_t* now = arcade_byte(offset, 4);
    if (!now || read(now) < lowest || read(now) > highest) {
        rows.push_back(row);
        return;
    }
    row.change = [this, offset, lowest, highest, read](int d) {
        uint8_t* p = arcade_byte(offset, 4);
        if (!p || s.match_board)
            return;
        const int32_t v = read(p);
        if (v < lowest || v > highest)
            return;
        const uint32_t n = uint32_t(std::clamp(v + 10 * d, lowest, highest));
        p[0] = uint8_t(n >> 24);
        p[1] = uint8_t(n >> 16);
        p[2] = uint8_t(n >> 8);
        p[3] = uint8_t(n);
    };
    rows.push_back(row);
}

menu_page MenuPages::arcade_page() {
    if (s.arcade_snapshot.empty()) {
        wait_idle();
        if (const uint8_t* block = arcade_byte(0, int(SNAPSHOT_BYTES)))
            s.arcade_snapshot.assign(block, block + SNAPSHOT_BYTES);
    }
    const BoardInfo board = s.board ? s.board() : BoardInfo{};
    menu_page page;
    page.title = tr::P_ARCADE;
    auto texts = [](std::vector<tr::text> ids) {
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
    arcade_choice_row(rows, tr::A_STAGE_SELECT, board.brennik ? tr::A_STAGE_SELECT_HELP_BN : tr::A_STAGE_SELECT_HELP,
                      board.stage_select_setting, 0, board.brennik ? 3 : 1, texts({tr::A_CHALLENGER, tr::OFF, tr::A_VARIABLE, tr::A_FULL}));
    if (!board.brennik) {
        menu_item order = arcade_row(tr::A_CPU_ORDER, tr::A_CPU_ORDER_HELP);
        order.value = [this] {
            return s.settings.arcade_random_order ? std::string(tr::A_RANDOM) : std::string(tr::A_THE_GAMES);
        };
        order.change = [this](int) {
            s.settings.arcade_random_order = !s.settings.arcade_random_order;
            dirty();
        };
        rows.push_back(order);
    }
    arcade_choice_row(rows, tr::A_DEMO_SOUND, tr::A_DEMO_SOUND_HELP, board.demo_sound_setting, 0, 1,
                      [](int v) { return v == 0 ? std::string(tr::ON) : std::string(tr::OFF); });
    arcade_choice_row(rows, tr::A_COUNTRY, tr::A_COUNTRY_HELP, board.country_setting, 0, 3,
                      texts({tr::A_JAPAN, tr::A_USA, tr::A_EXPORT, tr::A_ASIA}));
    if (board.debug) {
        menu_item debug = arcade_row(tr::A_DEBUG, tr::A_DEBUG_HELP);
        debug.value = [this] { return s.settings.cheat_debug_mode ? std::string(tr::ON) : std::string(tr::OFF); };
        debug.change = [this](int) {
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

void MenuPages::arcade_after_close() {
    if (s.arcade_snapshot.empty())
        return;
    wait_idle();
    const uint8_t* block = arcade_byte(0, int(SNAPSHOT_BYTES));
    const bool changed =
        block && std::memcmp(block, s.arcade_snapshot.data(), std::min(SNAPSHOT_BYTES, s.arcade_snapshot.size())) != 0;
    s.arcade_snapshot.clear();
    if (changed && !s.match_board && s.restart_game)
        s.restart_game();
}
