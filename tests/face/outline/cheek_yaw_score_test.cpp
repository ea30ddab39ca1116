// What follows from a shape: selection, cheek prediction, yaw, roll angle, face rectangle and
// box, lip and clamp clean-up, start-point test and the score.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/face/outline/outline_fixtures.h"

namespace {

using zvt::fot::kMeanShape;
using zvt::fot::kPoints;

// Both coordinates are multiplied, so the shape grows away from (0, 0) and its centre moves too.
std::vector<float> mean_scaled(float k) {
    std::vector<float> v(kMeanShape, kMeanShape + 2 * kPoints);
    for (auto& x : v) x *= k;
    return v;
}

TEST(FotRollAngle, EyeLineOfTheMeanShape) {
    float a = 1;
    ASSERT_EQ(get_rotagl(kMeanShape, 37, &a), 0);
    // Eye centroids (77.04, 68.34) and (123.16, 67.35).
    EXPECT_NEAR(a, std::atan2(67.35 - 68.34, 123.16 - 77.04), 2e-4);
    EXPECT_NEAR(a, -0.0213, 5e-4);
    // Points 0 to 3 lie at (0, 0) and points 4 to 7 at (10, 10); the 16 values not listed are
    // zero. The line from the first group to the second gives atan2(10, 10) = pi / 4.
    const float sixteen[32] = {0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 10, 10, 10};
    ASSERT_EQ(get_rotagl(sixteen, 16, &a), 0);
    EXPECT_NEAR(a, M_PI / 4, 1e-6);
    // A count of 30 is no error: the call returns 0 and overwrites the pi / 4 from above with 0.
    ASSERT_EQ(get_rotagl(kMeanShape, 30, &a), 0);
    EXPECT_EQ(a, 0);
    a = 5;
    EXPECT_EQ(get_rotagl(nullptr, 37, &a), -1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(get_rotagl(kMeanShape, 37, nullptr), -2);
}

TEST(FotGetRect, MeanShapeScaledAboutTheOrigin) {
    struct Case {
        float k;
        int32_t rect[4];
    } cases[] = {{1.0f, {0, 0, 200, 200}}, {2.0f, {0, 0, 399, 399}}, {1.04f, {4, 4, 200, 200}}};
    for (const auto& c : cases) {
        const std::vector<float> S = mean_scaled(c.k);
        int32_t r[4] = {-1, -1, -1, -1};
        ASSERT_EQ(get_rect(S.data(), kMeanShape, 37, 200, 200, r), 0) << c.k;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.rect[i]) << c.k << " " << i;
    }
    // All points coincide, so the shape has no extent to compare with the mean shape. The call
    // fails and leaves the rectangle as it was, which the sevens show.
    std::vector<float> flat(2 * kPoints, 3.0f);
    int32_t r[4] = {7, 7, 7, 7};
    EXPECT_EQ(get_rect(flat.data(), kMeanShape, 37, 200, 200, r), -1);  // scale 0
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(get_rect(kMeanShape, kMeanShape, 3, 200, 200, r), -1);
    EXPECT_EQ(get_rect(kMeanShape, kMeanShape, 37, -1, 200, r), -1);
    EXPECT_EQ(get_rect(nullptr, kMeanShape, 37, 200, 200, r), -1);
}

TEST(FotSelection, TwentyFourLandmarksInOrder) {
    std::vector<float> src(68), dst(48, -1.0f);
    // Point j carries its index in the 37-point shape as x and that index plus 97 as y, because
    // the later tests pass the shape from its fourth point on (kMeanShape + 6). Point 0 is thus
    // (3, 100), and the wanted list can name shape indices directly.
    for (int j = 0; j < 34; ++j) {
        src[2 * j] = float(3 + j);
        src[2 * j + 1] = float(100 + j);
    }
    // The result is 0 here too, so only the untouched output shows that a count of 33 copied
    // nothing.
    EXPECT_EQ(change_pnts(src.data(), dst.data(), 33), 0);
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_EQ(change_pnts(src.data(), dst.data(), 34), 0);
    const int want[24] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 34, 35, 36};
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(dst[2 * i], float(want[i]));
        EXPECT_EQ(dst[2 * i + 1], float(97 + want[i]));
    }
}

TEST(FotCheeks, BuiltInMapGivesTheMeanCheeksForTheMeanShape) {
    float sel[48], out[6];
    change_pnts(kMeanShape + 6, sel, 34);
    ASSERT_EQ(predict_cheek(sel, out, 24, 3, zvt::fot::builtin_model().cheek), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], kMeanShape[i], 1e-3) << i;
    // Layout: per output k, the x row's 24 pairs, then the y row's.
    std::vector<float> coef(3 * 2 * 24 * 2, 0.0f);
    // The offset is the output row times 48 plus the input coordinate: 3 * 48 + 10 = 154 here and
    // 4 * 48 + 1 = 193 on the next line. Row 3 feeds out[3], row 4 feeds out[4].
    coef[(1 * 2 + 1) * 48 + 2 * 5 + 0] = 2.0f;  // q[1].y += 2 * p[5].x
    coef[(2 * 2 + 0) * 48 + 2 * 0 + 1] = -1.0f;  // q[2].x -= p[0].y
    ASSERT_EQ(predict_cheek(sel, out, 24, 3, coef.data()), 0);
    EXPECT_FLOAT_EQ(out[3], 2.0f * sel[10]);
    EXPECT_FLOAT_EQ(out[4], -sel[1]);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_EQ(predict_cheek(sel, out, 0, 3, coef.data()), 1);
    EXPECT_EQ(predict_cheek(sel, out, 24, 0, coef.data()), 1);
    EXPECT_EQ(predict_cheek(nullptr, out, 24, 3, coef.data()), 1);
}

TEST(FotYaw, NormalisedCentredPointsAgainstTheWeights) {
    // Centring gives (-1, 0) and (1, 0), and dividing by the length sqrt(2) gives x = -0.7071 and
    // 0.7071. The products with the weights 1 and 3 sum to 1.4142.
    const float p[4] = {0, 0, 2, 0};
    const float Y[4] = {1, 0, 3, 0};
    EXPECT_NEAR(zvt::fot::predict_yaw_with(p, 2, Y), std::sqrt(2.0f), 1e-6);
    // Points that all coincide have no direction: yaw 0 instead of a division by zero.
    const float same[6] = {5, 5, 5, 5, 5, 5};
    EXPECT_EQ(zvt::fot::predict_yaw_with(same, 3, Y), 0.0f);
    EXPECT_EQ(predict_yaw(same, 3), 0.0f);
    EXPECT_EQ(predict_yaw(p, 0), 0.0f);
    EXPECT_EQ(predict_yaw(p, 25), 0.0f);  // the model holds 24 pairs
    float sel[48];
    change_pnts(kMeanShape + 6, sel, 34);
    EXPECT_EQ(predict_yaw(sel, 24), 0.0f);  // the built-in weights are zero
}

TEST(FotYaw, ShiftOfTheStartShape) {
    struct Case {
        float yaw;
        int32_t shift;
    } cases[] = {{-20, 8}, {40, -10}, {-12, 0}, {12, 0}, {0, 0}, {-13, 4}, {13, -4}, {-40, 10}, {20, -8}};
    // The shift runs against the sign of the yaw. At -12 and 12 there is still none; beyond that
    // its size is 4 at 13, 8 at 20 and 10 at 40.
    for (const auto& c : cases) EXPECT_EQ(zvt::fot::yaw_shift(c.yaw), c.shift) << c.yaw;
}

TEST(FotShapeBox, BoundsAndExtent) {
    // The box is left, top, width, height, cut toward zero: -3.5 becomes -3, not -4, and the x
    // extent of 33.5 gives width 33.
    const float p[6] = {10.7f, 20.2f, -3.5f, 40.9f, 30.0f, 5.5f};
    int32_t r[4];
    ASSERT_EQ(get_shape_bound(p, 3, r), 0);
    EXPECT_EQ(r[0], -3);
    EXPECT_EQ(r[1], 5);
    EXPECT_EQ(r[2], 33);
    EXPECT_EQ(r[3], 35);
    EXPECT_EQ(get_shape_bound(p, 2, r), 1);
    float mean[2], w, h;
    const float q[8] = {0, 0, 4, 0, 4, 2, 0, 2};
    ASSERT_EQ(get_pnts_ratio(q, 4, mean, &w, &h), 0);
    EXPECT_FLOAT_EQ(mean[0], 2);
    EXPECT_FLOAT_EQ(mean[1], 1);
    EXPECT_FLOAT_EQ(w, 4);
    EXPECT_FLOAT_EQ(h, 2);
    EXPECT_EQ(get_pnts_ratio(q, 3, mean, &w, &h), -1);
}

TEST(FotCleanUp, LipsStartPointsAndClamping) {
    std::vector<float> s(kMeanShape, kMeanShape + 2 * kPoints);
    // y grows downward, so point 35 at 125 lies above point 31 at 130 and the lips cross. The
    // repair moves 35 onto 31 in both coordinates and leaves the heights of 34 and 36 alone.
    s[2 * 31 + 1] = 130;
    s[2 * 35 + 1] = 125;
    const std::vector<float> before(s);
    ASSERT_EQ(check_mouth_pnt(s.data(), 37), 0);
    EXPECT_EQ(s[2 * 35], s[2 * 31]);
    EXPECT_EQ(s[2 * 35 + 1], 130);
    EXPECT_EQ(s[2 * 36 + 1], before[2 * 36 + 1]);
    EXPECT_EQ(s[2 * 34 + 1], before[2 * 34 + 1]);
    std::vector<float> t(before);
    t[2 * 31 + 1] = 130;
    // The repair is bound to the 37-point shape: with a count of 36 the same crossing stays.
    check_mouth_pnt(t.data(), 36);
    EXPECT_EQ(t[2 * 35 + 1], before[2 * 35 + 1]);

    int32_t zeros[74] = {};
    EXPECT_EQ(check_pnts_in(zeros, 37), 0);
    zeros[73] = -1;
    EXPECT_EQ(check_pnts_in(zeros, 37), 1);

    int32_t pts[6] = {-5, 3, 700, 500, 639, 479};
    ASSERT_EQ(bound_output(pts, 3, 0, 0, 639, 479), 0);
    const int32_t want[6] = {0, 3, 639, 479, 639, 479};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pts[i], want[i]);
    EXPECT_EQ(bound_output(nullptr, 3, 0, 0, 1, 1), 1);
}

TEST(FotScore, SixtyFourBitProductsScaledByTwoToTheMinus33) {
    // 2^20 * 4096 = 2^32 per product: beyond 32-bit arithmetic.
    std::vector<int32_t> f(3072, 1 << 20), w(3072, 4096);
    float s = 0;
    ASSERT_EQ(get_socre(f.data(), w.data(), 3072, &s), 0);
    EXPECT_FLOAT_EQ(s, 3072.0f / 2.0f);
    w.assign(3072, 0);
    // A single product of -819 * 2^20 over 2^33 leaves -819 / 2^13, about -0.1, so a weight of
    // 8192 counts as 1 for a Q20 feature.
    w[7] = -819;
    ASSERT_EQ(get_socre(f.data(), w.data(), 3072, &s), 0);
    EXPECT_FLOAT_EQ(s, -819.0f / 8192.0f);
    EXPECT_EQ(get_socre(f.data(), nullptr, 3072, &s), -1);
    EXPECT_EQ(get_socre(f.data(), w.data(), 0, &s), -1);
}

}  // namespace
