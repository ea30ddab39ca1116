// Bundle adjustment: the helper maths, the cases that leave everything still, and a closed ring of 20
// captures of a sweep along the frame's height.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

// Exact comparison is used where the inputs give exactly representable results, and a tolerance
// only where M_PI / 2 brings rounding in.
TEST(BundleHelpers, RodriguesAndBlocks) {
    double R[9];
    const double zero[3] = {0, 0, 0};
    GATRodrigues(R, zero);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A zero vector has no axis to normalise, so the identity must come out exactly; a division by
    // the zero angle would give NaN, which fails EXPECT_EQ.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(R[k], I[k]);
    // A quarter turn about z takes +x to +y. A transposed matrix would give y[1] = -1, so this
    // pins the sign convention as well.
    const double quarter[3] = {0, 0, M_PI / 2};
    GATRodrigues(R, quarter);
    const double x[3] = {1, 0, 0};
    double y[3];
    GATMat3MulVec(R, x, y);
    EXPECT_NEAR(y[0], 0, 1e-15);
    EXPECT_NEAR(y[1], 1, 1e-15);
    EXPECT_NEAR(y[2], 0, 1e-15);

    std::vector<double> M(8 * 8, 0.0);
    const std::vector<double> block(16, 1.0);
    LogCapture log;
    // One offset is 5, so a 4 x 4 block would reach index 8 of an 8-wide matrix. The call must log
    // and leave M wholly untouched, with no partial write.
    GATAddBlock4(M.data(), 8, 8, block.data(), 4, 8 - 3, 0);
    EXPECT_TRUE(log.contains("matrix size error!", "YRN_"));
    for (double e : M) EXPECT_EQ(e, 0.0);
    // Offset 4 is the last that fits, since 4 + 4 = 8; the block then covers indices 4 to 7 in
    // both directions.
    GATAddBlock4(M.data(), 8, 8, block.data(), 4, 4, 4);
    EXPECT_EQ(M[4 * 8 + 4], 1.0);
    EXPECT_EQ(M[7 * 8 + 7], 1.0);
    EXPECT_EQ(M[3 * 8 + 3], 0.0);

    // Jt r of a 3 x 4 matrix and At B of two 3 x 2 matrices.
    const double J[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const double r[3] = {1, -1, 2};
    double out[4];
    GATMat3x4TransMulVec(J, r, out);
    EXPECT_EQ(out[0], 1 - 5 + 18);
    EXPECT_EQ(out[3], 4 - 8 + 24);
    const double A[6] = {1, 2, 3, 4, 5, 6}, B[6] = {1, 0, 0, 1, 1, 1};
    double AtB[4];
    GATMat3xNTransMul(A, B, 2, AtB);
    EXPECT_EQ(AtB[0], 1 * 1 + 3 * 0 + 5 * 1);
    EXPECT_EQ(AtB[1], 1 * 0 + 3 * 1 + 5 * 1);
    EXPECT_EQ(AtB[3], 2 * 0 + 4 * 1 + 6 * 1);
}

TEST(BundleHelpers, CholeskyFixAndTie) {
    // SPD 3 x 3 with a known solution.
    double H[9] = {4, 2, 0.4, 2, 5, 1, 0.4, 1, 3};
    const double x[3] = {1, -2, 0.5};
    double b[3];
    // b is built as H x = {0.2, -7.5, -0.1} before the solve, because the solver overwrites b with
    // the solution.
    for (int i = 0; i < 3; ++i) b[i] = H[i * 3] * x[0] + H[i * 3 + 1] * x[1] + H[i * 3 + 2] * x[2];
    ASSERT_EQ(GATCholeskySolve(H, 3, 3, b), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], x[i], 1e-14);
    // The second pivot is 0, so the matrix is singular and the solver reports 0 instead of
    // dividing by it.
    double Z[4] = {1, 0, 0, 0};
    double bz[2] = {1, 1};
    EXPECT_EQ(GATCholeskySolve(Z, 2, 2, bz), 0);
    double F[4] = {2, 0, 0, 3};
    // A null right-hand side is accepted: the return value then only tells whether the matrix
    // could be factored.
    EXPECT_EQ(GATCholeskySolve(F, 2, 2, nullptr), 1);

    // Tie on a symmetric 3 x 3: parameter 2 merges into 0 and is held to it.
    double T[9] = {4, 1, 2, 1, 3, 0.5, 2, 0.5, 5};
    double g[3] = {1, 2, 3}, s[3];
    GATTieParameters(T, g, s, 3, 0, 2);
    // Merging gives T[0] = 4 + 2 + 2 + 5 = 13 and T[1] = 1 + 0.5 = 1.5. The tie adds the pattern
    // {1, -1; -1, 1} on parameters 0 and 2, so T[0] becomes 14 and the last row reads -x0 + x2 =
    // 0.
    const double expect[9] = {14, 1.5, -1, 1.5, 3, 0, -1, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(T[k], expect[k]) << k;
    EXPECT_EQ(g[0], 4.0);
    EXPECT_EQ(g[2], 0.0);
    double sol[3] = {g[0], g[1], g[2]};
    ASSERT_EQ(GATCholeskySolve(T, 3, 3, sol), 1);
    EXPECT_NEAR(sol[0], sol[2], 1e-12);

    double P[4] = {3, 1, 1, 3}, gp[2] = {5, 6};
    // A fixed parameter gets a unit diagonal with zeros in the rest of its row, its column and its
    // gradient, so its increment solves to 0 and the matrix stays invertible.
    GATFixParameter(P, gp, 2, 1);
    EXPECT_EQ(P[1], 0.0);
    EXPECT_EQ(P[2], 0.0);
    EXPECT_EQ(P[3], 1.0);
    EXPECT_EQ(gp[1], 0.0);
}

// The pool is declared before the handle because members are initialised in that order and the
// store is created in the pool. The destructor body releases the store before the pool member is
// destroyed.
struct Ring {
    static constexpr int kW = 1280, kH = 720;
    // Half the width over the tangent of half of 54.8 degrees, about 1235 pixels. The height then
    // spans about 32.5 degrees, so captures 18 degrees apart still overlap.
    double f = 640.0 / std::tan(54.8 / 2 * M_PI / 180);
    TestPool pool{8u << 20};
    GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool.get());
    std::vector<MTMMatrix3> truth;
    ~Ring() { YRN_GAT_ReleaseGlobalAlignment(&h); }

    // Level-2 matches of B (k + 1) in A (k) from the true rotations, rounded to level pixels.
    MatchPointList matches(int a, int b, std::mt19937& rng) const {
        MatchPointList l{};
        std::uniform_int_distribution<int> ux(4, kW / 4 - 5), uy(4, kH / 4 - 5);
        MTMMatrix3 At;
        YRN_MTMMatrixTranspose(&At, &truth[a]);
        // Takes a direction in B's camera frame to A's: out through B's rotation, back through the
        // transpose of A's.
        const MTMMatrix3 rel = mul(At, truth[b]);
        // The try limit ends the loop for a pair with too little overlap; the list then comes back
        // short, which the caller checks.
        for (int tries = 0; l.i32Count < 20 && tries < 100000; ++tries) {
            const int xb = ux(rng), yb = uy(rng);
            // Level 2 is a quarter of full size, hence the factor 4. The camera looks along
            // negative z, so the image plane lies at -f.
            const MTMVector3 p{{4.0 * xb - (kW - 1) / 2.0, 4.0 * yb - (kH - 1) / 2.0, -f}};
            const MTMVector3 q = apply(rel, p);
            if (q.v[2] >= 0) continue;
            // The minus sign cancels the negative z: with no relative rotation q equals p and X
            // comes back as 4 * xb.
            const double X = (kW - 1) / 2.0 - f * q.v[0] / q.v[2], Y = (kH - 1) / 2.0 - f * q.v[1] / q.v[2];
            const long xa = std::lround(X / 4), ya = std::lround(Y / 4);
            // Keeps rounded points at least 2 level pixels inside A's 320 x 180 level.
            if (xa < 2 || ya < 2 || xa > kW / 4 - 3 || ya > kH / 4 - 3) continue;
            l.aPoints[l.i32Count++] = {int32_t(xa), int32_t(ya), xb, yb};
        }
        return l;
    }
};

// Sums the squared gaps between the rays of matched points after each capture's current rotation
// and focal length, so calls before and after a run can be compared. The factor 4 holds only for
// lists made at level 2.
double ring_residual(GAT_Handle* h) {
    double s = 0;
    for (int p = 0; p < YRN_GAT_GetNumOfMatchedPairs(h); ++p) {
        const GAT_MatchedPair* pr = YRN_GAT_GetMatchedPair(h, p);
        const GAT_ImageInfo* A = YRN_GAT_GetImageInfoFromIndex(h, pr->i32PositionA);
        const GAT_ImageInfo* B = YRN_GAT_GetImageInfoFromIndex(h, pr->i32PositionB);
        for (int i = 0; i < pr->pListA->i32Count; ++i) {
            const MatchPoint& m = pr->pListA->aPoints[i];
            const MTMVector3 ua = unit(4.0 * m.xA - (A->i32Width - 1) / 2.0, 4.0 * m.yA - (A->i32Height - 1) / 2.0, -A->fFocal);
            const MTMVector3 ub = unit(4.0 * m.xB - (B->i32Width - 1) / 2.0, 4.0 * m.yB - (B->i32Height - 1) / 2.0, -B->fFocal);
            const MTMVector3 va = apply(A->mGlobalRotation, ua), vb = apply(B->mGlobalRotation, ub);
            for (int k = 0; k < 3; ++k) s += (vb.v[k] - va.v[k]) * (vb.v[k] - va.v[k]);
        }
    }
    return s;
}

TEST(BundleAdjust, ClosedHeightSweepRingConverges) {
    Ring ring;
    ASSERT_NE(ring.h, nullptr);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> axis(-1, 1);
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    for (int k = 0; k < 20; ++k) ring.truth.push_back(axis_rotation(1, 0, 0, 18.0 * k));
    for (int k = 0; k < 20; ++k) {
        // Capture 0 starts at its true rotation because the adjustment holds it fixed; an offset
        // there would carry over to the whole ring and spoil the comparison with the truth.
        const MTMMatrix3 start = k == 0 ? ring.truth[0]
                                        : mul(axis_rotation(axis(rng), axis(rng), axis(rng), 0.5), ring.truth[k]);
        ASSERT_EQ(YRN_GAT_AddImageInfo(ring.h, nullptr, Ring::kW, Ring::kH, ring.f * 1.02, k, 2, k, &start, &I), k + 1);
    }
    const double v = 0;
    for (int k = 0; k < 20; ++k) {
        // Pair 19 links back to capture 0, which closes the ring: 20 steps of 18 degrees make 360.
        const int b = (k + 1) % 20;
        const MatchPointList l = ring.matches(k, b, rng);
        ASSERT_EQ(l.i32Count, 20);
        const MatchPointList none{};
        YRN_GAT_AddMatchedFeatureList(ring.h, k, b, 1, I.m, &v, &l, &none);
    }
    // Copied by value, since the adjustment writes into the stored capture records.
    const MTMMatrix3 first = YRN_GAT_GetImageInfoFromIndex(ring.h, 0)->mGlobalRotation;
    double last = ring_residual(ring.h);
    // The first run does the work; a second one, started at the optimum, holds it.
    YRN_GAT_BundleAdjust_run(ring.h);
    const double after = ring_residual(ring.h);
    EXPECT_LT(after, 0.01 * last);
    YRN_GAT_BundleAdjust_run(ring.h);
    // The small factor allows for rounding only; a second run must not make the fit worse.
    EXPECT_LE(ring_residual(ring.h), after * (1 + 1e-9));
    const GAT_ImageInfo* i0 = YRN_GAT_GetImageInfoFromIndex(ring.h, 0);
    EXPECT_EQ(std::memcmp(&i0->mGlobalRotation, &first, sizeof first), 0);
    double worst = 0, worstAxis = 0;
    for (int k = 0; k < 20; ++k) {
        const GAT_ImageInfo* info = YRN_GAT_GetImageInfoFromIndex(ring.h, k);
        worst = std::max(worst, angle_between(info->mGlobalRotation, ring.truth[k]));
        worstAxis = std::max(worstAxis, axis_angle(info->mGlobalRotation, ring.truth[k]));
        EXPECT_NEAR(info->fFocal / ring.f, 1.0, 0.005) << k;
        // All captures start at the same focal length, 1.02 f, so one shared increment must leave
        // them equal.
        EXPECT_NEAR(info->fFocal, i0->fFocal, 1e-9 * ring.f);  // one tied increment
    }
    // Level-2 lists carry up to 2 full-size pixels of rounding: the optical axes end within 0.1
    // degrees, the roll about them within 0.15.
    EXPECT_LT(worstAxis, 0.1);
    EXPECT_LT(worst, 0.15);
}

TEST(BundleAdjust, NothingMovesWithoutConstraints) {
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    const MTMMatrix3 R1 = axis_rotation(0, 1, 0, 10);
    {
        // One capture: the focal parameter has a zero pivot.
        TestPool pool(1u << 20);
        GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool.get());
        YRN_GAT_AddImageInfo(h, nullptr, 640, 480, 500.0, 0, 2, 0, &R1, &I);
        YRN_GAT_BundleAdjust_run(h);
        // Compared byte by byte: with no usable solution the rotation must not even be rewritten
        // with rounding.
        EXPECT_EQ(std::memcmp(&YRN_GAT_GetImageInfoFromIndex(h, 0)->mGlobalRotation, &R1, sizeof R1), 0);
        EXPECT_EQ(YRN_GAT_GetImageInfoFromIndex(h, 0)->fFocal, 500.0);
        YRN_GAT_ReleaseGlobalAlignment(&h);
        // Checked after the release, as the store itself occupies the pool until then.
        EXPECT_TRUE(pool.all_free());
    }
    {
        // Two captures whose only pair is empty: g stays 0.
        TestPool pool(1u << 20);
        GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool.get());
        YRN_GAT_AddImageInfo(h, nullptr, 640, 480, 500.0, 0, 2, 0, &I, &I);
        YRN_GAT_AddImageInfo(h, nullptr, 640, 480, 500.0, 1, 2, 1, &R1, &I);
        const MatchPointList none{};
        const double v = 0;
        YRN_GAT_AddMatchedFeatureList(h, 0, 1, 1, I.m, &v, &none, &none);
        YRN_GAT_BundleAdjust_run(h);
        const GAT_ImageInfo* i1 = YRN_GAT_GetImageInfoFromIndex(h, 1);
        EXPECT_LT(angle_between(i1->mGlobalRotation, R1), 1e-12);
        EXPECT_EQ(i1->fFocal, 500.0);
        YRN_GAT_ReleaseGlobalAlignment(&h);
    }
    LogCapture log;
    YRN_GAT_BundleAdjust_run(nullptr);
    EXPECT_TRUE(log.contains("Empty handle!", "YRN_"));
}

TEST(BundleAdjust, NoRoomForTheNormalMatrix) {
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    // The 262144 bytes hold the store and its 60 captures but are fewer than the 460800 that the
    // normal matrix needs.
    TestPool pool(256 * 1024);
    GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool.get());
    ASSERT_NE(h, nullptr);
    for (int k = 0; k < 60; ++k) YRN_GAT_AddImageInfo(h, nullptr, 64, 48, 50.0, k, 2, k, &I, &I);
    LogCapture log;
    YRN_GAT_BundleAdjust_run(h);  // 240 x 240 doubles do not fit
    // Four parameters for each of 60 captures give 240 unknowns: 240 * 240 * 8 = 460800 bytes for
    // the matrix, and 3840 is two vectors of 240 doubles.
    EXPECT_TRUE(log.contains("out of memory [460800, 3840]!"));
    YRN_GAT_ReleaseGlobalAlignment(&h);
    // The failed run must also give back whatever it had taken before it stopped.
    EXPECT_TRUE(pool.all_free());
}

}  // namespace
