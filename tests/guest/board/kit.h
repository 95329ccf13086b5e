// The guest-program kit's boards: our own guest programs (or whatever
// memories a test writes itself) packed into a ROM-set zip and loaded by the
// board as the game's set is, through the zip reader, CRC lookup, inflate and
// scatter.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "board/halden.h"
#include "packer.h"

namespace kit {

// The kit's guest programs, built with the project.
inline const char* const IDLE_PROGRAM = KX_BOARD_GUEST_IDLE;            // waits for each frame
inline const char* const BUSY_PROGRAM = KX_BOARD_GUEST_BUSY;            // computes all frame
inline const char* const SELFCHECK_PROGRAM = KX_BOARD_GUEST_SELFCHECK;  // drives every device
inline const char* const DISPATCH_PROGRAM = KX_BOARD_GUEST_DISPATCH;    // a game's shape: work through routine pointers

// Loads `board` (its profile's set) from the image packed as a zip, and powers
// it on. Each image is packed once per process.
bool load(hdn::Halden& board, const RomImage& image, std::string& error);

// A powered-on board running the guest program at elf_path (null, with the
// reason in error, when the program cannot be loaded).
std::unique_ptr<hdn::Halden> boot(const std::string& elf_path, std::string& error,
                                  const hdn::Profile* profile = hdn::KX3_TAV);

// A loaded, powered-on board whose program ROM holds only a branch-to-self at
// the reset address: for tests that fill the memories themselves.
std::unique_ptr<hdn::Halden> blank_board(const hdn::Profile* profile = hdn::KX3_TAV);

}  // namespace kit
