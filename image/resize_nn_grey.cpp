// Nearest-neighbour resize of plane 0: destination pixel (x, y) takes source column x * sx and row
// y * sy, truncated, with sx and sy the single-precision size ratios (no half-pixel centring).
#include <algorithm>
#include <cstdint>

#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

namespace {

bool usable(const QimrImage* img) {
    return img && img->i32Width > 0 && img->i32Height > 0 && img->pi32Pitch[0] != 0 &&
           img->ppu8Plane[0];
}

}  // namespace

uint32_t ResizeNN_Y(const QimrImage* source, QimrImage* destination) {
    if (!usable(source) || !usable(destination)) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t sw = source->i32Width, sh = source->i32Height;
    const int32_t dw = destination->i32Width, dh = destination->i32Height;
    const float sx = float(sw) / float(dw), sy = float(sh) / float(dh);
    for (int32_t y = 0; y < dh; ++y) {
        // Rounding of the product cannot reach past the last row or column; clamp all the same.
        const int32_t row = std::min(zvt::sat_i32(float(y) * sy), sh - 1);
        const uint8_t* s = source->ppu8Plane[0] + ptrdiff_t(row) * source->pi32Pitch[0];
        uint8_t* d = destination->ppu8Plane[0] + ptrdiff_t(y) * destination->pi32Pitch[0];
        for (int32_t x = 0; x < dw; ++x) d[x] = s[std::min(zvt::sat_i32(float(x) * sx), sw - 1)];
    }
    return MERR_NONE;
}
