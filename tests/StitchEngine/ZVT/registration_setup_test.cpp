// Early registration pieces: pyramid depth, the feature table, the sweep angle of a rotation, the
// Q12 rotation and the overlap rectangles of a matched pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_registration.h"

namespace {

TEST(PyramidDepth, SmallestLevelAtMost3072Pixels) {
    struct Case {
        int32_t w, h, levels;
    };
    const Case cases[] = {{64, 48, 0}, {3072, 1, 0}, {3073, 1, 1}, {1280, 720, 5}, {1920, 1080, 5},
                          {640, 480, 4}, {0, 0, 0}, {12292, 1, 2}, {12291, 1, 1}};
    for (const Case& c : cases) {
        int32_t n = -1;
        YRN_SAMCalcPyramidLayer(&n, c.w, c.h);
        EXPECT_EQ(n, c.levels) << c.w << "x" << c.h;
    }
}

TEST(FeatureLevel, TableClearedLevelTwoCountZero) {
    auto ctx = std::make_unique<DRML_Context>();
    std::memset(ctx->aFeaturePairs, 0x5C, sizeof ctx->aFeaturePairs);
    ctx->i32FeaturePairCount = 9;
    ctx->i32StartRow = 77;  // the field behind stays
    YRN_SAMCalcFASTLayer(ctx.get());
    for (const DRML_FeaturePair& p : ctx->aFeaturePairs) {
        EXPECT_EQ(p.i32First, 0);
        EXPECT_EQ(p.i32Second, 0);
    }
    EXPECT_EQ(ctx->i32FeaturePairCount, 0);
    EXPECT_EQ(ctx->i32FeatureLevel, 2);
    EXPECT_EQ(ctx->i32StartRow, 77);
}

TEST(SweepAngle, TurnAboutY) {
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(YRN_CalTheta(id, 1000.0, 0), 0.0);
    EXPECT_EQ(YRN_CalTheta(id, 1000.0, 1), 0.0);
    for (double a : {0.3, -1.2, 1.5}) {
        // x' = x cos a + z sin a, z' = -x sin a + z cos a
        const double r[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
        EXPECT_NEAR(YRN_CalTheta(r, 812.5, 0), -a, 1e-15) << a;
        EXPECT_EQ(YRN_CalTheta(r, 812.5, 1), 0.0) << a;
    }
    // A turn about x moves the axis along y.
    const double b = 0.4;
    const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    EXPECT_NEAR(YRN_CalTheta(rx, 500.0, 1), b, 1e-15);
}

TEST(FixedPointRotation, Q12TruncatesTowardZero) {
    MTMMatrix3 id;
    YRN_MTMMatrixIdentity(&id);
    int32_t q[9];
    YRN_CTMMatrixFixedPoint(q, &id);
    const int32_t want[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], want[i]);
    const MTMMatrix3 r{{-0.00012, -0.5, 0.99999, 0.5, 1.0 / 4096, -1.0 / 4096 + 1e-9, -1, 0.70710678, 0.3}};
    YRN_CTMMatrixFixedPoint(q, &r);
    const int32_t want2[9] = {0, -2048, 4095, 2048, 1, 0, -4096, 2896, 1228};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], want2[i]) << i;
}

bool eq(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(OverlapRects, BothImagesPerDirection) {
    auto rec = std::make_unique<DRML_FrameRecord>();
    for (QimrRect& r : rec->arcOverlap) r = QimrRect{9, 9, 9, 9};
    // B sits 30 to the right of and 5 above A's origin.
    RMMSetOverlapRects(rec.get(), 30, -5, 100, 80, 90, 70, 1);
    EXPECT_TRUE(eq(rec->arcOverlap[0], {30, 0, 100, 65}));
    EXPECT_TRUE(eq(rec->arcOverlap[1], {0, 5, 70, 70}));
    EXPECT_TRUE(eq(rec->arcOverlap[2], {9, 9, 9, 9}));
    RMMSetOverlapRects(rec.get(), -10, 20, 100, 80, 100, 80, 0);
    EXPECT_TRUE(eq(rec->arcOverlap[2], {0, 20, 90, 80}));
    EXPECT_TRUE(eq(rec->arcOverlap[3], {10, 0, 100, 60}));
    // A displacement beyond the image leaves no overlap: two zero rects.
    RMMSetOverlapRects(rec.get(), 150, 0, 100, 80, 100, 80, 1);
    EXPECT_TRUE(eq(rec->arcOverlap[0], {0, 0, 0, 0}));
    EXPECT_TRUE(eq(rec->arcOverlap[1], {0, 0, 0, 0}));
    // So does an image without pixels.
    rec->arcOverlap[2] = QimrRect{9, 9, 9, 9};
    RMMSetOverlapRects(rec.get(), 0, 0, 0, 80, 100, 80, 0);
    EXPECT_TRUE(eq(rec->arcOverlap[2], {0, 0, 0, 0}));
    RMMSetOverlapRects(nullptr, 0, 0, 1, 1, 1, 1, 1);
}

}  // namespace
