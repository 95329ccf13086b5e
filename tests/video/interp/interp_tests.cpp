#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "video/interp/interpolate.h"
#include "video/interp/interp_kit.h"

namespace video {
namespace {

using namespace interp_kit;

InterpSwitches quiet() {
    InterpSwitches s;
    s.pair_near = false;
    return s;
}

void expect_near(const Mat4& x, const Mat4& y, float tol) {
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(x.m[e], y.m[e], tol) << "element " << e;
}

Mat4 lerp(const Mat4& a, const Mat4& b, float t) {
    Mat4 r;
    for (int e = 0; e < 16; ++e) r.m[e] = a.m[e] + (b.m[e] - a.m[e]) * t;
    return r;
}

const Model& only(const Scene& s, size_t k) { return s.viewports[0].models[k]; }

// ---- matrix helpers

// A turn about the x axis, so that with one about y every element of the
// 3 x 3 part is used.
Mat4 rotate_x(float radians) {
    Mat4 m;
    m.identity();
    const float c = std::cos(radians), s = std::sin(radians);
    m.at(1, 1) = c, m.at(1, 2) = -s;
    m.at(2, 1) = s, m.at(2, 2) = c;
    return m;
}

TEST(InterpMatrix, AffineInverseOfScaledRotationWithShift) {
    const Mat4 r = rotate_y(0.7f) * rotate_x(0.4f);
    const Mat4 m = translate(3, -4, 7) * r * scale(2);
    Mat4 inv;
    ASSERT_TRUE(affine_inverse(m, inv));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(inv.at(row, col), r.at(col, row) / 2, 1e-6f);
    Mat4 back = inv * m;
    Mat4 id;
    expect_near(back, id.identity(), 1e-5f);
    EXPECT_EQ(inv.m[3], 0);
    EXPECT_EQ(inv.m[15], 1);

    Mat4 flat = scale(1);
    flat.m[5] = 0;  // one axis squashed away
    Mat4 untouched = translate(9, 9, 9);
    EXPECT_FALSE(affine_inverse(flat, untouched));
    EXPECT_EQ(untouched, translate(9, 9, 9));

    // Any determinant above 1e-20 inverts: a scale of 1e-5 (1e-15) does, one
    // of 1e-7 (1e-21) does not.
    Mat4 tiny;
    ASSERT_TRUE(affine_inverse(scale(1e-5f), tiny));
    EXPECT_NEAR(tiny.m[0], 1e5f, 1);
    EXPECT_FALSE(affine_inverse(scale(1e-7f), untouched));
    EXPECT_EQ(untouched, translate(9, 9, 9));
}

TEST(InterpMatrix, BlendStillEnds) {
    Model x = model(1, translate(1, 2, 3) * rotate_y(0.3f), nullptr);
    const Mat4 orig = x.matrix;
    const Mat4 m = translate(5, 0, 0) * rotate_y(0.2f);
    blend_still(m, x, 1);
    EXPECT_EQ(x.matrix, orig);
    Mat4 id;
    id.identity();
    blend_still(id, x, 0.37f);
    EXPECT_EQ(x.matrix, orig);
    blend_still(m, x, 0);
    expect_near(x.matrix, m * orig, 1e-5f);
}

// ---- camera movement

TEST(InterpCamera, RecoversRigidMoveAndRefusesTooFewUnique) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    Viewport a, b;
    a.models = scenery(24, id, rock);
    b.models = a.models;
    Mat4 k;
    ASSERT_TRUE(camera_move(a, b, k));
    EXPECT_EQ(k, id);

    const Mat4 cam = translate(2, -1, 3) * rotate_y(0.05f);
    b.models = scenery(24, cam, rock);
    ASSERT_TRUE(camera_move(a, b, k));
    expect_near(k, cam, 1e-3f);

    // Near instances (players) moving their own way do not vote.
    for (int i = 0; i < 10; ++i) {
        a.models.push_back(model(0x100 + i, translate(i * 0.5f, 0, -5), rock));
        b.models.push_back(model(0x100 + i, translate(i * 0.5f + 1, 0, -5), rock));
    }
    ASSERT_TRUE(camera_move(a, b, k));
    expect_near(k, cam, 1e-3f);

    // Only two addresses unique in both frames: the third is twice in both,
    // or twice in one of them.
    const std::vector<Model> three = {model(1, translate(0, 0, -10), rock), model(2, translate(1, 0, -10), rock),
                                      model(3, translate(2, 0, -10), rock)};
    std::vector<Model> four = three;
    four.push_back(model(3, translate(3, 0, -10), rock));
    for (const auto& [older, newer] : {std::pair{four, four}, std::pair{four, three}, std::pair{three, four}}) {
        SCOPED_TRACE(testing::Message() << older.size() << " then " << newer.size());
        Viewport c, d;
        c.models = older;
        d.models = newer;
        Mat4 untouched = translate(7, 7, 7);
        EXPECT_FALSE(camera_move(c, d, untouched));
        EXPECT_EQ(untouched, translate(7, 7, 7));
    }
}

TEST(InterpCamera, SingularHypothesesAreSkipped) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    Viewport a, b;
    a.models = scenery(12, id, rock);
    for (Model& m : a.models) m.matrix = m.matrix * scale(0);  // nothing invertible
    b.models = a.models;
    Mat4 k;
    EXPECT_FALSE(camera_move(a, b, k));
    EXPECT_EQ(k, id);
}

// A pair agrees with a hypothesis when its miss is below |p(b)|^2 x 0.0004 +
// 0.01, and the move is trusted when at least three agree and they carry at
// least a third of the distant weight, each pair weighing its distance. Every
// b instance here lies 100 from the eye, but for the last pair of a row that
// says otherwise (a tolerance of 4.01 on the squared miss, 2.0025 on the
// miss): `still` pairs stand where they stood, the others moved by `miss`
// each along a direction of its own (axes first, then a diagonal), so the
// moved ones never agree among themselves.
TEST(InterpCamera, AgreementToleranceAndTheThirdOfTheWeight) {
    const MeshList rock = mesh({});
    const float at[12][3] = {{100, 0, 0},  {0, 100, 0},  {0, 0, 100},  {-100, 0, 0}, {0, -100, 0},  {0, 0, -100},
                             {60, 80, 0},  {0, 60, 80},  {80, 0, 60},  {-60, -80, 0}, {0, -60, -80}, {-80, 0, -60}};
    const float r3 = 1 / std::sqrt(3.0f);
    const float way[7][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {r3, r3, r3}};
    struct Row {
        const char* what;
        int still, moved;
        float miss;
        bool trusted;
        float last = 100;  // the distance of the last pair
        int near = 0;      // still pairs at 50 besides: nearer than the median, they never vote
    };
    const Row rows[] = {
        {"misses of 1.9 agree", 2, 6, 1.9f, true},
        {"misses of 2.1 do not", 2, 6, 2.1f, false},
        {"three agreeing of nine carry a third", 3, 6, 10, true},
        {"three agreeing of ten carry less", 3, 7, 10, false},
        {"three pairs alone, all agreeing", 3, 0, 0, true},
        {"three of nine, the last at 101: less than a third", 3, 6, 10, false, 101},
        {"three agreeing of ten, and six near ones", 3, 7, 10, false, 100, 6},
    };
    Mat4 id;
    id.identity();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Viewport a, b;
        for (int i = 0; i < r.still + r.moved; ++i) {
            float p[3];
            for (int c = 0; c < 3; ++c) p[c] = at[i][c] * (i == r.still + r.moved - 1 ? r.last / 100 : 1);
            float s[3] = {0, 0, 0};
            if (i >= r.still)
                for (int c = 0; c < 3; ++c) s[c] = way[i - r.still][c] * r.miss;
            const uint32_t address = 0x500000 + 0x100 * static_cast<uint32_t>(i);
            a.models.push_back(model(address, translate(p[0] - s[0], p[1] - s[1], p[2] - s[2]), rock));
            b.models.push_back(model(address, translate(p[0], p[1], p[2]), rock));
        }
        for (int i = 0; i < r.near; ++i) {
            const Mat4 m = translate(at[i][0] / 2, at[i][1] / 2, at[i][2] / 2);
            a.models.push_back(model(0x600000 + 0x100 * static_cast<uint32_t>(i), m, rock));
            b.models.push_back(model(0x600000 + 0x100 * static_cast<uint32_t>(i), m, rock));
        }
        Mat4 k;
        EXPECT_EQ(camera_move(a, b, k), r.trusted);
        if (r.trusted) expect_near(k, id, 1e-4f);
    }
}

// The agreement is strict: at 100 from the eye the tolerance rounds to the
// float that 2^2 + 0.1f^2 also rounds to. One pair stood still, two moved by
// (2, 0, s) and (-2, -s, 0), so three agree only when those misses do.
TEST(InterpCamera, AMissOfExactlyTheToleranceDoesNotAgree) {
    const MeshList rock = mesh({});
    for (const auto& [s, trusted] : {std::pair{0.0999f, true}, std::pair{0.1f, false}, std::pair{0.1001f, false}}) {
        SCOPED_TRACE(s);
        Viewport a, b;
        const float at[3][3] = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
        const float miss[3][3] = {{0, 0, 0}, {2, 0, s}, {-2, -s, 0}};
        for (int i = 0; i < 3; ++i) {
            const float* p = at[i];
            const float* m = miss[i];
            const uint32_t address = 0x500000 + 0x100 * static_cast<uint32_t>(i);
            a.models.push_back(model(address, translate(p[0] + m[0], p[1] + m[1], p[2] + m[2]), rock));
            b.models.push_back(model(address, translate(p[0], p[1], p[2]), rock));
        }
        Mat4 k;
        EXPECT_EQ(camera_move(a, b, k), trusted);
    }
}

// ---- whole in-betweens

TEST(Interpolate, RigidCameraMoveBlendsEveryInstanceAndEndsExactly) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    const Mat4 cam = translate(1, 0, 2) * rotate_y(0.04f);
    Script script;
    const Scene a = script.frame(scenery(30, id, rock));
    std::vector<Model> moved = scenery(30, cam, rock);
    std::swap(moved[0], moved[29]);  // order changes do not matter
    std::swap(moved[3], moved[11]);
    const Scene b = script.frame(moved);

    for (float t : {0.0f, 1.0f, 0.25f}) {
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, b, t, out, &st)) << t;
        EXPECT_EQ(st.models, 30u);
        EXPECT_EQ(st.blended, 30u);
        EXPECT_EQ(st.unpaired + st.turned + st.jumped + st.morphed + st.unmorphed, 0u);
        std::vector<int> vmap;
        const auto* pairs = in.paired(a, b, &vmap);
        ASSERT_NE(pairs, nullptr);
        EXPECT_EQ(vmap, std::vector<int>{0});
        Scene wider = b;  // the same frame number, another viewport count: not the plan's
        wider.viewports.emplace_back();
        EXPECT_EQ(in.paired(a, wider, nullptr), nullptr);
        for (size_t l = 0; l < 30; ++l) {
            const int k = (*pairs)[0][l];
            ASSERT_GE(k, 0);
            EXPECT_EQ(only(a, k).address, only(b, l).address);
            if (t == 0)
                EXPECT_EQ(only(out, l).matrix, only(a, k).matrix);
            else if (t == 1)
                EXPECT_EQ(only(out, l).matrix, only(b, l).matrix);
            else
                expect_near(only(out, l).matrix, lerp(only(a, k).matrix, only(b, l).matrix, t), 1e-5f);
        }
    }
}

TEST(Interpolate, CameraCutGivesNoInBetween) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    Script script;
    const Scene a = script.frame(scenery(20, id, rock));
    const Scene b = script.frame(scenery(20, translate(0, 0, 60) * rotate_y(2.5f), rock));
    Interpolator in(quiet());
    Scene out;
    EXPECT_FALSE(in.interpolate(a, b, 0.5f, out, nullptr));
    ASSERT_EQ(out.viewports.size(), 1u);
    for (size_t l = 0; l < 20; ++l) EXPECT_EQ(only(out, l).matrix, only(b, l).matrix);
    EXPECT_EQ(out.seq, b.seq);
    // The refusal is kept and replayed.
    EXPECT_FALSE(in.plan().ok);
    EXPECT_FALSE(in.interpolate(a, b, 0.7f, out, nullptr));
}

TEST(Interpolate, RefusalsAndEmptyScenes) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    Script script;
    Interpolator in(quiet());
    Scene out;
    // The empty plan of a fresh stream is no plan of two scenes never built.
    const Scene unbuilt;
    EXPECT_EQ(in.paired(unbuilt, unbuilt, nullptr), nullptr);

    const Scene empty_a = script.frame(std::vector<std::vector<Model>>{});
    const Scene empty_b = script.frame(std::vector<std::vector<Model>>{});
    EXPECT_TRUE(in.interpolate(empty_a, empty_b, 0.5f, out, nullptr));

    Scene a = script.frame(scenery(10, id, rock));
    Scene b = script.frame(scenery(10, translate(0.1f, 0, 0), rock));
    b.white = 1;
    EXPECT_FALSE(in.interpolate(a, b, 0.5f, out, nullptr));
    EXPECT_EQ(out.white, 1);
    b.white = 0;

    // A second viewport appears: too few unique heavy instances to trust a match.
    const Scene two = script.frame({scenery(5, id, rock), scenery(5, id, rock, 0x500000)});
    EXPECT_FALSE(in.interpolate(a, two, 0.5f, out, nullptr));
    // With enough of them that barely moved, the match stands.
    const Scene wide = script.frame({scenery(10, translate(0.01f, 0, 0), rock), scenery(3, id, rock, 0x500000)});
    InterpStats st;
    EXPECT_TRUE(in.interpolate(a, wide, 0.5f, out, &st));
    EXPECT_EQ(st.unpaired, 3u);
    EXPECT_EQ(st.blended, 10u);
    // A viewport sharing less than half of the larger list is no match,
    // however many instances that is: 8 of 20.
    {
        Interpolator fresh(quiet());
        const Scene twenty = script.frame(scenery(20, id, rock));
        const Scene part = script.frame({scenery(8, translate(0.01f, 0, 0), rock), scenery(3, id, rock, 0x500000)});
        EXPECT_FALSE(fresh.interpolate(twenty, part, 0.5f, out, nullptr));
        const Scene half = script.frame({scenery(10, translate(0.01f, 0, 0), rock), scenery(3, id, rock, 0x500000)});
        EXPECT_TRUE(fresh.interpolate(twenty, half, 0.5f, out, nullptr));  // 10 of 20 is enough
    }

    // Scenes never built are planned afresh and never kept.
    Scene u = a, v = b;
    u.seq = v.seq = 0;
    EXPECT_TRUE(in.interpolate(u, v, 0.5f, out, nullptr));
    EXPECT_EQ(in.paired(u, v, nullptr), nullptr);
    EXPECT_EQ(in.plan().b_seq, wide.seq);
}

// Between frames of different viewport counts each b viewport takes the a
// viewport sharing the largest part of its instances, each a viewport goes
// to one b viewport at most, and a viewport once matched keeps its match.
TEST(Interpolate, AViewportKeepsTheOlderViewportItSharesMostWith) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    const std::vector<Model> whole = scenery(12, id, rock), other = scenery(12, id, rock, 0x900000);
    std::vector<Model> half = scenery(6, id, rock);
    for (const Model& m : scenery(6, id, rock, 0x700000)) half.push_back(m);
    const std::vector<Model> pair_a = scenery(2, id, rock, 0x500000), pair_b = scenery(2, id, rock, 0x600000),
                             pair_c = scenery(2, id, rock, 0x680000);
    // Twice pair_a's addresses, and that with one more instance.
    std::vector<Model> twice_a = pair_a;
    twice_a.insert(twice_a.end(), pair_a.begin(), pair_a.end());
    std::vector<Model> twice_a_more = twice_a;
    twice_a_more.push_back(pair_c[0]);
    using Viewports = std::vector<std::vector<Model>>;
    const struct {
        const char* name;
        Viewports a, b;
        std::vector<int32_t> map;
    } cases[] = {
        {"the whole share first", {whole, half}, {whole}, {0}},
        {"the half share first", {half, whole}, {whole}, {1}},
        {"one older viewport for two", {whole}, {whole, whole}, {0, -1}},
        {"and the other for the second", {whole, other, half}, {whole, other}, {0, 1}},
        {"nothing shared is no match", {whole, pair_a}, {whole, pair_b, pair_c}, {0, -1, -1}},
        {"nor between two empty viewports", {whole, {}}, {whole, {}, pair_b}, {0, -1, -1}},
        // pair_a shares 2 of 4 with the second newer viewport, twice_a_more 4
        // of 5: what pair_a left unshared with the first newer viewport does
        // not count again for the second.
        {"each newer viewport counts the shares afresh", {whole, pair_a, twice_a_more}, {whole, twice_a}, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        const Scene a = script.frame(c.a), b = script.frame(c.b);
        Interpolator in(quiet());
        Scene out;
        ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, nullptr));
        EXPECT_EQ(in.plan().viewport_map, c.map);
    }
}

TEST(Interpolate, FewBlendsRefuseUnlessMostHeavyBlended) {
    const MeshList rock = mesh({});
    const MeshList pebble = mesh({.vertices = 6});
    Mat4 id;
    id.identity();
    Script script;
    // Four light instances that turn about, two heavy that blend.
    std::vector<Model> ma, mb;
    for (int i = 0; i < 4; ++i) {
        ma.push_back(model(0x10 + i, translate(i * 3.0f, 0, -20), pebble));
        mb.push_back(model(0x10 + i, translate(i * 3.0f, 0, -20) * rotate_y(2.0f), pebble));
    }
    for (int i = 0; i < 2; ++i) {
        ma.push_back(model(0x20 + i, translate(i * 3.0f, 5, -20), rock));
        mb.push_back(model(0x20 + i, translate(i * 3.0f + 0.1f, 5, -20), rock));
    }
    const Scene a = script.frame(ma), b = script.frame(mb);
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    EXPECT_FALSE(in.interpolate(a, b, 0.5f, out, &st));
    EXPECT_EQ(st.turned, 4u);
    EXPECT_EQ(st.blended, 2u);
    EXPECT_EQ(only(out, 4).matrix, only(b, 4).matrix);

    // 32 heavy instances, all blended, outvote many turned light ones.
    std::vector<Model> sa = scenery(32, id, rock), sb = scenery(32, translate(0.05f, 0, 0), rock);
    for (int i = 0; i < 40; ++i) {
        sa.push_back(model(0x10 + i, translate(i * 3.0f, 0, -20), pebble));
        sb.push_back(model(0x10 + i, translate(i * 3.0f, 0, -20) * rotate_y(2.0f), pebble));
    }
    EXPECT_TRUE(in.interpolate(script.frame(sa), script.frame(sb), 0.5f, out, &st));
    EXPECT_EQ(st.turned, 40u);
    EXPECT_EQ(st.blended, 32u);
}

TEST(Interpolate, ReplayEqualsFreshPlan) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    const Mat4 cam = translate(0.5f, 0, 1) * rotate_y(0.02f);
    Script script;
    std::vector<Model> ma = scenery(40, id, rock), mb = scenery(40, cam, rock);
    // A bending model (new vertex data each frame) and a flipping texture.
    ma.push_back(model(0x90000, translate(2, 0, -10), mesh({.dx = 0})));
    mb.push_back(model(0x90000, translate(2.2f, 0, -10), mesh({.dx = 3})));
    const Scene a = script.frame(ma), b = script.frame(mb);

    Interpolator kept(quiet());
    Scene first, again;
    InterpStats s1, s2, s3;
    ASSERT_TRUE(kept.interpolate(a, b, 0.2f, first, &s1));
    ASSERT_TRUE(kept.interpolate(a, b, 0.6f, again, &s2));
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1.morphed, 1u);

    Interpolator fresh(quiet());
    Scene ref;
    ASSERT_TRUE(fresh.interpolate(a, b, 0.6f, ref, &s3));
    EXPECT_EQ(s3, s1);
    ASSERT_EQ(again.viewports[0].models.size(), ref.viewports[0].models.size());
    for (size_t l = 0; l < ref.viewports[0].models.size(); ++l) {
        EXPECT_EQ(only(again, l).matrix, only(ref, l).matrix) << l;
        ASSERT_TRUE(only(again, l).meshes);
        const auto& x = *only(again, l).meshes;
        const auto& y = *only(ref, l).meshes;
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i)
            for (size_t v = 0; v < x[i].vertices.size(); ++v) {
                EXPECT_EQ(x[i].vertices[v].x, y[i].vertices[v].x);
                EXPECT_EQ(x[i].vertices[v].nz, y[i].vertices[v].nz);
            }
    }
    // b's own lists are never written.
    EXPECT_EQ((*only(b, 40).meshes)[0].vertices[0].x, (*mesh({.dx = 3}))[0].vertices[0].x);

    // Without replays every call plans again, with the same result.
    InterpSwitches sw = quiet();
    sw.no_plan = true;
    Interpolator always(sw);
    Scene r1, r2;
    ASSERT_TRUE(always.interpolate(a, b, 0.6f, r1, nullptr));
    ASSERT_TRUE(always.interpolate(a, b, 0.6f, r2, nullptr));
    for (size_t l = 0; l < ref.viewports[0].models.size(); ++l) EXPECT_EQ(only(r2, l).matrix, only(ref, l).matrix);
}

TEST(Interpolate, BrokenMatricesDoNotBreakThePlan) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    Script script;
    std::vector<Model> ma = scenery(40, id, rock), mb = scenery(40, translate(0.1f, 0, 0), rock);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 40; i += 3) {
        ma[i].matrix.m[12 + i % 3] = nan;
        mb[i].matrix.m[i % 16] = nan;
    }
    for (int i = 0; i < 12; ++i) {  // a crowd sorted by cost
        ma.push_back(model(0x33, translate(nan, 0, -30), rock));
        mb.push_back(model(0x33, translate(static_cast<float>(i), nan, -30), rock));
    }
    Interpolator in(quiet());
    Scene out;
    in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, nullptr);
    ASSERT_EQ(out.viewports.size(), 1u);
    EXPECT_EQ(out.viewports[0].models.size(), mb.size());
}

// ---- pairing

const std::vector<int32_t>& pairs_of(const Interpolator& in) { return in.plan().pairs[0]; }

TEST(InterpPairing, CameraAdjustedCrowdPairsOneToOne) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    const Mat4 cam = translate(3, 0, 0);  // three spacings of the row below
    std::vector<Model> ma = scenery(30, id, rock), mb = scenery(30, cam, rock);
    for (int i = 0; i < 10; ++i) {
        ma.push_back(model(0x7000, translate(static_cast<float>(i), 0, -40), rock));
        mb.push_back(model(0x7000, cam * translate(static_cast<float>(i), 0, -40), rock));
    }
    Script script;
    const Scene a = script.frame(ma), b = script.frame(mb);
    for (bool no_crowded : {false, true}) {
        InterpSwitches sw = quiet();
        sw.no_crowded = no_crowded;
        Interpolator in(sw);
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, &st));
        for (int l = 0; l < 40; ++l) EXPECT_EQ(pairs_of(in)[l], l) << l;
        // Only the row was chosen out of a crowd.
        EXPECT_EQ(st.jumped, no_crowded ? 10u : 0u);
        EXPECT_EQ(st.blended, no_crowded ? 30u : 40u);
    }
}

TEST(InterpPairing, NearerTwinRefusesAddressMatchAndLaterStagesPairIt) {
    const MeshList rock = mesh({});
    Script script;
    // Address 1 reappears where the other model of its shape was.
    const Scene a = script.frame({model(1, translate(0, 0, -20), rock), model(2, translate(10, 0, -20), rock)});
    const Scene b = script.frame({model(1, translate(10.1f, 0, -20), rock)});
    Interpolator in(quiet());
    Scene out;
    in.interpolate(a, b, 0.5f, out, nullptr);
    EXPECT_EQ(pairs_of(in)[0], 1);

    // The twin test looks at shape groups of up to 32: in a larger group the
    // address match stands.
    for (int group : {32, 33}) {
        std::vector<Model> ma = a.viewports[0].models;
        for (int i = static_cast<int>(ma.size()); i < group; ++i)
            ma.push_back(model(0x100 + static_cast<uint32_t>(i), translate(100.0f + 5 * i, 0, -20), rock));
        Interpolator crowd(quiet());
        crowd.interpolate(script.frame(ma), script.frame(b.viewports[0].models), 0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(crowd)[0], group <= 32 ? 1 : 0) << group;
    }

    // Much nearer is more than 16 times nearer in squared distance: a twin 1
    // off beside the partner 4 off does not refuse it, one 0.98 off does.
    for (const auto& [twin, partner] : {std::pair{1.0f, 0}, std::pair{0.98f, 1}}) {
        Interpolator fresh(quiet());
        fresh.interpolate(script.frame({model(1, translate(4, 0, -20), rock), model(2, translate(twin, 0, -20), rock)}),
                          script.frame({model(1, translate(0, 0, -20), rock)}), 0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(fresh)[0], partner) << twin;
    }

    // A RAM model that moved to a new address pairs by its look.
    const MeshList other = mesh({.vertices = 60});
    const Scene c = script.frame({model(0x50000, translate(0, 0, -20), rock), model(9, translate(5, 0, -20), other)});
    const Scene d = script.frame({model(9, translate(5, 0, -20), other), model(0x50100, translate(0.2f, 0, -20), rock)});
    in.interpolate(c, d, 0.5f, out, nullptr);
    EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{1, 0}));
}

// A pair whose squared gap is at most |p(b)|^2 x 0.000025 + 0.01 is never
// refused for a nearer twin. The newer instance stands at `at` on the z axis,
// its twin in the older frame exactly there; its own older instance is off by
// (dx, dy). At the eye the reach is 0.01f: 0.0625^2 + 0x1.3fbe7p-4^2 rounds
// to it exactly, the next dy up passes it. At 200 the reach is 1.01.
TEST(InterpPairing, ASmallGapIsNeverRefusedForANearerTwin) {
    const MeshList rock = mesh({});
    const struct {
        float at, dx, dy;
        int32_t partner;
    } cases[] = {
        {0, 0.0625f, 0x1.3fbe7p-4f, 0},
        {0, 0.0625f, 0x1.3fbe72p-4f, 1},
        {0, 0.05f, 0, 0},
        {-200, 1, 0, 0},
        {-200, 1, 0.2f, 1},
        {-100, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << ": " << c.dx << ", " << c.dy);
        Script script;
        const Scene a = script.frame({model(1, translate(c.dx, c.dy, c.at), rock), model(2, translate(0, 0, c.at), rock)});
        const Scene b = script.frame({model(1, translate(0, 0, c.at), rock)});
        Interpolator in(quiet());
        Scene out;
        in.interpolate(a, b, 0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(in)[0], c.partner);
    }
}

// A group of up to 1024 combinations pairs its cheapest candidates first;
// a larger one pairs each newer instance with its nearest older one in turn.
// b0 at 0.5 and b1 at 0.2 against a0 at 0 and a1 at 10: the cheapest pair is
// a0-b1, but b0's nearest is a0.
TEST(InterpPairing, GroupsOfUpTo1024CombinationsPairTheCheapestFirst) {
    const MeshList rock = mesh({});
    const struct {
        int older, newer;  // the group's sizes
        std::vector<int32_t> partners;  // of b0 and b1
        float b0 = 0.5f;  // b0's x; at 5 it is as near to a0 as to a1: the first one takes it
    } cases[] = {{32, 32, {1, 0}}, {33, 32, {0, 1}}, {32, 33, {0, 1}}, {33, 32, {0, 1}, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.older << " x " << c.newer << ", b0 at " << c.b0);
        std::vector<Model> ma = {model(0x7000, translate(0, 0, -40), rock), model(0x7000, translate(10, 0, -40), rock)};
        std::vector<Model> mb = {model(0x7000, translate(c.b0, 0, -40), rock),
                                 model(0x7000, translate(0.2f, 0, -40), rock)};
        for (int i = 2; i < std::max(c.older, c.newer); ++i) {
            const Model far = model(0x7000, translate(100.0f + 5 * i, 0, -40), rock);
            if (i < c.older) ma.push_back(far);
            if (i < c.newer) mb.push_back(far);
        }
        Script script;
        Interpolator in(quiet());
        Scene out;
        in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, nullptr);
        EXPECT_EQ(std::vector<int32_t>(pairs_of(in).begin(), pairs_of(in).begin() + 2), c.partners);
    }

    // One older instance and two newer make a group of several too: the
    // cheaper newer one takes it.
    {
        Script script;
        Interpolator in(quiet());
        Scene out;
        in.interpolate(script.frame({model(0x7000, translate(0, 0, -40), rock)}),
                       script.frame({model(0x7000, translate(0.5f, 0, -40), rock), model(0x7000, translate(0.2f, 0, -40), rock)}),
                       0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{-1, 0}));
    }

    // A candidate's turn adds its squared gap x 0.01 x |p(b)|^2 to the cost:
    // at 10 from the eye a turn of gap 0.1 (4 (1 - cos a)) costs 0.1, so the
    // turned one 0.1 off (0.11) is cheaper than the straight one 0.4 off (0.16).
    {
        Script script;
        Interpolator in(quiet());
        Scene out;
        const float a = std::acos(1 - 0.1f / 4);
        in.interpolate(script.frame({model(0x7100, translate(0.1f, 0, -10) * rotate_y(a), rock),
                                     model(0x7100, translate(0.4f, 0, -10), rock)}),
                       script.frame({model(0x7100, translate(0, 0, -10), rock)}), 0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{0}));
    }
}

// The second stage pairs by look: the textures' width, height, format and
// page (seen through the instance's page flip). The newer instance (page 0,
// flipped: page 1) has a new address; of two older ones of its shape, the one
// 1 away looks like it, the one 0.3 away differs in one field (and is not
// so near that it refuses the first).
TEST(InterpPairing, TheLookIsTheTexturesSizeFormatAndFlippedPage) {
    auto textured = [](int32_t width, int32_t height, int32_t format, int32_t page) {
        auto list = std::make_shared<std::vector<Mesh>>(*mesh({.textured = true}));
        Mesh& m = (*list)[0];
        m.texture_width = width, m.texture_height = height, m.texture_format = format, m.texture_page = page;
        return MeshList(list);
    };
    const struct {
        const char* what;
        MeshList near;
    } cases[] = {
        {"page 0", textured(64, 64, 1, 0)},
        {"width", textured(32, 64, 1, 1)},
        {"height", textured(64, 32, 1, 1)},
        {"format", textured(64, 64, 2, 1)},
        {"format 9 on page 0: the format's top bit is not the page", textured(64, 64, 9, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Model now = model(0x9000, translate(0, 0, -10), textured(64, 64, 1, 0));
        now.page_flip = 1;
        Script script;
        Interpolator in(quiet());
        Scene out;
        in.interpolate(script.frame({model(0x8000, translate(0.3f, 0, -10), c.near),
                                     model(0x8100, translate(1, 0, -10), textured(64, 64, 1, 1))}),
                       script.frame({now}), 0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{1}));
    }

    // Only the address stage refuses a pair for a nearer free twin: in a look
    // group of two older instances the nearer (1 away) is taken, though an
    // older instance of another look but the same shape lies 0.05 away.
    auto other_look = std::make_shared<std::vector<Mesh>>(*textured(64, 64, 1, 0));
    (*other_look)[0].texture_format = 2;
    Script script;
    Interpolator in(quiet());
    Scene out;
    in.interpolate(script.frame({model(0x8000, translate(1, 0, -10), textured(64, 64, 1, 0)),
                                 model(0x8100, translate(20, 0, -10), textured(64, 64, 1, 0)),
                                 model(0x8200, translate(0.05f, 0, -10), other_look)}),
                   script.frame({model(0x9000, translate(0, 0, -10), textured(64, 64, 1, 0))}), 0.5f, out, nullptr);
    EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{0}));
}

// Inside a crowd an instance once paired takes no later candidate: b0 at 0.1
// pairs with a0 at 0, and the next cheapest, a1 at 10 with b0, is passed by
// so that a1 pairs with b1 at 20.
TEST(InterpPairing, InACrowdEachNewerInstancePairsOnce) {
    const MeshList rock = mesh({});
    Script script;
    const Scene a = script.frame({model(0x7000, translate(0, 0, -40), rock), model(0x7000, translate(10, 0, -40), rock)});
    const Scene b =
        script.frame({model(0x7000, translate(0.1f, 0, -40), rock), model(0x7000, translate(20, 0, -40), rock)});
    Interpolator in(quiet());
    Scene out;
    in.interpolate(a, b, 0.5f, out, nullptr);
    EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{0, 1}));
}

// The near log: with KX3_PAIR_NEAR "248,192,30" the instances within 30
// pixels of the picture's centre on both axes, b's first (with their
// partners, and with KX3_PAIR_MAT both matrices), then a's.
// The near log of one fresh in-between of a and b, around `point`
// ("x,y,radius"), with the matrices when `matrices` is set.
std::string near_log(const Scene& a, const Scene& b, const char* point, bool matrices) {
    setenv("KX3_PAIR_NEAR", point, 1);
    if (matrices) setenv("KX3_PAIR_MAT", "1", 1);
    Interpolator in{InterpSwitches{}};
    Scene out;
    testing::internal::CaptureStderr();
    in.interpolate(a, b, 0.5f, out, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("KX3_PAIR_NEAR");
    unsetenv("KX3_PAIR_MAT");
    return log;
}

TEST(InterpPairing, TheNearLogNamesTheInstancesNearAPointOfThePicture) {
    const MeshList rock = mesh({});
    Script script;
    // Screen positions in the default viewport: (0, 0, -10) at 248,192,
    // (1, 0, -10) at 272.8,192, (0, 1, -10) at 248,172.8, (5, 0, -10) at 372.
    const Scene a = script.frame({model(1, translate(0, 0, -10), rock), model(2, translate(5, 0, -10), rock)});
    const Scene b = script.frame({model(1, translate(1, 0, -10), rock),
                                  model(3, translate(0, 1, -10), mesh({.vertices = 41, .key = 9}))});
    EXPECT_EQ(near_log(a, b, "248,192,30", true),
              "near vp 0 now 0 00000001 at 273,192 <- 0 00000001 at 248,192 crowded 0\n"
              " 1.00/1.00 0.00/0.00 0.00/0.00 0.00/0.00 0.00/0.00 1.00/1.00 0.00/0.00 0.00/0.00"
              " 0.00/0.00 0.00/0.00 1.00/1.00 0.00/0.00 0.00/1.00 0.00/0.00 -10.00/-10.00 1.00/1.00"
              " meshes 1/1 same 1\n"
              "near vp 0 now 1 00000003 at 248,173\n"
              "near vp 0 was 0 00000001 at 248,192 taken 1\n");

    // A pair out of a crowd of two, without the matrices; (0.5, 0, -10) at 260.4,192.
    const Scene c = script.frame({model(7, translate(0, 0, -10), rock), model(7, translate(5, 0, -10), rock)});
    const Scene d = script.frame({model(7, translate(0.5f, 0, -10), rock), model(7, translate(5, 0, -10), rock)});
    EXPECT_EQ(near_log(c, d, "248,192,30", false),
              "near vp 0 now 0 00000007 at 260,192 <- 0 00000007 at 248,192 crowded 1\n"
              "near vp 0 was 0 00000007 at 248,192 taken 1\n");

    // Instances at exactly the radius from the point on both axes are near;
    // an instance without a mesh list counts no meshes.
    const Scene e = script.frame({model(1, translate(0, 0, -10), nullptr), model(2, translate(0, 0, -10), rock)});
    const Scene f = script.frame({model(1, translate(0, 0, -10), rock), model(2, translate(0, 0, -10), nullptr)});
    const std::string matrices = " 1.00/1.00 0.00/0.00 0.00/0.00 0.00/0.00 0.00/0.00 1.00/1.00 0.00/0.00 0.00/0.00"
                                 " 0.00/0.00 0.00/0.00 1.00/1.00 0.00/0.00 0.00/0.00 0.00/0.00 -10.00/-10.00 1.00/1.00";
    EXPECT_EQ(near_log(e, f, "218,162,30", true), "near vp 0 now 0 00000001 at 248,192 <- 0 00000001 at 248,192 crowded 0\n" + matrices +
                            " meshes 0/1 same 0\n"
                            "near vp 0 now 1 00000002 at 248,192 <- 1 00000002 at 248,192 crowded 0\n" + matrices +
                            " meshes 1/0 same 0\n"
                            "near vp 0 was 0 00000001 at 248,192 taken 1\n"
                            "near vp 0 was 1 00000002 at 248,192 taken 1\n");

    // An instance behind the eye is near no point, though its mirrored
    // place would be the point itself.
    const Scene h = script.frame({model(5, translate(0, 0, 0.5f), rock)});
    EXPECT_EQ(near_log(h, h, "248,192,30", false), "");

    // Fields left out of the point count as 0: "248" is the point (248, 0)
    // with a radius of 0, where (0, 10, -10) lands.
    const Scene g = script.frame({model(4, translate(0, 10, -10), rock)});
    EXPECT_EQ(near_log(g, g, "248", false),
              "near vp 0 now 0 00000004 at 248,0 <- 0 00000004 at 248,0 crowded 0\n"
              "near vp 0 was 0 00000004 at 248,0 taken 1\n");
}

// With the group log on, each group of several paired by cost, of up to six
// older instances, is logged: its newer instances, their partners and the
// distances.
TEST(InterpPairing, TheGroupLogListsSmallGroups) {
    const MeshList rock = mesh({});
    auto at = [&](std::initializer_list<float> xs) {
        std::vector<Model> ms;
        for (float x : xs) ms.push_back(model(0x7000, translate(x, 0, -40), rock));
        return ms;
    };
    const struct {
        std::vector<Model> a, b;
        const char* log;
    } cases[] = {
        {at({0, 10}), at({0.4f, 10.2f}),
         "pair group cam 0: [now 00007000 (0 0 -40) <- 0 00007000 (0 0 -40) d 0.4]"
         " [now 00007000 (10 0 -40) <- 1 00007000 (10 0 -40) d 0.2]\n"},
        {at({0}), at({0.4f, 10.2f}),
         "pair group cam 0: [now 00007000 (0 0 -40) <- 0 00007000 (0 0 -40) d 0.4] [now 00007000 (10 0 -40) <- -1]\n"},
        {at({0, 10, 20, 30, 40, 50}), at({0.4f}),
         "pair group cam 0: [now 00007000 (0 0 -40) <- 0 00007000 (0 0 -40) d 0.4]\n"},  // six: still logged
        {at({0, 10, 20, 30, 40, 50, 60}), at({0.4f}), ""},
        {at({0}), at({0.4f}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        InterpSwitches sw = quiet();
        sw.pair_log = true;
        Script script;
        Interpolator in(sw);
        Scene out;
        testing::internal::CaptureStderr();
        in.interpolate(script.frame(c.a), script.frame(c.b), 0.5f, out, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    }
}

TEST(InterpPairing, SamePlaceStageHasATightReach) {
    const MeshList rock = mesh({});
    const MeshList odd = mesh({.vertices = 41, .key = 9});
    struct Case {
        float offset;
        int32_t partner;
    };
    // At 100 units the reach is sqrt(0.01 + 0.0001), about 0.1005.
    for (const Case& c : {Case{0.09f, 0}, Case{0.11f, -1}, Case{0, 0}}) {
        Script script;
        const Scene a = script.frame({model(1, translate(0, 0, -100), rock)});
        const Scene b = script.frame({model(2, translate(c.offset, 0, -100), odd)});
        Interpolator in(quiet());
        Scene out;
        in.interpolate(a, b, 0.5f, out, nullptr);
        EXPECT_EQ(pairs_of(in)[0], c.partner) << c.offset;
    }
}

// ---- verdicts, jump memory and still instances

TEST(InterpVerdicts, TurnedAndJumped) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    Script script;
    std::vector<Model> ma = scenery(20, id, rock), mb = scenery(20, id, rock);
    ma.push_back(model(0x1, translate(0, 0, -30), rock));
    mb.push_back(model(0x1, translate(0, 0, -30) * rotate_y(1.0f), rock));  // turned in place
    ma.push_back(model(0x2, translate(0, 0, -30), rock));
    mb.push_back(model(0x2, translate(20, 0, -30), rock));  // jumped
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
    EXPECT_EQ(st.turned, 1u);
    EXPECT_EQ(st.jumped, 1u);
    EXPECT_EQ(st.blended, 20u);
    EXPECT_EQ(only(out, 20).matrix, mb[20].matrix);
    EXPECT_EQ(only(out, 21).matrix, mb[21].matrix);

    // A change of 0.8 in one element of the 3 x 3 part alone turns it too (a
    // stretch along x in the first row, a shear in the last); one of 0.7 does
    // not.
    const struct {
        int row;
        float change;
        bool turns;
    } stretches[] = {{0, 0.8f, true}, {0, 0.7f, false}, {2, 0.8f, true}, {2, 0.7f, false}};
    for (const auto& c : stretches) {
        std::vector<Model> sa = ma, sb = mb;
        Mat4 wide = translate(0, 0, -30);
        wide.at(c.row, 0) += c.change;
        sa.push_back(model(0x3, translate(0, 0, -30), rock));
        sb.push_back(model(0x3, wide, rock));
        Interpolator stretched(quiet());
        ASSERT_TRUE(stretched.interpolate(script.frame(sa), script.frame(sb), 0.5f, out, &st));
        EXPECT_EQ(st.turned, c.turns ? 2u : 1u) << "row " << c.row << " by " << c.change;
    }

    // Turned, though a's first instance and near enough to be a still one,
    // with a twin elsewhere that its new turn matches: shown as b has it.
    const MeshList wall = mesh({.size = 4});
    std::vector<Model> ta = {model(0x55, translate(0, 0, -8), wall), model(0x55, translate(6, 0, -9) * rotate_y(1.0f), wall)};
    std::vector<Model> tb = {model(0x55, translate(0, 0, -8) * rotate_y(1.0f), wall), ta[1]};
    Interpolator turned(quiet());
    ASSERT_TRUE(turned.interpolate(script.frame(ta), script.frame(tb), 0.5f, out, &st));
    EXPECT_EQ(st.turned, 1u);
    EXPECT_TRUE(turned.plan().stills.empty());
    EXPECT_EQ(only(out, 0).matrix, tb[0].matrix);
}

// A pair jumped when its raw move squared is above |p(b)|^2 x 0.25 + 1: at 30
// from the eye, a move of 15.0333 or more. Below that it blends (15.01 would
// jump without the 1, 15.05 blend with 2).
TEST(InterpVerdicts, JumpedPastAQuarterOfTheDistanceSquaredPlusOne) {
    const MeshList rock = mesh({});
    const MeshList crate = mesh({.vertices = 44});  // a shape of its own
    Mat4 id;
    id.identity();
    for (float move : {14.9f, 15.01f, 15.05f, 15.2f}) {
        SCOPED_TRACE(move);
        Script script;
        std::vector<Model> ma = scenery(20, id, rock), mb = scenery(20, id, rock);
        // Seen from the eye, b at 30: p(a) = p(b) - (move, 0, 0).
        ma.push_back(model(0x3, translate(-move, 0, -30), crate));
        mb.push_back(model(0x3, translate(0, 0, -30), crate));
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
        const bool jumped = move > 15.0333f;
        EXPECT_EQ(st.jumped, jumped ? 1u : 0u);
        EXPECT_EQ(st.blended, jumped ? 20u : 21u);
        if (jumped) {
            EXPECT_EQ(only(out, 20).matrix, mb[20].matrix);
        } else {
            expect_near(only(out, 20).matrix, lerp(ma[20].matrix, mb[20].matrix, 0.5f), 1e-5f);
        }
    }
}

// A camera cut: no in-between when the upper median of the unique heavy
// instances' raw moves, each relative to its distance, is above 0.25; with
// fewer than 8 such instances the measure does not count. Every b instance
// lies 100 from the eye; `moved` of them moved by `jump` x 100 sideways, the
// others stayed.
TEST(InterpRules, ACameraCutIsAnUpperMedianJumpAboveAQuarter) {
    const float at[12][3] = {{0, 0, -100},   {60, 0, -80},   {-60, 0, -80},  {0, 60, -80},
                             {0, -60, -80},  {80, 0, -60},   {-80, 0, -60},  {0, 80, -60},
                             {0, -80, -60},  {36, 48, -80},  {-36, -48, -80}, {48, -36, -80}};
    struct Row {
        const char* what;
        int still, moved;
        float jump;
        bool in_between;
        int vertices = 48;
        // A second instance of instance 0's address, in the older frame (1)
        // or the newer (2): the address is no longer unique there.
        int twin = 0;
        // At 0.5 from the camera, moved by `jump` itself: a jump is measured
        // against a distance of at least 1.
        bool near = false;
    };
    const Row rows[] = {
        {"all twelve by 0.24", 0, 12, 0.24f, true},
        {"all twelve by 0.26", 0, 12, 0.26f, false},
        {"all twelve by exactly 0.25: not above it", 0, 12, 0.25f, true},
        {"eight by 0.26", 0, 8, 0.26f, false},
        {"seven by 0.26: too few to tell", 0, 7, 0.26f, true},
        {"four still, four by 0.3: the upper median moved", 4, 4, 0.3f, false},
        {"five still, three by 0.3", 5, 3, 0.3f, true},
        {"eight of 40 vertices by 0.26", 0, 8, 0.26f, false, 40},
        {"eight light ones of 39 vertices by 0.26: not measured", 0, 8, 0.26f, true, 39},
        {"eight without meshes by 0.26: not measured", 0, 8, 0.26f, true, -1},
        {"eight by 0.26, one of them twice in the older frame: seven measured", 0, 8, 0.26f, true, 48, 1},
        {"eight by 0.26, one of them twice in the newer frame: seven measured", 0, 8, 0.26f, true, 48, 2},
        {"nine by 0.26, one of them twice in the older frame", 0, 9, 0.26f, false, 48, 1},
        {"eight at 0.5 moved by 0.3", 0, 8, 0.3f, false, 48, 0, true},
        {"eight at 0.5 moved by 0.2: 0.2, not 0.4", 0, 8, 0.2f, true, 48, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const MeshList rock = r.vertices < 0 ? nullptr : mesh({.vertices = r.vertices});
        Script script;
        std::vector<Model> ma, mb;
        const float f = r.near ? 0.005f : 1;
        for (int i = 0; i < r.still + r.moved; ++i) {
            const float dx = i < r.still ? 0 : r.near ? r.jump : r.jump * 100;
            const uint32_t address = 0x600000 + 0x100 * static_cast<uint32_t>(i);
            ma.push_back(model(address, translate(at[i][0] * f - dx, at[i][1] * f, at[i][2] * f), rock));
            mb.push_back(model(address, translate(at[i][0] * f, at[i][1] * f, at[i][2] * f), rock));
        }
        if (r.twin) (r.twin == 1 ? ma : mb).push_back(model(0x600000, translate(0, 0, -300), rock));
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        EXPECT_EQ(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st), r.in_between);
        if (!r.in_between) {
            EXPECT_EQ(only(out, 0).matrix, mb[0].matrix);  // a copy of the newer frame
        }
    }
}

// Between frames of different viewport counts the match stands only while
// the median relative jump of the unique heavy instances is below 0.1; with
// equal counts only a camera cut (above a quarter) refuses. Twelve instances
// at distance 100, all moved by the same relative jump; the newer frame has a
// second viewport of three others when the counts differ.
TEST(InterpRules, UnequalViewportCountsMatchBelowATenthsJump) {
    const float at[12][3] = {{0, 0, -100},   {60, 0, -80},   {-60, 0, -80},  {0, 60, -80},
                             {0, -60, -80},  {80, 0, -60},   {-80, 0, -60},  {0, 80, -60},
                             {0, -80, -60},  {36, 48, -80},  {-36, -48, -80}, {48, -36, -80}};
    struct Row {
        float jump;
        bool second_viewport;
        bool in_between;
    };
    const Row rows[] = {{0.09f, true, true}, {0.11f, true, false}, {0.2f, true, false}, {0.11f, false, true}};
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.jump << (r.second_viewport ? " with a second viewport" : ""));
        Script script;
        std::vector<Model> ma, mb;
        for (int i = 0; i < 12; ++i) {
            const uint32_t address = 0x600000 + 0x100 * static_cast<uint32_t>(i);
            ma.push_back(model(address, translate(at[i][0] - r.jump * 100, at[i][1], at[i][2]), rock));
            mb.push_back(model(address, translate(at[i][0], at[i][1], at[i][2]), rock));
        }
        std::vector<std::vector<Model>> b{mb};
        if (r.second_viewport) b.push_back(scenery(3, id, rock, 0x900000));
        Interpolator in(quiet());
        Scene out;
        EXPECT_EQ(in.interpolate(script.frame(ma), script.frame(b), 0.5f, out, nullptr), r.in_between);
    }
}

// Two light instances of one address that trade places every frame.
TEST(InterpVerdicts, TwinSwapIsHeldThroughJumpMemory) {
    const MeshList rock = mesh({});
    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    Mat4 id;
    id.identity();
    Script script;
    auto frame = [&](float lift, const MeshList& twin) {
        std::vector<Model> ms = scenery(10, id, rock);
        ms.push_back(model(0x77, translate(-10, lift, -50), twin));
        ms.push_back(model(0x77, translate(10, lift, -50), twin));
        return script.frame(ms);
    };
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(in.interpolate(frame(0, hand), frame(20, hand), 0.5f, out, &st));
    EXPECT_EQ(st.jumped, 2u);
    EXPECT_EQ(in.jump_memory().count(0x77), 1u);
    EXPECT_EQ(only(out, 10).matrix, translate(-10, 20, -50));

    // Lined up in an unrelated pair: held for the next 114 plans, then free.
    const Scene still_a = frame(0, hand), still_b = frame(0, hand);
    for (int build = 1; build <= 115; ++build) {
        Scene a = still_a, b = still_b;
        a.seq = ++script.seq;
        b.seq = ++script.seq;
        ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, &st));
        EXPECT_EQ(st.jumped, build <= 114 ? 2u : 0u) << build;
        EXPECT_EQ(in.plan().held[0][10], build <= 114) << build;
    }
    EXPECT_EQ(in.jump_memory().count(0x77), 0u);

    // Forty vertices make an instance heavy: heavy twins are never ambiguous,
    // so their swap is not remembered; thirty-nine keep them light.
    for (int vertices : {39, 40}) {
        const MeshList twin = mesh({.vertices = vertices, .size = 0.5f});
        Interpolator fresh(quiet());
        ASSERT_TRUE(fresh.interpolate(frame(0, twin), frame(20, twin), 0.5f, out, &st)) << vertices;
        EXPECT_EQ(fresh.jump_memory().count(0x77), vertices < 40 ? 1u : 0u) << vertices;
        fresh.reset();  // forgets the plan and the addresses it remembered
        EXPECT_TRUE(fresh.jump_memory().empty());
        EXPECT_EQ(fresh.plan().b_seq, 0u);
    }
}

// One of two light twins moves; an ambiguous pair is held when its move
// squared is above both 4 x its largest vertex squared (0.75 here: 3) and
// |p(b)|^2 x 0.0004.
TEST(InterpVerdicts, AnAmbiguousLightPairIsHeldPastItsReach) {
    const MeshList rock = mesh({});
    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    Mat4 id;
    id.identity();
    const struct {
        float distance, move;
        bool held;
        bool newer_twin = true;  // false: the newer frame has one of them only, still ambiguous
        bool older_twin = true;  // or the older frame
    } cases[] = {{50, 1.6f, false}, {50, 1.8f, true}, {200, 3, false}, {200, 4.2f, true}, {50, 1.8f, true, false},
                 {50, 1.8f, true, true, false}};
    for (const auto& c : cases)
        for (bool twins_first : {false, true}) {  // the twins after the scenery or before it
            SCOPED_TRACE(testing::Message() << c.move << " at " << c.distance << (twins_first ? ", first" : "")
                                            << (c.newer_twin ? "" : ", one newer") << (c.older_twin ? "" : ", one older"));
            Script script;
            std::vector<Model> ma = scenery(10, id, rock), mb = scenery(10, id, rock);
            for (float y : {0.0f, c.move}) {
                (y == 0 ? ma : mb).push_back(model(0x77, translate(10, y, -c.distance), hand));
                if (y == 0 ? c.older_twin : c.newer_twin)
                    (y == 0 ? ma : mb).push_back(model(0x77, translate(-10, 0, -c.distance), hand));
            }
            if (twins_first) {
                std::rotate(ma.begin(), ma.begin() + 10, ma.end());
                std::rotate(mb.begin(), mb.begin() + 10, mb.end());
            }
            const size_t moved = twins_first ? 0 : 10;
            Interpolator in(quiet());
            Scene out;
            InterpStats st;
            ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
            EXPECT_EQ(st.jumped, c.held ? 1u : 0u);
            EXPECT_EQ(in.plan().held[0][moved], c.held);
            EXPECT_EQ(only(out, moved).matrix == mb[moved].matrix, c.held);
        }
}

// A light pair of two addresses is ambiguous, though each address is unique
// on both sides: the older instance of the newer one's address lay too far
// (a nearer twin refused it), and the pair made by look overshot its reach.
TEST(InterpVerdicts, APairOfTwoAddressesIsAmbiguous) {
    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    Script script;
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(in.interpolate(script.frame({model(0x77, translate(10, 0, -50), hand), model(0x66, translate(0, 2, -50), hand)}),
                               script.frame({model(0x77, translate(0, 0, -50), hand)}), 0.5f, out, &st));
    EXPECT_EQ(pairs_of(in), (std::vector<int32_t>{1}));
    EXPECT_EQ(st.jumped, 1u);
    EXPECT_TRUE(in.plan().held[0][0]);
}

// A held pair stays held in the next plan, in its own viewport, though a
// viewport new to the frame came before it.
TEST(InterpVerdicts, AHeldPairStaysHeldInItsOwnViewport) {
    const MeshList rock = mesh({});
    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    Mat4 id;
    id.identity();
    auto twins = [&](float y) {
        std::vector<Model> ms = scenery(10, id, rock);
        ms.push_back(model(0x77, translate(10, y, -50), hand));
        ms.push_back(model(0x77, translate(-10, 0, -50), hand));
        return ms;
    };
    Script script;
    const Scene a = script.frame({twins(0)});
    const Scene b = script.frame(std::vector<std::vector<Model>>{scenery(10, id, rock, 0x900000), twins(3)});
    Scene c = b;
    c.seq = ++script.seq;
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, &st));
    ASSERT_EQ(in.plan().viewport_map, (std::vector<int32_t>{-1, 0}));
    ASSERT_EQ(in.plan().held.size(), 2u);
    EXPECT_EQ(in.plan().held[1][10], true);  // moved past its reach
    ASSERT_TRUE(in.interpolate(b, c, 0.5f, out, &st));
    EXPECT_EQ(st.jumped, 1u);
    EXPECT_EQ(in.plan().held[1][10], true);  // held before
}

TEST(InterpVerdicts, LightUniqueInstanceIsNeverHeld) {
    const MeshList rock = mesh({});
    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    Mat4 id;
    id.identity();
    Script script;
    std::vector<Model> ma = scenery(10, id, rock), mb = scenery(10, id, rock);
    ma.push_back(model(0x77, translate(0, 0, -50), hand));
    mb.push_back(model(0x77, translate(0, 5, -50), hand));  // far for its size, still one of a kind
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
    EXPECT_EQ(st.blended, 11u);
    EXPECT_TRUE(in.jump_memory().empty());

    // Not even while its address is in the jump memory (put there by two
    // twins of it trading places): the memory holds ambiguous pairs only.
    std::vector<Model> sa = scenery(10, id, rock), sb = scenery(10, id, rock);
    for (float x : {-10.0f, 10.0f}) {
        sa.push_back(model(0x77, translate(x, 0, -50), hand));
        sb.push_back(model(0x77, translate(x, 20, -50), hand));
    }
    ASSERT_TRUE(in.interpolate(script.frame(sa), script.frame(sb), 0.5f, out, &st));
    ASSERT_EQ(in.jump_memory().count(0x77), 1u);
    ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
    EXPECT_EQ(st.blended, 11u);
    EXPECT_EQ(st.jumped, 0u);
}

// A near heavy instance that appears beside its own kind moves with it.
TEST(InterpVerdicts, StillInstanceFollowsItsAnchor) {
    const MeshList wall = mesh({.size = 4});
    Mat4 id;
    id.identity();
    Script script;
    const Mat4 rot = rotate_y(0.3f);
    std::vector<Model> ma = {model(0x55, translate(0, 0, -8) * rot, wall)};
    std::vector<Model> mb = {model(0x55, translate(0.5f, 0, -8) * rot, wall),
                             model(0x55, translate(6, 0, -9) * rot, wall)};
    const Scene a = script.frame(ma), b = script.frame(mb);
    for (bool no_still : {false, true}) {
        InterpSwitches sw = quiet();
        sw.no_still = no_still;
        Interpolator in(sw);
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, b, 0, out, &st));
        EXPECT_EQ(st.unpaired, 1u);
        if (no_still) {
            EXPECT_TRUE(in.plan().stills.empty());
            EXPECT_EQ(only(out, 1).matrix, mb[1].matrix);
            continue;
        }
        ASSERT_EQ(in.plan().stills.size(), 1u);
        Mat4 inv;
        ASSERT_TRUE(affine_inverse(mb[0].matrix * [&] {
            Mat4 x;
            affine_inverse(ma[0].matrix, x);
            return x;
        }(), inv));
        expect_near(only(out, 1).matrix, inv * mb[1].matrix, 1e-4f);
        expect_near(only(out, 1).matrix, translate(5.5f, 0, -9) * rot, 1e-4f);
        // Replayed halfway it has made half its anchor's move, and at t = 1
        // it is back where b has it.
        ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, nullptr));
        expect_near(only(out, 1).matrix, translate(5.75f, 0, -9) * rot, 1e-4f);
        ASSERT_TRUE(in.interpolate(a, b, 1, out, nullptr));
        EXPECT_EQ(only(out, 1).matrix, mb[1].matrix);
    }

    // Of two anchors as near to it, the first one's move (0.5, not 1) is
    // the one it makes.
    const Scene c = script.frame({model(0x55, translate(-3, 0, -8), wall), model(0x55, translate(1.5f, 0, -8), wall)});
    const Scene d = script.frame({model(0x55, translate(-2.5f, 0, -8), wall), model(0x55, translate(2.5f, 0, -8), wall),
                                  model(0x55, translate(0, 0, -8), wall)});
    Interpolator two(quiet());
    Scene out;
    ASSERT_TRUE(two.interpolate(c, d, 0, out, nullptr));
    ASSERT_EQ(two.plan().stills.size(), 1u);
    expect_near(two.plan().stills[0].matrix, translate(-0.5f, 0, 0), 1e-5f);

    // It is still only while its turn from the older instance, as the
    // anchor moves that, leaves a squared gap below 0.001: 0.01^2 plus the
    // square of the float after 0.03f (0.0300000012) is exactly 0.001 in
    // floats, with 0.03f itself a little below.
    const float tie = 0.0300000012f;
    for (float gap : {0.03f, tie}) {
        Mat4 turned = translate(6, 0, -9);
        turned.at(1, 0) = 0.01f, turned.at(0, 1) = gap;
        const Scene e = script.frame({model(0x55, translate(0, 0, -8), wall)});
        const Scene g = script.frame({model(0x55, translate(0.5f, 0, -8), wall), model(0x55, turned, wall)});
        Interpolator in(quiet());
        ASSERT_TRUE(in.interpolate(e, g, 0, out, nullptr));
        EXPECT_EQ(in.plan().stills.size(), gap < tie ? 1u : 0u) << gap;
    }
}

// A heavy near pair that kept its raw place while the scenery moved by the
// camera strayed from the camera's move: with no anchor of its address, the
// camera's move makes it still. Without a camera move and without an anchor
// (a light instance of its address is none) nothing is still.
TEST(InterpVerdicts, AStrayedInstanceIsStillWithTheCamera) {
    const MeshList rock = mesh({});
    const MeshList wall = mesh({.size = 4});
    Mat4 id;
    id.identity();
    const Mat4 cam = translate(3, 0, 0);
    std::vector<Model> ma = scenery(32, id, rock), mb = scenery(32, cam, rock);
    for (float y : {0.0f, 2.0f}) {  // twins, so that the camera-adjusted miss (9) is judged: strayed
        ma.push_back(model(0x77, translate(0, y, -4), wall));
        mb.push_back(model(0x77, translate(0, y, -4), wall));
    }
    mb.push_back(model(0x99, translate(0, -2, -4), wall));  // new to the frame: nothing to be still with
    Script script;
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
    EXPECT_EQ(st.jumped, 2u);
    EXPECT_EQ(in.plan().stills.size(), 2u);

    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    const Scene a = script.frame({model(0x55, translate(0, 0, -8), hand)});
    const Scene b = script.frame({model(0x55, translate(0.5f, 0, -8), hand), model(0x55, translate(6, 0, -9), wall)});
    Interpolator alone(quiet());
    ASSERT_TRUE(alone.interpolate(a, b, 0, out, &st));
    EXPECT_EQ(st.blended, 1u);
    EXPECT_EQ(st.unpaired, 1u);
    EXPECT_TRUE(alone.plan().stills.empty());

    // Nor is a heavy one blended with a morph source other than its partner:
    // the older frame's 0x56 holds its newer vertices.
    const MeshList big = mesh({.size = 4});
    const Scene c = script.frame({model(0x55, translate(0, 0, -8), rock), model(0x56, translate(0, 0, -8), mesh({.size = 4}))});
    const Scene d = script.frame({model(0x55, translate(0, 0, -8), big), model(0x55, translate(6, 0, -9), rock)});
    Interpolator morphed(quiet());
    ASSERT_TRUE(morphed.interpolate(c, d, 0, out, &st));
    ASSERT_EQ(morphed.plan().blend[0][0], 1);
    EXPECT_EQ(morphed.plan().pairs[0][0], 0);
    EXPECT_TRUE(morphed.plan().stills.empty());
}

// Pairs held are left out of the majority the blends need: six blended of
// six heavy instances and four pairs of light twins trading places (held).
TEST(InterpRules, HeldPairsAreNotCountedAgainstThePlan) {
    const MeshList rock = mesh({});
    const MeshList hand = mesh({.vertices = 6, .size = 0.5f});
    Mat4 id;
    id.identity();
    auto frame = [&](Script& script, float lift) {
        std::vector<Model> ms = scenery(6, id, rock);
        for (int i = 0; i < 4; ++i)
            for (float x : {-10.0f, 10.0f}) ms.push_back(model(0x70 + i, translate(x, lift, -50.0f - 10 * i), hand));
        return script.frame(ms);
    };
    Script script;
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    const Scene a = frame(script, 0), b = frame(script, 20);
    EXPECT_TRUE(in.interpolate(a, b, 0.5f, out, &st));
    EXPECT_EQ(st.models, 14u);
    EXPECT_EQ(st.blended, 6u);
    EXPECT_EQ(st.jumped, 8u);
    EXPECT_EQ(std::count(in.plan().held[0].begin(), in.plan().held[0].end(), true), 8);
}

// A still candidate is heavy and large for its distance: |p|^2 x 0.01 at
// most its largest vertex squared (48 for these walls) times its scale
// squared, the scale the length of its matrix's first column.
TEST(InterpVerdicts, OnlyAHeavyInstanceLargeForItsDistanceIsStill) {
    const MeshList wall = mesh({.size = 4});
    const struct {
        const char* name;
        int vertices;
        float turn, at[3];
        bool still;
        bool about_z = false;  // turned about the view axis, not about y
    } cases[] = {
        {"heavy, near", 48, 0.3f, {6, 0, -9}, true},
        {"light", 39, 0.3f, {6, 0, -9}, false},
        {"heavy, as far as it may be (48)", 48, 0, {40, 40, -40}, true},
        {"heavy, too far (49.36)", 48, 0.3f, {6, 0, -70}, false},
        {"heavy, near, turned a quarter", 48, 1.5707964f, {6, 0, -9}, true},
        {"heavy, 60.6 away (36.75), turned about the view axis", 48, -0.3f, {35, 35, -35}, true, true},
        {"the same, turned a quarter about the view axis", 48, 1.5707964f, {35, 35, -35}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        Mat4 rot = rotate_y(c.turn);
        if (c.about_z) {
            rot.identity();
            rot.at(0, 0) = rot.at(1, 1) = std::cos(c.turn);
            rot.at(1, 0) = std::sin(c.turn), rot.at(0, 1) = -std::sin(c.turn);
        }
        const Scene a = script.frame({model(0x55, translate(0, 0, -8) * rot, wall)});
        const Scene b = script.frame({model(0x55, translate(0.5f, 0, -8) * rot, wall),
                                      model(0x55, translate(c.at[0], c.at[1], c.at[2]) * rot, mesh({.vertices = c.vertices, .size = 4}))});
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, b, 0, out, &st));
        EXPECT_EQ(st.unpaired, 1u);
        EXPECT_EQ(in.plan().stills.size(), c.still ? 1u : 0u);
    }
}

// ---- morphs and flip books

Vertex view_vertex(const Model& m, size_t i) {
    const Vertex& v = (*m.meshes)[0].vertices[i];
    Vertex r = v;
    const Mat4& x = m.matrix;
    r.x = x.m[0] * v.x + x.m[4] * v.y + x.m[8] * v.z + x.m[12];
    r.y = x.m[1] * v.x + x.m[5] * v.y + x.m[9] * v.z + x.m[13];
    r.z = x.m[2] * v.x + x.m[6] * v.y + x.m[10] * v.z + x.m[14];
    return r;
}

TEST(InterpMorph, OffsetMorphLandsOnBothFrames) {
    Script script;
    const Mat4 ma = translate(0, 0, -10) * rotate_y(0.2f);
    const Mat4 mb = translate(0.3f, 0, -10) * rotate_y(0.25f);
    const Model xa = model(0x1000, ma, mesh({.dx = 0}));
    const Model xb = model(0x1000, mb, mesh({.dx = 2.5f}));  // the model slid inside its own space
    const Scene a = script.frame({xa}), b = script.frame({xb});
    // The same slide under other orientations, grown by a quarter between the
    // frames: each blended matrix's inverse, and the check of its
    // determinant, needs other elements. Each orientation moves the axes
    // about: row r of its 3 x 3 part takes axis from[r] with sign[r].
    auto axes = [](std::array<int, 3> from, std::array<float, 3> sign) {
        Mat4 m;
        m.identity();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m.at(r, c) = c == from[r] ? sign[r] : 0;
        return m;
    };
    const struct {
        const char* what;
        Mat4 turn;
        float z = -10;  // the translation's depth
        float size = 1;  // the older frame's scale
    } turns[] = {
        {"axes swapped round (x to y, y to z, z to x)", axes({2, 0, 1}, {1, 1, 1})},
        {"swapped the other way (x to z, y to x, z to y)", axes({1, 2, 0}, {1, 1, 1})},
        {"a quarter turn about z", axes({1, 0, 2}, {-1, 1, 1})},
        {"the same in the camera's plane", axes({1, 0, 2}, {-1, 1, 1}), 0},
        {"a quarter turn about y", axes({2, 1, 0}, {1, 1, -1})},
        {"a quarter turn about x", axes({0, 2, 1}, {1, -1, 1})},
        {"not turned", axes({0, 1, 2}, {1, 1, 1})},
        // the blended matrix's determinant about 1.7e-7, far above 1e-12
        {"not turned, from a scale of 0.005", axes({0, 1, 2}, {1, 1, 1}), -10, 0.005f},
    };
    std::vector<std::pair<Model, Model>> cases = {{xa, xb}};
    for (const auto& r : turns)
        cases.emplace_back(model(0x1000, translate(0, 0, r.z) * r.turn * scale(r.size), mesh({.dx = 0})),
                           model(0x1000, translate(0.3f, 0, r.z) * r.turn * scale(r.size * 1.25f), mesh({.dx = 2.5f})));
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n == 0 ? "turned about y" : turns[n - 1].what);
        const Model& from = cases[n].first;
        const Model& to = cases[n].second;
        const Scene first = script.frame({from}), second = script.frame({to});
        Interpolator in(quiet());
        for (float t : {0.0f, 1.0f, 0.5f}) {
            Scene out;
            InterpStats st;
            ASSERT_TRUE(in.interpolate(first, second, t, out, &st));
            EXPECT_EQ(st.morphed, 1u);
            EXPECT_EQ(in.plan().morph[0][0], 1);
            const Model& o = only(out, 0);
            for (size_t i = 0; i < 48; i += 7) {
                const Vertex got = view_vertex(o, i), va = view_vertex(from, i), vb = view_vertex(to, i);
                EXPECT_NEAR(got.x, va.x + (vb.x - va.x) * t, 1e-4f) << t << " " << i;
                EXPECT_NEAR(got.y, va.y + (vb.y - va.y) * t, 1e-4f);
                EXPECT_NEAR(got.z, va.z + (vb.z - va.z) * t, 1e-4f);
            }
        }
    }

    // Texture coordinates that changed too: only a common offset is morphed.
    struct Case {
        MeshSpec b;
        uint64_t morphed;
    };
    // With the same texture coordinates the morph is taken at once, however
    // far the vertices went.
    for (const Case& c : {Case{{.dx = 2.5f, .du = 0.1f}, 1}, Case{{.size = 4, .du = 0.1f}, 0}, Case{{.size = 4}, 1},
                          Case{{.size = 4, .dv = 0.1f}, 0}}) {
        Interpolator fresh(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(fresh.interpolate(a, script.frame({model(0x1000, mb, mesh(c.b))}), 0.5f, out, &st));
        EXPECT_EQ(st.morphed, c.morphed);
        EXPECT_EQ(st.unmorphed, 1 - c.morphed);
    }

    // Different mesh counts and no shape-mate: matrix only, counted unmorphed.
    auto two = std::make_shared<std::vector<Mesh>>(*mesh({}));
    two->push_back((*mesh({.vertices = 3}))[0]);
    Interpolator other(quiet());
    Scene out;
    InterpStats st;
    ASSERT_TRUE(other.interpolate(a, script.frame({model(0x1000, mb, two)}), 0.5f, out, &st));
    EXPECT_EQ(st.unmorphed, 1u);
    EXPECT_EQ(st.morphed, 0u);
    EXPECT_EQ(only(out, 0).meshes.get(), two.get());

    // One shared list: matrix only, nothing counted.
    const Scene shared_b = script.frame({model(0x1000, mb, xa.meshes)});
    Interpolator third(quiet());
    ASSERT_TRUE(third.interpolate(a, shared_b, 0.5f, out, &st));
    EXPECT_EQ(st.morphed + st.unmorphed, 0u);
}

// The counts of one instance at (0, 0, -10) whose plain mesh becomes `moved`.
InterpStats morph_from_plain_mesh(const MeshList& moved) {
    const Mat4 at = translate(0, 0, -10);
    Script script;
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    EXPECT_TRUE(in.interpolate(script.frame({model(0x1000, at, mesh({}))}), script.frame({model(0x1000, at, moved)}),
                               0.5f, out, &st));
    return st;
}

// A morph is taken at once when the largest squared vertex gap is below a
// sixteenth of the newer mesh's box (the sum of its squared extents), else
// only when the gaps less their mean stay below it. One vertex of 48 moved by
// d, inside the box (extents 2, 2 and 4/3: box 88/9, a sixteenth 0.6111):
// the gap is d squared, less the mean (47/48 d) squared.
TEST(InterpMorph, AGapBelowASixteenthOfTheBoxMorphsAtOnce) {
    struct Case {
        float d;
        size_t vertex;  // 21 at (-1/3, -1/3, -1/3), 0 at (-1, -1, -1)
        uint64_t morphed;
    };
    // 0.77: gap 0.593. 0.803: gap 0.645 (below a fifteenth, 0.652), less the
    // mean 0.618: neither test takes it.
    for (const Case& c : {Case{0.77f, 21, 1}, Case{0.803f, 21, 0}, Case{0.803f, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.d << " at vertex " << c.vertex);
        auto moved = std::make_shared<std::vector<Mesh>>(*mesh({.du = 0.1f}));
        (*moved)[0].vertices[c.vertex].x += c.d;
        const InterpStats st = morph_from_plain_mesh(moved);
        EXPECT_EQ(st.morphed, c.morphed);
        EXPECT_EQ(st.unmorphed, 1 - c.morphed);
    }

    // Exactly a sixteenth is not below it: two vertices 4 apart (box 16) that
    // were at -1 and 5, or at -0.5 and 4.5 (gaps 1 and 0.25, in opposite
    // directions, so no common offset). At exactly a sixteenth the shape's
    // other older instances are searched: one already at the newer vertices
    // (or 0.2 further, within a sixteenth of the gap) is the source and the
    // blend partner; one sharing the newer list is none. When the partner's
    // own list does not match (another key), equal texture coordinates alone
    // do not take a morph.
    // A mate whose gap is exactly a sixteenth of the partner's (0.25 off each
    // way) is not the source.
    enum Mate { none, at_newer, further, shares_list, own_differs, sixteenth };
    const struct {
        float from0, from4;
        uint64_t morphed;
        Mate mate = none;
    } pairs[] = {{-1, 5, 0}, {-0.5f, 4.5f, 1}, {-1, 5, 1, at_newer}, {-1, 5, 1, further}, {-1, 5, 0, shares_list},
                 {-1, 5, 0, own_differs}, {-1, 5, 0, sixteenth}};
    for (const auto& c : pairs) {
        SCOPED_TRACE(testing::Message() << c.from0 << " mate " << c.mate);
        auto two = [](float x0, float x1, float u) {
            Mesh m = (*mesh({.vertices = 2}))[0];
            m.vertices[0].x = x0, m.vertices[1].x = x1;
            m.vertices[0].y = m.vertices[1].y = m.vertices[0].z = m.vertices[1].z = 0;
            m.vertices[0].u = u;
            return std::make_shared<const std::vector<Mesh>>(std::vector<Mesh>{m});
        };
        const Mat4 at = translate(0, 0, -10);
        const MeshList newer = two(0, 4, 0);
        std::vector<Model> older = {model(0x1000, at, two(c.from0, c.from4, 0.5f))};
        if (c.mate == own_differs) {
            auto other = std::make_shared<std::vector<Mesh>>(*two(0, 4, 0));
            (*other)[0].key = 2;
            older[0].meshes = other;
            older.push_back(model(0x2000, at, two(c.from0, c.from4, 0)));
        } else if (c.mate == sixteenth) {
            older.push_back(model(0x2000, at, two(-0.25f, 4.25f, 0)));
        } else if (c.mate != none) {
            older.push_back(model(0x2000, c.mate == further ? translate(0, 0, -10.2f) : at,
                                  c.mate == shares_list ? newer : two(0, 4, 0)));
        }
        Script script;
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(script.frame(older), script.frame({model(0x1000, at, newer)}), 0.5f, out, &st));
        EXPECT_EQ(st.morphed, c.morphed);
        EXPECT_EQ(st.unmorphed, 1 - c.morphed);
        EXPECT_EQ(in.plan().morph[0][0], c.morphed ? (c.mate != none ? 2 : 1) : 0);
        EXPECT_FLOAT_EQ(only(out, 0).matrix.m[14], c.mate == further ? -10.1f : -10.0f);
    }
}

// A morph needs matching mesh lists: mesh by mesh the same vertex count, key,
// texture place, page, size and format. The moved vertex alone morphs at once
// (as above); any one of these changed as well leaves no source, and with no
// shape-mate the pair is blended by its matrix only.
TEST(InterpMorph, OnlyMatchingMeshListsAreMorphed) {
    struct Case {
        const char* what;
        void (*change)(Mesh&);
        uint64_t morphed;
    };
    const Case cases[] = {
        {"nothing else", [](Mesh&) {}, 1},
        {"key", [](Mesh& m) { m.key = 2; }, 0},
        {"texture_x", [](Mesh& m) { m.texture_x = 64; }, 0},
        {"texture_y", [](Mesh& m) { m.texture_y = 64; }, 0},
        {"texture_page", [](Mesh& m) { m.texture_page = 1; }, 0},
        {"texture_width", [](Mesh& m) { m.texture_width = 32; }, 0},
        {"texture_height", [](Mesh& m) { m.texture_height = 32; }, 0},
        {"texture_format", [](Mesh& m) { m.texture_format = 2; }, 0},
        {"vertex count", [](Mesh& m) { m.vertices.pop_back(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto moved = std::make_shared<std::vector<Mesh>>(*mesh({}));
        (*moved)[0].vertices[21].x += 0.77f;
        c.change((*moved)[0]);
        const InterpStats st = morph_from_plain_mesh(moved);
        EXPECT_EQ(st.blended, 1u);
        EXPECT_EQ(st.morphed, c.morphed);
        EXPECT_EQ(st.unmorphed, 1 - c.morphed);
    }
}

TEST(InterpFlips, TwoFrameFlipBookPeriodAndFade) {
    Script script;
    const MeshList at0 = mesh({.textured = true, .texture_x = 0});
    // The second place's mesh also has other normals and face normals:
    // (1, 0, 0) and (0, 0, 1) for (0, 0, 1) and (0, 1, 0).
    const MeshList at64 = [] {
        auto list = std::make_shared<std::vector<Mesh>>(*mesh({.textured = true, .texture_x = 64}));
        for (Vertex& v : (*list)[0].vertices) v.nx = 1, v.nz = 0, v.fy = 0, v.fz = 1;
        return MeshList(list);
    }();
    // The texture stays two frames at each place: 0 0 64 64 0 0 64.
    const int places[] = {0, 0, 64, 64, 0, 0, 64};
    std::vector<Scene> frames;
    for (int p : places)
        frames.push_back(script.frame({model(0x2000, translate(0, 0, -10), p ? at64 : at0)}));
    Interpolator in(quiet());
    struct Want {
        int32_t age, period;
    };
    const Want want[] = {{-1, 0}, {0, 0}, {1, 0}, {0, 2}, {1, 2}, {0, 2}};
    for (size_t f = 1; f < frames.size(); ++f) {
        Scene out;
        ASSERT_TRUE(in.interpolate(frames[f - 1], frames[f], 0.5f, out, nullptr));
        const FlipRecord& r = in.plan().flips[0][0];
        EXPECT_EQ(r.age, want[f - 1].age) << f;
        EXPECT_EQ(r.period, want[f - 1].period) << f;
        const Mesh& m = (*only(out, 0).meshes)[0];
        if (r.age == 0 && r.period == 2) {
            EXPECT_FLOAT_EQ(m.fade, 0.75f) << f;
            EXPECT_EQ(m.from_texture_x, places[f - 1]);
            EXPECT_EQ(m.texture_x, places[f]);
            // The older mesh's normals and face normals, a quarter of the
            // way to the newer ones.
            const float was = places[f - 1] ? 1.0f : 0.0f, now = places[f] ? 1.0f : 0.0f;
            EXPECT_FLOAT_EQ(m.vertices[5].nx, was + (now - was) * 0.25f) << f;
            EXPECT_FLOAT_EQ(m.vertices[5].nz, 1 - (was + (now - was) * 0.25f)) << f;
            EXPECT_FLOAT_EQ(m.vertices[5].fy, 1 - (was + (now - was) * 0.25f)) << f;
            EXPECT_FLOAT_EQ(m.vertices[5].fz, was + (now - was) * 0.25f) << f;
            // Another in-between of the same two frames keeps the plan's flip.
            Scene again;
            ASSERT_TRUE(in.interpolate(frames[f - 1], frames[f], 0.25f, again, nullptr));
            EXPECT_FLOAT_EQ((*only(again, 0).meshes)[0].fade, 0.875f) << f;
        } else if (r.age == 1 && r.period == 2) {
            EXPECT_FLOAT_EQ(m.fade, 0.25f) << f;
            // At its end the cross-fade is done: the newer frame's own meshes.
            Scene end;
            ASSERT_TRUE(in.interpolate(frames[f - 1], frames[f], 1.0f, end, nullptr));
            EXPECT_EQ(only(end, 0).meshes.get(), only(frames[f], 0).meshes.get()) << f;
        } else {
            EXPECT_EQ(m.fade, 0) << f;
        }
    }

    // The cross-fade lasts the earlier texture's period: once the texture
    // stays past it, the in-between shows the newer frame's own meshes. A
    // record whose texture does not change for eight frames is dropped.
    for (int n = 0; n < 9; ++n) {
        Scene out;
        const Scene next = script.frame({model(0x2000, translate(0, 0, -10), at64)});
        ASSERT_TRUE(in.interpolate(frames.back(), next, 0.5f, out, nullptr));
        if (n == 0) {
            EXPECT_FLOAT_EQ((*only(out, 0).meshes)[0].fade, 0.25f);
        } else {
            EXPECT_EQ(only(out, 0).meshes.get(), at64.get()) << n;
        }
        EXPECT_EQ(in.plan().flips[0][0].age, n < 8 ? n + 1 : -1) << n;  // carried up to the age of 8
        frames.push_back(next);
    }
    EXPECT_EQ(in.plan().flips[0][0].age, -1);

    // Switched off, records are kept but never used.
    InterpSwitches sw = quiet();
    sw.no_flips = true;
    Interpolator off(sw);
    Scene out;
    for (size_t f = 1; f < 5; ++f) ASSERT_TRUE(off.interpolate(frames[f - 1], frames[f], 0.5f, out, nullptr));
    EXPECT_EQ(off.plan().flips[0][0].period, 2);
    EXPECT_EQ((*only(out, 0).meshes)[0].fade, 0);
    ASSERT_TRUE(off.interpolate(frames[3], frames[4], 0.25f, out, nullptr));  // replayed
    EXPECT_EQ((*only(out, 0).meshes)[0].fade, 0);
}

// ---- the rules at their edges

// With at least 32 heavy instances a plan that blends fewer than half of its
// instances is still accepted when 70% of the heavy ones blended: 28 of 40
// is enough, 27 is not.
TEST(InterpRules, SeventyPercentOfHeavyInstancesCarryThePlan) {
    const MeshList rock = mesh({});
    const MeshList pebble = mesh({.vertices = 6});
    Mat4 id;
    id.identity();
    struct Case {
        int heavy_turned;  // of 40 heavy instances, these turn about
        bool accepted;
        int unmatched = 0;  // heavy instances in a newer viewport of their own: 28 of 41 is too few
        int light_blended = 0;  // light instances that blend: 27 heavy of 40 is too few still
        int unmatched_light = 0;  // light instances in a newer viewport of their own: not counted
    };
    for (const Case& c : {Case{12, true}, Case{13, false}, Case{12, false, 1}, Case{13, false, 0, 1}, Case{12, true, 0, 0, 3}}) {
        Script script;
        std::vector<Model> ma = scenery(40, id, rock), mb = scenery(40, id, rock);
        for (int i = 0; i < c.heavy_turned; ++i) mb[i].matrix = mb[i].matrix * rotate_y(2.0f);
        // Thirty light instances that turn about: the blends are a minority.
        for (int i = 0; i < 30; ++i) {
            ma.push_back(model(0x10 + i, translate(i * 3.0f, 0, -20), pebble));
            mb.push_back(model(0x10 + i, translate(i * 3.0f, 0, -20) * rotate_y(2.0f), pebble));
        }
        for (int i = 0; i < c.light_blended; ++i) {
            ma.push_back(model(0x80 + i, translate(i * 3.0f, 3, -20), pebble));
            mb.push_back(model(0x80 + i, translate(i * 3.0f, 3, -20), pebble));
        }
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        std::vector<std::vector<Model>> b{mb};
        if (c.unmatched) b.push_back(scenery(c.unmatched, id, rock, 0x900000));
        if (c.unmatched_light) b.push_back(scenery(c.unmatched_light, id, pebble, 0x900000));
        EXPECT_EQ(in.interpolate(script.frame(ma), script.frame(b), 0.5f, out, &st), c.accepted) << c.heavy_turned;
        EXPECT_EQ(st.models, 70u + c.unmatched + c.light_blended + c.unmatched_light);
        EXPECT_EQ(st.unpaired, 0u + c.unmatched + c.unmatched_light);
        EXPECT_EQ(st.turned, 30u + c.heavy_turned);
        EXPECT_EQ(st.blended, 40u - c.heavy_turned + c.light_blended);
        EXPECT_LT(2 * st.blended, st.models);  // the plain majority rule alone would refuse both
    }
}

// A near, large instance that jumped in raw view space but moved exactly
// with the camera is blended with its own partner by the still search (and
// not counted as blended).
TEST(InterpRules, PairedInstanceMovingWithTheCameraIsBlended) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    const Mat4 cam = translate(3, 0, 0);
    std::vector<Model> ma = scenery(32, id, rock), mb = scenery(32, cam, rock);
    ma.push_back(model(0x77, translate(0, 0, -4), rock));
    mb.push_back(model(0x77, cam * translate(0, 0, -4), rock));  // raw move 3 at distance 5: jumped
    Script script;
    const Scene a = script.frame(ma), b = script.frame(mb);
    for (bool no_still : {false, true}) {
        InterpSwitches sw = quiet();
        sw.no_still = no_still;
        Interpolator in(sw);
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, &st)) << no_still;
        EXPECT_EQ(st.jumped, 1u);
        EXPECT_EQ(st.blended, 32u);
        if (no_still) {
            EXPECT_EQ(in.plan().blend[0][32], -1);
            EXPECT_EQ(only(out, 32).matrix, mb[32].matrix);
            continue;
        }
        EXPECT_EQ(in.plan().blend[0][32], 32);
        EXPECT_TRUE(in.plan().stills.empty());
        expect_near(only(out, 32).matrix, lerp(ma[32].matrix, mb[32].matrix, 0.5f), 1e-5f);
        // The replay blends it too.
        ASSERT_TRUE(in.interpolate(a, b, 0.25f, out, nullptr));
        expect_near(only(out, 32).matrix, lerp(ma[32].matrix, mb[32].matrix, 0.25f), 1e-5f);
    }
    // So is one whose partner is the older frame's first instance.
    {
        std::vector<Model> fa = {ma[32]}, fb = {mb[32]};
        fa.insert(fa.end(), ma.begin(), ma.begin() + 32);
        fb.insert(fb.end(), mb.begin(), mb.begin() + 32);
        Interpolator in(quiet());
        Scene out;
        ASSERT_TRUE(in.interpolate(script.frame(fa), script.frame(fb), 0.5f, out, nullptr));
        EXPECT_EQ(in.plan().blend[0][0], 0);
        EXPECT_TRUE(in.plan().stills.empty());
    }
    // Off the camera's move by a shift or a turn it is not blended: the
    // shifted one is made still with the camera, the turned one stays apart.
    // The reach is |p|^2 x 0.0001 + 0.01 (0.0125 at 5 from the camera) and the
    // turn's squared gap below 0.001 (4 (1 - cos a) for a turn a about y).
    const struct {
        const char* what;
        Mat4 off;
        size_t stills;
        int32_t blend = -1;
    } offs[] = {{"shifted", translate(0, 1, 0), 1},
                {"turned", rotate_y(0.1f), 0},
                {"shifted by 0.1", translate(0, 0.1f, 0), 0, 32},
                {"shifted by 0.13", translate(0, 0.13f, 0), 1},
                {"turned by 0.02 (0.0008)", rotate_y(0.02f), 0, 32},
                {"turned by 0.025 (0.00125)", rotate_y(0.025f), 0}};
    for (const auto& o : offs) {
        SCOPED_TRACE(o.what);
        std::vector<Model> mo = mb;
        mo[32].matrix = cam * translate(0, 0, -4) * o.off;
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, script.frame(mo), 0.5f, out, &st));
        EXPECT_EQ(st.jumped, 1u);
        EXPECT_EQ(in.plan().blend[0][32], o.blend);
        EXPECT_EQ(in.plan().stills.size(), o.stills);
    }
    // It blends only while its turn off the camera's leaves a squared gap
    // below 0.001: 0.01^2 + 0.0300000012^2 is exactly 0.001 in floats, with
    // 0.03f a little below.
    const float tie = 0.0300000012f;
    for (float gap : {0.03f, tie}) {
        std::vector<Model> mt = mb;
        mt[32].matrix.at(1, 0) = 0.01f, mt[32].matrix.at(0, 1) = gap;
        Interpolator in(quiet());
        Scene out;
        ASSERT_TRUE(in.interpolate(a, script.frame(mt), 0.5f, out, nullptr)) << gap;
        EXPECT_EQ(in.plan().blend[0][32], gap < tie ? 32 : -1) << gap;
    }
}

// A pair whose own mesh lists do not match looks for a morph source among
// the older frame's instances of the same shape only while that shape has at
// most 8 of them. Here the partner's list (key 2) does not match the newer
// list (key 1); another instance of the older frame, standing at the same
// place with a list that does match, is the source; the rest of the shape
// group are instances of key 3 that blend with their own lists.
TEST(InterpRules, MorphSourceSearchedOnlyInShapeGroupsOfAtMostEight) {
    const Mat4 at = translate(0, 0, -10);
    for (int group : {2, 8, 9}) {
        SCOPED_TRACE(group);
        Script script;
        const MeshList newer = mesh({}), source = mesh({}), partner = mesh({.key = 2}), other = mesh({.key = 3});
        std::vector<Model> ma = {model(0x1000, at, partner), model(0x2000, at, source)};
        std::vector<Model> mb = {model(0x1000, at, newer)};
        for (int i = 2; i < group; ++i) {
            const Model m = model(0x3000 + 0x100 * static_cast<uint32_t>(i), translate(6.0f * i, 0, -30), other);
            ma.push_back(m);
            mb.push_back(m);
        }
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st));
        EXPECT_EQ(st.blended, static_cast<uint64_t>(group - 1));
        const bool searched = group <= 8;
        EXPECT_EQ(st.morphed, searched ? 1u : 0u);
        EXPECT_EQ(st.unmorphed, searched ? 0u : 1u);
        EXPECT_EQ(in.plan().morph[0][0], searched ? 2 : 0);
        EXPECT_EQ(in.plan().blend[0][0], searched ? 1 : 0);
    }
}

// The morph source among a's shape-mates (the partner first, then two more):
// without a matching partner, the one with the least vertex gap, the first
// of equal gaps; with one, a mate only when the partner's gap is at least a
// sixteenth of the box (88/9 here) and above 16 times the mate's. Meshes
// shifted by d have a gap of d squared.
TEST(InterpRules, TheMorphSourceIsTheShapeMateWithTheLeastGap) {
    const Mat4 at = translate(0, 0, -10);
    const struct {
        const char* name;
        MeshSpec partner, first, second;
        int source;  // 1 the partner, 2 the first mate, 3 the second
    } cases[] = {
        {"no match: the lesser gap", {.key = 2}, {.dx = 1}, {.dx = 0.5f}, 3},
        {"no match: of equal gaps the first", {.key = 2}, {.dx = 0.5f}, {.dy = 0.5f}, 2},
        {"no match: of equal gaps the first, the other way", {.key = 2}, {.dy = 0.5f}, {.dx = 0.5f}, 2},
        {"a far partner: a mate 16.7 times nearer", {.dx = 2}, {.dx = 0.49f}, {.key = 3}, 2},
        {"a far partner: a mate 15.4 times nearer is not", {.dx = 2}, {.dx = 0.51f}, {.key = 3}, 1},
        {"a partner at a sixteenth of the box (gap 0.624): searched", {.dx = 0.79f}, {}, {.key = 3}, 2},
        {"a partner just below a sixteenth (gap 0.593): no search", {.dx = 0.77f}, {}, {.key = 3}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        const Scene a = script.frame({model(0x1000, at, mesh(c.partner)), model(0x2000, at, mesh(c.first)),
                                      model(0x2100, at, mesh(c.second))});
        const Scene b = script.frame({model(0x1000, at, mesh({}))});
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        ASSERT_TRUE(in.interpolate(a, b, 0.5f, out, &st));
        EXPECT_EQ(st.morphed, 1u);
        EXPECT_EQ(in.plan().morph[0][0], c.source);
        // Vertex 0 at (-1, -1, -1): halfway from the source's place.
        const MeshSpec& from = c.source == 1 ? c.partner : c.source == 2 ? c.first : c.second;
        const Vertex& v = (*only(out, 0).meshes)[0].vertices[0];
        EXPECT_FLOAT_EQ(v.x, -1 + from.dx / 2);
        EXPECT_FLOAT_EQ(v.y, -1 + from.dy / 2);
    }
}

// A flip's period is the earlier texture's life in frames, kept only from 2
// to 8 (the record's age 1 to 7 at the flip); other lives give no cross-fade.
// A flip is a textured mesh whose texture moved to another place of the same
// format, size and page, in a list of the same meshes; only a blended pair
// records one.
TEST(InterpFlips, AFlipIsATextureMovedInPlace) {
    using Change = void (*)(std::vector<Mesh>&);
    const struct {
        const char* what;
        Change change;
        bool flip;
        bool turned = false;
    } cases[] = {
        {"moved in x", [](std::vector<Mesh>& m) { m[0].texture_x = 64; }, true},
        {"moved in y", [](std::vector<Mesh>& m) { m[0].texture_y = 64; }, true},
        {"moved, another format", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m[0].texture_format = 2; }, false},
        {"moved, another width", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m[0].texture_width = 32; }, false},
        {"moved, another height", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m[0].texture_height = 32; }, false},
        {"moved, another page", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m[0].texture_page = 1; }, false},
        {"moved, untextured now", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m[0].textured = false; }, false},
        {"moved, a mesh more", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m.push_back(m[0]); }, false},
        {"moved, a vertex fewer", [](std::vector<Mesh>& m) { m[0].texture_x = 64, m[0].vertices.pop_back(); }, false},
        {"moved, but the pair turned about", [](std::vector<Mesh>& m) { m[0].texture_x = 64; }, false, true},
    };
    const MeshList at0 = mesh({.textured = true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = std::make_shared<std::vector<Mesh>>(*at0);
        c.change(*list);
        Script script;
        const Scene a = script.frame({model(0x2000, translate(0, 0, -10), at0)});
        const Scene b = script.frame({model(0x2000, translate(0, 0, -10) * rotate_y(c.turned ? 2.0f : 0.0f), list)});
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        in.interpolate(a, b, 0.5f, out, &st);
        EXPECT_EQ(st.turned, c.turned ? 1u : 0u);
        const FlipRecord& r = in.plan().flips[0][0];
        EXPECT_EQ(r.age, c.flip ? 0 : -1);
        EXPECT_EQ(r.meshes.get(), c.flip ? at0.get() : nullptr);
    }
}

// The texture at (0, 0) for two frames, at `then` for two, back at (0, 0)
// (a flip with a period of 2: fade 1 - 0.5 / 2), then once more at (0, 0) in
// a list changed as the row says (the record carried, a frame older: fade
// 1 - 1.5 / 2). The earlier place's vertices are shifted by 1 in x.
TEST(InterpFlips, TheCrossFadeTakesMeshesLikeTheRecordsOwn) {
    using Change = void (*)(std::vector<Mesh>&);
    const struct {
        const char* what;
        int32_t then_x, then_y;
        bool carried;
        Change change;
        float fade;      // of the in-between's first mesh at t = 0.5
        bool mixed;      // its vertices mixed with the earlier place's
        bool own_list;   // the newer frame's own list, untouched
        bool second = false;  // every list has a second textured mesh that stays at x 128: it never fades
    } cases[] = {
        {"flipped back, a second mesh stayed", 64, 0, false, [](std::vector<Mesh>&) {}, 0.75f, true, false, true},
        {"flipped back from x 64", 64, 0, false, [](std::vector<Mesh>&) {}, 0.75f, true, false},
        {"flipped back from y 64", 0, 64, false, [](std::vector<Mesh>&) {}, 0.75f, true, false},
        {"carried", 64, 0, true, [](std::vector<Mesh>&) {}, 0.25f, true, false},
        {"carried, another width", 64, 0, true, [](std::vector<Mesh>& m) { m[0].texture_width = 32; }, 0, true, false},
        {"carried, another height", 64, 0, true, [](std::vector<Mesh>& m) { m[0].texture_height = 32; }, 0, true, false},
        {"carried, another page", 64, 0, true, [](std::vector<Mesh>& m) { m[0].texture_page = 1; }, 0, true, false},
        {"carried, a vertex less", 64, 0, true, [](std::vector<Mesh>& m) { m[0].vertices.pop_back(); }, 0, false, false},
        {"carried, a mesh more", 64, 0, true, [](std::vector<Mesh>& m) { m.push_back(m[0]); }, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto with_second = [&](MeshList l) {
            if (!c.second) return l;
            auto list = std::make_shared<std::vector<Mesh>>(*l);
            list->push_back((*mesh({.textured = true, .texture_x = 128, .key = 2}))[0]);
            return MeshList(list);
        };
        const MeshList home = with_second(mesh({.textured = true}));
        const MeshList away = with_second(mesh({.dx = 1, .textured = true, .texture_x = c.then_x, .texture_y = c.then_y}));
        auto last = std::make_shared<std::vector<Mesh>>(*home);
        c.change(*last);
        std::vector<MeshList> lists = {home, home, away, away, with_second(mesh({.textured = true}))};
        if (c.carried) lists.push_back(last);
        else lists.back() = last;
        Script script;
        std::vector<Scene> frames;
        for (const MeshList& l : lists) frames.push_back(script.frame({model(0x2000, translate(0, 0, -10), l)}));
        Interpolator in(quiet());
        Scene out;
        for (size_t f = 1; f < frames.size(); ++f) ASSERT_TRUE(in.interpolate(frames[f - 1], frames[f], 0.5f, out, nullptr));
        ASSERT_EQ(in.plan().flips[0][0].period, 2);
        EXPECT_EQ(only(out, 0).meshes.get() == last.get(), c.own_list);
        const Mesh& m = (*only(out, 0).meshes)[0];
        EXPECT_FLOAT_EQ(m.fade, c.fade);
        if (c.fade > 0) {
            EXPECT_EQ(m.from_texture_x, c.then_x);
            EXPECT_EQ(m.from_texture_y, c.then_y);
        }
        const float e = c.carried ? 0.75f : 0.25f;
        EXPECT_FLOAT_EQ(m.vertices[0].x, (*last)[0].vertices[0].x + (c.mixed ? 1 - e : 0));
        if (c.second) {
            EXPECT_EQ((*only(out, 0).meshes)[1].fade, 0);
        }
    }
}

TEST(InterpRules, FlipPeriodOnlyFromTwoToEightFrames) {
    const MeshList at0 = mesh({.textured = true, .texture_x = 0});
    const MeshList at64 = mesh({.textured = true, .texture_x = 64});
    struct Case {
        int life;  // frames the texture stays in each place
        int32_t period;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 2}, Case{8, 8}, Case{9, 0}}) {
        Script script;
        std::vector<Scene> frames;
        for (int f = 0; f < 2 * c.life + 1; ++f)
            frames.push_back(script.frame({model(0x2000, translate(0, 0, -10), (f / c.life) % 2 ? at64 : at0)}));
        Interpolator in(quiet());
        Scene out;
        for (size_t f = 1; f < frames.size(); ++f) ASSERT_TRUE(in.interpolate(frames[f - 1], frames[f], 0.5f, out, nullptr));
        // The last frame is the second flip.
        const FlipRecord& r = in.plan().flips[0][0];
        EXPECT_EQ(r.age, 0) << c.life;
        EXPECT_EQ(r.period, c.period) << c.life;
        const Mesh& m = (*only(out, 0).meshes)[0];
        EXPECT_FLOAT_EQ(m.fade, c.period ? 1 - 0.5f / static_cast<float>(c.period) : 0.0f) << c.life;
    }
}

// A pair whose address is not one of a kind (or that came out of a crowd)
// strays when its camera-adjusted move exceeds 0.15 of its distance plus 1:
// d^2 > |p|^2 x 0.0225 + 1. A one-of-a-kind pair blends at any such move.
TEST(InterpRules, FarThresholdForTwins) {
    const MeshList rock = mesh({});
    Mat4 id;
    id.identity();
    struct Case {
        bool twins;
        float move;  // in y, at (20, 0, -40): |p|^2 = 2000 + move^2
        bool strayed;
    };
    const Case cases[] = {
        {true, 6.5f, false},  // 42.25 <= 2042.25 x 0.0225 + 1 = 46.95
        {true, 7.0f, true},   // 49 > 2049 x 0.0225 + 1 = 47.10
        {false, 7.0f, false},
        {false, 20.0f, false},
    };
    for (const Case& c : cases) {
        Script script;
        std::vector<Model> ma = scenery(10, id, rock), mb = scenery(10, id, rock);
        const uint32_t other = c.twins ? 0x99 : 0x9A;
        ma.push_back(model(0x99, translate(20, 0, -40), rock));
        ma.push_back(model(other, translate(-20, 0, -40), rock));
        mb.push_back(model(0x99, translate(20, c.move, -40), rock));
        mb.push_back(model(other, translate(-20, 0, -40), rock));
        Interpolator in(quiet());
        Scene out;
        InterpStats st;
        in.interpolate(script.frame(ma), script.frame(mb), 0.5f, out, &st);
        EXPECT_EQ(st.models, 12u);
        EXPECT_EQ(st.jumped, c.strayed ? 1u : 0u) << c.twins << " " << c.move;
        EXPECT_EQ(st.blended, c.strayed ? 11u : 12u) << c.twins << " " << c.move;
        EXPECT_EQ(in.plan().blend[0][10], c.strayed ? -1 : 10) << c.twins << " " << c.move;
    }
    // Addresses are counted within a viewport: the same one-of-a-kind
    // instances in two viewports blend in both.
    std::vector<Model> ma = scenery(10, id, rock), mb = scenery(10, id, rock);
    ma.push_back(model(0x99, translate(20, 0, -40), rock));
    mb.push_back(model(0x99, translate(20, 7.0f, -40), rock));
    Script script;
    Interpolator in(quiet());
    Scene out;
    InterpStats st;
    in.interpolate(script.frame({ma, ma}), script.frame({mb, mb}), 0.5f, out, &st);
    EXPECT_EQ(st.models, 22u);
    EXPECT_EQ(st.jumped, 0u);
    EXPECT_EQ(st.blended, 22u);
    for (size_t j = 0; j < 2; ++j) EXPECT_EQ(in.plan().blend[j][10], 10) << j;

    // A move whose square is the threshold exactly does not stray: twins at
    // 20 from the eye, one moved by m = 0x1.99674ep+1 across the view, where
    // m^2 and (400 + m^2) x 0.0225 + 1 round to the same float.
    for (const auto& [m, strays] : {std::pair{0x1.99674ep+1f, false}, std::pair{0x1.996750p+1f, true}}) {
        const Scene ta = script.frame({model(0x99, translate(0, 0, -20), rock), model(0x99, translate(-20, 0, -40), rock)});
        const Scene tb = script.frame({model(0x99, translate(0, m, -20), rock), model(0x99, translate(-20, 0, -40), rock)});
        Interpolator edge(quiet());
        InterpStats es;
        edge.interpolate(ta, tb, 0.5f, out, &es);
        EXPECT_EQ(pairs_of(edge)[0], 0) << m;
        EXPECT_EQ(es.jumped, strays ? 1u : 0u) << m;
    }

    // An instance that took a new address (0x50) pairs by its look on its
    // own, out of no crowd; it strays when its older address (0x99) or its
    // new one is not one of a kind in its frame.
    const MeshList painted = mesh({.textured = true});
    for (uint32_t other : {0x98u, 0x99u, 0x50u}) {
        const bool twins = other != 0x98;
        std::vector<Model> pa = scenery(10, id, rock), pb = scenery(10, id, rock);
        pa.push_back(model(0x99, translate(20, 0, -40), painted));
        pa.push_back(model(other, translate(-20, 0, -40), rock));
        pb.push_back(model(0x50, translate(20, 7.0f, -40), painted));
        pb.push_back(model(other, translate(-20, 0, -40), rock));
        Interpolator moved(quiet());
        moved.interpolate(script.frame(pa), script.frame(pb), 0.5f, out, &st);
        EXPECT_EQ(pairs_of(moved)[10], 10) << twins;
        EXPECT_EQ(moved.plan().blend[0][10], twins ? -1 : 10) << twins;
    }
}

}  // namespace
}  // namespace video
