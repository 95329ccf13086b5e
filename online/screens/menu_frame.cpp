// The pieces every activity screen is built from: the steps widget, the
// key-hint footer, letter boxes and flags.
#include "online/screens/online_menu.h"

#include "ui/menu/markup.h"

#include <cctype>

namespace online_menu {

// Turns plain values into markup strings: a row of step dots, a key-hint footer, a row of
// character boxes and a flag image. The functions keep no state of their own, so a renderer can
// call them on each draw. Labels, hints and typed characters pass through menu_escape, while class
// text (`kind`, `filled`, `classes`) goes in as it is and must be plain.
std::string render_steps(const std::vector<Step>& steps)
{
    static const char* const suffix[4] = {"", " now", " done", " bad"};
    static const char* const dot[4] = {"", "<div class=\"pip\"></div>", "<img src=\"check.bmp\"/>", "\xC3\x97"};
    std::string out = "<div class=\"steps\">";
    for (size_t i = 0; i < steps.size(); ++i) {
        // The joining line takes its look from the step before it: states 2, 1, 0 give one done
        // line, then a plain one.
        if (i > 0)
            out += steps[i - 1].state == 2 ? "<div class=\"ln done\"></div>" : "<div class=\"ln\"></div>";
        // A state outside 0..3 is drawn as 0, which keeps the index inside both tables.
        int s = steps[i].state >= 0 && steps[i].state < 4 ? steps[i].state : 0;
        out += std::string("<div class=\"st") + suffix[s] + "\"><div class=\"dot\">" + dot[s] +
               "</div><div class=\"lbl\">" + menu_escape(steps[i].label) + "</div></div>";
    }
    return out + "</div>";
}

std::string key_hints_rml(bool pad, const KeyHint* hints, size_t count)
{
    std::string out = "<div class=\"foot\">";
    for (size_t i = 0; i < count; ++i) {
        const char* name = pad ? hints[i].pad : hints[i].key;
        // A hint with no name for the current device is skipped.
        if (!name || !*name)
            continue;
        out += "<div class=\"hint\"><div class=\"key\">" + menu_escape(name) + "</div><div>" +
               menu_escape(hints[i].text.str()) + "</div></div>";
    }
    return out + "</div>";
}

std::string typed_code_rml(const std::string& text, size_t boxes, const std::string& kind, bool caret, bool dash,
                           const std::string& filled)
{
    std::string out = "<div class=\"codes";
    if (kind == "nm")
        out += " name";
    out += "\">";
    for (size_t i = 0; i < boxes; ++i) {
        if (i == 3 && dash)
            out += kind == "big" ? "<div class=\"dash y\"></div>" : "<div class=\"dash\"></div>";
        std::string cls = "box";
        if (!kind.empty())
            cls += " " + kind;
        std::string content;
        // Each box takes one byte. The caret stands in the first empty box, so a full row shows
        // none.
        if (i < text.size()) {
            if (!filled.empty())
                cls += " " + filled;
            content = menu_escape(std::string(1, text[i]));
        } else if (caret && i == text.size()) {
            cls += " on";
            content = "<div class=\"caret\"></div>";
        }
        out += "<div class=\"" + cls + "\">" + content + "</div>";
    }
    return out + "</div>";
}

std::string flag_sprite_rml(const std::string& country, const std::string& classes)
{
    // One list of countries with a flag: the overlay's.
    if (country.size() != 2 || flag_img(country).empty())
        return {};
    std::string code;
    for (char c : country)
        code += char(std::tolower(static_cast<unsigned char>(c)));
    return "<img class=\"" + classes + "\" sprite=\"flag-" + code + "\"/>";
}

}  // namespace online_menu
