// The game: the arcade board with everything that turns one board frame into
// a 3D scene and 2D layer pictures, and the game thread that runs a frame (or
// a job) per hand-over while the main thread draws the frame before.
//
// The game side (board, scenes, layers) is touched only by whoever runs the
// frame; the main thread copies what the picture needs into the drawing side
// with publish_frame, while the game thread is idle.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/halden.h"
#include "cpu/ppcrec/rec.h"
#include "host/game/sky_lag.h"
#include "sound/sound_board.h"
#include "video/hud/hud.h"
#include "video/scene/scene.h"
#include "video/scene/scene_builder.h"
#include "video/tiles/tile_gen.h"
#include "video/tiles/tile_worker.h"

struct SDL_AudioStream;

namespace host {

class Nvram;
class Saver;

// The game thread's progress, for the watchdog: one of the fixed texts
// "a frame", "a match's step", "idle".
extern std::atomic<const char*> game_marker;

// The readings of the game's state that the picture side uses.
struct PictureFlags {
    bool full_screen = false;  // a full-screen viewport with models
    bool select = false;       // the mode is one of the select screen's
    bool mode7 = false;
    bool plates = false;       // the select screen's sub-state shows the name plates
    int sub_state = 0;
};

// The sky drawn past the screen's edge for a lag of `value` lines: nothing
// below a hundredth of a line, else the lines rounded up plus a margin of
// two, at most 64.
int sky_extent(double value);

// Hands changed texture rectangles from the board's texture memory to the
// drawing side's copy: only their rows while few changed, else the whole
// sheet. Empties `changed`.
void hand_over_textures(const std::vector<uint16_t>& texture_ram, std::vector<hdn::Halden::TexUpload>& changed,
                        std::vector<uint16_t>& copy, std::vector<hdn::Halden::TexUpload>& uploads);

class Game {
public:
    using Log = std::function<void(const std::string&)>;
    // Starts a thread; the default makes a std::thread. A seam for tests of a
    // thread that cannot be made.
    using ThreadMaker = std::function<std::thread(std::function<void()>)>;

    // The board comes first, so a Game can be handed on as its board.
    hdn::Halden board;
    ppcrec::Rec rec;
    bool use_recompiler = false;
    SoundBoard sound;
    video::TileGen tiles;
    video::TileWorker tile_worker;
    video::SceneBuilder scene_builder;
    video::Scene scenes[2];
    int scene_index = 0;
    bool two_frames = false;  // the other slot holds the frame just before
    std::vector<uint32_t> back_layer, front_layer;  // WIDTH x HEIGHT
    std::vector<uint32_t> wide_layer;               // WIDE x (62 + HEIGHT + 66)
    std::vector<uint32_t> plate_layer, wide_plate_layer;
    PictureFlags picture_flags;
    int sub_state_prev = 0, sub_state_frames = 0;
    bool plate_switch = false, wide_select_switch = false;
    video::TileGen::Scroll prev_scroll;
    std::vector<uint32_t> prev_back_layer;
    bool scroll_valid = false;
    float scroll_dx = 0, scroll_dy = 0;
    video::TileGen::Panorama panorama;
    SkyLag sky_lag;
    std::vector<int16_t> pending_samples;  // samples of finished frames for the audio stream
    uint64_t frames_done = 0;          // every finished frame since the reset
    uint64_t full_frames = 0;          // of them, the full frames in a row
    bool lines_on = true;
    std::vector<uint32_t> compiled_image;
    struct Times {
        double board = 0, sound_wait = 0, scene = 0, layers = 0, sky = 0;
    } times;
    uint64_t sound_frames = 0;
    // The match-found chime, made in the background by load.
    std::shared_future<std::vector<int16_t>> chime;

    // The sound thread. Normal mode (no stream): one slice per frame on
    // request, the samples collected by the next frame. Match mode: the thread
    // keeps the stream filled on the real clock by itself.
    static constexpr double SLICE_SECONDS = 0.017384;  // one board frame
    static constexpr int MATCH_TARGET = 12256;          // four slices of stereo 16-bit samples
    std::thread sound_thread;
    std::mutex sound_mutex;
    std::condition_variable sound_wake;
    bool sound_busy = false, sound_stop = false, sound_keep = true;
    std::vector<uint8_t> sound_bytes;  // sound-port bytes for the next slice
    std::vector<int16_t> sound_out;    // the last slice, stereo, 44,100 Hz
    SDL_AudioStream* sound_stream = nullptr;
    std::deque<std::vector<uint8_t>> silent_packets;
    std::atomic<bool> sound_hold{false};
    int sound_target = 0;
    std::atomic<int> sound_underruns{0};
    // 0, or 3 while the boss stands on the select screen: the HUD job then
    // paints its cell.
    std::atomic<int> zelvra_select{0};

    // The HUD over the frame: the online players' names with their flags
    // (bit 0 of the mask player 1, bit 1 player 2) and their win streaks.
    // Names, flags, mask and the streak switch change only between frames
    // (set_hud_names); the streak texts may change at any time, under
    // hud_mutex.
    std::string hud_names[2];
    video::HudFlag hud_flags[2];
    int hud_mask = 3;
    int hud_placement[2][2] = {{-1, -1}, {-1, -1}};  // where each flag was drawn
    bool hud_streak_shown = false;
    std::mutex hud_mutex;
    std::string hud_streaks[2];
    video::ZelvraPicture zelvra_picture;
    video::ZelvraWide zelvra_wide;

    // While a match runs, the frame's sound-port bytes come from here instead
    // of the board's queue (the netcode holds back those of guessed frames).
    std::function<void(std::vector<uint8_t>&)> sound_commands;

    // The non-volatile memory and its background writer, set by the shell.
    Nvram* nvram = nullptr;
    Saver* saver = nullptr;
    // A test run's frame limit (-1 none): such runs never write the memory.
    long long frame_limit = -1;
    // True while an online match's board holds its own memory: no saves, no
    // restart, no boss patches.
    std::function<bool()> match_board;
    bool held_by_match() const { return match_board && match_board(); }

    // The drawing side: written only by publish_frame on the main thread.
    struct Drawing {
        int scene_index = 0;
        video::Scene scenes[2];
        bool two_frames = false;
        PictureFlags flags;
        bool plates_shown = false;
        std::vector<uint32_t> plate_layer, wide_plate_layer;
        uint64_t frame = 0;  // frames_done when published
        bool scroll_valid = false;
        float scroll_dx = 0, scroll_dy = 0;
        std::vector<uint32_t> back_layer, front_layer, wide_layer;
        video::TileGen::Panorama panorama;
        uint64_t panorama_version = ~0ull;
        int hud_placement[2][2] = {{-1, -1}, {-1, -1}};
        video::ZelvraWide zelvra_wide;
        SkyLag sky_lag;
        std::vector<uint16_t> texture;
        std::vector<hdn::Halden::TexUpload> uploads;
    } drawing;

    // `threaded_tiles` false draws the tile lines on the frame's own thread
    // (deterministic pictures for tests and tools).
    explicit Game(bool threaded_tiles = true, Log log = {});
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Loads the set and prepares the game; false with the reason in `error`.
    bool load(const std::string& zip_path, std::string& error, bool interpret);
    // The same from a set already read (by the ROM folder's search).
    bool load(romset::Roms&& roms, std::string& error, bool interpret);
    // The preparation after the board holds a set: the recompiler (unless
    // interpreting), the sound ROMs and the per-line hook.
    void prepare(bool interpret);

    // Hands the game thread one frame, or `frames` frames in a row (starting
    // the thread the first time). `between(j)`, when set, runs on the game
    // thread at the boundary before frame j (1 to frames - 1): the caller's
    // work between two frames of a run. The caller must not kick while a
    // frame or job is running. False when the thread could not be started
    // (already reported through `fatal`).
    bool kick(bool frame_sound = true, int frames = 1, std::function<void(int)> between = {});
    // Hands the game thread a job instead of a frame.
    bool set_job(std::function<void()> job);
    // Waits until the game thread is idle; at once on the game thread itself.
    void wait_idle();
    bool on_game_thread() const;

    // The first half of a frame on the calling thread (the main loop, boot).
    void timed_frame_start();
    // The second half of every frame. `keep_sound` false drops the frame's
    // sound; `full` false skips the scene and the layers.
    void finish_frame(bool keep_sound, bool full);
    // Copies the newest frame into the drawing side. Main thread, game idle.
    // `with_previous`: the frame before it ran unpublished (a run of frames
    // on the game thread), so its scene goes to the drawing side too, for the
    // in-between pictures.
    void publish_frame(bool with_previous = false);
    // For a paused picture whose camera changed: the newest scene built again
    // and copied to the drawing side, with the panorama while the free camera
    // is on. Main thread.
    void rebuild_scene();

    // The online names and flags (either may be null: none), which of them to
    // show and whether the streaks show. Waits for the running frame first:
    // the frame's HUD job reads these without a lock.
    void set_hud_names(const std::string* names, const video::HudFlag* const* flags, int mask, bool streak_shown);
    // The two win-streak texts; any thread, any time.
    void set_hud_streaks(const std::string& left, const std::string& right);

    // Saves the non-volatile memory when it changed (nothing without `nvram`):
    // `now` on this thread, else through `saver`. Waits for the game thread.
    bool save_nvram(bool now);

    // Null: normal mode; else match mode feeding `stream` to `target_bytes`.
    void set_sound_output(SDL_AudioStream* stream, int target_bytes = MATCH_TARGET);
    void wait_sound_idle();
    // A frame's sound bytes the sound board must hear but the player must
    // not (match mode only).
    void push_silent_packet(std::vector<uint8_t> bytes);

    // Builds the recompiler again when the program block changed (patches)
    // or the recompiler learned where the program goes beside its table;
    // when that build fails the interpreter runs the game from then on.
    void recompile_if_changed();

    // The data folder, where the recompiler keeps what it learned about each
    // program ("rec_entries_<fingerprint>.txt"): read before the first
    // build, written after a build that learned more. Empty: nothing kept.
    std::string rec_folder;
    std::string rec_entries_path() const;
    void reset_sound_and_scenes();

    // The thread seam, and what happens when the game thread cannot be made:
    // by default the error is logged and the program ends with status 1.
    ThreadMaker thread_maker;
    std::function<void(const std::string&)> fatal;

private:
    // The build with the profile's table (and what the recompiler learned);
    // false when it failed. Keeps what it learned when that grew.
    bool build_recompiler(ppcrec::Stats& stats);
    // Builds again and says why in the log; a failed build leaves the
    // interpreter in charge.
    void rebuild(bool program_changed);
    // Once a frame outside an online match: builds again when the
    // recompiler says it would pay.
    void rebuild_when_due();
    void read_kept_entries();
    void write_kept_entries();
    uint64_t kept_key_ = 0;          // the fingerprint of the program as loaded, before any patch
    uint32_t kept_bytes_ = 0;
    size_t kept_written_ = 0;        // what the kept file holds: entries and written words
    void run_thread();
    void start_chime();
    void hud_job();
    bool layers_made_ = false;  // a HUD job remade the layers since they were last handed over
    void publish_panorama();
    void read_picture_flags();
    void collect_sound_bytes(std::vector<uint8_t>& out);
    void hand_sound(bool keep_sound);
    void start_sound_thread();
    void run_sound_thread();
    // Feeds the bytes and runs one slice into `out`. Sound thread, unlocked.
    void sound_slice(const std::vector<uint8_t>& bytes, std::vector<int16_t>& out);

    Log log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false, stop_ = false, frame_sound_ = true;
    int frames_ = 1;
    std::function<void(int)> between_;
    std::function<void()> job_;
    std::atomic<std::thread::id> thread_id_{};
    const bool sky_lag_off_;  // KX3_SKY_LAG set: no estimate, the sky unshifted
};

}  // namespace host
