// NEON forms of the RGB-to-YUV rows the 4:2:0 and LPI422H members call (3- and 4-byte sources):
// luma, luma with chroma pairs, planar chroma. The same signatures and bytes as the plain rows of
// rgb_to_yuv_rows.h, 16 pixels a step, the rest of the row by the plain kernel.
#ifndef ZVT_VISION_COLOUR_RGBA_NV21_NEON_H
#define ZVT_VISION_COLOUR_RGBA_NV21_NEON_H

#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "vision/rgb_to_yuv_rows.h"

namespace zvt::rgb_yuv::neon {

struct Rgb16 {
    uint8x16_t r, g, b;
};

template <RgbIn kIn> inline Rgb16 load16(const uint8_t* p) {
    using L = InLayout<kIn>;
    if constexpr (L::kBpp == 4) {
        const uint8x16x4_t q = vld4q_u8(p);
        return {q.val[L::kR], q.val[L::kG], q.val[L::kB]};
    } else {
        const uint8x16x3_t q = vld3q_u8(p);
        return {q.val[L::kR], q.val[L::kG], q.val[L::kB]};
    }
}

// 19r + 38g + 7b <= 64 * 255: the 16-bit lanes hold it, and >> 6 gives luma() exactly.
inline uint16x8_t luma_q6(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
    uint16x8_t acc = vmull_u8(r, vdup_n_u8(19));
    acc = vmlal_u8(acc, g, vdup_n_u8(38));
    return vmlal_u8(acc, b, vdup_n_u8(7));
}

// Pixels 0, 2, ..., 14 of a 16-pixel channel: the low byte of every 16-bit lane.
inline uint8x8_t even_lanes(uint8x16_t v) { return vmovn_u16(vreinterpretq_u16_u8(v)); }

// (offset + k * c - k * y) >> shift, saturated to a byte: the plain clamp_u8 of an arithmetic
// shift. The sum lies within +-2^15 for both scales, so its wrapped 16-bit lanes read as signed
// are exact, and the saturating narrow shift is the shift and the clamp in one.
template <Scale kS, bool kIsV> inline uint8x8_t chroma8(uint8x8_t c, uint8x8_t y) {
    constexpr uint16_t kOffset = kS == Scale::kQ3 ? 1024 : 4096;
    constexpr uint8_t kMul = kS == Scale::kQ3 ? (kIsV ? 7 : 4) : (kIsV ? 23 : 18);
    uint16x8_t t = vmlal_u8(vdupq_n_u16(kOffset), c, vdup_n_u8(kMul));
    t = vmlsl_u8(t, y, vdup_n_u8(kMul));
    if constexpr (kS == Scale::kQ3) return vqshrun_n_s16(vreinterpretq_s16_u16(t), 3);
    else return vqshrun_n_s16(vreinterpretq_s16_u16(t), 5);
}

struct Uv8 {
    uint8x8_t u, v;
};

template <Scale kS> inline Uv8 chroma_of(uint8x8_t r, uint8x8_t b, uint8x8_t y) {
    return {chroma8<kS, false>(b, y), chroma8<kS, true>(r, y)};
}

// Chroma of pixels 0, 2, ..., 14 of the 16 at p.
template <RgbIn kIn, Scale kS> inline Uv8 chroma_of_even(const uint8_t* p) {
    const Rgb16 px = load16<kIn>(p);
    const uint8x8_t r = even_lanes(px.r), g = even_lanes(px.g), b = even_lanes(px.b);
    return chroma_of<kS>(r, b, vshrn_n_u16(luma_q6(r, g, b), 6));
}

inline uint8x16_t luma16(const Rgb16& px) {
    const uint8x8_t lo = vshrn_n_u16(luma_q6(vget_low_u8(px.r), vget_low_u8(px.g), vget_low_u8(px.b)), 6);
    const uint8x8_t hi = vshrn_n_u16(luma_q6(vget_high_u8(px.r), vget_high_u8(px.g), vget_high_u8(px.b)), 6);
    return vcombine_u8(lo, hi);
}

template <bool kVFirst> inline void store_pairs(uint8_t* uv, const Uv8& c) {
    uint8x8x2_t out;
    out.val[0] = kVFirst ? c.v : c.u;
    out.val[1] = kVFirst ? c.u : c.v;
    vst2_u8(uv, out);
}

template <RgbIn kIn> void luma_row(const uint8_t* src, uint8_t* y, int32_t w) {
    constexpr ptrdiff_t kBpp = InLayout<kIn>::kBpp;
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) vst1q_u8(y + x, luma16(load16<kIn>(src + x * kBpp)));
    zvt::rgb_yuv::luma_row<kIn>(src + x * kBpp, y + x, w - x);
}

// Both from one load of every 16 pixels; the chroma takes the luma of the even pixels.
template <RgbIn kIn, Scale kS, bool kVFirst>
void luma_chroma_pairs_row(const uint8_t* src, uint8_t* y, uint8_t* uv, int32_t w) {
    constexpr ptrdiff_t kBpp = InLayout<kIn>::kBpp;
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const Rgb16 px = load16<kIn>(src + x * kBpp);
        const uint8x16_t luma = luma16(px);
        vst1q_u8(y + x, luma);
        store_pairs<kVFirst>(uv + x, chroma_of<kS>(even_lanes(px.r), even_lanes(px.b), even_lanes(luma)));
    }
    zvt::rgb_yuv::luma_chroma_pairs_row<kIn, kS, kVFirst>(src + x * kBpp, y + x, uv + x, w - x);
}

// The last sample's right neighbour may lie past the row (odd width, ceil(w/2) samples), so a
// step runs only while a further sample follows it.
template <RgbIn kIn, Scale kS>
void chroma_planar_row(const uint8_t* src, uint8_t* u, uint8_t* v, int32_t n) {
    constexpr ptrdiff_t kBpp = InLayout<kIn>::kBpp;
    int32_t i = 0;
    for (; i + 8 < n; i += 8) {
        const Uv8 c = chroma_of_even<kIn, kS>(src + 2 * i * kBpp);
        vst1_u8(u + i, c.u);
        vst1_u8(v + i, c.v);
    }
    zvt::rgb_yuv::chroma_planar_row<kIn, kS>(src + 2 * i * kBpp, u + i, v + i, n - i);
}

}  // namespace zvt::rgb_yuv::neon

#endif
#endif
