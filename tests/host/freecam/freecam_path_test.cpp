// The camera path: the fighters found in a scene, keys followed along their
// curve, orbits around the centre and the centre's smoothing. The camera's
// reference frame is the identity (up y, forward -z, right x) but for the
// pos key's own test, so a place (distance, angle, height) about centre c is
// at c + (distance sin angle, height, distance cos angle).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "host/freecam/freecam_path.h"

namespace freecam {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float DEG = PI / 180;
const video::Mat4 IDENTITY = video::Mat4().identity();

// A mesh list of `vertices` vertices, shared by a fighter's models.
video::MeshList mesh_of(size_t vertices)
{
    auto meshes = std::make_shared<std::vector<video::Mesh>>(1);
    (*meshes)[0].vertices.resize(vertices);
    return meshes;
}

// A fighter: a full-screen viewport of `models` models around (x, y, z),
// within `spread` of it, holding `vertices` vertices in all.
video::Viewport fighter(float x, float y, float z, int models = 24, size_t vertices = 2400, float spread = 100)
{
    video::Viewport v;
    v.full_screen = true;
    v.camera_index = 0;
    const video::MeshList meshes = mesh_of(vertices / size_t(models));
    for (int i = 0; i < models; ++i) {
        video::Model m;
        m.meshes = meshes;
        m.matrix.identity();
        const float a = 2 * PI * float(i) / float(models);
        m.matrix.m[12] = x + spread * std::cos(a);
        m.matrix.m[13] = y;
        m.matrix.m[14] = z + spread * std::sin(a);
        v.models.push_back(m);
    }
    return v;
}

video::Scene scene_of(std::initializer_list<video::Viewport> viewports)
{
    video::Scene s;
    s.viewports = viewports;
    return s;
}

Path::Key rel_key(double time, float distance, float angle_deg, float height, int look = 1)
{
    Path::Key k;
    k.time = time;
    k.place = 1;
    k.value[0] = distance;
    k.value[1] = angle_deg * DEG;
    k.value[2] = height;
    k.look = look;
    return k;
}

Path::Key look_key(double time, float distance, float yaw_deg)
{
    Path::Key k = rel_key(time, distance, 0, 0, 2);
    k.look_yaw = yaw_deg * DEG;
    return k;
}

TEST(CameraPath, FightersAreTheBunchedViewportsWithManyVertices)
{
    float c[3];
    int count = -1;
    // 20 models on the four points 2500 along x and z about the origin: the
    // medians put the centre at the origin, each model 2500 from it.
    video::Viewport spread_2500 = fighter(0, 0, 0, 20, 2000, 0);
    for (size_t i = 0; i < spread_2500.models.size(); ++i) {
        const float along[4][2] = {{2500, 0}, {-2500, 0}, {0, 2500}, {0, -2500}};
        spread_2500.models[i].matrix.m[12] = along[i % 4][0];
        spread_2500.models[i].matrix.m[14] = along[i % 4][1];
    }
    // 20 models holding 1999 vertices in all: one short of a fighter.
    video::Viewport vertices_1999 = fighter(0, 0, 0, 20, 0);
    vertices_1999.models[0].meshes = mesh_of(1999);
    struct Case {
        const char* what;
        video::Scene scene;
        bool found;
        int count;
        float x;
    };
    const Case cases[] = {
        {"one fighter", scene_of({fighter(500, 0, -1000)}), true, 1, 500},
        {"the two largest's midpoint", scene_of({fighter(0, 0, 0, 24, 2400), fighter(1000, 0, 0, 24, 9600),
                                                 fighter(3000, 0, 0, 24, 4800)}),
         true, 3, 2000},
        {"19 models are not a fighter", scene_of({fighter(0, 0, 0, 19, 4000)}), false, 0, 0},
        {"20 models of 2000 vertices are", scene_of({fighter(700, 0, 0, 20, 2000)}), true, 1, 700},
        {"a spread of 2500 is", scene_of({spread_2500}), true, 1, 0},
        {"too few vertices", scene_of({fighter(0, 0, 0, 24, 1920)}), false, 0, 0},
        {"1999 vertices are not", scene_of({vertices_1999}), false, 0, 0},
        {"too spread out", scene_of({fighter(0, 0, 0, 24, 2400, 2600)}), false, 0, 0},
        {"far ahead and low", scene_of({fighter(300, -500, -6000)}), true, 1, 300},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(find_fighters(k.scene, IDENTITY, c, count), k.found);
        EXPECT_EQ(count, k.count);
        if (k.found) {
            EXPECT_NEAR(c[0], k.x, 1e-2f);
        }
    }
    // The game view carries the models into the reference frame.
    video::Mat4 shifted = IDENTITY;
    shifted.m[12] = 10;
    ASSERT_TRUE(find_fighters(scene_of({fighter(500, 0, -1000)}), shifted, c, count));
    EXPECT_NEAR(c[0], 510, 1e-2f);
}

// Keys about a centre at the origin.
struct Keys : ::testing::Test {
    Cam cam;
    float centre[3] = {0, 0, 0};
    PoseContext c;
    void SetUp() override
    {
        c.cam = &cam;
        c.centre = centre;
    }
};

TEST_F(Keys, TheCurvePassesThroughEachKeyWithCatmullRomTangents)
{
    const std::vector<Path::Key> keys = {rel_key(0, 1000, 0, 0), rel_key(100, 2000, 0, 300),
                                         rel_key(200, 1500, 0, 900)};
    const float distance[3] = {1000, 2000, 1500}, height[3] = {0, 300, 900};
    for (int i = 0; i < 3; ++i) {
        const Pose p = key_pose(c, keys, 100.0 * i);
        EXPECT_NEAR(p.place.distance, distance[i], 1e-2f);
        EXPECT_NEAR(p.place.height, height[i], 1e-2f);
    }
    // Before the first and after the last key: those keys alone.
    EXPECT_NEAR(key_pose(c, keys, -50).place.distance, 1000, 1e-3f);
    EXPECT_NEAR(key_pose(c, keys, 900).place.height, 900, 1e-3f);
    // Two keys at one time (a cut): at that time the first alone, then on
    // from the second.
    const std::vector<Path::Key> cut = {rel_key(0, 1000, 0, 0), rel_key(0, 3000, 0, 0), rel_key(100, 2000, 0, 0)};
    EXPECT_NEAR(key_pose(c, cut, 0).place.distance, 1000, 1e-3f);
    EXPECT_NEAR(key_pose(c, cut, 1e-6).place.distance, 3000, 1e-2f);
    // At the middle key the height climbs (900 - 0) / 200 a frame.
    const double h = 0.01;
    const float slope =
        float((key_pose(c, keys, 100 + h).place.height - key_pose(c, keys, 100 - h).place.height) / (2 * h));
    EXPECT_NEAR(slope, 4.5f, 0.02f);
    // At the first key the tangent is 0: the curve starts level.
    const float start = float((key_pose(c, keys, h).place.height - key_pose(c, keys, 0).place.height) / h);
    EXPECT_NEAR(start, 0, 0.02f);
    // At a later key the tangent spans that key's two neighbours alone:
    // (900 - 0) / 200 a frame at the third of four, whatever the first.
    const std::vector<Path::Key> four = {rel_key(0, 1000, 0, 600), rel_key(100, 1000, 0, 0), rel_key(200, 1000, 0, 300),
                                         rel_key(300, 1000, 0, 900)};
    const float third =
        float((key_pose(c, four, 200 + h).place.height - key_pose(c, four, 200 - h).place.height) / (2 * h));
    EXPECT_NEAR(third, 4.5f, 0.02f);
}

// A pos key is a world position carried into the camera's reference frame
// (here a quarter turn about the vertical, then 100 up) before its place
// about the centre is taken: world (300, 50, 400) is (400, 150, -300) there,
// 500 from the centre at atan2(400, -300), 150 above it.
TEST_F(Keys, APosKeyIsAWorldPlaceInTheReferenceFrame)
{
    video::Mat4& r = cam.reference;
    r.at(0, 0) = r.at(2, 2) = 0;
    r.at(0, 2) = 1;
    r.at(2, 0) = -1;
    r.at(1, 3) = 100;
    Path::Key pos;
    pos.place = 2;
    pos.value[0] = 300;
    pos.value[1] = 50;
    pos.value[2] = 400;
    const Place p = key_place(c, pos);
    EXPECT_NEAR(p.distance, 500, 1e-2f);
    EXPECT_NEAR(p.angle, std::atan2(400.0f, -300.0f), 1e-5f);
    EXPECT_NEAR(p.height, 150, 1e-2f);
}

TEST_F(Keys, RelKeysTurnWholeTurnsAndOtherPairsTheShorterArc)
{
    // 0 and 720 degrees: half way is one whole turn.
    const std::vector<Path::Key> turns = {rel_key(0, 1000, 0, 0), rel_key(100, 1000, 720, 0)};
    EXPECT_NEAR(key_pose(c, turns, 50).place.angle, 2 * PI, 1e-3f);

    // A rel key at 170 degrees, then a world position at -170 degrees
    // (distance 1000: x 1000 sin(-170), z 1000 cos(-170)): 20 degrees on, not 340 back.
    Path::Key pos;
    pos.time = 100;
    pos.place = 2;
    pos.value[0] = 1000 * std::sin(-170 * DEG);
    pos.value[2] = 1000 * std::cos(-170 * DEG);
    pos.look = 1;
    const std::vector<Path::Key> keys = {rel_key(0, 1000, 170, 0), pos};
    EXPECT_NEAR(key_pose(c, keys, 50).place.angle, 180 * DEG, 1e-3f);
    EXPECT_NEAR(key_pose(c, keys, 100).place.angle, 190 * DEG, 1e-3f);
}

TEST_F(Keys, LooksEaseAlongTheShorterArcAndFightersAreLookedAt)
{
    // Half way (the smootherstep's middle) lies on the shorter arc between
    // the two keys' yaws, whichever way it runs and however long it is.
    struct Case {
        int from, to, half;
    } cases[] = {{170, -170, 180}, {0, 120, 60}, {0, 200, -80}, {-100, 30, -35}};
    for (const Case& h : cases) {
        SCOPED_TRACE(std::to_string(h.from) + " to " + std::to_string(h.to));
        const std::vector<Path::Key> two = {look_key(0, 1000, float(h.from)), look_key(100, 1000, float(h.to))};
        EXPECT_NEAR(key_pose(c, two, 50).yaw, float(h.half) * DEG, 1e-4f);
    }
    const std::vector<Path::Key> keys = {look_key(0, 1000, 170), look_key(100, 1000, -170)};
    // A quarter of the way: 10 + 20 x (0.25^3 (6 x 0.25^2 - 15 x 0.25 + 10)) = 170 + 20 x 0.103516.
    EXPECT_NEAR(key_pose(c, keys, 25).yaw, (170 + 20 * 0.103516f) * DEG, 1e-4f);

    // Behind the centre (angle 0) looking at it: yaw 0, pitch down toward the
    // aim point, 1000 away and 1000 below the camera: -45 degrees.
    const Pose p = key_pose(c, {rel_key(0, 1000, 0, 1000)}, 0);
    EXPECT_NEAR(p.place.distance, 1000, 1e-3f);
    EXPECT_NEAR(p.yaw, 0, 1e-5f);
    EXPECT_NEAR(p.pitch, -45 * DEG, 1e-5f);
    float at[3];
    position_of(cam, centre, p.place, at);
    EXPECT_NEAR(at[2], 1000, 1e-2f);
    EXPECT_NEAR(at[1], 1000, 1e-2f);
}

// A path flown over scenes of one fighter.
struct Flight : ::testing::Test {
    Cam cam;
    Path path;
    video::Scene scene = scene_of({fighter(0, 0, 0)});

    void fly(double t, const video::Scene* s = nullptr) { path.fly(cam, s ? *s : scene, IDENTITY, t); }
};

TEST_F(Flight, EventsAloneAndTimesBeforeTheFirstKeyLeaveTheCameraAlone)
{
    cam.position[0] = 42;
    cam.yaw = 0.3f;
    path.events.push_back({10, "on", false});
    fly(50);
    EXPECT_EQ(cam.position[0], 42);
    path.keys.push_back(rel_key(100, 1000, 0, 0));
    fly(60);
    EXPECT_EQ(cam.position[0], 42);
    EXPECT_EQ(cam.yaw, 0.3f);
    fly(100);
    EXPECT_NEAR(cam.position[2], 1000, 1e-2f);
}

TEST_F(Flight, AFullOrbitComesBackToItsStartLookingAtTheAimPoint)
{
    path.aim = 200;
    path.keys.push_back(look_key(0, 1000, 30));  // at the orbit's start, looking 30 degrees right
    Path::Orbit o;
    o.from = 0;
    o.to = 100;
    o.sweep = 2 * PI;
    path.orbits.push_back(o);
    fly(0);
    EXPECT_NEAR(cam.yaw, 30 * DEG, 1e-4f);
    fly(12.5);  // an eighth of the way: the look halfway from its start to the aim point
    float a[3] = {-cam.position[0], 200 - cam.position[1], -cam.position[2]};
    float yaw, pitch;
    ASSERT_TRUE(look_toward(cam, a, yaw, pitch));
    EXPECT_NEAR(cam.yaw, 30 * DEG + std::remainder(yaw - 30 * DEG, 2 * PI) / 2, 1e-4f);
    fly(25);  // a quarter of the way: the look has reached the aim point
    a[0] = -cam.position[0];
    a[1] = 200 - cam.position[1];
    a[2] = -cam.position[2];
    ASSERT_TRUE(look_toward(cam, a, yaw, pitch));
    EXPECT_NEAR(cam.yaw, yaw, 1e-4f);
    EXPECT_NEAR(cam.pitch, pitch, 1e-4f);
    EXPECT_NEAR(std::hypot(cam.position[0], cam.position[2]), 1000, 1e-1f);
    EXPECT_GT(std::atan2(cam.position[0], cam.position[2]), 0) << "turning toward increasing angle";
    fly(100);
    EXPECT_NEAR(cam.position[0], 0, 0.1f);
    EXPECT_NEAR(cam.position[2], 1000, 0.1f);
    EXPECT_NEAR(cam.position[1], 0, 1e-3f);
    fly(150);  // after its end, with no keys after it: still there
    EXPECT_NEAR(cam.position[2], 1000, 0.1f);
}

TEST_F(Flight, AKeyAtAnOrbitsStartShapesItAndOneAtItsEndIsLeftOut)
{
    path.keys.push_back(rel_key(0, 500, 0, 0));
    path.keys.push_back(rel_key(50, 800, 0, 0));    // at the orbit's from: its start
    path.keys.push_back(rel_key(150, 9000, 0, 0));  // at its to: inside, left out
    Path::Orbit o;
    o.from = 50;
    o.to = 150;
    o.sweep = PI / 2;
    path.orbits.push_back(o);
    fly(10);  // keys before the orbit: 500 to 800, only those up to the orbit's start
    EXPECT_LT(std::hypot(cam.position[0], cam.position[2]), 800);
    fly(150);
    EXPECT_NEAR(cam.position[0], 800, 0.1f) << "a quarter turn at the start's distance";
    EXPECT_NEAR(cam.position[2], 0, 0.1f);
    // A later orbit starts where the keys up to its start put the camera:
    // the key at the first orbit's end is left out there too.
    Path::Orbit later;
    later.from = 300;
    later.to = 400;
    path.orbits.push_back(later);
    fly(300);
    EXPECT_NEAR(std::hypot(cam.position[0], cam.position[2]), 800, 0.1f);
}

// An orbit left for a key after it: the camera sets off from the orbit's end
// place, its radius and height included.
TEST_F(Flight, LeavingAnOrbitForALaterKeyStartsFromTheOrbitsEndPlace)
{
    path.keys.push_back(rel_key(0, 500, 0, 0));
    path.keys.push_back(rel_key(200, 1000, 0, 0));
    Path::Orbit o;
    o.from = 0;
    o.to = 100;
    o.sweep = PI / 2;
    o.has_radius = o.has_height = true;
    o.radius = 800;
    o.height = 300;
    path.orbits.push_back(o);
    fly(0);
    fly(100);
    EXPECT_NEAR(cam.position[0], 800, 0.1f);
    EXPECT_NEAR(cam.position[1], 300, 0.1f);
    EXPECT_NEAR(cam.position[2], 0, 0.1f);
}

TEST_F(Flight, TheCentreFollowsNewFindingsWithATimeConstantOf14Frames)
{
    path.keys.push_back(rel_key(0, 0, 0, 0, 2));  // the camera sits on the centre
    fly(0);
    EXPECT_NEAR(cam.position[0], 0, 1e-3f);
    const video::Scene moved = scene_of({fighter(100, 0, 0)});
    fly(1, &moved);
    EXPECT_NEAR(cam.position[0], 100 * (1 - std::exp(-1.0f / 14)), 1e-3f);  // about 6.9
    const video::Scene nobody;
    fly(2, &nobody);  // nothing found: the centre holds
    EXPECT_NEAR(cam.position[0], 100 * (1 - std::exp(-1.0f / 14)), 1e-3f);
}

// KX3_TEST_FREECAM_PATH_LOG: the game camera's place about the fighters,
// logged when asked only, at most once in 30 frames of the path clock.
TEST_F(Flight, TheGameCamerasPlaceIsLoggedEvery30FramesWhenAsked)
{
    // The game camera at the origin, the fighter 600 to its left and 800
    // ahead: 1000 from it at atan2(600, 800) = 36.9 degrees.
    const video::Scene ahead = scene_of({fighter(-600, 0, -800)});
    const video::Scene nobody;
    path.keys.push_back(rel_key(0, 500, 0, 0));
    testing::internal::CaptureStderr();
    for (double t : {0.0, 10.0, 40.0})
        fly(t, &ahead);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "not asked for";

    path.log = true;
    path.said = -1e9;
    testing::internal::CaptureStderr();
    for (double t : {50.0, 60.0, 79.0, 80.0, 100.0})
        fly(t, &ahead);
    fly(110, &nobody);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string place = ": the game's camera rel 1000 36.9 0, looking ";
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at));
        at = end == std::string::npos ? log.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << log;
    EXPECT_EQ(lines[0].rfind("(path) 50.0" + place, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("(path) 80.0" + place, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("(path) 110.0" + place, 0), 0u) << lines[2];
    EXPECT_NE(lines[0].find("; 1 fighters found"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("; 0 fighters found"), std::string::npos) << "the held centre, nobody found: " << lines[2];
}

TEST_F(Flight, NothingMovesBeforeAnyFighterIsFound)
{
    cam.position[1] = 7;
    path.keys.push_back(rel_key(0, 1000, 0, 0));
    const video::Scene nobody;
    fly(10, &nobody);
    EXPECT_EQ(cam.position[1], 7);
    EXPECT_FALSE(path.have_centre);
}

}  // namespace
}  // namespace freecam
