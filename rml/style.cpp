#include "rml/style.h"

#include "rml/element.h"
#include "rml/interfaces.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Rml {

namespace {

using Unit = Property::Unit;

std::string_view trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower((unsigned char)c));
    return r;
}

// Splits at blanks, keeping "(...)" groups whole.
std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace((unsigned char)s[i])) ++i;
        if (i >= s.size()) break;
        size_t j = i;
        int depth = 0;
        while (j < s.size() && (depth > 0 || !std::isspace((unsigned char)s[j]))) {
            if (s[j] == '(') ++depth;
            else if (s[j] == ')') --depth;
            ++j;
        }
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool parse_number(std::string_view s, float& out, std::string_view& rest) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    if (r.ec != std::errc() || !std::isfinite(out)) return false;
    rest = std::string_view(r.ptr, size_t(e - r.ptr));
    return true;
}

bool parse_length(std::string_view s, Property& p, bool allow_auto, bool allow_none = false) {
    std::string l = lower(trim(s));
    if (allow_auto && l == "auto") { p.unit = Unit::Auto; return true; }
    if (allow_none && l == "none") { p.unit = Unit::None; return true; }
    std::string_view rest;
    if (!parse_number(l, p.number, rest)) return false;
    if (rest.empty()) { p.unit = p.number == 0 ? Unit::Px : Unit::Number; return p.number == 0; }
    if (rest == "px") p.unit = Unit::Px;
    else if (rest == "dp") p.unit = Unit::Dp;
    else if (rest == "em") p.unit = Unit::Em;
    else if (rest == "%") p.unit = Unit::Percent;
    else return false;
    return true;
}

struct Named { const char* name; Colourb c; };
constexpr Named kColours[] = {
    {"transparent", {0, 0, 0, 0}}, {"black", {0, 0, 0, 255}}, {"white", {255, 255, 255, 255}},
    {"red", {255, 0, 0, 255}}, {"green", {0, 128, 0, 255}}, {"lime", {0, 255, 0, 255}}, {"blue", {0, 0, 255, 255}},
    {"yellow", {255, 255, 0, 255}}, {"gray", {128, 128, 128, 255}}, {"grey", {128, 128, 128, 255}},
    {"orange", {255, 165, 0, 255}}, {"silver", {192, 192, 192, 255}}, {"navy", {0, 0, 128, 255}},
    {"purple", {128, 0, 128, 255}}, {"teal", {0, 128, 128, 255}}, {"aqua", {0, 255, 255, 255}},
    {"fuchsia", {255, 0, 255, 255}}, {"maroon", {128, 0, 0, 255}}, {"olive", {128, 128, 0, 255}},
};

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower((unsigned char)c));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

using KeywordTable = std::initializer_list<std::pair<const char*, uint8_t>>;

bool parse_keyword(std::string_view s, KeywordTable table, Property& p) {
    std::string l = lower(trim(s));
    for (auto& [name, v] : table)
        if (l == name) { p.unit = Unit::Keyword; p.keyword = v; return true; }
    return false;
}

#define KW(e, v) {e, uint8_t(v)}
const KeywordTable kDisplay = {KW("none", Style::Display::None), KW("block", Style::Display::Block), KW("inline", Style::Display::Inline),
                               KW("inline-block", Style::Display::InlineBlock), KW("flex", Style::Display::Flex)};
const KeywordTable kPosition = {KW("static", Style::Position::Static), KW("relative", Style::Position::Relative),
                                KW("absolute", Style::Position::Absolute), KW("fixed", Style::Position::Fixed)};
const KeywordTable kVisibility = {KW("visible", Style::Visibility::Visible), KW("hidden", Style::Visibility::Hidden)};
const KeywordTable kPointerEvents = {KW("auto", Style::PointerEvents::Auto), KW("none", Style::PointerEvents::None)};
const KeywordTable kOverflow = {KW("visible", Style::Overflow::Visible), KW("hidden", Style::Overflow::Hidden),
                                KW("auto", Style::Overflow::Auto), KW("scroll", Style::Overflow::Scroll)};
const KeywordTable kFontStyle = {KW("normal", Style::FontStyle::Normal), KW("italic", Style::FontStyle::Italic)};
const KeywordTable kTextAlign = {KW("left", Style::TextAlign::Left), KW("right", Style::TextAlign::Right),
                                 KW("center", Style::TextAlign::Center), KW("justify", Style::TextAlign::Justify)};
const KeywordTable kWhiteSpace = {KW("normal", Style::WhiteSpace::Normal), KW("pre", Style::WhiteSpace::Pre),
                                  KW("nowrap", Style::WhiteSpace::Nowrap), KW("pre-wrap", Style::WhiteSpace::Prewrap),
                                  KW("pre-line", Style::WhiteSpace::Preline)};
const KeywordTable kTextWrap = {KW("wrap", Style::TextWrap::Wrap), KW("pretty", Style::TextWrap::Pretty)};
const KeywordTable kTextOverflow = {KW("clip", Style::TextOverflow::Clip), KW("ellipsis", Style::TextOverflow::Ellipsis)};
const KeywordTable kVerticalAlign = {KW("baseline", Style::VerticalAlign::Baseline), KW("middle", Style::VerticalAlign::Middle),
                                     KW("top", Style::VerticalAlign::Top), KW("bottom", Style::VerticalAlign::Bottom),
                                     KW("text-top", Style::VerticalAlign::TextTop), KW("text-bottom", Style::VerticalAlign::TextBottom),
                                     KW("sub", Style::VerticalAlign::Sub), KW("super", Style::VerticalAlign::Super)};
const KeywordTable kFlexDirection = {KW("row", Style::FlexDirection::Row), KW("row-reverse", Style::FlexDirection::RowReverse),
                                     KW("column", Style::FlexDirection::Column), KW("column-reverse", Style::FlexDirection::ColumnReverse)};
const KeywordTable kFlexWrap = {KW("nowrap", Style::FlexWrap::Nowrap), KW("wrap", Style::FlexWrap::Wrap),
                                KW("wrap-reverse", Style::FlexWrap::WrapReverse)};
const KeywordTable kJustify = {KW("flex-start", Style::Justify::FlexStart), KW("start", Style::Justify::FlexStart),
                               KW("flex-end", Style::Justify::FlexEnd), KW("end", Style::Justify::FlexEnd),
                               KW("center", Style::Justify::Center), KW("space-between", Style::Justify::SpaceBetween),
                               KW("space-around", Style::Justify::SpaceAround), KW("space-evenly", Style::Justify::SpaceEvenly)};
const KeywordTable kAlign = {KW("auto", Style::Align::Auto), KW("flex-start", Style::Align::FlexStart), KW("start", Style::Align::FlexStart),
                             KW("flex-end", Style::Align::FlexEnd), KW("end", Style::Align::FlexEnd), KW("center", Style::Align::Center),
                             KW("stretch", Style::Align::Stretch), KW("baseline", Style::Align::Baseline)};
#undef KW

enum class Kind : uint8_t { Length, LengthAuto, LengthNone, Colour, Number, Keyword, FontFamily, FontWeight, LineHeight, ZIndex, Decorator };

struct PropDef {
    const char* name;
    PropertyId id;
    Kind kind;
    const KeywordTable* table = nullptr;
};

const PropDef kProps[] = {
    {"color", PropertyId::Color, Kind::Colour},
    {"background-color", PropertyId::BackgroundColor, Kind::Colour},
    {"border-top-width", PropertyId::BorderTopWidth, Kind::Length},
    {"border-right-width", PropertyId::BorderRightWidth, Kind::Length},
    {"border-bottom-width", PropertyId::BorderBottomWidth, Kind::Length},
    {"border-left-width", PropertyId::BorderLeftWidth, Kind::Length},
    {"border-top-color", PropertyId::BorderTopColor, Kind::Colour},
    {"border-right-color", PropertyId::BorderRightColor, Kind::Colour},
    {"border-bottom-color", PropertyId::BorderBottomColor, Kind::Colour},
    {"border-left-color", PropertyId::BorderLeftColor, Kind::Colour},
    {"padding-top", PropertyId::PaddingTop, Kind::Length},
    {"padding-right", PropertyId::PaddingRight, Kind::Length},
    {"padding-bottom", PropertyId::PaddingBottom, Kind::Length},
    {"padding-left", PropertyId::PaddingLeft, Kind::Length},
    {"margin-top", PropertyId::MarginTop, Kind::LengthAuto},
    {"margin-right", PropertyId::MarginRight, Kind::LengthAuto},
    {"margin-bottom", PropertyId::MarginBottom, Kind::LengthAuto},
    {"margin-left", PropertyId::MarginLeft, Kind::LengthAuto},
    {"width", PropertyId::Width, Kind::LengthAuto},
    {"height", PropertyId::Height, Kind::LengthAuto},
    {"min-width", PropertyId::MinWidth, Kind::Length},
    {"max-width", PropertyId::MaxWidth, Kind::LengthNone},
    {"min-height", PropertyId::MinHeight, Kind::Length},
    {"max-height", PropertyId::MaxHeight, Kind::LengthNone},
    {"top", PropertyId::Top, Kind::LengthAuto},
    {"right", PropertyId::Right, Kind::LengthAuto},
    {"bottom", PropertyId::Bottom, Kind::LengthAuto},
    {"left", PropertyId::Left, Kind::LengthAuto},
    {"position", PropertyId::Position, Kind::Keyword, &kPosition},
    {"display", PropertyId::Display, Kind::Keyword, &kDisplay},
    {"visibility", PropertyId::Visibility, Kind::Keyword, &kVisibility},
    {"pointer-events", PropertyId::PointerEvents, Kind::Keyword, &kPointerEvents},
    {"opacity", PropertyId::Opacity, Kind::Number},
    {"overflow-x", PropertyId::OverflowX, Kind::Keyword, &kOverflow},
    {"overflow-y", PropertyId::OverflowY, Kind::Keyword, &kOverflow},
    {"font-family", PropertyId::FontFamily, Kind::FontFamily},
    {"font-size", PropertyId::FontSize, Kind::Length},
    {"font-weight", PropertyId::FontWeight, Kind::FontWeight},
    {"font-style", PropertyId::FontStyle, Kind::Keyword, &kFontStyle},
    {"line-height", PropertyId::LineHeight, Kind::LineHeight},
    {"text-align", PropertyId::TextAlign, Kind::Keyword, &kTextAlign},
    {"white-space", PropertyId::WhiteSpace, Kind::Keyword, &kWhiteSpace},
    {"text-wrap", PropertyId::TextWrap, Kind::Keyword, &kTextWrap},
    {"text-overflow", PropertyId::TextOverflow, Kind::Keyword, &kTextOverflow},
    {"vertical-align", PropertyId::VerticalAlign, Kind::Keyword, &kVerticalAlign},
    {"z-index", PropertyId::ZIndex, Kind::ZIndex},
    {"decorator", PropertyId::Decorator, Kind::Decorator},
    {"flex-direction", PropertyId::FlexDirection, Kind::Keyword, &kFlexDirection},
    {"flex-wrap", PropertyId::FlexWrap, Kind::Keyword, &kFlexWrap},
    {"justify-content", PropertyId::JustifyContent, Kind::Keyword, &kJustify},
    {"align-items", PropertyId::AlignItems, Kind::Keyword, &kAlign},
    {"align-self", PropertyId::AlignSelf, Kind::Keyword, &kAlign},
    {"flex-grow", PropertyId::FlexGrow, Kind::Number},
    {"flex-shrink", PropertyId::FlexShrink, Kind::Number},
    {"flex-basis", PropertyId::FlexBasis, Kind::LengthAuto},
    {"row-gap", PropertyId::RowGap, Kind::Length},
    {"column-gap", PropertyId::ColumnGap, Kind::Length},
};

const PropDef* find_prop(std::string_view name) {
    for (const PropDef& d : kProps)
        if (name == d.name) return &d;
    return nullptr;
}

bool parse_value(const PropDef& d, std::string_view v, Property& p, const std::string& base_path) {
    v = trim(v);
    switch (d.kind) {
    case Kind::Length: return parse_length(v, p, false);
    case Kind::LengthAuto: return parse_length(v, p, true);
    case Kind::LengthNone: return parse_length(v, p, false, true);
    case Kind::Colour: p.unit = Unit::Colour; return ParseColour(v, p.colour);
    case Kind::Number: {
        std::string_view rest;
        p.unit = Unit::Number;
        return parse_number(v, p.number, rest) && trim(rest).empty();
    }
    case Kind::Keyword: return parse_keyword(v, *d.table, p);
    case Kind::FontFamily: {
        // Comma-separated families, quotes dropped, kept in order, lower case.
        std::string out;
        size_t i = 0;
        while (i <= v.size()) {
            size_t j = v.find(',', i);
            if (j == std::string_view::npos) j = v.size();
            std::string_view f = trim(v.substr(i, j - i));
            if (f.size() >= 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front()) f = f.substr(1, f.size() - 2);
            if (!f.empty()) {
                if (!out.empty()) out += ',';
                out += lower(f);
            }
            i = j + 1;
        }
        p.unit = Unit::String;
        p.text = out;
        return !out.empty();
    }
    case Kind::FontWeight: {
        std::string l = lower(v);
        p.unit = Unit::Number;
        if (l == "normal") p.number = 400;
        else if (l == "bold") p.number = 700;
        else if (l == "auto") p.number = 0;
        else {
            std::string_view rest;
            if (!parse_number(l, p.number, rest) || !rest.empty() || p.number < 1 || p.number > 1000) return false;
        }
        return true;
    }
    case Kind::LineHeight: {
        std::string l = lower(v);
        if (l == "normal") { p.unit = Unit::Number; p.number = 1.2f; return true; }
        std::string_view rest;
        float n;
        if (parse_number(l, n, rest) && rest.empty()) { p.unit = Unit::Number; p.number = n; return n >= 0; }
        return parse_length(l, p, false);
    }
    case Kind::ZIndex: {
        std::string l = lower(v);
        if (l == "auto") { p.unit = Unit::Auto; return true; }
        std::string_view rest;
        p.unit = Unit::Number;
        return parse_number(l, p.number, rest) && rest.empty() && std::fabs(p.number) < 1e6f;
    }
    case Kind::Decorator: {
        std::string l = lower(v);
        if (l == "none") { p.unit = Unit::None; return true; }
        if (l.rfind("image(", 0) != 0 || v.back() != ')') return false;
        std::string_view inner = trim(v.substr(6, v.size() - 7));
        auto parts = split_blanks(inner);
        if (parts.empty()) return false;
        std::string_view src = parts[0];
        if (src.size() >= 2 && (src.front() == '"' || src.front() == '\'') && src.back() == src.front()) src = src.substr(1, src.size() - 2);
        p.unit = Unit::String;
        // A name with an extension is an image file; otherwise a sprite.
        p.text = src.find('.') != std::string_view::npos ? JoinPath(base_path, std::string(src)) : std::string(src);
        return !p.text.empty();
    }
    }
    return false;
}

// Splits a box shorthand of 1 to 4 values into top, right, bottom, left.
bool box_values(std::string_view v, std::array<std::string_view, 4>& out) {
    auto parts = split_blanks(v);
    switch (parts.size()) {
    case 1: out = {parts[0], parts[0], parts[0], parts[0]}; return true;
    case 2: out = {parts[0], parts[1], parts[0], parts[1]}; return true;
    case 3: out = {parts[0], parts[1], parts[2], parts[1]}; return true;
    case 4: out = {parts[0], parts[1], parts[2], parts[3]}; return true;
    default: return false;
    }
}

bool set_box(const char* prefix, const char* suffix, std::string_view v, PropertyDictionary& out, const std::string& base) {
    std::array<std::string_view, 4> parts;
    if (!box_values(v, parts)) return false;
    static const char* sides[4] = {"top", "right", "bottom", "left"};
    PropertyDictionary tmp;
    for (int i = 0; i < 4; ++i) {
        std::string name = std::string(prefix) + sides[i] + suffix;
        if (!ParseDeclaration(name, parts[i], tmp, nullptr, base)) return false;
    }
    for (auto& [id, p] : tmp.items) out.Set(id, p);
    return true;
}

// "border: 2px solid #fff" and its one-side forms.
bool set_border(std::string_view v, const std::vector<int>& sides, PropertyDictionary& out) {
    static const char* names[4] = {"top", "right", "bottom", "left"};
    Property width, colour;
    bool has_width = false, has_colour = false;
    for (std::string_view part : split_blanks(v)) {
        std::string l = lower(part);
        if (l == "none") { width.unit = Unit::Px; width.number = 0; has_width = true; continue; }
        if (l == "solid" || l == "dashed" || l == "dotted" || l == "double") continue;
        Property p;
        if (!has_width && parse_length(part, p, false)) { width = p; has_width = true; continue; }
        if (!has_colour && ParseColour(part, p.colour)) { p.unit = Unit::Colour; colour = p; has_colour = true; continue; }
        return false;
    }
    if (!has_width && !has_colour) return false;
    for (int s : sides) {
        if (has_width) out.Set(find_prop(std::string("border-") + names[s] + "-width")->id, width);
        if (has_colour) out.Set(find_prop(std::string("border-") + names[s] + "-color")->id, colour);
    }
    return true;
}

} // namespace

std::string JoinPath(const std::string& base_dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || base_dir.empty()) return path;
    if (base_dir.back() == '/') return base_dir + path;
    return base_dir + "/" + path;
}

void PropertyDictionary::Set(PropertyId id, Property p) {
    for (auto& [k, v] : items)
        if (k == id) { v = std::move(p); return; }
    items.emplace_back(id, std::move(p));
}

bool PropertyDictionary::Remove(PropertyId id) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].first == id) { items.erase(items.begin() + long(i)); return true; }
    return false;
}

const Property* PropertyDictionary::Get(PropertyId id) const {
    for (auto& [k, v] : items)
        if (k == id) return &v;
    return nullptr;
}

bool ParseColour(std::string_view text, Colourb& out) {
    std::string l = lower(trim(text));
    if (l.empty()) return false;
    if (l[0] == '#') {
        std::string h = l.substr(1);
        for (char c : h)
            if (hexval(c) < 0) return false;
        auto two = [&](size_t i) { return byte(hexval(h[i]) * 16 + hexval(h[i + 1])); };
        auto one = [&](size_t i) { return byte(hexval(h[i]) * 17); };
        if (h.size() == 3 || h.size() == 4) {
            out = {one(0), one(1), one(2), h.size() == 4 ? one(3) : byte(255)};
            return true;
        }
        if (h.size() == 6 || h.size() == 8) {
            out = {two(0), two(2), two(4), h.size() == 8 ? two(6) : byte(255)};
            return true;
        }
        return false;
    }
    if (l.rfind("rgb", 0) == 0) {
        size_t open = l.find('('), close = l.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return false;
        std::string_view inner(l.data() + open + 1, close - open - 1);
        float v[4] = {0, 0, 0, 255};
        int n = 0;
        size_t i = 0;
        while (i <= inner.size() && n < 5) {
            size_t j = inner.find(',', i);
            if (j == std::string_view::npos) j = inner.size();
            std::string_view part = trim(inner.substr(i, j - i));
            std::string_view rest;
            if (n >= 4 || !parse_number(part, v[n], rest)) return false;
            if (rest == "%") v[n] = n == 3 ? v[n] * 2.55f : v[n] * 2.55f;
            else if (!rest.empty()) return false;
            // An alpha written as a fraction (0.5) rather than a byte (128).
            else if (n == 3 && part.find('.') != std::string_view::npos && v[n] <= 1.0f) v[n] *= 255;
            ++n;
            i = j + 1;
        }
        if (n != 3 && n != 4) return false;
        auto clamp = [](float f) { return byte(std::lround(std::clamp(f, 0.0f, 255.0f))); };
        out = {clamp(v[0]), clamp(v[1]), clamp(v[2]), clamp(v[3])};
        return true;
    }
    for (const Named& n : kColours)
        if (l == n.name) { out = n.c; return true; }
    return false;
}

bool ParseDeclaration(std::string_view name_in, std::string_view value, PropertyDictionary& out, std::string* error,
                      const std::string& base_path) {
    std::string name = lower(trim(name_in));
    value = trim(value);
    auto fail = [&](const char* why) {
        if (error) *error = std::string(why) + " '" + name + ": " + std::string(value) + "'";
        return false;
    };
    if (value.empty()) return fail("empty value in");
    if (const PropDef* d = find_prop(name)) {
        Property p;
        if (!parse_value(*d, value, p, base_path)) return fail("bad value in");
        out.Set(d->id, std::move(p));
        return true;
    }
    bool ok = true;
    if (name == "margin") ok = set_box("margin-", "", value, out, base_path);
    else if (name == "padding") ok = set_box("padding-", "", value, out, base_path);
    else if (name == "border-width") ok = set_box("border-", "-width", value, out, base_path);
    else if (name == "border-color") ok = set_box("border-", "-color", value, out, base_path);
    else if (name == "border") ok = set_border(value, {0, 1, 2, 3}, out);
    else if (name == "border-top") ok = set_border(value, {0}, out);
    else if (name == "border-right") ok = set_border(value, {1}, out);
    else if (name == "border-bottom") ok = set_border(value, {2}, out);
    else if (name == "border-left") ok = set_border(value, {3}, out);
    else if (name == "background") ok = ParseDeclaration("background-color", value, out, nullptr, base_path);
    else if (name == "overflow") {
        auto parts = split_blanks(value);
        ok = (parts.size() == 1 || parts.size() == 2) && ParseDeclaration("overflow-x", parts[0], out) &&
             ParseDeclaration("overflow-y", parts.back(), out);
    } else if (name == "gap") {
        auto parts = split_blanks(value);
        ok = (parts.size() == 1 || parts.size() == 2) && ParseDeclaration("row-gap", parts[0], out) &&
             ParseDeclaration("column-gap", parts.back(), out);
    } else if (name == "flex") {
        std::string l = lower(value);
        auto parts = split_blanks(value);
        if (l == "none") ok = ParseDeclaration("flex-grow", "0", out) && ParseDeclaration("flex-shrink", "0", out) &&
                              ParseDeclaration("flex-basis", "auto", out);
        else if (l == "auto") ok = ParseDeclaration("flex-grow", "1", out) && ParseDeclaration("flex-shrink", "1", out) &&
                                   ParseDeclaration("flex-basis", "auto", out);
        else if (!parts.empty() && parts.size() <= 3) {
            ok = ParseDeclaration("flex-grow", parts[0], out) &&
                 ParseDeclaration("flex-shrink", parts.size() > 1 ? parts[1] : "1", out) &&
                 ParseDeclaration("flex-basis", parts.size() > 2 ? parts[2] : "0px", out);
        } else ok = false;
    } else if (name == "cursor" || name == "focus" || name == "tab-index" || name == "nav" || name == "font-effect" ||
               name == "text-decoration" || name == "text-transform" || name == "pointer-events" || name == "box-sizing") {
        return true; // accepted and ignored: no effect in this engine
    } else {
        return fail("unknown property in");
    }
    return ok ? true : fail("bad value in");
}

void ParseDeclarations(std::string_view text, PropertyDictionary& out, const std::string& where, const std::string& base_path) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(';', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view decl = trim(text.substr(i, j - i));
        i = j + 1;
        if (decl.empty()) continue;
        size_t colon = decl.find(':');
        std::string error;
        if (colon == std::string_view::npos) error = "missing ':' in '" + std::string(decl) + "'";
        else ParseDeclaration(decl.substr(0, colon), decl.substr(colon + 1), out, &error, base_path);
        if (!error.empty()) Log::Message(Log::LT_WARNING, "%s: %s", where.c_str(), error.c_str());
    }
}

namespace {
// One "[...]" at `i` (which it passes): a name, then optionally an operator
// and a value, bare or quoted.
bool parse_attribute(std::string_view text, size_t& i, AttributeSelector& out) {
    auto blank = [&] {
        while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
    };
    auto ident = [](char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80; };
    ++i;
    blank();
    size_t start = i;
    while (i < text.size() && ident(text[i])) ++i;
    if (i == start) return false;
    out.name = lower(text.substr(start, i - start));
    blank();
    if (i < text.size() && text[i] == ']') {
        ++i;
        out.op = AttributeSelector::Op::Exists;
        return true;
    }
    static constexpr std::pair<char, AttributeSelector::Op> ops[] = {
        {'~', AttributeSelector::Op::Word}, {'|', AttributeSelector::Op::Dash}, {'^', AttributeSelector::Op::Prefix},
        {'$', AttributeSelector::Op::Suffix}, {'*', AttributeSelector::Op::Contains}};
    out.op = AttributeSelector::Op::Equals;
    if (i < text.size() && text[i] != '=') {
        bool known = false;
        for (auto [ch, op] : ops)
            if (text[i] == ch) { out.op = op; known = true; }
        if (!known) return false;
        ++i;
    }
    if (i >= text.size() || text[i] != '=') return false;
    ++i;
    blank();
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        char q = text[i++];
        size_t end = text.find(q, i);
        if (end == std::string_view::npos) return false;
        out.value = std::string(text.substr(i, end - i));
        i = end + 1;
    } else {
        start = i;
        while (i < text.size() && ident(text[i])) ++i;
        if (i == start) return false;
        out.value = std::string(text.substr(start, i - start));
    }
    blank();
    if (i >= text.size() || text[i] != ']') return false;
    ++i;
    return true;
}
} // namespace

bool AttributeSelector::Matches(const Element& e) const {
    if (!e.HasAttribute(name)) return false;
    if (op == Op::Exists) return true;
    std::string v = e.GetAttribute(name);
    switch (op) {
    case Op::Equals: return v == value;
    case Op::Dash: return v == value || (v.size() > value.size() && v.compare(0, value.size(), value) == 0 && v[value.size()] == '-');
    case Op::Prefix: return !value.empty() && v.compare(0, value.size(), value) == 0;
    case Op::Suffix: return !value.empty() && v.size() >= value.size() && v.compare(v.size() - value.size(), value.size(), value) == 0;
    case Op::Contains: return !value.empty() && v.find(value) != std::string::npos;
    case Op::Word:
        if (value.empty() || value.find_first_of(" \t\n\r\f") != std::string::npos) return false;
        for (std::string_view word : split_blanks(v))
            if (word == value) return true;
        return false;
    default: return true;
    }
}

bool ParseSelector(std::string_view text, Selector& out, std::string* error) {
    out = Selector{};
    text = trim(text);
    auto fail = [&](const char* why) {
        if (error) *error = std::string(why) + " in selector '" + std::string(text) + "'";
        return false;
    };
    if (text.empty()) return fail("empty selector");
    auto ident_char = [](char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80; };
    size_t i = 0;
    CompoundSelector::Combinator pending = CompoundSelector::Combinator::None;
    while (i < text.size()) {
        CompoundSelector c;
        c.combinator = pending;
        bool any = false;
        while (i < text.size() && !std::isspace((unsigned char)text[i]) && text[i] != '>') {
            char k = text[i];
            size_t start;
            if (k == '*') { ++i; any = true; continue; }
            if (k == '[') {
                AttributeSelector a;
                if (!parse_attribute(text, i, a)) return fail("bad attribute test");
                c.attributes.push_back(std::move(a));
                any = true;
                continue;
            }
            if (k == '.' || k == '#' || k == ':') ++i;
            start = i;
            while (i < text.size() && ident_char(text[i])) ++i;
            if (i == start) return fail("unexpected character");
            std::string name = lower(text.substr(start, i - start));
            if (k == '.') c.classes.push_back(std::string(text.substr(start, i - start)));
            else if (k == '#') c.id = std::string(text.substr(start, i - start));
            else if (k == ':') { if (name == "hover") c.hover = true; else c.never = true; }
            else c.tag = name;
            any = true;
        }
        if (!any) return fail("missing element");
        out.parts.push_back(std::move(c));
        bool child = false, space = false;
        while (i < text.size() && (std::isspace((unsigned char)text[i]) || text[i] == '>')) {
            if (text[i] == '>') {
                if (child) return fail("two '>'");
                child = true;
            } else space = true;
            ++i;
        }
        (void)space;
        if (i >= text.size() && child) return fail("'>' at the end");
        pending = child ? CompoundSelector::Combinator::Child : CompoundSelector::Combinator::Descendant;
    }
    for (const CompoundSelector& c : out.parts)
        out.specificity += (c.id.empty() ? 0 : 0x10000) + 0x100 * uint32_t(c.classes.size() + c.attributes.size() + (c.hover || c.never)) +
                           (c.tag.empty() ? 0 : 1);
    return true;
}

namespace {
bool match_compound(const CompoundSelector& c, const Element& e) {
    if (c.never) return false;
    if (!c.tag.empty() && c.tag != e.GetTagName()) return false;
    if (!c.id.empty() && c.id != e.GetId()) return false;
    for (const std::string& cls : c.classes)
        if (!e.IsClassSet(cls)) return false;
    if (c.hover && !e.IsPseudoClassSet("hover")) return false;
    for (const AttributeSelector& a : c.attributes)
        if (!a.Matches(e)) return false;
    return true;
}

bool match_from(const std::vector<CompoundSelector>& parts, size_t i, const Element* e) {
    if (!match_compound(parts[i], *e)) return false;
    if (i == 0) return true;
    if (parts[i].combinator == CompoundSelector::Combinator::Child) {
        const Element* p = e->GetParentNode();
        return p && match_from(parts, i - 1, p);
    }
    for (const Element* p = e->GetParentNode(); p; p = p->GetParentNode())
        if (match_from(parts, i - 1, p)) return true;
    return false;
}
} // namespace

bool Selector::Matches(const Element& e) const { return !parts.empty() && match_from(parts, parts.size() - 1, &e); }

void StyleSheet::Index(size_t i) {
    const CompoundSelector& last = rules[i].selector.parts.back();
    for (const CompoundSelector& c : rules[i].selector.parts)
        if (c.hover) hover_rules = true;
    if (!last.id.empty()) by_id[last.id].push_back(uint32_t(i));
    else if (!last.classes.empty()) by_class[last.classes[0]].push_back(uint32_t(i));
    else if (!last.tag.empty()) by_tag[last.tag].push_back(uint32_t(i));
    else universal.push_back(uint32_t(i));
}

void StyleSheet::Parse(std::string_view text_in, const std::string& where, const std::string& base_path) {
    // Comments out, keeping line breaks so line numbers stay right.
    std::string text;
    text.reserve(text_in.size());
    for (size_t i = 0; i < text_in.size(); ++i) {
        if (text_in[i] == '/' && i + 1 < text_in.size() && text_in[i + 1] == '*') {
            size_t end = text_in.find("*/", i + 2);
            size_t stop = end == std::string_view::npos ? text_in.size() : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (text_in[k] == '\n') text += '\n';
            i = stop - 1;
            continue;
        }
        text += text_in[i];
    }
    auto line_of = [&](size_t pos) { return 1 + std::count(text.begin(), text.begin() + long(std::min(pos, text.size())), '\n'); };
    size_t i = 0;
    uint32_t order = uint32_t(rules.size());
    while (i < text.size()) {
        while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
        if (i < text.size() && text[i] == '@') {
            size_t name_end = i + 1;
            while (name_end < text.size() && (std::isalnum((unsigned char)text[name_end]) || text[name_end] == '-')) ++name_end;
            std::string name = text.substr(i, name_end - i);
            size_t stop = text.find_first_of(";{", name_end);
            if (stop == std::string::npos) {
                Log::Message(Log::LT_WARNING, "%s:%ld: %s without a block", where.c_str(), long(line_of(i)), name.c_str());
                break;
            }
            if (text[stop] == ';') {
                Log::Message(Log::LT_WARNING, "%s:%ld: %s isn't supported: skipped", where.c_str(), long(line_of(i)), name.c_str());
                i = stop + 1;
                continue;
            }
            if (name != "@spritesheet") {
                // Its block may hold whole rules: skip to the brace that closes it.
                size_t k = stop + 1;
                for (int depth = 1; k < text.size() && depth > 0; ++k) depth += text[k] == '{' ? 1 : text[k] == '}' ? -1 : 0;
                Log::Message(Log::LT_WARNING, "%s:%ld: %s isn't supported: its block skipped", where.c_str(), long(line_of(i)),
                             name.c_str());
                i = k;
                continue;
            }
        }
        size_t open = text.find('{', i);
        if (open == std::string::npos) {
            if (!trim(std::string_view(text).substr(i)).empty())
                Log::Message(Log::LT_WARNING, "%s:%ld: text after the last rule", where.c_str(), long(line_of(i)));
            break;
        }
        size_t close = text.find('}', open);
        if (close == std::string::npos) {
            Log::Message(Log::LT_ERROR, "%s:%ld: '{' without '}'", where.c_str(), long(line_of(open)));
            break;
        }
        std::string_view head = trim(std::string_view(text).substr(i, open - i));
        std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
        std::string at = where + ":" + std::to_string(line_of(open));
        i = close + 1;
        if (!head.empty() && head[0] == '@') {
            // "src: sheet.png; name: x y w h;" with px lengths.
            std::string src;
            std::vector<std::pair<std::string, std::string_view>> entries;
            size_t k = 0;
            while (k < body.size()) {
                size_t semi = body.find(';', k);
                if (semi == std::string_view::npos) semi = body.size();
                std::string_view decl = trim(body.substr(k, semi - k));
                k = semi + 1;
                size_t colon = decl.find(':');
                if (decl.empty() || colon == std::string_view::npos) continue;
                std::string key(trim(decl.substr(0, colon)));
                std::string_view val = trim(decl.substr(colon + 1));
                if (key == "src") src = JoinPath(base_path, std::string(val));
                else if (key != "resolution") entries.emplace_back(key, val);
            }
            for (auto& [key, val] : entries) {
                auto parts = split_blanks(val);
                Sprite s;
                s.source = src;
                float* f[4] = {&s.x, &s.y, &s.w, &s.h};
                bool ok = parts.size() == 4;
                for (size_t n = 0; ok && n < 4; ++n) {
                    Property p;
                    ok = parse_length(parts[n], p, false) && (p.unit == Unit::Px || p.number == 0);
                    *f[n] = p.number;
                }
                if (ok) sprites[key] = s;
                else Log::Message(Log::LT_WARNING, "%s: bad sprite '%s'", at.c_str(), key.c_str());
            }
            continue;
        }
        auto props = std::make_shared<PropertyDictionary>();
        ParseDeclarations(body, *props, at, base_path);
        size_t s = 0;
        while (s <= head.size()) {
            size_t comma = head.find(',', s);
            if (comma == std::string_view::npos) comma = head.size();
            Selector sel;
            std::string error;
            if (ParseSelector(head.substr(s, comma - s), sel, &error)) {
                rules.push_back({std::move(sel), order++, props});
                Index(rules.size() - 1);
            } else {
                Log::Message(Log::LT_WARNING, "%s: %s", at.c_str(), error.c_str());
            }
            s = comma + 1;
        }
    }
}

void StyleSheet::Candidates(const Element& e, std::vector<const Rule*>& out) const {
    out.clear();
    auto add = [&](const std::vector<uint32_t>& list) {
        for (uint32_t i : list)
            if (rules[i].selector.Matches(e)) out.push_back(&rules[i]);
    };
    if (!e.GetId().empty())
        if (auto it = by_id.find(e.GetId()); it != by_id.end()) add(it->second);
    for (const std::string& c : e.GetClassList())
        if (auto it = by_class.find(c); it != by_class.end()) add(it->second);
    if (auto it = by_tag.find(e.GetTagName()); it != by_tag.end()) add(it->second);
    add(universal);
    // A class listed twice on an element finds its rules twice.
    std::sort(out.begin(), out.end(), [](const Rule* a, const Rule* b) {
        return a->selector.specificity != b->selector.specificity ? a->selector.specificity < b->selector.specificity : a->order < b->order;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

const Sprite* StyleSheet::FindSprite(const std::string& name) const {
    auto it = sprites.find(name);
    return it == sprites.end() ? nullptr : &it->second;
}

namespace {
Length to_length(const Property& p, float font_size, float dp) {
    switch (p.unit) {
    case Unit::Px: case Unit::Number: return {Length::Kind::Px, p.number};
    case Unit::Dp: return {Length::Kind::Px, p.number * dp};
    case Unit::Em: return {Length::Kind::Px, p.number * font_size};
    case Unit::Percent: return {Length::Kind::Percent, p.number};
    case Unit::None: return {Length::Kind::None, 0};
    default: return {Length::Kind::Auto, 0};
    }
}
} // namespace

void ComputeValues(ComputedValues& out, const ComputedValues* parent, const std::array<const Property*, kPropertyCount>& d, float dp) {
    ComputedValues v;
    if (parent) {
        v.color_ = parent->color_;
        v.font_family_ = parent->font_family_;
        v.font_size_ = parent->font_size_;
        v.font_weight_ = parent->font_weight_;
        v.font_style_ = parent->font_style_;
        v.line_height_ = parent->line_height_;
        v.line_height_factor = parent->line_height_factor;
        v.line_height_number = parent->line_height_number;
        v.text_align_ = parent->text_align_;
        v.white_space_ = parent->white_space_;
        v.text_wrap_ = parent->text_wrap_;
        v.visibility_ = parent->visibility_;
        v.pointer_events_ = parent->pointer_events_;
    }
    auto get = [&](PropertyId id) { return d[size_t(id)]; };
    float parent_size = parent ? parent->font_size_ : 16.0f;
    if (const Property* p = get(PropertyId::FontSize)) {
        Length l = to_length(*p, parent_size, dp);
        v.font_size_ = l.kind == Length::Kind::Percent ? parent_size * l.value / 100 : l.kind == Length::Kind::Px ? l.value : parent_size;
        if (p->unit == Unit::Em) v.font_size_ = parent_size * p->number;
        if (!(v.font_size_ >= 0)) v.font_size_ = 0;
        v.font_size_ = std::min(v.font_size_, 4096.0f);
    }
    float fs = v.font_size_;
    auto len = [&](PropertyId id, Length def) { const Property* p = get(id); return p ? to_length(*p, fs, dp) : def; };
    auto kw = [&](PropertyId id, auto def) { const Property* p = get(id); return p && p->unit == Unit::Keyword ? decltype(def)(p->keyword) : def; };
    auto col = [&](PropertyId id, Colourb def) { const Property* p = get(id); return p ? p->colour : def; };
    auto num = [&](PropertyId id, float def) { const Property* p = get(id); return p ? p->number : def; };

    v.color_ = col(PropertyId::Color, v.color_);
    v.background_color_ = col(PropertyId::BackgroundColor, v.background_color_);
    for (int s = 0; s < 4; ++s) {
        Length bw = len(PropertyId(int(PropertyId::BorderTopWidth) + s), {Length::Kind::Px, 0});
        v.border_width[size_t(s)] = bw.IsPx() ? std::max(0.0f, bw.value) : 0;
        v.border_color[size_t(s)] = col(PropertyId(int(PropertyId::BorderTopColor) + s), v.color_);
        v.padding[size_t(s)] = len(PropertyId(int(PropertyId::PaddingTop) + s), {Length::Kind::Px, 0});
        v.margin[size_t(s)] = len(PropertyId(int(PropertyId::MarginTop) + s), {Length::Kind::Px, 0});
        v.inset[size_t(s)] = len(PropertyId(int(PropertyId::Top) + s), {Length::Kind::Auto, 0});
    }
    v.width = len(PropertyId::Width, {});
    v.height = len(PropertyId::Height, {});
    v.min_width = len(PropertyId::MinWidth, {Length::Kind::Px, 0});
    v.min_height = len(PropertyId::MinHeight, {Length::Kind::Px, 0});
    v.max_width = len(PropertyId::MaxWidth, {Length::Kind::None, 0});
    v.max_height = len(PropertyId::MaxHeight, {Length::Kind::None, 0});
    v.position_ = kw(PropertyId::Position, Style::Position::Static);
    v.display_ = kw(PropertyId::Display, Style::Display::Inline);
    v.visibility_ = kw(PropertyId::Visibility, v.visibility_);
    v.pointer_events_ = kw(PropertyId::PointerEvents, v.pointer_events_);
    v.opacity_ = std::clamp(num(PropertyId::Opacity, 1), 0.0f, 1.0f);
    v.overflow_x_ = kw(PropertyId::OverflowX, Style::Overflow::Visible);
    v.overflow_y_ = kw(PropertyId::OverflowY, Style::Overflow::Visible);
    if (const Property* p = get(PropertyId::FontFamily)) v.font_family_ = p->text;
    if (const Property* p = get(PropertyId::FontWeight)) v.font_weight_ = Style::FontWeight(uint16_t(p->number));
    v.font_style_ = kw(PropertyId::FontStyle, v.font_style_);
    if (const Property* p = get(PropertyId::LineHeight)) {
        if (p->unit == Unit::Number) { v.line_height_number = true; v.line_height_factor = p->number; }
        else {
            Length l = to_length(*p, fs, dp);
            v.line_height_number = false;
            v.line_height_ = l.kind == Length::Kind::Percent ? fs * l.value / 100 : l.value;
        }
    }
    if (v.line_height_number) v.line_height_ = v.line_height_factor * fs;
    v.text_align_ = kw(PropertyId::TextAlign, v.text_align_);
    v.white_space_ = kw(PropertyId::WhiteSpace, v.white_space_);
    v.text_wrap_ = kw(PropertyId::TextWrap, v.text_wrap_);
    v.text_overflow_ = kw(PropertyId::TextOverflow, Style::TextOverflow::Clip);
    v.vertical_align_ = kw(PropertyId::VerticalAlign, Style::VerticalAlign::Baseline);
    if (const Property* p = get(PropertyId::ZIndex)) {
        v.z_auto = p->unit == Unit::Auto;
        v.z_index_ = v.z_auto ? 0 : int(p->number);
    }
    if (const Property* p = get(PropertyId::Decorator)) v.decorator_ = p->unit == Unit::String ? p->text : std::string();
    v.flex_direction = kw(PropertyId::FlexDirection, Style::FlexDirection::Row);
    v.flex_wrap = kw(PropertyId::FlexWrap, Style::FlexWrap::Nowrap);
    v.justify_content = kw(PropertyId::JustifyContent, Style::Justify::FlexStart);
    v.align_items = kw(PropertyId::AlignItems, Style::Align::Stretch);
    v.align_self = kw(PropertyId::AlignSelf, Style::Align::Auto);
    v.flex_grow = std::max(0.0f, num(PropertyId::FlexGrow, 0));
    v.flex_shrink = std::max(0.0f, num(PropertyId::FlexShrink, 1));
    v.flex_basis = len(PropertyId::FlexBasis, {});
    Length rg = len(PropertyId::RowGap, {Length::Kind::Px, 0}), cg = len(PropertyId::ColumnGap, {Length::Kind::Px, 0});
    v.row_gap = rg.IsPx() ? rg.value : 0;
    v.column_gap = cg.IsPx() ? cg.value : 0;
    out = std::move(v);
}

} // namespace Rml
