// Row kernels of the RGB-to-YUV converters: the colour arithmetic once, and one plain kernel per
// output shape with the source pixel order (and chroma order or packed byte order) as template
// arguments, so the converters are loops over rows that pick one instantiation.
#ifndef ZVT_VISION_RGB_TO_YUV_ROWS_H
#define ZVT_VISION_RGB_TO_YUV_ROWS_H

#include <cstddef>
#include <cstdint>

#include "platform/fixed_point.h"

#if defined(__SSE2__)
#include "vision/rgb_to_yuv_rows_sse2.h"
#endif

namespace zvt::rgb_yuv {

// Memory order of one source pixel; a fourth byte (alpha) is never read.
enum class RgbIn { kBGR, kBGRX, kRGBX };

template <RgbIn kIn> struct InLayout;
template <> struct InLayout<RgbIn::kBGR> { static constexpr int kBpp = 3, kR = 2, kG = 1, kB = 0; };
template <> struct InLayout<RgbIn::kBGRX> { static constexpr int kBpp = 4, kR = 2, kG = 1, kB = 0; };
template <> struct InLayout<RgbIn::kRGBX> { static constexpr int kBpp = 4, kR = 0, kG = 1, kB = 2; };

// Chroma scales: q3 (the default) and q5 (the 0x305-to-LPI422H member only).
enum class Scale { kQ3, kQ5 };

// Weights in q6 summing to 64, so Y never exceeds 255.
inline int32_t luma(int32_t r, int32_t g, int32_t b) { return (19 * r + 38 * g + 7 * b) >> 6; }

// >> is arithmetic on negative values (floor), as the 16-bit lanes of the vector unit do it.
template <Scale kS> inline uint8_t chroma_u(int32_t b, int32_t y) {
    if constexpr (kS == Scale::kQ3) return clamp_u8((1024 + 4 * (b - y)) >> 3);
    else return clamp_u8((4096 + 18 * (b - y)) >> 5);
}
template <Scale kS> inline uint8_t chroma_v(int32_t r, int32_t y) {
    if constexpr (kS == Scale::kQ3) return clamp_u8((1024 + 7 * (r - y)) >> 3);
    else return clamp_u8((4096 + 23 * (r - y)) >> 5);
}

struct Yuv {
    uint8_t y, u, v;
};

template <RgbIn kIn, Scale kS> inline Yuv pixel_yuv(const uint8_t* p) {
    using L = InLayout<kIn>;
    const int32_t r = p[L::kR], g = p[L::kG], b = p[L::kB];
    const int32_t y = luma(r, g, b);
    return {uint8_t(y), chroma_u<kS>(b, y), chroma_v<kS>(r, y)};
}

// Y of every pixel of the row.
template <RgbIn kIn> void luma_row(const uint8_t* src, uint8_t* y, int32_t w) {
    using L = InLayout<kIn>;
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = src + ptrdiff_t(x) * L::kBpp;
        y[x] = uint8_t(luma(p[L::kR], p[L::kG], p[L::kB]));
    }
}

// One interleaved chroma pair per pixel pair, from the pair's left pixel: V first or U first.
template <RgbIn kIn, Scale kS, bool kVFirst>
void chroma_pairs_row(const uint8_t* src, uint8_t* uv, int32_t pairs) {
    using L = InLayout<kIn>;
    for (int32_t i = 0; i < pairs; ++i) {
        const Yuv c = pixel_yuv<kIn, kS>(src + ptrdiff_t(2 * i) * L::kBpp);
        uv[2 * i] = kVFirst ? c.v : c.u;
        uv[2 * i + 1] = kVFirst ? c.u : c.v;
    }
}

// Luma of w pixels and the chroma pairs of their w / 2 pairs (a row that carries chroma).
template <RgbIn kIn, Scale kS, bool kVFirst>
void luma_chroma_pairs_row(const uint8_t* src, uint8_t* y, uint8_t* uv, int32_t w) {
    luma_row<kIn>(src, y, w);
    chroma_pairs_row<kIn, kS, kVFirst>(src, uv, w >> 1);
}

// Separate U and V samples from pixels 0, 2, 4, ...: n samples.
template <RgbIn kIn, Scale kS>
void chroma_planar_row(const uint8_t* src, uint8_t* u, uint8_t* v, int32_t n) {
    using L = InLayout<kIn>;
    for (int32_t i = 0; i < n; ++i) {
        const Yuv c = pixel_yuv<kIn, kS>(src + ptrdiff_t(2 * i) * L::kBpp);
        u[i] = c.u;
        v[i] = c.v;
    }
}

// Byte positions of Y0, U, Y1, V inside one 4-byte group of a packed 4:2:2 row.
struct Packed422Order {
    int y0, u, y1, v;
};
inline constexpr Packed422Order kYUYV{0, 1, 2, 3};
inline constexpr Packed422Order kYVYU{0, 3, 2, 1};
inline constexpr Packed422Order kUYVY{1, 0, 3, 2};
inline constexpr Packed422Order kVYUY{1, 2, 3, 0};

template <RgbIn kIn, Packed422Order kO>
void packed422_row(const uint8_t* src, uint8_t* dst, int32_t pairs) {
    using L = InLayout<kIn>;
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = src + ptrdiff_t(2 * i) * L::kBpp;
        const Yuv c = pixel_yuv<kIn, Scale::kQ3>(p);
        const uint8_t y1 = uint8_t(luma(p[L::kBpp + L::kR], p[L::kBpp + L::kG], p[L::kBpp + L::kB]));
        uint8_t* d = dst + ptrdiff_t(4) * i;
        d[kO.y0] = c.y;
        d[kO.u] = c.u;
        d[kO.y1] = y1;
        d[kO.v] = c.v;
    }
}

// Y, U and V of every pixel into three planes.
template <RgbIn kIn> void yuv444_row(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t w) {
    using L = InLayout<kIn>;
    for (int32_t x = 0; x < w; ++x) {
        const Yuv c = pixel_yuv<kIn, Scale::kQ3>(src + ptrdiff_t(x) * L::kBpp);
        y[x] = c.y;
        u[x] = c.u;
        v[x] = c.v;
    }
}

// What the converters call for luma rows and interleaved chroma rows: on x86 the vector forms
// (SSE2, SSSE3, AVX2) for whole steps of 4-byte pixels (q3 chroma), the plain kernels for the rest
// and everywhere else.
template <RgbIn kIn> inline void luma_row_fast(const uint8_t* src, uint8_t* y, int32_t w) {
    using L = InLayout<kIn>;
    int32_t x = 0;
#if defined(__SSE2__)
    if constexpr (L::kBpp == 4) x = sse2::luma_row<L::kR>(src, y, w);
#endif
    luma_row<kIn>(src + ptrdiff_t(x) * L::kBpp, y + x, w - x);
}

template <RgbIn kIn, Scale kS, bool kVFirst>
inline void chroma_pairs_row_fast(const uint8_t* src, uint8_t* uv, int32_t pairs) {
    using L = InLayout<kIn>;
    int32_t i = 0;
#if defined(__SSE2__)
    if constexpr (L::kBpp == 4 && kS == Scale::kQ3) i = sse2::chroma_pairs_q3_row<L::kR, kVFirst>(src, uv, pairs);
#endif
    chroma_pairs_row<kIn, kS, kVFirst>(src + ptrdiff_t(2) * i * L::kBpp, uv + ptrdiff_t(2) * i, pairs - i);
}

}  // namespace zvt::rgb_yuv

#endif
