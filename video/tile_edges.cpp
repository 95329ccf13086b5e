// Wide pictures: what lies past the screen's edges. Until the backdrop
// learning is in, the wide picture holds the back picture in its middle and
// nothing past the edges.
#include "video/tile_gen.h"

namespace video {

void TileGen::backdrop_frame_start(const hdn::Halden&) {}

void TileGen::continue_edges(const hdn::Halden&, unsigned, int, const LayerLine (&)[2], uint32_t) {}

}  // namespace video
