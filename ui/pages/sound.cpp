// The Sound page: the overall, music and effects volumes, heard at once.
#include "ui/pages/pages.h"

#include <algorithm>

// Builds the volume page from a small table that ties each label to a settings field. Changing a
// row moves its field, marks the settings dirty and passes the new level on at once through a host
// hook, if one is set. The overall volume has its own hook, while music and effects are sent
// together.
menu_page MenuPages::sound_page() {
    menu_page page;
    page.title = tr::P_SOUND;
    auto percent = [](int v) { return tr::fill(tr::N_PERCENT, {{"n", std::to_string(v)}}); };
    auto write_gains = [this] {
        if (s.set_volumes)
            s.set_volumes(float(s.settings.music_volume) / 100.0f, float(s.settings.effects_volume) / 100.0f);
    };
    struct Level {
        tr::text label, help;
        int settings::Settings::*field;
        bool master;
    };
    const Level levels[3] = {{tr::S_VOLUME, tr::S_VOLUME_HELP, &settings::Settings::volume, true},
                             {tr::S_MUSIC, tr::S_MUSIC_HELP, &settings::Settings::music_volume, false},
                             {tr::S_EFFECTS, tr::S_EFFECTS_HELP, &settings::Settings::effects_volume, false}};
    for (const Level& l : levels) {
        menu_item row;
        row.label = l.label;
        row.help = l.help;
        row.value = [this, percent, field = l.field] { return percent(s.settings.*field); };
        row.change = [this, write_gains, field = l.field, master = l.master](int dir) {
            int& v = s.settings.*field;
            // Moves in steps of 10 and stays within 0 to 100: 95 raised once gives 100, not 105,
            // and 5 lowered once gives 0.
            v = std::clamp(v + 10 * dir, 0, 100);
            dirty();
            if (!master) {
                write_gains();
            } else if (s.set_master_level) {
                // 4.0 at full volume: the product in single precision, the
                // division in double, as the start-up forms it.
                s.set_master_level(double(float(v) * 4.0f) / 100.0);
            }
        };
        page.rows.push_back(row);
    }
    page.rows.push_back(back_row());
    return page;
}
