// The settings reader on any bytes: it must not crash, and what it then
// writes must read back, all of it taken as written, to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    settings::SettingsHooks hooks;
    hooks.known_game = [](const std::string& s) { return s == "kx3" || s == "kx3bn"; };
    hooks.known_language = [](const std::string& s) { return s == "auto" || s == "en"; };
    hooks.release_version = [](const std::string& s) { return !s.empty() && s[0] == 'v'; };
    hooks.build_id = "fuzz";
    hooks.log = [](const std::string&) {};
    settings::Settings s;
    settings::read_settings_text(std::string(reinterpret_cast<const char*>(data), size), s, hooks);
    const std::string text = settings::settings_text(s, hooks);
    settings::Settings back;
    settings::read_settings_text(text, back, hooks);
    // What the program writes, it takes back whole.
    if (back.not_as_written)
        std::abort();
    back.changed_at_read = s.changed_at_read;
    back.not_as_written = s.not_as_written;
    if (!(back == s))
        std::abort();
    return 0;
}
