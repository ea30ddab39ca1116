// Drivers of the pairwise match: the pair rule, what the global-alignment match leaves in the
// record and hands out, pyramids without the feature level, a photo pair at a known rotation, the
// warp, BRIEF and template paths as exported calls, and the progress of the re-match run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/feature_images.h"
#include "StitchEngine/ZVT/pair_match_fixture.h"
#include "StitchEngine/ZVT/robust_match.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

#if defined(__arm__)
// Shorter frames under qemu.
constexpr int kFrameW = 640, kFrameH = 480;
#else
constexpr int kFrameW = 1280, kFrameH = 720;
#endif

TEST(PairRowTest, RulesByRingAndSweep) {
    struct Case {
        int vert, rings, rA, rB, want;
    } cases[] = {
        {1, 5, 0, 0, 0}, {1, 5, 4, 4, 0}, {1, 5, 0, 1, 1}, {1, 5, 2, 2, 1}, {1, 5, 3, 4, 1},
        {0, 7, 2, 2, 1}, {0, 7, 4, 4, 1}, {0, 7, 1, 1, 0}, {0, 7, 5, 5, 0}, {0, 7, 1, 0, 1}, {0, 7, 6, 6, 0},
        {0, 5, 2, 2, 1}, {0, 5, 3, 3, 0}, {0, 5, 1, 2, 1},  // five rings: only ring 2 is inside
    };
    for (const Case& c : cases) {
        PairContext pc(3);
        pc.ctx->bVert = c.vert;
        pc.ctx->targetRings.i32RingCount = c.rings;
        pc.infos[3].i32Ring = c.rA;
        pc.infos[4].i32Ring = c.rB;
        EXPECT_EQ(RMMPairRowTest(pc.get(), 3, 4), c.want) << c.vert << " " << c.rings << " " << c.rA << " " << c.rB;
    }
}

// Eight textured patches, one FAST corner each, on level 2 of two captures with the same view.
struct PatchPair {
    PairContext pc{3, 1000.0};
    PatchScene patches{8};
    PatchPair() {
        GreyPlane a = flat_plane(400, 300);
        const int spots[8][2] = {{40, 40}, {100, 120}, {160, 40}, {250, 120}, {310, 40}, {360, 120}, {40, 200}, {250, 260}};
        for (int i = 0; i < 8; ++i) patches.paste(a, i, spots[i][0], spots[i][1]);
        pc.set_level(1, 2, a);
        pc.set_level(2, 2, a);
        pc.infos[1].i32Ring = pc.infos[2].i32Ring = 2;
    }
};

MatchPointList sentinel_list(int n) {
    MatchPointList l{};
    l.i32Count = n;
    for (int i = 0; i < n; ++i) l.aPoints[i] = {i, 2 * i, 3 * i, 4 * i};
    return l;
}

TEST(GlobalAlignMatch, RecordKeepsItsListAndRotationAndGetsTheForeground) {
    PatchPair p;
    DRML_FrameRecord& rec = p.pc.recs[2];
    const MatchPointList before = sentinel_list(3);
    const MTMMatrix3 turned = to_mtm(Pose{3, 0, 0}.rotation());
    rec.aMatchLists[0] = before;
    rec.amRelativeRotation[0] = turned;
    rec.aMatchLists[2] = sentinel_list(5);  // the foreground list of the direction
    MatchPointList list{}, fg = sentinel_list(7);
    MTMMatrix3 R{};
    double value = -1;
    int32_t found = -1;
    EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(p.pc.get(), 1, 2, 1, &list, &fg, &R, &value, &found), 0);
    EXPECT_EQ(found, 1);
    ASSERT_EQ(list.i32Count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list.aPoints[i].xA, list.aPoints[i].xB);
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    EXPECT_LT(rotation_gap_deg(R, I), 0.05);
    EXPECT_GE(value, 0.0);
    EXPECT_EQ(fg.i32Count, 0);
    // The record: list and rotation as before, the new (empty) foreground, the match value kept.
    EXPECT_EQ(std::memcmp(&rec.aMatchLists[0], &before, sizeof before), 0);
    EXPECT_EQ(std::memcmp(&rec.amRelativeRotation[0], &turned, sizeof turned), 0);
    EXPECT_EQ(rec.aMatchLists[2].i32Count, 0);
    EXPECT_EQ(rec.afMatchValue[0], value);
    // A null foreground pointer skips only that copy; the other direction works alike.
    found = -1;
    EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(p.pc.get(), 1, 2, 0, &list, nullptr, &R, &value, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(list.i32Count, 8);
    EXPECT_EQ(rec.aMatchLists[1].i32Count, 0);
}

TEST(GlobalAlignMatch, NoOverlapIsFoundWithTheRecordsCurrentValues) {
    PatchPair p;
    // f = 1000 at level 2: B turned by 30 degrees sees A's axis 500 pixels off, past the width.
    p.pc.ctx->fFocalLength = 4000;
    p.pc.set_rotation(2, Pose{30, 0, 0}.rotation());
    DRML_FrameRecord& rec = p.pc.recs[2];
    const MTMMatrix3 turned = to_mtm(Pose{3, 0, 0}.rotation());
    rec.amRelativeRotation[0] = turned;
    rec.afMatchValue[0] = 0.25;
    MatchPointList list = sentinel_list(4);
    MTMMatrix3 R{};
    double value = -1;
    int32_t found = -1;
    YRN_RMMOneRobustMatchRun_GlobalAlign(p.pc.get(), 1, 2, 1, &list, nullptr, &R, &value, &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(list.i32Count, 0);
    EXPECT_EQ(std::memcmp(&R, &turned, sizeof R), 0);
    EXPECT_EQ(value, 0.25);
}

TEST(GlobalAlignMatch, FailuresLeaveFoundClear) {
    // Feature level below 2: no match runs.
    {
        PatchPair p;
        p.pc.ctx->i32FeatureLevel = 1;
        MatchPointList list{};
        MTMMatrix3 R{};
        double v = 0;
        int32_t found = -1;
        EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(p.pc.get(), 1, 2, 1, &list, nullptr, &R, &v, &found), 0);
        EXPECT_EQ(found, 0);
    }
    // Too few corners: the match fails, found stays clear, the outputs are still copied.
    {
        PairContext pc(3);
        pc.set_level(1, 2, flat_plane(200, 150));
        pc.set_level(2, 2, flat_plane(200, 150));
        pc.recs[2].afMatchValue[0] = 0.5;
        MatchPointList list = sentinel_list(3);
        MTMMatrix3 R{};
        double v = 0;
        int32_t found = -1;
        EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(pc.get(), 1, 2, 1, &list, nullptr, &R, &v, &found), 0);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(list.i32Count, 0);
        EXPECT_EQ(v, 0.5);
        // Null outputs: nothing happens.
        EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(pc.get(), 1, 2, 1, nullptr, nullptr, &R, &v, &found), 0);
        EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(nullptr, 1, 2, 1, &list, nullptr, &R, &v, &found), 0);
        EXPECT_EQ(found, 0);
    }
}

TEST(GlobalAlignMatch, PyramidsWithoutTheFeatureLevelReportNothingFound) {
    // A 256 x 192 frame (49,152 pixels) has two levels: its pyramid arrays hold two pointers only,
    // so reading "level 2" would run past them (the sanitizer would see it).
    PairContext pc(2);
    std::vector<QimrImage*> pa(2), pb(2);
    GreyPlane l0 = flat_plane(256, 192), l1 = flat_plane(128, 96);
    QimrImage i0 = view_of(l0), i1 = view_of(l1);
    pa = {&i0, &i1};
    pb = {&i0, &i1};
    pc.recs[1].pPyramid = pa.data();
    pc.recs[2].pPyramid = pb.data();
    pc.infos[1].i32Ring = pc.infos[2].i32Ring = 2;
    MatchPointList list = sentinel_list(2);
    pc.recs[2].aMatchLists[0] = sentinel_list(6);
    MTMMatrix3 R{};
    double v = 0;
    int32_t found = -1;
    EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(pc.get(), 1, 2, 1, &list, nullptr, &R, &v, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(list.i32Count, 6);  // the record's list, unchanged
    // A level count that claims the level while its pointer is missing is refused the same way.
    PairContext pc3(3);
    pc3.set_level(1, 1, flat_plane(200, 150));
    pc3.set_level(2, 2, flat_plane(100, 75));
    found = -1;
    EXPECT_EQ(YRN_RMMOneRobustMatchRun_GlobalAlign(pc3.get(), 1, 2, 1, &list, nullptr, &R, &v, &found), 0);
    EXPECT_EQ(found, 0);
}

// Two photo captures with priors 0.5 degrees off the truth.
struct PhotoPair {
    PhotoSweep sweep;
    PairContext pc;
    Pose pa, pb;
    Rotation ra, rb;
    int level;
    PhotoPair(SweepOptions o, Pose a, Pose b, int lvl, int levels)
        : sweep(o), pc(levels, 0), pa(a), pb(b), level(lvl) {
        if (!sweep.ok()) return;
        pc.ctx->fFocalLength = sweep.focal();
        pc.ctx->i32Width = pc.ctx->i32SecondWidth = o.width;
        pc.ctx->i32Height = pc.ctx->i32SecondHeight = o.height;
        ra = a.rotation();
        rb = b.rotation();
        for (int k : {0, 1}) {
            const Rotation& r = k ? rb : ra;
            GreyPlane g(o.width >> level, o.height >> level, 0);
            g.px = sweep.render_luma(r, level);
            pc.set_level(k + 1, level, std::move(g));
            pc.infos[k + 1].i32Ring = 2;
        }
        // Priors: A exact, B's yaw and pitch off by half a degree; offsets as the capture engine's.
        pc.set_rotation(1, ra);
        pc.set_rotation(2, Pose{b.yaw + 0.5, b.pitch - 0.5, b.roll}.rotation());
        const CaptureOffset off = sweep.offset(a, b);
        pc.ctx->aOffsets[2] = {off.dx, off.dy};
    }
    MTMMatrix3 truth() const { return to_mtm(relative_rotation(ra, rb)); }
    // Worst distance of a list's A points from where the truth sends its B points.
    double worst(const MatchPointList& l) const {
        double w = 0;
        for (int i = 0; i < l.i32Count; ++i) {
            double xa, ya;
            if (!sweep.map_point(ra, rb, l.aPoints[i].xB, l.aPoints[i].yB, level, &xa, &ya)) return 1e9;
            w = std::max(w, std::hypot(xa - l.aPoints[i].xA, ya - l.aPoints[i].yA));
        }
        return w;
    }
};

SweepOptions frames(int w, int h) {
    SweepOptions o;
    o.width = w;
    o.height = h;
    return o;
}

TEST(GlobalAlignMatch, PhotoPairRecoversTheRelativeRotation) {
    PhotoPair p(frames(kFrameW, kFrameH), Pose{0, 0.2, 0.1}, Pose{12, -0.3, 0.4}, 2, 5);
    ASSERT_TRUE(p.sweep.ok()) << p.sweep.error();
    MatchPointList list{};
    MTMMatrix3 R{};
    double v = 0;
    int32_t found = 0;
    YRN_RMMOneRobustMatchRun_GlobalAlign(p.pc.get(), 1, 2, 1, &list, nullptr, &R, &v, &found);
    EXPECT_EQ(found, 1);
    EXPECT_GE(list.i32Count, 10);
    EXPECT_LE(p.worst(list), 3.0);
    const double err = rotation_gap_deg(R, p.truth());
    RecordProperty("rotation_error_deg", std::to_string(err));
    EXPECT_LT(err, 0.15);
    // Closer than the prior, which was about 0.7 degrees off.
    MTMMatrix3 At, prior;
    YRN_MTMMatrixTranspose(&At, &p.pc.infos[1].mInputRotation);
    YRN_MTMMatrixMultiple(&prior, &At, &p.pc.infos[2].mInputRotation);
    EXPECT_GT(rotation_gap_deg(prior, p.truth()), 0.6);
}

TEST(WarpPath, RuleZeroMatchesLevelZeroInBsViewAndListsAsPointsInA) {
    // A height sweep whose two captures lie on the first ring: one warped match on level 0.
    PhotoPair p(frames(320, 240), Pose{0, 0, 0}, Pose{0.5, 9, 0.3}, 0, 1);
    ASSERT_TRUE(p.sweep.ok()) << p.sweep.error();
    p.pc.ctx->bVert = 1;
    p.pc.infos[1].i32Ring = p.pc.infos[2].i32Ring = 0;
    ASSERT_EQ(RMMPairRowTest(p.pc.get(), 1, 2), 0);
    MatchPointList list{};
    MTMMatrix3 R{};
    double v = 0;
    int32_t found = 0;
    YRN_RMMOneRobustMatchRun_GlobalAlign(p.pc.get(), 1, 2, 0, &list, nullptr, &R, &v, &found);
    EXPECT_EQ(found, 1);
    EXPECT_GE(list.i32Count, 6);
    // Found in the warped image, stored in A's pixels.
    EXPECT_LE(p.worst(list), 3.0);
    // On the first ring the refinement keeps the prior.
    MTMMatrix3 At, prior;
    YRN_MTMMatrixTranspose(&At, &p.pc.infos[1].mInputRotation);
    YRN_MTMMatrixMultiple(&prior, &At, &p.pc.infos[2].mInputRotation);
    EXPECT_LT(rotation_gap_deg(R, prior), 1e-9);
    // Directly: the same call stores the list in B's record.
    EXPECT_EQ(RMMOrbMatchPair(1, 2, 0, 0, nullptr, p.pc.get(), 1), MERR_NONE);
    EXPECT_EQ(p.pc.recs[2].aMatchLists[1].i32Count, list.i32Count);
}

TEST(BriefPath, MatchesPhotoLevelsAlsoWhenBIsSmallerThanA) {
    PhotoPair p(frames(kFrameW, kFrameH), Pose{0, 0, 0}, Pose{5, 0.3, 0}, 2, 3);
    ASSERT_TRUE(p.sweep.ok()) << p.sweep.error();
    EXPECT_EQ(RMMBriefMatchPair(1, 2, 2, 1, nullptr, p.pc.get()), MERR_NONE);
    const MatchPointList& l = p.pc.recs[2].aMatchLists[0];
    EXPECT_GE(l.i32Count, 6);
    EXPECT_LE(p.worst(l), 3.0);
    // B cut to 20 columns and 10 rows less (its top-left part, so its pixels keep their place):
    // B is described at its own size.
    GreyPlane& full = p.pc.planes[2][2];
    GreyPlane cut(full.width - 20, full.height - 10, 0);
    for (int y = 0; y < cut.height; ++y) std::memcpy(&cut.at(0, y), &full.at(0, y), size_t(cut.width));
    p.pc.set_level(2, 2, std::move(cut));
    p.pc.recs[2].aMatchLists[0].i32Count = 0;
    EXPECT_EQ(RMMBriefMatchPair(1, 2, 2, 1, nullptr, p.pc.get()), MERR_NONE);
    EXPECT_GE(l.i32Count, 6);
    EXPECT_LE(p.worst(l), 4.0);
    // A padded row pitch reads the same pixels.
    GreyPlane padded(p.pc.planes[1][2].width, p.pc.planes[1][2].height, 0, 24);
    for (int y = 0; y < padded.height; ++y)
        std::memcpy(&padded.at(0, y), &p.pc.planes[1][2].at(0, y), size_t(padded.width));
    const MatchPointList first = l;
    p.pc.set_level(1, 2, std::move(padded));
    EXPECT_EQ(RMMBriefMatchPair(1, 2, 2, 1, nullptr, p.pc.get()), MERR_NONE);
    EXPECT_EQ(std::memcmp(&l, &first, sizeof l), 0);
}

TEST(BriefPath, FailedMatchDropsTheWrapLinkOnTheMiddleRing) {
    for (int ring : {2, 1}) {
        PairContext pc(3);
        GreyImage ta = textured_image(320, 180, 11), tb = textured_image(320, 180, 12);
        GreyPlane a(320, 180, 0), b(320, 180, 0);
        a.px = ta.pixels;
        b.px = tb.pixels;
        pc.set_level(1, 2, a);
        pc.set_level(4, 2, b);
        pc.infos[4].i32Ring = ring;
        pc.recs[4].ai32LinkIds[2] = 1;
        const int32_t rc = RMMBriefMatchPair(1, 4, 2, 1, nullptr, pc.get());
        if (ring == 2) {
            EXPECT_EQ(rc, RMM_LINK_DROPPED);
            EXPECT_EQ(pc.recs[4].ai32LinkIds[2], -1);
        } else {
            EXPECT_EQ(rc, MERR_ALIGN_FAILED);
            EXPECT_EQ(pc.recs[4].ai32LinkIds[2], 1);
        }
        // Too few corners: alignment failed at once.
        pc.set_level(4, 2, flat_plane(320, 180));
        EXPECT_EQ(RMMBriefMatchPair(1, 4, 2, 1, nullptr, pc.get()), MERR_ALIGN_FAILED);
    }
}

TEST(CoarseToFine, OneRobustMatchRunRefinesOverAllLevels) {
    // Levels 0..3 of 640 x 360 frames: templates on 3, 1 and 0, BRIEF on the feature level 2.
    PhotoSweep sweep(frames(640, 360));
    ASSERT_TRUE(sweep.ok()) << sweep.error();
    PairContext pc(4, sweep.focal());
    const Rotation ra = Pose{0, 0, 0}.rotation(), rb = Pose{6, 0.3, 0}.rotation();
    for (int l = 0; l < 4; ++l) {
        for (int k : {1, 2}) {
            GreyPlane g(640 >> l, 360 >> l, 0);
            g.px = sweep.render_luma(k == 1 ? ra : rb, l);
            pc.set_level(k, l, std::move(g));
        }
    }
    pc.ctx->i32Width = pc.ctx->i32SecondWidth = 640;
    pc.set_rotation(1, ra);
    pc.set_rotation(2, Pose{6.4, 0, 0}.rotation());
    pc.infos[1].i32Ring = pc.infos[2].i32Ring = 2;
    // Positions that predict the shift for the coarsest template level.
    double xa, ya;
    const double cx = (640 >> 3) / 2.0 - 0.5, cy = (360 >> 3) / 2.0 - 0.5;
    sweep.map_point(ra, rb, cx, cy, 3, &xa, &ya);
    pc.infos[1].ai32Position[0] = int32_t(std::lround((xa - cx) * 8));
    MTMMatrix3 At, prior;
    YRN_MTMMatrixTranspose(&At, &pc.infos[1].mInputRotation);
    YRN_MTMMatrixMultiple(&prior, &At, &pc.infos[2].mInputRotation);
    pc.recs[2].amRelativeRotation[0] = prior;
    EXPECT_EQ(YRN_RMMOneRobustMatchRun(pc.get(), 1, 2, 1), MERR_NONE);
    EXPECT_GE(pc.recs[2].aMatchLists[0].i32Count, 3);
    const MTMMatrix3 truth = to_mtm(relative_rotation(ra, rb));
    const double err = rotation_gap_deg(pc.recs[2].amRelativeRotation[0], truth);
    RecordProperty("rotation_error_deg", std::to_string(err));
    EXPECT_LT(err, 0.2);
    EXPECT_EQ(YRN_RMMOneRobustMatchRun(nullptr, 1, 2, 1), MERR_INVALID_PARAM);
}

std::vector<int> g_reported;
int32_t g_abortAt = -1;
int32_t record_progress(int32_t p, void*) {
    g_reported.push_back(p);
    return p == g_abortAt ? 77 : 0;
}

TEST(CoarseToFine, RobustMatchRunReportsProgressOverBothPasses) {
    PairContext pc(3);
    pc.set_level(0, 2, flat_plane(64, 48));
    std::vector<int32_t> row0 = {0, 1}, row1 = {2, 3};
    std::vector<int32_t*> rows = {row0.data(), row1.data()};
    std::vector<int32_t> counts = {2, 2};
    pc.ctx->ppi32RowLists = rows.data();
    pc.ctx->pi32RowCounts = counts.data();
    pc.ctx->i32LastRow = 1;
    pc.ctx->i32Count = 4;
    pc.ctx->fnProgress = record_progress;
    // Every link -1: each capture is skipped but counted; T = 2 * 4 - 2 = 6 visits.
    g_reported.clear();
    g_abortAt = -1;
    EXPECT_EQ(YRN_RMMRobustMatchRun(pc.get(), 0, 2, 0, 100), MERR_NONE);
    EXPECT_EQ(g_reported, (std::vector<int>{16, 33, 50, 66, 83}));
    g_reported.clear();
    EXPECT_EQ(YRN_RMMRobustMatchRun(pc.get(), 0, 2, 10, 40), MERR_NONE);
    EXPECT_EQ(g_reported, (std::vector<int>{10, 15, 20, 25, 30, 35}));
    // The callback's first non-zero answer ends the run.
    g_reported.clear();
    g_abortAt = 50;
    EXPECT_EQ(YRN_RMMRobustMatchRun(pc.get(), 0, 2, 0, 100), 77);
    EXPECT_EQ(g_reported.size(), 3u);
    // T of zero or below: no report and no division.
    g_reported.clear();
    g_abortAt = -1;
    pc.ctx->i32Count = 1;
    EXPECT_EQ(YRN_RMMRobustMatchRun(pc.get(), 0, 2, 0, 100), MERR_NONE);
    EXPECT_TRUE(g_reported.empty());
    // A level the pyramids do not have.
    EXPECT_EQ(YRN_RMMRobustMatchRun(pc.get(), 0, 3, 0, 100), MERR_INVALID_PARAM);
}

TEST(CoarseToFine, RobustMatchRunRematchesLinkedCapturesAndClearsThePairTable) {
    // Captures 0 and 2 of one row, 2 linked to 0 (far apart in index: the feature path on the
    // feature level, found in the pair table and removed only below the feature level).
    PatchPair p;
    PairContext& pc = p.pc;
    pc.set_level(0, 2, pc.planes[1][2]);
    std::vector<int32_t> row0 = {0, 2};
    std::vector<int32_t*> rows = {row0.data()};
    std::vector<int32_t> counts = {2};
    pc.ctx->ppi32RowLists = rows.data();
    pc.ctx->pi32RowCounts = counts.data();
    pc.ctx->i32LastRow = 0;
    pc.ctx->i32Count = 2;
    pc.ctx->i32HorizontalFlag = 1;
    pc.recs[2].ai32LinkIds[0] = 0;
    pc.ctx->aFeaturePairs[0] = {0, 2};
    pc.ctx->aFeaturePairs[1] = {5, 6};
    pc.ctx->i32FeaturePairCount = 2;
    EXPECT_EQ(YRN_RMMRobustMatchRun(pc.get(), 0, 2, 0, 100), MERR_NONE);
    EXPECT_EQ(pc.recs[2].aMatchLists[0].i32Count, 8);  // BRIEF on the patches, direction 1
    EXPECT_EQ(pc.ctx->i32FeaturePairCount, 2);          // on the feature level the entry stays
}

}  // namespace
