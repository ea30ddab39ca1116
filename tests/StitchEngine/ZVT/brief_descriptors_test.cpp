/*
 * Checks binary feature descriptors of 32 bytes per corner, from the corner list through the
 * integral image to the finished bits. The parts come first: the border filter, the integral image
 * and the box sums read from it. Whole descriptors are then compared with a slow reference that
 * works on the pixels. Those tests go through one helper that prepares a context, extracts and
 * releases. The context tests make the same calls by hand, drawing memory from a small pool set
 * through a global header, to see what each failure returns and frees.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <cstring>
#include <vector>

#include "StitchEngine/ZVT/feature_images.h"
#include "StitchEngine/ZVT/feature_references.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using zvt_test::GreyImage;
using zvt_test::TestPool;
using namespace zvt_ref;

// rc holds the first failing call's code, or the OK code. desc has one 32-byte buffer per corner,
// in corner order.
struct Described {
    int32_t rc;
    std::vector<std::vector<uint8_t>> desc;
};

Described describe(const GreyImage& img, std::vector<QimrPoint> corners) {
    // The 0xCC fill makes unwritten bytes visible. With a zero fill, the uniform image test would
    // pass even if extraction wrote nothing.
    std::vector<std::vector<uint8_t>> bufs(corners.size(), std::vector<uint8_t>(32, 0xCC));
    // These pointers aim into the buffers of bufs, so bufs must not be resized before extraction
    // is done.
    std::vector<uint8_t*> ptrs;
    for (auto& b : bufs) ptrs.push_back(b.data());
    BriefContext ctx{};
    int32_t rc = initBrief(&ctx, img.width, img.height, corners.data(), int32_t(corners.size()), ptrs.data());
    if (rc == YRN_FEAT_OK) rc = extractBriefDescriptor(img.pixels.data(), img.width, img.height, &ctx);
    if (rc == YRN_FEAT_OK) {
        EXPECT_EQ(ctx.i32Computed, int32_t(corners.size()));
        EXPECT_EQ(ctx.i32Length, 32);
    }
    // Runs after a failure too, when the context may hold no integral buffer any more.
    uninitialBrief(&ctx);
    EXPECT_EQ(ctx.pi32Integral, nullptr);
    return {rc, bufs};
}

}  // namespace

TEST(BriefBorder, KeepsCornersInsideTheBorderInOrder) {
    const int W = 100, H = 80, B = 28;
    // The limits are inclusive on both sides: x may run from 28 to 72 and y from 28 to 52. So 72
    // stays while 73 goes, and 52 stays while 53 goes.
    std::vector<QimrPoint> in = {{B, B},         {B - 1, 40},   {W - B, 40},     {W - B + 1, 40}, {50, H - B},
                                 {50, H - B + 1}, {-5, 40},      {40, -1},        {60, B - 1},     {W - B, H - B}};
    std::vector<QimrPoint> keep = {{B, B}, {W - B, 40}, {50, H - B}, {W - B, H - B}};
    std::vector<QimrPoint> v = in;
    int32_t n = int32_t(v.size());
    eraseKeyPoint(v.data(), &n, W, H, B);
    ASSERT_EQ(n, int32_t(keep.size()));
    for (size_t i = 0; i < keep.size(); ++i) EXPECT_TRUE(v[i].x == keep[i].x && v[i].y == keep[i].y) << i;
    // The slots freed behind the kept corners are cleared: 10 go in, 4 stay, and the last 6 must
    // read (0, 0).
    for (size_t i = keep.size(); i < v.size(); ++i) EXPECT_TRUE(v[i].x == 0 && v[i].y == 0) << i;
}

TEST(BriefBorder, LeavesTheListAloneWhenTheBorderCannotApply) {
    // The filter does nothing when the border is zero or negative, or when twice the border
    // reaches a side: 2 * 28 = 56 leaves a 56-pixel side alone. At 57 x 57 it applies, and just 28
    // and 29 are inside on each axis, so all four points go.
    struct Case {
        int w, h, border;
    } cases[] = {{100, 80, 0}, {56, 80, 28}, {100, 56, 28}, {100, 80, -3}, {57, 57, 28}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " border " << k.border);
        std::vector<QimrPoint> v = {{0, 0}, {1, 1}, {-4, 2}, {200, 300}};
        int32_t n = 4;
        eraseKeyPoint(v.data(), &n, k.w, k.h, k.border);
        const bool applies = k.w == 57;  // 2 * 28 = 56 is below 57 on both sides
        EXPECT_EQ(n, applies ? 0 : 4);
        if (!applies) {
            EXPECT_EQ(v[2].x, -4);
        }
    }
}

TEST(BriefIntegral, SumsEveryChannelOfTheRowsAbove) {
    for (int channels : {1, 2, 3}) {
        for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {33, 9}}) {
            SCOPED_TRACE(testing::Message() << channels << " ch " << w << "x" << h);
            // Both strides carry padding, so code that steps by the width instead of the stride
            // reads the wrong cells. For w = 7 and 3 channels they are 24 and 26.
            const int srcStride = w * channels + 3, dstStride = (w + 1) * channels + 2;
            GreyImage img = zvt_test::textured_image(srcStride, h, uint32_t(w * 7 + channels), 0, 0);
            // A sum of bytes is never negative, so a cell left at -77 cannot match.
            std::vector<int32_t> dst(size_t(dstStride) * (h + 1), -77);
            integral(img.pixels.data(), srcStride, dst.data(), dstStride, w, h, channels);
            for (int y = 0; y <= h; ++y)
                for (int x = 0; x <= w; ++x)
                    for (int c = 0; c < channels; ++c) {
                        // Cell (x, y) covers the pixels strictly left of x and above y, so the
                        // first row and the first column are zero and the table is one cell larger
                        // each way.
                        int32_t s = 0;
                        for (int yy = 0; yy < y; ++yy)
                            for (int xx = 0; xx < x; ++xx) s += img.pixels[size_t(yy) * srcStride + xx * channels + c];
                        ASSERT_EQ(dst[size_t(y) * dstStride + x * channels + c], s) << x << "," << y << " c" << c;
                    }
        }
    }
    // Height 0 writes only the first row.
    std::vector<int32_t> dst(20, -1);
    const uint8_t px[4] = {1, 2, 3, 4};
    integral(px, 4, dst.data(), 5, 4, 0, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[size_t(i)], 0);
    // The first row takes 4 + 1 = 5 cells, so index 5 is the start of the second row and must stay
    // untouched.
    EXPECT_EQ(dst[5], -1);
}

TEST(BriefIntegral, BoxSumIsTheNineByNineSum) {
    GreyImage img = zvt_test::textured_image(40, 30, 9, 0, 1);
    std::vector<int32_t> ii(size_t(41) * 31);
    integral(img.pixels.data(), 40, ii.data(), 41, 40, 30, 1);
    // Each entry is x, y, then the row offset before the column offset. The box reaches 4 pixels
    // each way: centre (4, 4) touches the image's first row and column, and (30 + 5, 20 + 5) ends
    // at column 39 and row 29, the last ones.
    for (auto [x, y, dy, dx] : {std::array{15, 15, 0, 0}, {20, 12, -3, 5}, {4, 4, 0, 0}, {30, 20, 5, 5}}) {
        const QimrPoint c{x, y};
        EXPECT_EQ(smoothedSum(ii.data(), 41, &c, dy, dx), box9(img, x + dx, y + dy));
    }
}

TEST(BriefDescriptor, BitsAreNineByNineComparisonsOfTheTable) {
    // One bit per pair: 256 bits fill the 32 bytes.
    ASSERT_EQ(brief_pairs().size(), 256u);
    for (uint32_t seed : {21u, 22u}) {
        GreyImage img = zvt_test::textured_image(97, 83, seed, 0, 1);
        std::vector<QimrPoint> corners;
        for (int y = 28; y <= 83 - 28; y += 9)
            for (int x = 28; x <= 97 - 28; x += 7) corners.push_back({x, y});
        // The grid's x stops at 63, since the next step, 70, passes the limit of 69. This adds the
        // far corner by hand.
        corners.push_back({97 - 28, 83 - 28});
        corners.push_back({27, 27});  // the samples' reach ends at the image's first pixels
        Described d = describe(img, corners);
        ASSERT_EQ(d.rc, YRN_FEAT_OK);
        for (size_t i = 0; i < corners.size(); ++i)
            ASSERT_EQ(d.desc[i], reference_descriptor(img, corners[i], brief_pairs())) << corners[i].x << "," << corners[i].y;
    }
}

// The samples 24 columns right of a corner at x = width - 28 reach one integral column beyond the
// image: they see the box clipped at the edge, not the next row's first column or past the buffer.
TEST(BriefDescriptor, SamplesAtTheRightEdgeSeeTheBoxClippedAtTheImage) {
    for (auto [w, h] : {std::pair{60, 57}, {80, 60}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        GreyImage img = zvt_test::textured_image(w, h, uint32_t(w), 0, 1);
        // Bright right edge: a wrong far column changes the sums a lot.
        for (int y = 0; y < h; ++y)
            for (int x = w - 6; x < w; ++x) img.at(x, y) = 250;
        // At h = 57 the allowed rows are 28 and 29, and h / 2 = 28 repeats the first corner.
        std::vector<QimrPoint> corners = {{w - 28, 28}, {w - 28, h - 28}, {w - 28, h / 2}};
        Described d = describe(img, corners);
        ASSERT_EQ(d.rc, YRN_FEAT_OK);
        for (size_t i = 0; i < corners.size(); ++i)
            EXPECT_EQ(d.desc[i], reference_descriptor(img, corners[i], brief_pairs())) << i;
    }
}

TEST(BriefDescriptor, UniformImageGivesZeroDescriptors) {
    GreyImage img = zvt_test::flat_image(64, 64, 137);
    Described d = describe(img, {{28, 28}, {34, 30}});
    ASSERT_EQ(d.rc, YRN_FEAT_OK);
    // All box sums are equal here, so a tie must give a 0 bit.
    for (auto& desc : d.desc) EXPECT_EQ(desc, std::vector<uint8_t>(32, 0));
}

TEST(BriefContextUse, UnusableContextsAndMemoryFailures) {
    zvt_test::LogCapture log;  // the pool reports each failed allocation
    // With (w + 1) * (h + 1) sums of 4 bytes, a 64 x 64 image needs 16900 bytes and fits in 65536,
    // while 200 x 200 needs 161604 and does not.
    TestPool pool(64 * 1024);
    setBriefMemHeader(pool.get());
    GreyImage img = zvt_test::flat_image(64, 64, 1);
    QimrPoint c{30, 30};
    uint8_t buf[32];
    uint8_t* ptr = buf;
    EXPECT_EQ(initBrief(nullptr, 64, 64, &c, 1, &ptr), YRN_FEAT_ERR_NULL);
    EXPECT_EQ(extractBriefDescriptor(img.pixels.data(), 64, 64, nullptr), YRN_FEAT_ERR_NULL);
    // initBrief accepts each of these, and the refusal comes from extractBriefDescriptor.
    struct Case {
        const char* name;
        int count;
        bool corners, descriptors, image;
        int width;
    } cases[] = {
        {"count 0", 0, true, true, true, 64},
        {"no corners", 1, false, true, true, 64},
        {"no descriptor pointers", 1, true, false, true, 64},
        {"no image", 1, true, true, false, 64},
        {"another width", 1, true, true, true, 60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BriefContext ctx{};
        ASSERT_EQ(initBrief(&ctx, 64, 64, k.corners ? &c : nullptr, k.count, k.descriptors ? &ptr : nullptr), YRN_FEAT_OK);
        ASSERT_NE(ctx.pi32Integral, nullptr);
        EXPECT_EQ(extractBriefDescriptor(k.image ? img.pixels.data() : nullptr, k.width, 64, &ctx), YRN_FEAT_ERR_NULL);
        // A refused extraction frees the integral buffer itself, so uninitialBrief is not called
        // here.
        EXPECT_EQ(ctx.pi32Integral, nullptr);
        EXPECT_TRUE(pool.all_free());
    }
    // Corners whose samples would leave the image are refused, nothing written.
    for (QimrPoint bad : {QimrPoint{26, 30}, QimrPoint{30, 26}, QimrPoint{64 - 27, 30}, QimrPoint{30, 64 - 27}}) {
        SCOPED_TRACE(testing::Message() << bad.x << "," << bad.y);
        // The good corner stands first: code that checked corners one at a time while writing
        // would already have filled out[0] before it met the bad one.
        QimrPoint two[2] = {{30, 30}, bad};
        uint8_t out[2][32];
        memset(out, 0xCC, sizeof out);
        uint8_t* outs[2] = {out[0], out[1]};
        BriefContext ctx{};
        ASSERT_EQ(initBrief(&ctx, 64, 64, two, 2, outs), YRN_FEAT_OK);
        EXPECT_EQ(extractBriefDescriptor(img.pixels.data(), 64, 64, &ctx), YRN_FEAT_ERR_NULL);
        EXPECT_EQ(ctx.pi32Integral, nullptr);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(out[0][i], 0xCC);
        EXPECT_TRUE(pool.all_free());
    }
    // No room for the integral buffer.
    GreyImage big = zvt_test::flat_image(200, 200, 1);
    BriefContext ctx{};
    EXPECT_EQ(initBrief(&ctx, 200, 200, &c, 1, &ptr), YRN_FEAT_ERR_NO_MEMORY);
    EXPECT_EQ(ctx.pi32Integral, nullptr);
    EXPECT_TRUE(pool.all_free());
    // The header points into the local pool, so it has to be dropped before the pool goes out of
    // scope.
    releaseBriefMemHeader();
    EXPECT_EQ(g_BriefMemHeader, nullptr);
}

TEST(BriefContextUse, LayoutOfTheTarget) {
    // BriefContext holds pointers, so its size of 32 applies where a pointer takes 4 bytes.
    if (sizeof(void*) != 4) GTEST_SKIP() << "32-bit layout";
    EXPECT_EQ(sizeof(BriefContext), 32u);
    EXPECT_EQ(sizeof(BriefDescriptor), 32u);
}
