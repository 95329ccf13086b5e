// The demo game's ROM set on the board: it loads from the packed zips like
// the game's set, runs the same on every board and on the recompiler, draws
// moving tile layers and a 3D scene, sends sound commands the sound board
// plays, answers the controls and keeps its high score across a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "board/halden.h"
#include "board/romset.h"
#include "cpu/ppcrec/rec.h"
#include "demo_set.h"
#include "demo_world.h"
#include "sound/sound_board.h"
#include "video/png.h"
#include "video/raster/raster.h"
#include "video/scene/scene_builder.h"
#include "video/tiles/tile_gen.h"

namespace {

namespace fs = std::filesystem;
using Input = hdn::Controls::Input;

// The demo's sets, packed once per process by the same call kx3_pack makes,
// in a folder removed when the process ends.
struct Sets {
    std::string folder;
    Sets()
    {
        char tmpl[] = "/tmp/kx3_demo_XXXXXX";
        std::string error;
        if (mkdtemp(tmpl))
            folder = tmpl;
        if (folder.empty() || !demo::write_sets(folder, error))
            ADD_FAILURE() << "cannot pack the demo: " << error;
    }
    ~Sets()
    {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

const std::string& sets_folder()
{
    static const Sets sets;
    return sets.folder;
}

uint32_t var(const hdn::Halden& b, int word) { return b.peek32(0xA0000 + 4 * word); }
int32_t signed_var(const hdn::Halden& b, int word) { return int32_t(var(b, word)); }

std::unique_ptr<hdn::Halden> load(const hdn::Profile* profile = hdn::KX3_TAV)
{
    auto b = std::make_unique<hdn::Halden>();
    b->profile = profile;
    std::string error;
    const std::string zip = sets_folder() + (profile == hdn::KX3_BN ? "/kx3bn.zip" : "/kx3.zip");
    if (!b->load(zip, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    b->rtc_time = 1700000000;
    b->power_on();
    return b;
}

// Runs frames, holding `held` inputs of player p for the first `hold` of them.
void frames(hdn::Halden& b, int n, std::initializer_list<std::pair<Input, int>> held = {}, int hold = 1)
{
    for (int i = 0; i < n; ++i) {
        for (auto [k, p] : held)
            b.controls.at(k, p) = i < hold ? 1 : 0;
        b.run_frame();
        ASSERT_FALSE(b.cpu.failed) << b.cpu.message;
    }
}

std::unique_ptr<hdn::Halden> booted()
{
    auto b = load();
    if (b)
        frames(*b, 3);
    return b;
}

TEST(Demo, SetsLoadThroughTheRomSetReaderForBothEditions)
{
    for (const char* name : {"kx3.zip", "kx3bn.zip"}) {
        const std::string zip = sets_folder() + "/" + name;
        ASSERT_TRUE(fs::exists(zip)) << zip;
        const hdn::Profile* profile = std::string(name) == "kx3.zip" ? hdn::KX3_TAV : hdn::KX3_BN;
        romset::Roms roms = romset::load(zip, *profile);
        ASSERT_TRUE(roms.ok) << name << ": " << roms.error;
        // The sound program's reset vectors, each 68000 word low byte first:
        // the stack at 0x000FF000.
        EXPECT_EQ(roms.sound_rom[0], 0x0F);
        EXPECT_EQ(roms.sound_rom[1], 0x00);
        EXPECT_EQ(roms.sound_rom[2], 0x00);
        EXPECT_EQ(roms.sound_rom[3], 0xF0);
        auto sets = romset::sets_in(zip);
        EXPECT_NE(std::find(sets.begin(), sets.end(), profile), sets.end()) << name;
    }
    for (const hdn::Profile* p : {hdn::KX3_TAV, hdn::KX3_BN}) {
        auto b = load(p);
        ASSERT_TRUE(b);
        frames(*b, 3);
        EXPECT_EQ(var(*b, DEMO_BOOTED), DEMO_BOOT_MARK) << p->set;
        EXPECT_EQ(var(*b, DEMO_FRAMES), 2u) << p->set;  // the first frame has no vertical blank
    }
}

TEST(Demo, RunsAlikeOnTwoBoardsAndOnTheRecompiler)
{
    auto a = load(), b = load(), c = load();
    ASSERT_TRUE(a && b && c);
    for (auto* x : {a.get(), b.get(), c.get()})
        x->run_frame();
    ppcrec::Rec rec;
    const uint32_t entry = 0;
    ppcrec::Stats stats;
    ASSERT_TRUE(rec.build(c->cpu, c->program_image(), &entry, 1, &stats));
    EXPECT_GT(stats.native, 100u);
    c->cpu.recompiler = &rec;
    for (int f = 0; f < 150; ++f) {
        // The same scripted play on every board: coin, start, the joystick, punches.
        for (auto* x : {a.get(), b.get(), c.get()}) {
            x->controls.at(Input::COIN, 0) = f == 5;
            x->controls.at(Input::START, 0) = f == 10;
            x->controls.at(Input::RIGHT, 0) = f > 20 && f < 60;
            x->controls.at(Input::UP, 1) = f > 30 && f < 50;
            x->controls.at(Input::PUNCH, 0) = f % 16 == 8;
            x->run_frame();
        }
        ASSERT_EQ(a->ram_hash(), b->ram_hash()) << "frame " << f;
        ASSERT_EQ(a->ram_hash(), c->ram_hash()) << "frame " << f;
    }
    ASSERT_FALSE(c->cpu.failed) << c->cpu.message;
    EXPECT_EQ(a->cpu.cycles_total, c->cpu.cycles_total);
    EXPECT_GT(var(*a, DEMO_SCORE), 0u);
    c->cpu.recompiler = nullptr;
}

TEST(Demo, ControlsMoveThePlayerAndCoinsBuyAGame)
{
    auto b = booted();
    ASSERT_TRUE(b);
    EXPECT_EQ(var(*b, DEMO_CREDITS), 0u);
    // Two coins, one in each slot; a coin held down counts once.
    frames(*b, 4, {{Input::COIN, 0}}, 3);
    frames(*b, 2, {{Input::COIN, 1}}, 1);
    EXPECT_EQ(var(*b, DEMO_COINS), 2u);
    EXPECT_EQ(var(*b, DEMO_CREDITS), 2u);
    // Start spends one credit.
    frames(*b, 2, {{Input::START, 0}}, 1);
    EXPECT_EQ(var(*b, DEMO_PLAYING), 1u);
    EXPECT_EQ(var(*b, DEMO_CREDITS), 1u);

    struct Case {
        Input input;
        int player;
        int word;
        int32_t per_frame;
    };
    const Case cases[] = {
        {Input::RIGHT, 0, DEMO_P1_Y, 2}, {Input::LEFT, 0, DEMO_P1_Y, -2}, {Input::UP, 0, DEMO_P1_X, 2},
        {Input::DOWN, 0, DEMO_P1_X, -2}, {Input::UP, 1, DEMO_P2_X, 1},    {Input::LEFT, 1, DEMO_P2_Y, -1},
    };
    for (const Case& c : cases) {
        int32_t before = signed_var(*b, c.word);
        frames(*b, 11, {{c.input, c.player}}, 10);
        EXPECT_EQ(signed_var(*b, c.word) - before, 10 * c.per_frame) << "input " << c.input << " player " << c.player;
    }
    // Held against the edge, the box stops there.
    frames(*b, 100, {{Input::RIGHT, 0}}, 100);
    EXPECT_EQ(signed_var(*b, DEMO_P1_Y), DEMO_MAX_COORD);
    // Each punch and kick pressed scores once, however long it is held.
    uint32_t score = var(*b, DEMO_SCORE);
    frames(*b, 6, {{Input::PUNCH, 0}}, 5);
    frames(*b, 2, {{Input::KICK, 0}}, 1);
    EXPECT_EQ(var(*b, DEMO_SCORE) - score, 60u);
    // The read controls are kept as the hardware shows them (active low).
    frames(*b, 1, {{Input::GUARD, 1}}, 1);
    EXPECT_EQ((var(*b, DEMO_CONTROLS) >> 8) & 0xFF, 0xFBu);
}

// Guest byte a of main RAM or backup RAM (both hold guest words in host order).
uint8_t byte_at(const std::vector<uint8_t>& mem, uint32_t a) { return mem[a ^ 3]; }

TEST(Demo, KeepsItsStateWhereTheEditionsProfilesLook)
{
    for (const hdn::Profile* p : {hdn::KX3_TAV, hdn::KX3_BN}) {
        EXPECT_EQ(p->game_state_addr, DEMO_GAME_STATE) << p->set;
        EXPECT_EQ(p->boot_mark_addr, DEMO_BOOT_MARK_BYTE) << p->set;
        EXPECT_EQ(p->p1_wins_addr, DEMO_P1_WINS) << p->set;
        EXPECT_EQ(p->p2_wins_addr, DEMO_P2_WINS) << p->set;
        EXPECT_EQ(p->match_state_addr, DEMO_MATCH_STATE) << p->set;
        EXPECT_EQ(p->seed_addr, DEMO_SEED) << p->set;
        EXPECT_EQ(p->coin_byte, DEMO_COIN_BYTE) << p->set;
        EXPECT_EQ(p->coin_byte_2, DEMO_COIN_BYTE_2) << p->set;
        EXPECT_EQ(p->free_play_byte, DEMO_FREE_PLAY_BYTE) << p->set;
    }
    // A blank backup RAM gets one coin a credit; free play (27) starts a
    // game without a coin.
    struct Case {
        uint8_t coin_setting;  // 0: left blank
        uint8_t coin_after, free_play, state_after_start, credits_after_start;
    };
    const Case cases[] = {{0, 1, 0, 1, 0}, {3, 3, 0, 1, 0}, {27, 27, 1, 4, 0}, {40, 1, 0, 1, 0}};
    // One board restarted for each case (a load costs more than a reset).
    auto b = load();
    ASSERT_TRUE(b);
    for (const Case& c : cases) {
        std::fill(b->backup.begin(), b->backup.end(), 0);
        b->backup[DEMO_COIN_BYTE ^ 3] = c.coin_setting;
        b->reset();
        frames(*b, 3);
        EXPECT_EQ(byte_at(b->ram, DEMO_BOOT_MARK_BYTE), 16);
        EXPECT_EQ(byte_at(b->ram, DEMO_GAME_STATE), 1);
        EXPECT_EQ(byte_at(b->backup, DEMO_COIN_BYTE), c.coin_after) << int(c.coin_setting);
        EXPECT_EQ(byte_at(b->backup, DEMO_FREE_PLAY_BYTE), c.free_play) << int(c.coin_setting);
        const uint32_t seed = b->peek32(DEMO_SEED);
        frames(*b, 2, {{Input::START, 0}}, 1);
        EXPECT_NE(b->peek32(DEMO_SEED), seed);
        EXPECT_EQ(byte_at(b->ram, DEMO_GAME_STATE), c.state_after_start) << int(c.coin_setting);
        EXPECT_EQ(var(*b, DEMO_CREDITS), c.credits_after_start);
    }
}

// Guest byte o of the program block as the board loaded it.
uint8_t block_byte(const hdn::Halden& b, uint32_t o) { return b.program_rom[(b.profile->program_offset + o) ^ 3]; }

std::string block_text(const hdn::Halden& b, uint32_t o, size_t n)
{
    std::string t;
    for (size_t i = 0; i < n; ++i)
        t += char(block_byte(b, o + uint32_t(i)));
    return t;
}

uint32_t block_word(const hdn::Halden& b, uint32_t o)
{
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i)
        w = w << 8 | block_byte(b, o + i);
    return w;
}

// A match's boot hides the game's free-play notice and refuses a program
// without it: the packed sets carry it where each edition's program keeps
// it, the patch applies and goes back exactly, and the demo still boots.
TEST(Demo, TheSetsCarryTheGamesFreePlayNoticeInBothEditions)
{
    struct Case {
        const hdn::Profile* profile;
        uint32_t press_start, free_play, credit, check, call, call_word;
    } cases[] = {
        {hdn::KX3_TAV, 0x7CACA, 0x7CAE0, 0x7CAF6, 0x7CB50, 0x4E9C0, 0x4BFE4941},
        {hdn::KX3_BN, 0x82CBA, 0x82CD0, 0x82CE6, 0x82D50, 0x5419C, 0x4BFE3E61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile->set);
        auto b = load(c.profile);
        ASSERT_TRUE(b);
        EXPECT_EQ(block_text(*b, c.press_start, 21), "PRESS START BUTTON   ");
        EXPECT_EQ(block_text(*b, c.free_play, 21), "     FREE PLAY       ");
        EXPECT_EQ(block_text(*b, c.credit, 6), "CREDIT");
        EXPECT_EQ(block_word(*b, c.check), 0x4018u);
        EXPECT_EQ(block_word(*b, c.call), c.call_word);

        const std::vector<uint8_t> loaded = b->program_rom;
        ASSERT_EQ(b->hide_free_play_text(), 2u);
        EXPECT_EQ(block_text(*b, c.free_play, 21), std::string(21, ' '));
        EXPECT_EQ(block_word(*b, c.call), 0x60000000u);
        b->power_on();
        frames(*b, 3);
        EXPECT_EQ(var(*b, DEMO_BOOTED), DEMO_BOOT_MARK);
        b->show_free_play_text();
        EXPECT_EQ(b->program_rom, loaded);
    }
}

TEST(Demo, TileLayersScrollAndTheHudShowsTheScore)
{
    auto b = booted();
    ASSERT_TRUE(b);
    video::TileGen gen;
    b->on_line = [&](unsigned line) {
        if (line == 0)
            gen.clear();
        uint32_t regs[64];
        std::memcpy(regs, b->tile_regs, sizeof regs);
        gen.line(*b, line, regs);
    };
    frames(*b, 2);
    const std::vector<uint32_t> back = gen.back, front = gen.front;
    // Layer 2 on the left of the top half scrolls line by line: its lines
    // differ from each other and from the frame before.
    EXPECT_NE(gen.scroll.x[2][10], gen.scroll.x[2][30]);
    frames(*b, 5);
    EXPECT_NE(gen.back, back);
    EXPECT_EQ(gen.front, front) << "the HUD stays put while nothing scores";
    // The back layers fill the picture; the HUD covers only its rows.
    size_t back_pixels = 0, front_pixels = 0;
    for (size_t i = 0; i < gen.back.size(); ++i) {
        back_pixels += gen.back[i] >= 0x1000000u;
        front_pixels += gen.front[i] >= 0x1000000u;
    }
    EXPECT_EQ(back_pixels, gen.back.size());
    EXPECT_GT(front_pixels, 200u);
    EXPECT_LT(front_pixels, gen.front.size() / 10);
    // Split: chunks of layer 2 on the left of the top half, layer 3 on its right.
    EXPECT_GT(gen.scroll.back_chunks[2], 0);
    EXPECT_GT(gen.scroll.back_chunks[3], 0);
    b->on_line = nullptr;
}

TEST(Demo, TheSceneHoldsBothViewportsAndTheirModels)
{
    auto b = booted();
    ASSERT_TRUE(b);
    frames(*b, 2);
    video::SceneBuilder builder;
    video::Scene first, later;
    builder.build(*b, first);
    ASSERT_EQ(first.viewports.size(), 2u);
    std::set<uint32_t> main_models, inset_models;
    for (const auto& m : first.viewports[0].models)
        main_models.insert(m.address & 0xFFFFFF);
    for (const auto& m : first.viewports[1].models)
        inset_models.insert(m.address & 0xFFFFFF);
    EXPECT_EQ(main_models, (std::set<uint32_t>{DEMO_FLOOR_MODEL, DEMO_CUBE_MODEL, DEMO_PLAYER_MODEL}));
    EXPECT_EQ(inset_models, (std::set<uint32_t>{DEMO_GEM_MODEL}));
    for (const auto& vp : first.viewports)
        for (const auto& m : vp.models)
            EXPECT_FALSE(m.meshes->empty()) << "model " << std::hex << m.address;
    // The camera moves and the cube spins.
    frames(*b, 10);
    builder.build(*b, later);
    ASSERT_EQ(later.viewports.size(), 2u);
    EXPECT_NE(first.viewports[0].models[0].matrix, later.viewports[0].models[0].matrix);
    // Both textures were uploaded.
    EXPECT_NE(b->texture_ram[0], 0);
    EXPECT_NE(b->texture_ram[DEMO_TEX_STRIPES], 0);
}

// Frequency of a channel from its rising zero crossings.
double pitch(const std::vector<int16_t>& out, size_t skip_pairs)
{
    int crossings = 0, prev = 0;
    size_t n = 0;
    for (size_t i = 2 * skip_pairs; i < out.size(); i += 2, ++n) {
        if (prev < 0 && out[i] >= 0)
            ++crossings;
        prev = out[i];
    }
    return n ? crossings * 44100.0 / double(n) : 0;
}

int peak(const std::vector<int16_t>& out)
{
    int p = 0;
    for (int16_t s : out)
        p = std::max(p, std::abs(int(s)));
    return p;
}

TEST(Demo, SoundCommandsBecomeNotesOnBothChips)
{
    auto b = booted();
    ASSERT_TRUE(b);
    frames(*b, 2, {{Input::COIN, 0}}, 1);
    frames(*b, 2, {{Input::START, 0}}, 1);
    const std::vector<uint8_t> sent(b->midi_queue.begin(), b->midi_queue.end());
    const std::vector<uint8_t> want = {DEMO_SND_BOOT_0, DEMO_SND_BOOT_1, DEMO_SND_DSP, DEMO_SND_COIN, DEMO_SND_START};
    EXPECT_EQ(sent, want);
    EXPECT_EQ(var(*b, DEMO_SOUND_SENT), want.size());

    // Each command alone on a sound board running the set's sound program.
    // The driver's wave is 32 samples long, so a note at octave k sounds at
    // 44,100 / 32 x 2^k Hz.
    struct Case {
        uint8_t command;
        double hz;  // 0: only heard, not pitched
    };
    const Case cases[] = {{DEMO_SND_BOOT_0, 1378.125}, {DEMO_SND_BOOT_1, 1378.125}, {DEMO_SND_COIN, 2756.25},
                          {DEMO_SND_START, 2756.25},   {DEMO_SND_KICK, 689.0625},   {DEMO_SND_DSP, 0}};
    for (const Case& c : cases) {
        SoundBoard sound;
        sound.attach(&b->sound_rom, &b->sample_rom);
        sound.reset();
        std::vector<int16_t> out;
        sound.run(0.05, out);
        ASSERT_LT(peak(out), 4) << "silent before any command";
        sound.midi_in(c.command);
        out.clear();
        sound.run(0.25, out);
        EXPECT_GT(peak(out), 500) << "command " << std::hex << int(c.command);
        if (c.hz > 0) {
            EXPECT_NEAR(pitch(out, 2205), c.hz, c.hz * 0.01) << "command " << std::hex << int(c.command);
        }
    }
}

TEST(Demo, HighScoreSurvivesARestartFromBackupRamOrEeprom)
{
    std::vector<uint8_t> backup;
    uint16_t eeprom[64];
    {
        auto b = booted();
        ASSERT_TRUE(b);
        EXPECT_EQ(var(*b, DEMO_HI_FROM), 0u) << "a blank board has no high score";
        frames(*b, 2, {{Input::COIN, 0}}, 1);
        frames(*b, 2, {{Input::START, 0}}, 1);
        for (int i = 0; i < 3; ++i)
            frames(*b, 2, {{Input::KICK, 0}}, 1);
        frames(*b, DEMO_GAME_FRAMES);
        EXPECT_EQ(var(*b, DEMO_PLAYING), 0u);
        EXPECT_EQ(var(*b, DEMO_HISCORE), 150u);
        EXPECT_EQ(byte_at(b->ram, DEMO_P1_WINS), 1) << "a game with a new high score";
        EXPECT_EQ(byte_at(b->ram, DEMO_MATCH_STATE) & 3, 2);
        backup = b->backup;
        std::memcpy(eeprom, b->eeprom.words, sizeof eeprom);
    }
    struct Case {
        bool keep_backup, keep_eeprom;
        uint32_t from, hiscore;
    };
    const Case cases[] = {
        {true, true, DEMO_FROM_BACKUP | DEMO_FROM_EEPROM, 150},
        {true, false, DEMO_FROM_BACKUP, 150},
        {false, true, DEMO_FROM_EEPROM, 150},
        {false, false, 0, 0},
    };
    // One board restarted for each case, its memories kept or blank.
    auto b = load();
    ASSERT_TRUE(b);
    const std::vector<uint8_t> blank_backup(backup.size(), 0);
    const hdn::Eeprom blank_eeprom;
    for (const Case& c : cases) {
        b->backup = c.keep_backup ? backup : blank_backup;
        std::memcpy(b->eeprom.words, c.keep_eeprom ? eeprom : blank_eeprom.words, sizeof eeprom);
        b->reset();
        frames(*b, 3);
        EXPECT_EQ(var(*b, DEMO_HI_FROM), c.from) << c.keep_backup << c.keep_eeprom;
        EXPECT_EQ(var(*b, DEMO_HISCORE), c.hiscore) << c.keep_backup << c.keep_eeprom;
    }
    // A torn backup copy (the score without its check) is not taken.
    b->backup = backup;
    std::memcpy(b->eeprom.words, blank_eeprom.words, sizeof eeprom);
    b->backup[DEMO_BACKUP_CHECK ^ 3] ^= 1;
    b->reset();
    frames(*b, 3);
    EXPECT_EQ(var(*b, DEMO_HI_FROM), 0u);
}

// Draws the demo's picture (the tile layers around the 3D picture) after
// some frames of play into KX3_DEMO_PNG, when it is set, for a look.
TEST(Demo, DrawsAPicture)
{
    auto b = booted();
    ASSERT_TRUE(b);
    video::TileGen gen;
    b->on_line = [&](unsigned line) {
        if (line == 0)
            gen.clear();
        uint32_t regs[64];
        std::memcpy(regs, b->tile_regs, sizeof regs);
        gen.line(*b, line, regs);
    };
    frames(*b, 2, {{Input::COIN, 0}}, 1);
    frames(*b, 2, {{Input::START, 0}}, 1);
    frames(*b, 2, {{Input::KICK, 0}}, 1);
    frames(*b, 40, {{Input::RIGHT, 0}, {Input::UP, 0}}, 30);
    b->on_line = nullptr;
    video::SceneBuilder builder;
    video::Scene scene;
    builder.build(*b, scene);
    video::Raster raster;
    raster.resize(496, 384, 0);
    raster.render(scene, b->texture_ram.data());
    std::vector<uint8_t> rgba(size_t(496) * 384 * 4);
    raster.to_premultiplied(rgba.data(), 496 * 4, 1);
    video::png::Image image;
    image.width = 496, image.height = 384;
    image.rgba.resize(rgba.size());
    size_t drawn3d = 0;
    for (size_t i = 0; i < size_t(496) * 384; ++i) {
        uint32_t v = gen.back[i] >= 0x1000000u ? gen.back[i] : 0xFF000000u;
        const uint8_t* p = &rgba[4 * i];
        if (p[3]) {
            ++drawn3d;
            const unsigned a = p[3];  // premultiplied over the back layers
            uint32_t mixed = 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                unsigned under = (v >> (16 - 8 * c)) & 0xFF;
                mixed |= std::min(255u, p[c] + under * (255 - a) / 255) << (16 - 8 * c);
            }
            v = mixed;
        }
        if (gen.front[i] >= 0x1000000u)
            v = gen.front[i];
        image.rgba[4 * i] = uint8_t(v >> 16);
        image.rgba[4 * i + 1] = uint8_t(v >> 8);
        image.rgba[4 * i + 2] = uint8_t(v);
        image.rgba[4 * i + 3] = 255;
    }
    EXPECT_GT(drawn3d, 496u * 384 / 10) << "the 3D picture covers a good part of the screen";
    if (const char* path = std::getenv("KX3_DEMO_PNG")) {
        std::string error;
        EXPECT_TRUE(video::png::write(path, image, error)) << error;
    }
}

}  // namespace
