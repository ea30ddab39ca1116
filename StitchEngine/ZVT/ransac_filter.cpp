// RANSAC under a camera rotation: minimal samples of three correspondences fitted by the robust
// rotation estimate, scored by the symmetric reprojection error, refitted on all inliers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/rotation_model_internal.h"
#include "platform/fixed_point.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

constexpr uint64_t kLcgA = 0x5DEECE66DULL;
constexpr uint64_t kLcgC = 0xB;
constexpr uint64_t kLcgMask = (uint64_t(1) << 48) - 1;
// Fixed, so the same correspondences give the same draws.
constexpr uint32_t kSeed = 2003;

void free_ptr(PoolHeader* pool, void* p) {
    if (p) MMemFree_EX(pool, p);
}

// Ray (x - cx, y - cy, -f), normalised.
void ray_of(MTMVector3* r, int32_t x, int32_t y, double cx, double cy, double f) {
    r->v[0] = double(x) - cx;
    r->v[1] = double(y) - cy;
    r->v[2] = -f;
    YRN_MTMArrayNormalize(r);
}

// Squared distance from (tx, ty) of point (x, y) of the source mapped by M, or -1 when the point
// lands at or behind the destination camera.
int64_t mapped_distance(const MTMMatrix3& M, double f, int32_t x, int32_t y, double cxDst, double cyDst,
                        double cxSrc, double cySrc, int32_t tx, int32_t ty) {
    const double p[3] = {double(x) - cxSrc, double(y) - cySrc, -f};
    const double d = M.m[6] * p[0] + M.m[7] * p[1] + M.m[8] * p[2];
    // Rays point toward -f, so a point in front of the destination camera keeps a negative depth
    // after the mapping. Written as a negated test, the check also turns away a NaN.
    if (!(d < 0.0)) return -1;
    int32_t q[2];
    YRN_MTMRotatePoint(q, &M, f, x, y, cxDst, cyDst, cxSrc, cySrc);
    // Widened before squaring: a miss of 50000 pixels already gives 2.5e9, too large for int32_t.
    const int64_t dx = int64_t(q[0]) - tx, dy = int64_t(q[1]) - ty;
    return dx * dx + dy * dy;
}

}  // namespace

extern "C" {

// In squared pixels, since it is compared with mapped_distance: cxA = 159.5 gives 160.5 / 40 * 16
// = 64.2, cut to 64, a radius of 8 pixels. From cxA = 319 on it stays at 128.
double RMMRansacThreshold(double cxA) {
    const double t = std::trunc((cxA + 1.0) / 40.0 * 16.0);
    return t < 128.0 ? t : 128.0;
}

// Advances the 48-bit state held in three words, lowest first, and returns its top 31 bits. The
// result is not negative, so taking it modulo n gives a valid index.
int32_t RMMNextRandom(RMMRansacCtx* ctx) {
    uint64_t x = uint64_t(ctx->au16Rand[0]) | (uint64_t(ctx->au16Rand[1]) << 16) |
                 (uint64_t(ctx->au16Rand[2]) << 32);
    x = (kLcgA * x + kLcgC) & kLcgMask;
    ctx->au16Rand[0] = uint16_t(x);
    ctx->au16Rand[1] = uint16_t(x >> 16);
    ctx->au16Rand[2] = uint16_t(x >> 32);
    return int32_t(x >> 17);
}

// Returns 1 unless some triple spans a triangle whose doubled area exceeds 5. (0,0), (5,0), (0,1)
// give 5 and still count as collinear, while (0,0), (10,0), (5,1) give 10 and end the search with
// 0. Fewer than three points or a null pointer also return 1.
int32_t YRN_RMMIsCoLine(int32_t count, const QimrPoint* p) {
    if (count < 3 || !p) return 1;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            for (int32_t k = j + 1; k < count; ++k) {
                const int64_t a = (int64_t(p[j].x) - p[i].x) * (int64_t(p[k].y) - p[i].y) -
                                  (int64_t(p[k].x) - p[i].x) * (int64_t(p[j].y) - p[i].y);
                if ((a < 0 ? -a : a) > 5) return 0;
            }
    return 1;
}

// Prepares the context and its three buffers of n elements. entries is borrowed and must stay
// valid while the context is in use. Buffers obtained before a failed allocation stay in the
// context, so YRN_RMMReleaseRansacMatch has to be called after an error too.
int32_t YRN_RMMCreateRansacMatch(RMMRansacCtx* ctx, double cxA, double cyA, double cxB, double cyB, double f,
                                 int32_t n, int32_t sampleSize, MatchPoint** entries, PoolHeader* pool) {
    if (!ctx || !entries) return MERR_INVALID_PARAM;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->cxA = cxA;
    ctx->cyA = cyA;
    ctx->cxB = cxB;
    ctx->cyB = cyB;
    ctx->f = f;
    ctx->i32Count = n;
    ctx->i32SampleSize = sampleSize;
    ctx->ppEntries = entries;
    ctx->pool = pool;
    // The stream srand48(2003) would start, kept in the context: the host's drand48 stays its own.
    ctx->au16Rand[0] = 0x330E;
    ctx->au16Rand[1] = uint16_t(kSeed & 0xFFFF);
    ctx->au16Rand[2] = uint16_t(kSeed >> 16);
    if (n < 0) return MERR_INVALID_PARAM;
    const uint32_t m = uint32_t(n ? n : 1);
    ctx->pi32Inliers = static_cast<int32_t*>(MMemAlloc_EX(pool, m * 4));
    ctx->pSampleA = static_cast<QimrPoint*>(MMemAlloc_EX(pool, m * sizeof(QimrPoint)));
    ctx->pSampleB = static_cast<QimrPoint*>(MMemAlloc_EX(pool, m * sizeof(QimrPoint)));
    if (!ctx->pi32Inliers || !ctx->pSampleA || !ctx->pSampleB) return MERR_NO_MEMORY;
    std::memset(ctx->pi32Inliers, 0, m * 4);
    std::memset(ctx->pSampleA, 0, m * sizeof(QimrPoint));
    std::memset(ctx->pSampleB, 0, m * sizeof(QimrPoint));
    return MERR_NONE;
}

// Fits ctx->model to k correspondences and returns 0 on failure. entries[i] must be the one
// numbered ctx->pi32Indices[i], since the points come from the first and the rays from the second.
// Indices and rays exist while YRN_RMMRansacMatchRun is at work; a call after it returns 0.
int32_t RMMEstimateFromSample(RMMRansacCtx* ctx, int32_t k, MatchPoint** entries) {
    if (!ctx || !entries || k < 0 || k > ctx->i32Count || !ctx->pSampleA || !ctx->pSampleB ||
        !ctx->pi32Indices || !ctx->ppRaysA || !ctx->ppRaysB)
        return 0;
    for (int32_t i = 0; i < k; ++i) {
        if (!entries[i]) return 0;
        ctx->pSampleA[i] = {entries[i]->xA, entries[i]->yA};
        ctx->pSampleB[i] = {entries[i]->xB, entries[i]->yB};
    }
    PoolHeader* pool = ctx->pool;
    // One block holds 2 k rays followed by 2 k pointers: for k = 3, six rays, then three pointers
    // to the even ones (A) and three to the odd ones (B).
    const uint64_t bytes = uint64_t(k ? k : 1) * (2 * sizeof(MTMVector3) + 2 * sizeof(MTMVector3*));
    MTMVector3* rays = static_cast<MTMVector3*>(zvt::pool_alloc_aligned(pool, bytes));
    if (!rays) return 0;
    MTMVector3** pa = reinterpret_cast<MTMVector3**>(rays + 2 * (k ? k : 1));
    MTMVector3** pb = pa + k;
    for (int32_t i = 0; i < k; ++i) {
        const int32_t idx = ctx->pi32Indices[i];
        rays[2 * i] = *ctx->ppRaysA[idx];
        rays[2 * i + 1] = *ctx->ppRaysB[idx];
        pa[i] = &rays[2 * i];
        pb[i] = &rays[2 * i + 1];
    }
    int32_t ok = 0;
    if (!YRN_RMMIsCoLine(k, ctx->pSampleA) && !YRN_RMMIsCoLine(k, ctx->pSampleB))
        ok = YRN_MEMRobustEstimation(&ctx->model, k, pa, pb, pool);
    zvt::pool_free_aligned(pool, rays);
    return ok;
}

// Draws up to N samples, keeps the inlier flags of the largest agreeing set, then refits the model
// on that set. T bounds the squared error in pixels, and p is the wanted probability of having
// drawn a sample without outliers. Returns 0 when no set reaches the sample size or the refit
// fails.
int32_t YRN_RMMRansacMatchRun(RMMRansacCtx* ctx, int32_t /*unused*/, double T, double p, int32_t N) {
    if (!ctx || !ctx->ppEntries || !ctx->pi32Inliers || !ctx->pSampleA || !ctx->pSampleB) return 0;
    const int32_t n = ctx->i32Count;
    const int32_t s = ctx->i32SampleSize;
    // Fewer correspondences than a sample needs cannot give distinct draws.
    if (s < 1 || n < s) return 0;
    PoolHeader* pool = ctx->pool;
    // The first s entries are the drawn indices, the n after them the flags of the current trial.
    int32_t* work = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(s + n) * 4));
    MatchPoint** samplePtrs = static_cast<MatchPoint**>(MMemAlloc_EX(pool, uint32_t(n) * sizeof(MatchPoint*)));
    // Sized for n and not for s, because the final refit lists the whole inlier set here.
    ctx->pi32Indices = static_cast<int32_t*>(MMemAlloc_EX(pool, uint32_t(n) * 4));
    ctx->ppRaysA = static_cast<MTMVector3**>(MMemAlloc_EX(pool, uint32_t(n) * sizeof(MTMVector3*)));
    ctx->ppRaysB = static_cast<MTMVector3**>(MMemAlloc_EX(pool, uint32_t(n) * sizeof(MTMVector3*)));
    MTMVector3* rays = static_cast<MTMVector3*>(zvt::pool_alloc_aligned(pool, uint64_t(n) * 2 * sizeof(MTMVector3)));
    int32_t result = 0;
    if (work && samplePtrs && ctx->pi32Indices && ctx->ppRaysA && ctx->ppRaysB && rays) {
        int32_t* drawn = work;
        int32_t* flags = work + s;
        for (int32_t i = 0; i < n; ++i) {
            ctx->ppRaysA[i] = &rays[2 * i];
            ctx->ppRaysB[i] = &rays[2 * i + 1];
            const MatchPoint* e = ctx->ppEntries[i];
            if (e) {
                ray_of(ctx->ppRaysA[i], e->xA, e->yA, ctx->cxA, ctx->cyA, ctx->f);
                ray_of(ctx->ppRaysB[i], e->xB, e->yB, ctx->cxB, ctx->cyB, ctx->f);
            } else {
                ctx->ppRaysA[i]->v[0] = ctx->ppRaysA[i]->v[1] = ctx->ppRaysA[i]->v[2] = 0.0;
                *ctx->ppRaysB[i] = *ctx->ppRaysA[i];
            }
        }
        int32_t best = 0;
        MTMMatrix3 Rt;
        for (int32_t trials = 0; trials < N; ++trials) {
            bool missing = false;
            for (int32_t k = 0; k < s; ++k) {
                int32_t idx;
                bool again;
                do {
                    // Redraws until the index differs from the earlier ones of this sample; n >=
                    // s, checked above, leaves at least one to find.
                    idx = RMMNextRandom(ctx) % n;
                    again = false;
                    for (int32_t t = 0; t < k; ++t) again = again || drawn[t] == idx;
                } while (again);
                drawn[k] = idx;
                ctx->pi32Indices[k] = idx;
                samplePtrs[k] = ctx->ppEntries[idx];
                if (samplePtrs[k]) {
                    ctx->pSampleA[k] = {samplePtrs[k]->xA, samplePtrs[k]->yA};
                    ctx->pSampleB[k] = {samplePtrs[k]->xB, samplePtrs[k]->yB};
                } else {
                    missing = true;
                }
            }
            if (missing || YRN_RMMIsCoLine(s, ctx->pSampleA) || YRN_RMMIsCoLine(s, ctx->pSampleB) ||
                !RMMEstimateFromSample(ctx, s, samplePtrs))
                continue;
            // The transpose of a rotation is its inverse. The model carries B into A and Rt
            // carries A into B, so the error is measured in both images and the larger one
            // decides.
            YRN_MTMMatrixTranspose(&Rt, &ctx->model);
            int32_t count = 0;
            for (int32_t i = 0; i < n; ++i) {
                const MatchPoint* e = ctx->ppEntries[i];
                bool in;
                if (!e) {
                    in = T > 2.0;
                } else {
                    const int64_t eA = mapped_distance(ctx->model, ctx->f, e->xB, e->yB, ctx->cxA, ctx->cyA,
                                                       ctx->cxB, ctx->cyB, e->xA, e->yA);
                    const int64_t eB = mapped_distance(Rt, ctx->f, e->xA, e->yA, ctx->cxB, ctx->cyB, ctx->cxA,
                                                       ctx->cyA, e->xB, e->yB);
                    // A point carried to or behind the other camera agrees with nothing.
                    in = eA >= 0 && eB >= 0 && T > double(eA > eB ? eA : eB);
                }
                flags[i] = in ? 1 : 0;
                count += flags[i];
            }
            // Strictly greater, so on a tie the earlier set stays.
            if (count > best) {
                std::memcpy(ctx->pi32Inliers, flags, size_t(n) * 4);
                best = count;
                const double w = 1.0 - double(best) / n;
                if (w < 1e-8) break;
                // Trials needed for probability p at the inlier share seen so far. With n = 100,
                // best = 50, s = 3 and p = 0.99, the chance of a pure sample is 0.125 and
                // log(0.01) / log(0.875) is about 34.5, so N falls from 200 to 35. N is lowered
                // here but not raised.
                const double Np = std::log(1.0 - p) / std::log(1.0 - std::pow(1.0 - w, s));
                // A zero denominator gives no bound.
                if (std::isfinite(Np) && double(N) > Np) N = zvt::sat_i32(Np + 1.0);
            }
        }
        // ctx->model still belongs to the last sample fitted, which need not be the best one, so
        // the refit is what brings it in line with the inliers. The flags are not scored again
        // afterwards.
        if (best >= s) {
            int32_t k = 0;
            for (int32_t i = 0; i < n; ++i)
                if (ctx->pi32Inliers[i]) {
                    ctx->pi32Indices[k] = i;
                    samplePtrs[k] = ctx->ppEntries[i];
                    ++k;
                }
            result = RMMEstimateFromSample(ctx, best, samplePtrs);
        }
    }
    zvt::pool_free_aligned(pool, rays);
    free_ptr(pool, ctx->ppRaysB);
    free_ptr(pool, ctx->ppRaysA);
    free_ptr(pool, ctx->pi32Indices);
    free_ptr(pool, samplePtrs);
    free_ptr(pool, work);
    ctx->ppRaysA = ctx->ppRaysB = nullptr;
    ctx->pi32Indices = nullptr;
    return result;
}

// Reads the flags the run left behind; before a run, or for an index out of range, the answer is
// 0.
int32_t YRN_RMMIsGoodPoint(const RMMRansacCtx* ctx, int32_t i) {
    if (!ctx || !ctx->pi32Inliers || i < 0 || i >= ctx->i32Count) return 0;
    return ctx->pi32Inliers[i];
}

// Frees what the creation allocated, not the entries. As the pointers are reset, a second call has
// nothing to free.
void YRN_RMMReleaseRansacMatch(RMMRansacCtx* ctx) {
    if (!ctx) return;
    free_ptr(ctx->pool, ctx->pi32Inliers);
    free_ptr(ctx->pool, ctx->pSampleA);
    free_ptr(ctx->pool, ctx->pSampleB);
    ctx->pi32Inliers = nullptr;
    ctx->pSampleA = ctx->pSampleB = nullptr;
    ctx->ppEntries = nullptr;
}

// Reduces entries in place to the inliers that are not near-duplicates and stores their number in
// n. Returns 0 on failure, with n at 0, and also when two or fewer are left, where n still holds
// that number.
int32_t RMMRansacFilter(MatchPoint* entries, int32_t* n, double cxA, double cyA, double cxB, double cyB, double f,
                        PoolHeader* pool) {
    if (!entries || !n) return 0;
    const int32_t count = *n;
    *n = 0;
    if (count < 1) return 0;
    // The run reads from copies, so overwriting the front of entries below cannot change a
    // correspondence still to be read.
    MatchPoint** copies = static_cast<MatchPoint**>(MMemAlloc_EX(pool, uint32_t(count) * sizeof(MatchPoint*)));
    if (!copies) return 0;
    int32_t made = 0;
    for (; made < count; ++made) {
        copies[made] = static_cast<MatchPoint*>(MMemAlloc_EX(pool, sizeof(MatchPoint)));
        if (!copies[made]) break;
        *copies[made] = entries[made];
    }
    int32_t result = 0;
    RMMRansacCtx ctx;
    bool created = false;
    if (made == count) {
        // Set before the creation, because a failed one can leave buffers to release. Until that
        // call ctx is uninitialised, and releasing it would act on garbage pointers.
        created = true;
        if (YRN_RMMCreateRansacMatch(&ctx, cxA, cyA, cxB, cyB, f, count, 3, copies, pool) == MERR_NONE) {
            result = YRN_RMMRansacMatchRun(&ctx, 200, RMMRansacThreshold(cxA), 0.99, 200);
            if (result) {
                int32_t kept = 0;
                for (int32_t i = 0; i < count; ++i) {
                    if (!YRN_RMMIsGoodPoint(&ctx, i)) continue;
                    const MatchPoint& e = *copies[i];
                    bool near = false;
                    // Within 2 pixels on both axes in either image counts as a repeat, and the
                    // earlier inlier stays: after (100, 50), a point at (102, 51) is dropped,
                    // while (103, 50) passes if it is also far enough away in B.
                    for (int32_t j = 0; j < kept && !near; ++j) {
                        const MatchPoint& k = entries[j];
                        near = (std::abs(k.xA - e.xA) <= 2 && std::abs(k.yA - e.yA) <= 2) ||
                               (std::abs(k.xB - e.xB) <= 2 && std::abs(k.yB - e.yB) <= 2);
                    }
                    if (!near) entries[kept++] = e;
                }
                *n = kept;
                if (kept <= 2) result = 0;
            }
        }
    }
    if (created) YRN_RMMReleaseRansacMatch(&ctx);
    for (int32_t i = 0; i < made; ++i) MMemFree_EX(pool, copies[i]);
    MMemFree_EX(pool, copies);
    return result;
}

}  // extern "C"
