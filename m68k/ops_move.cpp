// Data movement: MOVE and its forms, MOVEM, MOVEP, LEA/PEA, EXG, SWAP, EXT,
// CLR, Scc, LINK/UNLK and the status-register moves.
#include "m68k/core.h"

namespace m68k {
namespace {

// Destination address calculation and write time of MOVE, by ea kind.
constexpr uint8_t move_dst_word[12] = {0, 0, 4, 4, 4, 8, 10, 8, 12, 0, 0, 0};
// Each used entry is 4 more than for words, the cost of a second bus write.
constexpr uint8_t move_dst_long[12] = {0, 0, 8, 8, 8, 12, 14, 12, 16, 0, 0, 0};

// Reads the source completely before working out the destination address. The source's extension
// words come first in the instruction, and a step of the source register must already show if the
// destination uses the same one.
template <int S> void op_move(Cpu& c)
{
    const uint32_t v = read_ea<S>(c, c.ir & 63);
    // The destination field has register and mode swapped compared with a normal ea. In 0x2080 the
    // mode is 2 and the register 0, which gives 0x10, or (A0).
    const int dst = ((c.ir >> 3) & 0x38) | ((c.ir >> 9) & 7);
    logic_flags<S>(c, v);
    c.icount -= 4;
    if (dst < 8) {
        set_d<S>(c, dst, v);
        return;
    }
    c.icount -= S == 4 ? move_dst_long[ea_index(dst)] : move_dst_word[ea_index(dst)];
    write_mem<S>(c, ea_addr<S>(c, dst), v);
}

// Loads all 32 bits of An, sign-extending a word, and leaves the flags alone.
template <int S> void op_movea(Cpu& c)
{
    const uint32_t v = read_ea<S>(c, c.ir & 63);
    c.r[8 + ((c.ir >> 9) & 7)] = sext<S>(v);
    c.icount -= 4;
}

void op_moveq(Cpu& c)
{
    // The low byte of the opcode is the operand: 0x70FF loads D0 with 0xFFFFFFFF.
    const uint32_t v = sext8(c.ir);
    c.r[(c.ir >> 9) & 7] = v;
    logic_flags<4>(c, v);
    c.icount -= 4;
}

// MOVEM base times by ea kind (the per-register cost comes on top).
constexpr uint8_t movem_to_mem[12] = {0, 0, 8, 0, 8, 12, 14, 12, 16, 0, 0, 0};
// Where both tables have an entry, this one is 4 higher, which pays for the extra word read at the
// end.
constexpr uint8_t movem_to_reg[12] = {0, 0, 12, 12, 0, 16, 18, 16, 20, 16, 18, 0};

template <int S> void op_movem_to_mem(Cpu& c)
{
    // The register list comes before the extension words of the address, so it must be fetched
    // first.
    const uint32_t list = c.fetch16();
    const int ea = c.ir & 63;
    const unsigned kind = ea_index(ea);
    c.icount -= movem_to_mem[kind];
    if (kind == 4) {
        // -(An): the list is reversed (bit 0 is A7) and stored downwards; a
        // listed An is stored with its value before the instruction.
        const int an = 8 + (ea & 7);
        uint32_t addr = c.r[an];
        for (int i = 0; i < 16; ++i)
            if (list & (1u << i)) {
                addr -= S;
                // Storing downwards from A7 to D0 leaves the registers in the same ascending order
                // as the other modes, D0 lowest, so a load with (An)+ restores them.
                write_mem<S>(c, addr, c.r[15 - i]);
                c.icount -= S == 4 ? 8 : 4;
            }
        // Written back after the loop, so that a listed An is stored with its old value. An empty
        // list leaves An unchanged.
        c.r[an] = addr;
        return;
    }
    uint32_t addr = ea_addr<S>(c, ea);
    for (int i = 0; i < 16; ++i)
        if (list & (1u << i)) {
            write_mem<S>(c, addr, c.r[i]);
            addr += S;
            c.icount -= S == 4 ? 8 : 4;
        }
}

template <int S> void op_movem_to_reg(Cpu& c)
{
    const uint32_t list = c.fetch16();
    const int ea = c.ir & 63;
    const unsigned kind = ea_index(ea);
    c.icount -= movem_to_reg[kind];
    // For (An)+ the register is read directly, since ea_addr would step it by a single operand
    // rather than by the whole list.
    uint32_t addr = kind == 3 ? c.r[8 + (ea & 7)] : ea_addr<S>(c, ea);
    for (int i = 0; i < 16; ++i)
        if (list & (1u << i)) {
            const uint32_t v = read_mem<S>(c, addr);
            // Word loads fill the full register with the sign, for data registers as well as
            // address registers.
            c.r[i] = S == 2 ? sext16(v) : v;
            addr += S;
            c.icount -= S == 4 ? 8 : 4;
        }
    // Comes after the loop, so the final address replaces whatever was loaded into this An.
    if (kind == 3) c.r[8 + (ea & 7)] = addr;
    // The 68000 reads one word past the last register.
    c.read16(addr);
}

// MOVEP: the bytes of a register to or from every other byte of memory.
void op_movep(Cpu& c)
{
    const int dn = (c.ir >> 9) & 7;
    const uint32_t base = c.r[8 + (c.ir & 7)];
    const uint32_t addr = base + sext16(c.fetch16());
    // Modes 4 and 5 load a word or a long, 6 and 7 store them. The highest byte is at the lowest
    // address: storing the word 0x1234 at 0x1000 puts 0x12 there and 0x34 at 0x1002.
    switch ((c.ir >> 6) & 7) {
    case 4:
        set_d<2>(c, dn, c.read8(addr) << 8 | c.read8(addr + 2));
        c.icount -= 16;
        break;
    case 5:
        c.r[dn] = c.read8(addr) << 24 | c.read8(addr + 2) << 16 | c.read8(addr + 4) << 8 | c.read8(addr + 6);
        c.icount -= 24;
        break;
    case 6:
        c.write8(addr, c.r[dn] >> 8);
        c.write8(addr + 2, c.r[dn]);
        c.icount -= 16;
        break;
    default:
        c.write8(addr, c.r[dn] >> 24);
        c.write8(addr + 2, c.r[dn] >> 16);
        c.write8(addr + 4, c.r[dn] >> 8);
        c.write8(addr + 6, c.r[dn]);
        c.icount -= 24;
        break;
    }
}

constexpr uint8_t lea_time[12] = {0, 0, 4, 0, 0, 8, 12, 8, 12, 8, 12, 0};
// Each used entry is the LEA time plus 8 for the long push.
constexpr uint8_t pea_time[12] = {0, 0, 12, 0, 0, 16, 20, 16, 20, 16, 20, 0};

void op_lea(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= lea_time[ea_index(ea)];
    // Stores the address itself; the operand is not read and no flags change.
    c.r[8 + ((c.ir >> 9) & 7)] = ea_addr<4>(c, ea);
}

void op_pea(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= pea_time[ea_index(ea)];
    // The address is complete before the push moves A7, so PEA (A7) pushes the old stack pointer.
    c.push32(ea_addr<4>(c, ea));
}

void op_exg(Cpu& c)
{
    int x = (c.ir >> 9) & 7;
    int y = c.ir & 7;
    // add_move_ops enters only three patterns for this handler, so the default case is the data
    // and address register pair.
    switch ((c.ir >> 3) & 0x1F) {
    case 0x08: break;              // Dx, Dy
    case 0x09: x += 8; y += 8; break;  // Ax, Ay
    default: y += 8; break;        // Dx, Ay
    }
    const uint32_t t = c.r[x];
    c.r[x] = c.r[y];
    c.r[y] = t;
    c.icount -= 6;
}

void op_swap(Cpu& c)
{
    const int n = c.ir & 7;
    c.r[n] = c.r[n] << 16 | c.r[n] >> 16;
    logic_flags<4>(c, c.r[n]);
    c.icount -= 4;
}

// Widens the low byte to a word and takes the flags from that word: 0x80 becomes 0xFF80 with N
// set.
void op_ext_w(Cpu& c)
{
    const int n = c.ir & 7;
    set_d<2>(c, n, sext8(c.r[n]));
    logic_flags<2>(c, c.r[n]);
    c.icount -= 4;
}

void op_ext_l(Cpu& c)
{
    const int n = c.ir & 7;
    c.r[n] = sext16(c.r[n]);
    logic_flags<4>(c, c.r[n]);
    c.icount -= 4;
}

template <int S> void op_clr(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? (S == 4 ? 6 : 4) : (S == 4 ? 12 : 8);
    // The old value is ignored, though modify_ea still supplies it; the 68000 likewise reads
    // memory before clearing it.
    modify_ea<S>(c, ea, [](uint32_t) { return 0u; });
    // The flags are fixed since the result is zero. X is not touched.
    c.flag_n = c.flag_v = c.flag_c = 0;
    c.flag_z = 1;
}

void op_scc(Cpu& c)
{
    const int ea = c.ir & 63;
    // The condition is tested on the current flags, and no flags are changed by the store.
    const bool t = condition(c, c.ir >> 8);
    c.icount -= ea < 8 ? (t ? 6 : 4) : 8;
    modify_ea<1>(c, ea, [t](uint32_t) { return t ? 0xFFu : 0u; });
}

// Opens a stack frame: the old An is saved, An then points at the saved copy, and a negative
// displacement reserves space below it. With -8, A7 ends 12 bytes lower than at the start.
void op_link(Cpu& c)
{
    const int an = 8 + (c.ir & 7);
    const uint32_t disp = sext16(c.fetch16());
    c.push32(c.r[an]);
    c.r[an] = c.r[15];
    c.r[15] += disp;
    c.icount -= 16;
}

void op_unlk(Cpu& c)
{
    const int an = 8 + (c.ir & 7);
    c.r[15] = c.r[an];
    // Popped into a temporary so that with A7 as An the loaded value is written last and replaces
    // the stepped pointer.
    const uint32_t v = c.pop32();
    c.r[an] = v;
    c.icount -= 12;
}

// Not privileged on the 68000.
void op_move_from_sr(Cpu& c)
{
    const int ea = c.ir & 63;
    c.icount -= ea < 8 ? 6 : 8;
    const uint32_t v = c.sr();
    modify_ea<2>(c, ea, [v](uint32_t) { return v; });
}

void op_move_to_ccr(Cpu& c)
{
    const uint32_t v = read_ea<2>(c, c.ir & 63);
    c.set_sr(static_cast<uint16_t>((c.sr() & 0xFF00) | (v & 0x1F)));
    c.icount -= 12;
}

void op_move_to_sr(Cpu& c)
{
    if (!c.flag_s) return c.privilege_violation();
    // Read before set_sr, since the operand may lie on the supervisor stack and the new SR can
    // switch stacks.
    const uint32_t v = read_ea<2>(c, c.ir & 63);
    c.set_sr(static_cast<uint16_t>(v & 0xA71F));
    c.icount -= 12;
}

void op_move_usp(Cpu& c)
{
    if (!c.flag_s) return c.privilege_violation();
    const int an = 8 + (c.ir & 7);
    // Past the privilege check the processor is in supervisor mode, so other_sp is the user stack
    // pointer. Bit 3 set copies it to An, clear copies An to it.
    if (c.ir & 8) c.r[an] = c.other_sp;
    else c.other_sp = c.r[an];
    c.icount -= 4;
}

}  // namespace

void add_move_ops(Handler* t)
{
    // MOVE: line 1 bytes, 3 words, 2 longs; destination mode/register in bits 11-6.
    for (int dst = 0; dst < 64; ++dst) {
        // Puts the register above the mode, the reverse of the decoding in op_move: dst 0x10 gives
        // 0x0080.
        const uint32_t dfield = static_cast<uint32_t>((dst & 7) << 9 | (dst >> 3) << 6);
        if (ea_allowed(dst, ea_data_alt)) {
            put_ea(t, 0x1000 | dfield, ea_all & ~ea_an, op_move<1>);
            put_ea(t, 0x3000 | dfield, ea_all, op_move<2>);
            put_ea(t, 0x2000 | dfield, ea_all, op_move<4>);
        } else if ((dst >> 3) == 1) {
            // An address register as destination means MOVEA, which has no byte form.
            put_ea(t, 0x3000 | dfield, ea_all, op_movea<2>);
            put_ea(t, 0x2000 | dfield, ea_all, op_movea<4>);
        }
    }
    for (uint32_t n = 0; n < 8; ++n) {
        for (uint32_t d = 0; d < 256; ++d) t[0x7000 | n << 9 | d] = op_moveq;
        // Modes 4 to 7 with ea mode 1 are free in the dynamic bit instructions, which take no
        // address register.
        for (uint32_t mode = 4; mode < 8; ++mode)
            for (uint32_t a = 0; a < 8; ++a) t[0x0108 | n << 9 | mode << 6 | a] = op_movep;
        put_ea(t, 0x41C0 | n << 9, ea_control, op_lea);
        for (uint32_t y = 0; y < 8; ++y) {
            t[0xC140 | n << 9 | y] = op_exg;
            t[0xC148 | n << 9 | y] = op_exg;
            t[0xC188 | n << 9 | y] = op_exg;
        }
        t[0x4840 | n] = op_swap;
        t[0x4880 | n] = op_ext_w;
        t[0x48C0 | n] = op_ext_l;
        t[0x4E50 | n] = op_link;
        t[0x4E58 | n] = op_unlk;
        t[0x4E60 | n] = op_move_usp;
        t[0x4E68 | n] = op_move_usp;
    }
    // Shares its base with SWAP above; the control modes leave out data registers, so the two do
    // not collide. MOVEM and EXT share 0x4880 and 0x48C0 in the same way.
    put_ea(t, 0x4840, ea_control, op_pea);
    put_ea(t, 0x4880, ea_control_alt | ea_pd, op_movem_to_mem<2>);
    put_ea(t, 0x48C0, ea_control_alt | ea_pd, op_movem_to_mem<4>);
    put_ea(t, 0x4C80, ea_control | ea_pi, op_movem_to_reg<2>);
    put_ea(t, 0x4CC0, ea_control | ea_pi, op_movem_to_reg<4>);
    put_ea(t, 0x4200, ea_data_alt, op_clr<1>);
    put_ea(t, 0x4240, ea_data_alt, op_clr<2>);
    put_ea(t, 0x4280, ea_data_alt, op_clr<4>);
    // Ea mode 1 is left out because those encodings are DBcc.
    for (uint32_t cc = 0; cc < 16; ++cc) put_ea(t, 0x50C0 | cc << 8, ea_data_alt, op_scc);
    put_ea(t, 0x40C0, ea_data_alt, op_move_from_sr);
    put_ea(t, 0x44C0, ea_data, op_move_to_ccr);
    put_ea(t, 0x46C0, ea_data, op_move_to_sr);
}

}  // namespace m68k
