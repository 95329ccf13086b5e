// Save states: "KX3S" version 2. A fixed part with the big memories at fixed
// offsets (main RAM and the five video memories copied page by page when the
// vector already holds an earlier state of this board), then a variable tail;
// and the same states with their pages shared in a pool.
#include "board/state.h"

#include "board/state_shared.h"

#include <algorithm>
#include <cstring>

namespace hdn {

// ---- the writer and reader ----

void StateWriter::byte_queue(std::deque<uint8_t>& q)
{
    // A 64-bit count, then the bytes; the reader needs the count first to know where the next
    // field starts.
    uint64_t n = q.size();
    u64(n);
    out_.insert(out_.end(), q.begin(), q.end());
}

// The unnamed argument is the index limit that the reader checks. It is accepted here so that
// `walk_tail` can make the same call in both directions.
void StateWriter::pairs(std::vector<Halden::DeferredWrite>& list, uint32_t)
{
    uint64_t n = list.size();
    u64(n);
    for (Halden::DeferredWrite& d : list) {
        u32(d.index);
        u32(d.value);
    }
}

void StateWriter::words(std::vector<uint32_t>& list)
{
    uint64_t n = list.size();
    u64(n);
    raw(list.data(), list.size() * 4);
}

// The first failure sticks: from then on nothing is copied and the position stays put, so a short
// state never causes a read past its end.
void StateReader::raw(void* p, size_t n)
{
    if (!ok_ || left() < n) {
        ok_ = false;
        return;
    }
    std::memcpy(p, data_ + pos_, n);
    pos_ += n;
}

// Goes through a byte because a bool must not be given a representation such as 2; a byte above 1
// fails the state and gives false.
void StateReader::flag(bool& v)
{
    uint8_t b = v ? 1 : 0;
    u8(b);
    if (b > 1) {
        ok_ = false;
        b = 0;
    }
    v = b != 0;
}

void StateReader::flag(uint8_t& v)
{
    u8(v);
    if (v > 1) {
        ok_ = false;
        v = 0;
    }
}

void StateReader::byte_queue(std::deque<uint8_t>& q)
{
    uint64_t n = 0;
    u64(n);
    if (!ok_)
        return;
    // The count is compared with what is left before it is added to the position, so a huge count
    // can't carry the pointer out of the buffer.
    if (n > left()) {
        ok_ = false;
        return;
    }
    q.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
}

void StateReader::pairs(std::vector<Halden::DeferredWrite>& list, uint32_t memory_words)
{
    uint64_t n = 0;
    u64(n);
    if (!ok_)
        return;
    // The count is checked against the bytes that follow before anything is
    // allocated, so a short hostile tail cannot ask for a huge list.
    if (n > 0x1000000 || n > left() / 8) {
        ok_ = false;
        return;
    }
    list.resize(n);
    for (Halden::DeferredWrite& d : list) {
        u32(d.index);
        u32(d.value);
    }
    // One index outside the memory fails the state and empties the whole list, so that no bad
    // index stays queued on the board.
    for (const Halden::DeferredWrite& d : list)
        if (d.index >= memory_words) {
            ok_ = false;
            list.clear();
            return;
        }
}

// Dividing what is left avoids a wrap: a count of 2^62 + 1 times 4 would come out as 4 bytes and
// pass a check made by multiplication.
void StateReader::words(std::vector<uint32_t>& list)
{
    uint64_t n = 0;
    u64(n);
    if (!ok_)
        return;
    if (n > left() / 4) {  // no multiplication: n may be anything
        ok_ = false;
        return;
    }
    list.resize(n);
    raw(list.data(), n * 4);
}

// ---- the tail records: one walk for both directions ----

namespace {

// The order and width of these calls are the stored layout, for saving and loading alike. Adding,
// removing or moving a field makes existing version 2 states unreadable. `clock_mult` isn't
// stored; `state_sane` checks the loaded period against the board's own.
template <class Io>
void walk_cpu(Io& io, ppc::Cpu& c)
{
    for (uint32_t& r : c.gpr)
        io.u32(r);
    for (uint64_t& f : c.fpr)
        io.u64(f);
    for (uint8_t& f : c.cr)
        io.u8(f);
    for (uint32_t* r : {&c.xer, &c.lr, &c.ctr, &c.msr, &c.fpscr, &c.pc, &c.npc, &c.srr0, &c.srr1})
        io.u32(*r);
    for (uint32_t& r : c.sprg)
        io.u32(r);
    for (uint32_t* r : {&c.pvr, &c.hid0, &c.hid1, &c.spr1011, &c.sdr1, &c.dsisr, &c.dar, &c.ear, &c.iabr})
        io.u32(*r);
    for (uint32_t& r : c.tlb_miss)
        io.u32(r);
    for (uint32_t& r : c.ibat)
        io.u32(r);
    for (uint32_t& r : c.dbat)
        io.u32(r);
    for (uint32_t& r : c.sr)
        io.u32(r);
    io.u32(c.reserved);
    io.u32(c.reserve_addr);
    io.u32(c.pending);
    io.u64(c.time_base);
    io.u32(c.dec);
    for (int32_t* r : {&c.tick_period, &c.tick_frac, &c.time_anchor, &c.dec_anchor, &c.dec_mark})
        io.i32(*r);
    io.u64(c.cycles_total);
    io.i32(c.cycles_left);
    io.i32(c.cycles_budget);
    io.flag(c.failed);
}

template <class Io>
void walk_eeprom(Io& io, Eeprom& e)
{
    io.raw(e.words, sizeof e.words);
    for (uint32_t* r : {&e.cs, &e.clk, &e.din, &e.dout, &e.out_shift, &e.in_shift, &e.out_count})
        io.u32(*r);
    io.flag(e.command);
    io.u32(e.address);
    io.i32(e.busy);
    io.flag(e.locked);
    // Brings a loaded address into 0 to 63, so 70 becomes 6, instead of refusing the state.
    if constexpr (Io::reading)
        e.address &= 63;
}

template <class Io>
void walk_jtag(Io& io, Jtag& j)
{
    for (Jtag::Device& d : j.devices) {
        io.flag(d.full);
        io.i32(d.output);
        io.u32(d.id);
        io.u64(d.shift);
        io.u32(d.length);
        io.u8(d.ir);
        io.u32(d.dr);
    }
    // The state passes through a 32-bit local so that it can be checked before it reaches
    // `j.state`. A value outside 0 to 15 fails the load and is replaced by 0.
    int32_t state = j.state;
    io.i32(state);
    if constexpr (Io::reading) {
        if (state < 0 || state > 15) {
            io.fail();
            state = 0;
        }
    }
    j.state = state;
    io.flag(j.tck);
    io.flag(j.tdo);
    for (uint32_t& o : j.outputs)
        io.u32(o);
    // These two are corrected rather than refused: an output outside -1 to 4 becomes -1, and the
    // length is held to 1 to 64, the bits that the 64-bit `shift` can hold.
    if constexpr (Io::reading) {
        for (Jtag::Device& d : j.devices) {
            if (d.output < -1 || d.output > 4)
                d.output = -1;
            d.length = std::clamp<uint32_t>(d.length, 1, 64);
        }
    }
}

// `running` isn't stored: it describes a call in progress, not the state of the chip.
template <class Io>
void walk_scsi(Io& io, Scsi& s)
{
    io.raw(s.regs, sizeof s.regs);
    for (uint32_t* r : {&s.temp, &s.dsp, &s.dsps, &s.dbc})
        io.u32(*r);
    for (uint8_t* r : {&s.dcmd, &s.dcntl, &s.dmode, &s.dstat, &s.dien, &s.istat})
        io.u8(*r);
    io.flag(s.halted);
    io.u8(s.pci_base);
}

}  // namespace

// Walks everything outside the fixed memories, in stored order. Since writer and reader share this
// one function, a field can't be saved in one place and loaded from another; values that need
// checking are checked in the reader or under `Io::reading`.
template <class Io>
void walk_tail(Io& io, Halden& b)
{
    io.section("cpu");
    walk_cpu(io, b.cpu);

    io.section("board");
    io.u32(b.irq.mask);
    io.u32(b.irq.pending);
    walk_eeprom(io, b.eeprom);
    walk_jtag(io, b.jtag);
    walk_scsi(io, b.scsi);
    // The bytes are interleaved by `p` in memory but stored one `p` after the other: indices 0, 2,
    // up to 22, then 1, 3, up to 23.
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 12; ++k)
            io.flag(b.controls.bytes[2 * k + p]);
    for (uint8_t* r : {&b.crom_bank, &b.io_select, &b.io_status, &b.io_data, &b.io_count, &b.io_latch, &b.io_reg10,
                       &b.io_reg14})
        io.u8(*r);
    io.flag(b.frame_done);
    io.raw(b.pci_config, sizeof b.pci_config);
    io.u32(b.pci_address.bus);
    io.u32(b.pci_address.device);
    io.u32(b.pci_address.function);
    io.u32(b.pci_address.reg);
    io.u64(b.frame_count);
    io.u32(b.phase_line);
    io.byte_queue(b.midi_queue);
    io.u8(b.sound_control);

    io.section("tile generator");
    io.raw(b.tile_regs, sizeof b.tile_regs);
    // Holds a place in the layout: written as 0 and dropped on loading, though a value above 1
    // still fails the state. The two reserved numbers further down are likewise dropped, and must
    // stay for the later fields to line up.
    uint8_t reserved_flag = 0;
    io.flag(reserved_flag);

    io.section("3d chip");
    for (uint32_t& r : b.r3d_regs)
        io.u32(r);
    uint64_t reserved64 = 0;
    uint32_t reserved32 = 0;
    io.u64(reserved64);
    io.u32(reserved32);
    io.flag(b.render_phase);
    io.flag(b.render_phase_seen);
    io.u32(b.flush_count);
    io.flag(b.flush_pending);
    for (uint32_t* r : {&b.dma_src, &b.dma_dst, &b.dma_count, &b.dma_result})
        io.u32(*r);
    io.u8(b.dma_status);
    io.u8(b.dma_control);
    // The limits are counts of words, so the highest index accepted is one less; they matter when
    // reading.
    io.pairs(b.deferred_high, 0x50000);
    io.pairs(b.deferred_polygon, 0x100000);
    io.words(b.upload_fifo);
}

void write_tail(Halden& board, StateWriter& w)
{
    walk_tail(w, board);
}

// The checks on values that depend on each other come after the whole walk. By then the board has
// been overwritten, so false means that its contents are not to be run.
bool read_tail(Halden& board, StateReader& r)
{
    walk_tail(r, board);
    if (!board.state_sane())
        r.fail();
    return r.ok();
}

// ---- the fixed part ----

namespace {

// One memory of the fixed part, its size in bytes whatever its element type. `data` points into
// the board's own vector, so an Area is good only until that vector is reallocated.
struct Area {
    const char* name;
    uint8_t* data;
    size_t size;
    Halden::PageTrack* pages;  // null: no stamps (copied whole, or compared with the state shared from)
};

// The fixed part's areas in state order.
std::vector<Area> areas(Halden& b)
{
    // This order sets both the offsets in the flat form and the page numbers in the shared form. A
    // memory added here must also be added to `fixed_state_size`, or the tail would start at the
    // wrong place.
    return {
        {"ram", b.ram.data(), b.ram.size(), &b.ram_pages},
        {"backup", b.backup.data(), b.backup.size(), nullptr},
        {"aux ram", b.aux_ram.data(), b.aux_ram.size(), nullptr},
        {"tile ram", b.tile_ram.data(), b.tile_ram.size(), &b.tile_pages},
        {"culling ram", reinterpret_cast<uint8_t*>(b.culling_ram.data()), b.culling_ram.size() * 4, &b.culling_pages},
        {"culling ram (high)", reinterpret_cast<uint8_t*>(b.culling_ram_high.data()), b.culling_ram_high.size() * 4,
         &b.culling_high_pages},
        {"polygon ram", reinterpret_cast<uint8_t*>(b.polygon_ram.data()), b.polygon_ram.size() * 4, &b.polygon_pages},
        {"texture ram", reinterpret_cast<uint8_t*>(b.texture_ram.data()), b.texture_ram.size() * 2,
         &b.texture_pages},
    };
}

// Copies the bytes because `p` need not be aligned for a 32-bit read; the value is in host byte
// order.
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The pages of the fixed part, each memory's last one short when it is not
// whole pages.
size_t fixed_pages(Halden& b)
{
    // Each memory is rounded up by itself, as a page never spans two: sizes of 5000 and 100 bytes
    // make 2 + 1 = 3 pages.
    size_t count = 0;
    for (const Area& a : areas(b))
        count += (a.size + 4095) / 4096;
    return count;
}

// The fixed part of a state into the board: `head` is its header, page(k,
// offset) the bytes of its k-th page, which lie at `offset` of the flat form.
// With the board's run and generation, only the pages stamped after the
// state was saved are written back; otherwise every page that differs is.
template <class PageAt>
void load_fixed(Halden& b, const uint8_t* head, PageAt page)
{
    b.take_ram_writes();
    // Stamps can be compared with the state's only within the same run and generation. A state
    // saved at stamp 7 leaves the board at 8, so a page stamped 8 has changed since and is copied
    // back, while one stamped 5 is skipped.
    const bool same = get32(head + 8) == b.run_id && get32(head + 12) == b.generation;
    const uint32_t base = get32(head + 16);
    // The header is six 4-byte fields: magic, version, run, generation, stamp and a zero.
    size_t at = 24, k = 0;
    for (const Area& a : areas(b)) {
        const size_t pages = (a.size + 4095) / 4096;
        for (size_t i = 0; i < pages; ++i, ++k) {
            const size_t from = i * 4096, n = std::min<size_t>(4096, a.size - from);
            const uint8_t* src = page(k, at + from);
            if (!a.pages) {
                std::memcpy(a.data + from, src, n);
                continue;
            }
            uint32_t& st = a.pages->stamps[i];
            if (same ? st <= base : std::memcmp(src, a.data + from, n) == 0)
                continue;
            std::memcpy(a.data + from, src, n);
            // Loading counts as a write. Without the new stamp, a later save onto an older state
            // would take this page for unchanged and keep the old bytes.
            st = b.stamp;
            if (a.pages == &b.tile_pages)
                b.tile_page_written(uint32_t(i));
            // A 4096-byte page is exactly one row of 2048 16-bit texels, so the page number is the
            // row. Neighbouring rows are joined: rows 10, 11 and 12 make one upload of height 3,
            // and row 20 then opens another.
            if (a.pages == &b.texture_pages) {
                const uint32_t row = uint32_t(i);
                if (!b.tex_uploads.empty() && b.tex_uploads.back().x == 0 && b.tex_uploads.back().width == 2048 &&
                    b.tex_uploads.back().y + b.tex_uploads.back().height == row)
                    b.tex_uploads.back().height += 1;
                else
                    b.tex_uploads.push_back({0, row, 2048, 1});
            }
        }
        at += a.size;
    }
}

// The tail of a load, and what follows it.
bool load_end(Halden& b, StateReader& r, size_t end)
{
    // The result isn't needed here, since a failure stays in the reader until the return below.
    // The steps between run either way, so what hangs on the loaded values follows them.
    read_tail(b, r);
    b.engine_words_left = Halden::ENGINE_WORDS_PER_FRAME;
    b.set_crom_bank(b.crom_bank);
    if (b.cpu.recompiler)
        b.cpu.recompiler->recount();
    // Bytes left over after the tail fail the load, just as missing ones do.
    return r.ok() && r.position() == end;
}

}  // namespace

// The offset at which the tail starts in the flat form: the 24-byte header plus the memories
// listed by `areas`.
size_t Halden::fixed_state_size() const
{
    return 24 + ram.size() + backup.size() + aux_ram.size() + tile_ram.size() + culling_ram.size() * 4 +
           culling_ram_high.size() * 4 + polygon_ram.size() * 4 + texture_ram.size() * 2;
}

// Passing the vector of an earlier save makes this cheap, as pages unchanged since then are
// already in it. A board that isn't loaded gives an empty vector.
void Halden::save_state(std::vector<uint8_t>& out, std::vector<StateSection>* sections)
{
    if (sections)
        sections->clear();
    if (!loaded()) {
        out.clear();
        return;
    }
    take_ram_writes();
    const size_t F = fixed_state_size();
    bool deltas = false;
    uint32_t base = 0;
    if (out.size() < F) {
        out.assign(F, 0);
    } else {
        // The old header must be read before the new one goes over it. A vector from another run
        // or generation is still reused for its storage, but every memory is copied whole.
        deltas = std::memcmp(out.data(), "KX3S", 4) == 0 && get32(&out[4]) == 2 && get32(&out[8]) == run_id &&
                 get32(&out[12]) == generation;
        base = get32(&out[16]);
        // Cuts off the old tail and keeps the fixed part, which the unchanged pages rely on; the
        // new tail is appended after it.
        out.resize(F);
    }
    std::memcpy(out.data(), "KX3S", 4);
    put32(&out[4], 2);
    put32(&out[8], run_id);
    put32(&out[12], generation);
    put32(&out[16], stamp);
    put32(&out[20], 0);
    size_t at = 24;
    for (const Area& a : areas(*this)) {
        if (sections)
            sections->push_back({a.name, at});
        if (!a.pages || !deltas) {
            std::memcpy(out.data() + at, a.data, a.size);
        } else {
            const std::vector<uint32_t>& st = a.pages->stamps;
            // A stamp equal to `base` was already covered by the earlier save, hence the strict
            // comparison.
            for (size_t i = 0; i < st.size(); ++i)
                if (st[i] > base) {
                    size_t from = i * 4096, n = std::min<size_t>(4096, a.size - from);
                    std::memcpy(out.data() + at + from, a.data + from, n);
                }
        }
        at += a.size;
    }
    StateWriter w(out, sections);
    write_tail(*this, w);
    w.section("end");
    // Comes last, so that pages written from now on carry a higher stamp than the one in this
    // header.
    ++stamp;
}

// A wrong size, magic or version is refused before the board is touched; a bad tail is found only
// after the memories have been loaded.
bool Halden::load_state(const uint8_t* data, size_t size)
{
    if (!loaded())
        return false;
    const size_t F = fixed_state_size();
    if (!data || size < F || std::memcmp(data, "KX3S", 4) != 0 || get32(data + 4) != 2)
        return false;
    load_fixed(*this, data, [data](size_t, size_t offset) { return data + offset; });
    StateReader r(data, F, size);
    return load_end(*this, r, size);
}

// Saves into pages shared through the pool: a page unchanged since `last` costs a reference, not a
// copy. Unchanged pages can be taken from `last` only if it uses the same pool, since a page id
// means nothing in another.
void Halden::save_state(SharedState& out, const SharedState* last)
{
    if (!loaded()) {
        out.clear();
        return;
    }
    take_ram_writes();
    PagePool& pool = *out.pool_;
    const std::vector<Area> list = areas(*this);
    const size_t count = fixed_pages(*this);
    // Everything `last` says is read before `out` (which may be `last`)
    // changes.
    const bool deltas = last && last->pool_ == out.pool_ && last->pages_.size() == count &&
                        std::memcmp(last->head_, "KX3S", 4) == 0 && get32(last->head_ + 4) == 2 &&
                        get32(last->head_ + 8) == run_id && get32(last->head_ + 12) == generation;
    const uint32_t base = deltas ? get32(last->head_ + 16) : 0;
    // Can't discard pages still wanted when `out` is `last`: with a different page count `deltas`
    // is already false. Fresh slots get `no_page`, which tells the code below that there is
    // nothing to drop.
    if (out.pages_.size() != count) {
        out.clear();
        out.pages_.assign(count, {nullptr, SharedState::no_page, 0});
    }
    std::memcpy(out.head_, "KX3S", 4);
    put32(out.head_ + 4, 2);
    put32(out.head_ + 8, run_id);
    put32(out.head_ + 12, generation);
    put32(out.head_ + 16, stamp);
    put32(out.head_ + 20, 0);
    size_t k = 0;
    uint64_t bytes = 0;
    for (const Area& a : list) {
        const size_t pages = (a.size + 4095) / 4096;
        for (size_t i = 0; i < pages; ++i, ++k) {
            const size_t from = i * 4096, n = std::min<size_t>(4096, a.size - from);
            const uint8_t* src = a.data + from;
            SharedState::Page& p = out.pages_[k];
            // A page not written since `last` was saved is the one `last`
            // holds; the memories without stamps are compared instead.
            if (deltas && (a.pages ? a.pages->stamps[i] <= base
                                   : std::memcmp(last->pages_[k].data, src, n) == 0)) {
                const SharedState::Page& had = last->pages_[k];
                // With equal ids `out` already holds this page and its reference, so nothing
                // changes; that is the case throughout when `out` is `last`.
                if (p.id != had.id) {
                    pool.keep(had.id);
                    if (p.id != SharedState::no_page)
                        pool.drop(p.id);
                    p = had;
                }
            } else {
                // The bytes go into a newly taken page, not over the old one, because other states
                // may still share that.
                const uint32_t id = pool.take();
                uint8_t* to = pool.data(id);
                std::memcpy(to, src, n);
                if (p.id != SharedState::no_page)
                    pool.drop(p.id);
                p = {to, id, uint32_t(n)};
            }
            bytes += n;
        }
    }
    // The bytes in use, not whole pages, so that a load can check them against `fixed_state_size`.
    out.page_bytes_ = bytes;
    out.tail_.clear();
    StateWriter w(out.tail_, nullptr);
    write_tail(*this, w);
    ++stamp;
}

bool Halden::load_state(const SharedState& state)
{
    if (!loaded() || state.pages_.size() != fixed_pages(*this) || state.page_bytes_ + 24 != fixed_state_size() ||
        std::memcmp(state.head_, "KX3S", 4) != 0 || get32(state.head_ + 4) != 2)
        return false;
    // The flat form finds a page by its offset, this one by its number. The tail has its own
    // buffer here, so its reader starts at 0.
    load_fixed(*this, state.head_, [&state](size_t k, size_t) { return state.pages_[k].data; });
    StateReader r(state.tail_.data(), 0, state.tail_.size());
    return load_end(*this, r, state.tail_.size());
}

// Checks what the walk can't judge field by field. Each `cr` entry is a 4-bit value, hence the
// limit of 15.
bool Halden::state_sane() const
{
    for (uint8_t f : cpu.cr)
        if (f > 15)
            return false;
    // Code must be word-aligned and lie in the lowest or the highest 8 MB: 0xFFF00100 passes,
    // 0x00800000 doesn't.
    auto code_address = [](uint32_t a) { return (a & 3) == 0 && (a < 0x00800000 || a >= 0xFF800000); };
    // Every frame start sets the time-base period back to twice the clock
    // multiplier, and each slice starts its anchors at tick_frac plus its
    // budget: both are checked against the period this board runs with, not
    // against whatever period the state carries.
    const int32_t period = 2 * cpu.clock_mult;
    // With a `clock_mult` of 3 the period must be 6 and `tick_frac` 0 to 5.
    return code_address(cpu.pc) && code_address(cpu.npc) && cpu.tick_period > 0 && cpu.tick_period == period &&
           cpu.tick_frac >= 0 && cpu.tick_frac < period && cpu.reserved <= 1 && upload_fifo.size() <= FIFO_WORDS &&
           midi_queue.size() <= 65536;
}

}  // namespace hdn
