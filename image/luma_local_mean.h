// Luma less the mean of its 3x3 neighbourhood (clipped to the image), shared by the image library's
// luminance map and the stitch engine's self-correlation map.
#ifndef ZVT_IMAGE_LUMA_LOCAL_MEAN_H
#define ZVT_IMAGE_LUMA_LOCAL_MEAN_H

#include <cstdint>

namespace zvt::img {

// map holds h rows of `pitch` entries; each entry wraps to 16 bits.
void luma_minus_local_mean(const uint8_t* p, int32_t w, int32_t h, int32_t pitch, int16_t* map);

}  // namespace zvt::img

#endif
