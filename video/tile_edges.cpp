// Wide pictures: what lies past the screen's edges. At each frame's start
// the seen memories are checked and placed and the tile rows learned; on
// each line the back layers at the screen's edges are recorded into their
// seen memories.
#include <cstdio>
#include <new>

#include "board/halden.h"
#include "video/tile_gen.h"

namespace video {

void TileGen::backdrop_frame_start(const hdn::Halden& board)
{
    seen_reset_check();
    find_backdrop(board, true);
    place_seen(board);
}

void TileGen::continue_edges(const hdn::Halden&, unsigned y, int pair, const LayerLine (&layers)[2], uint32_t split)
{
    const bool backdrop_on = backdrop.found;
    if (backdrop_on && pair == 0)
        return;
    int recorded = -1;
    for (int side = 0; side < 2; ++side) {
        int edge;
        if (backdrop_on && !split_frame)
            edge = 3;
        else
            edge = 2 * pair + (((split >> (side == 0 ? 15 : 0)) & 1) ? 0 : 1);
        const LayerLine& d = layers[edge - 2 * pair];
        if (!d.on || d.front)
            continue;
        if (edge != recorded && (edge < 3 || (!backdrop.found && !backdrop.loaded))) {
            record_seen(edge, y, d.xs, d.ys, d.four);
            recorded = edge;
        }
    }
}

}  // namespace video
