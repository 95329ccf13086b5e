// Inside the 68000 core: bus access, effective addresses, flags and the
// helpers the instruction handlers share. Not for users of the core.
#pragma once

#include <cstdint>

#include "m68k/cpu.h"

namespace m68k {

// Unwinds an instruction that made an odd word or long access; the run loop
// catches it and takes the address error exception. It never leaves the core.
struct AddressFault {
    uint32_t address;
    bool read;
    bool instruction;
};

template <int S> inline constexpr uint32_t mask_of = S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;
template <int S> inline constexpr uint32_t msb_of = S == 1 ? 0x80u : S == 2 ? 0x8000u : 0x80000000u;
template <int S> inline constexpr int bits_of = S * 8;

inline uint32_t sext8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
template <int S> inline uint32_t sext(uint32_t v) { return S == 1 ? sext8(v) : S == 2 ? sext16(v) : v; }

// ---- bus access ----

inline uint32_t Cpu::fetch16()
{
    if (pc & 1) address_error(pc, true, true);
    const uint32_t w = bus->read(Bus::opcodes, pc & 0xFFFFFF, 0xFFFF);
    pc += 2;
    return w;
}

inline uint32_t Cpu::fetch32()
{
    const uint32_t hi = fetch16();
    return hi << 16 | fetch16();
}

inline uint32_t Cpu::read8(uint32_t a)
{
    a &= 0xFFFFFF;
    const uint16_t w = bus->read(Bus::program, a & 0xFFFFFE, (a & 1) ? 0x00FF : 0xFF00);
    return (a & 1) ? (w & 0xFFu) : (w >> 8u);
}

inline uint32_t Cpu::read16(uint32_t a)
{
    if (a & 1) address_error(a, true, false);
    return bus->read(Bus::program, a & 0xFFFFFE, 0xFFFF);
}

inline uint32_t Cpu::read32(uint32_t a)
{
    if (a & 1) address_error(a, true, false);
    const uint32_t hi = bus->read(Bus::program, a & 0xFFFFFE, 0xFFFF);
    return hi << 16 | bus->read(Bus::program, (a + 2) & 0xFFFFFE, 0xFFFF);
}

inline void Cpu::write8(uint32_t a, uint32_t v)
{
    a &= 0xFFFFFF;
    v &= 0xFF;
    bus->write(a & 0xFFFFFE, static_cast<uint16_t>(v << 8 | v), (a & 1) ? 0x00FF : 0xFF00);
}

inline void Cpu::write16(uint32_t a, uint32_t v)
{
    if (a & 1) address_error(a, false, false);
    bus->write(a & 0xFFFFFE, static_cast<uint16_t>(v), 0xFFFF);
}

inline void Cpu::write32(uint32_t a, uint32_t v)
{
    if (a & 1) address_error(a, false, false);
    bus->write(a & 0xFFFFFE, static_cast<uint16_t>(v >> 16), 0xFFFF);
    bus->write((a + 2) & 0xFFFFFE, static_cast<uint16_t>(v), 0xFFFF);
}

inline void Cpu::push16(uint32_t v)
{
    r[15] -= 2;
    write16(r[15], v);
}

inline void Cpu::push32(uint32_t v)
{
    r[15] -= 4;
    write32(r[15], v);
}

inline uint32_t Cpu::pop16()
{
    const uint32_t v = read16(r[15]);
    r[15] += 2;
    return v;
}

inline uint32_t Cpu::pop32()
{
    const uint32_t v = read32(r[15]);
    r[15] += 4;
    return v;
}

inline void Cpu::jump(uint32_t target)
{
    if (target & 1) {
        pc = target;
        address_error(target, true, true);
    }
    pc = target;
}

template <int S> inline uint32_t read_mem(Cpu& c, uint32_t a)
{
    if constexpr (S == 1) return c.read8(a);
    else if constexpr (S == 2) return c.read16(a);
    else return c.read32(a);
}

template <int S> inline void write_mem(Cpu& c, uint32_t a, uint32_t v)
{
    if constexpr (S == 1) c.write8(a, v);
    else if constexpr (S == 2) c.write16(a, v);
    else c.write32(a, v);
}

// ---- effective addresses ----
// An ea6 is the 6-bit mode/register field: mode in bits 5-3, register in 2-0.

// Address calculation plus operand read time, by ea6, for byte/word and long.
struct EaTimes {
    uint8_t word[64];
    uint8_t lng[64];
    constexpr EaTimes() : word{}, lng{}
    {
        const uint8_t w[12] = {0, 0, 4, 4, 6, 8, 10, 8, 12, 8, 10, 4};
        const uint8_t l[12] = {0, 0, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8};
        for (int e = 0; e < 64; ++e) {
            const int m = e >> 3;
            const int k = m < 7 ? m : (e & 7) <= 4 ? 7 + (e & 7) : -1;
            word[e] = k < 0 ? 0 : w[k];
            lng[e] = k < 0 ? 0 : l[k];
        }
    }
};
inline constexpr EaTimes ea_times{};

template <int S> inline int ea_time(int ea6) { return S == 4 ? ea_times.lng[ea6] : ea_times.word[ea6]; }

// Brief extension word: index register (bits 15-12), word or long (bit 11),
// 8-bit displacement.
inline uint32_t indexed(Cpu& c, uint32_t base)
{
    const uint32_t ext = c.fetch16();
    uint32_t x = c.r[ext >> 12];
    if (!(ext & 0x800)) x = sext16(x);
    return base + x + sext8(ext);
}

// The address of a memory operand (modes 2-7 but immediate), with the
// register updates of (An)+ and -(An). A7 moves by 2 for bytes.
template <int S> inline uint32_t ea_addr(Cpu& c, int ea6)
{
    const int reg = ea6 & 7;
    switch (ea6 >> 3) {
    case 2: return c.r[8 + reg];
    case 3: {
        const uint32_t a = c.r[8 + reg];
        c.r[8 + reg] += (S == 1 && reg == 7) ? 2 : S;
        return a;
    }
    case 4:
        c.r[8 + reg] -= (S == 1 && reg == 7) ? 2 : S;
        return c.r[8 + reg];
    case 5: {
        const uint32_t base = c.r[8 + reg];
        return base + sext16(c.fetch16());
    }
    case 6: return indexed(c, c.r[8 + reg]);
    default:
        switch (reg) {
        case 0: return sext16(c.fetch16());
        case 1: return c.fetch32();
        case 2: {
            const uint32_t base = c.pc;
            return base + sext16(c.fetch16());
        }
        default: return indexed(c, c.pc);
        }
    }
}

template <int S> inline uint32_t read_imm(Cpu& c)
{
    if constexpr (S == 1) return c.fetch16() & 0xFF;
    else if constexpr (S == 2) return c.fetch16();
    else return c.fetch32();
}

// Reads a source operand of any mode and charges its time.
template <int S> inline uint32_t read_ea(Cpu& c, int ea6)
{
    if (ea6 < 16) return c.r[ea6] & mask_of<S>;
    c.icount -= ea_time<S>(ea6);
    if (ea6 == 0x3C) return read_imm<S>(c);
    return read_mem<S>(c, ea_addr<S>(c, ea6));
}

template <int S> inline void set_d(Cpu& c, int n, uint32_t v)
{
    if constexpr (S == 4) c.r[n] = v;
    else c.r[n] = (c.r[n] & ~mask_of<S>) | (v & mask_of<S>);
}

// Read-modify-write of a data-alterable operand (registers or memory); the
// 68000 reads memory operands even where it only writes them (CLR, Scc).
template <int S, class F> inline void modify_ea(Cpu& c, int ea6, F f)
{
    if (ea6 < 8) {
        set_d<S>(c, ea6, f(c.r[ea6] & mask_of<S>));
        return;
    }
    c.icount -= ea_time<S>(ea6);
    const uint32_t a = ea_addr<S>(c, ea6);
    const uint32_t v = read_mem<S>(c, a);
    write_mem<S>(c, a, f(v) & mask_of<S>);
}

// ---- flags ----

template <int S> inline void set_nz(Cpu& c, uint32_t res)
{
    c.flag_n = (res >> (bits_of<S> - 1)) & 1;
    c.flag_z = (res & mask_of<S>) == 0;
}

template <int S> inline uint32_t logic_flags(Cpu& c, uint32_t res)
{
    set_nz<S>(c, res);
    c.flag_v = 0;
    c.flag_c = 0;
    return res & mask_of<S>;
}

// dst + src + carry_in; sets N Z V C (and X when asked). With `keep_z` Z is
// only ever cleared (ADDX).
template <int S> inline uint32_t add_flags(Cpu& c, uint32_t src, uint32_t dst, uint32_t carry_in, bool set_x, bool keep_z)
{
    src &= mask_of<S>;
    dst &= mask_of<S>;
    const uint64_t wide = static_cast<uint64_t>(src) + dst + carry_in;
    const uint32_t res = static_cast<uint32_t>(wide) & mask_of<S>;
    c.flag_c = static_cast<uint32_t>(wide >> bits_of<S>) & 1;
    c.flag_v = (((src ^ res) & (dst ^ res)) >> (bits_of<S> - 1)) & 1;
    c.flag_n = (res >> (bits_of<S> - 1)) & 1;
    if (keep_z) {
        if (res) c.flag_z = 0;
    } else {
        c.flag_z = res == 0;
    }
    if (set_x) c.flag_x = c.flag_c;
    return res;
}

// dst - src - borrow_in; as add_flags.
template <int S> inline uint32_t sub_flags(Cpu& c, uint32_t src, uint32_t dst, uint32_t borrow_in, bool set_x, bool keep_z)
{
    src &= mask_of<S>;
    dst &= mask_of<S>;
    const uint32_t res = (dst - src - borrow_in) & mask_of<S>;
    c.flag_c = static_cast<uint64_t>(src) + borrow_in > dst;
    c.flag_v = (((src ^ dst) & (res ^ dst)) >> (bits_of<S> - 1)) & 1;
    c.flag_n = (res >> (bits_of<S> - 1)) & 1;
    if (keep_z) {
        if (res) c.flag_z = 0;
    } else {
        c.flag_z = res == 0;
    }
    if (set_x) c.flag_x = c.flag_c;
    return res;
}

// The sixteen conditions of Bcc, DBcc and Scc.
inline bool condition(const Cpu& c, int cc)
{
    switch (cc & 15) {
    case 0: return true;
    case 1: return false;
    case 2: return !c.flag_c && !c.flag_z;        // HI
    case 3: return c.flag_c || c.flag_z;          // LS
    case 4: return !c.flag_c;                     // CC
    case 5: return c.flag_c;                      // CS
    case 6: return !c.flag_z;                     // NE
    case 7: return c.flag_z;                      // EQ
    case 8: return !c.flag_v;                     // VC
    case 9: return c.flag_v;                      // VS
    case 10: return !c.flag_n;                    // PL
    case 11: return c.flag_n;                     // MI
    case 12: return c.flag_n == c.flag_v;         // GE
    case 13: return c.flag_n != c.flag_v;         // LT
    case 14: return !c.flag_z && c.flag_n == c.flag_v;  // GT
    default: return c.flag_z || c.flag_n != c.flag_v;   // LE
    }
}

// ---- decoding ----
// Addressing-mode classes, one bit per kind of ea6.
enum : uint32_t {
    ea_dn = 1u << 0,
    ea_an = 1u << 1,
    ea_ai = 1u << 2,     // (An)
    ea_pi = 1u << 3,     // (An)+
    ea_pd = 1u << 4,     // -(An)
    ea_di = 1u << 5,     // d16(An)
    ea_ix = 1u << 6,     // d8(An,Xn)
    ea_aw = 1u << 7,     // abs.W
    ea_al = 1u << 8,     // abs.L
    ea_pcdi = 1u << 9,   // d16(PC)
    ea_pcix = 1u << 10,  // d8(PC,Xn)
    ea_imm = 1u << 11,   // #imm
    ea_all = 0xFFF,
    ea_data = ea_all & ~ea_an,
    ea_memory = ea_all & ~(ea_dn | ea_an),
    ea_alterable = 0x1FF,
    ea_data_alt = 0x1FD,
    ea_mem_alt = 0x1FC,
    ea_control = ea_ai | ea_di | ea_ix | ea_aw | ea_al | ea_pcdi | ea_pcix,
    ea_control_alt = ea_ai | ea_di | ea_ix | ea_aw | ea_al,
};

inline int ea_kind(int ea6)
{
    const int m = ea6 >> 3;
    if (m < 7) return m;
    return (ea6 & 7) <= 4 ? 7 + (ea6 & 7) : -1;
}

// The kind of an ea6 the decoder has accepted, as an index into time tables.
struct EaKinds {
    uint8_t k[64];
    constexpr EaKinds() : k{}
    {
        for (int e = 0; e < 64; ++e) {
            const int m = e >> 3;
            k[e] = static_cast<uint8_t>(m < 7 ? m : (e & 7) <= 4 ? 7 + (e & 7) : 0);
        }
    }
};
inline constexpr EaKinds ea_kinds{};
inline unsigned ea_index(int ea6) { return ea_kinds.k[ea6 & 63]; }

inline bool ea_allowed(int ea6, uint32_t allowed)
{
    const int k = ea_kind(ea6);
    return k >= 0 && ((allowed >> k) & 1);
}

// Sets the handler for base | ea6 for every allowed ea6.
inline void put_ea(Handler* t, uint32_t base, uint32_t allowed, Handler h)
{
    for (int e = 0; e < 64; ++e)
        if (ea_allowed(e, allowed)) t[base | static_cast<uint32_t>(e)] = h;
}

// Each instruction group fills its own opcodes.
void add_move_ops(Handler* t);
void add_arith_ops(Handler* t);
void add_logic_ops(Handler* t);
void add_shift_ops(Handler* t);
void add_flow_ops(Handler* t);

}  // namespace m68k
