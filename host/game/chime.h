// The match-found chime: the game's own coin sound rendered on a private
// sound board, or a synthetic two-stroke bell when it cannot be made.
// Samples are signed 16-bit stereo at 44,100 Hz.
#pragma once
#include <cstdint>
#include <vector>

namespace host {

// Empty when either ROM is empty or the sound stays silent.
std::vector<int16_t> coin_sound(const std::vector<uint8_t>& sound_rom, const std::vector<uint8_t>& sample_rom,
                                double gain);
// Cuts leading silence and trailing quiet and fades the end out.
std::vector<int16_t> shape_chime(std::vector<int16_t> samples);
std::vector<int16_t> bell(int rate);
// The samples as a 16-bit stereo 44,100 Hz WAV file.
std::vector<uint8_t> chime_wav(const std::vector<int16_t>& samples);

}  // namespace host
