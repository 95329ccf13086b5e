/*
 * Models the scan chain as shift registers that the guest clocks one bit at a time. A rising clock
 * performs the current TAP state's capture or shift and then moves on as TMS directs; a falling
 * clock acts on the state just entered, presenting TDO or committing what was shifted in. What a
 * data scan carries depends on the instruction each device latched in an earlier instruction scan,
 * or on the one a reset gave it.
 */
#include "board/jtag.h"

namespace hdn {
namespace {

// Next TAP state for TMS 0 and TMS 1.
constexpr uint8_t NEXT[16][2] = {
    {1, 0}, {1, 2}, {3, 9}, {4, 5}, {4, 5}, {6, 8}, {6, 7}, {4, 8},
    {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2},
};

struct Build {
    bool full;
    uint32_t id;
    int32_t output;
};
constexpr Build CHAIN[10] = {
    {true, 0x116C7057, 4}, {true, 0x216C3057, 0}, {true, 0x116C4057, 1}, {true, 0x216C5057, 2},
    {false, 0, -1},        {true, 0x116C6057, 3}, {true, 0x116C6057, -1}, {false, 0, -1},
    {false, 0, -1},        {false, 0, -1},
};

}  // namespace

Jtag::Jtag()
{
    for (int i = 0; i < 10; ++i) {
        // Filled by position: output comes before id here, the reverse of Build. dev_reset then
        // sets shift, length and ir, while dr keeps its 0.
        devices[i] = Device{CHAIN[i].full, CHAIN[i].output, CHAIN[i].id, 0, 0, 0, 0};
        dev_reset(devices[i]);
    }
}

void Jtag::reset()
{
    state = 0;
    for (Device& d : devices)
        dev_reset(d);
}

void Jtag::dev_reset(Device& d)
{
    if (d.full) {
        d.length = 32;
        d.shift = d.id;
        d.ir = 3;
    } else {
        d.length = 1;
        d.shift = 0;
        d.ir = 15;
    }
}

void Jtag::capture_dr(Device& d)
{
    if (d.full && d.ir == 3) {
        d.length = 32;
        d.shift = d.id;
    } else if (d.full && d.ir == 8) {
        d.length = 32;
        d.shift = d.dr;
    } else {
        d.length = 1;
        d.shift = 0;
    }
}

void Jtag::capture_ir(Device& d)
{
    d.length = d.full ? 5 : 4;
    // Six 5-bit and four 4-bit registers make an instruction scan 46 bits long.
    d.shift = d.full ? 1 : 9;
}

void Jtag::update_dr(Device& d)
{
    if (d.full && d.ir == 8) {
        d.dr = uint32_t(d.shift);
        if (d.output >= 0 && d.output < 5)
            outputs[d.output] = d.dr;
    }
}

void Jtag::shift_chain(bool tdi)
{
    uint64_t in = tdi ? 1 : 0;
    for (Device& d : devices) {
        uint64_t out = d.shift & 1;
        // A length from a loaded state is kept within 1-64 by the reader.
        uint32_t top = d.length - 1;
        // The low bit of one register becomes the top bit of the next: with length 5, shift 1 and
        // a 1 coming in, it ends as 0x10 and passes 1 on.
        d.shift = ((d.shift >> 1) & ~(uint64_t(1) << top)) | in << top;
        in = out;
    }
}

void Jtag::write(bool new_tck, bool tms, bool tdi, bool trst)
{
    if (!trst) {
        for (Device& d : devices)
            dev_reset(d);
        return;
    }
    // Only clock edges act, so writes that change just TMS or TDI have no effect until the clock
    // moves.
    if (uint8_t(new_tck) == tck)
        return;
    tck = new_tck;
    if (new_tck) {
        switch (state) {
        case 0:
            for (Device& d : devices)
                dev_reset(d);
            break;
        case 3:
            for (Device& d : devices)
                capture_dr(d);
            break;
        case 4:
        case 11:
            shift_chain(tdi);
            break;
        case 10:
            for (Device& d : devices)
                capture_ir(d);
            break;
        default:
            break;
        }
        state = NEXT[state & 15][tms ? 1 : 0];
    } else {
        switch (state) {
        case 4:
        case 11:
            tdo = uint8_t(devices[9].shift & 1);
            break;
        case 8:
            for (Device& d : devices)
                update_dr(d);
            break;
        case 15:
            for (Device& d : devices)
                d.ir = uint8_t(d.shift);
            break;
        default:
            break;
        }
    }
}

}  // namespace hdn
