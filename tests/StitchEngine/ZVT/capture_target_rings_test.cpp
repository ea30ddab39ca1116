// Capture-target rings: the layouts of both sweeps, placement of captures by angle (wrapping,
// rounding, the matched next target, the four-entry limit) and the capacity of the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::TestPool;

struct Rig {
    explicit Rig(int32_t bVert, int32_t capacity = 30) : pool(1 << 16) {
        ctx->bVert = bVert;
        ctx->nMaxImageCount = capacity;
        infos.resize(size_t(capacity) + 1);
        ctx->pFrameInfos = infos.data();
        EXPECT_EQ(YRN_PSMCalcTargetPointersCircle(pool.get(), bVert, 0.9f, 1.2f, 1000.0f, &rings), MERR_NONE);
    }
    ~Rig() {
        YRN_PSMFreeTargetPointCircle(pool.get(), &rings);
        EXPECT_TRUE(pool.all_free());
    }
    // Places capture ctx->count and counts it.
    int32_t place(float a0, float a1, int32_t selected = 1) {
        const float angles[3] = {a0, a1, 0.0f};
        const int32_t r = YRN_PSMGetTargetPointers(targets.get(), &rings, selected, angles, ctx.get());
        ++ctx->i32Count;
        return r;
    }
    // The first capture goes to next pair 0, as the frame selection arranges.
    void place_first() {
        targets->i32Matched = 0;
        place(0.0f, 0.0f);
    }
    TestPool pool;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::unique_ptr<PSMTargetState> targets = std::make_unique<PSMTargetState>();
    std::vector<DRML_FrameInfo> infos;
    PSMTargetPointersCircle rings{};
};

TEST(TargetRings, LayoutOfBothSweeps) {
    struct Case {
        int32_t bVert;
        float spacing, step;
        int32_t rings, middle, count, total;
    };
    const Case cases[] = {{0, 0.39269909f, 0.9f / 3.0f, 7, 3, 16, 22}, {1, 0.31415927f, 0.6f, 5, 2, 20, 24}};
    for (const Case& c : cases) {
        Rig rig(c.bVert);
        const PSMTargetPointersCircle& r = rig.rings;
        EXPECT_EQ(r.fMiddleSpacing, c.spacing);
        EXPECT_EQ(r.fRingStep, c.step);
        EXPECT_EQ(r.i32RingCount, c.rings);
        EXPECT_EQ(r.i32MiddleRing, c.middle);
        EXPECT_EQ(r.i32MiddleCount, c.count);
        EXPECT_EQ(r.i32TotalTargets, c.total);
        for (int32_t i = 0; i < c.rings; ++i) {
            EXPECT_EQ(r.pi32Counts[i], i == c.middle ? c.count : 1) << i;
            EXPECT_EQ(r.pfSpacings[i], i == c.middle ? c.spacing : 6.2831855f) << i;
        }
        const uint8_t* s = r.ppu8States[c.middle];
        EXPECT_EQ(s[0], 2);
        EXPECT_EQ(s[1], 1);
        for (int32_t j = 2; j < c.count - 1; ++j) EXPECT_EQ(s[j], 0) << j;
        EXPECT_EQ(s[c.count - 1], 1);
        EXPECT_EQ(r.ppu8States[0][0], 0);
        EXPECT_EQ(r.aNextPairs[0].i32Target, 0);
        EXPECT_EQ(r.aNextPairs[0].i32Ring, c.middle);
        // Target 2 of the middle ring and the single target of ring 0 on the sphere.
        const float along = 2.0f * c.spacing, across = float(0 - c.middle) * c.step;
        const PSMVec3f& a = r.ppAngles[c.middle][2];
        EXPECT_EQ(c.bVert ? a.y : a.x, along);
        EXPECT_EQ(c.bVert ? a.x : a.y, 0.0f);
        EXPECT_EQ(c.bVert ? r.ppAngles[0][0].x : r.ppAngles[0][0].y, across);
        const PSMVec3f& p = r.ppPoints[c.middle][2];
        if (c.bVert) {
            EXPECT_FLOAT_EQ(p.x, float(1000.0 * std::sin(double(along))));
            EXPECT_FLOAT_EQ(p.z, float(-1000.0 * std::cos(double(along))));
        } else {
            EXPECT_FLOAT_EQ(p.y, float(1000.0 * std::sin(double(along))));
            EXPECT_FLOAT_EQ(p.z, float(-1000.0 * std::cos(double(along))));
        }
        EXPECT_EQ(p.x == 0.0f || c.bVert, true);
    }
}

TEST(TargetRings, SphereToCartesian) {
    float out[3];
    PSMSphereToCartesian(2.0f, 0.5f, -0.25f, 9.0f, 0, out);
    EXPECT_FLOAT_EQ(out[0], float(2.0 * std::sin(-0.25)));
    EXPECT_FLOAT_EQ(out[1], float(2.0 * std::cos(-0.25) * std::sin(0.5)));
    EXPECT_FLOAT_EQ(out[2], float(-2.0 * std::cos(-0.25) * std::cos(0.5)));
    PSMSphereToCartesian(2.0f, 0.5f, -0.25f, 9.0f, 1, out);
    EXPECT_FLOAT_EQ(out[0], float(2.0 * std::cos(0.5) * std::sin(-0.25)));
    EXPECT_FLOAT_EQ(out[1], float(2.0 * std::sin(0.5)));
    EXPECT_FLOAT_EQ(out[2], float(-2.0 * std::cos(0.5) * std::cos(-0.25)));
}

TEST(TargetRings, SixteenWidthSweepPlacementsTakeTheMiddleRingInOrder) {
    Rig rig(0);
    rig.place_first();
    for (int k = 1; k < 16; ++k) ASSERT_EQ(rig.place(float(k * M_PI / 8), 0.0f), MERR_NONE);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(rig.infos[k].i32TargetIndex, k);
        EXPECT_EQ(rig.infos[k].i32Ring, 3);
        EXPECT_EQ(rig.targets->aPlacements[k].i32Target, k);
        EXPECT_EQ(rig.targets->aPlacements[k].i32Ring, 3);
        EXPECT_EQ(rig.rings.ppu8States[3][k], 2);
    }
    // Capture 2 kept the next targets that stood when it was placed: target 2 only.
    EXPECT_EQ(rig.infos[2].i32NextCount, 1);
    EXPECT_EQ(rig.infos[2].aNextPairs[0].i32Target, 2);
    EXPECT_EQ(rig.infos[2].aNextTargets[0].z, double(rig.rings.ppPoints[3][2].z));
}

TEST(TargetRings, ZeroAnglesLandOnTheMiddleTargetZeroAndCrossAnglesPickRings) {
    Rig rig(0);
    rig.place_first();
    rig.place(0.0f, 0.0f);
    EXPECT_EQ(rig.infos[1].i32TargetIndex, 0);
    EXPECT_EQ(rig.infos[1].i32Ring, 3);
    // Width sweep: u = -angles[1]; one ring step (0.3) up is ring 4, far out is clamped to ring 6.
    rig.place(0.0f, -0.31f);
    EXPECT_EQ(rig.infos[2].i32Ring, 4);
    rig.place(0.0f, 2.0f);
    EXPECT_EQ(rig.infos[3].i32Ring, 0);
    rig.place(0.0f, 7.0f);  // wraps by 2 pi to 0.717: 2 steps down
    EXPECT_EQ(rig.infos[4].i32Ring, 1);
}

TEST(TargetRings, HeightSweepJustBelowAFullTurnWrapsToTargetZero) {
    Rig rig(1);
    rig.place_first();
    rig.place(0.0f, float(2 * M_PI - 0.01));  // t = 19.97: j = 20, past the ring
    EXPECT_EQ(rig.infos[1].i32TargetIndex, 0);
    EXPECT_EQ(rig.infos[1].i32Ring, 2);
    rig.place(0.0f, float(-0.01 - 2 * M_PI));  // wraps up into [0, 2 pi]
    EXPECT_EQ(rig.infos[2].i32TargetIndex, 0);
}

TEST(TargetRings, FractionDecidesTheMatchedNextTarget) {
    Rig rig(0);
    rig.place_first();
    const float s = rig.rings.fMiddleSpacing;
    rig.place(1.05f * s, 0.0f);  // target 1, |frac| <= 0.1: no candidate
    EXPECT_EQ(rig.infos[1].i32TargetIndex, 1);
    EXPECT_EQ(rig.targets->i32Matched, -1);
    ASSERT_EQ(rig.targets->i32NextCount, 1);
    EXPECT_EQ(rig.rings.aNextPairs[0].i32Target, 2);
    rig.place(2.2f * s, 0.0f);  // target 2, frac 0.2: target 3 (next) is matched
    EXPECT_EQ(rig.infos[2].i32TargetIndex, 2);
    ASSERT_EQ(rig.targets->i32Matched, 0);
    EXPECT_EQ(rig.rings.aNextPairs[0].i32Target, 3);
    // The matched pair wins over the angles for the next selected capture.
    rig.place(9.0f * s, 0.0f);
    EXPECT_EQ(rig.infos[3].i32TargetIndex, 3);
    EXPECT_EQ(rig.targets->i32Matched, -1);
    // frac -0.2 with the left neighbour taken: nothing is matched.
    rig.place(3.8f * s, 0.0f);
    EXPECT_EQ(rig.infos[4].i32TargetIndex, 4);
    EXPECT_EQ(rig.targets->i32Matched, -1);
}

TEST(TargetRings, AtT12TheNextTargetBesideIsMatched) {
    Rig rig(0);
    rig.place_first();
    rig.place(1.2f * rig.rings.fMiddleSpacing, 0.0f);
    EXPECT_EQ(rig.infos[1].i32TargetIndex, 1);
    ASSERT_EQ(rig.targets->i32NextCount, 1);
    EXPECT_EQ(rig.rings.aNextPairs[0].i32Target, 2);
    EXPECT_EQ(rig.targets->i32Matched, 0);
}

TEST(TargetRings, UnselectedCaptureOnANextTargetMatchesItButNoFifthIsAdded) {
    Rig rig(0);
    rig.place_first();
    const float s = rig.rings.fMiddleSpacing;
    rig.place(1.0f * s, 0.0f, 0);  // target 1 is next: it becomes the matched one
    EXPECT_EQ(rig.targets->i32Matched, 0);
    EXPECT_EQ(rig.rings.ppu8States[3][1], 1);  // an unselected capture takes nothing
    rig.place(5.0f * s, 0.0f, 0);  // open target: nothing happens
    EXPECT_EQ(rig.targets->i32Matched, -1);
    // Four next targets, then a candidate that is none of them.
    for (int i = 0; i < 4; ++i) rig.rings.aNextPairs[i] = PSMTargetPair{8 + i, 3};
    rig.targets->i32NextCount = 4;
    rig.rings.ppu8States[3][6] = 1;
    rig.place(6.0f * s, 0.0f, 0);
    EXPECT_EQ(rig.targets->i32NextCount, 4);
    EXPECT_EQ(rig.targets->i32Matched, -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.rings.aNextPairs[i].i32Target, 8 + i);
    // With room it is appended and matched.
    rig.targets->i32NextCount = 3;
    rig.place(6.0f * s, 0.0f, 0);
    EXPECT_EQ(rig.targets->i32NextCount, 4);
    EXPECT_EQ(rig.targets->i32Matched, 3);
    EXPECT_EQ(rig.rings.aNextPairs[3].i32Target, 6);
}

TEST(TargetRings, CaptureBeyondCapacityStoresNothing) {
    Rig rig(0, 5);
    rig.place_first();
    for (int k = 1; k < 5; ++k) rig.place(float(k * M_PI / 8), 0.0f);
    ASSERT_EQ(rig.ctx->i32Count, 5);
    DRML_FrameInfo& beyond = rig.infos[5];
    beyond.i32TargetIndex = 77;
    beyond.i32Ring = 77;
    rig.targets->aPlacements[5] = PSMTargetPair{66, 66};
    EXPECT_EQ(rig.place(float(5 * M_PI / 8), 0.0f), MERR_NONE);
    EXPECT_EQ(beyond.i32TargetIndex, 77);
    EXPECT_EQ(beyond.i32Ring, 77);
    EXPECT_EQ(rig.targets->aPlacements[5].i32Target, 66);
    EXPECT_EQ(rig.targets->i32NextCount, 0);
    EXPECT_EQ(rig.rings.ppu8States[3][5], 1);  // the ring is unchanged
    // The full table: capture 30 never writes past the 30 placements.
    rig.ctx->nMaxImageCount = 30;
    rig.ctx->i32Count = 30;
    EXPECT_EQ(rig.place(0.0f, 0.0f), MERR_NONE);
}

TEST(TargetRings, NullArguments) {
    TestPool pool(1024);
    PSMTargetState t{};
    DRML_Context ctx{};
    const float a[3] = {0, 0, 0};
    EXPECT_EQ(YRN_PSMGetTargetPointers(&t, nullptr, 1, a, &ctx), MERR_NO_MEMORY);
    EXPECT_EQ(YRN_PSMCalcTargetPointersCircle(pool.get(), 0, 1.0f, 1.0f, 1.0f, nullptr), MERR_NO_MEMORY);
    EXPECT_EQ(YRN_PSMFreeTargetPointCircle(pool.get(), nullptr), MERR_NONE);
}

TEST(TargetRings, FailedAllocationFreesWhatWasMade) {
    for (uint32_t bytes : {200u, 600u, 900u}) {
        TestPool pool(bytes);
        PSMTargetPointersCircle r{};
        EXPECT_EQ(YRN_PSMCalcTargetPointersCircle(pool.get(), 1, 1.0f, 1.0f, 1.0f, &r), MERR_NO_MEMORY) << bytes;
        EXPECT_TRUE(pool.all_free()) << bytes;
    }
}

}  // namespace
