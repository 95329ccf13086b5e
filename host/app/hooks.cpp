/*
 * Connects the netcode's match to the running game, and holds small helpers for the chime, the CPU
 * notice and the Start button's name. install_game_hooks fills function objects that prepare the
 * game for a match, run its frames and carry its sound commands. A step made by match_step_job
 * runs on the game thread and leaves its result in a MatchStep, which collect_match_step reads
 * once that thread is idle. Sound bytes gathered through sound_out wait in PendingCommands until
 * merge_into puts them ahead of the frame's own.
 */
#include "host/app/hooks.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "host/game/boss_cheat.h"
#include "host/game/game.h"
#include "host/game/inputs.h"
#include "sound/sndp.h"
#include "ui/pages/pages.h"

namespace host {

namespace {

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Changes only the ASCII letters a to z, so the bytes of other UTF-8 characters pass through
// unharmed.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// The job holds `record` by reference, so the record must outlive it, while `step` and `word` are
// its own copies. It writes neither `handed` nor `record.word`; collect_match_step relies on both
// having been set elsewhere.
std::function<void()> match_step_job(MatchStep& record, std::function<bool(uint16_t)> step, uint16_t word)
{
    return [&record, step = std::move(step), word] {
        const auto start = std::chrono::steady_clock::now();
        const bool ran = step(word);
        record.ms = ms_between(start, std::chrono::steady_clock::now());
        record.ran = ran;
    };
}

bool collect_match_step(MatchStep& record, uint16_t& held, const std::function<void()>& wait_idle)
{
    if (!record.handed)
        return false;
    // `ran` is a plain field written by the game thread, so it may be read only after this wait.
    wait_idle();
    record.handed = false;
    // A frame that did not advance never used its word, so a Start or coin press in it would be
    // lost. Just those two bits are carried over; directions and other buttons are dropped.
    held = record.ran ? 0 : uint16_t(record.word.load() & (pad::START | pad::COIN));
    return record.ran;
}

void PendingCommands::merge_into(std::vector<uint8_t>& v, const std::function<void(std::vector<uint8_t>&)>& take)
{
    if (take)
        take(v);
    // With {1, 2} pending and {3, 4} taken, `v` becomes {1, 2, 3, 4}. Clearing afterwards keeps
    // the same commands from being sent again next frame.
    v.insert(v.begin(), bytes.begin(), bytes.end());
    bytes.clear();
}

// The hooks keep references to the game, the flag, the two backups, the pending commands and the
// marker, so all of these must outlive the hooks. `reset` and `slow` are copied, but the pointers
// inside `reset` must stay valid too. busy_frame and take_midi are not set here.
void install_game_hooks(LoopHooks& hooks, Game& game, bool& match_board, std::vector<uint8_t>& kept_backup,
                        std::vector<uint8_t>& kept_eeprom, MatchReset reset, PendingCommands& pending,
                        std::atomic<const char*>& marker, TestFrameMs slow)
{
    hooks.wait_idle = [&game, &marker] {
        marker.exchange("a match's start: waiting for the game's thread");
        game.wait_idle();
    };
    hooks.recompile = [&game, &marker] {
        marker.exchange("a match's start: recompiling");
        game.recompile_if_changed();
        marker.exchange("a match's start: its boot");
    };
    hooks.run_frame = [&game, slow](bool replay) {
        const uint64_t t0 = SDL_GetTicksNS();
        if (replay) {
            // A rollback re-run draws no tile lines.
            const bool lines = game.lines_on;
            game.lines_on = false;
            game.board.run_frame();
            game.lines_on = lines;
        } else {
            // A match's boot frames run without tile lines (reset_av clears
            // them); its own frames draw them again.
            game.lines_on = true;
            game.timed_frame_start();
            game.finish_frame(true, true);
        }
        double ms = slow.ms;
        if (ms > 0) {
            // With a period of 10, the first two seconds of each ten use alternate_ms and the
            // other eight use ms.
            if (slow.period > 0 && std::fmod(double(t0) / 1e9, slow.period) < 2)
                ms = slow.alternate_ms;
            // A re-run frame is given less time than a shown one: 20 ms becomes 8 ms.
            if (replay)
                ms *= 0.4;
            // Spins rather than sleeps, and counts from t0, so the frame's own work is part of the
            // time and a frame already slower gets no extra delay.
            while (double(SDL_GetTicksNS() - t0) / 1e6 < ms) {
            }
        }
    };
    hooks.reset_av = [&game, &match_board, &kept_backup, &kept_eeprom, reset, &marker] {
        marker.exchange("a match's start: the sound and the pictures reset");
        // match_board doubles as the sign that the copies are taken. Copying again during a match
        // would replace the player's memories with the match's.
        if (!match_board) {
            // The player's own memories, put back at shut-down; a second call
            // in the same match keeps the first copy.
            kept_backup = game.board.backup;
            kept_eeprom.assign(reinterpret_cast<const uint8_t*>(game.board.eeprom.words),
                               reinterpret_cast<const uint8_t*>(game.board.eeprom.words) +
                                   sizeof game.board.eeprom.words);
            match_board = true;
        }
        // Each pointer in `reset` is optional, and a null one leaves that piece of state out of
        // the reset.
        if (reset.frame_in_flight)
            *reset.frame_in_flight = false;
        if (reset.pause_pending)
            *reset.pause_pending = false;
        if (reset.paused)
            *reset.paused = false;
        if (FrameInputs* in = reset.inputs) {
            in->test_menu = false;
            in->test_menu_frames = in->service_frames = in->test_frames = 0;
            in->down_held[0] = in->down_held[1] = in->start_held[0] = in->start_held[1] = false;
        }
        // boss_on is asked at each reset, so the choice follows the identity in use when the match
        // starts; with no callback the value is 0.
        game.zelvra_select.exchange(reset.boss_on && reset.boss_on() ? 3 : 0);
        game.reset_sound_and_scenes();
        // The match's boot frames, run whole by the adapter, queue no tile lines.
        game.lines_on = false;
    };
    // These bytes are only collected here; they join a frame's commands when merge_into next runs.
    hooks.sound_out = [&pending](const std::vector<uint8_t>& bytes) { pending.append(bytes); };
    hooks.sound_push = [&game](const std::vector<uint8_t>& bytes) { game.push_silent_packet(bytes); };
    // The frames still waiting for the sound thread, not the frames handed
    // over in all: a watcher catching up waits while this is above its
    // allowance, and a count that only grows would hold its replay for good.
    hooks.sound_count = [&game] {
        // The queue is shared with the sound thread, so even its size is read under the lock.
        std::lock_guard lock(game.sound_mutex);
        return uint64_t(game.silent_packets.size());
    };
    // A watcher far behind skips the sound chips' effects while it catches up.
    hooks.skip_dsp = [](bool skip) { g_sndp_dsp_skip.store(skip, std::memory_order_relaxed); };
}

std::vector<int16_t> scaled_samples(const std::vector<int16_t>& samples, float volume)
{
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Clamping comes before the cast because converting an out-of-range float to int16_t is
        // undefined. At volume 1.5 a sample of 30000 would be 45000 and becomes 32767; at 0.5 a
        // sample of -3 gives -1.5 and becomes -1.
        const float v = std::clamp(float(samples[i]) * volume, -32768.0f, 32767.0f);
        out[i] = int16_t(std::trunc(v));
    }
    return out;
}

void play_chime(SDL_AudioStream*& stream, SDL_Window* window, const std::vector<int16_t>& samples, int rate,
                float volume)
{
    // The flash comes before the volume test, so a player who has muted the chime still sees that
    // a match was found.
    if (window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS))
        SDL_FlashWindow(window, SDL_FLASH_UNTIL_FOCUSED);
    if (volume <= 0 || samples.empty() || rate <= 0)
        return;
    if (!stream) {
        // Two channels, so the samples are left and right in turn. The stream keeps the rate of
        // the call that opened it.
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, rate};
        stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
        // The caller's pointer stays null after a failure, so the next chime tries to open the
        // device again.
        if (!stream)
            return;
        // SDL opens the device of such a stream paused; without this nothing would be heard.
        SDL_ResumeAudioStreamDevice(stream);
    }
    const std::vector<int16_t> scaled = scaled_samples(samples, volume);
    SDL_ClearAudioStream(stream);
    SDL_PutAudioStreamData(stream, scaled.data(), int(scaled.size() * sizeof(int16_t)));
}

tr::line notice_line(bool cut, const tr::line& why, const tr::line& todo)
{
    return tr::line(cut ? tr::CPU_NOTICE_CUT : tr::CPU_NOTICE, {{"why", why}, {"todo", todo}});
}

std::string start_button_name_for(int b, const char* pad_name, int type)
{
    if (b == SDL_GAMEPAD_BUTTON_START) {
        // The name is tested before the type, so a Steam Deck gets its own label whatever type SDL
        // reports for it.
        if (pad_name && std::strstr(pad_name, "Steam Deck"))
            return "MENU";
        // This range and the PlayStation one below rely on SDL numbering the types of a family in
        // a row.
        if (type >= SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && type <= SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR)
            return "+";
        if (type >= SDL_GAMEPAD_TYPE_PS3 && type <= SDL_GAMEPAD_TYPE_PS5)
            return "OPTIONS";
        if (type == SDL_GAMEPAD_TYPE_XBOXONE)
            return "MENU";
        return "START";
    }
    // 100 and 101 are this program's own numbers for the triggers, so they must be caught before
    // the cast to an SDL button.
    if (b == 100)
        return "LT";
    if (b == 101)
        return "RT";
    const char* name = SDL_GetGamepadStringForButton(SDL_GamepadButton(b));
    // SDL's own name in capitals, so "back" reads "BACK"; a button without a name falls back to
    // "START".
    return upper(name && *name ? name : "START");
}

std::string start_button_name(int start_key, int start_button, SDL_Gamepad* pad)
{
    // Without a pad, or with no button bound, the keyboard binding is what the player can press.
    if (!pad || start_button == -1)
        return upper(key_name_text(start_key));
    return start_button_name_for(start_button, SDL_GetGamepadName(pad), int(SDL_GetGamepadType(pad)));
}

}  // namespace host
