// Who plays next from a Rooms 2 line, the rows a line list of limited height
// shows, how many fit, and the win texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/online.h"

namespace {

// Checks the pure helpers behind the Rooms 2 line display with tables of inputs and expected
// results. The row lists are built with range and the vector operator+, then compared whole with
// what room2_line_rows returns. The other tests cover the row count for a height, the win texts
// and the choice of the next player.
std::vector<int> range(int from, int to)  // from..to inclusive
{
    std::vector<int> v;
    for (int k = from; k <= to; k++)
        v.push_back(k);
    return v;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Room2Texts, LineRowsAroundThisMembersPlace)
{
    struct Row {
        int count, pos, max;
        std::vector<int> rows;
    };
    // A row of 0 or more is a zero-based line index, and -n is one row folding n entries. pos
    // counts from 1, with 0 for no place, so pos 30 of 40 shows index 29: 12 rows, 17 folded, 29,
    // 10 folded.
    const Row rows[] = {
        {5, 0, 15, range(0, 4)},
        {15, 15, 15, range(0, 14)},
        {16, 0, 15, range(0, 13) + std::vector<int>{-2}},
        {16, 99, 15, range(0, 13) + std::vector<int>{-2}},  // a place past the line counts as none
        {16, 14, 15, range(0, 13) + std::vector<int>{-2}},
        {16, 15, 15, range(0, 11) + std::vector<int>{-2, 14, 15}},
        {16, 16, 15, range(0, 12) + std::vector<int>{-2, 15}},
        {20, 3, 15, range(0, 13) + std::vector<int>{-6}},
        {40, 30, 15, range(0, 11) + std::vector<int>{-17, 29, -10}},
        {40, 39, 15, range(0, 11) + std::vector<int>{-26, 38, 39}},
        {40, 40, 15, range(0, 12) + std::vector<int>{-26, 39}},
    };
    for (const Row& row : rows) {
        const std::vector<int> got = room2_line_rows(row.count, row.pos, row.max);
        EXPECT_EQ(got, row.rows) << row.count << " " << row.pos << " " << row.max;
        // A line within max gets one row per entry, so only a longer one must fill max exactly.
        if (row.count > row.max) {
            EXPECT_EQ(int(got.size()), row.max);
        }
        // Every line entry is shown or folded exactly once.
        int covered = 0;
        for (int k : got)
            covered += k >= 0 ? 1 : -k;
        EXPECT_EQ(covered, row.count) << row.count << " " << row.pos;
    }
}

TEST(Room2Texts, RowsThatFitTheHeight)
{
    struct Row {
        float dp;
        int rows;
    };
    // 15 rows is the floor even at 500; the sixteenth appears between 747 and 747.5.
    for (Row r : {Row{500, 15}, Row{720, 15}, Row{747, 15}, Row{747.5f, 16}, Row{748, 16}, Row{1080, 27}})
        EXPECT_EQ(room2_line_fit(r.dp), r.rows) << r.dp;
}

TEST(Room2Texts, WinCounts)
{
    // The expected strings are English, so the language is set first.
    tr::set(tr::ENGLISH);
    EXPECT_EQ(room2_streak_text(0), "");
    EXPECT_EQ(room2_wins_text(-3), "");
    EXPECT_EQ(room2_streak_text(1), "1 WIN");
    EXPECT_EQ(room2_wins_text(1), "1 WIN");
    EXPECT_EQ(room2_streak_text(12), "12 WINS IN A ROW");
    EXPECT_EQ(room2_wins_text(2), "2 WINS");
}

TEST(Room2Texts, WhoPlaysNext)
{
    Online::Room2 room;
    EXPECT_EQ(room2_line_name(room), "");
    room.line = {{"ANN", "", false}, {"BO", "", true}, {"CY", "", true}};
    EXPECT_EQ(room2_line_name(room), "BO");
    room.ready_on = true;
    // ready_pos counts from 1, so 3 names CY ahead of BO, the first ready entry.
    room.ready_pos = 3;
    EXPECT_EQ(room2_line_name(room), "CY");
    room.ready_pos = 4;  // outside the line
    EXPECT_EQ(room2_line_name(room), "BO");
    room.line[1].ready = room.line[2].ready = false;
    EXPECT_EQ(room2_line_name(room), "");
}

}  // namespace
