// The one integral-image kernel of the feature code (BRIEF and ORB), built on the vision kit's.
// Sums are u8 samples accumulated modulo 2^32, stored as i32.
#ifndef ZVT_STITCH_INTEGRAL_KERNEL_H
#define ZVT_STITCH_INTEGRAL_KERNEL_H

#include <cstddef>
#include <cstdint>

namespace zvt::stitch {

// dst(r, c) at dst[r * dstStride + c * dstStep] for r = 0..height, c = 0..width; row 0 and column 0
// are 0 and dst(r + 1, c + 1) = dst(r, c + 1) + sum of src[x * srcStep], x <= c, of source row r.
void integral_strided(const uint8_t* src, ptrdiff_t srcPitch, int32_t srcStep, int32_t* dst, ptrdiff_t dstStride,
                      int32_t dstStep, int32_t width, int32_t height);

}  // namespace zvt::stitch

#endif
