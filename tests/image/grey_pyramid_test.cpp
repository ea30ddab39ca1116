// Grey pyramids: level sizes of both forms, 2x2 means (byte and word kernels) against a reference,
// level 0 from the source, resize filling, creation from pixel counts, release, re-description and
// the failures (formats, allocation, resize results, scales that never shrink).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "tests/image/grey_test_images.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::random_high_bytes;
using zvt_test::TestHeap;
using zvt_test::wrap_plane;

// Groups the three layout numbers of a level so that one expectation checks them together.
struct Size {
    int w, h, pitch;
};

Size size_of(const QimrImage* img) { return {img->i32Width, img->i32Height, img->pi32Pitch[0]}; }

// EXPECT_EQ needs this operator, and finds it because it sits in the same namespace as the type.
bool operator==(const Size& a, const Size& b) { return a.w == b.w && a.h == b.h && a.pitch == b.pitch; }

// Lets a failed expectation print the sizes in readable form.
std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << s.w << "x" << s.h << " pitch " << s.pitch;
}

// Reference 2x2 box mean, rounded down, of the level below into w x h.
std::vector<uint8_t> ref_mean(const uint8_t* s, int sp, int w, int h) {
    // The result is packed with no padding, while sp is the source pitch in bytes. The caller must
    // supply at least 2w columns and 2h rows. The sum is formed in int, so four bytes of 255 reach
    // 1020 and shift back to 255 without wrapping.
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[y * w + x] = uint8_t((s[2 * y * sp + 2 * x] + s[2 * y * sp + 2 * x + 1] +
                                      s[(2 * y + 1) * sp + 2 * x] + s[(2 * y + 1) * sp + 2 * x + 1]) >> 2);
    return out;
}

// Collects the visible pixels and leaves out row padding, so levels with different pitches can be
// compared with each other or with the packed reference.
std::vector<uint8_t> rows_of(const QimrImage* img) {
    std::vector<uint8_t> out;
    for (int y = 0; y < img->i32Height; ++y)
        out.insert(out.end(), img->ppu8Plane[0] + y * img->pi32Pitch[0],
                   img->ppu8Plane[0] + y * img->pi32Pitch[0] + img->i32Width);
    return out;
}

TEST(PyramidLevelSizes, TwoByTwoForm) {
    TestHeap arena(2 * 1024 * 1024);
    QimrImage* pyr[4] = {};
    // The arguments 4, 2, 4 are the multiples for width, height and pitch. Level 0 is already
    // rounded down, 1283 x 961 to 1280 x 960, and the later levels halve exactly from there.
    ASSERT_EQ(MPL_AllocPyramid2x2(pyr, 1283, 961, 1283, 0, 3, QIMR_PAF_GRAY, 4, 2, 4, arena.get()), 0u);
    const Size want[4] = {{1280, 960, 1280}, {640, 480, 640}, {320, 240, 320}, {160, 120, 160}};
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(size_of(pyr[l]), want[l]) << l;
        EXPECT_EQ(pyr[l]->u32PixelFormat, uint32_t(QIMR_PAF_GRAY));
        // The 2x2 allocator clears the pixels.
        EXPECT_TRUE(std::all_of(pyr[l]->ppu8Plane[0], pyr[l]->ppu8Plane[0] + want[l].pitch * want[l].h,
                                [](uint8_t v) { return v == 0; }));
    }
    // Release both frees the blocks and nulls the entries, so a released array can be filled
    // again.
    EXPECT_EQ(MPL_ReleasePyramid(arena.get(), pyr, 0, 3), 0u);
    for (auto* p : pyr) EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(arena.all_free());

    // Starting above level 0: level 2 straight from the base, then halvings of it; with a pitch
    // below the width the pitch is rounded up.
    QimrImage* pyr2[5] = {};
    // Here the multiples are 4, 2 and 8. Level 2 has width 100 >> 2 = 25, down to 24, and height
    // 50 >> 2 = 12. Level 4 has width 12 >> 1 = 6, down to 4, and height 6 >> 1 = 3, down to 2.
    ASSERT_EQ(AllocPyr2x2Mem_Y(pyr2, 100, 50, 90, 2, 4, 4, 2, 8, arena.get()), 0u);
    // Entries below the first requested level are not touched.
    EXPECT_EQ(pyr2[0], nullptr);
    EXPECT_EQ(pyr2[1], nullptr);
    EXPECT_EQ(size_of(pyr2[2]), (Size{24, 12, 24}));  // 90 >> 2 = 22 -> 16 < 24 -> up to 24
    EXPECT_EQ(size_of(pyr2[3]), (Size{12, 6, 16}));   // 24 >> 1 = 12 -> 8 < 12 -> up to 16
    EXPECT_EQ(size_of(pyr2[4]), (Size{4, 2, 8}));     // 16 >> 1 = 8
    MPL_ReleasePyramid(arena.get(), pyr2, 0, 4);
    EXPECT_TRUE(arena.all_free());
}

TEST(PyramidLevelSizes, GeneralFormAndTheChoiceOfForm) {
    TestHeap arena(2 * 1024 * 1024);
    QimrImage* pyr[4] = {};
    ASSERT_EQ(MPL_AllocPyramid(pyr, 1283, 961, 1283, 0, 3, QIMR_PAF_GRAY, 4, 2, 4, 3.0f, arena.get()), 0u);
    // Each level shrinks by 3 and is rounded down to multiples of 4 and 2: 1283 / 3 is about
    // 427.7, giving 424, and 961 / 3 gives 320. The pitch is 4 above the width on every level
    // here, whereas the 2x2 form gives the two as equal for the same input.
    const Size want[4] = {{1280, 960, 1284}, {424, 320, 428}, {140, 106, 144}, {44, 34, 48}};
    for (int l = 0; l < 4; ++l) EXPECT_EQ(size_of(pyr[l]), want[l]) << l;
    MPL_ReleasePyramid(arena.get(), pyr, 0, 3);

    // 1.8 and 2.2 take the 2x2 form; 1.75 and 2.25 (bounds exclusive) the general one.
    struct Case {
        float scale;
        int w1;
    };
    // The level 1 width reveals which form ran. The 2x2 form gives 1283 >> 1 = 641, down to 640,
    // whatever the exact scale. The general form divides the unrounded base width: 1283 / 1.75 is
    // about 733.1, giving 732, and 1283 / 2.25 is about 570.2, giving 568.
    for (Case c : {Case{1.8f, 640}, Case{2.2f, 640}, Case{1.75f, 732}, Case{2.25f, 568}}) {
        QimrImage* p[2] = {};
        // Asking for levels 1 to 1 makes just that level, so p[0] remains null.
        ASSERT_EQ(MPL_AllocPyramid(p, 1283, 961, 1283, 1, 1, QIMR_PAF_GRAY, 4, 2, 4, c.scale, arena.get()), 0u);
        EXPECT_EQ(p[1]->i32Width, c.w1) << c.scale;
        MPL_ReleasePyramid(arena.get(), p, 1, 1);
    }
    EXPECT_TRUE(arena.all_free());
}

TEST(PyramidMeans, WorkedExamplesAndBothKernels) {
    // The four bytes add up to 46, and 46 >> 2 = 11 where the exact mean is 11.5. The next example
    // adds up to 1019 and gives 254, so the mean is rounded down, not to nearest.
    uint8_t a[4] = {10, 11, 12, 13}, out[1];
    EXPECT_EQ(MeanFilter_2X2(out, a, a + 2, 1, 1, 1, 2), 0u);
    EXPECT_EQ(out[0], 11);
    uint8_t b[4] = {255, 255, 255, 254};
    MeanFilter_2X2(out, b, b + 2, 1, 1, 1, 2);
    EXPECT_EQ(out[0], 254);

    // The word kernel gives the bytes of the byte kernel, and refuses what is not 4-aligned.
    alignas(4) uint8_t src[16 * 8];
    const auto r = random_high_bytes(sizeof(src), 31);
    std::memcpy(src, r.data(), sizeof(src));
    // The outputs need the alignment as much as the source does, since the word kernel rejects
    // arguments that are not multiples of 4.
    alignas(4) uint8_t viaBytes[8 * 4], viaWords[8 * 4];
    // After the output come the upper and lower source rows, then output width, height, output
    // pitch and source pitch. The lower row starts one source pitch after the upper.
    MeanFilter_2X2(viaBytes, src, src + 16, 8, 4, 8, 16);
    ASSERT_EQ(MeanFilter_2X2_Optimization(viaWords, src, src + 16, 8, 4, 8, 16), 0u);
    EXPECT_EQ(0, std::memcmp(viaBytes, viaWords, sizeof(viaBytes)));
    // Checking against the reference as well rules out both kernels agreeing on the same wrong
    // result.
    EXPECT_EQ(0, std::memcmp(viaBytes, ref_mean(src, 16, 8, 4).data(), sizeof(viaBytes)));
    LogCapture log;
    // Three refusals, one cause each: source pointers one byte off, then a width of 6, then an
    // output pitch of 6.
    EXPECT_EQ(MeanFilter_2X2_Optimization(viaWords, src + 1, src + 17, 4, 4, 8, 16), 2u);
    EXPECT_EQ(MeanFilter_2X2_Optimization(viaWords, src, src + 16, 6, 4, 8, 16), 2u);
    EXPECT_EQ(MeanFilter_2X2_Optimization(viaWords, src, src + 16, 4, 4, 6, 16), 2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
}

TEST(PyramidFill, LevelsAreMeansOfTheLevelBelow) {
    TestHeap arena(256 * 1024);
    const int w = 70, h = 50;
    // Only the w * h luma bytes exist although the image is described as NV21; filling a grey
    // pyramid has no need of the chroma.
    auto src = random_high_bytes(size_t(w) * h, 32);
    QimrImage s = wrap_plane(QIMR_PAF_NV21, w, h, w, src.data());
    QimrImage* pyr[4] = {};
    ASSERT_EQ(MPL_AllocPyramid2x2(pyr, w, h, w, 0, 3, QIMR_PAF_GRAY, 4, 2, 4, arena.get()), 0u);
    ASSERT_EQ(MPL_InitializePyramid2x2(&s, pyr, 0, 3, arena.get()), 0u);
    // Level 0: the source's top-left 68 x 50 window (level 0 is 68 wide with pitch 68).
    for (int y = 0; y < 50; ++y)
        EXPECT_EQ(0, std::memcmp(pyr[0]->ppu8Plane[0] + y * 68, src.data() + y * w, 68)) << y;
    // Each level is checked against the actual pixels and pitch of the level below. Level 1 is 32
    // x 24, because 68 >> 1 = 34 goes down to 32 and 25 to 24. It therefore reads 64 of the 68
    // columns and 48 of the 50 rows.
    for (int l = 1; l < 4; ++l)
        EXPECT_EQ(rows_of(pyr[l]), ref_mean(pyr[l - 1]->ppu8Plane[0], pyr[l - 1]->pi32Pitch[0],
                                            pyr[l]->i32Width, pyr[l]->i32Height))
            << l;
    MPL_ReleasePyramid(arena.get(), pyr, 0, 3);
    EXPECT_TRUE(arena.all_free());
}

TEST(PyramidFill, StartingAboveLevelZeroUsesTheLevelBelow) {
    // As the capture engine does: level 1 filled by the caller, levels 2 and 3 from it.
    TestHeap arena(64 * 1024);
    // Entry 0 stays null throughout, because allocation starts at level 1. The 64 x 32 base gives
    // levels of 32 x 16, 16 x 8 and 8 x 4.
    QimrImage* pyr[4] = {};
    ASSERT_EQ(MPL_AllocPyramid2x2(pyr, 64, 32, 64, 1, 3, QIMR_PAF_GRAY, 4, 2, 4, arena.get()), 0u);
    const auto fill = random_high_bytes(32 * 16, 33);
    // One copy is enough because level 1 has a pitch equal to its width of 32.
    std::memcpy(pyr[1]->ppu8Plane[0], fill.data(), fill.size());
    // The source argument is level 1 itself and the range begins above it, so level 1 is read and
    // not filled.
    ASSERT_EQ(MPL_InitializePyramid2x2(pyr[1], pyr, 2, 3, arena.get()), 0u);
    EXPECT_EQ(rows_of(pyr[2]), ref_mean(fill.data(), 32, 16, 8));
    EXPECT_EQ(rows_of(pyr[3]), ref_mean(pyr[2]->ppu8Plane[0], 16, 8, 4));
    // Level 1 must come through unchanged, as it belongs to the caller.
    EXPECT_EQ(std::vector<uint8_t>(pyr[1]->ppu8Plane[0], pyr[1]->ppu8Plane[0] + fill.size()), fill);
    MPL_ReleasePyramid(arena.get(), pyr, 1, 3);
}

TEST(PyramidFill, LevelZeroSharingTheSourceBlockIsNotCopied) {
    auto src = random_high_bytes(32 * 16, 34);
    const auto before = src;
    QimrImage s = wrap_plane(QIMR_PAF_NV12, 32, 16, 32, src.data());
    QimrImage l0{};  // format 0: takes the source's format since it shares its block
    l0.i32Width = 32, l0.i32Height = 16, l0.pi32Pitch[0] = 32, l0.ppu8Plane[0] = src.data();
    std::vector<uint8_t> b1(16 * 8, 0xEE);
    QimrImage l1 = wrap_plane(QIMR_PAF_GRAY, 16, 8, 16, b1.data());
    QimrImage* pyr[2] = {&l0, &l1};
    // Level 0 already is the source block, so it merely gets its format, while level 1 is still
    // computed from the shared pixels.
    ASSERT_EQ(InitPyr2x2_Y(&s, pyr, 0, 1, nullptr), 0u);
    EXPECT_EQ(l0.u32PixelFormat, uint32_t(QIMR_PAF_NV12));
    EXPECT_EQ(src, before);
    EXPECT_EQ(b1, ref_mean(src.data(), 32, 16, 8));

    // A level 0 with a block of its own and format 0 becomes grey; a larger level than the
    // source only takes what the source has.
    std::vector<uint8_t> own(40 * 20, 0xEE);
    // This level is 40 x 20 against a source of 32 x 16. Its buffer is preset to 0xEE so that
    // pixels the copy does not reach can be recognised.
    QimrImage big{};
    big.i32Width = 40, big.i32Height = 20, big.pi32Pitch[0] = 40, big.ppu8Plane[0] = own.data();
    QimrImage* pyr0[1] = {&big};
    ASSERT_EQ(InitPyr2x2_Y(&s, pyr0, 0, 0, nullptr), 0u);
    EXPECT_EQ(big.u32PixelFormat, uint32_t(QIMR_PAF_GRAY));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(own[y * 40 + x], (x < 32 && y < 16) ? src[y * 32 + x] : 0xEE) << x << "," << y;
}

TEST(PyramidFill, WordPathLeavesTheLastColumnsOfAnUnalignedWidth) {
    // The level below is 166 wide with a pitch of 168, so the last output column, 82, reads source
    // columns 164 and 165.
    alignas(4) uint8_t below[168 * 4];
    const auto r = random_high_bytes(sizeof(below), 35);
    std::memcpy(below, r.data(), sizeof(below));
    QimrImage l0 = wrap_plane(QIMR_PAF_GRAY, 166, 4, 168, below);
    // The two pitches select the two kernels for the same picture: 84 is a multiple of 4 and 83 is
    // not.
    for (int pitch : {84, 83}) {
        // Four spare bytes leave room for moving the start up to the next 4-aligned address. An
        // address with remainder 3 moves by 1, and an aligned one stays. Without this the pointer,
        // and not the pitch, could decide which path runs.
        std::vector<uint8_t> block(size_t(pitch) * 2 + 4, 0xEE);
        uint8_t* start = block.data() + ((4 - (reinterpret_cast<uintptr_t>(block.data()) & 3)) & 3);
        QimrImage l1 = wrap_plane(QIMR_PAF_GRAY, 83, 2, pitch, start);
        QimrImage* pyr[2] = {&l0, &l1};
        ASSERT_EQ(InitPyr2x2_Y(&l0, pyr, 1, 1, nullptr), 0u);
        const auto want = ref_mean(below, 168, 83, 2);
        // The word path handles whole groups of 4 columns: 83 goes down to 80, so columns 80 to 82
        // keep the 0xEE fill. The byte path writes all 83.
        const int filled = pitch == 84 ? 80 : 83;  // word path only with 4-aligned pitches
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 83; ++x)
                EXPECT_EQ(start[y * pitch + x], x < filled ? want[y * 83 + x] : 0xEE) << pitch << " " << x;
    }
}

TEST(PyramidFill, ResizeFormAndItsFailuresArePassedUp) {
    TestHeap arena(256 * 1024);
    const auto src = random_high_bytes(60 * 45, 36);
    // The descriptor takes a mutable pointer, hence the cast; the source is only read here.
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 60, 45, 60, const_cast<uint8_t*>(src.data()));
    QimrImage* pyr[3] = {};
    ASSERT_EQ(MPL_AllocPyramid(pyr, 60, 45, 60, 0, 2, QIMR_PAF_GRAY, 2, 2, 2, 3.0f, arena.get()), 0u);
    ASSERT_EQ(MPL_InitializePyramid(&s, pyr, 0, 2, 3.0f, arena.get()), 0u);
    // Repeats each step with a direct resize of the same lower level into a separate buffer of the
    // same layout. Just the visible rows are compared, so padding bytes cannot cause a mismatch.
    for (int l = 1; l <= 2; ++l) {
        std::vector<uint8_t> want(size_t(pyr[l]->pi32Pitch[0]) * pyr[l]->i32Height);
        QimrImage d = wrap_plane(QIMR_PAF_GRAY, pyr[l]->i32Width, pyr[l]->i32Height,
                                 pyr[l]->pi32Pitch[0], want.data());
        ASSERT_EQ(mcvResize(pyr[l - 1], nullptr, &d, nullptr, arena.get()), 0);
        EXPECT_EQ(rows_of(pyr[l]), rows_of(&d)) << l;
    }
    MPL_ReleasePyramid(arena.get(), pyr, 0, 2);

    // A level below the resizers' two-pixel minimum: the resizer's code comes back.
    LogCapture log;
    std::vector<uint8_t> b0(1 * 4, 9), b1(1 * 2, 0xEE);
    QimrImage l0 = wrap_plane(QIMR_PAF_GRAY, 1, 4, 1, b0.data());
    QimrImage l1 = wrap_plane(QIMR_PAF_GRAY, 1, 2, 1, b1.data());
    QimrImage* thin[2] = {&l0, &l1};
    // The range 1 to 1 makes a single resize from the 1-pixel-wide level 0.
    const uint32_t r = MPL_InitializePyramid(&l0, thin, 1, 1, 3.0f, nullptr);
    EXPECT_NE(r, 0u);
    // The resizer returns a signed code and the pyramid call an unsigned one. The cast shows that
    // the code is handed up unchanged and not replaced by a general error.
    EXPECT_EQ(int32_t(r), mcvResize(&l0, nullptr, &l1, nullptr, nullptr));
    EXPECT_TRUE(log.contains("InitPyr_Y return error !\n"));
}

TEST(CreatePyramid, ChoosesLevelsFromPixelCounts) {
    TestHeap arena(1024 * 1024);
    const auto src = random_high_bytes(640 * 480, 37);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 640, 480, 640, const_cast<uint8_t*>(src.data()));
    QimrPyramid pyr = nullptr;
    int32_t first = -1, last = -1;
    ASSERT_EQ(MPL_CreatePyramid(&s, nullptr, &pyr, &first, &last, 0, 1000000, 2.0f, arena.get()), 0u);
    // Halving both sides quarters the pixel count: 307200, 76800, 19200, 4800, 1200, 300. Level 0
    // is already within the maximum of 1000000, so it is the first. Level 5 is the last, being the
    // first count below the minimum of 1024.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 5);
    // Level 5 has height 30 / 2 = 15, rounded down to the even 14.
    const Size want[6] = {{640, 480, 640}, {320, 240, 320}, {160, 120, 160},
                          {80, 60, 80},    {40, 30, 40},    {20, 14, 20}};
    for (int l = 0; l <= 5; ++l) EXPECT_EQ(size_of(pyr[l]), want[l]) << l;
    EXPECT_EQ(rows_of(pyr[0]), src);
    EXPECT_EQ(rows_of(pyr[1]), ref_mean(src.data(), 640, 320, 240));
    // Release frees the levels but not the array that holds them, which the caller must free
    // afterwards. The other order would lose the pointers to the levels.
    MPL_ReleasePyramid(arena.get(), pyr, 0, 5);
    MMemFree(arena.get(), pyr);
    EXPECT_TRUE(arena.all_free());

    // A maximum below every level: first 6 > last 5, six empty entries.
    ASSERT_EQ(MPL_CreatePyramid(&s, nullptr, &pyr, &first, &last, 0, 200, 2.0f, arena.get()), 0u);
    // Level 5 still has 300 pixels, more than the maximum of 200, and the next count would be 75,
    // so the first usable index is 6.
    EXPECT_EQ(first, 6);
    EXPECT_EQ(last, 5);
    for (int l = 0; l <= 5; ++l) EXPECT_EQ(pyr[l], nullptr);
    // The array exists even when no level was made, so it must still be freed.
    MMemFree(arena.get(), pyr);
    EXPECT_TRUE(arena.all_free());
}

TEST(CreatePyramid, StartAboveLevelZeroResizesFromTheSource) {
    // 64 x 48 = 3072 pixels; maximum 1000 puts first at 1 and minimum 1024 puts last at 1, so
    // level 0 is never made and level 1 comes from the (rectangle of the) source.
    TestHeap arena(64 * 1024);
    const auto src = random_high_bytes(80 * 60, 38);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 80, 60, 80, const_cast<uint8_t*>(src.data()));
    // The rectangle is 64 x 48 inside an 80 x 60 image, and the level sizes follow from it, not
    // from the whole image.
    const QimrRect rc{8, 4, 72, 52};
    QimrPyramid pyr = nullptr;
    int32_t first = -1, last = -1;
    ASSERT_EQ(MPL_CreatePyramid(&s, &rc, &pyr, &first, &last, 0, 1000, 2.0f, arena.get()), 0u);
    ASSERT_EQ(first, 1);
    ASSERT_EQ(last, 1);
    EXPECT_EQ(pyr[0], nullptr);
    ASSERT_NE(pyr[1], nullptr);
    EXPECT_EQ(size_of(pyr[1]), (Size{32, 24, 32}));
    // A 2:1 bilinear step samples every second pixel with full weight.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(pyr[1]->ppu8Plane[0][y * 32 + x], src[(4 + 2 * y) * 80 + 8 + 2 * x]) << x << "," << y;
    // The range may include level 0 although its entry is null.
    MPL_ReleasePyramid(arena.get(), pyr, 0, 1);
    MMemFree(arena.get(), pyr);
    EXPECT_TRUE(arena.all_free());
}

TEST(CreatePyramid, RefusesScalesThatNeverShrinkAndNullArguments) {
    LogCapture log;
    std::vector<uint8_t> src(64 * 48);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 64, 48, 64, src.data());
    // The outputs start with values that cannot pass for a result, so the checks in the loop prove
    // that a refused call resets all three. The pointer is never followed.
    QimrPyramid pyr = reinterpret_cast<QimrPyramid>(&log);
    int32_t first = 7, last = 7;
    // A scale of 1 or less would never bring the pixel count down to the minimum.
    for (float scale : {1.0f, 0.5f, 0.0f, -2.0f}) {
        EXPECT_EQ(MPL_CreatePyramid(&s, nullptr, &pyr, &first, &last, 0, 1000000, scale, nullptr), 2u)
            << scale;
        EXPECT_EQ(pyr, nullptr);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 0);
    }
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    // Just above 1 the search would plan millions of levels: it is capped and refused before
    // anything is allocated.
    TestHeap arena(4096);
    // The 66 x 66 image needs 4356 bytes, more than src holds, so the plane is pointed at a buffer
    // of the right size before any call uses it.
    QimrImage big = wrap_plane(QIMR_PAF_GRAY, 66, 66, 66, src.data());
    std::vector<uint8_t> bigSrc(66 * 66);
    big.ppu8Plane[0] = bigSrc.data();
    // Even 1.001 is refused: going from 4356 pixels to below 1024 at that scale would take more
    // than 700 levels.
    for (float scale : {1.0000001f, 1.001f}) {
        EXPECT_EQ(MPL_CreatePyramid(&big, nullptr, &pyr, &first, &last, 0, 1000000, scale, arena.get()), 2u)
            << scale;
        EXPECT_EQ(pyr, nullptr);
    }
    EXPECT_TRUE(arena.all_free());
    // Earlier calls left zeros here, so both are set again to show that a null source also resets
    // the output.
    first = last = 7;
    EXPECT_EQ(MPL_CreatePyramid(nullptr, nullptr, &pyr, &first, &last, 0, 1, 2.0f, nullptr), 2u);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

TEST(PyramidOps, EmptyRangesAndNullEntries) {
    TestHeap arena(64 * 1024);
    QimrImage* pyr[3] = {};
    std::vector<uint8_t> px(16);
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 4, 4, 4, px.data());
    // A first level above the last is an empty range. Allocation, filling, release and
    // re-description all accept it and change nothing.
    EXPECT_EQ(MPL_AllocPyramid2x2(pyr, 64, 64, 64, 2, 1, QIMR_PAF_GRAY, 4, 2, 4, arena.get()), 0u);
    EXPECT_EQ(MPL_InitializePyramid2x2(&s, pyr, 2, 1, arena.get()), 0u);
    EXPECT_EQ(MPL_ReleasePyramid(arena.get(), pyr, 2, 1), 0u);
    EXPECT_EQ(MPL_ResetPyramid(pyr, 2, 1, QIMR_PAF_GRAY, 8, 8), 0u);
    for (auto* p : pyr) EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(arena.all_free());

    // Release skips null entries.
    ASSERT_EQ(MPL_AllocPyramid2x2(pyr, 64, 64, 64, 0, 0, QIMR_PAF_GRAY, 4, 2, 4, arena.get()), 0u);
    // Levels 0 and 2 are made by separate calls, which leaves a null entry between them for
    // release to step over.
    ASSERT_EQ(MPL_AllocPyramid2x2(pyr, 64, 64, 64, 2, 2, QIMR_PAF_GRAY, 4, 2, 4, arena.get()), 0u);
    EXPECT_EQ(MPL_ReleasePyramid(arena.get(), pyr, 0, 2), 0u);
    EXPECT_TRUE(arena.all_free());

    // Filling needs every entry of its range.
    LogCapture log;
    // The release above nulled the entries, so the range 0 to 1 has nothing to fill.
    EXPECT_EQ(MPL_InitializePyramid2x2(&s, pyr, 0, 1, arena.get()), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

TEST(PyramidOps, ResetRedescribesLevels) {
    QimrImage l0{}, l1{}, l2{};
    // The addresses 1 and 2 are mere markers. Re-description rewrites format, size and pitch
    // without reading pixels, so they are never followed and must survive.
    uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(1), reinterpret_cast<uint8_t*>(2), nullptr};
    l0.ppu8Plane[0] = planes[0];
    l1.ppu8Plane[0] = planes[1];
    QimrImage* pyr[4] = {&l0, &l1, &l2, nullptr};
    // The range includes entry 3, which is null and is skipped. Sizes are halved without any
    // rounding to multiples: 100 x 51, then 50 x 25, then 25 x 12, with the pitch equal to the
    // width.
    ASSERT_EQ(MPL_ResetPyramid(pyr, 0, 3, QIMR_PAF_GRAY, 100, 51), 0u);
    EXPECT_EQ(size_of(&l0), (Size{100, 51, 100}));
    EXPECT_EQ(size_of(&l1), (Size{50, 25, 50}));
    EXPECT_EQ(size_of(&l2), (Size{25, 12, 25}));
    EXPECT_EQ(l1.ppu8Plane[0], planes[1]);
    EXPECT_EQ(l2.u32PixelFormat, uint32_t(QIMR_PAF_GRAY));
    LogCapture log;
    EXPECT_EQ(MPL_ResetPyramid(pyr, 0, 1, QIMR_PAF_NV21, 10, 10), 3u);
    EXPECT_TRUE(log.contains("Protect color format error.\n"));
    EXPECT_EQ(MPL_ResetPyramid(nullptr, 0, 1, QIMR_PAF_GRAY, 10, 10), 2u);
    EXPECT_EQ(ResetPyr_Y(nullptr, 0, 1, QIMR_PAF_GRAY, 10, 10), 2u);
    EXPECT_EQ(MPL_ReleasePyramid(nullptr, nullptr, 0, 1), 2u);
    EXPECT_TRUE(log.contains("Protect error.\n"));
}

TEST(PyramidOps, FormatAndAllocationFailures) {
    LogCapture log;
    QimrImage* pyr[3] = {};
    // The format is refused before memory is needed, so a null manager does not matter here.
    EXPECT_EQ(MPL_AllocPyramid(pyr, 64, 64, 64, 0, 2, QIMR_PAF_NV21, 4, 2, 4, 2.0f, nullptr), 3u);
    EXPECT_TRUE(log.contains("Protect color format in MPL_AllocPyramid error.\n"));
    EXPECT_EQ(MPL_AllocPyramid2x2(pyr, 64, 64, 64, 0, 2, QIMR_PAF_I420, 4, 2, 4, nullptr), 3u);
    EXPECT_TRUE(log.contains("Protect color format in MPL_AllocPyramid2x2 error.\n"));
    EXPECT_EQ(MPL_AllocPyramid2x2(nullptr, 64, 64, 64, 0, 2, QIMR_PAF_GRAY, 4, 2, 4, nullptr), 2u);
    std::vector<uint8_t> px(16);
    QimrImage yuyv = wrap_plane(QIMR_PAF_YUYV, 4, 4, 8, px.data());
    // Every entry of the array is null, yet the result is 3 and not 2: the source format is
    // checked before the entries.
    EXPECT_EQ(MPL_InitializePyramid(&yuyv, pyr, 0, 2, 2.0f, nullptr), 3u);
    EXPECT_EQ(MPL_InitializePyramid2x2(&yuyv, pyr, 0, 2, nullptr), 3u);
    EXPECT_TRUE(log.contains("Protect color format in MPL_InitializePyramid error.\n"));
    for (auto* p : pyr) EXPECT_EQ(p, nullptr);

    // A manager too small for every level: the error comes up through both front-end lines, and
    // the levels made so far are released by the caller.
    // Level 1 (80 x 80) fits, level 2 (40 x 40) does not.
    TestHeap arena(7 * 1024);
    log.clear();
    // Level 1 takes 6400 of the 7168 bytes, which leaves too little for the 1600 bytes of level 2.
    // Scale 2.0 selects the 2x2 form, hence the name in the last message.
    EXPECT_EQ(MPL_AllocPyramid(pyr, 160, 160, 160, 1, 2, QIMR_PAF_GRAY, 4, 2, 4, 2.0f, arena.get()), 4u);
    // A failed call does not undo its earlier levels, so the caller has to release the range even
    // after an error.
    EXPECT_NE(pyr[1], nullptr);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_TRUE(log.contains("MPL_InitializeMatrix return error !\n"));
    EXPECT_TRUE(log.contains("AllocPyr2x2Mem_Y return error !\n"));
    MPL_ReleasePyramid(arena.get(), pyr, 0, 2);
    EXPECT_TRUE(arena.all_free());
}

TEST(NearestResize, TakesTruncatedPositions) {
    uint8_t src[16];
    // Each pixel holds its own index, y * 4 + x, so an output value tells which source pixel was
    // taken.
    for (int i = 0; i < 16; ++i) src[i] = uint8_t(i);
    uint8_t dst[4] = {};
    QimrImage s = wrap_plane(QIMR_PAF_GRAY, 4, 4, 4, src), d = wrap_plane(QIMR_PAF_GRAY, 2, 2, 2, dst);
    ASSERT_EQ(ResizeNN_Y(&s, &d), 0u);
    // At half size the positions are 0 and 2 on both axes, giving pixels 0, 2, 8 and 10. No
    // averaging takes place.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[2], 8);
    EXPECT_EQ(dst[3], 10);
    // Upscaling 4 -> 6 wide: columns 0, 0, 1, 2, 2, 3 (x * 0.6667 truncated).
    uint8_t up[6 * 4];
    QimrImage u = wrap_plane(QIMR_PAF_GRAY, 6, 4, 6, up);
    ASSERT_EQ(ResizeNN_Y(&s, &u), 0u);
    const int cols[6] = {0, 0, 1, 2, 2, 3};
    // Row 1 is checked because the height is unchanged: it comes from source row 1, whose values
    // start at 4.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(up[6 + x], 4 + cols[x]);
    LogCapture log;
    // A pitch of 0 is refused with the same code as a null image.
    d.pi32Pitch[0] = 0;
    EXPECT_EQ(ResizeNN_Y(&s, &d), 2u);
    EXPECT_EQ(ResizeNN_Y(nullptr, &d), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

}  // namespace
