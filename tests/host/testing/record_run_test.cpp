// The test tools in whole hidden runs on the demo sets under the X server:
// a recording read back with ffprobe, a missing and a dying encoder, and an
// input script's pictures and quit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"

namespace {

using kxtest::Outcome;
using kxtest::read_file;
using kxtest::run_program;

std::vector<std::string> hidden(std::vector<std::string> more)
{
    std::vector<std::string> env = {"KX3_HIDDEN=1", "SDL_AUDIO_DRIVER=dummy"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

uint32_t be32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

TEST(RecordRun, AnOddWindowRecordedAtTenPicturesASecond)
{
    kxtest::TempFolder data;
    const std::string folder = data / "rec";
    const Outcome r = run_program({"--roms", DEMO_DIR},
                                  // The frame limit only bounds a run whose recording never starts.
                                  hidden({"KX3_WINDOW=601x401", "KX3_RECORD=" + folder, "KX3_RECORD_FROM=64",
                                          "KX3_RECORD_TO=124", "KX3_RECORD_HZ=10", "KX3_QUIT_AFTER=400"}),
                                  data.path.string());
    ASSERT_EQ(r.status, 0) << r.log;
    // The odd window records at the even size below it.
    ASSERT_NE(r.log.find("record: from frame 64, 600x400\n"), std::string::npos) << r.log;

    // Each picture stands for 57.52416 / 10 frames: the run ends at the first
    // picture whose frames reach 60 past the start.
    int pictures = 1;
    while (std::floor(pictures * 57.52416 / 10) < 60)
        ++pictures;
    const uint64_t frames = uint64_t(std::floor(pictures * 57.52416 / 10));
    EXPECT_NE(r.log.find("record: " + std::to_string(pictures) + " pictures, " + std::to_string(pictures / 10) + "." +
                         std::to_string(pictures % 10) + " s, to " + folder + "\n"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("quit after " + std::to_string(64 + frames) + " frames\n"), std::string::npos) << r.log;

    const std::string probe = command_output(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames "
        "-of csv=p=0 '" + folder + "/video.mp4'");
    EXPECT_EQ(probe, "h264,600,400," + std::to_string(pictures) + "\n");

    // The WAV holds the sound of every frame after the start frame: 0.017384 s
    // at 44,100 Hz each (766.6344 sample frames, the fraction carried).
    const std::string wav = read_file(folder + "/sound.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    const uint32_t bytes = le32(wav, 40);
    EXPECT_EQ(wav.size(), 44u + bytes);
    EXPECT_EQ(le32(wav, 4), bytes + 36);
    const uint64_t least = uint64_t(std::floor(double(frames) * 0.017384 * 44100));
    EXPECT_TRUE(bytes == least * 4 || bytes == (least + 1) * 4) << bytes << " bytes; " << least << " sample frames";
}

TEST(RecordRun, AMissingOrDyingEncoderLeavesTheGameRunning)
{
    kxtest::TempFolder data, tools;
    // A stand-in that takes a little of the first picture and exits.
    const std::string dying = tools / "ffmpeg";
    std::ofstream(dying) << "#!/bin/sh\nhead -c 1000 > /dev/null\nexit 1\n";
    chmod(dying.c_str(), 0755);
    struct Case {
        std::string path;
        const char* line;
    };
    const Case cases[] = {
        {"/nonexistent-kx3", "record: couldn't start ffmpeg (No such file or directory): the recording ends\n"},
        {tools.path.string(), "record: the encoder stopped taking pictures (Broken pipe): the recording ends\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome r =
            run_program({"--roms", DEMO_DIR},
                        hidden({"PATH=" + c.path, "KX3_WINDOW=600x400", "KX3_RECORD=" + data / "rec", "KX3_QUIT_AFTER=150"}),
                        data.path.string());
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("quit after 150 frames\n"), std::string::npos) << r.log;
    }
}

TEST(RecordRun, AnInputScriptTakesItsPicturesAndEndsTheRun)
{
    kxtest::TempFolder data;
    std::filesystem::create_directories(data.path / "build" / "host_..");
    const std::string script = data / "script.txt";
    // The third shot's name would climb out of "build" through the folder made above.
    std::ofstream(script) << "30 press p1.coin\n+30 press p1.start\n80 shot first\n+0 shot ../../../escaped\n90 quit\n";
    const Outcome r = run_program({"--roms", DEMO_DIR}, hidden({"KX3_SCRIPT=" + script}), data.path.string(),
                                  data.path.string());
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("quit after 91 frames\n"), std::string::npos) << r.log;
    const std::string frame = read_file(data / "build/host_first.png");
    ASSERT_GT(frame.size(), 24u);
    EXPECT_EQ(be32(frame, 16), 496u);  // the frame at 1x
    EXPECT_EQ(be32(frame, 20), 384u);
    EXPECT_TRUE(std::filesystem::exists(data / "build/host_win_first.png"));
    EXPECT_FALSE(std::filesystem::exists(data / "escaped.png"));
    EXPECT_NE(r.log.find("(test) a shot name may hold only letters, digits, '.', '_' and '-': not taken\n"),
              std::string::npos);

    std::ofstream(script) << "10 press p1.coin\n\n20 jump p1.up\n";
    const Outcome bad = run_program({"--roms", DEMO_DIR}, hidden({"KX3_SCRIPT=" + script}), data.path.string());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.log.find(script + ":3: unknown command jump\n"), std::string::npos) << bad.log;
}

}  // namespace
