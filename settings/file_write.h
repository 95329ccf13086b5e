// Writing the files the program keeps (settings, non-volatile memory,
// screenshots, copies of game zips): always whole or not at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace settings {

// Renames a finished temporary file over `path`; on failure the temporary
// file is removed. Returns success. The final path comes first.
bool rename_into_place(const std::string& path, const std::string& temporary);

// Opens `path` + ".tmp", lets `fill` write into it, flushes it to the disk
// and only then renames it over `path`. When `fill` answers false or any step
// fails, the old `path` stays untouched, the ".tmp" file is removed and
// false is returned.
bool write_file_atomic_with(const std::string& path, const std::function<bool(std::FILE*)>& fill);

// Writes `length` bytes to `path` atomically, as above.
bool write_file_atomic(const std::string& path, const uint8_t* bytes, size_t length);

}  // namespace settings
