#pragma once
// In-between 3D scenes: for a picture between two game frames, scene b with
// every instance that can be matched to its own instance in the older scene
// a moved back towards where it was. A cut or a new screen gives no
// in-between (b as it stands). The work for one frame pair is a plan, made
// once and replayed for every further fraction between the same two frames.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "video/scene/scene.h"

namespace video {

struct InterpStats {
    uint64_t models = 0;     // instances in b, over all viewports
    uint64_t unpaired = 0;   // b instances without a partner
    uint64_t turned = 0;     // pairs whose orientation changed too much
    uint64_t jumped = 0;     // pairs jumped, strayed or held
    uint64_t blended = 0;    // instances whose matrix was blended
    uint64_t morphed = 0;    // blended pairs whose vertices are blended too
    uint64_t unmorphed = 0;  // blended pairs with different lists left unmorphed
    bool operator==(const InterpStats&) const = default;
};

// The earlier mesh list of an instance whose texture moved (a flip book).
struct FlipRecord {
    MeshList meshes;     // the list before the last texture flip
    int32_t age = -1;    // whole frames since that flip; -1: empty record
    int32_t period = 0;  // frames the texture before the flip lasted; 0 unknown
};

// An instance fixed to the scenery that did not blend: moved by the inverse
// of the scenery's motion instead.
struct StillRecord {
    uint64_t viewport = 0;
    uint64_t model = 0;
    Mat4 matrix;
};

struct InterpPlan {
    uint64_t a_seq = 0, b_seq = 0;
    bool ok = false;
    InterpStats stats;
    std::vector<int32_t> viewport_map;           // per b viewport: a viewport or -1
    std::vector<std::vector<int32_t>> blend;     // a instance blended with, or -1
    std::vector<std::vector<int32_t>> morph;     // 0, or 1 + a instance morphed from
    std::vector<std::vector<int32_t>> pairs;     // partner found, whatever the verdict
    std::vector<std::vector<FlipRecord>> flips;
    std::vector<std::vector<bool>> held;
    std::vector<StillRecord> stills;
};

// Debug and tuning switches. from_env() reads the environment once per
// process; tests build their own.
struct InterpSwitches {
    bool no_plan = false;      // KX3_NO_INTERP_PLAN: never replay
    bool pair_log = false;     // KX3_PAIR_LOG: log small pairing groups
    bool pair_near = true;     // look at KX3_PAIR_NEAR at every viewport pair
    bool no_crowded = false;   // KX3_NO_CROWDED
    bool no_still = false;     // KX3_NO_STILL
    bool no_flips = false;     // KX3_NO_FLIPS
    static InterpSwitches from_env();
};

// The kept plan and the jump memory of one picture stream.
class Interpolator {
public:
    explicit Interpolator(const InterpSwitches& switches = InterpSwitches::from_env()) : sw_(switches) {}

    // a older, b newer, t from 0 (a) to 1 (b). out must be another scene.
    // True when out holds an in-between scene, false when it is a copy of b.
    bool interpolate(const Scene& a, const Scene& b, float t, Scene& out, InterpStats* stats);
    // The kept plan's pairings when it was made for these two scenes.
    const std::vector<std::vector<int>>* paired(const Scene& a, const Scene& b,
                                                std::vector<int>* viewport_map) const;
    void reset();

    const InterpPlan& plan() const { return plan_; }
    const std::unordered_map<uint32_t, int32_t>& jump_memory() const { return jump_memory_; }
    InterpSwitches& switches() { return sw_; }

private:
    bool replay(const Scene& a, const Scene& b, float t, Scene& out, InterpStats* stats) const;

    InterpSwitches sw_;
    InterpPlan plan_;
    std::unordered_map<uint32_t, int32_t> jump_memory_;
};

// The picture code's stream (main thread only).
Interpolator& default_interpolator();
bool interpolate(const Scene& a, const Scene& b, float t, Scene& out, InterpStats* stats);
const std::vector<std::vector<int>>* interp_paired(const Scene& a, const Scene& b, std::vector<int>* viewport_map);

// The scenery's movement from viewport a (older) to b (newer), from the
// instances alone: out maps view-space points of a to those of b. False when
// the movement is not trustworthy.
bool camera_move(const Viewport& a, const Viewport& b, Mat4& out);
// Inverse of an affine matrix (the fourth row is not read); false and out
// untouched when the 3x3 part is singular.
bool affine_inverse(const Mat4& m, Mat4& out);
// Each column c of the model's matrix becomes m*c + (c - m*c)*f.
void blend_still(const Mat4& m, Model& model, float f);

}  // namespace video
