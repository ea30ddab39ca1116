// Integral images for the feature descriptors. Contiguous single-sample rows go to the vision
// kit's integral (the same sums, byte for byte); interleaved samples take the strided loop.
#include "StitchEngine/ZVT/integral_kernel.h"

#include "zvt_vision.h"

namespace zvt::stitch {

void integral_strided(const uint8_t* src, ptrdiff_t srcPitch, int32_t srcStep, int32_t* dst, ptrdiff_t dstStride,
                      int32_t dstStep, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return;
    if (srcStep == 1 && dstStep == 1 && dstStride * 4 <= INT32_MAX && srcPitch <= INT32_MAX &&
        srcPitch >= -INT32_MAX) {
        mcvIntegral(src, uint32_t(width), uint32_t(height), int32_t(srcPitch), reinterpret_cast<uint32_t*>(dst),
                    int32_t(dstStride * 4));
        return;
    }
    for (int32_t x = 0; x <= width; ++x) dst[ptrdiff_t(x) * dstStep] = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + ptrdiff_t(y) * srcPitch;
        const int32_t* above = dst + ptrdiff_t(y) * dstStride;
        int32_t* out = dst + ptrdiff_t(y + 1) * dstStride;
        out[0] = 0;
        uint32_t s = 0;
        for (int32_t x = 0; x < width; ++x) {
            s += in[ptrdiff_t(x) * srcStep];
            const ptrdiff_t o = ptrdiff_t(x + 1) * dstStep;
            out[o] = int32_t(uint32_t(above[o]) + s);
        }
    }
}

}  // namespace zvt::stitch
