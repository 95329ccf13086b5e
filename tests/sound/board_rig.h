// A sound board running our own sound program (tests/guest/sound) from a
// synthetic sound ROM, with helpers to feed commands and read the output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/sound_board.h"

namespace sndtest {

// Where the driver keeps its counters and log (first sound RAM, byte addresses).
enum : uint32_t {
    TICKS = 0x1000,
    MIDI_COUNT = 0x1004,
    DMA_COUNT = 0x1008,
    MIDI_LOG = 0x2000,
};

constexpr double FRAME = 0.017384;

// Commands of the driver besides the plain tones.
enum : uint8_t {
    WATCH_SECOND = 0xFB,  // the timer handler reads or writes the second chip from then on
    SEND_NOTE = 0xFC,   // slot 14 through the DSP, heard at EFSDL 6
    VOICE_NOTE = 0xFD,  // slot 2: envelope, FNS 0x200, TL 0x10
    BENCH_NOTES = 0xFE,
    STACK_DMA = 0xFF,
};

// The ROM image as the loader delivers it: each 68000 word low-order byte first.
inline std::vector<uint8_t> driver_rom()
{
    std::ifstream f(SOUND_DRIVER_BIN, std::ios::binary);
    std::vector<uint8_t> bin((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> rom(0x80000, 0);
    for (size_t i = 0; i + 1 < bin.size() && i + 1 < rom.size(); i += 2) {
        rom[i] = bin[i + 1];
        rom[i + 1] = bin[i];
    }
    return rom;
}

// A byte that plays the wave: chip 0 or 1, OCT -2 to 1, slot 0 to 31.
inline uint8_t tone(int chip, int oct, int slot)
{
    return uint8_t((chip << 7) | ((oct + 2) << 5) | slot);
}

struct BoardRig {
    std::vector<uint8_t> rom = driver_rom();
    std::vector<uint8_t> samples = std::vector<uint8_t>(0x1000, 0);
    SoundBoard board;

    BoardRig()
    {
        board.attach(&rom, &samples);
        board.reset();
    }
    std::vector<int16_t> frames(int n)
    {
        std::vector<int16_t> out;
        for (int i = 0; i < n; ++i) board.run(FRAME, out);
        return out;
    }
    uint16_t word(uint32_t addr, int chip = 0) const { return board.sound_ram(chip)[(addr & 0xFFFFE) / 2]; }
    // A store of the sound program's own, made between runs (the board owns
    // the memory; only its reader is public).
    void put_word(uint32_t addr, uint16_t v, int chip = 0)
    {
        const_cast<std::vector<uint16_t>&>(board.sound_ram(chip))[(addr & 0xFFFFE) / 2] = v;
    }
    uint32_t lword(uint32_t addr) const { return uint32_t(word(addr)) << 16 | word(addr + 2); }
};

inline std::vector<int> channel(const std::vector<int16_t>& out, int ch, size_t skip_pairs = 0)
{
    std::vector<int> v;
    for (size_t i = 2 * skip_pairs + size_t(ch); i < out.size(); i += 2) v.push_back(out[i]);
    return v;
}

inline double frequency(const std::vector<int>& s)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * 44100.0 / double(last - first) : 0;
}

// The index of the first sample whose magnitude passes `above`, or the size.
inline size_t onset(const std::vector<int>& s, int above = 0)
{
    size_t i = 0;
    while (i < s.size() && std::abs(s[i]) <= above) ++i;
    return i;
}

inline int peak(const std::vector<int>& s)
{
    int p = 0;
    for (int v : s) p = std::max(p, std::abs(v));
    return p;
}

}  // namespace sndtest
