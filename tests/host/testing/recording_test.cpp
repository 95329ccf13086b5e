// The recording without a window: its switches, the WAV header, pacing by
// pictures, the encoder's pipe, with stand-in encoders (shell scripts) that
// keep what they are given, are missing, or die, and a renderer's picture
// read for it (a software renderer on a surface).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/pace/pacing.h"
#include "host/testing/recording.h"
#include "host/temp_folder.h"
#include "support/read_file.h"

namespace {

using host::Recording;
using host::RecordSwitches;
using kxtest::read_file;

uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// A stand-in encoder: a shell script beside the recording's folder.
std::string encoder_script(const kxtest::TempFolder& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// The files this process has open.
long open_files()
{
    return long(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

struct Logged {
    std::string text;
    Recording::Log log()
    {
        return [this](const std::string& line) { text += line; };
    }
};

TEST(Recording, TheSwitchesAndTheirDefaults)
{
    struct Case {
        const char* hz;
        int rate;
    };
    const Case cases[] = {{nullptr, 60}, {"0", 1},   {"1", 1},     {"2", 2},   {"240", 240},
                          {"1000", 240}, {"30fps", 30}, {"abc", 1}, {"-5", 1}, {"99999999999999999999", 240}};
    for (const Case& c : cases)
        EXPECT_EQ(host::record_rate(c.hz), c.rate) << (c.hz ? c.hz : "(unset)");

    const RecordSwitches none = RecordSwitches::read([](const char*) -> const char* { return nullptr; });
    EXPECT_TRUE(none.folder.empty());
    EXPECT_EQ(none.from, 0u);
    EXPECT_EQ(none.to, ~uint64_t(0));
    EXPECT_EQ(none.rate, 60);
    const RecordSwitches set = RecordSwitches::read([](const char* name) -> const char* {
        const std::string n = name;
        return n == "KX3_RECORD" ? "/tmp/rec" : n == "KX3_RECORD_FROM" ? "600" : n == "KX3_RECORD_TO" ? "900" : "25";
    });
    EXPECT_EQ(set.folder, "/tmp/rec");
    EXPECT_EQ(set.from, 600u);
    EXPECT_EQ(set.to, 900u);
    EXPECT_EQ(set.rate, 25);
}

TEST(Recording, TheWavHeaderIsTheCanonical44Bytes)
{
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 0x28, 0x03, 0x02, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,  // 44100, 176400
        4, 0, 16, 0, 'd', 'a', 't', 'a', 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(host::wav_header(0x01020304), expected);
}

// Passes of a recording at `rate` pictures a second: the frames each pass
// makes due, every pass taking one picture.
struct PacedRun {
    kxtest::TempFolder dir;
    Logged logged;
    host::GameClock clock;
    std::unique_ptr<Recording> rec;
    uint64_t frames = 0;

    PacedRun(int rate, uint64_t from)
    {
        RecordSwitches s;
        s.folder = dir / "rec";
        s.rate = rate;
        s.from = from;
        rec = std::make_unique<Recording>(s, logged.log());
        rec->encoder = encoder_script(dir, "enc", "cat > /dev/null");
    }
    int pass(bool paused = false)
    {
        const int n = rec->pace(clock, frames, paused, 0, 8, 4);
        frames += uint64_t(std::max(n, 0));
        if (rec->taking()) {
            const std::vector<uint8_t> black(8 * 4 * 4, 0);
            rec->picture(black.data(), 8, 4, 32, paused);
        }
        return n;
    }
};

TEST(Recording, PicturesPaceTheGameAt57_52416FramesPerSecondOfPictures)
{
    PacedRun run(60, 0);
    EXPECT_EQ(run.pass(), 0);  // 57.52416 / 60 is below one frame
    EXPECT_NE(run.logged.text.find("record: from frame 0, 8x4\n"), std::string::npos) << run.logged.text;
    for (int i = 1; i < 600; ++i) {
        const int n = run.pass();
        ASSERT_TRUE(n == 0 || n == 1) << "pass " << i << ": " << n;
    }
    EXPECT_EQ(run.frames, 575u);  // floor(600 x 57.52416 / 60)
    // The time recorded is logged every 10 s of pictures, and only then.
    EXPECT_EQ(run.logged.text, "record: from frame 0, 8x4\nrecord: 10 s\n");

    // Paused passes make no frames due, and the game time per picture resumes after them.
    EXPECT_EQ(run.pass(true), -1);
    EXPECT_EQ(run.pass(true), -1);
    uint64_t more = 0;
    for (int i = 0; i < 60; ++i)
        more += uint64_t(run.pass());
    EXPECT_EQ(575 + more, uint64_t(std::floor(660 * 57.52416 / 60)));
}

TEST(Recording, TheGameRunsAheadEightFramesAPassToTheStartFrame)
{
    PacedRun run(10, 20);
    EXPECT_TRUE(run.rec->waiting(0));
    EXPECT_EQ(run.pass(), 8);
    EXPECT_EQ(run.pass(), 8);
    EXPECT_EQ(run.pass(), 8);
    EXPECT_FALSE(run.rec->started);
    EXPECT_EQ(run.pass(), 5);  // the start: frame 24, then 5.752416 frames a picture
    EXPECT_EQ(run.rec->start_frame, 24u);
    EXPECT_EQ(run.pass(), 6);
    EXPECT_NE(run.logged.text.find("record: from frame 24, 8x4\n"), std::string::npos) << run.logged.text;
}

TEST(Recording, TheEncoderGetsItsArgumentsAndWholePicturesWithTheSoundBeside)
{
    kxtest::TempFolder dir;
    const std::string folder = dir / "my rec; $(x)";  // one argument, whatever it holds
    Logged logged;
    RecordSwitches s;
    s.folder = folder;
    s.rate = 30;
    s.from = 10;
    s.to = 12;
    const long files_open = open_files();
    Recording rec(s, logged.log());
    rec.encoder = encoder_script(dir, "enc", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir / "args" +
                                                 "\"\ncat > \"" + dir / "stream" + "\"");
    rec.start(10, 0, 5, 3);  // an odd output size records 4 x 2
    ASSERT_TRUE(rec.taking()) << logged.text;
    EXPECT_EQ(rec.width, 4);
    EXPECT_EQ(rec.height, 2);

    // A whole picture; one with a wide pitch, fewer rows and columns; none at
    // all; one of fewer columns whose pitch is the recording's row.
    std::vector<uint8_t> whole(4 * 2 * 4);
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = uint8_t(i + 1);
    const std::vector<uint8_t> small = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};  // 2 pixels, pitch 12, 1 row
    EXPECT_TRUE(rec.picture(whole.data(), 4, 2, 16, false));
    EXPECT_TRUE(rec.picture(small.data(), 2, 1, 12, true));
    EXPECT_TRUE(rec.picture(nullptr, 0, 0, 0, true));
    const std::vector<uint8_t> narrow(16 * 2, 5);
    EXPECT_TRUE(rec.picture(narrow.data(), 2, 2, 16, false));

    // The frame at the start frame gives no sound; later frames do.
    const std::vector<int16_t> samples(1532, 7);
    rec.sound(samples.data(), samples.size(), 10);
    rec.sound(samples.data(), samples.size(), 11);
    EXPECT_TRUE(rec.at_end(12));
    EXPECT_FALSE(rec.at_end(11));
    rec.end();
    rec.end();
    EXPECT_EQ(open_files(), files_open) << "the sound file and the pipe closed";

    EXPECT_EQ(read_file(dir / "args"), "-loglevel\nerror\n-y\n-f\nrawvideo\n-pix_fmt\nrgba\n-s\n4x2\n-r\n30\n-i\n-\n"
                                       "-c:v\nlibx264\n-preset\nslow\n-crf\n12\n-pix_fmt\nyuv420p\n" +
                                           folder + "/video.mp4\n");
    std::string expected(whole.begin(), whole.end());
    expected += std::string("\1\2\3\4\5\6\7\x08", 8) + std::string(8 + 16, '\0');
    expected += std::string(32, '\0');
    for (int y = 0; y < 2; ++y)
        expected += std::string(8, '\5') + std::string(8, '\0');
    EXPECT_EQ(read_file(dir / "stream"), expected);

    // Two paused pictures at 30 a second: 2 x 44100 / 30 sample frames of
    // silence, then the one frame's samples.
    const std::string wav = read_file(folder + "/sound.wav");
    const uint32_t data = 2940 * 4 + 1532 * 2;
    ASSERT_EQ(wav.size(), 44 + data);
    EXPECT_EQ(le32(wav, 4), data + 36);
    EXPECT_EQ(le32(wav, 40), data);
    EXPECT_EQ(wav.substr(44, 2940 * 4), std::string(2940 * 4, '\0'));
    EXPECT_EQ(uint8_t(wav[44 + 2940 * 4]), 7);
    EXPECT_NE(logged.text.find("record: 4 pictures, 0.1 s, to " + folder + "\n"), std::string::npos) << logged.text;
    EXPECT_EQ(logged.text.find("couldn't"), std::string::npos) << logged.text;
}

// The renderer's picture goes to the encoder as RGBA bytes, row by row,
// whatever the renderer's own pixel format.
TEST(Recording, TheRenderersPictureGoesAsRgbaBytes)
{
    for (const SDL_PixelFormat format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGBA32}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        kxtest::TempFolder dir;
        RecordSwitches s;
        s.folder = dir / "rec";
        Logged logged;
        Recording rec(s, logged.log());
        rec.encoder = encoder_script(dir, "enc", "cat > \"" + dir / "stream" + "\"");
        SDL_Surface* target = SDL_CreateSurface(4, 2, format);
        ASSERT_TRUE(target) << SDL_GetError();
        SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_TRUE(renderer) << SDL_GetError();
        SDL_SetRenderDrawColor(renderer, 200, 10, 20, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 1, 2, 3, 255);
        SDL_RenderPoint(renderer, 3, 1);  // the last pixel of the second row

        host::record_window(rec, renderer, false);  // not started: nothing read
        rec.start(0, 0, 4, 2);
        ASSERT_TRUE(rec.taking()) << logged.text;
        host::record_window(rec, renderer, false);
        rec.end();
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(target);

        std::string expected;
        for (int i = 0; i < 7; ++i)
            expected += std::string("\xC8\x0A\x14\xFF", 4);
        expected += std::string("\x01\x02\x03\xFF", 4);
        EXPECT_EQ(read_file(dir / "stream"), expected);
        EXPECT_NE(logged.text.find("record: 1 pictures, "), std::string::npos) << logged.text;
    }
}

// A sound file the disk refuses (here one on /dev/full) stops the sound, said
// once in the log; the pictures go on.
TEST(Recording, ASoundFileThatCannotBeWrittenStopsTheSoundNotThePictures)
{
    kxtest::TempFolder dir;
    Logged logged;
    RecordSwitches s;
    s.folder = dir / "rec";
    s.rate = 30;
    std::filesystem::create_directories(s.folder);
    ASSERT_EQ(symlink("/dev/full", (s.folder + "/sound.wav").c_str()), 0);
    Recording rec(s, logged.log());
    rec.encoder = encoder_script(dir, "enc", "cat > /dev/null");
    rec.start(0, 0, 2, 2);
    ASSERT_TRUE(rec.taking()) << logged.text;
    const std::vector<int16_t> samples(16384, 7);  // more than a stdio buffer holds
    const std::vector<uint8_t> px(16, 0);
    const std::string stopped = "record: couldn't write the sound file: the sound stops here\n";
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        rec.sound(samples.data(), samples.size(), frame);
        EXPECT_TRUE(rec.picture(px.data(), 2, 2, 8, false));
    }
    const size_t at = logged.text.find(stopped);
    EXPECT_NE(at, std::string::npos) << logged.text;
    EXPECT_EQ(logged.text.find(stopped, at + 1), std::string::npos) << logged.text;
    rec.end();
    EXPECT_NE(logged.text.find("record: 3 pictures, 0.1 s, to " + s.folder + "\n"), std::string::npos) << logged.text;
}

TEST(Recording, PausedPicturesAddSilenceWithoutRoundingDrift)
{
    kxtest::TempFolder dir;
    Logged logged;
    RecordSwitches s;
    s.folder = dir / "rec";
    s.rate = 7;  // 44100 / 7 = 6300 exactly; 44100 / 13 is not whole
    for (int rate : {7, 13}) {
        SCOPED_TRACE(rate);
        s.rate = rate;
        Recording rec(s, logged.log());
        rec.encoder = encoder_script(dir, "enc", "cat > /dev/null");
        rec.start(0, 0, 2, 2);
        ASSERT_TRUE(rec.taking());
        const std::vector<uint8_t> px(16, 0);
        for (int i = 0; i < 20; ++i)
            rec.picture(px.data(), 2, 2, 8, true);
        rec.end();
        EXPECT_EQ(le32(read_file(s.folder + "/sound.wav"), 40), 20 * 44100 / rate * 4);
    }
}

TEST(Recording, AMissingEncoderEndsTheRecordingAndTheClockPacesAgain)
{
    kxtest::TempFolder dir;
    Logged logged;
    RecordSwitches s;
    s.folder = dir / "rec";
    Recording rec(s, logged.log());
    rec.encoder = "kx3-no-such-encoder";
    host::GameClock clock;
    EXPECT_EQ(rec.pace(clock, 0, false, 0, 64, 48), -1);
    EXPECT_FALSE(rec.taking());
    EXPECT_NE(logged.text.find("record: couldn't start kx3-no-such-encoder (No such file or directory): the "
                               "recording ends\n"),
              std::string::npos)
        << logged.text;
    EXPECT_NE(logged.text.find("record: 0 pictures, 0.0 s, to " + s.folder + "\n"), std::string::npos);
    EXPECT_EQ(rec.pace(clock, 100, false, 0, 64, 48), -1);  // never starts again
    EXPECT_FALSE(rec.picture(nullptr, 0, 0, 0, false));
    EXPECT_FALSE(rec.at_end(~uint64_t(0)));
}

// No pipe for the encoder (no file descriptor left): the recording ends
// before any encoder starts, as with a missing one.
TEST(Recording, NoPipeForTheEncoderEndsTheRecording)
{
    kxtest::TempFolder dir;
    Logged logged;
    RecordSwitches s;
    s.folder = dir / "rec";
    Recording rec(s, logged.log());
    rec.encoder = encoder_script(dir, "enc.sh", "cat > /dev/null");
    host::GameClock clock;
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit none = was;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const int due = rec.pace(clock, 0, false, 0, 64, 48);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(due, -1);
    EXPECT_FALSE(rec.taking());
    EXPECT_NE(logged.text.find("record: no pipe for the encoder (Too many open files): the recording ends\n"),
              std::string::npos)
        << logged.text;
    EXPECT_NE(logged.text.find("record: 0 pictures, 0.0 s, to " + s.folder + "\n"), std::string::npos);
}

TEST(Recording, AnEncoderThatDiesEndsTheRecordingNotTheProgram)
{
    // The log says how it ended: with a status of its own, or by a signal.
    struct Case {
        const char* body;
        const char* ended;
    } cases[] = {{"head -c 1000 > /dev/null; exit 3", "record: the encoder ended with status 3\n"},
                 {"head -c 1000 > /dev/null; kill -9 $$", "record: the encoder ended by signal 9\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        kxtest::TempFolder dir;
        Logged logged;
        RecordSwitches s;
        s.folder = dir / "rec";
        Recording rec(s, logged.log());
        rec.encoder = encoder_script(dir, "enc", c.body);
        rec.start(0, 0, 256, 256);
        ASSERT_TRUE(rec.taking());
        const std::vector<int16_t> samples(1532, 1);
        const std::vector<uint8_t> px(256 * 256 * 4, 0x80);
        int written = 0;
        // A picture fills the pipe: writing blocks until the encoder has gone,
        // then fails (the broken-pipe signal must not end this process).
        while (written < 100 && rec.picture(px.data(), 256, 256, 1024, false)) {
            rec.sound(samples.data(), samples.size(), uint64_t(written) + 1);
            ++written;
        }
        EXPECT_LT(written, 100);
        EXPECT_FALSE(rec.taking());
        EXPECT_NE(logged.text.find("record: the encoder stopped taking pictures (Broken pipe): the recording ends\n"),
                  std::string::npos)
            << logged.text;
        EXPECT_NE(logged.text.find(c.ended), std::string::npos) << logged.text;
        // The sound written so far is a whole WAV file.
        const std::string wav = read_file(s.folder + "/sound.wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(le32(wav, 40), uint32_t(written) * 1532 * 2);
        EXPECT_EQ(wav.size(), 44 + le32(wav, 40));
    }
}

}  // namespace
