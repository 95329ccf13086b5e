/*
 * Adapts the 68000 core to the cpu_device interface, forwarding calls and exposing the core's
 * registers and cycle counter by address.
 */
#include "sound/m68000.h"

m68000_device::m68000_device(m68000_bus& bus, unsigned int clock) : core_(bus), clock_(clock)
{
    core_.instruction_hook = &instruction_hook;
    core_.irq_ack_hook = &irq_ack_hook;
}

void m68000_device::device_start()
{
    core_.start();
    state_entries.clear();
    state_entries.push_back({-2, "CURPC", &core_.ppc, 4});
    state_entries.push_back({-1, "PC", &core_.pc, 4});
    // The state entry needs an address, so it gets a copy that is as fresh as the last start or
    // run.
    sr_value_ = core_.sr();
    state_entries.push_back({1, "SR", &sr_value_, 2});
    cycles_left = &core_.icount;
}

void m68000_device::device_reset()
{
    core_.reset();
}

void m68000_device::execute_run()
{
    core_.run();
    sr_value_ = core_.sr();
}

void m68000_device::execute_set_input(int line, int state)
{
    core_.set_input(line, state);
}
