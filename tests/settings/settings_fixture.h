// What the settings tests read and write with: hooks that know the two
// editions, the language keys the menus offer and release tags of the form
// vN.N.N, and that keep the log lines.
#pragma once
#include <string>
#include <vector>

#include "settings/settings.h"

namespace kxtest {

struct SettingsFixture {
    std::vector<std::string> log;
    settings::SettingsHooks hooks;

    SettingsFixture()
    {
        hooks.known_game = [](const std::string& s) { return s == "kx3" || s == "kx3bn"; };
        hooks.known_language = [](const std::string& s) { return s == "auto" || s == "en" || s == "de"; };
        hooks.release_version = [](const std::string& s) { return s == "v1.2.0" || s == "v2.0.0"; };
        hooks.build_id = "1.4.0 2026-12-16 abc1234";
        hooks.log = [this](const std::string& line) { log.push_back(line); };
    }

    settings::Settings read(const std::string& text)
    {
        settings::Settings s;
        settings::read_settings_text(text, s, hooks);
        return s;
    }

    std::string logged() const
    {
        std::string all;
        for (const std::string& l : log)
            all += l;
        return all;
    }
};

}  // namespace kxtest
