// The two-worker refinement stores what the single-thread one stores, for one job and for five
// split across both workers; its second engines are made and released, and their failure is 4.
#include <gtest/gtest.h>

#include "face_rect_refine_fixture.h"

namespace {

using refine_test::Detection;
using refine_test::same_rect;
using refine_test::script;
using refine_test::Stitch;

// Captures 2 (one face), 4 (three faces) and 7 (one face): five jobs.
void fill(Stitch& st, bool vert) {
    st.add_capture(2, {0, 0, 400, 300}, {{{100, 100, 160, 160}, 1}});
    st.add_capture(4, {400, 0, 800, 300}, {{{20, 30, 90, 100}, 2}, {{150, 60, 210, 120}, 4}, {{330, 200, 390, 290}, 1}});
    st.add_capture(7, {800, 0, 1200, 300}, {{{200, 10, 260, 70}, 3}});
    (void)vert;
}

void expect_same(const Stitch& a, const Stitch& b, const std::vector<int32_t>& ks) {
    for (int32_t k : ks) {
        ASSERT_EQ(a.out(k).i32FaceNum, b.out(k).i32FaceNum) << k;
        for (int32_t j = 0; j < a.out(k).i32FaceNum; ++j) {
            const HVX_FaceRect& x = a.out(k).pFaceRect[j];
            const HVX_FaceRect& y = b.out(k).pFaceRect[j];
            EXPECT_TRUE(same_rect(x, y)) << k << " " << j << ": " << x.left << " " << x.top << " " << x.right << " "
                                         << x.bottom << " vs " << y.left << " " << y.top << " " << y.right << " "
                                         << y.bottom;
            EXPECT_EQ(a.out(k).pi32FaceOrient[j], b.out(k).pi32FaceOrient[j]);
        }
    }
}

TEST(FaceRectRefineMT, SameRectanglesAsTheSingleThreadRefinement) {
    for (const bool vert : {false, true}) {
        script().reset();
        script().derive = true;
        Stitch single(0, 0, vert), multi(0, 0, vert);
        fill(single, vert);
        fill(multi, vert);
        for (int32_t k : {2, 4, 7}) ASSERT_EQ(YRN_RefinFaceRect(single.layout.get(), k), 0);
        // Capture 4 listed twice is refined once.
        const size_t before = script().crops.size();
        const int32_t ids[] = {2, 4, 7, 4};
        ASSERT_EQ(SBMSmallRectFD_MT(multi.layout.get(), ids, 4), 0);
        EXPECT_EQ(script().crops.size() - before, 5u);
        expect_same(single, multi, {2, 4, 7});
        EXPECT_EQ(script().created, 2);
        EXPECT_EQ(script().released, 2);
        EXPECT_TRUE(multi.work->all_free());
        EXPECT_TRUE(multi.engine->all_free());

        // One job: the caller's thread, the engine's own detector and tracker.
        script().reset();
        script().derive = true;
        Stitch one(0, 0, vert);
        fill(one, vert);
        const int32_t only[] = {7};
        ASSERT_EQ(SBMSmallRectFD_MT(one.layout.get(), only, 1), 0);
        expect_same(single, one, {7});
        EXPECT_EQ(script().created, 0);
    }
}

TEST(FaceRectRefineMT, SecondEnginesThatCannotBeMadeGiveNoMemory) {
    for (const bool tracker : {false, true}) {
        script().reset();
        script().derive = true;
        (tracker ? script().failCreateTracker : script().failCreateDetector) = true;
        Stitch st(0, 0, false);
        fill(st, false);
        const int32_t ids[] = {2, 4};
        EXPECT_EQ(SBMSmallRectFD_MT(st.layout.get(), ids, 2), MERR_NO_MEMORY);
        EXPECT_EQ(script().created, script().released);
        EXPECT_TRUE(st.engine->all_free());
    }
    // No job at all; a detector failure on either worker is the result.
    script().reset();
    Stitch st(0, 0, false);
    EXPECT_EQ(SBMSmallRectFD_MT(st.layout.get(), nullptr, 0), 0);
    fill(st, false);
    script().detectResult = 0x77;
    const int32_t ids[] = {2, 4, 7};
    EXPECT_EQ(SBMSmallRectFD_MT(st.layout.get(), ids, 3), 0x77);
    EXPECT_EQ(SBMSmallRectFD_MT(nullptr, ids, 3), MERR_INVALID_PARAM);
    script().reset();
}

}  // namespace
