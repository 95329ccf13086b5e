// The README's keys: the players' default keys and pad buttons, the
// program's own keys and the keys no player may take, as the program has
// them. A player reads the README to learn the keys; a row that says
// otherwise sends them to the wrong key.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readme()
{
    std::ifstream in(std::string(KX3_SOURCE_DIR) + "/README.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The cells of every table row ("| a | b |") of the README, in order.
std::vector<std::vector<std::string>> table_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 2 || line.front() != '|' || line.back() != '|')
            continue;
        std::vector<std::string> cells;
        for (size_t at = 1; at < line.size();) {
            const size_t bar = line.find('|', at);
            cells.push_back(trimmed(line.substr(at, bar - at)));
            at = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// The row whose first cell is `first`; empty when there is none.
std::vector<std::string> row_of(const std::vector<std::vector<std::string>>& rows, const std::string& first)
{
    for (const auto& r : rows)
        if (!r.empty() && r[0] == first)
            return r;
    return {};
}

// Every control with its default key for player 1 and 2 and its default pad
// button (SDL's "x", "a", "b", "y", "lefttrigger", "rightshoulder",
// "leftshoulder", "righttrigger", "start", "back" in the pad's own names),
// "-" where there is none.
TEST(ReadmeKeys, TheControlsTableGivesTheDefaultKeysAndButtons)
{
    const auto rows = table_rows(readme());
    ASSERT_FALSE(rows.empty()) << "no README.md, or no table in it";
    const struct {
        const char* control;
        const char* p1;
        const char* p2;
        const char* pad;
    } controls[] = {
        {"up, down, left, right", "arrows", "I, K, J, L", "d-pad or left stick (always)"},
        {"guard", "Z", "B", "X"},
        {"punch", "X", "N", "A"},
        {"kick", "C", "M", "B"},
        {"escape (the game's button, not the Esc key)", "V", ", (comma)", "Y"},
        {"guard + punch", "-", "-", "LT"},
        {"punch + kick", "-", "-", "RB"},
        {"guard + kick", "-", "-", "LB"},
        {"guard + punch + kick", "-", "-", "RT"},
        {"start", "1", "2", "Start"},
        {"coin (arcade way only)", "-", "-", "-"},
        {"menu", "-", "-", "View tapped alone"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.control);
        const std::vector<std::string> r = row_of(rows, c.control);
        ASSERT_EQ(r.size(), 4u) << "no row of four cells for the control";
        EXPECT_EQ(r[1], c.p1);
        EXPECT_EQ(r[2], c.p2);
        EXPECT_EQ(r[3], c.pad);
    }
}

// Every key the program keeps for itself has its row, and the list of keys
// a player cannot take is the capture's: P, 5, 6, 9, Tab, F2 to F6, F9, F11
// and F12 (and Esc, which never reaches it).
TEST(ReadmeKeys, TheProgramsOwnKeysAndTheRefusedOnesAreAllThere)
{
    const std::string text = readme();
    const auto rows = table_rows(text);
    for (const char* key : {"Esc", "P", "F3", "Tab, held", "F4", "F5", "F6", "F9", "F12", "F11, Alt+Enter, F"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(row_of(rows, key).size(), 2u) << "no row of two cells for the key";
    }
    // R takes the game's view back while the free camera is on.
    EXPECT_EQ(row_of(rows, "R").size(), 3u);
    EXPECT_NE(text.find("Esc, P, 5, 6, 9, Tab, F2 to F6, F9, F11 and F12 cannot be a player's key."),
              std::string::npos);
}

}  // namespace
