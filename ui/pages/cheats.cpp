// The Cheats page: the boss on the select screen and the boss's stage mode.
#include "ui/pages/pages.h"

namespace {

// The stage modes in the row's order, by their stored values.
const int stage_values[6] = {0, 7, 3, 4, 5, 6};

int stage_position(int stored) {
    for (int i = 0; i < 6; ++i)
        if (stage_values[i] == stored)
            return i;
    return 1;  // 1, 2 and anything above 6 read as Start + Guard / Punch
}

}  // namespace

menu_page MenuPages::cheats_page() {
    const BoardInfo board = s.board ? s.board() : BoardInfo{};
    // Without a boss table neither row can do anything on this edition:
    // they say so, with no change arrows and a help that promises nothing.
    const bool boss = board.zelvra;
    menu_page page;
    page.title = tr::P_CHEATS;

    menu_item zelvra;
    zelvra.label = tr::C_ZELVRA;
    zelvra.help = boss ? std::string(tr::C_ZELVRA_HELP) : std::string(tr::C_NO_BOSS_HELP);
    zelvra.value = [this, boss] {
        if (!boss)
            return std::string(tr::C_NO_BOSS);
        return s.settings.cheat_zelvra != 0 ? std::string(tr::ON) : std::string(tr::OFF);
    };
    if (boss)
        zelvra.change = [this](int) {
            if (s.match_board || online() != 0)
                return;
            s.settings.cheat_zelvra = s.settings.cheat_zelvra == 0 ? 1 : 0;
            dirty();
            s.identity_done = false;
            if (s.restart_game)
                s.restart_game();
        };
    page.rows.push_back(zelvra);

    static const tr::text stage_texts[6] = {tr::OFF, tr::C_ZELVRA_STAGE_START_GP, tr::CTL_GUARD,
                                            tr::CTL_PUNCH, tr::CTL_KICK, tr::CTL_ESCAPE};
    const int at = stage_position(s.settings.cheat_zelvra_stage);
    menu_item stage;
    stage.label = tr::C_ZELVRA_STAGE;
    stage.help = !boss    ? std::string(tr::C_NO_BOSS_HELP)
                 : at == 0 ? std::string(tr::C_ZELVRA_STAGE_OFF_HELP)
                 : at == 1 ? std::string(tr::C_ZELVRA_STAGE_GP_HELP)
                           : tr::fill(tr::C_ZELVRA_STAGE_BUTTON_HELP, {{"button", std::string(stage_texts[at])}});
    stage.value = [this, boss] {
        if (!boss)
            return std::string(tr::C_NO_BOSS);
        return std::string(stage_texts[stage_position(s.settings.cheat_zelvra_stage)]);
    };
    if (boss)
        stage.change = [this](int d) {
            const int next = ((stage_position(s.settings.cheat_zelvra_stage) + d) % 6 + 6) % 6;
            s.settings.cheat_zelvra_stage = stage_values[next];
            dirty();
            s.menu.replace(cheats_page(), 1);
        };
    page.rows.push_back(stage);
    page.rows.push_back(back_row());
    return page;
}
