// Seam handling of a frame outline on the panorama's wrap axis, shared with its tests.
#ifndef ZVT_STITCHENGINE_ZVT_IMAGE_OUTLINE_LAYOUT_H
#define ZVT_STITCHENGINE_ZVT_IMAGE_OUTLINE_LAYOUT_H

#include <cstdint>

namespace zvt::stitch {

// Moves the wrap coordinates u[0], u[stride], ... of count points by the circumference C so that
// each starts in [-C/2, C/2] and then stays within half a turn of its predecessor.
void mlm_unwrap_outline(int32_t* u, int32_t stride, int32_t count, int32_t C);

}  // namespace zvt::stitch

#endif
