/*
 * Turns plain values into RML strings for the page rows, the key hints, the overlay's cards and
 * the network cells. The functions keep no state and touch no document; set_language(), for one,
 * puts hint_line() into its element itself. Labels, values and titles are escaped on the way in,
 * while class names and widths go in raw, so callers must pass those as valid markup. The ids
 * "r0", "r1" and so on tie rows to the input code: move2d() finds elements by them and
 * menu_listener reads the index back.
 */
#include "ui/menu/markup.h"

#include "ui/tr/tr.h"

#include <cstring>

// Goes through the input once, so the "&" of an entity it wrote isn't escaped again. Text escaped
// twice does show its entities: "<" becomes "&lt;" and then "&amp;lt;".
std::string menu_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

// `extra` goes in unescaped and may hold several classes parted by spaces. An index of 2 that is
// selected, with extra "tile", gives class="row tile selected" id="r2".
std::string menu_row(int index, int selected, const std::string& extra) {
    std::string out = "class=\"row";
    if (!extra.empty()) out += " " + extra;
    if (index == selected) out += " selected";
    out += "\" id=\"r" + std::to_string(index) + "\"";
    return out;
}

std::string key_span(const std::string& name) { return "<span class=\"key\">" + menu_escape(name) + "</span>"; }

namespace menu_markup {

std::string rows(const menu_page& page, int selected, bool capture) {
    std::string out;
    for (size_t i = 0; i < page.rows.size(); ++i) {
        const menu_item& row = page.rows[i];
        // The id is the index in page.rows, and info rows are counted too, so the number can be
        // used on the page directly.
        out += "<div id=\"r" + std::to_string(i) + "\" class=\"row";
        if (row.info) out += " info";
        if (row.heading) out += " heading";
        if (row.sub) out += " sub";
        if (row.big) out += " big";
        if (int(i) == selected) out += " selected";
        out += "\"><span class=\"label\">" + menu_escape(row.label) + "</span>";
        if (row.value) {
            // During a capture the selected row's value isn't being stepped, so its arrows go.
            // Rows without `change` never have any.
            bool arrows = row.change && !(capture && int(i) == selected);
            out += "<span class=\"value\">";
            if (arrows) out += "<span class=\"arrow back\">&lt;&nbsp;&nbsp;</span>";
            out += menu_escape(row.value());
            if (arrows) out += "<span class=\"arrow\">&nbsp;&nbsp;&gt;</span>";
            out += "</span>";
        }
        out += "</div>";
        if (row.status) {
            std::string status = row.status();
            if (!status.empty()) {
                bool good = row.status_good && row.status_good();
                // A status line has no id and carries the class "info", so hovering or clicking it
                // selects nothing and the numbering of the rows stays whole. Without a status_good
                // function it counts as an error.
                out += std::string("<div class=\"row info ") + (good ? "good" : "error") + "\"><span class=\"label\">" +
                       menu_escape(status) + "</span></div>";
            }
        }
    }
    return out;
}

// Starts at 1 to leave out the bottom page: "Paused", "Video", "Filter" give "Video  /  Filter",
// and a single page gives an empty text.
std::string crumb(const std::vector<menu_page>& pages) {
    std::string out;
    for (size_t i = 1; i < pages.size(); ++i) {
        if (i > 1) out += "  /  ";
        out += pages[i].title;
    }
    return menu_escape(out);
}

std::string hint_line() {
    struct Group {
        std::string first, second, verb;
    };
    const Group groups[] = {
        {tr::KEYS_ARROWS, tr::KEYS_DPAD, tr::HINT_CHOOSE},
        {tr::KEYS_LEFT_RIGHT, "", tr::HINT_CHANGE},
        {"Enter", "A", tr::HINT_SELECT},
        {"Esc", "B", tr::HINT_BACK},
    };
    // Each group stays on one line; a line that wraps breaks only between
    // groups, after the gap, so no second line starts indented.
    std::string out;
    for (const Group& g : groups) {
        if (!out.empty()) out += "&nbsp;&nbsp; ";
        out += "<span class=\"group\">" + key_span(g.first);
        // An empty `second` leaves out the slash and the second key, as in the left/right group.
        if (!g.second.empty()) out += " / " + key_span(g.second);
        out += " " + menu_escape(g.verb) + "</span>";
    }
    return out;
}

std::string notice(const std::string& title, const std::string& sub, const std::string& small) {
    if (title.empty()) return {};
    // The "spin" box stays empty: draw_spinner() looks it up and draws the ring at its place.
    std::string out = "<div class=\"card\"><div class=\"spin\"></div><div class=\"title\">" + menu_escape(title) + "</div>";
    if (!sub.empty()) out += "<div class=\"sub\">" + menu_escape(sub) + "</div>";
    if (!small.empty()) out += "<div class=\"small\">" + menu_escape(small) + "</div>";
    return out + "</div>";
}

std::string banner(const std::string& title, const std::string& sub, const std::string& key) {
    if (title.empty()) return {};
    std::string out = "<div class=\"in\"><div class=\"title\">" + menu_escape(title);
    if (!key.empty()) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Only a single byte that is no ASCII letter or digit counts as a sign, such as "/".
        // "Enter" or a character of several UTF-8 bytes doesn't. The cast keeps bytes above 127
        // from being negative.
        bool sign = key.size() == 1 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        out += std::string("<span class=\"button\"><span class=\"k") + (sign ? " sign" : "") + "\">" + menu_escape(key) +
               "</span></span>";
    }
    out += "</div>";
    if (!sub.empty()) out += "<div class=\"sub\">" + menu_escape(sub) + "</div>";
    return out + "</div>";
}

// The result points into `text`, which must outlive it. Reading text[n] is in range because n
// starts at limit, below the size. With two 3-byte letters and a limit of 4, byte 4 continues the
// second letter, so n falls to 3 and one letter is left.
std::string_view snippet(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    // Back off while the byte after the cut continues a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Works on unescaped text; cutting after menu_escape() could split an entity. Eleven ASCII letters
// give nine and the ellipsis, which is 3 bytes itself, so the result can be 12 bytes long.
std::string cut_name(const std::string& name) {
    if (name.size() <= 10) return name;
    return std::string(snippet(name, 9)) + "\xE2\x80\xA6";
}

} // namespace menu_markup

std::string net_cell(const std::string& label, const std::string& value, int width, const std::string& classes) {
    std::string out = "<div class=\"c " + classes + "\" style=\"width: " + std::to_string(width) + "dp;\">";
    if (!label.empty()) out += "<span class=\"l\">" + menu_escape(label) + "</span>";
    return out + "<span class=\"v\">" + menu_escape(value) + "</span></div>";
}

namespace {
// The codes that have a flag sprite: ISO 3166-1 alpha-2 and a few more.
constexpr const char kFlagCodes[] =
    "ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by bz ca cc "
    "cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ec ee eg eh er es et eu fi fj fk fm fo fr "
    "ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im in io iq ir is it je jm jo "
    "jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms "
    "mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pc pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs "
    "ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn to tr tt tv tw tz "
    "ua ug um un us uy uz va vc ve vg vi vn vu wf ws xk xx ye yt za zm zw";
} // namespace

// Setting bit 0x20 makes ASCII capitals small, so "KR" finds "kr". The step of 3 relies on each
// code in the table being two letters and one space. Only a pair found there gets into the markup,
// so it needs no escaping.
std::string flag_img(const std::string& code) {
    if (code.size() != 2) return {};
    char a = char(code[0] | 0x20), b = char(code[1] | 0x20);
    for (size_t i = 0; i + 1 < sizeof kFlagCodes - 1; i += 3)
        if (kFlagCodes[i] == a && kFlagCodes[i + 1] == b)
            return std::string("<img class=\"vflag\" sprite=\"flag-") + a + b + "\"/>";
    return {};
}

// `side` becomes a class name as it is; only `text` is escaped.
std::string versus_footer(const std::string& side, const std::string& text) {
    if (text.empty()) return {};
    return "<div class=\"ft " + side + "\">" + menu_escape(text) + "</div>";
}
