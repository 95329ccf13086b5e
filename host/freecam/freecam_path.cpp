/*
 * Flies the free camera along a timed path of keys and orbits around the fighters. Path::fly finds
 * the fighters' centre in the scene, smooths it over time and gathers it with the game camera's
 * pose in a PoseContext. It then takes the pose from the latest orbit begun, or else from the keys
 * through key_pose, and writes it to the Cam. Places are cylindrical (distance, angle, height)
 * around the moving centre, so the path follows the fighters. An orbit's starting pose and the
 * smoothed centre persist between calls, so the calls depend on a clock that moves forward.
 */
#include "host/freecam/freecam_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace freecam {

namespace {

// Frames of the path clock for the fighters' centre to move 1 - 1/e of the
// way to a new finding: smooths the jitter of the models' medians.
constexpr double CENTRE_TIME_CONSTANT = 14;


// Sorts the caller's vector in place, which must not be empty. An even count gives the upper
// middle value: the third of four.
float median(std::vector<float>& v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The quintic ease 6d^5 - 15d^4 + 10d^3 over 0..1.
float smootherstep(float d)
{
    d = std::clamp(d, 0.0f, 1.0f);
    return d * d * d * (d * (6 * d - 15) + 10);
}

// Angles are blended as they stand, without wrapping, so a sweep of several turns is travelled in
// full.
Place toward(const Place& a, const Place& b, float s)
{
    return {a.distance + (b.distance - a.distance) * s, a.angle + (b.angle - a.angle) * s,
            a.height + (b.height - a.height) * s};
}

// A key's look seen from `p`.
void key_look(const PoseContext& c, const Path::Key& key, const float p[3], float& yaw, float& pitch)
{
    // A look of 2 is fixed angles, 0 is the game camera's look, and other values aim at the
    // fighters from `p`.
    if (key.look == 2) {
        yaw = key.look_yaw;
        pitch = key.look_pitch;
        return;
    }
    if (key.look == 0) {
        yaw = c.game_yaw;
        pitch = c.game_pitch;
        return;
    }
    const float a[3] = {c.aim_point[0] - p[0], c.aim_point[1] - p[1], c.aim_point[2] - p[2]};
    // Standing on the aim point gives no direction, so the camera's present angles are kept.
    if (!look_toward(*c.cam, a, yaw, pitch)) {
        yaw = c.cam->yaw;
        pitch = c.cam->pitch;
    }
}

}  // namespace

// Treats a full-screen viewport as a fighter when it has at least 20 models, half of them lie
// close to their common median, and their meshes hold enough vertices. Medians keep a few far-off
// parts from pulling the centre away. On false, `count` is 0 and `centre` is untouched.
bool find_fighters(const video::Scene& scene, const video::Mat4& gv, float centre[3], int& count)
{
    struct Group {
        float centre[3];
        size_t vertices;
    };
    std::vector<Group> groups;
    std::vector<float> xs, ys, zs, spread;
    for (const video::Viewport& v : scene.viewports) {
        // A fighter is many models (one per body part) near each other.
        if (!v.full_screen || v.models.size() < 20)
            continue;
        xs.clear();
        ys.clear();
        zs.clear();
        size_t vertices = 0;
        std::vector<std::array<float, 3>> points;
        points.reserve(v.models.size());
        for (const video::Model& m : v.models) {
            // The translation column is the model's origin in the game camera's space; `gv`
            // carries it into the reference frame.
            const float t[3] = {m.matrix.m[12], m.matrix.m[13], m.matrix.m[14]};
            std::array<float, 3> p{};
            for (int r = 0; r < 3; ++r)
                p[size_t(r)] = gv.at(r, 0) * t[0] + gv.at(r, 1) * t[1] + gv.at(r, 2) * t[2] + gv.at(r, 3);
            // Whole points are kept apart because median sorts xs, ys and zs separately, after
            // which their entries no longer belong together.
            points.push_back(p);
            xs.push_back(p[0]);
            ys.push_back(p[1]);
            zs.push_back(p[2]);
            if (m.meshes)
                for (const video::Mesh& mesh : *m.meshes)
                    vertices += mesh.vertices.size();
        }
        Group g{{median(xs), median(ys), median(zs)}, vertices};
        spread.clear();
        for (const auto& p : points)
            spread.push_back(std::hypot(p[0] - g.centre[0], p[1] - g.centre[1], p[2] - g.centre[2]));
        if (median(spread) <= 2500 && vertices >= 2000)
            groups.push_back(g);
    }
    count = int(groups.size());
    if (groups.empty())
        return false;
    // The two groups with the most vertices count as the fighters; the centre is midway between
    // them, or that of a lone group.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.vertices > b.vertices; });
    for (int i = 0; i < 3; ++i)
        centre[i] = groups.size() == 1 ? groups[0].centre[i] : (groups[0].centre[i] + groups[1].centre[i]) / 2;
    return true;
}

// Splits the offset from the centre into height along `up` and a horizontal rest. Angle 0 is on
// the side away from `forward`, and positive angles go toward `right`. With the default axes an
// offset of (300, 50, 400) gives height 50, distance 500 and an angle of 36.9 degrees. position_of
// is the inverse.
Place place_of(const Cam& cam, const float c[3], const float p[3])
{
    float v[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    Place out;
    out.height = dot(v, cam.up);
    for (int i = 0; i < 3; ++i)
        v[i] -= out.height * cam.up[i];
    out.distance = std::sqrt(dot(v, v));
    out.angle = std::atan2(dot(cam.right, v), -dot(cam.forward, v));
    return out;
}

void position_of(const Cam& cam, const float c[3], const Place& place, float out[3])
{
    const float sa = std::sin(place.angle), ca = std::cos(place.angle);
    for (int i = 0; i < 3; ++i)
        out[i] = c[i] + place.height * cam.up[i] + place.distance * (sa * cam.right[i] - ca * cam.forward[i]);
}

// Gives the yaw and pitch with which camera_axes would look along `a`, which need not have length
// 1.
bool look_toward(const Cam& cam, const float a[3], float& yaw, float& pitch)
{
    const float n = std::sqrt(dot(a, a));
    // Written as a negated comparison so that a NaN length fails as well; yaw and pitch are then
    // left alone.
    if (!(n > EPS))
        return false;
    const float u[3] = {a[0] / n, a[1] / n, a[2] / n};
    pitch = std::asin(std::clamp(dot(cam.up, u), -1.0f, 1.0f));
    yaw = std::atan2(dot(cam.right, u), dot(cam.forward, u));
    return true;
}

Place key_place(const PoseContext& c, const Path::Key& key)
{
    // A place of 1 is given around the fighters' centre, 2 is a fixed point in the world, and
    // other values mean the game camera's position.
    if (key.place == 1)
        return {key.value[0], key.value[1], key.value[2]};
    if (key.place == 2) {
        const video::Mat4& r = c.cam->reference;
        float p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = r.at(i, 0) * key.value[0] + r.at(i, 1) * key.value[1] + r.at(i, 2) * key.value[2] + r.at(i, 3);
        return place_of(*c.cam, c.centre, p);
    }
    return place_of(*c.cam, c.centre, c.game_position);
}

// Expects `keys` in order of time. Before the first key and from the last one on, the pose is that
// key's own; between two keys the place follows a cubic curve and the look an ease.
Pose key_pose(const PoseContext& c, const std::vector<Path::Key>& keys, double t)
{
    Pose pose;
    if (keys.empty()) {
        pose.place = place_of(*c.cam, c.centre, c.cam->position);
        pose.yaw = c.cam->yaw;
        pose.pitch = c.cam->pitch;
        return pose;
    }
    const size_t n = keys.size();
    std::vector<Place> places(n);
    for (size_t i = 0; i < n; ++i)
        places[i] = key_place(c, keys[i]);
    // Two rel keys in a row keep their angles' difference whole, so a path
    // can ask for several turns; any other pair turns the shorter way.
    for (size_t i = 1; i < n; ++i) {
        // Angles become one running count, so the curve never jumps at half a turn: 170 followed
        // by -170 degrees is stored as 170 and 190, while rel keys at 0 and 720 stay two turns
        // apart.
        if (keys[i - 1].place == 1 && keys[i].place == 1)
            places[i].angle = places[i - 1].angle + (keys[i].value[1] - keys[i - 1].value[1]);
        else
            places[i].angle = places[i - 1].angle + std::remainder(places[i].angle - places[i - 1].angle, 2 * PI);
    }
    auto alone = [&](size_t i) {
        pose.place = places[i];
        float p[3];
        position_of(*c.cam, c.centre, pose.place, p);
        key_look(c, keys[i], p, pose.yaw, pose.pitch);
        return pose;
    };
    if (t <= keys[0].time || n == 1)
        return alone(0);
    if (t >= keys[n - 1].time)
        return alone(n - 1);
    // Finds the first key later than `t`. The checks above guarantee there is one, and as the key
    // before it is not later than `t`, the span is above 0 even where keys share a time.
    size_t k = 1;
    while (keys[k].time <= t)
        ++k;
    const double t0 = keys[k - 1].time, t1 = keys[k].time;
    const double span = t1 - t0;
    const float d = float((t - t0) / span);
    const float d2 = d * d, d3 = d2 * d;
    const float h00 = 2 * d3 - 3 * d2 + 1, h10 = d3 - 2 * d2 + d, h01 = 3 * d2 - 2 * d3, h11 = d3 - d2;
    auto hermite = [&](auto get) {
        const float p0 = get(places[k - 1]), p1 = get(places[k]);
        // The slope at a key comes from its two neighbours, scaled to this span: distances 1000,
        // 2000 and 3000 at times 0, 60 and 120 give 2000 / 120 x 60 = 1000 at the middle key. The
        // first and last keys keep slope 0, so the path starts and stops gently.
        float m0 = 0, m1 = 0;
        if (k >= 2)
            m0 = float((get(places[k]) - get(places[k - 2])) / (t1 - keys[k - 2].time) * span);
        if (k + 1 < n)
            m1 = float((get(places[k + 1]) - get(places[k - 1])) / (keys[k + 1].time - t0) * span);
        return h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1;
    };
    // The curve can overshoot its keys, and a negative distance would put the camera on the
    // opposite side of the centre.
    pose.place.distance = std::max(0.0f, hermite([](const Place& p) { return p.distance; }));
    pose.place.angle = hermite([](const Place& p) { return p.angle; });
    pose.place.height = hermite([](const Place& p) { return p.height; });
    float p[3];
    position_of(*c.cam, c.centre, pose.place, p);
    float y0, p0, y1, p1;
    // Both looks are taken from the blended position, so between two aiming keys the fighters stay
    // in the middle of the view.
    key_look(c, keys[k - 1], p, y0, p0);
    key_look(c, keys[k], p, y1, p1);
    const float s = smootherstep(d);
    pose.yaw = y0 + std::remainder(y1 - y0, 2 * PI) * s;
    pose.pitch = p0 + (p1 - p0) * s;
    return pose;
}

void Path::fly(Cam& cam, const video::Scene& scene, const video::Mat4& gv, double t)
{
    if (keys.empty() && orbits.empty())
        return;
    float found[3];
    int count = 0;
    const bool any = find_fighters(scene, gv, found, count);
    if (any) {
        // The first finding is taken whole. Later ones count by the time since the last call: 1
        // frame moves the centre about 7 % of the way, 14 frames about 63 %. A clock that steps
        // back gives a weight of 0.
        const double w = have_centre ? 1 - std::exp(-std::max(t - centre_time, 0.0) / CENTRE_TIME_CONSTANT) : 1;
        for (int i = 0; i < 3; ++i)
            centre[i] += float((found[i] - centre[i]) * w);
        have_centre = true;
    }
    centre_time = t;
    // Until fighters have been found once there is nothing to fly around, and the camera stays as
    // it is; after that the last centre serves when none are found.
    if (!have_centre)
        return;

    PoseContext c;
    c.cam = &cam;
    c.centre = centre;
    for (int i = 0; i < 3; ++i) {
        c.game_position[i] = gv.m[12 + i];
        c.aim_point[i] = centre[i] + aim * cam.up[i];
    }
    // The third column points backward from the game camera, so its negative is the game's look.
    const float back[3] = {gv.m[8], gv.m[9], gv.m[10]};
    const float f[3] = {-back[0], -back[1], -back[2]};
    if (!look_toward(cam, f, c.game_yaw, c.game_pitch)) {
        c.game_yaw = cam.yaw;
        c.game_pitch = cam.pitch;
    }

    if (log && t - said >= 30) {
        said = t;
        const Place g = place_of(cam, centre, c.game_position);
        std::fprintf(stderr, "(path) %.1f: the game's camera rel %.0f %.1f %.0f, looking %.1f %.1f; %d fighters found\n",
                     t, double(g.distance), double(g.angle * RAD_TO_DEG), double(g.height),
                     double(c.game_yaw * RAD_TO_DEG), double(c.game_pitch * RAD_TO_DEG), any ? count : 0);
    }

    std::vector<Key> effective;
    for (const Key& k : keys) {
        // An orbit replaces the keys within its time. A key exactly at its start is kept, since it
        // sets the pose the orbit begins from.
        const bool inside = std::any_of(orbits.begin(), orbits.end(),
                                        [&](const Orbit& o) { return o.from < k.time && k.time <= o.to; });
        if (!inside)
            effective.push_back(k);
    }
    std::stable_sort(effective.begin(), effective.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
    auto keys_until = [&](double limit) {
        std::vector<Key> out;
        for (const Key& k : effective)
            if (k.time <= limit)
                out.push_back(k);
        return out;
    };

    // The latest orbit begun wins and stays active past its end, until another one starts.
    Orbit* active = nullptr;
    for (Orbit& o : orbits)
        if (o.from <= t && (!active || o.from > active->from))
            active = &o;

    Pose pose;
    if (active) {
        Orbit& o = *active;
        // The start is captured once. Taking it again on later calls would let the game camera's
        // motion shift an orbit that is already under way.
        if (!o.begun) {
            const Pose start = key_pose(c, keys_until(o.from), o.from);
            o.start_distance = start.place.distance;
            o.start_angle = start.place.angle;
            o.start_height = start.place.height;
            o.start_yaw = start.yaw;
            o.start_pitch = start.pitch;
            o.begun = true;
        }
        const Place end{o.has_radius ? o.radius : o.start_distance, o.start_angle + o.sweep,
                        o.has_height ? o.height : o.start_height};
        std::vector<Key> after;
        if (t >= o.to)
            for (const Key& k : effective)
                if (k.time > o.to)
                    after.push_back(k);
        if (!after.empty()) {
            // Leaves the orbit smoothly for the keys that follow it.
            Key made;
            // The orbit's end becomes a rel key aimed at the fighters. A rel key after it keeps
            // the whole difference in angle, so after an orbit ending at 370 degrees a key at 370
            // holds the angle and one at 10 turns back a full turn.
            made.time = o.to;
            made.place = 1;
            made.value[0] = end.distance;
            made.value[1] = end.angle;
            made.value[2] = end.height;
            made.look = 1;
            after.insert(after.begin(), made);
            pose = key_pose(c, after, t);
        } else {
            // Without later keys the fraction stays at 1 after the end, so the camera holds the
            // orbit's last place.
            const float u = std::clamp(float((std::min(t, o.to) - o.from) / (o.to - o.from)), 0.0f, 1.0f);
            const Place start{o.start_distance, o.start_angle, o.start_height};
            pose.place = toward(start, end, smootherstep(u));
            float p[3];
            position_of(cam, centre, pose.place, p);
            const float a[3] = {c.aim_point[0] - p[0], c.aim_point[1] - p[1], c.aim_point[2] - p[2]};
            float ly, lp;
            if (!look_toward(cam, a, ly, lp)) {
                ly = cam.yaw;
                lp = cam.pitch;
            }
            // The look turns to the fighters over the orbit's first quarter.
            const float s4 = smootherstep(4 * u);
            pose.yaw = o.start_yaw + std::remainder(ly - o.start_yaw, 2 * PI) * s4;
            pose.pitch = o.start_pitch + (lp - o.start_pitch) * s4;
        }
    } else {
        // Before the first key the path leaves the camera alone.
        if (effective.empty() || t < effective.front().time)
            return;
        // Keys beyond the next orbit must not bend the path before it. With keys at 0, 100 and 400
        // and an orbit from 200, the camera rests at the second key from 100 on. The orbit's start
        // uses the same selection, so the two meet.
        double next = std::numeric_limits<double>::infinity();
        for (const Orbit& o : orbits)
            if (o.from > t)
                next = std::min(next, o.from);
        pose = key_pose(c, keys_until(next), t);
    }
    position_of(cam, centre, pose.place, cam.position);
    cam.yaw = pose.yaw;
    // Keys can ask for steeper looks than flying allows, so the same limit is applied here.
    cam.pitch = std::clamp(pose.pitch, -PITCH_LIMIT, PITCH_LIMIT);
}

}  // namespace freecam
