// A sound chip on a fake board: recorded interrupts, timer requests and MIDI
// bits, a settable current sample, and builders that speak in slots.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "sound/sndp.h"

namespace sndtest {

using atto = sndp_device::attoseconds;
constexpr atto ATTO_PER_SAMPLE = 22675736961024ull;  // 512 clocks at 22,579,200 Hz

// Slot register words and the bits the tests set.
enum : uint16_t {
    KYONEX = 0x1000,
    KYONB = 0x0800,
    PCM8B = 0x0010,
};
inline uint16_t ssctl(int v) { return uint16_t(v << 7); }
inline uint16_t lpctl(int v) { return uint16_t(v << 5); }

// One note's registers; the defaults give a direct, full-level, centred,
// 16-bit, one-sample-per-output-sample note that bypasses the envelope.
struct Note {
    uint32_t sa = 0x10000;
    bool pcm8 = false;
    int loop = 1;
    uint16_t lsa = 0, lea = 0xFFFF;
    int ssctl = 0;
    int sbctl = 0;
    int ar = 31, d1r = 0, d2r = 0, rr = 31, dl = 0, krs = 15;
    bool eghold = false, lpslnk = false;
    bool sdir = true, stwinh = true;
    int tl = 0;
    int mdl = 0, mdxsl = 0, mdysl = 0;
    int oct = 0, fns = 0;
    int lfof = 0, plfows = 0, plfos = 0, alfows = 0, alfos = 0;
    int isel = 0, imxl = 0;
    int disdl = 7, dipan = 0, efsdl = 0, efpan = 0;

    uint16_t word(int w) const
    {
        switch (w) {
        case 0:
            return uint16_t((sbctl << 9) | ssctl * 0x80 | (loop << 5) | (pcm8 ? PCM8B : 0) | ((sa >> 16) & 0xF));
        case 1: return uint16_t(sa);
        case 2: return lsa;
        case 3: return lea;
        case 4: return uint16_t((d2r << 11) | (d1r << 6) | (eghold ? 0x20 : 0) | ar);
        case 5: return uint16_t((lpslnk ? 0x4000 : 0) | (krs << 10) | (dl << 5) | rr);
        case 6: return uint16_t((stwinh ? 0x200 : 0) | (sdir ? 0x100 : 0) | tl);
        case 7: return uint16_t((mdl << 12) | (mdxsl << 6) | mdysl);
        case 8: return uint16_t(((oct & 0xF) << 11) | fns);
        case 9: return uint16_t((lfof << 10) | (plfows << 8) | (plfos << 5) | (alfows << 3) | alfos);
        case 10: return uint16_t((isel << 3) | imxl);
        case 11: return uint16_t((disdl << 13) | (dipan << 8) | (efsdl << 5) | efpan);
        default: return 0;
        }
    }
};

struct ChipRig {
    std::vector<uint16_t> ram = std::vector<uint16_t>(0x80000);
    uint64_t now = 0;
    bool time_zero = false;
    std::vector<std::pair<int, int>> irqs;  // (level, state) as called
    std::map<int, bool> line;               // level -> held, as a 68000 would see it
    struct TimerReq {
        int timer;
        atto delay, period;
    };
    std::vector<TimerReq> timers;
    std::vector<int> tx_bits;
    std::unique_ptr<sndp_device> chip;

    ChipRig()
    {
        sndp_device::host h;
        h.irq = [this](int level, int state) {
            irqs.push_back({level, state});
            if (level) line[level] = state != 0;
        };
        h.midi_tx = [this](int bit) { tx_bits.push_back(bit); };
        h.set_timer = [this](int t, atto d, atto p) { timers.push_back({t, d, p}); };
        h.sample_now = [this] { return now; };
        h.at_time_zero = [this] { return time_zero; };
        chip = std::make_unique<sndp_device>(22579200, ram.data(), uint32_t(ram.size() * 2), h);
    }

    // Registers by byte address, as the 68000 sees them.
    void w(uint32_t addr, uint16_t v, uint16_t mask = 0xFFFF) { chip->write(addr / 2, v, mask); }
    uint16_t r(uint32_t addr) { return chip->read(addr / 2); }
    bool held(int level) { return line.count(level) && line[level]; }

    void set_slot(int n, const Note& note)
    {
        for (int w_ = 1; w_ < 12; ++w_) w(uint32_t(0x20 * n + 2 * w_), note.word(w_));
        w(uint32_t(0x20 * n), note.word(0));
    }
    void key(int n, const Note& note, bool on = true)
    {
        w(uint32_t(0x20 * n), uint16_t(note.word(0) | KYONEX | (on ? KYONB : 0)));
        chip->out.clear();  // what came before the key-on is not the note's
    }
    // Key several slots on together (their registers already set).
    void key_slots(std::initializer_list<int> ns)
    {
        for (int n : ns) w(uint32_t(0x20 * n), uint16_t(r(uint32_t(0x20 * n)) | KYONB));
        const int first = *ns.begin();
        w(uint32_t(0x20 * first), uint16_t(r(uint32_t(0x20 * first)) | KYONEX));
        chip->out.clear();
    }
    void play(int n, const Note& note)
    {
        set_slot(n, note);
        key(n, note);
    }

    // Renders through sample total - 1 and hands back what is new.
    std::vector<float> run_to(uint64_t total)
    {
        now = total - 1;
        chip->update();
        std::vector<float> o;
        o.swap(chip->out);
        return o;
    }
    // n more samples after what has been rendered so far.
    std::vector<float> run(uint64_t n) { return run_to(chip->samples_rendered() + n); }
    static std::vector<float> left(const std::vector<float>& o)
    {
        std::vector<float> l;
        for (size_t i = 0; i + 1 < o.size(); i += 2) l.push_back(o[i]);
        return l;
    }
    // The left channel in 16-bit units.
    std::vector<int> run_left(uint64_t n)
    {
        std::vector<int> v;
        for (float f : left(run(n))) v.push_back(int(f * 32768.0f));
        return v;
    }

    void poke16(uint32_t byte_addr, int16_t v) { ram[byte_addr / 2] = uint16_t(v); }
    void poke8(uint32_t byte_addr, int8_t v)
    {
        uint16_t& word = ram[byte_addr / 2];
        if (byte_addr & 1)
            word = uint16_t((word & 0xFF00) | uint8_t(v));
        else
            word = uint16_t((word & 0x00FF) | (uint8_t(v) << 8));
    }
};

}  // namespace sndtest
