// Coordinate transform after the sweep: one-row modes with re-centring and loop closure, the
// re-chaining of a closed row and its focal search, the multi-row mode, and each allocation failing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/alignment_fixture.h"

namespace {

int32_t g_calls = 0;
int32_t g_failAt = -1;  // 1-based index of the allocation to fail, -1 none

}  // namespace

extern "C" void* __real_MMemAlloc_EX(PoolHeader* pool, uint32_t size);
extern "C" void* __wrap_MMemAlloc_EX(PoolHeader* pool, uint32_t size) {
    if (++g_calls == g_failAt) return nullptr;
    return __real_MMemAlloc_EX(pool, size);
}

namespace {

using namespace align_test;

class Transform : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = 0;
        g_failAt = -1;
    }
};

void one_row(Rig& rig, int32_t n) {
    rig.ctx->i32Count = n;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < n; ++i) ids.push_back(i);
    rig.set_row(0, ids);
}

TEST_F(Transform, OneSidedRowIsCentredOnItsMiddleCapture) {
    for (int32_t mode : {0, 1}) {
        Rig rig(mode == 1, 640, 480, 1000.0);
        rig.ctx->i32ProjectionMode = mode;
        rig.ctx->bOneSided = 1;
        one_row(rig, 5);
        for (int32_t i = 0; i < 5; ++i) {
            rig.records[i].mGlobalRotation = rot(12.0 * i, 0.3 * i);
            rig.records[i].mForegroundRotation = rot(-5);
        }
        ASSERT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
        const int32_t q[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(rig.records[2].ai32FixedRotation[i], q[i]) << i;
        for (int32_t i = 0; i < 5; ++i) {
            const MTMMatrix3 want = mul(tr(rot(24, 0.6)), rot(12.0 * i, 0.3 * i));
            for (int j = 0; j < 9; ++j) EXPECT_NEAR(rig.records[i].mLevelledRotation.m[j], want.m[j], 1e-12);
            // The global rotations themselves stay.
            EXPECT_LT(angle_between(rig.records[i].mGlobalRotation, rot(12.0 * i, 0.3 * i)), 1e-9);
        }
        int32_t fg[9];
        const MTMMatrix3 f = rot(-5);
        YRN_CTMMatrixFixedPoint(fg, &f);
        EXPECT_EQ(std::memcmp(rig.records[3].ai32FixedForegroundRotation, fg, sizeof fg) == 0, mode == 1);
        EXPECT_EQ(rig.ctx->i32CropFlag, 0);
        EXPECT_EQ(rig.ctx->pRotationScratch, nullptr);
    }
}

TEST_F(Transform, TwoSidedRowKeepsItsRotations) {
    Rig rig(false, 640, 480, 1000.0);
    one_row(rig, 3);
    for (int32_t i = 0; i < 3; ++i) rig.records[i].mGlobalRotation = rot(10.0 * i);
    ASSERT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
    int32_t q[9];
    YRN_CTMMatrixFixedPoint(q, &rig.records[1].mGlobalRotation);
    EXPECT_EQ(std::memcmp(rig.records[1].ai32FixedRotation, q, sizeof q), 0);
}

TEST_F(Transform, TwoRowsDoNotFitTheOneRowModes) {
    for (int32_t mode : {0, 1}) {
        Rig rig(mode == 1, 640, 480, 1000.0);
        rig.ctx->i32ProjectionMode = mode;
        rig.ctx->i32Count = 4;
        rig.set_row(0, {0, 1});
        rig.set_row(1, {2, 3});
        rig.ctx->i32LastRow = 1;
        for (int32_t i = 0; i < 4; ++i) rig.records[i].mLevelledRotation = rot(7.0 * i);
        g_calls = 0;
        EXPECT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 2);
        for (int32_t i = 0; i < 4; ++i) EXPECT_LT(angle_between(rig.records[i].mLevelledRotation, rot(7.0 * i)), 1e-12);
        EXPECT_EQ(g_calls, 0);
        // A row count other than the capture count is refused the same way.
        rig.ctx->i32LastRow = 0;
        EXPECT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 2);
    }
}

TEST_F(Transform, SingularMiddleRotationStopsBeforeTheFixedForms) {
    for (int32_t mode : {0, 1}) {
        Rig rig(mode == 1, 640, 480, 1000.0);
        rig.ctx->i32ProjectionMode = mode;
        rig.ctx->bOneSided = 1;
        one_row(rig, mode == 1 ? 20 : 16);  // a closed row
        YRN_MTMMatrixInitial(&rig.records[rig.ctx->i32Count / 2].mGlobalRotation);
        for (int32_t i = 0; i < rig.ctx->i32Count; ++i) rig.records[i].ai32FixedRotation[0] = 77;
        EXPECT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 2);
        for (int32_t i = 0; i < rig.ctx->i32Count; ++i) EXPECT_EQ(rig.records[i].ai32FixedRotation[0], 77);
        // Mode 1 closes the loop first, mode 0 re-centres first.
        EXPECT_EQ(rig.ctx->i32CropFlag, mode == 1 ? 1 : 0);
        EXPECT_EQ(rig.ctx->pRotationScratch, nullptr);
    }
}

TEST_F(Transform, ClosedRowSetsTheCropFlagEvenWhenRechainingFails) {
    // A width sweep: all captures on ring 2, the closing search over ring (7 - 1) / 2 = 3 names none.
    Rig rig(false, 640, 480, 1000.0);
    one_row(rig, 16);
    for (int32_t i = 0; i < 16; ++i) rig.records[i].mGlobalRotation = rot(22.5 * i);
    rig.add_infos(16);
    const double f = rig.ctx->fFocalLength;
    ASSERT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
    EXPECT_EQ(rig.ctx->i32CropFlag, 1);
    EXPECT_EQ(rig.ctx->fFocalLength, f);
    for (int32_t i = 0; i < 16; ++i) EXPECT_LT(angle_between(rig.records[i].mGlobalRotation, rot(22.5 * i)), 1e-12);
    // One capture short of the ring: no flag.
    Rig open(false, 640, 480, 1000.0);
    one_row(open, 15);
    ASSERT_EQ(YRN_CTMCoordinateTransformRun(open.ctx.get()), 0);
    EXPECT_EQ(open.ctx->i32CropFlag, 0);
}

TEST_F(Transform, RechainWithoutClosingCaptureChangesNothing) {
    Rig rig(false, 640, 480, 1000.0);
    one_row(rig, 4);
    for (int32_t i = 0; i < 4; ++i) rig.records[i].mGlobalRotation = rot(90.0 * i);
    rig.add_infos(4);
    for (int32_t i = 1; i < 4; ++i) {
        const MatchPointList l = rig.true_points(rot(90.0 * (i - 1)), rot(90.0 * i));
        YRN_GAT_AddMatchedFeatureList(rig.store(), i - 1, i, 1, mul(tr(rot(90.0 * (i - 1))), rot(90.0 * i)).m, nullptr,
                                      &l, &l);
    }
    const double f = rig.ctx->fFocalLength;
    g_calls = 0;
    EXPECT_EQ(CTMRechainMiddleRow(rig.ctx.get()), 2);
    EXPECT_EQ(rig.ctx->fFocalLength, f);
    EXPECT_EQ(g_calls, 0);
    // On the middle ring but with no same-ring match: 2 as well.
    Rig lone(true, 640, 480, 1000.0);
    one_row(lone, 4);
    lone.add_infos(4);
    EXPECT_EQ(CTMRechainMiddleRow(lone.ctx.get()), 2);
}

// n captures a full turn of a height sweep (a width sweep with `vert` false), each matched with the
// one before and the last with the first. With `truth` > 0 the lists hold true correspondences made
// at that focal length, else one placeholder point each.
struct ClosedRing {
    Rig rig;
    ClosedRing(int32_t n, const std::vector<double>& drift, double truth, bool vert = true)
        : rig(vert, 640, 480, 1000.0) {
        one_row(rig, n);
        const double step = 360.0 / n;
        const auto turn = [vert](double deg) { return vert ? rot(0, deg) : rot(deg); };
        for (int32_t i = 0; i < n; ++i) rig.records[i].mGlobalRotation = turn(step * i + drift[i]);
        rig.add_infos(n);
        auto add = [&](int32_t a, int32_t b) {
            const MTMMatrix3 Ra = turn(step * a), Rb = turn(step * b);
            MatchPointList l{};
            if (truth > 0) {
                l = rig.true_points(Ra, Rb, 20, truth);
            } else {
                l.i32Count = 1;
                l.aPoints[0] = MatchPoint{10, 10, 10, 10};
            }
            YRN_GAT_AddMatchedFeatureList(rig.store(), a, b, 1, mul(tr(Ra), Rb).m, nullptr, &l, &l);
        };
        for (int32_t i = 1; i < n; ++i) add(i - 1, i);
        add(0, n - 1);
    }
};

TEST_F(Transform, RechainSpreadsTheClosingErrorAlongTheRow) {
    ClosedRing ring(4, {0, 1, 2, 3}, 0);
    Rig& rig = ring.rig;
    g_calls = 0;
    ASSERT_EQ(CTMRechainMiddleRow(rig.ctx.get()), 0);
    // Re-chained from capture 0 backwards through the matches: 270, 180, 90; blended with the saved
    // rotations by 3:1, 2:2 and 1:3.
    const double want[4] = {0, 90 + 0.75, 180 + 1.0, 270 + 0.75};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(angle_between(rig.records[i].mGlobalRotation, rot(0, want[i])), 0.0, 0.01) << i;
        GAT_ImageInfo* gi = YRN_GAT_GetImageInfoFromId(rig.store(), i);
        EXPECT_EQ(std::memcmp(gi->mGlobalRotation.m, rig.records[i].mGlobalRotation.m, sizeof gi->mGlobalRotation.m), 0);
    }
    EXPECT_EQ(g_calls, 2);
}

// A row closes its ring with at least one capture per target: the capture engine plans odd counts,
// so a closed turn through its calls holds 17 captures in a width sweep and 21 in a height sweep.
TEST_F(Transform, RowWithAtLeastTheRingsTargetCountCloses) {
    struct Case {
        bool vert;
        int32_t n;
        bool closed;
    };
    const Case cases[] = {
        {true, 19, false}, {true, 20, true}, {true, 21, true}, {true, 29, true},
        {false, 15, false}, {false, 16, true}, {false, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vert ? "height" : "width") << " sweep, " << c.n << " captures");
        // Every capture drifts a little further than the one before; the re-chaining of a closed
        // height row pulls the last capture back toward capture 0's match. In a width sweep no
        // capture lies on the middle ring (ring 3), so nothing is re-chained there.
        std::vector<double> drift;
        for (int32_t i = 0; i < c.n; ++i) drift.push_back(0.2 * i);
        ClosedRing ring(c.n, drift, 1000.0, c.vert);
        Rig& rig = ring.rig;
        const int32_t last = c.n - 1;
        const MTMMatrix3 before = rig.records[last].mGlobalRotation;
        ASSERT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
        EXPECT_EQ(rig.ctx->i32CropFlag, c.closed ? 1 : 0);
        const double moved = angle_between(rig.records[last].mGlobalRotation, before);
        if (c.vert && c.closed) {
            EXPECT_GT(moved, 0.1);
        } else {
            EXPECT_LT(moved, 1e-12);
        }
    }
}

TEST_F(Transform, FocalSearchUsesFullResolutionPoints) {
    // Exact rotations: the closing cost is smallest at the focal length the lists were made with.
    for (double start : {1012.0, 993.5}) {
        ClosedRing ring(20, std::vector<double>(20, 0.0), 1000.0);
        ring.rig.ctx->fFocalLength = start;
        ASSERT_EQ(CTMRechainMiddleRow(ring.rig.ctx.get()), 0);
        // The lists' quarter-pixel rounding leaves a few pixels; points read at list scale land tens off.
        EXPECT_NEAR(ring.rig.ctx->fFocalLength, 1000.0, 6.0) << start;
    }
}

TEST_F(Transform, RechainBuffersFailingGiveFour) {
    for (int32_t failAt : {1, 2}) {
        ClosedRing ring(4, {0, 1, 2, 3}, 0);
        g_calls = 0;
        g_failAt = failAt;
        EXPECT_EQ(CTMRechainMiddleRow(ring.rig.ctx.get()), MERR_NO_MEMORY);
        EXPECT_LT(angle_between(ring.rig.records[3].mGlobalRotation, rot(0, 273)), 1e-12);
        g_failAt = -1;
    }
}

TEST_F(Transform, ScratchFailingGivesFour) {
    Rig rig(false, 640, 480, 1000.0);
    one_row(rig, 3);
    g_calls = 0;
    g_failAt = 1;
    EXPECT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), MERR_NO_MEMORY);
    rig.ctx->i32ProjectionMode = 2;
    g_calls = 0;
    EXPECT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), MERR_NO_MEMORY);
}

TEST_F(Transform, UnknownModeDoesNothing) {
    Rig rig(false, 640, 480, 1000.0);
    rig.ctx->i32ProjectionMode = 3;
    rig.records[0].ai32FixedRotation[0] = 5;
    EXPECT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
    EXPECT_EQ(rig.records[0].ai32FixedRotation[0], 5);
    EXPECT_EQ(YRN_CTMCoordinateTransformRun(nullptr), MERR_INVALID_PARAM);
}

// Two rows of a height sweep: row 0 on ring 1 above, row 1 (the start row) on the middle ring 2,
// matched across the rings.
struct TwoRows {
    Rig rig{true, 640, 480, 1000.0};
    std::vector<MTMMatrix3> truth;
    TwoRows() {
        DRML_Context& c = *rig.ctx;
        c.i32ProjectionMode = 2;
        c.i32Count = 6;
        c.i32LastRow = 1;
        c.i32StartRow = 1;
        rig.set_row(1, {0, 1, 2});
        rig.set_row(0, {3, 4, 5});
        for (int32_t i = 0; i < 6; ++i) {
            truth.push_back(rot(i < 3 ? 0 : 20, 15.0 * (i % 3)));
            rig.records[i].mGlobalRotation = truth[i];
            rig.infos[i].i32Ring = i < 3 ? 2 : 1;
            rig.infos[i].i32TargetIndex = i % 3;
        }
        // Row 0's rotations are off until the transform realigns them.
        for (int32_t i = 3; i < 6; ++i) rig.records[i].mGlobalRotation = mul(rot(3), truth[i]);
        rig.add_infos(6);
        auto add = [&](int32_t a, int32_t b, int32_t kind, double value) {
            MatchPointList l = rig.true_points(truth[a], truth[b]);
            YRN_GAT_AddMatchedFeatureList(rig.store(), a, b, kind, mul(tr(truth[a]), truth[b]).m, &value, &l, &l);
        };
        add(0, 1, 1, 5);
        add(1, 2, 1, 5);
        add(3, 4, 1, 5);
        add(4, 5, 1, 5);
        add(0, 3, 2, 40);
        add(1, 4, 2, 9);  // the best cross-ring match: capture 4 anchors row 0
    }
};

TEST_F(Transform, MultiRowRealignsEachRowFromItsAnchor) {
    TwoRows t;
    Rig& rig = t.rig;
    ASSERT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
    EXPECT_EQ(rig.rowStarts[0], 1);
    EXPECT_EQ(rig.rowStarts[1], 0);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_LT(angle_between(rig.records[i].mGlobalRotation, t.truth[i]), 0.3) << i;
        EXPECT_EQ(std::memcmp(rig.records[i].mLevelledRotation.m, rig.records[i].mGlobalRotation.m,
                              sizeof(MTMMatrix3)), 0);
        int32_t q[9];
        YRN_CTMMatrixFixedPoint(q, &rig.records[i].mLevelledRotation);
        EXPECT_EQ(std::memcmp(q, rig.records[i].ai32FixedRotation, sizeof q), 0);
    }
    EXPECT_EQ(rig.ctx->pRotationScratch, nullptr);
}

TEST_F(Transform, MultiRowWithoutAnchorArrayLevelsThroughLinks) {
    TwoRows t;
    Rig& rig = t.rig;
    for (int32_t i = 0; i < 6; ++i) rig.records[i].mLevelledRotation = rot(1.0 * i);
    // Capture 4 is linked to capture 1 (link B of a height sweep); the others have no link.
    rig.records[4].ai32LinkIds[1] = 1;
    rig.records[4].amRelativeRotation[1] = rot(0, 2);
    g_calls = 0;
    g_failAt = 2;  // the scratch copy succeeds, the anchor array does not
    ASSERT_EQ(YRN_CTMCoordinateTransformRun(rig.ctx.get()), 0);
    for (int32_t i = 0; i < 6; ++i) {
        const MTMMatrix3 want = i == 4 ? mul(rot(1), rot(0, 2)) : rot(1.0 * i);
        EXPECT_LT(angle_between(rig.records[i].mLevelledRotation, want), 1e-12) << i;
    }
    EXPECT_EQ(rig.ctx->pRotationScratch, nullptr);
}

}  // namespace
