// The camera path: flies the free camera along a scripted course around the
// fighters, for test runs and recorded fly-throughs. Keys say where the
// camera is and where it looks at a time, orbits circle the fighters between
// two times, events are the test run's timed switches. Places are relative to
// the fighters' centre, found in every picture's scene and smoothed, all in
// the camera's reference frame. Times are frames of the path clock.
#pragma once
#include <string>
#include <vector>

#include "host/freecam/freecam.h"

namespace freecam {

// A place relative to the fighters' centre.
struct Place {
    float distance = 0, angle = 0, height = 0;  // world units, radians, world units
};

struct Path {
    struct Key {
        double time = 0;
        int place = 0;          // 0 where the game camera is, 1 rel, 2 a world position
        float value[3] = {};    // rel: distance, angle (radians), height; pos: x, y, z
        int look = 0;           // 0 the game camera's look, 1 the aim point, 2 the angles
        float look_yaw = 0, look_pitch = 0;  // radians
    };
    struct Orbit {
        double from = 0, to = 0;
        float sweep = 0;  // radians about the centre, positive toward increasing angle
        bool has_radius = false, has_height = false;
        float radius = 0, height = 0;
        bool begun = false;
        float start_distance = 0, start_angle = 0, start_height = 0, start_yaw = 0, start_pitch = 0;
    };
    struct Event {
        double time = 0;
        std::string name;
        bool done = false;
    };

    std::vector<Key> keys;
    std::vector<Orbit> orbits;
    std::vector<Event> events;
    bool notoast = false;
    bool loaded = false;
    float aim = 0;  // the aim point's height above the centre along up
    bool have_centre = false;
    float centre[3] = {};
    double centre_time = 0;
    std::string error;
    // The game camera's place is logged every 30 frames of the path clock
    // (KX3_TEST_FREECAM_PATH_LOG); `said` is when it last was.
    bool log = false;
    double said = -1e9;

    // Moves the camera for one picture. `game_view` is the game camera's view
    // in the reference frame (its translation is the game camera's place,
    // its column 2 its back axis); `time` the path clock.
    void fly(Cam& cam, const video::Scene& scene, const video::Mat4& game_view, double time);
};

// The fighters' centre in the reference frame and the number of fighter
// groups: full-screen viewports of many models bunched close together with
// many vertices between them. False when none.
bool find_fighters(const video::Scene& scene, const video::Mat4& game_view, float centre[3], int& count);

// A position's place relative to `centre`, and back.
Place place_of(const Cam& cam, const float centre[3], const float p[3]);
void position_of(const Cam& cam, const float centre[3], const Place& place, float out[3]);

// The look (yaw, pitch) toward direction `a`, as the camera measures its own;
// false (nothing written) when `a` is too short to have a direction.
bool look_toward(const Cam& cam, const float a[3], float& yaw, float& pitch);

// What a key and the camera's look are measured against in one picture.
struct PoseContext {
    const Cam* cam = nullptr;
    const float* centre = nullptr;   // the smoothed fighters' centre
    float aim_point[3] = {};
    float game_position[3] = {};
    float game_yaw = 0, game_pitch = 0;
};

struct Pose {
    Place place;
    float yaw = 0, pitch = 0;
};

// A key's place relative to the centre.
Place key_place(const PoseContext& c, const Path::Key& key);
// Where keys (sorted by time) put the camera at `time`.
Pose key_pose(const PoseContext& c, const std::vector<Path::Key>& keys, double time);

}  // namespace freecam
