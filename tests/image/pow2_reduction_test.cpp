// Luma reduction by a whole factor: truncated block means for every source family and factor,
// the aligned 4:1 path, the tiled family's cut sizes, allocation of the destination block and the
// refusals (factor 0, rows beyond the source, width 0, formats).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::random_high_bytes;
using zvt_test::TestHeap;
using zvt_test::wrap_plane;

using Sample = std::function<int(int x, int y)>;

// floor(sum / f^2) of the f x f block of destination pixel (x, y) from origin (l, t).
std::vector<uint8_t> ref_reduce(const Sample& s, int l, int t, int f, int w, int h, int dstPitch) {
    // The 0xEE fill matches the one in the tests' destination buffers, so comparing whole buffers
    // also shows that the bytes between the width and the pitch were left alone.
    std::vector<uint8_t> out(size_t(dstPitch) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long sum = 0;
            for (int j = 0; j < f; ++j)
                for (int i = 0; i < f; ++i) sum += s(l + f * x + i, t + f * y + j);
            out[y * dstPitch + x] = uint8_t(sum / (f * f));
        }
    return out;
}

// Returns a function that gives the luma at (x, y) for one format. It captures the raw data
// pointer, not the vector, so the vector must outlive it.
Sample sample_of(uint32_t fmt, const std::vector<uint8_t>& p, int pitch) {
    const uint8_t* d = p.data();
    if (fmt == QIMR_PAF_YYUV) return [=](int x, int y) { return d[y * pitch + 4 * (x / 2) + x % 2]; };
    // The range test relies on the packed format constants being consecutive. The variable odd is
    // 1 where luma is the second byte of each pair: pixel 3 is then at byte 7, otherwise at byte
    // 6.
    if (fmt >= QIMR_PAF_YUYV && fmt <= QIMR_PAF_VYUY2) {
        const int odd = (fmt == QIMR_PAF_UYVY || fmt == QIMR_PAF_VYUY || fmt == QIMR_PAF_UYVY2 ||
                         fmt == QIMR_PAF_VYUY2);
        return [=](int x, int y) { return d[y * pitch + 2 * x + odd]; };
    }
    if (fmt == QIMR_PAF_SP16UNIT)
        return [=](int x, int y) {
            // Tiles of 16 x 16 pixels start 512 bytes apart, with their luma in the first 256
            // bytes. A row of tiles takes 32 x pitch bytes. At pitch 64, pixel (17, 18) is at 2048
            // + 512 + 2 x 16 + 1 = 2593.
            return d[(y / 16) * 32 * pitch + (x / 16) * 512 + (y % 16) * 16 + (x % 16)];
        };
    return [=](int x, int y) { return d[y * pitch + x]; };
}

// The call under test receives no factor; it derives one from the widths. The field f is the value
// expected, used for the reference: a rectangle from 4 to 64 into 20 columns gives 60 / 20 = 3,
// and 64 into 12 truncates to 5.
struct Case {
    uint32_t fmt;
    int srcW, srcH, srcPitch;
    QimrRect rect;  // right < 0: no rectangle
    int w, h, dstPitch;
    int f;
};

TEST(Pow2Reduction, MatchesReferenceForEveryFamilyAndFactor) {
    const Case cases[] = {
        {QIMR_PAF_GRAY, 64, 40, 64, {0, 0, -1, 0}, 32, 20, 32, 2},
        {QIMR_PAF_NV21, 64, 40, 68, {4, 8, 64, 0}, 20, 10, 24, 3},
        {QIMR_PAF_I420, 64, 40, 64, {0, 0, -1, 0}, 16, 10, 16, 4},      // aligned 4:1 path
        {QIMR_PAF_GRAY, 64, 40, 64, {1, 0, 61, 0}, 15, 10, 15, 4},      // unaligned 4:1 loop
        {QIMR_PAF_YV24, 64, 40, 64, {0, 0, -1, 0}, 12, 7, 13, 5},
        {QIMR_PAF_LPI422H2, 64, 40, 64, {0, 0, -1, 0}, 8, 5, 8, 8},
        {QIMR_PAF_GRAY, 64, 40, 64, {0, 0, -1, 0}, 4, 2, 4, 16},
        {QIMR_PAF_GRAY, 64, 40, 64, {0, 3, 64, 0}, 64, 37, 70, 1},
        {QIMR_PAF_GRAY, 128, 128, 128, {0, 0, -1, 0}, 1, 1, 1, 128},
        {QIMR_PAF_YUYV, 30, 20, 64, {2, 1, 30, 0}, 7, 4, 8, 4},
        {QIMR_PAF_YVYU, 30, 20, 64, {0, 0, -1, 0}, 15, 10, 15, 2},
        {QIMR_PAF_UYVY, 30, 20, 64, {0, 0, -1, 0}, 29, 20, 29, 1},      // odd width, factor 1
        {QIMR_PAF_VYUY, 30, 20, 64, {0, 0, -1, 0}, 10, 6, 10, 3},
        {QIMR_PAF_YUYV2, 30, 20, 64, {0, 0, -1, 0}, 3, 2, 3, 10},
        {QIMR_PAF_YVYU2, 30, 20, 64, {0, 0, -1, 0}, 15, 10, 15, 2},
        {QIMR_PAF_UYVY2, 30, 20, 64, {0, 0, -1, 0}, 15, 10, 15, 2},
        {QIMR_PAF_VYUY2, 30, 20, 64, {0, 0, -1, 0}, 15, 10, 15, 2},
        {QIMR_PAF_YYUV, 32, 20, 64, {0, 0, -1, 0}, 31, 20, 32, 1},
        {QIMR_PAF_YYUV, 32, 20, 64, {2, 0, 32, 0}, 15, 10, 15, 2},
        {QIMR_PAF_YYUV, 32, 20, 64, {0, 0, -1, 0}, 8, 5, 8, 4},
        {QIMR_PAF_YYUV, 32, 20, 64, {0, 0, -1, 0}, 10, 6, 10, 3},
        {QIMR_PAF_SP16UNIT, 64, 32, 64, {0, 0, -1, 0}, 64, 32, 64, 1},
        {QIMR_PAF_SP16UNIT, 64, 32, 64, {16, 16, 64, 32}, 24, 8, 24, 2},
        {QIMR_PAF_SP16UNIT, 64, 32, 64, {0, 0, -1, 0}, 16, 8, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << zvt_test::hex(c.fmt) << " f " << c.f);
        // A tiled block needs two bytes per pixel of pitch: 64 x 32 x 2 = 4096 bytes is eight
        // tiles of 512.
        const size_t srcBytes = size_t(c.srcPitch) * c.srcH * (c.fmt == QIMR_PAF_SP16UNIT ? 2 : 1);
        const auto src = random_high_bytes(srcBytes, uint32_t(c.fmt + c.f));
        QimrImage s = wrap_plane(c.fmt, c.srcW, c.srcH, c.srcPitch, const_cast<uint8_t*>(src.data()));
        std::vector<uint8_t> dst(size_t(c.dstPitch) * c.h, 0xEE);
        QimrImage d = wrap_plane(QIMR_PAF_GRAY, c.w, c.h, c.dstPitch, dst.data());
        const QimrRect* rc = c.rect.right < 0 ? nullptr : &c.rect;
        ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, rc, &d, nullptr), 0u);
        const int l = rc ? rc->left : 0, t = rc ? rc->top : 0;
        // The whole buffer is compared, so rows narrower than the pitch, such as 20 in 24, must
        // keep their 0xEE padding.
        EXPECT_EQ(dst, ref_reduce(sample_of(c.fmt, src, c.srcPitch), l, t, c.f, c.w, c.h, c.dstPitch));
    }
}

TEST(Pow2Reduction, WorkedExamples) {
    // 1, 2, 2, 2 gives 1 (truncated); UYVY luma from the odd bytes; YYUV chroma never enters.
    uint8_t grey[4] = {1, 2, 2, 2}, out[1];
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 2, 2, 2, grey);
    QimrImage d = wrap_plane(QIMR_PAF_GRAY, 1, 1, 1, out);
    ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 0u);
    EXPECT_EQ(out[0], 1);
    // The odd bytes are 20, 40, 20, 40, so the mean is 120 / 4 = 30. The even bytes would give 20.
    uint8_t uyvy[8] = {10, 20, 30, 40, 10, 20, 30, 40};
    s = wrap_plane(QIMR_PAF_UYVY, 2, 2, 4, uyvy);
    ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 0u);
    EXPECT_EQ(out[0], 30);
    // The luma pairs 10, 20 on both rows give 60 / 4 = 15; any 128 in the sum would raise it.
    uint8_t yyuv[8] = {10, 20, 128, 128, 10, 20, 128, 128};
    s = wrap_plane(QIMR_PAF_YYUV, 2, 2, 4, yyuv);
    ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 0u);
    EXPECT_EQ(out[0], 15);
}

TEST(Pow2Reduction, FactorTruncatesAndReadsOnlyCoveredColumns) {
    // 64 wide into 30: f = 2, only the first 60 columns are read (the rest are poison that would
    // change the means).
    std::vector<uint8_t> src(64 * 4, 50);
    for (int y = 0; y < 4; ++y)
        for (int x = 60; x < 64; ++x) src[y * 64 + x] = 255;
    std::vector<uint8_t> dst(30 * 2);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 64, 4, 64, src.data());
    QimrImage d = wrap_plane(QIMR_PAF_GRAY, 30, 2, 30, dst.data());
    ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 0u);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 50; }));
}

TEST(Pow2Reduction, AllocatesTheDestinationBlockWhenAbsent) {
    TestHeap arena(64 * 1024);
    const auto src = random_high_bytes(64 * 48, 21);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 64, 48, 64, const_cast<uint8_t*>(src.data()));
    // The null plane asks the call to allocate the block. The pitch of 40 set here must be
    // respected although the rows are 32 wide.
    QimrImage d = wrap_plane(QIMR_PAF_GRAY, 32, 24, 40, nullptr);
    ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, arena.get()), 0u);
    ASSERT_NE(d.ppu8Plane[0], nullptr);
    const auto want = ref_reduce(sample_of(QIMR_PAF_GRAY, src, 64), 0, 0, 2, 32, 24, 40);
    // Just the 32 visible bytes of each row are compared, because the padding of a newly allocated
    // block has no defined content here.
    for (int y = 0; y < 24; ++y)
        EXPECT_EQ(0, std::memcmp(d.ppu8Plane[0] + y * 40, want.data() + y * 40, 32)) << y;
    // The block belongs to the caller and goes back to the heap it came from. The check that
    // follows then shows that the call left no other allocation behind.
    MMemFree(arena.get(), d.ppu8Plane[0]);
    EXPECT_TRUE(arena.all_free());
}

TEST(Pow2Reduction, AlignedFourToOneEqualsTheLoopForAnyDestinationPitch) {
    const auto src = random_high_bytes(64 * 32, 22);
    // One tight pitch and two loose ones, 17 and 23, which put the destination rows at uneven
    // addresses.
    for (int dstPitch : {16, 17, 23}) {
        std::vector<uint8_t> viaOpt(size_t(dstPitch) * 8, 0xEE), viaLoop(size_t(dstPitch) * 8, 0xEE);
        ScaleMatrix_4X4_Plana_Opt(src.data(), viaOpt.data(), 64, 16, 8, dstPitch);
        const auto want = ref_reduce(sample_of(QIMR_PAF_GRAY, src, 64), 0, 0, 4, 16, 8, dstPitch);
        EXPECT_EQ(viaOpt, want);
        // The same reduction through the general entry point, where 64 / 16 gives factor 4. Both
        // routes must match the reference byte for byte, padding included.
        QimrImage s = wrap_plane(QIMR_PAF_GRAY, 64, 32, 64, const_cast<uint8_t*>(src.data()));
        QimrImage d = wrap_plane(QIMR_PAF_GRAY, 16, 8, dstPitch, viaLoop.data());
        ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 0u);
        EXPECT_EQ(viaLoop, want);
    }
}

TEST(Pow2Reduction, TiledSourceCutsToWholeTiles) {
    LogCapture log;
    const auto src = random_high_bytes(128 * 32 * 2, 23);
    // A width of 100 holds six whole tiles, or 96 pixels; the other four columns belong to a
    // partial tile and are dropped.
    QimrImage s = wrap_plane(QIMR_PAF_SP16UNIT, 100, 32, 128, const_cast<uint8_t*>(src.data()));
    std::vector<uint8_t> dst(100 * 40, 0xEE);
    QimrImage d = wrap_plane(QIMR_PAF_GRAY, 100, 40, 100, dst.data());
    ASSERT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 0u);
    // The call writes the cut back into the destination: 100 x 40 becomes 96 x 32 and the pitch
    // becomes 96. Callers must use the returned pitch, since the rows are now packed closer than
    // they asked for.
    EXPECT_EQ(d.i32Width, 96);
    EXPECT_EQ(d.pi32Pitch[0], 96);
    EXPECT_EQ(d.i32Height, 32);
    const auto want = ref_reduce(sample_of(QIMR_PAF_SP16UNIT, src, 128), 0, 0, 1, 96, 32, 96);
    // The cut image fills 96 x 32 = 3,072 of the buffer's 4,000 bytes, so just that prefix is
    // compared.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));

    // Factor 3 is refused after the cut, and a block allocated by the call is released.
    TestHeap arena(64 * 1024);
    QimrImage d3 = wrap_plane(QIMR_PAF_GRAY, 32, 8, 32, nullptr);
    EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d3, arena.get()), 2u);
    EXPECT_TRUE(log.contains("This format is not support big zoom size !\n"));
    EXPECT_TRUE(log.contains("LuminanceScaleMatrix_Pow2_SP16UNIT error.\n"));
    EXPECT_EQ(d3.ppu8Plane[0], nullptr);
    EXPECT_EQ(d3.i32Width, 32);  // 3 x 32 fits within 96
    EXPECT_TRUE(arena.all_free());
}

// Sides that are not multiples of 16 leave partial tiles at the right and bottom that the block
// does not hold: the cut counts the image's whole tiles, not the rectangle's.
TEST(Pow2Reduction, TiledCutCountsTheImagesWholeTiles) {
    struct Case {
        int32_t w, h;
        QimrRect rect;
        int32_t dw, dh, wantW, wantH;
    };
    // A side of 60 holds three whole tiles, 48 pixels. A rectangle starting at 40 has no whole
    // tile left, so the size becomes 0 x 0; one starting at 32 still gets the last tile. With f =
    // 60 / 30 = 2, 48 pixels give 24. An image of 40 x 20 holds two tiles by one, hence 32 x 16.
    const Case cases[] = {
        {60, 60, {40, 40, 56, 56}, 16, 16, 0, 0},  // the rectangle's tiles are partial ones
        {60, 60, {32, 32, 48, 48}, 16, 16, 16, 16},
        {60, 60, {0, 0, 60, 60}, 30, 30, 24, 24},  // f = 2 over three whole tiles
        {40, 20, {0, 0, 40, 20}, 40, 20, 32, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " rect " << c.rect.left << "," << c.rect.top);
        QimrImage* s = MPL_CreateMatrix(QIMR_PAF_SP16UNIT, c.w, c.h, c.w, 0, nullptr);
        ASSERT_NE(s, nullptr);
        QimrImage* d = MPL_CreateMatrix(QIMR_PAF_GRAY, c.dw, c.dh, c.dw, 0, nullptr);
        ASSERT_NE(d, nullptr);
        // A shallow copy that shares d's pixel block. The call changes the size in the copy, so d
        // keeps its original description for the release below.
        QimrImage cut = *d;
        // A cut down to nothing still returns 0, so a caller must check the resulting size as well
        // as the status.
        EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(s, &c.rect, &cut, nullptr), 0u);
        EXPECT_EQ(cut.i32Width, c.wantW);
        EXPECT_EQ(cut.i32Height, c.wantH);
        MPL_ReleaseMatrix(&d, nullptr);
        MPL_ReleaseMatrix(&s, nullptr);
    }
    QimrImage* s = MPL_CreateMatrix(QIMR_PAF_SP16UNIT, 32, 32, 32, 0, nullptr);
    QimrImage* d = MPL_CreateMatrix(QIMR_PAF_GRAY, 16, 16, 16, 0, nullptr);
    // A rectangle that starts left of the image is refused for the tiled family too, rather than
    // being cut.
    const QimrRect before{-16, 0, 0, 16};
    EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(s, &before, d, nullptr), 2u);
    MPL_ReleaseMatrix(&d, nullptr);
    MPL_ReleaseMatrix(&s, nullptr);
}

// The f x W columns right of the origin must lie in the source, and the origin in it.
TEST(Pow2Reduction, ColumnsOrOriginOutsideTheSourceAreRefused) {
    for (uint32_t fmt : {QIMR_PAF_GRAY, QIMR_PAF_YUYV, QIMR_PAF_YYUV}) {
        SCOPED_TRACE(zvt_test::hex(fmt));
        // Packed formats use two bytes per pixel, so the pitch doubles while the width stays 64.
        // The column check therefore has to count pixels, not bytes.
        const int32_t bpp = fmt == QIMR_PAF_GRAY ? 1 : 2;
        const auto src = random_high_bytes(size_t(64) * bpp * 16, 25);
        QimrImage s = wrap_plane(fmt, 64, 16, 64 * bpp, const_cast<uint8_t*>(src.data()));
        std::vector<uint8_t> out(16 * 8, 0xEE);
        QimrImage d = wrap_plane(QIMR_PAF_GRAY, 16, 8, 16, out.data());
        // All three rectangles are 32 wide and give f = 2 for 16 columns, so position alone
        // decides. The first would read columns 48 to 79 of 64, the second starts at -16, and the
        // third ends exactly at the right edge and must be accepted.
        const QimrRect pastRight{48, 0, 80, 16}, beforeLeft{-16, 0, 16, 16}, inside{32, 0, 64, 16};
        EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, &pastRight, &d, nullptr), 2u);
        EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, &beforeLeft, &d, nullptr), 2u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
        EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, &inside, &d, nullptr), 0u);
    }
}

TEST(Pow2Reduction, RefusalsLeaveTheDestinationAsItWas) {
    const auto src = random_high_bytes(64 * 16, 24);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 64, 16, 64, const_cast<uint8_t*>(src.data()));
    struct Case {
        uint32_t srcFmt;
        int w, h;
        // True passes the caller's own block; false passes a null plane, so that the call would
        // have to allocate one. After a refusal the first must be unwritten and the second must
        // still be null with nothing left allocated.
        bool ownBlock;
        uint32_t want;
        const char* line;
    };
    // The source is 64 x 16 throughout. For the packed rows 64 / 16 gives f = 4, and 9 destination
    // rows would need 36 source rows.
    const Case cases[] = {
        // Narrower source than destination: f = 0.
        {QIMR_PAF_GRAY, 65, 4, true, 2, "LuminanceScaleMatrix_Pow2_Plana error.\n"},
        {QIMR_PAF_GRAY, 65, 4, false, 2, "LuminanceScaleMatrix_Pow2_Plana error.\n"},
        // f = 2 over 9 rows needs 18 source rows of 16.
        {QIMR_PAF_GRAY, 32, 9, false, 2, "LuminanceScaleMatrix_Pow2_Plana error.\n"},
        {QIMR_PAF_YUYV, 16, 9, false, 2, "LuminanceScaleMatrix_Pow2_422Chunky error.\n"},
        {QIMR_PAF_YYUV, 16, 9, false, 2, nullptr},
        // No width to form the factor from.
        {QIMR_PAF_GRAY, 0, 4, false, 2, "LuminanceScaleMatrix_Pow2_Plana error.\n"},
        {QIMR_PAF_SP16UNIT, 0, 4, false, 2, "LuminanceScaleMatrix_Pow2_SP16UNIT error.\n"},
        {QIMR_PAF_RGB888, 32, 8, false, 3, "MPL_LuminanceScaleMatrix_Pow2 pixel format error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << zvt_test::hex(c.srcFmt) << " " << c.w << "x" << c.h);
        LogCapture log;
        TestHeap arena(16 * 1024);
        std::vector<uint8_t> own(80 * 16, 0xEE);
        // Only the format label changes between cases; the source bytes and pitch stay the same,
        // because a refused call should not depend on them.
        s.u32PixelFormat = c.srcFmt;
        QimrImage d = wrap_plane(QIMR_PAF_GRAY, c.w, c.h, 80, c.ownBlock ? own.data() : nullptr);
        EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, arena.get()), c.want);
        EXPECT_EQ(d.ppu8Plane[0], c.ownBlock ? own.data() : nullptr);
        EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](uint8_t v) { return v == 0xEE; }));
        EXPECT_TRUE(arena.all_free());
        // The general check line is expected for status 2 outside the tiled family; a tiled
        // refusal is recognised by its own line.
        if (c.want == 2 && c.srcFmt != QIMR_PAF_SP16UNIT) {
            EXPECT_TRUE(log.contains("The value should be true.\n"));
        }
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
    // A destination format other than grey.
    LogCapture log;
    // The loop leaves the source marked as RGB888. Restoring grey makes the destination format the
    // sole reason for the refusal that follows.
    s.u32PixelFormat = QIMR_PAF_GRAY;
    QimrImage d = wrap_plane(QIMR_PAF_I420, 32, 8, 32, nullptr);
    EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, nullptr), 3u);
    EXPECT_EQ(d.ppu8Plane[0], nullptr);
    EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(nullptr, nullptr, &d, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

TEST(Pow2Reduction, AllocationFailureGivesFour) {
    LogCapture log;
    // The destination needs 32 x 24 = 768 bytes, more than this heap holds. The size and format
    // are valid, so the status must be 4 rather than 2, and the plane pointer must stay null.
    TestHeap arena(256);
    const auto src = random_high_bytes(64 * 48, 25);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 64, 48, 64, const_cast<uint8_t*>(src.data()));
    QimrImage d = wrap_plane(QIMR_PAF_GRAY, 32, 24, 32, nullptr);
    EXPECT_EQ(MPL_LuminanceScaleMatrix_Pow2(&s, nullptr, &d, arena.get()), 4u);
    EXPECT_EQ(d.ppu8Plane[0], nullptr);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_TRUE(log.contains("LuminanceScaleMatrix_Pow2_Plana error.\n"));
}

}  // namespace
