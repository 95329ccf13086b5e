// The lines of "settings.ini": "key = value", one a line. Lines of any other
// form are skipped; the bytes come from the user's disk, so nothing in them
// may cost more than a bounded line.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "settings/bindings.h"

namespace settings {

// Longest line taken; a longer one is skipped whole, never cut into two.
inline constexpr size_t INI_LINE_MOST = 1099;
inline constexpr size_t INI_KEY_MOST = 63;
inline constexpr size_t INI_VALUE_MOST = 1023;

struct IniLines {
    KeyMap map;                          // a later line replaces an earlier one
    std::vector<std::string> pad_mappings;  // every "pad_mapping" line, in order
    size_t skipped = 0;                  // the lines skipped and logged
};

// Splits bytes into lines as they come and sorts the ones of the right form
// into `lines`. Skipped lines that are neither blank nor comments are logged
// with their line number.
class IniReader {
public:
    explicit IniReader(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
    void feed(const char* bytes, size_t size);
    void finish();  // the last line may lack its line feed
    IniLines lines;

private:
    void take_line();
    std::function<void(const std::string&)> log_;
    std::string line_;
    size_t number_ = 0;
    bool too_long_ = false;
};

// Matches one line (without its line feed) against the form; false for any
// other line. A carriage return ends the value.
bool ini_line(const std::string& line, std::string& key, std::string& value);

}  // namespace settings
