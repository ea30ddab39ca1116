// Grouping of detections into faces, their association with the face list, the pairwise merge of
// verification windows, and the result record filled from the face list.
#include <cstring>
#include <vector>

#include "face/detect/face_engine_records.h"
#include "face/detect/face_engine_internal.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"

namespace {

// Turns detection windows into distinct faces and fills the result record from them.
// FDGroupCandidates averages a whole batch of windows into groups, while
// FDGroupSeqEleandDataAssociation pairs the newest window of a sequence with an earlier one and
// hands the mean to FDAssociateFaces. That function first updates the faces already listed, then
// clusters what is left and adds the best groups until the list is full. The engine's current
// rotation selects the view codes and margins, and its search mask loses the area under windows
// that are settled. Face rectangles stay in work-image pixels; only the result record is scaled
// for the callback.
qzDetection* at(const qzSeq* s, int32_t i) { return static_cast<qzDetection*>(fpqz_qzGetSeqElem(s, i, nullptr)); }

int32_t same_face_pred(const void* a, const void* b, void*) {
    return IsSameFaceCandidate(static_cast<const qzDetection*>(a), static_cast<const qzDetection*>(b));
}

bool inside(int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b) {
    return x >= l && x <= r && y >= t && y <= b;
}

int32_t cx_of(const qzDetection& d) { return d.i32X + (d.i32Width >> 1); }
// The width serves for the vertical centre as well, so the centre stays right while
// FDGroupSeqElement keeps a label or -1 in i32Height.
int32_t cy_of(const qzDetection& d) { return d.i32Y + (d.i32Width >> 1); }
int64_t area_of(const qzDetection& d) { return int64_t(d.i32Width) * d.i32Height; }

// Per-call flag arrays come from the caller's manager; a failed allocation skips the step.
template <typename T>
struct Scratch {
    Scratch(uint32_t n, MMemMgr m) : mem(m) {
        // An empty request still allocates one element, so a null p means failure and not zero
        // length.
        if (n == 0) n = 1;
        const uint64_t bytes = uint64_t(n) * sizeof(T);
        // The byte count is compared in 64 bits before it is narrowed to 32, so a large n cannot
        // wrap into a small block.
        p = bytes > QZ_ALLOC_MAX ? nullptr : static_cast<T*>(fpqz_qzAlloc(uint32_t(bytes), m));
        // Users rely on the zero fill: label 0 means unlabelled, count 0 an empty class, and flag
        // 0 not taken.
        if (p) std::memset(static_cast<void*>(p), 0, size_t(bytes));
    }
    ~Scratch() { fpqz_qzFree(&p, mem); }
    // A copy would free the same block twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* p = nullptr;
    MMemMgr mem;
};

// Running totals for one partition class, counting only detections of the current rotation. The
// sums are 64-bit so that many large coordinates cannot overflow them.
struct ClassAcc {
    int32_t count;
    int32_t best;
    int64_t sx, sy, sw;
    int32_t code;
    int32_t first;  // index of the class's first detection of the rotation
};

// Each rotation owns six consecutive codes: r = 1 accepts 15 to 20, r = 2 accepts 31 to 36.
bool rotation_code(int32_t code, int32_t r) { return code >= 16 * r - 1 && code <= 16 * r + 4; }

// The scale applied to the result before the callback.
void scale_for_callback(HVX_FaceResult* res, const HVX_Engine* e) {
    const float f = e->fLevelScale;
    float fx = f, fy = f;
    if (e->u32SrcFormat == QIMR_PAF_NV21) {
        if (e->i32InputWidth > e->i32InputHeight) {
            // The factor is 1 for a 4:3 input. At 1920 x 1080 it is 5760 / 4320, so x is stretched
            // by 4/3 and y keeps the plain scale.
            fx = f * 3.0f * float(e->i32InputWidth) / (4.0f * float(e->i32InputHeight));
        } else if (e->i32InputWidth > 0) {
            fy = f * 3.0f * float(e->i32InputHeight) / (4.0f * float(e->i32InputWidth));
        }
    }
    for (int32_t i = 0; i < res->i32FaceNum; ++i) {
        HVX_FaceRect& r = res->pFaceRect[i];
        r.left = zvt::sat_i32(float(r.left) * fx);
        r.right = zvt::sat_i32(float(r.right) * fx);
        r.top = zvt::sat_i32(float(r.top) * fy);
        r.bottom = zvt::sat_i32(float(r.bottom) * fy);
    }
}

}  // namespace

namespace zvt_face {

void clear_mask_under(HVX_Engine* e, const qzDetection& d) {
    qzImage* m = e ? e->pSearchMask : nullptr;
    if (!m || !m->pu8Data) return;
    const int32_t mw = m->i32Width, mh = m->i32Height;
    // The shift binds tighter than the comparison, so this tests the halved coordinate. Raising a
    // negative start to 0 moves the square and does not shorten it.
    const int32_t x0 = d.i32X >> 1 < 0 ? 0 : d.i32X >> 1;
    const int32_t y0 = d.i32Y >> 1 < 0 ? 0 : d.i32Y >> 1;
    int32_t c = d.i32Width >> 1;
    // One side length c serves both axes, so clipping at either edge shrinks the area in both
    // directions.
    if (x0 + c >= mw) c = mw - 1 - x0;
    if (y0 + c >= mh) c = mh - 1 - y0;
    if (c <= 0) return;
    // This clears c columns and c - 1 rows. A detection at (40, 20) of width 30 gives x0 = 20, y0
    // = 10, c = 15: columns 20 to 34, rows 10 to 23.
    for (int32_t y = y0; y <= y0 + c - 2; ++y) std::memset(m->pu8Data + int64_t(y) * m->i32Pitch + x0, 0, size_t(c));
}

// A null sequence counts as an empty one and gives true. After a failed push, dst keeps the
// elements appended so far.
bool append_seq(qzSeq* dst, const qzSeq* src, MMemMgr mem) {
    if (!dst || !src) return true;
    for (int32_t i = 0; i < src->i32Total; ++i)
        if (!fpqz_qzSeqPush(dst, at(src, i), mem)) return false;
    return true;
}

int32_t select_by_priority(const qzDetection* const* items, const uint8_t* eligible, int32_t n, int32_t priority,
                           int32_t work_w, int32_t work_h) {
    int32_t pick = -1;
    int64_t best = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!eligible[i]) continue;
        const qzDetection& d = *items[i];
        int64_t v;
        if (priority == 2) {
            v = d.i32Width;
        } else if (priority == 1) {
            // The distance to the work image's centre is negated so that larger is better in every
            // mode. With a 640 x 480 work image, a face centred at (300, 250) gets -(20 + 10) =
            // -30.
            const int64_t dx = int64_t(cx_of(d)) - (work_w >> 1), dy = int64_t(cy_of(d)) - (work_h >> 1);
            v = -((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
        } else {
            v = d.i32Score;
        }
        // The pick < 0 test lets the first eligible item win even with a negative value. The
        // strict comparison leaves ties with the lower index.
        if (pick < 0 || v > best) {
            pick = i;
            best = v;
        }
    }
    return pick;
}

int32_t cluster_keep_nest(MMemMgr mem, qzSeq* src, qzSeq* keep, qzSeq* nonnested, int32_t rotation) {
    // Clustering by overlap and area ratio; one element per cluster; then the nesting rule.
    const int32_t n = src->i32Total;
    Scratch<int32_t> label(uint32_t(n), mem);
    // This exit comes before either output sequence is cleared, and FDAssociateFaces depends on
    // that to put its groups back.
    if (!label.p) return -1;
    int32_t labels = 0;
    for (int32_t a = 0; a < n; ++a) {
        if (label.p[a]) continue;
        const int32_t L = ++labels;
        label.p[a] = L;
        bool changed = true;
        // The label spreads until a full pass adds nothing, so two detections that do not overlap
        // can still share a cluster through a chain of others.
        while (changed) {
            changed = false;
            for (int32_t b = 0; b < n; ++b) {
                if (label.p[b] != L) continue;
                const qzDetection& db = *at(src, b);
                for (int32_t c = 0; c < n; ++c) {
                    if (c == b || label.p[c]) continue;
                    const qzDetection& dc = *at(src, c);
                    const int64_t ab = area_of(db), ac = area_of(dc);
                    const int64_t lo = ab < ac ? ab : ac, hi = ab < ac ? ac : ab;
                    // The quotient is an integer, so areas 100 and 499 give 4 and may join, while
                    // 100 and 500 give 5 and may not. Testing lo first avoids a division by zero.
                    if (lo <= 0 || hi / lo >= 5) continue;
                    const int64_t ox = (int64_t(db.i32X + db.i32Width < dc.i32X + dc.i32Width ? db.i32X + db.i32Width
                                                                                               : dc.i32X + dc.i32Width)) -
                                       (db.i32X > dc.i32X ? db.i32X : dc.i32X);
                    const int64_t oy = (int64_t(db.i32Y + db.i32Height < dc.i32Y + dc.i32Height
                                                    ? db.i32Y + db.i32Height
                                                    : dc.i32Y + dc.i32Height)) -
                                       (db.i32Y > dc.i32Y ? db.i32Y : dc.i32Y);
                    if (ox <= 0 || oy <= 0) continue;
                    const int64_t ov = ox * oy;
                    // Overlap above 60% of either area is enough. A 20 x 20 box inside a 40 x 40
                    // one has ov = 400, and 2000 > 1200 joins them although it covers only a
                    // quarter of the larger.
                    if (5 * ov > 3 * ab || 5 * ov > 3 * ac) {
                        label.p[c] = L;
                        changed = true;
                    }
                }
            }
        }
    }
    // src is still read in the loop below, so keep must be a different sequence.
    fpqz_qzClearSeq(keep);
    for (int32_t L = 1; L <= labels; ++L) {
        const qzDetection* kept = nullptr;
        for (int32_t i = 0; i < n; ++i) {
            if (label.p[i] != L) continue;
            const qzDetection* d = at(src, i);
            // More neighbours win, then the higher score. For rotation 1 and widths up to 24, an
            // equal neighbour count is enough, so the later element replaces the earlier one
            // whatever its score.
            if (!kept || d->i32Neighbours > kept->i32Neighbours ||
                (d->i32Neighbours == kept->i32Neighbours &&
                 ((d->i32Width <= 24 && rotation == 1) || d->i32Score > kept->i32Score)))
                kept = d;
        }
        if (kept) fpqz_qzSeqPush(keep, kept, mem);
    }
    // Clearing waits until keep is complete; this is what allows nonnested to be the same sequence
    // as src.
    fpqz_qzClearSeq(nonnested);
    const int32_t g = keep->i32Total;
    for (int32_t a = 0; a < g; ++a) {
        const qzDetection& da = *at(keep, a);
        bool nested = false;
        for (int32_t b = 0; b < g && !nested; ++b) {
            if (b == a) continue;
            const qzDetection& db = *at(keep, b);
            // The bottom limit reaches one extra width of the larger box downwards. With db 80 x
            // 80 at (0, 0), a 30 x 30 box at (20, 100) is nested: 3600 < 6400 and 130 < 160. The
            // test runs against keep, so a box that is itself nested can still rule out others.
            nested = 4 * area_of(da) < area_of(db) && da.i32X > db.i32X && da.i32Y > db.i32Y &&
                     da.i32X + da.i32Width < db.i32X + db.i32Width &&
                     da.i32Y + da.i32Height < db.i32Y + db.i32Height + db.i32Width;
        }
        if (!nested) fpqz_qzSeqPush(nonnested, &da, mem);
    }
    return 0;
}

}  // namespace zvt_face

extern "C" {

// Centres may differ by a quarter of the larger width on each axis, and the larger width must be
// below 1.5 times the smaller. Widths 40 and 30 pass (40 < 45) with centres up to 10 apart; 40 and
// 26 fail (40 < 39). Heights are not read, so labelled windows can be compared.
ZVT_API int32_t IsSameFaceCandidate(const qzDetection* pA, const qzDetection* pB) {
    if (!pA || !pB) return 0;
    const int32_t sa = pA->i32Width, sb = pB->i32Width;
    const int32_t L = sa > sb ? sa : sb, S = sa > sb ? sb : sa;
    const int32_t dx = cx_of(*pA) - cx_of(*pB), dy = cy_of(*pA) - cy_of(*pB);
    return (dx < 0 ? -dx : dx) <= (L >> 2) && (dy < 0 ? -dy : dy) <= (L >> 2) && int64_t(L) < ((3 * int64_t(S)) >> 1);
}

// Classes of two or more windows go to pDstSeq as one mean window. Single windows, and windows of
// other rotations, end up back in pSrcSeq. The early returns up to the partition check leave both
// sequences as they were.
ZVT_API void FDGroupCandidates(MMemMgr hMemMgr, qzSeq* pSrcSeq, qzSeq* pDstSeq, HVX_Engine* pEngine) {
    if (!pSrcSeq || !pDstSeq || !pEngine || pSrcSeq->i32Total == 0) return;
    const int32_t r = pEngine->i32Rotation, n = pSrcSeq->i32Total;
    Scratch<qzDetection> copy(uint32_t(n), hMemMgr);
    Scratch<ClassAcc> acc(uint32_t(n), hMemMgr);
    if (!copy.p || !acc.p) return;
    // pSrcSeq is emptied and refilled further down, so the later steps work from this copy.
    for (int32_t i = 0; i < n; ++i) copy.p[i] = *at(pSrcSeq, i);
    // Labels live in a child storage so that each grouping gives its blocks back.
    qzMemStorage* tmp = fpqz_qzCreateChildMemStorage(pSrcSeq->pStorage, hMemMgr);
    if (!tmp) return;
    qzSeq* labels = nullptr;
    const int32_t classes = fpqz_qzPartitionSeq(hMemMgr, pSrcSeq, tmp, &labels, same_face_pred, nullptr, 0);
    if (!labels || classes <= 0) {
        fpqz_qzReleaseMemStorage(&tmp, hMemMgr);
        return;
    }
    qzSeq* scratch = pEngine->pScratchSeq;
    fpqz_qzClearSeq(scratch);
    // Windows of other rotations wait in the engine's scratch sequence, are left out of the
    // averages, and are appended to pSrcSeq at the end.
    for (int32_t i = 0; i < n; ++i)
        if (!rotation_code(copy.p[i].i32ViewCode, r)) fpqz_qzSeqPush(scratch, &copy.p[i], hMemMgr);
    for (int32_t i = 0; i < n; ++i) {
        const qzDetection& d = copy.p[i];
        if (!rotation_code(d.i32ViewCode, r)) continue;
        const int32_t c = *static_cast<int32_t*>(fpqz_qzGetSeqElem(labels, i, nullptr));
        if (c < 0 || c >= n) continue;
        ClassAcc& a = acc.p[c];
        // The first member sets the best score directly, because comparing with the zeroed field
        // would lose negative scores.
        if (a.count == 0) {
            a.first = i;
            a.best = d.i32Score;
        } else if (d.i32Score > a.best) {
            a.best = d.i32Score;
        }
        a.count++;
        a.sx += d.i32X;
        a.sy += d.i32Y;
        a.sw += d.i32Width;
        // Code 16 * r is folded into 16 * r - 1, and once that value is reached it sticks;
        // otherwise the last member's code wins. For r = 1, the codes 18, 16, 20 give 18, 15, 15.
        if (a.code != 16 * r - 1) a.code = d.i32ViewCode == 16 * r ? 16 * r - 1 : d.i32ViewCode;
    }
    // The labels live in this storage, so it can only go after the last of them has been read.
    fpqz_qzReleaseMemStorage(&tmp, hMemMgr);
    fpqz_qzClearSeq(pSrcSeq);
    for (int32_t c = 0; c < classes && c < n; ++c) {
        const ClassAcc& a = acc.p[c];
        // A class made up only of other rotations' windows has no members here.
        if (a.count == 0) continue;
        if (a.count == 1) {
            qzDetection d = copy.p[a.first];
            d.i32Neighbours = 1;
            d.i32ViewCode = a.code;
            fpqz_qzSeqPush(pSrcSeq, &d, hMemMgr);
            continue;
        }
        const int64_t two_c = 2 * int64_t(a.count);
        qzDetection g{};
        g.i32Score = a.best;
        g.i32ViewCode = a.code;
        // Adding half the count before dividing rounds the mean to nearest: X values 10, 11, 11
        // give (64 + 3) / 6 = 11.
        g.i32X = int32_t((2 * a.sx + a.count) / two_c);
        g.i32Y = int32_t((2 * a.sy + a.count) / two_c);
        g.i32Width = g.i32Height = int32_t((2 * a.sw + a.count) / two_c);
        g.i32Neighbours = a.count;
        fpqz_qzSeqPush(pDstSeq, &g, hMemMgr);
    }
    zvt_face::append_seq(pSrcSeq, scratch, hMemMgr);
}

// Returns 1 only when the list is full and every face in it was either already checked or found
// again in this call. Groups that become no face and are not absorbed by one are left in
// pGroupSeq, apart from those lost to clustering or nesting.
ZVT_API int32_t FDAssociateFaces(HVX_FaceList* pFaceList, HVX_Engine* pEngine, qzSeq* pGroupSeq, qzSeq* pScratchSeq,
                                 MMemMgr hMemMgr, HVX_FaceResult* pResult, HVX_FaceCallback fnFaceCallback,
                                 void* pUserData) {
    if (!pFaceList || !pEngine || !pGroupSeq || !pScratchSeq || pGroupSeq->i32Total == 0) return 0;
    HVX_FaceList* F = pFaceList;
    HVX_Engine* e = pEngine;
    const int32_t r = e->i32Rotation, g = pGroupSeq->i32Total;
    Scratch<uint8_t> taken(uint32_t(g), hMemMgr);
    if (!taken.p) return 0;
    fpqz_qzClearSeq(pScratchSeq);
    bool changed = false, all_found = true;
    for (int32_t i = 0; i < F->i32FaceNum; ++i) {
        HVX_FaceRect& rc = F->prcFace[i];
        int32_t l = rc.left, t = rc.top, rt = rc.right, b = rc.bottom;
        if (F->pi32Checked[i]) {
            // A checked face is not moved. Its window only grows by a twentieth of its width, on a
            // side that depends on the rotation, to absorb groups centred on it.
            const int32_t d = (rt + 1 - l) / 20;
            if (r == 2) rt += d;
            if (r == 3) l += d;
            if (r == 1) b += d;
        } else {
            const int64_t A = int64_t(rt + 1 - l) * (rt + 1 - l);
            int32_t best = -1, best_v = 0;
            for (int32_t k = 0; k < g; ++k) {
                if (taken.p[k]) continue;
                const qzDetection& d = *at(pGroupSeq, k);
                if (!inside(cx_of(d), cy_of(d), l, t, rt, b)) continue;
                // Every group centred in the face is marked, not just the best, so the losers
                // cannot come back below as new faces.
                taken.p[k] = 1;
                const float s2 = float(d.i32Width) * float(d.i32Width);
                const float q = A > 0 ? s2 / float(A) - 1.0f : 0.0f;
                // The score drops as the group's area departs from the face's. At twice the area q
                // = 1 and 80% of the score remains; beyond about 3.24 times the value turns
                // negative and the group cannot match.
                const int32_t v = zvt::sat_i32(float(d.i32Score) * (1.0f - q * q / 5.0f));
                if (v > 0 && (best < 0 || v > best_v)) {
                    best = k;
                    best_v = v;
                }
            }
            if (best < 0) {
                // The face keeps its old rectangle, but this call can no longer return 1.
                all_found = false;
                continue;
            }
            qzDetection& d = *at(pGroupSeq, best);
            const int64_t s2 = int64_t(d.i32Width) * d.i32Width;
            // When the areas differ by more than a factor of two, the face keeps its old side and
            // only its centre follows the group. The square is then shifted, not cut, at the work
            // image's edges.
            if (A > 2 * s2 || s2 > 2 * A) {
                const int32_t fs = rt + 1 - l, cx = cx_of(d), cy = cy_of(d);
                d.i32X = cx - (fs >> 1);
                d.i32Y = cy - (fs >> 1);
                d.i32Width = d.i32Height = fs;
                if (d.i32X < 0) d.i32X = 0;
                if (d.i32Y < 0) d.i32Y = 0;
                if (d.i32X + fs > e->i32WorkWidth) d.i32X = e->i32WorkWidth - fs;
                if (d.i32Y + fs > e->i32WorkHeight) d.i32Y = e->i32WorkHeight - fs;
            }
            F->pi32State[i] = HVX_FACE_ADDED;
            // Face rectangles are inclusive, hence the - 1: X = 10 and width 20 give 10 to 29.
            rc = {d.i32X, d.i32Y, d.i32X + d.i32Width - 1, d.i32Y + d.i32Height - 1};
            changed = true;
            // The margin is a third of the new width, and its side depends on the rotation. The
            // loop below absorbs the groups centred in it.
            const int32_t w3 = d.i32Width / 3;
            l = d.i32X;
            t = d.i32Y;
            rt = d.i32X + d.i32Width;
            b = d.i32Y + d.i32Height;
            if (r == 2) rt += w3;
            if (r == 3) {
                l -= w3;
                rt += w3;
            }
            if (r == 1) b += w3;
        }
        for (int32_t k = 0; k < g; ++k) {
            if (taken.p[k]) continue;
            const qzDetection& d = *at(pGroupSeq, k);
            if (inside(cx_of(d), cy_of(d), l, t, rt, b)) taken.p[k] = 1;
        }
    }
    for (int32_t k = 0; k < g; ++k)
        if (!taken.p[k]) fpqz_qzSeqPush(pScratchSeq, at(pGroupSeq, k), hMemMgr);
    fpqz_qzClearSeq(pGroupSeq);
    const bool full = F->i32FaceNum >= e->i32MaxFaceNum;
    if (full) {
        // With no free slot, the unabsorbed groups go back to the caller's sequence unclustered.
        zvt_face::append_seq(pGroupSeq, pScratchSeq, hMemMgr);
    } else if (pScratchSeq->i32Total > 0) {
        // pGroupSeq holds one element per cluster, then pScratchSeq the non-nested ones.
        if (zvt_face::cluster_keep_nest(hMemMgr, pScratchSeq, pGroupSeq, pScratchSeq, r) != 0) {
            // No room for the labels: the groups stay as they were.
            zvt_face::append_seq(pGroupSeq, pScratchSeq, hMemMgr);
        } else {
            const int32_t n = pScratchSeq->i32Total;
            Scratch<uint8_t> eligible(uint32_t(n), hMemMgr);
            Scratch<uint8_t> picked(uint32_t(n), hMemMgr);
            Scratch<const qzDetection*> items(uint32_t(n), hMemMgr);
            if (eligible.p && picked.p && items.p) {
                for (int32_t i = 0; i < n; ++i) {
                    // These pointers refer to elements of pScratchSeq, so that sequence must not
                    // change until the last use of items.
                    items.p[i] = at(pScratchSeq, i);
                    // Outside rotation 1, a group needs at least two merged windows to become a
                    // face.
                    eligible.p[i] = r == 1 || items.p[i]->i32Neighbours >= 2;
                }
                // The face list's arrays must hold at least i32MaxFaceNum entries, since j runs up
                // to that limit.
                while (F->i32FaceNum < e->i32MaxFaceNum) {
                    const int32_t k = zvt_face::select_by_priority(items.p, eligible.p, n, e->i32OutPriority,
                                                                   e->i32WorkWidth, e->i32WorkHeight);
                    if (k < 0) break;
                    eligible.p[k] = 0;
                    picked.p[k] = 1;
                    const qzDetection& d = *items.p[k];
                    const int32_t j = F->i32FaceNum;
                    F->pi32State[j] = HVX_FACE_ADDED;
                    F->prcFace[j] = {d.i32X, d.i32Y, d.i32X + d.i32Width - 1, d.i32Y + d.i32Height - 1};
                    F->pi32ViewCode[j] = d.i32ViewCode;
                    F->pi32Checked[j] = 0;
                    // With three or more windows the face counts as checked: later calls do not
                    // move it, and the mask under it is cleared. A pair from FDGroupSeqElement
                    // carries 2 and stays unchecked.
                    if (d.i32Neighbours > 2) {
                        F->pi32Checked[j] = 1;
                        zvt_face::clear_mask_under(e, d);
                    }
                    F->i32FaceNum++;
                    changed = true;
                }
                // This drops the cluster representatives, nested ones included; only the
                // non-nested groups that were not picked go back in.
                fpqz_qzClearSeq(pGroupSeq);
                for (int32_t i = 0; i < n; ++i)
                    if (!picked.p[i]) fpqz_qzSeqPush(pGroupSeq, items.p[i], hMemMgr);
            }
        }
    }
    if (changed && fnFaceCallback && pResult) {
        // The result must be refilled from the list before scaling, otherwise a second callback
        // would scale rectangles that were already scaled.
        fpqz_qzFDExpSmooth(pResult, F, e);
        if (pResult->i32FaceNum > 0) scale_for_callback(pResult, e);
        fnFaceCallback(pResult, pUserData);
    }
    return all_found && F->i32FaceNum >= e->i32MaxFaceNum ? 1 : 0;
}

// Compares the last element with the earlier ones, newest first, so it has to run once after each
// append. i32Height serves as the state: a label for an unpaired window, -1 for a merged one. If A
// holds label 5 and B matches it, both become -1 and the call returns 1 with their mean. A later C
// that matches either one only becomes -1 and returns 0.
ZVT_API int32_t FDGroupSeqElement(MMemMgr hMemMgr, qzSeq* pSeq, HVX_Engine* pEngine, qzDetection* pOut) {
    (void)hMemMgr;
    if (!pSeq || !pEngine || pSeq->i32Total < 1) return 0;
    const int32_t n = pSeq->i32Total;
    qzDetection* N = at(pSeq, n - 1);
    for (int32_t i = n - 2; i >= 0; --i) {
        qzDetection* E = at(pSeq, i);
        if (!IsSameFaceCandidate(E, N)) continue;
        N->i32Height = E->i32Height;
        // The earlier window was already merged, so the new one is absorbed without reporting the
        // face again.
        if (E->i32Height == -1) return 0;
        E->i32Height = N->i32Height = -1;
        if (pOut) {
            pOut->i32Score = E->i32Score > N->i32Score ? E->i32Score : N->i32Score;
            pOut->i32ViewCode = E->i32ViewCode;
            pOut->i32X = (E->i32X + N->i32X + 1) >> 1;
            pOut->i32Y = (E->i32Y + N->i32Y + 1) >> 1;
            pOut->i32Width = pOut->i32Height = (E->i32Width + N->i32Width + 1) >> 1;
            pOut->i32Neighbours = 2;
        }
        return 1;
    }
    // Nothing matched, so the window gets a fresh label and waits for a partner.
    N->i32Height = pEngine->i32NextLabel++;
    return 0;
}

// Ends the labelling started by FDGroupSeqElement: merged windows are dropped and the others get
// their width back as height, in the same order. The two sequences must differ, because the
// scratch one is cleared before pSeq is read.
ZVT_API void FDPurifyFaceSeqEle(MMemMgr hMemMgr, qzSeq* pSeq, qzSeq* pScratchSeq) {
    if (!pSeq || !pScratchSeq) return;
    fpqz_qzClearSeq(pScratchSeq);
    for (int32_t i = 0; i < pSeq->i32Total; ++i) {
        qzDetection d = *at(pSeq, i);
        if (d.i32Height == -1) continue;
        d.i32Height = d.i32Width;
        fpqz_qzSeqPush(pScratchSeq, &d, hMemMgr);
    }
    fpqz_qzClearSeq(pSeq);
    zvt_face::append_seq(pSeq, pScratchSeq, hMemMgr);
    fpqz_qzClearSeq(pScratchSeq);
}

ZVT_API int32_t FDGroupSeqEleandDataAssociation(MMemMgr hMemMgr, qzSeq* pSeq, qzSeq* pGroupSeq, qzSeq* pScratchSeq,
                                                HVX_Engine* pEngine, HVX_FaceList* pFaceList, HVX_FaceResult* pResult,
                                                HVX_FaceCallback fnFaceCallback, void* pUserData) {
    qzDetection d{};
    // A result of 0 here means no new pair was formed, though the newest window has still been
    // labelled or absorbed.
    if (!pEngine || !pGroupSeq || !FDGroupSeqElement(hMemMgr, pSeq, pEngine, &d)) return 0;
    const qzImage* m = pEngine->pSearchMask;
    if (m && m->pu8Data) {
        const int32_t s = d.i32Width, mw = m->i32Width, mh = m->i32Height;
        // The margin is 307/2048 of the side, about 15%. For s = 100 it is 14, so c = (100 + 28) /
        // 2 = 64 mask pixels. The mask is cleared whether or not the pair later becomes a face.
        const int32_t mg = (s + 306 * s) >> 11;
        const int32_t x0 = (d.i32X - mg) >> 1 < 0 ? 0 : (d.i32X - mg) >> 1;
        const int32_t y0 = (d.i32Y - mg) >> 1 < 0 ? 0 : (d.i32Y - mg) >> 1;
        int32_t c = (s + 2 * mg) >> 1;
        if (y0 + c > mh) c = mh - y0;
        if (x0 + c > mw) c = mw - x0;
        for (int32_t y = y0; c > 0 && y <= y0 + c - 2; ++y)
            std::memset(m->pu8Data + int64_t(y) * m->i32Pitch + x0, 0, size_t(c));
    }
    // HVX_OrientFromViewCode has no entry for 16 * r, so the code is folded as in
    // FDGroupCandidates.
    if (d.i32ViewCode == 16 * pEngine->i32Rotation) d.i32ViewCode -= 1;
    if (!fpqz_qzSeqPush(pGroupSeq, &d, hMemMgr)) return 0;
    return FDAssociateFaces(pFaceList, pEngine, pGroupSeq, pScratchSeq, hMemMgr, pResult, fnFaceCallback, pUserData);
}

// The remain sequences are copied, not emptied, so a second call would append them again. A return
// of 0 can leave pDetectSeq partly extended.
ZVT_API int32_t CollectRemainRect(MMemMgr hMemMgr, HVX_Engine* pEngine) {
    if (!pEngine) return 0;
    for (int32_t r = 1; r <= 4; ++r)
        if (!zvt_face::append_seq(pEngine->pDetectSeq, pEngine->apRemainSeq[r], hMemMgr)) return 0;
    return 1;
}

// Copies the listed faces into the result, clipped to the work image, and marks added ones as
// reported. The result's two arrays must hold i32MaxFaceNum entries. The list's own rectangles
// stay unclipped, since rc is a copy.
ZVT_API void fpqz_qzFDExpSmooth(HVX_FaceResult* pResult, HVX_FaceList* pFaceList, HVX_Engine* pEngine) {
    if (!pResult || !pFaceList || !pEngine || !pResult->pFaceRect || !pResult->pi32FaceOrient) return;
    const int32_t n = pFaceList->i32FaceNum < pEngine->i32MaxFaceNum ? pFaceList->i32FaceNum : pEngine->i32MaxFaceNum;
    for (int32_t i = 0; i < n; ++i) {
        if (pFaceList->pi32State[i] == HVX_FACE_ADDED) pFaceList->pi32State[i] = HVX_FACE_REPORTED;
        HVX_FaceRect rc = pFaceList->prcFace[i];
        if (rc.left < 0) rc.left = 0;
        if (rc.top < 0) rc.top = 0;
        if (rc.right > pEngine->i32WorkWidth - 1) rc.right = pEngine->i32WorkWidth - 1;
        if (rc.bottom > pEngine->i32WorkHeight - 1) rc.bottom = pEngine->i32WorkHeight - 1;
        const int32_t orient = HVX_OrientFromViewCode(pFaceList->pi32ViewCode[i]);
        pResult->pi32FaceOrient[i] = orient;
        // For these orientations the clipped rectangle is made square again around its new centre,
        // which can carry it past the edge it was just clipped to.
        if (orient <= HVX_ORIENT_180) {
            ResizeRectangle(&pResult->pFaceRect[i], rc.left, rc.top, rc.right, rc.bottom, 1.0f);
        } else {
            pResult->pFaceRect[i] = rc;
        }
    }
    pResult->i32FaceNum = n < 0 ? 0 : n;
}

// The side comes from the width alone; top and bottom only set the centre. At scale 1, left 0 and
// right 99 give half = 50 and centre 50, so the result runs from 0 to 100, one pixel wider than
// the input.
ZVT_API void ResizeRectangle(HVX_FaceRect* pOut, int32_t i32Left, int32_t i32Top, int32_t i32Right,
                             int32_t i32Bottom, float fScale) {
    if (!pOut) return;
    const float p = float((i32Right + 1 - i32Left) >> 1) * fScale;
    const int32_t half = zvt::sat_i32(double(p) + 0.5);
    const int32_t cx = (i32Left + i32Right + 1) >> 1, cy = (i32Top + i32Bottom + 1) >> 1;
    *pOut = {cx - half, cy - half, cx + half, cy + half};
}

}  // extern "C"
