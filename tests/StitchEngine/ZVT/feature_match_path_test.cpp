// Feature path of the pairwise match on scenes of textured patches with one corner each: the
// 5-and-6 edge of every count check, the displacement filters' limits, Hamming ties, the fall-back
// and the second pass, and the helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "StitchEngine/ZVT/pair_match_fixture.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

constexpr int W = 400, H = 300;
// Patch centres clear of FAST's half borders (x 195..205) and of ORB's 20-pixel border.
// The first ones alternate between two rows, so that no prefix of the list is collinear.
const std::vector<std::pair<int, int>> kSpots = {
    {40, 40},   {100, 120}, {160, 40},  {250, 120}, {310, 40},  {360, 120}, {40, 120},  {100, 40},
    {160, 120}, {250, 40},  {310, 120}, {360, 40},  {40, 200},  {100, 260}, {160, 200}, {250, 260},
    {310, 200}, {360, 260}, {40, 260},  {100, 200}, {160, 260}, {250, 200}, {310, 260}, {360, 200}};

struct Scene {
    PatchScene patches{24};
    GreyPlane a = flat_plane(W, H), b = flat_plane(W, H);
    // Patch i at spot i in both images unless moved in B.
    Scene(int count, const std::vector<std::pair<int, std::pair<int, int>>>& movedInB = {}) {
        for (int i = 0; i < count; ++i) {
            patches.paste(a, i, kSpots[size_t(i)].first, kSpots[size_t(i)].second);
            std::pair<int, int> at = kSpots[size_t(i)];
            for (const auto& m : movedInB)
                if (m.first == i) at = m.second;
            patches.paste(b, i, at.first, at.second);
        }
    }
};

// Height sweep pair A, B on level 0 with B's offset (0, 400): the main filter (|dy - ey| < 600)
// keeps still patches, the fall-back's (< 300) keeps none, so a fall-back shows as 0x7002.
struct PairRunner {
    PairContext pc{1};
    int A, B;
    PairRunner(Scene& s, int a = 1, int b = 2, DRML_Offset offB = {0, 400}) : A(a), B(b) {
        pc.ctx->bVert = 1;
        pc.set_level(A, 0, s.a);
        pc.set_level(B, 0, s.b);
        pc.ctx->aOffsets[B] = offB;
        pc.recs[B].aMatchLists[1].i32Count = 17;  // sentinel: untouched unless the match stores
    }
    int32_t go() { return RMMOrbMatchPair(A, B, 0, 0, nullptr, pc.get(), 0); }
    const MatchPointList& list() const { return pc.recs[B].aMatchLists[1]; }
    int32_t failed() const { return pc.ctx->i32AlignFailed; }
};

TEST(OrbMatchPair, FiveCornersEndTheMatchSixGoOn) {
    for (int k : {5, 6}) {
        Scene s(k);
        PairRunner r(s);
        const int32_t rc = r.go();
        if (k == 5) {
            EXPECT_EQ(rc, MERR_ALIGN_FAILED);
            EXPECT_EQ(r.failed(), 0);  // ended before any fall-back
            EXPECT_EQ(r.list().i32Count, 17);
        } else {
            EXPECT_EQ(rc, MERR_NONE);
            ASSERT_EQ(r.list().i32Count, 6);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(r.list().aPoints[i].xA, r.list().aPoints[i].xB);
                EXPECT_EQ(r.list().aPoints[i].yA, r.list().aPoints[i].yB);
            }
        }
        EXPECT_EQ(r.pc.recs[r.B].aMatchLists[3].i32Count, 0);
    }
}

TEST(OrbMatchPair, SixNeededAfterOrbAfterTheFilterAndAfterRansac) {
    struct Case {
        const char* what;
        int count;
        std::vector<std::pair<int, std::pair<int, int>>> moved;
        bool holds;
    };
    const std::vector<Case> cases = {
        // Dots 12 pixels from the left edge: FAST keeps them, ORB's border drops them.
        {"orb 6", 7, {}, true},
        {"orb 5", 7, {}, false},
        // Patches moved 180 pixels in B fail the filter's |dx - ex| < 150.
        {"filter 6", 8, {{0, {220, 80}}, {1, {280, 80}}}, true},
        {"filter 5", 8, {{0, {220, 80}}, {1, {280, 80}}, {2, {340, 80}}}, false},
        // Patches moved 40 pixels pass the filter and fail RANSAC.
        {"ransac 6", 7, {{3, {210, 40}}}, true},
        {"ransac 5", 7, {{3, {210, 40}}, {4, {270, 40}}}, false},
    };
    for (const Case& c : cases) {
        Scene s(c.count, c.moved);
        if (std::strncmp(c.what, "orb", 3) == 0) {
            // Move patch 6 (and 5 for the failing case) to the edge band in both images.
            PatchScene& p = s.patches;
            s.a = flat_plane(W, H);
            s.b = flat_plane(W, H);
            const int edge = c.holds ? 1 : 2;
            for (int i = 0; i < c.count; ++i) {
                const bool atEdge = i >= c.count - edge;
                const int x = atEdge ? 12 : kSpots[size_t(i)].first;
                const int y = atEdge ? 80 + 60 * (c.count - 1 - i) : kSpots[size_t(i)].second;
                p.paste(s.a, i, x, y);
                p.paste(s.b, i, x, y);
            }
        }
        PairRunner r(s);
        const int32_t rc = r.go();
        if (c.holds) {
            EXPECT_EQ(rc, MERR_NONE) << c.what;
            EXPECT_EQ(r.list().i32Count, 6) << c.what;
            EXPECT_EQ(r.failed(), 0) << c.what;
        } else {
            // The fall-back's filter keeps nothing: the last fall-back's failure marks the context.
            EXPECT_EQ(rc, MERR_ALIGN_FAILED) << c.what;
            EXPECT_EQ(r.failed(), 1) << c.what;
            EXPECT_EQ(r.list().i32Count, 17) << c.what;
        }
    }
}

TEST(OrbMatchPair, FallBackAndSecondPass) {
    Scene s(8);
    // ex = 170: the main filter (< 150) drops every match, the fall-back (< 200) keeps them.
    {
        PairRunner r(s, 1, 2, {170, 0});
        EXPECT_EQ(r.go(), MERR_NONE);
        EXPECT_EQ(r.list().i32Count, 8);
        EXPECT_EQ(r.failed(), 0);
    }
    // ex = 165, ey = 400: only the second pass (limits 600, 180) keeps them, and it runs for A = 0.
    {
        PairRunner r(s, 1, 2, {165, 400});
        EXPECT_EQ(r.go(), MERR_ALIGN_FAILED);
        EXPECT_EQ(r.failed(), 1);
    }
    {
        PairRunner r(s, 0, 2, {165, 400});
        EXPECT_EQ(r.go(), MERR_NONE);
        EXPECT_EQ(r.list().i32Count, 8);
        EXPECT_EQ(r.failed(), 0);
        // Overlap rects of the stored mean shift (0, 0): the whole frames.
        const QimrRect& ov = r.pc.recs[2].arcOverlap[2];
        EXPECT_EQ(ov.right - ov.left, W);
        EXPECT_EQ(ov.bottom - ov.top, H);
    }
}

// The offsets of a closed ring keep growing past a full turn (2 pi times the initial focal length
// along the sweep) while its last and first views lie side by side: the agreement is taken modulo the
// turn on the sweep axis only, and nothing changes within half a turn.
TEST(OrbMatchPair, OffsetsOfAClosedTurnAgreeModuloTheTurn) {
    Scene s(8);
    constexpr double kF = 500.0;
    const int32_t turn = int32_t(std::lround(2 * 3.141592653589793 * kF));  // 3142
    struct Case {
        const char* what;
        int vert;
        double f;  // the initial focal length (0: no usable turn)
        DRML_Offset offB;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"height, one turn", 1, kF, {0, turn}, true},
        {"height, one turn less 30", 1, kF, {0, turn - 30}, true},
        {"height, minus one turn", 1, kF, {0, -turn}, true},
        {"height, without a focal", 1, 0.0, {0, turn}, false},
        {"height, half a turn", 1, kF, {0, turn / 2}, false},
        {"height, a turn across", 1, kF, {turn, 0}, false},
        {"width, one turn", 0, kF, {turn + 20, 0}, true},
        {"width, a turn across", 0, kF, {0, turn}, false},
    };
    for (const Case& c : cases) {
        PairRunner r(s, 1, 2, c.offB);
        r.pc.ctx->bVert = c.vert;
        r.pc.ctx->fInitialFocalLength = c.f;
        const int32_t rc = r.go();
        EXPECT_EQ(rc, c.holds ? MERR_NONE : MERR_ALIGN_FAILED) << c.what;
        EXPECT_EQ(r.failed(), c.holds ? 0 : 1) << c.what;
        if (c.holds) {
            EXPECT_EQ(r.list().i32Count, 8) << c.what;
        }
    }
    // The exported filter keeps its own limits and never wraps.
    std::vector<QimrPoint> ca = {{100, 100}}, cb = {{100, 100}};
    std::vector<MatchRecord> m = {{0, 0, 0}};
    int32_t n = 1;
    RMMFilterMatchesByShift(m.data(), &n, ca.data(), cb.data(), 0, 0, 0, turn, 1, 0, 600, 150);
    EXPECT_EQ(n, 0);
}

TEST(OrbMatchPair, ViewsWithoutOverlapWriteOnlyTheForegroundCount) {
    Scene s(8);
    PairRunner r(s);
    r.pc.set_rotation(2, Pose{90, 0, 0}.rotation());
    r.pc.recs[2].aMatchLists[3].i32Count = 9;
    EXPECT_EQ(r.go(), MERR_NONE);
    EXPECT_EQ(r.list().i32Count, 17);
    EXPECT_EQ(r.pc.recs[2].aMatchLists[3].i32Count, 0);
}

TEST(OrbMatchPair, BadArgumentsAndAMissingLevel) {
    Scene s(8);
    PairRunner r(s);
    EXPECT_EQ(RMMOrbMatchPair(1, 2, 0, 0, nullptr, nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(RMMOrbMatchPair(-1, 2, 0, 0, nullptr, r.pc.get(), 0), MERR_INVALID_PARAM);
    EXPECT_EQ(RMMOrbMatchPair(1, 30, 0, 0, nullptr, r.pc.get(), 0), MERR_INVALID_PARAM);
    EXPECT_EQ(RMMOrbMatchPair(1, 2, 1, 0, nullptr, r.pc.get(), 0), MERR_INVALID_PARAM);  // one level only
    EXPECT_EQ(RMMBriefMatchPair(1, 2, 1, 0, nullptr, r.pc.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(r.list().i32Count, 17);
}

// Corners and images of a scene for the exported match helpers.
struct Sets {
    std::vector<QimrPoint> a, b;
    QimrImage ia{}, ib{};
};

Sets sets_of(Scene& s, int count) {
    Sets t;
    for (int i = 0; i < count; ++i) {
        t.a.push_back({kSpots[size_t(i)].first, kSpots[size_t(i)].second});
        t.b.push_back(t.a.back());
    }
    t.ia = view_of(s.a);
    t.ib = view_of(s.b);
    return t;
}

TEST(OrbMatchFiltered, EqualDistancesKeepTheEarlierMatches) {
    // 24 patches matched to themselves at distance 0: the selection takes the first 20 in order.
    Scene s(24);
    PairContext pc(1);
    Sets t = sets_of(s, 24);
    int32_t nA = 24, nB = 24, n = 0;
    MatchPoint* arr = nullptr;
    ASSERT_EQ(RMMOrbMatchFiltered(pc.get(), &arr, t.a.data(), t.b.data(), &nA, &nB, &pc.recs[1], &pc.recs[2], &t.ia,
                                  &t.ib, 0, &n, 1, 2),
              MERR_NONE);
    ASSERT_EQ(n, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(arr[i].xA, kSpots[size_t(i)].first) << i;
        EXPECT_EQ(arr[i].yA, kSpots[size_t(i)].second) << i;
    }
    MMemFree_EX(nullptr, arr);
    // A second copy of patch 0 in B, later in order: A's patch 0 takes the first.
    s.patches.paste(s.b, 0, 200, 160);
    t.b.push_back({200, 160});
    nA = 6;
    nB = 25;
    std::vector<QimrPoint> a6(t.a.begin(), t.a.begin() + 6);
    ASSERT_EQ(RMMOrbMatchFiltered(pc.get(), &arr, a6.data(), t.b.data(), &nA, &nB, &pc.recs[1], &pc.recs[2], &t.ia,
                                  &t.ib, 0, &n, 1, 2),
              MERR_NONE);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(arr[0].xB, 40);
    EXPECT_EQ(arr[0].yB, 40);
    MMemFree_EX(nullptr, arr);
}

TEST(OrbMatch, ShiftLimits199And99Or149) {
    Scene s(8);
    struct Case {
        int vert, dx0, dy0;
        int32_t want;
    } cases[] = {{0, 199, 0, MERR_NONE},  {0, 200, 0, MERR_ALIGN_FAILED}, {0, -199, 99, MERR_NONE},
                 {0, 0, 100, MERR_ALIGN_FAILED}, {1, 0, 149, MERR_NONE}, {1, 0, -150, MERR_ALIGN_FAILED}};
    for (const Case& c : cases) {
        PairContext pc(1);
        pc.ctx->bVert = c.vert;
        Sets t = sets_of(s, 8);
        int32_t nA = 8, nB = 8, n = -1;
        MatchPoint* arr = nullptr;
        EXPECT_EQ(RMMOrbMatch(pc.get(), &arr, t.a.data(), t.b.data(), &nA, &nB, &pc.recs[1], &pc.recs[2], &t.ia, &t.ib,
                              0, &n, 1, 2, c.dx0, c.dy0),
                  c.want)
            << c.vert << " " << c.dx0 << " " << c.dy0;
        EXPECT_EQ(arr != nullptr, c.want == MERR_NONE);
        MMemFree_EX(nullptr, arr);
    }
}

TEST(FeatureHelpers, FilterMatchesByShiftLimits) {
    // One match per displacement (A - B at level 0); offsets (10, 20) and (30, 60) expect (20, 40).
    const std::vector<std::pair<int, int>> shifts = {{20 + 199, 40 + 99}, {20 + 200, 40},      {20, 40 + 100},
                                                     {20 - 199, 40 - 99}, {20 + 149, 40},      {20, 40 + 599}};
    std::vector<QimrPoint> ca, cb;
    std::vector<MatchRecord> m;
    for (size_t i = 0; i < shifts.size(); ++i) {
        cb.push_back({1000, 1000});
        ca.push_back({1000 + shifts[i].first, 1000 + shifts[i].second});
        m.push_back({int32_t(i), int32_t(i), 0});
    }
    auto kept = [&](int vert, int limY, int limX) {
        std::vector<MatchRecord> mm = m;
        int32_t n = int32_t(mm.size());
        RMMFilterMatchesByShift(mm.data(), &n, ca.data(), cb.data(), 10, 20, 30, 60, vert, 0, limY, limX);
        std::vector<int> idx;
        for (int i = 0; i < n; ++i) idx.push_back(mm[size_t(i)].i32Index1);
        return idx;
    };
    // Horizontal: |dx - 20| <= 199 and |dy - 40| <= 99, whatever the limits passed.
    EXPECT_EQ(kept(0, 1, 1), (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(kept(0, 5000, 5000), (std::vector<int>{0, 3, 4}));
    // Vertical: strictly below the limits passed (rows, then columns).
    EXPECT_EQ(kept(1, 600, 150), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(kept(1, 599, 149), (std::vector<int>{2}));
    EXPECT_EQ(kept(1, 100, 200), (std::vector<int>{0, 3, 4}));
    // The level scales the corner displacement.
    std::vector<MatchRecord> one = {m[4]};
    int32_t n = 1;
    RMMFilterMatchesByShift(one.data(), &n, ca.data(), cb.data(), 10, 20, 30, 60, 0, 1, 0, 0);
    EXPECT_EQ(n, 0);  // 2 * 169 - 20 > 199
}

TEST(FeatureHelpers, OverlapFacesAndPointsInRect) {
    MTMMatrix3 I, R = to_mtm(Pose{10, 0, 0}.rotation());
    YRN_MTMMatrixIdentity(&I);
    QimrRect ra, rb;
    EXPECT_EQ(RMMOverlapFromRotation(&I, &I, 320, 240, 500, &ra, &rb), 1);
    EXPECT_EQ(rb.left, 0);
    EXPECT_EQ(rb.right, 320);
    EXPECT_EQ(ra.bottom, 240);
    // B turned 10 degrees toward +x: d = (RB^-1 (0, 0, -f)).x = -f sin 10, truncated; B's left part
    // overlaps A's right part.
    EXPECT_EQ(RMMOverlapFromRotation(&I, &R, 320, 240, 500, &ra, &rb), 1);
    const int d = int(500 * std::sin(10 * M_PI / 180));
    EXPECT_EQ(d, 86);
    EXPECT_EQ(rb.left, 0);
    EXPECT_EQ(rb.right, 320 - d);
    EXPECT_EQ(ra.left, d);
    EXPECT_EQ(ra.right, 320);
    const MTMMatrix3 far = to_mtm(Pose{60, 0, 0}.rotation());
    EXPECT_EQ(RMMOverlapFromRotation(&I, &far, 320, 240, 500, &ra, &rb), 0);

    Faces a({{0, 0, 10, 10}, {0, 0, 30, 30}}, HVX_ORIENT_0), b({{0, 0, 30, 30}}, HVX_ORIENT_0), none({}, 0);
    int32_t out = -1;
    RMMCompareLargestFaces(&none.result, &none.result, &out);
    EXPECT_EQ(out, 0);
    RMMCompareLargestFaces(&a.result, &b.result, &out);
    EXPECT_EQ(out, 2);  // equal areas: not greater
    RMMCompareLargestFaces(&b.result, &none.result, &out);
    EXPECT_EQ(out, 1);
    RMMCompareLargestFaces(nullptr, &b.result, &out);
    EXPECT_EQ(out, 2);

    std::vector<QimrPoint> p = {{5, 5}, {10, 5}, {6, 6}, {20, 9}, {11, 11}};
    int32_t n = 5;
    const QimrRect r = {5, 4, 20, 12};
    RMMFilterPointsInRect(p.data(), &n, &r);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[1].x, 6);
    EXPECT_EQ(p[2].x, 11);
}

}  // namespace

namespace {

// A height sweep with A = capture 0 and a face in both captures, turned with the body to the right
// (the face detector's 90-degree code): background patches left of the face, person patches right
// of it, which move by (0, dyPerson) in B or are replaced by other content.
struct FaceRun {
    PatchScene bg{8, 21}, person{7, 22}, stranger{7, 23};
    GreyPlane a = flat_plane(W, H), b = flat_plane(W, H);
    Faces faceA{{{100, 100, 140, 140}}, HVX_ORIENT_90}, faceB{{{100, 100, 120, 120}}, HVX_ORIENT_90};
    PairContext pc{1};
    FaceRun(int dyPerson, int personCount, bool strangerInB) {
        const int bgSpots[8][2] = {{30, 40}, {70, 75}, {30, 110}, {70, 145}, {30, 180}, {70, 215}, {30, 250}, {70, 265}};
        for (int i = 0; i < 8; ++i) {
            bg.paste(a, i, bgSpots[i][0], bgSpots[i][1]);
            bg.paste(b, i, bgSpots[i][0], bgSpots[i][1]);
        }
        const int pSpots[7][2] = {{220, 40}, {280, 40}, {340, 40}, {220, 90}, {280, 90}, {340, 90}, {280, 130}};
        for (int i = 0; i < personCount; ++i) {
            person.paste(a, i, pSpots[i][0], pSpots[i][1]);
            (strangerInB ? stranger : person).paste(b, i, pSpots[i][0], pSpots[i][1] + dyPerson);
        }
        pc.ctx->bVert = 1;
        pc.set_level(0, 0, a);
        pc.set_level(2, 0, b);
        pc.recs[0].pFaceResult = &faceA.result;
        pc.recs[2].pFaceResult = &faceB.result;
        pc.recs[2].aMatchLists[3] = MatchPointList{};
        pc.recs[2].i32DeviationWord = -1;
    }
    int32_t go() { return RMMOrbMatchPair(0, 2, 0, 0, nullptr, pc.get(), 0); }
    const MatchPointList& list() { return pc.recs[2].aMatchLists[1]; }
    const MatchPointList& fg() { return pc.recs[2].aMatchLists[3]; }
};

TEST(OrbMatchPairFaces, PersonMatchGivesTheForegroundAndTheDeviation) {
    for (int dy : {30, 140}) {
        FaceRun r(dy, 7, false);
        ASSERT_EQ(r.go(), MERR_NONE) << dy;
        // The background alone was matched: the person corners were removed on both sides.
        ASSERT_EQ(r.list().i32Count, 8) << dy;
        for (int i = 0; i < 8; ++i) EXPECT_LT(r.list().aPoints[i].xA, 87);
        ASSERT_EQ(r.fg().i32Count, 7) << dy;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(r.fg().aPoints[i].yA - r.fg().aPoints[i].yB, -dy);
        EXPECT_EQ(r.pc.recs[2].i32DeviationWord, dy);
        // Beyond the first deviation limit (120 rows) the pair is marked misaligned.
        EXPECT_EQ(r.pc.ctx->i32MisalignFlag, dy > 120 ? 1 : 0) << dy;
    }
}

TEST(OrbMatchPairFaces, FailedPersonMatchCopiesTheBackgroundTooFewPointsLeaveItEmpty) {
    {
        FaceRun r(0, 7, true);
        ASSERT_EQ(r.go(), MERR_NONE);
        ASSERT_EQ(r.list().i32Count, 8);
        EXPECT_EQ(std::memcmp(&r.fg(), &r.list(), sizeof(MatchPointList)), 0);
        EXPECT_EQ(r.pc.recs[2].i32DeviationWord, -1);
    }
    {
        FaceRun r(0, 3, false);
        ASSERT_EQ(r.go(), MERR_NONE);
        EXPECT_EQ(r.list().i32Count, 8);
        EXPECT_EQ(r.fg().i32Count, 0);
        EXPECT_EQ(r.pc.ctx->i32MisalignFlag, 0);
    }
    // A horizontal sweep never runs the person match.
    {
        FaceRun r(140, 7, false);
        r.pc.ctx->bVert = 0;
        ASSERT_EQ(RMMOrbMatchPair(0, 2, 0, 1, nullptr, r.pc.get(), 0), MERR_NONE);
        EXPECT_EQ(r.pc.recs[2].aMatchLists[2].i32Count, 0);
        EXPECT_EQ(r.pc.ctx->i32MisalignFlag, 0);
        EXPECT_EQ(r.pc.recs[2].i32DeviationWord, -1);
    }
}

}  // namespace

#include "support/test_pool.h"

namespace {

// Every pool size from nothing to enough: whatever fails, every block goes back to the pool.
TEST(PairMatchMemory, EachAllocationFailureGivesEverythingBack) {
    struct Scenario {
        const char* what;
        std::function<int32_t(PoolHeader*)> run;
    };
    Scene s(8);
    FaceRun faces(30, 7, false);
    PairRunner plain(s, 1, 2, {0, 0});
    PairRunner second(s, 0, 2, {165, 400});
    // The feature object comes from the C heap here: only the match's own blocks use the pool.
    for (PairContext* pc : {&faces.pc, &plain.pc, &second.pc}) ASSERT_EQ(GAT_CreateORB(&pc->ctx->pFeatureObject, nullptr), MERR_NONE);
    const std::vector<Scenario> scenarios = {
        {"orb", [&](PoolHeader* p) { plain.pc.ctx->pWorkPool = p; return RMMOrbMatchPair(1, 2, 0, 0, p, plain.pc.get(), 0); }},
        {"warp", [&](PoolHeader* p) { plain.pc.ctx->pWorkPool = p; return RMMOrbMatchPair(1, 2, 0, 0, p, plain.pc.get(), 1); }},
        {"second pass", [&](PoolHeader* p) { second.pc.ctx->pWorkPool = p; return RMMOrbMatchPair(0, 2, 0, 0, p, second.pc.get(), 0); }},
        {"faces", [&](PoolHeader* p) { faces.pc.ctx->pWorkPool = p; return RMMOrbMatchPair(0, 2, 0, 0, p, faces.pc.get(), 0); }},
        {"brief", [&](PoolHeader* p) { plain.pc.ctx->pWorkPool = p; return RMMBriefMatchPair(1, 2, 0, 1, p, plain.pc.get()); }},
    };
    for (const Scenario& sc : scenarios) {
        uint32_t enough = 4096;
        for (;; enough *= 2) {
            TestPool pool(enough);
            if (sc.run(pool.get()) == MERR_NONE) break;
            ASSERT_LT(enough, 64u << 20) << sc.what;
        }
        const uint32_t step = std::max<uint32_t>(enough / 48, 64);
        for (uint32_t size = 64; size <= enough; size += step) {
            TestPool pool(size);
            if (!pool.get()) continue;  // too small for a pool at all
            const int32_t rc = sc.run(pool.get());
            EXPECT_TRUE(rc == MERR_NONE || rc == MERR_NO_MEMORY || rc == MERR_ALIGN_FAILED) << sc.what << " " << size;
            EXPECT_TRUE(pool.all_free()) << sc.what << " " << size;
        }
    }
}

}  // namespace
