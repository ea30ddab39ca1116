// Per-capture global alignment with a scripted pairwise match and scripted faces: capture 0, the
// neighbour choice, forced pairs, plausibility, the estimates, faces, the foreground list, bundle
// adjustment at the ring's last capture, and the operations the engine never calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "StitchEngine/ZVT/alignment_fixture.h"
#include "StitchEngine/ZVT/stitch_stages.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zvt_face_detect.h"
#include "zvt_stitch_engine.h"

namespace {

// The canned outcome of one pairwise match. A default-constructed entry is a successful call that
// finds nothing: result 0, found 0, empty lists and the identity rotation, so a test sets just the
// fields it cares about.
struct ScriptedMatch {
    int32_t result = 0;
    int32_t found = 0;
    MatchPointList list{};
    MatchPointList foreground{};
    MTMMatrix3 rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    double value = 0;
    int32_t raisesFlag = 0;  // as the feature path's last fall-back does when it fails
};

// Input and record of the two fakes below. Matches are keyed by the ordered pair (A, B), so an
// entry for {0, 1} does not answer a call for (1, 0). Calls and dirs grow together, one element
// per match call. Faces and orients are parallel too: the detector fake indexes both by the face
// count, so orients needs at least as many elements as faces.
struct Script {
    std::map<std::pair<int32_t, int32_t>, ScriptedMatch> matches;
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::vector<int32_t> dirs;
    std::vector<HVX_FaceRect> faces;
    std::vector<int32_t> orients;
    int32_t faceResult = 0;
    int32_t faceCalls = 0;
};

// Shared by the fakes and the tests because the fakes are free functions with fixed signatures and
// have no other way to receive data. It outlives a single test, so it has to be reset before new
// cases are scripted.
Script g_script;

}  // namespace

// Stands in for the pairwise match through the linker's symbol wrapping. An unscripted pair
// returns 0 with found 0 and empty lists, and leaves rotation and value as the caller had them.
extern "C" int32_t __wrap_YRN_RMMOneRobustMatchRun_GlobalAlign(DRML_Context* ctx, int32_t A, int32_t B, int32_t dir,
                                                               MatchPointList* list, MatchPointList* fg,
                                                               MTMMatrix3* rotation, double* value, int32_t* found) {
    // Recorded before the lookup, so a pair without a script entry still counts as asked for. The
    // tests of the neighbour choice rely on this.
    g_script.calls.emplace_back(A, B);
    g_script.dirs.push_back(dir);
    *found = 0;
    // Both lists are emptied before the early return, so that a caller reusing its buffers cannot
    // see the points of the pair matched before.
    list->i32Count = 0;
    if (fg) fg->i32Count = 0;
    auto it = g_script.matches.find({A, B});
    if (it == g_script.matches.end()) return 0;
    const ScriptedMatch& m = it->second;
    // The flag is only ever raised here, never cleared, and it is raised even though the call
    // itself may return 0. Restoring it is left to the caller, which the flag test further down
    // checks.
    if (m.raisesFlag) ctx->i32AlignFailed = 1;
    *found = m.found;
    *list = m.list;
    if (fg) *fg = m.foreground;
    *rotation = m.rotation;
    *value = m.value;
    // The outputs are filled in before a scripted error is returned, so a failing entry hands back
    // its found value and lists as well.
    return m.result;
}

// Stands in for the still-image face detector. It writes into the arrays the caller attached to
// the result and makes no capacity check, so scripts must keep to a handful of faces.
extern "C" int32_t __wrap_YRN_ZVT_HVX_StillImageFaceDetection(FaceEngineWrapper*, QimrImage*, HVX_FaceResult* r,
                                                              void*, void*) {
    // Counted before the scripted failure, so a count of zero means that detection was not
    // attempted at all, not that it failed.
    ++g_script.faceCalls;
    // On a scripted failure the result structure is left untouched, including its face count.
    if (g_script.faceResult != 0) return g_script.faceResult;
    r->i32FaceNum = int32_t(g_script.faces.size());
    for (size_t i = 0; i < g_script.faces.size(); ++i) {
        r->pFaceRect[i] = g_script.faces[i];
        r->pi32FaceOrient[i] = g_script.orients[i];
    }
    return 0;
}

namespace {

using namespace align_test;

// Gives each TEST_F an empty script. SetUp runs once per test, so tests that loop over several
// cases reset the script again inside the loop.
class GlobalAlign : public ::testing::Test {
protected:
    void SetUp() override { g_script = Script{}; }
};

// Uses up the pool by taking blocks of 1 MiB, then 256 KiB, and so on down by fours to 4 bytes,
// each size until it is refused. The large sizes keep the number of calls low and the small ones
// fill the gaps. Nothing is freed, so when this returns a request for 4 bytes has just failed.
void exhaust(PoolHeader* pool) {
    for (uint32_t size = 1u << 20; size >= 4; size /= 4)
        while (MMemAlloc_EX(pool, size)) {
        }
}

// Runs the global alignment step for capture k. The engine takes the capture's index from
// i32Processed, so it has to be set before the call; captures 0 to k-1 must already be placed or
// aligned.
int32_t align(Rig& rig, int32_t k) {
    rig.ctx->i32Processed = k;
    return YRN_SAMStitchAlignOneRun_GlobalAlign(rig.ctx.get());
}

// Captures 0 .. k-1 aligned at the given global rotations, their inputs equal to them.
void place(Rig& rig, const std::vector<MTMMatrix3>& G) {
    // With global and input rotation equal, the earlier captures carry no drift. A prediction of
    // the form global * input^T * new input then reduces to the new capture's input rotation,
    // which is why the tests can compare against that input to 1e-12.
    for (size_t i = 0; i < G.size(); ++i) {
        rig.records[i].mGlobalRotation = G[i];
        rig.records[i].mInputRotation = G[i];
    }
    rig.add_infos(int32_t(G.size()));
}

// Looks up a stored pair by its ids in the given order, the earlier capture first, and returns
// nullptr when there is none. The pointer refers to the store's own data.
const GAT_MatchedPair* pair_of(Rig& rig, int32_t a, int32_t b) {
    GAT_Handle* h = rig.ctx->pAlignmentStore;
    for (int32_t i = 0; i < YRN_GAT_GetNumOfMatchedPairs(h); ++i) {
        const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(h, i);
        if (p->i32IdA == a && p->i32IdB == b) return p;
    }
    return nullptr;
}

// Capture 0 anchors the panorama. Each field is first given a wrong value, so the checks show that
// the run wrote it and did not merely find it right.
TEST_F(GlobalAlign, CaptureZeroTakesIdentitiesAndClearsFlags) {
    Rig rig(false, 320, 240, 300.0);
    rig.records[0].mGlobalRotation = rot(5, 1, 2);
    rig.records[0].mForegroundRotation = rot(-3);
    rig.ctx->i32AlignFailed = 1;
    rig.ctx->i32BundleAdjusted = 1;
    rig.ctx->projectWeights.i32Count = 3;
    // Ring 3 is replaced by 2 while target index 6 is kept. Both values are then expected in the
    // infos array and in the store's entry for the capture.
    rig.infos[0].i32Ring = 3;
    rig.infos[0].i32TargetIndex = 6;
    ASSERT_EQ(align(rig, 0), 0);
    const MTMMatrix3 id = rot(0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rig.records[0].mGlobalRotation.m[i], id.m[i]);
        EXPECT_EQ(rig.records[0].mForegroundRotation.m[i], id.m[i]);
    }
    EXPECT_EQ(rig.ctx->i32AlignFailed, 0);
    EXPECT_EQ(rig.ctx->i32BundleAdjusted, 0);
    EXPECT_EQ(rig.ctx->projectWeights.i32Count, 0);
    EXPECT_EQ(rig.infos[0].i32Ring, 2);
    EXPECT_EQ(rig.infos[0].i32TargetIndex, 6);
    // There is no earlier capture to compare with, so neither a match call nor a stored pair is
    // expected.
    EXPECT_TRUE(g_script.calls.empty());
    EXPECT_EQ(YRN_GAT_GetNumOfMatchedPairs(rig.ctx->pAlignmentStore), 0);
    GAT_ImageInfo* info = YRN_GAT_GetImageInfoFromId(rig.ctx->pAlignmentStore, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->i32Ring, 2);
    EXPECT_EQ(info->i32IndexInRing, 6);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(info->mGlobalRotation.m[i], id.m[i]);
}

TEST_F(GlobalAlign, NoCandidateGivesForcedPairWithPreviousAndFlagClear) {
    // f sin(40 deg) = 643 > W: capture 0 is a frame width away.
    Rig rig(false, 640, 480, 1000.0);
    place(rig, {rot(0)});
    rig.records[1].mInputRotation = rot(40);
    ASSERT_EQ(align(rig, 1), 0);
    // No match is even tried, and this is what keeps the flag clear: having no neighbour in reach
    // is not a failed alignment. Compare the next test, where neighbours are tried without success
    // and the flag is set.
    EXPECT_TRUE(g_script.calls.empty());
    EXPECT_EQ(rig.ctx->i32AlignFailed, 0);
    const GAT_MatchedPair* p = pair_of(rig, 0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->i32Kind, 1);
    // A forced pair links the two captures in the store but carries no point matches.
    EXPECT_EQ(p->pListA->i32Count, 0);
    // Without points the rotation comes from the inputs. Capture 0 has no drift, so the result is
    // the 40-degree input itself.
    EXPECT_LT(angle_between(rig.records[1].mGlobalRotation, rot(40)), 1e-12);
}

// Captures 0 and 2 lie on one side of capture 4, at 0.3 and 0.1 rad, and captures 1 and 3 on the
// other, at 0.2 and 0.05. The nearest on each side are therefore 2 and 3, and the farther two must
// not be asked for.
TEST_F(GlobalAlign, NeighboursAreNearestOnEachSide) {
    Rig rig(false, 640, 480, 1000.0);
    // Yaws whose sweep angles lie d away from capture 4's.
    const double s = YRN_CalTheta(rot(1).m, 1000.0, 0) > 0 ? 1.0 : -1.0;
    // In radians, as are the offsets in d; rot takes degrees, hence the conversion. The sign s,
    // read from a 1-degree yaw, makes the offsets come out as +d in sweep angle whichever way the
    // angle counts.
    const double ak = 0.5;
    const double d[4] = {0.3, -0.2, 0.1, -0.05};
    std::vector<MTMMatrix3> G;
    for (double di : d) G.push_back(rot((ak + s * di) * 180 / M_PI));
    place(rig, G);
    rig.records[4].mInputRotation = rot(ak * 180 / M_PI);
    ASSERT_EQ(align(rig, 4), 0);
    ASSERT_EQ(g_script.calls.size(), 2u);
    EXPECT_EQ(g_script.calls[0], std::make_pair(2, 4));
    EXPECT_EQ(g_script.calls[1], std::make_pair(3, 4));
    // A rig built with false sweeps sideways and passes direction 1; the height sweep further down
    // passes 0.
    EXPECT_EQ(g_script.dirs[0], 1);
    // Nothing matched: the flag is set and a forced pair with capture 3 stored.
    EXPECT_EQ(rig.ctx->i32AlignFailed, 1);
    EXPECT_NE(pair_of(rig, 3, 4), nullptr);
}

// The input is 9 degrees and the matched points say 10. The result must lie within 0.15 degrees of
// the points' rotation, which the input, a full degree away, could not meet.
TEST_F(GlobalAlign, AcceptedMatchReEstimatesTheRotation) {
    Rig rig(false, 640, 480, 1000.0);
    place(rig, {rot(0)});
    const MTMMatrix3 truth = rot(10, 0.4, -0.3);
    rig.records[1].mInputRotation = rot(9);  // the offsets' rotation is a degree off
    ScriptedMatch& m = g_script.matches[{0, 1}];
    m.found = 1;
    m.list = rig.true_points(rot(0), truth);
    m.rotation = truth;
    m.value = 7.5;
    // Guards the setup: the two views have to overlap enough to supply points, or the checks below
    // would say nothing about the estimate.
    ASSERT_GE(m.list.i32Count, 10);
    ASSERT_EQ(align(rig, 1), 0);
    EXPECT_EQ(rig.ctx->i32AlignFailed, 0);
    const GAT_MatchedPair* p = pair_of(rig, 0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pListA->i32Count, m.list.i32Count);
    EXPECT_LT(angle_between(rig.records[1].mGlobalRotation, truth), 0.15);
    GAT_ImageInfo* info = YRN_GAT_GetImageInfoFromId(rig.ctx->pAlignmentStore, 1);
    // Compared byte for byte, because the store and the capture's record must hold the same
    // rotation and not two separately rounded ones.
    EXPECT_EQ(std::memcmp(info->mGlobalRotation.m, rig.records[1].mGlobalRotation.m, sizeof info->mGlobalRotation.m), 0);
    EXPECT_EQ(info->aEntries[0].fMatchValue, 7.5);
}

// A match that is found but contradicts the inputs must be treated like no match: its points are
// dropped, a forced pair takes its place and the rotation falls back to the input.
TEST_F(GlobalAlign, FailedPlausibilitySetsTheFlag) {
    Rig rig(false, 640, 480, 1000.0);
    place(rig, {rot(0)});
    rig.records[1].mInputRotation = rot(10);
    ScriptedMatch& m = g_script.matches[{0, 1}];
    m.found = 1;
    const MTMMatrix3 rolled = rot(10, 0, 40);  // a 40-degree roll the offsets do not show
    m.list = rig.true_points(rot(0), rolled);
    m.rotation = rolled;
    // Asked directly first, so that a failure below points at the handling of a rejected match and
    // not at the plausibility rule.
    ASSERT_EQ(GATCheckRelativeRotation(rig.ctx.get(), rolled.m, 0, 1), 0);
    ASSERT_EQ(align(rig, 1), 0);
    EXPECT_EQ(rig.ctx->i32AlignFailed, 1);
    const GAT_MatchedPair* p = pair_of(rig, 0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pListA->i32Count, 0);  // the forced pair, not the match
    EXPECT_LT(angle_between(rig.records[1].mGlobalRotation, rot(10)), 1e-12);
}

TEST_F(GlobalAlign, AdjacentMiddleRingPairIsForcedWithoutFlag) {
    // In a height sweep ring 2 is the middle ring: neighbours one target apart are kept even unmatched.
    Rig rig(true, 640, 480, 1000.0);
    place(rig, {rot(0)});
    rig.records[1].mInputRotation = rot(0, 10);
    ASSERT_EQ(align(rig, 1), 0);
    // The bounds-checked access also shows that a match was tried: with no recorded call, at()
    // throws. The forced pair thus follows an unsuccessful match, and still the flag stays clear.
    EXPECT_EQ(g_script.dirs.at(0), 0);
    EXPECT_EQ(rig.ctx->i32AlignFailed, 0);
    EXPECT_NE(pair_of(rig, 0, 1), nullptr);
}

TEST_F(GlobalAlign, FailedMatchIsReturned) {
    Rig rig(false, 640, 480, 1000.0);
    place(rig, {rot(0)});
    rig.records[1].mInputRotation = rot(10);
    // An error code is different from finding nothing. Found 0 with result 0 lets the run go on
    // with a forced pair, while a nonzero result ends it and is passed up to the caller.
    g_script.matches[{0, 1}].result = MERR_NO_MEMORY;
    zvt_test::LogCapture log;
    EXPECT_EQ(align(rig, 1), MERR_NO_MEMORY);
    EXPECT_TRUE(log.contains("RMMOneRobustMatchRun_GlobalAlign() return 4"));
}

// The first two faces share one rectangle and differ only in orientation. At 90 degrees the
// 100-pixel height loses 5 pixels at each end, 10..110 becoming 15..105; upright it keeps 10..110.
// The last face is just 4 pixels wide and has its top moved by the same 5, so the width does not
// enter.
TEST_F(GlobalAlign, SidewaysFacesTrimmedAndAllFacesClamped) {
    Rig rig(false, 320, 240, 300.0);
    g_script.faces = {{20, 10, 60, 110}, {20, 10, 60, 110}, {-5, -3, 400, 300}, {1, 10, 5, 110}};
    g_script.orients = {HVX_ORIENT_90, HVX_ORIENT_0, HVX_ORIENT_180, HVX_ORIENT_300};
    ASSERT_EQ(align(rig, 0), 0);
    const HVX_FaceResult* r = rig.records[0].pFaceResult;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->i32FaceNum, 4);
    EXPECT_EQ(r->pFaceRect[0].top, 15);
    EXPECT_EQ(r->pFaceRect[0].bottom, 105);
    EXPECT_EQ(r->pFaceRect[1].top, 10);
    EXPECT_EQ(r->pFaceRect[1].bottom, 110);
    // The third rectangle sticks out on all four sides and is cut to the 320x240 frame. Its top
    // ends at exactly 0, so a face at 180 degrees is clamped but not trimmed.
    EXPECT_EQ(r->pFaceRect[2].left, 0);
    EXPECT_EQ(r->pFaceRect[2].top, 0);
    EXPECT_EQ(r->pFaceRect[2].right, 320);
    EXPECT_EQ(r->pFaceRect[2].bottom, 240);
    EXPECT_EQ(r->pFaceRect[3].top, 15);
    // The remaining orientations, run again on capture 0 of the same rig. Only 30 degrees still
    // counts as upright and keeps its top at 10; 60, 120, 240 and 270 are trimmed to 15.
    for (int o : {HVX_ORIENT_60, HVX_ORIENT_120, HVX_ORIENT_270, HVX_ORIENT_240, HVX_ORIENT_30}) {
        g_script.faces = {{0, 10, 10, 110}};
        g_script.orients = {o};
        ASSERT_EQ(align(rig, 0), 0);
        EXPECT_EQ(rig.records[0].pFaceResult->pFaceRect[0].top, o == HVX_ORIENT_30 ? 10 : 15) << o;
    }
}

// Faces are optional input to the alignment, so a detector error leaves a log line and the run
// still returns 0.
TEST_F(GlobalAlign, FailedDetectionIsLoggedAndTheRunGoesOn) {
    Rig rig(false, 320, 240, 300.0);
    g_script.faceResult = MERR_INVALID_PARAM;
    zvt_test::LogCapture log;
    EXPECT_EQ(align(rig, 0), 0);
    EXPECT_TRUE(log.contains("fd fails"));
}

TEST_F(GlobalAlign, NoRoomForTheFaceResultSkipsDetection) {
    // A full pool: the face result and the store both fail.
    Rig rig(false, 320, 240, 300.0);
    // Done after the rig is built, so that the rig's own allocations succeed and only those made
    // during the run are refused.
    exhaust(rig.pool.get());
    zvt_test::LogCapture log;
    EXPECT_EQ(align(rig, 0), MERR_NO_MEMORY);
    // Detection needs the result buffer to write into, so it must not be called when that buffer
    // could not be allocated.
    EXPECT_EQ(g_script.faceCalls, 0);
    EXPECT_EQ(rig.records[0].pFaceResult, nullptr);
    EXPECT_TRUE(log.contains("fails"));
}

// The limit is 30 degrees, whose sine is 0.5. The tested term c is that sine: 0.49999 passes,
// exactly 0.5 fails, and the sign makes no difference.
TEST(GlobalAlignChecks, TiltLimit) {
    struct Case {
        double c;
        int32_t vert;
        int32_t want;
    };
    for (const Case& t : {Case{0.49999, 1, 1}, Case{0.5, 1, 0}, Case{-0.49999, 1, 1}, Case{-0.5, 1, 0},
                          Case{0.49999, 0, 1}, Case{0.5, 0, 0}}) {
        // The cosine that completes the tested column to length 1. In row-major order the tested
        // column is (c, s, 0) in Rv and (s, c, 0) in Rh; the other entries are fillers, and
        // neither matrix is a full rotation.
        const double s = std::sqrt(1 - t.c * t.c);
        // Column 1 (vert) or column 0 holds the tested term with unit length.
        const double Rv[9] = {0, t.c, 0, 0, s, 0, 1, 0, 0};
        const double Rh[9] = {s, 0, 0, t.c, 0, 0, 0, 1, 0};
        EXPECT_EQ(GAT_CheckRotationMX_angle(t.vert ? Rv : Rh, t.vert, 30.0), t.want) << t.c << " " << t.vert;
    }
    // Scale does not matter: the term is read relative to its column.
    const double R2[9] = {0, 0.99998, 0, 0, 2 * std::sqrt(1 - 0.49999 * 0.49999), 0, 1, 0, 0};
    // Column 1 is (0.99998, 2 * sqrt(1 - 0.49999^2), 0), of length 2, so the ratio is 0.49999 and
    // passes. Compared unscaled with 0.5, the term would be refused.
    EXPECT_EQ(GAT_CheckRotationMX_angle(R2, 1, 30.0), 1);
    // A null matrix is answered with 0, the same as a tilt over the limit.
    EXPECT_EQ(GAT_CheckRotationMX_angle(nullptr, 1, 30.0), 0);
}

// Exact equality is intended: for both sweep directions the result must be the very value
// YRN_CalTheta gives, whatever is passed as the second argument, here 99.
TEST(GlobalAlignChecks, RotatedCenterAngleIsTheSweepAngle) {
    const MTMMatrix3 r = rot(17, 4, 2);
    for (int32_t vert : {0, 1}) EXPECT_EQ(GATRotatedCenterAngle(r.m, 99, 800.0, vert), YRN_CalTheta(r.m, 800.0, vert));
}

// The trigger fires at one capture only, the twentieth of ring 2. With all captures in ring 2 that
// is index 19; neither 18 nor 20 fires, and in a sideways sweep none does.
TEST(GlobalAlignChecks, RingTriggerOnlyWhereRingTwoIsTheMiddle) {
    Rig vert(true, 640, 480, 1000.0), horz(false, 640, 480, 1000.0);
    for (int32_t k = 0; k < 22; ++k) {
        EXPECT_EQ(GATCountRingImages(k, vert.ctx.get()), k == 19 ? 1 : 0) << k;
        EXPECT_EQ(GATCountRingImages(k, horz.ctx.get()), 0) << k;
    }
    // Moving capture 19 out of ring 2 leaves 19 ring-2 captures up to that point, so the trigger
    // shifts by one. It follows the ring count, not the capture index.
    vert.infos[19].i32Ring = 1;  // the twentieth ring-2 capture is then capture 20
    EXPECT_EQ(GATCountRingImages(19, vert.ctx.get()), 0);
    EXPECT_EQ(GATCountRingImages(20, vert.ctx.get()), 1);
    // Zero means no bundle adjustment at this capture. At the trigger the answer is nonzero in
    // both cases below: 20 with i32Count at 25, and 1 with it at 0.
    EXPECT_EQ(GAT_PrepareForBundleAdjust(0, 19, vert.ctx.get()), 0);
    vert.ctx->i32Count = 25;
    EXPECT_EQ(GAT_PrepareForBundleAdjust(0, 20, vert.ctx.get()), 20);
    vert.ctx->i32Count = 0;
    EXPECT_EQ(GAT_PrepareForBundleAdjust(0, 20, vert.ctx.get()), 1);
}

TEST(GlobalAlignChecks, PlausibilityBySweep) {
    Rig rig(false, 640, 480, 1000.0);
    rig.records[1].mInputRotation = rot(10);
    // The pair's rotation agrees with the inputs.
    EXPECT_EQ(GATCheckRelativeRotation(rig.ctx.get(), rot(10).m, 0, 1), 1);
    // 6 degrees of pitch move the axis 105 px > 480 / 5 across the sweep.
    EXPECT_EQ(GATCheckRelativeRotation(rig.ctx.get(), rot(10, 6).m, 0, 1), 0);
    // 5 degrees move the axis by about 87 px, just under the limit of 480 / 5 = 96, so this and
    // the line above bracket the limit.
    EXPECT_EQ(GATCheckRelativeRotation(rig.ctx.get(), rot(10, 5).m, 0, 1), 1);
    // A ring next to the middle one adds the 30-degree tilt test of RA * R.
    for (double roll : {31.0, 20.0}) {
        // Both inputs get the same roll, so their relative rotation stays the plain 10-degree yaw
        // that is passed in. The sweep test is satisfied by construction and only the tilt test
        // can decide.
        rig.records[0].mInputRotation = rot(0, 0, roll);
        rig.records[1].mInputRotation = mul(rot(0, 0, roll), rot(10));
        rig.infos[1].i32Ring = 3;  // the middle ring itself
        // The middle ring skips the tilt test, so even 31 degrees of roll passes. In rings 2 and 4
        // the same inputs pass at 20 degrees and fail at 31.
        EXPECT_EQ(GATCheckRelativeRotation(rig.ctx.get(), rot(10).m, 0, 1), 1) << roll;
        for (int32_t ring : {2, 4}) {
            rig.infos[1].i32Ring = ring;
            EXPECT_EQ(GATCheckRelativeRotation(rig.ctx.get(), rot(10).m, 0, 1), roll < 30 ? 1 : 0) << roll;
        }
    }
}

TEST_F(GlobalAlign, ForegroundJoinsTheWeightsListUnlessOneSided) {
    for (int32_t oneSided : {0, 1}) {
        // The fixture's reset ran only once, before the first case; without this the second case
        // would start with the first one's calls and matches.
        g_script = Script{};
        Rig rig(true, 640, 480, 1000.0);
        rig.ctx->bOneSided = oneSided;
        place(rig, {rot(0)});
        const MTMMatrix3 truth = rot(0, 12);
        rig.records[1].mInputRotation = truth;
        ScriptedMatch& m = g_script.matches[{0, 1}];
        m.found = 1;
        m.list = rig.true_points(rot(0), truth);
        // Half a degree off across the sweep is about 9 px at focal length 1000, far below the
        // limit of 640 / 5 = 128, so the foreground is close enough to be listed.
        m.foreground = rig.true_points(rot(0), rot(0.5, 12.3));
        m.rotation = truth;
        ASSERT_EQ(align(rig, 1), 0);
        // The foreground rotation is estimated in both cases; bOneSided only decides whether the
        // capture joins the list.
        EXPECT_LT(angle_between(rig.records[1].mForegroundRotation, rot(0.5, 12.3)), 0.2);
        EXPECT_EQ(rig.ctx->projectWeights.i32Count, oneSided ? 0 : 1);
        if (!oneSided) {
            // The list holds capture indices, here that of capture 1.
            EXPECT_EQ(rig.weightIds[0], 1);
        }
    }
}

// Counterpart to the two-sided case above: the setup differs mainly in the foreground's 8-degree
// yaw, so it is the distance across the sweep that keeps the capture off the list.
TEST_F(GlobalAlign, ForegroundFarFromTheGlobalRotationStaysOut) {
    Rig rig(true, 640, 480, 1000.0);
    place(rig, {rot(0)});
    const MTMMatrix3 truth = rot(0, 12);
    rig.records[1].mInputRotation = truth;
    ScriptedMatch& m = g_script.matches[{0, 1}];
    m.found = 1;
    m.list = rig.true_points(rot(0), truth);
    m.foreground = rig.true_points(rot(0), rot(8, 12));  // 140 px across the sweep > 640 / 5
    m.rotation = truth;
    ASSERT_EQ(align(rig, 1), 0);
    EXPECT_EQ(rig.ctx->projectWeights.i32Count, 0);
}

// A full turn of 20 captures at 18 degrees, each matched with the one before; with `closed` the last
// capture is also matched with capture 0.
void script_turn(Rig& rig, bool closed) {
    rig.ctx->i32Processed = 0;
    for (int32_t k = 0; k < 20; ++k) {
        rig.records[k].mInputRotation = rot(0, 18.0 * k);
        if (k > 0) {
            const MTMMatrix3 truth = rot(0, 18.0 * k);
            ScriptedMatch& m = g_script.matches[{k - 1, k}];
            m.found = 1;
            m.list = rig.true_points(rot(0, 18.0 * (k - 1)), truth);
            // A match's rotation is relative, the transpose of A's rotation times B's. Here that
            // is always an 18-degree pitch, whatever k is.
            m.rotation = mul(tr(rot(0, 18.0 * (k - 1))), truth);
        }
    }
    if (!closed) return;
    // The pair that closes the ring: capture 19 at 342 degrees is 18 degrees short of capture 0. A
    // is the identity here, so the relative rotation equals B's own and needs no transpose.
    ScriptedMatch& m = g_script.matches[{0, 19}];
    m.found = 1;
    m.list = rig.true_points(rot(0), rot(0, 18.0 * 19));
    m.rotation = rot(0, 18.0 * 19);
}

TEST_F(GlobalAlign, BundleAdjustmentAtTheRingsLastCapture) {
    Rig rig(true, 640, 480, 1000.0);
    script_turn(rig, true);
    // Changed only after the points were generated at 1000, so points and focal length disagree
    // and the adjustment has something to correct.
    rig.ctx->fFocalLength = 1012.0;  // bundle adjustment pulls it back
    for (int32_t k = 0; k < 20; ++k) {
        ASSERT_EQ(align(rig, k), 0) << k;
        // Capture 19 is the twentieth of ring 2, which is the trigger. Before it the adjustment
        // must not run, even though every pair so far has points.
        EXPECT_EQ(rig.ctx->i32BundleAdjusted, k == 19 ? 1 : 0) << k;
        EXPECT_EQ(rig.ctx->i32AlignFailed, 0) << k;
    }
    // Only the adjacent captures are matched: a capture half a turn away looks the other way, and
    // the neighbours across the angle seam keep their sides.
    for (const auto& c : g_script.calls) EXPECT_TRUE(c.second - c.first == 1 || (c.first == 0 && c.second == 19))
        << c.first << " " << c.second;
    // Capture 0 and capture 19 are neighbours only across the angle seam. The closing pair must be
    // asked for, and only once.
    EXPECT_EQ(std::count(g_script.calls.begin(), g_script.calls.end(), std::make_pair(0, 19)), 1);
    GAT_ImageInfo* info0 = YRN_GAT_GetImageInfoFromId(rig.ctx->pAlignmentStore, 0);
    // After the adjustment the context takes its focal length from capture 0's entry in the store.
    EXPECT_EQ(rig.ctx->fFocalLength, info0->fFocal);
    for (int32_t k = 0; k < 20; ++k) {
        GAT_ImageInfo* gi = YRN_GAT_GetImageInfoFromId(rig.ctx->pAlignmentStore, k);
        // The adjustment may move any capture of the ring, so all twenty records are compared with
        // the store, not just the last one.
        EXPECT_EQ(std::memcmp(gi->mGlobalRotation.m, rig.records[k].mGlobalRotation.m, sizeof gi->mGlobalRotation.m), 0);
    }
    EXPECT_EQ(rig.ctx->i32AlignFailed, 0);
}

TEST_F(GlobalAlign, NoBundleAdjustmentWithoutTheClosingPair) {
    Rig rig(true, 640, 480, 1000.0);
    script_turn(rig, false);  // capture 19 meets capture 0 but finds nothing: a forced pair, no points
    rig.ctx->fFocalLength = 1012.0;
    // Capture 19 is held back so that the state just before the trigger can be saved and compared.
    for (int32_t k = 0; k < 19; ++k) ASSERT_EQ(align(rig, k), 0) << k;
    std::vector<MTMMatrix3> before(19);
    for (int32_t k = 0; k < 19; ++k) before[k] = rig.records[k].mGlobalRotation;
    ASSERT_EQ(align(rig, 19), 0);
    EXPECT_EQ(std::count(g_script.calls.begin(), g_script.calls.end(), std::make_pair(0, 19)), 1);
    // The closing pair is in the store, but with no points. Having the pair is therefore not
    // enough for the adjustment to run; it must carry matches.
    const GAT_MatchedPair* closing = pair_of(rig, 0, 19);
    ASSERT_NE(closing, nullptr);
    EXPECT_EQ(closing->pListA->i32Count, 0);
    EXPECT_EQ(rig.ctx->i32BundleAdjusted, 0);
    // Still the altered value, exactly: together with the unchanged rotations below it shows that
    // a skipped adjustment touches nothing.
    EXPECT_EQ(rig.ctx->fFocalLength, 1012.0);
    for (int32_t k = 0; k < 19; ++k)
        EXPECT_EQ(std::memcmp(before[k].m, rig.records[k].mGlobalRotation.m, sizeof before[k].m), 0) << k;
    // The match with capture 18 succeeded, so one neighbour took the capture and the unmatched
    // closing pair does not count as a failure.
    EXPECT_EQ(rig.ctx->i32AlignFailed, 0);
}

// The last fall-back of a failed pair raises the flag; the capture's run keeps it only when no
// neighbour took the capture, and never clears a flag an earlier capture left.
TEST_F(GlobalAlign, AlignFailedFlagOnlyWhenNoNeighbourTakesTheCapture) {
    struct Case {
        bool otherFound;
        int32_t flagBefore;
        int32_t flagAfter;
    };
    // In order: the flag raised by the failing pair is dropped because capture 1 matched; a flag
    // already set survives that same success; with no match on either side the raised flag stays.
    const Case cases[] = {{true, 0, 0}, {true, 1, 1}, {false, 0, 1}};
    for (const Case& c : cases) {
        g_script = Script{};
        Rig rig(false, 640, 480, 1000.0);
        place(rig, {rot(0), rot(10), rot(20)});
        // Capture 3 at 15 degrees: its neighbours are captures 1 and 2, one on either side.
        rig.records[3].mInputRotation = rot(15);
        // Found stays 0 and the result stays 0, so the pair fails quietly and the flag is its only
        // trace.
        ScriptedMatch& failing = g_script.matches[{2, 3}];
        failing.raisesFlag = 1;
        if (c.otherFound) {
            ScriptedMatch& m = g_script.matches[{1, 3}];
            m.found = 1;
            m.list = rig.true_points(rot(10), rot(15));
            m.rotation = mul(tr(rot(10)), rot(15));
        }
        // Set right before the run, as the state an earlier capture would have left behind.
        rig.ctx->i32AlignFailed = c.flagBefore;
        ASSERT_EQ(align(rig, 3), 0);
        // Both neighbours must be tried whatever the first one gives; otherwise the outcome would
        // depend on the order in which they are asked.
        ASSERT_EQ(g_script.calls.size(), 2u);
        EXPECT_EQ(std::count(g_script.calls.begin(), g_script.calls.end(), std::make_pair(2, 3)), 1);
        EXPECT_EQ(std::count(g_script.calls.begin(), g_script.calls.end(), std::make_pair(1, 3)), 1);
        EXPECT_EQ(rig.ctx->i32AlignFailed, c.flagAfter) << c.otherFound << " " << c.flagBefore;
    }
}

TEST_F(GlobalAlign, EstimatesReadTheStoreAndAnswerZeroWithoutData) {
    Rig rig(false, 640, 480, 1000.0);
    // The nines are markers. They are still there at the end, so none of the calls that answer 0
    // wrote to the output.
    double out[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_GAT_CalcGloableRotation(nullptr, 0, out, 0), 0);
    EXPECT_TRUE(log.contains("Null pointer!"));
    place(rig, {rot(0), rot(10)});
    EXPECT_EQ(YRN_GAT_CalcGloableRotation(rig.store(), 1, out, 0), 0);  // no entries
    EXPECT_EQ(YRN_GAT_CalcGloableRotation(rig.store(), 7, out, 0), 0);  // no such capture
    EXPECT_EQ(GAT_CalcGloableRotationForeGround(rig.store(), 1, out, 0), 0);
    EXPECT_EQ(out[0], 9);
}

// Covers the two ways to an estimate: fitting the stored matches of the selected rings, or, when
// none qualify, chaining from a reference capture.
TEST_F(GlobalAlign, PartialEstimateBySelection) {
    Rig rig(false, 640, 480, 1000.0);
    place(rig, {rot(0), rot(10), rot(20)});
    rig.infos[0].i32Ring = 3;
    rig.infos[1].i32Ring = 2;
    rig.infos[2].i32Ring = 2;
    // The points say 10.5 degrees while capture 1 is placed at 10, so a fitted result can be told
    // from one merely copied or chained.
    const MatchPointList l = rig.true_points(rot(0), rot(10.5));
    YRN_GAT_AddMatchedFeatureList(rig.store(), 0, 1, GAT_KIND_CROSS_RING, mul(tr(rot(0)), rot(10.5)).m, nullptr,
                                  &l, &l);
    double rotations[3][9];
    for (int i = 0; i < 3; ++i) std::memcpy(rotations[i], rig.records[i].mGlobalRotation.m, sizeof rotations[i]);
    // Deliberately different from the 10 degrees stored for reference capture 1, so that the chain
    // shows in the result.
    const MTMMatrix3 ref = rot(3);
    double out[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Capture 2 has no entries: reference * rotations[ref]^T * rotations[2].
    ASSERT_EQ(YRN_GAT_CalcGloableRotation_PartialImg(rig.store(), rig.infos.data(), rotations, 2, out, 0, 1, ref.m, 1), 1);
    // All yaws about one axis, so the angles add up: 3 - 10 + 20 = 13 degrees.
    const MTMMatrix3 want = mul(mul(ref, tr(rot(10))), rot(20));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], want.m[i], 1e-12);
    // No reference either: nothing written.
    double untouched[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(YRN_GAT_CalcGloableRotation_PartialImg(rig.store(), rig.infos.data(), rotations, 2, untouched, 0, 1,
                                                     nullptr, -1),
              0);
    EXPECT_EQ(untouched[0], 9);
    // Capture 1 toward the higher ring: the match with capture 0 is fitted.
    ASSERT_EQ(YRN_GAT_CalcGloableRotation_PartialImg(rig.store(), rig.infos.data(), rotations, 1, out, 0, 1, ref.m, -1), 1);
    MTMMatrix3 got;
    std::memcpy(got.m, out, sizeof got.m);
    // The chain through capture 1 would give 3 - 10 + 10 = 3 degrees, so a result near 10.5 can
    // only come from the fitted match.
    EXPECT_LT(angle_between(got, rot(10.5)), 0.15);
    // Toward the lower rings nothing is chosen: the reference chain.
    ASSERT_EQ(YRN_GAT_CalcGloableRotation_PartialImg(rig.store(), rig.infos.data(), rotations, 1, out, 0, 2, ref.m, 2), 1);
    // Now capture 2 is the reference: 3 - 20 + 10 = -7 degrees. The stored match with capture 0
    // exists but lies in the higher ring, so this selection ignores it.
    const MTMMatrix3 want2 = mul(mul(ref, tr(rot(20))), rot(10));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], want2.m[i], 1e-12);
}

TEST(GlobalAlignChecks, ModifyWeighsThePredictions) {
    Rig rig(false, 640, 480, 1000.0);
    for (int32_t j = 0; j < 4; ++j) {
        rig.records[j].mInputRotation = rot(10.0 * j);
        // Drifts of 0, 0.2 and 0.4 degrees make the predictions for capture 3 about 30, 30.2 and
        // 30.4. With equal drifts they would coincide and wrong weights would go unnoticed.
        rig.records[j].mGlobalRotation = rot(10.0 * j + 0.2 * j);  // each with its own drift
    }
    const int32_t first[1] = {0}, second[1] = {1};
    // The first list holds capture 0 and the second capture 1. Capture 2, the one just before, is
    // in neither list and still contributes, with the largest weight.
    GAT_ModifyMXFASTFAIL(rig.ctx.get(), 3, first, 1, second, 1);
    // Carries capture j's drift over to capture 3: j's global rotation times the transpose of its
    // input, times capture 3's input. Capture 3's global rotation is not read, so the values stay
    // valid after each call overwrites it.
    auto pred = [&](int32_t j) {
        return mul(mul(rig.records[j].mGlobalRotation, tr(rig.records[j].mInputRotation)), rig.records[3].mInputRotation);
    };
    MTMMatrix3 want, p0 = pred(0), p1 = pred(1), p2 = pred(2);
    YRN_MTMMatrixLinear(&want, &p0, 1.0, &p1, 2.0);
    YRN_MTMMatrixLinear(&want, &want, 1.0, &p2, 8.0);
    // A weighted sum of rotations is not itself a rotation, so it is normalized before the
    // comparison. Weights 1, 2 and 8 put the result near 30.33 degrees.
    YRN_MTMMatrixNormalize(&want);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rig.records[3].mGlobalRotation.m[i], want.m[i], 1e-12);
    // k - 1 listed second: weight 2 + 3, and no extra term.
    const int32_t second2[1] = {2};
    GAT_ModifyMXFASTFAIL(rig.ctx.get(), 3, first, 1, second2, 1);
    YRN_MTMMatrixLinear(&want, &p0, 1.0, &p2, 5.0);
    YRN_MTMMatrixNormalize(&want);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rig.records[3].mGlobalRotation.m[i], want.m[i], 1e-12);
}

TEST(GlobalAlignChecks, RotationDumpWritesFourCornerRaysPerCapture) {
    zvt_test::TempDir dir;
    char old[4096];
    // The dump writes to fixed relative paths, so the test changes into a temporary directory and
    // keeps the old one to return to.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // On a POSIX system "d:" is an ordinary directory name. Both levels are created here, before
    // the dump opens its files.
    ASSERT_EQ(mkdir("d:", 0700), 0);
    ASSERT_EQ(mkdir("d:/temp", 0700), 0);
    Rig rig(false, 640, 480, 1000.0);
    rig.records[1].mGlobalRotation = rot(10);
    YRN_GAT_ScanRotate2Txt(rig.ctx.get(), 1);
    const std::string est = zvt_test::read_file(dir.file("d:/temp/3D_Coordinate_est.txt"));
    const std::string gyro = zvt_test::read_file(dir.file("d:/temp/3D_Coordinate_gyro.txt"));
    // Back to the old directory before the checks, so that a failing one does not leave later
    // tests in the temporary directory.
    ASSERT_EQ(chdir(old), 0);
    // Captures 0 and 1 with four corners each give 8 lines, so the index passed to the dump is the
    // last capture included, not a count.
    EXPECT_EQ(std::count(est.begin(), est.end(), '\n'), 8);
    EXPECT_EQ(std::count(gyro.begin(), gyro.end(), '\n'), 8);
    // Length of the ray from the centre to a frame corner, sqrt(320^2 + 240^2 + 1000^2), about
    // 1077. The first line is that ray at unit length for the unrotated capture 0, roughly -0.297,
    // -0.223, -0.928.
    const double n = std::sqrt(320.0 * 320 + 240.0 * 240 + 1e6);
    char first[64];
    std::snprintf(first, sizeof first, "%f, %f, %f\n", -320 / n, -240 / n, -1000 / n);
    EXPECT_EQ(est.substr(0, std::strlen(first)), first);
}

TEST(AlignRun, LevelZeroIsTheCapturesOwnLuma) {
    struct Case {
        int32_t w, h, levels;
    };
    // 49,152 pixels give two levels: there is no level 2 to read.
    for (const Case& c : {Case{320, 240, 3}, Case{256, 192, 2}, Case{64, 48, 0}, Case{100, 40, 1}}) {
        // A plain TEST has no fixture to clear the script left by earlier tests.
        g_script = Script{};
        Rig rig(false, c.w, c.h, 300.0);
        // Neighbouring pixels and rows differ and the values wrap at 256, so a wrong offset or
        // pitch changes the block averages checked below.
        for (size_t i = 0; i < size_t(c.w) * c.h; ++i) rig.pixels[0][i] = uint8_t(i * 7 + (i / c.w) * 3);
        YRN_SAMCalcPyramidLayer(&rig.ctx->i32PyramidLevels, c.w, c.h);
        ASSERT_EQ(rig.ctx->i32PyramidLevels, c.levels);
        // A leftover link, so that the check for -1 shows the run resets the links.
        rig.records[0].ai32LinkIds[2] = 5;
        rig.ctx->i32Processed = 0;
        ASSERT_EQ(YRN_SAMStitchAlignOneRun(rig.ctx.get()), 0) << c.w;
        const DRML_FrameRecord& r = rig.records[0];
        for (int32_t l : r.ai32LinkIds) EXPECT_EQ(l, -1);
        EXPECT_EQ(r.ai32FrameSize[0], c.w);
        EXPECT_EQ(r.ai32FrameSize[1], c.h);
        EXPECT_EQ(r.ai32FrameSize[2], c.w);
        EXPECT_EQ(r.ai32FrameSize[3], c.h);
        // Too small a capture gets no pyramid at all, so the pointer stays null and there is no
        // level to look at.
        if (c.levels == 0) {
            EXPECT_EQ(r.pPyramid, nullptr);
            continue;
        }
        ASSERT_NE(r.pPyramid, nullptr);
        // Level 0 points at the capture's own pixels and is not a copy, so the pixels must live as
        // long as the pyramid is used.
        EXPECT_EQ(r.pPyramid[0]->ppu8Plane[0], rig.pixels[0].data());
        EXPECT_EQ(r.pPyramid[0]->u32PixelFormat, uint32_t(QIMR_PAF_GRAY));
        for (int32_t l = 1; l < c.levels; ++l) {
            const QimrImage* a = r.pPyramid[l - 1];
            const QimrImage* b = r.pPyramid[l];
            ASSERT_EQ(b->i32Width, a->i32Width / 2);
            for (int32_t y = 0; y < b->i32Height; y += 7)
                for (int32_t x = 0; x < b->i32Width; x += 5) {
                    // The top-left pixel of the 2x2 block in the level above. The block steps by
                    // that level's own pitch, which need not equal its width.
                    const uint8_t* p = a->ppu8Plane[0] + 2 * y * a->pi32Pitch[0] + 2 * x;
                    const int s = p[0] + p[1] + p[a->pi32Pitch[0]] + p[a->pi32Pitch[0] + 1];
                    // Each pixel is the block's mean rounded down: a sum of 7 gives 1, not 2. The
                    // steps of 7 rows and 5 columns only sample the level to keep the test quick.
                    EXPECT_EQ(b->ppu8Plane[0][y * b->pi32Pitch[0] + x], s / 4);
                }
        }
    }
}

TEST(AlignRun, NoRoomForTheLevelsLogsAndReturnsFour) {
    Rig rig(false, 320, 240, 300.0);
    exhaust(rig.pool.get());
    // Set directly instead of computed from the frame size. The logged request is then 3 pointers,
    // 24 bytes where a pointer has 8, so it is the table of levels that is refused.
    rig.ctx->i32PyramidLevels = 3;
    rig.ctx->i32Processed = 0;
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_SAMStitchAlignOneRun(rig.ctx.get()), MERR_NO_MEMORY);
    EXPECT_TRUE(log.contains("return value [4]"));
    EXPECT_TRUE(log.contains("no memory [" + std::to_string(3 * sizeof(void*)) + "]!"));
    // The record must be left without a pyramid after the failure, so later code sees null and not
    // a half-built table.
    EXPECT_EQ(rig.records[0].pPyramid, nullptr);
}

}  // namespace
