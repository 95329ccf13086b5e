// The network line: one line with a coloured dot while an activity connects,
// or status cells during an online match or while watching one.
#include "ui/menu/rml_state.h"

#include "ui/tr/tr.h"

#include <algorithm>
#include <cstdio>

// Puts the network line into the overlay's "net" element. Both set_net forms turn their input into
// markup and a class list and end in show_net: the plain one wraps a text, the other has
// net_markup lay out cells. show_net joins markup and classes into net_key, so repeating the same
// state leaves the element alone while a change of colour by itself still gets through.
void game_menu::show_net(const std::string& markup, const char* classes) {
    std::string key = markup + "\n" + classes;
    if (!rml->overlay_doc || key == net_key) return;
    net_key = key;
    if (Rml::Element* net = rml->overlay("net")) {
        net->SetInnerRML(markup);
        net->SetClassNames(classes);
    }
}

// Empty text gives empty markup, without even the dot, which blanks the line.
void game_menu::set_net(const std::string& text, int quality) {
    std::string markup = text.empty() ? std::string() : "<span class=\"dot\"></span>" + menu_escape(text);
    show_net(markup, quality < 1 ? "plain good" : quality == 1 ? "plain fair" : "plain poor");
}

namespace {

std::string format(const char* f, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

} // namespace

// `classes` receives a string literal, so the pointer stays valid after the return.
std::string game_menu::net_markup(const net_cells& c, bool mono, const char** classes) {
    const char* dot = mono ? "\xE2\x97\x8F" : "\xE2\x80\xA2";  // U+25CF, U+2022
    const bool playing = !c.watching;
    std::string eye, next, mid;
    // The count is capped: 120000 watchers read as 99999.
    if (playing && c.watchers > 0) eye = net_cell(tr::CELL_WATCHING, std::to_string(std::min(c.watchers, 99999)), 112, "eye");
    if (!c.next.empty()) next = net_cell(tr::ROOM2_TAG_NEXT, menu_markup::cut_name(c.next), 150, c.next_me ? "next me" : "next");
    if (c.watching && !c.mid.empty()) mid = net_cell("", c.mid, 220, "mid");

    if (c.watching) {
        std::string watching = c.watchers <= 0 ? std::string(tr::CELL_WATCHING)
                                               : tr::fill(tr::CELL_WATCHING_N, {{"n", std::to_string(std::min(c.watchers, 99999))}});
        *classes = c.quality < 1 ? "cells good" : "cells fair";
        // A watcher's line is never "poor": a quality of 2 still comes out as "cells fair".
        return "<div class=\"row\"><div class=\"c name\" style=\"width: 166dp;\"><span class=\"v\">" + menu_escape(watching) +
               "</span><span class=\"dot\">" + dot + "</span></div>" + mid + next + "</div>";
    }

    std::string out;
    // The sign in "%+.1f" tells ahead from behind: 2 reads "+2.0", -2 reads "-2.0".
    if (c.detailed && !c.interrupted)
        out += "<div class=\"row two\">" + net_cell(tr::CELL_JITTER, format("%.0f", c.jitter), 92, "") +
               net_cell(tr::CELL_RB_AVG, format("%.1f", c.rb_avg), 92, "") + net_cell(tr::CELL_AHEAD, format("%+.1f", c.ahead), 86, "") +
               net_cell(tr::CELL_FRAME, format("%.1f", c.frame_ms), 92, "") + "</div>";
    // The name is cut before it is escaped; the other way round the cut could fall inside an
    // entity.
    out += "<div class=\"row\"><div class=\"c name\" style=\"width: 118dp;\"><span class=\"v\">" +
           menu_escape(menu_markup::cut_name(c.name)) + "</span><span class=\"dot\">" + dot + "</span></div>";
    // While interrupted, one cell stands in for ping, delay and rollbacks.
    if (c.interrupted)
        out += net_cell("", tr::CELL_INTERRUPTED, 222, "lost");
    else
        out += net_cell(tr::CELL_PING, std::to_string(std::min(c.ping_ms, 9999)), 86, "") +
               net_cell(tr::CELL_DELAY, std::to_string(c.delay), 76, "") + net_cell(tr::CELL_RB, std::to_string(c.rollbacks), 50, "");
    out += net_cell("", c.relay ? tr::CELL_RELAY : tr::CELL_DIRECT, 78, c.relay ? "via relay" : "via direct");
    // `eye` and `next` are empty when they don't apply, so they are appended without a test.
    out += eye + next + "</div>";
    *classes = c.interrupted ? "cells poor" : c.quality < 1 ? "cells good" : c.quality == 1 ? "cells fair" : "cells poor";
    return out;
}

void game_menu::set_net(const net_cells& cells) {
    const char* classes = "";
    std::string markup = net_markup(cells, rml->mono_font, &classes);
    show_net(markup, classes);
}
