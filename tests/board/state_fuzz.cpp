// Fuzz target of the save-state loader. The input is a list of edits to the
// tail of a real state (4 bytes each: what, two bytes of position or length,
// a value), so that the search stays among states that are nearly right;
// every state the board accepts then runs two frames. The board's clock is
// slowed so that a frame is a few thousand cycles.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/halden.h"
#include "kit.h"

namespace {

struct Fixture {
    std::unique_ptr<hdn::Halden> board;
    std::vector<uint8_t> state;  // the fixed part and the original tail
    size_t fixed = 0;

    Fixture()
    {
        std::string error;
        board = kit::boot(kit::BUSY_PROGRAM, error);
        if (!board)
            return;
        board->cpu.clock_hz = 660000;
        for (int f = 0; f < 3; ++f)
            board->run_frame();
        board->midi_queue = {1, 2, 3};
        board->deferred_high = {{7, 8}};
        board->upload_fifo = {9, 10};
        board->save_state(state, nullptr);
        fixed = board->fixed_state_size();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fx;
    if (!fx.board)
        __builtin_trap();
    std::vector<uint8_t> tail(fx.state.begin() + long(fx.fixed), fx.state.end());
    for (size_t i = 0; i + 4 <= size && i < 4 * 64; i += 4) {
        const uint32_t where = uint32_t(data[i + 1]) << 8 | data[i + 2];
        const uint8_t v = data[i + 3];
        switch (data[i] % 4) {
        case 0:  // one byte
            if (!tail.empty())
                tail[where % tail.size()] = v;
            break;
        case 1:  // four bytes of one value (counts, indices, addresses)
            if (tail.size() >= 4)
                std::memset(&tail[where % (tail.size() - 3)], v, 4);
            break;
        case 2:  // cut
            tail.resize(where % (tail.size() + 1));
            break;
        default:  // grow
            tail.insert(tail.end(), where % 512, v);
            break;
        }
    }
    // The fixed part (28 MB) is never edited: keep one copy and swap tails.
    static std::vector<uint8_t> s = fx.state;
    s.resize(fx.fixed);
    s.insert(s.end(), tail.begin(), tail.end());
    hdn::Halden& b = *fx.board;
    if (b.load_state(s.data(), s.size())) {
        b.run_frame();
        b.run_frame();
    }
    b.tex_uploads.clear();
    return 0;
}
