// The sound board's sound processor: 32 sample-playback slots over the chip's
// own sound RAM, an effects DSP, three timers, an interrupt controller for
// the 68000, a DMA engine and a MIDI port. It reaches its board only through
// the host callbacks and renders lazily into a float buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sound/sndp_dsp.h"
#include "sound/sndp_lanes.h"

// Set by the host during online play: every chip skips its DSP program (the
// outputs stay silent, the ring keeps moving). Read once per sample.
extern std::atomic<bool> g_sndp_dsp_skip;

class sndp_device {
public:
    using attoseconds = unsigned __int128;

    struct host {
        std::function<void(int level, int state)> irq;  // state 1 assert, 0 release, 2 one-off (DMA end)
        std::function<void(int bit)> midi_tx;
        // timer 0-2: A, B, C; 3, 4: MIDI receive and transmit bit clocks. A delay of 0 stops it.
        std::function<void(int timer, attoseconds delay, attoseconds period)> set_timer;
        std::function<uint64_t()> sample_now;  // output sample containing the current moment
        std::function<bool()> at_time_zero;    // no time has passed yet
    };

    // The slot's registers at the moment its note starts.
    struct key_on {
        uint64_t sample;
        int slot, sa, lsa, lea, pcm8b, lpctl, tl, disdl, dipan, isel, imxl, sdir, oct, fns, ar, d1r, d2r, rr, dl,
            eghold, krs, lpslnk;
    };

    static constexpr float FX_ATTACK = 0.99547511f;
    static constexpr float FX_RELEASE = 0.99990928f;

    sndp_device(uint32_t clock, uint16_t* ram, uint32_t ram_bytes, const host& h);
    sndp_device(const sndp_device&) = delete;
    sndp_device& operator=(const sndp_device&) = delete;

    uint16_t read(uint32_t offset);  // word offset 0 to 0x7FF
    void write(uint32_t offset, uint16_t data, uint16_t mem_mask);
    // Renders through the output sample containing the current moment.
    void update();
    // Renders through the given output sample; nothing if done already.
    void update_to(uint64_t sample);
    void timer_fired(int timer);
    void midi_in_byte(uint8_t byte);
    void rx_w(int state);
    void set_group_gain(int group, float gain);
    // Unread bytes in the MIDI input FIFO (it holds at most 31).
    int midi_in_pending() const { return (mi_w - mi_r) & 31; }

    float mvol_gain = 0;
    std::vector<float> out;  // interleaved left, right; the board eats it from the front
    std::function<int(int slot)> slot_group;
    std::function<void(const key_on&)> on_key_on;

    // Read-only views for tests and diagnostics.
    const SNDPDSP& dsp_state() const { return dsp; }
    uint64_t samples_rendered() const { return samples_done; }
    bool slot_active(int n) const { return slots[n & 31].active; }
    // No slot playing and no effects program running: rendering costs little.
    bool quiet() const;
    int slot_env_state(int n) const { return slots[n & 31].eg.state; }
    int32_t slot_env_volume(int n) const { return slots[n & 31].eg.volume; }

private:
    struct LFO {
        uint16_t phase = 0;  // 8.8
        uint32_t phase_step = 0;
        const int* table = nullptr;
        const int* depth = nullptr;
    };
    struct Envelope {
        int32_t volume = 0;  // 10.16
        int state = 3;       // 0 attack, 1 decay 1, 2 decay 2, 3 release
        int32_t ar = 0, d1r = 0, d2r = 0, rr = 0;
        int dl = 0;
        bool eghold = false;
    };
    // A slot's registers as the voice loop reads them, worked out again
    // after a write to any of them: the loop decodes no register per sample.
    struct Voice {
        uint32_t sa = 0, lsa = 0, lea = 0;
        // Direct left and right, effects send and stack levels (TL applied).
        int32_t direct_l = 0, direct_r = 0, send = 0, to_stack = 0;
        int32_t invert = 0;  // 0x7FFF to flip all but the sign, else 0
        uint8_t ssctl = 0, lpctl = 0, sel = 0;
        uint8_t mod_x = 0, mod_y = 0, mod_shift = 0;
        bool pcm8 = false, plfo = false, alfo = false, mod = false, sign_flip = false;
        bool env = false, stack_write = false, loop_link = false, decay2 = false;
    };
    struct Slot {
        uint16_t regs[16] = {};
        Voice v;
        bool stale = true;  // a register changed since v was worked out
        bool active = false;
        bool backwards = false;
        uint32_t cur_addr = 0, nxt_addr = 0, step = 0;  // 20.12, in samples from SA
        Envelope eg;
        LFO plfo, alfo;
        int group = 0;
    };
    struct Tables;
    static const Tables& tables();  // built once per process, read-only after

    // Registers by byte address (0 to 0xFFF; past it nothing).
    uint16_t reg_read(uint32_t addr);
    void reg_write(uint32_t addr, uint16_t data);
    void slot_write(int n, int word);
    void common_write(int r, uint16_t data);

    void render(uint64_t samples);
    // The voice loop on the per-slot constants.
    void render_voices(uint64_t samples);
    void refresh(Slot& s);
    int32_t voice_sample(Slot& s, int n, int pos);
    // One sample's direct sums and effects groups' sums.
    struct Sums {
        int32_t l = 0, r = 0, fx_l = 0, fx_r = 0, fx_s = 0;
    };
    void mix(const Slot& s, int32_t smp, Sums& sums);
    // The same loop eight slots at a time, where it gives the same results.
    uint32_t side_by_side_slots() const;
    void pack_lanes(uint32_t playing);
    void play_lanes(Sums& sums);
    void unpack_lanes(uint32_t playing);
    // The previous voice loop, decoding the registers per sample: the
    // reference the other is checked and measured against.
    void render_reference(uint64_t samples);
    int32_t slot_sample(Slot& s, int n);
    int32_t read_sample(uint32_t sa, uint32_t a1, uint32_t a2, bool pcm8, uint32_t pos) const;
    static void wrap_loop(Slot& s, uint32_t& pos, uint32_t a, int mode, uint32_t lsa, uint32_t lea);
    // The effects compressor's level and gain after one sample's effects
    // group sums; the output stage for one sample.
    void effects(int32_t fx_l, int32_t fx_r, int32_t fx_s);
    void compress(int32_t fx_l, int32_t fx_r, int32_t fx_s);
    void emit(int32_t sum_l, int32_t sum_r);
    int env_update(Slot& s);
    void start_slot(int n);
    void key_on_execute();
    void compute_step(Slot& s);
    void compute_eg(Slot& s);
    void compute_lfo(Slot& s);
    int tl_of(const Slot& s) const;

    void check_pending_irq();
    void update_levels();
    void arm_timer(int t, uint16_t word);
    void run_dma();
    uint16_t midi_read();
    void midi_out(uint8_t b);
    void tx_start();
    void tx_clock();
    void rx_clock();
    uint16_t monitor_value() const;
    attoseconds samples_to_atto(uint64_t ticks) const;

    host h;
    uint32_t clock;
    uint16_t* ram;
    uint32_t ram_bytes;
    const Tables& tab;
    SNDPDSP dsp;

    Slot slots[32];
    uint16_t common[24] = {};
    uint16_t stack[128] = {};
    int stack_pos = 0;

    uint8_t mi_fifo[32] = {}, mo_fifo[32] = {};
    int mi_w = 0, mi_r = 0, mo_w = 0, mo_r = 0;
    int lv_timer_a = 0, lv_timer_bc = 0, lv_midi = 0, lv_request = 0, lv_dma = 0;
    uint32_t timer_count[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    uint32_t timer_prescale[3] = {1, 1, 1};
    uint16_t mcieb = 0, mcipd = 0;
    int mslc = 0;
    uint16_t monitor_latched = 0;
    uint32_t dmea = 0, drga = 0, dtlg = 0;
    bool dgate = false, ddir = false;
    bool in_dma = false;

    // MIDI serial: transmit frame and bit clock phase; the receiver.
    uint16_t tx_frame = 0;
    int tx_bits = 0;
    bool tx_half = false;
    bool rx_busy = false, rx_half = false, rx_line = true;
    uint16_t rx_shift = 0;
    int rx_bits = 0;

    uint64_t samples_done = 0;
    bool updating = false;
    uint32_t lcg = 0x9D14ABD7;
    float group_gain[2] = {1.0f, 1.0f};
    bool groups_on = false;
    float fx_level = 0, fx_gain = 1.0f;
    bool dac18b = false;
    bool dsp_mame = false, mslc_latch = false;
    bool reference = false;  // the effects program interpreted, the previous voice loop
    std::unique_ptr<VoiceLanes> lanes;  // the slots side by side, while a render lasts
    uint8_t noise_slot[32] = {};
    int noise_count = 0;
};

// Attoseconds in a second: the unit of the board's timer clock.
inline constexpr sndp_device::attoseconds ATTO_PER_SECOND = 1000000000000000000ull;
