// Whole sweeps of frames rendered from a photograph, through YRN_Init and YRN_AddImage, with offsets
// as the capture engine reports them but 3 % off and with 5 px of noise: the global rotations the
// worker finds against the true camera rotations, bundle adjustment and the closed ring of a height
// sweep, and a frame of unrelated content.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "StitchEngine/ZVT/engine_sweep.h"
#include "support/test_images.h"

namespace {

using namespace align_test;

// Pitch and roll of each frame within half a degree.
double wobble(int32_t k, int32_t which) { return 0.5 * std::sin(1.7 * k + 2.1 * which); }

#if defined(__arm__)
// A shorter sweep of smaller frames under the emulator: its quarter-size images are 160 x 120, so
// the limits are wider.
constexpr int32_t kWidthSweepFrames = 5;
constexpr double kGlobalLimit = 0.6, kPairLimit = 0.7;
#else
constexpr int32_t kWidthSweepFrames = 10;
constexpr double kGlobalLimit = 0.3, kPairLimit = 0.15;
#endif

TEST(PhotoSweepAlignment, WidthSweepLandsEveryCaptureNearItsTruth) {
    Sweep s(false);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    constexpr int32_t n = kWidthSweepFrames;
    ASSERT_EQ(s.init(n), 0);
    for (int32_t k = 0; k < n; ++k) ASSERT_EQ(s.offer(Pose{12.0 * k, wobble(k, 0), wobble(k, 1)}), 0) << k;
    ASSERT_EQ(s.ctx()->i32Count, n);
    ASSERT_TRUE(s.drained());
    DRML_Context* ctx = s.ctx();
    EXPECT_EQ(ctx->i32WorkerError, 0);
    EXPECT_EQ(ctx->i32AlignFailed, 0);
    EXPECT_EQ(ctx->i32BundleAdjusted, 0);
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_LT(angle_between(ctx->pRecords[k].mGlobalRotation, s.truth(k)), kGlobalLimit) << k;
    }
    GAT_Handle* h = ctx->pAlignmentStore;
    int32_t accepted = 0;
    for (int32_t i = 0; i < YRN_GAT_GetNumOfMatchedPairs(h); ++i) {
        const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(h, i);
        if (p->pListA->i32Count == 0) continue;
        ++accepted;
        GAT_ImageInfo* b = YRN_GAT_GetImageInfoFromId(h, p->i32IdB);
        int32_t e = -1;
        ASSERT_TRUE(YRN_GAT_SearchPair(h, &e, p->i32IdB, p->i32PositionA));
        const MTMMatrix3 pair = tr(b->aEntries[e].mRelative);  // A's view of B
        const MTMMatrix3 want = mul(tr(s.truth(p->i32IdA)), s.truth(p->i32IdB));
        const MTMMatrix3 input =
            mul(tr(ctx->pRecords[p->i32IdA].mInputRotation), ctx->pRecords[p->i32IdB].mInputRotation);
        const double err = angle_between(pair, want);
        EXPECT_LT(err, kPairLimit) << p->i32IdA << "-" << p->i32IdB;
        EXPECT_LT(err, angle_between(input, want)) << p->i32IdA << "-" << p->i32IdB;
    }
    EXPECT_GE(accepted, n - 1);
    QimrImage* result = nullptr;
    EXPECT_EQ(YRN_Stitch(s.engine, &result), 0);
}

// A height sweep of a full turn, aligned capture by capture, once for the tests below: the rotations
// and focal length after the sweep are kept before the coordinate transform runs.
struct HeightSweep {
    static constexpr int32_t n = 20;
    Sweep s{true};
    bool ok = false;
    std::vector<MTMMatrix3> aligned;
    double alignedFocal = 0;
    int32_t transformed = -1;
    HeightSweep() {
        if (!s.photo->ok() || s.init(n) != 0) return;
        for (int32_t k = 0; k < n; ++k)
            if (s.offer(Pose{wobble(k, 0), 18.0 * k, wobble(k, 1)}) != 0) return;
        ok = s.ctx()->i32Count == n && s.drained();
        if (!ok) return;
        DRML_Context* ctx = s.ctx();
        for (int32_t k = 0; k < n; ++k) aligned.push_back(ctx->pRecords[k].mGlobalRotation);
        alignedFocal = ctx->fFocalLength;
        // The transform after the sweep, on the one row the relations make.
        ctx->i32ProjectionMode = 1;
        ctx->i32LastRow = 0;
        ctx->pi32RowCounts[0] = n;
        for (int32_t k = 0; k < n; ++k) ctx->ppi32RowLists[0][k] = k;
        transformed = YRN_CTMCoordinateTransformRun(ctx);
    }
    static HeightSweep& once() {
        static HeightSweep h;
        return h;
    }
};

TEST(PhotoSweepAlignment, HeightSweepFullTurnIsBundleAdjustedAndCloses) {
#if defined(__arm__)
    GTEST_SKIP() << "twenty frames take too long under the emulator";
#endif
    HeightSweep& h = HeightSweep::once();
    ASSERT_TRUE(h.ok) << h.s.photo->error();
    DRML_Context* ctx = h.s.ctx();
    constexpr int32_t n = HeightSweep::n;
    EXPECT_EQ(ctx->i32WorkerError, 0);
    EXPECT_EQ(ctx->i32BundleAdjusted, 1);
    GAT_Handle* store = ctx->pAlignmentStore;
    // Every neighbouring pair of the turn is matched; the last capture is matched with the first
    // across the end of the turn, where the offsets have grown by a whole circumference.
    int32_t e = -1;
    for (int32_t k = 1; k < n; ++k) EXPECT_TRUE(YRN_GAT_SearchPair(store, &e, k, k - 1)) << k;
    int32_t closingPoints = 0;
    for (int32_t i = 0; i < YRN_GAT_GetNumOfMatchedPairs(store); ++i) {
        const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(store, i);
        if (p->i32IdA == 0 && p->i32IdB == n - 1) closingPoints = p->pListA->i32Count;
    }
    EXPECT_GT(closingPoints, 5);
    // With the loop closed, bundle adjustment pins the focal length (over an open chain it traded
    // the focal length against the turn, 11 % high, so it waits for the closing pair).
    EXPECT_NEAR(h.alignedFocal, h.s.photo->focal(), 0.01 * h.s.photo->focal());
    ASSERT_EQ(h.transformed, 0);
    EXPECT_EQ(ctx->i32CropFlag, 1);
}

// Measured (1280 x 720, 18 degree steps): after bundle adjustment every rotation within 0.37 degrees
// (captures 11 and 12 worst), the focal length within 0.06 %. That is where the adjustment settles
// on these pair lists even when it starts from the true rotations; what is left is mostly roll about
// each capture's own optical axis: every pair holds at most 20 whole pixels of the quarter-size
// level, bunched in a strip of about 100 x 35 of its pixels. The coordinate transform keeps those
// rotations as the levelled ones that the projection uses; its loop closure re-chains the global
// rotations from the pair rotations (up to 0.62 degrees off each) and ends within 0.54, and its
// focal search settles 0.21 % high. Capture 18 (36 degrees from capture 0, whose view it does not
// reach) is a candidate of capture 0 by its predicted rotation, made from offsets 3 % long; that
// match fails, but capture 17 takes capture 18, so the flag stays clear.
TEST(PhotoSweepAlignment, HeightSweepFullTurnEndsNearTheTruth) {
#if defined(__arm__)
    GTEST_SKIP() << "twenty frames take too long under the emulator";
#endif
    HeightSweep& h = HeightSweep::once();
    ASSERT_TRUE(h.ok) << h.s.photo->error();
    DRML_Context* ctx = h.s.ctx();
    const double f = h.s.photo->focal();
    for (int32_t k = 0; k < HeightSweep::n; ++k) EXPECT_LT(angle_between(h.aligned[size_t(k)], h.s.truth(k)), 0.38) << k;
    EXPECT_NEAR(h.alignedFocal, f, 0.001 * f);
    ASSERT_EQ(h.transformed, 0);
    EXPECT_NEAR(ctx->fFocalLength, f, 0.003 * f);
    for (int32_t k = 0; k < HeightSweep::n; ++k) {
        EXPECT_LT(angle_between(ctx->pRecords[k].mLevelledRotation, h.s.truth(k)), 0.38) << k;
        EXPECT_LT(angle_between(ctx->pRecords[k].mGlobalRotation, h.s.truth(k)), 0.55) << k;
    }
    EXPECT_EQ(ctx->i32AlignFailed, 0);
}

TEST(PhotoSweepAlignment, UnrelatedFrameFailsTheAlignment) {
    Sweep s(false);
    ASSERT_TRUE(s.photo->ok()) << s.photo->error();
    ASSERT_EQ(s.init(4), 0);
    ASSERT_EQ(s.offer(Pose{0, 0, 0}), 0);
    ASSERT_EQ(s.offer(Pose{12, 0, 0}), 0);
    const std::vector<uint8_t> noise = zvt_test::random_bytes(size_t(kWidth) * kHeight * 3 / 2, 99);
    ASSERT_EQ(s.offer(Pose{24, 0, 0}, &noise), 0);
    ASSERT_TRUE(s.drained());
    EXPECT_EQ(s.ctx()->i32AlignFailed, 1);
    QimrImage* result = nullptr;
    EXPECT_EQ(YRN_Stitch(s.engine, &result), MERR_ALIGN_FAILED);
}

}  // namespace
