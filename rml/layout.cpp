// Layout: boxes on Yoga (block flow as a column, flex rows, positioning),
// inline content flowed here into lines with libunibreak's break
// opportunities and FreeType's advances.
#include "rml/engine.h"
#include "rml/interfaces.h"

#include <yoga/Yoga.h>

extern "C" {
#include <linebreak.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace Rml::detail {

namespace {

using Style::Display;
using Style::Position;
using Style::WhiteSpace;

// The unit that line breaking works on: one shaped glyph, one atomic box, one edge of an inline
// element or one forced newline. Items and glyphs are referred to by index, not pointer, because
// those vectors still grow while the run is collected. An Edge has an empty byte range but can
// have an advance.
struct Cluster {
    enum Kind : uint8_t { Glyph, Atomic, Edge, Forced };
    uint32_t byte_begin, byte_end; // into Run::text
    float advance;
    uint32_t item;
    uint32_t glyph; // into Run::glyphs, Glyph kind only
    Kind kind;
    bool space;     // a space that hangs at a line end and goes at a line start
    bool can_break; // a line may end after this cluster
};

// One piece of inline content in document order. An inline element gives two items, Open and
// Close, with its children's items between them. `last` is filled in for Text and Atomic items;
// Open and Close each stand for the single edge cluster at `first`.
struct Item {
    enum Kind : uint8_t { Text, Atomic, Open, Close };
    Kind kind;
    Element* el;
    font::FontSet* font = nullptr; // text: its font
    uint32_t first = 0, last = 0;  // clusters [first, last)
    float above = 0, below = 0;    // text: half-leading box around the baseline
    float width = 0, height = 0;   // atomic: margin box
    uint32_t partner = 0;          // open/close: index of the other edge item
    YGNodeRef node = nullptr;      // atomic: its own layout tree
};

// Consecutive lines join without gaps: the `end` of one is the `begin` of the next, so each
// cluster belongs to one line even when it is hidden. `above` and `below` are distances from the
// baseline, `top` counts from the run's top, and `x` already includes the run's origin.
struct LineBox {
    uint32_t begin, end;      // clusters on the line
    uint32_t vis_begin, vis_end; // without leading removed and trailing hanging spaces
    float width = 0, above = 0, below = 0, top = 0, x = 0;
    ElementText::Line::Start start = ElementText::Line::Start::First;
};

// A stretch of neighbouring inline content inside one container, laid out as one paragraph. `text`
// holds the characters after white space handling, and the byte offsets in clusters and glyphs
// point into it, not into the elements' source texts.
struct Run {
    Element* container = nullptr;
    std::vector<Item> items;
    std::string text;
    std::vector<Cluster> clusters;
    std::vector<font::ShapedGlyph> glyphs;
    float strut_above = 0, strut_below = 0, x_height = 0;
    Style::TextAlign align = Style::TextAlign::Left;
    bool has_content = false;
    bool after_space = true; // the last character placed is a collapsible space (or none yet)
    // The last result of measure_run. A width of -1 equals no width that is really offered, so the
    // first call computes.
    float cache_w = -1, cache_out_w = 0, cache_out_h = 0;
    std::vector<YGNodeRef> atomic_roots;
    float atomic_avail = INFINITY; // the line width the atomic boxes were last laid out for
};

// What a Yoga node's context points to. Either `el` is set, for an element's box, or `run` is set,
// for the anonymous node that stands for a run of inline content; the walks over children test
// `run` to tell them apart.
struct NodeInfo {
    Element* el = nullptr;
    Run* run = nullptr;
    bool collapsed = false; // its top margin was shortened by its neighbour's
    float margin_top = 0;   // the top margin before that
};

// The state of one LayoutDocument call. `runs` and `infos` are deques because Yoga contexts and
// live references point at their elements while more are appended; a vector would move them when
// it grows.
struct Builder {
    float dp;
    Engine* eng;
    ElementDocument* doc;
    YGConfigRef config;
    YGNodeRef root = nullptr;
    std::deque<Run> runs;
    std::deque<NodeInfo> infos;
    std::vector<char> brk_scratch;

    YGNodeRef MakeNode(Element* e, bool in_flex, bool atomic_root);
    void AddChildren(Element* e, YGNodeRef node, bool flex);
    void FlushRun(std::vector<Element*>& pending, Element* container, YGNodeRef node, bool flex_row);
    void Collect(Element* e, Run& run, bool is_child_list_owner);
    void AddText(ElementText* t, Run& run);
    void AddAtomic(Element* e, Run& run);
    void FinishRun(Run& run);
    void Apply(YGNodeRef node, Element* e, Element* layout_parent);
    void PlaceRun(Run& run, Vector2f origin, float width);
};

// Null without an engine or when the engine finds no face. Callers then take 0.8 of the font size
// as ascent and 0.2 as descent, so text still takes up room.
font::FontSet* font_of(Engine* eng, const ComputedValues& cv) {
    return eng ? eng->fonts.Get(cv.font_family_, cv.font_weight_, cv.font_style_, cv.font_size_) : nullptr;
}

// Yoga leaves NaN where a size could not be resolved; such boxes count as 0.
float fin(float v) { return std::isfinite(v) ? v : 0.0f; }

bool is_block_level(const ComputedValues& cv) { return cv.display_ == Display::Block || cv.display_ == Display::Flex; }
bool out_of_flow(const ComputedValues& cv) { return cv.position_ == Position::Absolute || cv.position_ == Position::Fixed; }
// Collapsing and wrapping are separate questions: Nowrap collapses but does not wrap, Pre does
// neither, and Preline does both while AddText keeps its newlines.
bool collapses(WhiteSpace ws) { return ws == WhiteSpace::Normal || ws == WhiteSpace::Nowrap || ws == WhiteSpace::Preline; }
bool wraps(WhiteSpace ws) { return ws != WhiteSpace::Nowrap && ws != WhiteSpace::Pre; }

// Sends a length to the matching Yoga setter. With a null `au`, kinds other than Px and Percent
// leave the node as it was, so a limit set earlier is not cleared by this call; layout_atomic has
// to clear it itself.
void set_len(YGNodeRef n, const Length& l, void (*px)(YGNodeRef, float), void (*pc)(YGNodeRef, float), void (*au)(YGNodeRef)) {
    if (l.kind == Length::Kind::Px) px(n, l.value);
    else if (l.kind == Length::Kind::Percent) pc(n, l.value);
    else if (au) au(n);
}

// Copies computed style to a Yoga node. `parent_flex` says whether the node is a flex item: only
// then do align-self, grow, shrink and basis apply.
void style_node(YGNodeRef n, const ComputedValues& cv, bool parent_flex) {
    static const YGEdge edges[4] = {YGEdgeTop, YGEdgeRight, YGEdgeBottom, YGEdgeLeft};
    YGNodeStyleSetBoxSizing(n, YGBoxSizingContentBox);
    if (cv.display_ == Display::Flex) {
        // The tables here and below are indexed by the integer value of the style enums, so their
        // entries must stay in the same order as the enumerators.
        static const YGFlexDirection dirs[] = {YGFlexDirectionRow, YGFlexDirectionRowReverse, YGFlexDirectionColumn,
                                              YGFlexDirectionColumnReverse};
        YGNodeStyleSetFlexDirection(n, dirs[int(cv.flex_direction)]);
        static const YGWrap wrapv[] = {YGWrapNoWrap, YGWrapWrap, YGWrapWrapReverse};
        YGNodeStyleSetFlexWrap(n, wrapv[int(cv.flex_wrap)]);
        static const YGJustify just[] = {YGJustifyFlexStart, YGJustifyFlexEnd, YGJustifyCenter, YGJustifySpaceBetween,
                                         YGJustifySpaceAround, YGJustifySpaceEvenly};
        YGNodeStyleSetJustifyContent(n, just[int(cv.justify_content)]);
        static const YGAlign al[] = {YGAlignAuto, YGAlignFlexStart, YGAlignFlexEnd, YGAlignCenter, YGAlignStretch, YGAlignBaseline};
        YGNodeStyleSetAlignItems(n, cv.align_items == Style::Align::Auto ? YGAlignStretch : al[int(cv.align_items)]);
        YGNodeStyleSetGap(n, YGGutterRow, cv.row_gap);
        YGNodeStyleSetGap(n, YGGutterColumn, cv.column_gap);
    } else {
        // Block flow is a column whose children stretch to the container's width.
        YGNodeStyleSetFlexDirection(n, YGFlexDirectionColumn);
        YGNodeStyleSetAlignItems(n, YGAlignStretch);
    }
    if (parent_flex) {
        static const YGAlign al[] = {YGAlignAuto, YGAlignFlexStart, YGAlignFlexEnd, YGAlignCenter, YGAlignStretch, YGAlignBaseline};
        YGNodeStyleSetAlignSelf(n, al[int(cv.align_self)]);
        YGNodeStyleSetFlexGrow(n, cv.flex_grow);
        YGNodeStyleSetFlexShrink(n, cv.flex_shrink);
        set_len(n, cv.flex_basis, YGNodeStyleSetFlexBasis, YGNodeStyleSetFlexBasisPercent, YGNodeStyleSetFlexBasisAuto);
    } else if (cv.display_ == Display::InlineBlock || out_of_flow(cv)) {
        YGNodeStyleSetAlignSelf(n, YGAlignFlexStart); // shrink to fit
    }
    switch (cv.position_) {
    case Position::Static: YGNodeStyleSetPositionType(n, YGPositionTypeStatic); break;
    case Position::Relative: YGNodeStyleSetPositionType(n, YGPositionTypeRelative); break;
    default: YGNodeStyleSetPositionType(n, YGPositionTypeAbsolute); break;
    }
    for (int i = 0; i < 4; ++i) {
        const Length& m = cv.margin[size_t(i)];
        if (m.kind == Length::Kind::Auto) YGNodeStyleSetMarginAuto(n, edges[i]);
        else if (m.kind == Length::Kind::Percent) YGNodeStyleSetMarginPercent(n, edges[i], m.value);
        else YGNodeStyleSetMargin(n, edges[i], m.value);
        const Length& p = cv.padding[size_t(i)];
        if (p.kind == Length::Kind::Percent) YGNodeStyleSetPaddingPercent(n, edges[i], p.value);
        else YGNodeStyleSetPadding(n, edges[i], p.kind == Length::Kind::Px ? p.value : 0);
        YGNodeStyleSetBorder(n, edges[i], cv.border_width[size_t(i)]);
        // Insets are passed on for positioned elements only. An auto inset is left unset, which
        // Yoga treats differently from 0: the box then keeps the place it would have had on that
        // side.
        if (cv.position_ != Position::Static) {
            const Length& in = cv.inset[size_t(i)];
            if (in.kind == Length::Kind::Px) YGNodeStyleSetPosition(n, edges[i], in.value);
            else if (in.kind == Length::Kind::Percent) YGNodeStyleSetPositionPercent(n, edges[i], in.value);
        }
    }
    set_len(n, cv.width, YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto);
    set_len(n, cv.height, YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto);
    set_len(n, cv.min_width, YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, nullptr);
    set_len(n, cv.min_height, YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, nullptr);
    set_len(n, cv.max_width, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, nullptr);
    set_len(n, cv.max_height, YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, nullptr);
    // Yoga has one overflow setting per node, not one per axis, so the larger enumerator of the
    // two axes is used for both.
    Style::Overflow o = std::max(cv.overflow_x_, cv.overflow_y_);
    YGNodeStyleSetOverflow(n, o == Style::Overflow::Visible ? YGOverflowVisible : o == Style::Overflow::Hidden ? YGOverflowHidden : YGOverflowScroll);
}

// Intrinsic size of an image element: its sprite or its picture, in pixels.
Vector2f image_size(Element* e, Engine* eng, ElementDocument* doc, float dp) {
    // A sprite name takes precedence over `src`: when the sprite is not found the size is zero and
    // `src` is not tried. Sprites scale with `dp`, so one 64 units wide at a dp of 1.5 measures
    // 96, while a picture keeps its own pixel size.
    std::string sprite = e->GetAttribute("sprite");
    if (!sprite.empty()) {
        if (const Sprite* s = doc->GetStyleSheet().FindSprite(sprite)) return {s->w * dp, s->h * dp};
        return {};
    }
    std::string src = e->GetAttribute("src");
    if (src.empty() || !eng) return {};
    std::string url = doc->GetSourceURL();
    // The source is resolved against the document's directory. For a URL without a slash, npos + 1
    // wraps to 0 and the directory is empty.
    Image& img = eng->LoadImage(JoinPath(url.substr(0, url.find_last_of('/') + 1), src));
    return {float(img.size.x), float(img.size.y)};
}

// Declared ahead because FlushRun installs it on run nodes, while its body needs the line breaking
// code further down.
YGSize measure_run(YGNodeConstRef node, float width, YGMeasureMode wm, float, YGMeasureMode);

// Clears the results of the previous layout for the whole subtree, so that elements which get no
// box this time, such as hidden ones, do not keep an old one. The scroll offset is left alone on
// purpose: it survives a new layout and clamp_scroll brings it into range at the end.
void reset(Element* e) {
    e->layout.laid_out = false;
    e->layout.parent = nullptr;
    e->layout.position = {};
    e->layout.box = Box{};
    e->layout.fragment_pos.clear();
    e->layout.fragment_size.clear();
    if (e->IsText()) {
        auto* t = static_cast<ElementText*>(e);
        t->lines.clear();
        t->glyphs.clear();
    }
    for (int i = 0; i < e->GetNumChildren(); ++i) reset(e->GetChild(i));
}

// Block flow: the vertical margins of neighbouring blocks overlap. The
// most positive and the most negative of the two make the space between
// them; the later block's top margin is shortened to give that. A line of
// text between two blocks keeps them apart; percentages stay as they are.
void collapse_margins(YGNodeRef node) {
    YGNodeRef prev = nullptr;
    size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) {
        YGNodeRef c = YGNodeGetChild(node, i);
        NodeInfo* info = static_cast<NodeInfo*>(YGNodeGetContext(c));
        if (info->run) {
            prev = nullptr;
            continue;
        }
        // An out-of-flow box takes no part and does not become `prev`, so the blocks on either
        // side of it still collapse with each other.
        if (out_of_flow(info->el->computed)) continue;
        if (prev) {
            YGValue b = YGNodeStyleGetMargin(prev, YGEdgeBottom), t = YGNodeStyleGetMargin(c, YGEdgeTop);
            if (b.unit == YGUnitPoint && t.unit == YGUnitPoint) {
                // With a bottom margin of 10 and a top margin of 20, joined is 20 and the later
                // top margin becomes 10, so the gap is 10 + 10 = 20. With 10 and -4, joined is 6,
                // the top stays -4 and the gap is 6. The earlier block's bottom margin is not
                // touched, which lets the loop work pair by pair.
                float joined = std::max({0.0f, b.value, t.value}) + std::min({0.0f, b.value, t.value});
                info->collapsed = true;
                // The styled value is kept because Apply reports it as the element's margin
                // instead of the shortened one.
                info->margin_top = t.value;
                YGNodeStyleSetMargin(c, YGEdgeTop, joined - b.value);
            }
        }
        prev = c;
    }
}

// Builds the Yoga subtree for one element. `atomic_root` marks an inline-block or image that
// becomes the root of its own tree and is placed by PlaceRun, so its own position type is replaced
// by relative.
YGNodeRef Builder::MakeNode(Element* e, bool in_flex, bool atomic_root) {
    YGNodeRef n = YGNodeNewWithConfig(config);
    infos.push_back({e, nullptr});
    YGNodeSetContext(n, &infos.back());
    const ComputedValues& cv = e->computed;
    style_node(n, cv, in_flex);
    if (atomic_root) YGNodeStyleSetPositionType(n, YGPositionTypeRelative);
    if (e->GetTagName() == "img") {
        Vector2f s = image_size(e, eng, doc, dp);
        bool w = cv.width.kind != Length::Kind::Auto, h = cv.height.kind != Length::Kind::Auto;
        // An image with no size takes its picture's. With one side given in pixels the other
        // follows the picture's proportions: a width of 100 for a 400 by 200 picture gives a
        // height of 50. The tests on s.x and s.y avoid dividing by zero when the picture is
        // missing. Children of an image are not laid out.
        if (!w && !h) {
            YGNodeStyleSetWidth(n, s.x);
            YGNodeStyleSetHeight(n, s.y);
        } else if (w && !h && cv.width.IsPx() && s.x > 0) {
            YGNodeStyleSetHeight(n, cv.width.value * s.y / s.x);
        } else if (h && !w && cv.height.IsPx() && s.y > 0) {
            YGNodeStyleSetWidth(n, cv.height.value * s.x / s.y);
        }
        return n;
    }
    AddChildren(e, n, cv.display_ == Display::Flex);
    return n;
}

// Sorts children into boxes and inline content. Inline-level children wait in `pending` until a
// block comes or the children end, and then become one run, so that text around inline elements
// breaks as one paragraph.
void Builder::AddChildren(Element* e, YGNodeRef node, bool flex) {
    bool flex_row = flex && (e->computed.flex_direction == Style::FlexDirection::Row || e->computed.flex_direction == Style::FlexDirection::RowReverse);
    std::vector<Element*> pending;
    for (int i = 0; i < e->GetNumChildren(); ++i) {
        Element* c = e->GetChild(i);
        const ComputedValues& cv = c->computed;
        if (cv.display_ == Display::None) continue;
        // An out-of-flow child does not flush `pending`, so the text before and after it remains
        // one run. Fixed boxes go under the document's root node, which makes their insets and
        // percentages resolve against the document.
        if (!c->IsText() && out_of_flow(cv)) {
            YGNodeRef cn = MakeNode(c, false, false);
            if (cv.position_ == Position::Fixed) {
                YGNodeInsertChild(root, cn, YGNodeGetChildCount(root));
            } else {
                YGNodeInsertChild(node, cn, YGNodeGetChildCount(node));
            }
            continue;
        }
        // In a flex container each in-flow element is an item of its own, even one with inline
        // display; text there is gathered into runs that act as items.
        bool block = !c->IsText() && (is_block_level(cv) || (flex && cv.display_ != Display::Inline) || (flex && !c->IsText()));
        if (block) {
            FlushRun(pending, e, node, flex_row);
            YGNodeInsertChild(node, MakeNode(c, flex, false), YGNodeGetChildCount(node));
        } else {
            pending.push_back(c);
        }
    }
    FlushRun(pending, e, node, flex_row);
    // Runs after the children are inserted, because it compares neighbouring nodes. Margins in a
    // flex container do not collapse.
    if (!flex) collapse_margins(node);
}

// Turns the waiting inline content into a run and hangs a measured leaf node for it under `node`.
// Collecting an atomic box can come back here for the content inside that box, adding to `runs`
// while `run` is still in use; the deque keeps the reference valid.
void Builder::FlushRun(std::vector<Element*>& pending, Element* container, YGNodeRef node, bool flex_row) {
    if (pending.empty()) return;
    runs.emplace_back();
    Run& run = runs.back();
    run.container = container;
    for (Element* c : pending) {
        if (c->IsText()) AddText(static_cast<ElementText*>(c), run);
        else if (c->computed.display_ == Display::Inline) Collect(c, run, true);
        else AddAtomic(c, run);
    }
    pending.clear();
    FinishRun(run);
    // Only collapsible white space was collected, as between two blocks in the markup, and it must
    // not make an empty line. Removing the last run is right here: nested runs come only from
    // atomic boxes, and an atomic box sets has_content, so no later run can exist.
    if (!run.has_content) {
        for (YGNodeRef r : run.atomic_roots) YGNodeFreeRecursive(r);
        runs.pop_back();
        return;
    }
    YGNodeRef n = YGNodeNewWithConfig(config);
    infos.push_back({nullptr, &run});
    YGNodeSetContext(n, &infos.back());
    // Yoga asks this function for the size of the node. Nodes with a measure function may not have
    // children, which is why atomic boxes are kept as separate trees and not inserted below it.
    YGNodeSetMeasureFunc(n, measure_run);
    // In a flex row the text may become narrower than its widest line and wrap. In a column
    // shrinking would take height away from the lines, so it is turned off.
    YGNodeStyleSetFlexShrink(n, flex_row ? 1.0f : 0.0f);
    YGNodeInsertChild(node, n, YGNodeGetChildCount(node));
}

// Adds an inline element as an opening edge, its children and a closing edge. The edges are
// clusters whose advance is margin, border and padding on that side: a border of 1, padding of 4
// and margin of 2 push the text along by 7. Percentages count as 0 here.
void Builder::Collect(Element* e, Run& run, bool) {
    Item open{Item::Open, e};
    open.first = uint32_t(run.clusters.size());
    float left = e->computed.border_width[3] + (e->computed.padding[3].IsPx() ? e->computed.padding[3].value : 0) +
                 (e->computed.margin[3].IsPx() ? e->computed.margin[3].value : 0);
    run.clusters.push_back({uint32_t(run.text.size()), uint32_t(run.text.size()), left, uint32_t(run.items.size()), 0, Cluster::Edge, false, false});
    size_t open_index = run.items.size();
    run.items.push_back(open);
    for (int i = 0; i < e->GetNumChildren(); ++i) {
        Element* c = e->GetChild(i);
        if (c->computed.display_ == Display::None) continue;
        if (c->IsText()) AddText(static_cast<ElementText*>(c), run);
        else if (c->computed.display_ == Display::Inline && !out_of_flow(c->computed)) Collect(c, run, false);
        else AddAtomic(c, run);
    }
    float right = e->computed.border_width[1] + (e->computed.padding[1].IsPx() ? e->computed.padding[1].value : 0) +
                  (e->computed.margin[1].IsPx() ? e->computed.margin[1].value : 0);
    Item close{Item::Close, e};
    close.first = uint32_t(run.clusters.size());
    close.partner = uint32_t(open_index);
    // The index the closing item is about to get. The opening item is reached through its index
    // because the children's items may have moved the vector's storage.
    run.items[open_index].partner = uint32_t(run.items.size());
    run.clusters.push_back({uint32_t(run.text.size()), uint32_t(run.text.size()), right, uint32_t(run.items.size()), 0, Cluster::Edge, false, false});
    run.items.push_back(close);
    // An empty element with visible edges still makes a line.
    if (left > 0 || right > 0) run.has_content = true;
}

// Turns one text node into clusters: white space is processed into `s`, then each stretch between
// newlines is shaped and every glyph becomes a cluster.
void Builder::AddText(ElementText* t, Run& run) {
    const ComputedValues& cv = t->computed;
    WhiteSpace ws = cv.white_space_;
    // White space handling: collapsible runs become one space, and a space
    // after a space (in any earlier text of the run) goes.
    std::string s;
    const std::string& src = t->GetText();
    s.reserve(src.size());
    // Carries the state over from earlier content of the run: "a " followed by " b" in another
    // element gives one space, not two. At the start of a run after_space is true, so leading
    // collapsible spaces are dropped.
    bool prev_space = run.after_space && collapses(ws);
    for (char ch : src) {
        bool white = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
        // Carriage returns go in all modes, so that CR LF counts as one newline.
        if (ch == '\r') continue;
        if (collapses(ws) && white) {
            // The newline is kept and swallows the spaces on both sides: those already added are
            // popped, and prev_space drops those that follow.
            if (ch == '\n' && ws == WhiteSpace::Preline) {
                while (!s.empty() && s.back() == ' ') s.pop_back();
                s += '\n';
                prev_space = true;
                continue;
            }
            if (prev_space) continue;
            s += ' ';
            prev_space = true;
            continue;
        }
        s += ch == '\t' ? ' ' : ch;
        prev_space = false;
    }
    Item item{Item::Text, t};
    item.font = font_of(eng, cv);
    float asc = item.font ? item.font->ascent : cv.font_size_ * 0.8f;
    float desc = item.font ? item.font->descent : cv.font_size_ * 0.2f;
    // The line height beyond ascent and descent is split evenly above and below. With a line
    // height of 20, ascent 12 and descent 4, half is 2, giving 14 above and 6 below the baseline.
    // A smaller line height makes half negative and lines move closer together.
    float half = (cv.line_height_ - (asc + desc)) / 2;
    item.above = asc + half;
    item.below = desc + half;
    item.first = uint32_t(run.clusters.size());
    uint32_t item_index = uint32_t(run.items.size());
    uint32_t base = uint32_t(run.text.size());
    run.text += s;
    // Shape between forced breaks.
    size_t i = 0;
    while (i < s.size()) {
        size_t nl = s.find('\n', i);
        size_t end = nl == std::string::npos ? s.size() : nl;
        if (end > i) {
            size_t g0 = run.glyphs.size();
            std::string_view piece(s.data() + i, end - i);
            if (item.font) {
                // Each piece is shaped from pen position 0, so glyph positions are only comparable
                // within a piece. The byte base makes the offsets count from the start of the
                // run's text.
                item.font->Shape(piece, 0, run.glyphs, base + uint32_t(i));
            } else {
                size_t k = 0;
                while (k < piece.size()) {
                    size_t st = k;
                    uint32_t cp = font::DecodeUtf8(piece, k);
                    // Without a font each character takes half the font size. The null face tells
                    // PlaceRun to draw nothing for it while the room is still kept.
                    run.glyphs.push_back({nullptr, 0, cp, base + uint32_t(i + st), uint32_t(k - st), 0, cv.font_size_ * 0.5f});
                }
            }
            for (size_t g = g0; g < run.glyphs.size(); ++g) {
                const font::ShapedGlyph& sg = run.glyphs[g];
                // Kerning shows as the gap between pen positions.
                float adv = g + 1 < run.glyphs.size() ? run.glyphs[g + 1].x - sg.x : sg.advance;
                // Spaces hang in modes that wrap or collapse. Under Pre they do neither and count
                // as ordinary characters with width.
                bool space = sg.codepoint == ' ' && wraps(ws) ? true : sg.codepoint == ' ' && collapses(ws);
                run.clusters.push_back({sg.byte_offset, sg.byte_offset + sg.byte_length, adv, item_index, uint32_t(g), Cluster::Glyph, space, false});
                // Collapsible spaces alone do not count as content; preserved ones do.
                if (!space || !collapses(ws)) run.has_content = true;
            }
        }
        if (nl != std::string::npos) {
            // The newline becomes a cluster without width, so that it belongs to the line it ends
            // and its font still counts towards that line's height.
            run.clusters.push_back({base + uint32_t(nl), base + uint32_t(nl) + 1, 0, item_index, 0, Cluster::Forced, false, false});
            run.has_content = true;
            i = nl + 1;
        } else {
            i = s.size();
        }
    }
    item.last = uint32_t(run.clusters.size());
    run.items.push_back(item);
    // A text that came out empty leaves the state as the content before it set it.
    if (!s.empty()) run.after_space = s.back() == ' ' || s.back() == '\n';
}

// An inline-block or image against the width of its line: its own
// percentages resolve against that width; an auto width shrinks to its
// content but stops at the line's width (less its margins, padding and
// border), and then its children's percentages resolve against the width it
// ends with.
void layout_atomic(Item& item, float avail) {
    YGNodeRef n = item.node;
    const ComputedValues& cv = item.el->computed;
    // Yoga takes an undefined width as no limit, so infinity is translated to that.
    float owner = std::isfinite(avail) ? avail : YGUndefined;
    // An image without a width already got one from its picture in MakeNode and must not be reset
    // to auto.
    bool shrink = cv.width.kind == Length::Kind::Auto && item.el->GetTagName() != "img";
    if (shrink) {
        // The same node is laid out again for each new line width, so the fixed width and the
        // limit left by the previous pass are undone first. A max-width of None is cleared
        // explicitly because set_len skips that kind.
        YGNodeStyleSetWidthAuto(n);
        set_len(n, cv.max_width, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, nullptr);
        if (cv.max_width.kind == Length::Kind::None) YGNodeStyleSetMaxWidth(n, YGUndefined);
        if (std::isfinite(avail) && cv.max_width.kind != Length::Kind::Percent) {
            // The limit applies to the content box, so the horizontal edges come off the line's
            // width. With 300 available and 10 margin, 5 padding and 1 border on each side, edges
            // is 32 and the content may be 268 wide.
            float edges = 0;
            for (int s : {1, 3}) {
                const Length& m = cv.margin[size_t(s)];
                const Length& p = cv.padding[size_t(s)];
                edges += (m.IsPx() ? m.value : m.kind == Length::Kind::Percent ? avail * m.value / 100 : 0) +
                         (p.IsPx() ? p.value : p.kind == Length::Kind::Percent ? avail * p.value / 100 : 0) + cv.border_width[size_t(s)];
            }
            float room = std::max(0.0f, avail - edges);
            YGNodeStyleSetMaxWidth(n, cv.max_width.IsPx() ? std::min(cv.max_width.value, room) : room);
        }
    }
    YGNodeCalculateLayout(n, owner, YGUndefined, YGDirectionLTR);
    if (shrink) {
        // The first pass found the shrunken width. It is set as a definite content width, without
        // padding and border because of content-box sizing, and the second pass lets children with
        // percentages resolve against it.
        float inner = fin(YGNodeLayoutGetWidth(n)) - fin(YGNodeLayoutGetPadding(n, YGEdgeLeft)) - fin(YGNodeLayoutGetPadding(n, YGEdgeRight)) -
                      fin(YGNodeLayoutGetBorder(n, YGEdgeLeft)) - fin(YGNodeLayoutGetBorder(n, YGEdgeRight));
        YGNodeStyleSetWidth(n, std::max(0.0f, inner));
        YGNodeCalculateLayout(n, owner, YGUndefined, YGDirectionLTR);
    }
    item.width = fin(YGNodeLayoutGetWidth(n) + YGNodeLayoutGetMargin(n, YGEdgeLeft) + YGNodeLayoutGetMargin(n, YGEdgeRight));
    item.height = fin(YGNodeLayoutGetHeight(n) + YGNodeLayoutGetMargin(n, YGEdgeTop) + YGNodeLayoutGetMargin(n, YGEdgeBottom));
}

// Lays the run's atomic boxes out for a new line width and copies their widths into the clusters,
// where `flow` reads them. It must therefore run before `flow`. An unchanged width is skipped,
// since each box costs one or two Yoga passes.
void layout_atomics(Run& run, float avail) {
    if (run.atomic_roots.empty() || avail == run.atomic_avail) return;
    run.atomic_avail = avail;
    for (Item& it : run.items)
        if (it.kind == Item::Atomic) {
            layout_atomic(it, avail);
            run.clusters[it.first].advance = it.width;
        }
}

void Builder::AddAtomic(Element* e, Run& run) {
    YGNodeRef n = MakeNode(e, false, true);
    run.atomic_roots.push_back(n);
    Item item{Item::Atomic, e};
    item.node = n;
    // The unlimited width matches the initial value of Run::atomic_avail, so layout_atomics does
    // no second pass while the width stays unlimited.
    layout_atomic(item, INFINITY);
    item.first = uint32_t(run.clusters.size());
    item.last = item.first + 1;
    // The 3 is the UTF-8 length of the character appended just below; the cluster needs those
    // bytes so that FinishRun can look up the break after it.
    run.clusters.push_back({uint32_t(run.text.size()), uint32_t(run.text.size()) + 3, item.width, uint32_t(run.items.size()), 0, Cluster::Atomic, false, false});
    run.text += "\xEF\xBF\xBC"; // object replacement character: breaks around it as around an image
    run.items.push_back(item);
    run.has_content = true;
    // A space following a box is real content and is kept.
    run.after_space = false;
}

// The language of an element's text: the nearest "lang" attribute up the
// tree, lower case ("" when none says).
std::string language_of(const Element* e) {
    for (; e; e = e->GetParentNode())
        if (e->HasAttribute("lang")) {
            std::string l = e->GetAttribute("lang");
            for (char& ch : l) ch = char(std::tolower((unsigned char)ch));
            return l;
        }
    return {};
}

// Letters and digits of the scripts the menus show: Korean keeps words of
// them together and breaks only where other characters (spaces,
// punctuation) allow.
bool word_letter(uint32_t cp) {
    if (cp < 0x80) return std::isalnum(int(cp)) != 0;
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit in the middle of the
    // accented Latin letters.
    return (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) || (cp >= 0x370 && cp <= 0x52F) || (cp >= 0x1100 && cp <= 0x11FF) ||
           (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0x31F0 && cp <= 0x31FF) ||
           (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA960 && cp <= 0xA97F) ||
           (cp >= 0xAC00 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Small kana and the prolonged sound mark: Japanese and Chinese lines never
// begin with one.
bool conditional_starter(uint32_t cp) {
    static constexpr uint32_t small[] = {0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096,
                                         0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6,
                                         0x30FC};
    // The Ainu extensions and the half-width forms are continuous ranges; the rest are scattered
    // among full-size kana and are listed singly.
    if ((cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0xFF67 && cp <= 0xFF70)) return true;
    return std::find(std::begin(small), std::end(small), cp) != std::end(small);
}

// Works out what `flow` needs once the content is complete. The container's own font and line
// height give the strut, the least height of a line; it is set before the early return because a
// run of bare edges has no text but still gets a line.
void Builder::FinishRun(Run& run) {
    const ComputedValues& cv = run.container->computed;
    font::FontSet* f = font_of(eng, cv);
    float asc = f ? f->ascent : cv.font_size_ * 0.8f, desc = f ? f->descent : cv.font_size_ * 0.2f;
    float half = (cv.line_height_ - (asc + desc)) / 2;
    run.strut_above = asc + half;
    run.strut_below = desc + half;
    run.x_height = f ? f->x_height : cv.font_size_ * 0.5f;
    run.align = cv.text_align_;
    // Break opportunities (Unicode line breaking), per cluster.
    if (run.text.empty()) return;
    brk_scratch.resize(run.text.size());
    static std::once_flag once;
    std::call_once(once, [] { init_linebreak(); });
    std::string lang = language_of(run.container);
    // The whole run is examined at once, so a word that continues across an inline element's edge
    // is not broken there. The language comes from the container and holds for the entire run.
    set_linebreaks_utf8((const utf8_t*)run.text.data(), run.text.size(), lang.empty() ? nullptr : lang.c_str(), brk_scratch.data());
    for (size_t i = 0; i < run.clusters.size(); ++i) {
        Cluster& c = run.clusters[i];
        // Edges have no bytes of their own; without this they would read the entry of the
        // character before them, or one before the start of the buffer.
        if (c.kind == Cluster::Edge || c.byte_end == c.byte_begin) continue;
        // libunibreak stores its verdict for a character at that character's last byte. For a
        // glyph covering several characters only the break after the last of them counts.
        char b = brk_scratch[c.byte_end - 1];
        const Item& it = run.items[c.item];
        WhiteSpace ws = it.el->computed.white_space_;
        // A mandatory break at something other than a newline cluster is treated as merely
        // allowed; `flow` forces a new line at Forced clusters alone.
        bool allowed = b == LINEBREAK_ALLOWBREAK || (b == LINEBREAK_MUSTBREAK && c.kind != Cluster::Forced);
        if (c.kind == Cluster::Atomic) {
            // An atomic box breaks where the text around it allows.
            WhiteSpace pws = run.container->computed.white_space_;
            allowed = allowed && wraps(pws);
        } else if (!wraps(ws)) {
            allowed = false;
        }
        c.can_break = allowed && i + 1 < run.clusters.size();
    }
    bool keep_all = lang.rfind("ko", 0) == 0;
    bool strict_starters = lang.rfind("ja", 0) == 0 || lang.rfind("zh", 0) == 0;
    // This pass only takes breaks away. In Korean a break between two syllables of a word goes,
    // while one after a space stays, as a space is no word_letter. In Japanese and Chinese the
    // break before a small kana goes.
    if (keep_all || strict_starters) {
        auto codepoint = [&](const Cluster& c) -> uint32_t {
            return c.kind == Cluster::Glyph ? run.glyphs[c.glyph].codepoint : c.kind == Cluster::Atomic ? 0xFFFC : 0;
        };
        for (size_t i = 0; i < run.clusters.size(); ++i) {
            Cluster& c = run.clusters[i];
            if (!c.can_break || c.kind == Cluster::Forced) continue;
            size_t j = i + 1; // the next character, past the edges of inline boxes
            while (j < run.clusters.size() && run.clusters[j].kind == Cluster::Edge) ++j;
            if (j == run.clusters.size()) continue;
            uint32_t before = codepoint(c), after = codepoint(run.clusters[j]);
            if ((keep_all && word_letter(before) && word_letter(after)) || (strict_starters && conditional_starter(after)))
                c.can_break = false;
        }
    }
    // A break before closing edges moves after them.
    for (size_t i = 0; i + 1 < run.clusters.size(); ++i) {
        if (!run.clusters[i].can_break) continue;
        // In "foo </b>bar" the break after the space would put the element's right padding at the
        // start of the next line. Moving it to the last closing edge keeps that edge with the text
        // it closes. When nothing follows the edges, no break is left.
        size_t j = i + 1;
        while (j < run.clusters.size() && run.clusters[j].kind == Cluster::Edge && run.items[run.clusters[j].item].kind == Item::Close) ++j;
        if (j != i + 1) {
            run.clusters[i].can_break = false;
            run.clusters[j - 1].can_break = j < run.clusters.size();
        }
    }
}

// The visible part and width of a line of clusters [begin, end): spaces at
// its start go (unless preserved), spaces at its end hang.
void finish_line(const Run& run, LineBox& line, bool forced) {
    const auto& cl = run.clusters;
    uint32_t i = line.begin;
    while (i < line.end && cl[i].kind == Cluster::Glyph && cl[i].space && collapses(run.items[cl[i].item].el->computed.white_space_)) ++i;
    line.vis_begin = i;
    // The newline that ends a forced line is its last cluster and is not part of the visible text.
    // Trailing spaces are then taken off in preserving modes too, because there they hang as well.
    uint32_t ve = forced ? line.end - 1 : line.end;
    while (ve > line.vis_begin && cl[ve - 1].kind == Cluster::Glyph && cl[ve - 1].space) --ve;
    line.vis_end = std::max(ve, line.vis_begin);
    float w = 0;
    for (uint32_t k = line.vis_begin; k < line.vis_end; ++k) w += cl[k].advance;
    line.width = w;
}

// Where a wrapped line began: at a space when spaces hang at the end of the
// line before or went from its own start.
ElementText::Line::Start wrap_start(const Run& run, const LineBox& before, const LineBox& line) {
    bool space = line.vis_begin > line.begin;
    for (uint32_t k = before.vis_end; k < before.end && !space; ++k) space = run.clusters[k].space;
    return space ? ElementText::Line::Start::Space : ElementText::Line::Start::Other;
}

// Han and kana, which break between any two characters.
bool ideograph(uint32_t cp) {
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// A line of one word: no space on it; of Han and kana, one letter at most.
bool lone(const Run& run, const LineBox& line) {
    int letters = 0, ideographs = 0;
    for (uint32_t k = line.vis_begin; k < line.vis_end; ++k) {
        const Cluster& c = run.clusters[k];
        // A space inside the visible part means there are at least two words.
        if (c.space) return false;
        if (c.kind != Cluster::Glyph) continue;
        uint32_t cp = run.glyphs[c.glyph].codepoint;
        letters += word_letter(cp);
        ideographs += ideograph(cp);
    }
    // A line of Latin letters alone is one word, whatever its length. One Han character with a
    // full stop has one ideograph and one letter, so it counts as lone; two Han characters do not.
    return ideographs == 0 || letters <= 1;
}

// Under "text-wrap: pretty" a paragraph whose last line would hold one word
// takes words from the end of the line before, as few as make it more than
// one word, when they fit.
void no_lone_last(Run& run, float width, std::vector<LineBox>& lines) {
    if (lines.size() < 2) return;
    LineBox& last = lines.back();
    LineBox& before = lines[lines.size() - 2];
    // A last line after a forced break is short because the text says so, not through wrapping,
    // and is left alone.
    if (last.start == ElementText::Line::Start::First || last.start == ElementText::Line::Start::Forced) return;
    if (!lone(run, last)) return;
    const auto& cl = run.clusters;
    for (uint32_t k = before.vis_end - 1; k-- > before.vis_begin;) {
        if (!cl[k].can_break) continue;
        // The split is tried on copies, and `lines` changes only once it is accepted. For "one two
        // three" over "four", the first break tried that helps is the one after "two", which gives
        // "one two" over "three four".
        LineBox a = before, b = last;
        a.end = k + 1;
        b.begin = a.end;
        finish_line(run, a, false);
        finish_line(run, b, cl[b.end - 1].kind == Cluster::Forced);
        // Going further back makes the last line longer still, so the search stops at the first
        // split that does not fit or that empties the line before. The lines then stay as they
        // were wrapped.
        if (a.vis_end <= a.vis_begin || b.width > width + 0.01f) return;
        if (lone(run, b)) continue;
        b.start = wrap_start(run, a, b);
        before = a;
        last = b;
        return;
    }
}

// Breaks the run's clusters into lines for `width`.
void flow(Run& run, float width, std::vector<LineBox>& lines) {
    lines.clear();
    const auto& cl = run.clusters;
    uint32_t n = uint32_t(cl.size());
    uint32_t pos = 0;
    const float eps = 0.01f;
    bool after_forced = false;
    while (pos < n) {
        LineBox line{pos, pos, pos, pos};
        uint32_t i = pos;
        // Spaces at a line start go (unless preserved).
        while (i < n && cl[i].kind == Cluster::Glyph && cl[i].space &&
               collapses(run.items[cl[i].item].el->computed.white_space_))
            ++i;
        float x = 0;
        // Position of the latest cluster after which the line may end, -1 while there is none. A
        // word wider than the line is not split: with no break before it, it stays whole and
        // overflows.
        int64_t last_break = -1;
        bool forced = false;
        while (i < n) {
            const Cluster& c = cl[i];
            if (c.kind == Cluster::Forced) {
                forced = true;
                ++i;
                break;
            }
            // Spaces do not start a new line, as they hang. With ten units per cluster, "ab cd" in
            // 40 reaches 40 at "c"; "d" would make 50, so the line goes back to the break after
            // the space and ends there with a visible width of 20. The tolerance absorbs rounding
            // in the summed advances.
            if (!c.space && x + c.advance > width + eps && last_break >= 0) {
                i = uint32_t(last_break + 1);
                break;
            }
            x += c.advance;
            if (c.can_break) last_break = i;
            ++i;
        }
        line.end = i;
        finish_line(run, line, forced);
        if (!lines.empty())
            line.start = after_forced ? ElementText::Line::Start::Forced : wrap_start(run, lines.back(), line);
        after_forced = forced;
        lines.push_back(line);
        pos = i;
    }
    if (run.container->computed.text_wrap_ == Style::TextWrap::Pretty) no_lone_last(run, width, lines);
}

// Gives each line its height and stacks the lines. The strut is the minimum; text and boxes then
// enlarge the parts above and below the baseline.
void line_heights(Run& run, std::vector<LineBox>& lines) {
    float y = 0;
    for (LineBox& l : lines) {
        float above = run.strut_above, below = run.strut_below;
        float tall_top = 0, tall_bottom = 0;
        for (uint32_t k = l.begin; k < l.end; ++k) {
            const Cluster& c = run.clusters[k];
            const Item& it = run.items[c.item];
            if (c.kind == Cluster::Glyph || c.kind == Cluster::Forced) {
                above = std::max(above, it.above);
                below = std::max(below, it.below);
            } else if (c.kind == Cluster::Atomic) {
                switch (it.el->computed.vertical_align_) {
                // The box's middle sits half an x-height above the baseline: 40 high with an
                // x-height of 10 needs 25 above and 15 below.
                case Style::VerticalAlign::Middle:
                    above = std::max(above, it.height / 2 + run.x_height / 2);
                    below = std::max(below, it.height / 2 - run.x_height / 2);
                    break;
                case Style::VerticalAlign::Top: case Style::VerticalAlign::TextTop: tall_top = std::max(tall_top, it.height); break;
                case Style::VerticalAlign::Bottom: case Style::VerticalAlign::TextBottom: tall_bottom = std::max(tall_bottom, it.height); break;
                default: above = std::max(above, it.height); break;
                }
            }
        }
        // Top and bottom boxes are not tied to the baseline, so they stretch the line only when
        // taller than everything else, and are compared last. With 14 above, 6 below and a top box
        // of 30, below grows to 16 and the baseline stays put; a bottom box grows the part above
        // instead.
        if (tall_top > above + below) below = tall_top - above;
        if (tall_bottom > above + below) above = tall_bottom - below;
        l.above = above;
        l.below = below;
        l.top = y;
        y += above + below;
    }
}

// Yoga's callback for a run's size, which it may call several times with different widths during
// one layout. A cached answer leaves the atomic boxes as last laid out, perhaps for another width,
// so PlaceRun lays them out again for the final one.
YGSize measure_run(YGNodeConstRef node, float width, YGMeasureMode wm, float, YGMeasureMode) {
    Run& run = *static_cast<NodeInfo*>(YGNodeGetContext(node))->run;
    float avail = wm == YGMeasureModeUndefined || std::isnan(width) ? INFINITY : width;
    if (avail == run.cache_w) return {run.cache_out_w, run.cache_out_h};
    layout_atomics(run, avail);
    std::vector<LineBox> lines;
    flow(run, avail, lines);
    line_heights(run, lines);
    float w = 0;
    for (const LineBox& l : lines) w = std::max(w, l.width);
    float h = lines.empty() ? 0 : lines.back().top + lines.back().above + lines.back().below;
    // Rounded up so that the text fits in the width it asked for: 100.3 becomes 101. The small
    // subtraction keeps 100.0004, which is only rounding noise, at 100.
    w = std::ceil(w - 0.001f);
    if (wm == YGMeasureModeExactly) w = width;
    else if (wm == YGMeasureModeAtMost) w = std::min(w, width);
    run.cache_w = avail;
    run.cache_out_w = w;
    run.cache_out_h = h;
    return {w, h};
}


// Copies Yoga's results into the elements, parents first. Positions are relative to the parent's
// border box, and the parent recorded is the one in the Yoga tree: a fixed element gets the
// document as parent wherever it stands in the markup.
void Builder::Apply(YGNodeRef node, Element* e, Element* layout_parent) {
    ElementLayout& L = e->layout;
    L.laid_out = true;
    L.parent = layout_parent;
    L.position = {fin(YGNodeLayoutGetLeft(node)), fin(YGNodeLayoutGetTop(node))};
    static const YGEdge edges[4] = {YGEdgeTop, YGEdgeRight, YGEdgeBottom, YGEdgeLeft};
    for (int i = 0; i < 4; ++i) {
        L.box.padding[i] = fin(YGNodeLayoutGetPadding(node, edges[i]));
        L.box.border[i] = fin(YGNodeLayoutGetBorder(node, edges[i]));
        L.box.margin[i] = fin(YGNodeLayoutGetMargin(node, edges[i]));
    }
    if (const NodeInfo* info = static_cast<NodeInfo*>(YGNodeGetContext(node)); info && info->collapsed) L.box.margin[0] = info->margin_top;
    // Yoga reports the border box, so padding and border are taken off to get the content size.
    L.box.content = {std::max(0.0f, fin(YGNodeLayoutGetWidth(node)) - L.box.padding[1] - L.box.padding[3] - L.box.border[1] - L.box.border[3]),
                     std::max(0.0f, fin(YGNodeLayoutGetHeight(node)) - L.box.padding[0] - L.box.padding[2] - L.box.border[0] - L.box.border[2])};
    size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) {
        YGNodeRef c = YGNodeGetChild(node, i);
        NodeInfo* info = static_cast<NodeInfo*>(YGNodeGetContext(c));
        if (info->run) {
            float w = fin(YGNodeLayoutGetWidth(c));
            PlaceRun(*info->run, {fin(YGNodeLayoutGetLeft(c)), fin(YGNodeLayoutGetTop(c))}, w);
        } else {
            Apply(c, info->el, e);
        }
    }
}

// The "…" that ends a line cut short under "text-overflow: ellipsis".
struct Ellipsis {
    uint32_t line;
    uint32_t item;  // the text item it follows
    uint32_t after; // the cluster it follows
    std::vector<font::ShapedGlyph> glyphs;
    float width = 0;
};

// Cuts the lines of a block that neither wraps nor shows its overflow where
// they run past `width`, leaving room for "…" after the last whole character.
std::vector<Ellipsis> cut_with_ellipsis(Run& run, float width, std::vector<LineBox>& lines) {
    std::vector<Ellipsis> out;
    const ComputedValues& cv = run.container->computed;
    // White-space is not tested here, so a wrapping block's line that is too wide because of one
    // long word is cut as well.
    if (cv.text_overflow_ != Style::TextOverflow::Ellipsis || cv.overflow_x_ == Style::Overflow::Visible) return out;
    const auto& cl = run.clusters;
    for (uint32_t li = 0; li < lines.size(); ++li) {
        LineBox& l = lines[li];
        // The half pixel is the same allowance PlaceRun gives `flow`, so a line accepted there is
        // not cut here.
        if (l.width <= width + 0.5f || l.vis_end <= l.vis_begin) continue;
        uint32_t first_text = l.vis_begin;
        while (first_text < l.vis_end && cl[first_text].kind != Cluster::Glyph) ++first_text;
        if (first_text == l.vis_end) continue;
        Ellipsis e{li, 0, 0, {}, 0};
        font::FontSet* f = run.items[cl[first_text].item].font;
        if (!f) continue;
        e.width = f->Shape("\xE2\x80\xA6", 0, e.glyphs);
        // Keeps clusters while they and the "…" fit. With a width of 100, a "…" of 10 and clusters
        // of 30, three are kept: 90 + 10 = 100. Spaces at the cut are then removed so the "…"
        // touches the last character.
        float w = 0;
        uint32_t k = l.vis_begin;
        while (k < l.vis_end && w + cl[k].advance + e.width <= width) w += cl[k++].advance;
        while (k > l.vis_begin && cl[k - 1].space) w -= cl[--k].advance;
        // The "…" goes with the text it follows: the last character kept;
        // an image or inline box after it goes with the rest of the line.
        uint32_t last = k;
        while (last > l.vis_begin && cl[last - 1].kind != Cluster::Glyph) w -= cl[--last].advance;
        while (last > l.vis_begin && cl[last - 1].space) w -= cl[--last].advance;
        // Not even one character fits beside the "…", so the line is left as it is and the
        // clipping ends it.
        if (last == l.vis_begin) continue;
        k = last;
        e.after = last - 1;
        e.item = cl[e.after].item;
        // The first measurement used the font of the line's first text. When the cut falls in a
        // text with another font, the "…" is shaped again to match the letters before it.
        if (font::FontSet* own = run.items[e.item].font; own && own != f) {
            e.glyphs.clear();
            e.width = own->Shape("\xE2\x80\xA6", 0, e.glyphs);
        }
        l.vis_end = k;
        l.width = w + e.width;
        out.push_back(std::move(e));
    }
    return out;
}

// Computes the lines again for the final width and writes positions into the text, box and inline
// elements of the run. `origin` is the run's place within the container, so results are in the
// container's coordinates.
void Builder::PlaceRun(Run& run, Vector2f origin, float width) {
    layout_atomics(run, width);
    std::vector<LineBox> lines;
    // Half a pixel more than the box, so that small differences from the measured width do not
    // wrap a line that was measured as fitting.
    flow(run, width + 0.5f, lines);
    line_heights(run, lines);
    const std::vector<Ellipsis> ellipses = cut_with_ellipsis(run, width, lines);
    Element* container = run.container;
    // Per cluster: x within the run and the line it is on.
    std::vector<float> cx(run.clusters.size() + 1, 0);
    std::vector<uint32_t> cline(run.clusters.size(), 0);
    for (uint32_t li = 0; li < lines.size(); ++li) {
        LineBox& l = lines[li];
        float slack = width - l.width;
        float off = run.align == Style::TextAlign::Center ? slack / 2 : run.align == Style::TextAlign::Right ? slack : 0;
        l.x = origin.x + std::max(0.0f, off);
        // Centred and right-aligned lines keep a negative offset when they are too wide: a line of
        // 140 centred in 100 starts at -20 and spills evenly on both sides. Left and justified
        // lines start at the origin.
        if (run.align != Style::TextAlign::Left && run.align != Style::TextAlign::Justify) l.x = origin.x + off;
        float x = l.x;
        for (uint32_t k = l.begin; k < l.end; ++k) {
            cline[k] = li;
            // Hidden clusters get a position but do not move the pen, so an inline element's edges
            // can still be looked up next to them.
            bool hidden = k < l.vis_begin || k >= l.vis_end;
            cx[k] = x;
            if (!hidden) x += run.clusters[k].advance;
        }
    }
    for (Item& it : run.items) {
        if (it.kind == Item::Text) {
            auto* t = static_cast<ElementText*>(it.el);
            t->layout.laid_out = true;
            t->layout.parent = container;
            // Fragments per line.
            float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
            struct Frag { uint32_t b, e, line; };
            std::vector<Frag> frags;
            for (uint32_t k = it.first; k < it.last; ++k) {
                const LineBox& l = lines[cline[k]];
                if (k < l.vis_begin || k >= l.vis_end || run.clusters[k].kind != Cluster::Glyph) continue;
                // Neighbouring visible clusters on one line merge into one fragment. `e` is
                // exclusive.
                if (!frags.empty() && frags.back().line == cline[k] && frags.back().e == k) frags.back().e = k + 1;
                else frags.push_back({k, k + 1, cline[k]});
            }
            // The "…" that follows a fragment of this text, if any.
            auto ellipsis_after = [&](const Frag& f) -> const Ellipsis* {
                for (const Ellipsis& e : ellipses)
                    if (e.line == f.line && e.after == f.e - 1) return &e;
                return nullptr;
            };
            // A first pass finds the box around the fragments. Its corner has to be known before
            // the second pass, which stores lines and glyphs relative to it.
            for (const Frag& f : frags) {
                const LineBox& l = lines[f.line];
                float base = origin.y + l.top + l.above;
                const Ellipsis* e = ellipsis_after(f);
                minx = std::min(minx, cx[f.b]);
                maxx = std::max(maxx, cx[f.e - 1] + run.clusters[f.e - 1].advance + (e ? e->width : 0));
                miny = std::min(miny, base - it.above);
                maxy = std::max(maxy, base + it.below);
            }
            // Text with nothing visible, such as spaces dropped at a line end, counts as laid out
            // but keeps an empty box.
            if (frags.empty()) {
                t->layout.position = origin;
                continue;
            }
            t->layout.position = {minx, miny};
            t->layout.box.content = {maxx - minx, maxy - miny};
            for (const Frag& f : frags) {
                const LineBox& l = lines[f.line];
                float base = origin.y + l.top + l.above;
                ElementText::Line line;
                uint32_t b0 = run.clusters[f.b].byte_begin, b1 = run.clusters[f.e - 1].byte_end;
                line.text = run.text.substr(b0, b1 - b0);
                line.position = {cx[f.b] - minx, base - miny};
                line.start = l.start;
                float w = 0;
                for (uint32_t k = f.b; k < f.e; ++k) {
                    const Cluster& c = run.clusters[k];
                    w += c.advance;
                    const font::ShapedGlyph& g = run.glyphs[c.glyph];
                    // The x comes from `cx`, not from the shaped glyph, whose own position starts
                    // again at 0 for each piece and knows nothing of lines or alignment.
                    if (g.face) t->glyphs.push_back({g.face, g.index, {cx[k] - minx, base - miny}});
                }
                if (const Ellipsis* e = ellipsis_after(f)) {
                    float x = cx[f.e - 1] + run.clusters[f.e - 1].advance;
                    for (const font::ShapedGlyph& g : e->glyphs)
                        if (g.face) t->glyphs.push_back({g.face, g.index, {x + g.x - minx, base - miny}});
                    line.text += "\xE2\x80\xA6";
                    w += e->width;
                }
                // Clamped before the conversion because the result must fit an int.
                line.width = std::isfinite(w) ? int(std::lround(std::clamp(w, -1e8f, 1e8f))) : 0;
                t->lines.push_back(std::move(line));
            }
        } else if (it.kind == Item::Atomic) {
            const LineBox& l = lines[cline[it.first]];
            float y;
            switch (it.el->computed.vertical_align_) {
            // These cases mirror those in line_heights and must change together with them. With 25
            // above, an x-height of 10 and a height of 40, y is 25 - 5 - 20 = 0, the top of the
            // line.
            case Style::VerticalAlign::Middle: y = l.top + l.above - run.x_height / 2 - it.height / 2; break;
            case Style::VerticalAlign::Top: case Style::VerticalAlign::TextTop: y = l.top; break;
            case Style::VerticalAlign::Bottom: case Style::VerticalAlign::TextBottom: y = l.top + l.above + l.below - it.height; break;
            default: y = l.top + l.above - it.height; break;
            }
            YGNodeRef n = it.node;
            // Sets the position from the box's own tree, where it is the root; the place on the
            // line therefore has to be written after this call. `cx` and `y` refer to the margin
            // box, hence the added margins.
            Apply(n, it.el, container);
            float x = cx[it.first] + YGNodeLayoutGetMargin(n, YGEdgeLeft);
            // Past a "…" the box is out of sight: beyond the clipping edge.
            for (const Ellipsis& e : ellipses)
                if (e.line == cline[it.first] && it.first > e.after) x = origin.x + width + 4096;
            it.el->layout.position = {x, origin.y + y + YGNodeLayoutGetMargin(n, YGEdgeTop)};
        } else if (it.kind == Item::Open) {
            Element* e = it.el;
            const Item& close = run.items[it.partner];
            ElementLayout& L = e->layout;
            L.laid_out = true;
            L.parent = container;
            const ComputedValues& cv = e->computed;
            font::FontSet* f = font_of(eng, cv);
            float asc = f ? f->ascent : cv.font_size_ * 0.8f, desc = f ? f->descent : cv.font_size_ * 0.2f;
            float pt = cv.padding[0].IsPx() ? cv.padding[0].value : 0, pb = cv.padding[2].IsPx() ? cv.padding[2].value : 0;
            float ml = cv.margin[3].IsPx() ? cv.margin[3].value : 0, mr = cv.margin[1].IsPx() ? cv.margin[1].value : 0;
            // The Open item handles the whole element, so Close needs no branch of its own. One
            // fragment is made per line from the opening to the closing edge.
            uint32_t a = it.first, b = close.first; // edge clusters
            uint32_t la = cline[a], lb = cline[b];
            for (uint32_t li = la; li <= lb && li < lines.size(); ++li) {
                const LineBox& l = lines[li];
                // The left margin is left out on the first line and the right margin on the last;
                // lines between run from their start to the end of their visible content.
                float x0 = li == la ? cx[a] + ml : l.x;
                float x1 = li == lb ? cx[b] + run.clusters[b].advance - mr : (l.vis_end > l.vis_begin ? cx[l.vis_end - 1] + run.clusters[l.vis_end - 1].advance : l.x);
                float base = origin.y + l.top + l.above;
                // Height comes from the element's own font, padding and border, not from the line.
                // These may reach beyond the line, since line_heights gives edges no height.
                float top = base - asc - pt - cv.border_width[0];
                float bottom = base + desc + pb + cv.border_width[2];
                L.fragment_pos.push_back({x0, top});
                L.fragment_size.push_back({std::max(0.0f, x1 - x0), bottom - top});
            }
            if (L.fragment_pos.empty()) continue;
            float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
            for (size_t k = 0; k < L.fragment_pos.size(); ++k) {
                minx = std::min(minx, L.fragment_pos[k].x);
                miny = std::min(miny, L.fragment_pos[k].y);
                maxx = std::max(maxx, L.fragment_pos[k].x + L.fragment_size[k].x);
                maxy = std::max(maxy, L.fragment_pos[k].y + L.fragment_size[k].y);
            }
            L.position = {minx, miny};
            for (int s = 0; s < 4; ++s) {
                L.box.border[s] = cv.border_width[size_t(s)];
                L.box.padding[s] = cv.padding[size_t(s)].IsPx() ? cv.padding[size_t(s)].value : 0;
                L.box.margin[s] = cv.margin[size_t(s)].IsPx() ? cv.margin[size_t(s)].value : 0;
            }
            // The content size is that of the rectangle around all fragments, less border and
            // padding, so for an element over several lines it spans them all.
            L.box.content = {std::max(0.0f, maxx - minx - L.box.border[1] - L.box.border[3] - L.box.padding[1] - L.box.padding[3]),
                             std::max(0.0f, maxy - miny - L.box.border[0] - L.box.border[2] - L.box.padding[0] - L.box.padding[2])};
            // Inline boxes are placed relative to the block that holds their line.
            for (auto& p : L.fragment_pos) p = p - L.position;
        }
    }
}

// Scrollable overflow: each box reaches as far as its laid-out children do.
void overflow_extents(Element* e) {
    ElementLayout& L = e->layout;
    Vector2f pad = L.box.GetSize(BoxArea::Padding);
    if (L.scroll_size.x < pad.x) L.scroll_size.x = pad.x;
    if (L.scroll_size.y < pad.y) L.scroll_size.y = pad.y;
    if (L.laid_out && L.parent && !e->IsText() ? true : L.laid_out && L.parent) {
        Element* p = L.parent;
        Vector2f size = L.box.GetSize(BoxArea::Border);
        // Positions count from the parent's border box and scroll sizes from its padding box, so
        // the parent's border comes off. A child at 12 in a parent with border 2 and right padding
        // 10, itself 100 wide with a margin of 5, reaches 12 - 2 + 100 + 5 + 10 = 125.
        float right = L.position.x - p->layout.box.border[3] + size.x + (e->IsText() ? 0 : L.box.margin[1]) + p->layout.box.padding[1];
        float bottom = L.position.y - p->layout.box.border[0] + size.y + (e->IsText() ? 0 : L.box.margin[2]) + p->layout.box.padding[2];
        p->layout.scroll_size.x = std::max(p->layout.scroll_size.x, right);
        p->layout.scroll_size.y = std::max(p->layout.scroll_size.y, bottom);
    }
    for (int i = 0; i < e->GetNumChildren(); ++i) overflow_extents(e->GetChild(i));
}

// Needs the final scroll sizes. The largest offset is the scroll size less the visible padding
// box: 125 in a box of 80 allows 45. An element without a box loses its offset.
void clamp_scroll(Element* e) {
    ElementLayout& L = e->layout;
    Vector2f pad = L.box.GetSize(BoxArea::Padding);
    L.scroll.x = std::clamp(L.scroll.x, 0.0f, std::max(0.0f, L.scroll_size.x - pad.x));
    L.scroll.y = std::clamp(L.scroll.y, 0.0f, std::max(0.0f, L.scroll_size.y - pad.y));
    if (!L.laid_out) L.scroll = {};
    for (int i = 0; i < e->GetNumChildren(); ++i) clamp_scroll(e->GetChild(i));
}

// Has to come before overflow_extents, which only ever raises the sizes; otherwise a box could not
// become smaller than in an earlier layout.
void zero_scroll_sizes(Element* e) {
    e->layout.scroll_size = {};
    for (int i = 0; i < e->GetNumChildren(); ++i) zero_scroll_sizes(e->GetChild(i));
}

} // namespace

// Lays out the whole document for a viewport of `size` pixels. Old results are cleared, the Yoga
// tree is built and solved, and the results are copied to the elements. Scrolling comes last
// because it depends on the finished boxes.
void LayoutDocument(ElementDocument& doc, Vector2i size, float dp) {
    reset(&doc);
    Builder b{dp, GetEngine(), &doc, YGConfigNew(), nullptr, {}, {}, {}};
    YGConfigSetPointScaleFactor(b.config, 0); // no rounding: text is placed to the pixel when drawn
    b.root = YGNodeNewWithConfig(b.config);
    b.infos.push_back({&doc, nullptr});
    YGNodeSetContext(b.root, &b.infos.back());
    style_node(b.root, doc.computed, false);
    // These calls override what style_node took from the document's style: it fills the viewport,
    // and border-box sizing keeps its padding and border inside that size.
    YGNodeStyleSetPositionType(b.root, YGPositionTypeRelative);
    YGNodeStyleSetWidth(b.root, float(size.x));
    YGNodeStyleSetHeight(b.root, float(size.y));
    YGNodeStyleSetBoxSizing(b.root, YGBoxSizingBorderBox);
    b.AddChildren(&doc, b.root, doc.computed.display_ == Display::Flex);
    YGNodeCalculateLayout(b.root, float(size.x), float(size.y), YGDirectionLTR);
    b.Apply(b.root, &doc, nullptr);
    doc.layout.position = {};
    zero_scroll_sizes(&doc);
    overflow_extents(&doc);
    clamp_scroll(&doc);
    // Atomic boxes are roots of their own trees and are not reached from the main root, so they
    // are freed separately, after Apply has read them. The config goes last because the nodes
    // refer to it.
    for (Run& r : b.runs)
        for (YGNodeRef n : r.atomic_roots) YGNodeFreeRecursive(n);
    YGNodeFreeRecursive(b.root);
    YGConfigFree(b.config);
}

} // namespace Rml::detail
