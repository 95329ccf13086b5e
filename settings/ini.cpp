/*
 * Splits settings text that arrives in pieces of any size into lines, and sorts them into a key
 * map, a list of pad mappings or a count of skipped lines. feed gathers characters in a member
 * buffer until a line feed, so a line may span several calls. finish must follow the last feed, or
 * a final line without a line feed is lost. ini_line accepts or refuses a completed line as a
 * whole.
 */
#include "settings/ini.h"

namespace settings {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool ini_line(const std::string& line, std::string& key, std::string& value)
{
    // A zero byte belongs to no text the program writes.
    if (line.find('\0') != std::string::npos)
        return false;
    size_t at = 0;
    while (at < line.size() && blank(line[at]))
        ++at;
    const size_t key_start = at;
    while (at < line.size() && key_char(line[at]))
        ++at;
    const size_t key_size = at - key_start;
    if (key_size == 0 || key_size > INI_KEY_MOST)
        return false;
    while (at < line.size() && blank(line[at]))
        ++at;
    if (at >= line.size() || line[at] != '=')
        return false;
    ++at;
    while (at < line.size() && blank(line[at]))
        ++at;
    // Cutting at the first carriage return makes CRLF files read alike; blanks before it stay in
    // the value.
    size_t end = line.find('\r', at);
    if (end == std::string::npos)
        end = line.size();
    if (end == at || end - at > INI_VALUE_MOST)
        return false;
    // Assigned only once every check has passed, so a refused line leaves both outputs as they
    // were.
    key.assign(line, key_start, key_size);
    value.assign(line, at, end - at);
    return true;
}

void IniReader::feed(const char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            take_line();
            continue;
        }
        // Exactly INI_LINE_MOST characters still fit; one more condemns the whole line, and the
        // buffer stops growing.
        if (line_.size() < INI_LINE_MOST)
            line_ += c;
        else
            too_long_ = true;
    }
}

void IniReader::finish()
{
    if (!line_.empty() || too_long_)
        take_line();
}

void IniReader::take_line()
{
    ++number_;
    const bool too_long = too_long_;
    too_long_ = false;
    std::string line;
    line.swap(line_);
    if (too_long) {
        ++lines.skipped;
        log_("settings: line " + std::to_string(number_) + " skipped: longer than " +
             std::to_string(INI_LINE_MOST) + " characters\n");
        return;
    }
    std::string key, value;
    if (ini_line(line, key, value)) {
        // Repeated pad_mapping lines are all kept in order; for other keys the last line wins.
        if (key == "pad_mapping")
            lines.pad_mappings.push_back(value);
        else
            lines.map[key] = value;
        return;
    }
    // Blank lines, comments and keys written with an empty value are the
    // file's own; anything else is worth a line in the log.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#' || line[first] == ';')
        return;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.find_first_not_of(" \t\r", eq + 1) == std::string::npos)
        return;
    ++lines.skipped;
    log_("settings: line " + std::to_string(number_) + " skipped: not a \"key = value\" line\n");
}

}  // namespace settings
