// Shape regression: the stage product with 64-bit products, the point update, the weighted
// similarity fit, the per-axis alignment of a start shape and the smoothing of points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/face/outline/outline_fixtures.h"

namespace {

using zvt::fot::kMeanShape;
using zvt::fot::kPoints;

TEST(FotGemm, SixtyFourBitProductsAndSums) {
    // 30000 * 2^20 needs more than 32 bits.
    const int16_t A[4] = {30000, -2, 5, 7};
    const int32_t B[2] = {1 << 20, 3};
    int64_t C[2] = {-1, -1};
    Gemm(A, B, C, 2, 2, 1);
    EXPECT_EQ(C[0], 30000LL * (1 << 20) - 6);
    EXPECT_EQ(C[1], 5LL * (1 << 20) + 21);
    Gemm(A, B, C, 2, 0, 1);  // K = 0: sums of nothing
    EXPECT_EQ(C[0], 0);
    C[0] = 9;
    Gemm(nullptr, B, C, 2, 2, 1);
    Gemm(A, B, C, 0, 2, 1);
    EXPECT_EQ(C[0], 9);
    const FotGemmTask task{A, B, C, 2, 2, 1};
    cal_off_parallel(const_cast<FotGemmTask*>(&task));
    EXPECT_EQ(C[1], 5LL * (1 << 20) + 21);
    cal_off_parallel(nullptr);
}

TEST(FotGemm, BiasOnlyStageMovesByMinusCoefficientOver128) {
    fot_test::Model m;
    const int bias = zvt::fot::kStageCols - 1;
    m.coef(0, 0, bias) = 64;     // x of landmark 3
    m.coef(0, 67, bias) = -300;  // y of landmark 36
    std::vector<int32_t> feat(zvt::fot::kStageCols, 0);
    feat[bias] = 1 << 20;
    std::vector<int64_t> off(74, 0);
    cal_offsets(m.stage(0), feat.data(), off.data() + 6, 34);
    EXPECT_EQ(off[6], 64LL << 20);
    EXPECT_EQ(off[73], -300LL << 20);
    std::vector<float> offf(74), pts(74, 10.0f);
    for (int i = 0; i < 74; ++i) offf[i] = float(off[i]) * 0x1p-27f;
    ASSERT_EQ(update_points(pts.data(), offf.data(), 37), 1);
    EXPECT_FLOAT_EQ(pts[6], 10.0f - 0.5f);
    EXPECT_FLOAT_EQ(pts[73], 10.0f + 300.0f / 128.0f);
    EXPECT_FLOAT_EQ(pts[7], 10.0f);
    EXPECT_EQ(update_points(pts.data(), nullptr, 37), 0);
    EXPECT_EQ(update_points(pts.data(), offf.data(), 0), 0);
}

std::vector<float> rounded_mean() {
    std::vector<float> q(2 * kPoints);
    for (int i = 0; i < 2 * kPoints; ++i) q[i] = std::round(kMeanShape[i]);
    return q;
}

TEST(FotSimilarityFit, ExactForIntegerSimilarities) {
    const std::vector<float> Q = rounded_mean();
    std::vector<float> w(kPoints, 1.0f);
    std::vector<int32_t> f(kPoints, 1);
    float p[4];
    GetAffine4Param_fot(Q.data(), Q.data(), w.data(), f.data(), p, 0, kPoints - 1);
    EXPECT_FLOAT_EQ(p[0], 1);
    EXPECT_FLOAT_EQ(p[1], 0);
    EXPECT_FLOAT_EQ(p[2], 0);
    EXPECT_FLOAT_EQ(p[3], 0);

    // P = (2u - v + 5, u + 2v - 3); landmarks 0..2 spoiled but outside 3..36.
    std::vector<float> P(2 * kPoints);
    for (int i = 0; i < kPoints; ++i) {
        P[2 * i] = 2 * Q[2 * i] - Q[2 * i + 1] + 5;
        P[2 * i + 1] = Q[2 * i] + 2 * Q[2 * i + 1] - 3;
    }
    P[0] = P[3] = 999;
    GetAffine4Param_fot(P.data(), Q.data(), w.data(), f.data(), p, 3, 36);
    EXPECT_NEAR(p[0], 2, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
    EXPECT_NEAR(p[2], 5, 1e-3);
    EXPECT_NEAR(p[3], -3, 1e-3);
}

TEST(FotSimilarityFit, RoundingDependsOnWeightsAndFlagsTogether) {
    // P = Q + 0.6: rounded coordinates give tx = 1, truncated ones 0.
    const std::vector<float> Q = rounded_mean();
    std::vector<float> P(Q), w(kPoints, 1.0f);
    std::vector<int32_t> f(kPoints, 1);
    for (auto& v : P) v += 0.6f;
    float p[4];
    GetAffine4Param_fot(P.data(), Q.data(), nullptr, nullptr, p, 0, 36);
    EXPECT_NEAR(p[2], 1, 1e-4);
    GetAffine4Param_fot(P.data(), Q.data(), w.data(), f.data(), p, 0, 36);
    EXPECT_NEAR(p[2], 1, 1e-4);
    GetAffine4Param_fot(P.data(), Q.data(), w.data(), nullptr, p, 0, 36);
    EXPECT_NEAR(p[2], 0, 1e-4);
    GetAffine4Param_fot(P.data(), Q.data(), nullptr, f.data(), p, 0, 36);
    EXPECT_NEAR(p[2], 0, 1e-4);
    // Flags 0 drop points; weights count truncated.
    f.assign(kPoints, 0);
    f[5] = 1;
    GetAffine4Param_fot(P.data(), Q.data(), w.data(), f.data(), p, 0, 36);  // one point: D = 0
    EXPECT_EQ(p[0], 0);
}

TEST(FotSimilarityFit, DegenerateFitsGiveZeros) {
    std::vector<float> same(2 * kPoints, 50.0f), P = rounded_mean();
    float p[4] = {1, 1, 1, 1};
    GetAffine4Param_fot(P.data(), same.data(), nullptr, nullptr, p, 0, 36);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[2], 0);
    p[0] = 7;
    GetAffine4Param_fot(P.data(), P.data(), nullptr, nullptr, p, 5, 4);
    EXPECT_EQ(p[0], 0);
}

TEST(FotAlignXY, OnlyScalesBelowOneMoveAnAxis) {
    std::vector<float> S = rounded_mean(), T2(S), Th(S);
    for (int i = 0; i < kPoints; ++i) {
        T2[2 * i] = 2 * S[2 * i];
        T2[2 * i + 1] = 0.5f * S[2 * i + 1] + 10;
        Th[2 * i] = 0.5f * S[2 * i] + 3;
    }
    std::vector<int32_t> flags(kPoints, 1);
    flags[0] = flags[1] = flags[2] = 0;
    std::vector<float> a(S);
    ASSERT_EQ(affine_pnts_xy(a.data(), T2.data(), kPoints, flags.data()), 0);
    EXPECT_FLOAT_EQ(a[6], S[6]);                          // sx = 2: x unchanged
    EXPECT_NEAR(a[7], 0.5f * S[7] + 10, 1e-2);            // sy = 0.5
    EXPECT_FLOAT_EQ(a[1], S[1]);                          // unflagged
    std::vector<float> b(S);
    ASSERT_EQ(affine_pnts_xy(b.data(), Th.data(), kPoints, flags.data()), 0);
    EXPECT_NEAR(b[8], 0.5f * S[8] + 3, 1e-2);
    EXPECT_FLOAT_EQ(b[0], S[0]);
    std::vector<int32_t> none(kPoints, 0);
    EXPECT_EQ(affine_pnts_xy(b.data(), Th.data(), kPoints, none.data()), 1);
    EXPECT_EQ(affine_pnts_xy(b.data(), Th.data(), 3, flags.data()), 1);
    EXPECT_EQ(affine_pnts_xy(nullptr, Th.data(), kPoints, flags.data()), 1);
}

TEST(FotAvg2Pnts, CheekPointsBlendAverageOrTakeTheNew) {
    // T = 4, t = 4/3. Cheek 0 moved 2 px (d = 1): w = 0.85; cheek 1 moved 6 (d = 3): averaged;
    // cheek 2 moved 8 (d = 4): the new point. Landmark 3 moved 2 but is never smoothed.
    std::vector<float> P(2 * kPoints, 100.0f), N(P);
    N[0] = 102;
    N[2] = 106;
    N[4] = 108;
    N[6] = 102;
    std::vector<float> out(N);
    ASSERT_EQ(avg2pnts(P.data(), N.data(), 37, out.data(), 4.0f, 1), 0);
    const float w = float(1.0 * -0.2 / double(4.0f / 3.0f) + 1.0);
    EXPECT_NEAR(w, 0.85f, 1e-6);
    EXPECT_FLOAT_EQ(out[0], w * 100 + (1 - w) * 102);
    EXPECT_FLOAT_EQ(out[1], 100);
    EXPECT_FLOAT_EQ(out[2], 103);
    EXPECT_FLOAT_EQ(out[4], 108);
    EXPECT_FLOAT_EQ(out[6], 102);
    // Into the new points' own array, as the fit calls it.
    ASSERT_EQ(avg2pnts(P.data(), N.data(), 37, N.data(), 4.0f, 1), 0);
    EXPECT_FLOAT_EQ(N[2], 103);

    std::vector<float> P30(60, 1.0f), N30(60, 2.0f), o30(N30);
    ASSERT_EQ(avg2pnts(P30.data(), N30.data(), 30, o30.data(), 4.0f, 1), 0);
    EXPECT_EQ(o30, N30);
}

TEST(FotAvg2Pnts, OtherCountsUseTheirDistances) {
    // 16 points: the first eight double both axes and blend from 0.9.
    std::vector<float> P(32, 50.0f), N(32, 50.0f);
    N[0] = 51;   // d = 2 (doubled): 2 < 2t = 2.667 -> w = 0.9 - 0.3
    N[16] = 51;  // point 8: d = 1 -> w = 0.9 - 0.15
    std::vector<float> out(N);
    avg2pnts(P.data(), N.data(), 16, out.data(), 4.0f, 1);
    const double t = double(4.0f / 3.0f);
    const float w0 = float(2.0 * -0.2 / t + 0.9), w8 = float(1.0 * -0.2 / t + 0.9);
    EXPECT_FLOAT_EQ(out[0], w0 * 50 + (1 - w0) * 51);
    EXPECT_FLOAT_EQ(out[16], w8 * 50 + (1 - w8) * 51);
    // 24 points: the first eight weigh y by 3 for codes 1 and 4, by 1.25 otherwise.
    std::vector<float> P24(48, 50.0f), N24(48, 50.0f);
    N24[1] = 51;
    std::vector<float> up(N24), side(N24);
    avg2pnts(P24.data(), N24.data(), 24, up.data(), 4.0f, 1);  // d = 3: averaged
    avg2pnts(P24.data(), N24.data(), 24, side.data(), 4.0f, 2);  // d = 1.25: blended
    EXPECT_FLOAT_EQ(up[1], 50.5f);
    const float ws = float(1.25 * -0.2 / t + 1.0);
    EXPECT_FLOAT_EQ(side[1], ws * 50 + (1 - ws) * 51);
}

}  // namespace
