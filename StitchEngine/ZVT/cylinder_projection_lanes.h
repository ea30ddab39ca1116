// The four-pixel groups of one NV12/NV21 projection line: single-precision rays divided four at a
// time, sampled (luma bilinear, chroma nearest pair) and marked in the coverage mask. The plain form
// is the reference; the vector forms (SSE2, NEON) write the same bytes.
#ifndef ZVT_STITCHENGINE_ZVT_CYLINDER_PROJECTION_LANES_H
#define ZVT_STITCHENGINE_ZVT_CYLINDER_PROJECTION_LANES_H

#include <cstdint>

namespace zvt::stitch {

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

}  // namespace zvt::stitch

#endif
