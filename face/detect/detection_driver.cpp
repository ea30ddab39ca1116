// The detection driver: one work image searched from the coarsest pyramid level down to scale 1.0
// over the rotations of the orientation priority, in a coarse phase (per-rotation collection and
// a two-stage pre-pass) and a fine phase (shared collection, a three-stage pre-pass and windows
// carried to the next level), then the final grouping, verification, tidying and fill.
#include <cmath>
#include <cstring>

#include "face/detect/face_engine_internal.h"
#include "face/detect/face_engine_records.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"

namespace {

// Runs the search by passing one engine record and one face list through a fixed chain: size the
// level, zoom it, build its integrals, collect positions, scan the cascades, group, associate with
// faces and verify. Control lives in three engine fields: dScale picks the level, bCarryLevel
// decides whether a fine level collects anew or reuses survivors, and i32LockState limits later
// levels to one rotation once a face is found. Detections gather in pDetectSeq across levels, and
// the last pass reduces them to one rotation where it can before the list is compacted and its
// free slots filled. The sequences live in the storage handed in and are dropped with it at the
// end.
constexpr double kStepDown = 0.8333333333333334;  // the f64 nearest 1 / 1.2

qzDetection* at(const qzSeq* s, int32_t i) { return static_cast<qzDetection*>(fpqz_qzGetSeqElem(s, i, nullptr)); }

// Priorities 2 and 8 try three and four rotations; any other value searches one.
bool scans_several(int32_t prio) { return prio == 2 || prio == 8; }

int32_t toggled(int32_t v) { return v == 0 ? 1 : 0; }

qzSeq* new_seq(qzMemStorage* st, MMemMgr mem) {
    return fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), int32_t(sizeof(qzDetection)), st, mem);
}

// Moves the level's content 10 pixels right and down and frames it with grey.
void add_border(qzImage* lv, int32_t w, int32_t h) {
    uint8_t* d = lv->pu8Data;
    const int32_t p = lv->i32Pitch;
    // Rows move from the bottom up because each lands ten rows lower; going down would overwrite
    // rows not yet copied. The buffer must hold w + 20 by h + 20, which level_plan checks before
    // it asks for a border.
    for (int32_t y = h - 1; y >= 0; --y) std::memmove(d + int64_t(y + 10) * p + 10, d + int64_t(y) * p, size_t(w));
    for (int32_t y = 0; y < 10; ++y) {
        std::memset(d + int64_t(y) * p + 10, 128, size_t(w));
        std::memset(d + int64_t(h + 10 + y) * p + 10, 128, size_t(w));
    }
    // The side strips run over the full new height and so fill the corners that the top and bottom
    // strips leave out.
    for (int32_t y = 0; y < h + 20; ++y) {
        std::memset(d + int64_t(y) * p, 128, 10);
        std::memset(d + int64_t(y) * p + 10 + w, 128, 10);
    }
}

// A rotation of 0 asks about all four; rotations are numbered from 1, so index 0 is not looked at.
bool all_survivors_zero(const HVX_Engine* e, int32_t only_rotation) {
    for (int32_t r = 1; r <= 4; ++r) {
        if (only_rotation && r != only_rotation) continue;
        for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k)
            if (e->ai32SurvivorNum[r][k]) return false;
    }
    return true;
}

void clear_survivors(HVX_Engine* e, int32_t only_rotation) {
    for (int32_t r = 1; r <= 4; ++r)
        if (!only_rotation || r == only_rotation)
            for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) e->ai32SurvivorNum[r][k] = 0;
}

// Has to run after the level's integrals are rebuilt and before collect, since the cascades are
// pointed at the images here. Empty cascade slots are skipped.
void bind_sparse(HVX_Engine* e) {
    for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k)
        if (e->apSparseCascade[k]) qzSetImagesForSparseClassifierCascade(e->apSparseCascade[k], 1.0);
}

// Fills the slot's candidate list, then computes the inverse variance for just those positions.
// The first call writes the candidate count that the second reads, so the order matters. Limits
// and step are in 1/1024 pixel.
void collect(HVX_Engine* e, int32_t slot, int32_t ylim, int32_t step, int32_t xlim) {
    int32_t* cand = e->apCandidate[slot];
    FDCollectCandidatePositions(e, cand, &e->ai32CandidateNum[slot], ylim, step, xlim,
                                zvt_face::candidate_room(e, slot));
    const int32_t scale_index = e->apLUTCascade[0] ? e->apLUTCascade[0]->i32ScaleNum - 1 : 0;
    fpqz_ComputeSparseInvVar_32shift(e->apSparseCascade[0], scale_index, cand, e->ai32CandidateNum[slot]);
}

int32_t state_sum(const HVX_FaceList* F) {
    int32_t s = 0;
    for (int32_t i = 0; i < F->i32FaceNum; ++i) s += F->pi32State[i];
    return s;
}

// A face waits when it is active and not yet checked. Its view code must lie in the rotation's
// range, 31 to 47 for rotation 2; neighbouring ranges share their end, so code 31 counts for both
// 1 and 2.
bool list_waits_in_rotation(const HVX_FaceList* F, int32_t r) {
    for (int32_t i = 0; i < F->i32FaceNum; ++i)
        if (F->pi32State[i] && !F->pi32Checked[i] && F->pi32ViewCode[i] >= 16 * r - 1 &&
            F->pi32ViewCode[i] <= 16 * r + 15)
            return true;
    return false;
}

// Final flags, compaction and fill from the detections no face covers.
void tidy_and_fill(MMemMgr mem, HVX_Engine* e, HVX_FaceList* F) {
    qzSeq* det = e->pDetectSeq;
    const int32_t r = e->i32Rotation, n = det->i32Total;
    uint8_t* covered = n > 0 ? static_cast<uint8_t*>(fpqz_qzAlloc(uint32_t(n), mem)) : nullptr;
    if (covered) {
        std::memset(covered, 0, size_t(n));
        // Entries whose state is 0 still cover detections with their plain box, so the fill does
        // not bring back a face at a place already decided.
        for (int32_t i = 0; i < F->i32FaceNum; ++i) {
            int32_t l = F->prcFace[i].left, t = F->prcFace[i].top, rt = F->prcFace[i].right, b = F->prcFace[i].bottom;
            if (F->pi32State[i]) {
                // An active box grows by a twentieth of its width on one side chosen by the
                // rotation: 5 pixels for a width of 100. A detection is covered when its centre
                // falls inside, edges included.
                const int32_t d = (rt + 1 - l) / 20;
                if (r == 2) rt += d;
                if (r == 3) l += d;
                if (r == 1) b += d;
            }
            for (int32_t k = 0; k < n; ++k) {
                const qzDetection& dd = *at(det, k);
                const int32_t cx = dd.i32X + dd.i32Width / 2, cy = dd.i32Y + dd.i32Height / 2;
                if (cx >= l && cx <= rt && cy >= t && cy <= b) covered[k] = 1;
            }
        }
    }
    // Compact: each free slot takes the last active entry behind it.
    const int32_t slots = e->i32MaxFaceNum;
    // All slots up to the maximum are walked, and moving the last entry forward changes the order
    // of the faces. Afterwards the active ones fill the front without gaps, which the fill needs
    // because it writes at index i32FaceNum.
    for (int32_t s = 0; s < slots; ++s) {
        if (F->pi32State[s]) continue;
        for (int32_t j = slots - 1; j > s; --j) {
            if (!F->pi32State[j]) continue;
            F->prcFace[s] = F->prcFace[j];
            F->pi32ViewCode[s] = F->pi32ViewCode[j];
            F->pi32Checked[s] = F->pi32Checked[j];
            F->pi32State[s] = F->pi32State[j];
            F->pi32State[j] = 0;
            break;
        }
    }
    int32_t active = 0;
    for (int32_t s = 0; s < slots; ++s) active += F->pi32State[s] != 0;
    F->i32FaceNum = active;
    // Only what no face covers is clustered again and offered, and only while slots are free.
    if (covered && F->i32FaceNum < e->i32MaxFaceNum) {
        qzSeq* scratch = e->pScratchSeq;
        fpqz_qzClearSeq(scratch);
        for (int32_t k = 0; k < n; ++k)
            if (!covered[k]) fpqz_qzSeqPush(scratch, at(det, k), mem);
        if (scratch->i32Total > 0 && zvt_face::cluster_keep_nest(mem, scratch, det, scratch, r) == 0) {
            const int32_t m = scratch->i32Total;
            auto* eligible = static_cast<uint8_t*>(fpqz_qzAlloc(uint32_t(m) + 1, mem));
            auto* items = static_cast<const qzDetection**>(fpqz_qzAlloc(uint32_t(m) * sizeof(void*) + 4, mem));
            if (eligible && items) {
                for (int32_t i = 0; i < m; ++i) {
                    items[i] = at(scratch, i);
                    // Clusters scoring 100 or less are never added, even if slots stay empty.
                    eligible[i] = items[i]->i32Score > 100;
                }
                // Clearing the chosen entry's flag keeps it from being picked twice; the loop
                // stops when the list is full or nothing eligible is left.
                while (F->i32FaceNum < e->i32MaxFaceNum) {
                    const int32_t k = zvt_face::select_by_priority(items, eligible, m, e->i32OutPriority,
                                                                   e->i32WorkWidth, e->i32WorkHeight);
                    if (k < 0) break;
                    eligible[k] = 0;
                    const qzDetection& d = *items[k];
                    const int32_t j = F->i32FaceNum++;
                    F->pi32State[j] = HVX_FACE_ADDED;
                    F->pi32Checked[j] = 1;
                    // Right and bottom are inclusive: x 10 with width 20 ends at 29. The coverage
                    // test above counts widths the same way.
                    F->prcFace[j] = {d.i32X, d.i32Y, d.i32X + d.i32Width - 1, d.i32Y + d.i32Height - 1};
                    F->pi32ViewCode[j] = d.i32ViewCode;
                }
            }
            fpqz_qzFree(&eligible, mem);
            fpqz_qzFree(&items, mem);
        }
    }
    fpqz_qzFree(&covered, mem);
}

}  // namespace

namespace zvt_face {

// A positive split is divided by 1.2 five times, otherwise the start scale four times. A start of
// 10 with no split gives about 4.82, so the levels 10, 8.33, 6.94 and 5.79 are coarse.
double first_split(double start, double split) {
    double s = split > 0 ? split / 1.2 : start;
    for (int32_t i = 0; i < 4; ++i) s /= 1.2;
    return s;
}

// Works out the level's size, step and border without touching the engine. When bBordered is set
// the returned size already includes the 20 extra pixels.
LevelPlan level_plan(const HVX_Engine* e, int32_t N, int32_t NH) {
    LevelPlan p{};
    p.i32Width = zvt::sat_i32(double(e->i32WorkWidth) / e->dScale);
    p.i32Height = zvt::sat_i32(double(e->i32WorkHeight) / e->dScale);
    p.i32ScaleQ10 = zvt::sat_i32(e->dScale * 1024.0);
    // Above scale 1.8 windows move by one pixel (1024), at finer levels by one and a half (1536).
    // Scale 2 gives 2048 and so the one-pixel step.
    p.i32Step = double(p.i32ScaleQ10) > 1843.2 ? 1024 : 1536;
    p.bScan = true;
    // A level with a side below 36 is framed rather than dropped: 30x24 becomes 50x44. If the
    // frame would not fit the level image, the level is not scanned.
    if (p.i32Width < 36 || p.i32Height < 36) {
        // A bordered level must still fit the level images and the integrals' rows.
        if (p.i32Width > 0 && p.i32Height > 0 && p.i32Width + 20 <= N && p.i32Height + 20 <= NH) {
            p.bBordered = true;
            p.i32Width += 20;
            p.i32Height += 20;
        } else {
            p.bScan = false;
        }
    }
    if (p.i32Width < 20 || p.i32Height < 20) p.bScan = false;
    return p;
}

}  // namespace zvt_face

extern "C" {

// Leaves both arguments alone, though the driver calls it at the start of every level.
ZVT_API void UpdateMaxFaceFactor(HVX_Engine* pEngine, HVX_FaceList* pFaceList) {
    (void)pEngine;
    (void)pFaceList;
}

// An early return for missing records leaves pStorage with the caller. Past that check the storage
// is released on every path, so the caller must not use it afterwards.
ZVT_API int32_t fpqz_qzHaarDetectObjects(MMemMgr hMemMgr, HVX_EngineHandle hFaceEngine, qzMemStorage* pStorage,
                                         HVX_FaceCallback fnFaceCallback, void* pUserData) {
    if (!hFaceEngine || !hFaceEngine->pEngine || !hFaceEngine->pFaceList) return MERR_INVALID_PARAM;
    HVX_Engine* e = hFaceEngine->pEngine;
    HVX_FaceList* F = hFaceEngine->pFaceList;
    HVX_FaceResult* res = hFaceEngine->pResult;
    MMemMgr mem = hMemMgr;
    e->pStorage = pStorage;
    const int32_t prio = e->i32OrientPriority;
    const int32_t nrot = prio == 8 ? 4 : (prio == 2 ? 3 : 1);
    // Priorities 3 to 6 name rotations 1 to 4. Other single-rotation values use whatever rotation
    // the engine already holds.
    if (prio >= 3 && prio <= 6) e->i32Rotation = prio - 2;
    static const int32_t kRotations[4] = {1, 2, 3, 4};

    int32_t result = MERR_NONE;
    e->i32NextLabel = 1;
    e->pDetectSeq = new_seq(pStorage, mem);
    e->pFaceRectSeq = new_seq(pStorage, mem);
    e->pScratchSeq = new_seq(pStorage, mem);
    // The sequences are all requested before success is judged, so one failure leads to the common
    // clean-up instead of a return halfway.
    bool ok = e->pDetectSeq && e->pFaceRectSeq && e->pScratchSeq;
    for (int32_t r = 1; r <= 4; ++r) {
        e->apRotationSeq[r] = new_seq(pStorage, mem);
        e->apRemainSeq[r] = new_seq(pStorage, mem);
        ok = ok && e->apRotationSeq[r] && e->apRemainSeq[r];
    }
    if (!ok) {
        result = MERR_NO_MEMORY;
    } else {
        for (int32_t i = 0; i < e->i32MaxFaceNum; ++i) F->pi32State[i] = 0;
        e->bCarryLevel = 0;
        clear_survivors(e, 0);
        for (int32_t r = 1; r <= 3; ++r) e->ai32CandidateNum[r] = 0;
        e->dSplitScale = zvt_face::first_split(e->dScale, e->dSplitScale);

        // Without a level image both limits are 0, and no small level can be bordered.
        const int32_t N = e->apLevelImage[0] ? e->apLevelImage[0]->i32Width : 0;
        const int32_t NH = e->apLevelImage[0] ? e->apLevelImage[0]->i32Height : 0;
        int32_t running = 0;
        do {
            UpdateMaxFaceFactor(e, F);
            e->fLevelScale = float(e->dScale);
            const zvt_face::LevelPlan plan = zvt_face::level_plan(e, N, NH);
            e->i32ScaleQ10 = plan.i32ScaleQ10;
            // The zoom must see the size of the bare content, so the border is taken off here. The
            // bordered size goes back in after add_border, before the integrals and scan limits
            // are derived from it.
            e->i32LevelWidth = plan.i32Width - (plan.bBordered ? 20 : 0);
            e->i32LevelHeight = plan.i32Height - (plan.bBordered ? 20 : 0);
            ZoomFDAndToGray_YUV422(e, F, 0);
            if (plan.bBordered) add_border(e->apLevelImage[0], e->i32LevelWidth, e->i32LevelHeight);
            e->i32LevelWidth = plan.i32Width;
            e->i32LevelHeight = plan.i32Height;
            const bool scan = plan.bScan;
            if (scan) {
                qzImage* l0 = e->apLevelImage[0];
                // The squared sums serve the variance step in collect, so they are left out on a
                // carried level, which does not collect.
                iqzIntegralImage_8u16u_32s_C1R_Sparse_32shift(
                    l0->pu8Data, l0->i32Pitch, reinterpret_cast<uint16_t*>(e->pSum16Image->pu8Data),
                    e->pSum16Image->i32Pitch,
                    e->bCarryLevel == 1 ? nullptr : reinterpret_cast<uint32_t*>(e->pSqSumImage->pu8Data),
                    e->pSqSumImage->i32Pitch, e->i32LevelWidth, e->i32LevelHeight);
                for (int32_t l = 1; l <= 3; ++l)
                    fpqz_ComputeimgpyramidbasedonIntegral(e->apLevelImage[l], e->pSum16Image, e->i32LevelWidth,
                                                          e->i32LevelHeight, l, 0, 0);
            }
            const int32_t step = plan.i32Step;
            // This is the last position at which a 20-pixel window fits: a height of 120 gives 100
            // << 10 = 102400. A side of exactly 20 gives 0, still a valid limit, so -1 marks a
            // level that must not be scanned.
            const int32_t ylim = scan ? (e->i32LevelHeight - 20) << 10 : -1;
            const int32_t xlim = scan ? (e->i32LevelWidth - 20) << 10 : -1;
            const bool locked = e->i32LockState != 0;
            const int32_t count = locked ? 1 : nrot;
            for (int32_t ri = 0; ri < count; ++ri) {
                const int32_t r = locked ? e->i32Rotation : (nrot == 1 ? e->i32Rotation : kRotations[ri]);
                e->i32Rotation = r;
                // Coarse levels keep candidates and survivors in the slot of their own rotation,
                // so clearing one rotation leaves the others intact. They also group after each
                // cascade, while fine levels group once after the last.
                if (e->dScale > e->dSplitScale) {
                    if (ylim >= 0 && xlim >= 0) {
                        clear_survivors(e, r);
                        e->ai32CandidateNum[r] = 0;
                        bind_sparse(e);
                        collect(e, r, ylim, step, xlim);
                        for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k) {
                            FDScanSparseCascadeShort(mem, F, e->apSparseCascade[k], e->apCandidate[r], r,
                                                     e->ai32CandidateNum[r], e->pDetectSeq, e, 2, k);
                            FDGroupCandidates(mem, e->pDetectSeq, e->apRotationSeq[r], e);
                        }
                    }
                    // Tests for the last coarse level, where the scale is 1.2 times the split.
                    // With a single-rotation priority from 3 to 7 the flag goes from 0 to 1 here
                    // and the toggle after the scale step sets it back to 0, so the first fine
                    // level collects anew.
                    if (std::fabs(1.2 * e->dSplitScale - e->dScale) < 0x1p-52) {
                        const bool always = (prio >= 3 && prio <= 7) || (prio == 8 && r == 4) || (prio == 2 && r == 3);
                        if (always || e->apRotationSeq[r]->i32Total > 0) e->bCarryLevel = toggled(e->bCarryLevel);
                    }
                } else if (ylim >= 0 && xlim >= 0) {
                    // Fine levels share slot 1, so with several rotations only the first collects
                    // and the rest reuse its positions. A locked or single search may never visit
                    // rotation 1 and has to collect in whichever rotation it has.
                    if (e->bCarryLevel == 0 && (r == 1 || locked || !scans_several(prio))) {
                        clear_survivors(e, 0);
                        e->ai32CandidateNum[1] = 0;
                        bind_sparse(e);
                        collect(e, 1, ylim, step, xlim);
                    }
                    for (int32_t k = 0; k < HVX_CASCADE_NUM; ++k)
                        FDScanSparseCascade(mem, F, e->apSparseCascade[k], e->apCandidate[1], r,
                                            e->ai32CandidateNum[1], e->pDetectSeq, e, 2, k);
                    FDGroupCandidates(mem, e->pDetectSeq, e->apRotationSeq[r], e);
                }
                // Runs for unscanned levels too. It must come before verification, which works on
                // the face list that association updates.
                FDAssociateFaces(F, e, e->apRotationSeq[e->i32Rotation], e->pScratchSeq, mem, res, fnFaceCallback,
                                 pUserData);
                FDVerifyNewFaces(mem, F, e);
                // The sum runs over all levels and rotations so far, so it shows whether any face
                // has been active, not how many there are now.
                running += state_sum(F);
                // The first face settles the rotation: the remaining ones are skipped on this
                // level, and later levels search only the one in i32Rotation.
                if (scans_several(prio) && running != 0 && F->i32FaceNum != 0 && e->i32LockState == 0) {
                    e->i32LockState = 1;
                    break;
                }
            }
            const bool now_locked = e->i32LockState != 0;
            // Without a lock the loop has left the last rotation behind, so it is reset before the
            // next level.
            if (!now_locked && scans_several(prio)) e->i32Rotation = 1;
            e->dScale *= kStepDown;
            // Below the split the flag alternates, so a level that collects is followed by one
            // that scans its survivors.
            if (e->dScale <= e->dSplitScale) e->bCarryLevel = toggled(e->bCarryLevel);
            // A carried level without survivors has nothing to scan, so it is jumped over and the
            // next one collects anew. After a fresh level at 2.0736 with no survivors, 1.728 is
            // skipped and 1.44 is searched.
            if (e->bCarryLevel == 1 && all_survivors_zero(e, now_locked ? e->i32Rotation : 0)) {
                e->bCarryLevel = 0;
                e->dScale *= kStepDown;
            }
        } while (e->dScale >= e->dEndScale);

        // Final pass.
        bool push_failed = false;
        // No rotation was ever locked, so the detections themselves must choose one.
        if (scans_several(prio) && e->i32LockState == 0) {
            qzSeq* part[3] = {new_seq(pStorage, mem), new_seq(pStorage, mem), new_seq(pStorage, mem)};
            if (!part[0] || !part[1] || !part[2]) {
                push_failed = true;
            } else {
                for (int32_t i = 0; i < e->pDetectSeq->i32Total && !push_failed; ++i) {
                    const qzDetection* d = at(e->pDetectSeq, i);
                    // Unlike the ranges used elsewhere these do not overlap: 31 belongs to the
                    // second part alone, and everything above 46 goes to the third.
                    const int32_t which = d->i32ViewCode <= 30 ? 0 : (d->i32ViewCode <= 46 ? 1 : 2);
                    push_failed = !fpqz_qzSeqPush(part[which], d, mem);
                }
            }
            if (!push_failed) {
                fpqz_qzClearSeq(e->pDetectSeq);
                bool settled = false;
                for (int32_t p = 0; p < 3; ++p) {
                    if (settled) break;
                    // Each part is grouped under its own rotation (1, 2, 3).
                    const int32_t r = p + 1;
                    e->i32Rotation = r;
                    FDGroupCandidates(mem, part[p], e->apRotationSeq[r], e);
                    FDAssociateFaces(F, e, e->apRotationSeq[r], e->pScratchSeq, mem, res, fnFaceCallback, pUserData);
                    // The first part that yields a group or a waiting face wins, so lower
                    // rotations take precedence. Parts tried before it return to pDetectSeq; those
                    // after it are dropped.
                    if (e->apRotationSeq[r]->i32Total > 0 || list_waits_in_rotation(F, r)) {
                        // State 2 marks that the winner is parked in pScratchSeq. It joins
                        // pDetectSeq only after verification, and is appended after association
                        // because that call is handed the same scratch sequence.
                        e->i32LockState = 2;
                        zvt_face::append_seq(e->pScratchSeq, part[p], mem);
                        settled = true;
                    } else {
                        zvt_face::append_seq(e->pDetectSeq, part[p], mem);
                    }
                }
                if (!settled) e->i32Rotation = 1;
            }
            for (qzSeq* s : part) fpqz_qzClearSeq(s);
        } else {
            // With the rotation known, detections from other rotations are filtered out before the
            // last grouping. The matches are copied aside first, since pDetectSeq is emptied and
            // refilled from that copy.
            const int32_t r = e->i32Rotation;
            fpqz_qzClearSeq(e->pFaceRectSeq);
            for (int32_t i = 0; i < e->pDetectSeq->i32Total; ++i) {
                const qzDetection* d = at(e->pDetectSeq, i);
                if (d->i32ViewCode >= 16 * r - 1 && d->i32ViewCode <= 16 * r + 15)
                    fpqz_qzSeqPush(e->pFaceRectSeq, d, mem);
            }
            FDGroupCandidates(mem, e->pFaceRectSeq, e->apRotationSeq[r], e);
            fpqz_qzClearSeq(e->pDetectSeq);
            zvt_face::append_seq(e->pDetectSeq, e->pFaceRectSeq, mem);
            FDAssociateFaces(F, e, e->apRotationSeq[r], e->pScratchSeq, mem, res, fnFaceCallback, pUserData);
        }
        if (!push_failed) {
            FDVerifyNewFaces(mem, F, e);
            // The parked detections have to be back before tidy_and_fill, which tests coverage and
            // fills slots from pDetectSeq.
            if (e->i32LockState == 2) zvt_face::append_seq(e->pDetectSeq, e->pScratchSeq, mem);
            tidy_and_fill(mem, e, F);
        }
    }
    // Clean-up, also after a failure.
    qzSeq** seqs[] = {&e->pDetectSeq, &e->pFaceRectSeq, &e->pScratchSeq};
    // The sequences were created in the storage released below, so the engine's pointers are
    // cleared first and none is left pointing into it.
    for (qzSeq** s : seqs) {
        fpqz_qzClearSeq(*s);
        *s = nullptr;
    }
    for (int32_t r = 1; r <= 4; ++r) {
        fpqz_qzClearSeq(e->apRotationSeq[r]);
        fpqz_qzClearSeq(e->apRemainSeq[r]);
        e->apRotationSeq[r] = e->apRemainSeq[r] = nullptr;
    }
    fpqz_qzReleaseMemStorage(&e->pStorage, mem);
    return result;
}

}  // extern "C"
