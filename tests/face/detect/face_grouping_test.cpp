// Grouping, association, the pairwise merge and result filling on hand-made detections.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "face/detect/face_engine_internal.h"
#include "face/detect/face_engine_records.h"
#include "tests/support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

// Builds a square record, with height equal to w. The record starts with score and code, so the
// arguments are reordered here: code comes before score in the call.
qzDetection det(int32_t x, int32_t y, int32_t w, int32_t code = 16, int32_t score = 50, int32_t nb = 1) {
    return {score, code, x, y, w, w, nb};
}

// An engine record with the fields grouping reads, a face list and the sequences.
struct Rig {
    // The order of steps matters. The storage comes from the heap first, because seq() takes its
    // sequences out of that storage. The engine record is zeroed before any field is set, so a
    // field a test does not mention reads as 0. A smaller byte count lets a test run the heap dry.
    explicit Rig(uint32_t bytes = 1u << 20) : heap(bytes) {
        storage = fpqz_qzCreateMemStorage(QZ_STORAGE_BLOCK_DEFAULT, heap.get());
        std::memset(&e, 0, sizeof(e));
        e.i32Rotation = 1;
        e.i32MaxFaceNum = 5;
        e.i32WorkWidth = 160;
        e.i32WorkHeight = 120;
        e.fLevelScale = 1.0f;
        // The mask has half the work image's resolution in each direction, 80x60 for 160x120, and
        // starts at 1 everywhere, so a cleared cell shows which area a face has taken.
        mask.assign(80 * 60, 1);
        maskImg = {QZ_IMAGE_TAG, 80, 60, QZ_DEPTH_8U, 1, 80, mask.data()};
        e.pSearchMask = &maskImg;
        e.pScratchSeq = seq();
        e.pStorage = storage;
        // The face list and the result point into this object's own arrays, so a Rig must stay
        // where it was built: a copy would still refer to the arrays of the first one.
        F.prcFace = rects;
        F.pi32State = state;
        F.pi32Checked = checked;
        F.pi32ViewCode = codes;
        std::memset(rects, 0, sizeof(rects));
        std::memset(state, 0, sizeof(state));
        std::memset(checked, 0, sizeof(checked));
        std::memset(codes, 0, sizeof(codes));
        result = {resRects, 0, resCodes};
    }
    ~Rig() { fpqz_qzReleaseMemStorage(&storage, heap.get()); }
    qzSeq* seq() { return fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), int32_t(sizeof(qzDetection)), storage, heap.get()); }
    // A failed ASSERT leaves only this helper, so the test itself goes on after a push that
    // failed.
    void push(qzSeq* s, const qzDetection& d) { ASSERT_NE(fpqz_qzSeqPush(s, &d, heap.get()), nullptr); }
    // Returns a copy of the element. The index must be in range, as the pointer is dereferenced
    // without a check.
    static qzDetection at(qzSeq* s, int32_t i) { return *static_cast<qzDetection*>(fpqz_qzGetSeqElem(s, i, nullptr)); }
    int32_t associate(qzSeq* g) {
        return FDAssociateFaces(&F, &e, g, e.pScratchSeq, heap.get(), &result, nullptr, nullptr);
    }

    zvt_test::TestHeap heap;
    qzMemStorage* storage = nullptr;
    HVX_Engine e;
    HVX_FaceList F{};
    std::vector<uint8_t> mask;
    qzImage maskImg{};
    HVX_FaceRect rects[35];
    int32_t state[35], checked[35], codes[35];
    HVX_FaceRect resRects[35];
    int32_t resCodes[35];
    HVX_FaceResult result{};
};

// Each limit is tried on both sides: a centre offset of 5 matches for side 20 and 6 does not, and
// side 29 matches 20 while 30 does not. Centres are x + (side >> 1), so the size cases share a
// centre and differ in size alone.
TEST(FaceGrouping, SameFaceByCentreDistanceAndSizeRatio) {
    struct Case {
        qzDetection a, b;
        int32_t same;
    } cases[] = {
        {det(0, 0, 20), det(5, 0, 20), 1},    // L >> 2 = 5
        {det(0, 0, 20), det(6, 0, 20), 0},
        {det(0, 0, 20), det(0, 5, 20), 1},
        {det(0, 0, 20), det(0, -6, 20), 0},
        {det(10, 10, 20), det(6, 6, 29), 1},  // centres (20, 20) and (20, 20)
        {det(10, 10, 20), det(5, 5, 30), 0},  // (3 * 20) >> 1 = 30 is not above 30
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSameFaceCandidate(&c.a, &c.b), c.same) << c.b.i32X << "," << c.b.i32Width;
        // The answer must not depend on which candidate comes first.
        EXPECT_EQ(IsSameFaceCandidate(&c.b, &c.a), c.same);
    }
}

TEST(FaceGrouping, GroupAveragesWithRoundingAndReturnsSinglesAndOtherRotations) {
    Rig g;
    qzSeq* src = g.seq();
    qzSeq* dst = g.seq();
    g.push(src, det(10, 40, 20, 16, 30));
    g.push(src, det(11, 40, 20, 17, 70));
    g.push(src, det(13, 40, 20, 16, 50));
    g.push(src, det(100, 40, 20, 16, 9));   // alone: back to the source, frontal recorded as 15
    // It lies right on the group and has the best score, so a wrong merge would show as four
    // neighbours and a score of 99.
    g.push(src, det(12, 41, 20, 33, 99));   // rotation 2: kept aside
    FDGroupCandidates(g.heap.get(), src, dst, &g.e);
    ASSERT_EQ(dst->i32Total, 1);
    const qzDetection grp = Rig::at(dst, 0);
    // The sum of x is 10 + 11 + 13 = 34, and (2 * 34 + 3) / (2 * 3) = 71 / 6 = 11, the mean
    // rounded to nearest.
    EXPECT_EQ(grp.i32X, 11);  // (68 + 3) / 6
    EXPECT_EQ(grp.i32Y, 40);
    EXPECT_EQ(grp.i32Width, 20);
    EXPECT_EQ(grp.i32Neighbours, 3);
    EXPECT_EQ(grp.i32Score, 70);
    EXPECT_EQ(grp.i32ViewCode, 15);  // the first frontal 16 became 15, which then stays
    ASSERT_EQ(src->i32Total, 2);
    EXPECT_EQ(Rig::at(src, 0).i32X, 100);
    EXPECT_EQ(Rig::at(src, 0).i32ViewCode, 15);
    EXPECT_EQ(Rig::at(src, 1).i32ViewCode, 33);
}

TEST(FaceGrouping, NewFacesWaitWithTwoNeighboursAndPassWithThree) {
    Rig g;
    qzSeq* grp = g.seq();
    g.push(grp, det(20, 20, 30, 15, 80, 2));
    g.push(grp, det(100, 40, 30, 15, 60, 3));
    g.associate(grp);
    ASSERT_EQ(g.F.i32FaceNum, 2);
    EXPECT_EQ(g.checked[0], 0);
    EXPECT_EQ(g.checked[1], 1);
    EXPECT_EQ(g.rects[1].left, 100);
    // Right edges are inclusive: 100 + 30 - 1 = 129.
    EXPECT_EQ(g.rects[1].right, 129);
    // The accepted face's mask area (x0 50, y0 20, c 15, rows 20 to 33) is cleared.
    EXPECT_EQ(g.mask[20 * 80 + 50], 0);
    EXPECT_EQ(g.mask[33 * 80 + 64], 0);
    EXPECT_EQ(g.mask[34 * 80 + 50], 1);
    EXPECT_EQ(g.mask[20 * 80 + 65], 1);
    EXPECT_EQ(g.mask[10 * 80 + 10], 1);  // the waiting face leaves the mask
}

TEST(FaceGrouping, NestedSmallFaceIsDroppedUnlessItIsAQuarterOfTheArea) {
    // 30 inside 80: too small to share the cluster (area ratio 7), dropped by the nesting rule.
    // 40 inside 80: a quarter of the area, so not nested; it shares the cluster and its higher
    // score picks it.
    for (int32_t small : {30, 40}) {
        Rig g;
        qzSeq* grp = g.seq();
        g.push(grp, det(10, 10, 80, 15, 50, 2));
        g.push(grp, det(30, 30, small, 15, 90, 2));
        g.associate(grp);
        ASSERT_EQ(g.F.i32FaceNum, 1) << small;
        // For 30 the outer face stays although its score is 50 against 90, so nesting is not
        // decided by score.
        EXPECT_EQ(g.rects[0].right - g.rects[0].left + 1, small == 30 ? 80 : small);
    }
}

// Each group wins under one rule. The first has the top score, 90. The second has its centre at
// (81, 61), next to the middle (80, 60) of the work image. The third is the widest, 36. The
// priority value indexes the expected x.
TEST(FaceGrouping, OutPriorityChoosesScoreCentreOrWidth) {
    // Three separate groups; one face slot each time.
    const qzDetection a = det(0, 0, 20, 15, 90, 2), b = det(70, 50, 22, 15, 10, 2), c = det(120, 80, 36, 15, 40, 2);
    const int32_t expect_x[3] = {0, 70, 120};
    for (int32_t prio = 0; prio <= 2; ++prio) {
        // Association takes the chosen group out of the sequence, so each priority starts from a
        // fresh rig.
        Rig g;
        g.e.i32MaxFaceNum = 1;
        g.e.i32OutPriority = prio;
        qzSeq* grp = g.seq();
        g.push(grp, a);
        g.push(grp, b);
        g.push(grp, c);
        g.associate(grp);
        ASSERT_EQ(g.F.i32FaceNum, 1);
        EXPECT_EQ(g.rects[0].left, expect_x[prio]) << prio;
        EXPECT_EQ(grp->i32Total, 2);  // the others stay for later steps
    }
}

TEST(FaceGrouping, FullListStillMovesUncheckedFacesToTheirGroup) {
    Rig g;
    g.e.i32MaxFaceNum = 1;
    // The one slot is filled by hand with a face whose checked flag is still 0. Its centre is near
    // that of the first group, (58, 56), and far from the second.
    g.F.i32FaceNum = 1;
    g.state[0] = 2;
    g.rects[0] = {40, 40, 69, 69};
    qzSeq* grp = g.seq();
    g.push(grp, det(44, 42, 28, 15, 60, 2));
    g.push(grp, det(120, 20, 28, 15, 60, 2));
    EXPECT_EQ(g.associate(grp), 1);
    EXPECT_EQ(g.F.i32FaceNum, 1);
    EXPECT_EQ(g.state[0], HVX_FACE_ADDED);
    EXPECT_EQ(g.rects[0].left, 44);
    // The rectangle is taken from the group: 42 + 28 - 1 = 69.
    EXPECT_EQ(g.rects[0].bottom, 69);
    ASSERT_EQ(grp->i32Total, 1);  // the unmatched group is left
    EXPECT_EQ(Rig::at(grp, 0).i32X, 120);
}

TEST(FaceGrouping, PairwiseMergeNeedsTwoMatchingWindows) {
    Rig g;
    qzSeq* s = g.seq();
    g.e.i32NextLabel = 1;
    qzDetection out{};
    qzDetection w1 = det(10, 10, 29, 15, 40), w2 = det(60, 10, 29, 15, 41), w3 = det(12, 11, 31, 15, 55);
    // Heights start at 0 here because the merge uses the field as a mark: it becomes -1 on a
    // window that was merged.
    w1.i32Height = w2.i32Height = w3.i32Height = 0;
    g.push(s, w1);
    EXPECT_EQ(FDGroupSeqElement(g.heap.get(), s, &g.e, &out), 0);
    g.push(s, w2);
    EXPECT_EQ(FDGroupSeqElement(g.heap.get(), s, &g.e, &out), 0);
    // Each of the two unmatched windows used up one label, from 1 to 3.
    EXPECT_EQ(g.e.i32NextLabel, 3);
    g.push(s, w3);
    ASSERT_EQ(FDGroupSeqElement(g.heap.get(), s, &g.e, &out), 1);
    // Position and side are rounded means of the first and third windows: (10 + 12 + 1) >> 1 = 11
    // and (29 + 31 + 1) >> 1 = 30. The score is the larger of the two.
    EXPECT_EQ(out.i32X, 11);
    EXPECT_EQ(out.i32Y, 11);  // (10 + 11 + 1) >> 1
    EXPECT_EQ(out.i32Width, 30);
    EXPECT_EQ(out.i32Score, 55);
    EXPECT_EQ(out.i32Neighbours, 2);
    EXPECT_EQ(Rig::at(s, 0).i32Height, -1);
    // Purifying removes both merged windows and keeps the unmatched one at x 60, whose height is
    // set back to its width, 29.
    FDPurifyFaceSeqEle(g.heap.get(), s, g.e.pScratchSeq);
    ASSERT_EQ(s->i32Total, 1);
    EXPECT_EQ(Rig::at(s, 0).i32Height, 29);
}

TEST(FaceGrouping, ResultCodesAndSquaredRectangles) {
    HVX_FaceRect r{};
    // The square is built from the width: half of 20 is 10, about the centre ((10 + 29 + 1) / 2,
    // (20 + 45 + 1) / 2) = (20, 33). Both edges are centre plus or minus 10.
    ResizeRectangle(&r, 10, 20, 29, 45, 1.0f);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 23);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 43);

    Rig g;
    g.F.i32FaceNum = 3;
    const int32_t codes[3] = {21, 15, 16};
    for (int32_t i = 0; i < 3; ++i) {
        g.state[i] = 1;
        g.codes[i] = codes[i];
        g.rects[i] = {-4, 100, 25, 129};  // bottom clipped to 119
    }
    fpqz_qzFDExpSmooth(&g.result, &g.F, &g.e);
    ASSERT_EQ(g.result.i32FaceNum, 3);
    EXPECT_EQ(g.resCodes[0], HVX_ORIENT_30);
    EXPECT_EQ(g.resCodes[1], HVX_ORIENT_0);
    EXPECT_EQ(g.resCodes[2], HVX_ORIENT_UNKNOWN);
    // The face with code 21 is clipped to the work image but not squared, unlike the two after it.
    EXPECT_EQ(g.resRects[0].left, 0);
    EXPECT_EQ(g.resRects[0].bottom, 119);
    // Clipped to (0, 100, 25, 119), then squared from its width: half 13 about (13, 110).
    for (int32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(g.resRects[i].left, 0);
        EXPECT_EQ(g.resRects[i].top, 97);
        EXPECT_EQ(g.resRects[i].right, 26);
        // Squaring comes after clipping, so the bottom, 110 + 13 = 123, can lie below the last
        // work row, 119.
        EXPECT_EQ(g.resRects[i].bottom, 123);
    }
    EXPECT_EQ(g.state[0], HVX_FACE_REPORTED);
}

// Both grouping steps need working memory. When it cannot be had they must give up before changing
// anything, so that no face or candidate is lost halfway.
TEST(FaceGrouping, NoRoomForFlagsLeavesListAndGroupsUnchanged) {
    Rig g(1u << 16);
    qzSeq* grp = g.seq();
    qzSeq* src = g.seq();
    for (int32_t i = 0; i < 3; ++i) {
        g.push(grp, det(20 + 40 * i, 20, 30, 15, 80, 3));
        g.push(src, det(20 + 40 * i, 20, 20, 16, 80, 1));
        g.push(src, det(21 + 40 * i, 20, 20, 16, 80, 1));
    }
    // Take everything the manager has left.
    std::vector<void*> held;
    // Halving the request each time a size runs out fills the smaller gaps too, down to 8 bytes.
    for (uint32_t sz = 1u << 15; sz >= 8; sz >>= 1)
        while (void* p = MMemAlloc(g.heap.get(), sz)) held.push_back(p);
    g.associate(grp);
    // Three neighbours are enough for a new face when memory is available, so an empty list shows
    // that the step stopped early.
    EXPECT_EQ(g.F.i32FaceNum, 0);
    EXPECT_EQ(grp->i32Total, 3);
    qzSeq* dst = g.seq();
    // The new sequence may itself fail for lack of memory, in which case the candidate half is
    // skipped.
    if (dst) {
        FDGroupCandidates(g.heap.get(), src, dst, &g.e);
        EXPECT_EQ(src->i32Total, 6);
        EXPECT_EQ(dst->i32Total, 0);
    }
    for (void* p : held) MMemFree(g.heap.get(), p);
}

TEST(FaceGrouping, CallbackSeesTheResultScaledByTheLevelScale) {
    struct Seen {
        int32_t calls = 0;
        HVX_FaceRect first{};
    } seen;
    // The lambda captures nothing, so it converts to a plain function pointer; its state travels
    // through the user pointer.
    auto cb = [](HVX_FaceResult* r, void* ud) -> int32_t {
        auto* s = static_cast<Seen*>(ud);
        s->calls++;
        if (r->i32FaceNum > 0) s->first = r->pFaceRect[0];
        return 0;
    };
    Rig g;
    g.e.fLevelScale = 2.0f;
    g.e.u32SrcFormat = QIMR_PAF_NV21;
    g.e.i32InputWidth = 640;
    g.e.i32InputHeight = 480;
    qzSeq* grp = g.seq();
    g.push(grp, det(20, 20, 30, 15, 80, 3));
    FDAssociateFaces(&g.F, &g.e, grp, g.e.pScratchSeq, g.heap.get(), &g.result, cb, &seen);
    ASSERT_EQ(seen.calls, 1);
    // Squared (20, 20, 50, 50), then x by 2 * 3 * 640 / (4 * 480) = 2, y by 2.
    EXPECT_EQ(seen.first.left, 40);
    EXPECT_EQ(seen.first.right, 100);
    EXPECT_EQ(seen.first.top, 40);
    // Nothing new: no call.
    qzSeq* none = g.seq();
    g.push(none, det(120, 80, 30, 15, 80, 1));
    // The list already holds one face, so a limit of 1 makes it full, and the distant group can
    // neither be added nor move that face.
    g.e.i32MaxFaceNum = 1;
    FDAssociateFaces(&g.F, &g.e, none, g.e.pScratchSeq, g.heap.get(), &g.result, cb, &seen);
    EXPECT_EQ(seen.calls, 1);
}

}  // namespace
