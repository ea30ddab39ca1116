// Relations between captures with recording fakes of the coordinate transform and the brightness
// correction: the row in angle order with its ranks, the links and relative rotations of both
// sweeps (the store's pair rotation, a forced pair's Ga^T Gb), the closing pair of a full circle and
// the crop flag, the transform's failure, the release of the pyramids, and the neighbour test and
// offset sort on their own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StitchEngine/ZVT/projection_fixture.h"
#include "StitchEngine/ZVT/stage_fakes.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using Calls = std::vector<std::string>;
using proj_test::sweep_rotation;

// The rotation whose sweep angle is theta.
MTMMatrix3 at_angle(double theta, bool vert) { return sweep_rotation(vert ? theta : -theta, vert); }

MTMMatrix3 mul(const MTMMatrix3& A, const MTMMatrix3& B) {
    MTMMatrix3 D{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) D.m[3 * i + j] += A.m[3 * i + k] * B.m[3 * k + j];
    return D;
}

MTMMatrix3 transposed(const MTMMatrix3& A) {
    MTMMatrix3 D{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) D.m[3 * i + j] = A.m[3 * j + i];
    return D;
}

bool same(const MTMMatrix3& a, const MTMMatrix3& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

// The context as the stitch hands it to the relations: n aligned captures with pyramids in the work
// pool, one ring of targets, the alignment store.
struct Stitch {
    zvt_test::TestPool enginePool{1u << 20};
    zvt_test::TestPool workPool{1u << 22};
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> records = std::vector<DRML_FrameRecord>(DRML_MAX_CAPTURES);
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(DRML_MAX_CAPTURES);
    std::vector<int32_t> rowBlock = std::vector<int32_t>(DRML_MAX_CAPTURES * DRML_MAX_CAPTURES, -7);
    std::vector<int32_t*> rows = std::vector<int32_t*>(DRML_MAX_CAPTURES);
    std::vector<int32_t> rowCounts = std::vector<int32_t>(DRML_MAX_CAPTURES), rowStarts = std::vector<int32_t>(DRML_MAX_CAPTURES);
    std::vector<int32_t> ringCounts;
    std::vector<uint8_t> luma = std::vector<uint8_t>(64 * 48, 90);
    int32_t n;
    bool vert;

    Stitch(const std::vector<double>& angles, bool bVert) : n(int32_t(angles.size())), vert(bVert) {
        DRML_Context& c = *ctx;
        c.pEnginePool = enginePool.get();
        c.pWorkPool = workPool.get();
        c.pRecords = records.data();
        c.pFrameInfos = infos.data();
        rows[0] = rowBlock.data();
        c.ppi32RowLists = rows.data();
        c.pi32RowCounts = rowCounts.data();
        c.pi32RowStarts = rowStarts.data();
        c.nMaxImageCount = n;
        c.i32Count = n;
        c.i32Processed = n;
        c.i32Width = 64;
        c.i32Height = 48;
        c.fFocalLength = 60.0;
        c.bVert = bVert ? 1 : 0;
        c.i32ProjectionMode = 2;
        c.i32Surface = 2;
        c.i32PyramidLevels = 3;
        // The rings of the sweep: a width sweep's middle ring 3 holds 16 targets, a height sweep's
        // ring 2 holds 20; every capture of the engine's road lies on ring 2.
        ringCounts = bVert ? std::vector<int32_t>{4, 12, 20, 12, 4} : std::vector<int32_t>{4, 8, 12, 16, 12, 8, 4};
        c.targetRings.i32RingCount = int32_t(ringCounts.size());
        c.targetRings.i32MiddleRing = bVert ? 2 : 3;
        c.targetRings.i32MiddleCount = bVert ? 20 : 16;
        c.targetRings.pi32Counts = ringCounts.data();
        c.pAlignmentStore = YRN_GAT_CreateGlobalAlignment(workPool.get());
        for (int32_t k = 0; k < n; ++k) {
            DRML_FrameRecord& r = records[size_t(k)];
            r.mGlobalRotation = at_angle(angles[size_t(k)], bVert);
            for (int32_t& l : r.ai32LinkIds) l = -1;
            infos[size_t(k)].i32Ring = 2;
            infos[size_t(k)].i32TargetIndex = 40 + k;
            YRN_GAT_AddImageInfo(c.pAlignmentStore, nullptr, 64, 48, 60.0, k, 2, k, &r.mGlobalRotation,
                                 &r.mGlobalRotation);
            build_pyramid(r);
        }
    }
    void build_pyramid(DRML_FrameRecord& r) {
        PoolHeader* wp = workPool.get();
        auto* pyr = static_cast<QimrPyramid>(MMemAlloc_EX(wp, 3 * sizeof(QimrImage*)));
        std::memset(pyr, 0, 3 * sizeof(QimrImage*));
        ASSERT_EQ(YRN_MPL_AllocPyrMem_Y_Save_0(pyr, 64, 48, 64, 0, 2, QIMR_PAF_GRAY, wp), MERR_NONE);
        pyr[0]->ppu8Plane[0] = luma.data();
        r.pPyramid = pyr;
    }
    // A matched pair of the store (A the earlier capture); an empty list makes it a forced pair.
    void pair(int32_t a, int32_t b, const MTMMatrix3& R, bool withPoints = true) {
        MatchPointList la{}, lb{};
        if (withPoints) la.i32Count = 1;
        const double v = 1.0;
        YRN_GAT_AddMatchedFeatureList(ctx->pAlignmentStore, a, b, GAT_KIND_SAME_RING, R.m, &v, &la, &lb);
    }
    std::array<int32_t, 4> links(int32_t k) const {
        std::array<int32_t, 4> l;
        std::copy(records[size_t(k)].ai32LinkIds, records[size_t(k)].ai32LinkIds + 4, l.begin());
        return l;
    }
    std::vector<int32_t> row() const { return std::vector<int32_t>(rows[0], rows[0] + rowCounts[0]); }
    ~Stitch() {
        for (auto& r : records)
            if (r.pPyramid) {
                YRN_MPL_ReleasePyrMem_Y_Save_0(workPool.get(), r.pPyramid, 0, 2);
                MMemFree_EX(workPool.get(), r.pPyramid);
            }
        YRN_GAT_ReleaseGlobalAlignment(&ctx->pAlignmentStore);
    }
};

class CaptureRelations : public ::testing::Test {
protected:
    void SetUp() override { stage_test::reset(); }
    void TearDown() override { stage_test::reset(); }
};

TEST_F(CaptureRelations, RowInAngleOrderRanksLinksAndRotations) {
    for (bool vert : {false, true}) {
        SCOPED_TRACE(vert ? "height sweep" : "width sweep");
        stage_test::reset();
        Stitch s({0.1, -0.2, 0.0}, vert);
        for (int32_t k = 0; k < 3; ++k) s.records[size_t(k)].ai32LinkIds[vert ? 0 : 1] = 9;  // the other direction
        // Capture 2 was aligned against capture 1; capture 0 against capture 2 only by a forced pair.
        const MTMMatrix3 R12 = mul(at_angle(0.05, vert), sweep_rotation(0.01, !vert));
        s.pair(1, 2, R12);
        s.pair(2, 0, at_angle(0.3, vert), false);
        std::vector<int32_t> rowAtTransform, ranksAtTransform;
        int32_t modeAtTransform = -1;
        stage_test::hooks().transform = [&](DRML_Context* c) {
            rowAtTransform = s.row();
            for (int32_t k = 0; k < 3; ++k) ranksAtTransform.push_back(c->pFrameInfos[k].i32TargetIndex);
            modeAtTransform = c->i32ProjectionMode;
            return MERR_NONE;
        };
        std::vector<std::array<int32_t, 4>> linksAtBrightness;
        bool pyramidsAtBrightness = false;
        stage_test::hooks().brightness = [&](DRML_Context*) {
            for (int32_t k = 0; k < 3; ++k) linksAtBrightness.push_back(s.links(k));
            pyramidsAtBrightness = s.records[0].pPyramid && s.records[1].pPyramid && s.records[2].pPyramid;
            return 0;
        };
        ASSERT_EQ(YRN_SAMSetRelations(s.ctx.get()), MERR_NONE);
        EXPECT_EQ(stage_test::hooks().calls, (Calls{"transform", "brightness"}));
        EXPECT_EQ(rowAtTransform, (std::vector<int32_t>{1, 2, 0}));
        EXPECT_EQ(ranksAtTransform, (std::vector<int32_t>{2, 0, 1}));
        EXPECT_EQ(modeAtTransform, vert ? 1 : 0);
        EXPECT_EQ(s.ctx->i32HorizontalFlag, vert ? 0 : 1);
        EXPECT_EQ(s.ctx->i32VerticalFlag, vert ? 1 : 0);
        EXPECT_EQ(s.ctx->i32Surface, 1);
        EXPECT_EQ(s.ctx->i32LastRow, 0);
        EXPECT_NEAR(s.records[0].fTheta, 0.1, 1e-12);
        EXPECT_NEAR(s.records[1].fTheta, -0.2, 1e-12);
        EXPECT_NEAR(s.records[2].fTheta, 0.0, 1e-12);
        // Capture 2 follows 1, capture 0 follows 2; capture 1 starts the row. The other direction's
        // link is cleared everywhere.
        const int32_t L = vert ? 1 : 0;
        const std::array<int32_t, 4> none{-1, -1, -1, -1};
        std::array<int32_t, 4> l2 = none, l0 = none;
        l2[size_t(L)] = 1;
        l0[size_t(L)] = 2;
        ASSERT_EQ(linksAtBrightness.size(), 3u);
        EXPECT_EQ(linksAtBrightness[0], l0);
        EXPECT_EQ(linksAtBrightness[1], none);
        EXPECT_EQ(linksAtBrightness[2], l2);
        // The stored pair's own rotation; the forced pair's from the global rotations.
        EXPECT_TRUE(same(s.records[2].amRelativeRotation[L], R12));
        EXPECT_TRUE(same(s.records[0].amRelativeRotation[L],
                         mul(transposed(s.records[2].mGlobalRotation), s.records[0].mGlobalRotation)));
        // Pyramids: still there for the brightness, gone afterwards, every level given back.
        EXPECT_TRUE(pyramidsAtBrightness);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(s.records[size_t(k)].pPyramid, nullptr);
        YRN_GAT_ReleaseGlobalAlignment(&s.ctx->pAlignmentStore);
        EXPECT_TRUE(s.workPool.all_free());
        EXPECT_TRUE(s.enginePool.all_free());
    }
}

TEST_F(CaptureRelations, EqualAnglesKeepTheLowerIdFirst) {
    Stitch s({0.0, 0.0, -0.1, 0.0}, false);
    ASSERT_EQ(YRN_SAMSetRelations(s.ctx.get()), MERR_NONE);
    EXPECT_EQ(s.row(), (std::vector<int32_t>{2, 0, 1, 3}));
}

// A row as long as the middle ring closes the circle when its ends were matched: the first capture
// names the last in its wrap link and its previous link; the crop flag follows when the first lies
// on the middle ring (height sweeps).
TEST_F(CaptureRelations, ClosingPairOfAFullCircle) {
    const struct {
        bool vert;
        bool matched;
        int32_t lastRing;
        int32_t crop;  // expected flag
        bool linked;   // the row's own links are made
    } cases[] = {
        {true, true, 2, 1, true},  {false, true, 2, 0, true},   {true, false, 2, 0, true},
        {true, true, 1, 0, false}, {false, true, 3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vert << c.matched << c.lastRing);
        stage_test::reset();
        const int32_t n = c.vert ? 20 : 16;
        std::vector<double> angles(size_t(n), 0.0);
        for (int32_t k = 0; k < n; ++k) angles[size_t(k)] = -3.0 + 0.3 * k;
        Stitch s(angles, c.vert);
        s.infos[size_t(n - 1)].i32Ring = c.lastRing;
        if (c.matched) s.pair(0, n - 1, at_angle(0.3, c.vert));
        ASSERT_EQ(YRN_SAMSetRelations(s.ctx.get()), MERR_NONE);
        const int32_t L = c.vert ? 1 : 0;
        const bool closed = c.matched && c.lastRing == 2;
        EXPECT_EQ(s.records[0].ai32LinkIds[2], closed ? n - 1 : -1);
        EXPECT_EQ(s.records[0].ai32LinkIds[L], closed ? n - 1 : -1);
        EXPECT_EQ(s.ctx->i32CropFlag, c.crop);
        EXPECT_EQ(s.records[1].ai32LinkIds[L], c.linked ? 0 : -1);
        EXPECT_EQ(s.records[size_t(n - 1)].ai32LinkIds[L], c.linked && c.lastRing == 2 ? n - 2 : -1);
        EXPECT_EQ(stage_test::hooks().count("brightness"), 1u);
        EXPECT_EQ(s.records[0].pPyramid, nullptr);
    }
}

// The capture engine plans one capture more than the ring's targets (2 n + 1): a row of at least
// the middle ring's target count closes the circle, one capture short does not.
TEST_F(CaptureRelations, RowOfAtLeastTheTargetCountClosesTheCircle) {
    const struct {
        bool vert;
        int32_t n;
        bool closed;
    } cases[] = {
        {true, 19, false}, {true, 20, true}, {true, 21, true},
        {false, 15, false}, {false, 16, true}, {false, 17, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vert ? "height sweep, " : "width sweep, ") << c.n << " captures");
        stage_test::reset();
        std::vector<double> angles(size_t(c.n), 0.0);
        for (int32_t k = 0; k < c.n; ++k) angles[size_t(k)] = -3.0 + 0.3 * k;
        Stitch s(angles, c.vert);
        s.pair(0, c.n - 1, at_angle(0.3, c.vert));
        ASSERT_EQ(YRN_SAMSetRelations(s.ctx.get()), MERR_NONE);
        const int32_t L = c.vert ? 1 : 0;
        EXPECT_EQ(s.records[0].ai32LinkIds[2], c.closed ? c.n - 1 : -1);
        EXPECT_EQ(s.records[0].ai32LinkIds[L], c.closed ? c.n - 1 : -1);
        // The crop flag follows on the middle ring only: ring 2 is the height sweep's.
        EXPECT_EQ(s.ctx->i32CropFlag, c.closed && c.vert ? 1 : 0);
        for (int32_t k = 1; k < c.n; ++k) EXPECT_EQ(s.records[size_t(k)].ai32LinkIds[L], k - 1) << k;
        EXPECT_EQ(stage_test::hooks().count("brightness"), 1u);
    }
}

TEST_F(CaptureRelations, TransformFailureIsReturnedAndTheRestWaits) {
    Stitch s({0.2, 0.1}, false);
    stage_test::hooks().transform = [](DRML_Context*) { return MERR_NO_MEMORY; };
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_SAMSetRelations(s.ctx.get()), MERR_NO_MEMORY);
    EXPECT_TRUE(log.contains("wrong"));
    bool sourceLine = false;
    for (const auto& t : log.texts())
        sourceLine |= t.rfind("--- line ", 0) == 0 && t.size() > 25 && t.substr(t.size() - 25) == "StitchEngine/ZVT/ZVTAlign";
    EXPECT_TRUE(sourceLine);
    EXPECT_EQ(stage_test::hooks().calls, (Calls{"transform"}));
    EXPECT_EQ(s.row(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(s.records[0].ai32LinkIds[0], -1);
    EXPECT_NE(s.records[0].pPyramid, nullptr);
    EXPECT_NE(s.records[1].pPyramid, nullptr);
    EXPECT_EQ(YRN_SAMSetRelations(nullptr), MERR_INVALID_PARAM);
}

TEST(CaptureRelationsParts, NeighbourTest) {
    DRML_FrameInfo infos[4]{};
    const int32_t counts[3] = {4, 8, 12};
    PSMTargetPointersCircle rings{};
    rings.i32RingCount = 3;
    rings.pi32Counts = const_cast<int32_t*>(counts);
    const struct {
        int32_t ringA, indexA, ringB, indexB, enable, expect;
    } cases[] = {
        {2, 3, 2, 4, 1, 1},   {2, 4, 2, 3, 1, 1},  {2, 0, 2, 11, 1, 1},  {2, 11, 2, 0, 1, 1}, {2, 3, 2, 5, 1, 0},
        {1, 3, 2, 4, 1, 0},   {2, 3, 2, 4, 0, 0},  {1, 0, 1, 7, 1, 1},   {1, 0, 1, 11, 1, 0}, {2, 5, 2, 5, 1, 0},
    };
    for (const auto& c : cases) {
        infos[0].i32Ring = c.ringA;
        infos[0].i32TargetIndex = c.indexA;
        infos[1].i32Ring = c.ringB;
        infos[1].i32TargetIndex = c.indexB;
        EXPECT_EQ(SAMCheckPrevID(infos, rings, 1, 0, 1, c.enable), c.expect)
            << c.ringA << " " << c.indexA << " " << c.ringB << " " << c.indexB;
    }
}

TEST(CaptureRelationsParts, IdsByOffsetKeepEqualsInOrder) {
    DRML_FrameInfo infos[5]{};
    const int32_t xs[5] = {30, -10, 30, 5, -10}, ys[5] = {1, 4, 0, 3, 2};
    for (int i = 0; i < 5; ++i) {
        infos[i].ai32Position[0] = xs[i];
        infos[i].ai32Position[1] = ys[i];
    }
    std::vector<int32_t> ids{0, 1, 2, 3, 4};
    SAMSortIdsByOffset(ids.data(), infos, 5, 0);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 4, 3, 0, 2}));
    SAMSortIdsByOffset(ids.data(), infos, 5, 1);
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 0, 4, 3, 1}));
}

}  // namespace
