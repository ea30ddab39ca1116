// Engine grey pyramids and whole-factor luma reduction: level sizes, 2x2 means and n x n block
// means against per-pixel loops on random images of odd sizes, level 0 shared with the caller,
// and the checks that refuse blocks outside the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_images.h"
#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::random_bytes;
using zvt_test::TestPool;
using zvt_test::wrap_plane;

// Collects plane 0 row by row and drops the bytes between the width and the pitch, so that an
// image with padded rows can be compared directly with the packed vector from ref_block_mean.
std::vector<uint8_t> rows_of(const QimrImage* img, int32_t step = 1, int32_t d = 0) {
    std::vector<uint8_t> out;
    for (int y = 0; y < img->i32Height; ++y)
        for (int x = 0; x < img->i32Width; ++x)
            out.push_back(img->ppu8Plane[0][ptrdiff_t(y) * img->pi32Pitch[0] + ptrdiff_t(x) * step + d]);
    return out;
}

// Mean of the n x n luma blocks of a plane whose luma sits every `step` bytes from byte d.
std::vector<uint8_t> ref_block_mean(const uint8_t* s, int sp, int step, int d, int left, int top, int n, int w,
                                    int h) {
    // The result is packed at w bytes per row, whatever the source pitch is, which is why callers
    // pass engine images through rows_of before comparing.
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // 32 bits leave ample room: the largest block used here is 16 x 16, whose sum is at
            // most 256 * 255 = 65280.
            uint32_t sum = 0;
            // Block x starts at source column left + n * x. With n = 4, step 2 and d = 1, block 1
            // starts at column 4, which is byte 9 of its row.
            for (int r = 0; r < n; ++r)
                for (int i = 0; i < n; ++i) sum += s[(top + n * y + r) * sp + (left + n * x + i) * step + d];
            // Integer division drops the remainder, and the engine is held to the same rule: 10 +
            // 20 + 30 + 41 = 101 gives 25 for a 2x2 block.
            out[y * w + x] = uint8_t(sum / uint32_t(n * n));
        }
    return out;
}

TEST(EnginePyramid, LevelSizesAndTheMeanOfOneBlock) {
    TestPool pool(1 << 20);
    // Every entry starts out null, so a non-null entry after the call is one that the allocator
    // filled in.
    QimrImage* pyr[4] = {};
    ASSERT_EQ(YRN_MPL_AllocPyrMem(pyr, 640, 480, 640, 0, 3, QIMR_PAF_GRAY, pool.get()), MERR_NONE);
    // Each row holds width, height and pitch of one level. All three halve from level to level,
    // down to 80 x 60 at level 3.
    const int32_t want[4][3] = {{640, 480, 640}, {320, 240, 320}, {160, 120, 160}, {80, 60, 80}};
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(pyr[l]->u32PixelFormat, uint32_t(QIMR_PAF_GRAY));
        EXPECT_EQ(pyr[l]->i32Width, want[l][0]);
        EXPECT_EQ(pyr[l]->i32Height, want[l][1]);
        EXPECT_EQ(pyr[l]->pi32Pitch[0], want[l][2]);
        ASSERT_NE(pyr[l]->ppu8Plane[0], nullptr);
        // Touches the last byte of the level, at index height * pitch - 1, to show that the block
        // reaches that far and arrives zeroed. The expected values further down rely on the
        // untouched pixels being 0.
        EXPECT_EQ(pyr[l]->ppu8Plane[0][want[l][1] * want[l][2] - 1], 0);
    }
    uint8_t* l0 = pyr[0]->ppu8Plane[0];
    // The four values fill columns 4 and 5 of rows 2 and 3, which is exactly one aligned 2x2
    // block. It reduces to column 2, row 1 of level 1.
    l0[2 * 640 + 4] = 10;
    l0[2 * 640 + 5] = 20;
    l0[3 * 640 + 4] = 30;
    l0[3 * 640 + 5] = 41;
    // Level 0 is passed as the source image and computation starts at level 1, so the pixels
    // written above are the input and stay where they are.
    ASSERT_EQ(YRN_MPL_InitPyr(pyr[0], pyr, 1, 3, pool.get()), MERR_NONE);
    EXPECT_EQ(pyr[1]->ppu8Plane[0][1 * 320 + 2], 25);
    EXPECT_EQ(pyr[2]->ppu8Plane[0][0], 0);  // (25 + 0 + 0 + 0) >> 2 = 6 lands at (1, 0) of level 2
    EXPECT_EQ(pyr[2]->ppu8Plane[0][1], 6);
    // Takes the pool first, unlike the allocator, and the same level range that was allocated. It
    // also nulls the entries, which the next line checks.
    ASSERT_EQ(YRN_MPL_ReleasePyrMem(pool.get(), pyr, 0, 3), MERR_NONE);
    for (QimrImage* l : pyr) EXPECT_EQ(l, nullptr);
    EXPECT_TRUE(pool.all_free());
}

TEST(EnginePyramid, LevelsFromAGivenFirstLevelHalveThePitch) {
    TestPool pool(1 << 18);
    QimrImage* pyr[5] = {};
    // The width and height describe level 0, but the pitch of 400 belongs to the first allocated
    // level, here level 2. So level 2 is 333 >> 2 = 83 wide with pitch 400, and level 4 is 333 >>
    // 4 = 20 wide with pitch 400 >> 2 = 100.
    ASSERT_EQ(YRN_MPL_AllocPyrMem(pyr, 333, 217, 400, 2, 4, QIMR_PAF_GRAY, pool.get()), MERR_NONE);
    // Entries below the first level are left alone. The release must therefore start at level 2 as
    // well, since a null entry inside the range is refused.
    EXPECT_EQ(pyr[1], nullptr);
    EXPECT_EQ(pyr[2]->i32Width, 83);
    EXPECT_EQ(pyr[2]->i32Height, 54);
    EXPECT_EQ(pyr[2]->pi32Pitch[0], 400);
    EXPECT_EQ(pyr[4]->i32Width, 20);
    EXPECT_EQ(pyr[4]->pi32Pitch[0], 100);
    EXPECT_EQ(YRN_MPL_ReleasePyrMem(pool.get(), pyr, 2, 4), MERR_NONE);
    EXPECT_TRUE(pool.all_free());
}

TEST(EnginePyramid, TwoByTwoMeansMatchAPerPixelLoop) {
    struct Case {
        int w, h, pitch;
    };
    // Odd sizes make the last column or row drop out of the means, and pitches such as 101 for a
    // width of 97 show up code that steps by the width. The pitch is halved with truncation too:
    // 101, 50, 25, 12, 6 beside widths 97, 48, 24, 12, 6, so it never falls below the width.
    std::vector<Case> cases = {{333, 217, 333}, {640, 480, 640}, {97, 61, 101}, {1280, 720, 1280}, {35, 19, 36}};
    // Level-1 widths around the vector width, odd heights.
    for (int w = 28; w <= 67; ++w) cases.push_back({w, 7 + 2 * (w % 3), w + w % 5});
    uint32_t seed = 1;
    // The added small cases have heights of 7, 9 or 11, so level 4 has no rows at all (11 >> 4 =
    // 0). The engine must still report success there, and the comparison is between two empty
    // vectors.
    for (const Case& c : cases) {
        // A fresh pool for each case lets the all_free check at the end speak for that case alone.
        TestPool pool(8 << 20);
        std::vector<uint8_t> luma = random_bytes(size_t(c.pitch) * c.h, seed++);
        QimrImage image = wrap_plane(QIMR_PAF_GRAY, c.w, c.h, c.pitch, luma.data());
        QimrImage* pyr[5] = {};
        // This variant creates a descriptor for level 0 but gives it no pixels, so the caller can
        // lend its own buffer instead of paying for a copy.
        ASSERT_EQ(YRN_MPL_AllocPyrMem_Y_Save_0(pyr, c.w, c.h, c.pitch, 0, 4, QIMR_PAF_GRAY, pool.get()), MERR_NONE);
        EXPECT_EQ(pyr[0]->ppu8Plane[0], nullptr);
        // Must be set before the comparison loop, which reads level l - 1 through pyr and so needs
        // pixels at level 0.
        pyr[0]->ppu8Plane[0] = luma.data();
        ASSERT_EQ(YRN_MPL_InitPyr(&image, pyr, 1, 4, pool.get()), MERR_NONE);
        // Each level is checked against the engine's own previous level, not against the original
        // image, because truncation at every step makes a chain of 2x2 means differ from one large
        // block mean.
        for (int l = 1; l <= 4; ++l) {
            const QimrImage* b = pyr[l - 1];
            const QimrImage* a = pyr[l];
            // Size and pitch are asserted first, because the reference loop takes its bounds from
            // these descriptors.
            ASSERT_EQ(a->i32Width, b->i32Width >> 1);
            ASSERT_EQ(a->pi32Pitch[0], b->pi32Pitch[0] >> 1);
            ASSERT_EQ(rows_of(a), ref_block_mean(b->ppu8Plane[0], b->pi32Pitch[0], 1, 0, 0, 0, 2, a->i32Width,
                                                 a->i32Height))
                << c.w << "x" << c.h << " level " << l;
        }
        // The lent buffer belongs to a vector and not to the pool, so the matching release has to
        // be used: it frees the descriptors and levels 1 to 4 but must skip the level-0 pixels.
        const std::vector<uint8_t> before = luma;
        ASSERT_EQ(YRN_MPL_ReleasePyrMem_Y_Save_0(pool.get(), pyr, 0, 4), MERR_NONE);
        EXPECT_EQ(luma, before);  // the caller's level-0 pixels stay
        EXPECT_TRUE(pool.all_free());
    }
}

TEST(EnginePyramid, LevelZeroFromTheImage) {
    TestPool pool(1 << 16);
    // The second buffer has the full 64 x 32 bytes because the last part of the test has the image
    // copied into it.
    std::vector<uint8_t> luma = random_bytes(64 * 32, 3), own(64 * 32, 0);
    QimrImage image = wrap_plane(QIMR_PAF_GRAY, 64, 32, 64, luma.data());
    // An empty entry takes the image itself.
    QimrImage* pyr[2] = {nullptr, nullptr};
    // A zeroed descriptor without pixels: the engine must fill in the size and take a pixel block
    // from the pool.
    QimrImage l1{};
    pyr[1] = &l1;
    ASSERT_EQ(YRN_MPL_InitPyr(&image, pyr, 0, 1, pool.get()), MERR_NONE);
    // The entry is the caller's descriptor itself and not a copy, so it is not pool memory and
    // this test does not release it through the pyramid.
    EXPECT_EQ(pyr[0], &image);
    ASSERT_NE(l1.ppu8Plane[0], nullptr);  // allocated on demand
    EXPECT_EQ(l1.i32Width, 32);
    // The descriptor lives on the stack but its pixels came from the pool, so they are freed by
    // hand.
    MMemFree_EX(pool.get(), l1.ppu8Plane[0]);
    // A level 0 with pixels of its own gets a copy.
    QimrImage l0 = wrap_plane(QIMR_PAF_GRAY, 1, 1, 1, own.data());
    // This descriptor claims 1 x 1 on purpose. The engine must rewrite the size to that of the
    // image while keeping the buffer pointer, so the buffer has to be large enough beforehand.
    pyr[0] = &l0;
    // The block was freed above, so the stale pointer is cleared.
    l1.ppu8Plane[0] = nullptr;
    ASSERT_EQ(YRN_MPL_InitPyr(&image, pyr, 0, 0, pool.get()), MERR_NONE);
    EXPECT_EQ(l0.ppu8Plane[0], own.data());
    EXPECT_EQ(l0.i32Width, 64);
    EXPECT_EQ(own, luma);
    EXPECT_TRUE(pool.all_free());
}

TEST(EnginePyramid, RefusalsWriteNothing) {
    // The small pool is deliberate: the out-of-memory cases below depend on requests that do not
    // fit into 4096 bytes.
    TestPool pool(4096);
    std::vector<uint8_t> luma(64 * 32, 9);
    QimrImage image = wrap_plane(QIMR_PAF_GRAY, 64, 32, 64, luma.data());
    QimrImage l1 = wrap_plane(QIMR_PAF_GRAY, 0, 0, 0, nullptr);
    // Level 2 has no descriptor: nothing is computed, level 1 included.
    QimrImage* pyr[3] = {&image, &l1, nullptr};
    // The whole range of descriptors has to be checked before the first level is written;
    // otherwise level 1 would already carry a size and a pixel block when the missing level 2 is
    // noticed.
    EXPECT_EQ(YRN_MPL_InitPyr(&image, pyr, 1, 2, pool.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(l1.i32Width, 0);
    EXPECT_EQ(l1.ppu8Plane[0], nullptr);
    EXPECT_EQ(YRN_MPL_InitPyr(nullptr, pyr, 1, 1, pool.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MPL_InitPyr(&image, nullptr, 1, 1, pool.get()), MERR_INVALID_PARAM);
    // Same pixels and size with another format, so nothing but the format can cause the refusal.
    QimrImage nv = image;
    nv.u32PixelFormat = QIMR_PAF_NV21;
    EXPECT_EQ(YRN_MPL_InitPyr(&nv, pyr, 1, 1, pool.get()), MERR_UNSUPPORTED_FORMAT);
    // No room for level 1's pixels.
    l1 = QimrImage{};
    QimrImage big = wrap_plane(QIMR_PAF_GRAY, 200, 100, 200, nullptr);
    std::vector<uint8_t> bigLuma(200 * 100);
    big.ppu8Plane[0] = bigLuma.data();
    QimrImage* pyr2[2] = {&big, &l1};
    // Level 1 of 200 x 100 needs 100 * 50 = 5000 bytes, more than the whole pool.
    EXPECT_EQ(YRN_MPL_InitPyr(&big, pyr2, 1, 1, pool.get()), MERR_NO_MEMORY);

    QimrImage* levels[3] = {};
    EXPECT_EQ(YRN_MPL_AllocPyrMem(nullptr, 8, 8, 8, 0, 1, QIMR_PAF_GRAY, pool.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_MPL_AllocPyrMem(levels, 8, 8, 8, 0, 1, QIMR_PAF_NV21, pool.get()), MERR_UNSUPPORTED_FORMAT);
    // A first level above the last is an empty range: it succeeds and creates nothing, as the null
    // entry shows.
    EXPECT_EQ(YRN_MPL_AllocPyrMem(levels, 8, 8, 8, 2, 1, QIMR_PAF_GRAY, pool.get()), MERR_NONE);
    EXPECT_EQ(levels[1], nullptr);
    // Level 0 alone asks for 64 * 64 = 4096 bytes, the size of the entire pool, before any
    // descriptor is counted. After the failure no entry may be left set and no block left
    // allocated.
    EXPECT_EQ(YRN_MPL_AllocPyrMem(levels, 64, 64, 64, 0, 2, QIMR_PAF_GRAY, pool.get()), MERR_NO_MEMORY);
    for (QimrImage* l : levels) EXPECT_EQ(l, nullptr);
    EXPECT_TRUE(pool.all_free());
    EXPECT_EQ(YRN_MPL_ReleasePyrMem(pool.get(), levels, 0, 1), MERR_INVALID_PARAM);
    QimrImage* nvLevels[1] = {&nv};
    // The descriptor is on the stack and its pixels are in a vector, so the format has to be
    // refused before anything is handed back to the pool.
    EXPECT_EQ(YRN_MPL_ReleasePyrMem(pool.get(), nvLevels, 0, 0), MERR_UNSUPPORTED_FORMAT);
}

TEST(EnginePyramid, SaveLevelZeroAllocatorLogsItsRefusals) {
    TestPool pool(1024);
    QimrImage* pyr[3] = {};
    // Created before the calls so that their messages are captured.
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_MPL_AllocPyrMem_Y_Save_0(nullptr, 8, 8, 8, 0, 1, QIMR_PAF_GRAY, pool.get()), MERR_INVALID_PARAM);
    EXPECT_TRUE(log.contains("Null pointer!", "YRN_", 4));
    EXPECT_EQ(YRN_MPL_AllocPyrMem_Y_Save_0(pyr, 8, 8, 8, 0, 1, QIMR_PAF_NV21, pool.get()), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(log.contains("Wrong format!", "YRN_", 4));
    // Level 0 takes no pixels; level 1 of 64 x 64 asks for 32 x 32 bytes the pool does not have.
    EXPECT_EQ(YRN_MPL_AllocPyrMem_Y_Save_0(pyr, 64, 64, 64, 0, 1, QIMR_PAF_GRAY, pool.get()), MERR_NO_MEMORY);
    EXPECT_TRUE(log.contains("no memory [1024]!", "YRN_", 4));
    // The failure comes at level 1, after level 0 was passed, yet the entry of level 0 must be
    // null again too.
    EXPECT_EQ(pyr[0], nullptr);
    EXPECT_TRUE(pool.all_free());
    bool named = false;
    // One message that names the source path is enough; the flag collects over all captured texts.
    for (const std::string& t : log.texts()) named |= t.find(" in StitchEngine/ZVT/MPL_Pyramid") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST(EngineZoom, NV21HalvesAndFactorThreeDividesByNine) {
    TestPool pool(1 << 20);
    std::vector<uint8_t> frame = random_bytes(640 * 480 * 3 / 2, 21);
    QimrImage src = wrap_plane(QIMR_PAF_NV21, 640, 480, 640, frame.data());
    // The chroma plane follows the luma directly, at byte 640 * 480 = 307200 of the same buffer.
    src.ppu8Plane[1] = frame.data() + 640 * 480;
    src.pi32Pitch[1] = 640;
    // The factor n is what the test expects; it is not passed to the engine, which has to find it
    // from the two sizes.
    struct Case {
        int w, h, n;
    };
    // 213 is 640 / 3 rounded down: 213 * 3 = 639, so the last source column goes into no block.
    // Factor 1 is a plain copy of the luma.
    for (const Case& c : {Case{320, 240, 2}, Case{213, 160, 3}, Case{160, 120, 4}, Case{640, 480, 1}}) {
        // Without a pixel buffer the engine allocates one from the pool, so each round frees it
        // again below.
        QimrImage dst = wrap_plane(QIMR_PAF_GRAY, c.w, c.h, c.w, nullptr);
        ASSERT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, nullptr, &dst, pool.get()), MERR_NONE) << c.n;
        EXPECT_EQ(rows_of(&dst), ref_block_mean(frame.data(), 640, 1, 0, 0, 0, c.n, c.w, c.h)) << c.n;
        MMemFree_EX(pool.get(), dst.ppu8Plane[0]);
    }
    EXPECT_TRUE(pool.all_free());
}

TEST(EngineZoom, PackedLumaAtEvenOrOddBytes) {
    // Two bytes per pixel, with the chroma bytes random as well, so picking the wrong byte of a
    // pair changes the result.
    std::vector<uint8_t> packed = random_bytes(2 * 64 * 16, 4);
    for (uint32_t f : {uint32_t(QIMR_PAF_YUYV), uint32_t(QIMR_PAF_UYVY), uint32_t(QIMR_PAF_YVYU2),
                       uint32_t(QIMR_PAF_VYUY2)}) {
        const int d = (f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY2) ? 1 : 0;
        QimrImage src = wrap_plane(f, 64, 16, 128, packed.data());
        std::vector<uint8_t> out(64 * 16);
        QimrImage dst = wrap_plane(QIMR_PAF_GRAY, 64, 16, 64, out.data());
        // No pool is needed here because the destination brings its own pixels. Equal sizes mean
        // factor 1, so each output byte is one luma byte of the source.
        ASSERT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, nullptr, &dst, nullptr), MERR_NONE);
        EXPECT_EQ(out[0], packed[d]);
        EXPECT_EQ(out[1], packed[2 + d]);
        EXPECT_EQ(out[2], packed[4 + d]);
        std::vector<uint8_t> half(16 * 4);
        QimrImage q = wrap_plane(QIMR_PAF_GRAY, 16, 4, 16, half.data());
        ASSERT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, nullptr, &q, nullptr), MERR_NONE);
        // 64 x 16 down to 16 x 4 is factor 4 both ways; the reference steps 2 bytes per pixel from
        // byte d.
        EXPECT_EQ(half, ref_block_mean(packed.data(), 128, 2, d, 0, 0, 4, 16, 4)) << f;
    }
}

TEST(EngineZoom, RandomAreasMatchAPerPixelLoop) {
    uint32_t seed = 50;
    for (int n : {1, 2, 3, 4, 5, 8, 16}) {
        const int sw = 37 + 8 * n + n % 3, sh = 29 + 5 * n, pitch = sw + 3;
        std::vector<uint8_t> luma = random_bytes(size_t(pitch) * sh, seed++);
        QimrImage src = wrap_plane(QIMR_PAF_I420, sw, sh, pitch, luma.data());
        // An area that starts off the origin and seldom divides evenly. For n = 3 the source is 61
        // x 44 and the rect is {3, 1, 60, 44}, which gives 57 / 3 = 19 columns and 43 / 3 = 14
        // rows, with one row left over.
        const QimrRect rect{n % 4, 1 + n % 3, sw - 1, sh};
        const int w = (rect.right - rect.left) / n, h = (rect.bottom - rect.top) / n;
        std::vector<uint8_t> out(size_t(w + 1) * h);
        // The destination pitch is one byte longer than its width, so writing rows back to back
        // would shift every row after the first.
        QimrImage dst = wrap_plane(QIMR_PAF_GRAY, w, h, w + 1, out.data());
        ASSERT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, &rect, &dst, nullptr), MERR_NONE) << n;
        EXPECT_EQ(rows_of(&dst), ref_block_mean(luma.data(), pitch, 1, 0, rect.left, rect.top, n, w, h)) << n;
    }
}

TEST(EngineZoom, BlocksOutsideTheAreaOrTheSourceAreRefused) {
    TestPool pool(1 << 16);
    // The output is prefilled with 0xEE, a value that the source of all 7s cannot produce, so a
    // write to its first byte before the refusal shows up.
    std::vector<uint8_t> luma(64 * 48, 7), out(64 * 64, 0xEE);
    QimrImage src = wrap_plane(QIMR_PAF_GRAY, 64, 48, 64, luma.data());
    struct Case {
        const char* what;
        int w, h, pitch;
        QimrRect rect;
        // Tells a null rect apart from an all-zero one, which the table uses as a filler.
        bool useRect;
    };
    // The factor follows from the widths and the rows are then checked against it: 64 / 32 = 2,
    // and 25 rows would need 50 of the 48 source rows. With the 32 x 16 rect the factor is again
    // 2, and 10 rows would need 20 of 16.
    const Case cases[] = {
        {"wider than the area (n = 0)", 65, 10, 65, {}, false},
        {"rows past the area", 32, 25, 32, {}, false},
        {"rows past the rect", 16, 10, 16, {0, 0, 32, 16}, true},
        {"rect past the source", 16, 8, 16, {40, 0, 72, 16}, true},
        {"rect above the source", 16, 8, 16, {0, -2, 32, 14}, true},
        {"no width", 0, 8, 8, {}, false},
        {"rows overlap", 16, 8, 8, {}, false},
    };
    for (const Case& c : cases) {
        QimrImage dst = wrap_plane(QIMR_PAF_GRAY, c.w, c.h, c.pitch, out.data());
        EXPECT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, c.useRect ? &c.rect : nullptr, &dst, pool.get()), MERR_INVALID_PARAM)
            << c.what;
        EXPECT_EQ(out[0], 0xEE) << c.what;
    }
    QimrImage dst = wrap_plane(QIMR_PAF_GRAY, 16, 8, 16, nullptr);
    EXPECT_EQ(YRN_MPL_ZoomMatY_Pow2(nullptr, nullptr, &dst, pool.get()), MERR_INVALID_PARAM);
    // Described as 128 * 48 = 6144 bytes over a buffer of 3072, so the format must be refused
    // before any pixel is read.
    QimrImage yyuv = wrap_plane(QIMR_PAF_YYUV, 64, 48, 128, luma.data());
    EXPECT_EQ(YRN_MPL_ZoomMatY_Pow2(&yyuv, nullptr, &dst, pool.get()), MERR_UNSUPPORTED_FORMAT);
    QimrImage notGrey = dst;
    notGrey.u32PixelFormat = QIMR_PAF_NV21;
    EXPECT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, nullptr, &notGrey, pool.get()), MERR_UNSUPPORTED_FORMAT);
    QimrImage tiles = wrap_plane(QIMR_PAF_SP16UNIT, 64, 48, 64, luma.data());
    // Success does not mean that pixels were produced: for this format the destination keeps its
    // null plane.
    EXPECT_EQ(YRN_MPL_ZoomMatY_Pow2(&tiles, nullptr, &dst, pool.get()), MERR_NONE);
    EXPECT_EQ(dst.ppu8Plane[0], nullptr);  // no work
    TestPool tiny(256);
    // Makes sure that the pool itself exists, so the failure below comes from the pixel request of
    // 32 * 24 = 768 bytes.
    ASSERT_NE(tiny.get(), nullptr);
    dst = wrap_plane(QIMR_PAF_GRAY, 32, 24, 32, nullptr);
    EXPECT_EQ(YRN_MPL_ZoomMatY_Pow2(&src, nullptr, &dst, tiny.get()), MERR_NO_MEMORY);
    EXPECT_EQ(dst.ppu8Plane[0], nullptr);
    EXPECT_TRUE(pool.all_free());
}

TEST(EngineImage, ReleaseMatFreesPixelsAndDescriptor) {
    TestPool pool(1 << 14);
    // The descriptor has to come from the pool because ReleaseMat frees it along with the pixels.
    auto* img = static_cast<QimrImage*>(MMemAlloc_EX(pool.get(), sizeof(QimrImage)));
    ASSERT_NE(img, nullptr);
    *img = QimrImage{};
    ASSERT_EQ(YRN_MPL_InitMat(img, QIMR_PAF_NV21, 32, 16, 32, 1, pool.get()), MERR_NONE);
    // Both planes share one block, with the chroma 512 bytes behind the luma, so freeing the first
    // plane frees both.
    EXPECT_EQ(img->ppu8Plane[1], img->ppu8Plane[0] + 32 * 16);
    EXPECT_EQ(YRN_MPL_ReleaseMat(&img, pool.get()), MERR_NONE);
    EXPECT_EQ(img, nullptr);
    // A second release is reported as an error and not ignored, unlike the release calls of the
    // face-engine wrappers.
    EXPECT_EQ(YRN_MPL_ReleaseMat(&img, pool.get()), MERR_INVALID_PARAM);
    QimrImage tiles{};
    tiles.u32PixelFormat = QIMR_PAF_SP16UNIT;
    QimrImage* t = &tiles;
    // The descriptor is on the stack, so the refusal must come before any attempt to free it.
    EXPECT_EQ(YRN_MPL_ReleaseMat(&t, pool.get()), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(pool.all_free());
}

TEST(EngineImage, ResetPyrRedescribesFromTheFirstLevel) {
    QimrImage l[3] = {};
    QimrImage* pyr[3] = {&l[0], &l[1], &l[2]};
    // The size given is that of level 0 even though the range starts at 1: level 1 is 101 >> 1 =
    // 50 wide and level 2 is 50 >> 2 = 12 high. The pitch is set to the width, and level 0 stays
    // untouched.
    ASSERT_EQ(YRN_MPL_ResetPyr(pyr, 1, 2, QIMR_PAF_GRAY, 101, 50), MERR_NONE);
    EXPECT_EQ(l[1].i32Width, 50);
    EXPECT_EQ(l[1].pi32Pitch[0], 50);
    EXPECT_EQ(l[2].i32Height, 12);
    EXPECT_EQ(l[0].i32Width, 0);
    EXPECT_EQ(YRN_MPL_ResetPyr(pyr, 0, 1, QIMR_PAF_NV21, 8, 8), MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(YRN_MPL_ResetPyr(nullptr, 0, 1, QIMR_PAF_GRAY, 8, 8), MERR_INVALID_PARAM);
}

}  // namespace
