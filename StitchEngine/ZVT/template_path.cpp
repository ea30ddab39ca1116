// Template path of the pairwise match: grid corners of capture B inside the predicted overlap, cut
// out as 8x8 templates and searched in capture A near their predicted place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/rotation_model_internal.h"
#include "platform/fixed_point.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

// Finds matching point pairs between captures A and B at one pyramid level and leaves them in B's
// frame record. The coarse and by-offset runs share offset_run, which predicts a shift, sets the
// overlap rects and searches near the prediction. The RANSAC run instead reads the overlap rect
// and relative rotation already stored in B's record, so these must be in place before it is
// called. Each run picks corners in B, cuts templates and searches A for them. When corners or
// matches are too few, three made-up points take their place; the return value is 0 either way.
constexpr int32_t kMaxCandidates = 80;
// Both the size of the callers' corner arrays and the maximum they pass to the detector; the two
// must stay equal.
constexpr int32_t kMaxCorners = 20;
// Start value for the minimum search, above any real cost: 64 pixels differing by at most 510 give
// 32640.
constexpr uint32_t kNoCost = (1u << 28) - 1;
// A mean difference of 45 grey levels over the 64 template pixels.
constexpr uint32_t kWorstCost = 2880;

template <typename T>
T* pool_array(PoolHeader* pool, uint64_t n) {
    // An empty request still gets one element, so null means failure only. The memory is not
    // cleared here.
    if (n == 0) n = 1;
    if (n * sizeof(T) > UINT32_MAX) return nullptr;
    return static_cast<T*>(MMemAlloc_EX(pool, uint32_t(n * sizeof(T))));
}

// Accepts null so that error paths can release two blocks without asking which allocation failed.
void pool_release(PoolHeader* pool, void* p) {
    if (p) MMemFree_EX(pool, p);
}

// rect within the image; false when nothing is left.
bool clip_to(const QimrImage* img, const QimrRect* rect, QimrRect* out) {
    // A null rect stands for the whole image. Right and bottom are exclusive.
    QimrRect r = rect ? *rect : QimrRect{0, 0, img->i32Width, img->i32Height};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, img->i32Width);
    r.bottom = std::min(r.bottom, img->i32Height);
    *out = r;
    return r.left < r.right && r.top < r.bottom;
}

// c is the corner measure; x and y count from the clipped rect's corner, not from the image's.
struct Candidate {
    int32_t c, x, y;
};

// The two images of one level with their centres and the focal length, all in pixels of that
// level.
struct Level {
    QimrImage* a = nullptr;
    QimrImage* b = nullptr;
    double cxA = 0, cyA = 0, cxB = 0, cyB = 0, f = 0;
};

// Fails on a missing pyramid, level or luma plane. The cap on level also keeps the later shifts by
// level small.
bool level_images(DRML_Context* ctx, int32_t A, int32_t B, int32_t level, Level* lv) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || A < 0 || B < 0 || A >= DRML_MAX_CAPTURES ||
        B >= DRML_MAX_CAPTURES || level < 0 || level > 16)
        return false;
    QimrPyramid pa = ctx->pRecords[A].pPyramid, pb = ctx->pRecords[B].pPyramid;
    if (!pa || !pb || !pa[level] || !pb[level] || !pa[level]->ppu8Plane[0] || !pb[level]->ppu8Plane[0]) return false;
    lv->a = pa[level];
    lv->b = pb[level];
    // The centre lies between pixels when the size is even: width 320 gives 159.5.
    lv->cxA = (lv->a->i32Width - 1) / 2.0;
    lv->cyA = (lv->a->i32Height - 1) / 2.0;
    lv->cxB = (lv->b->i32Width - 1) / 2.0;
    lv->cyB = (lv->b->i32Height - 1) / 2.0;
    // The focal length halves with each level: 1000 becomes 250 at level 2.
    lv->f = std::ldexp(ctx->fFocalLength, -level);
    return true;
}

// 8x8 template around (x, y) of B's luma; false when it would leave the image.
bool cut_template(const QimrImage* img, int32_t x, int32_t y, uint8_t t[64]) {
    // The template covers x - 4 to x + 3, so x + 4 may equal the width: at width 100, x may run
    // from 4 to 96.
    if (x - 4 < 0 || y - 4 < 0 || x + 4 > img->i32Width || y + 4 > img->i32Height) return false;
    for (int32_t r = 0; r < 8; ++r)
        std::memcpy(t + 8 * r, img->ppu8Plane[0] + size_t(y - 4 + r) * img->pi32Pitch[0] + (x - 4), 8);
    return true;
}

// Rounds down to an even number, for negatives too: 7 becomes 6 and -3 becomes -4.
int32_t lowest_bit_cleared(int32_t v) { return int32_t(uint32_t(v) & ~1u); }

// Sizes are stored in full-size units by shifting the level's size back up: 160 at level 2 is
// stored as 640.
void set_frame_size(DRML_FrameRecord& rec, const Level& lv, int32_t level) {
    rec.ai32FrameSize[0] = lv.a->i32Width << level;
    rec.ai32FrameSize[1] = lv.a->i32Height << level;
    rec.ai32FrameSize[2] = lv.b->i32Width << level;
    rec.ai32FrameSize[3] = lv.b->i32Height << level;
}

// Divides a rect's sides by 2^level toward zero.
QimrRect scaled_down(const QimrRect& r, int32_t level) {
    const int32_t d = 1 << level;
    return {r.left / d, r.top / d, r.right / d, r.bottom / d};
}

// Rects that do not overlap give left >= right or top >= bottom; the caller or clip_to has to
// catch that.
QimrRect intersect(const QimrRect& a, const QimrRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool list_collinear(const QimrPoint* p, int32_t n) { return YRN_RMMIsCoLine(n, p) != 0; }

// Predicted full-size shift of B in A from the frame infos (lowest bits cleared).
void predicted_shift(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir, int32_t* dx, int32_t* dy) {
    const DRML_FrameInfo& a = ctx->pFrameInfos[A];
    const DRML_FrameInfo& b = ctx->pFrameInfos[B];
    int32_t ax, ay, bx, by;
    if (ctx->bVert) {
        ax = a.ai32Position[0];
        bx = b.ai32Position[0];
        // With bVert, dir selects the second position along y. In the other branch it is dir 0
        // that selects the second position, along x.
        ay = dir ? a.ai32SecondPosition[1] : a.ai32Position[1];
        by = dir ? b.ai32SecondPosition[1] : b.ai32Position[1];
    } else {
        ay = a.ai32Position[1];
        by = b.ai32Position[1];
        ax = dir ? a.ai32Position[0] : a.ai32SecondPosition[0];
        bx = dir ? b.ai32Position[0] : b.ai32SecondPosition[0];
    }
    // The two modes differ in sign and scale. With the select flag the shift is b - a, unscaled;
    // without it, it is a - b scaled from the second width to the full one. Positions 110 and 10
    // with widths 1280 and 320 give 100 * 4 = 400.
    if (ctx->i32SelectFlag) {
        *dx = lowest_bit_cleared(zvt::clamp_i32(int64_t(bx) - ax));
        *dy = lowest_bit_cleared(zvt::clamp_i32(int64_t(by) - ay));
    } else {
        // Without a second width there is no scale to predict with.
        const double s = ctx->i32SecondWidth > 0 ? double(ctx->i32Width) / ctx->i32SecondWidth : 0.0;
        *dx = lowest_bit_cleared(zvt::sat_i32(double(int64_t(ax) - bx) * s));
        *dy = lowest_bit_cleared(zvt::sat_i32(double(int64_t(ay) - by) * s));
    }
}

}  // namespace

extern "C" {

// Writes up to `maximum` corners to out, strongest first and in image coordinates, and returns
// their number. Bad input, a tiny rect and lack of memory all return 0, so callers cannot tell
// them from "no corners".
int32_t YRN_CDMCornerDetectRun(QimrPoint* out, QimrImage* image, const QimrRect* rect, int32_t maximum,
                               PoolHeader* pool) {
    if (!out || !image || !image->ppu8Plane[0] || maximum <= 0) return 0;
    QimrRect r;
    if (!clip_to(image, rect, &r)) return 0;
    const int32_t W = r.right - r.left, H = r.bottom - r.top;
    const int32_t m = std::min(W, H);
    // Minimum spacing between corners, growing with the rect's shorter side: 79 gives 4, 200 gives
    // 10, and 660 or more gives 32.
    const int32_t s = m >= 660 ? 32 : (m >= 80 ? m / 20 : 4);
    if (int64_t(W) * H <= 64) return 0;
    const uint64_t n = uint64_t(W) * H;
    int32_t* S = pool_array<int32_t>(pool, n);
    int16_t* C = pool_array<int16_t>(pool, n);
    if (!S || !C) {
        pool_release(pool, S);
        pool_release(pool, C);
        return 0;
    }
    const uint8_t* base = image->ppu8Plane[0];
    const int32_t pitch = image->pi32Pitch[0];
    // Rows [1 2 1] / 4, ends (3 p0 + p1) / 4; then columns the same way.
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = base + size_t(r.top + y) * pitch + r.left;
        int32_t* o = S + size_t(y) * W;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t l = row[x > 0 ? x - 1 : x], c = row[x], rr = row[x + 1 < W ? x + 1 : x];
            o[x] = (l + 2 * c + rr) / 4;
        }
    }
    {
        // The columns are smoothed in place, so prev keeps the upper row as it was before being
        // overwritten. At y = 0 prev is row 0 itself, which repeats the edge.
        std::vector<int32_t> prev(S, S + W), cur(W);
        for (int32_t y = 0; y < H; ++y) {
            int32_t* row = S + size_t(y) * W;
            std::copy(row, row + W, cur.begin());
            const int32_t* below = y + 1 < H ? row + W : row;
            for (int32_t x = 0; x < W; ++x) row[x] = (prev[x] + 2 * cur[x] + below[x]) / 4;
            prev.swap(cur);
        }
    }
    std::memset(C, 0, size_t(n) * sizeof(int16_t));
    int32_t cmax = 0;
    for (int32_t y = 1; y < H - 1; ++y)
        for (int32_t x = 1; x < W - 1; ++x) {
            auto at = [&](int32_t xx, int32_t yy) { return int64_t(S[size_t(yy) * W + xx]); };
            const int64_t Ix = at(x + 1, y) - at(x - 1, y), Iy = at(x, y + 1) - at(x, y - 1);
            const int64_t Ixx = at(x - 1, y) + at(x + 1, y) - 2 * at(x, y);
            const int64_t Iyy = at(x, y - 1) + at(x, y + 1) - 2 * at(x, y);
            const int64_t Ixy = at(x - 1, y - 1) + at(x + 1, y + 1) - at(x + 1, y - 1) - at(x - 1, y + 1);
            // Weighs the curvature along each axis by the gradient of the other, so a straight
            // upright or level edge scores 0 while a bend scores high. With Ix = Iy = 10, Ixx =
            // Iyy = -20 and Ixy = 5 the numerator is 2000 + 2000 - 1000 = 3000.
            const int64_t num = Iy * Iy * std::llabs(Ixx) + Ix * Ix * std::llabs(Iyy) -
                                2 * std::llabs(Ix) * std::llabs(Iy) * std::llabs(Ixy);
            // The added 1 keeps the divisor above zero on flat ground. The example above gives
            // 3000 / 201 = 14.
            const int64_t c = num / (Ix * Ix + Iy * Iy + 1);
            C[size_t(y) * W + x] = int16_t(std::clamp<int64_t>(c, INT16_MIN, INT16_MAX));
            cmax = std::max<int32_t>(cmax, C[size_t(y) * W + x]);
        }
    // A candidate needs more than about a twentieth of the strongest measure: cmax 200 gives 11.
    // The result is at least 1, so flat pixels never qualify.
    const int32_t T0 = cmax / 20 + 1;
    // Bin 0 stands for T0 and the last bin for cmax, so no candidate can index outside. An
    // all-flat rect still gets one bin.
    const int32_t bins = std::max(cmax - T0 + 1, 1);
    int32_t* hist = pool_array<int32_t>(pool, uint64_t(bins));
    if (!hist) {
        pool_release(pool, S);
        pool_release(pool, C);
        return 0;
    }
    std::memset(hist, 0, size_t(bins) * sizeof(int32_t));
    int32_t total = 0;
    auto cAt = [&](int32_t x, int32_t y) { return int32_t(C[size_t(y) * W + x]); };
    auto is_candidate = [&](int32_t x, int32_t y) {
        const int32_t c = cAt(x, y);
        if (c < T0) return false;
        const int32_t L = cAt(x - 1, y), R = cAt(x + 1, y), U = cAt(x, y - 1), D = cAt(x, y + 1);
        // A tie with the right, upper or lower neighbour counts only if c beats the neighbours
        // tested before it, so the middle of a flat run is rejected. Equal neighbours can still
        // both pass; the spacing test below thins them.
        return c >= L && (c > R || (c == R && c > L)) && (c > U || (c == U && c > L && c > R)) &&
               (c > D || (c == D && c > L && c > R && c > U));
    };
    // Starts two pixels in because the outermost ring has no measure and the four neighbours are
    // read.
    for (int32_t y = 2; y < H - 2; ++y)
        for (int32_t x = 2; x < W - 2; ++x)
            if (is_candidate(x, y)) {
                ++hist[cAt(x, y) - T0];
                ++total;
            }
    int32_t T1 = T0;
    if (total > kMaxCandidates) {
        int32_t sum = 0;
        // Walks down from the strongest bin until the sum passes 80. That bin is kept whole, so a
        // few more can remain: bins of 50, 25 and 10 give sums 50, 75 and 85, and all 85 stay.
        for (int32_t b = bins - 1; b >= 0; --b) {
            sum += hist[b];
            if (sum > kMaxCandidates) {
                T1 = T0 + b;
                break;
            }
        }
    }
    int32_t result = 0;
    if (total > 0) {
        std::vector<Candidate> cand;
        for (int32_t y = 2; y < H - 2; ++y)
            for (int32_t x = 2; x < W - 2; ++x)
                if (cAt(x, y) >= T1 && is_candidate(x, y)) cand.push_back({cAt(x, y), x, y});
        // A stable sort keeps equal measures in scan order, so the same image gives the same
        // corners.
        std::stable_sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) { return a.c > b.c; });
        for (const Candidate& c : cand) {
            if (result >= maximum) break;
            bool near = false;
            // Greedy thinning: a weaker corner is dropped when it lies within s of an accepted one
            // on both axes. At s = 10 an offset of (10, 10) is dropped and (11, 0) kept.
            for (int32_t k = 0; k < result && !near; ++k)
                near = std::abs(out[k].x - (c.x + r.left)) <= s && std::abs(out[k].y - (c.y + r.top)) <= s;
            if (!near) out[result++] = {c.x + r.left, c.y + r.top};
        }
    }
    pool_release(pool, hist);
    pool_release(pool, S);
    pool_release(pool, C);
    return result;
}

// On entry point is the predicted place, on success the centre of the matched window. Returns the
// template's standard deviation, not a match score; 0 for unusable arguments or too small a rect,
// and -1 for a flat template, lack of memory, no match or too high a cost.
double YRN_TMMTemplateMatchRun(QimrPoint* point, QimrImage* image, const uint8_t tmpl[64], const QimrRect* rect,
                               PoolHeader* pool) {
    if (!point || !image || !image->ppu8Plane[0] || !tmpl || !rect) return 0.0;
    QimrRect r;
    if (!clip_to(image, rect, &r) || r.right - r.left <= 7 || r.bottom - r.top <= 7) return 0.0;
    int32_t sumT = 0;
    for (int32_t i = 0; i < 64; ++i) sumT += tmpl[i];
    const int32_t mt = (sumT + 32) >> 6;
    int32_t tp[64];
    int64_t sq = 0;
    for (int32_t i = 0; i < 64; ++i) {
        tp[i] = tmpl[i] - mt;
        sq += int64_t(tp[i]) * tp[i];
    }
    const double v = double(sq) / 64;
    // A variance below 64 means a standard deviation under 8, too flat to place. A successful
    // return is therefore at least 8.
    if (v < 64) return -1.0;
    // Number of window positions per axis: a search rect 58 wide holds 51.
    const int32_t nx = r.right - r.left - 7, ny = r.bottom - r.top - 7;
    const uint64_t windows = uint64_t(nx) * ny;
    uint32_t* cost = pool_array<uint32_t>(pool, windows);
    uint8_t* varOk = pool_array<uint8_t>(pool, windows);
    if (!cost || !varOk) {
        pool_release(pool, cost);
        pool_release(pool, varOk);
        return -1.0;
    }
    const uint8_t* base = image->ppu8Plane[0];
    const int32_t pitch = image->pi32Pitch[0];
    uint32_t cmin = kNoCost;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t x0 = r.left + i, y0 = r.top + j;
            int32_t sum = 0, sum2 = 0;
            for (int32_t yy = 0; yy < 8; ++yy) {
                const uint8_t* row = base + size_t(y0 + yy) * pitch + x0;
                for (int32_t xx = 0; xx < 8; ++xx) {
                    sum += row[xx];
                    sum2 += row[xx] * row[xx];
                }
            }
            const int32_t mw = (sum + 32) >> 6;
            // Variance of the window, as mean square minus squared mean, both rounded to whole
            // numbers.
            const double sigma = double((sum2 + 32) >> 6) - double(mw) * mw;
            uint32_t c = 0;
            for (int32_t yy = 0; yy < 8; ++yy) {
                const uint8_t* row = base + size_t(y0 + yy) * pitch + x0;
                // Both sides have their mean removed, so a uniform brightness difference between
                // the captures costs nothing.
                for (int32_t xx = 0; xx < 8; ++xx) c += uint32_t(std::abs((row[xx] - mw) - tp[yy * 8 + xx]));
            }
            cost[size_t(j) * nx + i] = c;
            varOk[size_t(j) * nx + i] = sigma >= 64 ? 1 : 0;
            // Zero costs are left out of the minimum: otherwise the bound would be 0, and the
            // strict comparison below would turn down even the exact match.
            if (c != 0 && c < cmin) cmin = c;
        }
    // Windows up to half again the lowest nonzero cost stay in play: 400 gives 600, and a cost of
    // exactly 600 is out.
    const uint32_t bound = zvt::sat_u32(1.5 * double(cmin));
    int64_t bestDist = int64_t(windows);
    int32_t bx = 0, by = 0;
    bool found = false;
    uint32_t bestCost = 0;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const uint32_t c = cost[size_t(j) * nx + i];
            if (!(c < bound) || !varOk[size_t(j) * nx + i]) continue;
            // Only a window strictly cheaper than its direct neighbours counts, so ties on a flat
            // stretch are rejected.
            if (i > 0 && !(c < cost[size_t(j) * nx + i - 1])) continue;
            if (i + 1 < nx && !(c < cost[size_t(j) * nx + i + 1])) continue;
            if (j > 0 && !(c < cost[size_t(j - 1) * nx + i])) continue;
            if (j + 1 < ny && !(c < cost[size_t(j + 1) * nx + i])) continue;
            const int32_t px = r.left + i + 4, py = r.top + j + 4;
            const int64_t d = std::llabs(int64_t(px) - point->x) + std::llabs(int64_t(py) - point->y);
            // Among the accepted windows the one nearest the prediction wins, not the cheapest.
            // The start value also limits the distance to less than the number of windows.
            if (d < bestDist) {
                bestDist = d;
                bx = px;
                by = py;
                bestCost = c;
                found = true;
            }
        }
    pool_release(pool, cost);
    pool_release(pool, varOk);
    if (!found) return -1.0;
    // The point is moved before the cost test, so after -1 it may no longer hold the prediction.
    point->x = bx;
    point->y = by;
    if (bestCost > kWorstCost) return -1.0;
    return std::sqrt(v);
}

void RMMDefaultTriplet(MatchPointList* list, const QimrRect* rect, int32_t dir, const QimrPoint* shift) {
    if (!list || !rect) return;
    const int32_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
    const int32_t W = r - l, H = b - t;
    // Three points that are not on one line, spread over the rect's thirds. For 90x60 at the
    // origin, dir 0 gives (30, 20), (45, 40), (60, 20) and dir 1 gives (30, 20), (60, 30), (30,
    // 40).
    const QimrPoint pts[2][3] = {{{l + W / 3, t + H / 3}, {l + W / 2, b - H / 3}, {r - W / 3, t + H / 3}},
                                 {{l + W / 3, t + H / 3}, {r - W / 3, t + H / 2}, {l + W / 3, b - H / 3}}};
    const QimrPoint d = shift ? *shift : QimrPoint{0, 0};
    list->i32Count = 3;
    for (int k = 0; k < 3; ++k) {
        const QimrPoint& p = pts[dir ? 1 : 0][k];
        list->aPoints[k] = {p.x + d.x, p.y + d.y, p.x, p.y};
    }
}

void RMMRotatedDefaultTriplet(MatchPointList* list, const QimrRect* rect, int32_t dir, const MTMMatrix3* R, double cxA,
                              double cyA, double cxB, double cyB, double f) {
    if (!list || !rect || !R) return;
    // Supplies the points in B; those in A are then overwritten with B's points turned by R.
    RMMDefaultTriplet(list, rect, dir, nullptr);
    for (int k = 0; k < 3; ++k) {
        MatchPoint& m = list->aPoints[k];
        int32_t q[2];
        YRN_MTMRotatePoint(q, R, f, m.xB, m.yB, cxA, cyA, cxB, cyB);
        m.xA = q[0];
        m.yA = q[1];
    }
}

}  // extern "C"

namespace {

// Common body of the coarse and by-offset runs.
int32_t offset_run(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool, DRML_Context* ctx, bool byOffset) {
    Level lv;
    if (!level_images(ctx, A, B, level, &lv)) return 0;
    DRML_FrameRecord& rec = ctx->pRecords[B];
    // A nonzero dir means the captures overlap along x and uses list 0 and overlap rect 1; dir 0
    // means y, list 1 and rect 3.
    MatchPointList& list = rec.aMatchLists[dir ? 0 : 1];
    int32_t dx, dy;
    predicted_shift(ctx, A, B, dir, &dx, &dy);
    // When B's third link names A, the pair closes the turn, so the shift is extended by a full
    // circumference. A focal length of 1000 gives 6283 pixels.
    if (ctx->i32SelectFlag && rec.ai32LinkIds[2] == A) {
        double circ = 2 * M_PI * ctx->fFocalLength;
        if (!byOffset) {
            const PSMTargetPointersCircle& rings = ctx->targetRings;
            // Away from the middle ring the circle is smaller: a ring 0.5 rad off has cos 0.878,
            // so 6283 becomes 5514.
            circ *= std::cos(double(rings.fRingStep) * (rings.i32MiddleRing - ctx->pFrameInfos[B].i32Ring));
        }
        const int32_t c = zvt::sat_i32(0.5 + circ);
        if (dir) dx = zvt::clamp_i32(int64_t(dx) + c); else dy = zvt::clamp_i32(int64_t(dy) + c);
    }
    const int32_t wA = lv.a->i32Width, hA = lv.a->i32Height, wB = lv.b->i32Width, hB = lv.b->i32Height;
    // The rects are set in full-size pixels and must be set before arcOverlap is read and scaled
    // down below.
    RMMSetOverlapRects(&rec, dx, dy, wA << level, hA << level, wB << level, hB << level, dir);
    const QimrRect rect = scaled_down(rec.arcOverlap[dir ? 1 : 3], level);
    const QimrPoint shift = {dx / (1 << level), dy / (1 << level)};
    const int32_t extent = dir ? rect.right - rect.left : rect.bottom - rect.top;
    if (extent < 13) {
        RMMDefaultTriplet(&list, &rect, dir, &shift);
        return 0;
    }
    QimrPoint corners[kMaxCorners];
    const QimrRect inner = {rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2};
    const int32_t n = YRN_CDMCornerDetectRun(corners, lv.b, &inner, kMaxCorners, pool);
    // A rotation model needs at least three points off one line, so fewer or collinear corners go
    // to the default triplet.
    if (n <= 2 || list_collinear(corners, n)) {
        RMMDefaultTriplet(&list, &rect, dir, &shift);
        return 0;
    }
    MTMMatrix3 At, R;
    // For a rotation the transpose is the inverse, so R = transpose(A) * B carries directions of B
    // into A.
    YRN_MTMMatrixTranspose(&At, &ctx->pFrameInfos[A].mInputRotation);
    YRN_MTMMatrixMultiple(&R, &At, &ctx->pFrameInfos[B].mInputRotation);
    list.i32Count = 0;
    const QimrRect inA = {0, 0, wA - 1, hA - 1};
    for (int32_t k = 0; k < n && list.i32Count < MATCH_POINT_LIST_MAX; ++k) {
        uint8_t t[64];
        const int32_t x = corners[k].x, y = corners[k].y;
        if (!cut_template(lv.b, x, y, t)) continue;
        QimrPoint p;
        if (byOffset) {
            p = {zvt::clamp_i32(int64_t(x) + shift.x), zvt::clamp_i32(int64_t(y) + shift.y)};
        } else {
            int32_t q[2];
            YRN_MTMRotatePoint(q, &R, lv.f, x, y, lv.cxA, lv.cyA, lv.cxB, lv.cyB);
            p = {q[0], q[1]};
        }
        // The search area is centred on the shifted corner in both modes. The rotation only
        // changes p, the point from which the matcher measures distance.
        const QimrRect around = {x + shift.x - 29, y + shift.y - 29, x + shift.x + 29, y + shift.y + 29};
        const QimrRect search = intersect(around, inA);
        // The matcher returns 8 or more on success, so this accepts each match and rejects 0 and
        // -1.
        if (YRN_TMMTemplateMatchRun(&p, lv.a, t, &search, pool) >= 1e-8) list.aPoints[list.i32Count++] = {p.x, p.y, x, y};
    }
    if (list.i32Count < 3) RMMDefaultTriplet(&list, &rect, dir, &shift);
    set_frame_size(rec, lv, level);
    return 0;
}

}  // namespace

extern "C" {

// Starts from the place the input rotations predict and shrinks the closing circumference to B's
// ring.
int32_t RMMTemplateMatchCoarse(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool, DRML_Context* ctx) {
    return offset_run(A, B, level, dir, pool, ctx, false);
}

// Starts from the corner plus the predicted shift and closes the turn with the full circumference.
int32_t RMMTemplateMatchByOffset(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool,
                                 DRML_Context* ctx) {
    return offset_run(A, B, level, dir, pool, ctx, true);
}

// found is 1 only when the list holds matches that passed RANSAC, and 0 for the default triplet or
// a missing level. In the latter case the list is not touched.
int32_t RMMTemplateMatchRansac(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool, DRML_Context* ctx,
                               int32_t* found) {
    if (found) *found = 1;
    Level lv;
    if (!level_images(ctx, A, B, level, &lv)) {
        if (found) *found = 0;
        return 0;
    }
    DRML_FrameRecord& rec = ctx->pRecords[B];
    MatchPointList& list = rec.aMatchLists[dir ? 0 : 1];
    const MTMMatrix3 R = rec.amRelativeRotation[dir ? 0 : 1];
    QimrRect full = rec.arcOverlap[dir ? 1 : 3];
    // Leaves out the right tenth of the overlap, in both directions: a rect 400 wide keeps 360.
    full.right -= (full.right - full.left) / 10;
    const QimrRect rect = scaled_down(full, level);
    const int32_t wA = lv.a->i32Width, hA = lv.a->i32Height;
    auto fallback = [&]() {
        RMMRotatedDefaultTriplet(&list, &rect, dir, &R, lv.cxA, lv.cyA, lv.cxB, lv.cyB, lv.f);
        if (found) *found = 0;
    };
    const int32_t extent = dir ? rect.right - rect.left : rect.bottom - rect.top;
    if (extent < 13) {
        fallback();
        return 0;
    }
    QimrPoint corners[kMaxCorners];
    // The margins mirror the template's reach of 4 pixels before and 3 after the corner, so a
    // template stays inside the overlap.
    const QimrRect inner = {rect.left + 4, rect.top + 4, rect.right - 3, rect.bottom - 3};
    const int32_t n = YRN_CDMCornerDetectRun(corners, lv.b, &inner, kMaxCorners, pool);
    if (n < 3 || list_collinear(corners, n)) {
        fallback();
        return 0;
    }
    // The right side is exclusive, so the area reaches equally far both ways: 14 pixels at levels
    // 0 and 1, 39 at coarser ones. That gives 22x22 or 72x72 window positions.
    const int32_t h1 = level < 2 ? 14 : 39, h2 = level < 2 ? 15 : 40;
    list.i32Count = 0;
    const QimrRect inA = {0, 0, wA - 1, hA - 1};
    for (int32_t k = 0; k < n && list.i32Count < MATCH_POINT_LIST_MAX; ++k) {
        uint8_t t[64];
        const int32_t x = corners[k].x, y = corners[k].y;
        if (!cut_template(lv.b, x, y, t)) continue;
        int32_t q[2];
        YRN_MTMRotatePoint(q, &R, lv.f, x, y, lv.cxA, lv.cyA, lv.cxB, lv.cyB);
        QimrPoint p = {q[0], q[1]};
        const QimrRect around = {zvt::clamp_i32(int64_t(p.x) - h1), zvt::clamp_i32(int64_t(p.y) - h1),
                                 zvt::clamp_i32(int64_t(p.x) + h2), zvt::clamp_i32(int64_t(p.y) + h2)};
        const QimrRect search = intersect(around, inA);
        // The rotation can carry a corner outside A, which leaves nothing to search.
        if (search.left >= search.right || search.top >= search.bottom) continue;
        // Stricter than offset_run: the template's deviation must exceed 8, and the match must lie
        // two pixels inside A.
        if (YRN_TMMTemplateMatchRun(&p, lv.a, t, &search, pool) > 8.0 && p.x >= 2 && p.y >= 2 && p.x < wA - 2 &&
            p.y < hA - 2)
            list.aPoints[list.i32Count++] = {p.x, p.y, x, y};
    }
    bool ok = false;
    if (list.i32Count >= 3) {
        MatchPoint* entries[MATCH_POINT_LIST_MAX];
        for (int32_t i = 0; i < list.i32Count; ++i) entries[i] = &list.aPoints[i];
        RMMRansacCtx rc;
        // Needs three matches per sample; the run is tried only if the context was created.
        if (YRN_RMMCreateRansacMatch(&rc, lv.cxA, lv.cyA, lv.cxB, lv.cyB, lv.f, list.i32Count, 3, entries, pool) ==
                MERR_NONE &&
            YRN_RMMRansacMatchRun(&rc, 200, RMMRansacThreshold(lv.cxA), 0.99, 200)) {
            // The entries point into the list itself, so survivors are gathered apart and replace
            // it only after the last check.
            MatchPointList kept{};
            for (int32_t i = 0; i < list.i32Count; ++i)
                if (YRN_RMMIsGoodPoint(&rc, i)) kept.aPoints[kept.i32Count++] = list.aPoints[i];
            if (kept.i32Count >= 3) {
                list = kept;
                ok = true;
            }
        }
        YRN_RMMReleaseRansacMatch(&rc);
    }
    if (!ok) {
        // Reached with too few matches or survivors; the triplet replaces whatever the list held.
        fallback();
        for (int k = 0; k < 3; ++k) {
            MatchPoint& m = list.aPoints[k];
            // Pulls a made-up point back from A's far edge along the overlap axis: at width 320,
            // an xA of 317 or more becomes 316.
            if (dir && m.xA >= wA - 3) m.xA = wA - 4;
            if (!dir && m.yA >= hA - 3) m.yA = hA - 4;
        }
    }
    set_frame_size(rec, lv, level);
    return 0;
}

}  // extern "C"
