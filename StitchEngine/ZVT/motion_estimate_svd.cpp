// Rotations from point correspondences: a least-squares fit through the SVD of the 3x3 correlation
// of two ray sets, made robust by refitting without one and two pairs.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/rotation_model_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

// Turns matched image points into unit rays and finds the rotation R that best carries each ray b
// onto its partner a. The per-record entry points clamp the match count, build the rays in pool
// memory, run the robust estimator and store its rotation, or a fallback, in the record slot
// picked by the list flag. The estimator calls the plain fit repeatedly, and that fit rests on the
// SVD routine. Ray copies and workspaces come from the caller's pool and are released before
// return. Most routines return 1 for success and 0 for failure, but the batch run returns 0 in
// both cases.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTMotionEstimate";
// Shared tolerance: the sign switch in sign_of, the limit below which a singular value is flipped,
// and the slack in trace_accepts.
constexpr double kSignEps = 1e-8;
constexpr int kMaxPasses = 30;

// Values in [0, 1e-8) count as negative.
inline double sign_of(double a, double b) { return b >= kSignEps ? std::fabs(a) : -std::fabs(a); }

// Length of (a, b) with the larger magnitude factored out, so that squaring cannot overflow or
// underflow early. For (3, 4), r = 0.75 and the result is 4 * sqrt(1.5625) = 5. The zero test
// prevents 0 / 0.
inline double hypot2(double a, double b) {
    const double aa = std::fabs(a), bb = std::fabs(b);
    if (aa > bb) {
        const double r = bb / aa;
        return aa * std::sqrt(1.0 + r * r);
    }
    if (bb == 0.0) return 0.0;
    const double r = aa / bb;
    return bb * std::sqrt(1.0 + r * r);
}

// The round trip through float drops the low bits of v, which fixes the precision of the bound
// used in the SVD's convergence tests.
inline double bound_f32(double v) { return double(static_cast<float>(v)); }

// Squared length of R * b - a, so R maps B rays onto A rays. For unit rays and a true rotation it
// runs from 0 (aligned) to 4 (opposite).
double residual(const MTMMatrix3& R, const MTMVector3& a, const MTMVector3& b) {
    double s = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double d = R.m[r * 3] * b.v[0] + R.m[r * 3 + 1] * b.v[1] + R.m[r * 3 + 2] * b.v[2] - a.v[r];
        s += d * d;
    }
    return s;
}

double det3(const MTMMatrix3& R) {
    const double* m = R.m;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Working copy of up to n pairs: n pointers to a, n to b, then n slots {a, b}.
struct PairCopy {
    MTMVector3** a = nullptr;
    MTMVector3** b = nullptr;
    MTMVector3* slots = nullptr;
    void* block = nullptr;
};

// Carves one block into slots and two pointer tables: pair i uses slots 2i and 2i + 1, so pair 1
// owns slots 2 and 3. n must not be negative, because it is widened to unsigned. The size is
// reported before the allocation so that a failing caller can log it, and n = 0 still gets a block
// of 8 bytes, so null means failure only.
bool alloc_pairs(PairCopy& c, int32_t n, PoolHeader* pool, uint64_t* bytesOut = nullptr) {
    const uint64_t bytes = uint64_t(n) * (2 * sizeof(MTMVector3*) + 2 * sizeof(MTMVector3));
    if (bytesOut) *bytesOut = bytes;
    // Slots first so that the doubles stay 8-aligned.
    c.block = zvt::pool_alloc_aligned(pool, bytes ? bytes : 8);
    if (!c.block) return false;
    c.slots = static_cast<MTMVector3*>(c.block);
    c.a = reinterpret_cast<MTMVector3**>(c.slots + 2 * size_t(n));
    c.b = c.a + n;
    for (int32_t i = 0; i < n; ++i) {
        c.a[i] = &c.slots[2 * i];
        c.b[i] = &c.slots[2 * i + 1];
    }
    return true;
}

// Only the block pointer is cleared; a, b and slots still point into the released memory and must
// not be used afterwards.
void free_pairs(PairCopy& c, PoolHeader* pool) {
    zvt::pool_free_aligned(pool, c.block);
    c.block = nullptr;
}

// Pixel offsets from the centre with depth -f, so the camera looks along negative z.
// YRN_MTMRotatePoint builds its rays the same way, and the two must agree for a rotation fitted
// here to be usable there.
void make_ray(MTMVector3* r, double x, double y, double cx, double cy, double f) {
    r->v[0] = x - cx;
    r->v[1] = y - cy;
    r->v[2] = -f;
    YRN_MTMArrayNormalize(r);
}

// Rays of a list at level L: centres (w - 1) / 2^(L + 1), focal f / 2^L.
void list_rays(PairCopy& c, const MatchPointList& list, int32_t n, int32_t L, int32_t wA, int32_t hA,
               int32_t wB, int32_t hB, double f) {
    // With L = 1 and a width of 641, the centre is 640 / 4 = 160 and the focal length is halved,
    // matching points measured in the half-size image.
    const double s = std::ldexp(1.0, -(L + 1));
    const double fl = std::ldexp(f, -L);
    for (int32_t i = 0; i < n; ++i) {
        const MatchPoint& p = list.aPoints[i];
        make_ray(c.a[i], p.xA, p.yA, (wA - 1) * s, (hA - 1) * s, fl);
        make_ray(c.b[i], p.xB, p.yB, (wB - 1) * s, (hB - 1) * s, fl);
    }
}

// (trace - 1) / 2 is the cosine of the rotation angle, so this accepts turns of up to 90 degrees,
// with a little slack for rounding at exactly 90.
bool trace_accepts(const MTMMatrix3& R) { return (R.m[0] + R.m[4] + R.m[8] - 1.0) / 2.0 >= -kSignEps; }

// Clamps the stored count to the array bounds, so loops over aPoints stay inside the list even
// when the count is negative or too large.
int32_t list_count(const MatchPointList& l) {
    return l.i32Count < 0 ? 0 : (l.i32Count > MATCH_POINT_LIST_MAX ? MATCH_POINT_LIST_MAX : l.i32Count);
}

}  // namespace

extern "C" {

// Golub-Reinsch SVD, a = U * W * V^T, with 1-based indices: index 0 of each row and array is
// padding. U overwrites a, V (not its transpose) goes to v, and w holds the singular values
// unsorted. rv1 needs n + 1 elements. Returns 0 for bad arguments or when the iteration does not
// converge, in which case a, v and w are left half processed.
int32_t YRN_MEMSVDCompute(double** a, int32_t m, int32_t n, double** v, double* w, PoolHeader* /*pool*/,
                          double* rv1) {
    if (m < n) return 0;
    if (!rv1) return 0;
    for (int32_t i = 0; i <= n; ++i) rv1[i] = 0.0;
    // An empty problem succeeds before the matrix pointers are checked, but rv1[0] has already
    // been cleared.
    if (n < 1) return 1;
    if (!a || !v || !w) return 0;

    double g = 0.0, scale = 0.0, anorm = 0.0, s, f, h, c, x, y, z;
    int32_t l = 0, nm = 0;
    for (int32_t i = 1; i <= n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        if (i <= m) {
            // The column is divided by its absolute sum before squaring, to keep s in range. For
            // (3, 4, 0), scale is 7, g becomes -5/7 and w[i] = scale * g = -5, the column's length
            // up to sign.
            for (int32_t k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (int32_t k = i; k <= m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                f = a[i][i];
                // g takes the sign opposite to f, so f - g below adds magnitudes instead of
                // cancelling digits; only a tiny f is treated as negative regardless.
                g = -sign_of(std::sqrt(s), f);
                h = f * g - s;
                a[i][i] = f - g;
                for (int32_t j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int32_t k = i; k <= m; ++k) s += a[k][i] * a[k][j];
                    f = s / h;
                    for (int32_t k = i; k <= m; ++k) a[k][j] += f * a[k][i];
                }
                for (int32_t k = i; k <= m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        // Same reflection applied to the row right of the superdiagonal, leaving a bidiagonal
        // matrix with w on the diagonal and rv1 above it. The last column has nothing to its
        // right.
        if (i <= m && i != n) {
            for (int32_t k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (int32_t k = l; k <= n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                f = a[i][l];
                g = -sign_of(std::sqrt(s), f);
                h = f * g - s;
                a[i][l] = f - g;
                for (int32_t k = l; k <= n; ++k) rv1[k] = a[i][k] / h;
                for (int32_t j = l; j <= m; ++j) {
                    s = 0.0;
                    for (int32_t k = l; k <= n; ++k) s += a[j][k] * a[i][k];
                    for (int32_t k = l; k <= n; ++k) a[j][k] += s * rv1[k];
                }
                for (int32_t k = l; k <= n; ++k) a[i][k] *= scale;
            }
        }
        // The bound is kept in single precision, candidate and running value alike.
        const double cand = bound_f32(std::fabs(w[i]) + std::fabs(rv1[i]));
        anorm = bound_f32(anorm);
        if (cand > anorm) anorm = cand;
    }
    // Builds V from the last reflection back to the first. g and l carry over from the previous
    // turn, so they describe row i + 1 and must be updated at the end of the body.
    for (int32_t i = n; i >= 1; --i) {
        if (i < n) {
            if (g != 0.0) {
                // Dividing twice instead of by the product a[i][l] * g avoids an underflow in that
                // product.
                for (int32_t j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int32_t j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int32_t k = l; k <= n; ++k) s += a[i][k] * v[k][j];
                    for (int32_t k = l; k <= n; ++k) v[k][j] += s * v[k][i];
                }
            }
            for (int32_t j = l; j <= n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }
    // Expands the left reflections stored in a into U, again backwards, so that each step only
    // touches columns already built.
    for (int32_t i = (m < n ? m : n); i >= 1; --i) {
        l = i + 1;
        g = w[i];
        for (int32_t j = l; j <= n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int32_t j = l; j <= n; ++j) {
                s = 0.0;
                for (int32_t k = l; k <= m; ++k) s += a[k][i] * a[k][j];
                f = (s / a[i][i]) * g;
                for (int32_t k = i; k <= m; ++k) a[k][j] += f * a[k][i];
            }
            for (int32_t j = i; j <= m; ++j) a[j][i] *= g;
        } else {
            for (int32_t j = i; j <= m; ++j) a[j][i] = 0.0;
        }
        // Adds the identity part of the reflection. For a zero w[i] the column was cleared, so
        // this leaves a unit vector.
        ++a[i][i];
    }
    // Diagonalises by implicit QR, settling the singular values from the last to the first.
    for (int32_t k = n; k >= 1; --k) {
        for (int32_t its = 1; its <= kMaxPasses; ++its) {
            bool flag = true;
            // Looks upwards for a split. An element is negligible when adding it to anorm does not
            // change anorm. rv1[1] is zero, so the search stops at l = 1 before w[0] is consulted.
            for (l = k; l >= 1; --l) {
                nm = l - 1;
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    flag = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            // w[nm] is negligible but rv1[l] is not, so rotations against column nm push rv1[l]
            // out of the matrix; U receives the same rotations to keep the product intact.
            if (flag) {
                c = 0.0;
                s = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    h = hypot2(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int32_t j = 1; j <= m; ++j) {
                        y = a[j][nm];
                        z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            z = w[k];
            // The block has shrunk to one value, so it has converged. A negative value is flipped
            // together with its column of V, which preserves the product; values from -1e-8 to 0
            // stay as they are.
            if (l == k) {
                if (z < -kSignEps) {
                    w[k] = -z;
                    for (int32_t j = 1; j <= n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            // Checked after the convergence test, so a value that settles on the 30th pass still
            // counts.
            if (its == kMaxPasses) return 0;
            x = w[l];
            nm = k - 1;
            y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            // Computes the shift from the bottom 2x2 corner of the block; it speeds up convergence
            // of w[k].
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypot2(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + sign_of(g, f))) - h)) / x;
            c = s = 1.0;
            // Chases the bulge down the block. Each turn applies one rotation from the right,
            // gathered in V, and one from the left, gathered in U.
            for (int32_t j = l; j <= nm; ++j) {
                const int32_t i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypot2(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int32_t jj = 1; jj <= n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = hypot2(f, h);
                w[j] = z;
                // With z = 0 any rotation would do, so the previous c and s are kept rather than
                // dividing by zero.
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int32_t jj = 1; jj <= m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return 1;
}

// Sums a * b^T over the pairs, decomposes it as U * W * V^T and takes R = U * V^T, which minimises
// the total squared length of R * b - a. *R is written only on success. With n = 0 the sum is
// zero, U and V come out as identities, and so does R.
int32_t MEMRotationFromVectorPairs(MTMMatrix3* R, int32_t n, MTMVector3** a, MTMVector3** b,
                                   PoolHeader* pool) {
    if (!R || !a || !b || n < 0) return 0;
    // One workspace: the 1-based 3x3 matrix and V (4 x 4 each), w and rv1 (4 each), row pointers.
    struct Work {
        double A[4][4];
        double V[4][4];
        double w[4];
        double rv1[4];
        double* rowsA[4];
        double* rowsV[4];
    };
    Work* ws = static_cast<Work*>(zvt::pool_alloc_aligned(pool, sizeof(Work)));
    if (!ws) return 0;
    // The correlation is accumulated with +=, so A has to start at zero.
    std::memset(ws, 0, sizeof(Work));
    for (int r = 0; r < 4; ++r) {
        ws->rowsA[r] = ws->A[r];
        ws->rowsV[r] = ws->V[r];
    }
    for (int32_t i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) ws->A[r + 1][c + 1] += a[i]->v[r] * b[i]->v[c];
    int32_t ok = YRN_MEMSVDCompute(ws->rowsA, 3, 3, ws->rowsV, ws->w, pool, ws->rv1);
    if (ok) {
        MTMMatrix3 out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double s = 0.0;
                for (int k = 1; k <= 3; ++k) s += ws->A[r + 1][k] * ws->V[c + 1][k];
                out.m[r * 3 + c] = s;
            }
        // A reflection is no camera rotation.
        if (det3(out) < 0.0)
            ok = 0;
        else
            *R = out;
    }
    zvt::pool_free_aligned(pool, ws);
    return ok;
}

// Scores a rotation by its third smallest residual, so large outliers do not matter while three
// pairs fit well. Needs n >= 3; *out is untouched on failure.
int32_t MEMRotationResidualThirdSmallest(double* out, const MTMMatrix3* R, int32_t n, MTMVector3** a,
                                         MTMVector3** b, PoolHeader* pool) {
    if (!out || !R || n < 3) return 0;
    double* e = static_cast<double*>(zvt::pool_calloc_aligned(pool, uint64_t(n) * sizeof(double)));
    if (!e) return 0;
    for (int32_t i = 0; i < n; ++i) e[i] = residual(*R, *a[i], *b[i]);
    // Three rounds of selection sort are enough. Residuals 5, 1, 4, 2 become 1, 5, 4, 2, then 1,
    // 2, 4, 5, and e[2] = 4 is the score.
    for (int32_t k = 0; k < 3; ++k) {
        double best = 9.99e99;
        int32_t at = k;
        for (int32_t i = k; i < n; ++i)
            if (e[i] < best) {
                best = e[i];
                at = i;
            }
        const double t = e[k];
        e[k] = e[at];
        e[at] = t;
    }
    *out = e[2];
    zvt::pool_free_aligned(pool, e);
    return 1;
}

// Averages over all pairs, outliers included. Below six pairs it reports 0, which a reader of the
// value cannot tell from a perfect fit.
void MEMMeanSquaredRotationResidual(double* out, const MTMMatrix3* R, int32_t n, MTMVector3** a,
                                    MTMVector3** b) {
    if (!out) return;
    if (!R || n < 6) {
        *out = 0.0;
        return;
    }
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += residual(*R, *a[i], *b[i]);
    *out = s / n;
}

// Starts from the fit to all pairs and keeps the refit with the lowest score. If that first fit
// fails, no subset is tried and *R stays unchanged. The caller's rays are only read; subsets are
// copied into the pool block.
int32_t YRN_MEMRobustEstimation(MTMMatrix3* R, int32_t n, MTMVector3** a, MTMVector3** b, PoolHeader* pool) {
    if (!R || !a || !b || n < 0) return 0;
    PairCopy copy;
    uint64_t bytes = 0;
    if (!alloc_pairs(copy, n, pool, &bytes)) {
        YRN_LOG_AT(kModule, "no memory [%d]", int32_t(bytes));
        return 0;
    }
    MTMMatrix3 best;
    if (!MEMRotationFromVectorPairs(&best, n, a, b, pool)) {
        free_pairs(copy, pool);
        return 0;
    }
    // With four pairs or fewer the plain fit is the answer.
    if (n > 4) {
        double bestScore = 0.0;
        // Without a score for the full fit nothing can beat it.
        if (MEMRotationResidualThirdSmallest(&bestScore, &best, n, a, b, pool)) {
            auto tryWithout = [&](int32_t i, int32_t j) {
                int32_t k = 0;
                for (int32_t t = 0; t < n; ++t) {
                    if (t == i || t == j) continue;
                    *copy.a[k] = *a[t];
                    *copy.b[k] = *b[t];
                    ++k;
                }
                MTMMatrix3 cand;
                double score;
                if (!MEMRotationFromVectorPairs(&cand, k, copy.a, copy.b, pool)) return;
                // A candidate that cannot be scored is skipped.
                if (!MEMRotationResidualThirdSmallest(&score, &cand, k, copy.a, copy.b, pool)) return;
                // The comparison is strict, so on a tie the earlier candidate wins, the full fit
                // first of all.
                if (score < bestScore) {
                    bestScore = score;
                    best = cand;
                }
            };
            // -1 matches no index, so exactly one pair is dropped.
            for (int32_t i = 0; i < n; ++i) tryWithout(i, -1);
            // Dropping two needs six pairs so that at least four remain. For n = 6 that makes 6 +
            // 15 = 21 refits; the number grows with n squared, and each refit also walks all kept
            // pairs.
            if (n >= 6)
                for (int32_t i = 0; i < n - 1; ++i)
                    for (int32_t j = i + 1; j < n; ++j) tryWithout(i, j);
        }
    }
    *R = best;
    free_pairs(copy, pool);
    return 1;
}

// Measures the rotation from B to A for one match list, using the captures' input rotations as
// prediction P. Returns 1 if the rotation passed the angle test and 0 if not, but 0 also covers
// bad arguments, too few matches and no memory; in the first and last of these cases the slot
// keeps its old contents.
int32_t YRN_MEMCalcRotation_RealTime(DRML_FrameRecord* record, int32_t indexA, int32_t indexB, int32_t level,
                                     int32_t wA, int32_t hA, int32_t wB, int32_t hB, int32_t firstList,
                                     PoolHeader* pool, DRML_Context* ctx) {
    if (!record || !ctx || !ctx->pFrameInfos || indexA < 0 || indexB < 0 || indexA >= DRML_MAX_CAPTURES ||
        indexB >= DRML_MAX_CAPTURES || level < 0 || level > 30)
        return 0;
    const int slot = firstList ? 0 : 1;
    const MatchPointList& list = record->aMatchLists[slot];
    const DRML_FrameInfo& infoA = ctx->pFrameInfos[indexA];
    const DRML_FrameInfo& infoB = ctx->pFrameInfos[indexB];
    MTMMatrix3 P, At;
    // P = A^T * B: with a and b seen along the same direction, A * a = B * b gives a = P * b, the
    // same sense as the fitted R.
    YRN_MTMMatrixTranspose(&At, &infoA.mInputRotation);
    YRN_MTMMatrixMultiple(&P, &At, &infoB.mInputRotation);
    const int32_t n = list_count(list);
    if (n <= 3) {
        record->amRelativeRotation[slot] = P;
        record->afMatchValue[slot] = 0.0;
        return 0;
    }
    PairCopy rays;
    if (!alloc_pairs(rays, n, pool)) return 0;
    list_rays(rays, list, n, level, wA, hA, wB, hB, ctx->fFocalLength);
    MTMMatrix3 R;
    // A failed fit falls back to the prediction and still returns 1 if P passes the angle test.
    if (!YRN_MEMRobustEstimation(&R, n, rays.a, rays.b, pool)) R = P;
    int32_t result = 1;
    MTMMatrix3 stored = R;
    if (!trace_accepts(R)) {
        stored = P;
        result = 0;
    }
    const int32_t last = ctx->targetRings.i32RingCount - 1;
    // When both captures lie in the first ring, or both in the last, the prediction replaces the
    // fit; the return value still reflects the angle test on R.
    if ((infoA.i32Ring == 0 && infoB.i32Ring == 0) || (infoA.i32Ring == last && infoB.i32Ring == last)) stored = P;
    record->amRelativeRotation[slot] = stored;
    // Scores the rotation actually stored, which may be P. With four or five matches the value is
    // 0.
    MEMMeanSquaredRotationResidual(&record->afMatchValue[slot], &stored, n, rays.a, rays.b);
    free_pairs(rays, pool);
    return result;
}

// Fallback turn by half the image's extent over the focal length, at most 30 degrees. About y, the
// centre ray (0, 0, -1) of B maps to (s, 0, -c), to the right in A for a positive angle; about x
// it maps to (0, s, -c).
void MEMInitialRotationGuess(MTMMatrix3* out, int32_t aboutY, DRML_Context* ctx) {
    if (!out || !ctx) return;
    const double f = ctx->fFocalLength;
    const double half = (aboutY ? ctx->i32Width : ctx->i32Height) * 0.5;
    double t = half / f;
    // For an extent of 1000 and f = 1000, t = 0.5 is kept; for 1200, 0.6 is cut to about 0.524.
    // The negated test also catches NaN.
    if (!(t < M_PI / 6)) t = M_PI / 6;
    const double c = std::cos(t), s = std::sin(t);
    if (aboutY) {
        const MTMMatrix3 r = {{c, 0, -s, 0, 1, 0, s, 0, c}};
        *out = r;
    } else {
        const MTMMatrix3 r = {{1, 0, 0, 0, c, -s, 0, s, c}};
        *out = r;
    }
}

// Like the real-time variant, but without input rotations: the fallback is the fixed guess, about
// y for slot 0 and about x for slot 1. It returns 1 even when the guess is stored, and it leaves
// afMatchValue alone.
int32_t YRN_MEMCalcRotation(DRML_FrameRecord* record, int32_t level, int32_t wA, int32_t hA, int32_t wB,
                            int32_t hB, int32_t firstList, PoolHeader* pool, DRML_Context* ctx) {
    if (!record || !ctx || level < 0 || level > 30) return 0;
    const int slot = firstList ? 0 : 1;
    const MatchPointList& list = record->aMatchLists[slot];
    const int32_t n = list_count(list);
    PairCopy rays;
    if (!alloc_pairs(rays, n, pool)) return 0;
    list_rays(rays, list, n, level, wA, hA, wB, hB, ctx->fFocalLength);
    MTMMatrix3 guess, R;
    MEMInitialRotationGuess(&guess, firstList ? 1 : 0, ctx);
    if (n < 4 || !YRN_MEMRobustEstimation(&R, n, rays.a, rays.b, pool)) R = guess;
    record->amRelativeRotation[slot] = (n >= 4 && trace_accepts(R)) ? R : guess;
    free_pairs(rays, pool);
    return 1;
}

// Goes through the rows up to and including i32LastRow and estimates each record's rotation from
// its match lists. Results of single records are not checked; they are left in the records.
int32_t YRN_MEMMotionEstimateRun(int32_t level, DRML_Context* ctx) {
    if (!ctx || ctx->i32LastRow < 0 || !ctx->ppi32RowLists || !ctx->pi32RowCounts || !ctx->pRecords) return 0;
    const int32_t F = ctx->i32HorizontalFlag ? 1 : 0;
    PoolHeader* pool = ctx->pEnginePool;
    for (int32_t r = 0; r <= ctx->i32LastRow; ++r) {
        const int32_t* ids = ctx->ppi32RowLists[r];
        const int32_t count = ctx->pi32RowCounts[r];
        if (!ids) continue;
        // Row 0 handles only the list chosen by F; later rows handle that one, then the other.
        // With F = 1, row 0 uses slot 0, and row 1 uses slot 0 and then slot 1.
        for (int pass = 0; pass < (r >= 1 ? 2 : 1); ++pass) {
            const int32_t flag = pass == 0 ? F : 1 - F;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t id = ids[i];
                if (id < 0 || id >= DRML_MAX_CAPTURES) continue;
                DRML_FrameRecord* rec = &ctx->pRecords[id];
                // The slot rule must match the one in YRN_MEMCalcRotation. Skipping empty lists
                // keeps a stored rotation from being replaced by the guess.
                if (rec->aMatchLists[flag ? 0 : 1].i32Count <= 0) continue;
                const int32_t* sz = rec->ai32FrameSize;
                YRN_MEMCalcRotation(rec, level, sz[0], sz[1], sz[2], sz[3], flag, pool, ctx);
            }
        }
    }
    return 0;
}

// Fits from matches found in a reduced image by scaling points and sizes up first, so focal must
// be in full-size pixels. A width of 80 at scale 8 gives the centre (640 - 1) / 2 = 319.5. There
// is no angle test and no minimum count here.
int32_t YRN_MEMCalcRotationCoarse(MTMMatrix3* R, const MatchPointList* list, int32_t wA, int32_t hA, int32_t wB,
                                  int32_t hB, int32_t scale, double focal, DRML_Context* ctx) {
    if (!R || !list || !ctx) return 0;
    PoolHeader* pool = ctx->pEnginePool;
    const int32_t n = list_count(*list);
    PairCopy rays;
    if (!alloc_pairs(rays, n, pool)) return 0;
    const double s = scale;
    for (int32_t i = 0; i < n; ++i) {
        const MatchPoint& p = list->aPoints[i];
        make_ray(rays.a[i], s * p.xA, s * p.yA, (s * wA - 1) * 0.5, (s * hA - 1) * 0.5, focal);
        make_ray(rays.b[i], s * p.xB, s * p.yB, (s * wB - 1) * 0.5, (s * hB - 1) * 0.5, focal);
    }
    MTMMatrix3 est;
    // *R keeps the caller's value when the fit fails, while the function still returns 1, so R
    // should hold a usable rotation beforehand.
    if (YRN_MEMRobustEstimation(&est, n, rays.a, rays.b, pool)) *R = est;
    free_pairs(rays, pool);
    return 1;
}

}  // extern "C"
