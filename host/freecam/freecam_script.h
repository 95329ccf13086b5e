// The free camera's test inputs: the one-line script of KX3_TEST_FREECAM
// (commands run at given frames) and the path file of KX3_TEST_FREECAM_PATH
// (keys, orbits, the aim height and timed events).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/freecam/freecam_path.h"

namespace freecam {

struct FreecamScriptEntry {
    std::string command;
    std::string args;  // empty when none
    uint64_t frame = 0;
    bool done = false;
};

// Parses the script's text: entries "command@frame" or
// "command@frame=arguments", normally separated by commas. A comma inside
// the arguments stays there unless the text after it, up to the next "@",
// is a plain command name.
std::vector<FreecamScriptEntry> read_freecam_script(const std::string& text);

// Fills `path` from the file; on failure sets `path.error` (what was read
// before the bad line stays) and returns false. `file_name` is the name the
// messages give.
bool read_freecam_path(Path& path, const std::string& file_name);

}  // namespace freecam
