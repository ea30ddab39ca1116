// Where the person's body lies in the panorama and how far each panorama cell of a capture is from
// it: the half-resolution weight maps the vertical cylinder projection blends its two rotations by.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTProjectWeights";

int32_t circumference(double radius) {
    return zvt::sat_i32(2.0 * std::numbers::pi * radius + 0.5);
}

// Half-resolution cells wholly or partly inside r: left and top rounded up, right and bottom
// down, without clearing bit 0. Cell c of a map holds the pixels 2 c and 2 c + 1 of the map's
// even origin; rounding the origin to an even cell would move the body by a cell whenever a rect
// starts at 2 modulo 4.
QimrRect half_rect(const QimrRect& r) {
    // The sums are widened because left or top may be INT32_MAX. The shifts floor, also below
    // zero: left 3 gives 2, left -3 gives -1, and right 7 gives 3, which leaves pixel 6 outside;
    // the rasteriser replaces right and bottom where it needs that last cell.
    return QimrRect{int32_t((int64_t(r.left) + 1) >> 1), int32_t((int64_t(r.top) + 1) >> 1), int32_t(r.right >> 1),
                    int32_t(r.bottom >> 1)};
}

}  // namespace

extern "C" {

// The fraction is cut toward zero, so a value and its negative keep the same magnitude: 0.7071 *
// 4096 = 2896.28 gives 2896, and -0.7071 gives -2896.
void HJTMatrixToQ12(int32_t out[9], const double in[9]) {
    if (!out || !in) return;
    for (int i = 0; i < 9; ++i) out[i] = zvt::sat_i32(std::trunc(in[i] * 4096.0));
}

// Divides by s, left and top rounded up, right and bottom down, then clears bit 0 of all four.
// With s = 2, left 6 becomes 3 and then 2, so the result can start one cell before half_rect's.
// The input is copied first, so in and out may be the same rect.
void YRN_HJTRectDownsample(const QimrRect* in, QimrRect* out, int32_t s) {
    if (!in || !out || s < 1) return;
    const QimrRect r = *in;
    out->left = int32_t((int64_t(r.left) - 1 + s) / s) & ~1;
    out->top = int32_t((int64_t(r.top) - 1 + s) / s) & ~1;
    out->right = (r.right / s) & ~1;
    out->bottom = (r.bottom / s) & ~1;
}

// The two cylinder modes hand back their own status. Whatever other mode arrives is treated as a
// sphere, where vert chooses the orientation and 1 is reported; for the cylinders vert has no
// influence.
int32_t HJTMapFilm2PictureByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                                 int32_t /*surface*/, int32_t vert) {
    if (!out || !in || !m) return 0;
    if (mode == YRN_PROJMODE_HORZ_CYLINDER) return YRN_PTMFilm2Picture_Horz_Cylinder_FP(out, in, m);
    if (mode == YRN_PROJMODE_VERT_CYLINDER) return YRN_PTMFilm2Picture_Vert_Cylinder_FP(out, in, m);
    if (vert)
        YRN_PTMFilm2Picture_Vert_Sphere_FP(out, in, m);
    else
        YRN_PTMFilm2Picture_Horz_Sphere_FP(out, in, m);
    return 1;
}

int32_t HJTMapPicture2FilmByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                                 int32_t /*surface*/, int32_t vert) {
    if (!out || !in || !m) return 0;
    if (mode == YRN_PROJMODE_HORZ_CYLINDER) return YRN_PTMPicture2Film_Horz_Cylinder_FP(out, in, m);
    if (mode == YRN_PROJMODE_VERT_CYLINDER) return YRN_PTMPicture2Film_Vert_Cylinder_FP(out, in, m);
    if (vert)
        YRN_PTMPicture2Film_Vert_Sphere_FP(out, in, m);
    else
        YRN_PTMPicture2Film_Horz_Sphere_FP(out, in, m);
    return 1;
}

// City-block distance from each cell to the nearest one equal to feature, computed in place by two
// sweeps; returns the largest. In a 5 by 1 map with the feature at index 1, far is 6, the first
// sweep gives 6 0 1 2 3 and the second 1 0 1 2 3, so 3 is returned. Without a feature the cells
// end at far, and far is returned.
int16_t manhattan_dist(int16_t* map, int32_t pitch, int32_t w, int32_t h, int16_t feature) {
    if (!map || w < 1 || h < 1 || pitch < w) return 0;
    // w + h does not fit a cell beyond 32767; no distance inside the map reaches it anyway.
    const int32_t far = int32_t(std::min<int64_t>(int64_t(w) + h, INT16_MAX));
    // Each pass takes the vertical neighbour over the whole row first (no dependency between
    // cells, so it vectorises) and then runs the serial horizontal chain.
    for (int32_t y = 0; y < h; ++y) {
        int16_t* row = map + ptrdiff_t(y) * pitch;
        // The row above already holds distances while this row still holds input values; that
        // order lets input and output share the map.
        const int16_t* up = y > 0 ? row - pitch : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t fromUp = up ? std::min(far, up[x] + 1) : far;
            row[x] = int16_t(row[x] == feature ? 0 : fromUp);
        }
        int32_t left = row[0];
        for (int32_t x = 1; x < w; ++x) {
            left = std::min<int32_t>(row[x], left + 1);
            row[x] = int16_t(left);
        }
    }
    int32_t largest = 0;
    for (int32_t y = h - 1; y >= 0; --y) {
        int16_t* row = map + ptrdiff_t(y) * pitch;
        if (y + 1 < h) {
            const int16_t* down = row + pitch;
            for (int32_t x = 0; x < w; ++x) row[x] = int16_t(std::min<int32_t>(row[x], down[x] + 1));
        }
        int32_t right = row[w - 1];
        largest = std::max(largest, right);
        for (int32_t x = w - 2; x >= 0; --x) {
            right = std::min<int32_t>(row[x], right + 1);
            row[x] = int16_t(right);
            largest = std::max(largest, right);
        }
    }
    return int16_t(largest);
}

// Writes 1 into the cells covered by the regions' row spans and leaves the others alone, so the
// caller clears the map first. outRect gets the full-resolution bounding box of the overlaps with
// the frame, or an empty rect when there is none or the arguments are rejected.
void HJTRasterizeBodyRegions(int16_t* map, int32_t pitch, int32_t w, int32_t h, const QimrRect* frameRect,
                             const SRMScanRegion* regions, int32_t count, QimrRect* outRect, int32_t vert,
                             int32_t /*reserved*/, double radius) {
    if (outRect) *outRect = QimrRect{};
    if (!map || !frameRect || w < 1 || h < 1 || pitch < w || (count > 0 && !regions)) return;
    const int64_t C = circumference(radius);
    const QimrRect fr = *frameRect;
    const QimrRect fd = half_rect(fr);
    QimrRect uni{};
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        const SRMScanRegion& reg = regions[i];
        const QimrRect rr = reg.rcRect;
        const int64_t a0 = vert ? fr.top : fr.left, a1 = vert ? fr.bottom : fr.right;
        const int64_t b0 = vert ? rr.top : rr.left, b1 = vert ? rr.bottom : rr.right;
        // Finds the lowest whole turn, from -2 to 2, that makes the region overlap the frame along
        // the turning axis. With C = 6283, a frame over 6000..6500 and a region over 100..400, j =
        // 1 moves the region to 6383..6683 and the search stops.
        int64_t j = -2;
        for (; j <= 2; ++j)
            if (std::max(a0, b0 + j * C) < std::min(a1, b1 + j * C)) break;
        const int64_t shift = j * C;  // j = 3 when no turn brings the region onto the frame
        if (shift < INT32_MIN || shift > INT32_MAX) continue;
        QimrRect sr = rr;
        int64_t lo = vert ? int64_t(rr.top) + shift : int64_t(rr.left) + shift;
        int64_t hi = vert ? int64_t(rr.bottom) + shift : int64_t(rr.right) + shift;
        if (lo < INT32_MIN || hi > INT32_MAX) continue;
        if (vert) {
            sr.top = int32_t(lo);
            sr.bottom = int32_t(hi);
        } else {
            sr.left = int32_t(lo);
            sr.right = int32_t(hi);
        }
        // Along x the spans hold unshifted columns: they move with the rectangle.
        const int64_t dx = vert ? 0 : shift;
        // Up to the row and column holding the region's last full-resolution ones.
        QimrRect rd = half_rect(sr);
        // half_rect would lose a last odd pixel: for a right edge of 7 it gives 3, while the
        // ceiling gives 4 and keeps cell 3, which holds pixel 6.
        rd.right = int32_t((int64_t(sr.right) + 1) >> 1);
        rd.bottom = int32_t((int64_t(sr.bottom) + 1) >> 1);
        const int32_t regionRows = rr.bottom - rr.top;
        // The columns start strictly right of the even-rounded lefts, as before.
        QimrRect fe, re;
        YRN_HJTRectDownsample(&fr, &fe, 2);
        YRN_HJTRectDownsample(&sr, &re, 2);
        const int32_t xlo = std::max(fe.left, re.left), xhi = std::min(fd.right, rd.right);
        if (reg.pRowSpans)
            for (int32_t y = std::max(fd.top, rd.top); y < std::min(fd.bottom, rd.bottom); ++y) {
                // The span of full-resolution row 2 y, the cell's upper pixel row.
                const int64_t ri = 2 * int64_t(y) - sr.top;
                if (ri < 0 || ri >= regionRows) continue;
                const SRMSpan s = reg.pRowSpans[ri];
                // Both ends of a span are inclusive: a equal to b is one pixel, and a greater than
                // b marks an empty row.
                if (s.a > s.b) continue;
                const int64_t x0 = (int64_t(s.a) + dx) >> 1, x1 = (int64_t(s.b) + dx) >> 1;
                const int64_t xs = std::max<int64_t>(x0, fd.left), xe = std::min<int64_t>(x1, int64_t(fd.right) - 1);
                const int32_t cy = std::clamp(y - fd.top, 0, h - 1);
                int16_t* row = map + ptrdiff_t(cy) * pitch;
                for (int64_t x = std::max<int64_t>(xs, int64_t(xlo) + 1); x <= xe && x < xhi; ++x)
                    row[std::clamp<int64_t>(x - fd.left, 0, w - 1)] = 1;
            }
        QimrRect ov{std::max(fr.left, sr.left), std::max(fr.top, sr.top), std::min(fr.right, sr.right),
                    std::min(fr.bottom, sr.bottom)};
        if (ov.left >= ov.right || ov.top >= ov.bottom) continue;
        // The first overlap is copied, not merged: a union with the zeroed rect would stretch the
        // box to the origin.
        if (!any) {
            uni = ov;
            any = true;
        } else {
            uni = QimrRect{std::min(uni.left, ov.left), std::min(uni.top, ov.top), std::max(uni.right, ov.right),
                           std::max(uni.bottom, ov.bottom)};
        }
    }
    if (outRect) *outRect = uni;
}

}  // extern "C"

namespace {

// Builds one weight map: 0 on the body, rising by one per cell of distance up to a cap that is
// also stored in pNorm. The map is allocated from pool and passes to the caller, who must free it
// through the same pool. After an error pMap is null and the sizes are 0.
int32_t project_weights(const QimrRect& rect, const SRMScanRegion* body, int32_t bodyCount, double radius, int32_t vert,
                        int32_t deviation, int16_t** pMap, int32_t* pW, int32_t* pH, int32_t* pNorm, PoolHeader* pool) {
    *pMap = nullptr;
    *pW = *pH = *pNorm = 0;
    const int64_t w = (int64_t(rect.right) - rect.left + 1) >> 1, h = (int64_t(rect.bottom) - rect.top + 1) >> 1;
    if (w < 1 || h < 1) return MERR_INVALID_PARAM;
    const int64_t bytes = w * h * int64_t(sizeof(int16_t));
    // Sizes past INT32_MAX bytes are not requested and end as out of memory; below that, w, h and
    // bytes fit the 32-bit parameters used further down.
    int16_t* map = bytes <= INT32_MAX ? static_cast<int16_t*>(MMemAlloc_EX(pool, uint32_t(bytes))) : nullptr;
    if (!map) {
        YRN_LOG_AT(kModule, "no memory");
        return MERR_NO_MEMORY;
    }
    std::memset(map, 0, size_t(bytes));
    const size_t cells = size_t(w * h);
    int32_t norm = 1;
    if (body && bodyCount > 0) {
        QimrRect covered;
        HJTRasterizeBodyRegions(map, int32_t(w), int32_t(w), int32_t(h), &rect, body, bodyCount, &covered, vert, 0,
                                radius);
        const int32_t D = manhattan_dist(map, int32_t(w), int32_t(w), int32_t(h), 1);
        // Weights saturate at three quarters of the largest distance, and at 300 when the
        // deviation is 100 or less: D = 500 gives 375, then 300. If no cell was marked, the
        // distances all exceed the cap, and the map becomes uniform with its cells equal to norm.
        int32_t cap = 3 * D / 4;
        if (deviation <= 100) cap = std::min(cap, 300);
        for (size_t i = 0; i < cells; ++i)
            if (map[i] > cap) map[i] = int16_t(cap);
        // D of 0 or 1 makes the cap 0 and would leave the map zero throughout, so it becomes
        // uniform ones with norm still 1.
        if (cap == 0)
            std::fill(map, map + cells, int16_t(1));
        else
            norm = cap;
    } else {
        std::fill(map, map + cells, int16_t(1));
    }
    *pMap = map;
    *pW = int32_t(w);
    *pH = int32_t(h);
    *pNorm = norm;
    return MERR_NONE;
}

}  // namespace

extern "C" {

// k selects the capture whose rect and deviation shape the map, src the one whose body regions are
// drawn into it; a null or empty region list yields a uniform map.
int32_t YRN_CalculateProjectWeights(MLMLayoutCtx* m, int32_t k, int32_t src, int16_t** pMap, int32_t* pW, int32_t* pH,
                                    int32_t* pNorm, PoolHeader* pool) {
    if (!pMap || !pW || !pH || !pNorm) return MERR_INVALID_PARAM;
    *pMap = nullptr;
    *pW = *pH = *pNorm = 0;
    if (!m || !m->pScanRegions || !m->pContext || !m->pContext->pRecords || k < 0 || k >= DRML_MAX_CAPTURES ||
        src < 0 || src >= DRML_MAX_CAPTURES)
        return MERR_INVALID_PARAM;
    const DRML_Context* ctx = m->pContext;
    return project_weights(m->pScanRegions[k].rcRect, m->apBodyRegions[src], m->ai32BodyRegionCounts[src],
                           ctx->fFocalLength, ctx->i32VerticalFlag, ctx->pRecords[k].i32DeviationWord, pMap, pW, pH,
                           pNorm, pool);
}

// Here one array plays both parts: regions[k] gives the rect and the first count entries are the
// body, so the array must reach k even when count is 0. The map belongs to the context's engine
// pool.
int32_t YRN_CalculateProjectWeights_MT(DRML_Context* ctx, SRMScanRegion* regions, int32_t count, int32_t k,
                                       int32_t /*reserved*/, int16_t** pMap, int32_t* pW, int32_t* pH,
                                       int32_t* pNorm) {
    if (!pMap || !pW || !pH || !pNorm) return MERR_INVALID_PARAM;
    *pMap = nullptr;
    *pW = *pH = *pNorm = 0;
    if (!ctx || !ctx->pRecords || !regions || k < 0 || k >= DRML_MAX_CAPTURES || count < 0) return MERR_INVALID_PARAM;
    return project_weights(regions[k].rcRect, regions, count, ctx->fFocalLength, ctx->i32VerticalFlag,
                           ctx->pRecords[k].i32DeviationWord, pMap, pW, pH, pNorm, ctx->pEnginePool);
}

}  // extern "C"
