// Back-projection of an I422H image through a joint Y/U/V histogram of 8 x 32 x 32 bins into
// the image's plane 3: every pixel gets the low byte of its bin's entry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zvt_vision.h"

namespace {

inline uint8_t lookup(const uint32_t* hist, uint8_t y, uint8_t u, uint8_t v) {
    return uint8_t(hist[(y >> 5) * 1024 + (u >> 3) * 32 + (v >> 3)]);
}

bool valid(const QimrImage* img, const uint32_t* hist) {
    return img && hist && img->u32PixelFormat == QIMR_PAF_I422H && img->ppu8Plane[0] && img->ppu8Plane[1] &&
           img->ppu8Plane[2] && img->ppu8Plane[3];
}

inline const uint8_t* plane_row(const QimrImage* img, int k, int64_t y) {
    return img->ppu8Plane[k] + ptrdiff_t(y) * img->pi32Pitch[k];
}
inline uint8_t* out_row(const QimrImage* img, int64_t y) { return img->ppu8Plane[3] + ptrdiff_t(y) * img->pi32Pitch[3]; }

}  // namespace

// Half resolution: the top-left luma sample of each 2 x 2 block, with the block's chroma,
// decides the whole block.
int32_t mcvCalcHistBackProject_I422H(QimrImage* image, const uint32_t* hist) {
    if (!valid(image, hist)) return MCV_ERR_NULL;
    const int32_t width = image->i32Width, height = image->i32Height;
    const int32_t pairs = width / 2;
    for (int32_t y = 0; y < height; y += 2) {
        const uint8_t* Y = plane_row(image, 0, y);
        const uint8_t* U = plane_row(image, 1, y);
        const uint8_t* V = plane_row(image, 2, y);
        uint8_t* out = out_row(image, y);
        for (int32_t c = 0; c < pairs; ++c) out[2 * c] = out[2 * c + 1] = lookup(hist, Y[2 * c], U[c], V[c]);
        // An odd height has no partner row below its last row.
        if (y + 1 < height) std::memcpy(out_row(image, y + 1), out, size_t(pairs) * 2);
    }
    return MCV_OK;
}

// Full resolution inside the rectangle (inclusive; null = whole image), 0 everywhere else.
int32_t mcvCalcHistBackProject_I422HWithRect(QimrImage* image, const uint32_t* hist, const QimrRect* rect) {
    if (!valid(image, hist)) return MCV_ERR_NULL;
    const int32_t width = image->i32Width, height = image->i32Height;
    if (height > 0 && image->pi32Pitch[3] > 0)
        MMemSet(image->ppu8Plane[3], 0, uint32_t(height) * uint32_t(image->pi32Pitch[3]));
    const QimrRect r = rect ? *rect : QimrRect{0, 0, width - 1, height - 1};
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        const uint8_t* Y = plane_row(image, 0, y);
        const uint8_t* U = plane_row(image, 1, y);
        const uint8_t* V = plane_row(image, 2, y);
        uint8_t* out = out_row(image, y);
        for (int64_t x = r.left; x <= r.right; ++x) out[x] = lookup(hist, Y[x], U[x / 2], V[x / 2]);
    }
    return MCV_OK;
}
