// The board's JTAG chain: ten devices on one scan path behind an IEEE 1149.1
// TAP controller (six with ID codes and a data register, four bypass only).
// TDI enters device 0, TDO leaves device 9.
#pragma once
#include <cstdint>

namespace hdn {

struct Jtag {
    struct Device {
        bool full;       // ID code and data register; false: bypass only
        int32_t output;  // index into outputs, -1 for none
        uint32_t id;
        uint64_t shift;
        uint32_t length;  // current shift length in bits
        uint8_t ir;       // 3 IDCODE, 8 the data register, 15 BYPASS
        uint32_t dr;
    };

    uint32_t outputs[5] = {};
    Device devices[10];
    int32_t state = 0;  // TAP state, 0 Test-Logic-Reset ... 15 Update-IR
    uint8_t tck = 0;
    uint8_t tdo = 0;

    Jtag();
    void reset();
    void write(bool tck, bool tms, bool tdi, bool trst);

    void dev_reset(Device& d);
    void capture_dr(Device& d);
    void capture_ir(Device& d);
    void update_dr(Device& d);

private:
    void shift_chain(bool tdi);
};

}  // namespace hdn
