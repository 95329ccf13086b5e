// The 3D hardware's ports: status words, flush, the deferred word memories,
// the texture upload FIFO with its port from the model ROM, the texture
// decoder, and the DMA device.
#include <algorithm>
#include <cstring>

#include "board/halden.h"

namespace hdn {
namespace {

// Where unit k of a tile lands: T[r * tw + c] for row r, column c.
struct TileOrder {
    uint32_t t[64];
    constexpr explicit TileOrder(uint32_t tw) : t{}
    {
        // Units come in 2 by 2 blocks, with the two columns of each pair swapped. For width 8, row
        // 1, column 0 uses unit 3, and row 2, column 3 uses unit 16 + 4 = 20. Only the first 8 *
        // tw entries are filled.
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < tw; ++c)
                t[r * tw + c] = 2 * tw * (r / 2) + 4 * (c / 2) + 2 * (r % 2) + (1 - (c % 2));
    }
};
constexpr TileOrder ORDER8(8), ORDER4(4), ORDER2(2);

}  // namespace

// k is a byte offset. Register 0 shows the render phase in bit 25, which is clear only while
// render_phase is zero.
uint32_t Halden::r3d_register(uint32_t k) const
{
    if (k == 0)
        return render_phase ? 0xFFFFFFFF : 0xFDFFFFFF;
    if (k >= 0x14 && k <= 0x20)
        return 0;
    return 0xFFFFFFFF;
}

void Halden::store_deferrable(std::vector<uint32_t>& mem, PageTrack& pages, std::vector<DeferredWrite>& list,
                              uint32_t index, uint32_t v)
{
    // The memory is written directly only while the two phase values agree. Otherwise the write is
    // queued in order, and neither the word nor its page stamp changes yet.
    if (render_phase == render_phase_seen) {
        mem[index] = v;
        pages.stamps[index / 1024] = stamp;
    } else {
        list.push_back({index, v});
    }
}

void Halden::fifo_push(uint32_t v)
{
    if (upload_fifo.size() < FIFO_WORDS)
        upload_fifo.push_back(v);
}

void Halden::r3d_flush()
{
    ++flush_count;
    flush_pending = 1;
    // When the phases differ, the queued words stay in the FIFO until a later flush or
    // r3d_flush_textures drains them.
    if (render_phase == render_phase_seen)
        drain_fifo();
}

void Halden::r3d_flush_textures()
{
    drain_fifo();
}

void Halden::r3d_texture_port(uint32_t, uint32_t v)
{
    // The port addresses 0x1000000 words of 4 bytes, exactly this size, so the masked index in
    // word() cannot run past the end.
    if (model_rom.size() < 0x4000000)
        return;
    auto word = [&](uint32_t i) {
        uint32_t w;
        std::memcpy(&w, model_rom.data() + size_t(i & 0xFFFFFF) * 4, 4);
        return w;
    };
    uint32_t i = v & 0xFFFFFF;
    uint32_t L = word(i);
    if (L < 4)
        return;
    // Only as many words as the FIFO still takes; the rest would be dropped.
    uint32_t n = ((L >> 1) + 2) >> 2;
    // The inner minimum keeps the subtraction from wrapping below zero.
    uint32_t room = uint32_t(FIFO_WORDS - std::min<size_t>(upload_fifo.size(), FIFO_WORDS));
    n = std::min(n, room);
    for (uint32_t k = 0; k < n; ++k)
        upload_fifo.push_back(word(i + k));
}

void Halden::drain_fifo()
{
    size_t n = upload_fifo.size();
    // A packet needs two header words and at least one of data. The lower bound also keeps the
    // unsigned n - 2 in the loop from wrapping.
    if (n >= 3 && texture_ram.size() == 0x400000) {
        // Each word holds two 16-bit units, the low half first: on a
        // little-endian host that is the words' own memory order.
        std::vector<uint16_t> units(2 * n);
        std::memcpy(units.data(), upload_fifo.data(), 4 * n);
        size_t k = 0;
        while (k < n - 2) {
            uint32_t L = upload_fifo[k];
            if (L < 4)
                break;
            r3d_upload(upload_fifo[k + 1], units.data() + 2 * (k + 2), 2 * (n - k) - 4);
            // The length word gives the step to the next packet: L = 16 moves on (8 + 2) >> 2 = 2
            // words. Values below 4 have already ended the loop, and L = 4 gives 1, so k always
            // advances.
            k += ((L >> 1) + 2) >> 2;
        }
    }
    upload_fifo.clear();
}

void Halden::r3d_upload(uint32_t h, const uint16_t* data, size_t units)
{
    if (h > 0x02FFFFFF || texture_ram.size() != 0x400000)
        return;
    uint32_t x = (h & 0x3F) * 32;
    uint32_t ylo = ((h >> 7) & 0x1F) * 32;
    uint32_t yhi = (h & (1u << 20)) ? 1024 : 0;
    uint32_t w = 32u << ((h >> 14) & 7);
    uint32_t hh = 32u << ((h >> 17) & 7);
    bool sixteen = h & (1u << 23), low = h & (1u << 21), high = h & (1u << 22);
    uint32_t kind = h >> 24;
    const uint16_t* cursor = data;
    const uint16_t* end = data + units;
    // Kind 0 stores the full image and its smaller levels, kind 1 the full image only, and kind 2
    // the smaller levels only. cursor moves on through each store, so the levels are read one
    // after another.
    if (kind != 2) {
        r3d_store(x, ylo | yhi, w, hh, cursor, end, sixteen, low, high);
        if (kind == 1)
            return;
    }
    for (uint32_t i = 1; i <= 10; ++i) {
        // Level 1 starts at column 1024 and row 512, level 2 at 1536 and 768. An image at x = 64
        // has its first level at 32 + 1024 = 1056. yhi is not shifted, so the levels stay in the
        // same half of the sheet.
        uint32_t xm = 2048 - (2048 >> i), ym = 1024 - (1024 >> i);
        r3d_store((x >> i) + xm, ((ylo >> i) | yhi) + ym, w >> i, hh >> i, cursor, end, sixteen, low, high);
        if ((w >> (i - 1)) < 8 || (hh >> (i - 1)) < 8)
            break;
    }
}

void Halden::r3d_store(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t*& data, const uint16_t* end,
                       bool sixteen_bit, bool low_byte, bool high_byte)
{
    // A board that never loaded has no texture sheet and no page stamps.
    if (w < 2 || texture_ram.size() != 0x400000 || texture_pages.stamps.size() != 2048)
        return;
    uint32_t tw = std::min(w, 8u), th = std::min(h, 8u);
    const uint32_t* T = w >= 8 ? ORDER8.t : w == 4 ? ORDER4.t : ORDER2.t;
    size_t per_tile = sixteen_bit ? size_t(tw) * th : std::max<size_t>(1, size_t(tw) * th / 2);
    // keep marks the bits of the old texel that survive an 8-bit store: the high byte when only
    // the low one is written, the low byte when only the high one is, and none for both.
    uint16_t keep = low_byte && high_byte ? 0x0000 : low_byte ? 0xFF00 : 0x00FF;
    bool writes = sixteen_bit || low_byte || high_byte;
    auto unit = [&](size_t k) -> uint16_t {
        // Pointer comparisons only inside the FIFO's range: compare counts.
        return size_t(end - data) > k ? data[k] : 0;
    };
    for (uint32_t ty = y; ty < y + h; ty += th) {
        for (uint32_t tx = x; tx < x + w; tx += tw) {
            if (writes) {
                for (uint32_t r = 0; r < th; ++r) {
                    for (uint32_t c = 0; c < tw; ++c) {
                        uint16_t& texel = texture_ram[size_t((ty + r) & 0x7FF) * 2048 + ((tx + c) & 0x7FF)];
                        if (sixteen_bit) {
                            texel = unit(T[r * tw + c]);
                        } else {
                            // An 8-bit unit holds two texels, the even column in its high byte. In
                            // an 8-wide tile, columns 0 and 1 of row 0 both use T >> 1 = 1. The
                            // byte is then copied to both halves, and keep selects which half
                            // lands.
                            uint16_t u = unit(T[(r ^ 1) * tw + (c ^ 1)] >> 1);
                            uint16_t b = (c & 1) ? (u & 0xFF) : (u >> 8);
                            texel = uint16_t((texel & keep) | ((b * 0x0101) & ~keep));
                        }
                    }
                }
            }
            // The cursor advances even when nothing is written, so later levels still find their
            // data. It stops at the end, after which unit() supplies zeros.
            data += std::min(per_tile, size_t(end - data));
        }
    }
    // Texture stamps count rows of the sheet, and the row wraps at 2048 just as the texel writes
    // do.
    for (uint32_t r = 0; r < h; ++r)
        texture_pages.stamps[(y + r) & 0x7FF] = stamp;
    tex_uploads.push_back({x, y, w, h});
}

void Halden::r3d_dma_write32(uint32_t offset, uint32_t v)
{
    switch (offset) {
    case 0x00:
        dma_src = v;
        return;
    case 0x04:
        dma_dst = v;
        return;
    case 0x08: {
        // The copy goes through write32, so a destination inside the DMA window could start a
        // transfer from within this one. The flag makes such a start do nothing.
        if (dma_busy)
            return;
        dma_count = v;
        dma_busy = true;
        uint32_t moved = 0;
        // The loop stops at the count, at 0x400000 words, or when take_engine_word refuses.
        // Source, destination and count are updated per word, so they show how far it got.
        while (dma_count != 0 && moved < 0x400000 && take_engine_word()) {
            uint32_t w = read32(dma_src);
            if (dma_control & 0x80)
                w = __builtin_bswap32(w);
            write32(dma_dst, w);
            dma_src += 4;
            dma_dst += 4;
            --dma_count;
            ++moved;
        }
        dma_busy = false;
        if (dma_control & 1) {
            dma_status |= 1;
            irq.assert_(0x100);
        }
        return;
    }
    case 0x10:
        // The command only stores a result, which the CPU then reads at offset 0x14. Bit 29 takes
        // precedence over bit 31; with neither set, the previous result stays.
        if (v & (1u << 29))
            dma_result = 0x16C311DB;
        else if (v & (1u << 31))
            dma_result = r3d_register(v & 0x3F);
        return;
    case 0x14:
        dma_result = 0xFFFFFFFF;
        return;
    default:
        return;
    }
}

uint32_t Halden::r3d_dma_read32(uint32_t offset) const
{
    return offset == 0x14 ? dma_result : 0;
}

}  // namespace hdn
