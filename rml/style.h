// Style sheets: properties, selectors, rules, and the computed values of an
// element after the cascade.
#pragma once

#include "rml/types.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Rml {

class Element;

namespace Style {
enum class Display : uint8_t { None, Block, Inline, InlineBlock, Flex };
enum class Position : uint8_t { Static, Relative, Absolute, Fixed };
enum class Visibility : uint8_t { Visible, Hidden };
enum class PointerEvents : uint8_t { Auto, None };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class FontStyle : uint8_t { Normal, Italic };
enum class FontWeight : uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class TextAlign : uint8_t { Left, Right, Center, Justify };
enum class WhiteSpace : uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
// pretty: a wrapped paragraph does not end on a line of one word.
enum class TextWrap : uint8_t { Wrap, Pretty };
// ellipsis: a line that does not wrap and runs past its clipping box ends
// early, with "…".
enum class TextOverflow : uint8_t { Clip, Ellipsis };
enum class VerticalAlign : uint8_t { Baseline, Middle, Top, Bottom, TextTop, TextBottom, Sub, Super };
enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { Nowrap, Wrap, WrapReverse };
enum class Justify : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Align : uint8_t { Auto, FlexStart, FlexEnd, Center, Stretch, Baseline };
} // namespace Style

enum class PropertyId : uint8_t {
    Color, BackgroundColor,
    BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
    BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor,
    PaddingTop, PaddingRight, PaddingBottom, PaddingLeft,
    MarginTop, MarginRight, MarginBottom, MarginLeft,
    Width, Height, MinWidth, MaxWidth, MinHeight, MaxHeight,
    Top, Right, Bottom, Left,
    Position, Display, Visibility, PointerEvents, Opacity, OverflowX, OverflowY,
    FontFamily, FontSize, FontWeight, FontStyle, LineHeight,
    TextAlign, WhiteSpace, TextWrap, TextOverflow, VerticalAlign, ZIndex, Decorator,
    FlexDirection, FlexWrap, JustifyContent, AlignItems, AlignSelf,
    FlexGrow, FlexShrink, FlexBasis, RowGap, ColumnGap,
    Count
};
constexpr size_t kPropertyCount = size_t(PropertyId::Count);

// One declared value, as parsed.
struct Property {
    enum class Unit : uint8_t { Number, Px, Dp, Em, Percent, Auto, None, Keyword, Colour, String };
    Unit unit = Unit::Number;
    uint8_t keyword = 0;
    float number = 0;
    Colourb colour;
    std::string text; // font families, decorator source
};

// Declarations of one rule or of an inline style attribute.
struct PropertyDictionary {
    std::vector<std::pair<PropertyId, Property>> items;
    void Set(PropertyId id, Property p);
    bool Remove(PropertyId id);
    const Property* Get(PropertyId id) const;
};

// Parses "name: value" into the dictionary (shorthands expand). False with
// `error` set when the name or the value is not understood.
bool ParseDeclaration(std::string_view name, std::string_view value, PropertyDictionary& out, std::string* error = nullptr,
                      const std::string& base_path = {});
// Parses a declaration block body ("a: b; c: d"); bad declarations are skipped and logged.
void ParseDeclarations(std::string_view text, PropertyDictionary& out, const std::string& where, const std::string& base_path = {});
// "dir/" + path unless path is absolute; "" stays "".
std::string JoinPath(const std::string& base_dir, const std::string& path);
bool ParseColour(std::string_view text, Colourb& out);

// "[name]", "[name=value]" and the other CSS attribute tests.
struct AttributeSelector {
    enum class Op : uint8_t {
        Exists,   // [name]
        Equals,   // [name=value]
        Word,     // [name~=value]: one of its blank-separated words
        Dash,     // [name|=value]: the value, or the value and a "-"
        Prefix,   // [name^=value]
        Suffix,   // [name$=value]
        Contains, // [name*=value]
    };
    std::string name; // lower case
    Op op = Op::Exists;
    std::string value;
    bool Matches(const Element& e) const;
};

struct CompoundSelector {
    std::string tag; // empty: any
    std::string id;
    std::vector<std::string> classes;
    std::vector<AttributeSelector> attributes;
    bool hover = false;
    bool never = false; // an unsupported pseudo-class
    enum class Combinator : uint8_t { None, Descendant, Child } combinator = Combinator::None; // to the compound on the left
};

struct Selector {
    std::vector<CompoundSelector> parts; // left to right
    uint32_t specificity = 0;
    bool Matches(const Element& e) const;
};

// Parses one selector ("div.a > span:hover"); false with `error` set when malformed.
bool ParseSelector(std::string_view text, Selector& out, std::string* error = nullptr);

struct Sprite {
    std::string source; // image path, resolved
    float x = 0, y = 0, w = 0, h = 0;
};

class StyleSheet {
public:
    struct Rule {
        Selector selector;
        uint32_t order = 0;
        std::shared_ptr<const PropertyDictionary> properties;
    };
    // Adds the rules of `text`; `base_path` resolves image sources. Errors are
    // logged with `where` and the line number; bad rules are skipped.
    void Parse(std::string_view text, const std::string& where, const std::string& base_path);
    // Rules that may match `e`, sorted by specificity then order.
    void Candidates(const Element& e, std::vector<const Rule*>& out) const;
    const Sprite* FindSprite(const std::string& name) const;
    size_t RuleCount() const { return rules.size(); }
    bool HasHoverRules() const { return hover_rules; }

private:
    void Index(size_t i);
    std::vector<Rule> rules;
    std::unordered_map<std::string, std::vector<uint32_t>> by_id, by_class, by_tag;
    std::vector<uint32_t> universal;
    std::unordered_map<std::string, Sprite> sprites;
    bool hover_rules = false;
};

struct Length {
    enum class Kind : uint8_t { Px, Percent, Auto, None } kind = Kind::Auto;
    float value = 0;
    bool IsPx() const { return kind == Kind::Px; }
};

// Values after the cascade: lengths in pixels (or percent/auto), inherited
// values filled in.
struct ComputedValues {
    Style::Display display_ = Style::Display::Inline;
    Style::Position position_ = Style::Position::Static;
    Style::Visibility visibility_ = Style::Visibility::Visible;
    Style::PointerEvents pointer_events_ = Style::PointerEvents::Auto; // none: the mouse passes through to what lies below
    Style::Overflow overflow_x_ = Style::Overflow::Visible, overflow_y_ = Style::Overflow::Visible;
    float opacity_ = 1;
    Colourb color_ = {0, 0, 0, 255};
    Colourb background_color_ = {0, 0, 0, 0};
    std::array<Colourb, 4> border_color{}; // top right bottom left
    std::array<float, 4> border_width{};
    std::array<Length, 4> padding{}, margin{}, inset{};
    Length width, height, min_width, max_width, min_height, max_height;
    std::string font_family_;
    float font_size_ = 16;
    Style::FontWeight font_weight_ = Style::FontWeight::Normal;
    Style::FontStyle font_style_ = Style::FontStyle::Normal;
    float line_height_ = 19.2f;
    float line_height_factor = 1.2f; // when line_height_number
    bool line_height_number = true;
    Style::TextAlign text_align_ = Style::TextAlign::Left;
    Style::WhiteSpace white_space_ = Style::WhiteSpace::Normal;
    Style::TextWrap text_wrap_ = Style::TextWrap::Wrap;
    Style::TextOverflow text_overflow_ = Style::TextOverflow::Clip;
    Style::VerticalAlign vertical_align_ = Style::VerticalAlign::Baseline;
    int z_index_ = 0;
    bool z_auto = true;
    std::string decorator_; // image source or sprite name; empty for none
    Style::FlexDirection flex_direction = Style::FlexDirection::Row;
    Style::FlexWrap flex_wrap = Style::FlexWrap::Nowrap;
    Style::Justify justify_content = Style::Justify::FlexStart;
    Style::Align align_items = Style::Align::Stretch, align_self = Style::Align::Auto;
    float flex_grow = 0, flex_shrink = 1;
    Length flex_basis;
    float row_gap = 0, column_gap = 0;

    Style::Display display() const { return display_; }
    Style::Position position() const { return position_; }
    Style::Visibility visibility() const { return visibility_; }
    Style::PointerEvents pointer_events() const { return pointer_events_; }
    Style::Overflow overflow_x() const { return overflow_x_; }
    Style::Overflow overflow_y() const { return overflow_y_; }
    float opacity() const { return opacity_; }
    Colourb color() const { return color_; }
    Colourb background_color() const { return background_color_; }
    const std::string& font_family() const { return font_family_; }
    float font_size() const { return font_size_; }
    Style::FontWeight font_weight() const { return font_weight_; }
    Style::FontStyle font_style() const { return font_style_; }
    float line_height() const { return line_height_; }
    Style::TextAlign text_align() const { return text_align_; }
    Style::WhiteSpace white_space() const { return white_space_; }
    Style::TextWrap text_wrap() const { return text_wrap_; }
    Style::TextOverflow text_overflow() const { return text_overflow_; }
    Style::VerticalAlign vertical_align() const { return vertical_align_; }
    int z_index() const { return z_index_; }
    bool has_decorator() const { return !decorator_.empty(); }
};

// Resolves the declared values of `e` against its parent's computed values.
// `dp_ratio` scales dp lengths.
void ComputeValues(ComputedValues& out, const ComputedValues* parent, const std::array<const Property*, kPropertyCount>& declared,
                   float dp_ratio);

} // namespace Rml
