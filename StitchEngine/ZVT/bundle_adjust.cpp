// Bundle adjustment of all stored rotations and the shared focal length: three Gauss-Newton passes
// over every stored point pair, capture 0's rotation held, every focal increment tied to capture 0's.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

// Refines rotations and focal lengths by turning each matched point pair into two world rays and
// shrinking their difference by least squares. YRN_GAT_BundleAdjust_run sums the normal equations
// into H and g, with four unknowns per image: a rotation vector at 4k to 4k + 2 and a focal
// increment at 4k + 3. GATFixParameter and GATTieParameters then edit the finished system, so they
// must run after the summing and before GATCholeskySolve. The solver replaces g by the increments,
// which go back into the image infos that the next pass starts from. Matrices are row-major
// throughout.
constexpr const char* kModule = "StitchEngine/ZVT/ZVTBundleAdjust";
constexpr int kPasses = 3;
constexpr double kMinPivot = 4.94065645841247e-324;
// Stored lists are made on pyramid level 2; rays need full-resolution pixels.
constexpr double kListScale = 4.0;

// The first three columns give the change of ray v under a small rotation vector w, which is w
// cross v, and the fourth gives its change per unit of focal length.
void skew_rows(const double v[3], double J[12], const double d[3]) {
    // Rows (0, vz, -vy | d0), (-vz, 0, vx | d1), (vy, -vx, 0 | d2).
    const double rows[3][4] = {{0, v[2], -v[1], d[0]}, {-v[2], 0, v[0], d[1]}, {v[1], -v[0], 0, d[2]}};
    std::memcpy(J, rows, sizeof rows);
}

// Unit ray of a full-resolution pixel and its derivative by the focal length, both rotated by R.
void ray_and_focal_derivative(const double R[9], double x, double y, double w, double h, double f, double v[3],
                              double d[3]) {
    const double px = x - (w - 1) / 2, py = y - (h - 1) / 2;
    const double p[3] = {px, py, -f};
    const double rho = std::sqrt(px * px + py * py + f * f);
    const double u[3] = {p[0] / rho, p[1] / rho, p[2] / rho};
    const double r3 = rho * rho * rho;
    // For px = 3, py = 0, f = 4, rho is 5, the ray is (0.6, 0, -0.8) and the derivative (-0.096,
    // 0, -0.072). The two are perpendicular, as they must be for a vector of fixed length.
    const double du[3] = {-px * f / r3, -py * f / r3, -(rho * rho - f * f) / r3};
    GATMat3MulVec(R, u, v);
    GATMat3MulVec(R, du, d);
}

}  // namespace

extern "C" {

void GATMat3MulVec(const double M[9], const double v[3], double out[3]) {
    const double r[3] = {M[0] * v[0] + M[1] * v[1] + M[2] * v[2], M[3] * v[0] + M[4] * v[1] + M[5] * v[2],
                         M[6] * v[0] + M[7] * v[1] + M[8] * v[2]};
    std::memcpy(out, r, sizeof r);
}

void GATMat3Mul(const double A[9], const double B[9], double out[9]) {
    // Building the product in a local array lets out be the same array as A or B; the rotation
    // update in YRN_GAT_BundleAdjust_run relies on this.
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
    std::memcpy(out, r, sizeof r);
}

void GATMat3Copy(const double src[9], double dst[9]) { std::memmove(dst, src, 9 * sizeof(double)); }

void GATMat3x4TransMulVec(const double J[12], const double r[3], double out[4]) {
    double o[4];
    for (int c = 0; c < 4; ++c) o[c] = J[c] * r[0] + J[4 + c] * r[1] + J[8 + c] * r[2];
    std::memcpy(out, o, sizeof o);
}

// Computes A transposed times B for two 3 x k matrices. It writes straight into out, so out must
// not overlap either input.
void GATMat3xNTransMul(const double* A, const double* B, int32_t k, double* out) {
    for (int32_t i = 0; i < k; ++i)
        for (int32_t j = 0; j < k; ++j) out[i * k + j] = A[i] * B[j] + A[k + i] * B[k + j] + A[2 * k + i] * B[2 * k + j];
}

void GATRodrigues(double out[9], const double w[3]) {
    const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double e[3] = {0, 0, 0};
    // A zero vector has no axis; e then stays zero and the formula below yields the identity
    // instead of dividing by zero.
    if (t > 0) {
        e[0] = w[0] / t;
        e[1] = w[1] / t;
        e[2] = w[2] / t;
    }
    const double c = std::cos(t), s = std::sin(t), C = 1 - c;
    const double K[9] = {0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = (i == j ? c : 0.0) + C * e[i] * e[j] + s * K[i * 3 + j];
}

void GATAddBlock4(double* M, int32_t rows, int32_t cols, const double* block, int32_t blockCols, int32_t row0,
                  int32_t col0) {
    // The whole block is checked before anything is added, so a bad position leaves M unchanged. A
    // block has four rows; blockCols is 4 for H and 1 for g.
    if (!M || !block || row0 < 0 || col0 < 0 || blockCols < 0 || row0 + 4 > rows || col0 + blockCols > cols) {
        YRN_LOG_AT(kModule, "matrix size error!");
        return;
    }
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < blockCols; ++c) M[size_t(row0 + r) * cols + col0 + c] += block[r * blockCols + c];
}

// Turns equation i into x[i] = 0. Clearing the column as well as the row keeps H symmetric, and
// loses nothing because the increment it multiplies is zero.
void GATFixParameter(double* H, double* g, int32_t n, int32_t i) {
    if (!H || !g || i < 0 || i >= n) return;
    for (int32_t k = 0; k < n; ++k) {
        H[size_t(i) * n + k] = 0.0;
        H[size_t(k) * n + i] = 0.0;
    }
    H[size_t(i) * n + i] = 1.0;
    g[i] = 0.0;
}

// Forces x[b] = x[a] by folding row, column and right side of b into a, then leaving x[b] - x[a] =
// 0 as equation b. H must be symmetric, because the saved row b also serves as column b. With H =
// (4, 1; 1, 2) and g = (3, 5) the result is (9, -1; -1, 1) and (8, 0), so both unknowns become 1.
void GATTieParameters(double* H, double* g, double* scratch, int32_t n, int32_t a, int32_t b) {
    if (!H || !g || !scratch || a < 0 || b < 0 || a >= n || b >= n || a == b) return;
    const double h = H[size_t(b) * n + b];
    std::memcpy(scratch, H + size_t(b) * n, size_t(n) * sizeof(double));
    for (int32_t k = 0; k < n; ++k) {
        H[size_t(a) * n + k] += scratch[k];
        H[size_t(b) * n + k] -= scratch[k];
    }
    for (int32_t k = 0; k < n; ++k) {
        H[size_t(k) * n + a] += scratch[k];
        H[size_t(k) * n + b] -= scratch[k];
    }
    // The two sweeps leave h at (a, b) and (b, a), and -h at (b, b). Adding h + 1 with these signs
    // cancels that, completes the merged diagonal of a, and leaves the tie with weight 1.
    const double w = h + 1.0;
    H[size_t(a) * n + a] += w;
    H[size_t(b) * n + b] += w;
    H[size_t(a) * n + b] -= w;
    H[size_t(b) * n + a] -= w;
    g[a] += g[b];
    g[b] = 0.0;
}

// Factors A in place and, when b is given, replaces b by the solution. Only the lower triangle is
// read or written. On failure A is partly overwritten but b is still untouched.
int32_t GATCholeskySolve(double* A, int32_t n, int32_t m, double* b) {
    if (!A || n < 1 || m < 1) return 0;
    if (m > n) m = n;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t last = i < m - 1 ? i : m - 1;
        for (int32_t j = 0; j <= last; ++j) {
            double s = A[size_t(i) * n + j];
            for (int32_t k = 0; k < j; ++k) s -= A[size_t(i) * n + k] * A[size_t(j) * n + k];
            if (i == j) {
                // The limit is the smallest positive double, so any positive pivot passes; the
                // negated test also turns away NaN.
                if (!(s >= kMinPivot)) return 0;
                // The diagonal holds the reciprocal of the root, so later steps multiply instead
                // of dividing: a pivot of 4 is stored as 0.5.
                A[size_t(i) * n + i] = 1.0 / std::sqrt(s);
            } else {
                A[size_t(i) * n + j] = s * A[size_t(j) * n + j];
            }
        }
    }
    if (!b) return 1;
    for (int32_t i = 0; i < n; ++i) {
        double s = b[i];
        for (int32_t k = 0; k < i; ++k) s -= A[size_t(i) * n + k] * b[k];
        b[i] = s * A[size_t(i) * n + i];
    }
    // The second sweep needs the transposed factor, so it reads column i below the diagonal
    // instead of row i.
    for (int32_t i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int32_t k = i + 1; k < n; ++k) s -= A[size_t(k) * n + i] * b[k];
        b[i] = s * A[size_t(i) * n + i];
    }
    return 1;
}

void YRN_GAT_BundleAdjust_run(GAT_Handle* h) {
    if (!h || !h->pImages) {
        YRN_LOG_AT(kModule, "Empty handle!");
        return;
    }
    GAT_ImageInfoList* list = h->pImages;
    const int32_t N = list->i32Count;
    if (N < 1) return;
    const int32_t n = 4 * N;
    // g gets twice its length because the upper half is the row buffer for GATTieParameters. Ten
    // images give n = 40, so 12800 bytes for H and 640 for g.
    const uint64_t hBytes = uint64_t(n) * n * 8, gBytes = 2 * uint64_t(n) * 8;
    double* H = static_cast<double*>(zvt::pool_alloc_aligned(h->pool, hBytes));
    double* g = static_cast<double*>(zvt::pool_alloc_aligned(h->pool, gBytes));
    if (!H || !g) {
        YRN_LOG_AT(kModule, "out of memory [%d, %d]!", int32_t(hBytes), int32_t(gBytes));
        zvt::pool_free_aligned(h->pool, H);
        zvt::pool_free_aligned(h->pool, g);
        return;
    }
    double* scratch = g + n;
    for (int32_t k = 0; k < N; ++k)
        if (!list->apInfos[k]) {
            zvt::pool_free_aligned(h->pool, H);
            zvt::pool_free_aligned(h->pool, g);
            return;
        }
    const int32_t pairs = h->pPairs ? h->pPairs->i32Count : 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        // Rays are recomputed from the updated rotations and focal lengths, so each pass needs an
        // empty system. The scratch half needs no clearing, as it is overwritten before it is
        // read.
        std::memset(H, 0, size_t(hBytes));
        std::memset(g, 0, size_t(n) * 8);
        for (int32_t p = 0; p < pairs; ++p) {
            const GAT_MatchedPair& pr = h->pPairs->aPairs[p];
            const int32_t a = pr.i32PositionA, b = pr.i32PositionB;
            if (!pr.pListA || pr.pListA->i32Count <= 0 || a < 0 || b < 0 || a >= N || b >= N) continue;
            const GAT_ImageInfo& A = *list->apInfos[a];
            const GAT_ImageInfo& B = *list->apInfos[b];
            const int32_t cnt = pr.pListA->i32Count < MATCH_POINT_LIST_MAX ? pr.pListA->i32Count : MATCH_POINT_LIST_MAX;
            for (int32_t i = 0; i < cnt; ++i) {
                const MatchPoint& m = pr.pListA->aPoints[i];
                double va[3], vb[3], da[3], db[3], Ja[12], Jb[12], r[3], blk[16], gv[4];
                ray_and_focal_derivative(A.mGlobalRotation.m, kListScale * m.xA, kListScale * m.yA, A.i32Width,
                                         A.i32Height, A.fFocal, va, da);
                ray_and_focal_derivative(B.mGlobalRotation.m, kListScale * m.xB, kListScale * m.yB, B.i32Width,
                                         B.i32Height, B.fFocal, vb, db);
                // The linear model is Ja * xa - Jb * xb = vb - va. That sign is why the mixed
                // blocks and b's share of g are negated below.
                for (int k = 0; k < 3; ++k) r[k] = vb[k] - va[k];
                skew_rows(va, Ja, da);
                skew_rows(vb, Jb, db);
                GATMat3xNTransMul(Ja, Ja, 4, blk);
                GATAddBlock4(H, n, n, blk, 4, 4 * a, 4 * a);
                GATMat3xNTransMul(Jb, Jb, 4, blk);
                GATAddBlock4(H, n, n, blk, 4, 4 * b, 4 * b);
                GATMat3xNTransMul(Ja, Jb, 4, blk);
                double neg[16], negT[16];
                for (int r0 = 0; r0 < 4; ++r0)
                    for (int c0 = 0; c0 < 4; ++c0) {
                        neg[r0 * 4 + c0] = -blk[r0 * 4 + c0];
                        // The (b, a) block is the transpose of the (a, b) block, which keeps H
                        // symmetric for the tie step and the solver.
                        negT[c0 * 4 + r0] = -blk[r0 * 4 + c0];
                    }
                GATAddBlock4(H, n, n, neg, 4, 4 * a, 4 * b);
                GATAddBlock4(H, n, n, negT, 4, 4 * b, 4 * a);
                GATMat3x4TransMulVec(Ja, r, gv);
                GATAddBlock4(g, n, 1, gv, 1, 4 * a, 0);
                GATMat3x4TransMulVec(Jb, r, gv);
                for (double& e : gv) e = -e;
                GATAddBlock4(g, n, 1, gv, 1, 4 * b, 0);
            }
        }
        // Turning all captures together changes no ray difference, so the points alone leave three
        // directions open and H singular; this removes them.
        for (int32_t i = 0; i < 3; ++i) GATFixParameter(H, g, n, i);
        for (int32_t p = 0; p < pairs; ++p) {
            const GAT_MatchedPair& pr = h->pPairs->aPairs[p];
            // A pair without points measures nothing. If its images are neighbours by position,
            // they share one rotation increment, so they turn together.
            if (pr.pListA && pr.pListA->i32Count > 0) continue;
            const int32_t a = pr.i32PositionA, b = pr.i32PositionB;
            if (a < 0 || b < 0 || a >= N || b >= N || (b - a != 1 && a - b != 1)) continue;
            for (int32_t c = 0; c < 3; ++c) GATTieParameters(H, g, scratch, n, 4 * a + c, 4 * b + c);
        }
        // This ties the increments and not the focal lengths: 800 and 810 with an increment of 5
        // become 805 and 815.
        for (int32_t k = 1; k < N; ++k) GATTieParameters(H, g, scratch, n, 3, 4 * k + 3);
        // A failed solve leaves rotations and focal lengths as they were. One cause is an image
        // after the first that no pair reaches: its rotation rows stay zero and so does the pivot.
        if (!GATCholeskySolve(H, n, n, g)) continue;
        for (int32_t k = 0; k < N; ++k) {
            GAT_ImageInfo& info = *list->apInfos[k];
            double Rd[9];
            GATRodrigues(Rd, g + 4 * k);
            // The increment multiplies from the left because the Jacobians were taken on rays
            // already rotated into the world.
            GATMat3Mul(Rd, info.mGlobalRotation.m, info.mGlobalRotation.m);
            info.fFocal += g[4 * k + 3];
        }
    }
    zvt::pool_free_aligned(h->pool, H);
    zvt::pool_free_aligned(h->pool, g);
}

}  // extern "C"
