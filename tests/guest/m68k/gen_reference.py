#!/usr/bin/env python3
"""Writes the 68000 reference program: one case per instruction form, size,
addressing mode and edge operand. Each case loads its registers, scratch
memory and condition codes, runs the instruction and writes a 100-byte
record (D0-D7, A0-A7, SR, scratch) to standard output through trap #0.
The same ELF runs under qemu-m68k -cpu m68000 and on our core.

Usage: gen_reference.py OUT.S OUT.txt
OUT.txt lists one case a line: "<name> <ccr mask>", the mask naming the
condition codes the 68000 defines for that case."""
import sys

E = [0, 1, 0x7F, 0x80, 0x7FFF, 0x8000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
SIZES = ['b', 'w', 'l']
X, N, Z, V, C = 0x10, 0x08, 0x04, 0x02, 0x01
ALL = 0x1F

cases = []


def case(name, setup, instr, mask=ALL):
    cases.append((name, setup, instr, mask))


def ld(reg, value):
    return 'move.l #0x%08x,%%%s' % (value & 0xFFFFFFFF, reg)


def ccr(v):
    return 'move.w #0x%02x,%%ccr' % v


def mem(offset, value):
    return 'move.l #0x%08x,scratch+%d' % (value & 0xFFFFFFFF, offset)


# ---- register-to-register binary operations over every pair of edge values
for op in ['add', 'sub', 'cmp', 'and', 'or', 'eor']:
    for s in SIZES:
        for i, a in enumerate(E):
            for j, b in enumerate(E):
                case('%s.%s_d1_d0_%d_%d' % (op, s, i, j), [ld('d0', a), ld('d1', b), ccr(0x1F if (i + j) % 2 else 0)],
                     ['%s.%s %%d1,%%d0' % (op, s)])
for op in ['addx', 'subx']:
    for s in SIZES:
        for i, a in enumerate(E):
            for j, b in enumerate(E):
                for cc in (0x04, 0x14, 0x00, 0x10):
                    case('%s.%s_%d_%d_ccr%x' % (op, s, i, j, cc), [ld('d0', a), ld('d1', b), ccr(cc)], ['%s.%s %%d1,%%d0' % (op, s)])
for op in ['adda', 'suba', 'cmpa']:
    for s in ['w', 'l']:
        for i, a in enumerate(E):
            for j, b in enumerate(E):
                case('%s.%s_%d_%d' % (op, s, i, j), [ld('a3', a), ld('d1', b), ccr(0)], ['%s.%s %%d1,%%a3' % (op, s)])

# ---- one-operand instructions
for op in ['neg', 'negx', 'not', 'clr', 'tst']:
    for s in SIZES:
        for i, a in enumerate(E):
            for cc in ((0x00, 0x14) if op == 'negx' else (0x00, 0x1F)):
                case('%s.%s_%d_ccr%x' % (op, s, i, cc), [ld('d0', a), ccr(cc)], ['%s.%s %%d0' % (op, s)])
for op in ['ext.w', 'ext.l', 'swap', 'tas']:
    for i, a in enumerate(E + [0x12345678, 0x00FF00FF]):
        case('%s_%d' % (op, i), [ld('d0', a), ccr(0x0F)], ['%s %%d0' % op])

# ---- shifts and rotates
SHIFT_VALUES = [0x80000001, 0x7FFFFFFF, 0xFFFFFFFF, 0x55AA33CC, 0x00000080, 0x40004000]
for op in ['asl', 'asr', 'lsl', 'lsr', 'rol', 'ror', 'roxl', 'roxr']:
    xs = (0x00, 0x10) if op.startswith('rox') else (0x10,)
    for s in SIZES:
        for vi, v in enumerate(SHIFT_VALUES):
            for cnt in (0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64 + 3):
                for cc in xs:
                    case('%s.%s_v%d_d%d_x%x' % (op, s, vi, cnt, cc), [ld('d0', v), ld('d1', cnt), ccr(cc)],
                         ['%s.%s %%d1,%%d0' % (op, s)])
            for cnt in (1, 3, 8):
                case('%s.%s_v%d_i%d' % (op, s, vi, cnt), [ld('d0', v), ccr(0x10)], ['%s.%s #%d,%%d0' % (op, s, cnt)])
    for vi, v in enumerate([0x80010000, 0x40000000, 0x00010000]):
        case('%s_mem_v%d' % (op, vi), [mem(0, v), ccr(0x10)], ['%s.w (%%a0)' % op])

# ---- immediate and quick forms, to a register and to memory
for op in ['addi', 'subi', 'cmpi', 'andi', 'ori', 'eori']:
    for s in SIZES:
        for i, a in enumerate([0, 0x7F, 0x80, 0x7FFF, 0xFFFFFFFF, 0x80000000]):
            imm = [1, 0x80, 0xFFFFFFFF][i % 3] & {'b': 0xFF, 'w': 0xFFFF, 'l': 0xFFFFFFFF}[s]
            case('%s.%s_d_%d' % (op, s, i), [ld('d0', a), ccr(0)], ['%s.%s #%d,%%d0' % (op, s, imm)])
            case('%s.%s_m_%d' % (op, s, i), [mem(4, a), ccr(0x1F)], ['%s.%s #%d,4(%%a0)' % (op, s, imm)])
# Equal and one apart, where a compare's or subtract's Z and C turn.
for op in ['cmpi', 'subi', 'cmp']:
    for s in SIZES:
        for i, (a, imm) in enumerate([(5, 5), (6, 5), (5, 6)]):
            src = '#%d' % imm if op != 'cmp' else '%d1'
            case('%s.%s_edge_%d' % (op, s, i), [ld('d0', a), ld('d1', imm), ccr(0)], ['%s.%s %s,%%d0' % (op, s, src)])
for op in ['addq', 'subq']:
    for s in SIZES:
        for i, a in enumerate(E):
            for q in (1, 8):
                case('%s.%s_%d_%d' % (op, s, i, q), [ld('d0', a), ccr(0)], ['%s.%s #%d,%%d0' % (op, s, q)])
        case('%s.%s_mem' % (op, s), [mem(0, 0x7FFFFFFF)], ['%s.%s #3,(%%a0)' % (op, s)])
    for s in ['w', 'l']:
        case('%s.%s_an' % (op, s), [ld('a3', 0x0000FFFF), ccr(0x1F)], ['%s.%s #8,%%a3' % (op, s)])
for op in ['moveq']:
    for v in (0, 1, 0x7F, -1, -128):
        case('moveq_%d' % (v & 0xFF), [ld('d0', 0x12345678), ccr(0x0F)], ['moveq #%d,%%d0' % v])

# ---- multiply and divide
MUL = [0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234, 0xFFFFFFFF]
for op in ['mulu', 'muls']:
    for i, a in enumerate(MUL):
        for j, b in enumerate(MUL):
            case('%s_%d_%d' % (op, i, j), [ld('d0', a), ld('d1', b)], ['%s.w %%d1,%%d0' % op])
DIVIDENDS = [0, 1, 0x7FFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0xFFFF8000]
DIVISORS = [1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x1234, 0xFFFE, 0xFFFFFFFF]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


for op in ['divu', 'divs']:
    for i, a in enumerate(DIVIDENDS):
        for j, b in enumerate(DIVISORS):
            if op == 'divu':
                over = a // (b & 0xFFFF) > 0xFFFF
            else:
                if s32(a) == -0x80000000 and s16(b) == -1:
                    continue  # the reference emulator itself faults on this one; a unit test covers it
                q = abs(s32(a)) // abs(s16(b))
                if (s32(a) < 0) != (s16(b) < 0):
                    q = -q
                over = q < -32768 or q > 32767
            # After an overflow N and Z are undefined.
            case('%s_%d_%d' % (op, i, j), [ld('d0', a), ld('d1', b)], ['%s.w %%d1,%%d0' % op], (V | C | X) if over else ALL)

# ---- register fields: every destination register of the two-register forms,
# each with a source register of its own, all eight holding values of their own
REGS = [ld('d%d' % r, 0x9E3779B9 * (r + 1)) for r in range(8)]
for op in ['add.l', 'sub.l', 'and.l', 'or.l', 'eor.l', 'cmp.l', 'mulu.w', 'muls.w', 'divu.w', 'divs.w', 'addx.l', 'subx.l',
           'exg']:
    for d in range(1, 8):
        r = (d + 3) % 8
        setup = REGS + [ccr(0x11)]
        if op.startswith('div'):
            setup += [ld('d%d' % d, 0x00123456 + d), ld('d%d' % r, 0x00000100 + r)]  # no overflow
        case('%s_d%d_d%d' % (op, r, d), setup, ['%s %%d%d,%%d%d' % (op, r, d)])

# ---- decimal arithmetic (N and V are undefined)
BCD = [0x00, 0x01, 0x09, 0x10, 0x45, 0x55, 0x99, 0x50]
for op in ['abcd', 'sbcd']:
    for i, a in enumerate(BCD):
        for j, b in enumerate(BCD):
            for cc in (0x04, 0x10, 0x14):
                case('%s_%d_%d_%x' % (op, i, j, cc), [ld('d0', a), ld('d1', b), ccr(cc)], ['%s %%d1,%%d0' % op], X | Z | C)
    case('%s_mem' % op, [mem(0, 0x45990000), mem(16, 0x19560000), ld('a0', 0), 'lea scratch+2,%a0', 'lea scratch+18,%a1', ccr(0x14)],
         ['%s -(%%a1),-(%%a0)' % op, '%s -(%%a1),-(%%a0)' % op], X | Z | C)
for i, a in enumerate(BCD):
    for cc in (0x04, 0x14):
        case('nbcd_%d_%x' % (i, cc), [ld('d0', a), ccr(cc)], ['nbcd %d0'], X | Z | C)

# ---- bit operations
for op in ['btst', 'bchg', 'bclr', 'bset']:
    for n in (0, 7, 8, 31, 32, 33):
        case('%s_dyn_d_%d' % (op, n), [ld('d0', 0x80000081), ld('d1', n), ccr(0x04 if n % 2 else 0)], ['%s %%d1,%%d0' % op])
        case('%s_sta_d_%d' % (op, n), [ld('d0', 0x80000081), ccr(0)], ['%s #%d,%%d0' % (op, n)])
    for n in (0, 7, 8, 9):
        case('%s_dyn_m_%d' % (op, n), [mem(0, 0x81000000), ld('d1', n)], ['%s %%d1,(%%a0)' % op])
        case('%s_sta_m_%d' % (op, n), [mem(0, 0x81000000)], ['%s #%d,1(%%a0)' % (op, n)])
case('btst_dyn_imm', [ld('d1', 3)], ['btst %d1,#0x08'])

# ---- addressing modes, as MOVE sources and destinations
SRC_MODES = [
    ('dn', [ld('d1', 0x8081F0F1)], '%d1'),
    ('an', [ld('a3', 0x8081F0F1)], '%a3'),
    ('ai', [mem(0, 0x80FF7F01)], '(%a0)'),
    ('pi', [mem(0, 0x80FF7F01)], '(%a0)+'),
    ('pd', [mem(12, 0x80FF7F01)], '-(%a1)'),
    ('di', [mem(8, 0x80FF7F01)], '8(%a0)'),
    ('dineg', [mem(8, 0x80FF7F01)], '-8(%a1)'),
    ('ixw', [mem(4, 0x80FF7F01), ld('d2', 0xFFFF0006)], '-2(%a0,%d2.w)'),
    ('ixl', [mem(12, 0x80FF7F01), ld('a4', 0xFFFFFFFC)], '16(%a0,%a4.l)'),
    ('al', [mem(20, 0x80FF7F01)], 'scratch+20'),
    ('imm', [], '#0x80FF7F01'),
]
for name, setup, ea in SRC_MODES:
    for s in SIZES:
        if name == 'an' and s == 'b':
            continue
        src = ea
        if name == 'imm':
            src = '#0x%x' % (0x80FF7F01 & {'b': 0xFF, 'w': 0xFFFF, 'l': 0xFFFFFFFF}[s])
        case('move.%s_src_%s' % (s, name), setup + [ccr(0x13)], ['move.%s %s,%%d0' % (s, src)])
        if name != 'an':
            case('add.%s_src_%s' % (s, name), setup + [ld('d0', 0x7FFFFFFF)], ['add.%s %s,%%d0' % (s, src)])
# PC-relative sources read a small table placed beside the case.
for s in SIZES:
    case('move.%s_src_pcdi' % s, [], ['bra.s 1f', '2: .long 0x80FF7F01,0x12345678', '1: move.%s 2b+2(%%pc),%%d0' % s])
    case('move.%s_src_pcix' % s, [ld('d2', 4)], ['bra.s 1f', '2: .long 0x80FF7F01,0x12345678', '1: move.%s 2b(%%pc,%%d2.w),%%d0' % s])
    case('move.%s_src_pi_a7' % s, ['lea scratch+16,%sp', mem(16, 0x80FF7F01)], ['move.%s (%%sp)+,%%d0' % s, 'lea stack_top,%sp'])
DST_MODES = [
    ('ai', '(%a0)'), ('pi', '(%a0)+'), ('pd', '-(%a1)'), ('di', '6(%a0)'), ('ixw', '2(%a0,%d2.w)'),
    ('ixl', '-4(%a1,%d2.l)'), ('al', 'scratch+24'),
]
for name, ea in DST_MODES:
    for s in SIZES:
        case('move.%s_dst_%s' % (s, name), [ld('d1', 0x8081F0F1), ld('d2', 0x00000008), ccr(0x1F)], ['move.%s %%d1,%s' % (s, ea)])
        case('add.%s_dst_%s' % (s, name), [ld('d1', 0x8081F0F1), ld('d2', 0x00000008), mem(8, 0x7F7F7F7F)],
             ['add.%s %%d1,%s' % (s, ea)])
        case('move.%s_mem_mem_%s' % (s, name), [mem(0, 0x01020304), ld('d2', 4)], ['move.%s 12(%%a0),%s' % (s, ea)])
for s in ['w', 'l']:
    for name, setup, ea in SRC_MODES:
        src = '#0x%x' % (0x80FF7F01 & (0xFFFF if s == 'w' else 0xFFFFFFFF)) if name == 'imm' else ea
        case('movea.%s_%s' % (s, name), setup, ['movea.%s %s,%%a3' % (s, src)])
# Every other instruction that reads a source operand, in every source mode.
def imm_for(size):
    return '#0x%x' % (0x80FF7F01 & {'b': 0xFF, 'w': 0xFFFF, 'l': 0xFFFFFFFF}[size])


for name, setup, ea in SRC_MODES:
    for op, sizes in [('sub', SIZES), ('cmp', SIZES), ('and', SIZES), ('or', SIZES), ('adda', 'wl'), ('cmpa', 'wl')]:
        for s in sizes:
            if name == 'an' and (s == 'b' or op in ('and', 'or')):
                continue
            src = imm_for(s) if name == 'imm' else ea
            dst = '%a3' if op.endswith('a') else '%d0'
            case('%s.%s_src_%s' % (op, s, name), setup + [ld('d0', 0x7FFF0080)], ['%s.%s %s,%s' % (op, s, src, dst)])
    if name == 'an':
        continue
    src = imm_for('w') if name == 'imm' else ea
    for op in ('mulu', 'muls'):
        case('%s_src_%s' % (op, name), setup + [ld('d0', 0x00001234)], ['%s.w %s,%%d0' % (op, src)])
    case('divu_src_%s' % name, setup + [ld('d0', 0x00123456)], ['divu.w %s,%%d0' % src])
    case('move_to_ccr_src_%s' % name, setup, ['move.w %s,%%ccr' % src])
    case('btst_src_%s' % name, setup + [ld('d3', 9)], ['btst %%d3,%s' % ea.replace('#0x80FF7F01', '#0x81')])
# Every read-modify-write and write-only instruction in every destination mode.
for name, ea in DST_MODES:
    for op in ['neg', 'negx', 'not', 'clr', 'tst']:
        for s in SIZES:
            case('%s.%s_dst_%s' % (op, s, name), [mem(0, 0x80000001), mem(8, 0x00FF7F80), ld('d2', 8), ccr(0x14)],
                 ['%s.%s %s' % (op, s, ea)])
    for op in ['nbcd', 'tas', 'st', 'sf', 'shi']:
        # Valid decimal bytes everywhere: the manual defines NBCD for those only.
        case('%s_dst_%s' % (op, name), [mem(o, 0x45990180) for o in range(0, 32, 4)] + [ld('d2', 8), ccr(0x14)],
             ['%s %s' % (op, ea)], X | Z | C if op == 'nbcd' else ALL)
    for op in ['addi', 'subi', 'eori', 'cmpi']:
        case('%s.l_dst_%s' % (op, name), [mem(0, 0x80000001), mem(8, 0x00FF7F80), ld('d2', 8)], ['%s.l #0x7fffffff,%s' % (op, ea)])
    for op in ['addq', 'subq']:
        case('%s.w_dst_%s' % (op, name), [mem(0, 0x80000001), mem(8, 0x00FF7F80), ld('d2', 8)], ['%s.w #5,%s' % (op, ea)])
    for op in ['bchg', 'bset', 'bclr']:
        case('%s_dst_%s' % (op, name), [mem(0, 0x80000001), mem(8, 0x00FF7F80), ld('d2', 8), ld('d3', 0x0F)], ['%s %%d3,%s' % (op, ea)])
    case('move_from_sr_dst_%s' % name, [ld('d2', 8), ccr(0x0B)], ['move.w %%sr,%s' % ea])
# Jumps through every control mode.
for name, setup, target in [('ai', ['lea 1f,%a3'], '(%a3)'), ('di', ['lea 1f-8,%a3'], '8(%a3)'),
                            ('ix', ['lea 1f-8,%a3', ld('d3', 10)], '-2(%a3,%d3.w)'), ('al', [], '1f'),
                            ('pcdi', [], '1f(%pc)'), ('pcix', [ld('d3', 0)], '1f(%pc,%d3.l)')]:
    for op in ('jmp', 'jsr'):
        case('%s_%s' % (op, name), setup + [ld('d7', 0)],
             ['%s %s' % (op, target), 'moveq #-1,%d7', '1: move.l %sp,%d6', 'lea stack_top,%sp'])
case('move.b_pd_a7', ['lea scratch+16,%sp'], ['move.b %d1,-(%sp)', 'move.l %sp,%d3', 'lea stack_top,%sp'])

# ---- address calculation
for name, ea in [('ai', '(%a0)'), ('di', '-6(%a0)'), ('ixw', '5(%a0,%d2.w)'), ('ixl', '-5(%a0,%d2.l)'),
                 ('aw', '0x7ffe'), ('awneg', '0xffff8000'), ('al', '0x123456')]:
    case('lea_%s' % name, [ld('d2', 0x0001FFFE)], ['lea %s,%%a3' % ea])
    case('pea_%s' % name, [ld('d2', 0x0001FFFE), 'lea scratch+32,%sp'], ['pea %s' % ea, 'move.l (%sp),%d3', 'lea stack_top,%sp'])
case('lea_pcdi', [], ['lea 1f(%pc),%a3', '1: nop'])
case('lea_pcix', [ld('d2', 2)], ['lea 1f(%pc,%d2.w),%a3', '1: nop'])

# ---- MOVEM, MOVEP, EXG, LINK/UNLK
for s in ['w', 'l']:
    case('movem.%s_to_mem_ai' % s, [ld('d3', 0x8000FFFF), ld('a3', 0x12345678)], ['movem.%s %%d0/%%d3/%%a3,(%%a0)' % s])
    case('movem.%s_to_mem_pd' % s, [ld('d3', 0x8000FFFF)], ['movem.%s %%d3-%%d4/%%a2,-(%%a1)' % s])
    # The 68000 stores a listed An with its value before the instruction.
    case('movem.%s_to_mem_pd_self' % s, [ld('d3', 0x8000FFFF)], ['movem.%s %%d3/%%a1,-(%%a1)' % s])
    case('movem.%s_to_mem_di' % s, [ld('d3', 0x8000FFFF)], ['movem.%s %%d3/%%a6,4(%%a0)' % s])
    case('movem.%s_to_reg_pi' % s, [mem(0, 0x80017FFF), mem(4, 0xFFFE0002), mem(8, 0x12345678)],
         ['movem.%s (%%a0)+,%%d3-%%d5' % s])
    case('movem.%s_to_reg_pi_self' % s, [mem(0, 0x80017FFF), mem(4, 0xFFFE0002), mem(8, 0x12345678)],
         ['movem.%s (%%a0)+,%%d3/%%a0/%%a3' % s])
    case('movem.%s_to_reg_ai' % s, [mem(0, 0x80017FFF), mem(4, 0xFFFE0002)], ['movem.%s (%%a0),%%d3/%%a3' % s])
    case('movem.%s_to_reg_di' % s, [mem(4, 0x80017FFF), mem(8, 0xFFFE0002)], ['movem.%s 4(%%a0),%%d6-%%d7' % s])
    case('movep.%s_to_mem' % s, [ld('d3', 0x11223344)], ['movep.%s %%d3,1(%%a0)' % s])
    case('movep.%s_to_reg' % s, [mem(0, 0x11223344), mem(4, 0x55667788), ld('d3', 0xAAAAAAAA)], ['movep.%s 0(%%a0),%%d3' % s])
case('exg_dd', [], ['exg %d1,%d2'])
case('exg_aa', [], ['exg %a1,%a2'])
case('exg_da', [], ['exg %d1,%a2'])
case('link_unlk', ['lea scratch+32,%sp', ld('a3', 0x11111111)],
     ['link %a3,#-8', 'move.l %a3,%d3', 'move.l %sp,%d4', 'unlk %a3', 'move.l %sp,%d5', 'lea stack_top,%sp'])

# ---- condition codes: Scc, Bcc, DBcc over every flag combination that matters
CCRS = [0x00, 0x01, 0x02, 0x04, 0x08, 0x0A, 0x05, 0x0C, 0x03, 0x1F]
CC = ['t', 'f', 'hi', 'ls', 'cc', 'cs', 'ne', 'eq', 'vc', 'vs', 'pl', 'mi', 'ge', 'lt', 'gt', 'le']
for ci, cond in enumerate(CC):
    for cc in CCRS:
        case('s%s_%x' % (cond, cc), [ld('d0', 0x12345678), ccr(cc)], ['s%s %%d0' % cond])
        if cond not in ('t', 'f'):
            case('b%s_%x' % (cond, cc), [ld('d7', 0), ccr(cc)], ['b%s.s 1f' % cond, 'moveq #-1,%d7', '1:'])
            case('b%s.w_%x' % (cond, cc), [ld('d7', 0), ccr(cc)], ['b%s.w 1f' % cond, 'moveq #-1,%d7', '1:'])
    for cc in (0x00, 0x04, 0x0C):
        for count in (0, 1, 0x10000, 0x12340005):
            case('db%s_%x_%x' % (cond, cc, count), [ld('d0', count), ld('d7', 0), ccr(cc)],
                 ['db%s %%d0,1f' % cond, 'addq.l #1,%d7', '1:'])
case('s_mem', [ccr(0x04)], ['seq 3(%a0)', 'sne 4(%a0)'])
case('bsr_rts', [ld('d7', 0)], ['bsr.s 1f', 'bra.s 2f', '1: moveq #5,%d7', 'rts', '2:'])
case('jsr_jmp', [ld('d7', 0)], ['lea 1f,%a3', 'jsr (%a3)', 'bra.s 2f', '1: moveq #6,%d7', 'move.l (%sp),%d6', 'rts',
                                  '2: lea 3f,%a3', 'jmp 2(%a3)', '3: nop', 'nop'])
case('rtr', [ld('d7', 0)], ['pea 1f', 'move.w #0x0015,-(%sp)', 'rtr', 'moveq #1,%d7', '1:'])
case('dbf_loop', [ld('d0', 9), ld('d1', 0)], ['1: addq.l #3,%d1', 'dbf %d0,1b'])

# ---- CHK that does not trap (the flags are undefined), CCR moves, CMPM, memory X forms
for v in (0, 5, 0x7FFF):
    case('chk_%x' % v, [ld('d0', v), ld('d1', 0x7FFF)], ['chk %d1,%d0'], X)
case('move_to_ccr', [ld('d0', 0xFFFF)], ['move.w %d0,%ccr'])
case('move_from_sr', [ccr(0x15)], ['move.w %sr,%d0', 'move.w %sr,(%a0)'])
for op, v in [('andi', 0x0A), ('ori', 0x11), ('eori', 0x1F)]:
    case('%s_ccr' % op, [ccr(0x0F)], ['%s.b #0x%x,%%ccr' % (op, v)])
for s in SIZES:
    case('cmpm.%s' % s, [mem(0, 0x80000001), mem(16, 0x7FFFFFFF)], ['cmpm.%s (%%a0)+,(%%a1)+' % s])
    case('cmpm.%s_equal' % s, [mem(0, 0x12345678), mem(16, 0x12345678)], ['cmpm.%s (%%a0)+,(%%a1)+' % s])
    for op in ['addx', 'subx']:
        case('%s.%s_mem' % (op, s), [mem(0, 0x7FFFFFFF), mem(4, 0x80000001), mem(16, 0xFFFFFFFF), mem(20, 0x00000001),
                                     'lea scratch+8,%a0', 'lea scratch+24,%a1', ccr(0x14)],
             ['%s.%s -(%%a1),-(%%a0)' % (op, s), '%s.%s -(%%a1),-(%%a0)' % (op, s)])

out_s, out_txt = sys.argv[1], sys.argv[2]
with open(out_s, 'w') as f:
    f.write('/* Generated by gen_reference.py: the 68000 reference cases. */\n')
    f.write('    .section .text.start, "ax"\n    .globl _start\n_start:\n    lea stack_top,%sp\n')
    for n, (name, setup, instr, mask) in enumerate(cases):
        f.write('/* %s */\n' % name)
        f.write('    jsr setup\n')
        for line in setup:
            f.write('    %s\n' % line)
        for line in instr:
            f.write('    %s\n' % line)
        f.write('    jsr dump\n')
    f.write('''    moveq #1,%d0
    moveq #0,%d1
    trap #0
9:  bra.s 9b

/* Clears the scratch memory and loads D0-D7/A0-A6 with the common values. */
setup:
    lea scratch,%a0
    moveq #7,%d0
1:  move.l #0xa5a5a5a5,(%a0)+
    dbf %d0,1b
    movem.l regs,%d0-%d7/%a0-%a6
    rts

/* Writes D0-D7, A0-A7 (A7 as after this call), SR and the scratch memory. */
dump:
    move.w %sr,record+64
    movem.l %d0-%d7/%a0-%a7,record
    moveq #4,%d0
    moveq #1,%d1
    move.l #record,%d2
    moveq #100,%d3
    trap #0
    rts

    .section .rodata
    .balign 4
regs:
    .long 0x01234567,0x89abcdef,0x00000002,0xfedcba98,0x7f7f8080,0x00010001,0x80000000,0x00000000
    .long scratch,scratch+16,scratch+8,0x00c0ffee,0x00000004,0xdeadbeef,0x0000fff0

    .data
    .balign 4
record:
    .space 68
scratch:
    .space 32
    .bss
    .balign 4
    .space 4096
stack_top:
''')
with open(out_txt, 'w') as f:
    for name, setup, instr, mask in cases:
        f.write('%s %d\n' % (name, mask))
print(len(cases), 'cases', file=sys.stderr)
