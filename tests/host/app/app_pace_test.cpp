// A minute of the demo game in a hidden window: the game clock holds the
// arcade's 57.52416 frames a second within the audio queue's 1 % steering,
// and the pace lines of the log say so.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/app_runner.h"
#include "host/temp_folder.h"

namespace {

TEST(AppPace, AMinuteHoldsTheArcadesRate)
{
    kxtest::TempFolder data;
    // 62 s of frames; pace lines every 2 s.
    const std::vector<std::string> env = {"KX3_HIDDEN=1", "SDL_AUDIO_DRIVER=dummy", "KX3_PACE_LOG=1",
                                          "KX3_QUIT_AFTER=3567"};
    const kxtest::Outcome r = kxtest::run_program({"--roms", DEMO_DIR}, env, data.path.string());
    ASSERT_EQ(r.status, 0) << r.log;
    std::istringstream lines(r.log);
    std::string line;
    std::vector<double> rates;
    while (std::getline(lines, line)) {
        double rate = 0;
        if (std::sscanf(line.c_str(), "pace: %lf frames/s", &rate) == 1)
            rates.push_back(rate);
    }
    ASSERT_GE(rates.size(), 25u) << r.log;
    // The first lines cover the start (textures, the first sound queued).
    double sum = 0;
    for (size_t i = 3; i < rates.size(); ++i)
        sum += rates[i];
    const double mean = sum / double(rates.size() - 3);
    EXPECT_NEAR(mean, 57.52416, 57.52416 * 0.01) << r.log;
}

}  // namespace
