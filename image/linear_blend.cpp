// Linear blend of the overlap of two images into a destination: argument checks, dispatch by
// format and direction, and the planar and semi-planar plane workers. Luma (and planar chroma)
// follows a ramp from image 1 to image 2; semi-planar chroma pairs are averaged.
#include <algorithm>
#include <cstdint>

#include "image/blend_rows.h"
#include "image/linear_blend_internal.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace zvt::img {

uint32_t reinit_blend_destination(QimrImage* dst, int32_t w, int32_t h, int32_t pitch, MMemMgr hMem) {
    // A block that exists keeps its own layout: its pitch is left as it is.
    const int32_t p = dst->ppu8Plane[0] ? -1 : pitch;
    const uint32_t r = MPL_InitializeMatrix(dst, dst->u32PixelFormat, w, h, p, nullptr, 1, 1, hMem);
    if (r != MERR_NONE) ZVT_LOGE("MPL_InitializeMatrix return error.\n");
    return r;
}

}  // namespace zvt::img

namespace {

using zvt::img::kOneQ22;

// Where a plane of the overlap starts in each image and how large it is (the smaller of the two).
struct PlaneSpan {
    const uint8_t* a;
    const uint8_t* b;
    int32_t pitchA, pitchB;
    int32_t w, h;  // samples (chroma pairs for a semi-planar plane 1) and rows
};

struct Geometry {
    int32_t col, row, w, h;
};

Geometry geometry_of(uint32_t f, int32_t plane, const QimrRect& r) {
    const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
    const int32_t hw = (r.right + 1 - r.left) >> 1, hh = (r.bottom + 1 - r.top) >> 1;
    if (plane == 0) return {r.left, r.top, rw, rh};
    switch (f) {
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: return {r.left >> 1, r.top >> 1, hw, hh};
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H: return {r.left >> 1, r.top, hw, rh};
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V: return {r.left, r.top >> 1, rw, hh};
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: return {r.left, r.top, rw, rh};
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return {r.left & ~1, r.top >> 1, hw, hh};  // col in bytes, w in pairs
        case QIMR_PAF_LPI422H: return {r.left & ~1, r.top, hw, rh};
        default: return {0, 0, 0, 0};
    }
}

PlaneSpan span_of(const QimrImage* i1, const QimrImage* i2, const QimrRect* r1, const QimrRect* r2,
                  int32_t plane) {
    const Geometry g1 = geometry_of(i1->u32PixelFormat, plane, *r1);
    const Geometry g2 = geometry_of(i2->u32PixelFormat, plane, *r2);
    PlaneSpan s{nullptr, nullptr, i1->pi32Pitch[plane], i2->pi32Pitch[plane], std::min(g1.w, g2.w),
                std::min(g1.h, g2.h)};
    if (s.w > 0 && s.h > 0) {
        s.a = i1->ppu8Plane[plane] + ptrdiff_t(g1.row) * s.pitchA + g1.col;
        s.b = i2->ppu8Plane[plane] + ptrdiff_t(g2.row) * s.pitchB + g2.col;
    }
    return s;
}

bool null_args(const QimrImage* i1, const QimrImage* i2, const QimrRect* r1, const QimrRect* r2,
               const QimrImage* dst) {
    if (i1 && i2 && r1 && r2 && dst) return false;
    ZVT_LOGE("The value should not be null.\n");
    return true;
}

// Rows of the vertical ramp: row y takes image 2 at y * step (Q22), image 1 at the rest.
void vertical_rows(const PlaneSpan& s, uint8_t* out, int32_t outPitch, int32_t bytesPerRow) {
    if (s.h == 1) return zvt::img::mean_row(s.a, s.b, out, bytesPerRow);
    const uint32_t step = zvt::img::q22_step(s.h);
    for (int32_t y = 0; y < s.h; ++y) {
        const uint32_t w2 = uint32_t(y) * step;
        zvt::img::ramp_row_q22(s.a + ptrdiff_t(y) * s.pitchA, s.b + ptrdiff_t(y) * s.pitchB,
                               out + ptrdiff_t(y) * outPitch, bytesPerRow, kOneQ22 - w2, w2);
    }
}

// Rows of the horizontal ramp from a table of w Q23 weights; a single column is the mean.
uint32_t horizontal_rows(const PlaneSpan& s, uint8_t* out, int32_t outPitch, MMemMgr hMem) {
    if (s.w == 1) {
        for (int32_t y = 0; y < s.h; ++y)
            zvt::img::mean_row(s.a + ptrdiff_t(y) * s.pitchA, s.b + ptrdiff_t(y) * s.pitchB,
                               out + ptrdiff_t(y) * outPitch, 1);
        return MERR_NONE;
    }
    uint32_t* t = zvt::img::alloc_q23_table(s.w, hMem);
    if (!t) return MERR_NO_MEMORY;
    for (int32_t y = 0; y < s.h; ++y)
        zvt::img::ramp_row_q23(s.a + ptrdiff_t(y) * s.pitchA, s.b + ptrdiff_t(y) * s.pitchB,
                               out + ptrdiff_t(y) * outPitch, s.w, t);
    MMemFree(hMem, t);
    return MERR_NONE;
}

struct WorkerNames {
    const char* channel;
    const char* empty;
};

enum class Layout { Planar, SemiPlanar };

uint32_t blend_plane(const QimrImage* i1, const QimrImage* i2, const QimrRect* r1,
                     const QimrRect* r2, QimrImage* dst, int32_t plane, int32_t init, MMemMgr hMem,
                     bool vertical, Layout layout, const WorkerNames& names) {
    if (null_args(i1, i2, r1, r2, dst)) return MERR_INVALID_PARAM;
    const int32_t maxPlane = layout == Layout::Planar ? 2 : 1;
    if (plane < 0 || plane > maxPlane) {
        ZVT_LOGE("%s", names.channel);
        return MERR_INVALID_PARAM;
    }
    const PlaneSpan s = span_of(i1, i2, r1, r2, plane);
    if ((vertical ? s.h : s.w) <= 0) {
        ZVT_LOGE("%s", names.empty);
        return MERR_NONE;
    }
    if (s.w <= 0 || s.h <= 0) return MERR_NONE;  // no sample across the ramp: nothing to blend
    if (init && plane == 0) {
        const uint32_t r = zvt::img::reinit_blend_destination(dst, s.w, s.h, vertical ? 2 * s.w : s.w, hMem);
        if (r != MERR_NONE) return r;
    }
    uint8_t* out = dst->ppu8Plane[plane];
    const int32_t outPitch = dst->pi32Pitch[plane];
    if (layout == Layout::SemiPlanar && plane == 1) {
        // Interleaved chroma pairs: the plain mean of both bytes, no ramp.
        uint32_t lead = 0;
        if (!CalcCommonAlign4(s.a, s.b, out, &lead, 0, s.pitchA, s.pitchB))
            AverageUVRow(s.a, s.b, out, s.w, s.h, s.pitchA, s.pitchB, outPitch);
        else if (lead == 0)
            AverageUVRow_Opt(s.a, s.b, out, s.w, s.h, s.pitchA, s.pitchB, outPitch);
        else
            AverageUVRow_Unaligned(s.a, s.b, out, s.w, s.h, s.pitchA, s.pitchB, outPitch);
        return MERR_NONE;
    }
    if (vertical) {
        vertical_rows(s, out, outPitch, s.w);
        return MERR_NONE;
    }
    return horizontal_rows(s, out, outPitch, hMem);
}

bool is_planar(uint32_t f) { return f >= QIMR_PAF_I420 && f <= QIMR_PAF_YV24; }
bool is_semi_planar(uint32_t f) { return f >= QIMR_PAF_NV12 && f <= QIMR_PAF_LPI422H; }
bool is_packed(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV; }

}  // namespace

namespace zvt::img {

uint32_t* alloc_q23_table(int32_t w, MMemMgr hMem) {
    const uint64_t bytes = uint64_t(w) * sizeof(uint32_t);
    auto* t = bytes <= UINT32_MAX ? static_cast<uint32_t*>(MMemAlloc(hMem, uint32_t(bytes))) : nullptr;
    if (!t) {
        ZVT_LOGE("Alloc memory error. \n");
        return nullptr;
    }
    const uint32_t step = q23_step(w);
    for (int32_t x = 0; x < w; ++x) t[x] = uint32_t(x) * step;
    return t;
}

}  // namespace zvt::img

uint32_t LinearBlend4xxPlane_Vertical(const QimrImage* image1, const QimrImage* image2,
                                      const QimrRect* rect1, const QimrRect* rect2, QimrImage* dst,
                                      int32_t plane, int32_t init, MMemMgr hMem) {
    return blend_plane(image1, image2, rect1, rect2, dst, plane, init, hMem, true, Layout::Planar,
                       {"LinearBlend4xxPlane_Vertical channel is error.\n",
                        "LinearBlend4xxPlane_Vertical i32Height==0 error.\n"});
}

uint32_t LinearBlend4xxPlane_Horizontal(const QimrImage* image1, const QimrImage* image2,
                                        const QimrRect* rect1, const QimrRect* rect2,
                                        QimrImage* dst, int32_t plane, int32_t init, MMemMgr hMem) {
    return blend_plane(image1, image2, rect1, rect2, dst, plane, init, hMem, false, Layout::Planar,
                       {"LinearBlend4xxPlane_Horizontal channel is error.\n",
                        "LinearBlend4xxPlane_Horizontal i32Width==0 error.\n"});
}

uint32_t LinearBlend4x0Plane_Vertical(const QimrImage* image1, const QimrImage* image2,
                                      const QimrRect* rect1, const QimrRect* rect2, QimrImage* dst,
                                      int32_t plane, int32_t init, MMemMgr hMem) {
    return blend_plane(image1, image2, rect1, rect2, dst, plane, init, hMem, true,
                       Layout::SemiPlanar,
                       {"LinearBlend4x0Plane_Vertical channel is error.\n",
                        "LinearBlend4x0Plane_Vertical i32Height==0 error.\n"});
}

uint32_t LinearBlend4x0Plane_Horizontal(const QimrImage* image1, const QimrImage* image2,
                                        const QimrRect* rect1, const QimrRect* rect2,
                                        QimrImage* dst, int32_t plane, int32_t init, MMemMgr hMem) {
    return blend_plane(image1, image2, rect1, rect2, dst, plane, init, hMem, false,
                       Layout::SemiPlanar,
                       {"LinearBlend4x0Plane_Horizontal channel is error.\n",
                        "LinearBlend4x0Plane_Horizontal i32Width==0 error.\n"});
}

uint32_t MPL_LinearBlend(const QimrImage* image1, const QimrImage* image2, const QimrRect* rect1,
                         const QimrRect* rect2, QimrImage* dst, uint32_t dir, int32_t init,
                         MMemMgr hMem) {
    if (null_args(image1, image2, rect1, rect2, dst)) return MERR_INVALID_PARAM;
    const uint32_t f = image1->u32PixelFormat;
    if (image2->u32PixelFormat != f || dst->u32PixelFormat != f) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    for (const QimrRect* r : {rect1, rect2})
        if (r->right < r->left || r->bottom < r->top) {
            ZVT_LOGE("The rectangle is wrong in MPL_LinearBlend");
            return MERR_INVALID_PARAM;
        }
    if (f == QIMR_PAF_SP16UNIT) return MERR_NONE;
    if (f != QIMR_PAF_GRAY && !is_planar(f) && !is_semi_planar(f) && !is_packed(f)) {
        ZVT_LOGE("MPL_LinearBlend pixel format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (dir > 3) return MERR_NONE;
    const bool vertical = dir >= 2;
    if (is_packed(f)) return zvt::img::blend_packed_422(image1, image2, rect1, rect2, dst, vertical, init, hMem);

    using Worker = uint32_t (*)(const QimrImage*, const QimrImage*, const QimrRect*, const QimrRect*,
                                QimrImage*, int32_t, int32_t, MMemMgr);
    Worker worker;
    int32_t planes;
    if (is_semi_planar(f)) {
        worker = vertical ? LinearBlend4x0Plane_Vertical : LinearBlend4x0Plane_Horizontal;
        planes = 2;
    } else {
        worker = vertical ? LinearBlend4xxPlane_Vertical : LinearBlend4xxPlane_Horizontal;
        planes = f == QIMR_PAF_GRAY ? 1 : 3;
    }
    // The first plane that fails ends the blend with its code; earlier planes keep their blend.
    for (int32_t p = 0; p < planes; ++p) {
        const uint32_t r = worker(image1, image2, rect1, rect2, dst, p, init, hMem);
        if (r != MERR_NONE) return r;
    }
    return MERR_NONE;
}
