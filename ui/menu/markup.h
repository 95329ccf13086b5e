// The menu's markup as text: every piece of RML the menu and the overlay set
// is built here from plain values, so it can be read and tested without a
// document.
#pragma once

#include "ui/menu/menu_page.h"

#include <string>
#include <string_view>

// "<", ">" and "&" as entities; every other byte, quotes included, as it is.
std::string menu_escape(const std::string& text);

// The attribute text of a custom screen's row element:
// class="row[ extra][ selected]" id="rINDEX".
std::string menu_row(int index, int selected, const std::string& extra);

// One key name of the key-hint line: <span class="key">name</span>.
std::string key_span(const std::string& name);

namespace menu_markup {

// The rows of a page of rows, with status lines; `capture` drops the arrows
// of the selected row.
std::string rows(const menu_page& page, int selected, bool capture);

// The crumb: the titles above the bottom page, joined by "  /  ", escaped.
std::string crumb(const std::vector<menu_page>& pages);

// The key-hint line in the current language: four groups (class "group"),
// each kept on one line.
std::string hint_line();

// The notice card's content; empty for an empty title.
std::string notice(const std::string& title, const std::string& sub, const std::string& small);

// The banner's content; empty for an empty title.
std::string banner(const std::string& title, const std::string& sub, const std::string& key);

// A name longer than 10 bytes cut to at most 9 bytes and "…", never inside a
// UTF-8 character.
std::string cut_name(const std::string& name);

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view snippet(std::string_view text, size_t limit);

} // namespace menu_markup

// One network cell: <div class="c CLASSES" style="width: Ndp;">, an optional
// label span "l" and the value span "v".
std::string net_cell(const std::string& label, const std::string& value, int width, const std::string& classes);

// The flag image of a two-letter country code that has a flag; empty otherwise.
std::string flag_img(const std::string& code);

// A versus card side's footer; empty for an empty text.
std::string versus_footer(const std::string& side, const std::string& text);
