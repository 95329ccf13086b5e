// The start blob every match boots from: "KX3B", the backup RAM, the EEPROM
// image and the versus count, with the host's trailer ("KX3H") in pool
// matches. The guest receives it from the peer, so its reader checks every
// size and field before anything is taken from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/adapter/match_terms.h"

namespace hdn {
class Halden;
}

namespace kx3net {

// The board's backup RAM, in both editions.
inline constexpr size_t backup_size = 131072;
inline constexpr size_t blob_size = 4 + backup_size + 128 + 1;
inline constexpr size_t blob_size_with_trailer = blob_size + 8;

// The rounds byte a blob writes over a stored 2..5: "KX3_TEST_VS_ROUNDS"
// when set (clamped to 1..5), else 3. Read once, at the first blob.
int blob_vs_rounds();
// The same rule for a given text (null: unset).
int vs_rounds_from(const char* text);

// The blob without trailer, with a fresh random versus count.
std::vector<uint8_t> start_blob(const hdn::Halden& board);
// The same with the rounds value and the versus count given.
std::vector<uint8_t> start_blob(const hdn::Halden& board, int vs_rounds, uint32_t versus_count);

// The host's blob: the start blob with the edition's one-on-one choice, a
// teams match's rounds setting, and the trailer when the terms ask for it.
std::vector<uint8_t> host_blob(const hdn::Halden& board, const Terms& terms);
std::vector<uint8_t> host_blob(const hdn::Halden& board, const Terms& terms, int vs_rounds,
                               uint32_t versus_count);

// What a checked blob carries.
struct StartBlob {
    std::vector<uint8_t> backup;     // backup_size bytes
    std::array<uint16_t, 64> eeprom{};
    uint8_t versus_count = 0;        // 0..15
    bool trailer = false;
    bool stage_select = false;       // the host's, from the trailer
    bool zelvra = false;             // the host's, from the trailer
};

// Checks a blob from the peer: exactly one of the two lengths, both marks, a
// versus count of 0..15, trailer version 1, flags of 0 or 1 and the zero at
// its end. False with `error` set, leaving `out` alone, on any fault.
bool read_start_blob(const uint8_t* data, size_t size, StartBlob& out, std::string& error);

// Puts a checked blob's backup RAM and EEPROM words into the board.
void load_start_blob(hdn::Halden& board, const StartBlob& blob);

// One draw of the system's random source, 0..15.
uint32_t random_versus_count();
// The game's versus count and random seed in main RAM (skipped where the
// edition has no such place).
void set_versus_count(hdn::Halden& board, uint32_t n);
void set_random_seed(hdn::Halden& board, uint32_t n);

}  // namespace kx3net
