// Crop of every layout into a destination with packed rows, against a reference from the crop
// table (chroma starts, rows and bytes per plane), the packed re-pairing for odd lefts, the SP16
// tile rows, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::SmallHeap;
using zvt_test::TestImage;

// This is a range check, so it relies on no other code lying between QIMR_PAF_YUYV and
// QIMR_PAF_YYUV. A code added inside that range would be checked with two-byte pixels and the
// shift_row pairing.
bool packed(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV; }
int bpp(uint32_t f) {
    return packed(f) ? 2 : (f == QIMR_PAF_RGB888 || f == QIMR_PAF_BGR888) ? 3 : 1;
}

// Chroma of the crop table: start (from top, left and the plane's pitch), rows and bytes.
struct CropChroma {
    // Zero for formats held wholly in plane 0. The four function pointers are null then, so planes
    // has to be looked at before one of them is called.
    int planes;
    // Turns the crop's left edge into a byte offset within a chroma row. Left 3 gives 1 with half
    // for separate half-width planes, and 2 with even for interleaved pairs, where byte 2 opens
    // the pair shared by pixels 2 and 3.
    int (*x)(int left);
    int (*y)(int top);
    int (*rows)(int h);
    int (*bytes)(int w);
    int srcPitchDiv;  // chroma pitch of the test source: pitch 0 / this
    int rowsDiv;      // chroma rows of the test source: height / this, rounded up
};

int half(int v) { return v / 2; }
int same(int v) { return v; }
int even(int v) { return v & ~1; }
// Besides rounding up (5 gives 3), the address of this function marks the vertical 4:2:2 layouts:
// expect_crop compares c.rows with it to find them.
int half_up(int v) { return (v + 1) / 2; }

// 4:2:0 rows are rounded down, so a crop 7 rows high is compared over 3 chroma rows, while the
// vertical 4:2:2 layouts round up and give 4. Formats that reach the default have no chroma plane
// to compare.
CropChroma chroma_of(uint32_t f) {
    switch (f) {
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: return {2, half, half, half, half, 2, 2};
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return {1, even, half, half, same, 1, 2};
        case QIMR_PAF_LPI422H: return {1, even, same, same, same, 1, 1};
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: return {2, same, same, same, same, 1, 1};
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H: return {2, half, same, same, half, 2, 1};
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V: return {2, same, half, half_up, same, 1, 2};
        default: return {0, nullptr, nullptr, nullptr, nullptr, 1, 1};
    }
}

TestImage make_source(uint32_t f, int w, int h, int p0) {
    const CropChroma c = chroma_of(f);
    // The source's chroma rows are rounded up, so an odd height still has a chroma row for its
    // last luma row: h = 5 with rowsDiv 2 gives (5 + 1) / 2 = 3.
    const int pc = p0 / c.srcPitchDiv, rc = (h + c.rowsDiv - 1) / c.rowsDiv;
    if (c.planes == 0) return TestImage(f, w, h, {p0}, {h});
    if (c.planes == 1) return TestImage(f, w, h, {p0, pc}, {h, rc});
    return TestImage(f, w, h, {p0, pc, pc}, {h, rc, rc});
}

// Destination chroma pitch of a packed crop of width w.
int dst_chroma_pitch(uint32_t f, int w) {
    return (f == QIMR_PAF_I420 || f == QIMR_PAF_YV12 || f == QIMR_PAF_I422H || f == QIMR_PAF_YV16H)
               ? w >> 1
               : w;
}

// Builds two output pixels per group from input that starts on the second pixel of a source pair.
// For YUYV the bytes Y1 V Y0' U' become Y1 U' Y0' V: luma keeps its order and the two chroma bytes
// change places, so U is back in the U slot.
void shift_row(uint32_t f, const uint8_t* s, uint8_t* d, int groups) {
    // The YYUV case reads s[4], the first luma byte of the following group, so its input must
    // reach one byte past the four it stands on.
    for (int g = 0; g < groups; ++g, s += 4, d += 4) {
        if (f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU)
            d[0] = s[0], d[1] = s[3], d[2] = s[2], d[3] = s[1];
        else if (f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY)
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
        else if (f == QIMR_PAF_YYUV)
            d[0] = s[1], d[1] = s[4], d[2] = s[2], d[3] = s[3];
        else
            d[0] = s[2], d[1] = s[3], d[2] = s[0], d[3] = s[1];
    }
}

// Checks the destination planes against the crop table, row by row.
void expect_crop(const TestImage& src, const QimrRect& r, const QimrImage& dst) {
    const uint32_t f = src.img.u32PixelFormat;
    const int w = r.right - r.left, h = r.bottom - r.top, b = bpp(f);
    // An ASSERT that fails in here leaves this helper alone, so the calling test still goes on to
    // release the destination.
    ASSERT_EQ(dst.u32PixelFormat, f);
    ASSERT_EQ(dst.i32Width, w);
    ASSERT_EQ(dst.i32Height, h);
    ASSERT_EQ(dst.pi32Pitch[0], w * b);
    const int p0 = src.img.pi32Pitch[0];
    std::vector<uint8_t> row(static_cast<size_t>(w * b));
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.img.ppu8Plane[0] + (r.top + y) * p0;
        // A packed crop from an odd column splits a chroma pair, and a plain copy would put chroma
        // in the wrong slots, so the expected row is rebuilt by shift_row. An even left, or
        // another format, is a straight copy.
        if (packed(f) && (r.left & 1)) {
            // For YYUV the input starts at the group that holds the left pixel, as its chroma sits
            // behind both lumas: left 3 gives byte 4. The other formats start at the pixel itself,
            // byte 6. A group covers two pixels, so w has to be even here.
            shift_row(f, s + (f == QIMR_PAF_YYUV ? 4 * (r.left / 2) : 2 * r.left), row.data(),
                      w / 2);
        } else {
            std::memcpy(row.data(), s + r.left * b, row.size());
        }
        ASSERT_EQ(std::memcmp(dst.ppu8Plane[0] + y * w * b, row.data(), row.size()), 0)
            << "row " << y;
    }
    const CropChroma c = chroma_of(f);
    const int dpc = dst_chroma_pitch(f, w);
    for (int k = 1; k <= c.planes; ++k) {
        ASSERT_EQ(dst.pi32Pitch[k], dpc);
        const int sp = src.img.pi32Pitch[k];
        // Vertical 4:2:2 of an odd height copies (h+1)/2 chroma rows, one more than plane 1 has
        // before plane 2 in the layout: that last row of plane 1 is plane 2's first.
        const bool sharedRow = k == 1 && (h & 1) && c.rows == half_up;
        // With h = 7 in I422V, rows gives 4: plane 1 is compared over 3 of them and plane 2 over
        // all 4. Source offsets use the source's own pitch sp, which may be wider than the packed
        // destination pitch.
        for (int y = 0; y < c.rows(h) - (sharedRow ? 1 : 0); ++y)
            for (int x = 0; x < c.bytes(w); ++x)
                ASSERT_EQ(dst.ppu8Plane[k][y * dpc + x],
                          src.img.ppu8Plane[k][(c.y(r.top) + y) * sp + c.x(r.left) + x])
                    << "plane " << k << " at " << x << "," << y;
    }
}

const uint32_t kFormats[] = {
    QIMR_PAF_GRAY,   QIMR_PAF_I420,    QIMR_PAF_YV12,  QIMR_PAF_I422H, QIMR_PAF_YV16H,
    QIMR_PAF_I422V,  QIMR_PAF_YV16V,   QIMR_PAF_I444,  QIMR_PAF_YV24,  QIMR_PAF_NV12,
    QIMR_PAF_NV21,   QIMR_PAF_LPI422H, QIMR_PAF_YUYV,  QIMR_PAF_YVYU,  QIMR_PAF_UYVY,
    QIMR_PAF_VYUY,   QIMR_PAF_YUYV2,   QIMR_PAF_UYVY2, QIMR_PAF_YYUV,  QIMR_PAF_RGB888,
    QIMR_PAF_BGR888,
};

TEST(Crop, EveryLayoutMatchesTheCropTable) {
    // All widths are even, since packed formats refuse odd ones. The second rectangle combines an
    // odd left, an odd top and the odd height 7; the last is the whole image.
    const QimrRect rects[] = {{4, 2, 14, 10}, {3, 1, 13, 8}, {5, 3, 11, 12}, {0, 0, 20, 12}};
    for (uint32_t f : kFormats) {
        for (const QimrRect& r : rects) {
            SCOPED_TRACE(testing::Message() << f << " rect " << r.left << "," << r.top << ","
                                            << r.right << "," << r.bottom);
            // A pitch of 24 pixels for a width of 20 leaves padding in each row, so the source
            // rows are not contiguous.
            TestImage src = make_source(f, 20, 12, 24 * bpp(f));
            src.randomise(f + r.left);
            const auto before = src.bytes;
            QimrImage dst;
            // The null plane 0 makes the call allocate; a pointer left here would be taken as the
            // caller's block.
            std::memset(&dst, 0, sizeof dst);
            ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
            expect_crop(src, r, dst);
            EXPECT_EQ(src.bytes, before);
            MPL_ReleasePixelBuffer(&dst, nullptr);
        }
    }
}

// Source rows already packed at the crop width go over in one piece per plane.
TEST(Crop, PackedSourceRowsCopyInOnePiece) {
    for (uint32_t f : kFormats) {
        SCOPED_TRACE(testing::Message() << f);
        TestImage src = make_source(f, 16, 10, 16 * bpp(f));
        src.randomise(f);
        // Full-width rows at pitch 16 leave no gap, so rows 2 to 7 form one contiguous run.
        const QimrRect r = {0, 2, 16, 8};
        QimrImage dst;
        std::memset(&dst, 0, sizeof dst);
        ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
        expect_crop(src, r, dst);
        MPL_ReleasePixelBuffer(&dst, nullptr);
        // Without a rectangle: the whole image.
        std::memset(&dst, 0, sizeof dst);
        ASSERT_EQ(MPL_CropMatrix(&src.img, nullptr, &dst, nullptr), 0u);
        expect_crop(src, {0, 0, 16, 10}, dst);
        MPL_ReleasePixelBuffer(&dst, nullptr);
    }
}

TEST(Crop, NV21FromALargeFrameAllocatesThePackedImage) {
    TestImage src = make_source(QIMR_PAF_NV21, 640, 480, 640);
    src.randomise(3);
    const QimrRect r = {10, 20, 110, 70};
    QimrImage dst;
    std::memset(&dst, 0, sizeof dst);
    ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
    EXPECT_EQ(dst.pi32Pitch[0], 100);
    EXPECT_EQ(dst.pi32Pitch[1], 100);
    // The 100 x 50 luma bytes come first, so chroma starts at 5000. Its 25 rows come from source
    // chroma row 20 / 2 = 10, byte 10.
    EXPECT_EQ(dst.ppu8Plane[1], dst.ppu8Plane[0] + 5000);
    for (int y = 0; y < 25; ++y)
        EXPECT_EQ(std::memcmp(dst.ppu8Plane[1] + y * 100, src.plane(1) + (10 + y) * 640 + 10, 100),
                  0);
    MPL_ReleasePixelBuffer(&dst, nullptr);
}

TEST(Crop, OddPlanarSizes) {
    // I420 width 7: 7 luma and 3 chroma bytes per row at pitch 7 (and 3).
    TestImage src = make_source(QIMR_PAF_I420, 12, 8, 12);
    src.randomise(8);
    QimrImage dst;
    std::memset(&dst, 0, sizeof dst);
    const QimrRect r = {2, 2, 9, 6};
    ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
    EXPECT_EQ(dst.pi32Pitch[0], 7);
    EXPECT_EQ(dst.pi32Pitch[1], 3);
    expect_crop(src, r, dst);
    MPL_ReleasePixelBuffer(&dst, nullptr);
    // I422V height 5: 5 luma rows and 3 chroma rows of each chroma plane.
    TestImage v = make_source(QIMR_PAF_I422V, 8, 10, 8);
    v.randomise(9);
    std::memset(&dst, 0, sizeof dst);
    // Height 5 from row 2: chroma starts at source row 1 and covers half_up(5) = 3 rows.
    const QimrRect rv = {0, 2, 8, 7};
    ASSERT_EQ(MPL_CropMatrix(&v.img, &rv, &dst, nullptr), 0u);
    expect_crop(v, rv, dst);
    MPL_ReleasePixelBuffer(&dst, nullptr);
}

TEST(Crop, CallerBlockIsReusedWithTheLibraryLayout) {
    TestImage src = make_source(QIMR_PAF_NV12, 16, 8, 16);
    src.randomise(1);
    // NV12 at 6 x 4 takes 24 luma and 12 chroma bytes, 36 in all; the 8 bytes behind them are a
    // guard that must still hold 0xEE afterwards. The vector owns the block, so this test makes no
    // release call.
    std::vector<uint8_t> block(6 * 4 * 3 / 2 + 8, 0xEE);
    QimrImage dst;
    std::memset(&dst, 0, sizeof dst);
    dst.ppu8Plane[0] = block.data();
    const QimrRect r = {2, 2, 8, 6};
    ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
    EXPECT_EQ(dst.ppu8Plane[0], block.data());
    EXPECT_EQ(dst.ppu8Plane[1], block.data() + 24);
    expect_crop(src, r, dst);
    for (size_t i = 36; i < block.size(); ++i) EXPECT_EQ(block[i], 0xEE);
}

TEST(Crop, PackedOddLeftAndOddWidth) {
    // Left 3, width 4 of Y0 U Y1 V | Y0' U' Y1' V' | Y0'' U'' Y1'' V'': from Y1 V Y0' U' Y1' V'
    // Y0'' U'' to Y1 U' Y0' V Y1' U'' Y0'' V'.
    TestImage src(QIMR_PAF_YUYV, 8, 1, {16}, {1});
    // Column 3 starts at byte 6, so the 8 bytes Y V P U Q W R X are the input. All 16 letters
    // differ, so a byte taken from a wrong place shows up in the comparison.
    const uint8_t row[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'Y', 'V',
                             'P', 'U', 'Q', 'W', 'R', 'X', 'S', 'Z'};
    std::memcpy(src.plane(0), row, 16);
    QimrImage dst;
    std::memset(&dst, 0, sizeof dst);
    const QimrRect r = {3, 0, 7, 1};
    ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
    const uint8_t expect[8] = {'Y', 'U', 'P', 'V', 'Q', 'X', 'R', 'W'};
    EXPECT_EQ(std::memcmp(dst.ppu8Plane[0], expect, 8), 0);
    MPL_ReleasePixelBuffer(&dst, nullptr);

    LogCapture log;
    QimrImage untouched;
    std::memset(&untouched, 0, sizeof untouched);
    // Width 5 ends in half a pair; the call returns 2 and must leave the descriptor all zero.
    const QimrRect odd = {3, 0, 8, 1};
    EXPECT_EQ(MPL_CropMatrix(&src.img, &odd, &untouched, nullptr), 2u);
    EXPECT_TRUE(log.contains("Crop width is odd number.\n"));
    EXPECT_TRUE(log.contains("MPL_CropMatrix return error.\n"));
    QimrImage zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&untouched, &zero, sizeof zero), 0);
}

TEST(Crop, SP16TileRows) {
    // 48x32: 3 tiles across, 2 tile rows. Crop tiles 1..2 of tile row 1.
    TestImage src(QIMR_PAF_SP16UNIT, 48, 32, {48}, {64});
    src.randomise(2);
    QimrImage dst;
    std::memset(&dst, 0, sizeof dst);
    const QimrRect r = {16, 16, 48, 32};
    ASSERT_EQ(MPL_CropMatrix(&src.img, &r, &dst, nullptr), 0u);
    EXPECT_EQ(dst.pi32Pitch[0], 32);
    // A tile takes 512 bytes, so 3 * 512 skips tile row 0 and a further 512 skips the first tile
    // of row 1; the 1024 bytes compared are the two tiles wanted.
    EXPECT_EQ(std::memcmp(dst.ppu8Plane[0], src.plane(0) + 3 * 512 + 512, 1024), 0);
    MPL_ReleasePixelBuffer(&dst, nullptr);

    LogCapture log;
    // Each rectangle has one edge that is no multiple of 16: left 8, right 24, top 4 and bottom
    // 20.
    for (const QimrRect& bad : {QimrRect{8, 0, 32, 16}, QimrRect{0, 0, 24, 16},
                                QimrRect{0, 4, 16, 16}, QimrRect{0, 0, 16, 20}}) {
        std::memset(&dst, 0, sizeof dst);
        EXPECT_EQ(MPL_CropMatrix(&src.img, &bad, &dst, nullptr), 2u);
        EXPECT_EQ(dst.ppu8Plane[0], nullptr);
    }
    EXPECT_TRUE(log.contains("CropMatrix_SP16UNIT check rect error !\n"));
}

// A rectangle turned inside out is refused before the destination is touched.
TEST(Crop, InvertedRectanglesAreRefused) {
    TestImage src = make_source(QIMR_PAF_NV21, 16, 8, 16);
    for (const QimrRect& bad : {QimrRect{8, 0, 4, 4}, QimrRect{0, 6, 4, 2}}) {
        LogCapture log;
        QimrImage dst;
        std::memset(&dst, 0, sizeof dst);
        EXPECT_EQ(MPL_CropMatrix(&src.img, &bad, &dst, nullptr), 2u);
        EXPECT_TRUE(log.contains("The value should be true.\n"));
        EXPECT_EQ(dst.u32PixelFormat, 0u);
        EXPECT_EQ(dst.ppu8Plane[0], nullptr);
    }
}

TEST(Crop, FailuresOfFormatNullsAndMemory) {
    LogCapture log;
    TestImage src = make_source(QIMR_PAF_NV21, 16, 8, 16);
    QimrImage dst;
    std::memset(&dst, 0, sizeof dst);
    EXPECT_EQ(MPL_CropMatrix(nullptr, nullptr, &dst, nullptr), 2u);
    EXPECT_EQ(MPL_CropMatrix(&src.img, nullptr, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    for (uint32_t f :
         {uint32_t{QIMR_PAF_RGB16}, uint32_t{QIMR_PAF_BGRA8888}, uint32_t{QIMR_PAF_LPI422H2}, 0u}) {
        TestImage s(f, 4, 4, {16}, {4});
        EXPECT_EQ(MPL_CropMatrix(&s.img, nullptr, &dst, nullptr), 3u);
    }
    EXPECT_TRUE(log.contains("MPL_CropMatrix source image pixel format error.\n"));
    // The full NV21 copy needs 16 * 8 * 3 / 2 = 192 bytes, more than the 64 the heap is built
    // with, so the allocation inside the crop fails.
    SmallHeap heap(64);
    log.clear();
    EXPECT_EQ(MPL_CropMatrix(&src.img, nullptr, &dst, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("MPL_InitializeMatrix error.\n"));
    EXPECT_TRUE(log.contains("MPL_CropMatrix return error.\n"));
    EXPECT_EQ(dst.ppu8Plane[0], nullptr);
}

}  // namespace
