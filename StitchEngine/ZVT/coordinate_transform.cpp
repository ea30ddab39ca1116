// Coordinate transform after the sweep: closes the loop of a full-circle row (re-chained rotations,
// re-estimated focal length), re-centres one-sided sweeps on the middle capture, and writes every
// capture's final rotation in double and in Q12. The multi-row mode serves contexts with several
// capture rows.
#include <cstdint>
#include <cstring>
#include <utility>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/mtm_values.h"
#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/ring_closing.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

// Turns the chained rotations of a finished sweep into final ones, either for one row or for
// several rows aligned outward from a start row. The global rotation in each record is the working
// value, corrected through the match entries of the alignment store and mirrored back there; the
// levelled rotation is the result that gets converted to fixed point. A scratch copy of the global
// rotations, indexed by capture id, is taken before corrections start, because several steps need
// the relative rotation two captures had before either was moved. It must exist before re-chaining
// or realigning and is freed on the way out.
constexpr int32_t kListScale = 4;  // match lists are made at a quarter of the frame size
// Means at or above this value never make an anchor.
constexpr double kNoMeanYet = 1000.0;

using zvt::stitch::mul;
using zvt::stitch::transpose;

// Allocation and release both go through here, so the context's pools must not change while a
// block is held.
PoolHeader* pool_of(const DRML_Context* ctx) { return ctx->pWorkPool ? ctx->pWorkPool : ctx->pEnginePool; }

// Gives -1 when the ring or the count array does not exist.
int32_t ring_target_count(const DRML_Context* ctx, int32_t ring) {
    const PSMTargetPointersCircle& r = ctx->targetRings;
    if (!r.pi32Counts || ring < 0 || ring >= r.i32RingCount) return -1;
    return r.pi32Counts[ring];
}

bool closes_ring(const DRML_Context* ctx, int32_t count, int32_t ring) {
    return zvt::stitch::closes_ring(count, ring_target_count(ctx, ring));
}

// Tries the position equal to the id first and searches the list when that slot holds another
// capture. Null means the store does not know the capture.
GAT_ImageInfo* info_of(GAT_Handle* h, int32_t id) {
    if (!h || !h->pImages) return nullptr;
    GAT_ImageInfoList* l = h->pImages;
    if (id >= 0 && id < l->i32Count && l->apInfos[id] && l->apInfos[id]->i32Id == id) return l->apInfos[id];
    for (int32_t i = 0; i < l->i32Count; ++i)
        if (l->apInfos[i] && l->apInfos[i]->i32Id == id) return l->apInfos[i];
    return nullptr;
}

// Capture id of the image-list position an entry names.
int32_t id_at(GAT_Handle* h, int32_t position) {
    if (!h || !h->pImages || position < 0 || position >= h->pImages->i32Count || !h->pImages->apInfos[position])
        return -1;
    return h->pImages->apInfos[position]->i32Id;
}

// Keeps the store's copy in step with the record; call it after changing a global rotation.
void copy_into_info(DRML_Context* ctx, int32_t id) {
    if (GAT_ImageInfo* gi = info_of(ctx->pAlignmentStore, id)) gi->mGlobalRotation = ctx->pRecords[id].mGlobalRotation;
}

// Checks against the capacity of the records, not against the number of captures taken.
bool valid_id(const DRML_Context* ctx, int32_t id) { return id >= 0 && id < ctx->nMaxImageCount; }

// Saved global rotation of a capture: the transform's scratch copy, else the current one.
const MTMMatrix3& saved(const DRML_Context* ctx, int32_t id) {
    return ctx->pRotationScratch ? ctx->pRotationScratch[id] : ctx->pRecords[id].mGlobalRotation;
}

void write_fixed(DRML_Context* ctx, int32_t id, bool foreground) {
    DRML_FrameRecord& r = ctx->pRecords[id];
    YRN_MTMMatrixVerify(&r.mLevelledRotation);
    YRN_CTMMatrixFixedPoint(r.ai32FixedRotation, &r.mLevelledRotation);
    if (foreground) YRN_CTMMatrixFixedPoint(r.ai32FixedForegroundRotation, &r.mForegroundRotation);
}

// The caller keeps the block in pRotationScratch and releases it with free_scratch. Null means no
// memory.
MTMMatrix3* save_rotations(DRML_Context* ctx, int32_t n) {
    auto* s = static_cast<MTMMatrix3*>(zvt::pool_alloc_aligned(pool_of(ctx), uint64_t(n) * sizeof(MTMMatrix3)));
    if (!s) return nullptr;
    for (int32_t i = 0; i < n; ++i) s[i] = ctx->pRecords[i].mGlobalRotation;
    return s;
}

// Clearing the pointer makes saved() fall back to the current rotations.
void free_scratch(DRML_Context* ctx) {
    zvt::pool_free_aligned(pool_of(ctx), ctx->pRotationScratch);
    ctx->pRotationScratch = nullptr;
}

// Multiplying by the middle capture's inverse from the left turns that capture into the identity
// and leaves the rotations between captures as they were. For n = 5 the middle is capture 2.
// Returns 2 with nothing changed when the matrix has no inverse.
int32_t recentre(DRML_Context* ctx, int32_t n) {
    MTMMatrix3 M;
    // Inverted once up front, since the loop overwrites the middle capture too.
    if (YRN_MTMMatrixInverte3x3(&M, &ctx->pRecords[n / 2].mLevelledRotation) != 0) return 2;
    for (int32_t i = 0; i < n; ++i) ctx->pRecords[i].mLevelledRotation = mul(M, ctx->pRecords[i].mLevelledRotation);
    return 0;
}

int32_t one_row(DRML_Context* ctx) {
    const int32_t n = ctx->i32Count;
    // Row 0 has to hold all captures; anything else is refused before a record is touched.
    if (ctx->i32LastRow != 0 || !ctx->pi32RowCounts || !ctx->ppi32RowLists || n != ctx->pi32RowCounts[0] || n < 1 ||
        n > ctx->nMaxImageCount)
        return 2;
    free_scratch(ctx);
    // Re-chaining reads the old rotations through saved() while it rewrites the records, so the
    // copy comes first.
    ctx->pRotationScratch = save_rotations(ctx, n);
    if (!ctx->pRotationScratch) return MERR_NO_MEMORY;
    const int32_t* row = ctx->ppi32RowLists[0];
    // Re-centring works on these levelled copies and leaves the global rotations alone.
    for (int32_t i = 0; i < n; ++i)
        if (valid_id(ctx, row[i])) ctx->pRecords[row[i]].mLevelledRotation = ctx->pRecords[row[i]].mGlobalRotation;
    const bool closes = closes_ring(ctx, n, ctx->targetRings.i32MiddleRing);
    // A row that cannot be re-chained is no error here: the result is dropped, the rotations stay
    // as they were and the crop flag remains set.
    auto close_loop = [&] {
        if (!closes) return;
        ctx->i32CropFlag = 1;
        CTMRechainMiddleRow(ctx);
    };
    const bool mode1 = ctx->i32ProjectionMode == 1;
    if (mode1) close_loop();
    if (ctx->bOneSided && recentre(ctx, n) != 0) {
        free_scratch(ctx);
        return 2;
    }
    if (!mode1) close_loop();
    free_scratch(ctx);
    // Mode 1 also writes the foreground rotation.
    for (int32_t i = 0; i < n; ++i) write_fixed(ctx, i, mode1);
    return MERR_NONE;
}

// Kind-2 entries of capture c toward the start row's side (toward higher rings when `up`): their
// mean match value, false when there are none.
bool mean_toward(DRML_Context* ctx, int32_t c, bool up, double* mean) {
    GAT_ImageInfo* gi = info_of(ctx->pAlignmentStore, c);
    if (!gi) return false;
    double sum = 0;
    int32_t count = 0;
    for (int32_t e = 0; e < gi->i32EntryCount; ++e) {
        const GAT_MatchedListEntry& en = gi->aEntries[e];
        const int32_t j = id_at(ctx->pAlignmentStore, en.i32Neighbour);
        // The entry names a list position, so it is translated to a capture id before the rings
        // are compared.
        if (en.i32Kind != GAT_KIND_CROSS_RING || !valid_id(ctx, j)) continue;
        const int32_t rj = ctx->pFrameInfos[j].i32Ring, rc = ctx->pFrameInfos[c].i32Ring;
        if (up ? rj > rc : rj < rc) {
            sum += en.fMatchValue;
            ++count;
        }
    }
    if (count == 0) return false;
    *mean = sum / count;
    return true;
}

// Position of the row's anchor among positions [from, to): the lowest mean below 1000; -1 for none.
int32_t pick_anchor(DRML_Context* ctx, const int32_t* row, int32_t from, int32_t to, bool up) {
    int32_t best = -1;
    double bestMean = kNoMeanYet;
    for (int32_t p = from; p < to; ++p) {
        double m;
        // The strict comparison lets the earliest position win among equal means.
        if (valid_id(ctx, row[p]) && mean_toward(ctx, row[p], up, &m) && m < bestMean) {
            best = p;
            bestMean = m;
        }
    }
    return best;
}

// Re-estimates capture c from its matches toward the reference capture, else chains it from there.
void realign_from(DRML_Context* ctx, int32_t c, int32_t ref, int32_t selection) {
    double out[9];
    // The cast treats the scratch matrices as rows of nine doubles, so MTMMatrix3 must hold
    // exactly those and no padding.
    const auto* rotations = reinterpret_cast<const double(*)[9]>(ctx->pRotationScratch);
    // A zero result leaves the record's rotation as it was.
    if (YRN_GAT_CalcGloableRotation_PartialImg(ctx->pAlignmentStore, ctx->pFrameInfos, rotations, c, out, 0,
                                               selection, ctx->pRecords[ref].mGlobalRotation.m, ref))
        std::memcpy(ctx->pRecords[c].mGlobalRotation.m, out, sizeof out);
    copy_into_info(ctx, c);
}

bool has_entries(DRML_Context* ctx, int32_t c) {
    const GAT_ImageInfo* gi = info_of(ctx->pAlignmentStore, c);
    return gi && gi->i32EntryCount > 0;
}

// Declared early because the two functions call each other: this one hands over the rest of a side
// after a capture without matches, and the other continues from a new anchor. Each handover covers
// fewer positions, so the recursion ends.
void chain_side(DRML_Context* ctx, const int32_t* row, int32_t from, int32_t to, int32_t step, int32_t selection);

// The rest of one side of a row (positions from .. to, walking by step), after a capture without
// matches: a new anchor there, or a plain chain from the position before.
void CTMRealignRowFromAnchor(DRML_Context* ctx, const int32_t* row, int32_t from, int32_t to, int32_t step,
                             int32_t selection) {
    const int32_t lo = step > 0 ? from : to, hi = step > 0 ? to : from;
    // The range is put in ascending order for the search, and hi is included.
    const int32_t anchor = pick_anchor(ctx, row, lo, hi + 1, selection == 1);
    if (anchor < 0) {
        // No capture left on this side has usable matches toward the start row, so each one
        // follows its predecessor with selection 0.
        for (int32_t p = from; p != to + step; p += step) realign_from(ctx, row[p], row[p - step], 0);
        return;
    }
    // The anchor is placed from the last capture done before the gap. From there one walk goes on
    // to the end and another goes back to fill the positions up to from.
    realign_from(ctx, row[anchor], row[from - step], selection);
    chain_side(ctx, row, anchor + step, to, step, selection);
    chain_side(ctx, row, anchor - step, from, -step, selection);
}

void chain_side(DRML_Context* ctx, const int32_t* row, int32_t from, int32_t to, int32_t step, int32_t selection) {
    // The loop ends on equality, so an empty range must be caught here. With the anchor at the
    // last position 4 of 5, the call arrives with from 5 and to 4.
    if ((step > 0 && from > to) || (step < 0 && from < to)) return;
    for (int32_t p = from; p != to + step; p += step) {
        realign_from(ctx, row[p], row[p - step], selection);
        // At the last position there is nothing left to hand over.
        if (!has_entries(ctx, row[p]) && p != to) {
            CTMRealignRowFromAnchor(ctx, row, p + step, to, step, selection);
            return;
        }
    }
}

// Capture k from its row neighbour j, blended with its predictions through the outer ring.
void CTMBlendNeighbourRowRotations(DRML_Context* ctx, DRML_FrameRecord* rec, const int32_t* /*row*/, int32_t k,
                                   int32_t j, int32_t direction) {
    GAT_ImageInfo* gi = info_of(ctx->pAlignmentStore, k);
    const DRML_FrameRecord* recs = ctx->pRecords;
    MTMMatrix3 rowPred, sum;
    YRN_MTMMatrixInitial(&sum);
    bool haveRow = false;
    double v = 0, mSum = 0;
    int32_t outer = 0;
    const int32_t rk = ctx->pFrameInfos[k].i32Ring;
    for (int32_t e = 0; gi && e < gi->i32EntryCount; ++e) {
        const GAT_MatchedListEntry& en = gi->aEntries[e];
        const int32_t n = id_at(ctx->pAlignmentStore, en.i32Neighbour);
        if (!valid_id(ctx, n)) continue;
        // An entry's relative rotation is the transpose of its own capture's rotation times the
        // neighbour's, so the neighbour's rotation times its transpose predicts capture k.
        const MTMMatrix3 pred = mul(recs[n].mGlobalRotation, transpose(en.mRelative));
        const int32_t rn = ctx->pFrameInfos[n].i32Ring;
        if (n == j && !haveRow) {
            rowPred = pred;
            v = en.fMatchValue;
            // A positive direction takes neighbours on higher rings, a negative one those on lower
            // rings.
            haveRow = true;
        } else if (direction > 0 ? rn > rk : rn < rk) {
            YRN_MTMMatrixLinear(&sum, &sum, 1.0, &pred, 1.0);
            mSum += en.fMatchValue;
            ++outer;
        }
    }
    MTMMatrix3 result;
    if (!gi || gi->i32EntryCount == 0) {
        // Without matches, k keeps the relative rotation to j that both had in the saved copy.
        result = mul(recs[j].mGlobalRotation, mul(transpose(saved(ctx, j)), saved(ctx, k)));
    } else if (haveRow && outer > 0) {
        const double m = mSum / outer;
        // Lower match values count as better. If the outer mean is under a quarter of the row's
        // value, the outer predictions decide alone; if it is at least four times that value, the
        // row decides alone.
        if (4 * m < v) {
            result = sum;
        } else if (m < 4 * v) {
            // Each side is weighted by the other's value: v = 1 and m = 3 give the row prediction
            // 0.75 and the outer sum 0.25. When both values are zero the branch is not reached, so
            // the divisor is not zero.
            YRN_MTMMatrixLinear(&result, &rowPred, m / (m + v), &sum, v / (m + v));
        } else {
            result = rowPred;
        }
    } else if (haveRow) {
        result = rowPred;
    } else if (outer > 0) {
        result = sum;
    } else {
        // No usable prediction: the record and the store stay as they are.
        return;
    }
    // Sums of rotations are not rotations, so the result is normalised before it is stored.
    YRN_MTMMatrixNormalize(&result);
    rec->mGlobalRotation = result;
    copy_into_info(ctx, k);
}

}  // namespace

extern "C" {

// Walks the middle ring backwards from its last capture, starting from the link that closes the
// circle, then blends this second chain with the first and refits the focal length. An error
// return leaves rotations and focal length unchanged. Needs the saved rotations in the scratch
// copy.
int32_t CTMRechainMiddleRow(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !ctx->pi32RowCounts || !ctx->ppi32RowLists) return 2;
    const int32_t startRow = ctx->i32StartRow;
    const int32_t cnt = ctx->pi32RowCounts[startRow];
    const int32_t* L = ctx->ppi32RowLists[startRow];
    const int32_t n = ctx->i32Count;
    const int32_t mid = (ctx->targetRings.i32RingCount - 1) / 2;
    GAT_Handle* h = ctx->pAlignmentStore;
    if (cnt < 2 || !L || n < 2 || n > ctx->nMaxImageCount) return 2;
    // The closing capture: the last one on the middle ring. A sweep whose captures all lie on
    // another ring has none, and nothing is re-chained.
    int32_t k = -1;
    // Capture 0 is left out, as it is the fixed start of the chain.
    for (int32_t i = n - 1; i >= 1; --i)
        if (ctx->pFrameInfos[i].i32Ring == mid) {
            k = i;
            break;
        }
    if (k < 0) return 2;
    GAT_ImageInfo* gk = info_of(h, k);
    const GAT_MatchedListEntry* first = nullptr;
    int32_t j = -1;
    for (int32_t e = 0; gk && e < gk->i32EntryCount; ++e) {
        const int32_t nj = id_at(h, gk->aEntries[e].i32Neighbour);
        if (gk->aEntries[e].i32Kind != GAT_KIND_SAME_RING || !valid_id(ctx, nj)) continue;
        // The same-ring neighbour with the lowest id is the one nearest the start of the sweep,
        // which is what closes the loop.
        if (!first || nj < j) {
            first = &gk->aEntries[e];
            j = nj;
        }
    }
    if (!first) return 2;

    PoolHeader* pool = pool_of(ctx);
    // Both blocks are obtained before the first record changes, so running out of memory leaves
    // the chain intact.
    auto* slots = static_cast<MTMMatrix3*>(zvt::pool_alloc_aligned(pool, uint64_t(cnt) * sizeof(MTMMatrix3)));
    if (!slots) return MERR_NO_MEMORY;
    auto* ids = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(size_t(cnt) * sizeof(int32_t))));
    if (!ids) {
        zvt::pool_free_aligned(pool, slots);
        return MERR_NO_MEMORY;
    }
    DRML_FrameRecord* recs = ctx->pRecords;
    slots[cnt - 1] = recs[k].mGlobalRotation;
    ids[cnt - 1] = k;
    // Places the last capture from the start of the row instead of from its predecessor; the
    // difference to the old value in slots is the closing error.
    recs[k].mGlobalRotation = mul(recs[j].mGlobalRotation, transpose(first->mRelative));

    int32_t prev = k;
    for (int32_t p = cnt - 2; p >= 1; --p) {
        int32_t next = prev;
        // Captures on other rings can lie in between by id, so the next one is searched for
        // downward.
        for (int32_t i = prev - 1; i >= 1; --i)
            if (ctx->pFrameInfos[i].i32Ring == mid) {
                next = i;
                break;
            }
        GAT_ImageInfo* gp = info_of(h, prev);
        const GAT_MatchedListEntry* best = nullptr;
        int32_t bestN = -1;
        for (int32_t e = 0; gp && e < gp->i32EntryCount; ++e) {
            const int32_t nj = id_at(h, gp->aEntries[e].i32Neighbour);
            // Entries pointing forward, such as the closing link's counterpart, are skipped; the
            // walk goes to lower ids.
            if (gp->aEntries[e].i32Kind != GAT_KIND_SAME_RING || nj < 0 || nj >= prev) continue;
            if (!best || nj > bestN) {
                best = &gp->aEntries[e];
                bestN = nj;
            }
        }
        // The measured relative rotation counts when it leads to exactly the next capture;
        // otherwise the saved rotations supply it.
        const MTMMatrix3 M = (best && bestN == next) ? best->mRelative : mul(transpose(saved(ctx, prev)), saved(ctx, next));
        // The old value must be kept before it is overwritten, because the blend below needs both.
        slots[p] = recs[next].mGlobalRotation;
        ids[p] = next;
        recs[next].mGlobalRotation = mul(recs[prev].mGlobalRotation, M);
        prev = next;
    }
    // The re-chained value dominates near the closing end of the row, the saved one near its start.
    for (int32_t q = cnt - 1; q >= 1; --q) {
        const int32_t c = ids[q];
        MTMMatrix3 G;
        // The weights spread the closing error over the row: with cnt = 8 the last capture mixes 7
        // parts re-chained with 1 part old, and slot 1 mixes 1 with 7.
        YRN_MTMMatrixLinear(&G, &recs[c].mGlobalRotation, double(q), &slots[q], double(cnt - q));
        YRN_MTMMatrixNormalize(&G);
        recs[c].mGlobalRotation = G;
        copy_into_info(ctx, c);
    }
    MMemFree_EX(pool, ids);
    zvt::pool_free_aligned(pool, slots);

    // Focal length: the one that best closes the matched rays around the row, within 20 pixels.
    const double f0 = ctx->fFocalLength;
    const double cx = double((ctx->i32Width - 1) / 2), cy = double((ctx->i32Height - 1) / 2);
    double best = 49406564584.1247, fBest = f0;
    // Tries 40 values one pixel apart, f0 among them. The blended rotations are used, so this has
    // to follow the loop above.
    for (double f = f0 - 20; f < f0 + 20; f += 1.0) {
        double cost = 0;
        int64_t count = 0;
        for (int32_t i = 0; i < cnt; ++i) {
            // The modulo pairs the last capture with the first, so the closing link weighs in as
            // well.
            const int32_t a = L[i], b = L[(i + 1) % cnt];
            int32_t e = -1;
            if (!valid_id(ctx, a) || !valid_id(ctx, b) || !YRN_GAT_SearchPair(h, &e, a, b)) continue;
            const GAT_MatchedListEntry& en = info_of(h, a)->aEntries[e];
            if (!en.pListA) continue;
            const MTMMatrix3& Ra = recs[a].mGlobalRotation;
            const MTMMatrix3& Rb = recs[b].mGlobalRotation;
            for (int32_t t = 0; t < en.pListA->i32Count && t < MATCH_POINT_LIST_MAX; ++t) {
                const MatchPoint& m = en.pListA->aPoints[t];
                // Scales list coordinates to frame pixels and centres them: at width 640 the
                // centre is 319, so xA = 100 becomes 400 - 319 = 81. The ray looks along negative
                // z.
                MTMVector3 pa{{kListScale * double(m.xA) - cx, kListScale * double(m.yA) - cy, -f}};
                MTMVector3 pb{{kListScale * double(m.xB) - cx, kListScale * double(m.yB) - cy, -f}};
                // For other sides the list holds the two captures in the opposite order, and the
                // points are swapped to match Ra and Rb.
                if (en.i32Side != 1) std::swap(pa, pb);
                MTMVector3 va, vb;
                YRN_MTMMatrixMultipleVector(&va, &Ra, &pa);
                YRN_MTMMatrixMultipleVector(&vb, &Rb, &pb);
                for (int c = 0; c < 3; ++c) cost += (va.v[c] - vb.v[c]) * (va.v[c] - vb.v[c]);
                ++count;
            }
        }
        // Compares means per point. Without matched points the focal length stays f0.
        if (count != 0 && cost / double(count) < best) {
            best = cost / double(count);
            fBest = f;
        }
    }
    ctx->fFocalLength = fBest;
    return MERR_NONE;
}

int32_t CTMTransformMultiRow(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !ctx->pi32RowCounts || !ctx->ppi32RowLists) return 2;
    const int32_t n = ctx->i32Count;
    const int32_t rows = ctx->i32LastRow + 1, start = ctx->i32StartRow;
    // At least one capture per row is required, and the start row must be one of the rows.
    if (n < 1 || n > ctx->nMaxImageCount || rows < 1 || rows > n || start < 0 || start >= rows) return 2;
    PoolHeader* pool = pool_of(ctx);
    free_scratch(ctx);
    ctx->pRotationScratch = save_rotations(ctx, n);
    if (!ctx->pRotationScratch) return MERR_NO_MEMORY;
    int32_t result = MERR_NONE;
    const int32_t mid = ctx->targetRings.i32MiddleRing;
    const int32_t* startList = ctx->ppi32RowLists[start];
    if (closes_ring(ctx, ctx->pi32RowCounts[start], mid) && startList &&
        valid_id(ctx, startList[0]) && ctx->pFrameInfos[startList[0]].i32Ring == mid) {
        ctx->i32CropFlag = 1;
        // Bundle-adjusted rotations are not re-chained. A failure here does not stop the run; it
        // is returned at the end after the rows have been processed.
        if (!ctx->i32BundleAdjusted) result = CTMRechainMiddleRow(ctx);
    }

    auto* anchors = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(size_t(rows) * sizeof(int32_t))));
    if (!anchors) {
        // No room to realign rows: level each capture through its link; an unlinked one keeps its own.
        const int32_t slot = ctx->i32HorizontalFlag ? 0 : 1;
        for (int32_t i = 0; i < n; ++i) {
            DRML_FrameRecord& r = ctx->pRecords[i];
            const int32_t link = r.ai32LinkIds[slot];
            // Runs in id order, so a capture linked to a lower id builds on that one's new
            // levelled rotation.
            if (valid_id(ctx, link) && link != i)
                r.mLevelledRotation = mul(ctx->pRecords[link].mLevelledRotation, r.amRelativeRotation[slot]);
        }
        free_scratch(ctx);
        return MERR_NONE;
    }
    // -1 marks a row without an anchor. The start row is the reference and takes position 0.
    for (int32_t r = 0; r < rows; ++r) anchors[r] = -1;
    anchors[start] = 0;
    auto realign_row = [&](int32_t r, int32_t nearer) {
        const int32_t* row = ctx->ppi32RowLists[r];
        const int32_t count = ctx->pi32RowCounts[r];
        const int32_t* near = ctx->ppi32RowLists[nearer];
        if (!row || count < 1 || !near || ctx->pi32RowCounts[nearer] < 1) return;
        const bool up = r < start;  // rows before the start row look toward higher rings
        const int32_t selection = up ? 1 : 2;
        const int32_t a = pick_anchor(ctx, row, 0, count, up);
        // Without matches toward the start row, the row keeps its rotations and its -1.
        if (a < 0) return;
        anchors[r] = a;
        // The first capture of the neighbouring row nearer the start is the reference; from the
        // anchor the row is then chained to both ends.
        realign_from(ctx, row[a], near[0], selection);
        chain_side(ctx, row, a + 1, count - 1, 1, selection);
        chain_side(ctx, row, a - 1, 0, -1, selection);
    };
    // Rows are done from the start row outward, so the nearer row is already final when the next
    // one refers to it.
    for (int32_t r = start - 1; r >= 0; --r) realign_row(r, r + 1);
    for (int32_t r = start + 1; r < rows; ++r) realign_row(r, r - 1);

    // Blending needs a row with at least two captures, which is certain when there are more
    // captures than rows.
    if (ctx->i32LastRow < n - 1 && ctx->bVert) {
        // Refreshes the copy after realigning, so saved() now means the rotations before blending.
        for (int32_t i = 0; i < n; ++i) ctx->pRotationScratch[i] = ctx->pRecords[i].mGlobalRotation;
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t* row = ctx->ppi32RowLists[r];
            const int32_t count = ctx->pi32RowCounts[r];
            const int32_t a = anchors[r];
            if (!row || a < 0 || a >= count) continue;
            const int32_t direction = r < start ? 1 : -1;
            // Walks away from the anchor, so the neighbour used as reference has been blended
            // before.
            for (int32_t p = a + 1; p < count; ++p)
                CTMBlendNeighbourRowRotations(ctx, &ctx->pRecords[row[p]], row, row[p], row[p - 1], direction);
            for (int32_t p = a - 1; p >= 0; --p)
                CTMBlendNeighbourRowRotations(ctx, &ctx->pRecords[row[p]], row, row[p], row[p + 1], direction);
            if (closes_ring(ctx, count, ctx->pFrameInfos[row[0]].i32Ring) && ctx->i32CropFlag &&
                ctx->pFrameInfos[row[0]].i32Ring != 0) {
                for (int32_t i = 0; i < count; ++i) {
                    MTMMatrix3 G;
                    // Fades from the blended rotation back to the one before blending: with 20
                    // captures the first has weights 20 and 0, the last 1 and 19.
                    YRN_MTMMatrixLinear(&G, &ctx->pRecords[row[i]].mGlobalRotation, double(count - i),
                                        &ctx->pRotationScratch[row[i]], double(i));
                    YRN_MTMMatrixNormalize(&G);
                    ctx->pRecords[row[i]].mGlobalRotation = G;
                    copy_into_info(ctx, row[i]);
                }
            }
        }
    }
    for (int32_t r = 0; r < rows; ++r) {
        // Rows without an anchor report position 0 as their start.
        if (anchors[r] < 0) anchors[r] = 0;
        if (ctx->pi32RowStarts) ctx->pi32RowStarts[r] = anchors[r];
    }
    // Covers all captures, including rows that were not realigned, so levelled and fixed-point
    // values agree with the global rotations.
    for (int32_t i = 0; i < n; ++i) {
        ctx->pRecords[i].mLevelledRotation = ctx->pRecords[i].mGlobalRotation;
        YRN_CTMMatrixFixedPoint(ctx->pRecords[i].ai32FixedRotation, &ctx->pRecords[i].mLevelledRotation);
    }
    MMemFree_EX(pool, anchors);
    free_scratch(ctx);
    return result;
}

int32_t YRN_CTMCoordinateTransformRun(DRML_Context* ctx) {
    if (!ctx || !ctx->pRecords) return MERR_INVALID_PARAM;
    switch (ctx->i32ProjectionMode) {
        case 0:
        case 1:
            return one_row(ctx);
        case 2:
            return CTMTransformMultiRow(ctx);
        // Other modes count as success and leave the records untouched.
        default:
            return MERR_NONE;
    }
}

}  // extern "C"
