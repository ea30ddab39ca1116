// Motion estimation: the decomposition against LAPACK (natively) and by reconstruction, the rotation
// fit against a quaternion fit, the robust estimate's leave-out rules, the per-level update and the
// initial guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "StitchEngine/ZVT/rotation_model_internal.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

#ifdef ZVT_HAVE_LAPACK
// Drives the motion solver from the bottom up on synthetic data whose answer is known beforehand.
// Seeded matrices go through decompose, which shifts them into the solver's 1-based layout and
// hands back the factors. Ray sets turned by a known rotation, some with spoiled rays, feed the
// plain and robust fits directly. Engine and fill_list then build a context and integer pixel
// matches, so the per-level and whole-run calls can be checked through the records they write.
// Outputs are often preset to a recognisable value, so that a missing or unwanted write shows.
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
                        double* work, const int* lwork, int* info);
#endif

namespace {

using namespace zvt_test;

// 1-based m x n matrix in the decomposition's layout.
struct OneBased {
    int m, n;
    // Row 0 and column 0 are allocated but spare, so a 3 x 3 matrix takes 16 doubles.
    std::vector<double> data;
    std::vector<double*> rows;
    OneBased(int m_, int n_) : m(m_), n(n_), data(size_t(m_ + 1) * (n_ + 1)), rows(m_ + 1) {
        // The row pointers aim into data's heap buffer. Moving the struct keeps that buffer and
        // the pointers valid; a copy's pointers would still refer to the source's storage.
        for (int r = 0; r <= m; ++r) rows[r] = &data[size_t(r) * (n + 1)];
    }
    double& at(int r, int c) { return rows[r][c]; }
};

// u goes in holding A and comes out holding the left factor. The singular values sit in w[1] to
// w[n], rv1 is the solver's work row, and ok is its return value.
struct Decomposed {
    OneBased u, v;
    std::vector<double> w, rv1;
    int32_t ok;
};

Decomposed decompose(const std::vector<double>& A, int m, int n) {
    Decomposed d{OneBased(m, n), OneBased(n, n), std::vector<double>(n + 1), std::vector<double>(n + 1), 0};
    // The input is 0-based and row-major, so each element moves one row down and one column right:
    // A[0] lands in u(1, 1).
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < n; ++c) d.u.at(r + 1, c + 1) = A[r * n + c];
    d.ok = YRN_MEMSVDCompute(d.u.rows.data(), m, n, d.v.rows.data(), d.w.data(), nullptr, d.rv1.data());
    return d;
}

std::vector<double> random_matrix(int m, int n, uint32_t seed) {
    // A fixed seed makes a failing matrix reproducible with the same standard library; the
    // distribution's exact output may differ between libraries.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-10, 10);
    std::vector<double> A(size_t(m) * n);
    for (double& e : A) e = u(rng);
    return A;
}

struct Shape {
    int m, n;
};
// Each shape has m >= n, because the solver refuses wider matrices, as SettledEdges checks. Both
// square and tall cases are covered.
const Shape kShapes[] = {{3, 3}, {4, 3}, {6, 4}, {9, 5}, {7, 7}, {12, 6}};

TEST(MotionSvd, ReconstructsWithOrthonormalFactors) {
    uint32_t seed = 1;
    for (const Shape& s : kShapes) {
        const std::vector<double> A = random_matrix(s.m, s.n, seed++);
        Decomposed d = decompose(A, s.m, s.n);
        ASSERT_EQ(d.ok, 1);
        for (int r = 0; r < s.m; ++r)
            for (int c = 0; c < s.n; ++c) {
                // Rebuilds A(r, c) as the sum over k of U(r, k) * w[k] * V(c, k). Indexing v by
                // (c, k) means the solver returns V itself, not its transpose.
                double x = 0;
                for (int k = 1; k <= s.n; ++k) x += d.u.at(r + 1, k) * d.w[k] * d.v.at(c + 1, k);
                EXPECT_NEAR(x, A[r * s.n + c], 1e-12 * 100) << s.m << "x" << s.n;
            }
        for (int i = 1; i <= s.n; ++i)
            for (int j = 1; j <= s.n; ++j) {
                double uu = 0, vv = 0;
                for (int r = 1; r <= s.m; ++r) uu += d.u.at(r, i) * d.u.at(r, j);
                for (int r = 1; r <= s.n; ++r) vv += d.v.at(r, i) * d.v.at(r, j);
                EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-12);
                EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-12);
            }
        // Tiny negative values are tolerated here, which is why the LAPACK comparison takes
        // absolute values first.
        for (int k = 1; k <= s.n; ++k) EXPECT_GE(d.w[k], -1e-8);
    }
}

#ifdef ZVT_HAVE_LAPACK
TEST(MotionSvd, SingularValuesMatchLapack) {
    uint32_t seed = 100;
    for (const Shape& s : kShapes) {
        const std::vector<double> A = random_matrix(s.m, s.n, seed++);
        Decomposed d = decompose(A, s.m, s.n);
        ASSERT_EQ(d.ok, 1);
        // LAPACK stores matrices by column, so A(r, c) goes to col[c * m + r]. The "A" job options
        // ask for full factors, hence m x m for uu and n x n for vt.
        std::vector<double> col(size_t(s.m) * s.n), sv(s.n), uu(size_t(s.m) * s.m), vt(size_t(s.n) * s.n);
        for (int r = 0; r < s.m; ++r)
            for (int c = 0; c < s.n; ++c) col[c * s.m + r] = A[r * s.n + c];
        // lwork = -1 turns the first call into a size query: it only writes the best work length
        // into q, and the second call does the decomposition.
        int info = 0, lwork = -1;
        double q;
        dgesvd_("A", "A", &s.m, &s.n, col.data(), &s.m, sv.data(), uu.data(), &s.m, vt.data(), &s.n, &q, &lwork,
                &info);
        lwork = int(q);
        std::vector<double> work(lwork);
        dgesvd_("A", "A", &s.m, &s.n, col.data(), &s.m, sv.data(), uu.data(), &s.m, vt.data(), &s.n, work.data(),
                &lwork, &info);
        ASSERT_EQ(info, 0);
        // Skips the unused slot 0. The solver's values come in no assumed order, while LAPACK's
        // are non-negative and descending, so ours are made absolute and sorted through reverse
        // iterators.
        std::vector<double> ours(d.w.begin() + 1, d.w.end());
        for (double& e : ours) e = std::fabs(e);
        std::sort(ours.rbegin(), ours.rend());
        // The tolerance scales with the largest singular value, but never drops below 1e-12.
        for (int k = 0; k < s.n; ++k) EXPECT_NEAR(ours[k], sv[k], 1e-12 * std::max(1.0, sv[0])) << k;
    }
}
#endif

TEST(MotionSvd, SettledEdges) {
    // m < n: nothing touched.
    std::vector<double> rv1(4, 7.0), w(4, 7.0);
    OneBased a(2, 3), v(3, 3);
    a.at(1, 1) = 5;
    EXPECT_EQ(YRN_MEMSVDCompute(a.rows.data(), 2, 3, v.rows.data(), w.data(), nullptr, rv1.data()), 0);
    EXPECT_EQ(rv1[0], 7.0);
    EXPECT_EQ(a.at(1, 1), 5.0);
    // n = 0 clears rv1[0] and succeeds.
    EXPECT_EQ(YRN_MEMSVDCompute(a.rows.data(), 2, 0, v.rows.data(), w.data(), nullptr, rv1.data()), 1);
    EXPECT_EQ(rv1[0], 0.0);
    EXPECT_EQ(rv1[1], 7.0);
    // A zero matrix decomposes into zeros.
    Decomposed z = decompose(std::vector<double>(9, 0.0), 3, 3);
    EXPECT_EQ(z.ok, 1);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(z.w[k], 0.0);
}

TEST(MotionSvd, SameInputSameOutput) {
    const std::vector<double> A = random_matrix(5, 4, 77);
    // The comparison below is exact, without a tolerance, so any influence of leftover memory or
    // of the previous call would show up.
    Decomposed d1 = decompose(A, 5, 4), d2 = decompose(A, 5, 4);
    EXPECT_EQ(d1.u.data, d2.u.data);
    EXPECT_EQ(d1.v.data, d2.v.data);
    EXPECT_EQ(d1.w, d2.w);
}

// Rotation taking b onto a from the eigenvector of the largest eigenvalue of the 4x4 quaternion
// matrix (Jacobi sweeps).
MTMMatrix3 quaternion_fit(const RaySet& s) {
    // S[r][c] sums b_r * a_c over the pairs. The order matters: swapping a and b would give the
    // inverse rotation.
    double S[3][3] = {};
    for (int i = 0; i < s.n(); ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S[r][c] += s.b[i].v[r] * s.a[i].v[c];
    // For a unit quaternion q, q^T N q equals the sum of a . (R b), so the eigenvector of the
    // largest eigenvalue gives the best proper rotation. A quaternion cannot express a mirror.
    double N[4][4] = {
        {S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0]},
        {S[1][2] - S[2][1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2]},
        {S[2][0] - S[0][2], S[0][1] + S[1][0], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1]},
        {S[0][1] - S[1][0], S[2][0] + S[0][2], S[1][2] + S[2][1], -S[0][0] - S[1][1] + S[2][2]}};
    double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 60; ++sweep)
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // An entry that is already zero needs no rotation, and skipping it avoids a
                // division by zero in th.
                if (std::fabs(N[p][q]) < 1e-300) continue;
                const double th = (N[q][q] - N[p][p]) / (2 * N[p][q]);
                // Takes the smaller root of t^2 + 2 * th * t - 1 = 0, which keeps the turn within
                // 45 degrees. Equal diagonal entries give th = 0, t = 1 and c = sn = 0.7071.
                const double t = (th >= 0 ? 1 : -1) / (std::fabs(th) + std::sqrt(th * th + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                // First the columns, then the rows, so that N becomes J^T N J. Doing only one side
                // would lose the symmetry and the eigenvalues.
                for (int k = 0; k < 4; ++k) {
                    const double kp = N[k][p], kq = N[k][q];
                    N[k][p] = c * kp - sn * kq;
                    N[k][q] = sn * kp + c * kq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double pk = N[p][k], qk = N[q][k];
                    N[p][k] = c * pk - sn * qk;
                    N[q][k] = sn * pk + c * qk;
                }
                // V collects the same column turns, so its column k ends as the eigenvector
                // belonging to N[k][k].
                for (int k = 0; k < 4; ++k) {
                    const double kp = V[k][p], kq = V[k][q];
                    V[k][p] = c * kp - sn * kq;
                    V[k][q] = sn * kp + c * kq;
                }
            }
    int best = 0;
    for (int k = 1; k < 4; ++k)
        if (N[k][k] > N[best][best]) best = k;
    // V is a product of rotations, so its columns have unit length and need no normalising. The
    // sign of the eigenvector is irrelevant, since each matrix entry is quadratic in it.
    const double w = V[0][best], x = V[1][best], y = V[2][best], z = V[3][best];
    return {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
             w * w - x * x + y * y - z * z, 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
             w * w - x * x - y * y + z * z}};
}

TEST(MotionFit, AgreesWithQuaternionFitOnNoisyRays) {
    const MTMMatrix3 truths[] = {axis_rotation(0, 1, 0, 12), axis_rotation(1, 0.3, 0.1, -20),
                                 axis_rotation(0.2, 0.1, 1, 5), axis_rotation(1, 1, 1, 0.5)};
    uint32_t seed = 5;
    for (const MTMMatrix3& T : truths) {
        for (int n : {3, 8, 20}) {
            RaySet s = make_rays(T, n, 1e-3, seed++);
            MTMMatrix3 R;
            ASSERT_EQ(MEMRotationFromVectorPairs(&R, s.n(), s.pa.data(), s.pb.data(), nullptr), 1);
            const MTMMatrix3 Q = quaternion_fit(s);
            // Compared with Q rather than T: noise pulls both fits away from the truth, but they
            // minimise the same error and must land on the same rotation.
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(R.m[k], Q.m[k], 1e-9) << n;
        }
    }
}

TEST(MotionFit, ReflectionGivesNoFit) {
    // a is b mirrored through the xy plane: the least-squares orthogonal map is that mirror.
    RaySet s = make_rays(axis_rotation(0, 0, 1, 0), 8, 0, 9);
    for (MTMVector3& v : s.a) v.v[2] = -v.v[2];
    // Starts from a distinctive rotation, so the byte comparison proves that neither failed call
    // wrote to R.
    MTMMatrix3 R = axis_rotation(1, 0, 0, 33);
    const MTMMatrix3 before = R;
    EXPECT_EQ(MEMRotationFromVectorPairs(&R, s.n(), s.pa.data(), s.pb.data(), nullptr), 0);
    EXPECT_EQ(YRN_MEMRobustEstimation(&R, s.n(), s.pa.data(), s.pb.data(), nullptr), 0);
    EXPECT_EQ(std::memcmp(&R, &before, sizeof R), 0);
}

TEST(MotionResiduals, ThirdSmallestAndMean) {
    RaySet s = make_rays(axis_rotation(0, 1, 0, 10), 7, 0, 3);
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    std::vector<double> e;
    // With the identity as model, a pair's residual is simply the squared distance between its two
    // rays.
    for (int i = 0; i < s.n(); ++i) {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += (s.b[i].v[k] - s.a[i].v[k]) * (s.b[i].v[k] - s.a[i].v[k]);
        e.push_back(d);
    }
    double third = -1;
    ASSERT_EQ(MEMRotationResidualThirdSmallest(&third, &I, s.n(), s.pa.data(), s.pb.data(), nullptr), 1);
    std::vector<double> sorted = e;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_DOUBLE_EQ(third, sorted[2]);
    double mean = -1;
    MEMMeanSquaredRotationResidual(&mean, &I, 7, s.pa.data(), s.pb.data());
    double sum = 0;
    for (double d : e) sum += d;
    EXPECT_DOUBLE_EQ(mean, sum / 7);
    // Five pairs report exactly 0 instead of an average. The mean left over from seven pairs shows
    // that the 0 is really written.
    MEMMeanSquaredRotationResidual(&mean, &I, 5, s.pa.data(), s.pb.data());
    EXPECT_EQ(mean, 0.0);
}

// n outliers replaced by rays far from the model.
RaySet with_outliers(const MTMMatrix3& T, int n, const std::vector<int>& bad, uint32_t seed) {
    RaySet s = make_rays(T, n, 1e-5, seed);
    // Only the a side is turned, by 8 degrees about another axis, so the pair no longer agrees
    // with T while b stays as generated.
    for (int i : bad) s.a[i] = apply(axis_rotation(1, 0.5, 0, 8), s.a[i]);
    return s;
}

TEST(MotionRobust, LeaveOutRulesBySize) {
    const MTMMatrix3 T = axis_rotation(0, 1, 0.2, 15);
    struct Case {
        int n;
        std::vector<int> bad;
        bool recovers;  // within 0.01 degrees of the truth
    };
    const Case cases[] = {
        {4, {1}, false},   // all-pairs fit only
        {5, {2}, true},    // leave one out
        {6, {0, 4}, true}, // leave two out
        {20, {3, 11}, true},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        RaySet s = with_outliers(T, c.n, c.bad, seed++);
        MTMMatrix3 R, all;
        ASSERT_EQ(YRN_MEMRobustEstimation(&R, s.n(), s.pa.data(), s.pb.data(), nullptr), 1);
        ASSERT_EQ(MEMRotationFromVectorPairs(&all, s.n(), s.pa.data(), s.pb.data(), nullptr), 1);
        if (c.n <= 4) {
            EXPECT_EQ(std::memcmp(&R, &all, sizeof R), 0);
        }
        // Compares two booleans, so the four-pair case must also miss the truth; a recovery there
        // would fail the test.
        EXPECT_EQ(angle_between(R, T) < 0.01, c.recovers) << c.n << " " << angle_between(R, T);
        // Guards the test itself: the outliers must pull the plain fit well past the 0.01 degree
        // limit, or recovery would prove nothing.
        EXPECT_GT(angle_between(all, T), 0.05) << c.n;
    }
}

TEST(MotionRobust, NoMemoryLogsAndFails) {
    RaySet s = make_rays(axis_rotation(0, 1, 0, 5), 10, 0, 2);
    TestPool tiny(8192);
    ASSERT_NE(tiny.get(), nullptr);
    // Leaves roughly 200 bytes free. Ten pairs need 10 * (2 * 8 + 48) = 640 bytes with 8-byte
    // pointers, so the robust estimate's request cannot be met.
    void* filler = MMemAlloc_EX(tiny.get(), GetMaxAllocMemSize(tiny.get()->hMemMgr) - 200);
    ASSERT_NE(filler, nullptr);
    LogCapture log;
    MTMMatrix3 R = axis_rotation(1, 0, 0, 1);
    const MTMMatrix3 before = R;
    EXPECT_EQ(YRN_MEMRobustEstimation(&R, s.n(), s.pa.data(), s.pb.data(), tiny.get()), 0);
    EXPECT_EQ(std::memcmp(&R, &before, sizeof R), 0);
    EXPECT_TRUE(log.contains("no memory [" + std::to_string(10 * (2 * sizeof(void*) + 48)) + "]"));
    // The filler has to go back first, otherwise all_free would count the test's own block.
    MMemFree_EX(tiny.get(), filler);
    EXPECT_TRUE(tiny.all_free());
}

TEST(MotionRobust, EveryPoolSizeEndsCleanly) {
    // Sweeping the pool upward reaches each allocation failure; the candidate whose scoring fails is
    // skipped, so no sweep point yields a worse rotation than the plain fit.
    RaySet s = with_outliers(axis_rotation(0, 1, 0, 9), 7, {2}, 8);
    MTMMatrix3 all;
    ASSERT_EQ(MEMRotationFromVectorPairs(&all, s.n(), s.pa.data(), s.pb.data(), nullptr), 1);
    for (uint32_t bytes = 256; bytes < 4096; bytes += 24) {
        TestPool pool(bytes);
        MTMMatrix3 R;
        // Either outcome is allowed at a given pool size. Only a reported success is held to the
        // accuracy bound, while the check for unreturned memory applies to both.
        if (YRN_MEMRobustEstimation(&R, s.n(), s.pa.data(), s.pb.data(), pool.get())) {
            EXPECT_LE(angle_between(R, axis_rotation(0, 1, 0, 9)), angle_between(all, axis_rotation(0, 1, 0, 9)) + 1e-12);
        }
        EXPECT_TRUE(pool.all_free()) << bytes;
    }
}

// A context with two captures on rings rA, rB, input rotations IA, IB, focal f.
struct Engine {
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(DRML_MAX_CAPTURES);
    std::unique_ptr<DRML_FrameRecord> rec = std::make_unique<DRML_FrameRecord>();
    Engine(int rA, int rB, const MTMMatrix3& IA, const MTMMatrix3& IB) {
        ctx->fFocalLength = 1000;
        ctx->i32Width = 1280;
        ctx->i32Height = 720;
        // The context only borrows this pointer; infos lives in the same Engine, so the Engine
        // must outlive every call that uses ctx.
        ctx->pFrameInfos = infos.data();
        // Rings run from 0 to 4, which makes 0 and 4 the two end rings used by the cases below.
        ctx->targetRings.i32RingCount = 5;
        infos[0].i32Ring = rA;
        infos[1].i32Ring = rB;
        infos[0].mInputRotation = IA;
        infos[1].mInputRotation = IB;
    }
};

// Level-2 list of n points of B mapped into A by T (A, B 1280 x 720 at full size, f = 1000).
void fill_list(MatchPointList& l, const MTMMatrix3& T, int n) {
    l.i32Count = n;
    // Image centre at quarter size: (1280 - 1) / 2 / 4 = 159.875 and (720 - 1) / 2 / 4 = 89.875.
    // The focal length shrinks likewise, from 1000 to 250.
    const double c[2] = {(1280 - 1) / 8.0, (720 - 1) / 8.0};
    for (int i = 0; i < n; ++i) {
        // Spreads the points without a random generator: x stays in 40 to 279 and y in 30 to 149,
        // inside the 320 x 180 level. For i = 7 this gives (59, 41).
        const int xb = 40 + (i * 37) % 240, yb = 30 + (i * 53) % 120;
        // The mapped point is kept as whole pixels. One pixel at focal 250 is about 0.23 degrees,
        // which is why the fits below are allowed 0.3.
        int32_t q[2];
        YRN_MTMRotatePoint(q, &T, 250.0, xb, yb, c[0], c[1], c[0], c[1]);
        l.aPoints[i] = {q[0], q[1], xb, yb};
    }
}

TEST(MotionRealTime, PriorRingRuleAndAcceptance) {
    const MTMMatrix3 IA = axis_rotation(0, 1, 0, 0), IB = axis_rotation(0, 1, 0, 3);
    const MTMMatrix3 T = axis_rotation(0, 1, 0.1, 4);
    struct Case {
        int n, rA, rB;
        MTMMatrix3 truth;
        int32_t result;
        bool prior;
        bool residualZero;
    };
    // Three points fail and store the prior. Two captures both on ring 0, or both on ring 4, store
    // the prior although the call returns 1; rings 0 and 4 together keep the fit. Up to five
    // points leave a zero residual.
    const Case cases[] = {
        {3, 2, 2, T, 0, true, true},   {4, 2, 2, T, 1, false, true}, {5, 2, 2, T, 1, false, true},
        {12, 2, 2, T, 1, false, false}, {12, 0, 0, T, 1, true, false}, {12, 4, 4, T, 1, true, false},
        {12, 0, 4, T, 1, false, false},
    };
    for (const Case& c : cases) {
        Engine e(c.rA, c.rB, IA, IB);
        fill_list(e.rec->aMatchLists[1], c.truth, c.n);
        // The marker -5 shows that a zero residual is written by the call, even when it fails.
        e.rec->afMatchValue[1] = -5;
        // The 0 after the frame sizes selects slot 1 of the lists, rotations and match values; the
        // next test passes 1 and uses slot 0.
        const int32_t r = YRN_MEMCalcRotation_RealTime(e.rec.get(), 0, 1, 2, 1280, 720, 1280, 720, 0, nullptr,
                                                       e.ctx.get());
        EXPECT_EQ(r, c.result) << c.n << " " << c.rA;
        const MTMMatrix3& got = e.rec->amRelativeRotation[1];
        if (c.prior) {
            // IA is the identity, so the prior relative rotation is IB itself. It lies about one
            // degree from T, far enough for the 0.3 degree bound to tell the two apart.
            EXPECT_LT(angle_between(got, IB), 1e-12) << c.n;
        } else {
            EXPECT_LT(angle_between(got, c.truth), 0.3) << c.n;
        }
        EXPECT_EQ(e.rec->afMatchValue[1] == 0.0, c.residualZero) << c.n;
    }
}

TEST(MotionRealTime, TurnBeyondNinetyDegreesStoresPrior) {
    const MTMMatrix3 IA = axis_rotation(0, 1, 0, 0), IB = axis_rotation(0, 1, 0, 2);
    Engine e(2, 2, IA, IB);
    // Points of a 120-degree roll: the fit turns by more than 90 degrees.
    const MTMMatrix3 T = axis_rotation(0, 0, 1, 120);
    fill_list(e.rec->aMatchLists[0], T, 10);
    EXPECT_EQ(YRN_MEMCalcRotation_RealTime(e.rec.get(), 0, 1, 2, 1280, 720, 1280, 720, 1, nullptr, e.ctx.get()), 0);
    EXPECT_LT(angle_between(e.rec->amRelativeRotation[0], IB), 1e-12);
}

TEST(MotionGuess, CappedAtThirtyDegrees) {
    Engine e(2, 2, axis_rotation(0, 1, 0, 0), axis_rotation(0, 1, 0, 0));
    e.ctx->fFocalLength = 1000;
    e.ctx->i32Width = 1280;  // 0.64 > pi / 6
    e.ctx->i32Height = 720;  // 0.36
    MTMMatrix3 g;
    // The angle is half the frame size over the focal length. With flag 1 that is 1280 / 2 / 1000
    // = 0.64, cut to pi / 6 and applied about the y axis.
    MEMInitialRotationGuess(&g, 1, e.ctx.get());
    EXPECT_EQ(g.m[0], 0.8660254037844387);
    EXPECT_EQ(g.m[2], -0.49999999999999994);
    EXPECT_EQ(g.m[6], 0.49999999999999994);
    EXPECT_EQ(g.m[4], 1.0);
    // Flag 0 uses the height: 720 / 2 / 1000 = 0.36 stays under the cap and turns about the x
    // axis, so m[0] remains 1.
    MEMInitialRotationGuess(&g, 0, e.ctx.get());
    EXPECT_EQ(g.m[4], std::cos(0.36));
    EXPECT_EQ(g.m[5], -std::sin(0.36));
    EXPECT_EQ(g.m[0], 1.0);
}

TEST(MotionRun, RowsAndCoarse) {
    Engine e(2, 2, axis_rotation(0, 1, 0, 0), axis_rotation(0, 1, 0, 0));
    std::vector<DRML_FrameRecord> recs(2);
    int32_t row0[] = {0, 1};
    int32_t* rows[] = {row0};
    int32_t counts[] = {2};
    // The context keeps raw pointers to these locals, so they must stay alive and in place until
    // the last call that uses it.
    e.ctx->pRecords = recs.data();
    e.ctx->ppi32RowLists = rows;
    e.ctx->pi32RowCounts = counts;
    // The last row is an inclusive index: 0 means that one row is processed.
    e.ctx->i32LastRow = 0;
    e.ctx->i32HorizontalFlag = 1;
    const MTMMatrix3 T = axis_rotation(0, 1, 0, 6);
    fill_list(recs[1].aMatchLists[0], T, 8);
    recs[1].ai32FrameSize[0] = recs[1].ai32FrameSize[2] = 1280;
    recs[1].ai32FrameSize[1] = recs[1].ai32FrameSize[3] = 720;
    fill_list(recs[0].aMatchLists[0], T, 2);  // too few: the guess
    for (auto& r : recs) r.ai32FrameSize[0] = r.ai32FrameSize[2] = 1280, r.ai32FrameSize[1] = r.ai32FrameSize[3] = 720;
    EXPECT_EQ(YRN_MEMMotionEstimateRun(2, e.ctx.get()), 0);
    EXPECT_LT(angle_between(recs[1].amRelativeRotation[0], T), 0.3);
    MTMMatrix3 guess;
    MEMInitialRotationGuess(&guess, 1, e.ctx.get());
    // Both input rotations are the identity, so a stored prior would be the identity too. Matching
    // the 30 degree guess shows that the run puts the guess in place when the estimate fails.
    EXPECT_EQ(std::memcmp(&recs[0].amRelativeRotation[0], &guess, sizeof guess), 0);

    // Coarse: scale 4 of the level-2 list gives the rotation; a failed estimate leaves R alone.
    MTMMatrix3 R = axis_rotation(1, 0, 0, 1);
    // Scale 4 brings focal 1000 down to the 250 that fill_list used, in step with the 320 x 180
    // sizes.
    EXPECT_EQ(YRN_MEMCalcRotationCoarse(&R, &recs[1].aMatchLists[0], 320, 180, 320, 180, 4, 1000.0, e.ctx.get()), 1);
    EXPECT_LT(angle_between(R, T), 0.3);
    MatchPointList mirrored = recs[1].aMatchLists[0];  // xA mirrored: only a reflection fits
    for (int i = 0; i < mirrored.i32Count; ++i) mirrored.aPoints[i].xA = 319 - mirrored.aPoints[i].xB;
    const MTMMatrix3 before = R;
    // The return value is 1 here as well, so it does not reveal a failed fit; only the unchanged R
    // does.
    EXPECT_EQ(YRN_MEMCalcRotationCoarse(&R, &mirrored, 320, 180, 320, 180, 4, 1000.0, e.ctx.get()), 1);
    EXPECT_EQ(std::memcmp(&R, &before, sizeof R), 0);
}

}  // namespace
