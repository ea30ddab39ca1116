// Where a frame lands on the panorama: its border mapped through its rotation, kept continuous
// across the 360-degree seam, its bounding rectangle, and the closed outline rasterised into
// per-row and per-column spans.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include "StitchEngine/ZVT/image_outline_layout.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_compositing.h"
#include "zvt_registration.h"

namespace {

// Maps a frame's border pixels through its rotation into a closed outline in panorama pixels, and
// turns such outlines into spans. The border walk unfolds the wrap axis so that neighbouring
// points stay close across the seam, then derives an even-origin rectangle around them. The
// scan-line functions take points and a rectangle, create the region's span arrays, reset them to
// empty and then rasterise; that order matters, because rasterising can only widen what is there.
// A span whose a exceeds its b is empty.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTMosaicLayout";
constexpr int32_t kEmptyLo = INT32_MAX;
constexpr int32_t kEmptyHi = INT32_MIN + 1;

// Q12 surface value to panorama pixels.
int32_t to_pixel(int32_t v) { return int32_t((int64_t(v) + 2048) >> 12); }

// Picks the axis that closes on itself after one turn: y for the vertical cylinder or when vert is
// set, x otherwise.
bool wraps_along_y(int32_t mode, int32_t vert) { return mode == YRN_PROJMODE_VERT_CYLINDER || vert; }

int64_t iabs(int64_t v) { return v < 0 ? -v : v; }

// widen works by min and max, so it needs this start: the first value written to an empty span
// becomes both of its ends.
void reset_spans(SRMSpan* s, int64_t n) {
    for (int64_t i = 0; i < n; ++i) s[i] = SRMSpan{kEmptyLo, kEmptyHi};
}

void widen(SRMSpan& s, int32_t v) {
    s.a = std::min(s.a, v);
    s.b = std::max(s.b, v);
}

// Rasterises count points (already inside r) into the spans of r.
void rasterise(const int32_t* pts, int32_t count, const QimrRect& r, SRMScanRegion* region, bool clamp) {
    // The offsets from r.left and r.top index the span arrays directly, so with clamp off the
    // points must already lie inside r. With it on, a point past the far side moves to the last
    // column or row, and one before the near side to the second: for left 10 and right 20, x = 25
    // becomes 19 and x = 7 becomes 11.
    auto fit = [&](int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
        if (clamp) {
            if (x >= r.right) x = r.right - 1;
            if (x < r.left) x = r.left + 1;
            if (y >= r.bottom) y = r.bottom - 1;
            if (y < r.top) y = r.top + 1;
            // A one-pixel side would put left + 1 outside again.
            x = std::clamp(x, r.left, r.right - 1);
            y = std::clamp(y, r.top, r.bottom - 1);
        }
        *ox = x;
        *oy = y;
    };
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = i + 1 == count ? 0 : i + 1;
        int32_t xi, yi, xj, yj;
        fit(pts[2 * i], pts[2 * i + 1], &xi, &yi);
        fit(pts[2 * j], pts[2 * j + 1], &xj, &yj);
        widen(region->pRowSpans[yi - r.top], xi);
        widen(region->pColSpans[xi - r.left], yi);
        // Neighbours at most one pixel apart on both axes have no row or column between them, so
        // the two widen calls are enough. A longer edge would leave gaps in the rows and columns
        // it crosses.
        if (iabs(int64_t(xi) - xj) >= 2 || iabs(int64_t(yi) - yj) >= 2)
            MLMAccumulateSegmentSpans(region->pRowSpans, region->pColSpans, xi, yi, xj, yj, &r);
    }
}

bool empty_rect(const QimrRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

namespace zvt::stitch {

// Unfolds one coordinate of interleaved points in place. A value is first brought towards -C/2 ..
// C/2 by at most one turn, then moved by another turn if that lands nearer to the corrected
// predecessor. With C = 1000, 490 followed by 505 folds to -495, which is 985 away; adding C gives
// 505, 15 away, so 505 is kept.
void mlm_unwrap_outline(int32_t* u, int32_t stride, int32_t count, int32_t C) {
    const int64_t half = C >> 1;
    int64_t prev = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t v = u[ptrdiff_t(i) * stride];
        if (v > half) v -= C;
        if (v < -half) v += C;
        if (i > 0) {
            if (iabs(v - prev) > iabs(v + C - prev))
                v += C;
            else if (iabs(v - prev) > iabs(v - C - prev))
                v -= C;
        }
        u[ptrdiff_t(i) * stride] = int32_t(v);
        prev = v;
    }
}

}  // namespace zvt::stitch

extern "C" {

// Any mode other than the two cylinders is treated as a sphere, and only there does vert choose
// the transform.
int32_t MLMFilm2PictureByMode(PTMPoint* out, const PTMPoint* in, const int32_t* m, int32_t mode,
                              int32_t /*surface*/, int32_t vert) {
    if (mode == YRN_PROJMODE_HORZ_CYLINDER) return YRN_PTMFilm2Picture_Horz_Cylinder_FP(out, in, m);
    if (mode == YRN_PROJMODE_VERT_CYLINDER) return YRN_PTMFilm2Picture_Vert_Cylinder_FP(out, in, m);
    return vert ? YRN_PTMFilm2Picture_Vert_Sphere_FP(out, in, m) : YRN_PTMFilm2Picture_Horz_Sphere_FP(out, in, m);
}

// The outputs are cleared before the size checks, so a failure past the pointer check leaves a
// null list and a zero count. On success *pPoints is the start of the pool block itself and is not
// freed here: ownership passes to the caller.
int32_t YRN_MLMCalculateEdgeLinkInDst_oneImg(int32_t width, int32_t height, double focal,
                                             const MTMMatrix3* rotation, QimrRect* rectOut,
                                             QimrPoint* centreOut, int32_t** pPoints, int32_t* pCount,
                                             int32_t scale, int32_t mode, int32_t surface, int32_t vert,
                                             PoolHeader* pool) {
    if (!rotation || !rectOut || !centreOut || !pPoints || !pCount) return MERR_INVALID_PARAM;
    *rectOut = QimrRect{};
    *centreOut = QimrPoint{};
    *pPoints = nullptr;
    *pCount = 0;
    if (width < 1 || height < 1 || scale < 1) return MERR_INVALID_PARAM;
    const int64_t n = int64_t(width) + height;
    // The block holds two arrays of 2 * n points at 8 bytes a point, hence 32 bytes per unit of n.
    // A 4 by 3 frame gives n = 7, 14 points and 224 bytes, mapped points first and border pixels
    // after them.
    int32_t* buf = n * 32 <= int64_t(UINT32_MAX) ? static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(n * 32)))
                                                 : nullptr;
    if (!buf) {
        YRN_LOGI("no memory!");
        YRN_LOGI("--- line %d in %s", 1897, kModule);
        return MERR_NO_MEMORY;
    }
    const int32_t count = int32_t(2 * n);
    int32_t* pts = buf;
    int32_t* border = buf + 2 * count;
    int32_t k = 0;
    auto put = [&](int32_t x, int32_t y) {
        border[2 * k] = x;
        border[2 * k + 1] = y;
        ++k;
    };
    // The four sides run in one direction round the frame, so consecutive entries are neighbours
    // as the unwrapping expects. Corners appear twice, which makes the count exactly 2 * (width +
    // height).
    for (int32_t x = 0; x < width; ++x) put(x, 0);
    for (int32_t y = 0; y < height; ++y) put(width - 1, y);
    for (int32_t x = width - 1; x >= 0; --x) put(x, height - 1);
    for (int32_t y = height - 1; y >= 0; --y) put(0, y);

    int32_t m[9];
    YRN_CTMMatrixFixedPoint(m, rotation);
    const int32_t fIn = zvt::sat_i32(focal * 4096.0);
    const int32_t fOut = zvt::sat_i32(focal / scale * 4096.0);
    // Half of width - 1 in Q12, so the border lies symmetrically about the optical axis: for width
    // 5, cx is 8192 and x runs from -2.0 to +2.0.
    const int64_t cx = int64_t(width - 1) * 2048, cy = int64_t(height - 1) * 2048;

    // out is shared by all the calls and never reset, so a first border point that cannot be
    // mapped falls back to the centre's position.
    PTMPoint centreIn{0, 0, fIn}, out{0, 0, fOut};
    MLMFilm2PictureByMode(&out, &centreIn, m, mode, surface, vert);
    const PTMPoint centre = out;
    // A border point the transform cannot map keeps its predecessor's position.
    for (int32_t i = 0; i < count; ++i) {
        const PTMPoint in{int32_t(int64_t(border[2 * i]) * 4096 - cx), int32_t(int64_t(border[2 * i + 1]) * 4096 - cy),
                          fIn};
        MLMFilm2PictureByMode(&out, &in, m, mode, surface, vert);
        pts[2 * i] = to_pixel(out.x);
        pts[2 * i + 1] = to_pixel(out.y);
    }

    const bool wrapY = wraps_along_y(mode, vert);
    // One turn in output pixels, made even by clearing the lowest bit (6283 becomes 6282), so that
    // C >> 1 is exactly half a turn.
    const int32_t C = int32_t(zvt::sat_i32(2.0 * std::numbers::pi * focal / scale + 0.5) & ~1);
    int32_t* u = pts + (wrapY ? 1 : 0);
    zvt::stitch::mlm_unwrap_outline(u, 2, count, C);

    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t i = 0; i < count; ++i) {
        minX = std::min(minX, pts[2 * i]);
        maxX = std::max(maxX, pts[2 * i]);
        minY = std::min(minY, pts[2 * i + 1]);
        maxY = std::max(maxY, pts[2 * i + 1]);
    }
    const int64_t extent = wrapY ? int64_t(maxY) - minY : int64_t(maxX) - minX;
    // An outline within 19 pixels of a full turn counts as closed: with C = 6282, an extent of
    // 6263 or more. Its measured range would depend on where the unwrapping began, so it is
    // replaced.
    if (extent >= int64_t(C) - 19) {
        // The frame sees all the way round: the wrap axis covers one turn from 0, the other axis
        // reaches a quarter turn towards the side the centre lies on.
        const bool below = int64_t(wrapY ? centre.x : centre.y) + 2048 < 0;
        int32_t& wMin = wrapY ? minY : minX;
        int32_t& wMax = wrapY ? maxY : maxX;
        int32_t& oMin = wrapY ? minX : minY;
        int32_t& oMax = wrapY ? maxX : maxY;
        wMin = 0;
        wMax = C;
        if (below)
            oMin = -(C / 4) & ~1;
        else
            oMax = C / 4;
        // The spans cover 0 .. C along the wrap axis: bring every point into that turn.
        if (C > 0)
            for (int32_t i = 0; i < count; ++i) {
                int32_t& w = u[2 * i];
                // The remainder keeps the sign of w, hence the added turn: with C = 6282, -5
                // becomes 6277.
                w = int32_t(((int64_t(w) % C) + C) % C);
            }
    }
    QimrRect r;
    // Left and top round down to even, also below zero. The sides become multiples of 4 that end
    // past the largest point: left 10 and maximum 20 give 14 & ~3 = 12, so right is 22, an
    // exclusive bound.
    r.left = minX & ~1;
    r.top = minY & ~1;
    r.right = int32_t(int64_t(r.left) + ((int64_t(maxX) + 4 - r.left) & ~int64_t(3)));
    r.bottom = int32_t(int64_t(r.top) + ((int64_t(maxY) + 4 - r.top) & ~int64_t(3)));
    *rectOut = r;
    *centreOut = QimrPoint{to_pixel(centre.x), to_pixel(centre.y)};
    *pPoints = pts;
    *pCount = count;
    return MERR_NONE;
}

// The rectangle comes from region->rcRect, which must be set before the call.
int32_t YRN_MLMScanLines_oneimg(const int32_t* points, int32_t count, SRMScanRegion* region, PoolHeader* pool) {
    if (!region) return MERR_INVALID_PARAM;
    const QimrRect r = region->rcRect;
    // Checked before the points, so a frame without a region succeeds even with a null list, and
    // its region is left as it was.
    if (empty_rect(r)) return MERR_NONE;
    if (!points || count < 1) return MERR_INVALID_PARAM;
    const int32_t rc = YRN_SRMCreateScanRegion(region, &r, pool);
    if (rc != MERR_NONE) return rc;
    reset_spans(region->pRowSpans, int64_t(r.bottom) - r.top);
    reset_spans(region->pColSpans, int64_t(r.right) - r.left);
    rasterise(points, count, r, region, true);
    return MERR_NONE;
}

// Takes the rectangle from the caller instead of the region, and here an empty one is an error.
int32_t YRN_MLMScanLines_OneRect(const int32_t* points, int32_t count, const QimrRect* rect,
                                 SRMScanRegion* region, PoolHeader* pool) {
    if (!rect || !region) return MERR_INVALID_PARAM;
    const QimrRect r = *rect;
    if (empty_rect(r)) return MERR_INVALID_PARAM;
    if (!points || count < 1) return MERR_INVALID_PARAM;
    const int32_t rc = YRN_SRMCreateScanRegion(region, &r, pool);
    if (rc != MERR_NONE) return rc;
    reset_spans(region->pRowSpans, int64_t(r.bottom) - r.top);
    reset_spans(region->pColSpans, int64_t(r.right) - r.left);
    rasterise(points, count, r, region, true);
    return MERR_NONE;
}

// Covers the rows and columns strictly between the end points; the ends themselves are widened by
// the caller.
void MLMAccumulateSegmentSpans(SRMSpan* rowSpans, SRMSpan* colSpans, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2, const QimrRect* rect) {
    if (!rowSpans || !colSpans || !rect) return;
    const int32_t xl = std::min(x1, x2), xh = std::max(x1, x2);
    const int32_t yl = std::min(y1, y2), yh = std::max(y1, y2);
    // Only the rectangle's own columns and rows have spans.
    const int64_t cx0 = std::max<int64_t>(int64_t(xl) + 1, rect->left);
    const int64_t cx1 = std::min<int64_t>(int64_t(xh) - 1, int64_t(rect->right) - 1);
    for (int64_t x = cx0; x <= cx1; ++x) {
        SRMSpan& s = colSpans[x - rect->left];
        s.a = std::min(s.a, yh);
        s.b = std::max(s.b, yl);
    }
    const int64_t ry0 = std::max<int64_t>(int64_t(yl) + 1, rect->top);
    const int64_t ry1 = std::min<int64_t>(int64_t(yh) - 1, int64_t(rect->bottom) - 1);
    for (int64_t y = ry0; y <= ry1; ++y) {
        SRMSpan& s = rowSpans[y - rect->top];
        // The minimum takes the edge's far end and the maximum its near end, so a row does not
        // reach outside a sloping side. A left side crossing x 10 .. 14 and a right side crossing
        // 90 .. 96 leave the span 14 .. 90. One edge alone may leave a above b until the opposite
        // side is added.
        s.a = std::min(s.a, xh);
        s.b = std::max(s.b, xl);
    }
}

}  // extern "C"
