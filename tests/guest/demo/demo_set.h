// The demo game's ROM set: our own PowerPC program, the 68000 sound driver
// and the models of the model ROM, packed as the game's "kx3.zip" and
// "kx3bn.zip" (each file given the CRC-32 its table row names).
#pragma once
#include <string>

#include "packer.h"

namespace demo {

// The demo program, built with the project.
inline const char* const PROGRAM = KX_DEMO_PROGRAM;    // PowerPC ELF
inline const char* const SOUND_DRIVER = KX_DEMO_SOUND; // 68000 ROM image, big-endian

// The five regions' staging buffers of the demo set, its program block
// carrying the game's free-play notice where each edition keeps it (a
// match's boot looks for it); false, with a reason, when a built part is
// missing or does not fit.
bool image(kit::RomImage& image, std::string& error);

// Writes "kx3.zip" and "kx3bn.zip" of the demo into folder (made if missing).
bool write_sets(const std::string& folder, std::string& error);

}  // namespace demo
