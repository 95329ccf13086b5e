// The adapter's ring of saved states. Its slots keep the board's states in
// one pool of pages: a state saved after another takes over every page the
// board has not written since, so the ring holds about one state plus the
// pages the frames within it wrote, where whole states would hold one full
// state per slot. A slot reads as the bytes Adapter::save writes: the board's
// "KX3S" state, then the frame number.
#include <algorithm>

#include "board/halden.h"
#include "board/state_shared.h"
#include "network/adapter/adapter.h"

namespace kx3net {

namespace {

class SharedRing : public kxnet::StateRing {
public:
    SharedRing(Adapter& adapter, size_t slots) : adapter_(adapter), frames_(slots, 0)
    {
        // Made once: the slots never move while a reader may be in one.
        states_.reserve(slots);
        for (size_t i = 0; i < slots; ++i)
            states_.emplace_back(pool_);
    }

    size_t slots() const override { return states_.size(); }

    void save(size_t slot) override
    {
        if (adapter_.wait_idle)
            adapter_.wait_idle();
        // The newest state is the one the board's stamps are counted from.
        adapter_.board->save_state(states_[slot], last_ < states_.size() ? &states_[last_] : nullptr);
        frames_[slot] = adapter_.frame;
        last_ = slot;
    }

    bool load(size_t slot) override
    {
        if (states_[slot].empty())
            return false;
        if (adapter_.wait_idle)
            adapter_.wait_idle();
        adapter_.frame = frames_[slot];
        return adapter_.board->load_state(states_[slot]);
    }

    uint64_t bytes(size_t slot) const override
    {
        const uint64_t n = states_[slot].size();
        return n == 0 ? 0 : n + 4;
    }

    void read(size_t slot, uint64_t from, uint64_t to, const Take& take) const override
    {
        const hdn::SharedState& s = states_[slot];
        const uint64_t n = s.size();
        if (n == 0)
            return;
        s.read(from, std::min(to, n), take);
        const uint64_t a = std::max(from, n), b = std::min(to, n + 4);
        if (a < b) {
            const uint32_t f = frames_[slot];
            const uint8_t trailer[4] = {uint8_t(f), uint8_t(f >> 8), uint8_t(f >> 16), uint8_t(f >> 24)};
            take(trailer + (a - n), size_t(b - a));
        }
    }

    uint64_t memory() const override
    {
        uint64_t n = pool_.memory() + frames_.capacity() * sizeof(uint32_t);
        for (const hdn::SharedState& s : states_)
            n += s.memory();
        return n;
    }

private:
    Adapter& adapter_;
    hdn::PagePool pool_;
    std::vector<hdn::SharedState> states_;
    std::vector<uint32_t> frames_;
    size_t last_ = size_t(-1);
};

}  // namespace

std::unique_ptr<kxnet::StateRing> Adapter::make_ring(size_t slots)
{
    return std::make_unique<SharedRing>(*this, slots);
}

}  // namespace kx3net
