/*
 * Brings the game from a board reset to a playable state, at start-up and again for a restart.
 * boot_game applies the patches, resets the board, and runs frames until the game has written its
 * coin setting, which may then be changed and followed by a second reset. After that the boot is
 * either left to be seen or run through unseen, and the versus count and seed are set. The
 * switches parsed from the environment travel in Boot along with the settings. restart_game puts a
 * save and the shell's two hooks around the same sequence.
 */
#include "host/game/boot.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"
#include "host/game/boot_coins.h"
#include "host/game/game.h"
#include "network/adapter/start_blob.h"
#include "settings/settings.h"

namespace host {

namespace {

// The game sets up its coin settings within this many frames of a reset.
constexpr int SETTLING_FRAMES = 300;
// The boot-state byte reads this once the power-on sequence is over.
constexpr int BOOT_DONE = 16;
// Frames the boot still runs after that, so the attract screen has begun.
constexpr int AFTER_BOOT_DONE = 12;

int ram_byte(const hdn::Halden& board, uint32_t a)
{
    return hdn::guest_byte(board.ram, a);
}

// Opening or reading the random device can throw; the low 32 bits of the steady clock then serve
// as the seed, so a boot does not fail for want of one.
uint32_t fresh_seed()
{
    try {
        std::random_device device("/dev/urandom");
        return device();
    } catch (const std::exception&) {
        return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// The whole text is one number in `base` (0: C's prefixes), no sign.
bool parse_unsigned(const char* text, int base, unsigned long long& out)
{
    // strtoull would accept a minus sign and wrap the value, turning "-1" into the largest number.
    if (!text || !*text || *text == '-' || *text == '+' || *text == ' ')
        return false;
    // Overflow is reported through errno, which strtoull does not clear on success, so an older
    // error would look like a failure here.
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text, &end, base);
    // The end must be the text's own end: "12x" stops at the "x" and is refused.
    return errno == 0 && end && *end == '\0' && end != text;
}

}  // namespace

bool pc_way(const settings::Settings& settings)
{
    return !settings.arcade_mode;
}

bool parse_quit_after(const char* text, long long& frames)
{
    unsigned long long v = 0;
    // A larger value would not fit the signed result, where -1 stands for no limit.
    if (!parse_unsigned(text, 10, v) || v > static_cast<unsigned long long>(INT64_MAX))
        return false;
    frames = static_cast<long long>(v);
    return true;
}

bool parse_versus_count(const char* text, int& count)
{
    unsigned long long v = 0;
    if (!parse_unsigned(text, 10, v) || v > 15)
        return false;
    count = static_cast<int>(v);
    return true;
}

bool parse_seed(const char* text, uint32_t& seed)
{
    unsigned long long v = 0;
    // The parsed type is wider than 32 bits, so a value too large is seen and refused instead of
    // being cut to its low bits.
    if (!parse_unsigned(text, 0, v) || v > 0xFFFFFFFFull)
        return false;
    seed = static_cast<uint32_t>(v);
    return true;
}

BootSwitches BootSwitches::from_environment(const std::function<void(const std::string&)>& log)
{
    BootSwitches s;
    auto refused = [&](const char* name, const char* value, const char* wanted) {
        if (log)
            log(std::string(name) + " = \"" + value + "\" ignored: " + wanted + "\n");
    };
    // The parsers write their result only on success, so a refused value leaves the default in
    // place.
    if (const char* v = std::getenv("KX3_QUIT_AFTER"); v && !parse_quit_after(v, s.quit_after))
        refused("KX3_QUIT_AFTER", v, "a number of frames, 0 or more");
    if (const char* v = std::getenv("KX3_VERSUS_COUNT"); v && !parse_versus_count(v, s.versus_count))
        refused("KX3_VERSUS_COUNT", v, "a number from 0 to 15");
    if (const char* v = std::getenv("KX3_SEED"); v) {
        // Every 32-bit value is a possible seed, 0 included, so a separate flag has to say whether
        // one was given.
        s.seed_given = parse_seed(v, s.seed);
        if (!s.seed_given)
            refused("KX3_SEED", v, "a 32-bit number (decimal, 0x hexadecimal or 0 octal)");
    }
    return s;
}

Boot::Boot(Game& game, settings::Settings& settings, Log log) : game(game), settings(settings), log(std::move(log))
{
    // The parameter of the same name has been moved from by now, so the member must be named
    // through `this`.
    if (!this->log)
        this->log = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
}

namespace {

// With `explicit_only`, values not given by the switches are left as the game has them; otherwise
// they are drawn at random. The two are independent: a given seed can go with a random versus
// count.
void seed_the_game(Boot& boot, bool explicit_only)
{
    hdn::Halden& board = boot.game.board;
    if (boot.switches.versus_count >= 0)
        kx3net::set_versus_count(board, static_cast<uint32_t>(boot.switches.versus_count));
    else if (!explicit_only)
        kx3net::set_versus_count(board, kx3net::random_versus_count());
    if (boot.switches.seed_given)
        kx3net::set_random_seed(board, boot.switches.seed);
    else if (!explicit_only)
        kx3net::set_random_seed(board, fresh_seed());
}

}  // namespace

void boot_game(Boot& boot)
{
    Game& game = boot.game;
    hdn::Halden& board = game.board;
    const hdn::Profile& profile = *board.profile;
    const bool pc = pc_way(boot.settings);
    game.frame_limit = boot.switches.quit_after;

    board.debug_mode = false;  // the input step sets it again from the settings
    game.wait_idle();

    if (pc) {
        if (board.hide_free_play_text() != 2)
            boot.log("not the data known: the FREE PLAY notices stay\n");
    } else {
        board.show_free_play_text();
    }

    int zelvra = 0;
    // All three conditions must hold. During a match the cheat is taken off even when the setting
    // asks for it.
    if (boot.settings.cheat_zelvra != 0 && profile.zelvra && !game.held_by_match()) {
        if (board.set_zelvra(true, true, false) == 0)
            boot.log("not the program known: no Zelvra on the select\n");
        zelvra = board.zelvra_patches.empty() ? 0 : 3;
    } else {
        if (boot.settings.cheat_zelvra != 0 && !profile.zelvra)
            boot.log("Zelvra on the select: not available in this version\n");
        board.set_zelvra(false, false, false);
    }
    game.zelvra_select.exchange(zelvra);

    game.recompile_if_changed();
    game.reset_sound_and_scenes();
    board.reset();

    // The game reads its coin setting from backup RAM a few frames into its
    // start-up; a blank memory gets the game's defaults first.
    for (int n = 0; n < SETTLING_FRAMES && !(profile.coin_byte && coin_setting_ready(board)); ++n)
        board.run_frame();
    // True whenever the game held a valid setting, even if no byte changed, so the second reset is
    // the usual case. If none appeared within the settling frames, the boot goes on from those
    // frames without another reset.
    if (apply_coin_setting(board, pc, boot.settings, boot.settings_changed, boot.log)) {
        game.reset_sound_and_scenes();
        board.reset();
    }

    boot.boot_frames = 0;
    if (!pc || boot.show_boot || boot.scripted) {
        // The boot is seen; only a test's own versus count and seed are set.
        seed_the_game(boot, true);
        return;
    }

    const auto start = std::chrono::steady_clock::now();
    game.lines_on = false;
    // With a boot mark to watch, the limit is only a fallback and is doubled; without one it is
    // the exact number of frames.
    uint64_t limit = static_cast<uint64_t>(profile.versus_boot_frames) * (profile.boot_mark_addr ? 2 : 1);
    bool done_seen = false;
    for (uint64_t frame = 0; frame < limit; ++frame) {
        game.timed_frame_start();
        game.finish_frame(false, false);
        // Samples of the unseen frames are dropped as they come, so they do not pile up.
        game.pending_samples.clear();
        ++boot.boot_frames;
        if (!done_seen && profile.boot_mark_addr && ram_byte(board, profile.boot_mark_addr) == BOOT_DONE) {
            done_seen = true;
            // If the mark is seen in frame 400 the limit becomes 413, and frames 401 to 412 still
            // run. `done_seen` keeps later frames from moving the limit again.
            limit = frame + 1 + AFTER_BOOT_DONE;
        }
    }
    game.lines_on = true;

    seed_the_game(boot, false);
    char line[80];
    std::snprintf(line, sizeof line, "boot: %llu frames in %.2f s, unseen\n",
                  static_cast<unsigned long long>(boot.boot_frames),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    boot.log(line);
    // What the boot sent to the interpreter is compiled before the game.
    game.recompile_if_changed();
}

bool restart_game(Boot& boot)
{
    if (boot.game.held_by_match()) {
        boot.log("(no restart: an online match's board)\n");
        return false;
    }
    if (boot.before_restart)
        boot.before_restart();
    // Saved before the boot, which resets the board and may write the coin setting into backup
    // RAM.
    boot.game.save_nvram(false);
    boot_game(boot);
    if (boot.after_restart)
        boot.after_restart();
    boot.log("the game restarted\n");
    return true;
}

}  // namespace host
