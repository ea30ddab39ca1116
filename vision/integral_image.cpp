// Integral images (summed-area tables) of one 8-bit plane. Sums are u32 and wrap mod 2^32; the
// output pitch is in bytes and addresses whole u32 values only.
#include <cstddef>
#include <cstdint>

#include "zvt_vision.h"

namespace {

inline uint32_t* integral_row(uint32_t* base, int32_t pitchBytes, int64_t y) {
    return base + ptrdiff_t(y) * (pitchBytes / 4);
}

// One source row: out[x + 1] = above[x + 1] + (sum of in[0..x]); out[0] is left to the caller.
void integral_row_kernel(const uint8_t* in, const uint32_t* above, uint32_t* out, int64_t count) {
    uint32_t s = 0;
    for (int64_t x = 0; x < count; ++x) {
        s += in[x];
        out[x + 1] = above[x + 1] + s;
    }
}

}  // namespace

int32_t mcvIntegral(const uint8_t* src, uint32_t width, uint32_t height, int32_t srcPitch, uint32_t* integral,
                    int32_t integralPitch) {
    if (!src || !integral) return MCV_ERR_NULL;
    MMemSet(integral, 0, (width + 1) * uint32_t(sizeof(uint32_t)));
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* out = integral_row(integral, integralPitch, int64_t(y) + 1);
        out[0] = 0;
        integral_row_kernel(src + ptrdiff_t(y) * srcPitch, integral_row(integral, integralPitch, y), out, width);
    }
    return MCV_OK;
}

int32_t mcvIntegralWithRect(const uint8_t* src, int32_t srcPitch, uint32_t* integral, int32_t integralPitch,
                            int32_t width, int32_t height, const QimrRect* rect) {
    if (!src || !integral) return MCV_ERR_NULL;
    const QimrRect r = rect ? *rect : QimrRect{0, 0, width - 1, height - 1};
    if (width >= 0) {
        for (int64_t y = 0; y <= height; ++y)
            MMemSet(integral_row(integral, integralPitch, y), 0, (uint32_t(width) + 1) * uint32_t(sizeof(uint32_t)));
    }
    if (r.top > r.bottom) return MCV_OK;
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        uint32_t* out = integral_row(integral, integralPitch, y + 1);
        // The rectangle's own left column stays 0; the kernel starts at its left edge.
        out[r.left] = 0;
        integral_row_kernel(src + ptrdiff_t(y) * srcPitch + r.left, integral_row(integral, integralPitch, y) + r.left,
                            out + r.left, int64_t(r.right) - r.left + 1);
    }
    return MCV_OK;
}
