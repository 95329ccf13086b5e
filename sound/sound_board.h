// The arcade board's sound board: a 68000 running the game's sound program,
// two sound chips with their effects DSPs, and the mixer that turns them into
// 44,100 Hz stereo 16-bit samples. Everything runs on the 68000's clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sound/chip_worker.h"
#include "sound/m68000.h"
#include "sound/sndp.h"

class SoundBoard {
public:
    static constexpr uint32_t CPU_CLOCK = 11289600;   // 256 cycles per output sample
    static constexpr uint32_t CHIP_CLOCK = 22579200;  // 512 chip clocks per output sample

    // The 68000's memory map: sound RAMs, chip registers, the sample ROM
    // bank register, the program ROM and the sample ROM.
    class Bus : public m68000_bus {
    public:
        explicit Bus(SoundBoard& board) : board(board) {}
        uint16_t read(int space, uint32_t address, uint16_t mem_mask) override;
        void write(uint32_t address, uint16_t data, uint16_t mem_mask) override;
        // The plain reads: RAMs, ROMs and the unmapped regions.
        virtual uint16_t read_mem(uint32_t address);

    private:
        SoundBoard& board;
    };

    double master = 1.0;  // above 1.0 the peak limiter is on
    // The second chip renders on a worker thread beside the first and the
    // 68000; the samples are the same either way. Off on a single CPU or
    // with KX3_SOUND_SERIAL=1; takes effect at the next run().
    bool side_by_side;

    SoundBoard();
    ~SoundBoard();
    SoundBoard(const SoundBoard&) = delete;
    SoundBoard& operator=(const SoundBoard&) = delete;

    // The ROMs are not copied and must outlive the board; each 68000 word is
    // stored low-order byte first.
    void attach(const std::vector<uint8_t>* sound_rom, const std::vector<uint8_t>* sample_rom);
    void reset();
    void set_volumes(float music, float effects);
    void midi_in(uint8_t byte);
    // Advances by the time given and appends left/right pairs to out.
    void run(double seconds, std::vector<int16_t>& out);

    uint64_t cycles_now() const;
    bool group_of(int chip, int slot) const;
    uint16_t reg_word(int chip, uint32_t reg);

    // For tests and diagnostics.
    Bus& memory() { return *bus; }
    const std::vector<uint16_t>& sound_ram(int chip) const
    {
        if (chip & 1) second_chip_ready();
        return ram[chip & 1];
    }
    const sndp_device& chip_state(int chip) const
    {
        if (chip & 1) second_chip_ready();
        return *chips[chip & 1];
    }
    // Times the second chip's worker was led forward (0 when it never ran).
    uint64_t side_leads() const { return worker ? worker->leads() : 0; }
    m68000_device& cpu68k() { return *cpu; }
    size_t midi_waiting() const { return midi_queue.size(); }
    // MIDI bytes refused since construction because the backlog was full.
    uint64_t midi_dropped() const { return midi_lost; }

    // Bytes kept waiting for the first chip's FIFO: a few frames of the game's
    // commands. A sound program that stops reading loses what comes after.
    static constexpr size_t MIDI_BACKLOG = 256;

    // A chip timer request in 68000 cycles: the delay rounded up (at least
    // one cycle), timers A-C aligned down to a sample boundary but never
    // before now + 1.
    static uint64_t to_cycles(sndp_device::attoseconds t);
    static uint64_t timer_due(uint64_t now, int timer, sndp_device::attoseconds delay);

private:
    struct ChipTimer {
        bool armed = false;
        uint64_t due = 0;
        uint64_t period = 0;  // 0: one-shot
    };

    // Before the second chip or its RAM is touched: its worker is done.
    void second_chip_ready() const
    {
        if (worker) worker->wait();
    }
    // Hands the second chip's catch-up to the present moment to its worker,
    // when idle and at least `lag` samples behind.
    void lead_second_chip(uint64_t lag);
    void set_timer(int chip, int timer, sndp_device::attoseconds delay, sndp_device::attoseconds period);
    void fire_due();
    void feed_midi();
    void irq_line(int level, int state);
    void acknowledge(int level);
    void write_log(uint32_t address, uint16_t data, uint16_t mem_mask);
    void log_key_on(int chip, const sndp_device::key_on& k);
    uint16_t rom_word(const std::vector<uint8_t>* rom, uint32_t offset) const;

    std::unique_ptr<Bus> bus;
    std::unique_ptr<m68000_device> cpu;
    std::unique_ptr<sndp_device> chips[2];
    std::vector<uint16_t> ram[2];
    uint32_t run_count = 0;
    const std::vector<uint8_t>* sound_rom = nullptr;
    const std::vector<uint8_t>* sample_rom = nullptr;
    uint8_t bank = 0;
    uint64_t cycles = 0;
    bool in_run = false;
    double sample_carry = 0;
    double limiter_gain = 1.0;
    float music_gain = 1.0f;
    float effects_gain = 1.0f;
    ChipTimer timers[2][5];

    // Bytes the first chip's 32-entry input FIFO has no room for yet; they
    // go in as the sound program reads it, so a burst of commands is not
    // lost. At most MIDI_BACKLOG; the rest are counted in midi_lost.
    std::deque<uint8_t> midi_queue;
    uint64_t midi_lost = 0;
    // The first chip's interrupt levels: held lines, and one-off events (the
    // DMA end) that last until the 68000 acknowledges their level.
    bool level_held[8] = {};
    bool level_pulsed[8] = {};

    // Declared last, so it stops before the chips and RAMs go.
    std::unique_ptr<ChipWorker> worker;
    // This frame the second chip renders on the worker: it had work to do
    // at the frame's start (a quiet chip costs less than the hand-over).
    bool aside = false;
    uint64_t led_to = 0;  // the last sample the worker was led to
};
