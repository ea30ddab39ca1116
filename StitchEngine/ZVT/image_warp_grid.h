// Grid values of the callback warp, shared with its tests.
#ifndef ZVT_STITCHENGINE_ZVT_IMAGE_WARP_GRID_H
#define ZVT_STITCHENGINE_ZVT_IMAGE_WARP_GRID_H

#include <cstdint>

namespace zvt::stitch {

// A callback value in source pixels as Q4, truncated toward zero after clamping to +-32768 pixels
// (NaN to +32768).
int32_t warp_grid_q4(float v);

}  // namespace zvt::stitch

#endif
