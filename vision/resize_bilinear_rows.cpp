// Vertical blends of two 8.8 rows, the heaviest loop of the bilinear resizers.
#include "vision/resize_bilinear_rows.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Plain reference: b*256 + (a - b)*wy, shifted right 16 and truncated.
void blend_rows_plain(const uint16_t* a, const uint16_t* b, uint8_t* dst, int32_t count,
                      int32_t wy) {
    for (int32_t i = 0; i < count; ++i) dst[i] = zvt::resize::blend_value(a[i], b[i], wy);
}

#if defined(__ARM_NEON)
// Sixteen values a step: a*wy + b*(256 - wy) widened to 32 bits (at most 65,280 * 256, so no
// saturation is ever reached), shifted right 16; the same bytes as the plain form.
int32_t blend_rows_neon(const uint16_t* a, const uint16_t* b, uint8_t* dst, int32_t count,
                        int32_t wy) {
    const uint16x4_t wa = vdup_n_u16(uint16_t(wy));
    const uint16x4_t wb = vdup_n_u16(uint16_t(256 - wy));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        uint8x8_t half[2];
        for (int h = 0; h < 2; ++h) {
            const uint16x8_t va = vld1q_u16(a + i + 8 * h);
            const uint16x8_t vb = vld1q_u16(b + i + 8 * h);
            uint32x4_t lo = vmull_u16(vget_low_u16(va), wa);
            uint32x4_t hi = vmull_u16(vget_high_u16(va), wa);
            lo = vmlal_u16(lo, vget_low_u16(vb), wb);
            hi = vmlal_u16(hi, vget_high_u16(vb), wb);
            half[h] = vmovn_u16(vcombine_u16(vqshrn_n_u32(lo, 16), vqshrn_n_u32(hi, 16)));
        }
        vst1q_u8(dst + i, vcombine_u8(half[0], half[1]));
    }
    return i;
}
#endif

}  // namespace

void mcvResizeBlendRows(const uint16_t* rowA, const uint16_t* rowB, uint8_t* dst, int32_t count,
                        int32_t weight) {
    int32_t done = 0;
#if defined(__ARM_NEON)
    done = blend_rows_neon(rowA, rowB, dst, count, weight);
#elif defined(__SSE2__)
    if (__builtin_cpu_supports("avx2")) done = zvt::resize::sse2::blend_rows_avx2(rowA, rowB, dst, count, weight);
    done += zvt::resize::sse2::blend_rows(rowA + done, rowB + done, dst + done, count - done, weight);
#endif
    blend_rows_plain(rowA + done, rowB + done, dst + done, count - done, weight);
}

void mcvResizeBlendRowsGather(const uint8_t* srcRow, const uint16_t* chromaList,
                              const uint16_t* rowA, const uint16_t* rowB, uint8_t* dstY,
                              uint8_t* dstU, uint8_t* dstV, int32_t count, int32_t weight) {
    mcvResizeBlendRows(rowA, rowB, dstY, count, weight);
    for (int32_t k = 0; k < count / 2; ++k) {
        dstU[k] = srcRow[chromaList[k]];
        dstV[k] = srcRow[chromaList[k] + 2];
    }
}
