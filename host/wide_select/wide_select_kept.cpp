/*
 * Turns the list of kept fills into bytes and back, and carries those bytes to and from disk.
 * walk_fill names a fill's fields once, and the Writer or Reader passed to it decides the
 * direction. Loading runs on the caller's thread and also sets the path, without which saving does
 * nothing. Saving hands a snapshot of the list to a worker, where the counter and lock in
 * SaveShared let the newest save have the last word on the file.
 */
#include "host/wide_select/wide_select_kept.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "settings/file_write.h"

namespace wide_select {

namespace {

// "K3K1" with its first character in the most significant byte.
constexpr uint32_t MAGIC = uint32_t('K') << 24 | uint32_t('3') << 16 | uint32_t('K') << 8 | uint32_t('1');
// Has to change with what walk_fill writes: decode_kept then takes an old file as holding no fills
// instead of misreading its fields.
constexpr uint32_t VERSION = 4;
constexpr uint32_t MAX_WIDTH = 4096;
// The largest file eight fills of the widest width make, with room for the
// lengths: a longer file is damaged, and reading stops there.
constexpr size_t MAX_FILE = 24 + KEPT_MAX * (40 + 2 * ((MAX_WIDTH + 8) * (1152 * 2 + 384) + 384 + 2304 + 2 * 4608 + 24) + 388);

// One walk over a fill's fields drives both the writer and the reader, so
// the two cannot disagree on the order.
struct Writer {
    std::vector<uint8_t>& out;
    bool ok = true;
    void u32(uint32_t& v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    void f32(float& v)
    {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void f64(double& v)
    {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        for (int i = 0; i < 8; ++i)
            out.push_back(uint8_t(b >> (8 * i)));
    }
    template <class T>
    void array(std::vector<T>& v, std::initializer_list<size_t>)
    {
        uint32_t n = uint32_t(v.size());
        u32(n);
        for (T& e : v) {
            if constexpr (std::is_same_v<T, uint8_t>)
                out.push_back(e);
            else if constexpr (std::is_same_v<T, int16_t>) {
                // The cast to unsigned keeps the two's complement bits: -200 becomes 0xff38 and
                // goes out as 0x38, 0xff.
                out.push_back(uint8_t(uint16_t(e)));
                out.push_back(uint8_t(uint16_t(e) >> 8));
            } else
                f32(e);
        }
    }
};

struct Reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;
    // Claims n bytes of what is left but does not move p: the caller reads them and then advances
    // p. After one failure each later claim fails too, so a walk needs to test ok only before it
    // relies on a value.
    bool take(size_t n)
    {
        if (!ok || left < n) {
            ok = false;
            return false;
        }
        left -= n;
        return true;
    }
    void u32(uint32_t& v)
    {
        v = 0;
        if (!take(4))
            return;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(p[i]) << (8 * i);
        p += 4;
    }
    void f32(float& v)
    {
        uint32_t b = 0;
        u32(b);
        std::memcpy(&v, &b, 4);
        if (!std::isfinite(v))
            ok = false;
    }
    void f64(double& v)
    {
        v = 0;
        if (!take(8))
            return;
        uint64_t b = 0;
        for (int i = 0; i < 8; ++i)
            b |= uint64_t(p[i]) << (8 * i);
        p += 8;
        std::memcpy(&v, &b, 8);
        if (!std::isfinite(v))
            ok = false;
    }
    // An array whose length must be one of `allowed`.
    template <class T>
    void array(std::vector<T>& v, std::initializer_list<size_t> allowed)
    {
        uint32_t n = 0;
        u32(n);
        // A failed u32 leaves n at 0, which is an allowed length for some arrays, so ok is tested
        // as well as the list.
        if (!ok || std::find(allowed.begin(), allowed.end(), size_t(n)) == allowed.end()) {
            ok = false;
            return;
        }
        if (!take(size_t(n) * sizeof(T))) // the length is checked before anything is allocated
            return;
        v.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<T, uint8_t>)
                v[i] = p[i];
            else if constexpr (std::is_same_v<T, int16_t>)
                v[i] = int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8));
            else {
                uint32_t b = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                             uint32_t(p[4 * i + 3]) << 24;
                std::memcpy(&v[i], &b, 4);
                if (!std::isfinite(v[i]))
                    ok = false;
            }
        }
        p += size_t(n) * sizeof(T);
    }
};

// The fields of one fill, in the file's order.
template <class IO>
void walk_fill(IO& io, uint32_t& key, FillResult& r)
{
    uint32_t width = uint32_t(r.width), vignette = r.vignette, valid = r.valid;
    io.u32(key);
    io.u32(width);
    io.u32(vignette);
    io.u32(valid);
    if (!io.ok)
        return;
    // The width sizes the arrays below, so it is checked before any of them is read; the bound
    // also keeps those products small.
    if (width < 1 || width > MAX_WIDTH) {
        io.ok = false;
        return;
    }
    r.width = int(width);
    r.vignette = vignette != 0;
    r.valid = valid != 0;
    io.f32(r.decay);
    if (io.ok && !(r.decay > 0)) {
        io.ok = false;
        return;
    }
    io.f64(r.plate_mean);
    // The eight extra columns are FillResult's columns -8 to -1. With width 56, cols is 64: pix
    // holds 64 * 384 * 3 = 73728 values and mask 64 * 384 = 24576.
    const size_t cols = size_t(width) + 8;
    for (int s = 0; s < 2 && io.ok; ++s) {
        io.array(r.pix[size_t(s)], {cols * 1152});
        io.array(r.mask[size_t(s)], {cols * 384});
        io.array(r.count[size_t(s)], {size_t(384)});
        io.array(r.mean[size_t(s)], {size_t(1152)});
        io.array(r.ref[size_t(s)], {size_t(0), size_t(1152)});
        io.array(r.slope[size_t(s)], {size_t(0), size_t(1152)});
        // The two are kept as a pair: both empty or both 384 x 3.
        if (io.ok && r.ref[size_t(s)].size() != r.slope[size_t(s)].size())
            io.ok = false;
    }
    io.array(r.skip, {size_t(384)});
}

}  // namespace

std::vector<uint8_t> encode_kept(const std::vector<KeptFill>& fills)
{
    std::vector<uint8_t> out;
    Writer w{out};
    uint32_t header[6] = {MAGIC, VERSION, uint32_t(W), uint32_t(H), uint32_t(KEPT_MAX), uint32_t(fills.size())};
    for (uint32_t& v : header)
        w.u32(v);
    for (const KeptFill& f : fills) {
        uint32_t key = uint32_t(f.key);
        FillResult copy = *f.result;  // the walk takes references; the kept result never changes
        walk_fill(w, key, copy);
    }
    return out;
}

bool decode_kept(const uint8_t* bytes, size_t size, std::vector<KeptFill>& fills)
{
    fills.clear();
    Reader rd{bytes, size};
    uint32_t header[6] = {};
    for (uint32_t& v : header)
        rd.u32(v);
    if (!rd.ok)
        return false;
    // W, H and KEPT_MAX are compared too, so changing one of them retires old files without a new
    // VERSION.
    if (header[0] != MAGIC || header[1] != VERSION || header[2] != uint32_t(W) || header[3] != uint32_t(H) ||
        header[4] != uint32_t(KEPT_MAX))
        return true;
    const uint32_t count = std::min<uint32_t>(header[5], uint32_t(KEPT_MAX));
    for (uint32_t i = 0; i < count && rd.ok; ++i) {
        uint32_t key = 0;
        auto r = std::make_shared<FillResult>();
        walk_fill(rd, key, *r);
        // An invalid fill is still read to its end, because the next one starts there, and is then
        // dropped.
        if (rd.ok && r->valid)
            fills.push_back({int(key), std::move(r)});
    }
    if (!rd.ok) {
        fills.clear();
        return false;
    }
    return true;
}

std::string load_kept(Kept& kept, const std::string& path)
{
    // Set before the file is opened, so that a run that finds no file can still save one later.
    kept.path = path;
    kept.fills.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::vector<uint8_t> bytes;
    char buffer[65536];
    bool too_long = false;
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually falls short and puts the stream in a failed state, but gcount
        // still tells how many bytes came; they are added before the loop tests the stream.
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > MAX_FILE) {
            too_long = true;
            break;
        }
    }
    const bool ok = !too_long && decode_kept(bytes.data(), bytes.size(), kept.fills);
    if (!ok)
        kept.fills.clear();
    char line[1024];
    std::snprintf(line, sizeof line, "(wide select) %zu kept fills read from %s%s\n", kept.fills.size(), path.c_str(),
                  ok ? "" : " (not this version's: ignored)");
    return line;
}

void save_kept(Kept& kept, Workers& workers)
{
    if (kept.path.empty())
        return;
    // Copies pointers, not pixels: the results are shared and const, so the worker can read them
    // while the main thread changes its own list.
    std::vector<KeptFill> copy = kept.fills;
    std::string path = kept.path;
    std::shared_ptr<SaveShared> shared = kept.save;
    const uint64_t generation = shared->gen.fetch_add(1) + 1;
    workers.start([copy = std::move(copy), path = std::move(path), generation, shared]() mutable {
        write_kept(std::move(copy), std::move(path), generation, *shared);
    });
}

void write_kept(std::vector<KeptFill> fills, std::string path, uint64_t generation, SaveShared& shared)
{
    std::lock_guard<std::mutex> hold(shared.lock);
    // Tested under the lock, which is held until the write is over. An older save already writing
    // finishes before the newer one starts; one that gets the lock later finds its number passed,
    // as save 1 does when the counter reads 2.
    if (shared.gen.load() != generation)
        return;
    const std::vector<uint8_t> bytes = encode_kept(fills);
    settings::write_file_atomic(path, bytes.data(), bytes.size());
}

}  // namespace wide_select
