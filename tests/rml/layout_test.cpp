// Box metrics of laid-out documents: block flow, edges, offset parents,
// client and scroll sizes, scrolling, positioning, flex rows and z-order.
#include "tests/rml/fixture.h"

#include <set>

#include <cmath>

namespace {

using rmltest::Engine;

TEST_F(Engine, BlockFlowAndEdges) {
    auto* d = Doc(R"(
        body { padding: 10px; }
        #a { height: 30px; margin: 5px 0 7px 0; padding: 2px 4px; border: 3px #fff; }
        #b { height: 20px; width: 50%; }
        #c { display: none; height: 100px; }
    )", "<div id='a'></div><div id='c'></div><div id='b'></div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* a = d->GetElementById("a");
    Rml::Element* b = d->GetElementById("b");
    // a: stretched to the body's content width 1260, content-box sizes.
    EXPECT_EQ(a->GetOffsetWidth(), 1260);
    EXPECT_EQ(a->GetOffsetHeight(), 30 + 4 + 6);
    EXPECT_EQ(a->GetClientWidth(), 1260 - 6);
    EXPECT_EQ(a->GetClientHeight(), 34);
    EXPECT_EQ(a->GetBox().GetSize().x, 1260 - 6 - 8);
    EXPECT_EQ(a->GetBox().GetSize(Rml::BoxArea::Margin), (Rml::Vector2f{1260, 40 + 5 + 7}));
    EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{10, 15}));
    EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Margin), (Rml::Vector2f{10, 10}));
    EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Padding), (Rml::Vector2f{13, 18}));
    EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Content), (Rml::Vector2f{17, 20}));
    // b follows a's bottom margin; display:none takes no room.
    EXPECT_EQ(b->GetAbsoluteTop(), 15 + 40 + 7);
    EXPECT_EQ(b->GetOffsetWidth(), 630);
    EXPECT_FALSE(d->GetElementById("c")->IsVisible());
    EXPECT_EQ(d->GetElementById("c")->GetOffsetHeight(), 0);
    // Each side's border takes its own width off the box.
    auto* e = Doc("#e { width: 100px; height: 20px; border-top: 5px #fff; border-right: 1px #fff; border-bottom: 2px #fff; border-left: 3px #fff; }",
                  "<div id='e'/>");
    ASSERT_NE(e, nullptr);
    Rml::Element* box = e->GetElementById("e");
    EXPECT_EQ(box->GetBox().GetSize(), (Rml::Vector2f{100, 20}));
    EXPECT_EQ(box->GetOffsetWidth(), 104);
    EXPECT_EQ(box->GetOffsetHeight(), 27);
    EXPECT_EQ(box->GetAbsoluteOffset(Rml::BoxArea::Content), (Rml::Vector2f{3, 5}));
    EXPECT_EQ(box->GetAbsoluteOffset(Rml::BoxArea::Padding), (Rml::Vector2f{3, 5}));
    EXPECT_EQ(box->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{0, 0}));
}

TEST_F(Engine, NeighbouringBlockMarginsOverlap) {
    // Two 10px blocks; the space between them comes from the first one's
    // bottom margin and the second one's top margin.
    struct Case {
        const char* first;  // margin-bottom
        const char* second; // margin-top
        float gap;
    } cases[] = {
        {"20px", "30px", 30}, {"30px", "20px", 30}, {"20px", "-5px", 15}, {"-5px", "-10px", -10},
        {"0", "0", 0},        {"12px", "12px", 12}, {"-4px", "10px", 6},
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string("div { height: 10px; } #a { margin-bottom: ") + c.first + "; } #b { margin-top: " + c.second + "; }",
                      "<div id='a'/><div id='b'/>");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetElementById("b")->GetAbsoluteTop(), 10 + c.gap) << c.first << " / " << c.second;
        // The box still reports the margin its style gives.
        EXPECT_EQ(d->GetElementById("b")->GetBox().GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Top), std::stof(c.second));
        context->UnloadDocument(d);
    }
    // Text between the blocks keeps their margins apart; so does a flex column.
    auto* d = Doc(R"(
        .m { height: 10px; margin: 20px 0; }
        #col { display: flex; flex-direction: column; }
        #after { height: 5px; margin-top: 50px; }
    )", "<div class='m' id='t0'/>text<div class='m' id='t1'/><div id='col'><div class='m' id='f0'/><div class='m' id='f1'/></div>"
        "<div id='after'/>");
    ASSERT_NE(d, nullptr);
    float line = d->GetElementById("t1")->GetAbsoluteTop() - 30 - 20 - 20;
    EXPECT_GT(line, 10.0f); // the text's line
    float col = d->GetElementById("col")->GetAbsoluteTop();
    EXPECT_EQ(col, d->GetElementById("t1")->GetAbsoluteTop() + 10 + 20);
    EXPECT_EQ(d->GetElementById("f0")->GetAbsoluteTop(), col + 20);
    EXPECT_EQ(d->GetElementById("f1")->GetAbsoluteTop(), col + 20 + 10 + 20 + 20);
    EXPECT_EQ(d->GetElementById("col")->GetOffsetHeight(), 100.0f);
    EXPECT_EQ(d->GetElementById("after")->GetAbsoluteTop(), col + 100 + 50);
    // A box out of the flow between two blocks leaves their margins overlapping.
    auto* o = Doc("div { height: 10px; } #a { margin-bottom: 20px; } #abs { position: absolute; } #b { margin-top: 30px; }",
                  "<div id='a'/><div id='abs'/><div id='b'/>");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetElementById("b")->GetAbsoluteTop(), 10 + 30);
}

TEST_F(Engine, InlineBlocksResolvePercentagesAgainstTheirLine) {
    auto* d = Doc(R"(
        #line { width: 400px; }
        .ib { display: inline-block; height: 10px; }
        #half { width: 50%; }
        #shrink { padding: 0 5px; }
        #bar { width: 25%; height: 4px; }
        #fixed { width: 200px; }
        #inner { width: 50%; height: 3px; }
        #wide { display: inline-block; margin: 0 10px; }
        #wide div, #centred div, #capped div { width: 700px; height: 2px; }
        #centred { display: inline-block; margin: 0 auto; }
        #capped { display: inline-block; max-width: 50%; }
        #edged { display: inline-block; margin: 0 5%; padding: 0 10%; }
        #edged div { width: 700px; height: 2px; }
    )", "<div id='line'><div class='ib' id='half'/><div class='ib' id='shrink'><div style='width: 80px; height: 2px'/><div id='bar'/></div>"
        "<div class='ib' id='fixed'><div id='inner'/></div></div><div style='width: 300px'><div id='wide'><div/></div></div>"
        "<div style='width: 300px'><div id='centred'><div/></div></div><div style='width: 300px'><div id='capped'><div/></div></div>"
        "<div style='width: 300px'><div id='edged'><div/></div></div>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("half")->GetOffsetWidth(), 200.0f);
    // Shrink to the content (80), then the child's 25% is of that.
    EXPECT_EQ(d->GetElementById("shrink")->GetOffsetWidth(), 90.0f);
    EXPECT_EQ(d->GetElementById("bar")->GetOffsetWidth(), 20.0f);
    EXPECT_EQ(d->GetElementById("inner")->GetOffsetWidth(), 100.0f);
    EXPECT_EQ(d->GetElementById("shrink")->GetAbsoluteLeft(), 200.0f);
    // Wider content: the box stops at its line's width less its margins.
    EXPECT_EQ(d->GetElementById("wide")->GetOffsetWidth(), 280.0f);
    // Auto margins of an inline-block are none: it takes the whole line.
    EXPECT_EQ(d->GetElementById("centred")->GetOffsetWidth(), 300.0f);
    // A max-width in % is of the line too.
    EXPECT_EQ(d->GetElementById("capped")->GetOffsetWidth(), 150.0f);
    // So are margins and padding in %: 15px margins each side, 30px padding.
    EXPECT_EQ(d->GetElementById("edged")->GetOffsetWidth(), 270.0f);
    EXPECT_EQ(d->GetElementById("edged")->GetClientWidth(), 270.0f);
    EXPECT_EQ(d->GetElementById("edged")->GetBox().GetSize().x, 210.0f);
    // The line follows a change of its width.
    d->GetElementById("line")->SetProperty("width", "600px");
    EXPECT_EQ(d->GetElementById("half")->GetOffsetWidth(), 300.0f);
}

TEST_F(Engine, OffsetParentIsTheNearestPositionedAncestor) {
    auto* d = Doc(R"(
        #frame { margin-top: 100px; }
        #rows { position: relative; padding: 6px; border: 2px #fff; height: 200px; overflow-y: auto; }
        .row { height: 40px; }
    )", "<div id='frame'><div id='rows'><div class='row' id='r0'/><div class='row' id='r1'/></div></div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* r1 = d->GetElementById("r1");
    EXPECT_EQ(r1->GetOffsetParent(), d->GetElementById("rows"));
    EXPECT_EQ(r1->GetOffsetTop(), 46);  // padding 6 + one row
    EXPECT_EQ(r1->GetOffsetLeft(), 6);
    EXPECT_EQ(d->GetElementById("rows")->GetOffsetParent(), d);
    EXPECT_EQ(d->GetElementById("rows")->GetOffsetTop(), 100);
    // Offsets are from the parent's padding edge: each by its own side's border.
    d->GetElementById("rows")->SetProperty("border-width", "3px 9px 11px 5px");
    EXPECT_EQ(r1->GetOffsetTop(), 46);
    EXPECT_EQ(r1->GetOffsetLeft(), 6);
    EXPECT_EQ(r1->GetAbsoluteTop() - d->GetElementById("rows")->GetAbsoluteTop(), 3 + 46);
    EXPECT_EQ(r1->GetAbsoluteLeft() - d->GetElementById("rows")->GetAbsoluteLeft(), 5 + 6);
    // Read first after a change, each is of the layout the change makes.
    d->GetElementById("rows")->SetProperty("padding-left", "8px");
    EXPECT_EQ(r1->GetOffsetLeft(), 8);
    d->GetElementById("rows")->SetProperty("padding-top", "9px");
    EXPECT_EQ(r1->GetOffsetTop(), 49);
}

TEST_F(Engine, ScrollingAContainer) {
    auto* d = Doc(R"(
        #rows { position: relative; height: 100px; padding: 0 0 10px 0; overflow-y: auto; }
        .row { height: 40px; }
    )", "<div id='rows'><div class='row'/><div class='row'/><div class='row'/><div class='row'/><div class='row' id='last'/></div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* rows = d->GetElementById("rows");
    Rml::Element* last = d->GetElementById("last");
    EXPECT_EQ(rows->GetClientHeight(), 110);
    EXPECT_EQ(rows->GetScrollHeight(), 210); // 5 rows and the bottom padding
    rows->SetScrollTop(60);
    EXPECT_EQ(rows->GetScrollTop(), 60);
    EXPECT_EQ(last->GetAbsoluteTop(), 160 - 60);
    EXPECT_EQ(last->GetOffsetTop(), 160); // offsets do not move with the scroll
    rows->SetScrollTop(1000);
    EXPECT_EQ(rows->GetScrollTop(), 100);
    rows->SetScrollTop(-5);
    EXPECT_EQ(rows->GetScrollTop(), 0);
    rows->SetScrollTop(100);
    // Fewer rows: the scroll position is pulled back into range.
    rows->SetInnerRML("<div class='row'/><div class='row'/><div class='row'/>");
    EXPECT_EQ(rows->GetScrollHeight(), 130);
    EXPECT_EQ(rows->GetScrollTop(), 20);
    // Content that fits scrolls nowhere.
    rows->SetInnerRML("<div class='row'/>");
    EXPECT_EQ(rows->GetScrollHeight(), rows->GetClientHeight());
    EXPECT_EQ(rows->GetScrollTop(), 0);
    // Across too: wider content scrolls as far as it reaches past the box,
    // and a narrower one pulls the position back.
    auto* w = Doc("#wide { width: 100px; height: 20px; overflow-x: auto; } .cell { width: 300px; height: 10px; }",
                  "<div id='wide'><div class='cell'/></div>");
    ASSERT_NE(w, nullptr);
    Rml::Element* wide = w->GetElementById("wide");
    wide->SetScrollLeft(1000);
    EXPECT_EQ(wide->GetScrollLeft(), 200);
    wide->SetInnerRML("<div class='cell' style='width: 150px'/>");
    EXPECT_EQ(wide->GetScrollLeft(), 50);
    // The scrolled area holds the last box's margin below it, then the
    // container's padding at the end of each direction.
    rows->SetInnerRML("<div class='row'/><div class='row'/><div class='row'/><div class='row' style='margin-bottom: 15px'/>");
    EXPECT_EQ(rows->GetScrollHeight(), 160 + 15 + 10);
    wide->SetProperty("padding-right", "10px");
    wide->SetInnerRML("<div class='cell'/>");
    EXPECT_EQ(wide->GetScrollWidth(), 300 + 10);
}

TEST_F(Engine, ScrolledContentIsClippedAndHitWhereItShows) {
    auto* d = Doc(R"(
        #rows { margin-top: 50px; height: 80px; overflow: hidden; }
        .row { height: 40px; background-color: #123; }
    )", "<div id='rows'><div class='row' id='r0'/><div class='row' id='r1'/><div class='row' id='r2'/></div>");
    ASSERT_NE(d, nullptr);
    d->GetElementById("rows")->SetScrollTop(40);
    context->Update();
    EXPECT_EQ(context->GetElementAtPoint({5, 55}), d->GetElementById("r1"));
    EXPECT_EQ(context->GetElementAtPoint({5, 125}), d->GetElementById("r2"));
    EXPECT_EQ(context->GetElementAtPoint({5, 45}), d); // r0 scrolled out above the clip
    render.draws.clear();
    context->Render();
    bool clipped = false;
    for (auto& draw : render.draws)
        if (draw.scissor) {
            clipped = true;
            EXPECT_EQ(draw.region, Rml::Rectanglei::FromCorners({0, 50}, {1280, 130}));
        }
    EXPECT_TRUE(clipped);
    // Scrolled again after drawing, down or across, the boxes are hit where they now show.
    d->GetElementById("rows")->SetScrollTop(0);
    EXPECT_EQ(context->GetElementAtPoint({5, 55}), d->GetElementById("r0"));
    auto* across = Doc("#h { position: relative; width: 100px; height: 20px; overflow: hidden; }"
                       " .c { position: absolute; top: 0; width: 50px; height: 20px; } #c1 { left: 150px; }",
                       "<div id='h'><div class='c' id='c0'/><div class='c' id='c1'/></div>");
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(context->GetElementAtPoint({60, 5}), across->GetElementById("h"));
    across->GetElementById("h")->SetScrollLeft(100);
    EXPECT_EQ(context->GetElementAtPoint({60, 5}), across->GetElementById("c1"));
}

TEST_F(Engine, PositionedElements) {
    auto* d = Doc(R"(
        #box { position: relative; left: 10px; top: 20px; margin: 30px; width: 300px; height: 200px; }
        #abs { position: absolute; right: 5px; bottom: 6px; width: 50px; height: 40px; }
        #fix { position: fixed; left: 0; top: 0; width: 100%; height: 10dp; }
        #pct { position: absolute; left: 10%; top: 50%; width: 25%; height: 10px; }
    )", "<div id='box'><div id='abs'/><div id='pct'/><div><div id='fix'/></div></div>");
    ASSERT_NE(d, nullptr);
    context->SetDensityIndependentPixelRatio(2.0f);
    Rml::Element* abs = d->GetElementById("abs");
    EXPECT_EQ(d->GetElementById("box")->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{40, 50}));
    EXPECT_EQ(abs->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{40 + 300 - 5 - 50, 50 + 200 - 6 - 40}));
    EXPECT_EQ(abs->GetOffsetParent(), d->GetElementById("box"));
    EXPECT_EQ(abs->GetOffsetTop(), 200 - 6 - 40);
    Rml::Element* fix = d->GetElementById("fix");
    EXPECT_EQ(fix->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{0, 0}));
    EXPECT_EQ(fix->GetOffsetWidth(), 1280);
    EXPECT_EQ(fix->GetOffsetHeight(), 20);
    // A ratio of none, below none or not a number is ignored.
    for (float bad : {0.0f, -1.0f, NAN}) {
        context->SetDensityIndependentPixelRatio(bad);
        EXPECT_EQ(fix->GetOffsetHeight(), 20) << bad;
    }
    Rml::Element* pct = d->GetElementById("pct");
    EXPECT_EQ(pct->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{40 + 30, 50 + 100}));
    EXPECT_EQ(pct->GetOffsetWidth(), 75);
}

TEST_F(Engine, FlexRowsOfFixedCells) {
    auto* d = Doc(R"(
        #line { display: flex; width: 500px; height: 30px; }
        .cell { width: 100px; }
        .grow { flex: 1; }
        #wrap { display: flex; flex-wrap: wrap; width: 250px; row-gap: 6px; column-gap: 10px; }
        #wrap div { width: 100px; height: 20px; }
    )", "<div id='line'><div class='cell' id='c0'/><div class='grow' id='g'/><div class='cell' id='c1'/></div>"
        "<div id='wrap'><div id='w0'/><div id='w1'/><div id='w2'/></div>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("c0")->GetAbsoluteLeft(), 0);
    EXPECT_EQ(d->GetElementById("g")->GetOffsetWidth(), 300);
    EXPECT_EQ(d->GetElementById("c1")->GetAbsoluteLeft(), 400);
    EXPECT_EQ(d->GetElementById("c1")->GetOffsetHeight(), 30); // stretched across the row
    EXPECT_EQ(d->GetElementById("w1")->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{110, 30}));
    EXPECT_EQ(d->GetElementById("w2")->GetAbsoluteOffset(Rml::BoxArea::Border), (Rml::Vector2f{0, 56}));
}

// Each keyword of the flex properties places three 50 x 20 items of a
// 300 x 100 container where CSS flexbox puts them.
TEST_F(Engine, FlexKeywordsPlaceTheirItems) {
    struct Case {
        const char* container; // added to the container's style
        const char* middle;    // the middle item's own style
        Rml::Vector2f at[3];   // border-box origins within the container
    } cases[] = {
        {"", "", {{0, 0}, {50, 0}, {100, 0}}},
        {"justify-content: flex-start", "", {{0, 0}, {50, 0}, {100, 0}}},
        {"justify-content: start", "", {{0, 0}, {50, 0}, {100, 0}}},
        {"justify-content: flex-end", "", {{150, 0}, {200, 0}, {250, 0}}},
        {"justify-content: end", "", {{150, 0}, {200, 0}, {250, 0}}},
        {"justify-content: center", "", {{75, 0}, {125, 0}, {175, 0}}},
        {"justify-content: space-between", "", {{0, 0}, {125, 0}, {250, 0}}},
        {"justify-content: space-around", "", {{25, 0}, {125, 0}, {225, 0}}},
        {"justify-content: space-evenly", "", {{37.5f, 0}, {125, 0}, {212.5f, 0}}},
        {"flex-direction: row-reverse", "", {{250, 0}, {200, 0}, {150, 0}}},
        {"flex-direction: column", "", {{0, 0}, {0, 20}, {0, 40}}},
        {"flex-direction: column-reverse", "", {{0, 80}, {0, 60}, {0, 40}}},
        {"flex-direction: column; justify-content: flex-end", "", {{0, 40}, {0, 60}, {0, 80}}},
        {"align-items: flex-start", "", {{0, 0}, {50, 0}, {100, 0}}},
        {"align-items: flex-end", "", {{0, 80}, {50, 80}, {100, 80}}},
        {"align-items: end", "", {{0, 80}, {50, 80}, {100, 80}}},
        {"align-items: center", "", {{0, 40}, {50, 40}, {100, 40}}},
        {"align-items: center", "align-self: flex-start", {{0, 40}, {50, 0}, {100, 40}}},
        {"align-items: flex-end", "align-self: auto", {{0, 80}, {50, 80}, {100, 80}}},
        {"", "align-self: flex-end", {{0, 0}, {50, 80}, {100, 0}}},
        {"", "align-self: center", {{0, 0}, {50, 40}, {100, 0}}},
        {"width: 120px; height: auto; flex-wrap: wrap", "", {{0, 0}, {50, 0}, {0, 20}}},
        {"width: 120px; height: auto; flex-wrap: wrap-reverse", "", {{0, 20}, {50, 20}, {0, 0}}},
        {"width: 120px; flex-wrap: nowrap; flex-shrink: 0", "flex-shrink: 0", {{0, 0}, {50, 0}, {100, 0}}},
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string("#box { display: flex; width: 300px; height: 100px; ") + c.container +
                          "; } #box div { width: 50px; height: 20px; flex-shrink: 0; } #box #i1 { " + c.middle + "; }",
                      "<div id='box'><div id='i0'/><div id='i1'/><div id='i2'/></div>");
        ASSERT_NE(d, nullptr);
        const Rml::Vector2f box = d->GetElementById("box")->GetAbsoluteOffset(Rml::BoxArea::Border);
        for (int i = 0; i < 3; ++i) {
            Rml::Element* item = d->GetElementById("i" + std::to_string(i));
            EXPECT_EQ(item->GetAbsoluteOffset(Rml::BoxArea::Border) - box, c.at[i]) << c.container << " / " << c.middle << ": item " << i;
        }
        EXPECT_EQ(log.All(), "") << c.container << " / " << c.middle;
        context->UnloadDocument(d);
    }
}

// A box of no width of its own takes the width of the boxes on its line:
// a flex cell, and a box placed absolutely in a flex row.
TEST_F(Engine, ShrunkBoxesTakeTheWidthOfTheirInlineBoxes) {
    auto* d = Doc(R"(
        .row { display: flex; position: relative; width: 500px; height: 20px; }
        .ib { display: inline-block; width: 50px; height: 10px; }
        #next { width: 10px; height: 10px; }
        #abs { position: absolute; left: 0; top: 0; }
    )", "<div class='row'><div id='cell'><span class='ib'/><span class='ib'/></div><div id='next'/></div>"
        "<div class='row'><div id='abs'><span class='ib'/><span class='ib'/></div></div>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("cell")->GetOffsetWidth(), 100.0f);
    EXPECT_EQ(d->GetElementById("next")->GetAbsoluteLeft(), 100.0f);
    EXPECT_EQ(d->GetElementById("abs")->GetOffsetWidth(), 100.0f);
}

// Of boxes over one another the one of the highest z-index takes the mouse,
// while it is shown.
TEST_F(Engine, ZIndexDecidesWhatIsOnTop) {
    auto* d = Doc(R"(
        div { position: absolute; left: 0; top: 0; width: 100px; height: 100px; }
        #low { z-index: 1; } #high { z-index: 5; } #plain { position: static; }
    )", "<div id='high'/><div id='low'/><div id='plain'/>");
    ASSERT_NE(d, nullptr);
    // A box holds the points from its left and top edges up to, not on, its right and bottom ones.
    EXPECT_EQ(context->GetElementAtPoint({0, 0}), d->GetElementById("high"));
    EXPECT_EQ(context->GetElementAtPoint({99.5f, 99.5f}), d->GetElementById("high"));
    EXPECT_EQ(context->GetElementAtPoint({100, 50}), d);
    EXPECT_EQ(context->GetElementAtPoint({50, 100}), d);
    EXPECT_EQ(context->GetElementAtPoint({50, 50}), d->GetElementById("high"));
    d->GetElementById("high")->SetProperty("visibility", "hidden");
    EXPECT_EQ(context->GetElementAtPoint({50, 50}), d->GetElementById("low"));
    d->GetElementById("low")->SetProperty("display", "none");
    EXPECT_EQ(context->GetElementAtPoint({50, 50}), d->GetElementById("plain"));
}

TEST_F(Engine, BackgroundsBordersAndOpacityBecomeGeometry) {
    auto* d = Doc(R"(
        #a { margin-left: 10px; width: 20px; height: 10px; background-color: #ff000080; border-left: 2px #00f; opacity: 0.5; }
        .none { background-color: #fff; }
    )", "<div id='a'/><div class='none' style='width: 20px; height: 0'/><div class='none' style='width: 0; height: 10px'/>");
    ASSERT_NE(d, nullptr);
    context->Update();
    context->Render();
    ASSERT_EQ(render.draws.size(), 1u); // boxes of no width or no height draw nothing
    EXPECT_EQ(render.draws[0].texture, 0u);
    auto& g = render.geometry[render.draws[0].geometry];
    ASSERT_EQ(g.vertices.size(), 8u);
    ASSERT_EQ(g.indices.size(), 12u);
    // Background: the border box, premultiplied red at 128 x 0.5.
    EXPECT_EQ(g.vertices[0].position, (Rml::Vector2f{10, 0}));
    EXPECT_EQ(g.vertices[2].position, (Rml::Vector2f{32, 10}));
    EXPECT_EQ(g.vertices[0].colour, (Rml::ColourbPremultiplied{64, 0, 0, 64}));
    // Left border over it.
    EXPECT_EQ(g.vertices[4].position, (Rml::Vector2f{10, 0}));
    EXPECT_EQ(g.vertices[6].position, (Rml::Vector2f{12, 10}));
    EXPECT_EQ(g.vertices[4].colour, (Rml::ColourbPremultiplied{0, 0, 128, 128}));
    // Nothing changed: drawing again compiles nothing new.
    size_t compiled = render.next;
    context->Update();
    context->Render();
    EXPECT_EQ(render.next, compiled);
    EXPECT_EQ(render.draws.size(), 2u);
    // A border or a background after an image is drawn without the image's texture.
    render.images["/test/pic.png"] = {4, 4};
    auto* framed = Doc("#f { height: 10px; border-left: 2px #00f; } #g { height: 10px; background-color: #f00; }",
                       "<img src='pic.png'/><div id='f'/><img src='pic.png'/><div id='g'/>");
    ASSERT_NE(framed, nullptr);
    render.draws.clear();
    context->Update();
    context->Render();
    size_t textured_vertices = 0;
    for (auto& draw : render.draws)
        if (draw.texture) textured_vertices += render.geometry[draw.geometry].vertices.size();
    EXPECT_EQ(textured_vertices, 8u); // the two images' quads
}

// Each side of a frame is drawn in its own colour, and only where that
// colour can be seen: a clear bottom border leaves the right one drawn.
TEST_F(Engine, EachBorderSideIsDrawnByItsOwnColour) {
    auto* d = Doc("#b { width: 20px; height: 10px; border-right: 2px #0f0; border-bottom: 3px #00000000; }",
                  "<div id='b'/>");
    ASSERT_NE(d, nullptr);
    context->Update();
    context->Render();
    ASSERT_EQ(render.draws.size(), 1u);
    auto& g = render.geometry[render.draws[0].geometry];
    ASSERT_EQ(g.vertices.size(), 4u);
    // The right border: beside the 20 px content, above the 3 px bottom border.
    EXPECT_EQ(g.vertices[0].position, (Rml::Vector2f{20, 0}));
    EXPECT_EQ(g.vertices[2].position, (Rml::Vector2f{22, 10}));
    EXPECT_EQ(g.vertices[0].colour, (Rml::ColourbPremultiplied{0, 255, 0, 255}));
    // A border of one pixel on one side alone is drawn, on that side.
    struct Case {
        const char* side;
        Rml::Vector2f from, to;
    } cases[] = {{"top", {0, 0}, {20, 1}}, {"right", {20, 0}, {21, 10}}, {"bottom", {0, 10}, {20, 11}}, {"left", {0, 0}, {1, 10}}};
    context->UnloadDocument(d);
    for (const Case& c : cases) {
        auto* one = Doc(std::string("#b { width: 20px; height: 10px; border-") + c.side + ": 1px #f00; }", "<div id='b'/>");
        ASSERT_NE(one, nullptr);
        render.draws.clear();
        context->Update();
        context->Render();
        ASSERT_EQ(render.draws.size(), 1u) << c.side;
        auto& v = render.geometry[render.draws[0].geometry].vertices;
        ASSERT_EQ(v.size(), 4u) << c.side;
        EXPECT_EQ(v[0].position, c.from) << c.side;
        EXPECT_EQ(v[2].position, c.to) << c.side;
        context->UnloadDocument(one);
    }
}

TEST_F(Engine, ImagesAndSprites) {
    render.images["/test/pic.png"] = {40, 20};
    render.images["/test/ui/flags.png"] = {64, 64};
    auto* d = Doc(R"(
        @spritesheet flags { src: ui/flags.png; flag-se: 16px 0px 16px 12px; flag-pc: 16% 0px 16px 12px; }
        #deco { width: 30px; height: 30px; decorator: image(flag-se); }
        #quoted { width: 10px; height: 10px; decorator: image("pic.png"); }
        #single { width: 10px; height: 10px; decorator: image('pic.png'); }
    )", "<img id='pic' src='pic.png'/><img id='half' src='pic.png' style='width: 20px'/><img id='flag' sprite='flag-se'/>"
        "<img id='missing' src='nothing.png'/><img id='pc' sprite='flag-pc'/><div id='deco'/><div id='quoted'/><div id='single'/>"
        "<img id='short' src='pic.png' style='height: 5px'/><img id='narrow' sprite='flag-se' style='width: 8px'/>");
    ASSERT_NE(d, nullptr);
    context->SetDensityIndependentPixelRatio(2.0f);
    EXPECT_EQ(d->GetElementById("pic")->GetOffsetWidth(), 40);
    EXPECT_EQ(d->GetElementById("half")->GetOffsetHeight(), 10);
    // Given one side, an image takes the other by its own proportions.
    EXPECT_EQ(d->GetElementById("short")->GetOffsetWidth(), 10);
    EXPECT_EQ(d->GetElementById("narrow")->GetOffsetHeight(), 6); // a sprite of 16 x 12
    EXPECT_EQ(d->GetElementById("flag")->GetOffsetWidth(), 32); // sprite sizes are in dp
    EXPECT_EQ(d->GetElementById("missing")->GetOffsetWidth(), 0);
    // A sprite's rectangle is in the sheet's pixels: one in another unit is refused.
    EXPECT_EQ(d->GetElementById("pc")->GetOffsetWidth(), 0);
    EXPECT_NE(log.All().find("bad sprite 'flag-pc'"), std::string::npos) << log.All();
    context->Render();
    int textured = 0;
    for (auto& draw : render.draws)
        if (draw.texture) {
            ++textured;
            auto& g = render.geometry[draw.geometry];
            for (auto& v : g.vertices) {
                EXPECT_LE(v.tex_coord.x, 1.0f);
                EXPECT_LE(v.tex_coord.y, 1.0f);
                EXPECT_EQ(v.colour, (Rml::ColourbPremultiplied{255, 255, 255, 255})); // pictures as they are, untinted
            }
        }
    EXPECT_GE(textured, 2);
    EXPECT_NE(log.All().find("nothing.png"), std::string::npos);
    // A source in quotes names the same file.
    EXPECT_EQ(log.All().find("pic.png"), std::string::npos) << log.All();
    size_t unloaded = 0;
    for (const std::string& line : log.lines) unloaded += line.find("can't be loaded") != std::string::npos;
    EXPECT_EQ(unloaded, 1u) << log.All(); // nothing.png alone
    // An image of one pixel is drawn too, stretched over its box.
    render.images["/test/dot.png"] = {1, 1};
    auto* dot = Doc("", "<img src='dot.png' style='position: absolute; left: 500px; top: 500px; width: 10px; height: 10px'/>");
    ASSERT_NE(dot, nullptr);
    render.draws.clear();
    context->Update();
    context->Render();
    bool dot_drawn = false;
    for (auto& draw : render.draws)
        if (draw.texture) {
            auto& v = render.geometry[draw.geometry].vertices;
            for (size_t q = 0; q + 3 < v.size(); q += 4)
                dot_drawn |= v[q].position == Rml::Vector2f{500, 500} && v[q + 2].position == Rml::Vector2f{510, 510};
        }
    EXPECT_TRUE(dot_drawn);
}

// Each clip draws with its own region: a box clipped inside another gets
// the overlap of both, also where the two differ in one edge only.
TEST_F(Engine, NestedClipsDrawWithTheirOwnRegions) {
    auto* d = Doc(R"(
        .outer { width: 100px; height: 50px; overflow: hidden; background-color: #111; }
        .inner { overflow: hidden; background-color: #222; }
        #narrow { width: 60px; height: 50px; }
        #short { width: 100px; height: 30px; }
        .fill { height: 200px; background-color: #333; }
    )", "<div class='outer'><div class='inner' id='narrow'><div class='fill'/></div><div class='fill'/></div>"
        "<div class='outer'><div class='inner' id='short'><div class='fill'/></div><div class='fill'/></div>");
    ASSERT_NE(d, nullptr);
    render.draws.clear();
    context->Update();
    context->Render();
    std::set<std::pair<int, int>> regions; // (right, bottom) of each scissor region at the left edge
    for (auto& draw : render.draws)
        if (draw.scissor) regions.insert({draw.region.Right(), draw.region.Bottom()});
    EXPECT_TRUE(regions.count({100, 50})) << "the first outer box";
    EXPECT_TRUE(regions.count({60, 50})) << "the narrow box inside it";
    EXPECT_TRUE(regions.count({100, 100})) << "the second outer box";
    EXPECT_TRUE(regions.count({100, 80})) << "the short box inside it";
}

// Markup replaced by nothing gives its room back.
TEST_F(Engine, EmptiedMarkupTakesNoRoom) {
    auto* d = Doc(".row { height: 20px; }", "<div id='box'><div class='row'/><div class='row'/></div><div id='after' class='row'/>");
    ASSERT_NE(d, nullptr);
    Rml::Element* after = d->GetElementById("after");
    EXPECT_EQ(after->GetAbsoluteTop(), 40.0f);
    d->GetElementById("box")->SetInnerRML("");
    EXPECT_EQ(d->GetElementById("box")->GetOffsetHeight(), 0.0f);
    EXPECT_EQ(after->GetAbsoluteTop(), 0.0f);
    // Nor does an inline element with nothing in it and no edges take any.
    d->GetElementById("box")->SetInnerRML("<span></span>");
    EXPECT_EQ(d->GetElementById("box")->GetOffsetHeight(), 0.0f);
    d->GetElementById("box")->SetInnerRML("<span style='padding-right: 2px'></span>");
    EXPECT_GT(d->GetElementById("box")->GetOffsetHeight(), 0.0f);
    // A row taken out gives its room back; one put in takes its own.
    Rml::Element* box = d->GetElementById("box");
    box->SetInnerRML("<div class='row'/><div class='row' id='gone'/>");
    EXPECT_EQ(after->GetAbsoluteTop(), 40.0f);
    box->RemoveChild(d->GetElementById("gone"));
    EXPECT_EQ(after->GetAbsoluteTop(), 20.0f);
    auto row = std::make_unique<Rml::Element>("div");
    row->SetClassNames("row");
    box->AppendChild(std::move(row));
    EXPECT_EQ(after->GetAbsoluteTop(), 40.0f);
}

// Each stretch of clipped boxes sets its region, even one of no size (that
// draws nothing, wherever it lies) or the same as the last stretch's.
TEST_F(Engine, EachClippedStretchSetsItsRegion) {
    auto* d = Doc(R"(
        .clip { position: absolute; overflow: hidden; }
        .a { left: 0; top: 0; width: 100px; height: 50px; }
        #empty { left: -1px; top: -1px; width: 0; height: 0; }
        .plain { position: absolute; left: 200px; width: 10px; height: 10px; background-color: #444; }
        .fill { width: 10px; height: 10px; background-color: #333; }
    )", "<div class='clip a'><div class='fill'/></div><div class='plain'/><div class='clip a'><div class='fill'/></div><div class='plain'/>"
        "<div class='clip' id='empty'><div class='fill'/></div>");
    ASSERT_NE(d, nullptr);
    render.draws.clear();
    context->Update();
    context->Render();
    ASSERT_EQ(render.draws.size(), 5u);
    const Rml::Rectanglei a = Rml::Rectanglei::FromCorners({0, 0}, {100, 50});
    const bool clipped[] = {true, false, true, false, true};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(render.draws[i].scissor, clipped[i]) << i;
    EXPECT_EQ(render.draws[0].region, a);
    EXPECT_EQ(render.draws[2].region, a);
    EXPECT_EQ(render.draws[4].region, Rml::Rectanglei::FromCorners({-1, -1}, {-1, -1}));
    // No region is sent between the stretches, while clipping is off.
    EXPECT_EQ(render.regions_set_while_off, 0);
}

// Clipped boxes drawn one after another, with clipping on all along, each
// get their own region, also when only one of its edges differs.
TEST_F(Engine, NeighbouringClipsThatDifferInOneEdgeEachSetTheirRegion) {
    struct Case {
        const char* second;
        Rml::Rectanglei region;
    } cases[] = {
        {"left: 50px; width: 50px; top: 0; height: 50px;", Rml::Rectanglei::FromCorners({50, 0}, {100, 50})},
        {"left: 0; width: 100px; top: 20px; height: 30px;", Rml::Rectanglei::FromCorners({0, 20}, {100, 50})},
        {"left: 0; width: 60px; top: 0; height: 50px;", Rml::Rectanglei::FromCorners({0, 0}, {60, 50})},
        {"left: 0; width: 100px; top: 0; height: 30px;", Rml::Rectanglei::FromCorners({0, 0}, {100, 30})},
    };
    for (const Case& c : cases) {
        auto* d = Doc(std::string(R"(
            .clip { position: absolute; overflow: hidden; }
            #wide { left: 0; width: 100px; top: 0; height: 50px; }
            .fill { width: 10px; height: 10px; background-color: #333; }
            #narrow { )") + c.second + " }",
                      "<div class='clip' id='wide'><div class='fill'/></div><div class='clip' id='narrow'><div class='fill'/></div>");
        ASSERT_NE(d, nullptr);
        render.draws.clear();
        context->Update();
        context->Render();
        ASSERT_EQ(render.draws.size(), 2u) << c.second;
        EXPECT_EQ(render.draws[0].region, Rml::Rectanglei::FromCorners({0, 0}, {100, 50})) << c.second;
        EXPECT_EQ(render.draws[1].region, c.region) << c.second;
        context->UnloadDocument(d);
    }
}

// A box fixed to the window escapes the clip of the box it sits in, in
// front of its content or behind it; one placed absolutely does not.
TEST_F(Engine, FixedBoxesEscapeTheirContainersClip) {
    auto* d = Doc(R"(
        #clip { position: relative; width: 50px; height: 50px; overflow: hidden; }
        .b { width: 10px; height: 10px; background-color: #fff; }
        #fixed { position: fixed; left: 200px; top: 200px; }
        #behind { position: fixed; left: 300px; top: 200px; z-index: -1; }
        #abs { position: absolute; left: 20px; top: 20px; }
    )", "<div id='clip'><div class='b' id='fixed'/><div class='b' id='behind'/><div class='b' id='abs'/></div>");
    ASSERT_NE(d, nullptr);
    render.draws.clear();
    context->Update();
    context->Render();
    auto clipped_at = [&](float x, float y) {
        for (auto& draw : render.draws) {
            auto& v = render.geometry[draw.geometry].vertices;
            for (size_t q = 0; q + 3 < v.size(); q += 4)
                if (v[q].position == Rml::Vector2f{x, y}) return int(draw.scissor);
        }
        return -1; // not drawn
    };
    EXPECT_EQ(clipped_at(200, 200), 0);
    EXPECT_EQ(clipped_at(300, 200), 0);
    EXPECT_EQ(clipped_at(20, 20), 1);
}

TEST_F(Engine, ClassChangesRelayoutOnlyWhenBoxesChange) {
    auto* d = Doc(".row { height: 20px; background-color: #000; } .big { height: 50px; } .selected { background-color: #fff; }",
                  "<div class='row' id='a'/><div class='row' id='b'/>");
    ASSERT_NE(d, nullptr);
    Rml::Element* a = d->GetElementById("a");
    Rml::Element* b = d->GetElementById("b");
    EXPECT_EQ(b->GetAbsoluteTop(), 20);
    a->SetClass("big", true);
    EXPECT_EQ(b->GetAbsoluteTop(), 50);
    a->SetProperty("height", "10px");
    EXPECT_EQ(b->GetAbsoluteTop(), 10);
    a->RemoveProperty("height");
    a->SetClass("big", false);
    a->SetClass("selected", true);
    EXPECT_EQ(b->GetAbsoluteTop(), 20);
    context->Update();
    context->Render();
    ASSERT_FALSE(render.draws.empty());
    auto& g = render.geometry[render.draws.back().geometry];
    ASSERT_GE(g.vertices.size(), 4u);
    EXPECT_EQ(g.vertices[0].colour, (Rml::ColourbPremultiplied{255, 255, 255, 255})); // drawn with the new colour
    // A change of colour alone leaves the layout as it is.
    a->SetClass("selected", false);
    d->RestyleIfNeeded();
    EXPECT_FALSE(d->layout_dirty);
}

TEST_F(Engine, ExtremeValuesLayOutWithoutFaults) {
    // Runs under the sanitizers: huge, tiny and contradictory values must not
    // turn into undefined conversions or reads.
    auto* d = Doc(R"(
        #a { width: 3e38px; height: 3e38px; padding: 1e30px; overflow: hidden; }
        #b { position: absolute; left: -3e38px; width: 50%; height: 50%; }
        #c { font-size: 1e30px; line-height: 1e30; width: 0; }
        #d { display: inline-block; width: 40%; max-width: -5px; margin: -1e30px; }
        #e { position: fixed; right: 1e38px; bottom: 1e38px; }
    )", "<div id='a'><div id='b'>x</div></div><div id='c'>text that wraps</div><div><span id='d'>y</span></div><div id='e'/>");
    ASSERT_NE(d, nullptr);
    context->Update();
    context->Render();
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        Rml::Element* e = d->GetElementById(id);
        e->SetScrollTop(1e38f);
        e->SetScrollTop(NAN);
        EXPECT_TRUE(std::isfinite(e->GetScrollTop())) << id;
        (void)e->GetOffsetTop();
        (void)e->GetAbsoluteOffset(Rml::BoxArea::Content);
    }
    context->ProcessMouseMove(5, 5, 0);
    context->Render();
}

// A document is laid out at its context's size, whatever size its own
// style asks for.
TEST_F(Engine, DocumentsTakeTheContextsSize) {
    auto* d = Doc("body { width: 300px; height: 50px; } #a { width: 50%; height: 10%; }", "<div id='a'/>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("a")->GetOffsetWidth(), 640);
    EXPECT_EQ(d->GetElementById("a")->GetOffsetHeight(), 72);
}

TEST_F(Engine, DocumentsAreLaidOutAgainOnResize) {
    auto* d = Doc("#a { width: 50%; height: 10%; }", "<div id='a'/>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetElementById("a")->GetOffsetWidth(), 640);
    context->SetDimensions({1920, 1080});
    EXPECT_EQ(d->GetElementById("a")->GetOffsetWidth(), 960);
    EXPECT_EQ(d->GetElementById("a")->GetOffsetHeight(), 108);
}

} // namespace
