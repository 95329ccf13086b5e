// The scene builder on the board's own memories.
#include "board/halden.h"
#include "video/scene/scene_builder.h"

namespace video {

SceneMemory board_memory(const hdn::Halden& board) {
    SceneMemory m;
    m.culling = board.culling_ram;
    m.culling_high = board.culling_ram_high;
    m.polygon = board.polygon_ram;
    // The model ROM is a byte vector holding 32-bit words in the order the
    // chip reads them.
    m.model_rom = WordView::of_bytes(board.model_rom.data(), board.model_rom.size());
    if (board.profile) {
        m.free_play_call = board.profile->free_play_call;
        m.free_play_model[0] = board.profile->free_play_model[0];
        m.free_play_model[1] = board.profile->free_play_model[1];
        if (m.free_play_call != 0) m.free_play_word = board.peek32(m.free_play_call);
    }
    return m;
}

void SceneBuilder::build(const hdn::Halden& board, Scene& scene) { build(board_memory(board), scene); }

}  // namespace video
