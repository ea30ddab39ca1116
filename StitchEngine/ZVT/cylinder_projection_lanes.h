// The four-pixel groups of one NV12/NV21 projection line: single-precision rays divided four at a
// time, sampled (luma bilinear, chroma nearest pair) and marked in the coverage mask. The plain form
// is the reference; the vector forms (SSE2, AVX2, NEON) write the same bytes.
#ifndef ZVT_STITCHENGINE_ZVT_CYLINDER_PROJECTION_LANES_H
#define ZVT_STITCHENGINE_ZVT_CYLINDER_PROJECTION_LANES_H

#include <cstddef>
#include <cstdint>

#include "platform/fixed_point.h"

namespace zvt::stitch {

// Bilinear sample at Q12 (sx, sy) plus the luma offset, saturated to a byte. The neighbours
// (sx >> 12, sy >> 12), one step right and one pitch down must lie inside the plane; step is 2 for
// packed luma.
inline uint8_t bilinear_q12(const uint8_t* plane, int32_t pitch, int32_t step, int32_t sx, int32_t sy,
                            int32_t offset) {
    const int32_t x0 = sx >> 12, y0 = sy >> 12;
    const int32_t fx = (sx >> 4) - 256 * x0, fy = (sy >> 4) - 256 * y0;
    const uint8_t* p = plane + std::ptrdiff_t(y0) * pitch + std::ptrdiff_t(x0) * step;
    const int32_t v = ((256 - fy) * ((256 - fx) * p[0] + fx * p[step]) +
                       fy * ((256 - fx) * p[pitch] + fx * p[pitch + step])) >> 16;
    return zvt::clamp_u8(zvt::clamp_i32(int64_t(v) + offset));
}

// True when the Q12 position's 2x2 neighbourhood lies inside a W x H frame.
inline bool inside_q12(int64_t sx, int64_t sy, int32_t W, int32_t H) {
    const int64_t x0 = sx >> 12, y0 = sy >> 12;
    return x0 >= 0 && x0 <= W - 2 && y0 >= 0 && y0 <= H - 2;
}

// One NV12/NV21 pixel: bilinear luma, the nearest chroma pair, the coverage bit. R is any line
// record with the planes (s0, s1, d0, d1, mask), pitches (sp, dp, mp), frame size (W, H) and
// luma offset; chroma rows use the luma pitches.
template <class R>
inline void put_nv_pixel(const R& L, int32_t dx, int32_t dy, int64_t sx64, int64_t sy64) {
    if (!inside_q12(sx64, sy64, L.W, L.H)) return;
    const int32_t sx = int32_t(sx64), sy = int32_t(sy64);
    const std::ptrdiff_t dp = L.dp;
    L.d0[std::ptrdiff_t(dy) * dp + dx] = bilinear_q12(L.s0, L.sp, 1, sx, sy, L.offset);
    const uint8_t* c = L.s1 + std::ptrdiff_t(sy >> 13) * L.sp + ((sx >> 12) & ~1);
    uint8_t* o = L.d1 + std::ptrdiff_t(dy >> 1) * dp + (dx & ~1);
    o[0] = c[0];
    o[1] = c[1];
    L.mask[std::ptrdiff_t(dy) * L.mp + (dx >> 3)] |= uint8_t(1u << (dx & 7));
}

// Four lanes of one rotation: numerators and denominator per lane, and their four-pixel steps.
struct ProjLanes {
    float nx[4], ny[4], nz[4];
    float sx, sy, sz;
};

// What one line reads and writes. Pixel i of the line lands at (dx0 + i ddx, dy0 + i ddy); chroma
// rows use the luma pitches, as the frame and block layouts do. Source positions are Q12 and
// cx - quotient must fit 32 bits (frames up to 2^18 pixels a side).
struct ProjLine {
    const uint8_t* s0;
    const uint8_t* s1;
    int32_t sp, W, H;
    int32_t offset;  // luma offset
    uint8_t* d0;
    uint8_t* d1;
    int32_t dp;
    uint8_t* mask;
    int32_t mp;
    int32_t cx, cy;
    int32_t dx0, dy0, ddx, ddy;
    // Blend weights of the foreground rotation (null: no blend).
    const int16_t* wmap;
    int32_t mw, mh, norm;
};

// Renders groups of four pixels, pixels 0 .. 4 groups - 1; g is the foreground rotation's lanes
// when blending (wmap set), else null.
void project_nv_groups(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups);
void project_nv_groups_plain(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups);
// The vector form this build has (the plain one where there is none).
void project_nv_groups_vector(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups);
#if !defined(__ARM_NEON) && defined(__SSE2__)
// x86: the vector form takes AVX2 steps of two groups where the processor has them; this one
// always the four-lane SSE2 steps.
void project_nv_groups_sse2(const ProjLine& L, const ProjLanes& m, const ProjLanes* g, int64_t groups);
#endif

}  // namespace zvt::stitch

#endif
