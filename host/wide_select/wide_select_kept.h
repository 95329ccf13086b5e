// The kept fills: the last good synthesised fills, newest first, so that a
// later visit to a select screen shows one at once, and their file
// "wide_select.cache" in the data folder.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/wide_select/wide_select_fill.h"

namespace wide_select {

inline constexpr size_t KEPT_MAX = 8;

struct KeptFill {
    int key = 0;  // 18 or 20
    std::shared_ptr<const FillResult> result;
};

// What the cache writers share: one writer at a time, and only the newest
// save writes. Held by shared pointer so a writer never outlives it.
struct SaveShared {
    std::mutex lock;
    std::atomic<uint64_t> gen{0};
};

struct Kept {
    std::vector<KeptFill> fills;  // main thread
    std::string path;             // empty: nothing is saved
    std::shared_ptr<SaveShared> save = std::make_shared<SaveShared>();
};

// The file's bytes for `fills` (little-endian; header "K3K1", version 4).
std::vector<uint8_t> encode_kept(const std::vector<KeptFill>& fills);

// Reads the file's bytes into `fills`. False when the bytes are damaged (cut
// short, a length or value out of range, a number that is not finite):
// `fills` is then empty. A header of another format gives true and no fills.
bool decode_kept(const uint8_t* bytes, size_t size, std::vector<KeptFill>& fills);

// Sets the path and reads the file (missing: no fills). Returns the log line
// "(wide select) %zu kept fills read from %s%s\n".
std::string load_kept(Kept& kept, const std::string& path);

// Writes the list again on a worker thread, unless the path is empty.
void save_kept(Kept& kept, Workers& workers);

// The writer's body: gives up when a newer save was asked for meanwhile;
// writes path + ".tmp" and renames it over the file.
void write_kept(std::vector<KeptFill> fills, std::string path, uint64_t generation, SaveShared& shared);

}  // namespace wide_select
