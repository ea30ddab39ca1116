// Rectangle copies of every layout family against a reference written from the family table
// (plane starts, chroma pitches from pitch 0, bytes and rows per plane), the packed re-pairing for
// odd offsets, the SP16 tiles, and the refusals: foreign layouts, rectangles outside the images.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::TestImage;

// Tells whether plane 1 of a three-plane format holds V, with U in plane 2. reference_copy calls
// it for both sides separately, so that U still lands on U when the two orders differ.
bool v_first(uint32_t f) {
    for (uint32_t g : {QIMR_PAF_YV12, QIMR_PAF_YV16H, QIMR_PAF_YV16V, QIMR_PAF_YV24})
        if (f == g) return true;
    return false;
}

// Chroma geometry of a planar family: pitch divisor, x and y divisors, bytes and rows for w x h.
struct Chroma {
    // The divisors turn plane 0's pitch and the pixel origin into chroma ones. With evenX set,
    // xDiv is not applied, because the horizontal start is rounded instead of divided.
    int pitchDiv, xDiv, yDiv;
    bool evenX;  // start rounded down to even (semi-planar pairs)
    // Maps the copied width to chroma bytes per row, and rows below maps the copied height to
    // chroma rows. They are function pointers because the rounding of odd sizes differs by family.
    int (*bytes)(int w);
    int (*rows)(int h);
};

int half_up(int v) { return (v + 1) / 2; }
int same(int v) { return v; }
// An odd width still needs a whole U,V pair for its last pixel: 7 gives 8 bytes.
int even_up(int v) { return (v + 1) & ~1; }
// Semi-planar 4:2:0 rounds the row count down, so 5 luma rows bring 2 chroma rows, where half_up
// gives the planar formats 3.
int half_down(int v) { return v / 2; }

// Grey, the packed formats, SP16 and unknown codes yield nullopt. make_image then builds a single
// plane, and reference_copy stops after the luma.
std::optional<Chroma> chroma_of(uint32_t f) {
    switch (f) {
        case QIMR_PAF_I420:
        case QIMR_PAF_YV12: return Chroma{2, 2, 2, false, half_up, half_up};
        case QIMR_PAF_I422H:
        case QIMR_PAF_YV16H: return Chroma{2, 2, 1, false, half_up, same};
        case QIMR_PAF_I422V:
        case QIMR_PAF_YV16V: return Chroma{1, 1, 2, false, same, half_up};  // a sample per pixel
        case QIMR_PAF_I444:
        case QIMR_PAF_YV24: return Chroma{1, 1, 1, false, same, same};
        case QIMR_PAF_NV12:
        case QIMR_PAF_NV21: return Chroma{1, 1, 2, true, even_up, half_down};
        case QIMR_PAF_LPI422H: return Chroma{1, 1, 1, true, even_up, same};
        default: return std::nullopt;
    }
}

// The shown callers use it for formats that chroma_of knows, so the fallback of 3 stands for the
// planar families there. It is no test of whether a code is valid.
int plane_count(uint32_t f) {
    if (f == QIMR_PAF_GRAY || (f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV)) return 1;
    if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21 || f == QIMR_PAF_LPI422H) return 2;
    return 3;
}

// A range test on the format code: it holds as long as the codes from QIMR_PAF_YUYV to
// QIMR_PAF_YYUV belong to packed layouts alone.
bool packed(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV; }

// An image of w x h at pitch p0 (bytes) whose chroma planes have the pitch the copy derives from p0
// and rows enough for the copy's chroma rows.
TestImage make_image(uint32_t f, int w, int h, int p0) {
    auto c = chroma_of(f);
    if (!c) return TestImage(f, w, h, {p0}, {h});
    // Chroma rows are rounded up for all families. NV12 of height 13 gets 7 chroma rows although a
    // full copy writes 13 / 2 = 6, so the seventh must come through unchanged.
    const int pc = p0 / c->pitchDiv, rc = (h + c->yDiv - 1) / c->yDiv;
    if (plane_count(f) == 2) return TestImage(f, w, h, {p0, pc}, {h, rc});
    return TestImage(f, w, h, {p0, pc, pc}, {h, rc, rc});
}

// The origins in source and destination and the size shared by both, in pixels.
struct Box {
    int sx, sy, dx, dy, w, h;
};

// A null rectangle stands for the whole image at origin 0, and the smaller width and height win.
// Source {3, 1, 15, 12} against a whole 17x11 destination gives 12x11 from (3, 1) to (0, 0).
// Nothing is checked against the image bounds, so callers pass rectangles that fit.
Box common_box(const QimrImage& s, const QimrRect* sr, const QimrImage& d, const QimrRect* dr) {
    const int sw = sr ? sr->right - sr->left : s.i32Width,
              sh = sr ? sr->bottom - sr->top : s.i32Height;
    const int dw = dr ? dr->right - dr->left : d.i32Width,
              dh = dr ? dr->bottom - dr->top : d.i32Height;
    return {sr ? sr->left : 0, sr ? sr->top : 0, dr ? dr->left : 0,
            dr ? dr->top : 0,  std::min(sw, dw), std::min(sh, dh)};
}

void copy_bytes(const uint8_t* s, int ps, uint8_t* d, int pd, int bytes, int rows) {
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < bytes; ++b) d[r * pd + b] = s[r * ps + b];
}

// Packed rows whose pairs are one pixel apart: destination bytes from source bytes by format.
void repair_row(uint32_t df, bool srcOdd, const uint8_t* s, uint8_t* d, int groups) {
    // A group is four bytes, or two pixels. The last YYUV case writes d[1] to d[4], reaching into
    // the next group and leaving the first d[0] alone: the destination starts at the second pixel
    // of its group, so this source group's second luma belongs to the following destination group.
    // With an odd source the reverse holds, and the second luma is read from s[4].
    for (int g = 0; g < groups; ++g, s += 4, d += 4) {
        const uint8_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        // The lumas keep their places while bytes 1 and 3 change over, because a start one pixel
        // off meets the other chroma sample first.
        if (df == QIMR_PAF_YUYV || df == QIMR_PAF_YVYU)
            d[0] = s0, d[1] = s3, d[2] = s2, d[3] = s1;
        else if (df == QIMR_PAF_UYVY || df == QIMR_PAF_VYUY)
            d[0] = s2, d[1] = s1, d[2] = s0, d[3] = s3;
        else if (df != QIMR_PAF_YYUV)
            d[0] = s2, d[1] = s3, d[2] = s0, d[3] = s1;
        else if (srcOdd)
            d[0] = s1, d[1] = s[4], d[2] = s2, d[3] = s3;
        else
            d[1] = s0, d[2] = s2, d[3] = s3, d[4] = s1;
    }
}

// Computes the expected destination: packed formats in one pass, others luma first and then
// chroma. Bytes outside the copied area keep their earlier values, so a whole-buffer comparison
// also catches stray writes. It has no SP16 case; those tests build their expectation from
// sp16_luma and sp16_pair.
void reference_copy(const TestImage& src, const QimrRect* sr, TestImage& dst, const QimrRect* dr) {
    const QimrImage& s = src.img;
    QimrImage& d = dst.img;
    const Box b = common_box(s, sr, d, dr);
    if (b.w <= 0 || b.h <= 0) return;
    const int ps = s.pi32Pitch[0], pd = d.pi32Pitch[0];
    if (packed(s.u32PixelFormat)) {
        // YYUV keeps both lumas ahead of the shared chroma, so a start can only be given per
        // group: x = 5 gives byte 8, against byte 10 in the other packed formats.
        auto start = [](uint32_t f, int x) { return f == QIMR_PAF_YYUV ? 4 * (x / 2) : 2 * x; };
        const uint8_t* sp = s.ppu8Plane[0] + b.sy * ps + start(s.u32PixelFormat, b.sx);
        uint8_t* dp = d.ppu8Plane[0] + b.dy * pd + start(d.u32PixelFormat, b.dx);
        // With equal parity the chroma phase matches and the rows can be copied as plain bytes.
        // Otherwise the pairs must be rebuilt, which needs an even width because w / 2 groups are
        // written.
        if ((b.sx & 1) == (b.dx & 1)) {
            copy_bytes(sp, ps, dp, pd, 2 * b.w, b.h);
        } else {
            for (int y = 0; y < b.h; ++y)
                repair_row(d.u32PixelFormat, b.sx & 1, sp + y * ps, dp + y * pd, b.w / 2);
        }
        return;
    }
    copy_bytes(s.ppu8Plane[0] + b.sy * ps + b.sx, ps, d.ppu8Plane[0] + b.dy * pd + b.dx, pd, b.w,
               b.h);
    auto c = chroma_of(s.u32PixelFormat);
    if (!c) return;
    // Chroma pitches come from pitch 0 and not from pi32Pitch[1], the same rule make_image uses to
    // lay out the planes.
    const int cps = ps / c->pitchDiv, cpd = pd / c->pitchDiv;
    // For x = 3 a semi-planar start is byte 2, the beginning of the pair, and an I420 start is
    // sample 1.
    const int csx = c->evenX ? (b.sx & ~1) : b.sx / c->xDiv;
    const int cdx = c->evenX ? (b.dx & ~1) : b.dx / c->xDiv;
    const int csy = b.sy / c->yDiv, cdy = b.dy / c->yDiv;
    // U and V lie interleaved in one plane here, so a single byte copy moves both and no plane
    // exchange applies.
    if (plane_count(s.u32PixelFormat) == 2) {
        copy_bytes(s.ppu8Plane[1] + csy * cps + csx, cps, d.ppu8Plane[1] + cdy * cpd + cdx, cpd,
                   c->bytes(b.w), c->rows(b.h));
        return;
    }
    for (int comp = 0; comp < 2; ++comp) {
        // Component 0 is U and 1 is V; the exclusive or picks the plane holding it on that side.
        // I420 into YV12 copies plane 1 to 2, then plane 2 to 1.
        const int sk = 1 + (comp ^ (v_first(s.u32PixelFormat) ? 1 : 0));
        const int dk = 1 + (comp ^ (v_first(d.u32PixelFormat) ? 1 : 0));
        copy_bytes(s.ppu8Plane[sk] + csy * cps + csx, cps, d.ppu8Plane[dk] + cdy * cpd + cdx, cpd,
                   c->bytes(b.w), c->rows(b.h));
    }
}

// Copy of the destination with its planes pointing into the copy.
TestImage clone(const TestImage& t) {
    // The vector is duplicated, but the copied descriptor still points into t's buffer until the
    // loop redirects it. Without that, writes to the clone would change the original. Null planes
    // stay null.
    TestImage c = t;
    for (int k = 0; k < 3; ++k)
        if (t.img.ppu8Plane[k]) c.img.ppu8Plane[k] = c.bytes.data() + t.offsets[k];
    return c;
}

struct Pair {
    uint32_t src, dst;
};

// Both sides of a pair share one layout; the planar pairs may differ in U and V order.
const Pair kPairs[] = {
    {QIMR_PAF_GRAY, QIMR_PAF_GRAY},   {QIMR_PAF_I420, QIMR_PAF_I420},
    {QIMR_PAF_I420, QIMR_PAF_YV12},   {QIMR_PAF_YV12, QIMR_PAF_I420},
    {QIMR_PAF_I422H, QIMR_PAF_YV16H}, {QIMR_PAF_YV16V, QIMR_PAF_I422V},
    {QIMR_PAF_I444, QIMR_PAF_YV24},   {QIMR_PAF_NV12, QIMR_PAF_NV12},
    {QIMR_PAF_NV21, QIMR_PAF_NV21},   {QIMR_PAF_LPI422H, QIMR_PAF_LPI422H},
    {QIMR_PAF_YUYV, QIMR_PAF_YUYV},   {QIMR_PAF_YVYU, QIMR_PAF_YVYU},
    {QIMR_PAF_UYVY, QIMR_PAF_UYVY},   {QIMR_PAF_VYUY, QIMR_PAF_VYUY},
    {QIMR_PAF_YUYV2, QIMR_PAF_YUYV2}, {QIMR_PAF_VYUY2, QIMR_PAF_VYUY2},
    {QIMR_PAF_YYUV, QIMR_PAF_YYUV},
};

// An absent rectangle is passed to the copy as a null pointer.
struct RectCase {
    std::optional<QimrRect> src, dst;
};

// Compares the copy with reference_copy over the format pairs and rectangle cases. The cases mix
// even and odd origins: case 1 starts at source 3 and destination 0, case 2 at 0 and 1, so both
// directions of packed re-pairing run. The last case has zero width and must change nothing.
TEST(ImageCopy, EveryLayoutFamilyMatchesTheReference) {
    // Source 21x13 at pitch 24 (packed: 48), destination 17x11 at pitch 20 (packed: 40).
    const RectCase cases[] = {
        {std::nullopt, std::nullopt},
        {QimrRect{3, 1, 15, 12}, std::nullopt},
        {std::nullopt, QimrRect{1, 3, 15, 10}},
        {QimrRect{2, 2, 14, 9}, QimrRect{4, 0, 16, 11}},
        {QimrRect{5, 3, 13, 10}, QimrRect{2, 1, 12, 11}},
        {QimrRect{1, 2, 7, 5}, QimrRect{3, 5, 9, 8}},
        {QimrRect{4, 4, 4, 9}, std::nullopt},
    };
    for (const Pair& p : kPairs) {
        const int bpp = packed(p.src) ? 2 : 1;
        for (size_t ci = 0; ci < std::size(cases); ++ci) {
            const RectCase& rc = cases[ci];
            SCOPED_TRACE(testing::Message() << p.src << "->" << p.dst << " case " << ci);
            TestImage src = make_image(p.src, 21, 13, 24 * bpp);
            TestImage dst = make_image(p.dst, 17, 11, 20 * bpp);
            // Source and destination get different seeds, so a skipped or misplaced byte is very
            // likely to show.
            src.randomise(p.src * 31 + ci);
            dst.randomise(p.dst * 17 + ci + 1);
            const QimrRect* sr = rc.src ? &*rc.src : nullptr;
            const QimrRect* dr = rc.dst ? &*rc.dst : nullptr;
            // Packed copies of odd width are refused, so they have no expected picture. This skips
            // case 0, whose common width is 17.
            if (packed(p.src) && common_box(src.img, sr, dst.img, dr).w % 2) continue;
            TestImage expect = clone(dst);
            reference_copy(src, sr, expect, dr);
            const auto srcBefore = src.bytes;
            ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, sr, &dst.img, dr, nullptr), 0u);
            // The buffers include the guard bytes, so this also proves that nothing was written
            // between or past the planes.
            EXPECT_EQ(dst.bytes, expect.bytes);
            EXPECT_EQ(src.bytes, srcBefore);
        }
    }
}

TEST(ImageCopy, NullRectanglesCopyTheCommonSize) {
    // 100x50 NV21 into 60x80: 50 luma rows and 25 chroma rows of 60 bytes.
    TestImage src = make_image(QIMR_PAF_NV21, 100, 50, 100);
    // Not randomised: bytes the copy leaves alone still hold the 0xEE fill that the loops below
    // look for.
    TestImage dst = make_image(QIMR_PAF_NV21, 60, 80, 60);
    src.randomise(1);
    ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, nullptr, &dst.img, nullptr, nullptr), 0u);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 60; ++x) EXPECT_EQ(dst.at(0, x, y), y < 50 ? src.at(0, x, y) : 0xEE);
    // The destination has 40 chroma rows, but the 50 common luma rows bring only 25.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) EXPECT_EQ(dst.at(1, x, y), y < 25 ? src.at(1, x, y) : 0xEE);
    EXPECT_TRUE(dst.guards_intact());
}

TEST(ImageCopy, I420IntoYV12ExchangesThePlanes) {
    TestImage src = make_image(QIMR_PAF_I420, 8, 4, 8);
    TestImage dst = make_image(QIMR_PAF_YV12, 8, 4, 8);
    src.randomise(5);
    ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, nullptr, &dst.img, nullptr, nullptr), 0u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(dst.at(2, x, y), src.at(1, x, y));  // U
            EXPECT_EQ(dst.at(1, x, y), src.at(2, x, y));  // V
        }
    }
    // Width 7 copies 4 chroma bytes per row; height 5 copies 3 chroma rows.
    TestImage s2 = make_image(QIMR_PAF_I420, 10, 6, 10);
    TestImage d2 = make_image(QIMR_PAF_I420, 10, 6, 10);
    s2.randomise(6);
    // The chroma pitch is 5 here, so the fifth byte of each row lies inside the plane and must
    // keep its fill.
    const QimrRect r = {0, 0, 7, 5};
    ASSERT_EQ(MPL_ScanMatrixToMatrix(&s2.img, &r, &d2.img, nullptr, nullptr), 0u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d2.at(1, x, y), x < 4 ? s2.at(1, x, y) : 0xEE);
}

TEST(ImageCopy, PackedPairsOnePixelApart) {
    // Source left 1, destination left 0, width 4: Y1 V Y0' U' Y1' V' Y0'' U'' from the second
    // byte pair on becomes Y1 U' Y0' V Y1' U'' Y0'' V'.
    TestImage src(QIMR_PAF_YUYV, 6, 1, {12}, {1});
    TestImage dst(QIMR_PAF_YUYV, 4, 1, {8}, {1});
    // The letters are all different, so the expected row shows where each output byte came from.
    // Reading starts at byte 2 with Y V a U, which becomes Y U a V.
    const uint8_t row[12] = {'y', 'u', 'Y', 'V', 'a', 'U', 'b', 'W', 'c', 'X', 'd', 'Z'};
    std::copy(row, row + 12, src.plane(0));
    const QimrRect sr = {1, 0, 5, 1};
    ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, &sr, &dst.img, nullptr, nullptr), 0u);
    const uint8_t expect[8] = {'Y', 'U', 'a', 'V', 'b', 'X', 'c', 'W'};
    EXPECT_TRUE(std::equal(expect, expect + 8, dst.plane(0)));
    LogCapture log;
    // Width 3 against a destination of 4 gives a common width of 3, which ends in code 2 and a log
    // line.
    const QimrRect odd = {0, 0, 3, 1};
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, &odd, &dst.img, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("Scan width is odd number.\n"));
}

// A destination of another layout is refused with 3 and left untouched.
TEST(ImageCopy, AnotherLayoutIsRefused) {
    const Pair pairs[] = {{QIMR_PAF_I422H, QIMR_PAF_I422V},  {QIMR_PAF_NV21, QIMR_PAF_GRAY},
                          {QIMR_PAF_GRAY, QIMR_PAF_NV12},    {QIMR_PAF_I420, QIMR_PAF_I444},
                          {QIMR_PAF_I444, QIMR_PAF_I420},    {QIMR_PAF_LPI422H, QIMR_PAF_NV21},
                          {QIMR_PAF_YUYV, QIMR_PAF_YYUV},    {QIMR_PAF_YUYV, QIMR_PAF_NV21},
                          {QIMR_PAF_SP16UNIT, QIMR_PAF_GRAY}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.src << "->" << p.dst);
        LogCapture log;
        // Pitch 32 gives 16 packed pixels their two bytes each, so one size serves all the formats
        // in the list.
        TestImage src = make_image(p.src, 16, 16, 32);
        TestImage dst = make_image(p.dst, 16, 16, 32);
        src.randomise(3);
        const auto before = dst.bytes;
        EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, nullptr, &dst.img, nullptr, nullptr), 3u);
        EXPECT_TRUE(log.contains("Protect format !\n"));
        EXPECT_TRUE(log.contains("MPL_ScanMatrixToMatrix return error.\n"));
        EXPECT_EQ(dst.bytes, before);
    }
}

// Rectangles reaching outside either image, or turned inside out, are refused with 2.
TEST(ImageCopy, RectanglesOutsideTheImagesAreRefused) {
    // In order: negative left, negative top, right past 10, bottom past 8, left beyond right, top
    // beyond bottom.
    const QimrRect bad[] = {{-1, 0, 4, 4}, {0, -2, 4, 4}, {0, 0, 11, 4},
                            {0, 0, 4, 9},  {6, 0, 2, 4},  {0, 6, 4, 2}};
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_NV21, QIMR_PAF_I422V,
                       QIMR_PAF_LPI422H, QIMR_PAF_I444, QIMR_PAF_YUYV}) {
        for (const QimrRect& r : bad) {
            // Side 0 puts the bad rectangle on the source and side 1 on the destination; the other
            // side is null and thus valid, so the refusal can come from the bad one alone.
            for (int side = 0; side < 2; ++side) {
                SCOPED_TRACE(testing::Message() << f << " side " << side << " " << r.left << ","
                                                << r.top << "," << r.right << "," << r.bottom);
                LogCapture log;
                const int bpp = packed(f) ? 2 : 1;
                TestImage src = make_image(f, 10, 8, 10 * bpp);
                TestImage dst = make_image(f, 10, 8, 10 * bpp);
                src.randomise(9);
                const auto before = dst.bytes;
                EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, side ? nullptr : &r, &dst.img,
                                                 side ? &r : nullptr, nullptr),
                          2u);
                EXPECT_TRUE(log.contains("The value should be true.\n"));
                EXPECT_EQ(dst.bytes, before);
            }
        }
    }
}

// An odd width whose pitch has no room for the last chroma pair: rows stop at the pitch.
TEST(ImageCopy, ChromaRowsNeverRunPastThePitch) {
    for (uint32_t f : {QIMR_PAF_NV12, QIMR_PAF_I420, QIMR_PAF_LPI422H}) {
        SCOPED_TRACE(testing::Message() << f);
        // Width 5 asks for 6 interleaved bytes at pitch 5, or 3 planar bytes at pitch 5 / 2 = 2.
        // reference_copy does not stop at the pitch, so this test compares the planes with the
        // source directly.
        TestImage src = make_image(f, 5, 4, 5);
        TestImage dst = make_image(f, 5, 4, 5);
        src.randomise(4);
        ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, nullptr, &dst.img, nullptr, nullptr), 0u);
        EXPECT_TRUE(dst.guards_intact());
        EXPECT_EQ(dst.at(1, 0, 1), src.at(1, 0, 1));
        for (int k = 0; k < plane_count(f); ++k) {
            const size_t n = dst.sizes[k];
            EXPECT_TRUE(std::equal(dst.plane(k), dst.plane(k) + n, src.plane(k))) << k;
        }
    }
}

// Vertical 4:2:2 chroma has a sample per pixel: an odd width at the right edge of a narrowed
// destination takes its own sample, not the one of the next row (here past the planes).
TEST(ImageCopy, FullWidthChromaStaysInsideANarrowedRow) {
    for (uint32_t f : {QIMR_PAF_I422V, QIMR_PAF_YV16V}) {
        // The vectors have the exact plane sizes: 3x2 luma and a single chroma row of 3. The
        // constants 1, 2 and 3 tell Y, plane 1 and plane 2 apart.
        std::vector<uint8_t> sy(3 * 2, 1), su(3, 2), sv(3, 3), dy(3 * 2, 0), du(3, 0), dv(3, 0);
        const int32_t pitches[3] = {3, 3, 3};
        uint8_t* sp[3] = {sy.data(), su.data(), sv.data()};
        uint8_t* dp[3] = {dy.data(), du.data(), dv.data()};
        QimrImage s{}, d{};
        ASSERT_EQ(MPL_ResetMatrix(&s, f, 3, 2, pitches, sp), 0u);
        ASSERT_EQ(MPL_ResetMatrix(&d, f, 3, 2, pitches, dp), 0u);
        const QimrRect last{2, 0, 3, 2};
        // The descriptor is copied and then narrowed to column 2, so the common size is 1x2 and
        // writes land in the last column of d's own buffers.
        QimrImage edge = d;
        ASSERT_EQ(MPL_ResetMatrixByRect(&edge, &last), 0u);
        ASSERT_EQ(MPL_ScanMatrixToMatrix(&s, nullptr, &edge, nullptr, nullptr), 0u);
        EXPECT_EQ(du, (std::vector<uint8_t>{0, 0, 2}));
        EXPECT_EQ(dv, (std::vector<uint8_t>{0, 0, 3}));
        EXPECT_EQ(dy, (std::vector<uint8_t>{0, 0, 1, 0, 0, 1}));
    }
}

TEST(ImageCopy, EmptyCommonSizeCopiesNothing) {
    TestImage src = make_image(QIMR_PAF_NV12, 10, 8, 10);
    TestImage dst = make_image(QIMR_PAF_NV12, 10, 8, 10);
    src.randomise(2);
    const auto before = dst.bytes;
    // Left equals right, so the rectangle is empty but not inverted: the call succeeds with 0,
    // where an inverted one returns 2.
    const QimrRect empty = {4, 2, 4, 8};
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, &empty, &dst.img, nullptr, nullptr), 0u);
    EXPECT_EQ(dst.bytes, before);
}

TEST(ImageCopy, NullsAndUnknownFormats) {
    LogCapture log;
    TestImage img = make_image(QIMR_PAF_GRAY, 4, 4, 4);
    EXPECT_EQ(MPL_ScanMatrixToMatrix(nullptr, nullptr, &img.img, nullptr, nullptr), 2u);
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&img.img, nullptr, nullptr, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    for (uint32_t f :
         {uint32_t{QIMR_PAF_RGB888}, uint32_t{QIMR_PAF_RGB16}, uint32_t{QIMR_PAF_LPI422H2}, 0u}) {
        // Both sides have the same code, so the refusal comes from the format itself and not from
        // a mismatch.
        TestImage s(f, 4, 4, {16}, {4});
        TestImage d(f, 4, 4, {16}, {4});
        EXPECT_EQ(MPL_ScanMatrixToMatrix(&s.img, nullptr, &d.img, nullptr, nullptr), 3u);
    }
    EXPECT_TRUE(log.contains("MPL_ScanMatrixToMatrix source image pixel format error.\n"));
    TestImage s = make_image(QIMR_PAF_NV12, 4, 4, 4);
    TestImage d = make_image(QIMR_PAF_NV12, 4, 4, 4);
    // Only the descriptor's pointer is cleared; the buffer stays owned by d.bytes. A missing
    // chroma plane counts as a bad argument (2), not as a bad format (3).
    d.img.ppu8Plane[1] = nullptr;
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&s.img, nullptr, &d.img, nullptr, nullptr), 2u);
}

// SP16: pixel (x, y) of a w-wide image: tile (x/16) + (y/16)*(w/16) of 512 bytes, luma at
// 16*(y%16) + x%16, the U,V pair of the even pixel at 256 + 16*(y%16) + (x%16 & ~1).
size_t sp16_luma(int x, int y, int w) {
    // For (17, 18) in a 64-wide image the tile is 1 + 1 * 4 = 5, so the offset is 5 * 512 + 16 * 2
    // + 1 = 2593. The division w / 16 drops a partial tile column.
    return 512 * (x / 16 + (y / 16) * (w / 16)) + 16 * (y % 16) + x % 16;
}
size_t sp16_pair(int x, int y, int w) {
    // Returns the offset of U, with V one byte later. Pixels 16 and 17 of a row share a pair: for
    // y = 18 and width 64 both give 2560 + 256 + 32 = 2848.
    return 512 * (x / 16 + (y / 16) * (w / 16)) + 256 + 16 * (y % 16) + ((x % 16) & ~1);
}

TEST(SP16Tiles, AccessorsAddressTheTileLayout) {
    // Eight tiles, 4 across and 2 down, hold a 64x32 picture. The accessors take the width in
    // tiles (4), whereas the helpers above take pixels (64).
    std::vector<uint8_t> plane = zvt_test::random_bytes(512 * 4 * 2, 11);
    EXPECT_EQ(sp16_luma(17, 18, 64), 2593u);
    EXPECT_EQ(sp16_block_y_get(plane.data(), 17, 18, 4), plane[2593]);
    EXPECT_EQ(sp16_block_u_get(plane.data(), 17, 18, 4), plane[sp16_pair(17, 18, 64)]);
    EXPECT_EQ(sp16_block_v_get(plane.data(), 16, 18, 4), plane[sp16_pair(16, 18, 64) + 1]);
    sp16_block_y_set(plane.data(), 33, 5, 4, 7);
    EXPECT_EQ(plane[sp16_luma(33, 5, 64)], 7);
    // Set through the odd pixel 33 and read back at the pair of pixel 32, which shows that the
    // accessor rounds x down.
    sp16_block_u_set(plane.data(), 33, 5, 4, 8);
    sp16_block_v_set(plane.data(), 32, 5, 4, 9);
    EXPECT_EQ(plane[sp16_pair(32, 5, 64)], 8);
    EXPECT_EQ(plane[sp16_pair(32, 5, 64) + 1], 9);
    uint8_t y0, y1, u, v;
    sp16_block_yuv_get(plane.data(), 30, 20, 4, &y0, &y1, &u, &v);
    EXPECT_EQ(y0, plane[sp16_luma(30, 20, 64)]);
    EXPECT_EQ(y1, plane[sp16_luma(31, 20, 64)]);
    EXPECT_EQ(u, plane[sp16_pair(30, 20, 64)]);
    EXPECT_EQ(v, plane[sp16_pair(30, 20, 64) + 1]);
    sp16_block_yuv_set(plane.data(), 45, 31, 4, 1, 2, 3, 4);  // the pair of pixels 44 and 45
    EXPECT_EQ(plane[sp16_luma(44, 31, 64)], 1);
    EXPECT_EQ(plane[sp16_luma(45, 31, 64)], 2);
    EXPECT_EQ(plane[sp16_pair(44, 31, 64)], 3);
    EXPECT_EQ(plane[sp16_pair(44, 31, 64) + 1], 4);
}

TEST(SP16Tiles, CopyMovesPixelPairsBetweenTiles) {
    // 48x32 source, 32x32 destination.
    TestImage src(QIMR_PAF_SP16UNIT, 48, 32, {48}, {64});
    TestImage dst(QIMR_PAF_SP16UNIT, 32, 32, {32}, {64});
    src.randomise(4);
    dst.randomise(5);
    // Both are 30x26 with even lefts, but they sit differently in their tiles, so pixel pairs
    // cross tile borders at different places. The tops may be odd because each row has its own
    // chroma.
    const QimrRect sr = {6, 3, 36, 29}, dr = {2, 5, 32, 31};
    // Starts from the randomised destination, so pixels outside the rectangle are checked for
    // staying as they were. 2048 bytes are the four tiles of a 32x32 picture.
    std::vector<uint8_t> expect(dst.plane(0), dst.plane(0) + 2048);
    for (int y = 0; y < 26; ++y) {
        for (int x = 0; x < 30; ++x) {
            expect[sp16_luma(2 + x, 5 + y, 32)] = src.plane(0)[sp16_luma(6 + x, 3 + y, 48)];
            // With even lefts, an even x moves the U of its pair and the odd x after it moves the
            // V.
            expect[sp16_pair(2 + x, 5 + y, 32) + (x & 1)] =
                src.plane(0)[sp16_pair(6 + x, 3 + y, 48) + (x & 1)];
        }
    }
    ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, &sr, &dst.img, &dr, nullptr), 0u);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), dst.plane(0)));
    EXPECT_TRUE(dst.guards_intact());
}

TEST(SP16Tiles, CopyRefusesUnequalSizesOddLeftsAndPartialTiles) {
    TestImage src(QIMR_PAF_SP16UNIT, 32, 32, {32}, {64});
    TestImage dst(QIMR_PAF_SP16UNIT, 32, 32, {32}, {64});
    src.randomise(1);
    const auto before = dst.bytes;
    LogCapture log;
    // The first call has unequal widths, the second an odd source left, and the third pairs 16x16
    // with the whole 32x32 image. Tiles take no common size, so a difference is an error.
    const QimrRect sr = {0, 0, 16, 16}, narrow = {0, 0, 15, 16}, oddLeft = {1, 0, 17, 16};
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, &sr, &dst.img, &narrow, nullptr), 2u);
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, &oddLeft, &dst.img, &sr, nullptr), 2u);
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&src.img, &sr, &dst.img, nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    // A 20-wide image stores only one tile across: pixels 16 to 19 lie outside its tiles.
    TestImage partial(QIMR_PAF_SP16UNIT, 20, 16, {20}, {32});
    // Matches the source's 20x16 size, starts at an even left and fits the destination, so what
    // remains to refuse is the partial tile.
    const QimrRect wide = {0, 0, 20, 16};
    EXPECT_EQ(MPL_ScanMatrixToMatrix(&partial.img, nullptr, &dst.img, &wide, nullptr), 2u);
    // One comparison at the end covers all four refused calls, guard bytes included.
    EXPECT_EQ(dst.bytes, before);
}

}  // namespace
