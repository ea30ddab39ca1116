// The captures two places from the person: a foreground rotation chained from their inner
// neighbour and a band-shaped weight map; and face rectangles carried into the panorama through the
// same blend of rotations the projection uses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/fixed_point.h"
#include "zvt_compositing.h"
#include "zvt_face_detect.h"
#include "zvt_registration.h"

namespace {

// Extends the foreground treatment outward from capture 0, then uses the result to place faces in
// the panorama. Two entry points put the captures in order around capture 0, one by sorting angles
// and one from the first row list. Both call third_side for a capture two places away once its
// inner neighbour is in ctx->projectWeights, so the neighbour must be registered first. third_side
// writes the capture's foreground rotation into its record and may append a map to that list.
// YRN_HJTProjectFaceRect reads both back, and falls back to the global rotation alone for a
// capture without a usable entry.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTProjectWeights";

// The three codes of a family are treated alike. An orientation in neither family makes third_side
// mark no cell, so the capture gets a rotation but no map.
bool right_family(int32_t o) { return o == HVX_ORIENT_90 || o == HVX_ORIENT_60 || o == HVX_ORIENT_120; }
bool left_family(int32_t o) { return o == HVX_ORIENT_270 || o == HVX_ORIENT_240 || o == HVX_ORIENT_300; }

bool in_list(const ProjectWeightsList& l, int32_t id) {
    if (!l.pi32Ids) return false;
    for (int32_t i = 0; i < l.i32Count; ++i)
        if (l.pi32Ids[i] == id) return true;
    return false;
}

// The index returned addresses the parallel arrays of the list (maps, norms, widths, heights). The
// first match wins, so a second entry with the same id would not be seen here.
int32_t list_entry(const ProjectWeightsList& l, int32_t id) {
    if (!l.pi32Ids) return -1;
    for (int32_t i = 0; i < l.i32Count; ++i)
        if (l.pi32Ids[i] == id) return i;
    return -1;
}

// A negative maximum gives 0, which blocks every append; a maximum of 40 gives 32.
int32_t list_capacity(const DRML_Context* ctx) { return std::clamp(ctx->nMaxImageCount, 0, 32); }

// Largest face by area (strictly larger wins): index into the result, -1 when there is none.
int64_t face_area(const HVX_FaceRect& f) { return (int64_t(f.right) - f.left) * (int64_t(f.bottom) - f.top); }

// The area starts at -1, so an empty rectangle of area 0 can still be chosen, while one inverted
// on a single axis cannot. Of equal areas the first is kept.
int32_t largest_face(const HVX_FaceResult* r) {
    if (!r || !r->pFaceRect) return -1;
    int32_t best = -1;
    int64_t area = -1;
    for (int32_t i = 0; i < r->i32FaceNum; ++i) {
        const int64_t a = face_area(r->pFaceRect[i]);
        if (a > area) {
            area = a;
            best = i;
        }
    }
    return best;
}

// Keeps the orientation of r's largest face when that face is larger than any seen so far.
void keep_largest_orientation(const HVX_FaceResult* r, int64_t* best, int32_t* orient) {
    // best carries the record area from one call to the next, so the caller starts it at -1 and
    // passes the same variable for each capture. A larger face without orientation data resets the
    // result to unknown instead of keeping the orientation of a smaller face.
    const int32_t f = largest_face(r);
    if (f < 0) return;
    const int64_t a = face_area(r->pFaceRect[f]);
    if (a > *best) {
        *best = a;
        *orient = r->pi32FaceOrient ? r->pi32FaceOrient[f] : HVX_ORIENT_UNKNOWN;
    }
}

// The product is built in T and copied at the end, so D may be the same matrix as A or B.
void mul(MTMMatrix3& D, const MTMMatrix3& A, const MTMMatrix3& B) {
    MTMMatrix3 T{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += A.m[3 * i + k] * B.m[3 * k + j];
            T.m[3 * i + j] = s;
        }
    D = T;
}

// Writes straight into D, so D must not be A: the first swapped elements would be overwritten
// before they are read.
void transpose(MTMMatrix3& D, const MTMMatrix3& A) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) D.m[3 * i + j] = A.m[3 * j + i];
}

// One side of the person: capture k gets FG_q G_q^T G_k and, when its band holds cells, a weight
// map appended to the list. *built is the map (null when none); returns MERR_NONE or MERR_NO_MEMORY.
int32_t third_side(DRML_Context* ctx, int32_t k, int32_t q, bool leftSide, const HVX_FaceRect& F, int32_t O,
                   PoolHeader* pool, int32_t* handled, int16_t** built) {
    DRML_FrameRecord* rec = ctx->pRecords;
    MTMMatrix3 Gt, T;
    transpose(Gt, rec[q].mGlobalRotation);
    // FG_q G_q^T is the correction that takes the neighbour from its global to its foreground
    // rotation; applying it to G_k gives capture k the same correction. If the neighbour's two
    // rotations are equal, the correction is the identity and k keeps its global rotation.
    mul(T, rec[q].mForegroundRotation, Gt);
    mul(rec[k].mForegroundRotation, T, rec[k].mGlobalRotation);
    // The fixed-point copy is what the face projection reads, so it has to be refreshed with the
    // matrix. Both are stored before any map work, so the returns below leave the new rotation in
    // place.
    HJTMatrixToQ12(rec[k].ai32FixedForegroundRotation, rec[k].mForegroundRotation.m);

    const MLMLayoutCtx* m = ctx->pLayout;
    if (!m || !m->pScanRegions) return MERR_NONE;
    const QimrRect face{F.left, F.top, F.right, F.bottom};
    QimrRect Fd, S0, D;
    YRN_HJTRectDownsample(&face, &Fd, 2);
    YRN_HJTRectDownsample(&m->pScanRegions[0].rcRect, &S0, 2);
    // The face is measured from capture 0's region, so that region's halved left edge is added to
    // bring it onto the same axis as L. Only the left edge is used afterwards.
    Fd.left += S0.left;
    const SRMScanRegion& reg = m->pScanRegions[k];
    YRN_HJTRectDownsample(&reg.rcRect, &D, 2);
    const int32_t L = D.left, T0 = D.top, R = D.right, B = D.bottom;
    // The band is a third of the distance from the region's left edge to the face, in
    // half-resolution cells: a face at 400 and L = 100 give 100. A distance below 3 gives 0, and
    // no map is made.
    const int32_t band = std::max(0, Fd.left - L) / 3;
    if (band == 0 || R <= L || B <= T0) return MERR_NONE;
    const int32_t mw = R - L, mh = B - T0;
    const int64_t bytes = int64_t(mw) * mh * int64_t(sizeof(int16_t));
    // The size is computed in 64 bits, and a map over INT32_MAX bytes is handled like a failed
    // allocation, so the cast to uint32_t cannot truncate.
    int16_t* map = bytes <= INT32_MAX ? static_cast<int16_t*>(MMemAlloc_EX(pool, uint32_t(bytes))) : nullptr;
    if (!map) {
        YRN_LOG_AT(kModule, "no memory");
        return MERR_NO_MEMORY;
    }
    std::memset(map, 0, size_t(bytes));
    bool marked = false;
    const int32_t regionRows = reg.rcRect.bottom - reg.rcRect.top;
    // Takes panorama cells at half resolution and makes them relative to the map. The strict lower
    // bounds leave column 0 and row 0 unmarked, and columns beyond band are dropped whichever way
    // the row was walked.
    auto mark = [&](int64_t x, int32_t y) {
        const int64_t cx = x - L, cy = int64_t(y) - T0;
        if (0 < cx && cx < mw && cx <= band && 0 < cy && cy < mh) {
            map[cy * mw + cx] = 1;
            marked = true;
        }
    };
    // Row spans are stored per full-resolution row, hence the doubled index and the halved span
    // ends. With band = 100 and d = 10, the left family tries at most 90 cells rightward from the
    // span start, the right family at most 110 leftward from the span end.
    auto row = [&](int32_t y, int32_t d) {
        const int64_t ri = 2 * (int64_t(y) - T0);
        if (!reg.pRowSpans || ri < 0 || ri >= regionRows) return;
        const SRMSpan s = reg.pRowSpans[ri];
        if (left_family(O)) {
            const int64_t xs = std::max<int64_t>(s.a / 2, L);
            for (int64_t x = xs; x < xs + band - d && x - L < mw; ++x) mark(x, y);
        } else if (right_family(O)) {
            const int64_t xs = std::min<int64_t>(s.b / 2, int64_t(R) - 1);
            for (int64_t x = xs; x > xs - band - d && x - L >= 0; --x) mark(x, y);
        }
    };
    // d is the distance from the starting edge, which is the bottom row for the left side and the
    // top row for the right. Rows that fall outside the region when band exceeds its height are
    // rejected in row.
    if (leftSide)
        for (int32_t y = B - 1; y >= B - band + 1; --y) row(y, B - 1 - y);
    else
        for (int32_t y = T0; y <= T0 + band - 1; ++y) row(y, y - T0);
    ProjectWeightsList& list = ctx->projectWeights;
    // The list's arrays end at the capture count (ids) and at 32 (the rest): a full list keeps the
    // capture on its rotation alone.
    if (!marked || !list.pi32Ids || !list.ppi16Maps || list.i32Count >= list_capacity(ctx)) {
        // The list takes ownership of the map only when it is appended, so here it must be
        // released. *handled stays 0 although the rotation has been set.
        MMemFree_EX(pool, map);
        return MERR_NONE;
    }
    // The map's own size: the band map is mw x mh cells.
    const int32_t D2 = manhattan_dist(map, mw, mw, mh, 1);
    int32_t norm = D2;
    // Caps the distances at the map height and uses that as the norm, so weights reach 1 sooner:
    // with mh = 120 and D2 = 300, a cell of 200 becomes 120 and its weight 120 / 120 = 1.
    if (mh <= D2) {
        for (int64_t i = 0; i < int64_t(mw) * mh; ++i)
            if (map[i] > mh) map[i] = int16_t(mh);
        norm = mh;
    }
    const int32_t n = list.i32Count;
    list.pi32Ids[n] = k;
    list.ppi16Maps[n] = map;
    if (list.pi32Norms) list.pi32Norms[n] = norm;
    if (list.pi32Widths) list.pi32Widths[n] = mw;
    if (list.pi32Heights) list.pi32Heights[n] = mh;
    // The count is raised last, once all the parallel arrays hold their values for slot n.
    list.i32Count = n + 1;
    *handled = 1;
    *built = map;
    return MERR_NONE;
}

double load(const double* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

extern "C" {

// Decides whether the newest capture k lies two places from capture 0 among captures 0 to k.
// *handled becomes 1 only when a map was added to the list; a result of 0 with MERR_NONE can still
// mean that the foreground rotation was written.
int32_t YRN_ThirdImgProWeight(DRML_Context* ctx, int32_t k, int32_t* handled, int16_t** pMap, PoolHeader* pool) {
    if (handled) *handled = 0;
    if (pMap) *pMap = nullptr;
    if (!ctx || !handled || !pMap || !ctx->pRecords || k < 0 || k >= DRML_MAX_CAPTURES) return MERR_INVALID_PARAM;
    const int32_t n = k + 1;
    // Angles live in a pool block that may be only 4-aligned: they are copied in and out.
    auto* angles = static_cast<unsigned char*>(MMemAlloc_EX(pool, uint32_t(n * sizeof(double))));
    auto* order = angles ? static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(n * sizeof(int32_t)))) : nullptr;
    if (!order) {
        if (angles) MMemFree_EX(pool, angles);
        YRN_LOG_AT(kModule, "no memory");
        return MERR_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        const double a = YRN_CalTheta(ctx->pRecords[i].mGlobalRotation.m, ctx->fFocalLength, ctx->i32VerticalFlag);
        std::memcpy(angles + i * sizeof(double), &a, sizeof a);
        order[i] = i;
    }
    // Bubble sort by angle that moves the capture ids in step; equal angles keep capture order.
    // For example, angles 0, -20, -40 for captures 0, 1, 2 give order 2, 1, 0 and p = 2, so with k
    // = 2 the left side is handled with capture 1 as the neighbour.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j + 1 < n - i; ++j) {
            double* pa = reinterpret_cast<double*>(angles + j * sizeof(double));
            double* pb = reinterpret_cast<double*>(angles + (j + 1) * sizeof(double));
            const double a = load(pa), b = load(pb);
            if (a > b) {
                std::memcpy(pa, &b, sizeof b);
                std::memcpy(pb, &a, sizeof a);
                std::swap(order[j], order[j + 1]);
            }
        }
    int32_t p = 0;
    for (int32_t i = 0; i < n; ++i)
        if (order[i] == 0) p = i;
    int32_t O = HVX_ORIENT_UNKNOWN;
    int64_t best = -1;
    for (int32_t i = 0; i < n; ++i) {
        keep_largest_orientation(ctx->pRecords[i].pFaceResult, &best, &O);
    }
    const HVX_FaceResult* r0 = ctx->pRecords[0].pFaceResult;
    const int32_t f0 = largest_face(r0);
    int32_t rc = MERR_NONE;
    int16_t* built = nullptr;
    // order is a permutation, so k cannot be both two places before and two places after capture
    // 0: at most one of the two calls below runs, and built is not overwritten.
    if (f0 >= 0) {
        const HVX_FaceRect F = r0->pFaceRect[f0];
        const ProjectWeightsList& list = ctx->projectWeights;
        if (p >= 2 && in_list(list, order[p - 1]) && order[p - 2] == k)
            rc = third_side(ctx, k, order[p - 1], true, F, O, pool, handled, &built);
        if (rc == MERR_NONE && p + 2 < n && in_list(list, order[p + 1]) && order[p + 2] == k)
            rc = third_side(ctx, k, order[p + 1], false, F, O, ctx->pWorkPool, handled, &built);
    }
    MMemFree_EX(pool, order);
    MMemFree_EX(pool, angles);
    if (rc != MERR_NONE) {
        *handled = 0;
        return rc;
    }
    *pMap = built;
    return MERR_NONE;
}

// Does the same chaining from the finished first row and the second face results, and may handle
// both sides in one call.
int32_t YRN_GetThirdImgForeRotation(MLMLayoutCtx* m) {
    if (!m || !m->pContext) return MERR_NONE;
    DRML_Context* ctx = m->pContext;
    if (!ctx->pRecords || !ctx->ppi32RowLists || !ctx->pi32RowCounts || !ctx->ppi32RowLists[0]) return MERR_NONE;
    const int32_t* order = ctx->ppi32RowLists[0];
    const int32_t n = std::clamp(ctx->pi32RowCounts[0], 0, DRML_MAX_CAPTURES);
    int32_t p = -1;
    for (int32_t i = 0; i < n; ++i)
        if (order[i] == 0) p = i;
    if (p < 0) return MERR_NONE;
    int32_t O = HVX_ORIENT_UNKNOWN;
    int64_t best = -1;
    // Every id in the row is range-checked here, before third_side uses any of them as a record
    // index.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = order[i];
        if (c < 0 || c >= DRML_MAX_CAPTURES) return MERR_NONE;
        keep_largest_orientation(ctx->pRecords[c].pSecondFaceResult, &best, &O);
    }
    const HVX_FaceResult* r0 = ctx->pRecords[0].pSecondFaceResult;
    const int32_t f0 = largest_face(r0);
    if (f0 < 0) return MERR_NONE;
    const HVX_FaceRect F = r0->pFaceRect[f0];
    int32_t handled = 0;
    int16_t* built = nullptr;
    const ProjectWeightsList& list = ctx->projectWeights;
    if (p >= 2 && in_list(list, order[p - 1]))
        third_side(ctx, order[p - 2], order[p - 1], true, F, O, ctx->pWorkPool, &handled, &built);
    if (p + 2 < n && in_list(list, order[p + 1]))
        third_side(ctx, order[p + 2], order[p + 1], false, F, O, ctx->pWorkPool, &handled, &built);
    return MERR_NONE;
}

QimrRect* YRN_HJTProjectFaceRect(QimrRect* out, MLMLayoutCtx* m, const QimrRect* face, int32_t k) {
    if (!out) return out;
    *out = QimrRect{};
    if (!m || !face || !m->pContext || !m->pScanRegions || !m->pContext->pRecords || k < 0 || k >= DRML_MAX_CAPTURES)
        return out;
    const DRML_Context* ctx = m->pContext;
    const DRML_FrameRecord& rec = ctx->pRecords[k];
    const QimrRect S = m->pScanRegions[k].rcRect;
    const double f = ctx->fFocalLength;
    // Length of a full turn in panorama pixels, 2 pi f: about 6283 for f = 1000. Positions that
    // differ by C are the same direction.
    const int64_t C = zvt::sat_i32(0.5 + 2.0 * std::numbers::pi * f);
    const int32_t fq = zvt::sat_i32(f * 4096.0);
    const int32_t W = ctx->i32Width, H = ctx->i32Height;
    const int32_t mode = ctx->i32ProjectionMode, surface = ctx->i32Surface;
    const int32_t vert = ctx->i32VerticalFlag;
    // Image centre (W - 1) / 2 in Q12: for W = 1921 it is 960 * 4096 = 1920 * 2048.
    const int64_t cx = int64_t(W - 1) * 2048, cy = int64_t(H - 1) * 2048;
    const int32_t corner[4][2] = {{face->left, face->top}, {face->right, face->top}, {face->right, face->bottom},
                                  {face->left, face->bottom}};
    const int axis = vert ? 1 : 0;

    // Projects the four corners with one rotation and rounds Q12 to whole pixels. The second loop
    // then moves each corner by a turn when that brings it closer to the one before, so a face
    // across the seam stays narrow: with C = 6283, a corner at 20 after one at 6200 becomes 6303.
    auto map_corners = [&](const int32_t* q, int64_t pts[4][2]) {
        PTMPoint o{0, 0, fq};
        for (int i = 0; i < 4; ++i) {
            const PTMPoint in{zvt::sat_i32(double(int64_t(corner[i][0]) * 4096 - cx)),
                              zvt::sat_i32(double(int64_t(corner[i][1]) * 4096 - cy)), fq};
            HJTMapFilm2PictureByMode(&o, &in, q, mode, surface, vert);
            pts[i][0] = (int64_t(o.x) + 2048) >> 12;
            pts[i][1] = (int64_t(o.y) + 2048) >> 12;
        }
        for (int i = 1; i < 4; ++i) {
            const int64_t p = pts[i - 1][axis];
            int64_t& c = pts[i][axis];
            if (std::llabs(c - p) > std::llabs(p - (c + C)))
                c += C;
            else if (std::llabs(c - p) > std::llabs(p - c + C))
                c -= C;
        }
    };
    const int64_t s0 = vert ? S.top : S.left, s1 = vert ? S.bottom : S.right;
    // Finds the turn that puts the middle of corners 1 and 2 strictly inside the region. With C =
    // 6283, a region from 6000 to 7000 and a mean of 300, j = 1 gives 6583. The caller chooses
    // what a miss returns.
    auto first_inside = [&](int64_t pts[4][2], int64_t none) {
        const int64_t mean = (pts[1][axis] + pts[2][axis]) / 2;
        for (int64_t j = -2; j <= 2; ++j)
            if (s0 < mean + j * C && mean + j * C < s1) return j;
        return none;
    };
    auto shift = [&](int64_t pts[4][2], int64_t j) {
        for (int i = 0; i < 4; ++i) pts[i][axis] += j * C;
    };
    auto bound = [&](const int64_t pts[4][2], int64_t ox, int64_t oy) {
        int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
        for (int i = 0; i < 4; ++i) {
            l = std::min(l, pts[i][0]);
            r = std::max(r, pts[i][0]);
            t = std::min(t, pts[i][1]);
            b = std::max(b, pts[i][1]);
        }
        auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        return QimrRect{c32(l - ox), c32(t - oy), c32(r - ox), c32(b - oy)};
    };

    const ProjectWeightsList& list = ctx->projectWeights;
    const int32_t e = list_entry(list, k);
    const int16_t* M = e >= 0 && list.ppi16Maps ? list.ppi16Maps[e] : nullptr;
    const int32_t N = M && list.pi32Norms ? list.pi32Norms[e] : 0;
    const int32_t mw = M && list.pi32Widths ? list.pi32Widths[e] : 0;
    const int32_t mh = M && list.pi32Heights ? list.pi32Heights[e] : 0;
    // A map without a norm (every cell marked) or without cells carries no weights: no entry.
    if (!M || N == 0 || mw < 1 || mh < 1) {
        int64_t g[4][2];
        map_corners(rec.ai32FixedRotation, g);
        shift(g, first_inside(g, 3));
        *out = bound(g, S.left, S.top);
        return out;
    }
    int64_t g[4][2], fg[4][2];
    map_corners(rec.ai32FixedRotation, g);
    map_corners(rec.ai32FixedForegroundRotation, fg);
    // set points at the arrays themselves, so the shift changes g and fg in place. Each is aligned
    // on its own, since the two rotations may land on different sides of the seam. The vertical
    // case takes the turn nearest the region's centre and prefers no shift on a tie.
    for (auto* set : {g, fg}) {
        int64_t j = 0;
        if (vert) {
            const int64_t centre = (int64_t(S.top) + S.bottom) / 2;
            const int64_t mean = (set[1][1] + set[2][1]) / 2;
            int64_t bestD = std::llabs(mean - centre);
            for (int64_t c = -2; c <= 2; ++c) {
                const int64_t d = std::llabs(mean + c * C - centre);
                if (d < bestD) {
                    bestD = d;
                    j = c;
                }
            }
        } else {
            j = first_inside(set, 0);
        }
        shift(set, j);
    }
    int64_t res[4][2] = {};
    // The blend is defined from panorama to picture, so it is inverted by search: every pixel in
    // the box spanned by a corner's two projections is mapped back, and the one landing nearest
    // the source corner wins. The cost grows with the gap between the rotations; where they agree
    // the box is a single pixel.
    for (int i = 0; i < 4; ++i) {
        const int64_t x0 = std::min(g[i][0], fg[i][0]), x1 = std::max(g[i][0], fg[i][0]);
        const int64_t y0 = std::min(g[i][1], fg[i][1]), y1 = std::max(g[i][1], fg[i][1]);
        int64_t bestD = 50000;
        bool found = false;
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
                // The map has one cell per 2 x 2 pixels of the region; positions outside it use
                // the nearest edge cell.
                const int64_t my = std::min<int64_t>(std::max<int64_t>(y - S.top, 0) / 2, mh - 1);
                const int64_t mx = std::min<int64_t>(std::max<int64_t>(x - S.left, 0) / 2, mw - 1);
                const double t = double(M[my * mw + mx]) / N;
                const PTMPoint in{zvt::sat_i32(double(x) * 4096.0), zvt::sat_i32(double(y) * 4096.0), fq};
                PTMPoint a{0, 0, fq}, b{0, 0, fq};
                if (!HJTMapPicture2FilmByMode(&a, &in, rec.ai32FixedRotation, mode, surface, vert) ||
                    !HJTMapPicture2FilmByMode(&b, &in, rec.ai32FixedForegroundRotation, mode, surface, vert))
                    continue;
                // Weight t goes to the global rotation and 1 - t to the foreground one. A cell of
                // 30 with norm 120 gives t = 0.25, so film positions 100 and 108 blend to 25 + 81
                // = 106.
                const int64_t bx = int64_t(t * a.x + (1 - t) * b.x), by = int64_t(t * a.y + (1 - t) * b.y);
                const int64_t px = (bx + 2048 * int64_t(W - 1)) >> 12, py = (by + 2048 * int64_t(H - 1)) >> 12;
                if (px < 0 || px >= W || py < 0 || py >= H) continue;
                const int64_t d = std::llabs(px - corner[i][0]) + std::llabs(py - corner[i][1]);
                if (d < bestD) {
                    bestD = d;
                    // Stored relative to the region and held at 0 or above, which is why the final
                    // bound subtracts no origin.
                    res[i][0] = std::max<int64_t>(x - S.left, 0);
                    res[i][1] = std::max<int64_t>(y - S.top, 0);
                    found = true;
                }
            }
        if (!found) res[i][0] = res[i][1] = 0;
    }
    *out = bound(res, 0, 0);
    return out;
}

}  // extern "C"
