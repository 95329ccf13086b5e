// The menu's markup as text: escaping, row attributes, the rows of a page,
// the crumb, the key-hint line, the notice and banner cards, the network
// cells and the versus card. No document is needed. Also the versus card's
// layer drawn on SDL's software renderer into a surface.
#include "ui/menu/game_menu.h"
#include "ui/menu/geometry.h"
#include "ui/menu/markup.h"
#include "ui/menu/versus_layer.h"
#include "ui/tr/tr.h"
#include "support/render_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Language is global state shared by the tests in this program. Restoring it in the destructor
// also covers a test that a failed ASSERT leaves early, so a later test still finds English.
struct LangGuard {
    ~LangGuard() { tr::set(tr::ENGLISH); }
};

// Three characters are replaced and everything else passes through byte for byte. Quotes stay as
// they are, so the result suits text between tags and not a double-quoted attribute value.
TEST(MenuMarkup, EscapeTouchesOnlyAngleBracketsAndAmpersand) {
    EXPECT_EQ(menu_escape("a<b & c>d"), "a&lt;b &amp; c&gt;d");
    EXPECT_EQ(menu_escape("\"quoted\" 'single'"), "\"quoted\" 'single'");
    // Text that is already escaped gets escaped a second time, so a string must go through
    // menu_escape exactly once on its way into the markup.
    EXPECT_EQ(menu_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(menu_escape("日本語 · ü"), "日本語 · ü");
    EXPECT_EQ(menu_escape(""), "");
}

// A row is selected when its index equals the selected index, so -1 selects none of these. The
// extra classes go between "row" and "selected", and an empty extra leaves no doubled space
// behind.
TEST(MenuMarkup, RowAttributes) {
    struct Case {
        int index, selected;
        const char* extra;
        const char* want;
    } cases[] = {
        {3, 3, "big", "class=\"row big selected\" id=\"r3\""},
        {2, 3, "", "class=\"row\" id=\"r2\""},
        {4, 4, "btn", "class=\"row btn selected\" id=\"r4\""},
        {0, 0, "btn", "class=\"row btn selected\" id=\"r0\""},
        {12, -1, "a b", "class=\"row a b\" id=\"r12\""},
    };
    for (const Case& c : cases) EXPECT_EQ(menu_row(c.index, c.selected, c.extra), c.want) << c.index;
}

// Sets the label alone and leaves the rest of the item at its defaults. The tests then add
// callbacks and flags through page.rows.back(), which is why each push comes before its settings.
menu_item row(const char* label) {
    menu_item r;
    r.label = label;
    return r;
}

// The id number is the row's position in page.rows, and headings count too: the heading takes r0,
// so selected index 1 is the "Scale" row.
TEST(MenuMarkup, RowsOfAPage) {
    menu_page page;
    page.rows.push_back(row("Picture"));
    page.rows.back().heading = true;
    page.rows.back().info = true;
    page.rows.push_back(row("Scale <2> & more"));
    page.rows.back().value = [] { return std::string("2x"); };
    // The callback does nothing when called. Its mere presence, together with a value, is what
    // makes the row show arrows.
    page.rows.back().change = [](int) {};
    page.rows.push_back(row("Shown only"));
    page.rows.back().value = [] { return std::string("On"); };  // a value without change: no arrows
    page.rows.push_back(row("Change only"));
    page.rows.back().change = [](int) {};  // a change without value: no value span
    page.rows.back().sub = true;
    page.rows.back().big = true;

    // The last argument is the capture flag, off here, so the selected row keeps its arrows. The
    // arrows sit inside the value span, which is why the "Change only" row, having no value, gets
    // neither.
    EXPECT_EQ(menu_markup::rows(page, 1, false),
              "<div id=\"r0\" class=\"row info heading\"><span class=\"label\">Picture</span></div>"
              "<div id=\"r1\" class=\"row selected\"><span class=\"label\">Scale &lt;2&gt; &amp; more</span><span class=\"value\">"
              "<span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>2x<span class=\"arrow\">&nbsp;&nbsp;&gt;</span></span></div>"
              "<div id=\"r2\" class=\"row\"><span class=\"label\">Shown only</span><span class=\"value\">On</span></div>"
              "<div id=\"r3\" class=\"row sub big\"><span class=\"label\">Change only</span></div>");
}

// With capture on and row 0 selected, A keeps its value but loses both arrows, while B, which has
// the same callbacks, keeps them.
TEST(MenuMarkup, CaptureDropsOnlyTheSelectedRowsArrows) {
    menu_page page;
    for (const char* l : {"A", "B"}) {
        page.rows.push_back(row(l));
        page.rows.back().value = [] { return std::string("v"); };
        page.rows.back().change = [](int) {};
    }
    std::string out = menu_markup::rows(page, 0, true);
    EXPECT_EQ(out,
              "<div id=\"r0\" class=\"row selected\"><span class=\"label\">A</span><span class=\"value\">v</span></div>"
              "<div id=\"r1\" class=\"row\"><span class=\"label\">B</span><span class=\"value\"><span class=\"arrow back\">"
              "&lt;&nbsp;&nbsp;</span>v<span class=\"arrow\">&nbsp;&nbsp;&gt;</span></span></div>");
}

// A status line follows its row as a div without an id. It takes no index, so the "Next" row stays
// r1 whether or not a line stands before it. An empty status text writes no line, even though the
// callback is set.
TEST(MenuMarkup, StatusLines) {
    struct Case {
        const char* status;
        // Unset and false look the same: without a status_good callback the line is styled as an
        // error, so a success message must set it.
        int good;  // -1 unset, 0 false, 1 true
        const char* line;
    } cases[] = {
        {"", 1, ""},
        {"Ready", 1, "<div class=\"row info good\"><span class=\"label\">Ready</span></div>"},
        {"Failed <x>", 0, "<div class=\"row info error\"><span class=\"label\">Failed &lt;x&gt;</span></div>"},
        {"No flag", -1, "<div class=\"row info error\"><span class=\"label\">No flag</span></div>"},
    };
    for (const Case& c : cases) {
        menu_page page;
        page.rows.push_back(row("R"));
        std::string s = c.status;
        // The lambda captures its own copy of the string and so does not depend on the loop's
        // local variables.
        page.rows.back().status = [s] { return s; };
        if (c.good >= 0) page.rows.back().status_good = [g = c.good == 1] { return g; };
        page.rows.push_back(row("Next"));
        std::string out = menu_markup::rows(page, 1, false);
        EXPECT_EQ(out, std::string("<div id=\"r0\" class=\"row\"><span class=\"label\">R</span></div>") + c.line +
                           "<div id=\"r1\" class=\"row selected\"><span class=\"label\">Next</span></div>")
            << c.status;
    }
}

// Titles are joined from the second page on, each one escaped, with the separator only between
// them. A stack of one page therefore gives an empty crumb and no stray slash.
TEST(MenuMarkup, CrumbLeavesOutTheBottomPage) {
    std::vector<menu_page> pages(3);
    pages[0].title = "Display";
    pages[1].title = "Quality";
    pages[2].title = "Filter & <more>";
    EXPECT_EQ(menu_markup::crumb(pages), "Quality  /  Filter &amp; &lt;more&gt;");
    pages.resize(1);
    EXPECT_EQ(menu_markup::crumb(pages), "");
}

TEST(MenuMarkup, KeyHintLine) {
    LangGuard guard;
    tr::set(tr::ENGLISH);
    EXPECT_EQ(menu_markup::hint_line(),
              "<span class=\"group\"><span class=\"key\">Arrows</span> / <span class=\"key\">D-pad</span> choose</span>&nbsp;&nbsp; "
              "<span class=\"group\"><span class=\"key\">Left Right</span> change</span>&nbsp;&nbsp; "
              "<span class=\"group\"><span class=\"key\">Enter</span> / <span class=\"key\">A</span> select</span>&nbsp;&nbsp; "
              "<span class=\"group\"><span class=\"key\">Esc</span> / <span class=\"key\">B</span> back</span>");
    // In Japanese the translated words change, the four key names do not.
    int ja = -1;
    // Japanese is looked up by its code, so the test does not depend on the order of the language
    // list.
    for (int l = 0; l < tr::LANG_COUNT; ++l)
        if (std::string(tr::code(l)) == "ja") ja = l;
    // Stops here if the code was not found, since -1 must not reach tr::set. The guard still
    // restores English.
    ASSERT_GE(ja, 0);
    tr::set(ja);
    std::string line = menu_markup::hint_line();
    // The hint line holds escaped text, so each translation is escaped before it is searched for.
    for (tr::text id : {tr::KEYS_ARROWS, tr::KEYS_DPAD, tr::KEYS_LEFT_RIGHT, tr::HINT_CHOOSE, tr::HINT_CHANGE, tr::HINT_SELECT,
                        tr::HINT_BACK}) {
        EXPECT_NE(line.find(menu_escape(tr::get(id, ja))), std::string::npos) << id.id;
    }
    // The brackets on both sides make the match a whole element text. A bare "A" or "B" could also
    // be found inside another word.
    for (const char* k : {">Enter<", ">A<", ">Esc<", ">B<"}) EXPECT_NE(line.find(k), std::string::npos) << k;
    // An English word left in the line would mean that hint_line ignored the language now set.
    EXPECT_EQ(line.find("choose"), std::string::npos);
}

// The title decides whether there is a card: without one the result is empty, even when the other
// two texts are given. An empty sub or small text leaves out its div, so no blank line remains in
// the card.
TEST(MenuMarkup, NoticeCard) {
    EXPECT_EQ(menu_markup::notice("", "sub", "small"), "");
    EXPECT_EQ(menu_markup::notice("Waiting", "", ""),
              "<div class=\"card\"><div class=\"spin\"></div><div class=\"title\">Waiting</div></div>");
    EXPECT_EQ(menu_markup::notice("A&B", "s<", "x>"),
              "<div class=\"card\"><div class=\"spin\"></div><div class=\"title\">A&amp;B</div><div class=\"sub\">s&lt;</div>"
              "<div class=\"small\">x&gt;</div></div>");
}

// The plus and minus keys get the extra class "sign". The other keys get a plain "k", be they one
// character or a word such as START, and an empty key drops the whole button span.
TEST(MenuMarkup, BannerGlyphClasses) {
    struct Case {
        const char* key;
        const char* glyph;  // the glyph span's class, or null for none
    } cases[] = {
        {"+", "k sign"}, {"-", "k sign"}, {"A", "k"}, {"7", "k"}, {"LT", "k"}, {"START", "k"}, {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string out = menu_markup::banner("Press", "", c.key);
        if (!c.glyph) {
            EXPECT_EQ(out, "<div class=\"in\"><div class=\"title\">Press</div></div>");
            // Leaves the loop body before the comparison below, because adding a null glyph
            // pointer to a std::string is undefined.
            continue;
        }
        EXPECT_EQ(out, std::string("<div class=\"in\"><div class=\"title\">Press<span class=\"button\"><span class=\"") + c.glyph +
                           "\">" + menu_escape(c.key) + "</span></span></div></div>")
            << c.key;
    }
    // As with the notice, an empty title gives no banner, whatever the sub text and key are.
    EXPECT_EQ(menu_markup::banner("", "sub", "A"), "");
    EXPECT_EQ(menu_markup::banner("T", "S & s", ""), "<div class=\"in\"><div class=\"title\">T</div><div class=\"sub\">S &amp; s</div></div>");
}

// The limit counts bytes, not characters. Up to 10 bytes pass whole; a longer name keeps the whole
// characters that fit in 9 bytes and then gets the ellipsis. The ellipsis is 3 bytes itself, so a
// cut name can be 12 bytes long.
TEST(MenuMarkup, NameCutNeverSplitsACharacter) {
    struct Case {
        std::string name, want;
    } cases[] = {
        {"abcdefghij", "abcdefghij"},                   // 10 bytes: whole
        {"abcdefghijk", "abcdefghi\xE2\x80\xA6"},       // 11 bytes: 9 and the ellipsis
        {"", ""},
        // "ééééé" is 10 bytes: whole.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        // Six é are 12 bytes; byte 9 would end inside the fifth: four are kept.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
        // Four kana (3 bytes each) are 12 bytes: three fit in 9.
        {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE2\x80\xA6"},
        // An emoji (4 bytes) at bytes 7..10: cut before it.
        {"abcdefg\xF0\x9F\x98\x80x", "abcdefg\xE2\x80\xA6"},
    };
    for (const Case& c : cases) EXPECT_EQ(menu_markup::cut_name(c.name), c.want) << c.name;
}

// The limit is in bytes and no ellipsis is added. With limit 4, "abc" and a two-byte character
// would end in the middle of that character, so the cut moves back to 3; limit 5 takes it whole.
// Two kana at limit 4 likewise fall back to the first one's 3 bytes.
TEST(MenuMarkup, SnippetStopsBeforeAContinuationByte) {
    EXPECT_EQ(menu_markup::snippet("short", 60), "short");
    EXPECT_EQ(menu_markup::snippet("abc\xC3\xA9", 4), "abc");
    EXPECT_EQ(menu_markup::snippet("abc\xC3\xA9", 5), "abc\xC3\xA9");
    EXPECT_EQ(menu_markup::snippet("\xE3\x81\x82\xE3\x81\x84", 4), "\xE3\x81\x82");
}

// The class value starts with "c " even when no further class is given. That trailing space is
// what cell_classes and cell_widths search for, so changing it here means changing them too. An
// empty label leaves out the label span.
TEST(MenuMarkup, NetCell) {
    EXPECT_EQ(net_cell("PING", "12", 86, ""),
              "<div class=\"c \" style=\"width: 86dp;\"><span class=\"l\">PING</span><span class=\"v\">12</span></div>");
    EXPECT_EQ(net_cell("", "x<y", 78, "via relay"), "<div class=\"c via relay\" style=\"width: 78dp;\"><span class=\"v\">x&lt;y</span></div>");
}

// The classes attribute values of every "c" cell, in order.
std::vector<std::string> cell_classes(const std::string& markup) {
    std::vector<std::string> out;
    // The space after the c keeps longer names that start with c from matching. The ++p steps off
    // the current match, without which find would return the same cell forever.
    for (size_t p = 0; (p = markup.find("class=\"c ", p)) != std::string::npos; ++p) {
        // From the match, offset 7 is the c just after the opening quote, so this finds the
        // closing quote. Offset 9 is the first character after "c ". For a cell without further
        // classes both positions are equal, and an empty string is stored.
        size_t end = markup.find('"', p + 7);
        out.push_back(markup.substr(p + 9, end - p - 9));
    }
    return out;
}

// The widths in dp of every "c" cell, in order.
std::vector<int> cell_widths(const std::string& markup) {
    std::vector<int> out;
    for (size_t p = 0; (p = markup.find("class=\"c ", p)) != std::string::npos; ++p) {
        // The first style after the class belongs to the same cell, because net_cell writes class
        // and style in one tag.
        const size_t at = markup.find("style=\"width: ", p);
        // The searched text is 14 characters long, so atoi starts at the number and stops at "dp".
        // A missing style gives -1, which matches no expected width.
        out.push_back(at == std::string::npos ? -1 : std::atoi(markup.c_str() + at + 14));
    }
    return out;
}

TEST(MenuMarkup, NetCellsPlaying) {
    LangGuard guard;
    tr::set(tr::ENGLISH);
    game_menu::net_cells c;
    // Eleven bytes, one over the limit of cut_name, so nine are kept: "Opponent<". The cut comes
    // before the escaping, so it cannot split an entity such as "&lt;".
    c.name = "Opponent<1>";
    // Too large for the cell: the ping is shown as 9999, and the 150000 watchers below as 99999.
    // The negative rollback count is shown as it is.
    c.ping_ms = 12000;
    c.delay = 2;
    c.rollbacks = -3;
    c.watchers = 150000;
    c.quality = 1;
    const char* classes = "";
    // The markup is returned, and the class for the element around the cells comes back through
    // the pointer. The true draws the dot after the name as U+25CF; the later call with false is
    // checked for U+2022.
    std::string m = game_menu::net_markup(c, true, &classes);
    EXPECT_STREQ(classes, "cells fair");
    EXPECT_EQ(cell_classes(m), (std::vector<std::string>{"name", "", "", "", "via direct", "eye"}));
    EXPECT_EQ(cell_widths(m), (std::vector<int>{118, 86, 76, 50, 78, 112}));
    EXPECT_NE(m.find("<span class=\"v\">Opponent&lt;\xE2\x80\xA6</span><span class=\"dot\">\xE2\x97\x8F</span>"), std::string::npos) << m;
    EXPECT_NE(m.find("PING</span><span class=\"v\">9999<"), std::string::npos);
    EXPECT_NE(m.find("RB</span><span class=\"v\">-3<"), std::string::npos);
    EXPECT_NE(m.find("WATCHING</span><span class=\"v\">99999<"), std::string::npos);
    // The detailed row is absent unless it is asked for.
    EXPECT_EQ(m.find("row two"), std::string::npos);

    // Detailed figures come first, in a row of their own.
    c.detailed = true;
    c.jitter = 3.5;
    c.rb_avg = 1.25;
    c.ahead = 0.5;
    c.frame_ms = 4.04;
    c.watchers = 0;
    c.relay = true;
    c.next = "Somebody";
    c.next_me = true;
    c.quality = 5;
    m = game_menu::net_markup(c, false, &classes);
    EXPECT_STREQ(classes, "cells poor");
    // rfind with position 0 can match only at the very start, so this is a starts-with check: the
    // detailed row must come before the others.
    EXPECT_EQ(m.rfind("<div class=\"row two\">", 0), 0u);
    // Four detailed cells come first, then the usual ones. With no watchers and a next player set,
    // the eye cell is gone and the next cell stands last, with "me" added by next_me.
    EXPECT_EQ(cell_classes(m), (std::vector<std::string>{"", "", "", "", "name", "", "", "", "via relay", "next me"}));
    EXPECT_EQ(cell_widths(m), (std::vector<int>{92, 92, 86, 92, 118, 86, 76, 50, 78, 150}));
    // The rounding and signs are part of the check: jitter 3.5 shows as 4, the average 1.25 as
    // 1.2, the lead 0.5 with an explicit plus, and the frame time 4.04 as 4.0.
    for (const char* v : {">4<", ">1.2<", ">+0.5<", ">4.0<", "\xE2\x80\xA2", ">RELAY<", ">NEXT<"})
        EXPECT_NE(m.find(v), std::string::npos) << v;

    // Interrupted: no second row, the lost cell in place of the figures.
    c.interrupted = true;
    // Quality 0 gives "good" for a watched match in the next test, but here the interruption takes
    // precedence and the class is still "poor".
    c.quality = 0;
    m = game_menu::net_markup(c, true, &classes);
    EXPECT_STREQ(classes, "cells poor");
    EXPECT_EQ(cell_classes(m), (std::vector<std::string>{"name", "lost", "via relay", "next me"}));
    EXPECT_EQ(cell_widths(m), (std::vector<int>{118, 222, 78, 150}));
    EXPECT_NE(m.find(">CONNECTION INTERRUPTED<"), std::string::npos);
}

// While watching, the first cell reads WATCHING in place of the name and is wider, 166 dp against
// 118. The interrupted flag brings no lost cell, and the ping, delay and rollback cells are
// absent.
TEST(MenuMarkup, NetCellsWatching) {
    LangGuard guard;
    tr::set(tr::ENGLISH);
    game_menu::net_cells c;
    c.watching = true;
    c.name = "nobody";
    c.interrupted = true;
    c.quality = 2;
    c.mid = "Round 2";
    c.watchers = 0;
    const char* classes = "";
    std::string m = game_menu::net_markup(c, true, &classes);
    EXPECT_STREQ(classes, "cells fair");  // a watched match is never poor
    EXPECT_EQ(cell_classes(m), (std::vector<std::string>{"name", "mid"}));
    EXPECT_EQ(cell_widths(m), (std::vector<int>{166, 220}));
    EXPECT_NE(m.find("width: 166dp;\"><span class=\"v\">WATCHING</span>"), std::string::npos) << m;
    // With watchers present, their number joins the first cell, so no eye cell is added. At 0 the
    // word stands alone.
    c.watchers = 3;
    c.quality = 0;
    m = game_menu::net_markup(c, true, &classes);
    EXPECT_STREQ(classes, "cells good");
    EXPECT_NE(m.find(">WATCHING · 3<"), std::string::npos) << m;
    EXPECT_EQ(m.find("eye"), std::string::npos);
    EXPECT_EQ(m.find("nobody"), std::string::npos);
}

// Upper and lower case give the same lower-case sprite name. A code that is not in the list, or
// not exactly two letters long, gives an empty string and not a broken image.
TEST(MenuMarkup, FlagImages) {
    struct Case {
        const char* code;
        const char* want;
    } cases[] = {
        {"DE", "<img class=\"vflag\" sprite=\"flag-de\"/>"}, {"de", "<img class=\"vflag\" sprite=\"flag-de\"/>"},
        {"XX", "<img class=\"vflag\" sprite=\"flag-xx\"/>"}, {"eu", "<img class=\"vflag\" sprite=\"flag-eu\"/>"},
        {"zw", "<img class=\"vflag\" sprite=\"flag-zw\"/>"}, {"ad", "<img class=\"vflag\" sprite=\"flag-ad\"/>"},
        {"deu", ""}, {"d", ""}, {"", ""}, {"zz", ""}, {"d ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(flag_img(c.code), c.want) << c.code;
    // Exactly the 257 codes of the list have a flag.
    int count = 0;
    // Tries all 676 pairs of letters and adds 1 for each that yields an image. A code added to or
    // dropped from the list makes this count fail.
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) count += !flag_img(std::string{a, b}).empty();
    EXPECT_EQ(count, 257);
}

TEST(MenuMarkup, VersusCard) {
    game_menu::versus v;
    v.left_label = "PLAYER 1 · HOST";
    v.left_name = "Ann & Bo";
    v.right_label = "PLAYER 2";
    v.right_name = "<Cy>";
    v.line = "Connected directly · 20 ms";
    v.left_country = "DE";
    // "zz" has no flag, so the right flag div is still written but stays empty. Footers differ:
    // the left one is unset and leaves no div at all.
    v.right_country = "zz";
    v.right_footer = "3 wins";
    EXPECT_EQ(game_menu::versus_markup(v),
              "<div class=\"fl left\"><img class=\"vflag\" sprite=\"flag-de\"/></div><div class=\"pl left\">PLAYER 1 · HOST</div>"
              "<div class=\"nm left\">Ann &amp; Bo</div>"
              "<div class=\"fl right\"></div><div class=\"pl right\">PLAYER 2</div><div class=\"nm right\">&lt;Cy&gt;</div>"
              "<div class=\"ft right\">3 wins</div>"
              "<div class=\"badge\"><div>VS</div></div><div class=\"bar one\"><div class=\"line\"><span class=\"dot\"></span>"
              "Connected directly · 20 ms</div><div class=\"sub\"></div></div>");
    // With a sub text and a relay the bar loses the class "one" and the line gains "relay".
    // Before, the empty sub div was written all the same.
    v.sub = "Both press Start";
    v.relay = true;
    std::string m = game_menu::versus_markup(v);
    EXPECT_NE(m.find("<div class=\"bar\"><div class=\"line relay\">"), std::string::npos);
    EXPECT_NE(m.find("<div class=\"sub\">Both press Start</div>"), std::string::npos);
    EXPECT_EQ(versus_footer("left", ""), "");
}

} // namespace

namespace {

// Screen y points down, so angles grow clockwise: 0 is to the right of the centre and 90 is
// straight below it.
float angle_deg(const SDL_Vertex& v, float cx, float cy) {
    return float(std::atan2(v.position.y - cy, v.position.x - cx) * 180 / 3.14159265358979323846);
}

TEST(MenuGeometry, SpinnerTurnsOnceASecond) {
    // The two ticks are 1000 ms apart, one full turn, so both must give the same picture. A
    // quarter of a second is a quarter turn, which puts the start of the arc at 90 degrees.
    for (uint64_t tick : {250u, 1250u}) {
        menu_geometry::Mesh m = menu_geometry::spinner(100, 200, 24, 19, tick);
        // The arc has 97 steps of 4 ring vertices, 388 in all. Between them lie 96 segments of 3
        // bands, each band two triangles: 96 * 3 * 6 = 1728 indices. A vertex is found at step * 4
        // + ring.
        ASSERT_EQ(m.vertices.size(), 388u);
        ASSERT_EQ(m.indices.size(), 1728u);
        // Ring 1 (radius r + 0.75) of the first step lies straight below the
        // centre: 90 degrees, y pointing down.
        EXPECT_NEAR(angle_deg(m.vertices[1], 100, 200), 90, 0.01) << tick;
        EXPECT_NEAR(m.vertices[1].position.y, 200 + 19.75f, 0.001);
        // The arc ends 270 degrees on, at 0 degrees.
        EXPECT_NEAR(angle_deg(m.vertices[96 * 4 + 1], 100, 200), 0, 0.01);
    }
    menu_geometry::Mesh m = menu_geometry::spinner(0, 0, 24, 19, 0);
    // Alpha: rings 0, 1, 1, 0, and both ends of the arc fade out.
    EXPECT_FLOAT_EQ(m.vertices[48 * 4 + 0].color.a, 0);
    EXPECT_FLOAT_EQ(m.vertices[48 * 4 + 1].color.a, 1);
    EXPECT_FLOAT_EQ(m.vertices[48 * 4 + 2].color.a, 1);
    EXPECT_FLOAT_EQ(m.vertices[48 * 4 + 3].color.a, 0);
    EXPECT_FLOAT_EQ(m.vertices[0 * 4 + 1].color.a, 0);
    // The fade rises over the first twentieth of the arc, 4.8 steps. Step 2 is thus at 2 / 96 *
    // 20, about 0.417.
    EXPECT_NEAR(m.vertices[2 * 4 + 1].color.a, 2 / 96.0 * 20, 1e-5);
    EXPECT_FLOAT_EQ(m.vertices[96 * 4 + 1].color.a, 0);
}

TEST(MenuGeometry, VersusLayerOnAWideWindow) {
    std::vector<menu_geometry::Mesh> parts = menu_geometry::versus(2560, 1080, 0.5f);
    // The parts come in drawing order: left panel, right panel, lower band, rule, disc. The rule
    // covers the top 4.5 pixels of the band, so it must come after it.
    ASSERT_EQ(parts.size(), 5u);
    // s = 1.5: the panels end at y 840, the rule at 844.5; the slant runs
    // from (1280 + 90, 0) to (1280 - 90, 840).
    const auto& left = parts[0].vertices;
    EXPECT_FLOAT_EQ(left[1].position.x, 1370);
    EXPECT_FLOAT_EQ(left[2].position.x, 1190);
    EXPECT_FLOAT_EQ(left[2].position.y, 840);
    EXPECT_FLOAT_EQ(parts[3].vertices[2].position.y, 844.5f);
    EXPECT_FLOAT_EQ(parts[2].vertices[2].position.y, 1080);
    // The fade goes straight into the alpha of each vertex. The disc is checked apart, because its
    // last ring stays transparent.
    for (size_t i = 0; i < 4; ++i)
        for (const SDL_Vertex& v : parts[i].vertices) EXPECT_FLOAT_EQ(v.color.a, 0.5f);
    // Every corner of the two panels, the lower band and the rule, in its
    // place and colour, drawn as the triangles (0, 1, 2) and (0, 2, 3).
    struct Corner {
        float x, y;
        int r, g, b;
    };
    // Corners run clockwise from the top left. The left panel's corners 1 and 2 are the right
    // panel's 0 and 3, so the two meet along the slant without gap or overlap.
    const Corner corners[4][4] = {
        {{0, 0, 244, 210, 76}, {1370, 0, 242, 178, 62}, {1190, 840, 240, 146, 46}, {0, 840, 241, 165, 53}},
        {{1370, 0, 52, 69, 160}, {2560, 0, 59, 79, 176}, {2560, 840, 36, 48, 107}, {1190, 840, 26, 34, 80}},
        {{0, 840, 11, 16, 38}, {2560, 840, 11, 16, 38}, {2560, 1080, 11, 16, 38}, {0, 1080, 11, 16, 38}},
        {{0, 840, 255, 255, 255}, {2560, 840, 255, 255, 255}, {2560, 844.5f, 255, 255, 255}, {0, 844.5f, 255, 255, 255}},
    };
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(parts[i].vertices.size(), 4u) << i;
        EXPECT_EQ(parts[i].indices, (std::vector<int>{0, 1, 2, 0, 2, 3})) << i;
        for (size_t k = 0; k < 4; ++k) {
            const SDL_Vertex& v = parts[i].vertices[k];
            const Corner& c = corners[i][k];
            EXPECT_FLOAT_EQ(v.position.x, c.x) << i << " " << k;
            EXPECT_FLOAT_EQ(v.position.y, c.y) << i << " " << k;
            EXPECT_FLOAT_EQ(v.color.r, c.r / 255.0f) << i << " " << k;
            EXPECT_FLOAT_EQ(v.color.g, c.g / 255.0f) << i << " " << k;
            EXPECT_FLOAT_EQ(v.color.b, c.b / 255.0f) << i << " " << k;
        }
    }
    // The disc: centred at (1280, 420), rings at 96.75, 98.25, 104.25 and
    // 105.75 pixels, the last one transparent.
    const menu_geometry::Mesh& disc = parts[4];
    // One centre vertex and 4 rings of 160 make 641. The indices are a fan of 160 triangles around
    // the centre plus 3 bands of 160 quads with 6 indices each, 3360 in all.
    ASSERT_EQ(disc.vertices.size(), 641u);
    EXPECT_EQ(disc.indices.size(), size_t(160 * 3 + 3 * 160 * 6));
    EXPECT_FLOAT_EQ(disc.vertices[0].position.x, 1280);
    EXPECT_FLOAT_EQ(disc.vertices[0].position.y, 420);
    // Neighbouring rings 1.5 pixels apart form soft edges: dark blue turns to white between the
    // first two, and white fades out between the last two. The 6 pixels in the middle are the
    // solid white border.
    const float radii[4] = {96.75f, 98.25f, 104.25f, 105.75f};
    for (int ring = 0; ring < 4; ++ring) {
        // Index 0 is the centre, so ring n starts at 1 + n * 160. For ring 3 the vertex a quarter
        // turn on is 521.
        const SDL_Vertex& v = disc.vertices[size_t(1 + ring * 160 + 40)];  // a quarter turn: straight down
        EXPECT_NEAR(v.position.y - 420, radii[ring], 1e-3) << ring;
        EXPECT_NEAR(v.position.x, 1280, 1e-3);
        EXPECT_FLOAT_EQ(v.color.a, ring == 3 ? 0.0f : 0.5f);
        // The inner ring is the centre's dark blue, the others white.
        EXPECT_FLOAT_EQ(v.color.r, ring == 0 ? 11 / 255.0f : 1.0f);
        EXPECT_FLOAT_EQ(v.color.g, ring == 0 ? 16 / 255.0f : 1.0f);
        EXPECT_FLOAT_EQ(v.color.b, ring == 0 ? 38 / 255.0f : 1.0f);
    }
    // The centre has the colour of the inner ring, so the fan between them is one flat colour.
    EXPECT_FLOAT_EQ(disc.vertices[0].color.r, 11 / 255.0f);
    EXPECT_FLOAT_EQ(disc.vertices[0].color.g, 16 / 255.0f);
    EXPECT_FLOAT_EQ(disc.vertices[0].color.b, 38 / 255.0f);
}

// The versus layer on the software renderer: fully shown, copied from the
// picture it keeps, over any background and at a new size, with the pixels
// its triangles draw; while it fades, and on other renderers, drawn by its
// triangles.
TEST(VersusLayer, CopiedOnlyFullyShownOnTheSoftwareRendererWithTheTrianglesPixels) {
    SDL_Surface* surface = SDL_CreateSurface(640, 360, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    // Eight bands of 80 pixels cover the 640 of the surface, without blending so that the previous
    // picture is wiped. The argument k shifts red and blue, so a kept picture that had caught the
    // old background would show up as a difference.
    auto background = [&](int k) {
        for (int band = 0; band < 8; ++band) {
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(r, Uint8(30 * band + 40 * k), Uint8(200 - 20 * band), Uint8(90 + 50 * k), 255);
            const SDL_FRect f{float(80 * band), 0, 80, 360};
            SDL_RenderFillRect(r, &f);
        }
    };
    auto shot = [&] { return test_support::render_pixels(r); };
    // The reference: the layer's triangles drawn straight in.
    auto reference = [&](int w, int h, float fade) {
        // Geometry without a texture uses the renderer's draw blend mode. The background leaves it
        // at none, with which faded triangles and soft edges would overwrite what is below them.
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        for (const menu_geometry::Mesh& m : menu_geometry::versus(w, h, fade))
            SDL_RenderGeometry(r, nullptr, m.vertices.data(), int(m.vertices.size()), m.indices.data(), int(m.indices.size()));
    };
    struct Case {
        const char* what;
        int w, h, under;
        float fade;
        // The renderer is a software one throughout. The software field is only what Draw is told,
        // so false tests the path for other renderers; copied is the path expected.
        bool software, copied;
    } cases[] = {
        {"fully shown", 640, 360, 0, 1.0f, true, true},
        {"fully shown over another picture", 640, 360, 1, 1.0f, true, true},
        {"fading", 640, 360, 1, 0.5f, true, false},
        {"fully shown on another renderer", 640, 360, 0, 1.0f, false, false},
        {"fully shown at another size", 400, 300, 1, 1.0f, true, true},
        {"fully shown at the first size again", 640, 360, 0, 1.0f, true, true},
        {"fully shown at another width alone", 480, 360, 1, 1.0f, true, true},
        {"fully shown at another height alone", 480, 270, 0, 1.0f, true, true},
    };
    // One layer serves all the cases, so their order matters. It meets a new size, the first size
    // again, then a change of width alone and of height alone, so a kept picture checked against
    // only one dimension would be caught.
    VersusLayer layer;
    for (const Case& c : cases) {
        background(c.under);
        reference(c.w, c.h, c.fade);
        const std::vector<Uint8> want = shot();
        // The background is drawn again to wipe the reference. Where the layer is smaller than the
        // surface, the rest must still show this background.
        background(c.under);
        // An unusual colour, so that Draw has to put back what it found. Its four parts add up to
        // the 10 checked below.
        SDL_SetRenderDrawColor(r, 1, 2, 3, 4);
        layer.Draw(r, c.w, c.h, c.fade, c.software);
        const std::vector<Uint8> got = shot();
        EXPECT_EQ(layer.copied(), c.copied) << c.what;
        Uint8 colour[4] = {};
        SDL_GetRenderDrawColor(r, &colour[0], &colour[1], &colour[2], &colour[3]);
        EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 10) << c.what << ": the renderer's colour as it was";
        int worst = 0;
        // The largest difference of any colour byte must be 0, so a near match fails. The fourth
        // byte of each pixel is left out, as the XRGB8888 target carries no alpha.
        for (size_t i = 0; i < got.size(); ++i)
            if (i % 4 != 3) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        EXPECT_EQ(worst, 0) << c.what;
    }
    // The layer lets go of what it keeps while the renderer still exists, and the renderer goes
    // before the surface it draws into.
    layer.Release();
    SDL_DestroyRenderer(r);
    SDL_DestroySurface(surface);
}

} // namespace
