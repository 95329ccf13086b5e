// The room screen: the room's title and code, this member's chip, the table's
// two seats, the page's buttons, the line with its tags, the watchers, and the
// help and note area, built afresh from the room record at every drawing.
#include "online/screens/online_menu.h"

#include "ui/menu/markup.h"

namespace online_menu {

namespace {

// Two spaces, a middle dot, two spaces.
constexpr const char* separator = "  \xC2\xB7  ";

// The number goes in as text for the placeholder named n, so a translation can place it anywhere
// in its sentence.
std::string fill_n(tr::text id, int n) { return tr::fill(id, {{"n", std::to_string(n)}}); }

// The text is escaped here and the opening tag is not, so callers pass plain text and a literal
// div tag. Markup passed as text would be drawn as characters, and a tag other than a div would
// not match the closing one.
std::string tagged(const char* open, const std::string& text) { return open + menu_escape(text) + "</div>"; }

// The line entry who plays next: the one the ready check calls, else the
// first READY one; -1 for none.
int next_index(const Online::Room2& room)
{
    const int count = int(room.line.size());
    // ready_pos counts from 1 while the line is indexed from 0, so a call for place 3 gives index
    // 2. A place beyond the present line, such as 3 when two are left, falls through to the search
    // below instead of naming an absent entry.
    if (room.ready_on && room.ready_pos >= 1 && room.ready_pos <= count)
        return room.ready_pos - 1;
    for (int i = 0; i < count; ++i)
        if (room.line[size_t(i)].ready)
            return i;
    return -1;
}

// The first case that fits wins: a running ready call, a seat at the table (pos 0), watching, then
// a place in the line (pos from 1). A member who is none of these, with a negative pos, gets no
// chip.
std::string chip(const Online& online, const Online::Room2& room)
{
    const int left = online.room2_ready_left();
    if (left >= 0)
        return tagged("<div class=\"r2chip turn\">",
                      std::string(tr::text(tr::ROOM2_CHIP_YOUR_TURN)) + separator + fill_n(tr::ROOM2_GET_READY_N, left));
    if (room.pos == 0)
        return tagged("<div class=\"r2chip\">", tr::text(tr::ROOM2_CHIP_TABLE));
    if (room.watcher)
        return tagged("<div class=\"r2chip watch\">", tr::text(tr::ROOM2_CHIP_WATCHING));
    if (room.pos > 0)
        return room.ready ? tagged("<div class=\"r2chip ready\">", fill_n(tr::ROOM2_CHIP_LINE_READY, room.pos))
                          : tagged("<div class=\"r2chip away\">", fill_n(tr::ROOM2_CHIP_LINE_AWAY, room.pos));
    return {};
}

// Seats are drawn in the order a, b, with VS between them only when both are taken. While at least
// one is empty a waiting text closes the card, and its wording depends on whether this member sits
// at the table (pos 0).
std::string table(const Online::Room2& room)
{
    std::string out = "<div class=\"r2card\"><div class=\"ph\">" + menu_escape(tr::text(tr::ROOM2_TABLE)) + "</div>";
    if (room.has_a)
        out += room2_seat_rml(room, room.seat_a, room.holder == "a");
    if (room.has_a && room.has_b)
        out += "<div class=\"r2vs\">VS</div>";
    if (room.has_b)
        out += room2_seat_rml(room, room.seat_b, room.holder == "b");
    if (!room.has_a && !room.has_b)
        out += "<div class=\"r2seat\"><div class=\"r2sn\">\xE2\x80\x94</div></div>";
    if (!(room.has_a && room.has_b))
        out += tagged("<div class=\"pq r2wait\">", tr::text(room.pos != 0 ? tr::ROOM2_WAITING : tr::ROOM2_FIRST_PLAYS));
    return out + "</div>";
}

// The index must lie within the line, as it is not checked here; line_column does that before
// calling.
std::string member_row(const Online::Room2& room, int i, int next)
{
    const Online::Room2Member& m = room.line[size_t(i)];
    // pos counts from 1, so place 2 marks index 1 as this member. At the table pos is 0, which
    // gives -1 and marks no row.
    const bool me = i == room.pos - 1;
    std::string out = "<div class=\"r2row";
    if (me)
        out += " me";
    if (!m.ready)
        out += " away";
    out += "\"><div class=\"r2n\">" + std::to_string(i + 1) + "</div>";
    const std::string flag = flag_sprite_rml(m.country, "flag r2f");
    // A member without a flag sprite still gets an element in the flag's place, so every row has
    // the same sequence of leading cells.
    out += flag.empty() ? "<div class=\"r2nf\"></div>" : flag;
    out += tagged("<div class=\"r2nm\">", m.name);
    if (me)
        out += tagged("<div class=\"r2t you\">", tr::text(tr::ROOM2_TAG_YOU));
    if (i == next)
        out += tagged("<div class=\"r2t next\">", tr::text(tr::ROOM2_TAG_NEXT));
    out += m.ready ? tagged("<div class=\"r2t ready\">", tr::text(tr::ROOM2_TAG_READY))
                   : tagged("<div class=\"r2t away\">", tr::text(tr::ROOM2_TAG_AWAY));
    return out + "</div>";
}

// The header counts the whole line, even when the list below shows just the part that fits the
// menu's height.
std::string line_column(const Room2PageRows& rows, const Online::Room2& room)
{
    const int count = int(room.line.size());
    int ready = 0;
    for (const Online::Room2Member& m : room.line)
        ready += m.ready ? 1 : 0;
    std::string out = "<div class=\"r2lh\">" + tagged("<div>", tr::text(tr::ROOM2_LINE));
    if (count > 0)
        out += tagged("<div class=\"r2lc\">", std::to_string(count) + separator + fill_n(tr::ROOM2_N_READY, ready));
    out += "</div><div class=\"r2list\">";
    if (count == 0)
        out += "<div class=\"r2row r2empty\">" + tagged("<div>", tr::text(tr::ROOM2_LINE_EMPTY)) + "</div>";
    const int next = next_index(room);
    // The returned list mixes two things: an entry from 0 up is an index into the line, and a
    // negative one stands for members left out. So -3 draws a "more" row with the number 3, and 4
    // draws the fifth member.
    for (int e : room2_line_rows(count, room.pos, room2_line_fit(rows.menu.height_dp()))) {
        if (e < 0)
            out += "<div class=\"r2row r2more\">" + tagged("<div>", fill_n(tr::ROOM2_MORE_N, -e)) + "</div>";
        else if (e < count)
            out += member_row(room, e, next);
    }
    out += "</div>";
    if (room.watchers > 0)
        out += tagged("<div class=\"r2watch\">", fill_n(tr::N_WATCHING, room.watchers));
    out += "<div class=\"r2foot\">";
    const PageMemory& note = rows.online.page_memory();
    // The copied note needs both an unexpired time and the serial it was made under. Stopping an
    // activity raises the serial, so a note does not carry over into the next one. While it shows,
    // it takes the place of the ready note.
    if (rows.menu.ticks() < note.copied_until && note.copied_serial == rows.online.activity().serial)
        out += tagged("<div id=\"pagehelp\" class=\"r2help good\">", tr::text(tr::COPIED));
    else if (rows.ready_row >= 0)
        out += tagged("<div id=\"pagehelp\" class=\"r2help\">", tr::text(tr::ROOM2_READY_NOTE));
    return out + "<div id=\"pagenote\" class=\"r2note\"></div></div>";
}

}  // namespace

// The streak belongs to the room and not to a seat, so the caller says whether this seat is the
// holder's. A streak of 0 shows nothing.
std::string room2_seat_rml(const Online::Room2& room, const Online::Room2Member& seat, bool holder)
{
    std::string out = "<div class=\"r2seat\">" + flag_sprite_rml(seat.country, "flag r2f");
    out += tagged("<div class=\"r2sn\">", seat.name);
    if (holder && room.streak > 0)
        out += tagged("<div class=\"r2st\">", room2_wins_text(room.streak));
    return out + "</div>";
}

// Returns a complete page even with no room, then just an empty screen element. Selection and
// button indices come from the caller's rows, so those must describe the same moment as the room
// record.
std::string room2_room_rml(const Room2PageRows& rows, int selected, bool pad)
{
    const Online::Room2* room = rows.online.rooms2().room2.get();
    if (!room)
        return "<div class=\"scr\"></div>";
    const std::string code = rows.online.room_code_text();
    std::string title = room->name;
    // An unnamed room is titled by its code, and by a general text while there is no code either.
    if (title.empty())
        title = !code.empty() ? code : std::string(tr::text(tr::ROOM_OPEN));

    std::string out = "<div class=\"scr\"><div class=\"r2room\"><div class=\"r2cols\"><div class=\"r2left\">";
    // Measured in bytes: a name of few wide letters gets the smaller type too.
    out += tagged(title.size() >= 13 ? "<div class=\"r2title long\">" : "<div class=\"r2title\">", title);
    out += "<div class=\"r2code\">";
    // The space entity is added unescaped, since escaping would print its letters; it keeps the
    // code line from being empty.
    out += code.empty() ? std::string("&nbsp;") : menu_escape(tr::fill(tr::ROOM2_CODE, {{"code", code}}));
    out += "</div>";

    // Until the room has its id and a first state, the chip, table and line are left out, because
    // their fields would not yet describe the room. The buttons are still drawn.
    const bool entering = room->mid.empty() || !room->have_state;
    if (entering)
        out += tagged("<div class=\"r2status\">", tr::text(tr::ROOM2_ENTERING));
    else
        out += chip(rows.online, *room) + table(*room);

    // A negative index means the page has no such row, and its button is skipped. The others must
    // equal the menu's row numbers, as menu_row compares them with the selection. On the first
    // button, being called takes precedence over the ready state.
    const struct {
        int index;
        tr::text label;
    } buttons[] = {
        {rows.ready_row, rows.called ? tr::BUTTON_READY_NOW : room->ready ? tr::BUTTON_READY_ON : tr::BUTTON_READY_OFF},
        {rows.skip_row, tr::BUTTON_NOT_NOW},
        {rows.join_row, tr::BUTTON_JOIN_LINE},
        {rows.watch_row, tr::BUTTON_WATCH},
        {rows.leave_line_row, tr::BUTTON_LEAVE_LINE},
        {rows.copy_row, tr::BUTTON_COPY_CODE_CAPS},
        {rows.settings_row, tr::BUTTON_ROOM_SETTINGS},
        {rows.leave_row, tr::BUTTON_LEAVE_ROOM},
    };
    out += "<div class=\"r2btns\">";
    for (const auto& b : buttons)
        if (b.index >= 0)
            out += "<div " + menu_row(b.index, selected, "btn") + ">" + menu_escape(tr::text(b.label)) + "</div>";
    out += "</div></div><div class=\"r2right\">";
    if (!entering)
        out += line_column(rows, *room);
    out += "</div></div></div>";

    const KeyHint hints[2] = {{"A", "Enter", tr::line(tr::HINT_SELECT)}, {"B", "Esc", tr::line(tr::HINT_CLOSE_MENU)}};
    return out + key_hints_rml(pad, hints, 2) + "</div>";
}

}  // namespace online_menu
