// The host floating-point state that guest code runs under. The CPU's
// floating point and compiled code do double arithmetic on SSE and count on
// round-to-nearest-even with denormals neither flushed to zero nor read as
// zero and every exception masked; a library on the game thread may leave
// another state behind, which would make two peers compute different bits.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace ppc {

// Sets the guest's state for its lifetime and gives the caller's back at
// the end. Only the control bits are looked at; the sticky exception flags
// (bits 0-5) change no result.
class HostFloatScope {
public:
    // All six exceptions masked (bits 7-12), rounding to nearest (bits 13-14
    // clear), no flush to zero (bit 15) and no denormals-are-zero (bit 6).
    static constexpr uint32_t kGuestControl = 0x1F80;
    static constexpr uint32_t kControlBits = 0xFFC0;

    HostFloatScope() : saved_(_mm_getcsr())
    {
        if ((saved_ & kControlBits) != kGuestControl) _mm_setcsr((saved_ & ~kControlBits) | kGuestControl);
    }
    ~HostFloatScope()
    {
        if ((saved_ & kControlBits) != kGuestControl) _mm_setcsr((_mm_getcsr() & ~kControlBits) | (saved_ & kControlBits));
    }
    HostFloatScope(const HostFloatScope&) = delete;
    HostFloatScope& operator=(const HostFloatScope&) = delete;

private:
    uint32_t saved_;
};

}  // namespace ppc
