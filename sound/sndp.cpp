// The sound chip's registers and voice engine: slots, envelopes, LFOs,
// modulation from the sound stack, the direct and effects mix, the group
// gains with the effects compressor, and the output stage.
#include "sound/sndp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sound/mame_log.h"

// Looked at once per output sample, so a change takes effect in the middle of a batch.
std::atomic<bool> g_sndp_dsp_skip{false};

namespace {

// Emulated arithmetic is 32-bit two's complement and wraps as the chip does.
inline int32_t mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Float to int truncating, saturating where the value has no int.
inline int32_t to_int(float f)
{
    // Written as a negated comparison so that NaN lands here too and gives 0. Exactly
    // -2147483648.0 also takes this branch, and INT32_MIN is its correct value.
    if (!(f > -2147483648.0f)) return f != f ? 0 : INT32_MIN;
    if (!(f < 2147483648.0f)) return INT32_MAX;
    return int32_t(f);
}

bool switch_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

// Unsigned arithmetic wraps modulo 2^32, so the sequence depends on the state alone.
constexpr uint32_t lcg_next(uint32_t v) { return v * 1664525u + 1013904223u; }

}  // namespace

// Level, pan, envelope, rate and LFO tables: the same for every chip, built
// once and never written after.
struct sndp_device::Tables {
    int32_t curve[1024];
    std::vector<int32_t> left, right;  // indexed by SDL << 13 | PAN << 8 | TL
    int32_t attack[64], decay[64];
    uint32_t lfo_step[32];
    int pwave[4][256], awave[4][256];
    int pdepth[8][257];  // indexed by wave + 128; the noise wave reaches +128
    int adepth[8][256];
    // Per wave and depth, each phase's pitch and amplitude factors (the
    // depth row read at the wave's value), for the eight-slot voice loop.
    int pfactor[4][8][256], afactor[4][8][256];
    uint32_t lcg_after;  // the generator after the noise waves' 256 draws

    Tables() : left(65536), right(65536)
    {
        // Entry 1023 is 4096, which is unity, and every 32 entries down take off 3 dB: entry 991
        // is 2899, and entry 0 truncates to 0.
        for (int i = 0; i < 1024; ++i)
            curve[i] = int32_t(std::pow(10.0f, (3.0f * float(i - 1023) / 32.0f) / 20.0f) * 4096.0f);

        // The bits of TL each carry a weight in decibels and the weights add up: TL 0x03
        // attenuates by 1.2 dB, TL 0xFF by 95.7 dB.
        static const float tl_db[8] = {0.4f, 0.8f, 1.5f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f};
        static const float pan_db[4] = {3.0f, 6.0f, 12.0f, 24.0f};
        static const float sdl_db[8] = {-1000000.0f, -36.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f};
        for (int code = 0; code < 65536; ++code) {
            const int tl = code & 0xFF, pan = (code >> 8) & 0x1F, sdl = (code >> 13) & 7;
            float db = 0;
            for (int b = 0; b < 8; ++b)
                if (tl & (1 << b)) db += tl_db[b];
            const float tl_f = std::pow(10.0f, -db / 20.0f);
            float pan_f = 0;
            // All four low pan bits set means silence on the attenuated side, not the 45 dB their
            // weights would add up to.
            if ((pan & 0xF) != 0xF) {
                float pdb = 0;
                for (int b = 0; b < 4; ++b)
                    if (pan & (1 << b)) pdb += pan_db[b];
                pan_f = std::pow(10.0f, -pdb / 20.0f);
            }
            const float sdl_f = sdl == 0 ? 0.0f : std::pow(10.0f, sdl_db[sdl] / 20.0f);
            float l, r;
            // Pan bit 4 picks the side that is attenuated: clear for left, set for right. The
            // other side stays at full level, so pan 0 with TL 0 and SDL 7 gives 16384 on both
            // sides.
            if (!(pan & 0x10)) {
                l = 4.0f * pan_f;
                r = 4.0f;
            } else {
                l = 4.0f;
                r = 4.0f * pan_f;
            }
            left[code] = int32_t(l * tl_f * sdl_f * 4096.0f);
            right[code] = int32_t(r * tl_f * sdl_f * 4096.0f);
        }

        static const double ar_ms[60] = {
            8100, 6900, 6000, 4800, 4000, 3400, 3000, 2400, 2000, 1700, 1500, 1200, 1000, 860, 760,
            600,  500,  430,  380,  300,  250,  220,  190,  150,  130,  110,  95,   76,   63,  55,
            47,   38,   31,   27,   24,   19,   15,   13,   12,   9.4,  7.9,  6.8,  6.0,  4.7, 3.8,
            3.4,  3.0,  2.4,  2.0,  1.8,  1.6,  1.3,  1.1,  0.93, 0.85, 0.65, 0.53, 0.44, 0.40, 0.35};
        static const double dr_ms[62] = {
            118200, 101300, 88600, 70900, 59100, 50700, 44300, 35500, 29600, 25300, 22200, 17700, 14800,
            12700,  11100,  8900,  7400,  6300,  5500,  4400,  3700,  3200,  2800,  2200,  1800,  1600,
            1400,   1100,   920,   790,   690,   550,   460,   390,   340,   270,   230,   200,   170,
            140,    110,    98,    85,    68,    57,    49,    43,    34,    28,    25,    22,    18,
            14,     12,     11,     8.5,   7.1,   6.1,   5.4,   4.3,   3.6,   3.1};
        // A step of 0 makes the envelope stand still at the two lowest rates.
        attack[0] = attack[1] = decay[0] = decay[1] = 0;
        for (int i = 2; i < 64; ++i) {
            // The times are for a full sweep of 1023 levels at 44100 samples a second, and the
            // step is in 1/65536 of a level. For 118200 ms that is 12 per sample.
            decay[i] = int32_t(1023000.0 / (44100.0 * dr_ms[i - 2]) * 65536.0);
            // The two fastest attacks step by more than the peak of 0x3FF0000, so they finish in a
            // single sample.
            attack[i] = i < 62 ? int32_t(1023000.0 / (44100.0 * ar_ms[i - 2]) * 65536.0) : 0x4000000;
        }

        static const float lfo_hz[32] = {0.17f, 0.19f, 0.23f, 0.27f, 0.34f, 0.39f, 0.45f, 0.55f,
                                         0.68f, 0.78f, 0.92f, 1.10f, 1.39f, 1.60f, 1.87f, 2.27f,
                                         2.87f, 3.31f, 3.92f, 4.79f, 6.15f, 7.18f, 8.60f, 10.8f,
                                         14.4f, 17.2f, 21.5f, 28.7f, 43.1f, 57.4f, 86.1f, 172.3f};
        // The phase is 16 bits with the table index in its upper 8, so a step of 256 moves one
        // entry per sample. The fastest rate, 172.3 Hz, comes out at exactly that.
        for (int i = 0; i < 32; ++i) lfo_step[i] = uint32_t(int(lfo_hz[i] * 256.0f / 44100.0f * 256.0f));

        uint32_t g = 0x9D14ABD7;
        for (int i = 0; i < 256; ++i) {
            awave[0][i] = 255 - i;
            pwave[0][i] = i < 128 ? i : i - 256;
            awave[1][i] = i < 128 ? 255 : 0;
            pwave[1][i] = i < 128 ? 127 : -128;
            awave[2][i] = i < 128 ? 255 - 2 * i : 2 * i - 256;
            pwave[2][i] = i < 64 ? 2 * i : i < 128 ? 255 - 2 * i : i < 192 ? 256 - 2 * i : 2 * i - 511;
            g = lcg_next(g);
            const int r = int((g >> 16) & 0xFF);
            awave[3][i] = r;
            pwave[3][i] = 128 - r;
        }
        // Each chip's constructor loads this state, so its noise voices carry on the sequence from
        // where the table left it.
        lcg_after = g;

        static const float p_cents[8] = {0, 7, 13.5f, 27, 55, 112, 230, 494};
        static const float a_db[8] = {0, 0.4f, 0.8f, 1.5f, 3, 6, 12, 24};
        for (int s = 0; s < 8; ++s) {
            // The factors have 256 as unity. At depth 7 the wave value 128 means 494 cents up, a
            // factor of 340, and -128 means 494 cents down, a factor of 192.
            for (int i = -128; i <= 128; ++i)
                pdepth[s][i + 128] = int(std::pow(2.0f, (p_cents[s] * float(i) / 128.0f) / 1200.0f) * 256.0f);
            for (int i = 0; i < 256; ++i)
                adepth[s][i] = int(std::pow(10.0f, (-a_db[s] * float(i) / 256.0f) / 20.0f) * 256.0f);
        }
        for (int w = 0; w < 4; ++w)
            for (int s = 0; s < 8; ++s)
                for (int i = 0; i < 256; ++i) {
                    // The pitch wave is signed, so 128 is added to turn its value into a column
                    // index.
                    pfactor[w][s][i] = pdepth[s][pwave[w][i] + 128];
                    afactor[w][s][i] = adepth[s][awave[w][i]];
                }
    }
};

const sndp_device::Tables& sndp_device::tables()
{
    // A function-local static is initialised once even when several threads construct chips at the
    // same time.
    static const sndp_device::Tables t;
    return t;
}

sndp_device::sndp_device(uint32_t clock_, uint16_t* ram_, uint32_t ram_bytes_, const host& h_)
    : h(h_), clock(clock_), ram(ram_), ram_bytes(ram_bytes_), tab(tables())
{
    dsp_mame = switch_on("KX3_SNDP_DSP_MAME");
    mslc_latch = switch_on("KX3_SNDP_MSLC_LATCH");
    // The reference paths (the effects program interpreted, the previous
    // voice loop) for comparisons.
    reference = switch_on("KX3_SNDP_REFERENCE");
    dsp.compile = !reference;
    // The voice loop eight slots at a time where the processor can.
    if (!reference && !switch_on("KX3_SNDP_ONE_SLOT_AT_A_TIME") && __builtin_cpu_supports("avx2"))
        lanes = std::make_unique<VoiceLanes>();
    dsp.ram = ram;
    dsp.ram_bytes = ram_bytes;
    dsp.dsp_mame = dsp_mame;
    dsp.Init();
    // The LFO pointers need valid rows from the start: compute_lfo leaves them alone while a depth
    // field is 0, and pack_lanes turns them back into row numbers for each playing slot. Depth row
    // 0 is 256 throughout, so it changes nothing.
    for (Slot& s : slots) {
        s.plfo.table = tab.pwave[0];
        s.plfo.depth = tab.pdepth[0];
        s.alfo.table = tab.awave[0];
        s.alfo.depth = tab.adepth[0];
    }
    lcg = tab.lcg_after;
}

// ---- registers ----

uint16_t sndp_device::read(uint32_t offset)
{
    // Rendering first brings what the chip itself changes up to date, such as the key bit of a
    // slot that has just ended.
    update();
    return reg_read((offset & 0x7FF) * 2);
}

void sndp_device::write(uint32_t offset, uint16_t data, uint16_t mem_mask)
{
    // Samples before this moment must be rendered with the old register values, so the update
    // comes ahead of the write.
    update();
    // The offset counts words and repeats every 2048, so offset 0x801 reaches the same register as
    // offset 1, byte address 2.
    const uint32_t addr = (offset & 0x7FF) * 2;
    const uint16_t old = reg_read(addr);
    // The mask merges a byte write into the present word: with 0xFF00 the upper byte comes from
    // data and the lower byte stays.
    reg_write(addr, uint16_t((old & ~mem_mask) | (data & mem_mask)));
}

uint16_t sndp_device::reg_read(uint32_t addr)
{
    // The 32 slots take 16 words each: address 0x2A is slot 1, word 5.
    if (addr < 0x400) return slots[addr >> 5].regs[(addr >> 1) & 15];
    if (addr < 0x430) {
        const int r = int(addr - 0x400) >> 1;
        switch (r) {
        case 2: return midi_read();
        // With the latch on, the value is the one stored when the last update finished; otherwise
        // it is worked out at the moment of the read.
        case 4: common[4] = mslc_latch ? monitor_latched : monitor_value(); return common[4];
        case 21: return mcieb;
        case 22: return mcipd;
        default: return common[r];
        }
    }
    if (addr < 0x600) return 0;
    if (addr < 0x700) return stack[(addr - 0x600) >> 1];
    if (addr < 0x780) return uint16_t(dsp.COEF[(addr - 0x700) >> 1]);
    if (addr < 0x7C0) return dsp.MADRS[(addr - 0x780) >> 1];
    if (addr < 0x800) return dsp_mame ? dsp.MADRS[(addr - 0x7C0) >> 1] : 0;
    if (addr < 0xC00) return dsp.MPRO[(addr - 0x800) >> 1];
    // The effects memories hold 32-bit values read as two words, the upper half at the lower
    // address.
    auto half = [addr](int32_t v) { return uint16_t((addr & 2) ? uint32_t(v) & 0xFFFF : uint32_t(v) >> 16); };
    if (addr < 0xE00) return half(dsp.TEMP[(addr >> 2) & 0x7F]);
    if (addr < 0xE80) return half(dsp.MEMS[(addr >> 2) & 0x1F]);
    if (addr < 0xEC0) return half(dsp.MIXS[(addr >> 2) & 0xF]);
    if (addr < 0xEE0) return uint16_t(dsp.EFREG[(addr - 0xEC0) >> 1]);
    mame_log("SNDP Reading from EXTS register %08x\n", unsigned(addr));
    return addr < 0xEE4 ? uint16_t(dsp.EXTS[(addr - 0xEE0) >> 1]) : 0;
}

void sndp_device::reg_write(uint32_t addr, uint16_t data)
{
    if (addr < 0x400) {
        const int n = int(addr >> 5), w = int(addr >> 1) & 15;
        slots[n].regs[w] = data;
        // The decoded copy in Slot::v no longer matches the registers; render_voices calls refresh
        // for stale slots before it plays them.
        slots[n].stale = true;
        slot_write(n, w);
    } else if (addr < 0x430) {
        common_write(int(addr - 0x400) >> 1, data);
    } else if (addr < 0x600) {
    } else if (addr < 0x700) {
        stack[(addr - 0x600) >> 1] = data;
    } else if (addr < 0x780) {
        dsp.COEF[(addr - 0x700) >> 1] = int16_t(data);
    } else if (addr < 0x7C0) {
        dsp.MADRS[(addr - 0x780) >> 1] = data;
    } else if (addr < 0x800) {
        if (dsp_mame) dsp.MADRS[(addr - 0x7C0) >> 1] = data;
    } else if (addr < 0xC00) {
        const uint32_t i = (addr - 0x800) >> 1;
        dsp.MPRO[i] = data;
        // Four words make up one program step, and the step is decoded again after each of them is
        // written.
        dsp.Decode(int(i >> 2));
        // A write to this address starts the program. It comes after the decode so that the step
        // just changed is included.
        if (addr == 0xBF0) dsp.Start();
    }
}

void sndp_device::slot_write(int n, int word)
{
    Slot& s = slots[n];
    switch (word) {
    case 0:
        // Bit 12 is a strobe: a write to any one slot makes the key bits of all 32 take effect. It
        // is cleared afterwards, so it does not read back as set.
        if (s.regs[0] & 0x1000) {
            key_on_execute();
            s.regs[0] &= ~0x1000;
        }
        break;
    case 5:
        // A new release rate or decay level applies to a sounding slot at once. The rate is used
        // here without the pitch-dependent scaling that compute_eg adds at key-on.
        s.eg.rr = tab.decay[2 * (s.regs[5] & 0x1F)];
        s.eg.dl = 31 - ((s.regs[5] >> 5) & 0x1F);
        break;
    case 8: compute_step(s); break;
    case 9: compute_lfo(s); break;
    // Nothing derived is recomputed for the other words. The attack and decay rates in word 4
    // therefore wait for compute_eg at the next key-on.
    default: break;
    }
}

// ---- voices ----

void sndp_device::key_on_execute()
{
    for (int n = 0; n < 32; ++n) {
        Slot& s = slots[n];
        if (s.regs[0] & 0x800) {
            // Only a slot in release starts, so a strobe meant for one voice does not restart
            // others that are still held. A slot whose key bit is clear goes into release instead.
            if (s.eg.state == 3) start_slot(n);
        } else {
            s.eg.state = 3;
        }
    }
}

void sndp_device::start_slot(int n)
{
    Slot& s = slots[n];
    const uint16_t* r = s.regs;
    // The group is fixed at key-on and stays with the note until the slot starts again.
    s.group = slot_group ? (slot_group(n) & 1) : 0;
    if (on_key_on) {
        key_on k{};
        // samples_done counts the samples already rendered, so it is also the index of the first
        // sample this note will sound in.
        k.sample = samples_done;
        k.slot = n;
        k.sa = ((r[0] & 0xF) << 16) | r[1];
        k.lsa = r[2];
        k.lea = r[3];
        k.pcm8b = (r[0] >> 4) & 1;
        k.lpctl = (r[0] >> 5) & 3;
        k.tl = r[6] & 0xFF;
        k.disdl = (r[11] >> 13) & 7;
        k.dipan = (r[11] >> 8) & 0x1F;
        k.isel = (r[10] >> 3) & 0xF;
        k.imxl = r[10] & 7;
        k.sdir = (r[6] >> 8) & 1;
        k.oct = int(int16_t(uint16_t(r[8] << 1)) >> 12);
        k.fns = r[8] & 0x3FF;
        k.ar = r[4] & 0x1F;
        k.d1r = (r[4] >> 6) & 0x1F;
        k.d2r = (r[4] >> 11) & 0x1F;
        k.rr = r[5] & 0x1F;
        k.dl = (r[5] >> 5) & 0x1F;
        k.eghold = (r[4] >> 5) & 1;
        k.krs = (r[5] >> 10) & 0xF;
        k.lpslnk = (r[5] >> 14) & 1;
        on_key_on(k);
    }
    s.active = true;
    s.cur_addr = 0;
    // Positions carry a 12-bit fraction, so 0x1000 is one sample ahead of the start; the pair
    // serves interpolation.
    s.nxt_addr = 0x1000;
    compute_step(s);
    compute_eg(s);
    // The attack climbs from level 0x17F of 0x3FF, not from 0.
    s.eg.volume = 0x17F0000;
    s.eg.state = 0;
    s.backwards = false;
    // This sets the LFOs' speed, wave and depth but not their phase, which carries on from the
    // slot's previous note.
    compute_lfo(s);
}

void sndp_device::compute_step(Slot& s)
{
    const int oct = int(int16_t(uint16_t(s.regs[8] << 1)) >> 12);  // signed 4-bit, bits 14-11
    const uint32_t f = (s.regs[8] & 0x3FFu) | 0x400u;
    const int o = oct + 2;
    // Octave 0 with a zero fraction gives 0x400 << 2 = 0x1000, one source sample per output
    // sample. Octave -8 makes o equal to -6, and since a negative shift count is undefined, the
    // value is shifted right instead, giving 16.
    s.step = o >= 0 ? f << o : f >> -o;
}

void sndp_device::compute_eg(Slot& s)
{
    const uint16_t* r = s.regs;
    const int krs = (r[5] >> 10) & 0xF;
    const int oct = int(int16_t(uint16_t(r[8] << 1)) >> 12);
    // Rates rise with pitch: the octave, twice the scaling field and the top bit of the frequency
    // fraction. Octave 1, field 2 and a set top bit give 6, so a rate of 10 reads table entry 26.
    // Field 15 turns the scaling off.
    const int r0 = krs == 15 ? 0 : oct + 2 * krs + ((r[8] >> 9) & 1);
    // The clamp keeps the index inside the 64 entries: octave -8 with field 0 and rate 0 would
    // otherwise index -8.
    auto at = [r0](int rate) { return std::clamp(r0 + 2 * rate, 0, 63); };
    s.eg.ar = tab.attack[at(r[4] & 0x1F)];
    s.eg.d1r = tab.decay[at((r[4] >> 6) & 0x1F)];
    s.eg.d2r = tab.decay[at((r[4] >> 11) & 0x1F)];
    s.eg.rr = tab.decay[at(r[5] & 0x1F)];
    // The register holds an attenuation and the envelope a level, hence the reversal. It is
    // compared with the level's top five bits, so a field of 0 gives 31 and the first decay ends
    // on its first sample.
    s.eg.dl = 31 - ((r[5] >> 5) & 0x1F);
    s.eg.eghold = (r[4] >> 5) & 1;
}

void sndp_device::compute_lfo(Slot& s)
{
    const uint16_t w = s.regs[9];
    const uint32_t step = tab.lfo_step[(w >> 10) & 0x1F];
    // With a depth of 0 the old settings stay in place; the voice code tests the same bits before
    // it uses them.
    if (w & 0xC0) {
        s.plfo.phase_step = step;
        s.plfo.table = tab.pwave[(w >> 8) & 3];
        // The two-bit depth field selects every other row: 0x40 gives row 2, 13.5 cents, and 0xC0
        // gives row 6, 230 cents.
        s.plfo.depth = tab.pdepth[(w >> 5) & 6];
    }
    if (w & 7) {
        s.alfo.phase_step = step;
        s.alfo.table = tab.awave[(w >> 3) & 3];
        s.alfo.depth = tab.adepth[w & 7];
    }
}

// Bit 8 of word 6 takes the level control out of the path; the voice code skips the envelope and
// the amplitude LFO on the same bit.
int sndp_device::tl_of(const Slot& s) const { return (s.regs[6] & 0x100) ? 0 : (s.regs[6] & 0xFF); }

int sndp_device::env_update(Slot& s)
{
    Envelope& e = s.eg;
    // The volume is a 10-bit level with 16 fraction bits. State 0 is the attack, 1 and 2 the two
    // decays, and anything else the release; the result is the level times 4, from 0 to 0xFFC.
    switch (e.state) {
    case 0:
        e.volume += e.ar;
        if (e.volume >= 0x3FF0000) {
            // With the loop-link bit set the slot stays in the attack at full volume until its
            // position reaches the loop start, where the voice code moves it to state 1.
            if (!(s.regs[5] & 0x4000)) e.state = e.d1r >= 0x4000000 ? 2 : 1;
            e.volume = 0x3FF0000;
        }
        // The hold option outputs full level throughout the attack while the volume still rises
        // underneath, so the attack lasts just as long.
        if (e.eghold) return 0xFFC;
        break;
    case 1:
        e.volume = std::max(0, e.volume - e.d1r);
        if ((e.volume >> 21) <= e.dl) e.state = 2;
        break;
    case 2:
        // The raw register field is tested, not the table step, because key scaling can turn a
        // field of 0 into a moving rate; a field of 0 has to hold the level.
        if (s.regs[4] >> 11) e.volume = std::max(0, e.volume - e.d2r);
        break;
    default:
        e.volume -= e.rr;
        if (e.volume <= 0) {
            e.volume = 0;
            s.active = false;
            // Clearing the key bit keeps the next strobe from starting the ended slot again unless
            // it is written anew.
            s.regs[0] &= ~0x800;
        }
        break;
    }
    return (e.volume >> 16) << 2;
}

// A sample between the two words (or bytes) at a1 and a2 past the start
// address, by the position's 12-bit fraction; RAM past its end reads 0.
int32_t sndp_device::read_sample(uint32_t sa, uint32_t a1, uint32_t a2, bool pcm8, uint32_t pos) const
{
    // Addresses wrap within 20 bits, and for 16-bit samples the mask also forces them even.
    const uint32_t bank = pcm8 ? 0xFFFFF : 0xFFFFE;
    const int32_t p1 = ram_sample(ram, ram_bytes, (sa + a1) & bank, pcm8);
    const int32_t p2 = ram_sample(ram, ram_bytes, (sa + a2) & bank, pcm8);
    const int32_t frac = int32_t(pos & 0xFFF);
    // The two weights add up to 4096: halfway, at 0x800, samples of 100 and 200 give 150.
    return (p1 * (4096 - frac) + p2 * frac) >> 12;
}

// A position whose address `a` has reached the loop's ends, by the loop mode:
// 0 stops the slot, 1 loops forward, 2 plays backwards from the end, 3 plays
// back and forth.
void sndp_device::wrap_loop(Slot& s, uint32_t& pos, uint32_t a, int mode, uint32_t lsa, uint32_t lea)
{
    switch (mode) {
    case 0:
        if (a >= lsa && a >= lea) {
            s.active = false;
            s.regs[0] &= ~0x800;
        }
        break;
    case 1:
        // Moving by the loop's length keeps the fraction and the overshoot: with a loop from 100
        // to 200, position 201.5 becomes 101.5.
        if (a >= lea) pos = pos - (lea << 12) + (lsa << 12);
        break;
    case 2:
        if (a >= lsa && !s.backwards) {
            // The first arrival at the loop start jumps to the mirrored place near the end: with a
            // loop from 100 to 200, 100.25 becomes 199.75, and from there the slot plays
            // downwards.
            pos = (lsa << 12) + (lea << 12) - pos;
            s.backwards = true;
        } else if (s.backwards && (a < lsa || int32_t(pos) < 0)) {
            // Going backwards past the start re-enters from the end. The sign test in the
            // condition catches a position that fell below 0, which as an unsigned address would
            // look large and not less than lsa.
            pos = pos - (lsa << 12) + (lea << 12);
        }
        break;
    default:
        if (a >= lea) {
            // Reflects the position about the loop end, as lea << 13 is twice the end in position
            // units: with an end of 200, 200.5 becomes 199.5. The branch below reflects about the
            // loop start in the same way.
            pos = (lea << 13) - pos;
            s.backwards = true;
        } else if (s.backwards && (a < lsa || int32_t(pos) < 0)) {
            pos = (lsa << 13) - pos;
            s.backwards = false;
        }
        break;
    }
}

int32_t sndp_device::slot_sample(Slot& s, int n)
{
    uint16_t* r = s.regs;
    const int ssctl = (r[0] >> 7) & 3;
    if (ssctl == 3) {
        mame_log("SNDP: Invaild SSCTL setting at slot %02x\n", n);
        return 0;
    }

    uint32_t step = s.step;
    if (r[9] & 0xC0) {
        // The cast wraps the phase at 16 bits, which makes the 256-entry wave repeat.
        s.plfo.phase = uint16_t(s.plfo.phase + s.plfo.phase_step);
        const int p = s.plfo.table[s.plfo.phase >> 8];
        // The factor has 256 as unity, so shifting it by 4 gives 4096 and the final shift by 12
        // cancels it.
        step = (step * uint32_t(s.plfo.depth[p + 128] << 4)) >> 12;
    }

    const bool pcm8 = r[0] & 0x10;
    uint32_t a1, a2;
    if (pcm8) {
        a1 = s.cur_addr >> 12;
        a2 = s.nxt_addr >> 12;
    } else {
        // A byte address is twice the sample index, with bit 0 cleared: position 0x3800, sample
        // 3.5, gives byte 6.
        a1 = (s.cur_addr >> 11) & ~1u;
        a2 = (s.nxt_addr >> 11) & ~1u;
    }
    if (r[7]) {
        // The offsets count forward from the slot's own place in the 64-word ring. The ring holds
        // two samples' worth of 32 slots, so slots can be modulated by output from this sample or
        // the previous ones.
        const int x = int16_t(stack[(stack_pos + ((r[7] >> 6) & 0x3F)) & 63]);
        const int y = int16_t(stack[(stack_pos + (r[7] & 0x3F)) & 63]);
        int m = (x + y) / 2;
        // The upper register bits set the depth, the lowest of them ignored. A field of 0xE shifts
        // by 10, so the average counts as whole samples; a field of 0 shifts by 24, dividing it by
        // 16384.
        m = (m * 1024) >> (24 - ((r[7] >> 12) & 0xE));
        // The offset is in samples, while a 16-bit address counts bytes.
        if (!pcm8) m *= 2;
        a1 += uint32_t(m);
        a2 += uint32_t(m);
    }

    int32_t sample;
    if (ssctl == 1) {
        // All noise slots draw from one generator, so their order within a sample decides which
        // number each receives.
        lcg = lcg_next(lcg);
        sample = int32_t(lcg) >> 16;
    } else if (ssctl == 2) {
        sample = 0;
    } else {
        const uint32_t sa = (uint32_t(r[0] & 0xF) << 16) | r[1];
        sample = read_sample(sa, a1, a2, pcm8, s.cur_addr);
    }

    // The two bits flip the lower 15 bits and the sign separately. With both set, 100 becomes
    // 32667 and then -101.
    if (r[0] & 0x200) sample ^= 0x7FFF;
    if (r[0] & 0x400) sample = int16_t(uint16_t(sample ^ 0x8000));

    s.cur_addr = s.backwards ? s.cur_addr - step : s.cur_addr + step;
    s.nxt_addr = s.cur_addr + 0x1000;
    // The loop registers count samples for both widths, so these addresses are recomputed without
    // the byte scaling used for reading.
    a1 = s.cur_addr >> 12;
    a2 = s.nxt_addr >> 12;

    const uint32_t lsa = r[2], lea = r[3];
    if (!s.backwards && a1 >= lsa && (r[5] & 0x4000) && s.eg.state == 0) s.eg.state = 1;

    // The current position goes first, and the direction it sets is already in force when the next
    // position is wrapped; swapping the two calls changes the result.
    wrap_loop(s, s.cur_addr, a1, (r[0] >> 5) & 3, lsa, lea);
    wrap_loop(s, s.nxt_addr, a2, (r[0] >> 5) & 3, lsa, lea);

    if (!(r[6] & 0x100)) {
        if (r[9] & 7) {
            s.alfo.phase = uint16_t(s.alfo.phase + s.alfo.phase_step);
            const int p = s.alfo.table[s.alfo.phase >> 8];
            sample = mul(sample, s.alfo.depth[p] << 4) >> 12;
        }
        // The state is noted before env_update, which may leave the attack; the last attack sample
        // must still be scaled linearly.
        const bool attack = s.eg.state == 0;
        const int e = env_update(s);
        // The attack multiplies by the level directly, while the other states look it up on the
        // decibel curve: 0xFFC >> 2 is entry 1023, unity.
        sample = attack ? mul(sample, e) >> 12 : mul(sample, tab.curve[e >> 2]) >> 12;
    }

    // Code 0xE000 is SDL 7 with pan 0, so TL alone varies the value put on the stack. The returned
    // sample does not carry TL yet; the mix applies it.
    if (!(r[6] & 0x200))
        stack[stack_pos] = uint16_t(int16_t(mul(sample, tab.left[0xE000 | tl_of(s)]) >> 13));
    return sample;
}

void sndp_device::render(uint64_t samples)
{
    if (reference)
        render_reference(samples);
    else
        render_voices(samples);
}

void sndp_device::render_reference(uint64_t samples)
{
    // Renders come a few samples at a time (at every register access):
    // grow by doubling rather than by exactly what this batch needs.
    const size_t need = out.size() + 2 * size_t(samples);
    if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
    const int32_t* left = tab.left.data();
    const int32_t* right = tab.right.data();
    for (uint64_t i = 0; i < samples; ++i) {
        int32_t sum_l = 0, sum_r = 0, fx_l = 0, fx_r = 0, fx_s = 0;
        for (int n = 0; n < 32; ++n) {
            Slot& s = slots[n];
            if (s.active) {
                int32_t smp = slot_sample(s, n);
                const uint16_t* r = s.regs;
                const int tl = tl_of(s);
                const int direct = ((r[11] >> 13) << 13) | (((r[11] >> 8) & 0x1F) << 8) | tl;
                const int send = ((r[10] & 7) << 13) | tl;
                if (groups_on) {
                    float gain;
                    if (s.group) {
                        fx_l = add(fx_l, mul(left[direct], smp) >> 12);
                        fx_r = add(fx_r, mul(right[direct], smp) >> 12);
                        fx_s = add(fx_s, mul(left[send], smp) >> 10);
                        // fx_gain was computed after the previous sample, so the compressor acts
                        // one sample late. The sums above take the sample before any gain, which
                        // keeps the detector independent of its own output.
                        gain = group_gain[1] * fx_gain;
                    } else {
                        gain = group_gain[0];
                    }
                    smp = to_int(float(smp) * gain);
                }
                dsp.SetSample(mul(left[send], smp) >> 10, (r[10] >> 3) & 0xF, r[10] & 7);
                sum_l = add(sum_l, mul(left[direct], smp) >> 12);
                sum_r = add(sum_r, mul(right[direct], smp) >> 12);
            }
            // The stack moves on for silent slots as well, so slot n always writes to the same
            // place relative to the start of the sample.
            stack_pos = (stack_pos + 1) & 63;
        }

        effects(fx_l, fx_r, fx_s);

        for (int n = 0; n < 16; ++n) {
            // The effects outputs borrow the low byte of word 11 of the first 16 slots for level
            // and pan, whether or not those slots are playing.
            const uint16_t w = slots[n].regs[11];
            const int efsdl = (w >> 5) & 7;
            if (!efsdl) continue;
            const int code = (efsdl << 13) | ((w & 0x1F) << 8);
            sum_l = add(sum_l, mul(dsp.EFREG[n], left[code]) >> 12);
            sum_r = add(sum_r, mul(dsp.EFREG[n], right[code]) >> 12);
        }
        dsp.EXTS[0] = dsp.EXTS[1] = 0;

        emit(sum_l, sum_r);
    }
}

// One sample of the effects program (or its skip), then the compressor on
// the effects groups' sums.
void sndp_device::effects(int32_t fx_l, int32_t fx_r, int32_t fx_s)
{
    if (!g_sndp_dsp_skip.load(std::memory_order_relaxed))
        dsp.Step();
    else if (!dsp.stopped)
        dsp.Skip();
    // The compressor runs last, once this sample's sums are complete, and sets the gain for the
    // next one.
    if (groups_on) compress(fx_l, fx_r, fx_s);
}

void sndp_device::compress(int32_t fx_l, int32_t fx_r, int32_t fx_s)
{
    const float l = float(fx_l >> 2) * (1.0f / 32768.0f);
    const float r = float(fx_r >> 2) * (1.0f / 32768.0f);
    const float e = float(fx_s) * (1.0f / 131072.0f);
    // The level is a power: the mean square of both sides plus 0.3 times the square of the effects
    // send.
    const float m = (l * l + r * r) * 0.5f + (e * 0.3f) * e;
    // The follower keeps the share t of its old level, with one constant for rising and another
    // for falling input.
    const float t = m > fx_level ? FX_ATTACK : FX_RELEASE;
    fx_level = fx_level * t + m * (1.0f - t);
    if (fx_level > 0.0015849f) {
        const float k = 1.0f - group_gain[0];
        // The lower the gain of group 0, the harder the effects are held back. At gain 0 the
        // exponent is -1/3, so a level eight times the threshold gives a gain of 0.5. A group 0
        // gain above 1 gives an exponent of zero and no reduction.
        const float x = k < 0 ? -0.0f : std::min(1.0f, k) * -0.3333333f;
        fx_gain = std::pow(fx_level / 0.0015849f, x);
    } else {
        fx_gain = 1.0f;
    }
}

void sndp_device::emit(int32_t sum_l, int32_t sum_r)
{
    // Both branches produce floats from -1 to just below 1 out of the same sums; the second drops
    // two bits first. A sum of 0x10000 gives 0.5 either way.
    if (dac18b) {
        out.push_back(float(double(std::clamp(sum_l, -0x20000, 0x1FFFF)) * (1.0 / 131072.0)));
        out.push_back(float(double(std::clamp(sum_r, -0x20000, 0x1FFFF)) * (1.0 / 131072.0)));
    } else {
        out.push_back(float(double(std::clamp(sum_l >> 2, -32768, 32767)) * (1.0 / 32768.0)));
        out.push_back(float(double(std::clamp(sum_r >> 2, -32768, 32767)) * (1.0 / 32768.0)));
    }
}

// ---- the voice loop ----

void sndp_device::refresh(Slot& s)
{
    // Decodes the registers once so that the sample loop need not. The pitch step, envelope rates
    // and LFO settings are not refreshed here; slot_write and start_slot maintain those.
    const uint16_t* r = s.regs;
    Voice& v = s.v;
    v.ssctl = uint8_t((r[0] >> 7) & 3);
    v.lpctl = uint8_t((r[0] >> 5) & 3);
    v.pcm8 = r[0] & 0x10;
    v.sa = (uint32_t(r[0] & 0xF) << 16) | r[1];
    v.lsa = r[2];
    v.lea = r[3];
    v.invert = (r[0] & 0x200) ? 0x7FFF : 0;
    v.sign_flip = r[0] & 0x400;
    v.loop_link = r[5] & 0x4000;
    v.decay2 = (r[4] >> 11) != 0;
    v.env = !(r[6] & 0x100);
    v.stack_write = !(r[6] & 0x200);
    v.mod = r[7] != 0;
    v.mod_x = uint8_t((r[7] >> 6) & 0x3F);
    v.mod_y = uint8_t(r[7] & 0x3F);
    v.mod_shift = uint8_t(24 - ((r[7] >> 12) & 0xE));
    v.plfo = r[9] & 0xC0;
    v.alfo = r[9] & 7;
    v.sel = uint8_t((r[10] >> 3) & 0xF);
    const int tl = tl_of(s);
    const int direct = ((r[11] >> 13) << 13) | (((r[11] >> 8) & 0x1F) << 8) | tl;
    v.direct_l = tab.left[size_t(direct)];
    v.direct_r = tab.right[size_t(direct)];
    v.send = tab.left[size_t(((r[10] & 7) << 13) | tl)];
    v.to_stack = tab.left[size_t(0xE000 | tl)];
    s.stale = false;
}

// One slot's next sample; pos is the slot's place in the sound stack.
[[gnu::always_inline]] inline int32_t sndp_device::voice_sample(Slot& s, int n, int pos)
{
    // Follows slot_sample and env_update step for step on decoded registers, so a change to the
    // sound has to be made in both for the reference path to remain comparable.
    const Voice& v = s.v;
    if (v.ssctl == 3) [[unlikely]] {
        mame_log("SNDP: Invaild SSCTL setting at slot %02x\n", n);
        return 0;
    }

    uint32_t step = s.step;
    if (v.plfo) {
        s.plfo.phase = uint16_t(s.plfo.phase + s.plfo.phase_step);
        const int p = s.plfo.table[s.plfo.phase >> 8];
        step = (step * uint32_t(s.plfo.depth[p + 128] << 4)) >> 12;
    }

    // 8-bit samples are a byte apart, 16-bit ones two.
    const int wide = v.pcm8 ? 0 : 1;
    // For 16-bit samples this shifts by 11 and clears bit 0, for 8-bit ones it shifts by 12 and
    // clears nothing.
    uint32_t a1 = (s.cur_addr >> (12 - wide)) & ~uint32_t(wide);
    uint32_t a2 = (s.nxt_addr >> (12 - wide)) & ~uint32_t(wide);
    if (v.mod) {
        const int x = int16_t(stack[(pos + v.mod_x) & 63]);
        const int y = int16_t(stack[(pos + v.mod_y) & 63]);
        int m = (x + y) / 2;
        m = ((m * 1024) >> v.mod_shift) << wide;
        a1 += uint32_t(m);
        a2 += uint32_t(m);
    }

    int32_t sample;
    if (v.ssctl == 0) [[likely]] {
        sample = read_sample(v.sa, a1, a2, v.pcm8, s.cur_addr);
    } else if (v.ssctl == 1) {
        lcg = lcg_next(lcg);
        sample = int32_t(lcg) >> 16;
    } else {
        sample = 0;
    }
    sample ^= v.invert;
    if (v.sign_flip) sample = int16_t(uint16_t(sample ^ 0x8000));

    s.cur_addr = s.backwards ? s.cur_addr - step : s.cur_addr + step;
    s.nxt_addr = s.cur_addr + 0x1000;
    a1 = s.cur_addr >> 12;
    a2 = s.nxt_addr >> 12;

    const uint32_t lsa = v.lsa, lea = v.lea;
    if (!s.backwards && a1 >= lsa && v.loop_link && s.eg.state == 0) s.eg.state = 1;

    wrap_loop(s, s.cur_addr, a1, v.lpctl, lsa, lea);
    wrap_loop(s, s.nxt_addr, a2, v.lpctl, lsa, lea);

    if (v.env) {
        if (v.alfo) {
            s.alfo.phase = uint16_t(s.alfo.phase + s.alfo.phase_step);
            const int p = s.alfo.table[s.alfo.phase >> 8];
            sample = mul(sample, s.alfo.depth[p] << 4) >> 12;
        }
        Envelope& e = s.eg;
        int level;  // 0 to 0xFFC; linear in the attack, on the decibel curve after
        bool attack = false;
        switch (e.state) {
        case 0:
            attack = true;
            e.volume += e.ar;
            if (e.volume >= 0x3FF0000) {
                if (!v.loop_link) e.state = e.d1r >= 0x4000000 ? 2 : 1;
                e.volume = 0x3FF0000;
            }
            level = e.eghold ? 0xFFC : (e.volume >> 16) << 2;
            break;
        case 1:
            e.volume = std::max(0, e.volume - e.d1r);
            if ((e.volume >> 21) <= e.dl) e.state = 2;
            level = (e.volume >> 16) << 2;
            break;
        case 2:
            if (v.decay2) e.volume = std::max(0, e.volume - e.d2r);
            level = (e.volume >> 16) << 2;
            break;
        default:
            e.volume -= e.rr;
            if (e.volume <= 0) {
                e.volume = 0;
                s.active = false;
                s.regs[0] &= ~0x800;
            }
            level = (e.volume >> 16) << 2;
            break;
        }
        sample = attack ? mul(sample, level) >> 12 : mul(sample, tab.curve[level >> 2]) >> 12;
    }

    // The place comes in as an argument because render_voices moves stack_pos once per sample, not
    // once per slot.
    if (v.stack_write) stack[pos] = uint16_t(int16_t(mul(sample, v.to_stack) >> 13));
    return sample;
}

void sndp_device::render_voices(uint64_t samples)
{
    const size_t need = out.size() + 2 * size_t(samples);
    if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
    // Register writes render up to the present first, so the decoded values hold for the whole
    // batch.
    for (Slot& s : slots)
        if (s.stale) refresh(s);
    // The effects outputs heard directly, with their levels.
    int ef_count = 0;
    int ef_slot[16];
    int32_t ef_l[16], ef_r[16];
    for (int n = 0; n < 16; ++n) {
        const uint16_t w = slots[n].regs[11];
        const int efsdl = (w >> 5) & 7;
        if (!efsdl) continue;
        const size_t code = size_t((efsdl << 13) | ((w & 0x1F) << 8));
        ef_slot[ef_count] = n;
        ef_l[ef_count] = tab.left[code];
        ef_r[ef_count] = tab.right[code];
        ++ef_count;
    }

    // The choice is made once per batch: slots can end inside it, but starting one takes a
    // register write, which comes between batches.
    const uint32_t side_by_side = side_by_side_slots();
    if (side_by_side) pack_lanes(side_by_side);
    for (uint64_t i = 0; i < samples; ++i) {
        Sums sums;
        if (side_by_side) {
            play_lanes(sums);
        } else {
            for (int n = 0; n < 32; ++n) {
                Slot& s = slots[n];
                if (s.active) mix(s, voice_sample(s, n, (stack_pos + n) & 63), sums);
            }
        }
        stack_pos = (stack_pos + 32) & 63;

        effects(sums.fx_l, sums.fx_r, sums.fx_s);

        for (int k = 0; k < ef_count; ++k) {
            const int32_t e = dsp.EFREG[ef_slot[k]];
            sums.l = add(sums.l, mul(e, ef_l[k]) >> 12);
            sums.r = add(sums.r, mul(e, ef_r[k]) >> 12);
        }
        dsp.EXTS[0] = dsp.EXTS[1] = 0;
        emit(sums.l, sums.r);
    }
    // Between packing and unpacking the lanes hold the live positions and envelopes and the slots
    // are out of date, so this has to run before anything else looks at them.
    if (side_by_side) unpack_lanes(side_by_side);
}

// One slot's sample into the sample's sums and the effects inputs.
[[gnu::always_inline]] inline void sndp_device::mix(const Slot& s, int32_t smp, Sums& sums)
{
    const Voice& v = s.v;
    // With both gains at 1 the sample stays an integer and skips the trip through float.
    if (groups_on) {
        float gain;
        if (s.group) {
            sums.fx_l = add(sums.fx_l, mul(v.direct_l, smp) >> 12);
            sums.fx_r = add(sums.fx_r, mul(v.direct_r, smp) >> 12);
            sums.fx_s = add(sums.fx_s, mul(v.send, smp) >> 10);
            gain = group_gain[1] * fx_gain;
        } else {
            gain = group_gain[0];
        }
        smp = to_int(float(smp) * gain);
    }
    dsp.MIXS[v.sel] = add(dsp.MIXS[v.sel], mul(v.send, smp) >> 10);
    sums.l = add(sums.l, mul(v.direct_l, smp) >> 12);
    sums.r = add(sums.r, mul(v.direct_r, smp) >> 12);
}

// ---- the voice loop eight slots at a time ----

// The playing slots, one bit each, when the lane kernel can play them all
// as the loop above would; else 0. It cannot when a slot's source is
// invalid (the loop logs it per sample) or a slot modulates from a stack
// word that an earlier slot writes in the same sample (the kernel reads
// the stack once, before any slot writes it).
uint32_t sndp_device::side_by_side_slots() const
{
    // The kernel is used only when the sample starts at word 0 or 32 of the stack, so its 32
    // places do not wrap around the ring.
    if (!lanes || stack_pos % 32) return 0;
    uint32_t playing = 0;
    for (int n = 0; n < 32; ++n) {
        const Slot& s = slots[n];
        if (!s.active) continue;
        const Voice& v = s.v;
        if (v.ssctl == 3) return 0;
        // Slot 5 with an offset of 60 reaches place 65, which wraps to place 1, and slot 1 has
        // already written there in this sample. An offset of 58 reaches 63, a word from the
        // previous sample.
        if (v.mod && (n + v.mod_x >= 64 || n + v.mod_y >= 64)) return 0;
        playing |= 1u << n;
    }
    return playing;
}

namespace {

int32_t offset_in(const void* base, const int* p)
{
    // The distance is in ints, to index from the L.tables base pointer.
    return int32_t((reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base)) / sizeof(int));
}

// True becomes all bits set, a value that works directly as a lane mask.
int32_t flag(bool b) { return b ? -1 : 0; }

// The row of a table that p points into.
template <size_t N, size_t M>
size_t row(const int* p, const int (&table)[N][M])
{
    // The division by the row's size drops any position inside the row.
    return size_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(&table[0][0])) / sizeof table[0];
}

}  // namespace

void sndp_device::pack_lanes(uint32_t playing)
{
    VoiceLanes& L = *lanes;
    L.tables = reinterpret_cast<const int32_t*>(&tab);
    L.curve = tab.curve;
    L.ram = ram;
    L.ram_bytes = ram_bytes;
    noise_count = 0;
    for (int n = 0; n < 32; ++n) {
        const Slot& s = slots[n];
        L.active[n] = flag(playing >> n & 1);
        // A silent lane is only marked inactive; its other fields keep what an earlier batch left
        // there.
        if (!(playing >> n & 1)) continue;
        const Voice& v = s.v;
        L.cur[n] = int32_t(s.cur_addr);
        L.nxt[n] = int32_t(s.nxt_addr);
        L.backwards[n] = flag(s.backwards);
        L.pphase[n] = s.plfo.phase;
        L.aphase[n] = s.alfo.phase;
        L.volume[n] = s.eg.volume;
        L.state[n] = s.eg.state;
        L.step[n] = int32_t(s.step);
        L.pstep[n] = int32_t(s.plfo.phase_step);
        // The slot's wave and depth pointers are turned back into row numbers to find the combined
        // row, so the kernel needs one lookup per phase where voice_sample needs two.
        L.pfactor[n] = offset_in(&tab, tab.pfactor[row(s.plfo.table, tab.pwave)][row(s.plfo.depth, tab.pdepth)]);
        L.astep[n] = int32_t(s.alfo.phase_step);
        L.afactor[n] = offset_in(&tab, tab.afactor[row(s.alfo.table, tab.awave)][row(s.alfo.depth, tab.adepth)]);
        L.ar[n] = s.eg.ar;
        L.d1r[n] = s.eg.d1r;
        L.d2r[n] = s.eg.d2r;
        L.rr[n] = s.eg.rr;
        L.dl[n] = s.eg.dl;
        L.eghold[n] = flag(s.eg.eghold);
        L.sa[n] = int32_t(v.sa);
        L.lsa[n] = int32_t(v.lsa);
        L.lea[n] = int32_t(v.lea);
        L.wide[n] = v.pcm8 ? 0 : 1;
        L.source[n] = v.ssctl;
        L.lpctl[n] = v.lpctl;
        L.invert[n] = v.invert;
        L.flip[n] = flag(v.sign_flip);
        L.link[n] = flag(v.loop_link);
        L.decay2[n] = flag(v.decay2);
        L.env[n] = flag(v.env);
        L.plfo[n] = flag(v.plfo);
        L.alfo[n] = flag(v.alfo);
        L.mod[n] = flag(v.mod);
        L.mod_x[n] = v.mod_x;
        L.mod_y[n] = v.mod_y;
        L.mod_shift[n] = v.mod_shift;
        L.to_stack[n] = v.to_stack;
        L.direct_l[n] = v.direct_l;
        L.direct_r[n] = v.direct_r;
        L.send[n] = v.send;
        L.stack_write[n] = flag(v.stack_write);
        L.sel[n] = v.sel;
        if (v.ssctl == 1) noise_slot[noise_count++] = uint8_t(n);
    }
}

void sndp_device::play_lanes(Sums& sums)
{
    VoiceLanes& L = *lanes;
    // The noise slots draw from the one generator in slot order.
    for (int k = 0; k < noise_count; ++k) {
        const int n = noise_slot[k];
        // A slot that ended earlier in the batch must not draw, or every later noise slot would
        // get a different number than in the one-slot loop.
        if (!L.active[n]) continue;
        lcg = lcg_next(lcg);
        L.noise[n] = int32_t(lcg) >> 16;
    }
    // With group gains each sample needs its own factor, so the kernel's sums are not used and
    // mix() takes the samples one by one.
    L.sums = !groups_on;
    const uint32_t played = play_lanes_avx2(L, stack, stack_pos);
    if (!L.sums) {
        // Clearing the lowest set bit each time visits the slots in ascending order.
        for (uint32_t b = played; b; b &= b - 1) {
            const int n = __builtin_ctz(b);
            mix(slots[n], L.sample[n], sums);
        }
        return;
    }
    // Several slots can feed the same effects input, so these additions are made one after
    // another. The mask bounds the index for lanes that were not packed.
    for (int n = 0; n < 32; ++n) dsp.MIXS[L.sel[n] & 15] = add(dsp.MIXS[L.sel[n] & 15], L.to_effects[n]);
    sums.l = L.sum_l;
    sums.r = L.sum_r;
}

void sndp_device::unpack_lanes(uint32_t playing)
{
    const VoiceLanes& L = *lanes;
    // Walks the slots that were packed, including those that ended during the batch; these also
    // lose their active flag and key bit, as in voice_sample.
    for (uint32_t b = playing; b; b &= b - 1) {
        const int n = __builtin_ctz(b);
        Slot& s = slots[n];
        s.cur_addr = uint32_t(L.cur[n]);
        s.nxt_addr = uint32_t(L.nxt[n]);
        s.backwards = L.backwards[n] != 0;
        s.plfo.phase = uint16_t(L.pphase[n]);
        s.alfo.phase = uint16_t(L.aphase[n]);
        s.eg.volume = L.volume[n];
        s.eg.state = L.state[n];
        if (!L.active[n]) {
            s.active = false;
            s.regs[0] &= ~0x800;
        }
    }
}

bool sndp_device::quiet() const
{
    for (const Slot& s : slots)
        if (s.active) return false;
    // Silent slots are not enough: a running effects program can still produce output, so it has
    // to be stopped or have no steps.
    return dsp.stopped || dsp.run_steps == 0;
}

void sndp_device::update()
{
    // A call that arrives while the chip is rendering returns at once, so rendering never nests.
    if (updating) return;
    if (h.at_time_zero && h.at_time_zero()) return;
    update_to(h.sample_now ? h.sample_now() : 0);
}

void sndp_device::update_to(uint64_t sample)
{
    if (updating) return;
    // Signed: a chip already past the board's sample has nothing to render.
    const int64_t a = int64_t(sample) - int64_t(samples_done);
    // The target is inclusive: with 100 samples done, a target of 102 gives 2 and renders three
    // samples, leaving 103 done. A target of 99 gives -1 and renders nothing.
    if (a < 0) return;
    updating = true;
    render(uint64_t(a) + 1);
    monitor_latched = monitor_value();
    samples_done += uint64_t(a) + 1;
    updating = false;
}

// ---- group gains ----

void sndp_device::set_group_gain(int group, float gain)
{
    // The lowest bit picks the group, so any number stays inside the two-element array.
    group_gain[group & 1] = gain;
    groups_on = group_gain[1] != 1.0f || group_gain[0] != 1.0f;
    // With both gains back at 1 the compressor no longer runs, so its state is reset here;
    // otherwise an old gain would still apply when the groups are next used.
    if (!groups_on) {
        fx_level = 0;
        fx_gain = 1.0f;
    }
}
