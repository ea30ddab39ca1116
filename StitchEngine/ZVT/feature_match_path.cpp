// Feature path of the pairwise match: FAST corners in the expected overlap, ORB descriptors,
// brute-force Hamming matching, a displacement filter, the 20 best matches and RANSAC under a
// rotation, with fall-backs, a second pass for pairs with capture 0 and, in a height sweep with a
// face, a person match that measures how far the person moved against the background. The BRIEF
// pair match serves the coarse-to-fine drivers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/robust_match.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "platform/fixed_point.h"
#include "zvt_face_detect.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

// Matches the same pyramid level of two captures A and B and leaves the point pairs in B's record,
// with overlap rects derived from their mean displacement. RMMOrbMatchPair gathers the pair's
// state in a PairRun, can first warp A into B's view, and runs orb_pass once or twice; a pass
// detects, removes the person, describes, matches, stores, and then may run face_stage.
// RMMBriefMatchPair does the simpler detection, matching and RANSAC on whole images. The FAST,
// BRIEF and matcher code takes its memory from headers set beforehand, so each set call is paired
// with a release and all of it runs under feature_lock.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTRobustMatch";
constexpr int32_t kDescBytes = 32;
constexpr int32_t kBriefBorder = 28;
constexpr int32_t kBriefCap = 600;
// Result of a first pass that hands over to the second pass (capture 0 only).
constexpr int32_t kSecondPass = -1;

// Requests below 1 become one element, so an empty set still yields a non-null pointer and null
// means failure. The size is checked in 64 bits before it is narrowed for the allocator; three
// billion bytes, for instance, return null.
template <typename T>
T* alloc_n(PoolHeader* pool, int64_t n) {
    if (n < 1) n = 1;
    if (uint64_t(n) * sizeof(T) > uint64_t(INT32_MAX)) return nullptr;
    return static_cast<T*>(MMemAlloc_EX(pool, uint32_t(uint64_t(n) * sizeof(T))));
}

void release(PoolHeader* pool, void* p) {
    if (p) MMemFree_EX(pool, p);
}

// Clearing the pointer lets free_side run later over the same fields without freeing them twice.
template <typename T>
void release_ptr(PoolHeader* pool, T*& p) {
    release(pool, p);
    p = nullptr;
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Pixel centres sit on whole numbers, so a width of 640 has its centre at 319.5.
double centre(int32_t n) { return (n - 1) / 2.0; }

bool valid_index(int32_t k) { return k >= 0 && k < DRML_MAX_CAPTURES; }

// The 20 (or fewer) smallest distances by selection, the first of equal distances winning.
int32_t best_matches(MatchRecord* m, int32_t count, const QimrPoint* cA, const QimrPoint* cB, MatchPoint* out) {
    // Only the first n places are sorted, which takes n scans of the list instead of a full sort.
    // The records themselves are swapped, so the caller's array is reordered: distances 30, 12,
    // 12, 5 become 5, 12, 12, 30. Index1 must point into cA and Index2 into cB, so the corners may
    // not be compacted between matching and this call.
    const int32_t n = std::min(count, MATCH_POINT_LIST_MAX);
    for (int32_t i = 0; i < n; ++i) {
        int32_t best = i;
        for (int32_t j = i + 1; j < count; ++j)
            if (m[j].i32Distance < m[best].i32Distance) best = j;
        std::swap(m[i], m[best]);
        const QimrPoint a = cA[m[i].i32Index1], b = cB[m[i].i32Index2];
        out[i] = {a.x, a.y, b.x, b.y};
    }
    return n;
}

// The ORB object is made on first need and stays in the context for later pairs, so the pool of
// that first call has to live as long as the object.
int32_t ensure_orb(DRML_Context* ctx, PoolHeader* pool) {
    if (ctx->pFeatureObject) return MERR_NONE;
    const int32_t rc = GAT_CreateORB(&ctx->pFeatureObject, pool);
    if (rc != MERR_NONE || !ctx->pFeatureObject) {
        YRN_LOG_AT(kModule, "GAT_CreateORB fails");
        return rc != MERR_NONE ? rc : MERR_NO_MEMORY;
    }
    return MERR_NONE;
}

// The four lists of a record are laid out by purpose and direction: 0 and 1 hold the pair matches
// for a nonzero and a zero dir, 2 and 3 the foreground matches in the same order.
MatchPointList& match_list(DRML_FrameRecord& r, int32_t dir) { return r.aMatchLists[dir ? 0 : 1]; }
MatchPointList& fg_list(DRML_FrameRecord& r, int32_t dir) { return r.aMatchLists[dir ? 2 : 3]; }

struct Sums {
    int64_t dx = 0, dy = 0;
    int32_t n = 0;
};

// Displacements are A minus B throughout, the sign that the overlap rects and the shift limits
// expect. The sums are 64-bit so that adding coordinates cannot overflow.
Sums sums_of(const MatchPoint* p, int32_t n) {
    Sums s;
    for (int32_t i = 0; i < n; ++i) {
        s.dx += int64_t(p[i].xA) - p[i].xB;
        s.dy += int64_t(p[i].yA) - p[i].yB;
    }
    s.n = n;
    return s;
}

// Full-resolution mean displacement of level entries.
int32_t mean_shift(int64_t sum, int32_t level, int32_t n) { return n > 0 ? int32_t(sum * (int64_t(1) << level) / n) : 0; }

// ByOffsets compares each match with the difference of the stored capture offsets, AroundShift
// with a displacement given by the caller.
enum class ShiftFilter { ByOffsets, AroundShift };

// Shared body of RMMOrbMatchFiltered and RMMOrbMatch.
int32_t describe_and_match(DRML_Context* ctx, MatchPoint** array, QimrPoint* cornersA, QimrPoint* cornersB,
                           int32_t* nA, int32_t* nB, QimrImage* imageA, QimrImage* imageB, int32_t level,
                           int32_t* n, int32_t A, int32_t B, ShiftFilter filter, int32_t dx0, int32_t dy0) {
    // On success the array comes from ctx->pWorkPool and belongs to the caller. With
    // MERR_ALIGN_FAILED it can be null or still hold up to four entries, so callers release
    // whatever pointer they get back.
    if (n) *n = 0;
    if (!ctx || !array || !cornersA || !cornersB || !nA || !nB || !imageA || !imageB || !n || level < 0 ||
        level > 30 || !valid_index(A) || !valid_index(B))
        return MERR_INVALID_PARAM;
    *array = nullptr;
    if (*nA <= 0 || *nB <= 0) return MERR_ALIGN_FAILED;
    // The lock is recursive because orb_pass arrives here with it already held.
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    PoolHeader* pool = ctx->pWorkPool;
    int32_t rc = ensure_orb(ctx, pool);
    if (rc != MERR_NONE) return rc;
    ORBObject* orb = ctx->pFeatureObject;
    uint8_t** dA = GAT_CreateORBDescriptor(orb, *nA, kDescBytes);
    uint8_t** dB = GAT_CreateORBDescriptor(orb, *nB, kDescBytes);
    // Every exit after this point goes through done, which returns the descriptors to the ORB
    // object; the result array is handled separately.
    auto done = [&](int32_t code) {
        if (dA) GAT_ReleaseORBDescriptor(orb, dA);
        if (dB) GAT_ReleaseORBDescriptor(orb, dB);
        return code;
    };
    if (!dA || !dB) return done(MERR_NO_MEMORY);
    rc = GAT_ORBRun(orb, imageA, 0, cornersA, nA, dA, kDescBytes);
    if (rc == MERR_NONE) rc = GAT_ORBRun(orb, imageB, 0, cornersB, nB, dB, kDescBytes);
    if (rc != MERR_NONE) return done(rc == MERR_NO_MEMORY ? MERR_NO_MEMORY : MERR_ALIGN_FAILED);
    // The ORB run takes the counts by pointer, so they are tested again before the matcher uses
    // them.
    if (*nA <= 0 || *nB <= 0) return done(MERR_ALIGN_FAILED);
    setBruteForceMemHeader(pool);
    MatcherContext mc{};
    if (initialMatcher(&mc, cornersA, cornersB, dA, dB, *nA, *nB, nullptr) != YRN_FEAT_OK ||
        runMatch(&mc) != YRN_FEAT_OK) {
        uninitialMatcher(&mc);
        releaseBruteForceMemHeader();
        return done(MERR_NO_MEMORY);
    }
    int32_t count = mc.i32MatchCount;
    const DRML_Offset oA = ctx->aOffsets[A], oB = ctx->aOffsets[B];
    if (filter == ShiftFilter::ByOffsets) {
        zvt::registration::filter_matches_by_shift(mc.pMatches, &count, cornersA, cornersB, oA.x, oA.y, oB.x, oB.y,
                                                   ctx->bVert, level, 300, 200, zvt::registration::offset_turn(ctx));
    } else {
        // The limits apply in full-resolution pixels, after scaling the level difference. At level
        // 2 with dx0 50, a difference of 62 gives 248 - 50 = 198 and stays, while 63 gives 202 and
        // goes.
        const int64_t limY = ctx->bVert ? 149 : 99;
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            const QimrPoint a = cornersA[mc.pMatches[i].i32Index1], b = cornersB[mc.pMatches[i].i32Index2];
            const int64_t dx = (int64_t(a.x) - b.x) * (int64_t(1) << level) - dx0;
            const int64_t dy = (int64_t(a.y) - b.y) * (int64_t(1) << level) - dy0;
            if (abs64(dx) <= 199 && abs64(dy) <= limY) mc.pMatches[kept++] = mc.pMatches[i];
        }
        count = kept;
    }
    // A fifth match is the minimum for going on to RANSAC, here and after it.
    if (count <= 4) {
        uninitialMatcher(&mc);
        releaseBruteForceMemHeader();
        return done(MERR_ALIGN_FAILED);
    }
    MatchPoint* arr = alloc_n<MatchPoint>(pool, std::min(count, MATCH_POINT_LIST_MAX));
    if (!arr) {
        uninitialMatcher(&mc);
        releaseBruteForceMemHeader();
        return done(MERR_NO_MEMORY);
    }
    // This must come before uninitialMatcher, because it still reads the matcher's record array.
    int32_t m = best_matches(mc.pMatches, count, cornersA, cornersB, arr);
    uninitialMatcher(&mc);
    releaseBruteForceMemHeader();
    *array = arr;
    *n = m;
    if (m <= 4) return done(MERR_ALIGN_FAILED);  // the array stays with the caller
    // The corners are in level pixels, so the focal length is scaled alike: 3200 at level 2
    // becomes 800. The call updates m to the matches that remain at the front of arr.
    const int32_t ok = RMMRansacFilter(arr, &m, centre(imageA->i32Width), centre(imageA->i32Height),
                                       centre(imageB->i32Width), centre(imageB->i32Height),
                                       std::ldexp(ctx->fFocalLength, -level), pool);
    *n = m;
    if (ok && m > 4) return done(MERR_NONE);
    release(pool, arr);
    *array = nullptr;
    *n = 0;
    return done(MERR_ALIGN_FAILED);
}

// One side of a pair in the ORB pass.
struct Side {
    QimrPoint* corners = nullptr;  // the detection set, reduced by the person removal
    int32_t n = 0;
    QimrPoint* person = nullptr;  // corners beside the face (FAST list)
    int32_t np = 0;
    QimrPoint* copy = nullptr;  // every corner, for the fall-back
    int32_t nc = 0;
    QimrPoint* dual = nullptr;  // two halves of the set: h1 then h2
    int32_t set = 0;
    // Both counts start at the full set size. The person removal then replaces them with the
    // number of dropped corners in h1 and of body corners in h2; on a side where it does not write
    // them, the halves stay complete copies.
    int32_t n1 = 0, n2 = 0;
    uint8_t** desc = nullptr;
    QimrPoint* h1() const { return dual; }
    QimrPoint* h2() const { return dual + set; }
};

// State of one pair, kept across both passes. Records and images are borrowed from the context.
// detA may point at the warped member of this same object, so a PairRun is passed by reference; a
// copy would still point into the original.
struct PairRun {
    int32_t A, B, level, dir;
    PoolHeader* pool;
    DRML_Context* ctx;
    bool warp;
    DRML_FrameRecord* recA;
    DRML_FrameRecord* recB;
    QimrImage* imA;    // pyramid image of A
    QimrImage* imB;
    QimrImage* detA;   // the image A's corners are found and described in (W with the warp)
    QimrImage warped;  // W
    MTMMatrix3 M;      // A's input rotation^-1 * B's
    double f;
    // 0 when neither capture has a face, 1 when A's largest face is the larger, 2 otherwise.
    int32_t faceOrder;
    // Starts as a note that capture 0 takes part; before face_stage it is replaced by whether both
    // sides have enough corners beside the face.
    int32_t prefer;
};

// Entries found in W (B's view) carried back into A's pixels.
void map_back(const PairRun& r, MatchPoint* p, int32_t n) {
    // Only the A coordinates change, since B's were never warped. It must run exactly once per
    // match array and after RANSAC, which works on the warped coordinates with detA's centre.
    if (!r.warp) return;
    const double cxB = centre(r.detA->i32Width), cyB = centre(r.detA->i32Height);
    const double cxA = centre(r.imA->i32Width), cyA = centre(r.imA->i32Height);
    for (int32_t i = 0; i < n; ++i) {
        int32_t q[2];
        YRN_MTMRotatePoint(q, &r.M, r.f, p[i].xA, p[i].yA, cxA, cyA, cxB, cyB);
        p[i].xA = q[0];
        p[i].yA = q[1];
    }
}

// The corner lists go back to the pair's pool, the descriptors to the ORB object that made them.
// Null members are skipped, so a half-filled side can be freed.
void free_side(PoolHeader* pool, ORBObject* orb, Side& s) {
    release_ptr(pool, s.corners);
    release_ptr(pool, s.person);
    release_ptr(pool, s.copy);
    release_ptr(pool, s.dual);
    if (s.desc && orb) GAT_ReleaseORBDescriptor(orb, s.desc);
    s.desc = nullptr;
}

void release_descriptors(ORBObject* orb, Side& a, Side& b) {
    for (Side* s : {&a, &b}) {
        if (s->desc && orb) GAT_ReleaseORBDescriptor(orb, s->desc);
        s->desc = nullptr;
    }
}

// Copies are laid end to end; two of them form the dual buffer, whose second half starts at set.
QimrPoint* copy_of(PoolHeader* pool, const QimrPoint* p, int32_t n, int32_t times) {
    auto* c = alloc_n<QimrPoint>(pool, int64_t(n) * times);
    if (!c) return nullptr;
    for (int32_t t = 0; t < times; ++t)
        if (n > 0) std::memcpy(c + int64_t(n) * t, p, size_t(n) * sizeof(QimrPoint));
    return c;
}

// Stores the entries as B's match list and the overlap rects; the full-resolution mean shift out.
void store_match(PairRun& r, const MatchPoint* arr, int32_t n, int32_t* dx0, int32_t* dy0) {
    // B's earlier list is replaced, and the means are taken over the entries actually stored.
    MatchPointList& list = match_list(*r.recB, r.dir);
    list.i32Count = 0;
    for (int32_t i = 0; i < n && list.i32Count < MATCH_POINT_LIST_MAX; ++i) list.aPoints[list.i32Count++] = arr[i];
    // mean_shift scales before it divides, which keeps the fraction of the level mean: a sum of 7
    // over 2 points at level 2 gives 28 / 2 = 14, where dividing first would give 12.
    const Sums s = sums_of(list.aPoints, list.i32Count);
    *dx0 = mean_shift(s.dx, r.level, s.n);
    *dy0 = mean_shift(s.dy, r.level, s.n);
    const int32_t L = r.level;
    // The rects are wanted at full resolution, hence the sizes shifted back up: a level width of
    // 300 at level 2 counts as 1200.
    RMMSetOverlapRects(r.recB, *dx0, *dy0, r.imA->i32Width << L, r.imA->i32Height << L, r.imB->i32Width << L,
                       r.imB->i32Height << L, r.dir);
}

// Person match of a height sweep with a face in view; the foreground list and misalign flag.
int32_t face_stage(PairRun& r, Side& a, Side& b, int32_t dx0, int32_t dy0) {
    // Matches the person separately and compares the mean displacement with dx0 and dy0 of the
    // pair match. A first choice of corner sets may fail and be replaced once by the dropped
    // corners in h1; clearing retry ends the loop after the second round at the latest.
    DRML_Context* ctx = r.ctx;
    struct Sets {
        QimrPoint* a;
        int32_t na;
        QimrPoint* b;
        int32_t nb;
    };
    const Sets h1 = {a.h1(), a.n1, b.h1(), b.n1};
    // The preferred sets are the corners found beside the face; otherwise the body corners set
    // aside during removal are used.
    const Sets first = r.prefer ? Sets{a.person, a.np, b.person, b.np} : Sets{a.h2(), a.n2, b.h2(), b.n2};
    // The first choice is tried only if both h2 sets hold more than 4 corners and capture 0 takes
    // part. When neither index is 0, the removal ran over all faces and set the body count to
    // zero, so the loop starts with h1 directly.
    bool retry = a.n2 > 4 && b.n2 > 4 && (r.A == 0 || r.B == 0);
    Sets cur = retry ? first : h1;
    MatchPointList& list = match_list(*r.recB, r.dir);
    MatchPointList& fg = fg_list(*r.recB, r.dir);
    const int32_t wA = r.imA->i32Width, hA = r.imA->i32Height, wB = r.imB->i32Width, hB = r.imB->i32Height;
    for (;;) {
        if (!cur.a || !cur.b) cur.na = cur.nb = 0;
        const int32_t k1 = list.i32Count;
        if (k1 > 0 && cur.na > 0 && cur.nb > 0) {
            // The mean displacement limits both sets to the common area. With widths of 300 and
            // sdx 120, B covers 120 to 420 in A's pixels, so A keeps 120 to 300 and B keeps 0 to
            // 180, edges excluded.
            const Sums s = sums_of(list.aPoints, k1);
            // With the warp A's sets lie in B's view already.
            const int32_t sdx = r.warp ? 0 : int32_t(s.dx / k1), sdy = r.warp ? 0 : int32_t(s.dy / k1);
            const int32_t dwA = r.warp ? wB : wA, dhA = r.warp ? hB : hA;
            QimrRect ra{0, 0, dwA, dhA}, rb{0, 0, wB, hB}, ovA, ovB;
            QimrRect mb = rb, ma = ra;
            YRN_SRMOffsetRect(&mb, sdx, sdy);
            YRN_SRMOffsetRect(&ma, -sdx, -sdy);
            YRN_SRMIntersectRect(&ovA, &ra, &mb);
            YRN_SRMIntersectRect(&ovB, &rb, &ma);
            // The sets are compacted in place. h1 and h2 are separate halves of the buffer, so
            // narrowing the first choice leaves the fall-back intact.
            RMMFilterPointsInRect(cur.a, &cur.na, &ovA);
            RMMFilterPointsInRect(cur.b, &cur.nb, &ovB);
        }
        if (cur.na <= 4 || cur.nb <= 4) {
            if (retry) {
                retry = false;
                cur = h1;
                continue;
            }
            // Too few person corners is no error; the foreground list stays empty, as
            // RMMOrbMatchPair left it.
            return MERR_NONE;
        }
        MatchPoint* arr = nullptr;
        int32_t n = 0;
        // With the warp, A's corners already lie in B's view, so the matches are expected around
        // zero displacement instead of dx0 and dy0.
        const int32_t rc = RMMOrbMatch(ctx, &arr, cur.a, cur.b, &cur.na, &cur.nb, r.recA, r.recB, r.detA, r.imB,
                                       r.level, &n, r.A, r.B, r.warp ? 0 : dx0, r.warp ? 0 : dy0);
        if (rc != MERR_NONE || n <= 4 || !arr) {
            // The array can be non-null even after a failure, so it is released before a retry
            // overwrites the pointer.
            release(ctx->pWorkPool, arr);
            if (retry) {
                retry = false;
                cur = h1;
                continue;
            }
            // When the person cannot be matched, the pair matches are copied as the foreground
            // list, so it describes the same motion as the background.
            fg = list;
            return MERR_NONE;
        }
        map_back(r, arr, n);
        const Sums s = sums_of(arr, n);
        // The entries have been carried back to A's pixels by now, which makes these means
        // comparable with dx0 and dy0.
        const int32_t dxF = mean_shift(s.dx, r.level, n), dyF = mean_shift(s.dy, r.level, n);
        if (r.A == 0)
            for (int32_t i = 0; i < n && fg.i32Count < MATCH_POINT_LIST_MAX; ++i) fg.aPoints[fg.i32Count++] = arr[i];
        const int64_t devY = abs64(int64_t(dyF) - dy0), devX = abs64(int64_t(dxF) - dx0);
        // The flag is only raised here and not cleared. With dy0 400 and dyF 412 devY is 12, which
        // raises it for any first limit below 12; a deviation equal to the limit does not.
        if (devY > ctx->i32FirstDeviationLimit || devX > ctx->i32SecondDeviationLimit) ctx->i32MisalignFlag = 1;
        // The deviation and the foreground entries are recorded only when A is capture 0; other
        // pairs can contribute the flag alone.
        if (r.A == 0) r.recB->i32DeviationWord = int32_t(std::min<int64_t>(devY, INT32_MAX));
        release(ctx->pWorkPool, arr);
        return MERR_NONE;
    }
}

int32_t detect_side(PairRun& r, Side& s, QimrImage* img, const QimrRect& region, bool restricted, bool second,
                    bool isA) {
    s.corners = RMMFastDetectAdaptive(img, &s.n, r.dir, restricted ? 1 : 0, region, r.pool);
    // The adaptive detector reports restricted corners relative to the region, so the region's
    // origin is added to get image positions for the descriptors.
    if (s.corners && restricted)
        for (int32_t i = 0; i < s.n; ++i) {
            s.corners[i].x += region.left;
            s.corners[i].y += region.top;
        }
    // The corners beside the face are needed by the first pass only, and finding none does not
    // fail the side.
    if (!second) {
        const HVX_FaceResult* own = isA ? r.recA->pFaceResult : r.recB->pFaceResult;
        const HVX_FaceResult* other = isA ? r.recB->pFaceResult : r.recA->pFaceResult;
        const QimrRect pr = restricted ? region : QimrRect{0, 0, img->i32Width, img->i32Height};
        s.person = RMMFastDetectBesideFace(img, own, &s.np, r.dir, r.faceOrder == (isA ? 1 : 2), r.faceOrder, other,
                                           pr.left, pr.top, pr.right, pr.bottom, r.level, r.pool);
    }
    // At most 5 corners is an alignment failure; more than 5 with a null list means the merged
    // array could not be allocated.
    if (!s.corners || s.n <= 5) return s.n <= 5 ? MERR_ALIGN_FAILED : MERR_NO_MEMORY;
    return MERR_NONE;
}

// One pass of the ORB pair match. Returns a result, or kSecondPass.
int32_t orb_pass(PairRun& r, bool second) {
    DRML_Context* ctx = r.ctx;
    PoolHeader* pool = r.pool;
    const int32_t L = r.level;
    // With the warp both views should coincide, so these whole-image regions stay and no overlap
    // is predicted.
    QimrRect regA{0, 0, r.detA->i32Width, r.detA->i32Height}, regB{0, 0, r.imB->i32Width, r.imB->i32Height};
    bool restricted = false;
    if (!r.warp) {
        // The smaller of both sizes keeps the predicted rects inside either image.
        const int32_t w = std::min(r.imA->i32Width, r.imB->i32Width), h = std::min(r.imA->i32Height, r.imB->i32Height);
        // A pair without predicted overlap ends as MERR_NONE, and B's pair match list is left as
        // it was.
        if (!RMMOverlapFromRotation(&r.recA->mInputRotation, &r.recB->mInputRotation, w, h, r.f, &regA, &regB))
            return MERR_NONE;
        const bool otherRing = ctx->pFrameInfos[r.A].i32Ring != ctx->pFrameInfos[r.B].i32Ring;
        // Between rings the prediction is used across the sweep only; along it the region is
        // opened to nearly the full extent, rows for bVert and columns otherwise.
        if (otherRing) {
            for (auto [rc, img] : {std::pair{&regA, r.imA}, std::pair{&regB, r.imB}}) {
                if (ctx->bVert) {
                    rc->top = 0;
                    rc->bottom = img->i32Height - 1;
                } else {
                    rc->left = 0;
                    rc->right = img->i32Width - 1;
                }
            }
        }
        // The first pass is always restricted. The second searches whole images within one ring
        // but keeps the widened regions between two rings.
        restricted = !(second && !otherRing);
        if (!restricted) {
            regA = {0, 0, r.imA->i32Width, r.imA->i32Height};
            regB = {0, 0, r.imB->i32Width, r.imB->i32Height};
        }
    }
    Side a, b;
    MatchPoint* arr = nullptr;
    int32_t n = 0;
    // The sides belong to the pair's pool, while arr comes from ctx->pWorkPool, so each is
    // released to its own.
    auto finish = [&](int32_t code) {
        free_side(pool, ctx->pFeatureObject, a);
        free_side(pool, ctx->pFeatureObject, b);
        release(ctx->pWorkPool, arr);
        return code;
    };
    // The person lists stay in the memory FAST allocated from this pool, which is why free_side
    // can return them to it. The header is released before the result is tested, so the failure
    // exit leaves none set.
    setFastMemHeader(pool);
    int32_t rc = detect_side(r, a, r.detA, regA, restricted, second, true);
    if (rc == MERR_NONE) rc = detect_side(r, b, r.imB, regB, restricted, second, false);
    releaseFastMemHeader();
    if (rc != MERR_NONE) return finish(rc);
    const int32_t prefer = (!second && r.prefer && a.person && b.person && a.np > 5 && b.np > 5) ? 1 : 0;
    // The removal shrinks corners in place, so the copies are made first: copy keeps every corner
    // for the fall-back, and dual provides output arrays large enough for any split.
    for (Side* s : {&a, &b}) {
        s->copy = copy_of(pool, s->corners, s->n, 1);
        s->dual = copy_of(pool, s->corners, s->n, 2);
        s->nc = s->set = s->n1 = s->n2 = s->n;
        if (!s->copy || !s->dual) return finish(MERR_NO_MEMORY);
    }
    if (ctx->bVert) {
        const HVX_FaceResult* fa = r.recA->pFaceResult;
        const HVX_FaceResult* fb = r.recB->pFaceResult;
        // The capture index doubles as the all-faces flag. For A equal to 0 only the chosen face
        // counts and its body corners are collected; any other index uses all faces and yields no
        // body list. The side without the larger face passes null outputs, so its two halves keep
        // the full set.
        if (r.faceOrder == 1)
            RMMDropBodyPoints(a.corners, &a.n, a.h1(), &a.n1, a.h2(), &a.n2, fa, L, r.detA->i32Width,
                              r.detA->i32Height, r.dir, r.A);
        else
            RMMDropBodyPoints(a.corners, &a.n, nullptr, nullptr, nullptr, nullptr, fa, L, r.detA->i32Width,
                              r.detA->i32Height, r.dir, r.B);
        if (r.faceOrder == 2)
            RMMDropBodyPoints(b.corners, &b.n, b.h1(), &b.n1, b.h2(), &b.n2, fb, L, r.imB->i32Width, r.imB->i32Height,
                              r.dir, r.A);
        else
            RMMDropBodyPoints(b.corners, &b.n, nullptr, nullptr, nullptr, nullptr, fb, L, r.imB->i32Width,
                              r.imB->i32Height, r.dir, r.B);
    }
    bool matched = false;
    if (a.n > 5 && b.n > 5) {
        rc = ensure_orb(ctx, pool);
        if (rc != MERR_NONE) return finish(rc);
        ORBObject* orb = ctx->pFeatureObject;
        a.desc = GAT_CreateORBDescriptor(orb, a.n, kDescBytes);
        b.desc = GAT_CreateORBDescriptor(orb, b.n, kDescBytes);
        if (!a.desc || !b.desc) return finish(MERR_NO_MEMORY);
        rc = GAT_ORBRun(orb, r.detA, 0, a.corners, &a.n, a.desc, kDescBytes);
        if (rc == MERR_NONE) rc = GAT_ORBRun(orb, r.imB, 0, b.corners, &b.n, b.desc, kDescBytes);
        // Only lack of memory ends the pass here; any other ORB error leaves matched false and
        // leads to the fall-back.
        if (rc == MERR_NO_MEMORY) return finish(rc);
        if (rc == MERR_NONE && a.n > 5 && b.n > 5) {
            setBruteForceMemHeader(pool);
            MatcherContext mc{};
            if (initialMatcher(&mc, a.corners, b.corners, a.desc, b.desc, a.n, b.n, nullptr) != YRN_FEAT_OK ||
                runMatch(&mc) != YRN_FEAT_OK) {
                uninitialMatcher(&mc);
                releaseBruteForceMemHeader();
                return finish(MERR_NO_MEMORY);
            }
            int32_t count = mc.i32MatchCount;
            const DRML_Offset oA = ctx->aOffsets[r.A], oB = ctx->aOffsets[r.B];
            // The two limits, 600 along the sweep and 150 or 180 across it, count only for bVert;
            // a horizontal sweep uses the fixed limits inside the filter.
            zvt::registration::filter_matches_by_shift(mc.pMatches, &count, a.corners, b.corners, oA.x, oA.y, oB.x,
                                                       oB.y, ctx->bVert, L, 600, second ? 180 : 150,
                                                       zvt::registration::offset_turn(ctx));
            if (count > 5) {
                arr = alloc_n<MatchPoint>(ctx->pWorkPool, std::min(count, MATCH_POINT_LIST_MAX));
                if (!arr) {
                    uninitialMatcher(&mc);
                    releaseBruteForceMemHeader();
                    return finish(MERR_NO_MEMORY);
                }
                n = best_matches(mc.pMatches, count, a.corners, b.corners, arr);
            }
            uninitialMatcher(&mc);
            releaseBruteForceMemHeader();
            if (arr && n > 5) {
                const int32_t ok = RMMRansacFilter(arr, &n, centre(r.detA->i32Width), centre(r.detA->i32Height),
                                                   centre(r.imB->i32Width), centre(r.imB->i32Height), r.f, pool);
                // Mapping back precedes the verdict, but entries of a failed match are discarded
                // below, so only accepted ones are seen in A's pixels.
                map_back(r, arr, n);
                matched = ok && n > 5;
            }
        }
    }
    if (!matched) {
        // For capture 0 a failed first pass frees everything and asks for a second one, which
        // detects afresh with its own regions. Other captures go straight to the fall-back.
        if (!second && r.A == 0) return finish(kSecondPass);
        // The fall-back makes its own descriptors and array, so the old ones are freed first; arr
        // in particular would leak when its pointer is overwritten.
        release_descriptors(ctx->pFeatureObject, a, b);
        release_ptr(ctx->pWorkPool, arr);
        n = 0;
        // A second pass happens only for A equal to 0, so record 0 and index 0 name the same
        // capture as r.recA.
        DRML_FrameRecord* recA = second ? &ctx->pRecords[0] : r.recA;
        // The full copies are used, person corners included, which gives the match a chance when
        // the removal left too few.
        rc = RMMOrbMatchFiltered(ctx, &arr, a.copy, b.copy, &a.nc, &b.nc, recA, r.recB, r.detA, r.imB, L, &n,
                                 second ? 0 : r.A, r.B);
        if (rc == MERR_ALIGN_FAILED) ctx->i32AlignFailed = 1;
        if (rc != MERR_NONE) return finish(rc);
        map_back(r, arr, n);
    }
    int32_t dx0 = 0, dy0 = 0;
    store_match(r, arr, n, &dx0, &dy0);
    // Without a face, or outside a vertical sweep, faceOrder is 0 and the pair match is the final
    // result.
    if (r.faceOrder == 0) return finish(MERR_NONE);
    // face_stage describes its own sets, so these buffers go back to their owners before it
    // allocates.
    release_descriptors(ctx->pFeatureObject, a, b);
    release_ptr(ctx->pWorkPool, arr);
    r.prefer = prefer;
    return finish(face_stage(r, a, b, dx0, dy0));
}

int32_t fast_whole(const QimrImage* img, int32_t* count, QimrPoint** out) {
    *out = nullptr;
    *count = 0;
    // Same rising threshold as in the capped detector, here over the whole image and up to 600
    // corners. The return code is MERR_NONE in every case; callers judge by the list and the
    // count.
    for (int32_t t = 10;; t += 10) {
        int32_t n = 0;
        QimrPoint* list = fast9_detect_nonmax(img->ppu8Plane[0], img->i32Width, img->i32Height, img->pi32Pitch[0], t, &n);
        if (n <= kBriefCap) {
            *out = list;
            *count = n;
            return MERR_NONE;
        }
        if (list) MMemFree_EX(g_FastMemHeader, list);
    }
}

// BRIEF descriptors of corners on a grey image (rows packed first when the pitch is wider).
int32_t brief_describe(const QimrImage* img, QimrPoint* corners, int32_t n, uint8_t** desc, PoolHeader* pool) {
    const int32_t w = img->i32Width, h = img->i32Height;
    const uint8_t* px = img->ppu8Plane[0];
    uint8_t* packed = nullptr;
    // extractBriefDescriptor receives a width and a height but no pitch, so padded rows are copied
    // together first.
    if (img->pi32Pitch[0] != w) {
        packed = alloc_n<uint8_t>(pool, int64_t(w) * h);
        if (!packed) return MERR_NO_MEMORY;
        for (int32_t y = 0; y < h; ++y) std::memcpy(packed + int64_t(y) * w, px + int64_t(y) * img->pi32Pitch[0], size_t(w));
        px = packed;
    }
    BriefContext bc{};
    int32_t rc = initBrief(&bc, w, h, corners, n, desc);
    if (rc == YRN_FEAT_OK) rc = extractBriefDescriptor(px, w, h, &bc);
    // The context and the packed copy are released before the result is looked at, so both
    // outcomes clean up alike.
    uninitialBrief(&bc);
    release(pool, packed);
    return rc == YRN_FEAT_OK ? MERR_NONE : MERR_NO_MEMORY;
}

uint8_t** zeroed_descriptors(PoolHeader* pool, int32_t n) {
    // One block holds the row pointers followed by the rows, so a single release frees a whole
    // set. With 8-byte pointers, n 5 takes 40 + 160 = 200 bytes, and row 2 starts at byte 40 + 64
    // = 104.
    const int64_t bytes = int64_t(n) * int64_t(sizeof(uint8_t*)) + int64_t(n) * kDescBytes;
    auto* block = alloc_n<uint8_t>(pool, bytes);
    if (!block) return nullptr;
    std::memset(block, 0, size_t(std::max<int64_t>(bytes, 1)));
    auto** ptrs = reinterpret_cast<uint8_t**>(block);
    uint8_t* d = block + int64_t(n) * int64_t(sizeof(uint8_t*));
    for (int32_t i = 0; i < n; ++i) ptrs[i] = d + int64_t(i) * kDescBytes;
    return ptrs;
}

}  // namespace

namespace zvt::registration {

// Guards the shared memory headers of the feature code. It has to be recursive because
// RMMOrbMatchPair holds it while the detectors and the ORB matchers lock it again.
std::recursive_mutex& feature_lock() {
    static std::recursive_mutex m;
    return m;
}

// After this test the pair functions index both records and the level without checking again, and
// can rely on a plane with a pitch of at least the width.
bool pyramids_have_level(const DRML_Context* ctx, int32_t A, int32_t B, int32_t level) {
    if (!ctx || !ctx->pRecords || !valid_index(A) || !valid_index(B) || level < 0 || level >= ctx->i32PyramidLevels)
        return false;
    for (int32_t k : {A, B}) {
        const QimrPyramid p = ctx->pRecords[k].pPyramid;
        if (!p || !p[level] || !p[level]->ppu8Plane[0] || p[level]->i32Width <= 0 || p[level]->i32Height <= 0 ||
            p[level]->pi32Pitch[0] < p[level]->i32Width)
            return false;
    }
    return true;
}

double offset_turn(const DRML_Context* ctx) {
    if (!ctx || !std::isfinite(ctx->fInitialFocalLength) || ctx->fInitialFocalLength <= 0) return 0.0;
    // One full turn of the panorama in pixels is the circumference for the focal length: 1000
    // gives about 6283. A result of 0 tells the filter not to wrap.
    const double turn = 2.0 * 3.141592653589793 * ctx->fInitialFocalLength;
    return turn < 1e9 ? turn : 0.0;
}

void filter_matches_by_shift(MatchRecord* matches, int32_t* count, const QimrPoint* cornersA,
                             const QimrPoint* cornersB, int32_t offAx, int32_t offAy, int32_t offBx, int32_t offBy,
                             int32_t bVert, int32_t level, int32_t limY, int32_t limX, double turn) {
    if (!matches || !count || !cornersA || !cornersB || level < 0 || level > 30) return;
    // A scene point has the same panorama position from both captures, xA + offA = xB + offB, so
    // xA - xB should equal offB - offA.
    const int64_t ex = int64_t(offBx) - offAx, ey = int64_t(offBy) - offAy;
    // The nearest of the differences a whole number of turns apart; unchanged within half a turn.
    auto wrapped = [turn](int64_t d) {
        if (!(turn > 0)) return d;
        // With a turn of 6283, a difference of 6290 rounds to one turn and becomes 7, and -6200
        // becomes 83, while 3000 is less than half a turn and stays.
        const double t = std::nearbyint(double(d) / turn);
        return t == 0 ? d : int64_t(std::llround(double(d) - t * turn));
    };
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        const QimrPoint a = cornersA[matches[i].i32Index1], b = cornersB[matches[i].i32Index2];
        int64_t dx = (int64_t(a.x) - b.x) * (int64_t(1) << level) - ex;
        int64_t dy = (int64_t(a.y) - b.y) * (int64_t(1) << level) - ey;
        // Only the axis of the sweep closes on itself, so only that difference is wrapped.
        if (bVert)
            dy = wrapped(dy);
        else
            dx = wrapped(dx);
        // limY and limX apply to vertical sweeps and are exclusive, so with 600 a deviation of 599
        // stays and 600 goes. Horizontal sweeps use 199 and 99 inclusive and ignore both
        // parameters.
        const bool keep = bVert ? (abs64(dy) < limY && abs64(dx) < limX) : (abs64(dx) <= 199 && abs64(dy) <= 99);
        if (keep) matches[kept++] = matches[i];
    }
    *count = kept;
}

}  // namespace zvt::registration

extern "C" {

// Predicts the shared area from the rotations alone: the axis vector (0, 0, -f) of A is turned
// into B's frame, and its x and y parts are taken as the pixel shift d and e between the images.
int32_t RMMOverlapFromRotation(const MTMMatrix3* RA, const MTMMatrix3* RB, int32_t w, int32_t h, double f,
                               QimrRect* rectA, QimrRect* rectB) {
    if (!RA || !RB || !rectA || !rectB) return 0;
    MTMMatrix3 inv, M;
    YRN_MTMMatrixInverte3x3(&inv, RB);
    YRN_MTMMatrixMultiple(&M, &inv, RA);
    const MTMVector3 z{{0, 0, -f}};
    MTMVector3 v;
    YRN_MTMMatrixMultipleVector(&v, &M, &z);
    // Bounded well inside i32 so that w - d and h - e cannot wrap.
    const int32_t d = zvt::sat_i32(std::max(std::min(v.v[0], 1e9), -1e9));
    const int32_t e = zvt::sat_i32(std::max(std::min(v.v[1], 1e9), -1e9));
    // With w 640 and d 100, B keeps columns 100 to 640 and A 0 to 540; with d -100 the two ranges
    // change places.
    if (d > 0) {
        rectB->left = d;
        rectB->right = w;
        rectA->left = 0;
        rectA->right = w - d;
    } else {
        rectB->left = 0;
        rectB->right = w + d;
        rectA->left = -d;
        rectA->right = w;
    }
    if (e > 0) {
        rectB->top = e;
        rectB->bottom = h;
        rectA->top = 0;
        rectA->bottom = h - e;
    } else {
        rectB->top = 0;
        rectB->bottom = h + e;
        rectA->top = -e;
        rectA->bottom = h;
    }
    // Both rects have the same size, so testing B's is enough. A shift of a full width or height
    // or more returns 0, though the rects have been written.
    return rectB->right > rectB->left && rectB->bottom > rectB->top ? 1 : 0;
}

// Yields 1 only if A's largest area is strictly greater; a tie gives 2, and 0 is reserved for no
// faces on either side. orb_pass uses it to choose the capture whose person corners are collected.
void RMMCompareLargestFaces(const HVX_FaceResult* faceA, const HVX_FaceResult* faceB, int32_t* out) {
    if (!out) return;
    auto largest = [](const HVX_FaceResult* r) {
        int64_t best = 0;
        bool any = false;
        if (r && r->pFaceRect)
            for (int32_t i = 0; i < r->i32FaceNum; ++i) {
                const HVX_FaceRect& f = r->pFaceRect[i];
                const int64_t a = int64_t(f.right - f.left) * (f.bottom - f.top);
                if (!any || a > best) best = a;
                any = true;
            }
        return std::pair{any, any ? best : int64_t(0)};
    };
    const auto a = largest(faceA), b = largest(faceB);
    if (!a.first && !b.first)
        *out = 0;
    else
        *out = a.second > b.second ? 1 : 2;
}

// Keeps the order of the points and excludes those on an edge: a rect from 0 to 10 keeps 1 to 9.
void RMMFilterPointsInRect(QimrPoint* points, int32_t* count, const QimrRect* rect) {
    if (!points || !count || !rect) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        const QimrPoint p = points[i];
        if (rect->left < p.x && p.x < rect->right && rect->top < p.y && p.y < rect->bottom) points[kept++] = p;
    }
    *count = std::max(kept, 0);
}

void RMMFilterMatchesByShift(MatchRecord* matches, int32_t* count, const QimrPoint* cornersA, const QimrPoint* cornersB,
                             int32_t offAx, int32_t offAy, int32_t offBx, int32_t offBy, int32_t bVert, int32_t level,
                             int32_t limY, int32_t limX) {
    // A turn of 0 switches the wrapping off, so differences across the panorama's closing point
    // are compared as they are.
    zvt::registration::filter_matches_by_shift(matches, count, cornersA, cornersB, offAx, offAy, offBx, offBy, bVert,
                                               level, limY, limX, 0.0);
}

int32_t RMMOrbMatchFiltered(DRML_Context* ctx, MatchPoint** array, QimrPoint* cornersA, QimrPoint* cornersB,
                            int32_t* nA, int32_t* nB, DRML_FrameRecord* /*recordA*/, DRML_FrameRecord* /*recordB*/,
                            QimrImage* imageA, QimrImage* imageB, int32_t level, int32_t* n, int32_t A, int32_t B) {
    return describe_and_match(ctx, array, cornersA, cornersB, nA, nB, imageA, imageB, level, n, A, B,
                              ShiftFilter::ByOffsets, 0, 0);
}

int32_t RMMOrbMatch(DRML_Context* ctx, MatchPoint** array, QimrPoint* cornersA, QimrPoint* cornersB, int32_t* nA,
                    int32_t* nB, DRML_FrameRecord* /*recordA*/, DRML_FrameRecord* /*recordB*/, QimrImage* imageA,
                    QimrImage* imageB, int32_t level, int32_t* n, int32_t A, int32_t B, int32_t dx0, int32_t dy0) {
    return describe_and_match(ctx, array, cornersA, cornersB, nA, nB, imageA, imageB, level, n, A, B,
                              ShiftFilter::AroundShift, dx0, dy0);
}

int32_t RMMOrbMatchPair(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool, DRML_Context* ctx,
                        int32_t bWarp) {
    // The indices and the level are proven here, before any record or pyramid is touched.
    if (!ctx || !ctx->pFrameInfos || !zvt::registration::pyramids_have_level(ctx, A, B, level)) return MERR_INVALID_PARAM;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    PairRun r{};
    r.A = A;
    r.B = B;
    r.level = level;
    r.dir = dir ? 1 : 0;
    r.pool = pool;
    r.ctx = ctx;
    r.warp = bWarp != 0;
    r.recA = &ctx->pRecords[A];
    r.recB = &ctx->pRecords[B];
    r.imA = r.recA->pPyramid[level];
    r.imB = r.recB->pPyramid[level];
    r.detA = r.imA;
    r.f = std::ldexp(ctx->fFocalLength, -level);
    // Emptied up front, because face_stage may not be reached or may return early and would
    // otherwise leave entries of an earlier run.
    fg_list(*r.recB, r.dir).i32Count = 0;
    r.prefer = (A == 0 || B == 0) ? 1 : 0;
    r.faceOrder = 0;
    // Faces matter only in a vertical sweep; otherwise faceOrder stays 0 and face_stage is
    // skipped.
    if (ctx->bVert) RMMCompareLargestFaces(r.recA->pFaceResult, r.recB->pFaceResult, &r.faceOrder);
    uint8_t* plane = nullptr;
    if (r.warp) {
        const int64_t bytes = int64_t(r.imB->pi32Pitch[0]) * r.imB->i32Height;
        plane = alloc_n<uint8_t>(pool, bytes);
        if (!plane) {
            YRN_LOG_AT(kModule, "no memory [%d, %d]", r.imB->pi32Pitch[0], r.imB->i32Height);
            return MERR_NO_MEMORY;
        }
        // W takes over B's size and pitch, which is why the plane was sized from them. Only plane
        // 0 is replaced; the other members still refer to B's data.
        r.warped = *r.imB;
        r.warped.ppu8Plane[0] = plane;
        MTMMatrix3 inv;
        YRN_MTMMatrixInverte3x3(&inv, &r.recA->mInputRotation);
        YRN_MTMMatrixMultiple(&r.M, &inv, &r.recB->mInputRotation);
        // A's image is resampled into B's view, after which detection and description for A use W
        // and map_back undoes the warp with the same M.
        GAT_Warp_Nvnx2Gray_perspect_opt(&r.warped, nullptr, r.imA, &r.M, r.f, pool);
        r.detA = &r.warped;
    }
    int32_t rc = orb_pass(r, false);
    if (rc == kSecondPass) rc = orb_pass(r, true);
    // The plane is freed only after the second pass, since both passes read it through detA.
    release(pool, plane);
    return rc;
}

// Uses neither capture offsets nor faces: the 20 best matches go directly to RANSAC. On success
// B's match list is replaced, while a failure leaves it untouched.
int32_t RMMBriefMatchPair(int32_t A, int32_t B, int32_t level, int32_t dir, PoolHeader* pool, DRML_Context* ctx) {
    if (!ctx || !ctx->pFrameInfos || !zvt::registration::pyramids_have_level(ctx, A, B, level)) return MERR_INVALID_PARAM;
    std::lock_guard<std::recursive_mutex> lock(zvt::registration::feature_lock());
    DRML_FrameRecord& recB = ctx->pRecords[B];
    QimrImage* imA = ctx->pRecords[A].pPyramid[level];
    QimrImage* imB = recB.pPyramid[level];
    QimrPoint *cA = nullptr, *cB = nullptr;
    int32_t nA = 0, nB = 0;
    uint8_t **dA = nullptr, **dB = nullptr;
    MatchPoint* arr = nullptr;
    auto finish = [&](int32_t code) {
        release(pool, cA);
        release(pool, cB);
        release(pool, dA);
        release(pool, dB);
        release(pool, arr);
        return code;
    };
    setFastMemHeader(pool);
    fast_whole(imA, &nA, &cA);
    if (!cA || nA < 5) {
        releaseFastMemHeader();
        // A null list with 5 or more corners counted points to an allocation failure; too few
        // corners is an ordinary alignment failure.
        return finish(!cA && nA >= 5 ? MERR_NO_MEMORY : MERR_ALIGN_FAILED);
    }
    fast_whole(imB, &nB, &cB);
    releaseFastMemHeader();
    if (!cB || nB <= 4) return finish(MERR_ALIGN_FAILED);
    setBriefMemHeader(pool);
    // Each set is bounded by its own image.
    eraseKeyPoint(cA, &nA, imA->i32Width, imA->i32Height, kBriefBorder);
    eraseKeyPoint(cB, &nB, imB->i32Width, imB->i32Height, kBriefBorder);
    // The border removal lowers the counts, so the minimum of 5 is tested a second time before any
    // descriptors are allocated.
    if (nA <= 4 || nB <= 4) {
        releaseBriefMemHeader();
        return finish(MERR_ALIGN_FAILED);
    }
    dA = zeroed_descriptors(pool, nA);
    dB = zeroed_descriptors(pool, nB);
    int32_t rc = (dA && dB) ? MERR_NONE : MERR_NO_MEMORY;
    if (rc == MERR_NONE) rc = brief_describe(imA, cA, nA, dA, pool);
    if (rc == MERR_NONE) rc = brief_describe(imB, cB, nB, dB, pool);
    releaseBriefMemHeader();
    if (rc != MERR_NONE) return finish(MERR_NO_MEMORY);
    setBruteForceMemHeader(pool);
    MatcherContext mc{};
    if (initialMatcher(&mc, cA, cB, dA, dB, nA, nB, nullptr) != YRN_FEAT_OK || runMatch(&mc) != YRN_FEAT_OK) {
        uninitialMatcher(&mc);
        releaseBruteForceMemHeader();
        return finish(MERR_NO_MEMORY);
    }
    arr = alloc_n<MatchPoint>(pool, std::min(mc.i32MatchCount, MATCH_POINT_LIST_MAX));
    if (!arr) {
        uninitialMatcher(&mc);
        releaseBruteForceMemHeader();
        return finish(MERR_NO_MEMORY);
    }
    int32_t n = best_matches(mc.pMatches, mc.i32MatchCount, cA, cB, arr);
    uninitialMatcher(&mc);
    releaseBruteForceMemHeader();
    bool ok = false;
    if (n >= 5) {
        ok = RMMRansacFilter(arr, &n, centre(imA->i32Width), centre(imA->i32Height), centre(imB->i32Width),
                             centre(imB->i32Height), std::ldexp(ctx->fFocalLength, -level), pool) != 0 &&
             n > 4;
    }
    if (!ok) {
        // If the failed pair is B's link in slot 2 and B lies in the middle ring, the link is cut
        // and RMM_LINK_DROPPED tells the caller so; any other pair reports the failure and keeps
        // its links.
        if (recB.ai32LinkIds[2] == A && ctx->pFrameInfos[B].i32Ring == ctx->targetRings.i32MiddleRing) {
            recB.ai32LinkIds[2] = -1;
            return finish(RMM_LINK_DROPPED);
        }
        return finish(MERR_ALIGN_FAILED);
    }
    MatchPointList& list = match_list(recB, dir);
    list.i32Count = 0;
    for (int32_t i = 0; i < n && list.i32Count < MATCH_POINT_LIST_MAX; ++i) list.aPoints[list.i32Count++] = arr[i];
    // As in store_match, the mean comes from the stored entries and is scaled to full resolution
    // for the overlap rects.
    const Sums s = sums_of(list.aPoints, list.i32Count);
    RMMSetOverlapRects(&recB, mean_shift(s.dx, level, s.n), mean_shift(s.dy, level, s.n), imA->i32Width << level,
                       imA->i32Height << level, imB->i32Width << level, imB->i32Height << level, dir ? 1 : 0);
    return finish(MERR_NONE);
}

}  // extern "C"
