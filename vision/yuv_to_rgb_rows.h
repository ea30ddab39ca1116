// Row kernels of the YUV-to-RGB converters. One plain kernel per source family is the reference;
// the NEON kernels beside it do whole 16-pixel steps and hand the rest of the row to the plain one,
// so every width gives the same bytes. Output byte order and chroma order are template arguments:
// the ten converters are thin loops over rows that pick one instantiation.
#ifndef ZVT_VISION_YUV_TO_RGB_ROWS_H
#define ZVT_VISION_YUV_TO_RGB_ROWS_H

#include <cstddef>
#include <cstdint>

#include "platform/fixed_point.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include "vision/yuv_to_rgb_rows_sse2.h"
#endif

namespace zvt::yuv_rgb {

// Chroma coefficients in q5, in the order V for green, U for blue, U for green, V for red.
inline constexpr int16_t kCoefQ5[4] = {23, 57, 11, 45};

// Memory order of one output pixel. Alpha, where present, is byte 3.
enum class RgbOut { kBGR, kRGB, kBGRA, kRGBA };

template <RgbOut kOut> struct OutLayout;
template <> struct OutLayout<RgbOut::kBGR> { static constexpr int kBpp = 3, kR = 2, kG = 1, kB = 0; };
template <> struct OutLayout<RgbOut::kRGB> { static constexpr int kBpp = 3, kR = 0, kG = 1, kB = 2; };
template <> struct OutLayout<RgbOut::kBGRA> { static constexpr int kBpp = 4, kR = 2, kG = 1, kB = 0; };
template <> struct OutLayout<RgbOut::kRGBA> { static constexpr int kBpp = 4, kR = 0, kG = 1, kB = 2; };

// How one chroma row is given: two planes (c0 = U, c1 = V, one sample per pixel pair), or one
// interleaved row (c0, two bytes per pixel pair) with U or V at the even byte.
enum class Chroma { kPlanar, kUV, kVU };

template <Chroma kCh> inline uint8_t chroma_u(const uint8_t* c0, const uint8_t* c1, int32_t i) {
    if constexpr (kCh == Chroma::kPlanar) { (void)c1; return c0[i]; }
    else if constexpr (kCh == Chroma::kUV) { (void)c1; return c0[2 * i]; }
    else { (void)c1; return c0[2 * i + 1]; }
}
template <Chroma kCh> inline uint8_t chroma_v(const uint8_t* c0, const uint8_t* c1, int32_t i) {
    if constexpr (kCh == Chroma::kPlanar) { (void)c0; return c1[i]; }
    else if constexpr (kCh == Chroma::kUV) { (void)c1; return c0[2 * i + 1]; }
    else { (void)c1; return c0[2 * i]; }
}
template <Chroma kCh> constexpr int32_t chroma_bytes_per_pair() {
    return kCh == Chroma::kPlanar ? 1 : 2;
}

// The three chroma terms of one chroma sample. Each q5 product is floored on its own (arithmetic
// shift) before the two green parts are added.
struct Terms {
    int32_t r, g, b;
};
inline Terms chroma_terms(uint8_t u, uint8_t v) {
    const int32_t du = int32_t(u) - 128, dv = int32_t(v) - 128;
    return {(kCoefQ5[3] * dv) >> 5, ((kCoefQ5[2] * du) >> 5) + ((kCoefQ5[0] * dv) >> 5),
            (kCoefQ5[1] * du) >> 5};
}

template <RgbOut kOut> inline void put_pixel(uint8_t* d, int32_t y, const Terms& t, uint8_t alpha) {
    using L = OutLayout<kOut>;
    d[L::kR] = clamp_u8(y + t.r);
    d[L::kG] = clamp_u8(y - t.g);
    d[L::kB] = clamp_u8(y + t.b);
    if constexpr (L::kBpp == 4) d[3] = alpha;
}

// Plain reference: pixel pairs (x, x + 1) with x + 1 < width of one luma row and its chroma row.
// An odd last column is not written.
template <RgbOut kOut, Chroma kCh>
void rgb_row_c(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, uint8_t* dst, int32_t width,
               uint8_t alpha) {
    constexpr int kBpp = OutLayout<kOut>::kBpp;
    for (int32_t x = 0; x + 1 < width; x += 2) {
        const int32_t i = x >> 1;
        const Terms t = chroma_terms(chroma_u<kCh>(c0, c1, i), chroma_v<kCh>(c0, c1, i));
        put_pixel<kOut>(dst + ptrdiff_t(x) * kBpp, y[x], t, alpha);
        put_pixel<kOut>(dst + ptrdiff_t(x + 1) * kBpp, y[x + 1], t, alpha);
    }
}

// Plain reference for packed YUYV rows: every four-byte group Y0 U Y1 V gives two pixels.
template <RgbOut kOut>
void yuyv_row_c(const uint8_t* src, uint8_t* dst, int32_t width, uint8_t alpha) {
    constexpr int kBpp = OutLayout<kOut>::kBpp;
    for (int32_t x = 0; x + 1 < width; x += 2) {
        const uint8_t* g = src + ptrdiff_t(x) * 2;
        const Terms t = chroma_terms(g[1], g[3]);
        put_pixel<kOut>(dst + ptrdiff_t(x) * kBpp, g[0], t, alpha);
        put_pixel<kOut>(dst + ptrdiff_t(x + 1) * kBpp, g[2], t, alpha);
    }
}

#if defined(__ARM_NEON)

namespace neon {

struct TermsX8 {
    int16x8_t r, g, b;
};

// Terms of 8 chroma samples in 16-bit lanes: |57 * 128| and every sum fit.
inline TermsX8 terms_x8(uint8x8_t u, uint8x8_t v) {
    const int16x8_t du = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(u)), vdupq_n_s16(128));
    const int16x8_t dv = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(v)), vdupq_n_s16(128));
    TermsX8 t;
    t.r = vshrq_n_s16(vmulq_n_s16(dv, kCoefQ5[3]), 5);
    t.g = vaddq_s16(vshrq_n_s16(vmulq_n_s16(du, kCoefQ5[2]), 5),
                    vshrq_n_s16(vmulq_n_s16(dv, kCoefQ5[0]), 5));
    t.b = vshrq_n_s16(vmulq_n_s16(du, kCoefQ5[1]), 5);
    return t;
}

template <RgbOut kOut>
inline void store_x16(uint8_t* d, uint8x16_t r, uint8x16_t g, uint8x16_t b, uint8_t alpha) {
    using L = OutLayout<kOut>;
    if constexpr (L::kBpp == 3) {
        uint8x16x3_t o;
        o.val[L::kR] = r;
        o.val[L::kG] = g;
        o.val[L::kB] = b;
        vst3q_u8(d, o);
    } else {
        uint8x16x4_t o;
        o.val[L::kR] = r;
        o.val[L::kG] = g;
        o.val[L::kB] = b;
        o.val[3] = vdupq_n_u8(alpha);
        vst4q_u8(d, o);
    }
}

// 16 luma samples against 8 terms each repeated for its two columns (a zip of the vector with
// itself), narrowed with unsigned saturation.
template <RgbOut kOut>
inline void apply_x16(uint8x16_t y, const TermsX8& t, uint8_t* d, uint8_t alpha) {
    const int16x8x2_t r2 = vzipq_s16(t.r, t.r), g2 = vzipq_s16(t.g, t.g), b2 = vzipq_s16(t.b, t.b);
    const int16x8_t ylo = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y)));
    const int16x8_t yhi = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(y)));
    const uint8x16_t r = vcombine_u8(vqmovun_s16(vaddq_s16(ylo, r2.val[0])),
                                     vqmovun_s16(vaddq_s16(yhi, r2.val[1])));
    const uint8x16_t g = vcombine_u8(vqmovun_s16(vsubq_s16(ylo, g2.val[0])),
                                     vqmovun_s16(vsubq_s16(yhi, g2.val[1])));
    const uint8x16_t b = vcombine_u8(vqmovun_s16(vaddq_s16(ylo, b2.val[0])),
                                     vqmovun_s16(vaddq_s16(yhi, b2.val[1])));
    store_x16<kOut>(d, r, g, b, alpha);
}

template <Chroma kCh> inline TermsX8 load_terms_x8(const uint8_t* c0, const uint8_t* c1) {
    if constexpr (kCh == Chroma::kPlanar) {
        return terms_x8(vld1_u8(c0), vld1_u8(c1));
    } else {
        (void)c1;
        const uint8x8x2_t c = vld2_u8(c0);
        return kCh == Chroma::kUV ? terms_x8(c.val[0], c.val[1]) : terms_x8(c.val[1], c.val[0]);
    }
}

#if defined(__arm__)
// Two luma rows into 4-byte pixels, `steps` runs of 16 pixels, every pointer advancing itself.
// The compiler's form of this loop passes the vst4 registers through the stack and reloads the
// coefficients each step (about 130 instructions per 32 pixels); this is 51. The terms are the
// plain kernel's: products floored apiece, green negated after its floored sum so that all three
// colours are one widening add of luma (in range for 16 bits) and one saturating narrow.
#define ZVT_RGBA_PAIR_LOOP(LOAD_CHROMA, U, V, T0L, T0H, T2L, T2H)                                \
    "vmov.i8 d6, #128\n\t"                                                                     \
    "vld1.16 {d7}, [%[coef]]\n\t"                                                             \
    "vdup.8 q7, %[a]\n\t"                                                                     \
    "1:\n\t" LOAD_CHROMA                                                                       \
    "vsubl.u8 q1, " U ", d6\n\t"                                                               \
    "vsubl.u8 q2, " V ", d6\n\t"                                                               \
    "vmul.i16 q8, q2, d7[3]\n\t"                                                              \
    "vmul.i16 q12, q1, d7[1]\n\t"                                                             \
    "vmul.i16 q10, q1, d7[2]\n\t"                                                             \
    "vmul.i16 q11, q2, d7[0]\n\t"                                                             \
    "vshr.s16 q8, q8, #5\n\t"                                                                 \
    "vshr.s16 q12, q12, #5\n\t"                                                               \
    "vshr.s16 q10, q10, #5\n\t"                                                               \
    "vshr.s16 q11, q11, #5\n\t"                                                               \
    "vneg.s16 q10, q10\n\t"                                                                   \
    "vsub.i16 q10, q10, q11\n\t"                                                              \
    "vmov q9, q8\n\t"                                                                         \
    "vmov q11, q10\n\t"                                                                       \
    "vmov q13, q12\n\t"                                                                       \
    "vzip.16 q8, q9\n\t"                                                                      \
    "vzip.16 q10, q11\n\t"                                                                    \
    "vzip.16 q12, q13\n\t"                                                                    \
    ZVT_RGBA_ROW_STEP("y0", "o0", T0L, T0H, T2L, T2H)                                            \
    ZVT_RGBA_ROW_STEP("y1", "o1", T0L, T0H, T2L, T2H)                                            \
    "subs %[k], %[k], #1\n\t"                                                                 \
    "bne 1b"
#define ZVT_RGBA_ROW_STEP(Y, O, T0L, T0H, T2L, T2H)                                               \
    "vld1.8 {d0-d1}, [%[" Y "]]!\n\t"                                                         \
    "vaddw.u8 q1, " T0L ", d0\n\t"                                                             \
    "vaddw.u8 q2, " T0H ", d1\n\t"                                                             \
    "vqmovun.s16 d8, q1\n\t"                                                                  \
    "vqmovun.s16 d9, q2\n\t"                                                                  \
    "vaddw.u8 q1, q10, d0\n\t"                                                                \
    "vaddw.u8 q2, q11, d1\n\t"                                                                \
    "vqmovun.s16 d10, q1\n\t"                                                                 \
    "vqmovun.s16 d11, q2\n\t"                                                                 \
    "vaddw.u8 q1, " T2L ", d0\n\t"                                                             \
    "vaddw.u8 q2, " T2H ", d1\n\t"                                                             \
    "vqmovun.s16 d12, q1\n\t"                                                                 \
    "vqmovun.s16 d13, q2\n\t"                                                                 \
    "vst4.8 {d8,d10,d12,d14}, [%[" O "]]!\n\t"                                                \
    "vst4.8 {d9,d11,d13,d15}, [%[" O "]]!\n\t"

template <RgbOut kOut, Chroma kCh>
inline void rgba_pair_steps(const uint8_t* y0, const uint8_t* y1, const uint8_t* c0,
                            const uint8_t* c1, uint8_t* o0, uint8_t* o1, int32_t steps,
                            uint8_t alpha) {
    static_assert(OutLayout<kOut>::kBpp == 4);
    const uint32_t a = alpha;
    // Byte 0 of a pixel is blue (q12/q13 hold the blue terms) or red (q8/q9).
#define ZVT_RGBA_ASM(LOAD, U, V)                                                                 \
    if constexpr (OutLayout<kOut>::kB == 0)                                                      \
        asm volatile(ZVT_RGBA_PAIR_LOOP(LOAD, U, V, "q12", "q13", "q8", "q9")                    \
                     : [y0] "+r"(y0), [y1] "+r"(y1), [c0] "+r"(c0), [c1] "+r"(c1), [o0] "+r"(o0), \
                       [o1] "+r"(o1), [k] "+r"(steps)                                            \
                     : [coef] "r"(kCoefQ5), [a] "r"(a)                                           \
                     : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11",  \
                       "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21",     \
                       "d22", "d23", "d24", "d25", "d26", "d27", "cc", "memory");                \
    else                                                                                         \
        asm volatile(ZVT_RGBA_PAIR_LOOP(LOAD, U, V, "q8", "q9", "q12", "q13")                    \
                     : [y0] "+r"(y0), [y1] "+r"(y1), [c0] "+r"(c0), [c1] "+r"(c1), [o0] "+r"(o0), \
                       [o1] "+r"(o1), [k] "+r"(steps)                                            \
                     : [coef] "r"(kCoefQ5), [a] "r"(a)                                           \
                     : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11",  \
                       "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21",     \
                       "d22", "d23", "d24", "d25", "d26", "d27", "cc", "memory");
    if constexpr (kCh == Chroma::kPlanar) {
        ZVT_RGBA_ASM("vld1.8 {d0}, [%[c0]]!\n\tvld1.8 {d1}, [%[c1]]!\n\t", "d0", "d1")
    } else if constexpr (kCh == Chroma::kUV) {
        ZVT_RGBA_ASM("vld2.8 {d0-d1}, [%[c0]]!\n\t", "d0", "d1")
    } else {
        ZVT_RGBA_ASM("vld2.8 {d0-d1}, [%[c0]]!\n\t", "d1", "d0")
    }
#undef ZVT_RGBA_ASM
}
#undef ZVT_RGBA_ROW_STEP
#undef ZVT_RGBA_PAIR_LOOP
#endif  // __arm__

}  // namespace neon

// One or two luma rows sharing one chroma row (y1 and dst1 null for one row): 16-pixel steps,
// each chroma sample loaded and multiplied once, then the plain kernel for the rest of the rows.
template <RgbOut kOut, Chroma kCh>
void rgb_rows_neon(const uint8_t* y0, const uint8_t* y1, const uint8_t* c0, const uint8_t* c1,
                   uint8_t* dst0, uint8_t* dst1, int32_t width, uint8_t alpha) {
    constexpr int kBpp = OutLayout<kOut>::kBpp;
    constexpr int kCb = chroma_bytes_per_pair<kCh>();
#if defined(__arm__)
    if constexpr (kBpp == 4) {
        if (y1 && width >= 16) {
            neon::rgba_pair_steps<kOut, kCh>(y0, y1, c0, c1, dst0, dst1, width >> 4, alpha);
            // The last whole pixel pairs in one more step ending at them; it rewrites some
            // pixels with the bytes they already hold.
            const int32_t end = width & ~1;
            if (end & 15) {
                const int32_t xs = end - 16, i = xs >> 1;
                neon::rgba_pair_steps<kOut, kCh>(y0 + xs, y1 + xs, c0 + ptrdiff_t(i) * kCb,
                                                 c1 ? c1 + i : nullptr, dst0 + ptrdiff_t(xs) * kBpp,
                                                 dst1 + ptrdiff_t(xs) * kBpp, 1, alpha);
            }
            return;
        }
    }
#endif
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const int32_t i = x >> 1;
        const neon::TermsX8 t =
            neon::load_terms_x8<kCh>(c0 + ptrdiff_t(i) * kCb, c1 ? c1 + i : nullptr);
        neon::apply_x16<kOut>(vld1q_u8(y0 + x), t, dst0 + ptrdiff_t(x) * kBpp, alpha);
        if (y1) neon::apply_x16<kOut>(vld1q_u8(y1 + x), t, dst1 + ptrdiff_t(x) * kBpp, alpha);
    }
    const int32_t i = x >> 1;
    const uint8_t* tc0 = c0 + ptrdiff_t(i) * kCb;
    const uint8_t* tc1 = c1 ? c1 + i : nullptr;
    rgb_row_c<kOut, kCh>(y0 + x, tc0, tc1, dst0 + ptrdiff_t(x) * kBpp, width - x, alpha);
    if (y1) rgb_row_c<kOut, kCh>(y1 + x, tc0, tc1, dst1 + ptrdiff_t(x) * kBpp, width - x, alpha);
}

// Packed YUYV: 32 source bytes (Y0 U Y1 V times 8) a step; even and odd pixels are converted
// apart and zipped back into pixel order.
template <RgbOut kOut>
void yuyv_row_neon(const uint8_t* src, uint8_t* dst, int32_t width, uint8_t alpha) {
    constexpr int kBpp = OutLayout<kOut>::kBpp;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8x8x4_t s = vld4_u8(src + ptrdiff_t(x) * 2);
        const neon::TermsX8 t = neon::terms_x8(s.val[1], s.val[3]);
        const int16x8_t ye = vreinterpretq_s16_u16(vmovl_u8(s.val[0]));
        const int16x8_t yo = vreinterpretq_s16_u16(vmovl_u8(s.val[2]));
        const uint8x8x2_t r = vzip_u8(vqmovun_s16(vaddq_s16(ye, t.r)), vqmovun_s16(vaddq_s16(yo, t.r)));
        const uint8x8x2_t g = vzip_u8(vqmovun_s16(vsubq_s16(ye, t.g)), vqmovun_s16(vsubq_s16(yo, t.g)));
        const uint8x8x2_t b = vzip_u8(vqmovun_s16(vaddq_s16(ye, t.b)), vqmovun_s16(vaddq_s16(yo, t.b)));
        neon::store_x16<kOut>(dst + ptrdiff_t(x) * kBpp, vcombine_u8(r.val[0], r.val[1]),
                              vcombine_u8(g.val[0], g.val[1]), vcombine_u8(b.val[0], b.val[1]),
                              alpha);
    }
    yuyv_row_c<kOut>(src + ptrdiff_t(x) * 2, dst + ptrdiff_t(x) * kBpp, width - x, alpha);
}

#endif  // __ARM_NEON

// The kernels the converters use: NEON where the target has it, SSE2 or AVX2 for 4-byte pixels on
// x86, else the plain reference.
template <RgbOut kOut, Chroma kCh>
inline void rgb_rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* c0, const uint8_t* c1,
                     uint8_t* dst0, uint8_t* dst1, int32_t width, uint8_t alpha) {
#if defined(__ARM_NEON)
    rgb_rows_neon<kOut, kCh>(y0, y1, c0, c1, dst0, dst1, width, alpha);
#else
    int32_t x = 0;
#if defined(__SSE2__)
    // 4-byte pixels only; 3-byte rows stay with the plain kernel.
    if constexpr (OutLayout<kOut>::kBpp == 4)
        x = sse2::rgba_rows<OutLayout<kOut>::kR, kCh == Chroma::kPlanar, kCh == Chroma::kUV>(
            y0, y1, c0, c1, dst0, dst1, width, alpha, kCoefQ5);
#endif
    constexpr int kBpp = OutLayout<kOut>::kBpp;
    const int32_t i = x >> 1;
    const uint8_t* tc0 = c0 + ptrdiff_t(i) * chroma_bytes_per_pair<kCh>();
    const uint8_t* tc1 = c1 ? c1 + i : nullptr;
    rgb_row_c<kOut, kCh>(y0 + x, tc0, tc1, dst0 + ptrdiff_t(x) * kBpp, width - x, alpha);
    if (y1) rgb_row_c<kOut, kCh>(y1 + x, tc0, tc1, dst1 + ptrdiff_t(x) * kBpp, width - x, alpha);
#endif
}

template <RgbOut kOut>
inline void yuyv_row(const uint8_t* src, uint8_t* dst, int32_t width, uint8_t alpha) {
#if defined(__ARM_NEON)
    yuyv_row_neon<kOut>(src, dst, width, alpha);
#else
    yuyv_row_c<kOut>(src, dst, width, alpha);
#endif
}

}  // namespace zvt::yuv_rgb

#endif
