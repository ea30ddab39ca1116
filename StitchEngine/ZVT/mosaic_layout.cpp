// Layout of every frame of a stitch in one run: border (or, for a lone pole frame, every pixel)
// mapped onto the surface at the reduced level, frames made continuous across the seam along the
// relation lists, regions, canvas and the pole caps stretched toward the poles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"
#include "zvt_projection.h"

namespace {

// Places all the frames of a stitch on one surface and leaves each with a rectangle and spans,
// plus a canvas around them all. The run maps frame points row by row, wrapping them into one
// turn, and then walks the relation lists to shift whole frames by a turn where neighbours ended
// up on opposite sides of the seam. Only after that are rectangles taken, since they depend on the
// final positions, and the spans are rasterised inside those rectangles. The outermost rows
// finally have their spans stretched toward the poles. The per-frame min/max pairs link the first
// two stages and must follow any change to the points.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTMosaicLayout";
constexpr int32_t kEmptyLo = INT32_MAX;
constexpr int32_t kEmptyHi = INT32_MIN + 1;

// With no points the result stays at its start values, minimum above maximum, which unwrap_points
// recognises as a frame without points.
void extremes(const int32_t* pts, int32_t count, int32_t axis, int32_t* mm) {
    mm[0] = kEmptyLo;
    mm[1] = kEmptyHi;
    for (int32_t i = 0; i < count; ++i) {
        mm[0] = std::min(mm[0], pts[2 * i + axis]);
        mm[1] = std::max(mm[1], pts[2 * i + axis]);
    }
}

// b against reference a on one axis (0: x, 1: y).
void unwrap_points(int32_t a, int32_t b, int32_t C, int32_t* pts, int32_t count, int32_t* mm, int32_t axis) {
    // a is the reference and stays put; b moves as a whole by one turn or not at all.
    if (!pts || !mm || a < 0 || b < 0 || a == b) return;
    const int32_t* ma = mm + 2 * a;
    int32_t* mb = mm + 2 * b;
    // Without points on either side there is nothing to line up.
    if (count < 1 || ma[0] > ma[1]) return;
    const int64_t half = C / 2;
    int64_t shift = 0;
    // The gap between the two ranges decides, not their centres. With C = 1000, a at 900 .. 980
    // and b at 10 .. 90 leave a gap of 810, more than 500, so b moves to 1010 .. 1090.
    if (int64_t(ma[0]) - mb[1] > half)
        shift = C;
    else if (int64_t(mb[0]) - ma[1] > half)
        shift = -int64_t(C);
    if (!shift) return;
    for (int32_t i = 0; i < count; ++i) pts[2 * i + axis] = int32_t(pts[2 * i + axis] + shift);
    // b may be the reference of the next pair, so its range has to follow the shift at once.
    extremes(pts, count, axis, mb);
}

bool valid_id(const DRML_Context* ctx, int32_t id, int32_t n) { return id >= 0 && id < n && ctx; }

using UnwrapFn = void (*)(int32_t, int32_t, int32_t, int32_t*, int32_t, int32_t*);

// Visits pairs so that a frame is normally settled before it serves as a reference. pts, counts
// and mm are indexed by frame id, and pairs with an id outside 0 .. n - 1 are skipped.
void unwrap_walk(DRML_Context* ctx, int32_t C, int32_t** pts, int32_t* counts, int32_t* mm, bool vertical,
                 UnwrapFn fn) {
    if (!ctx || !pts || !counts || !mm || !ctx->pRecords) return;
    const int32_t n = std::min<int32_t>(ctx->i32Count, DRML_MAX_CAPTURES);
    auto pair = [&](int32_t a, int32_t b) {
        if (valid_id(ctx, a, n) && valid_id(ctx, b, n)) fn(a, b, C, pts[b], counts[b], mm);
    };
    const int32_t last = ctx->i32LastRow;
    // As many rows as frames: there are no neighbours within a row to follow, so the frames go in
    // index order against their two links. The axis decides which link is applied last.
    if (last == n - 1) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t* link = ctx->pRecords[i].ai32LinkIds;
            if (vertical) {
                pair(link[1], i);
                pair(link[0], i);
            } else {
                pair(link[0], i);
                pair(link[1], i);
            }
        }
        return;
    }
    if (!ctx->ppi32RowLists || !ctx->pi32RowCounts || !ctx->pi32RowStarts || last < 0) return;
    const int32_t ref = ctx->i32StartRow;
    // Lines up the row's start frame through its link, then works outward to both ends, so an
    // entry is compared with a neighbour that has just been settled.
    auto row_walk = [&](int32_t r) {
        const int32_t* list = ctx->ppi32RowLists[r];
        const int32_t len = ctx->pi32RowCounts[r];
        const int32_t s = ctx->pi32RowStarts[r];
        if (!list || len < 1 || s < 0 || s >= len) return;
        const int32_t start = list[s];
        if (valid_id(ctx, start, n)) pair(ctx->pRecords[start].ai32LinkIds[vertical ? 0 : 1], start);
        for (int32_t i = s - 1; i >= 0; --i) pair(list[i + 1], list[i]);
        for (int32_t i = s + 1; i < len; ++i) pair(list[i - 1], list[i]);
    };
    // The reference row goes first. Its first entry is not moved here and anchors the entries
    // after it.
    if (ref >= 0 && ref <= last && ctx->ppi32RowLists[ref]) {
        const int32_t* list = ctx->ppi32RowLists[ref];
        for (int32_t i = 1; i < ctx->pi32RowCounts[ref]; ++i) pair(list[i - 1], list[i]);
    }
    // Rows nearer the reference row are settled before those farther out. The min and max keep the
    // loops inside 0 .. last even if ref is not.
    for (int32_t r = std::min(ref - 1, last); r >= 0; --r) row_walk(r);
    for (int32_t r = std::max(ref + 1, 0); r <= last; ++r) row_walk(r);
}

// The remainder keeps the sign of v, so results lie between -(C - 1) and C - 1: with C = 1000,
// 1020 becomes 20 and -20 stays -20.
int32_t mod_c(int32_t v, int32_t C) { return C > 0 ? v % C : v; }

// The comparison is strict, so a span holding a single position counts as unused, just like an
// empty one.
bool used(const SRMSpan& s) { return s.a < s.b; }

// The region's third array sits after its spans, 4-byte aligned only on a 32-bit pool.
void store_third(double* third, int32_t i, double v) { std::memcpy(third + i, &v, sizeof v); }

// Pole cap over the spans along one axis (rows with the vertical flag clear, columns with it set).
// lo, hi: the rectangle's extent across the spans.
void pole_cap(SRMSpan* spans, int32_t h, int32_t lo, int32_t hi, int32_t C, bool upper, bool rows,
              double* third) {
    // Replaces the spans on the pole side with one common range, measured in a band on the side
    // away from the pole. The third array receives that range in slots 0 and 1 and, for rows,
    // sometimes the edge of the used spans in slot 2.
    if (!spans || h < 1) return;
    const int64_t threshold = rows ? (3 * int64_t(C)) / 5 : (2 * int64_t(C)) / 3;
    const int64_t wide = C / 2;
    // Starting inverted means that if the band has no used span, the fill below writes ranges that
    // read as unused.
    int32_t vmin = hi, vmax = lo;
    if (upper) {
        if (rows) {
            for (int32_t i = 2; i < (2 * h) / 3; ++i)
                if (used(spans[i])) {
                    // Slot 2 takes the first used row only when it lies deeper than a fifteenth of
                    // the height; otherwise the slot is not written.
                    if (i > h / 15) store_third(third, 2, i);
                    break;
                }
        }
        // For h = 80 on rows the band runs from 70 down to 53, and rows 0 .. 52 are then
        // overwritten.
        const int32_t from = std::min(h - h / 8, h - 1);
        const int32_t to = rows ? (2 * h) / 3 : (3 * h) / 5;
        int32_t bound = to;
        for (int32_t i = from; i >= to; --i)
            if (used(spans[i])) {
                vmin = std::min(vmin, spans[i].a);
                vmax = std::max(vmax, spans[i].b);
            }
        // A range this wide, over 600 of C = 1000 for rows or 666 for columns, goes most of the
        // way round. The union is then cut back to what the spans of at least half a turn have in
        // common.
        if (int64_t(vmax) - vmin > threshold) {
            // Reaching the rectangle's side extends the search to the middle of the spans and also
            // shortens the fill, so more of the measured spans survive.
            if (vmin == lo || vmax == hi) bound = h / 2;
            for (int32_t i = from; i >= bound; --i)
                if (used(spans[i]) && int64_t(spans[i].b) - spans[i].a >= wide) {
                    vmin = std::max(vmin, spans[i].a);
                    vmax = std::min(vmax, spans[i].b);
                }
        }
        for (int32_t i = std::min(bound, h) - 1; i >= 0; --i) spans[i] = SRMSpan{vmin, vmax};
    } else {
        if (rows) {
            for (int32_t i = h - 2; i >= h / 3 && i >= 0; --i)
                if (used(spans[i])) {
                    if (h - i > h / 15) store_third(third, 2, i);
                    break;
                }
        }
        // Mirror image of the upper case: for h = 80 the band is 10 .. 31, and the fill runs from
        // the bound to the last span.
        const int32_t from = h / 8;
        const int32_t to = (2 * h) / 5;
        int32_t bound = to;
        for (int32_t i = from; i < to; ++i)
            if (used(spans[i])) {
                vmin = std::min(vmin, spans[i].a);
                vmax = std::max(vmax, spans[i].b);
            }
        if (int64_t(vmax) - vmin > threshold) {
            bound = (vmin == lo || vmax == hi) ? h / 2 : (3 * h) / 8;
            for (int32_t i = from; i < bound; ++i)
                if (used(spans[i]) && int64_t(spans[i].b) - spans[i].a >= wide) {
                    vmin = std::max(vmin, spans[i].a);
                    vmax = std::min(vmax, spans[i].b);
                }
        }
        for (int32_t i = std::max(bound, 0); i < h; ++i) spans[i] = SRMSpan{vmin, vmax};
    }
    store_third(third, 0, vmin);
    store_third(third, 1, vmax);
}

}  // namespace

extern "C" {

// Converts a Q12 surface position to pixels, wraps it on one axis and limits it on the other. The
// running minimum and maximum follow the wrap axis alone, after wrapping, so they must start out
// empty for each frame.
void MLMWrapLayoutPoint(int32_t* runMin, int32_t* runMax, int32_t* pointOut, int32_t x, int32_t y, int32_t /*f*/,
                        const MLMLayoutRunParams* params) {
    if (!runMin || !runMax || !pointOut || !params || !params->pContext) return;
    const DRML_Context* ctx = params->pContext;
    int32_t px = int32_t((int64_t(x) + 2048) >> 12);
    int32_t py = int32_t((int64_t(y) + 2048) >> 12);
    const bool wrapY = ctx->i32ProjectionMode == YRN_PROJMODE_VERT_CYLINDER || ctx->i32VerticalFlag;
    // References into px and py, so wrapping and clamping through them changes the point that is
    // stored.
    int32_t& w = wrapY ? py : px;
    int32_t& o = wrapY ? px : py;
    w = mod_c(w, params->i32Circumference);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    o = std::clamp(o, params->i32ClampLow, std::max(params->i32ClampLow, params->i32ClampHigh));
    pointOut[0] = px;
    pointOut[1] = py;
    *runMin = std::min(*runMin, w);
    *runMax = std::max(*runMax, w);
}

void MLMUnwrapImagePointsX(int32_t a, int32_t b, int32_t C, int32_t* points, int32_t count, int32_t* minMax) {
    unwrap_points(a, b, C, points, count, minMax, 0);
}

void MLMUnwrapImagePointsY(int32_t a, int32_t b, int32_t C, int32_t* points, int32_t count, int32_t* minMax) {
    unwrap_points(a, b, C, points, count, minMax, 1);
}

void MLMUnwrapMosaicHorizontal(DRML_Context* ctx, int32_t C, int32_t** points, int32_t* counts, int32_t* minMax) {
    unwrap_walk(ctx, C, points, counts, minMax, false, MLMUnwrapImagePointsX);
}

void MLMUnwrapMosaicVertical(DRML_Context* ctx, int32_t C, int32_t** points, int32_t* counts, int32_t* minMax) {
    unwrap_walk(ctx, C, points, counts, minMax, true, MLMUnwrapImagePointsY);
}

// regions needs an entry for each frame id below n, with its rectangle already set, because all of
// them are copied into the records at the end. The points and min/max arrays live only for the
// duration of the call.
int32_t YRN_MLMMosaicLayoutRun(SRMScanRegion* regions, QimrRect* canvas, int32_t s, DRML_Context* ctx) {
    if (!regions || !canvas || !ctx || !ctx->pRecords || !ctx->pFrameInfos || s < 0 || s > 15)
        return MERR_INVALID_PARAM;
    PoolHeader* pool = ctx->pEnginePool;
    // Capped because the live array further down has room for DRML_MAX_CAPTURES entries.
    const int32_t n = std::min<int32_t>(ctx->i32Count, DRML_MAX_CAPTURES);
    const int32_t last = ctx->i32LastRow;
    if (n < 1 || last < 0 || !ctx->ppi32RowLists || !ctx->pi32RowCounts || !ctx->pi32RowStarts)
        return MERR_INVALID_PARAM;
    const double scale = double(int64_t(1) << s);
    const int32_t W = ctx->i32Width, H = ctx->i32Height;
    const int32_t Wr = int32_t(W / scale), Hr = int32_t(H / scale);
    const double F = ctx->fFocalLength;
    // Written as !(F > 0) so that NaN is rejected as well.
    if (Wr < 1 || Hr < 1 || !(F > 0) || !std::isfinite(F)) return MERR_INVALID_PARAM;

    const int32_t mode = ctx->i32ProjectionMode;
    const int32_t vflag = ctx->i32VerticalFlag;
    const bool cylinder = mode == YRN_PROJMODE_HORZ_CYLINDER || mode == YRN_PROJMODE_VERT_CYLINDER;
    const int32_t axis = (mode == YRN_PROJMODE_VERT_CYLINDER || vflag) ? 1 : 0;

    MLMLayoutRunParams params{};
    params.i32LevelShift = s;
    params.i32Circumference = zvt::sat_i32(2.0 * std::numbers::pi * F / scale + 0.5);
    params.fFocal = F;
    // The whole run lives at the reduced level, the clamps too.
    params.i32ClampLow = zvt::sat_i32(-5.0 * F / scale);
    params.i32ClampHigh = zvt::sat_i32(5.0 * F / scale);
    params.pCanvas = canvas;
    params.pRegions = regions;
    params.pContext = ctx;
    const int32_t C = params.i32Circumference;
    // Three quarters of a turn, the width beyond which a frame's range is taken as split by the
    // seam.
    const int32_t Q = (3 * C) >> 2;
    const int32_t fIn = zvt::sat_i32(4096.0 * F / scale);
    // Half of W - 1 in Q12 at the reduced level: for W = 4001 and s = 2 it is 4000 * 2048 / 4 =
    // 2048000, which is 500 pixels.
    const int32_t cx = int32_t((int64_t(W - 1) * 2048) / (int64_t(1) << s));
    const int32_t cy = int32_t((int64_t(H - 1) * 2048) / (int64_t(1) << s));
    const int64_t E = 2 * (int64_t(Wr) + Hr);
    const int64_t capCount = int64_t(Wr) * Hr;
    // Checked before anything is allocated: at 8 bytes a point, both possible list sizes have to
    // fit the 32-bit byte count.
    if (capCount * 8 > INT32_MAX || E * 8 > INT32_MAX) return MERR_NO_MEMORY;

    auto** pts = static_cast<int32_t**>(MMemAlloc_EX(pool, uint32_t(sizeof(int32_t*) * n)));
    auto* counts = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(sizeof(int32_t) * n)));
    auto* mm = pts && counts ? static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(sizeof(int32_t) * 2 * n)))
                             : nullptr;
    auto release = [&]() {
        if (pts)
            for (int32_t i = 0; i < n; ++i)
                if (pts[i]) MMemFree_EX(pool, pts[i]);
        if (pts) MMemFree_EX(pool, pts);
        if (counts) MMemFree_EX(pool, counts);
        if (mm) MMemFree_EX(pool, mm);
        pts = nullptr;
        counts = nullptr;
        mm = nullptr;
    };
    if (!mm) {
        YRN_LOG_AT(kModule, "no memory!");
        release();
        return MERR_NO_MEMORY;
    }
    // A null entry marks a frame not yet placed, and the inverted range lets the first point set
    // both ends.
    for (int32_t i = 0; i < n; ++i) {
        pts[i] = nullptr;
        counts[i] = 0;
        mm[2 * i] = kEmptyLo;
        mm[2 * i + 1] = kEmptyHi;
    }

    const PSMTargetPointersCircle& rings = ctx->targetRings;
    const int32_t ref = ctx->i32StartRow;
    auto near_ref = [&](int32_t r) { return r - ref <= 1 && ref - r <= 1; };
    auto row_ok = [&](int32_t r) { return ctx->ppi32RowLists[r] && ctx->pi32RowCounts[r] > 0; };

    // Step 5: the points of every frame.
    int32_t j = 0;
    for (int32_t r = 0; r <= last; ++r) {
        if (!row_ok(r)) continue;
        const int32_t len = ctx->pi32RowCounts[r];
        for (int32_t e = 0; e < len; ++e, ++j) {
            const int32_t f = ctx->ppi32RowLists[r][e];
            // A frame listed more than once is placed on its first appearance only.
            if (f < 0 || f >= n || pts[f]) continue;
            const int32_t ring = ctx->pFrameInfos[f].i32Ring;
            // A lone frame in the first or last ring may contain the pole, and then its extreme
            // lies inside the picture and not on its border. That is why all its pixels are
            // mapped.
            const bool cap = ring == r && (r == 0 || r == rings.i32RingCount - 1) && len == 1;
            const int64_t count = cap ? capCount : E;
            pts[f] = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(count * 8)));
            if (!pts[f]) {
                YRN_LOG_AT(kModule, "no memory!");
                release();
                return MERR_NO_MEMORY;
            }
            counts[f] = int32_t(count);
            const int32_t* m = ctx->pRecords[f].ai32FixedRotation;
            int32_t* out = pts[f];
            int32_t* ext = mm + 2 * f;
            int32_t k = 0;
            auto place = [&](int32_t px, int32_t py) {
                const PTMPoint in{int32_t(int64_t(px) * 4096 - cx), int32_t(int64_t(py) * 4096 - cy), fIn};
                PTMPoint o{0, 0, fIn};
                MLMFilm2PictureByMode(&o, &in, m, mode, ctx->i32Surface, vflag);
                MLMWrapLayoutPoint(ext, ext + 1, out + 2 * k, o.x, o.y, o.f, &params);
                ++k;
            };
            if (cap) {
                for (int32_t y = 0; y < Hr; ++y)
                    for (int32_t x = 0; x < Wr; ++x) place(x, y);
                // Skips the seam repair and the progress call below, which serve border outlines
                // only.
                continue;
            }
            for (int32_t x = 0; x < Wr; ++x) place(x, 0);
            for (int32_t y = 0; y < Hr; ++y) place(Wr - 1, y);
            for (int32_t x = Wr - 1; x >= 0; --x) place(x, Hr - 1);
            for (int32_t y = Hr - 1; y >= 0; --y) place(0, y);
            // A frame lying across the seam has wrapped points at both ends of the turn. With C =
            // 1000, Q is 750, and points at 980 and 20 give a range of 960.
            if (int64_t(ext[1]) - ext[0] > Q) {
                const bool oddRow = ring >= 0 && ring < rings.i32RingCount && rings.pi32Counts &&
                                    len != rings.pi32Counts[ring];
                // On a cylinder the low part moves up, so 980 and 20 become 980 and 1020. On a
                // sphere the high part moves down, giving -20 and 20, but only beside the
                // reference row or where the row's length differs from its ring's count; elsewhere
                // the wide range stays.
                if (cylinder) {
                    for (int32_t i = 0; i < k; ++i)
                        if (out[2 * i + axis] < C - Q) out[2 * i + axis] += C;
                    // Step 6 compares these ranges, so they have to be taken again from the
                    // shifted points.
                    extremes(out, k, axis, ext);
                } else if (near_ref(r) || oddRow) {
                    for (int32_t i = 0; i < k; ++i)
                        if (out[2 * i + axis] > Q) out[2 * i + axis] -= C;
                    extremes(out, k, axis, ext);
                }
            }
            if (ctx->fnProgress) {
                // Reports 0 to 10 in proportion to the entries visited. A non-zero answer stops
                // the run and is returned unchanged.
                const int32_t rc = ctx->fnProgress(int32_t((10 * int64_t(j)) / n), ctx->pUserData);
                if (rc != 0) {
                    release();
                    return rc;
                }
            }
        }
    }

    // Step 6: continuity across the seam.
    if (mode == YRN_PROJMODE_VERT_CYLINDER || (!cylinder && vflag))
        MLMUnwrapMosaicVertical(ctx, C, pts, counts, mm);
    else
        MLMUnwrapMosaicHorizontal(ctx, C, pts, counts, mm);
    // The ranges are not maintained past this point. Clearing the pointer keeps release from
    // freeing the array a second time.
    MMemFree_EX(pool, mm);
    mm = nullptr;

    // Step 8: regions and canvas.
    const int32_t M = 2 * (C >> 3);
    const int32_t upperRow = ref - rings.i32MiddleRing, lowerRow = ref + rings.i32MiddleRing;
    int64_t cl = kEmptyLo, ct = kEmptyLo, cr = kEmptyHi, cb = kEmptyHi;
    bool live[DRML_MAX_CAPTURES] = {};
    for (int32_t r = 0; r <= last; ++r) {
        if (!row_ok(r)) continue;
        for (int32_t e = 0; e < ctx->pi32RowCounts[r]; ++e) {
            const int32_t f = ctx->ppi32RowLists[r][e];
            // live marks frames that already have a rectangle, so a repeated listing does not
            // count twice.
            if (f < 0 || f >= n || !pts[f] || live[f]) continue;
            int32_t bx[2], by[2];
            extremes(pts[f], counts[f], 0, bx);
            extremes(pts[f], counts[f], 1, by);
            QimrRect& rc = regions[f].rcRect;
            // The rectangle starts on even coordinates with sides in multiples of 4 and ends past
            // the last point, which keeps later span indices in range.
            rc.left = bx[0] & ~1;
            rc.top = by[0] & ~1;
            rc.right = int32_t(int64_t(rc.left) + ((int64_t(bx[1]) + 4 - rc.left) & ~int64_t(3)));
            rc.bottom = int32_t(int64_t(rc.top) + ((int64_t(by[1]) + 4 - rc.top) & ~int64_t(3)));
            // Near the reference row a side longer than Q means that the frame could not be made
            // continuous. Its rectangle is zeroed, and it takes no part in the canvas or the scan
            // lines.
            if ((int64_t(rc.right) - rc.left > Q || int64_t(rc.bottom) - rc.top > Q) && near_ref(r)) {
                rc = QimrRect{0, 0, 0, 0};
                continue;
            }
            if (!vflag) {
                // The outermost rows reach at least a quarter turn from the equator, which gives
                // pole_cap room to fill. A rectangle already beyond that is not cut back.
                if (r == upperRow && rc.top > -M) rc.top = -M;
                if (r == lowerRow && rc.bottom < M) rc.bottom = M;
            } else {
                if (r == upperRow && rc.left > -M) rc.left = -M;
                if (r == lowerRow && rc.right < M) rc.right = M;
            }
            live[f] = true;
            cl = std::min<int64_t>(cl, rc.left);
            ct = std::min<int64_t>(ct, rc.top);
            cr = std::max<int64_t>(cr, rc.right);
            cb = std::max<int64_t>(cb, rc.bottom);
        }
    }
    // Step 9: even origin, sides in multiples of 16; no region at all leaves an empty canvas.
    if (cl < cr && ct < cb) {
        // With cl = -250 and cr = 751 the width of 1001 rounds up to 1008, so the canvas runs from
        // -250 to 758.
        const int64_t l = cl & ~int64_t(1), t = ct & ~int64_t(1);
        *canvas = QimrRect{int32_t(l), int32_t(t), zvt::sat_i32(double(l + ((cr - l + 15) & ~int64_t(15)))),
                           zvt::sat_i32(double(t + ((cb - t + 15) & ~int64_t(15))))};
    } else {
        *canvas = QimrRect{0, 0, 0, 0};
    }

    // Steps 10 and 11: scan lines, then the caps.
    for (int32_t r = 0; r <= last; ++r) {
        if (!row_ok(r)) continue;
        for (int32_t e = 0; e < ctx->pi32RowCounts[r]; ++e) {
            const int32_t f = ctx->ppi32RowLists[r][e];
            if (f < 0 || f >= n || !live[f]) continue;
            // Cleared on use, so a frame listed twice has its spans created once.
            live[f] = false;
            SRMScanRegion& reg = regions[f];
            const int32_t rc = YRN_MLMScanLines_oneimg(pts[f], counts[f], &reg, pool);
            if (rc != MERR_NONE) {
                // Frees the points and counts only; spans created for earlier frames stay in their
                // regions.
                release();
                return rc;
            }
            if (r != upperRow && r != lowerRow) continue;
            // The cap comes after the scan lines because it measures the spans they produced.
            // Should both outer rows be the same row, it is treated as the upper one.
            const QimrRect& q = reg.rcRect;
            const int32_t h = q.bottom - q.top, w = q.right - q.left;
            if (!vflag)
                pole_cap(reg.pRowSpans, h, q.left, q.right, C, r == upperRow, true, reg.pfColumnValues);
            else
                pole_cap(reg.pColSpans, w, q.top, q.bottom, C, r == upperRow, false, reg.pfColumnValues);
        }
    }
    // Step 12.
    for (int32_t f = 0; f < n; ++f) ctx->pRecords[f].rcProjected = regions[f].rcRect;
    release();
    return MERR_NONE;
}

}  // extern "C"
