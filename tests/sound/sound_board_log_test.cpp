// The diagnostic logs: the 68000's writes to the first chip's slot and common
// registers, and every key-on with the 68000's registers at that moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

#include "board_rig.h"

using namespace sndtest;

namespace {

std::string slurp(const char* path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(SoundBoardLogs, WritesAndKeyOnsAreLogged)
{
    // Both switches are read at first use, so setting them here is in time.
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string pid = std::to_string(getpid());
    const std::string wpath = dir + "/kx3_sndp_wlog_" + pid + ".txt";
    const std::string kpath = dir + "/kx3_keyon_log_" + pid + ".txt";
    setenv("KX3_SNDP_WLOG", wpath.c_str(), 1);
    setenv("KX3_KEYON_LOG", kpath.c_str(), 1);
    const char* wlog = wpath.c_str();
    const char* klog = kpath.c_str();
    BoardRig rig;
    rig.board.midi_in(tone(0, 0, 5));
    rig.board.midi_in(tone(1, 0, 7));
    rig.frames(2);
    // Byte writes name the byte they change; past the common registers
    // nothing is logged.
    SoundBoard::Bus& bus = rig.board.memory();
    bus.write(0x10040A, 0x1234, 0xFF00);
    bus.write(0x10040A, 0x0056, 0x00FF);
    bus.write(0x10042E, 0x0000, 0xFFFF);
    bus.write(0x100430, 0x0000, 0xFFFF);
    std::fflush(nullptr);

    const std::string w = slurp(wlog);
    // Run 1: the program's set-up, then the MIDI handler keys slot 5 (registers at 0xA0).
    for (const char* line : {"1 w 0400 000f\n", "1 w 0424 0018\n", "1 w 041e 0058\n", "1 w 00a2 8000\n",
                             "1 w 00a0 1820\n"})
        EXPECT_NE(w.find(line), std::string::npos) << line;
    EXPECT_EQ(w.find(" 0800 "), std::string::npos) << "DSP registers are not logged";
    for (const char* line : {"\n2 b 040a 12\n2 b 040b 56\n2 w 042e 0000\n"})
        EXPECT_NE(w.find(line), std::string::npos) << line;
    EXPECT_EQ(w.find(" 0430 "), std::string::npos);

    const std::string k = slurp(klog);
    EXPECT_EQ(k.rfind("1 0  5 pc 6", 0), 0u) << k;
    EXPECT_NE(k.find(" sa 008000\n   stack"), std::string::npos) << k;
    EXPECT_NE(k.find(" a5 a5a5a5 a6 a6a6a6 d0 "), std::string::npos) << k;  // the program's own values
    // Its key routine holds the command byte in D0 and slot x 32 in D1.
    EXPECT_NE(k.find(" d0 00000045 d1 000000a0 d2 00000000 d3 00000000 "), std::string::npos) << k;
    const size_t a4 = k.find("\n   a4 ");
    ASSERT_NE(a4, std::string::npos);
    const std::string a4_line = k.substr(a4 + 1, k.find('\n', a4 + 1) - a4 - 1);
    EXPECT_EQ(std::count(a4_line.begin(), a4_line.end(), ' '), 3 + 16) << "sixteen words from A4: " << a4_line;
    EXPECT_NE(k.find("\n   a6 "), std::string::npos);
    // The handler was called through bsr from the MIDI handler: a return
    // address into the ROM sits on the stack.
    EXPECT_NE(k.find(" +0:6"), std::string::npos) << k;
    // The second chip's key-on: the driver had just stored A1 (the slot's
    // registers) at A0, its slot table in the second chip's RAM, so the words
    // at A0 read back through that RAM are A1's halves.
    const size_t at = k.find(" 1  7 pc ");
    ASSERT_NE(at, std::string::npos) << k;
    unsigned a0 = 0, a1 = 0, hi = 0, lo = 0;
    ASSERT_EQ(std::sscanf(k.c_str() + at, " 1  7 pc %*x a0 %x a1 %x %*[^[][a0] %x %x", &a0, &a1, &hi, &lo), 4) << k;
    EXPECT_EQ(a0 >> 20, 2u) << std::hex << a0;
    EXPECT_EQ(hi << 16 | lo, a1) << std::hex << a1;
    std::remove(wlog);
    std::remove(klog);
}
