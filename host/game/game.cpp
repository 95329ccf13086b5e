/*
 * Runs the emulated board frame by frame on a game thread and turns each full frame into a picture
 * for the renderer. A kick wakes the thread; finish_frame then hands the sound commands to a sound
 * thread, builds the scene while the tile worker makes the layers, and works out scroll and sky
 * lag. Once the game is idle, publish_frame moves the result into `drawing`. Most state has no
 * lock of its own, so callers wait for idle before they touch it. The recompiler is built at
 * loading and again between frames, and what it learned is kept in a file per program.
 */
#include "host/game/game.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "board/guest_memory.h"
#include "cpu/ppcrec/kept.h"
#include "host/game/chime.h"
#include "host/common/file_write.h"
#include "host/game/nvram.h"
#include "host/game/saver.h"

#include <SDL3/SDL_audio.h>

namespace host {

// Holds string literals only, so another thread can read the current one at any moment without a
// lock.
std::atomic<const char*> game_marker{"idle"};

namespace {

constexpr int WIDTH = video::TileGen::WIDTH, HEIGHT = video::TileGen::HEIGHT;
constexpr int WIDE = video::TileGen::WIDE;
// Rows the wide layer holds above and below the screen; the constructor sizes the layer from both.
constexpr int SKY_ABOVE = 62, SKY_BELOW = 66;
constexpr int TEXTURE_SIDE = 2048;
// More changed rectangles than this in one frame: copying the whole sheet is cheaper.
constexpr size_t MAX_TEXTURE_RECTS = 256;
// More pending uploads than this: the renderer uploads the whole sheet instead.
constexpr size_t MAX_PENDING_UPLOADS = 512;
// The select screen's sub-state must hold this many frames before its plates settle.
constexpr int SETTLE_FRAMES = 120;

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Rows of sky to draw past one edge: the need rounded up, held to 62, plus two spare. 0.5 gives 3
// and 100 gives 64. The negated test also sends NaN and negative needs to 0.
int sky_extent(double value)
{
    if (!(value > 0.01))
        return 0;
    return static_cast<int>(std::min(std::ceil(value), 62.0)) + 2;
}

// Brings the renderer's copy of the texture sheet up to date and adds to the uploads still
// pending. Small changes copy only the rows they touch; a first call, an odd size or too many
// rectangles copies everything. `changed` is emptied either way, so each change is handed over
// once.
void hand_over_textures(const std::vector<uint16_t>& texture_ram, std::vector<hdn::Halden::TexUpload>& changed,
                        std::vector<uint16_t>& copy, std::vector<hdn::Halden::TexUpload>& uploads)
{
    const hdn::Halden::TexUpload whole{0, 0, TEXTURE_SIDE, TEXTURE_SIDE};
    if (copy.size() == texture_ram.size() && texture_ram.size() == size_t(TEXTURE_SIDE) * TEXTURE_SIDE &&
        changed.size() <= MAX_TEXTURE_RECTS) {
        for (const auto& r : changed) {
            // The row is wrapped into the sheet and the height cut at its bottom edge: y 2040 with
            // height 16 copies 8 rows. Rows are copied at full width, whatever the rectangle's x.
            const uint32_t first = r.y & (TEXTURE_SIDE - 1);
            const uint32_t rows = std::min<uint32_t>(TEXTURE_SIDE - first, r.height);
            const size_t from = size_t(first) * TEXTURE_SIDE, count = size_t(rows) * TEXTURE_SIDE;
            std::copy_n(texture_ram.begin() + from, count, copy.begin() + from);
            uploads.push_back(r);
        }
        // The copy is already current here, so one whole-sheet upload can stand for the entire
        // list.
        if (uploads.size() > MAX_PENDING_UPLOADS)
            uploads.assign(1, whole);
    } else {
        copy = texture_ram;
        uploads.assign(1, whole);
    }
    changed.clear();
}

Game::Game(bool threaded_tiles, Log log)
    : tile_worker(tiles, board, threaded_tiles),
      back_layer(size_t(WIDTH) * HEIGHT),
      front_layer(size_t(WIDTH) * HEIGHT),
      wide_layer(size_t(WIDE) * (SKY_ABOVE + HEIGHT + SKY_BELOW)),
      prev_back_layer(size_t(WIDTH) * HEIGHT),
      log_(std::move(log)),
      sky_lag_off_(std::getenv("KX3_SKY_LAG") != nullptr)
{
    board.profile = hdn::KX3_TAV;
    // Every full frame takes the aligned pictures: the lines write them
    // straight away.
    tiles.draw_direct(true);
    if (!log_)
        log_ = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
    // The drawing gets buffers of the same sizes because publish_frame swaps them with the working
    // layers, and the next frame writes into whatever comes back.
    drawing.back_layer = back_layer;
    drawing.front_layer = front_layer;
    drawing.wide_layer = wide_layer;
    thread_maker = [](std::function<void()> body) { return std::thread(std::move(body)); };
    // The default ends the program, but it is a replaceable hook: code that calls it must still
    // cope with its returning, as kick does by giving back false.
    fatal = [this](const std::string& message) {
        log_(message + "\n");
        std::exit(1);
    };
}

Game::~Game()
{
    // Waits for the running frame first, since the thread's loop looks at stop_ before it looks
    // for work and would drop a frame already asked for. The flag is set under the lock so that
    // the thread cannot miss it between its test and its sleep.
    if (thread_.joinable()) {
        wait_idle();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        idle_.notify_all();
        thread_.join();
    }
    if (sound_thread.joinable()) {
        {
            std::lock_guard lock(sound_mutex);
            sound_stop = true;
        }
        sound_wake.notify_all();
        sound_thread.join();
    }
    // Both point back into this object, so the board must not keep them while the members are
    // destroyed.
    board.on_line = nullptr;
    board.cpu.recompiler = nullptr;
}

bool Game::load(const std::string& zip_path, std::string& error, bool interpret)
{
    if (!board.load(zip_path, error))
        return false;
    prepare(interpret);
    start_chime();
    return true;
}

bool Game::load(romset::Roms&& roms, std::string& error, bool interpret)
{
    if (!board.load_roms(std::move(roms), error))
        return false;
    prepare(interpret);
    start_chime();
    return true;
}

// Makes the chime in the background so that loading need not wait for several seconds of sound to
// be rendered. `chime` always ends up holding a future: if no thread can be started, it is a ready
// one with the bell.
void Game::start_chime()
{
    // The ROM vectors stay unchanged after loading, so the task reads them unlocked.
    auto make = [this] {
        std::vector<int16_t> coin = coin_sound(board.sound_rom, board.sample_rom, 4);
        char line[120];
        if (!coin.empty()) {
            std::snprintf(line, sizeof line, "the match found chime: the game's coin sound (%.2f s)\n",
                          double(coin.size() / 2) / 44100);
            log_(line);
            return coin;
        }
        log_("the match found chime: the coin sound couldn't be made, the bell instead\n");
        return bell(44100);
    };
    try {
        chime = std::async(std::launch::async, make).share();
    } catch (const std::system_error&) {
        std::promise<std::vector<int16_t>> made;
        made.set_value(bell(44100));
        chime = made.get_future().share();
    }
    if (const char* path = std::getenv("KX3_TEST_CHIME_WAV")) {
        // get() blocks until the task is done, so a test run pays for the rendering here.
        const std::vector<int16_t>& samples = chime.get();
        const std::vector<uint8_t> wav = chime_wav(samples);
        if (write_file_atomic(path, wav.data(), wav.size())) {
            char line[120];
            std::snprintf(line, sizeof line, "(test) the match found chime: the game's coin sound, %.2f s\n",
                          double(samples.size() / 2) / 44100);
            log_(line);
        }
    }
}

// Shared by both ways of loading, after the ROMs are in. The order matters: the image gives the
// key, the key names the file of kept entries, and those entries must reach the recompiler before
// the build that uses them.
void Game::prepare(bool interpret)
{
    use_recompiler = false;
    board.cpu.recompiler = nullptr;
    if (!interpret) {
        compiled_image = board.program_image();
        kept_key_ = ppcrec::image_hash(compiled_image);
        // The image is held in 32-bit words; the kept file works with its size in bytes.
        kept_bytes_ = static_cast<uint32_t>(compiled_image.size() * 4);
        read_kept_entries();
        ppcrec::Stats stats;
        use_recompiler = build_recompiler(stats);
        char line[200];
        if (use_recompiler) {
            board.cpu.recompiler = &rec;
            std::snprintf(line, sizeof line,
                          "recompiled %zu instructions (%zu native) to %zu KB of native code in %.0f ms\n",
                          stats.instructions, stats.native, stats.code_bytes / 1024, stats.ms);
        } else {
            std::snprintf(line, sizeof line,
                          "couldn't recompile the game (no executable memory?): running it on the slower "
                          "interpreter instead\n");
        }
        log_(line);
    }
    sound.attach(&board.sound_rom, &board.sample_rom);
    // The 68000 is made by the reset: a frame before the first boot would
    // otherwise run a sound board without a CPU.
    sound.reset();
    board.on_line = [this](unsigned line) {
        if (lines_on)
            tile_worker.line(line);
    };
}

// Lets wait_idle return at once on the game thread, which would otherwise wait for itself to
// finish.
bool Game::on_game_thread() const
{
    return thread_id_.load() == std::this_thread::get_id();
}

// Asks the game thread for a number of frames, or for the job set_job left, and returns without
// waiting. The thread is made on the first call. There is a single slot for the request, so the
// last one should be finished (wait_idle) before the next is made.
bool Game::kick(bool frame_sound, int frames, std::function<void(int)> between)
{
    if (!thread_.joinable()) {
        // The game thread (and the sound thread) keep the default
        // scheduling: on Linux a thread cannot raise its own priority
        // without privileges the program does not ask for.
        try {
            thread_ = thread_maker([this] { run_thread(); });
        } catch (const std::system_error& e) {
            fatal(std::string("couldn't start the game thread: ") + e.what());
            return false;
        }
    }
    {
        std::lock_guard lock(mutex_);
        frame_sound_ = frame_sound;
        frames_ = std::max(frames, 1);
        between_ = std::move(between);
        busy_ = true;
    }
    idle_.notify_all();
    return true;
}

// The job replaces the frames of this kick: run_thread ignores the frame count and the sound flag
// when a job is set. The thread sleeps until busy_ is set, so storing the job in a separate locked
// step is harmless.
bool Game::set_job(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
    }
    return kick(true);
}

void Game::wait_idle()
{
    if (on_game_thread())
        return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
}

// Takes a request out under the lock, runs it unlocked so that other threads can still lock the
// mutex, and clears busy_ under the lock again. That last step is what wait_idle's callers rely
// on: everything the frame wrote is visible to them afterwards.
void Game::run_thread()
{
    std::unique_lock lock(mutex_);
    thread_id_.store(std::this_thread::get_id());
    for (;;) {
        idle_.wait(lock, [this] { return busy_ || stop_; });
        if (stop_)
            return;
        std::function<void()> job = std::move(job_);
        // A moved-from std::function may hold anything, so it is emptied by hand; otherwise the
        // next plain kick could run the old job again.
        job_ = nullptr;
        std::function<void(int)> between = std::move(between_);
        between_ = nullptr;
        const bool frame_sound = frame_sound_;
        const int frames = frames_;
        lock.unlock();
        if (job) {
            game_marker.store("a match's step");
            job();
        } else {
            game_marker.store("a frame");
            for (int j = 0; j < frames; ++j) {
                // Called before every frame but the first: three frames give between(1) and
                // between(2).
                if (j > 0 && between)
                    between(j);
                timed_frame_start();
                finish_frame(frame_sound, true);
            }
        }
        game_marker.store("idle");
        lock.lock();
        busy_ = false;
        idle_.notify_all();
        job = nullptr;  // destroyed under the lock, as a newer job may be moved in next
        between = nullptr;
    }
}

void Game::timed_frame_start()
{
    const auto start = std::chrono::steady_clock::now();
    board.run_frame_start();
    times.board += ms_since(start);
}

// With a sound_commands hook the bytes come from the hook and the board's own queue is left alone;
// without one the queue is drained into `out`.
void Game::collect_sound_bytes(std::vector<uint8_t>& out)
{
    if (sound_commands) {
        out.clear();
        sound_commands(out);
        return;
    }
    out.assign(board.midi_queue.begin(), board.midi_queue.end());
    board.midi_queue.clear();
}

void Game::start_sound_thread()
{
    if (sound_thread.joinable())
        return;
    try {
        sound_thread = thread_maker([this] { run_sound_thread(); });
    } catch (const std::system_error& e) {
        fatal(std::string("couldn't start the sound thread: ") + e.what());
    }
}

// Passes this frame's sound bytes to the sound thread, which runs one slice while the game goes
// on. Without a stream the call waits for the slice before it, so the two threads stay in step;
// with a stream it only queues bytes and never waits for a slice.
void Game::hand_sound(bool keep_sound)
{
    start_sound_thread();
    std::vector<uint8_t> bytes;
    collect_sound_bytes(bytes);
    std::unique_lock lock(sound_mutex);
    if (sound_stream) {
        // Match mode: the thread takes whatever the frames produced so far.
        sound_bytes.insert(sound_bytes.end(), bytes.begin(), bytes.end());
        ++sound_frames;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    sound_wake.wait(lock, [this] { return !sound_busy; });
    times.sound_wait += ms_since(start);
    ++sound_frames;
    // sound_out belongs to the bytes of the previous call, so the collected samples trail the
    // frames by one.
    pending_samples.insert(pending_samples.end(), sound_out.begin(), sound_out.end());
    sound_out.clear();
    sound_bytes = std::move(bytes);
    sound_keep = keep_sound;
    sound_busy = true;
    lock.unlock();
    sound_wake.notify_all();
}

// Touches the sound board without a lock. On the sound thread, sound_busy must be set around it,
// as that is what other threads wait on before they use the board.
void Game::sound_slice(const std::vector<uint8_t>& bytes, std::vector<int16_t>& out)
{
    for (uint8_t b : bytes)
        sound.midi_in(b);
    out.clear();
    sound.run(SLICE_SECONDS, out);
}

// Works in two modes. With no stream it makes one slice for each hand_sound and gives it back in
// sound_out. With a stream it wakes by itself and keeps the queue filled up to sound_target,
// whatever pace the frames come at. In both, the lock is released while the board plays and
// sound_busy marks that time.
void Game::run_sound_thread()
{
    std::unique_lock lock(sound_mutex);
    std::vector<int16_t> scratch;
    bool fed = false;     // the stream was fed since match mode began
    bool hurry = false;   // silent packets are still queued: no waiting
    for (;;) {
        if (!sound_stream) {
            fed = false;
            sound_wake.wait(lock, [this] { return sound_busy || sound_stop || sound_stream; });
            if (sound_stop)
                return;
            if (!sound_busy)
                continue;  // a stream was set
            std::vector<uint8_t> bytes = std::move(sound_bytes);
            sound_bytes.clear();
            const bool keep = sound_keep;
            lock.unlock();
            sound_slice(bytes, scratch);
            // An unwanted slice is still played, so the sound board's state keeps up with the
            // game; only its samples are dropped.
            if (!keep)
                scratch.clear();
            lock.lock();
            sound_out.swap(scratch);
            sound_busy = false;
            sound_wake.notify_all();
            continue;
        }

        // Sleeps for at most 4 ms and needs no condition, because everything is tested again after
        // waking.
        if (silent_packets.empty() && !hurry)
            sound_wake.wait_for(lock, std::chrono::milliseconds(4));
        hurry = false;
        if (sound_stop)
            return;
        // The stream may have been taken away during the wait; the loop then goes back to the
        // other mode.
        if (!sound_stream)
            continue;
        // Silent packets go first, in their order, and the live bytes wait until none is left. A
        // pass takes 16 at most before it looks at the stop flag again: 17 packets need two
        // passes, with no sleep between.
        for (int n = 0; n < 16 && !silent_packets.empty() && sound_stream; ++n) {
            std::vector<uint8_t> packet = std::move(silent_packets.front());
            silent_packets.pop_front();
            sound_busy = true;
            lock.unlock();
            sound_slice(packet, scratch);  // heard by the sound board only
            lock.lock();
            sound_busy = false;
            sound_wake.notify_all();
        }
        if (!silent_packets.empty()) {
            hurry = true;
            continue;
        }
        // A hold stops only the output: silent packets were played above, and live bytes go on
        // gathering in sound_bytes.
        if (sound_hold.load())
            continue;
        SDL_AudioStream* stream = sound_stream;
        if (!stream)
            continue;
        // An empty queue counts as an underrun only after the first feed, as a new stream starts
        // out empty.
        if (fed && SDL_GetAudioStreamQueued(stream) == 0)
            ++sound_underruns;
        // At most four slices a pass, so one late wake-up cannot flood the stream.
        for (int n = 0; n < 4 && sound_stream == stream && SDL_GetAudioStreamQueued(stream) < sound_target; ++n) {
            // The first slice takes all the bytes gathered so far; further slices in the pass play
            // on with whatever has arrived since, often nothing.
            std::vector<uint8_t> bytes = std::move(sound_bytes);
            sound_bytes.clear();
            // Stays set until the samples are in the stream. set_sound_output waits for it to
            // clear, so the stream cannot be exchanged while it is being fed.
            sound_busy = true;
            lock.unlock();
            sound_slice(bytes, scratch);
            SDL_PutAudioStreamData(stream, scratch.data(), static_cast<int>(scratch.size() * sizeof(int16_t)));
            lock.lock();
            fed = true;
            sound_busy = false;
            sound_wake.notify_all();
        }
    }
}

// Switches between the two modes: a stream starts match mode, null ends it. Setting the stream
// already in use changes nothing, the target included. The game must be idle first, so that no
// frame is handing over sound during the switch.
void Game::set_sound_output(SDL_AudioStream* stream, int target_bytes)
{
    {
        std::lock_guard lock(sound_mutex);
        if (stream == sound_stream)
            return;
    }
    wait_idle();
    start_sound_thread();
    {
        std::unique_lock lock(sound_mutex);
        sound_wake.wait(lock, [this] { return !sound_busy; });
        // The last slice made without a stream has not been collected yet; it opens the new stream
        // instead of being lost.
        if (stream && !sound_out.empty())
            SDL_PutAudioStreamData(stream, sound_out.data(), static_cast<int>(sound_out.size() * sizeof(int16_t)));
        sound_out.clear();
        sound_bytes.clear();
        silent_packets.clear();
        sound_stream = stream;
        sound_target = target_bytes;
    }
    sound_wake.notify_all();
}

// With a stream set, the sound thread may begin another slice by itself right after this returns.
void Game::wait_sound_idle()
{
    std::unique_lock lock(sound_mutex);
    sound_wake.wait(lock, [this] { return !sound_busy; });
}

// Queues commands that the sound board must hear but the player must not. Without a stream nothing
// would work through the queue, so the packet is dropped.
void Game::push_silent_packet(std::vector<uint8_t> bytes)
{
    {
        std::lock_guard lock(sound_mutex);
        if (!sound_stream)
            return;
        silent_packets.push_back(std::move(bytes));
    }
    sound_wake.notify_all();
}

// Second half of a frame, after timed_frame_start. A frame that is not full still runs the board,
// the sound and the recompiler's check, but makes no picture and breaks the run of full frames
// that scroll and sky lag need.
void Game::finish_frame(bool keep_sound, bool full)
{
    auto start = std::chrono::steady_clock::now();
    board.run_frame_end();
    times.board += ms_since(start);

    hand_sound(keep_sound);
    ++frames_done;
    // Done while the CPU stands between two frames, as a build replaces the code it runs.
    rebuild_when_due();

    if (!full) {
        tile_worker.finish();
        // The other scene slot no longer holds the frame just before.
        full_frames = 0;
        two_frames = false;
        sky_lag = SkyLag{};
        return;
    }

    // Flipped before building, so that the other slot keeps the previous frame's scene for
    // sky_lag_step.
    scene_index ^= 1;
    // The worker draws the HUD while this thread builds the scene. Both use the board, which must
    // not run until tile_worker.finish() below.
    tile_worker.post([this] { hud_job(); });

    start = std::chrono::steady_clock::now();
    scene_builder.build(board, scenes[scene_index]);
    times.scene += ms_since(start);
    // Boot and rollback frames build no scene: only full frames in a row
    // leave the previous frame's scene in the other slot.
    ++full_frames;
    two_frames = full_frames >= 2;

    start = std::chrono::steady_clock::now();
    // The tall picture is finished here while the worker finishes the others.
    tile_worker.wait_for_job();
    tiles.take_tall(wide_layer);
    tile_worker.finish();
    times.layers += ms_since(start);

    start = std::chrono::steady_clock::now();
    // Compares the new back layer with the last one, so it must come before both prev_ values are
    // overwritten. The offsets count only when the frame before was a full one too.
    scroll_valid = video::TileGen::scrolled(prev_scroll, tiles.scroll, prev_back_layer, back_layer, scroll_dx,
                                            scroll_dy) &&
                   two_frames;
    prev_scroll = tiles.scroll;
    prev_back_layer = back_layer;

    // Without two full frames in a row there is nothing to compare, so the lag starts again from
    // zero.
    if (two_frames && !sky_lag_off_)
        sky_lag_step(sky_lag, scenes[scene_index ^ 1], scenes[scene_index], scroll_valid, scroll_dx, scroll_dy);
    else
        sky_lag = SkyLag{};
    // The sky drawn past the screen's edges covers the rows the lag shifts in.
    const double lag = sky_lag.lag[1], lag_before = sky_lag.lag_prev[1];
    const double s = scroll_valid ? scroll_dy : 0;
    // The margin must serve this frame's lag and the last frame's, moved by the scroll. With lag
    // -3, lag_before -2 and s 1, above is max(3, 3) = 3 and below is max(-3, -3) = -3, so
    // sky_extent gives 5 rows and 0.
    const double above = std::max(-lag, s - lag_before), below = std::max(lag, lag_before - s);
    tiles.sky_past(board, sky_extent(above), sky_extent(below), wide_layer);
    if (scene_builder.free_camera)
        tiles.panorama(board, panorama);
    else
        panorama.valid = false;
    times.sky += ms_since(start);

    // Comes last because it sets tile switches that hud_job reads: the worker is done by now, and
    // they take effect with the next frame.
    read_picture_flags();
}

// Runs on the tile worker. The layers are taken first, as the names, the streaks and the cell are
// drawn on top of front_layer. The hud_ members are read without a lock, except for the streaks,
// because their setter waits for idle.
void Game::hud_job()
{
    tiles.take_aligned(back_layer, front_layer);

    const bool named[2] = {(hud_mask & 1) && !hud_names[0].empty(), (hud_mask & 2) && !hud_names[1].empty()};
    bool placed = false;
    if (named[0] || named[1]) {
        const std::string names[2] = {named[0] ? hud_names[0] : std::string(),
                                      named[1] ? hud_names[1] : std::string()};
        const video::HudFlag* flags[2] = {hud_flags[0].width > 0 ? &hud_flags[0] : nullptr,
                                          hud_flags[1].width > 0 ? &hud_flags[1] : nullptr};
        placed = video::hud_names(board, front_layer, names, flags, hud_placement);
    }
    // -1 marks names that were not drawn, so that no placement of an earlier frame is left
    // standing.
    if (!placed)
        hud_placement[0][0] = hud_placement[0][1] = hud_placement[1][0] = hud_placement[1][1] = -1;

    // The texts are copied under the lock and drawn after it, so set_hud_streaks never waits for
    // drawing.
    if (hud_streak_shown) {
        std::string texts[2];
        {
            std::lock_guard lock(hud_mutex);
            for (int p = 0; p < 2; ++p)
                if (hud_mask & (1 << p))
                    texts[p] = hud_streaks[p];
        }
        video::hud_streak(board, front_layer, texts);
    }

    zelvra_wide.valid = false;
    if (zelvra_select.load() != 0)
        video::zelvra_cell(board, tiles, front_layer, zelvra_picture, &zelvra_wide);

    // Tells publish_frame that there are new layers to swap in.
    layers_made_ = true;
    if (tiles.plates_on) {
        tiles.aligned_plate(plate_layer, wide_plate_layer);
    } else {
        // An empty plate layer is how publish_frame sees that this frame made none.
        plate_layer.clear();
        wide_plate_layer.clear();
    }
}

// Reads from the game's RAM which screen the frame shows. Without a mode address in the profile
// the flags taken from RAM stay false. The sub-state, eight bytes further on, is read in mode 5
// only and counts as 0 elsewhere, so leaving that mode also restarts the settle count.
void Game::read_picture_flags()
{
    PictureFlags f;
    for (const auto& v : scenes[scene_index].viewports)
        if (v.full_screen && !v.models.empty())
            f.full_screen = true;
    const uint32_t mode_addr = board.profile->mode_addr;
    auto ram_byte = [&](uint32_t a) { return hdn::guest_byte(board.ram, a, 0); };
    if (mode_addr) {
        const int m = ram_byte(mode_addr);
        f.select = m == 4 || m == 5 || m == 16 || m == 17;
        f.mode7 = m == 7;
        f.sub_state = m == 5 ? ram_byte(mode_addr + 8) : 0;
        f.plates = f.sub_state >= 18 && f.sub_state <= 20;
    }
    picture_flags = f;
    tiles.plates_on = plate_switch && f.plates;
    tiles.plates_wide = wide_select_switch && f.plates;
    // The first frame of a sub-state counts 0, so plates are fresh for counts 0 to 119 and settled
    // from the 121st frame on.
    sub_state_frames = f.sub_state == sub_state_prev ? sub_state_frames + 1 : 0;
    sub_state_prev = f.sub_state;
    tiles.plates_fresh = sub_state_frames < SETTLE_FRAMES;
}

// Copies or swaps the newest frame into `drawing`, with no wait of its own, so the game must be
// idle. `with_previous` also refreshes the older scene slot, which is needed when more than one
// frame has run since the last call and the drawing's own older scene is no longer the frame just
// before.
void Game::publish_frame(bool with_previous)
{
    drawing.scene_index ^= 1;
    drawing.scenes[drawing.scene_index] = scenes[scene_index];
    if (with_previous && two_frames)
        drawing.scenes[drawing.scene_index ^ 1] = scenes[scene_index ^ 1];
    drawing.two_frames = two_frames;
    drawing.flags = picture_flags;
    drawing.frame = frames_done;
    if (picture_flags.plates) {
        // The plate switch follows the flag by one frame, so on the first plate frame the flag is
        // set while the layer is still empty, and nothing is shown.
        drawing.plates_shown = !plate_layer.empty();
        drawing.plate_layer = plate_layer;
        drawing.wide_plate_layer = wide_plate_layer;
    } else {
        drawing.plates_shown = false;
    }
    drawing.scroll_valid = scroll_valid;
    drawing.scroll_dx = scroll_dx;
    drawing.scroll_dy = scroll_dy;
    // Every full frame writes each pixel of the three layers (its HUD job
    // two, its end the tall one): they are handed over without a copy, and
    // the next frame fills the drawing's last ones anew. With no HUD job
    // since, the drawing holds the newest already.
    if (layers_made_) {
        drawing.back_layer.swap(back_layer);
        drawing.front_layer.swap(front_layer);
        drawing.wide_layer.swap(wide_layer);
        layers_made_ = false;
    }

    publish_panorama();
    std::copy(&hud_placement[0][0], &hud_placement[0][0] + 4, &drawing.hud_placement[0][0]);
    drawing.zelvra_wide.valid = zelvra_wide.valid;
    if (zelvra_wide.valid)
        drawing.zelvra_wide.pixels = zelvra_wide.pixels;
    drawing.sky_lag = sky_lag;
    hand_over_textures(board.texture_ram, board.tex_uploads, drawing.texture, drawing.uploads);
}

void Game::publish_panorama()
{
    // The panorama's pixels are large and change seldom: copied only when
    // rebuilt, the placement every time.
    const bool same = panorama.valid && drawing.panorama_version == panorama.version &&
                      drawing.panorama.width == panorama.width && drawing.panorama.height == panorama.height;
    // Takes the pixels out of both sides, so that the assignment copies only the small fields,
    // then gives each side its own pixels back.
    if (same) {
        std::vector<uint32_t> pixels = std::move(drawing.panorama.pixels);
        std::vector<uint32_t> kept = std::move(panorama.pixels);
        drawing.panorama = panorama;
        panorama.pixels = std::move(kept);
        drawing.panorama.pixels = std::move(pixels);
    } else {
        drawing.panorama = panorama;
        drawing.panorama_version = panorama.version;
    }
}

// Builds the current frame's scene again without running the board, for instance for a changed
// camera. Neither scene index flips, so the previous frame's scene stays where it is.
void Game::rebuild_scene()
{
    wait_idle();
    scene_builder.build(board, scenes[scene_index]);
    drawing.scenes[drawing.scene_index] = scenes[scene_index];
    if (scene_builder.free_camera) {
        tiles.panorama(board, panorama);
        publish_panorama();
    } else {
        drawing.panorama.valid = false;
    }
}

// Either array may be null, and so may each flag; such entries are emptied. Flags are copied, so
// the caller's need not outlive the call. Bit 0 of the mask stands for the first player, bit 1 for
// the second.
void Game::set_hud_names(const std::string* names, const video::HudFlag* const* flags, int mask, bool streak_shown)
{
    // The HUD job reads these on the tile worker during the frame.
    wait_idle();
    for (int p = 0; p < 2; ++p) {
        hud_names[p] = names ? names[p] : std::string();
        hud_flags[p] = flags && flags[p] ? *flags[p] : video::HudFlag{};
    }
    hud_mask = mask & 3;
    hud_streak_shown = streak_shown;
}

// Takes its own lock instead of waiting for idle, so it can be called while a frame runs.
void Game::set_hud_streaks(const std::string& left, const std::string& right)
{
    std::lock_guard lock(hud_mutex);
    hud_streaks[0] = left;
    hud_streaks[1] = right;
}

// Refuses without an NVRAM, in runs with a frame limit (0 or more) and while a match holds the
// game. A save wanted now is given no saver; others are given it.
bool Game::save_nvram(bool now)
{
    if (!nvram || frame_limit >= 0 || held_by_match())
        return false;
    wait_idle();
    return nvram->save(board, now, now ? nullptr : saver);
}

// Each successful build also stores what the recompiler has learned, so a later run can start with
// it.
bool Game::build_recompiler(ppcrec::Stats& stats)
{
    const bool ok =
        rec.build(board.cpu, compiled_image, board.profile->rec_map, board.profile->rec_map_count, &stats);
    if (ok)
        write_kept_entries();
    return ok;
}

// Compares the whole program with the one last built. News from the recompiler alone is enough for
// a build, even if the program is the same.
void Game::recompile_if_changed()
{
    if (!use_recompiler)
        return;
    std::vector<uint32_t> image = board.program_image();
    const bool changed = image != compiled_image;
    if (!changed && !rec.has_news())
        return;
    if (changed)
        compiled_image = std::move(image);
    // compiled_image must already hold the new program, as the build reads it from there.
    rebuild(changed);
}

// frame_end is asked last, so the recompiler does not even hear of frames that a match holds.
void Game::rebuild_when_due()
{
    // In an online match both sides' boards build only where both do, at
    // the match's start (the adapter's recompile hook): a build changes no
    // result, but it takes time that the frames of a match must not lose.
    if (!use_recompiler || held_by_match() || !rec.frame_end())
        return;
    rebuild(false);
}

void Game::rebuild(bool changed)
{
    // Counted before the build, so the log can tell how many entries it added.
    const size_t learned = rec.learned().size();
    ppcrec::Stats stats;
    const bool ok = build_recompiler(stats);
    char line[160];
    if (ok && changed) {
        std::snprintf(line, sizeof line, "recompiled again (the program changed): %zu instructions in %.0f ms\n",
                      stats.instructions, stats.ms);
    } else if (ok && rec.learned().size() > learned) {
        std::snprintf(line, sizeof line,
                      "recompiled again (%zu more entries learned as it ran): %zu instructions in %.0f ms\n",
                      rec.learned().size() - learned, stats.instructions, stats.ms);
    } else if (ok) {
        std::snprintf(line, sizeof line,
                      "recompiled again (without words the program writes): %zu instructions in %.0f ms\n",
                      stats.instructions, stats.ms);
    } else {
        // A failed build leaves the recompiler disabled: left as the CPU's
        // hook it would be asked before every instruction, and the
        // interpreter would run its slower loop. The interpreter's own loop
        // takes over, as when the first build fails.
        use_recompiler = false;
        board.cpu.recompiler = nullptr;
        std::snprintf(line, sizeof line, "couldn't recompile the changed program: the interpreter runs it\n");
    }
    log_(line);
}

// The key is the hash of the program that prepare saw, so each program has its own file.
std::string Game::rec_entries_path() const
{
    char name[48];
    std::snprintf(name, sizeof name, "/rec_entries_%016llx.txt", static_cast<unsigned long long>(kept_key_));
    return rec_folder + name;
}

void Game::read_kept_entries()
{
    kept_written_ = 0;
    if (rec_folder.empty())
        return;
    const std::string path = rec_entries_path();
    // Opened at its end, so that tellg gives the size before anything is read.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return;  // nothing kept yet
    const std::string name = path.substr(path.rfind('/') + 1);
    // A file names each word of the program at most twice, in lines of at
    // most 17 bytes.
    const std::streamoff size = f.tellg();
    // Two lines of 17 bytes make 34 per four-byte word, and 256 are left for the rest: a program
    // of 1,000 bytes allows 250 * 34 + 256 = 8,756. Testing first keeps an oversized file from
    // being read into memory.
    if (size < 0 || uint64_t(size) > uint64_t(kept_bytes_) / 4 * 34 + 256) {
        log_("recompiler: \"" + name + "\" is not used: larger than any such file\n");
        return;
    }
    std::string text(size_t(size), '\0');
    f.seekg(0);
    f.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(f.gcount()));
    ppcrec::Kept kept;
    std::string why;
    if (!ppcrec::read_kept(text, kept_key_, kept_bytes_, kept, why)) {
        log_("recompiler: \"" + name + "\" is not used: " + why + "\n");
        return;
    }
    rec.keep(kept.entries, kept.written);
    // Remembers how much the file holds, so the build that follows writes it again only if there
    // is more.
    kept_written_ = kept.entries.size() + kept.written.size();
    char line[120];
    std::snprintf(line, sizeof line, "recompiler: %zu entries learned in earlier runs\n", kept.entries.size());
    log_(line);
}

void Game::write_kept_entries()
{
    // Test runs with a frame limit leave the data folder as they found it.
    if (rec_folder.empty() || frame_limit >= 0)
        return;
    ppcrec::Kept kept;
    kept.image_hash = kept_key_;
    kept.image_bytes = kept_bytes_;
    kept.entries = rec.learned();
    kept.written = rec.written();
    // Only the total is compared: an equal count is taken to mean that nothing is new. With
    // nothing learned and no file, 0 equals 0 and none is made.
    if (kept.entries.size() + kept.written.size() == kept_written_)
        return;
    kept_written_ = kept.entries.size() + kept.written.size();
    const std::string text = ppcrec::kept_text(kept);
    const std::string path = rec_entries_path();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (saver) {
        saver->queue(path, bytes, text.size());
    } else if (!write_file_atomic(path, bytes, text.size())) {
        log_("recompiler: couldn't write \"" + path + "\"\n");
        // Forgets the count, so the next build with anything to keep tries again.
        kept_written_ = 0;
    }
}

// Brings sound and scenes back to their starting state before a board reset. The game goes idle
// first, then the queued lines are drawn, and only then is the sound board touched.
void Game::reset_sound_and_scenes()
{
    wait_idle();
    // Lines queued by whole frames run outside finish_frame (the boot's
    // settling frames) are drawn from the board's tile memory, which the
    // reset that follows clears: they must be drawn first.
    tile_worker.finish();
    {
        std::unique_lock lock(sound_mutex);
        // The sound thread plays without holding the lock, so the lock alone is not enough:
        // sound_busy must be clear too. Holding the lock from there on keeps a new slice from
        // starting during the reset.
        sound_wake.wait(lock, [this] { return !sound_busy; });
        sound_out.clear();
        sound_bytes.clear();
        silent_packets.clear();
        sound.reset();
    }
    pending_samples.clear();
    const auto caches = scene_builder.cache_sizes();
    if (caches.rom || caches.ram || caches.rom_scans)
        scene_builder.clear_caches();
    scenes[0] = {};
    scenes[1] = {};
    frames_done = 0;
    // The next full frame then counts as the first, so it is not compared with a scene from before
    // the reset.
    full_frames = 0;
    two_frames = false;
}

}  // namespace host
