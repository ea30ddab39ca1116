// mcvResize and CalcSuitableSize: routing by format pair, rectangles, scratch from the caller's
// manager, failures and their log lines. Pixels are checked against a reference written from the
// bilinear formulas (16.16 positions from 0 clamped in place to (n - 2) << 16 once they reach
// (n - 1) << 16, 8-bit weights, truncation; chroma copied from the even column of each pair).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/bilinear_reference.h"
#include "support/log_capture.h"
#include "support/test_images.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

// Destinations start filled with this byte and expectations are built on a copy of it, so a
// whole-buffer comparison also catches a write into row padding or outside a rectangle.
constexpr uint8_t kSentinel = 0xCD;

using zvt_test::random_high_bytes;
using zvt_test::ref_bilinear;
using zvt_test::ref_index;
using zvt_test::ref_positions;

// An image in one contiguous buffer, laid out as the resizers expect: luma rows, then NV12/NV21
// pairs at the luma pitch or I420/YV12 U and V planes at half the pitch.
struct Image {
    // The planes in d point into buf, so the two must stay together. Moving an Image keeps them
    // valid because the vector's storage moves with it; a copy's planes would still point at the
    // original's bytes.
    QimrImage d{};
    std::vector<uint8_t> buf;
};

// A nonzero seed gives a source with random bytes. Seed 0 gives a destination filled with
// kSentinel.
Image make_image(uint32_t fmt, int w, int h, int pitch, uint32_t seed) {
    Image img;
    size_t size = size_t(pitch) * h;
    size_t chroma = 0;
    if (fmt == QIMR_PAF_NV12 || fmt == QIMR_PAF_NV21) chroma = size_t(pitch) * ((h + 1) / 2);
    // U and V each take ceil(h / 2) rows at half the pitch, with 8 bytes to spare.
    if (fmt == QIMR_PAF_I420 || fmt == QIMR_PAF_YV12) chroma = 2 * size_t(pitch / 2) * ((h + 1) / 2) + 8;
    if (fmt == QIMR_PAF_LPI422H || fmt == QIMR_PAF_I422H) chroma = size_t(pitch) * h;
    img.buf = seed ? random_high_bytes(size + chroma, seed)
                   : std::vector<uint8_t>(size + chroma, kSentinel);
    QimrImage& d = img.d;
    d.u32PixelFormat = fmt;
    d.i32Width = w;
    d.i32Height = h;
    d.ppu8Plane[0] = img.buf.data();
    d.pi32Pitch[0] = pitch;
    if (chroma) {
        d.ppu8Plane[1] = img.buf.data() + size;
        d.pi32Pitch[1] = (fmt == QIMR_PAF_I420 || fmt == QIMR_PAF_YV12 || fmt == QIMR_PAF_I422H) ? pitch / 2 : pitch;
        if (fmt == QIMR_PAF_I420 || fmt == QIMR_PAF_YV12 || fmt == QIMR_PAF_I422H) {
            // V starts a quarter of the luma size after U, whatever the height. For 77x53 at pitch
            // 84 the luma is 4452 bytes and V begins 1113 bytes after U, which is inside U's 27th
            // row when counted at 42 bytes a row. reference() uses the same offset, so the two
            // must change together.
            d.ppu8Plane[2] = d.ppu8Plane[1] + (size >> 2);
            d.pi32Pitch[2] = pitch / 2;
        }
    }
    return img;
}

// Expected bytes of a same-format (or to-grey, luma only) resize of whole images.
std::vector<uint8_t> reference(const Image& s, const Image& d0) {
    // Starting from the destination's current bytes means that whatever the loops below leave
    // alone is expected to stay as it was. Call this before the resize, or with a fresh
    // destination.
    std::vector<uint8_t> e = d0.buf;
    const QimrImage& si = s.d;
    const QimrImage& di = d0.d;
    const auto px = ref_positions(si.i32Width, di.i32Width);
    const auto py = ref_positions(si.i32Height, di.i32Height);
    const bool packed = si.u32PixelFormat == QIMR_PAF_YUYV || si.u32PixelFormat == QIMR_PAF_YVYU;
    const int bpp = packed ? 2 : 1;
    const int sp = si.pi32Pitch[0], dp = di.pi32Pitch[0];
    const bool toGrey = di.u32PixelFormat == QIMR_PAF_GRAY;
    const int out_bpp = toGrey ? 1 : bpp;
    // Packed 4:2:2 output is made of two-pixel groups, so an odd last column is not expected to be
    // written. Grey output has no such groups and takes the full width.
    const int cols = (packed && !toGrey) ? (di.i32Width & ~1) : di.i32Width;
    // Luma is interpolated in both directions. In a packed source it sits at each second byte,
    // hence the bpp step on the source side and out_bpp on the destination side.
    for (int r = 0; r < di.i32Height; ++r)
        for (int j = 0; j < cols; ++j)
            e[size_t(r) * dp + size_t(j) * out_bpp] = ref_bilinear(
                [&](int row, int i) { return int32_t(s.buf[size_t(row) * sp + size_t(i) * bpp]); },
                px[j], py[r]);
    if (toGrey) return e;
    // Chroma is located from the luma size in the one buffer, not from the descriptor's plane
    // pointers, so this reference fits contiguous images only.
    const size_t su = size_t(si.i32Height) * sp, du = size_t(di.i32Height) * dp;
    for (int r = 0; r < di.i32Height; ++r) {
        const int sl = ref_index(py[r]);
        for (int k = 0; k < di.i32Width / 2; ++k) {
            // Chroma is picked, not interpolated: the pair takes the source column of its even
            // luma column. With i = 5, a packed row gives bytes 9 and 11, an NV12/NV21 row gives
            // bytes 4 and 5, and a planar row gives byte 2.
            const int i = ref_index(px[2 * k]);
            if (packed) {
                e[size_t(r) * dp + 4 * k + 1] = s.buf[size_t(sl) * sp + 4 * (i / 2) + 1];
                e[size_t(r) * dp + 4 * k + 3] = s.buf[size_t(sl) * sp + 4 * (i / 2) + 3];
            } else if (r % 2 == 0) {
                // Subsampled chroma has one row for two luma rows, so only even r get here. They
                // fill chroma row r / 2 from source chroma row sl / 2.
                if (si.u32PixelFormat == QIMR_PAF_NV12 || si.u32PixelFormat == QIMR_PAF_NV21) {
                    for (int b = 0; b < 2; ++b)
                        e[du + size_t(r / 2) * dp + 2 * k + b] =
                            s.buf[su + size_t(sl / 2) * sp + (i & ~1) + b];
                } else {
                    for (int p = 0; p < 2; ++p)
                        e[du + p * (du >> 2) + size_t(r / 2) * (dp / 2) + k] =
                            s.buf[su + p * (su >> 2) + size_t(sl / 2) * (sp / 2) + i / 2];
                }
            }
        }
    }
    return e;
}

// Source width and height, then destination width and height.
struct Case {
    int sw, sh, dw, dh;
};

// Ratios 1, 2, 3/2, 6 and up-scaling, odd and even sources.
const Case kCases[] = {{64, 48, 64, 48}, {77, 53, 38, 26}, {93, 63, 62, 42}, {195, 147, 32, 24},
                       {41, 31, 62, 46}, {20, 16, 120, 96}};

// The result is a multiple of four and leaves 6 to 9 spare bytes in a row. Width 41 at one byte a
// pixel gives 50 & ~3 = 48, so 7 bytes of padding.
int pitch_for(uint32_t fmt, int w) {
    const int bpp = (fmt == QIMR_PAF_YUYV || fmt == QIMR_PAF_YVYU) ? 2 : 1;
    return (w * bpp + 9) & ~3;  // padded, even (the I420 chroma pitch is its half)
}

// Buffers are compared whole, so row padding counts as well as pixels.
TEST(ResizeFrontEnd, SameFormatMatchesReference) {
    uint32_t seed = 1;
    for (uint32_t fmt : {QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_I420, QIMR_PAF_YV12, QIMR_PAF_YUYV,
                         QIMR_PAF_YVYU}) {
        for (const Case& c : kCases) {
            Image s = make_image(fmt, c.sw, c.sh, pitch_for(fmt, c.sw), seed++);
            Image d = make_image(fmt, c.dw, c.dh, pitch_for(fmt, c.dw), 0);
            // Taken before the resize, because reference() copies the destination while it still
            // holds the sentinel.
            const auto expected = reference(s, d);
            ASSERT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, nullptr), 0) << std::hex << fmt;
            EXPECT_EQ(d.buf, expected) << std::hex << fmt << std::dec << " " << c.sw << "x" << c.sh
                                       << "->" << c.dw << "x" << c.dh;
        }
    }
}

// Planes wrapped from separate buffers (each exactly its rows, so a read past one shows): the
// resize uses the descriptor's planes and pitches and gives the bytes of the contiguous image.
TEST(ResizeFrontEnd, SeparatePlanesAreTakenFromTheDescriptor) {
    uint32_t seed = 200;
    for (uint32_t fmt : {QIMR_PAF_NV12, QIMR_PAF_I420, QIMR_PAF_YV12}) {
        for (const Case& c : {Case{16, 16, 16, 16}, Case{16, 16, 10, 6}, Case{41, 31, 62, 46}}) {
            SCOPED_TRACE(::testing::Message() << "format " << fmt << " " << c.sw << "x" << c.sh);
            Image s = make_image(fmt, c.sw, c.sh, pitch_for(fmt, c.sw), seed++);
            Image d = make_image(fmt, c.dw, c.dh, pitch_for(fmt, c.dw), 0);
            // This contiguous resize supplies the expected bytes for the split one below.
            ASSERT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, nullptr), 0);
            const bool planar = fmt == QIMR_PAF_I420 || fmt == QIMR_PAF_YV12;
            const int planes = planar ? 3 : 2;
            // Tight copies: luma w x h, chroma (w or w / 2) x ceil(h / 2), at pitches of their own.
            auto split = [&](const Image& img, std::vector<uint8_t> (&bufs)[3], QimrImage& out) {
                // Starts from the original descriptor for format and size, then replaces each
                // plane and pitch. The result points into bufs, which must outlive it and not be
                // resized afterwards.
                out = img.d;
                for (int p = 0; p < planes; ++p) {
                    const int rows = p ? (img.d.i32Height + 1) / 2 : img.d.i32Height;
                    const int bytes = p && planar ? img.d.i32Width / 2 : img.d.i32Width;
                    // Each plane gets a different pitch, so using one plane's pitch for another
                    // shows up. A 16-wide I420 image gets 19, 12 and 13.
                    const int pitch = bytes + 3 + p;
                    // The last row has no padding behind it, so the buffer ends at the plane's
                    // last pixel byte.
                    bufs[p].assign(size_t(pitch) * (rows - 1) + bytes, kSentinel);
                    for (int r = 0; r < rows; ++r)
                        std::copy_n(img.d.ppu8Plane[p] + size_t(r) * img.d.pi32Pitch[p], bytes,
                                    bufs[p].begin() + size_t(r) * pitch);
                    out.ppu8Plane[p] = bufs[p].data();
                    out.pi32Pitch[p] = pitch;
                }
            };
            std::vector<uint8_t> sp[3], dp[3];
            QimrImage ss{}, ds{};
            split(s, sp, ss);
            // The destination is split from a fresh sentinel image. Splitting d would put the
            // expected bytes in place beforehand, and the comparison would pass even if nothing
            // were written.
            Image blank = make_image(fmt, c.dw, c.dh, pitch_for(fmt, c.dw), 0);
            split(blank, dp, ds);
            ASSERT_EQ(mcvResize(&ss, nullptr, &ds, nullptr, nullptr), 0);
            for (int p = 0; p < planes; ++p) {
                // Rows are compared one by one over their pixel bytes, since the pitches on the
                // two sides differ. The destination heights here are even, so c.dh / 2 covers the
                // chroma rows.
                const int rows = p ? c.dh / 2 : c.dh;
                const int bytes = p && planar ? c.dw / 2 : c.dw;
                for (int r = 0; r < rows; ++r)
                    ASSERT_TRUE(std::equal(ds.ppu8Plane[p] + size_t(r) * ds.pi32Pitch[p],
                                           ds.ppu8Plane[p] + size_t(r) * ds.pi32Pitch[p] + bytes,
                                           d.d.ppu8Plane[p] + size_t(r) * d.d.pi32Pitch[p]))
                        << "plane " << p << " row " << r;
            }
        }
    }
}

TEST(ResizeFrontEnd, GreyFromEveryLumaFormatMatchesReference) {
    uint32_t seed = 100;
    // These formats differ in their chroma but have luma that can be read from plane 0, at each
    // byte or, for YUYV and YVYU, at each second byte. For several of them, such as I444 and YV24,
    // make_image sets no chroma planes, so the resize has to manage with plane 0 alone.
    const uint32_t formats[] = {QIMR_PAF_GRAY,  QIMR_PAF_I420,  QIMR_PAF_YV12,    QIMR_PAF_I422H,
                                QIMR_PAF_YV16H, QIMR_PAF_I422V, QIMR_PAF_YV16V,   QIMR_PAF_I444,
                                QIMR_PAF_YV24,  QIMR_PAF_NV12,  QIMR_PAF_NV21,    QIMR_PAF_LPI422H,
                                QIMR_PAF_LPI422H2, QIMR_PAF_YUYV, QIMR_PAF_YVYU};
    for (uint32_t fmt : formats) {
        for (const Case& c : {kCases[1], kCases[3], kCases[4], Case{37, 23, 37, 23}}) {
            Image s = make_image(fmt, c.sw, c.sh, pitch_for(fmt, c.sw), seed++);
            // The pitch is three bytes over the width and need not be a multiple of four.
            Image d = make_image(QIMR_PAF_GRAY, c.dw, c.dh, c.dw + 3, 0);
            const auto expected = reference(s, d);
            ASSERT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, nullptr), 0) << std::hex << fmt;
            EXPECT_EQ(d.buf, expected) << std::hex << fmt;
        }
    }
}

// NV21 and grey destinations use the narrowed descriptors' own planes: any rectangle works.
TEST(ResizeFrontEnd, RectanglesNarrowBothImages) {
    Image s = make_image(QIMR_PAF_NV21, 60, 40, 64, 7);
    // Rectangles are left, top, right, bottom, with right and bottom exclusive. The even corners
    // keep chroma pairs and rows whole.
    const QimrRect srcRc{6, 4, 50, 36};  // 44 x 32
    const QimrRect dstRc{2, 2, 24, 18};  // 22 x 16
    // Reference on images cut out by hand.
    Image cut = make_image(QIMR_PAF_NV21, 44, 32, 44, 0);
    for (int r = 0; r < 32; ++r)
        for (int x = 0; x < 44; ++x) cut.buf[size_t(r) * 44 + x] = s.buf[size_t(r + 4) * 64 + x + 6];
    // The chroma of the source starts at 64 * 40. The top edge of 4 is halved to chroma row 2, but
    // the left edge stays 6, because an interleaved pair spans two bytes just as it covers two
    // luma columns.
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 44; ++x)
            cut.buf[44 * 32 + size_t(r) * 44 + x] = s.buf[64 * 40 + size_t(r + 2) * 64 + x + 6];
    Image small = make_image(QIMR_PAF_NV21, 22, 16, 22, 0);
    // Resizing a rectangle must equal resizing the cut-out as an image of its own: sampling
    // positions count from the rectangle's corner and clamp at its edges, not at those of the full
    // image.
    const auto ref = reference(cut, small);

    Image d = make_image(QIMR_PAF_NV21, 30, 20, 32, 0);
    const QimrImage before = d.d;
    ASSERT_EQ(mcvResize(&s.d, &srcRc, &d.d, &dstRc, nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, &d.d, sizeof before), 0);  // the caller's descriptor is kept
    // Bytes outside the destination rectangle must keep the sentinel, in both luma and chroma.
    std::vector<uint8_t> want(d.buf.size(), kSentinel);
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 22; ++x) want[size_t(r + 2) * 32 + x + 2] = ref[size_t(r) * 22 + x];
    // Destination chroma starts at 32 * 20, and the top edge of 2 becomes chroma row 1. In ref,
    // the chroma follows 22 * 16 luma bytes.
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 22; ++x)
            want[32 * 20 + size_t(r + 1) * 32 + x + 2] = ref[22 * 16 + size_t(r) * 22 + x];
    EXPECT_EQ(d.buf, want);

    // Grey destination with a rectangle, from the same source rectangle.
    Image g = make_image(QIMR_PAF_GRAY, 30, 20, 30, 0);
    ASSERT_EQ(mcvResize(&s.d, &srcRc, &g.d, &dstRc, nullptr), 0);
    std::vector<uint8_t> gw(g.buf.size(), kSentinel);
    // The luma part of the NV21 reference serves here too, as grey output is the same interpolated
    // luma without chroma.
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 22; ++x) gw[size_t(r + 2) * 30 + x + 2] = ref[size_t(r) * 22 + x];
    EXPECT_EQ(g.buf, gw);
}

// I420/YV12, NV12 and YUYV/YVYU reach their resizers as whole contiguous images: a rectangle that
// is not the whole image would put the chroma at the wrong place, and is refused with 2.
TEST(ResizeFrontEnd, PartialRectanglesOfContiguousFormatsAreRefused) {
    for (uint32_t fmt : {QIMR_PAF_I420, QIMR_PAF_YV12, QIMR_PAF_NV12, QIMR_PAF_YUYV, QIMR_PAF_YVYU}) {
        Image s = make_image(fmt, 16, 12, pitch_for(fmt, 16), 3);
        Image d = make_image(fmt, 8, 6, pitch_for(fmt, 8), 0);
        // Kept to show that a refusal leaves the destination untouched.
        const auto clean = d.buf;
        const QimrRect part{0, 0, 8, 6};
        const QimrRect whole_s{0, 0, 16, 12}, whole_d{0, 0, 8, 6};
        zvt_test::LogCapture log;
        EXPECT_EQ(mcvResize(&s.d, &part, &d.d, nullptr, nullptr), MERR_INVALID_PARAM) << fmt;
        // Full height and half width: narrowing one side of the destination is enough to be
        // refused.
        const QimrRect part_d{0, 0, 4, 6};
        EXPECT_EQ(mcvResize(&s.d, nullptr, &d.d, &part_d, nullptr), MERR_INVALID_PARAM);
        EXPECT_EQ(d.buf, clean);
        EXPECT_TRUE(log.contains("The value should be true.\n", "libVideoZVT", 6));
        // Rectangles covering the whole images are the same as none.
        EXPECT_EQ(mcvResize(&s.d, &whole_s, &d.d, &whole_d, nullptr), 0);
        // The expectation needs a new blank destination, because d has already been written by the
        // resize just above.
        EXPECT_EQ(d.buf, reference(s, make_image(fmt, 8, 6, pitch_for(fmt, 8), 0)));
    }
}

// A non-grey destination of another format than the source is refused with 3, not skipped.
TEST(ResizeFrontEnd, FormatMismatchAndUnsupportedFormatsGiveThree) {
    struct Pair {
        uint32_t src, dst;
        const char* msg;
    };
    // The destination format selects the message: grey has its own, other formats share the
    // same-type one. Matching formats are not enough, since I422H to I422H is refused although
    // I422H to grey is accepted.
    const Pair pairs[] = {
        {QIMR_PAF_NV21, QIMR_PAF_NV12, "mcvResize to same type not support this format !\n"},
        {QIMR_PAF_I420, QIMR_PAF_YV12, "mcvResize to same type not support this format !\n"},
        {QIMR_PAF_GRAY, QIMR_PAF_NV21, "mcvResize to same type not support this format !\n"},
        {QIMR_PAF_I422H, QIMR_PAF_I422H, "mcvResize to same type not support this format !\n"},
        {QIMR_PAF_YYUV, QIMR_PAF_GRAY, "mcvResize to QIMR_PAF_GRAY not support this format !\n"},
        {QIMR_PAF_UYVY, QIMR_PAF_GRAY, "mcvResize to QIMR_PAF_GRAY not support this format !\n"},
        {QIMR_PAF_RGB888, QIMR_PAF_GRAY, "mcvResize to QIMR_PAF_GRAY not support this format !\n"},
    };
    for (const Pair& p : pairs) {
        Image s = make_image(p.src, 16, 8, 32, 5);
        Image d = make_image(p.dst, 8, 4, 16, 0);
        const auto clean = d.buf;
        zvt_test::LogCapture log;
        EXPECT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, nullptr), MERR_UNSUPPORTED_FORMAT)
            << std::hex << p.src << "->" << p.dst;
        EXPECT_TRUE(log.contains(p.msg, "libVideoZVT", 6)) << std::hex << p.src << "->" << p.dst;
        EXPECT_EQ(d.buf, clean);
    }
}

TEST(ResizeFrontEnd, NullImagesGiveTwo) {
    Image s = make_image(QIMR_PAF_GRAY, 8, 8, 8, 1);
    zvt_test::LogCapture log;
    EXPECT_EQ(mcvResize(nullptr, nullptr, &s.d, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(mcvResize(&s.d, nullptr, nullptr, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_TRUE(log.contains("The value should not be null.\n", "libVideoZVT", 6));
}

TEST(ResizeFrontEnd, RefusedNarrowingPassesItsCodeUp) {
    // I444 to grey works without a rectangle, so the refusal here comes from narrowing the source.
    Image s = make_image(QIMR_PAF_I444, 16, 8, 16, 1);
    Image d = make_image(QIMR_PAF_GRAY, 8, 4, 8, 0);
    const QimrRect rc{0, 0, 8, 8};
    zvt_test::LogCapture log;
    EXPECT_EQ(mcvResize(&s.d, &rc, &d.d, nullptr, nullptr), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(log.contains("MPL_ResetMatrixByRect for SrcImageROI in mcvResize return error !\n"));
    Image g = make_image(QIMR_PAF_GRAY, 16, 8, 16, 1);
    // Grey to I444 is also a format mismatch with the same code, so the log line is what shows
    // that narrowing the destination was refused first.
    Image d444 = make_image(QIMR_PAF_I444, 16, 8, 16, 0);
    EXPECT_EQ(mcvResize(&g.d, nullptr, &d444.d, &rc, nullptr), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(log.contains("MPL_ResetMatrixByRect for DstImageROI in mcvResize return error !\n"));
}

// The scratch comes from the caller's manager and goes back to it on every path.
TEST(ResizeFrontEnd, ScratchComesFromTheManagerAndIsFreed) {
    // The manager hands out memory from this block, so the block has to outlive it.
    std::vector<uint8_t> block(64 * 1024);
    MMemMgr mgr = MMemMgrCreate(block.data(), uint32_t(block.size()));
    ASSERT_NE(mgr, nullptr);
    // The baseline for the checks after each call. Scratch that was not given back would show as a
    // different value.
    const uint32_t free_before = GetMaxAllocMemSize(mgr);
    Image s = make_image(QIMR_PAF_NV21, 40, 30, 40, 9);
    Image d = make_image(QIMR_PAF_NV21, 20, 14, 20, 0);
    EXPECT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, mgr), 0);
    EXPECT_EQ(GetMaxAllocMemSize(mgr), free_before);
    // A resizer refusal (odd height) is passed up, logged, and the scratch still freed.
    zvt_test::LogCapture log;
    // Only the descriptor changes; the buffer still has room for 14 rows.
    d.d.i32Height = 13;
    EXPECT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, mgr), MCV_ERR_PARAM);
    EXPECT_TRUE(log.contains("mcvResizeNV21Bilinear in mcvResize return error !\n"));
    EXPECT_EQ(GetMaxAllocMemSize(mgr), free_before);
    // Other resizers' refusals keep their own codes: a null chroma plane gives -1.
    d.d.i32Height = 14;
    // The height is even again by now, so the missing chroma plane is the one thing left to
    // refuse, and the different code tells the two cases apart.
    d.d.ppu8Plane[1] = nullptr;
    EXPECT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, mgr), MCV_ERR_NULL);
    EXPECT_EQ(GetMaxAllocMemSize(mgr), free_before);
    // A source side below 2 reaches the grey resizer, which refuses it.
    Image g = make_image(QIMR_PAF_GRAY, 8, 8, 8, 0);
    // One pixel wide and eight high. The narrowing accepts it, so the refusal and its log line
    // come from the resizer.
    const QimrRect thin{0, 0, 1, 8};
    EXPECT_EQ(mcvResize(&s.d, &thin, &g.d, nullptr, mgr), MCV_ERR_PARAM);
    EXPECT_TRUE(log.contains("mcvResizeSingleComponentBilinear in mcvResize return error !\n"));
    EXPECT_EQ(GetMaxAllocMemSize(mgr), free_before);
    MMemMgrDestroy(mgr);
}

TEST(ResizeFrontEnd, ManagerTooSmallForTheScratchGivesFour) {
    std::vector<uint8_t> block(256);
    MMemMgr mgr = MMemMgrCreate(block.data(), uint32_t(block.size()));
    ASSERT_NE(mgr, nullptr);
    Image s = make_image(QIMR_PAF_GRAY, 200, 100, 200, 2);
    Image d = make_image(QIMR_PAF_GRAY, 100, 50, 100, 0);  // needs 800 bytes of scratch
    // Running out of scratch must be noticed before a destination byte is written.
    const auto clean = d.buf;
    zvt_test::LogCapture log;
    EXPECT_EQ(mcvResize(&s.d, nullptr, &d.d, nullptr, mgr), MERR_NO_MEMORY);
    EXPECT_TRUE(log.contains("Alloc memory error. \n", "libVideoZVT", 6));
    EXPECT_EQ(d.buf, clean);
    MMemMgrDestroy(mgr);
}

// A rectangle that reaches past the image is refused, not cut down to fit. An accepted one yields
// its own width and height, and no rectangle yields the image's.
TEST(CalcSuitableSize, ClipsTheRectangleToTheImage) {
    struct C {
        bool rect;
        QimrRect rc;
        int32_t rc_code, w, h;
    };
    // Right and bottom may equal the image size but not exceed it: 100 passes and 101 fails. The
    // last row has a width of 4294967295, which does not fit in 32 signed bits, so a check based
    // on the subtracted width could be misled. The -7 values are the ones preset below, showing
    // that a refusal leaves the outputs alone.
    const C cases[] = {
        {false, {}, 0, 100, 80},
        {true, {10, 10, 60, 50}, 0, 50, 40},
        {true, {0, 0, 100, 80}, 0, 100, 80},
        {true, {0, 0, 101, 80}, MERR_INVALID_PARAM, -7, -7},
        {true, {0, 0, 100, 81}, MERR_INVALID_PARAM, -7, -7},
        {true, {-2147483647 - 1, 0, 2147483647, 10}, MERR_INVALID_PARAM, -7, -7},
    };
    for (const C& c : cases) {
        int32_t w = -7, h = -7;
        zvt_test::LogCapture log;
        EXPECT_EQ(CalcSuitableSize(100, 80, c.rect ? &c.rc : nullptr, &w, &h), c.rc_code);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // The log line must appear exactly when the call is refused, so a stray line on success
        // fails too.
        EXPECT_EQ(log.contains("Rect error.\n", "libVideoZVT", 6), c.rc_code != 0);
    }
    int32_t w = 0;
    // A missing output pointer is refused even though the size and the absent rectangle are fine.
    EXPECT_EQ(CalcSuitableSize(10, 10, nullptr, &w, nullptr), MERR_INVALID_PARAM);
}

}  // namespace
