// Packed YUYV sampling without averaging: the luma bytes of a packed 4:2:2 image, and halving
// into separate Y, U and V planes by picking samples. A unit is 8 source bytes (2 macropixels).
#include <cstddef>
#include <cstdint>

#include "zvt_vision.h"

namespace {

// Y0, U, Y1, V of a macropixel.
constexpr int kY0 = 0, kU = 1, kV = 3;
constexpr int kUnitBytes = 8;

}  // namespace

int32_t mcvExtract_Y_From_YUYV(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                               int32_t dstPitch) {
    if (!src || !dst) return MCV_ERR_NULL;
    if (width < 8) return MCV_ERR_PARAM;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + ptrdiff_t(y) * srcPitch;
        uint8_t* out = dst + ptrdiff_t(y) * dstPitch;
        for (uint32_t x = 0; x < width; ++x) out[x] = in[2 * size_t(x)];
    }
    return MCV_OK;
}

// n units per output row must come from the width source pixels (4 per unit).
int32_t mcvResizeYUYVtoI422HDownSampleby2(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height,
                                          uint8_t* dstY, int32_t /*unused*/, uint8_t* dstU, int32_t n,
                                          uint8_t* dstV) {
    if (!src || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
    if (width < 0 || height < 0 || n < 0 || 4 * int64_t(n) > width) return MCV_ERR_PARAM;
    for (int32_t j = 0; j < height / 2; ++j) {
        const uint8_t* in = src + ptrdiff_t(2 * j) * srcPitch;
        uint8_t* y = dstY + ptrdiff_t(j) * 2 * n;
        uint8_t* u = dstU + ptrdiff_t(j) * n;
        uint8_t* v = dstV + ptrdiff_t(j) * n;
        for (int32_t k = 0; k < n; ++k, in += kUnitBytes) {
            y[2 * k] = in[kY0];
            y[2 * k + 1] = in[4 + kY0];
            u[k] = in[kU];
            v[k] = in[kV];
        }
    }
    return MCV_OK;
}

// One sample of each plane per unit; the rectangle counts units and output rows, its left
// rounded down to an even unit, and every unit up to its right edge is written.
int32_t mcvResizeYUYVtoI422HDownSampleby2WithRect(const uint8_t* src, int32_t srcPitch, int32_t width,
                                                  int32_t height, uint8_t* dstY, int32_t pitchY, uint8_t* dstU,
                                                  int32_t pitchU, uint8_t* dstV, int32_t pitchV,
                                                  const QimrRect* rect) {
    if (!src || !dstY || !dstU || !dstV) return MCV_ERR_NULL;
    const QimrRect r = rect ? *rect : QimrRect{0, 0, width / 4 - 1, height / 2 - 1};
    const int32_t left = r.left & ~1;
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        const uint8_t* in = src + ptrdiff_t(2 * y) * srcPitch;
        uint8_t* oy = dstY + ptrdiff_t(y) * pitchY;
        uint8_t* ou = dstU + ptrdiff_t(y) * pitchU;
        uint8_t* ov = dstV + ptrdiff_t(y) * pitchV;
        for (int64_t u = left; u <= r.right; ++u) {
            const uint8_t* unit = in + ptrdiff_t(u) * kUnitBytes;
            oy[u] = unit[kY0];
            ou[u] = unit[kU];
            ov[u] = unit[kV];
        }
    }
    return MCV_OK;
}
