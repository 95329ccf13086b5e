// Who plays next from a Rooms 2 line, which line entries a list of limited
// height shows, how many rows fit, and win counts as text.
#include <algorithm>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/rooms2/rooms2.h"

std::string room2_line_name(const online_rooms2::Room2& room)
{
    const int count = int(room.line.size());
    // ready_pos counts from 1, so position 3 reads line[2]. With ready_on unset or a position
    // outside the line, the first entry flagged ready is used, and failing that an empty string.
    if (room.ready_on && room.ready_pos >= 1 && room.ready_pos <= count)
        return room.line[size_t(room.ready_pos - 1)].name;
    for (const auto& m : room.line)
        if (m.ready)
            return m.name;
    return {};
}

std::vector<int> room2_line_rows(int count, int pos, int max)
{
    std::vector<int> rows;
    const int p = pos <= count ? pos : 0;
    if (count <= max) {
        for (int k = 0; k < count; k++)
            rows.push_back(k);
        return rows;
    }
    if (max < 2)  // no room for a folded row beside an entry
        return max == 1 ? std::vector<int>{-count} : rows;
    // Rows of 0 or more are line indexes, and a negative row folds that many entries. With count
    // 20, max 15 and no position, this gives 0 to 13, then -6.
    if (p <= 0 || p < max) {
        for (int k = 0; k <= max - 2; k++)
            rows.push_back(k);
        rows.push_back(-(count - max + 1));
        return rows;
    }
    // With count 20, max 15 and position 17, the rows are 0 to 11, -4, 16 and -3: fifteen rows
    // covering all twenty entries.
    const int after = count - p;
    const int tail = after > 0 ? 1 : 0;
    const int head = max - tail - 2;
    for (int k = 0; k < head; k++)
        rows.push_back(k);
    rows.push_back(-(p - 1 - head));
    rows.push_back(p - 1);
    if (after == 1)
        rows.push_back(count - 1);
    else if (after > 1)
        rows.push_back(-after);
    return rows;
}

int room2_line_fit(float height_dp)
{
    // The half dp absorbs rounding: 747.5 already gives 16 rows, while 720 or less gives 15.
    const float more = (height_dp - 720.0f + 0.5f) / 28.0f;
    return 15 + std::max(0, int(more));
}

std::string room2_streak_text(int n)
{
    if (n <= 0)
        return {};
    if (n == 1)
        return tr::ROOM2_STREAK_1;
    return tr::fill(tr::ROOM2_STREAK, {{"n", std::to_string(n)}});
}

std::string room2_wins_text(int n)
{
    if (n <= 0)
        return {};
    if (n == 1)
        return tr::ROOM2_STREAK_1;
    return tr::fill(tr::ROOM2_WINS_N, {{"n", std::to_string(n)}});
}
