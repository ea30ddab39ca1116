// Face rectangles refined on the projection, with scripted face engines: the crop, the enlarged
// rectangle when nothing is re-detected, the tracker's passes and rotation codes, the four landmark
// formulas, the final limits, and the ways a refinement stops.
#include <gtest/gtest.h>

#include <iterator>

#include "face_rect_refine_fixture.h"

namespace {

using refine_test::Detection;
using refine_test::same_rect;
using refine_test::script;
using refine_test::Stitch;

class FaceRectRefine : public testing::Test {
protected:
    void SetUp() override { script().reset(); }
    void TearDown() override { script().reset(); }
};

TEST_F(FaceRectRefine, CropAndEnlargedRectangleWithoutRedetection) {
    const struct {
        bool vert;
        HVX_FaceRect face;
        QimrRect crop;      // its size in right, bottom
        HVX_FaceRect want;  // no face re-detected
    } cases[] = {
        // Left and top were -10 and -20 before the limits.
        {false, {10, 10, 70, 70}, {0, 0, 90, 90}, {0, 0, 80, 82}},
        {false, {100, 100, 160, 160}, {0, 0, 100, 110}, {90, 70, 170, 172}},
        {true, {100, 100, 160, 160}, {0, 0, 110, 100}, {70, 90, 190, 170}},
        // Odd sides round down to even.
        {false, {101, 101, 161, 161}, {0, 0, 100, 110}, {90, 70, 170, 172}},
    };
    for (const auto& c : cases) {
        script().reset();
        Stitch st(400, 300, c.vert);
        st.add_capture(5, {40, 20, 440, 320}, {{c.face, 3}});
        ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 5), 0);
        ASSERT_EQ(script().crops.size(), 1u);
        EXPECT_EQ(script().crops[0].right, c.crop.right) << c.face.left;
        EXPECT_EQ(script().crops[0].bottom, c.crop.bottom) << c.face.left;
        EXPECT_TRUE(script().modes.empty());
        const HVX_FaceResult& out = st.out(5);
        EXPECT_EQ(out.i32FaceNum, 1);
        EXPECT_EQ(out.pi32FaceOrient[0], 3);
        EXPECT_TRUE(same_rect(out.pFaceRect[0], c.want))
            << out.pFaceRect[0].left << " " << out.pFaceRect[0].top << " " << out.pFaceRect[0].right << " "
            << out.pFaceRect[0].bottom;
    }
    // The crop holds the projected pixels under the mask: luma x + y of the projection at C's origin.
    script().reset();
    Stitch st(400, 300, false);
    st.add_capture(2, {0, 0, 400, 300}, {{{100, 100, 160, 160}, 1}});
    ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 2), 0);
    EXPECT_EQ(script().cropFirstLuma.at(0), uint8_t(80 + 70));
    EXPECT_TRUE(st.work->all_free());
}

// Landmarks 1, 3, 15 in crop coordinates; the rectangle is moved by the crop's origin.
TEST_F(FaceRectRefine, LandmarkFormulasOfBothSweeps) {
    const struct {
        bool vert;
        int32_t orient;
        QimrPoint p1, p3, p15;
        HVX_FaceRect inCrop;
    } cases[] = {
        {false, 1, {50, 90}, {20, 40}, {80, 44}, {-10, -18, 110, 102}},
        {false, 4, {50, 10}, {80, 60}, {20, 56}, {-10, -2, 110, 118}},
        {true, 2, {90, 50}, {30, 80}, {34, 20}, {-40, -10, 104, 110}},
        {true, 1, {10, 50}, {60, 20}, {56, 80}, {-2, -10, 118, 110}},
        {true, 4, {10, 50}, {60, 20}, {56, 80}, {-2, -10, 118, 110}},
        // Odd sums go toward zero to even.
        {false, 3, {51, 91}, {21, 41}, {80, 44}, {-8, -19, 109, 103}},
    };
    for (const auto& c : cases) {
        script().reset();
        auto& s = script();
        s.detections = {{{10, 10, 50, 50}, c.orient}};
        s.fixedPoints = true;
        s.p1 = c.p1;
        s.p3 = c.p3;
        s.p15 = c.p15;
        Stitch st(600, 400, c.vert);
        st.add_capture(0, {0, 0, 600, 400}, {{{200, 100, 260, 160}, 1}});
        ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 0), 0);
        // Crop origins: (180, 70) across a horizontal sweep, (180, 80) along a vertical one.
        const int32_t ox = 180, oy = c.vert ? 80 : 70;
        const HVX_FaceRect want{c.inCrop.left + ox, c.inCrop.top + oy, c.inCrop.right + ox, c.inCrop.bottom + oy};
        const HVX_FaceRect& got = st.out(0).pFaceRect[0];
        EXPECT_TRUE(same_rect(got, want)) << c.vert << " " << c.orient << ": " << got.left << " " << got.top << " "
                                          << got.right << " " << got.bottom;
        EXPECT_EQ(s.modes, (std::vector<int32_t>{0, 2}));
    }
}

TEST_F(FaceRectRefine, TrackerPassesRotationCodesAndFirstFace) {
    // Orientation codes of the detections to the tracker's rotation codes.
    const int32_t orients[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const int32_t codes[] = {1, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};
    for (size_t i = 0; i < std::size(orients); ++i) {
        script().reset();
        script().detections = {{{4, 6, 40, 50}, orients[i]}, {{50, 8, 70, 30}, 1}};
        Stitch st(600, 400, false);
        st.add_capture(1, {0, 0, 600, 400}, {{{200, 100, 260, 160}, 6}});
        ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 1), 0);
        ASSERT_EQ(script().rotations.size(), 2u);
        EXPECT_EQ(script().rotations[0], (std::vector<int32_t>{codes[i], 1})) << orients[i];
        // Both detections as left, top, width, height.
        EXPECT_EQ(script().boxes[0], (std::vector<int32_t>{4, 6, 36, 44, 50, 8, 20, 22}));
        // The first face's derived landmarks decide: box (4, 6, 36, 44) at crop origin (180, 70).
        if (codes[i] != 4) {
            // p1 (22, 50), p3 (4, 17), p15 (40, 17): t0 = 34 - 50 = -16, d = 8, half = 18.
            const HVX_FaceRect want{180 + 4 - 18, 70 - 16 - 8, 180 + 40 + 18, 70 + 50 + 8};
            EXPECT_TRUE(same_rect(st.out(1).pFaceRect[0], want)) << orients[i];
        }
        EXPECT_EQ(st.out(1).pi32FaceOrient[0], 6);
    }
    // Mode 0 failing: no refit, the face stays the carried one.
    script().reset();
    script().detections = {{{4, 6, 40, 50}, 1}};
    script().fitResult = 3;
    Stitch st(600, 400, false);
    st.add_capture(1, {0, 0, 600, 400}, {{{200, 100, 260, 160}, 1}});
    ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 1), 0);
    EXPECT_EQ(script().modes, (std::vector<int32_t>{0}));
    EXPECT_TRUE(same_rect(st.out(1).pFaceRect[0], HVX_FaceRect{200, 100, 260, 160}));
    EXPECT_TRUE(st.work->all_free());
}

TEST_F(FaceRectRefine, FinalLimitsAndStops) {
    // A tracked rectangle past the right and bottom edges is cut back to the projected image.
    {
        script().detections = {{{0, 0, 40, 40}, 1}};
        script().fixedPoints = true;
        script().p1 = {50, 150};
        script().p3 = {20, 40};
        script().p15 = {180, 44};
        Stitch st(300, 200, false);
        st.add_capture(0, {10, 10, 310, 210}, {{{200, 100, 260, 160}, 1}});
        ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 0), 0);
        const HVX_FaceRect& f = st.out(0).pFaceRect[0];
        EXPECT_EQ(f.right, 300);
        EXPECT_EQ(f.bottom, 200);
        EXPECT_GE(f.left, 0);
    }
    // A detector failure stops with its result: later faces untouched, the count not updated.
    {
        script().reset();
        script().detectResult = 0x1234;
        Stitch st(400, 300, false);
        st.add_capture(0, {0, 0, 400, 300}, {{{100, 100, 160, 160}, 1}, {{200, 100, 260, 160}, 1}});
        st.outFaces[0].i32FaceNum = 7;
        st.outRects[1] = {1, 2, 3, 4};
        EXPECT_EQ(YRN_RefinFaceRect(st.layout.get(), 0), 0x1234);
        EXPECT_EQ(st.out(0).i32FaceNum, 7);
        EXPECT_TRUE(same_rect(st.outRects[1], HVX_FaceRect{1, 2, 3, 4}));
        EXPECT_TRUE(same_rect(st.outRects[0], HVX_FaceRect{100, 100, 160, 160}));
        EXPECT_TRUE(st.work->all_free());
    }
    // A face carried outside the projection has an empty crop: it stays as carried (then limited)
    // and the next face is refined.
    {
        script().reset();
        Stitch st(400, 300, false);
        st.add_capture(0, {0, 0, 400, 300}, {{{500, 400, 560, 460}, 2}, {{100, 100, 160, 160}, 1}});
        ASSERT_EQ(YRN_RefinFaceRect(st.layout.get(), 0), 0);
        EXPECT_EQ(script().crops.size(), 1u);
        EXPECT_EQ(st.out(0).i32FaceNum, 2);
        EXPECT_TRUE(same_rect(st.outRects[0], HVX_FaceRect{500, 400, 400, 300}));
        EXPECT_EQ(st.outOrients[0], 2);
        EXPECT_TRUE(same_rect(st.outRects[1], HVX_FaceRect{90, 70, 170, 172}));
    }
    // No room for the crop (or later the face set): the refinement ends with the frame's count.
    for (uint32_t bytes = 4096; bytes < 48000; bytes += 512) {
        script().reset();
        script().detections = {{{4, 6, 40, 50}, 1}};
        Stitch st(400, 300, false, bytes);
        st.add_capture(0, {0, 0, 400, 300}, {{{100, 100, 160, 160}, 1}, {{200, 100, 260, 160}, 1}});
        st.outRects[1] = {1, 2, 3, 4};
        EXPECT_EQ(YRN_RefinFaceRect(st.layout.get(), 0), 0) << bytes;
        EXPECT_EQ(st.out(0).i32FaceNum, 2) << bytes;
        EXPECT_TRUE(st.work->all_free()) << bytes;
    }
    // Bad arguments.
    Stitch st(400, 300, false);
    EXPECT_EQ(YRN_RefinFaceRect(nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_RefinFaceRect(st.layout.get(), -1), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_RefinFaceRect(st.layout.get(), 3), 0);  // not projected: nothing to refine
}

}  // namespace
