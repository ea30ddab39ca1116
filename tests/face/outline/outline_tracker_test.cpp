// The tracker handle: creation over a 3 MiB block with each allocation failing in turn, the same
// face test, tracker assignment in the tracking modes, and the search over a face set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/test_heap.h"
#include "tests/face/outline/outline_fixtures.h"
#include "zvt_platform.h"

namespace {

using fot_test::all_zero;
using fot_test::Model;
using fot_test::noise_picture;
using fot_test::Picture;
using zvt::fot::kPoints;
using zvt_test::TestHeap;

constexpr uint32_t kStitchBlock = 3145728;

// Payload sizes of the blocks handed out, in the order the manager carved them.
std::vector<uint32_t> used_blocks(MMemMgr mgr) {
    std::vector<uint32_t> sizes;
    auto* b = static_cast<MMemBlockHeader*>(mgr);
    while (b->u32BlockSize != 0xFFFFFFFFu) {
        if (b->u32InUse) sizes.push_back(b->u32BlockSize);
        b = reinterpret_cast<MMemBlockHeader*>(reinterpret_cast<uint8_t*>(b) + sizeof(MMemBlockHeader) + b->u32BlockSize);
    }
    return sizes;
}

TEST(FotCreate, FitsInTheStitchEnginesBlockAndReleasesEverything) {
    TestHeap heap(kStitchBlock);
    FotHandle h = fot_create(heap.get());
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h[0], nullptr);
    ASSERT_NE(h[1], nullptr);
    EXPECT_EQ(h[0]->i32PatchSize, 200);
    EXPECT_EQ(h[0]->i32FeatureLen, 4737);
    EXPECT_EQ(h[0]->bTracked, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h[0]->pi64Offset) % alignof(int64_t), 0u);
    // Orientation k of the mean shape is the mean shape as it shows in a face of code k + 1.
    const QimrPointF m = h[0]->pfMeanShape[1];
    EXPECT_FLOAT_EQ(h[0]->pfMeanShapes[kPoints + 1].x, m.y);
    EXPECT_FLOAT_EQ(h[0]->pfMeanShapes[kPoints + 1].y, 200 - m.x);
    EXPECT_FLOAT_EQ(h[0]->pfMeanShapes[2 * kPoints + 1].x, 200 - m.y);
    EXPECT_FLOAT_EQ(h[0]->pfMeanShapes[3 * kPoints + 1].y, 200 - m.y);
    fot_release(heap.get(), &h);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(heap.all_free());
    fot_release(heap.get(), &h);
    fot_release(heap.get(), nullptr);
    FotTracker* none = nullptr;
    fot_release_one(heap.get(), &none);
}

TEST(FotCreate, EachAllocationFailingInTurnGivesNullAndAnEmptyHeap) {
    std::vector<uint32_t> sizes;
    {
        TestHeap heap(kStitchBlock);
        FotHandle h = fot_create(heap.get());
        ASSERT_NE(h, nullptr);
        sizes = used_blocks(heap.get());
        fot_release(heap.get(), &h);
    }
    ASSERT_GT(sizes.size(), 20u);
    // A block that holds the first k allocations exactly and too little for allocation k.
    const uint32_t header = sizeof(MMemBlockHeader);
    uint32_t before = 2 * header;  // the manager's first header and its sentinel
    for (size_t k = 0; k < sizes.size(); ++k) {
        const uint32_t room = before + header + sizes[k] - 8;
        TestHeap heap(room);
        ASSERT_NE(heap.get(), nullptr) << k;
        EXPECT_EQ(fot_create(heap.get()), nullptr) << "allocation " << k;
        EXPECT_TRUE(heap.all_free()) << "allocation " << k;
        before += header + sizes[k];
    }
    TestHeap exact(before + 64);
    FotHandle h = fot_create(exact.get());
    EXPECT_NE(h, nullptr);
    fot_release(exact.get(), &h);
    EXPECT_TRUE(exact.all_free());
}

struct RectCase {
    int32_t a[4], b[4];
    int32_t same;
};

TEST(FotSameRect, Rules) {
    const RectCase cases[] = {
        {{100, 100, 100, 100}, {105, 104, 96, 100}, 1},   // close centres, similar sizes
        {{100, 100, 0, 100}, {100, 100, 100, 100}, 0},    // width 0
        {{100, 100, 100, 100}, {100, 100, 0, 100}, 0},
        {{100, 100, 100, 100}, {140, 140, 20, 20}, 1},    // centre 2 in the middle half of 1
        {{140, 140, 20, 20}, {100, 100, 100, 100}, 1},    // and the other way round
        {{100, 100, 100, 100}, {100, 105, 20, 20}, 0},    // equal lefts: the nesting rule never passes
        {{100, 100, 100, 100}, {101, 105, 20, 20}, 1},    // one pixel further: nested
        {{100, 100, 100, 100}, {300, 100, 100, 100}, 0},  // apart
        {{100, 100, 100, 100}, {108, 108, 210, 210}, 0},  // close centres... but twice the size
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_same_rct(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.same)
            << c.a[0] << "," << c.a[1] << "," << c.a[2] << " vs " << c.b[0] << "," << c.b[1] << "," << c.b[2];
}

// Puts a tracker on a face: following, with its last image shape spanning the rectangle.
void follow(FotTracker* t, int32_t l, int32_t top, int32_t w, int32_t h) {
    t->bTracked = 1;
    for (int i = 0; i < kPoints; ++i)
        t->pfImageShape[i] = {float(l + (i % 2) * w), float(top + (i % 3 == 0 ? h : 0))};
}

TEST(FotMapFaces, FaceMatchingBothFreeTrackersTakesTrackerOne) {
    FotHandle h = fot_create(nullptr);
    ASSERT_NE(h, nullptr);
    follow(h[0], 100, 100, 100, 100);
    follow(h[1], 102, 101, 100, 100);
    int32_t boxes[8] = {101, 100, 100, 100, 400, 300, 80, 80};
    int32_t rot[2] = {1, 1};
    FotFaceSet faces{boxes, 2, rot};
    int32_t assign[2] = {7, 7};
    EXPECT_EQ(map_faces(&faces, h, assign), 0);
    EXPECT_EQ(assign[0], 1);
    EXPECT_EQ(assign[1], -1);  // both trackers taken
    EXPECT_EQ(h[0]->bTracked, 1);  // neither reset nor given away
    EXPECT_EQ(h[1]->bTracked, 1);

    // A new face takes the first free tracker, which is reset; an unused one is reset too.
    follow(h[0], 100, 100, 100, 100);
    follow(h[1], 400, 300, 80, 80);
    int32_t one[4] = {402, 301, 80, 80};
    FotFaceSet single{one, 1, rot};
    EXPECT_EQ(map_faces(&single, h, assign), 0);
    EXPECT_EQ(assign[0], 1);
    EXPECT_EQ(h[0]->bTracked, 0);
    EXPECT_EQ(h[0]->pfImageShape[5].x, 0.0f);
    EXPECT_EQ(h[1]->bTracked, 1);
    fot_release(nullptr, &h);
}

struct SearchFixture {
    Model model;
    FotHandle h = nullptr;
    Picture pic = noise_picture(640, 480, 21);
    FotInputImage in = pic.input();
    SearchFixture() {
        model.score.assign(model.score.size(), 20000);
        h = zvt::fot::create(nullptr, model.model);
    }
    ~SearchFixture() { fot_release(nullptr, &h); }
};

TEST(FotSearch, ThreeFacesInTrackingModeGetAtMostTwoTrackers) {
    SearchFixture f;
    ASSERT_NE(f.h, nullptr);
    int32_t boxes[12] = {40, 40, 100, 100, 300, 60, 100, 100, 460, 300, 100, 100};
    int32_t rot[3] = {1, 7, 1};
    FotFaceSet faces{boxes, 3, rot};
    std::vector<FotOutline> out(3);
    std::memset(out.data(), 0x33, sizeof(FotOutline) * 3);
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, FOT_MODE_TRACK, out.data()), 0);
    EXPECT_FALSE(all_zero(out[0]));
    EXPECT_FALSE(all_zero(out[1]));
    EXPECT_TRUE(all_zero(out[2]));
    EXPECT_EQ(f.h[0]->bTracked, 1);
    EXPECT_EQ(f.h[1]->bTracked, 1);
    // Next frame: each face finds its own tracker again.
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, FOT_MODE_TRACK, out.data()), 0);
    EXPECT_FALSE(all_zero(out[0]));
    EXPECT_FALSE(all_zero(out[1]));
    EXPECT_TRUE(all_zero(out[2]));

    // An empty set in a tracking mode resets both trackers and writes nothing.
    FotFaceSet empty{boxes, 0, rot};
    std::memset(out.data(), 0x44, sizeof(FotOutline));
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &empty, FOT_MODE_TRACK, out.data()), 0);
    EXPECT_EQ(f.h[0]->bTracked, 0);
    EXPECT_EQ(f.h[1]->bTracked, 0);
    EXPECT_EQ(out[0].points[0].x, 0x44444444);
}

TEST(FotSearch, FitAndRefitRunEveryFaceOnTrackerZero) {
    SearchFixture f;
    int32_t boxes[8] = {40, 40, 100, 100, 300, 60, 100, 100};
    int32_t rot[2] = {1, 3};
    FotFaceSet faces{boxes, 2, rot};
    std::vector<FotOutline> out(2), single(2);
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, FOT_MODE_FIT, out.data()), 0);
    for (int i = 0; i < 2; ++i)
        fot_tracking(nullptr, f.h[1], &f.in, boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3],
                     rot[i], FOT_MODE_FIT, &single[i]);
    EXPECT_EQ(0, std::memcmp(out.data(), single.data(), sizeof(FotOutline) * 2));
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, FOT_MODE_REFIT, out.data()), 0);
    EXPECT_EQ(f.h[0]->bTracked, 1);
    EXPECT_EQ(f.h[1]->bTracked, 0);
    // Mode 5 assigns through the trackers but fits as mode 0: no tracker follows afterwards.
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, 5, out.data()), 0);
    EXPECT_FALSE(all_zero(out[0]));
    EXPECT_EQ(f.h[0]->bTracked, 0);
    EXPECT_EQ(f.h[1]->bTracked, 0);
}

TEST(FotSearch, NullArgumentsWriteNothing) {
    SearchFixture f;
    int32_t boxes[4] = {40, 40, 100, 100};
    int32_t rot[1] = {1};
    FotFaceSet faces{boxes, 1, rot};
    FotOutline out;
    std::memset(&out, 0x55, sizeof out);
    EXPECT_EQ(fot_search(nullptr, nullptr, &f.in, &faces, 0, &out), 0);
    EXPECT_EQ(fot_search(nullptr, f.h, nullptr, &faces, 0, &out), 0);
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, nullptr, 0, &out), 0);
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, 0, nullptr), 0);
    FotFaceSet noBoxes{nullptr, 1, rot};
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &noBoxes, 1, &out), 0);
    EXPECT_EQ(out.points[0].x, 0x55555555);
}

TEST(FotSearch, FacesBeyondTwentyOneInTrackingModeGetZeroPoints) {
    SearchFixture f;
    const int n = 24;
    std::vector<int32_t> boxes(4 * n), rot(n, 1);
    for (int i = 0; i < n; ++i) {
        boxes[4 * i] = 20 * i;
        boxes[4 * i + 1] = 100;
        boxes[4 * i + 2] = boxes[4 * i + 3] = 60;
    }
    FotFaceSet faces{boxes.data(), n, rot.data()};
    std::vector<FotOutline> out(n);
    std::memset(out.data(), 0x66, sizeof(FotOutline) * n);
    EXPECT_EQ(fot_search(nullptr, f.h, &f.in, &faces, FOT_MODE_TRACK, out.data()), 0);
    int fitted = 0;
    for (int i = 0; i < n; ++i) fitted += !all_zero(out[i]);
    EXPECT_EQ(fitted, 2);
    for (int i = 21; i < n; ++i) EXPECT_TRUE(all_zero(out[i])) << i;
}

}  // namespace
