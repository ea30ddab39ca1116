// Preview helpers: the corner grid of a capture's camera rays, whole-factor zoom-out with chroma
// over the same blocks, and rectangle copies checked against both images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "support/test_images.h"
#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::random_bytes;
using zvt_test::TestPool;

// The plane pointers in img point into buf. Moving a Frame keeps them valid because the vector's
// storage moves along, but a copy's img would still point at the first Frame's bytes.
struct Frame {
    std::vector<uint8_t> buf;
    QimrImage img{};
};

// Builds an image of random bytes with tightly packed rows. Width and height must be even for the
// chroma planes to fit the buffer of one and a half bytes per pixel.
Frame make(uint32_t f, int w, int h, uint32_t seed) {
    Frame fr;
    const bool packed = f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU;
    fr.buf = random_bytes(packed ? size_t(2) * w * h : size_t(w) * h * 3 / 2, seed);
    fr.img.u32PixelFormat = f;
    fr.img.i32Width = w;
    fr.img.i32Height = h;
    fr.img.ppu8Plane[0] = fr.buf.data();
    fr.img.pi32Pitch[0] = packed ? 2 * w : w;
    // Three planes: for 64 x 32 the second starts at byte 2048 and the third at 2048 + 32 * 16 =
    // 2560.
    if (f == QIMR_PAF_I420) {
        fr.img.ppu8Plane[1] = fr.buf.data() + w * h;
        fr.img.ppu8Plane[2] = fr.img.ppu8Plane[1] + (w / 2) * (h / 2);
        fr.img.pi32Pitch[1] = fr.img.pi32Pitch[2] = w / 2;
    } else if (!packed) {
        // Other formats get one interleaved chroma plane with the luma's pitch. Tests that need an
        // unsupported format build one of these and then overwrite the format field.
        fr.img.ppu8Plane[1] = fr.buf.data() + w * h;
        fr.img.pi32Pitch[1] = w;
    }
    return fr;
}

TEST(PreviewGrid, CornerRaysThroughTheCurrentRotation) {
    TestPool pool(4096);
    auto ctx = std::make_unique<DRML_Context>();
    auto targets = std::make_unique<PSMTargetState>();
    ctx->pEnginePool = pool.get();
    ctx->i32Width = 640;
    ctx->i32SecondWidth = 320;
    ctx->i32SecondHeight = 240;
    ctx->fInitialFocalLength = 1000.0;
    // Swaps x and y and negates z, so a ray (a, b, -F) comes out as (b, a, F) and a missed or
    // misapplied rotation shows in the values below.
    ctx->mCurrentRelativeRotation = MTMMatrix3{{0, 1, 0, 1, 0, 0, 0, 0, -1}};
    ctx->i32Count = 1;
    // With the flag set the capture is the count less one, so a count of 1 fills grid 0.
    ASSERT_EQ(YRN_PSMOutputCartCoords(targets.get(), 1, 0, ctx.get()), MERR_NONE);
    ASSERT_NE(targets->apPreviewGrids[0], nullptr);
    // Pool blocks are only word-aligned on the 32-bit target: read the doubles bytewise.
    double g[12];
    std::memcpy(g, targets->apPreviewGrids[0], sizeof g);
    EXPECT_EQ(targets->i32GridColumns, 2);
    EXPECT_EQ(targets->i32GridRows, 2);
    // Point (i = 1, j = 0): a = -(239)/2 + 240 = 120.5, b = -(319)/2 = -159.5, F = 500.
    EXPECT_EQ(g[6], -159.5);
    // Each point takes three doubles, so the third of the four points starts at element 6. F is
    // the focal length scaled to the second image: 1000 * 320 / 640 = 500.
    EXPECT_EQ(g[7], 120.5);
    EXPECT_EQ(g[8], 500.0);
    // Count 0 with the flag set names no capture; nor does an index past the 31 grids.
    ctx->i32Count = 0;
    EXPECT_EQ(YRN_PSMOutputCartCoords(targets.get(), 1, 0, ctx.get()), MERR_INVALID_PARAM);
    ctx->i32Count = 31;
    EXPECT_EQ(YRN_PSMOutputCartCoords(targets.get(), 0, 0, ctx.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_PSMOutputCartCoords(nullptr, 0, 0, ctx.get()), MERR_INVALID_PARAM);
    // The grid belongs to the pool and has to be handed back by the caller. The refused calls
    // above must have left nothing allocated for the next check to hold.
    MMemFree_EX(pool.get(), targets->apPreviewGrids[0]);
    EXPECT_TRUE(pool.all_free());
}

TEST(PreviewZoom, FactorsTwoAndFourWithChromaOverTheSameBlocks) {
    TestPool pool(1 << 18);
    PoolHeader* ph = pool.get();
    for (uint32_t f : {uint32_t(QIMR_PAF_NV21), uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_YUYV)}) {
        Frame src = make(f, 64, 32, f);
        for (int n : {2, 4}) {
            QimrImage dst{};
            int32_t allocated = -1;
            ASSERT_EQ(YRN_PSMZoomOutPow2(&allocated, &dst, 64 / n, 32 / n, &src.img, &ph), MERR_NONE) << f;
            EXPECT_EQ(allocated, 1);
            // Dividing by the n * n pixels of a block: 4 is a shift by 2, 16 a shift by 4. The
            // result is truncated, not rounded.
            const int shift = n == 2 ? 2 : 4;
            // Luma of output (1, 1), and the chroma of the first output pair.
            uint32_t sum = 0, u = 0;
            // Output (1, 1) covers source rows and columns n to 2n - 1, hence the n added to both
            // luma indices. The chroma block starts at 0 because the first output pair is checked.
            for (int r = 0; r < n; ++r)
                for (int i = 0; i < n; ++i) {
                    if (f == QIMR_PAF_YUYV) {
                        sum += src.buf[(n + r) * 128 + 2 * (n + i)];
                        // In YUYV a row is 128 bytes and the first chroma byte of each pixel pair
                        // sits at offset 1 of every four. Chroma has full vertical resolution
                        // here, so the block is n rows by n pairs.
                        u += src.buf[r * 128 + 4 * i + 1];
                    } else {
                        sum += src.buf[(n + r) * 64 + n + i];
                        // NV21 steps two bytes through the interleaved plane and so sums its first
                        // component, V; I420 steps one byte through its own plane of pitch 32.
                        u += f == QIMR_PAF_NV21 ? src.img.ppu8Plane[1][r * 64 + 2 * i] : src.img.ppu8Plane[1][r * 32 + i];
                    }
                }
            // The output's own pitch is used because an allocated row may be longer than the image
            // is wide.
            const uint8_t luma = f == QIMR_PAF_YUYV ? dst.ppu8Plane[0][dst.pi32Pitch[0] + 2] : dst.ppu8Plane[0][dst.pi32Pitch[0] + 1];
            EXPECT_EQ(luma, uint8_t(sum >> shift)) << f << " n " << n;
            const uint8_t c = f == QIMR_PAF_YUYV ? dst.ppu8Plane[0][1] : dst.ppu8Plane[1][0];
            EXPECT_EQ(c, uint8_t(u >> shift)) << f << " n " << n;
            // Freeing the first plane gives back the whole image; the pool check at the end would
            // fail if the chroma had a block of its own.
            MMemFree_EX(ph, dst.ppu8Plane[0]);
        }
        QimrImage same{};
        int32_t allocated = -1;
        ASSERT_EQ(YRN_PSMZoomOutPow2(&allocated, &same, 64, 32, &src.img, &ph), MERR_NONE);
        // At equal size the output borrows the source's pixels. The allocated word tells the
        // caller whether there is anything to free, and freeing here would hand the pool memory it
        // does not own.
        EXPECT_EQ(allocated, 0);
        EXPECT_EQ(same.ppu8Plane[0], src.img.ppu8Plane[0]);
        // Another factor, or none at all.
        QimrImage dst{};
        // 64 / 21 and 32 / 10 both give a factor of three.
        EXPECT_EQ(YRN_PSMZoomOutPow2(&allocated, &dst, 21, 10, &src.img, &ph), MERR_UNSUPPORTED_FORMAT);
        EXPECT_EQ(YRN_PSMZoomOutPow2(&allocated, &dst, 0, 16, &src.img, &ph), MERR_UNSUPPORTED_FORMAT);
        EXPECT_EQ(YRN_PSMZoomOutPow2(&allocated, &dst, 32, 0, &src.img, &ph), MERR_UNSUPPORTED_FORMAT);
        // The width asks for a factor of two, but 17 rows would need 34 source rows and there are
        // 32; this mismatch has its own error code.
        EXPECT_EQ(YRN_PSMZoomOutPow2(&allocated, &dst, 32, 17, &src.img, &ph), MERR_INVALID_PARAM);
    }
    Frame grey = make(QIMR_PAF_NV12, 64, 32, 1);
    grey.img.u32PixelFormat = QIMR_PAF_GRAY;
    QimrImage dst{};
    int32_t allocated;
    EXPECT_EQ(YRN_PSMZoomOutPow2(&allocated, &dst, 32, 16, &grey.img, &ph), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(pool.all_free());
}

TEST(PreviewCopy, RectToRectAndANewImage) {
    TestPool pool(1 << 16);
    Frame src = make(QIMR_PAF_NV21, 32, 16, 3), dstFrame = make(QIMR_PAF_NV21, 40, 20, 4);
    QimrImage* dst = &dstFrame.img;
    // Left, top, right, bottom, with the last two exclusive: both rects are 8 x 8. Their even
    // corners fall on whole chroma samples.
    const QimrRect sr{4, 2, 12, 10}, dr{20, 8, 28, 16};
    ASSERT_EQ(YRN_PSMCopyImagePixels(&dst, &dr, &src.img, &sr, pool.get()), MERR_NONE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dstFrame.buf[(8 + y) * 40 + 20 + x], src.buf[(2 + y) * 32 + 4 + x]);
    // Chroma rows are half the luma rows, 8 / 2 = 4 and 2 / 2 = 1, while the byte column stays the
    // same because a pair of bytes spans two pixels.
    EXPECT_EQ(dstFrame.img.ppu8Plane[1][4 * 40 + 20], src.img.ppu8Plane[1][1 * 32 + 4]);
    // No destination: a new image of the rect's size.
    QimrImage* made = nullptr;
    ASSERT_EQ(YRN_PSMCopyImagePixels(&made, nullptr, &src.img, &sr, pool.get()), MERR_NONE);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->i32Width, 8);
    // Byte 9 of an 8-wide image is pixel (1, 1), which comes from source column 4 + 1 and row 2 +
    // 1. This also requires a pitch equal to the width.
    EXPECT_EQ(made->ppu8Plane[0][9], src.buf[3 * 32 + 5]);
    EXPECT_EQ(YRN_MPL_ReleaseMat(&made, pool.get()), MERR_NONE);
    EXPECT_TRUE(pool.all_free());
}

TEST(PreviewCopy, RectsOutsideEitherImageOrOfOtherSizesAreRefused) {
    TestPool pool(1 << 16);
    Frame src = make(QIMR_PAF_I420, 32, 16, 5), dstFrame = make(QIMR_PAF_I420, 16, 16, 6);
    // Kept to show that a refused copy writes nothing, not even the part that would have fitted.
    const std::vector<uint8_t> before = dstFrame.buf;
    QimrImage* dst = &dstFrame.img;
    struct Case {
        QimrRect sr, dr;
    };
    const Case cases[] = {
        {{0, 0, 8, 8}, {10, 10, 18, 18}},   // past the destination
        {{28, 0, 36, 8}, {0, 0, 8, 8}},     // past the source
        {{-2, 0, 6, 8}, {0, 0, 8, 8}},      // before the source
        {{0, 0, 8, 8}, {0, 0, 8, 6}},       // sizes differ
    };
    for (const Case& c : cases)
        EXPECT_EQ(YRN_PSMCopyImagePixels(&dst, &c.dr, &src.img, &c.sr, pool.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(dstFrame.buf, before);
    // The whole source does not fit a 16 x 16 destination either.
    EXPECT_EQ(YRN_PSMCopyImagePixels(&dst, nullptr, &src.img, nullptr, pool.get()), MERR_INVALID_PARAM);
    Frame rgb = make(QIMR_PAF_NV21, 8, 8, 7);
    rgb.img.u32PixelFormat = QIMR_PAF_RGB888;
    QimrImage* none = nullptr;
    EXPECT_EQ(YRN_PSMCopyImagePixels(&none, nullptr, &rgb.img, nullptr, pool.get()), MERR_UNSUPPORTED_FORMAT);
    TestPool tiny(256);
    // The 32 x 16 image needs 768 bytes of pixels, more than the whole pool. The failed call must
    // leave the pointer null and return whatever it had already taken.
    EXPECT_EQ(YRN_PSMCopyImagePixels(&none, nullptr, &src.img, nullptr, tiny.get()), MERR_NO_MEMORY);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(tiny.all_free());
}

}  // namespace
