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

bool blend_fits(const QimrImage* i1, const QimrImage* i2, const QimrRect* r1, const QimrRect* r2,
                const QimrImage* dst, int32_t init) {
    auto inside = [](const QimrRect& r, const QimrImage& m) {
        return r.left >= 0 && r.top >= 0 && r.right <= m.i32Width && r.bottom <= m.i32Height;
    };
    if (!inside(*r1, *i1) || !inside(*r2, *i2)) {
        ZVT_LOGE("The rectangle is wrong in MPL_LinearBlend");
        return false;
    }
    const int32_t w = std::min(r1->right - r1->left, r2->right - r2->left);
    const int32_t h = std::min(r1->bottom - r1->top, r2->bottom - r2->top);
    if (!init && w > 0 && h > 0 && (dst->i32Width < w || dst->i32Height < h)) {
        ZVT_LOGE("The value should be true.\n");
        return false;
    }
    return true;
}

uint32_t reinit_blend_destination(QimrImage* dst, int32_t w, int32_t h, int32_t pitch, MMemMgr hMem) {
    // A block that exists keeps its own layout: its pitch, and the planes it already has. Laid
    // anew behind plane 0 they would land wherever a caller's luma buffer ends, and a destination
    // wrapping an input rectangle in place has its chroma where its planes point. The block's
    // descriptor must give a size that holds the blend: nothing else tells how large it is.
    const bool hasBlock = dst->ppu8Plane[0] != nullptr;
    if (hasBlock && (dst->i32Width < w || dst->i32Height < h)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t p = hasBlock ? -1 : pitch;
    const uint32_t r = MPL_InitializeMatrix(dst, dst->u32PixelFormat, w, h, p, nullptr, 1, hasBlock ? 0 : 1, hMem);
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
    int32_t n, rows;  // of those, what every plane holds: the ramp keeps w and h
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

bool is_planar(uint32_t f) { return f >= QIMR_PAF_I420 && f <= QIMR_PAF_YV24; }
bool is_semi_planar(uint32_t f) { return f >= QIMR_PAF_NV12 && f <= QIMR_PAF_LPI422H; }
bool is_packed(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV; }

// Samples (pairs for semi-planar chroma) and rows a chroma plane of img holds: the format's share
// of the descriptor's size, at most what its pitch leaves room for. An odd width rounds the share
// up, so a row of W / 2 samples (I420 laid out by the library) or W bytes (NV21) holds one less.
Geometry chroma_extent(const QimrImage* img, int32_t plane) {
    const uint32_t f = img->u32PixelFormat;
    const Geometry g = geometry_of(f, plane, QimrRect{0, 0, img->i32Width, img->i32Height});
    int32_t w = g.w;
    const int32_t pitch = img->pi32Pitch[plane];
    if (pitch > 0) w = std::min(w, is_semi_planar(f) ? pitch / 2 : pitch);
    return {0, 0, w, g.h};
}

// The part of a chroma span that lies inside all three planes, each from its own start.
void fit_chroma(PlaneSpan& s, const QimrImage* i1, const QimrImage* i2, const QimrRect* r1,
                const QimrRect* r2, const QimrImage* dst, int32_t plane) {
    const uint32_t f = i1->u32PixelFormat;
    const int32_t perSample = is_semi_planar(f) ? 2 : 1;
    const Geometry g1 = geometry_of(f, plane, *r1), g2 = geometry_of(f, plane, *r2);
    const Geometry e1 = chroma_extent(i1, plane), e2 = chroma_extent(i2, plane), ed = chroma_extent(dst, plane);
    s.n = std::min({s.n, e1.w - g1.col / perSample, e2.w - g2.col / perSample, ed.w});
    s.rows = std::min({s.rows, e1.h - g1.row, e2.h - g2.row, ed.h});
}

PlaneSpan span_of(const QimrImage* i1, const QimrImage* i2, const QimrRect* r1, const QimrRect* r2,
                  int32_t plane) {
    const Geometry g1 = geometry_of(i1->u32PixelFormat, plane, *r1);
    const Geometry g2 = geometry_of(i2->u32PixelFormat, plane, *r2);
    const int32_t w = std::min(g1.w, g2.w), h = std::min(g1.h, g2.h);
    PlaneSpan s{nullptr, nullptr, i1->pi32Pitch[plane], i2->pi32Pitch[plane], w, h, w, h};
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
    for (int32_t y = 0; y < s.rows; ++y) {
        const uint32_t w2 = uint32_t(y) * step;
        zvt::img::ramp_row_q22(s.a + ptrdiff_t(y) * s.pitchA, s.b + ptrdiff_t(y) * s.pitchB,
                               out + ptrdiff_t(y) * outPitch, bytesPerRow, kOneQ22 - w2, w2);
    }
}

// Rows of the horizontal ramp from a table of w Q23 weights; a single column is the mean.
uint32_t horizontal_rows(const PlaneSpan& s, uint8_t* out, int32_t outPitch, MMemMgr hMem) {
    if (s.w == 1) {
        for (int32_t y = 0; y < s.rows; ++y)
            zvt::img::mean_row(s.a + ptrdiff_t(y) * s.pitchA, s.b + ptrdiff_t(y) * s.pitchB,
                               out + ptrdiff_t(y) * outPitch, 1);
        return MERR_NONE;
    }
    uint32_t* t = zvt::img::alloc_q23_table(s.w, hMem);
    if (!t) return MERR_NO_MEMORY;
    for (int32_t y = 0; y < s.rows; ++y)
        zvt::img::ramp_row_q23_head(s.a + ptrdiff_t(y) * s.pitchA, s.b + ptrdiff_t(y) * s.pitchB,
                                    out + ptrdiff_t(y) * outPitch, s.n, s.w, t);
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
    if (!zvt::img::blend_fits(i1, i2, r1, r2, dst, init)) return MERR_INVALID_PARAM;
    PlaneSpan s = span_of(i1, i2, r1, r2, plane);
    if ((vertical ? s.h : s.w) <= 0) {
        ZVT_LOGE("%s", names.empty);
        return MERR_NONE;
    }
    if (s.w <= 0 || s.h <= 0) return MERR_NONE;  // no sample across the ramp: nothing to blend
    if (init && plane == 0) {
        const uint32_t r = zvt::img::reinit_blend_destination(dst, s.w, s.h, vertical ? 2 * s.w : s.w, hMem);
        if (r != MERR_NONE) return r;
    }
    // Chroma of an odd overlap width or height reaches half a sample past the luma; only what
    // the three planes hold is written.
    if (plane > 0) fit_chroma(s, i1, i2, r1, r2, dst, plane);
    if (s.n <= 0 || s.rows <= 0) return MERR_NONE;
    uint8_t* out = dst->ppu8Plane[plane];
    if (!out || !i1->ppu8Plane[plane] || !i2->ppu8Plane[plane]) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    const int32_t outPitch = dst->pi32Pitch[plane];
    if (layout == Layout::SemiPlanar && plane == 1) {
        // Interleaved chroma pairs: the plain mean of both bytes, no ramp.
        uint32_t lead = 0;
        if (!CalcCommonAlign4(s.a, s.b, out, &lead, 0, s.pitchA, s.pitchB))
            AverageUVRow(s.a, s.b, out, s.n, s.rows, s.pitchA, s.pitchB, outPitch);
        else if (lead == 0)
            AverageUVRow_Opt(s.a, s.b, out, s.n, s.rows, s.pitchA, s.pitchB, outPitch);
        else
            AverageUVRow_Unaligned(s.a, s.b, out, s.n, s.rows, s.pitchA, s.pitchB, outPitch);
        return MERR_NONE;
    }
    if (vertical) {
        vertical_rows(s, out, outPitch, s.n);
        return MERR_NONE;
    }
    return horizontal_rows(s, out, outPitch, hMem);
}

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
