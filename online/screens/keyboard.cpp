// Typed fields and the on-screen keyboard: the alphabets each field keeps,
// typing from keys, text input and the clipboard, and the keyboard's markup.
#include "online/screens/form_entry.h"

#include "ui/menu/markup.h"

namespace online_menu {

const std::string address_alphabet = "0123456789.:abcdefghijklmnopqrstuvwxyz-[]";
// The on-screen keys leave out the blank and "?": both are typed on a
// physical keyboard only.
const std::string name_keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!.0123456789-";
const std::string address_keys = "0123456789.:ABCDEFGHIJKLMNOPQRSTUVWXYZ-[]";
const std::string room_name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-!?'";
const std::string room_name_keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!.0123456789-'";

std::string keyboard_rml(const std::string& keys, size_t per_row, int selected, bool with_ok, const std::string& kind)
{
    const size_t n = keys.size();
    const size_t rows = (n + 1 + (with_ok ? 1 : 0)) / per_row + 1;
    std::string out = "<div class=\"kb " + kind + "\">";
    size_t next = 0;
    for (size_t r = 0; r < rows; ++r) {
        out += "<div class=\"kbrow\">";
        for (size_t k = 0; k < per_row && next < n; ++k, ++next)
            out += "<div " + menu_row(int(next), selected, "k") + ">" + menu_escape(std::string(1, keys[next])) +
                   "</div>";
        if (r + 1 == rows) {
            out += "<div " + menu_row(int(n), selected, "k wide") + ">" + menu_escape(tr::text(tr::KEY_DELETE)) +
                   "</div>";
            if (with_ok)
                out += "<div " + menu_row(int(n) + 1, selected, "k ok") + ">" + menu_escape(tr::text(tr::KEY_OK)) +
                       "</div>";
        }
        out += "</div>";
    }
    return out + "</div>";
}

namespace form {

namespace {

// The next character of UTF-8 text as the one byte a field may keep: ASCII as
// it is; the full-width forms an East Asian input method types (U+FF01 to
// U+FF5E, and the ideographic space) as their ASCII letters; anything else
// as 0, a character no field keeps. A character is always taken whole, so no
// field ever holds part of one.
char next_char(const std::string& s, size_t& at)
{
    const auto b = static_cast<unsigned char>(s[at]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (at + len > s.size())
        len = s.size() - at;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if ((c & 0xC0) != 0x80) {  // a broken sequence: drop its lead byte only
            len = 1;
            cp = 0;
            break;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    at += len;
    if (len == 1)
        return b < 0x80 ? char(b) : 0;
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        return char(cp - 0xFEE0);
    if (cp == 0x3000)
        return ' ';
    return 0;
}

}  // namespace

bool type_into(Entry& e, const std::string& alphabet, size_t limit, const std::string& typed)
{
    bool added = false;
    for (size_t at = 0; at < typed.size();) {
        char c = next_char(typed, at);
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c == 0 || alphabet.find(c) == std::string::npos || e.text.size() >= limit)
            continue;
        e.text += c;
        added = true;
    }
    if (added)
        e.problem.clear();
    return added;
}

void paste_into(Entry& e, const std::string& alphabet, size_t limit)
{
    char* text = SDL_GetClipboardText();
    if (!text)
        return;
    type_into(e, alphabet, limit, text);
    SDL_free(text);
}

void delete_last(Entry& e)
{
    if (!e.text.empty())
        e.text.pop_back();
}

bool entry_event(game_menu& menu, Entry& e, const std::string& alphabet, size_t limit, const SDL_Event& ev,
                 const std::function<void()>& on_ok, const std::function<void()>& on_back,
                 const std::function<void()>& on_typed)
{
    if (ev.type == SDL_EVENT_KEY_DOWN) {
        const SDL_Keymod mod = ev.key.mod;
        if (ev.key.scancode == SDL_SCANCODE_BACKSPACE) {
            delete_last(e);
            e.problem.clear();
            return true;
        }
        if (ev.key.repeat)
            return true;
        if (ev.key.scancode == SDL_SCANCODE_RETURN || ev.key.scancode == SDL_SCANCODE_KP_ENTER) {
            on_ok();
            return true;
        }
        if (ev.key.scancode == SDL_SCANCODE_ESCAPE) {
            on_back();
            return true;
        }
        if (ev.key.scancode == SDL_SCANCODE_V && (mod & (SDL_KMOD_CTRL | SDL_KMOD_GUI))) {
            paste_into(e, alphabet, limit);
            on_typed();
            return true;
        }
        const SDL_Keycode k = ev.key.key;
        // The key press that left pad mode started text input, so no text
        // event follows it: type a plain letter or digit from its key code.
        if (menu.text_started && ((k >= 'a' && k <= 'z') || (k >= '0' && k <= '9')) &&
            !(mod & (SDL_KMOD_SHIFT | SDL_KMOD_CTRL | SDL_KMOD_GUI))) {
            if (type_into(e, alphabet, limit, std::string(1, char(k))))
                on_typed();
            return true;
        }
        // Printable keys arrive as text; they must not reach the menu, where
        // Space activates the selected key.
        return k >= 32 && k <= 126 && !(mod & (SDL_KMOD_CTRL | SDL_KMOD_GUI));
    }
    if (ev.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        switch (ev.gbutton.button) {
        case SDL_GAMEPAD_BUTTON_EAST:
            on_back();
            return true;
        case SDL_GAMEPAD_BUTTON_WEST:
            delete_last(e);
            e.problem.clear();
            return true;
        case SDL_GAMEPAD_BUTTON_NORTH:
            paste_into(e, alphabet, limit);
            on_typed();
            return true;
        case SDL_GAMEPAD_BUTTON_START:
            on_ok();
            return true;
        default:
            return false;
        }
    }
    if (ev.type == SDL_EVENT_TEXT_INPUT) {
        if (type_into(e, alphabet, limit, ev.text.text ? ev.text.text : ""))
            on_typed();
        return true;
    }
    return false;
}

void add_key_rows(menu_page& page, const std::string& keys, std::shared_ptr<Entry> entry,
                  const std::string& alphabet, size_t limit, std::function<void()> after)
{
    for (char c : keys) {
        menu_item row;
        row.label = std::string(1, c);
        row.activate = [entry, &alphabet, limit, c, after] {
            if (type_into(*entry, alphabet, limit, std::string(1, c)) && after)
                after();
        };
        page.rows.push_back(std::move(row));
    }
}

std::string entry_foot(const Entry& e, const std::string& keys, int selected, bool pad, const std::string& letters,
                       const tr::line& ok)
{
    std::string out;
    if (pad)
        out += keyboard_rml(keys, 14, selected, true, "name");
    else
        out += "<div class=\"typed\"><div>" + menu_escape(tr::text(tr::JUST_TYPE_IT)) +
               "</div><div class=\"small\">" + menu_escape(letters) + "</div></div>";
    if (!e.problem.empty())
        out += "<div class=\"problem\">" + menu_escape(e.problem) + "</div>";
    out += "</div>";
    const KeyHint typed[3] = {{"", "Enter", ok},
                              {"", "Backspace", tr::line(tr::HINT_DELETE)},
                              {"", "Esc", tr::line(tr::HINT_CANCEL)}};
    const KeyHint pads[4] = {{"A", "", tr::line(tr::HINT_TYPE)},
                             {"X", "", tr::line(tr::HINT_DELETE)},
                             {"Start", "", ok},
                             {"B", "", tr::line(tr::HINT_CANCEL)}};
    out += pad ? key_hints_rml(true, pads, 4) : key_hints_rml(false, typed, 3);
    return out + "</div>";
}

menu_item action_row(const std::string& label, std::function<void()> activate)
{
    menu_item row;
    row.label = label;
    row.activate = std::move(activate);
    return row;
}

}  // namespace form

}  // namespace online_menu
