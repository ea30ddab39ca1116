// Row kernels of the conversions between YUV layouts. Nothing is computed: every output byte is a
// copy of one input byte. Each kernel does one row of whole pixel pairs; the chroma order (V or U
// first) and the source chroma step (1 for half-width chroma, 2 for full-width chroma, whose even
// column is kept) are template arguments shared by the sibling layouts. The plain kernels (suffix
// _c) are the reference; on NEON the kernels without the suffix convert 16 pixel pairs a step and
// hand the rest of the row to the plain kernel, so every width gives the same bytes (on x86 the
// deinterleave does the same with SSE2 and AVX2).
#ifndef ZVT_VISION_YUV_LAYOUT_ROWS_H
#define ZVT_VISION_YUV_LAYOUT_ROWS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include "vision/yuv_layout_rows_sse2.h"
#endif

namespace zvt::yuv_layout {

// n bytes from s to d (no overlap). On 32-bit ARM the blocks of 128 and 16 bytes go through NEON
// loads and stores that advance their own pointers: the C library's copy takes about twice the
// instructions for a 1080p plane. The compiler's forms of the same loop spend an address register
// and a move per load, hence the few lines of assembly.
inline void copy_bytes(const uint8_t* s, uint8_t* d, size_t n) {
#if defined(__ARM_NEON) && defined(__arm__)
    if (size_t k = n >> 7) {
        asm volatile(
            "1:\n\t"
            "vld1.8 {d0-d3}, [%[s]]!\n\t"
            "vld1.8 {d4-d7}, [%[s]]!\n\t"
            "vld1.8 {d16-d19}, [%[s]]!\n\t"
            "vld1.8 {d20-d23}, [%[s]]!\n\t"
            "subs %[k], %[k], #1\n\t"
            "vst1.8 {d0-d3}, [%[d]]!\n\t"
            "vst1.8 {d4-d7}, [%[d]]!\n\t"
            "vst1.8 {d16-d19}, [%[d]]!\n\t"
            "vst1.8 {d20-d23}, [%[d]]!\n\t"
            "bne 1b"
            : [s] "+r"(s), [d] "+r"(d), [k] "+r"(k)
            :
            : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21", "d22",
              "d23", "cc", "memory");
    }
    if (size_t k = (n >> 4) & 7) {
        asm volatile(
            "1:\n\t"
            "vld1.8 {d0-d1}, [%[s]]!\n\t"
            "subs %[k], %[k], #1\n\t"
            "vst1.8 {d0-d1}, [%[d]]!\n\t"
            "bne 1b"
            : [s] "+r"(s), [d] "+r"(d), [k] "+r"(k)
            :
            : "d0", "d1", "cc", "memory");
    }
    n &= 15;
#endif
    if (n) std::memcpy(d, s, n);
}

inline void copy_luma_row(const uint8_t* s, uint8_t* d, int32_t pairs) {
    copy_bytes(s, d, size_t(2) * size_t(pairs));
}

// YUYV (Y0 U Y1 V) row: luma only.
inline void yuyv_luma_row_c(const uint8_t* s, uint8_t* y, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        y[2 * i] = s[4 * i];
        y[2 * i + 1] = s[4 * i + 2];
    }
}

// YUYV row: luma and one interleaved chroma pair per pixel pair.
template <bool kVFirst>
void yuyv_semi_planar_row_c(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* g = s + ptrdiff_t(4) * i;
        y[2 * i] = g[0];
        y[2 * i + 1] = g[2];
        uv[2 * i] = kVFirst ? g[3] : g[1];
        uv[2 * i + 1] = kVFirst ? g[1] : g[3];
    }
}

// YUYV row: luma and separate U and V samples.
inline void yuyv_planar_row(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* g = s + ptrdiff_t(4) * i;
        y[2 * i] = g[0];
        y[2 * i + 1] = g[2];
        u[i] = g[1];
        v[i] = g[3];
    }
}

// Planar U and V samples into one interleaved row.
template <int kStep, bool kVFirst>
void interleave_row_c(const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        d[2 * i] = kVFirst ? v[kStep * i] : u[kStep * i];
        d[2 * i + 1] = kVFirst ? u[kStep * i] : v[kStep * i];
    }
}

// One interleaved row split into U and V samples; kVFirst: the source pairs hold V first.
template <bool kVFirst>
void deinterleave_row_c(const uint8_t* s, uint8_t* u, uint8_t* v, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        u[i] = kVFirst ? s[2 * i + 1] : s[2 * i];
        v[i] = kVFirst ? s[2 * i] : s[2 * i + 1];
    }
}

// The two bytes of every pair exchanged (NV12 and NV21 into each other).
inline void swap_pairs_row_c(const uint8_t* s, uint8_t* d, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        d[2 * i] = s[2 * i + 1];
        d[2 * i + 1] = s[2 * i];
    }
}

// Planar samples into a plane of half-width chroma.
template <int kStep> void pick_row(const uint8_t* s, uint8_t* d, int32_t n) {
    if constexpr (kStep == 1) {
        std::memcpy(d, s, size_t(n));
    } else {
        for (int32_t i = 0; i < n; ++i) d[i] = s[kStep * i];
    }
}

// Luma and planar chroma into a YUYV row.
template <int kStep>
void pack_yuyv_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        uint8_t* g = d + ptrdiff_t(4) * i;
        g[0] = y[2 * i];
        g[1] = u[kStep * i];
        g[2] = y[2 * i + 1];
        g[3] = v[kStep * i];
    }
}

#if defined(__ARM_NEON)

inline void yuyv_luma_row(const uint8_t* s, uint8_t* y, int32_t pairs) {
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const uint8x16x4_t g = vld4q_u8(s + ptrdiff_t(4) * i);
        uint8x16x2_t l;
        l.val[0] = g.val[0];
        l.val[1] = g.val[2];
        vst2q_u8(y + ptrdiff_t(2) * i, l);
    }
    yuyv_luma_row_c(s + ptrdiff_t(4) * i, y + ptrdiff_t(2) * i, pairs - i);
}

template <bool kVFirst>
void yuyv_semi_planar_row(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const uint8x16x4_t g = vld4q_u8(s + ptrdiff_t(4) * i);
        uint8x16x2_t l, c;
        l.val[0] = g.val[0];
        l.val[1] = g.val[2];
        c.val[0] = kVFirst ? g.val[3] : g.val[1];
        c.val[1] = kVFirst ? g.val[1] : g.val[3];
        vst2q_u8(y + ptrdiff_t(2) * i, l);
        vst2q_u8(uv + ptrdiff_t(2) * i, c);
    }
    yuyv_semi_planar_row_c<kVFirst>(s + ptrdiff_t(4) * i, y + ptrdiff_t(2) * i, uv + ptrdiff_t(2) * i, pairs - i);
}

template <int kStep, bool kVFirst>
void interleave_row(const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    int32_t i = 0;
    if constexpr (kStep == 1) {
        for (; i + 16 <= pairs; i += 16) {
            uint8x16x2_t c;
            c.val[0] = vld1q_u8((kVFirst ? v : u) + i);
            c.val[1] = vld1q_u8((kVFirst ? u : v) + i);
            vst2q_u8(d + ptrdiff_t(2) * i, c);
        }
    }
    interleave_row_c<kStep, kVFirst>(u + ptrdiff_t(kStep) * i, v + ptrdiff_t(kStep) * i, d + ptrdiff_t(2) * i,
                                     pairs - i);
}

template <bool kVFirst>
void deinterleave_row(const uint8_t* s, uint8_t* u, uint8_t* v, int32_t pairs) {
    int32_t i = 0;
#if defined(__arm__)
    // 64 pairs a step, each load and store advancing its pointer (as copy_bytes).
    if (int32_t k = pairs >> 6) {
        const uint8_t* ps = s;
        uint8_t* even = kVFirst ? v : u;
        uint8_t* odd = kVFirst ? u : v;
        asm volatile(
            "1:\n\t"
            "vld2.8 {d0-d3}, [%[s]]!\n\t"
            "vld2.8 {d4-d7}, [%[s]]!\n\t"
            "vld2.8 {d16-d19}, [%[s]]!\n\t"
            "vld2.8 {d20-d23}, [%[s]]!\n\t"
            "subs %[k], %[k], #1\n\t"
            "vst1.8 {d0-d1}, [%[e]]!\n\t"
            "vst1.8 {d4-d5}, [%[e]]!\n\t"
            "vst1.8 {d16-d17}, [%[e]]!\n\t"
            "vst1.8 {d20-d21}, [%[e]]!\n\t"
            "vst1.8 {d2-d3}, [%[o]]!\n\t"
            "vst1.8 {d6-d7}, [%[o]]!\n\t"
            "vst1.8 {d18-d19}, [%[o]]!\n\t"
            "vst1.8 {d22-d23}, [%[o]]!\n\t"
            "bne 1b"
            : [s] "+r"(ps), [e] "+r"(even), [o] "+r"(odd), [k] "+r"(k)
            :
            : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21", "d22",
              "d23", "cc", "memory");
        i = pairs & ~63;
    }
#endif
    for (; i + 16 <= pairs; i += 16) {
        const uint8x16x2_t c = vld2q_u8(s + ptrdiff_t(2) * i);
        vst1q_u8(u + i, kVFirst ? c.val[1] : c.val[0]);
        vst1q_u8(v + i, kVFirst ? c.val[0] : c.val[1]);
    }
    deinterleave_row_c<kVFirst>(s + ptrdiff_t(2) * i, u + i, v + i, pairs - i);
}

inline void swap_pairs_row(const uint8_t* s, uint8_t* d, int32_t pairs) {
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) vst1q_u8(d + ptrdiff_t(2) * i, vrev16q_u8(vld1q_u8(s + ptrdiff_t(2) * i)));
    swap_pairs_row_c(s + ptrdiff_t(2) * i, d + ptrdiff_t(2) * i, pairs - i);
}

#else

inline void yuyv_luma_row(const uint8_t* s, uint8_t* y, int32_t pairs) { yuyv_luma_row_c(s, y, pairs); }
template <bool kVFirst>
void yuyv_semi_planar_row(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
    yuyv_semi_planar_row_c<kVFirst>(s, y, uv, pairs);
}
template <int kStep, bool kVFirst>
void interleave_row(const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    interleave_row_c<kStep, kVFirst>(u, v, d, pairs);
}
template <bool kVFirst> void deinterleave_row(const uint8_t* s, uint8_t* u, uint8_t* v, int32_t pairs) {
    int32_t i = 0;
#if defined(__SSE2__)
    i = sse2::deinterleave_row<kVFirst>(s, u, v, pairs);
#endif
    deinterleave_row_c<kVFirst>(s + ptrdiff_t(2) * i, u + i, v + i, pairs - i);
}
inline void swap_pairs_row(const uint8_t* s, uint8_t* d, int32_t pairs) { swap_pairs_row_c(s, d, pairs); }

#endif

}  // namespace zvt::yuv_layout

#endif
