// Face checks of the capture engine over a scripted face detector and outline tracker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "support/test_heap.h"
#include "tests/engine/scripted_doubles.h"
#include "zvt_engine.h"

namespace {

using zvt_test::scripted_doubles;

// Drives the checks with scripted answers in place of the real engines. The face handle is just an
// address that is not null, and the outline tracker handle stays null after SetUp, so a check
// judges the detector's rectangles unless a test sets hFot.
class FaceChecks : public ::testing::Test {
protected:
    void SetUp() override {
        scripted_doubles().reset();
        std::memset(&part_, 0, sizeof part_);
        part_.hFaceEngine = reinterpret_cast<HVX_EngineHandle>(&token_);
    }
    // Builds an NV21 image: w * h bytes of luma followed by half as many of interleaved chroma,
    // with the same pitch for both. The descriptor points into pixels_, so the next call of
    // image() makes an earlier descriptor invalid.
    QimrImage image(int w, int h) {
        pixels_.assign(size_t(w) * h * 3 / 2 + 8, 0x40);
        QimrImage img{};
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = pixels_.data();
        img.ppu8Plane[1] = pixels_.data() + size_t(w) * h;
        img.pi32Pitch[0] = img.pi32Pitch[1] = w;
        return img;
    }
    // Sets the detector's next answer. It puts the count back to -1, so a test that wants a
    // special count has to set it after this call.
    void faces(std::vector<HVX_FaceRect> r, std::vector<int32_t> o = {}) {
        scripted_doubles().faces.rects = std::move(r);
        scripted_doubles().faces.orients = std::move(o);
        scripted_doubles().faces.count = -1;
    }
    zvt_test::LogCapture log_;
    KVNEFaceCheckParameter part_;
    int32_t token_ = 0;
    std::vector<uint8_t> pixels_;
};

// Each limit is tested with the last value that passes and the first that fails. A face's size is
// the plain difference of its edges, without adding one for the inclusive end: 170 - 20 = 150.
// Landscape looks at the width and the left and right borders, portrait at the height and the top
// and bottom ones. The limits differ in kind: 150 itself passes in landscape, while 195 itself is
// already too close in portrait.
TEST_F(FaceChecks, SizeAndBorderLimitsOfTheFirstCheck) {
    struct Case {
        int32_t mode, w, h;
        std::vector<HVX_FaceRect> rects;  // left, top, right, bottom (inclusive)
        int32_t want;
    };
    const Case cases[] = {
        // Landscape, W 320: (15 * 320) / 32 = 150 wide passes, 151 is too close.
        {LUMIDOR_LANSCAPE, 320, 180, {{20, 10, 170, 100}}, 0},
        {LUMIDOR_LANSCAPE, 320, 180, {{20, 10, 171, 100}}, FACE_TOO_CLOSE},
        // Border W / 20 = 16 on the left, W - W / 20 = 304 on the right.
        {LUMIDOR_LANSCAPE, 320, 180, {{15, 10, 100, 100}}, FACE_NEAR_BORDER},
        {LUMIDOR_LANSCAPE, 320, 180, {{16, 10, 100, 100}}, 0},
        {LUMIDOR_LANSCAPE, 320, 180, {{200, 10, 304, 100}}, 0},
        {LUMIDOR_LANSCAPE, 320, 180, {{200, 10, 305, 100}}, FACE_NEAR_BORDER},
        // Portrait, H 240: (26 * 240) / 32 = 195 tall or more is too close; border H / 20 = 12.
        {LUMIDOR_PORTRAIT, 180, 240, {{20, 20, 100, 215}}, FACE_TOO_CLOSE},
        {LUMIDOR_PORTRAIT, 180, 240, {{20, 20, 100, 214}}, 0},
        {LUMIDOR_PORTRAIT, 180, 240, {{20, 11, 100, 100}}, FACE_NEAR_BORDER},
        {LUMIDOR_PORTRAIT, 180, 240, {{20, 12, 100, 100}}, 0},
        {LUMIDOR_PORTRAIT, 180, 240, {{20, 100, 100, 228}}, 0},
        {LUMIDOR_PORTRAIT, 180, 240, {{20, 100, 100, 229}}, FACE_NEAR_BORDER},
        // The first failing face decides.
        {LUMIDOR_LANSCAPE, 320, 180, {{40, 10, 100, 100}, {20, 10, 200, 100}}, FACE_TOO_CLOSE},
        {LUMIDOR_LANSCAPE, 320, 180, {{2, 10, 100, 100}, {20, 10, 200, 100}}, FACE_NEAR_BORDER},
        // Other modes and no face: nothing to say.
        {5, 320, 180, {{0, 0, 319, 179}}, 0},
        {LUMIDOR_LANSCAPE, 320, 180, {}, 0},
    };
    for (const Case& c : cases) {
        // The trace shows the right edge of the last face, or -1 for the case without faces, where
        // back() would not be allowed.
        SCOPED_TRACE(testing::Message() << c.mode << " " << (c.rects.empty() ? -1 : c.rects.back().right));
        faces(c.rects);
        QimrImage img = image(c.w, c.h);
        EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, c.mode, "t", 0, 0, 1), c.want);
        EXPECT_EQ(part_.stFaceResult.pFaceRect, nullptr);  // arrays go back after every check
        EXPECT_EQ(part_.stFaceResult.pi32FaceOrient, nullptr);
    }
    // The log prints left, right, top, bottom, whereas the rectangle's own order is left, top,
    // right, bottom.
    EXPECT_TRUE(log_.contains("face rect[l r t b] [20 171 10 100]"));
}

// The first check finds two faces, the second gets a detector that writes nothing. The count has
// to be cleared before each detection; otherwise the two old faces would be judged again, through
// arrays already given back.
TEST_F(FaceChecks, ADetectionThatWritesNothingFindsNoFace) {
    QimrImage img = image(320, 180);
    faces({{2, 10, 100, 100}, {20, 10, 200, 100}});
    ASSERT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_LANSCAPE, "t", 0, 0, 1), FACE_NEAR_BORDER);
    scripted_doubles().faces.count = -2;  // detector fails before writing
    EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_LANSCAPE, "t", 0, 0, 1), 0);
    EXPECT_EQ(part_.stFaceResult.i32FaceNum, 0);
}

TEST_F(FaceChecks, AtMostFiveFacesAreRead) {
    QimrImage img = image(320, 180);
    faces({{40, 10, 100, 100}, {40, 10, 100, 100}, {40, 10, 100, 100}, {40, 10, 100, 100}, {40, 10, 100, 100}});
    // The detector claims nine faces although only five are supplied. The check must stop at five
    // and not read on past them; all five are harmless, so the result is 0.
    scripted_doubles().faces.count = 9;
    EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_LANSCAPE, "t", 0, 0, 1), 0);
}

// Width and height are odd, which the detector step may round for itself. The caller's descriptor
// has to stay byte for byte the same, because the border limits and later users still depend on
// the true size. The copy shares the pixels, so its plane pointer is the same.
TEST_F(FaceChecks, TheDetectorRoundsACopyOfTheDescriptor) {
    QimrImage img = image(321, 91);
    faces({{300, 10, 320, 50}});
    const QimrImage before = img;
    // Judged at the caller's size: 321 - 321 / 20 = 305 < 320.
    EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_LANSCAPE, "t", 0, 0, 1), FACE_NEAR_BORDER);
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_EQ(scripted_doubles().detectImage.i32Width, 321);
    EXPECT_EQ(scripted_doubles().detectImage.ppu8Plane[0], img.ppu8Plane[0]);
    EXPECT_EQ(KVNE_CheckSecondFace(&part_, &img, LUMIDOR_LANSCAPE), 0);
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
}

TEST_F(FaceChecks, RefusalsAndAllocationFailure) {
    QimrImage img = image(320, 180);
    EXPECT_EQ(KVNE_CheckFirstFace(nullptr, &img, 2, "t", 0, 0, 1), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_CheckSecondFace(nullptr, &img, 2), MERR_INVALID_PARAM);
    EXPECT_TRUE(log_.contains("The value should not be null.\n"));
    zvt_test::TestHeap small(256);
    // Leaves the heap with only about 64 bytes in one piece, too few for the face arrays. The
    // check has to stop before the detector runs, as it would have nowhere to write its faces.
    void* hog = MMemAlloc(small.get(), GetMaxAllocMemSize(small.get()) - 64);
    ASSERT_NE(hog, nullptr);
    part_.hFaceBuffer = small.get();
    faces({{2, 10, 100, 100}});
    EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_LANSCAPE, "t", 0, 0, 1), MERR_NO_MEMORY);
    EXPECT_EQ(scripted_doubles().detectCalls, 0);
    EXPECT_EQ(part_.stFaceResult.pFaceRect, nullptr);
    // The filler goes first, so that all_free() then tells whether the failed check itself kept a
    // block.
    MMemFree(small.get(), hog);
    EXPECT_TRUE(small.all_free());
    EXPECT_TRUE(log_.contains("Alloc memory error. \n"));
    zvt_test::TestHeap enough(4096);
    part_.hFaceBuffer = enough.get();
    EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_LANSCAPE, "t", 0, 0, 1), FACE_NEAR_BORDER);
    EXPECT_TRUE(enough.all_free());
    // The fixture's part outlives the local heap, so it must not keep the handle.
    part_.hFaceBuffer = nullptr;
}

// The distances are set by hand, as an earlier first and second fit would leave them. With 40 and
// 46 the difference of 6 is above 40 / 8 = 5, with 40 and 45 it is just 5 and passes. For 13 and 2
// one value exceeds 12, so the comparison takes place: 11 is above 2 / 8 = 0. The order of the two
// values makes no difference.
TEST_F(FaceChecks, SecondCheckComparesCanthusDistances) {
    struct Case {
        int32_t c1, c2, want;
    };
    // H 240: both at most H / 20 = 12 says nothing; otherwise a difference above min / 8.
    const Case cases[] = {{40, 46, DEVICE_MOVE_FRONT_OR_BACK}, {46, 40, DEVICE_MOVE_FRONT_OR_BACK}, {40, 45, 0},
                          {10, 12, 0}, {12, 2, 0}, {13, 2, DEVICE_MOVE_FRONT_OR_BACK}};
    QimrImage img = image(180, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c1 << " " << c.c2);
        part_.i32MaxCanthus = c.c1;
        part_.i32MaxCanthus2 = c.c2;
        EXPECT_EQ(KVNE_CheckSecondFace(&part_, &img, LUMIDOR_PORTRAIT), c.want);
        EXPECT_EQ(part_.stFaceResult2.pFaceRect, nullptr);
    }
}

// Fills only the five outline points that the tests here rely on; the others stay at zero.
FotOutline outline_with(QimrPoint p1, QimrPoint p3, QimrPoint p5, QimrPoint p13, QimrPoint p15) {
    FotOutline o{};
    o.points[1] = p1;
    o.points[3] = p3;
    o.points[5] = p5;
    o.points[13] = p13;
    o.points[15] = p15;
    return o;
}

// The tracker knows four rotations, so each takes the quarter turn and the detector angles 30
// degrees to either side of it: 60, 90 and 120 all become 2. Unknown and undefined codes fall back
// to 1, upright.
TEST_F(FaceChecks, OutlineFitHandsTheTrackerRotationCodes) {
    const int32_t orients[] = {HVX_ORIENT_0,   HVX_ORIENT_30,  HVX_ORIENT_330, HVX_ORIENT_90,  HVX_ORIENT_60,
                               HVX_ORIENT_120, HVX_ORIENT_270, HVX_ORIENT_240, HVX_ORIENT_300, HVX_ORIENT_180,
                               HVX_ORIENT_150, HVX_ORIENT_210, HVX_ORIENT_UNKNOWN, 77};
    const int32_t want[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 1, 1};
    QimrImage img = image(320, 180);
    int32_t token = 0;
    FotHandle fot = reinterpret_cast<FotHandle>(&token);
    for (size_t i = 0; i < sizeof orients / sizeof orients[0]; ++i) {
        SCOPED_TRACE(orients[i]);
        // Clears the recorded calls, so that the lists checked below belong to this orientation
        // alone.
        scripted_doubles().reset();
        HVX_FaceRect r = {30, 40, 90, 110};
        int32_t o = orients[i];
        HVX_FaceResult faces = {&r, 1, &o};
        FotOutline outlines[5]{};
        int32_t maxC = -1;
        ASSERT_EQ(QRB_FaceOutLine(fot, outlines, LUMIDOR_LANSCAPE, &img, &faces, &maxC, nullptr), MERR_NONE);
        ASSERT_EQ(scripted_doubles().fotRotations.size(), 1u);
        EXPECT_EQ(scripted_doubles().fotRotations[0], want[i]);
        // The tracker's box is left, top, width and height, with the sizes as plain differences:
        // 90 - 30 = 60 and 110 - 40 = 70.
        EXPECT_EQ(scripted_doubles().fotBoxes, (std::vector<int32_t>{30, 40, 60, 70}));
        // A face is fitted twice, first in mode 0 from the box and then in mode 2 as the refit,
        // while the box and the rotation are recorded once.
        EXPECT_EQ(scripted_doubles().fotModes, (std::vector<int32_t>{0, 2}));
        EXPECT_EQ(scripted_doubles().fotImage.pu8Plane, img.ppu8Plane[0]);
        EXPECT_EQ(scripted_doubles().fotImage.i32Pitch, 320);
    }
}

// The refit decides the rectangle; the first fit's outline is all (1, 1) here and would give quite
// different edges.
TEST_F(FaceChecks, OutlineFitRefinesRectanglesAndRaisesTheCanthus) {
    QimrImage img = image(180, 320);
    int32_t token = 0;
    FotHandle fot = reinterpret_cast<FotHandle>(&token);
    auto& f = scripted_doubles();
    f.outline[0] = outline_with({1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1});
    // The refit: P1 (20, 50), P3 (31, 40), P5 (40, 60), P13 (44, 90), P15 (70, 120).
    f.outline[1] = outline_with({20, 50}, {31, 40}, {40, 60}, {44, 90}, {70, 120});
    HVX_FaceRect r[2] = {{10, 10, 60, 60}, {5, 5, 8, 8}};
    int32_t o[2] = {HVX_ORIENT_90, HVX_ORIENT_0};
    HVX_FaceResult faces = {r, 2, o};
    FotOutline outlines[5]{};
    int32_t maxC = 5;
    ASSERT_EQ(QRB_FaceOutLine(fot, outlines, LUMIDOR_PORTRAIT, &img, &faces, &maxC, nullptr), MERR_NONE);
    // d = (3 * (120 - 40)) / 8 = 30; r = min(100 - 20, 180) = 80, w = 60: left 26, right 74.
    EXPECT_EQ(r[0].top, 10);
    EXPECT_EQ(r[0].bottom, 150);
    EXPECT_EQ(r[0].left, 26);
    EXPECT_EQ(r[0].right, 74);
    // The second face from its own fit (shifted by 100 in x): r = min(300 - 120, 180) = 180 - 120.
    EXPECT_EQ(r[1].left, 126);
    EXPECT_EQ(r[1].right, 174);
    EXPECT_EQ(maxC, 30);  // |90 - 60|
    // Landscape: the canthus along x, the detector's left and right kept.
    HVX_FaceRect l = {10, 10, 60, 60};
    int32_t lo = HVX_ORIENT_0;
    HVX_FaceResult lf = {&l, 1, &lo};
    maxC = 2;
    ASSERT_EQ(QRB_FaceOutLine(fot, outlines, LUMIDOR_LANSCAPE, &img, &lf, &maxC, nullptr), MERR_NONE);
    EXPECT_EQ(l.left, 10);
    EXPECT_EQ(l.right, 60);
    EXPECT_EQ(l.top, 10);
    EXPECT_EQ(maxC, 4);
    maxC = 50;  // a running maximum: never lowered
    ASSERT_EQ(QRB_FaceOutLine(fot, outlines, LUMIDOR_LANSCAPE, &img, &lf, &maxC, nullptr), MERR_NONE);
    EXPECT_EQ(maxC, 50);
}

// A fit that fails is no error for the caller: the step returns MERR_NONE, skips the refit and
// leaves the rectangle and the canthus maximum alone, so the check can go on with what the
// detector found. Its working memory has to be returned on this path too.
TEST_F(FaceChecks, AFailedFirstFitEndsTheOutlineStepQuietly) {
    QimrImage img = image(320, 180);
    int32_t token = 0;
    FotHandle fot = reinterpret_cast<FotHandle>(&token);
    scripted_doubles().fotCode0 = 8;
    HVX_FaceRect r = {10, 10, 60, 60};
    int32_t o = HVX_ORIENT_0;
    HVX_FaceResult faces = {&r, 1, &o};
    FotOutline outlines[5]{};
    int32_t maxC = -1;
    zvt_test::TestHeap heap(4096);
    EXPECT_EQ(QRB_FaceOutLine(fot, outlines, LUMIDOR_LANSCAPE, &img, &faces, &maxC, heap.get()), MERR_NONE);
    EXPECT_EQ(scripted_doubles().fotModes, (std::vector<int32_t>{0}));
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(maxC, -1);
    EXPECT_TRUE(heap.all_free());
    EXPECT_TRUE(log_.contains("dbgQRB_FaceOutLine 6 \n"));
    EXPECT_EQ(QRB_FaceOutLine(nullptr, outlines, 2, &img, &faces, &maxC, nullptr), MERR_INVALID_PARAM);
    zvt_test::TestHeap full(256);
    // Takes the largest free piece whole, so that the step's own allocation fails.
    void* hog = MMemAlloc(full.get(), GetMaxAllocMemSize(full.get()));
    ASSERT_NE(hog, nullptr);
    EXPECT_EQ(QRB_FaceOutLine(fot, outlines, 2, &img, &faces, &maxC, full.get()), MERR_NO_MEMORY);
    MMemFree(full.get(), hog);
    EXPECT_TRUE(full.all_free());
}

// The detected face is 40 high and ends well inside the image, so it would pass by itself. After
// the fit its top is at 10, inside the border of 16, while its height of 140 is far below the too
// close limit of (26 * 320) / 32 = 260. The border result thus proves that the outline step ran
// before the judging and changed the rectangle.
TEST_F(FaceChecks, FirstCheckWithAnOutlineTrackerJudgesTheRefinedFace) {
    QimrImage img = image(180, 320);
    int32_t token = 0;
    part_.hFot = reinterpret_cast<FotHandle>(&token);
    // Starts below every real distance, so the first fitted face sets the maximum, here |90 - 60|
    // = 30.
    part_.i32MaxCanthus = -1;
    auto& f = scripted_doubles();
    f.outline[1] = outline_with({20, 50}, {31, 40}, {40, 60}, {44, 90}, {70, 120});
    faces({{20, 100, 60, 140}});  // fine as detected; refined: top 10 (< 320 / 20 = 16)
    EXPECT_EQ(KVNE_CheckFirstFace(&part_, &img, LUMIDOR_PORTRAIT, "t", 0, 0, 1), FACE_NEAR_BORDER);
    EXPECT_EQ(part_.i32MaxCanthus, 30);
    EXPECT_EQ(f.fotModes, (std::vector<int32_t>{0, 2}));
}

}  // namespace
