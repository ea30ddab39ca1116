// One-colour fill: the byte pattern of every accepted format, rectangles (odd lefts of packed
// rows, odd heights of half-height chroma), refused formats and rectangles, failing pattern rows.
#include <gtest/gtest.h>

#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::SmallHeap;
using zvt_test::TestImage;

// The three values differ from one another and from 0xEE, the byte that unwritten pixels hold in
// these tests, so a swapped U and V or a skipped byte shows up.
constexpr uint8_t kY = 10, kU = 20, kV = 30;
const uint8_t kColour[3] = {kY, kU, kV};

// True for the planar formats that keep V in plane 1 and U in plane 2; reference_fill uses it to
// choose the chroma planes.
bool v_first(uint32_t f) {
    for (uint32_t g : {QIMR_PAF_YV12, QIMR_PAF_YV16H, QIMR_PAF_YV16V, QIMR_PAF_YV24})
        if (f == g) return true;
    return false;
}

// The bytes of a fill by the result patterns: every luma byte of the rectangle, the chroma bytes
// of the pairs or cells that serve it.
void reference_fill(TestImage& t, const QimrRect& r) {
    QimrImage& img = t.img;
    const uint32_t f = img.u32PixelFormat;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Writes go through the plane pointers of t.img, so the caller must have pointed them at the
    // bytes it wants filled. x counts bytes, not pixels.
    auto put = [&](int k, int x, int y, uint8_t v) {
        img.ppu8Plane[k][y * img.pi32Pitch[k] + x] = v;
    };
    // The range test needs the nine packed format constants to lie between YUYV and YYUV. Within
    // it, YYUV is the one left to the default case of the switch.
    if (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV) {
        uint8_t group[4];
        switch (f) {
            case QIMR_PAF_YUYV:
            case QIMR_PAF_YUYV2: group[0] = kY, group[1] = kU, group[2] = kY, group[3] = kV; break;
            case QIMR_PAF_YVYU:
            case QIMR_PAF_YVYU2: group[0] = kY, group[1] = kV, group[2] = kY, group[3] = kU; break;
            case QIMR_PAF_UYVY:
            case QIMR_PAF_UYVY2: group[0] = kU, group[1] = kY, group[2] = kV, group[3] = kY; break;
            case QIMR_PAF_VYUY:
            case QIMR_PAF_VYUY2: group[0] = kV, group[1] = kY, group[2] = kU, group[3] = kY; break;
            default: group[0] = kY, group[1] = kY, group[2] = kU, group[3] = kV; break;
        }
        // A pair of pixels takes four bytes, so an odd left is rounded down to its pair while the
        // byte count stays 2 * w. Left 3 and width 6 start at byte 4 and fill bytes 4 to 15, which
        // are pixels 2 to 7. With left 1 and width 5 the fill is bytes 0 to 9, and its last pair
        // is only half written.
        const int start = 4 * (r.left / 2);
        for (int y = r.top; y < r.bottom; ++y)
            for (int i = 0; i < 2 * w; ++i) put(0, start + i, y, group[i & 3]);
        return;
    }
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) put(0, x, y, kY);
    if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21 || f == QIMR_PAF_LPI422H) {
        // Of these three formats only NV12 stores U first; NV21 and LPI422H store V first.
        const uint8_t first = f == QIMR_PAF_NV12 ? kU : kV, second = f == QIMR_PAF_NV12 ? kV : kU;
        const bool half = f != QIMR_PAF_LPI422H;
        // The row count rounds up and the first row rounds down. Top 3 and height 3 give two
        // chroma rows from row 1, so rows 1 and 2.
        const int rows = half ? (h + 1) / 2 : h, top = half ? r.top / 2 : r.top;
        // Chroma bytes come in pairs, so the start is made even, yet only w bytes are written.
        // Left 1 and width 5 fill bytes 0 to 4, leaving the last pair with its first byte alone.
        const int start = r.left & ~1;
        for (int y = top; y < top + rows; ++y)
            for (int i = 0; i < w; ++i) put(1, start + i, y, (i & 1) ? second : first);
        return;
    }
    int xs = 1, ys = 1;
    if (f == QIMR_PAF_I420 || f == QIMR_PAF_YV12) xs = ys = 2;
    if (f == QIMR_PAF_I422H || f == QIMR_PAF_YV16H) xs = 2;
    if (f == QIMR_PAF_I422V || f == QIMR_PAF_YV16V) ys = 2;
    // Halved columns round down whereas halved rows round up: a 5x3 rectangle in I420 gets 2
    // columns and 2 rows of chroma.
    const int cols = xs == 2 ? w / 2 : w, rows = ys == 2 ? (h + 1) / 2 : h;
    // U and V share planes 1 and 2, so 3 minus one index gives the other.
    const int uPlane = v_first(f) ? 2 : 1, vPlane = 3 - uPlane;
    for (int y = r.top / ys; y < r.top / ys + rows; ++y) {
        for (int x = r.left / xs; x < r.left / xs + cols; ++x) {
            put(uPlane, x, y, kU);
            put(vPlane, x, y, kV);
        }
    }
}

// A 12x6 image of format f with room for its planes and guard bytes around them.
TestImage make_image(uint32_t f, int pitchPad) {
    const int w = 12, h = 6;
    // The two lists hold the pitch and the number of rows of each plane, in plane order.
    if (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV)
        return TestImage(f, w, h, {2 * w + pitchPad}, {h});
    if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21)
        return TestImage(f, w, h, {w + pitchPad, w + pitchPad}, {h, h / 2});
    if (f == QIMR_PAF_LPI422H) return TestImage(f, w, h, {w + pitchPad, w + pitchPad}, {h, h});
    const bool halfX =
        f == QIMR_PAF_I420 || f == QIMR_PAF_YV12 || f == QIMR_PAF_I422H || f == QIMR_PAF_YV16H;
    const bool halfY =
        f == QIMR_PAF_I420 || f == QIMR_PAF_YV12 || f == QIMR_PAF_I422V || f == QIMR_PAF_YV16V;
    // The pad is halved along with the chroma width. Pad 4 gives a luma pitch of 16 and a halved
    // chroma pitch of 8 for 6 bytes of chroma; pad 0 leaves no gap at the end of a row.
    const int p = w + pitchPad, pc = halfX ? p / 2 : p, rc = halfY ? h / 2 : h;
    return TestImage(f, w, h, {p, pc, pc}, {h, rc, rc});
}

const uint32_t kFillFormats[] = {
    QIMR_PAF_I420,    QIMR_PAF_YV12,  QIMR_PAF_I422H, QIMR_PAF_YV16H, QIMR_PAF_I422V,
    QIMR_PAF_YV16V,   QIMR_PAF_I444,  QIMR_PAF_YV24,  QIMR_PAF_NV12,  QIMR_PAF_NV21,
    QIMR_PAF_LPI422H, QIMR_PAF_YUYV,  QIMR_PAF_YVYU,  QIMR_PAF_UYVY,  QIMR_PAF_VYUY,
    QIMR_PAF_YUYV2,   QIMR_PAF_YVYU2, QIMR_PAF_UYVY2, QIMR_PAF_VYUY2, QIMR_PAF_YYUV,
};

TEST(ColourFill, EveryFormatWholeImageAndRectangles) {
    // The last two rectangles carry the rounding cases: {3, 1, 9, 4} has an odd left, top and
    // height, and {1, 3, 6, 6} adds an odd width and touches the bottom edge.
    const QimrRect rects[] = {
        {0, 0, 12, 6}, {2, 2, 10, 6}, {4, 0, 8, 2}, {3, 1, 9, 4}, {1, 3, 6, 6}};
    for (uint32_t f : kFillFormats) {
        for (int pad : {0, 4}) {  // contiguous planes and padded rows
            // Index -1 stands for a null rectangle, which must fill the whole image just as {0, 0,
            // 12, 6} would.
            for (int ri = -1; ri < 5; ++ri) {
                SCOPED_TRACE(testing::Message() << f << " pad " << pad << " rect " << ri);
                // Packed rows need whole pairs inside the row: skip odd lefts at the right edge.
                TestImage t = make_image(f, pad);
                // The random background comes before the copy, so both images start equal and a
                // byte written outside the rectangle shows as a difference.
                t.randomise(f + pad + 7 * ri);
                TestImage expect = t;
                // The planes of the copy are set to the same offsets within its own bytes, so
                // reference_fill writes to expect and leaves t to the function under test. Planes
                // the format lacks stay null.
                for (int k = 0; k < 3; ++k)
                    if (expect.img.ppu8Plane[k])
                        expect.img.ppu8Plane[k] = expect.bytes.data() + t.offsets[k];
                const QimrRect whole = {0, 0, 12, 6};
                const QimrRect& r = ri < 0 ? whole : rects[ri];
                reference_fill(expect, r);
                ASSERT_EQ(MPL_InitializeColor(&t.img, ri < 0 ? nullptr : &r, kColour, nullptr), 0u);
                // The whole buffers are compared, so row padding and guard bytes count as well as
                // pixels.
                EXPECT_EQ(t.bytes, expect.bytes);
            }
        }
    }
}

TEST(ColourFill, PatternsOfTheEdgeCases) {
    // NV21 pairs are V first; the initialisation's own fill writes colour[1] everywhere instead.
    TestImage nv = make_image(QIMR_PAF_NV21, 0);
    // U and V are far apart here: the first byte of the NV21 pair must be 200, which is V, and the
    // second 100.
    const uint8_t c[3] = {16, 100, 200};
    ASSERT_EQ(MPL_InitializeColor(&nv.img, nullptr, c, nullptr), 0u);
    EXPECT_EQ(nv.at(1, 0, 0), 200);
    EXPECT_EQ(nv.at(1, 1, 0), 100);
    // YUYV, left 3 and width 4: the fill starts at the pair of pixels 2 and 3 and covers 2 to 5.
    TestImage yuyv = make_image(QIMR_PAF_YUYV, 0);
    const QimrRect r = {3, 0, 7, 1};
    ASSERT_EQ(MPL_InitializeColor(&yuyv.img, &r, kColour, nullptr), 0u);
    // Byte 3 ends the pair before the fill. Width 4 writes 8 bytes, 4 to 11, so byte 12 must again
    // be untouched.
    EXPECT_EQ(yuyv.at(0, 3, 0), 0xEE);
    for (int i = 4; i < 12; ++i) EXPECT_NE(yuyv.at(0, i, 0), 0xEE) << i;
    EXPECT_EQ(yuyv.at(0, 12, 0), 0xEE);
    EXPECT_TRUE(yuyv.guards_intact());
}

// An odd height fills the last luma row together with one more chroma row, nothing below.
TEST(ColourFill, OddHeightTakesOneMoreChromaRow) {
    // Five luma rows need (5 + 1) / 2 = 3 chroma rows, and the plane has exactly three, so a
    // fourth would run into the guard bytes.
    TestImage t(QIMR_PAF_NV12, 4, 5, {4, 4}, {5, 3});
    ASSERT_EQ(MPL_InitializeColor(&t.img, nullptr, kColour, nullptr), 0u);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(t.at(1, x, 2), (x & 1) ? kV : kU);
    EXPECT_TRUE(t.guards_intact());
    // The chroma pitch of 3 is one byte more than the 2 bytes filled per row, which leaves a
    // padding byte to check.
    TestImage p(QIMR_PAF_I420, 4, 3, {5, 3, 3}, {3, 2, 2});
    ASSERT_EQ(MPL_InitializeColor(&p.img, nullptr, kColour, nullptr), 0u);
    EXPECT_EQ(p.at(1, 1, 1), kU);
    EXPECT_EQ(p.at(2, 1, 1), kV);
    EXPECT_EQ(p.at(1, 2, 1), 0xEE);  // width>>1 chroma bytes per row
    EXPECT_TRUE(p.guards_intact());
}

TEST(ColourFill, RefusalsWriteNothing) {
    for (uint32_t f :
         {QIMR_PAF_GRAY, QIMR_PAF_RGB888, QIMR_PAF_RGB16, QIMR_PAF_SP16UNIT, QIMR_PAF_LPI422H2}) {
        LogCapture log;
        // One plane is enough, because the format must be refused before any plane is filled.
        TestImage t(f, 4, 4, {16}, {4});
        const auto before = t.bytes;
        EXPECT_EQ(MPL_InitializeColor(&t.img, nullptr, kColour, nullptr), 3u);
        EXPECT_TRUE(log.contains("Protect color format error.\n"));
        EXPECT_EQ(t.bytes, before);
    }
    TestImage t = make_image(QIMR_PAF_NV21, 0);
    const auto before = t.bytes;
    LogCapture log;
    // In order: right edge past 12, negative left, bottom past 6, right before left, bottom before
    // top.
    const QimrRect bad[] = {{0, 0, 13, 6}, {-1, 0, 4, 4}, {0, 0, 4, 7}, {4, 0, 2, 4}, {0, 4, 4, 2}};
    for (const QimrRect& r : bad) {
        EXPECT_EQ(MPL_InitializeColor(&t.img, &r, kColour, nullptr), 2u);
    }
    EXPECT_TRUE(log.contains("Fillin rect error.\n"));
    // A rectangle of zero width is accepted and writes nothing; only reversed edges are an error.
    const QimrRect empty = {3, 0, 3, 6};
    EXPECT_EQ(MPL_InitializeColor(&t.img, &empty, kColour, nullptr), 0u);
    EXPECT_EQ(MPL_InitializeColor(nullptr, nullptr, kColour, nullptr), 2u);
    EXPECT_EQ(MPL_InitializeColor(&t.img, nullptr, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("Protect error.\n"));
    EXPECT_EQ(t.bytes, before);
    // A missing chroma plane has to be noticed before the luma is filled, or the comparison below
    // would find changed luma bytes.
    t.img.ppu8Plane[1] = nullptr;
    EXPECT_EQ(MPL_InitializeColor(&t.img, nullptr, kColour, nullptr), 2u);
    EXPECT_EQ(t.bytes, before);
}

TEST(ColourFill, PatternRowThatCannotBeHadFailsBeforeWriting) {
    SmallHeap heap(16 + 8);  // no room for any block
    for (uint32_t f : {QIMR_PAF_YUYV, QIMR_PAF_YYUV, QIMR_PAF_NV21, QIMR_PAF_LPI422H}) {
        // The log is new for each format, so each one has to produce the message itself.
        LogCapture log;
        TestImage t = make_image(f, 0);
        const auto before = t.bytes;
        EXPECT_EQ(MPL_InitializeColor(&t.img, nullptr, kColour, heap.mgr), 4u);
        EXPECT_TRUE(log.contains("No memory !\n"));
        EXPECT_EQ(t.bytes, before);
    }
    // The planar fill takes no memory.
    TestImage t = make_image(QIMR_PAF_I420, 0);
    EXPECT_EQ(MPL_InitializeColor(&t.img, nullptr, kColour, heap.mgr), 0u);
}

TEST(ColourFill, WorkersRefuseUnknownSubsamplingBeforeWriting) {
    TestImage t = make_image(QIMR_PAF_I444, 0);
    const auto before = t.bytes;
    LogCapture log;
    // Only spacings of 1 and 2 are used successfully in these tests; 0, 3 and -1 must be refused
    // in x by both workers, and 3 is tried in y below.
    for (int xs : {0, 3, -1}) {
        EXPECT_EQ(InitializeColor_4XXPlana(t.img.ppu8Plane, 12, 6, t.img.pi32Pitch, xs, 1, kColour,
                                           nullptr),
                  2u);
        EXPECT_EQ(InitializeColor_4X0Plana(t.img.ppu8Plane, 12, 6, t.img.pi32Pitch, xs, 2, kColour,
                                           nullptr),
                  2u);
    }
    EXPECT_EQ(
        InitializeColor_4XXPlana(t.img.ppu8Plane, 12, 6, t.img.pi32Pitch, 2, 3, kColour, nullptr),
        2u);
    EXPECT_TRUE(log.contains("ySubsampled value error.\n"));
    EXPECT_EQ(t.bytes, before);
    // Semi-planar 4:4:4 spacing (1, 1): 2*width chroma bytes per luma row.
    TestImage s(QIMR_PAF_LPI422H, 4, 2, {4, 8}, {2, 2});
    ASSERT_EQ(
        InitializeColor_4X0Plana(s.img.ppu8Plane, 4, 2, s.img.pi32Pitch, 1, 1, kColour, nullptr),
        0u);
    // The worker is given no format, only spacings, and puts U first, even though the LPI422H
    // label of this image means V first when MPL_InitializeColor does the fill.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(s.at(1, x, y), (x & 1) ? kV : kU);
    EXPECT_TRUE(s.guards_intact());
}

}  // namespace
