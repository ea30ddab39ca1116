// Brightness correction: per linked pair the mean luma difference over the overlap on the coarsest
// pyramid level, then 20 in-place relaxation passes over the link graph with the mean removed after
// each. Links live in the records' slots A (index 0) and B (index 1).
#include "StitchEngine/ZVT/brightness_correction.h"

#include <cstdint>

#include "platform/fixed_point.h"
#include "zvt_stitch.h"

namespace {

// Gives each capture an integer luma offset that pulls linked captures towards equal brightness.
// YRN_BCMBrightnessCorrectRun visits the row lists through for_each_row, first to measure and then
// to relax. In the measuring phase BCMCalcPairLumaDiff writes overlap rectangles and a luma
// difference into the record of the second capture of a pair. The relaxation reads only those
// differences, the link ids and the offsets, so pyramids, rotations, links and row lists must be
// ready before the run.
constexpr int32_t kPasses = 20;
constexpr int32_t kLumaLow = 16;
constexpr int32_t kLumaHigh = 239;

int32_t capture_count(const DRML_Context* ctx) {
    const int32_t n = ctx->i32Count.load();
    const int32_t cap = ctx->nMaxImageCount > 0 ? ctx->nMaxImageCount : DRML_MAX_CAPTURES;
    if (n < 0) return 0;
    return n < cap ? (n < DRML_MAX_CAPTURES ? n : DRML_MAX_CAPTURES) : cap;
}

bool valid_id(const DRML_Context* ctx, int32_t id) { return id >= 0 && id < capture_count(ctx); }

// One side of the overlap along one axis: [d, size) and [0, size - d) for d > 0, else the mirror.
void overlap_span(int32_t d, int32_t size, int32_t* loA, int32_t* hiA, int32_t* loB, int32_t* hiB) {
    // With size 640, d = 100 gives B [100, 640) and A [0, 540); d = -100 swaps the two. A shift of
    // size or more gives an end at or below its start, which means no overlap.
    if (d > 0) {
        *loB = d;
        *hiB = size;
        *loA = 0;
        *hiA = zvt::clamp_i32(int64_t(size) - d);
    } else {
        *loB = 0;
        *hiB = zvt::clamp_i32(int64_t(size) + d);
        *loA = zvt::clamp_i32(-int64_t(d));
        *hiA = size;
    }
}

// Visits the row lists in measurement order: start row down to 0, then start row + 1 up to the last.
template <typename F>
void for_each_row(const DRML_Context* ctx, F&& visit) {
    // With start row 2 and last row 4 the order is 2, 1, 0, 3, 4. Rows with a null list are
    // skipped, and r is compared with the last row before the list is read.
    if (!ctx->ppi32RowLists || !ctx->pi32RowCounts) return;
    const int32_t start = ctx->i32StartRow, last = ctx->i32LastRow;
    if (start < 0 || last < 0) return;
    for (int32_t r = start; r >= 0; --r)
        if (r <= last && ctx->ppi32RowLists[r]) visit(r);
    for (int32_t r = start + 1; r <= last; ++r)
        if (ctx->ppi32RowLists[r]) visit(r);
}

int32_t row_count(const DRML_Context* ctx, int32_t r) {
    const int32_t c = ctx->pi32RowCounts[r];
    return c < 0 ? 0 : (c > DRML_MAX_CAPTURES ? DRML_MAX_CAPTURES : c);
}

}  // namespace

extern "C" {

int32_t BCMCalcOverlapRects(const MTMMatrix3* Ri, const MTMMatrix3* Rj, int32_t W, int32_t H, double f,
                            QimrRect* rectA, QimrRect* rectB) {
    if (!Ri || !Rj || !rectA || !rectB) return 0;
    MTMMatrix3 RjT, M;
    // Rj transposed times Ri takes directions from camera i into camera j, so the result is i's
    // viewing axis, which runs along -z, as j sees it.
    YRN_MTMMatrixTranspose(&RjT, Rj);
    YRN_MTMMatrixMultiple(&M, &RjT, Ri);
    const MTMVector3 axis{{0.0, 0.0, -f}};
    MTMVector3 v;
    YRN_MTMMatrixMultipleVector(&v, &M, &axis);
    // There is no division by depth, so the shift is f times the sine of the turn: f = 1000 and 30
    // degrees about the vertical axis give 500 pixels.
    const int32_t dx = zvt::sat_i32(v.v[0]), dy = zvt::sat_i32(v.v[1]);
    overlap_span(dx, W, &rectA->left, &rectA->right, &rectB->left, &rectB->right);
    overlap_span(dy, H, &rectA->top, &rectA->bottom, &rectB->top, &rectB->bottom);
    return YRN_SRMIsRectEmpty(rectB) ? 0 : 1;
}

void BCMCalcPairLumaDiff(int32_t i, int32_t j, int32_t dir, DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !valid_id(ctx, i) || !valid_id(ctx, j)) return;
    const int32_t slot = dir == 1 ? 0 : 1;
    DRML_FrameRecord& ri = ctx->pRecords[i];
    DRML_FrameRecord& rj = ctx->pRecords[j];
    // Each slot owns two neighbouring rectangles, A's part then B's: entries 0 and 1 for slot 0,
    // entries 2 and 3 for slot 1.
    QimrRect* rects = rj.arcOverlap + 2 * slot;
    BCMCalcOverlapRects(&ri.mGlobalRotation, &rj.mGlobalRotation, ctx->i32Width, ctx->i32Height, ctx->fFocalLength,
                        &rects[0], &rects[1]);
    const QimrRect rectB = rects[1];

    const int32_t L = ctx->i32PyramidLevels - 1;
    // The upper limit keeps the shift that computes s within a signed 32-bit integer.
    if (L < 0 || L > 30 || !ri.pPyramid || !rj.pPyramid) return;
    const QimrImage* I = ri.pPyramid[L];
    const QimrImage* J = rj.pPyramid[L];
    if (!I || !J || !I->ppu8Plane[0] || !J->ppu8Plane[0]) return;
    const int32_t s = int32_t(1) << L;
    // Level L is smaller by 2^L, so the focal length in its pixels shrinks by the same factor.
    const double fs = ctx->fFocalLength / s;
    const double cIx = (I->i32Width - 1) / 2.0, cIy = (I->i32Height - 1) / 2.0;
    const double cJx = (J->i32Width - 1) / 2.0, cJy = (J->i32Height - 1) / 2.0;
    // The range is rectB at level L, kept inside J.
    auto clip = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    const int32_t x0 = clip(rectB.left / s, J->i32Width), x1 = clip(rectB.right / s, J->i32Width);
    const int32_t y0 = clip(rectB.top / s, J->i32Height), y1 = clip(rectB.bottom / s, J->i32Height);

    int64_t sumI = 0, sumJ = 0, used = 0, valid = 0;
    // This rotation takes j into i's camera and must be stored before measuring;
    // YRN_SAMSetRelations does so when it links neighbours in the row.
    const MTMMatrix3& rel = rj.amRelativeRotation[slot];
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* rowJ = J->ppu8Plane[0] + ptrdiff_t(y) * J->pi32Pitch[0];
        for (int32_t x = x0; x < x1; ++x) {
            int32_t p[2];
            YRN_MTMRotatePoint(p, &rel, fs, x, y, cJx, cJy, cIx, cIy);
            if (p[0] < 0 || p[1] < 0 || p[0] >= I->i32Width || p[1] >= I->i32Height) continue;
            // Counted before the luma limits are applied, so valid is the overlap really hit and
            // used is the part with usable luma.
            ++valid;
            const int32_t li = I->ppu8Plane[0][ptrdiff_t(p[1]) * I->pi32Pitch[0] + p[0]];
            const int32_t lj = rowJ[x];
            // Near-black and near-white samples carry little about exposure, so one such value on
            // either side drops the sample from both sums.
            if (li < kLumaLow || li > kLumaHigh || lj < kLumaLow || lj > kLumaHigh) continue;
            sumI += li;
            sumJ += lj;
            ++used;
        }
    }
    // With 200 valid samples, 19 used ones are too few and give 0, while 20 give the mean of J
    // minus I. If no sample was valid, neither branch writes and the slot keeps its value.
    if (used < valid / 10)
        rj.ai32LumaDiff[slot] = 0;
    else if (used > 0)
        rj.ai32LumaDiff[slot] = int32_t((sumJ - sumI) / used);
}

int32_t YRN_BCMBrightnessCorrectRun(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords) return 0;
    const int32_t n = capture_count(ctx);
    DRML_FrameRecord* rec = ctx->pRecords;
    for (int32_t k = 0; k < n; ++k) rec[k].i32LumaOffset = 0;
    const int32_t h = ctx->i32HorizontalFlag ? 1 : 0;
    const int32_t crossSlot = h ? 1 : 0;

    for_each_row(ctx, [&](int32_t r) {
        const int32_t* L = ctx->ppi32RowLists[r];
        const int32_t c = row_count(ctx, r);
        int32_t a = ctx->pi32RowStarts ? ctx->pi32RowStarts[r] : 0;
        // A start position outside the row moves to its nearest end; an empty row gets 0 and both
        // loops below do nothing.
        if (a < 0 || a >= c) a = c > 0 ? (a < 0 ? 0 : c - 1) : 0;
        // Measuring runs outwards from the start position, so each capture is compared with its
        // neighbour on the start side: a = 2 gives (L[2], L[1]), (L[1], L[0]), then (L[2], L[3]).
        for (int32_t t = 0; t < a; ++t) BCMCalcPairLumaDiff(L[a - t], L[a - t - 1], h, ctx);
        for (int32_t p = a + 1; p < c; ++p) BCMCalcPairLumaDiff(L[p - 1], L[p], h, ctx);
        // Leaves only the lambda: the start row is not measured across rows, and the walk goes on.
        if (r == ctx->i32StartRow) return;
        for (int32_t q = 0; q < c; ++q) {
            const int32_t k = L[q];
            if (!valid_id(ctx, k)) continue;
            const int32_t link = rec[k].ai32LinkIds[crossSlot];
            if (link != -1) BCMCalcPairLumaDiff(link, k, 1 - h, ctx);
        }
    });

    int32_t mean = 0;
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        for_each_row(ctx, [&](int32_t r) {
            const int32_t* L = ctx->ppi32RowLists[r];
            const int32_t c = row_count(ctx, r);
            for (int32_t q = 0; q < c; ++q) {
                const int32_t k = L[q];
                if (!valid_id(ctx, k)) continue;
                const int32_t o = rec[k].i32LumaOffset;
                int64_t e = 0;
                int32_t m = 0;
                for (int32_t s = 0; s < 2; ++s) {
                    const int32_t l = rec[k].ai32LinkIds[s];
                    if (!valid_id(ctx, l)) continue;
                    // The residual is zero when both corrected captures agree. The neighbour's
                    // offset may already be this pass's value, since updates are made in place.
                    e += int64_t(o) + rec[k].ai32LumaDiff[s] - rec[l].i32LumaOffset;
                    ++m;
                }
                if (m == 0) continue;
                // Moves by half the mean residual, which damps the swing between neighbours. With
                // o = 0, a difference of 8 and one neighbour at 0, e is 8 and the offset becomes
                // -4. A residual of 1 divides to 0 and stops moving.
                rec[k].i32LumaOffset = zvt::clamp_i32(int64_t(o) - e / (2 * m));
            }
        });
        if (n == 0) break;
        int64_t sum = 0;
        for (int32_t k = 0; k < n; ++k) sum += rec[k].i32LumaOffset;
        mean = int32_t(sum / n);
        // Only differences between offsets matter, so removing the common part stops the whole set
        // from drifting without changing any match.
        if (mean != 0)
            for (int32_t k = 0; k < n; ++k) rec[k].i32LumaOffset -= mean;
    }
    return mean;
}

}  // extern "C"
