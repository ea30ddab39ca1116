// Angle unwrapping and smoothing, the 64-bit integer square root over its whole range, and the
// alternative selection by angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::TestPool;

// A step larger than pi is taken as a wrap and undone by a full turn: from 3.0 to -3.0 the step is
// -6, so the result is -3 + 6.2831855 = 3.2831855. The third row has the same jump in its last
// component, which must come out unchanged as -3.0.
TEST(AngleBorder, OnlyTheFirstTwoComponentsUnwrap) {
    struct Case {
        float prev[3], cur[3], want[3];
    };
    const Case cases[] = {
        {{3.0f, 0, 0}, {-3.0f, 0, 0}, {3.2831855f, 0, 0}},
        {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
        {{-3.0f, 3.0f, 3.0f}, {3.0f, -3.0f, -3.0f}, {3.0f - 6.2831855f, -3.0f + 6.2831855f, -3.0f}},
        {{1.5f, -1.5f, 0}, {-1.6f, 1.6f, 0}, {-1.6f, 1.6f, 0}},  // differences of 3.1 stay
    };
    for (const Case& c : cases) {
        float out[3];
        YRN_SFMModifyAngleBorder(out, c.prev, c.cur);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.want[i]) << i;
    }
    float v[3] = {3.0f, 0, 0};
    const float cur[3] = {-3.0f, 0, 0};
    YRN_SFMModifyAngleBorder(v, v, cur);  // out may be prev
    EXPECT_EQ(v[0], 3.2831855f);
}

TEST(AngleBorder, SweepPastPiKeepsTheDeltaGrowing) {
    auto ctx = std::make_unique<DRML_Context>();
    const float ref[3] = {0.2f, 0.0f, 0.0f};
    float last = 0.0f;
    // The measured angle wraps into (-pi, pi]; the delta goes on past pi to well over a half turn.
    for (int i = 0; i <= 60; ++i) {
        // The true angle runs from 0.2 to 6.2 while ref stays at 0.2, so the delta expected at
        // step i is 0.1 * i, ending at 6.0.
        const double truth = 0.2 + 0.1 * i;
        // At i = 30 the angle 3.2 is folded to 3.2 - 6.2832 = -3.0832, and the smoothing has to
        // undo that jump.
        const float cur[3] = {float(std::remainder(truth, 2 * M_PI)), 0.01f * float(i), 0.0f};
        float out[3];
        YRN_SFMSmoothInputAngle(ctx.get(), cur, ref, out);
        EXPECT_NEAR(out[0], 0.1 * i, 1e-5) << i;
        EXPECT_GE(out[0], last) << i;
        // The result stays in the context as the starting point for unwrapping the next one. One
        // context must therefore see the whole sweep in order.
        EXPECT_EQ(ctx->afPreviousDelta[0], out[0]);
        last = out[0];
    }
    EXPECT_GT(last, 5.9f);
}

TEST(Sqrt64, FixedValues) {
    struct Case {
        uint64_t x;
        uint32_t root;
    };
    // m32 * m32 is the largest square that fits 64 bits. One less must already give the next lower
    // root, and the values just below other squares catch a root that is rounded up instead of
    // down.
    const uint64_t m32 = 0xFFFFFFFFull;
    const Case cases[] = {{0, 0},
                          {3, 1},
                          {4, 2},
                          {m32, 65535},
                          {1ull << 48, 1u << 24},
                          {(1ull << 48) - 1, (1u << 24) - 1},
                          {((1ull << 26) + 1) * ((1ull << 26) + 1) - 1, 1u << 26},
                          {(1ull << 63), 3037000499u},
                          {m32 * m32, 0xFFFFFFFFu},
                          {m32 * m32 - 1, 0xFFFFFFFEu},
                          {~0ull, 0xFFFFFFFFu}};
    for (const Case& c : cases) EXPECT_EQ(YRN_SFMSqrt64(c.x), c.root) << c.x;
}

// floor(sqrt(x)) by bisection; r * r fits 64 bits for every r below 2^32.
uint32_t ref_isqrt(uint64_t x) {
    // No 64-bit value has a root above 2^32 - 1, so the search can start from there.
    uint64_t lo = 0, hi = 0xFFFFFFFFull;
    while (lo < hi) {
        // The midpoint is rounded up so that lo = mid makes progress: with lo = 4 and hi = 5 it is
        // 5, whereas rounding down would give 4 again and the loop might not end.
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        if (mid * mid <= x) lo = mid; else hi = mid - 1;
    }
    return uint32_t(lo);
}

TEST(Sqrt64, FloorOfTheRootOverTheWholeRange) {
    // A fixed seed, so each run tests the same 20000 values.
    std::mt19937_64 gen(5);
    for (int i = 0; i < 20000; ++i) {
        // Uniform bits and every bit length, with squares and their neighbours.
        uint64_t x = gen() >> (i % 64);
        if (i % 3 == 0) {
            const uint64_t r = x >> 32;
            // Odd i give the square itself, even i the value just below it. For r = 0 the extra 1
            // cancels the -1, so x stays 0 instead of wrapping to the largest value.
            x = r * r + (i % 2 ? 0 : uint64_t(-1) + (r * r != 0 ? 0 : 1));
        }
        ASSERT_EQ(YRN_SFMSqrt64(x), ref_isqrt(x)) << x;
    }
}

// A context for three 640 x 480 captures with a focal length of 500, with target rings built from
// the rig's own pool. infos has four entries, one more than nMaxImageCount, so a test can look at
// the entry behind the last capture.
struct SelectionRig {
    SelectionRig() : pool(1 << 14) {
        ctx->bVert = 0;
        ctx->nMaxImageCount = 3;
        ctx->i32Width = ctx->i32SecondWidth = 640;
        ctx->i32Height = ctx->i32SecondHeight = 480;
        ctx->fInitialFocalLength = 500.0;
        infos.resize(4);
        ctx->pFrameInfos = infos.data();
        YRN_MTMMatrixIdentity(&ctx->mCurrentRelativeRotation);
        EXPECT_EQ(YRN_PSMCalcTargetPointersCircle(pool.get(), 0, 0.9f, 1.2f, 500.0f, &ctx->targetRings), 0);
    }
    // Returns the rings to the pool before the members, the pool among them, are destroyed.
    ~SelectionRig() { YRN_PSMFreeTargetPointCircle(pool.get(), &ctx->targetRings); }
    TestPool pool;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameInfo> infos;
};

TEST(AngleSelection, FirstFrameThenNeighbourOnTheMiddleRing) {
    SelectionRig rig;
    DRML_Context* ctx = rig.ctx.get();
    int32_t count = -1, off[2] = {9, 9};
    const float a0[3] = {0.0f, 0.0f, 0.0f};
    ASSERT_EQ(YRN_SFMSelectFrameRun_Angle(&count, off, 1, a0, ctx), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(rig.infos[0].i32Ring, 3);
    // The first capture has no earlier one to match, hence -1.
    EXPECT_EQ(rig.infos[0].i32MatchedCapture, -1);
    EXPECT_EQ(rig.infos[0].rcPanorama.right, 640);
    EXPECT_EQ(rig.infos[0].mInputRotation.m[8], 1.0);

    // Capture 1 on target 1 of the middle ring (as the ring placement left it), with the current
    // relative rotation a turn about z.
    rig.infos[1].i32TargetIndex = 1;
    rig.infos[1].i32Ring = 3;
    // This number is expected back in i32SelectCount of the new capture.
    ctx->i32SelectCalls = 4;
    ctx->mCurrentRelativeRotation = MTMMatrix3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    const float a1[3] = {0.39f, 0.0f, 0.0f};
    ASSERT_EQ(YRN_SFMSelectFrameRun_Angle(&count, off, 1, a1, ctx), 0);
    EXPECT_EQ(count, 2);
    // Nominal position of target 1: -rho * phi along x, continuous with capture 0 (no wrap).
    const float px = float(-500.0 * double(0.39269909f));
    // px is about -196.35. Taking off 0.5 before the cut rounds a negative value to the nearest
    // whole number: -196.85 becomes -196. The fields checked against int32_t(px) are cut without
    // rounding, which here also gives -196.
    EXPECT_EQ(off[0], int32_t(px - 0.5f));
    EXPECT_EQ(off[1], 0);
    const DRML_FrameInfo& i1 = rig.infos[1];
    EXPECT_EQ(i1.ai32Position[0], off[0]);
    EXPECT_EQ(i1.ai32SecondPosition[0], int32_t(px));
    EXPECT_EQ(i1.ai32RefinedOffsets[0], int32_t(px));
    EXPECT_EQ(i1.i32MatchedCapture, 0);
    EXPECT_EQ(i1.i32SelectCount, 4);
    // The frame rectangle shifted by the negated offset: left 196, right 836.
    EXPECT_EQ(i1.rcPanorama.left, -off[0]);
    EXPECT_EQ(i1.rcPanorama.right, 640 - off[0]);
    // The measured angle is stored as given, although the position came from the target's nominal
    // angle; 0.39 would have given -195.
    EXPECT_EQ(i1.afAngles[0], 0.39f);
    // P M P: x and y exchanged and z negated.
    const MTMMatrix3 want{{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    // Entry (0, 1) of the product is entry (1, 0) of the original, which is 1; entry (2, 2) keeps
    // its sign because z is negated twice.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(i1.mInputRotation.m[i], want.m[i]) << i;
}

TEST(AngleSelection, FlagZeroOnlyRecordsAndCapacityIsKept) {
    SelectionRig rig;
    DRML_Context* ctx = rig.ctx.get();
    int32_t count = 0, off[2] = {9, 9};
    const float a0[3] = {0.0f, 0.0f, 0.0f};
    ASSERT_EQ(YRN_SFMSelectFrameRun_Angle(&count, off, 1, a0, ctx), 0);
    rig.infos[1].i32TargetIndex = 1;
    rig.infos[1].i32Ring = 3;
    const float a1[3] = {0.4f, 0.0f, 0.0f};
    off[0] = off[1] = 9;
    // With flag 0 the refined offset and the matched capture are written, but the capture is not
    // accepted: the answer is -1, the count stays 1 and the position stays 0.
    EXPECT_EQ(YRN_SFMSelectFrameRun_Angle(&count, off, 0, a1, ctx), -1);
    EXPECT_EQ(count, 1);
    // Here the offset follows the measured angle, 0.4 * 500 = 200, and not the nominal angle of
    // target 1, which would give 196.
    EXPECT_EQ(rig.infos[1].ai32RefinedOffsets[0], int32_t(float(-(0.4f * 500.0))));
    EXPECT_EQ(rig.infos[1].i32MatchedCapture, 0);
    EXPECT_EQ(rig.infos[1].ai32Position[0], 0);

    // Capture 3 of a 3-capture context has no info: nothing is written, -1.
    ctx->i32Count = 3;
    rig.infos[3].i32MatchedCapture = 55;
    rig.infos[3].ai32RefinedOffsets[0] = 55;
    EXPECT_EQ(YRN_SFMSelectFrameRun_Angle(&count, off, 1, a1, ctx), -1);
    EXPECT_EQ(rig.infos[3].i32MatchedCapture, 55);
    EXPECT_EQ(rig.infos[3].ai32RefinedOffsets[0], 55);
    EXPECT_EQ(ctx->i32Count, 3);
}

TEST(AngleSelection, OffsetOfAnAngleStep) {
    float out[2];
    MTMMatrix3 R;
    YRN_SFMCalculateOffset_Angle(out, &R, 1, 0, 0, 0.0f, 0.0f, 0.0f, 0.1f, 0.2f, 0.0f, 1000.0);
    EXPECT_EQ(out[0], float(-(double(0.1f) * 1000.0)));
    EXPECT_EQ(out[1], float(double(0.2f) * 1000.0));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(R.m[i], i % 4 == 0 ? 1.0 : 0.0) << i;
    YRN_SFMCalculateOffset_Angle(out, nullptr, 0, 0, 0, 0.3f, 0.2f, 0.1f, 0.1f, 0.2f, 0.0f, 1000.0);
    // The first angle triple does not enter: subtracting its 0.2 would give 0, but the expected
    // value is -200. The null matrix pointer has to be accepted as well.
    EXPECT_EQ(out[1], float(-(double(0.2f) * 1000.0)));
}

}  // namespace
