// The stitch blend run: one capture copied through its mask and cropped twice, captures that only
// touch, the side of a tie, the fall-back result for a short buffer and an unknown format, missing
// blocks and empty rectangles, faces in result coordinates, blocks freed as placed, the result as
// a view, and the result buffer of heap mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "StitchEngine/ZVT/blend_run_fixture.h"
#include "support/log_capture.h"

namespace {

using blend_test::Rig;
using blend_test::textured;

bool eq(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Every result pixel equals the scene at its panorama position, within tol.
int32_t worst_luma_error(const Rig& r) {
    int32_t worst = 0;
    for (int32_t y = 0; y < r.result.i32Height; ++y)
        for (int32_t x = 0; x < r.result.i32Width; ++x)
            worst = std::max(worst, std::abs(int32_t(r.luma(x, y)) - textured(x + r.origin_x(), y + r.origin_y(), 0)));
    return worst;
}

TEST(StitchBlendRun, OneCaptureIsItsMaskedPixelsCroppedTwice) {
    for (uint32_t f : {uint32_t(QIMR_PAF_NV21), uint32_t(QIMR_PAF_NV12), uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_YUYV)}) {
        Rig r(f);
        // An elliptic footprint: the crop has to cut its rounded edges away.
        r.add(0, {10, 6, 250, 166}, &textured, [](int32_t x, int32_t y) {
            const double dx = (x - 119.5) / 125, dy = (y - 79.5) / 90;
            return dx * dx + dy * dy <= 1.0;
        });
        zvt_test::LogCapture log;
        ASSERT_EQ(r.run(), MERR_NONE) << f;
        EXPECT_EQ(r.progressCalls, 0);  // no blend ran
        // Canvas: left and top even, sides rounded up to 16; then the crop of the union, in
        // panorama coordinates, and the final crop relative to it.
        EXPECT_GE(r.layout.rcCanvas.left, 10);
        EXPECT_GT(r.result.i32Width, 100);
        EXPECT_GT(r.result.i32Height, 60);
        EXPECT_TRUE(eq(r.ctx.rcCrop, r.layout.rcCrop));
        EXPECT_EQ(worst_luma_error(r), 0) << f;
        EXPECT_TRUE(r.view_inside_buffer());
        EXPECT_TRUE(r.guard_intact());
        EXPECT_EQ(r.slots[0].pBlock, nullptr);
        EXPECT_EQ(r.slots[0].pMask, nullptr);
        EXPECT_TRUE(r.pool->all_free());
        char want[64];
        std::snprintf(want, sizeof want, "blending success! image size[%d, %d]\n", int(r.result.i32Width),
                      int(r.result.i32Height));
        EXPECT_TRUE(log.contains(want, "YRN_"));
        if (f == QIMR_PAF_NV21) {
            // Chroma comes along with the luma.
            for (int32_t y = 0; y + 1 < r.result.i32Height; y += 2)
                for (int32_t x = 0; x + 1 < r.result.i32Width; x += 2) {
                    const uint8_t* c = r.result.ppu8Plane[1] + ptrdiff_t(y / 2) * r.result.pi32Pitch[1] + x;
                    const int32_t X = (x + r.origin_x()) & ~1, Y = (y + r.origin_y()) & ~1;
                    ASSERT_EQ(c[0], textured(X, Y, 2));
                    ASSERT_EQ(c[1], textured(X, Y, 1));
                }
        }
    }
}

TEST(StitchBlendRun, EveryLogLineNamesTheBlendSource) {
    Rig r;
    r.add(0, {0, 0, 64, 32});
    zvt_test::LogCapture log;
    ASSERT_EQ(r.run(), MERR_NONE);
    const auto recs = log.records();
    ASSERT_EQ(recs.size() % 2, 0u);
    for (size_t i = 1; i < recs.size(); i += 2) {
        EXPECT_EQ(recs[i].tag, "YRN_");
        EXPECT_EQ(recs[i].text.rfind("--- line ", 0), 0u) << recs[i].text;
        EXPECT_NE(recs[i].text.find(" in StitchEngine/ZVT/ZVTBlend"), std::string::npos) << recs[i].text;
    }
}

TEST(StitchBlendRun, ThreeOverlappingCapturesBlendIntoTheScene) {
    for (int32_t horz : {1, 0}) {
        Rig r;
        r.ctx.i32HorizontalFlag = horz;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t a = 4 + 150 * k, b = 3 + (k % 2) * 4;
            r.add(k, horz ? QimrRect{a, b, a + 240, b + 160} : QimrRect{b, a, b + 160, a + 240});
        }
        r.face(1, {30, 40, 70, 80});
        ASSERT_EQ(r.run(), MERR_NONE);
        EXPECT_GT(r.progressCalls, 0);
        // Identical content on both sides of every seam: the blend gives the scene back.
        EXPECT_LE(worst_luma_error(r), 2) << horz;
        EXPECT_GE(r.result.i32Width, horz ? 500 : 140);
        EXPECT_GE(r.result.i32Height, horz ? 140 : 500);
        // Capture 1's face moved from its rectangle into result coordinates.
        const QimrRect R1 = r.regions[1].rcRect;
        const HVX_FaceRect& fr = r.faceRects[1][0];
        EXPECT_EQ(fr.left, 30 + R1.left - r.layout.rcCanvas.left);
        EXPECT_EQ(fr.top, 40 + R1.top - r.layout.rcCanvas.top);
        EXPECT_EQ(fr.right - fr.left, 40);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(r.slots[k].pBlock, nullptr);
        EXPECT_TRUE(r.pool->all_free());
        EXPECT_TRUE(r.view_inside_buffer());
        EXPECT_TRUE(r.guard_intact());
    }
}

uint8_t flat50(int32_t, int32_t, int p) { return p ? 128 : 50; }
uint8_t flat200(int32_t, int32_t, int p) { return p ? 128 : 200; }
// 50 or 200, but both 125 on the lines 75..84 across the sweep, where the seam then runs.
template <int Value, bool Horz>
uint8_t agreeing(int32_t x, int32_t y, int p) {
    const int32_t t = Horz ? x : y;
    return p ? 128 : (t >= 75 && t < 85 ? 125 : Value);
}

TEST(StitchBlendRun, TouchingRectangleIsCopiedWithoutABlend) {
    Rig r;
    r.add(0, {0, 0, 128, 96}, &flat50);
    r.add(1, {128, 0, 256, 96}, &flat200);
    ASSERT_EQ(r.run(), MERR_NONE);
    EXPECT_EQ(r.progressCalls, 0);
    ASSERT_EQ(r.result.i32Width, 256);
    for (int32_t y = 0; y < r.result.i32Height; ++y)
        for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(r.luma(x, y), x < 128 ? 50 : 200) << x << "," << y;
}

// Capture 0 reads 50, capture 1 200 and starts at (or before) the union's left edge. A capture
// that starts later or at the same edge is side B: the result keeps the left part of the overlap.
TEST(StitchBlendRun, SideOfTheCaptureInTheBlend) {
    const struct {
        int32_t horz;
        QimrRect r0, r1;
        uint8_t first, last;  // luma at the start and the end of the blended line
        blend_test::Scene s0, s1;
    } cases[] = {
        {1, {0, 0, 160, 96}, {0, 0, 224, 96}, 50, 200, &agreeing<50, true>, &agreeing<200, true>},  // tie: result is A
        {1, {2, 0, 160, 96}, {0, 0, 224, 96}, 200, 50, &agreeing<50, true>, &agreeing<200, true>},  // capture is A
        {0, {0, 0, 96, 160}, {0, 0, 96, 224}, 50, 200, &agreeing<50, false>, &agreeing<200, false>},  // tie at the top
        {0, {0, 2, 96, 160}, {0, 0, 96, 224}, 200, 50, &agreeing<50, false>, &agreeing<200, false>},
    };
    for (const auto& c : cases) {
        Rig r;
        r.ctx.i32HorizontalFlag = c.horz;
        r.add(0, c.r0, c.s0);
        r.add(1, c.r1, c.s1);
        ASSERT_EQ(r.run(), MERR_NONE);
        EXPECT_GT(r.progressCalls, 0);
        const int32_t mid = (c.horz ? r.result.i32Height : r.result.i32Width) / 2;
        const int32_t n = c.horz ? r.result.i32Width : r.result.i32Height;
        // Along the blend direction, from the union's start to the end of the overlap.
        auto at = [&](int32_t t) { return c.horz ? r.luma(t, mid) : r.luma(mid, t); };
        const int32_t overlapEnd = (c.horz ? 160 : 160) - (c.horz ? r.origin_x() : r.origin_y()) - 1;
        EXPECT_EQ(at(0), c.first) << c.horz << " " << c.r0.left << c.r0.top;
        EXPECT_EQ(at(std::min(overlapEnd, n - 1)), c.last) << c.horz;
        EXPECT_EQ(at(n - 1), 200);
    }
}

// The crop needs 1.5 w h bytes; one byte less gives capture 0's own cropped projection.
TEST(StitchBlendRun, BufferOneByteShortGivesCapture0) {
    auto build = [](Rig& r) {
        r.add(1, {150, 4, 390, 164});
        r.add(0, {4, 2, 244, 162});  // capture 0 second in the blend order: the fall-back takes it anyway
    };
    QimrRect first;
    {
        Rig r;
        build(r);
        ASSERT_EQ(r.run(), MERR_NONE);
        first = r.layout.rcCanvas;
    }
    const int32_t need = (first.right - first.left) * (first.bottom - first.top) * 3 / 2;
    Rig r(QIMR_PAF_NV21, need - 1);
    build(r);
    zvt_test::LogCapture log;
    EXPECT_EQ(r.run(), MERR_NO_MEMORY);
    EXPECT_FALSE(log.contains("blend fails\n"));
    // The result is capture 0 cropped to its own covered rectangle; the layout's crop stays.
    EXPECT_EQ(r.result.i32Width, 240 & ~15);
    EXPECT_EQ(r.result.i32Height, 160 & ~15);
    const QimrRect R0 = r.regions[0].rcRect;
    for (int32_t y = 0; y < r.result.i32Height; ++y)
        for (int32_t x = 0; x < r.result.i32Width; ++x) ASSERT_EQ(r.luma(x, y), textured(x + R0.left, y + R0.top, 0));
    EXPECT_TRUE(eq(r.layout.rcCrop, QimrRect{}));
    EXPECT_TRUE(r.guard_intact());
    EXPECT_TRUE(r.view_inside_buffer());
    // Blocks of captures that were not placed stay in their slots.
    EXPECT_NE(r.slots[0].pBlock, nullptr);
    EXPECT_NE(r.slots[1].pBlock, nullptr);
}

// A buffer too small even for capture 0's pixels: nothing is copied and the result is empty.
TEST(StitchBlendRun, BufferSmallerThanCapture0GetsNothing) {
    Rig r(QIMR_PAF_NV21, 240 * 160 * 3 / 2 - 1);
    r.add(0, {0, 0, 240, 160});
    r.add(1, {120, 0, 360, 160});
    EXPECT_EQ(r.run(), MERR_NO_MEMORY);
    EXPECT_EQ(r.result.i32Width, 0);
    EXPECT_EQ(r.result.i32Height, 0);
    EXPECT_TRUE(std::all_of(r.buffer.begin(), r.buffer.end(), [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(SBMOutputPartialResult(&r.layout), MERR_NO_MEMORY);
}

TEST(StitchBlendRun, FormatsOutsideTheLayout) {
    {
        // Grey is laid out, but neither blended nor viewed: the final sub-image step answers 3.
        Rig r(QIMR_PAF_GRAY);
        r.add(0, {0, 0, 128, 64});
        r.add(1, {64, 0, 192, 64});
        zvt_test::LogCapture log;
        EXPECT_EQ(r.run(), MERR_UNSUPPORTED_FORMAT);
        EXPECT_TRUE(log.contains("blend fails\n"));
        EXPECT_TRUE(r.guard_intact());
    }
    {
        // A format the layout does not know: capture 0 is the result.
        Rig r(QIMR_PAF_NV21);
        r.ctx.u32PixelFormat = 0x605;
        r.result.u32PixelFormat = 0x605;
        r.add(0, {0, 0, 128, 64}, &textured, nullptr, QIMR_PAF_NV21);
        r.add(1, {64, 0, 192, 64}, &textured, nullptr, QIMR_PAF_NV21);
        EXPECT_EQ(r.run(), MERR_UNSUPPORTED_FORMAT);
        EXPECT_EQ(r.result.u32PixelFormat, uint32_t(QIMR_PAF_NV21));
        EXPECT_EQ(r.result.i32Width, 128);
        EXPECT_EQ(r.result.i32Height, 64);
        EXPECT_EQ(worst_luma_error(r), 0);
    }
}

TEST(StitchBlendRun, MissingBlockAndEmptyRectangle) {
    {
        Rig r;
        r.add(0, {0, 0, 128, 64});
        r.add(3, {100, 0, 228, 64});
        MMemFree_EX(r.ctx.pEnginePool, r.slots[3].pBlock);
        r.slots[3].pBlock = nullptr;
        zvt_test::LogCapture log;
        EXPECT_EQ(r.run(), MERR_NO_MEMORY);
        EXPECT_TRUE(log.contains("null src point: 3", "YRN_"));
        EXPECT_EQ(r.slots[0].pBlock, nullptr);  // capture 0 was placed and freed
        EXPECT_TRUE(r.pool->all_free());
    }
    {
        Rig r;
        r.add(0, {0, 0, 128, 64});
        r.add(1, {100, 0, 228, 64});
        r.regions[1].rcRect = QimrRect{150, 0, 150, 64};
        EXPECT_EQ(r.run(), MERR_INVALID_PARAM);
        EXPECT_NE(r.slots[1].pBlock, nullptr);
    }
    {
        Rig r;
        EXPECT_EQ(r.run(), MERR_INVALID_PARAM);  // no blend order
        EXPECT_EQ(YRN_SBMStitchBlendRun(nullptr), MERR_INVALID_PARAM);
        EXPECT_EQ(SBMOutputPartialResult(nullptr), MERR_INVALID_PARAM);
    }
}

TEST(StitchBlendRun, ResultBufferOfHeapMode) {
    {
        Rig r(QIMR_PAF_NV21, 0, 0, false);
        r.add(0, {3, 1, 203, 121});
        ASSERT_EQ(r.run(), MERR_NONE);
        ASSERT_NE(r.ctx.pu8ResultPixels, nullptr);
        // 3 W H / 2 of the canvas: 208 x 128 from (2, 0).
        EXPECT_EQ(r.ctx.i32ResultBytes, 208 * 128 * 3 / 2);
        EXPECT_EQ(worst_luma_error(r), 0);
        EXPECT_GE(r.result.ppu8Plane[0], r.ctx.pu8ResultPixels);
    }
    {
        // Beyond 31 bits the buffer is refused before anything is allocated.
        Rig r(QIMR_PAF_NV21, 0, 0, false);
        r.regions[0].rcRect = QimrRect{0, 0, 60000, 40000};
        r.order = {0};
        r.rows[0] = r.order.data();
        r.counts[0] = 1;
        r.ctx.ppi32RowLists = r.rows;
        r.ctx.pi32RowCounts = r.counts;
        zvt_test::LogCapture log;
        EXPECT_EQ(r.run(), MERR_NO_MEMORY);
        EXPECT_TRUE(log.contains("alloc ResultImage fails\n", "YRN_"));
        EXPECT_EQ(r.result.ppu8Plane[0], nullptr);
    }
    {
        // An engine pool but no result buffer: refused instead of written through null.
        Rig r(QIMR_PAF_NV21, 0);
        r.add(0, {0, 0, 64, 64});
        zvt_test::LogCapture log;
        EXPECT_EQ(r.run(), MERR_NO_MEMORY);
        EXPECT_TRUE(log.contains("alloc ResultImage fails\n", "YRN_"));
        EXPECT_NE(r.slots[0].pBlock, nullptr);
    }
}

}  // namespace
