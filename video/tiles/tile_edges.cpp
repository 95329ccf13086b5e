// Wide pictures: the frame-start duties of the backdrop learning (the seen
// memories checked and placed, the stage map found, this frame's
// continuation tables emptied).
#include <cstdio>
#include <new>

#include "board/halden.h"
#include "video/tiles/tile_gen.h"

namespace video {

void TileGen::backdrop_frame_start(const hdn::Halden& board)
{
    seen_reset_check();
    find_backdrop(board, true);
    place_seen(board);
    // This frame's continuation tables start empty.
    if (++ext_frame_ == 0)
        ext_frame_ = 1;
}

}  // namespace video
