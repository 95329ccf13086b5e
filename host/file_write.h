// Writing the files the program keeps (non-volatile memory, settings,
// screenshots): always whole or not at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Renames a finished temporary file over `path`; on failure the temporary
// file is removed. Returns success.
bool rename_into_place(const std::string& temporary, const std::string& path);

// Writes `length` bytes to `path` + ".tmp", flushes them to the disk and
// only then renames the file over `path`. On any failure the old `path` stays
// untouched, the ".tmp" file is removed and false is returned.
bool write_file_atomic(const std::string& path, const uint8_t* bytes, size_t length);

}  // namespace host
