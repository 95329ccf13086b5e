/*
 * Makes short stereo sounds in memory, either by playing a fixed command on a private sound board
 * or by summing decaying sine strokes, and wraps samples in a WAV header. The board route attaches
 * the ROMs, resets, sends the command and only then collects slices, which are trimmed and faded
 * before they are returned. It can end with no samples, so a caller needs the bell as its
 * fallback.
 */
#include "host/game/chime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "sound/sound_board.h"

namespace host {

namespace {

// The game's own command for the coin sound.
constexpr uint8_t COIN_COMMAND[] = {0xA0, 0x14, 0x05};
constexpr int COIN_SLICES = 214;  // about 3.7 s
constexpr double SLICE_SECONDS = 0.017384;
constexpr size_t FADE_FRAMES = 220;

// Sums three decaying sines, the higher ones dying sooner. A 4 ms rise and a 30 ms fall bring both
// ends to zero, so the stroke neither starts nor stops with a click.
double stroke(double t, double f, double f2, double f3, double end)
{
    if (t < 0 || t > end)
        return 0;
    const double two_pi = 2 * std::numbers::pi;
    const double v = std::sin(two_pi * f * t) * std::exp(-t / 0.22) +
                     0.3 * std::sin(two_pi * f2 * t) * std::exp(-t / 0.09) +
                     0.12 * std::sin(two_pi * f3 * t) * std::exp(-t / 0.05);
    return v * std::min(t / 0.004, 1.0) * std::min((end - t) / 0.03, 1.0);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<int16_t> shape_chime(std::vector<int16_t> s)
{
    auto start = std::find_if(s.begin(), s.end(), [](int16_t v) { return v < -7 || v > 7; });
    if (start == s.end())
        return {};
    // Rounded down to an even index, so that a sound first heard in a right sample, say index 7,
    // still starts with its left one at 6.
    size_t first = static_cast<size_t>(start - s.begin()) & ~size_t(1);
    size_t last = first;
    for (size_t i = s.size(); i-- > first;)
        if (std::abs(int(s[i])) >= 32) {
            last = i;
            break;
        }
    // Ends after a right sample: a last loud index of 10 or 11 gives 12 either way.
    const size_t end = std::min(s.size(), (last | 1) + 1);
    std::vector<int16_t> out(s.begin() + static_cast<std::ptrdiff_t>(first), s.begin() + static_cast<std::ptrdiff_t>(end));
    const size_t frames = out.size() / 2;
    const size_t n = std::min(frames, FADE_FRAMES);
    for (size_t k = 0; k < n; ++k) {
        const size_t frame = frames - 1 - k;
        for (size_t c = 0; c < 2; ++c) {
            int16_t& v = out[2 * frame + c];
            // The last frame has k = 0 and becomes silent; earlier ones rise towards full level.
            v = static_cast<int16_t>(double(v) * double(k) / double(n));
        }
    }
    return out;
}

std::vector<int16_t> coin_sound(const std::vector<uint8_t>& sound_rom, const std::vector<uint8_t>& sample_rom,
                                double gain)
{
    if (sound_rom.empty() || sample_rom.empty())
        return {};
    SoundBoard board;
    board.attach(&sound_rom, &sample_rom);
    board.reset();
    board.master = gain;
    for (uint8_t b : COIN_COMMAND)
        board.midi_in(b);
    std::vector<int16_t> samples;
    for (int i = 0; i < COIN_SLICES; ++i)
        board.run(SLICE_SECONDS, samples);
    return shape_chime(std::move(samples));
}

std::vector<int16_t> bell(int rate)
{
    const size_t frames = static_cast<size_t>(std::lround(0.75 * rate));
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double v = t <= 0.12 ? stroke(t, 987.77, 1975.54, 2973.1877, 0.12) : 0;
        // The second stroke starts 10 ms before the first ends, so the two add up there.
        if (t >= 0.11)
            v += stroke(t - 0.11, 1318.51, 2637.02, 3968.7151, 0.64);
        v = std::clamp(v * 0.35, -1.0, 1.0);
        out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(v * 32767);
    }
    return out;
}

std::vector<uint8_t> chime_wav(const std::vector<int16_t>& samples)
{
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data);
    auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    text("RIFF");
    // RIFF counts what follows its first eight bytes: the 44-byte header less 8, plus the data.
    put32(out, data + 36);
    text("WAVE");
    text("fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 44100);
    put32(out, 176400);
    put16(out, 4);
    put16(out, 16);
    text("data");
    put32(out, data);
    for (int16_t v : samples)
        put16(out, static_cast<uint16_t>(v));
    return out;
}

}  // namespace host
