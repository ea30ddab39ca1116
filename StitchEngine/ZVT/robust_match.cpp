// Drivers of the pairwise match: the pair rule, the one match the global alignment asks for, and
// the two coarse-to-fine drivers over all pyramid levels with the template path.
#include "StitchEngine/ZVT/robust_match.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

using zvt::registration::pyramids_have_level;

// Matches pairs of captures level by level and leaves the results in the second capture's record.
// Feature matching is tried where the ring rule, the level and the pair list allow it, and the two
// drivers that run template matching fall back to it when alignment fails. One driver takes a
// single pair through all levels, one takes every linked pair through a single level, and the
// third hands its result to the caller and restores the list and rotation it borrowed. All three
// hold the feature lock while they match.
bool valid_index(int32_t k) { return k >= 0 && k < DRML_MAX_CAPTURES; }

// A nonzero direction uses list and rotation 0 of B's record, direction 0 uses 1.
int32_t slot_of(int32_t dir) { return dir ? 0 : 1; }

// The rotation refinement of a level from B's list of the direction; 1 when accepted.
int32_t refine(DRML_Context* ctx, int32_t A, int32_t B, int32_t level, int32_t dir) {
    DRML_FrameRecord& rec = ctx->pRecords[B];
    const int32_t* fs = rec.ai32FrameSize;
    return YRN_MEMCalcRotation_RealTime(&rec, A, B, level, fs[0], fs[1], fs[2], fs[3], dir ? 1 : 0, ctx->pWorkPool, ctx);
}

// Template path of one level for the exported drivers.
int32_t template_level(DRML_Context* ctx, int32_t A, int32_t B, int32_t level, int32_t dir, bool coarse,
                       bool byOffset) {
    int32_t found = 0;
    if (coarse) return RMMTemplateMatchCoarse(A, B, level, dir, ctx->pWorkPool, ctx);
    if (byOffset) return RMMTemplateMatchByOffset(A, B, level, dir, ctx->pWorkPool, ctx);
    return RMMTemplateMatchRansac(A, B, level, dir, ctx->pWorkPool, ctx, &found);
}

// The pair is ordered, so looking for (2, 5) does not find (5, 2). The stored count is clamped to
// keep the scan inside aFeaturePairs.
int32_t find_pair(const DRML_Context* ctx, int32_t a, int32_t b) {
    const int32_t n = std::min(std::max(ctx->i32FeaturePairCount, 0), DRML_MAX_CAPTURES);
    for (int32_t i = 0; i < n; ++i)
        if (ctx->aFeaturePairs[i].i32First == a && ctx->aFeaturePairs[i].i32Second == b) return i;
    return -1;
}

void remove_pair(DRML_Context* ctx, int32_t i) {
    const int32_t n = std::min(std::max(ctx->i32FeaturePairCount, 0), DRML_MAX_CAPTURES);
    for (int32_t k = i; k + 1 < n; ++k) ctx->aFeaturePairs[k] = ctx->aFeaturePairs[k + 1];
    ctx->i32FeaturePairCount = n - 1;
}

// One (partner, id) re-match of YRN_RMMRobustMatchRun.
int32_t rematch(DRML_Context* ctx, int32_t partner, int32_t id, int32_t level, int32_t dir, bool byOffset) {
    if (!valid_index(partner) || !valid_index(id)) return MERR_INVALID_PARAM;
    const int32_t fl = ctx->i32FeatureLevel;
    if (std::abs(partner - id) >= 2) {
        const int32_t at = find_pair(ctx, partner, id);
        // With feature level 2, a listed pair tries the feature match at levels 2, 1 and 0, an
        // unlisted one at level 2 alone. Captures whose ids differ by less than 2 go straight to
        // the template match.
        if ((at >= 0 && level <= fl) || (at < 0 && level == fl)) {
            const int32_t rc = RMMBriefMatchPair(partner, id, level, dir, ctx->pWorkPool, ctx);
            if (rc == MERR_NONE) {
                // A match below the feature level takes the pair off the list, so later calls for
                // finer levels use the template path.
                if (at >= 0 && level < fl) remove_pair(ctx, at);
                return MERR_NONE;
            }
            if (rc != MERR_ALIGN_FAILED) return rc;
        }
    }
    return template_level(ctx, partner, id, level, dir, false, byOffset);
}

}  // namespace

extern "C" {

int32_t RMMPairRowTest(DRML_Context* ctx, int32_t A, int32_t B) {
    if (!ctx || !ctx->pFrameInfos || !valid_index(A) || !valid_index(B)) return 1;
    const int32_t rA = ctx->pFrameInfos[A].i32Ring, rB = ctx->pFrameInfos[B].i32Ring;
    const int32_t N = ctx->targetRings.i32RingCount;
    if (ctx->bVert) return ((rA == 0 && rB == 0) || (rA == N - 1 && rB == N - 1)) ? 0 : 1;
    // With 6 rings, B in ring 2 or 3 gives 1 whatever A's ring is. For B in rings 0, 1, 4 or 5 the
    // answer is 0 when A shares the ring and 1 otherwise.
    if (1 < rB && rB < N - 2) return 1;
    return rA != rB ? 1 : 0;
}

int32_t YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir,
                                             MatchPointList* list, MatchPointList* foregroundList,
                                             MTMMatrix3* rotation, double* matchValue, int32_t* found) {
    if (found) *found = 0;
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !list || !rotation || !matchValue || !found ||
        !valid_index(A) || !valid_index(B))
        return 0;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    DRML_FrameRecord& rec = ctx->pRecords[B];
    const int32_t s = slot_of(dir);
    // The matchers write into B's record, so its list and rotation are kept here and put back at
    // the end. The match value and the foreground list are not saved and keep what the match left.
    const MatchPointList savedList = rec.aMatchLists[s];
    const MTMMatrix3 savedRotation = rec.amRelativeRotation[s];
    if (RMMPairRowTest(ctx, A, B) == 0) {
        // A pyramid without the level is a pair that cannot be matched: nothing is read.
        if (pyramids_have_level(ctx, A, B, 0) &&
            RMMOrbMatchPair(A, B, 0, dir, ctx->pWorkPool, ctx, 1) == MERR_NONE) {
            *found = 1;
            if (rec.aMatchLists[s].i32Count > 0 && !refine(ctx, A, B, 0, dir)) *found = 0;
        }
    } else if (ctx->i32FeatureLevel >= 2) {
        // found tells of the last level tried. A refused refinement at level 3 does not stop the
        // loop, and a good level 2 sets found back to 1, while a failed match ends the loop with
        // 0.
        for (int32_t l = ctx->i32FeatureLevel; l >= 2; --l) {
            if (!pyramids_have_level(ctx, A, B, l) ||
                RMMOrbMatchPair(A, B, l, dir, ctx->pWorkPool, ctx, 0) != MERR_NONE) {
                *found = 0;
                break;
            }
            *found = 1;
            if (rec.aMatchLists[s].i32Count > 0 && !refine(ctx, A, B, l, dir)) *found = 0;
        }
    }
    *list = rec.aMatchLists[s];
    *rotation = rec.amRelativeRotation[s];
    *matchValue = rec.afMatchValue[s];
    if (foregroundList) *foregroundList = rec.aMatchLists[dir ? 2 : 3];
    rec.aMatchLists[s] = savedList;
    rec.amRelativeRotation[s] = savedRotation;
    return 0;
}

int32_t YRN_RMMOneRobustMatchRun(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || !valid_index(A) || !valid_index(B)) return MERR_INVALID_PARAM;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    const int32_t L = ctx->i32PyramidLevels;
    const int32_t rule = RMMPairRowTest(ctx, A, B);
    for (int32_t l = L - 1; l >= 0; --l) {
        if (!pyramids_have_level(ctx, A, B, l)) return MERR_INVALID_PARAM;
        bool matched = false;
        // With 3 levels and feature level 2, level 2 tries the feature match first and falls back
        // to the coarse template match, then levels 1 and 0 use the RANSAC one. A dropped link
        // ends the pair without an error.
        if (rule == 1 && l == ctx->i32FeatureLevel) {
            const int32_t rc = RMMBriefMatchPair(A, B, l, dir, ctx->pWorkPool, ctx);
            if (rc == MERR_NONE)
                matched = true;
            else if (rc == RMM_LINK_DROPPED)
                return MERR_NONE;
            else if (rc != MERR_ALIGN_FAILED)
                return rc;
        }
        if (!matched) {
            const int32_t rc = template_level(ctx, A, B, l, dir, l == L - 1, false);
            if (rc != MERR_NONE) return rc;
        }
        // The refinement's verdict is ignored: a refused rotation does not keep the finer levels
        // from running.
        if (ctx->pRecords[B].aMatchLists[slot_of(dir)].i32Count > 0) (void)refine(ctx, A, B, l, dir);
    }
    return MERR_NONE;
}

int32_t YRN_RMMRobustMatchRun(DRML_Context* ctx, int32_t bByOffset, int32_t level, int32_t progressStart,
                              int32_t progressEnd) {
    if (!ctx || !ctx->pRecords || !ctx->pFrameInfos || level < 0 || level >= ctx->i32PyramidLevels)
        return MERR_INVALID_PARAM;
    if (ctx->i32LastRow < 0) return MERR_NONE;
    if (!ctx->ppi32RowLists || !ctx->pi32RowCounts) return MERR_INVALID_PARAM;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    // The first row is visited once and later rows twice, so rows of 3, 4 and 4 captures give 22 -
    // 3 = 19 steps.
    const int64_t T = 2 * int64_t(ctx->i32Count.load()) - ctx->pi32RowCounts[0];
    const int32_t h = ctx->i32HorizontalFlag ? 1 : 0;
    int64_t k = 0;
    for (int32_t r = 0; r <= ctx->i32LastRow; ++r) {
        const int32_t* row = ctx->ppi32RowLists[r];
        const int32_t count = ctx->pi32RowCounts[r];
        if (!row || count <= 0) continue;
        for (int32_t pass = 0; pass < (r >= 1 ? 2 : 1); ++pass) {
            // Direction 1 goes with link 0 and direction 0 with link 1 whichever sweep comes
            // first, the same pairing as in slot_of.
            const int32_t dir = pass == 0 ? h : 1 - h;
            // First pass: link A for a horizontal sweep, link B otherwise; the second the other one.
            const int32_t link = (pass == 0) == (h == 1) ? 0 : 1;
            for (int32_t i = 0; i < count; ++i) {
                // With T of zero or below there is no share to report.
                if (T > 0 && ctx->fnProgress) {
                    // A range of 20 to 60 over 19 steps reports 20 + 5 * 40 / 19 = 30 at k = 5.
                    // The values 0 and 100 are held back, and a nonzero answer from the callback
                    // stops the run and becomes its return value.
                    const int64_t p = progressStart + k * (int64_t(progressEnd) - progressStart) / T;
                    if (p != 0 && p != 100) {
                        const int32_t answer = ctx->fnProgress(int32_t(p), ctx->pUserData);
                        if (answer != 0) return answer;
                    }
                }
                // Counted before the skips below, so captures without a partner still advance the
                // progress.
                ++k;
                const int32_t id = row[i];
                if (!valid_index(id)) continue;
                const DRML_FrameRecord& rec = ctx->pRecords[id];
                int32_t partner = rec.ai32LinkIds[link];
                if (partner == -1) partner = rec.ai32LinkIds[2];
                if (partner == -1) continue;
                const int32_t rc = rematch(ctx, partner, id, level, dir, bByOffset != 0);
                if (rc != MERR_NONE) return rc;
            }
        }
    }
    return MERR_NONE;
}

}  // extern "C"
