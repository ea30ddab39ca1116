// Linear blend: the Q22 and Q23 ramps and the chroma means against a reference written from the
// formulas (64-bit sums), for grey, planar, semi-planar and packed layouts, both directions,
// rectangles of different sizes, blends in place, re-initialised destinations and the failures.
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

// Runs MPL_LinearBlend and its helpers against a slow scalar model on the same random inputs. The
// make function builds each image with padded rows, ref_blend computes the expected planes with
// q22, q23 and plain means, and expect_same compares whole buffers, so a stray write fails just
// like a wrong value. That depends on output buffers starting out filled with kUntouched, which
// make does for seed 0. Tests that wrap or re-initialise a destination compare only the blended
// rows. Directions 0 and 1 ramp along the columns, 2 and 3 along the rows.
constexpr uint8_t kUntouched = 0xEE;

// An image over buffers of its own: plane 0 and, by format, the chroma planes with their sizes.
struct Img {
    // The plane pointers in d point into the vectors below. Moving an Img keeps them valid because
    // the vectors hand over their storage, but a copy's d would still point at the buffers of the
    // source.
    QimrImage d{};
    std::vector<uint8_t> planes[3];
    // Only the sample bytes are counted here; the padding of a row is in the pitch alone. Unused
    // planes stay at 0 with an empty vector.
    int cw[3] = {}, ch[3] = {};  // bytes and rows per plane
};

// These three range checks rely on the numeric order of the format constants. A format that falls
// in none of them is handled as a single plane with one byte per pixel.
bool planar(uint32_t f) { return f >= QIMR_PAF_I420 && f <= QIMR_PAF_YV24; }
bool semi(uint32_t f) { return f >= QIMR_PAF_NV12 && f <= QIMR_PAF_LPI422H; }
bool packed(uint32_t f) { return f >= QIMR_PAF_YUYV && f <= QIMR_PAF_YYUV; }

// Seed 0 gives a blank destination, any other seed gives random samples. Random planes use seed +
// p so that the planes of one image differ from each other.
Img make(uint32_t f, int w, int h, uint32_t seed, int pad = 3) {
    Img m;
    m.d.u32PixelFormat = f;
    m.d.i32Width = w;
    m.d.i32Height = h;
    int n = 1;
    // A packed 4:2:2 pixel takes two bytes on average, so 28 pixels make a row of 56 bytes.
    m.cw[0] = packed(f) ? 2 * w : w;
    m.ch[0] = h;
    if (planar(f)) {
        const bool halfW = f == QIMR_PAF_I420 || f == QIMR_PAF_YV12 || f == QIMR_PAF_I422H || f == QIMR_PAF_YV16H;
        const bool halfH = f == QIMR_PAF_I420 || f == QIMR_PAF_YV12 || f == QIMR_PAF_I422V || f == QIMR_PAF_YV16V;
        // Odd sizes round up, so the last luma column or row still has a chroma sample: w = 9
        // gives 5 chroma columns.
        m.cw[1] = m.cw[2] = halfW ? (w + 1) / 2 : w;
        m.ch[1] = m.ch[2] = halfH ? (h + 1) / 2 : h;
        n = 3;
    } else if (semi(f)) {
        // Interleaved chroma is counted in bytes and needs whole pairs, so the width rounds up to
        // even: w = 9 gives 10 bytes, or 5 pairs.
        m.cw[1] = (w + 1) & ~1;
        m.ch[1] = f == QIMR_PAF_LPI422H ? h : (h + 1) / 2;
        n = 2;
    }
    for (int p = 0; p < n; ++p) {
        // Each plane gets its own padding, so code that uses one plane's pitch for another goes
        // wrong visibly. For I420 at w = 28 the pitches are 31, 18 and 19.
        const int pitch = m.cw[p] + pad + p;
        m.planes[p] = seed ? random_high_bytes(size_t(pitch) * m.ch[p], seed + p)
                           : std::vector<uint8_t>(size_t(pitch) * m.ch[p], kUntouched);
        // The pointer is taken only after the vector has its final size; resizing the vector later
        // could leave d dangling.
        m.d.ppu8Plane[p] = m.planes[p].data();
        m.d.pi32Pitch[p] = pitch;
    }
    // The local is returned by move or built in place, and either way the plane pointers stored in
    // d stay valid.
    return m;
}

// ---- reference ----

uint8_t q22(int a, int b, int y, int h) {
    // A single row has no ramp, and h - 1 would be a zero divisor, so both inputs count equally
    // and the mean rounds down.
    if (h == 1) return uint8_t((a + b) >> 1);
    // Image 1 gets whatever image 2 leaves of 2^22, so the weights sum to exactly one even when
    // the step was truncated. For h = 4 the step is 1398101 and the last row has weights 1 and
    // 4194303.
    const int64_t step = (int64_t(1) << 22) / (h - 1), w2 = y * step, w1 = (int64_t(1) << 22) - w2;
    // Adding 2^21 rounds to nearest. With a = 100, b = 200, h = 5 and y = 1 the weights are 3/4
    // and 1/4, giving 125.
    return uint8_t((w1 * a + w2 * b + (int64_t(1) << 21)) >> 22);
}

// Unlike q22, both weights are multiples of the truncated step, so they sum to (w - 1) * step,
// which can fall short of 2^23. For w = 4 that is 3 * 2796202 = 8388606. The two forms must stay
// different, since the expected bytes depend on them.
uint8_t q23(int a, int b, int x, int w) {
    if (w == 1) return uint8_t((a + b) >> 1);
    const int64_t step = (int64_t(1) << 23) / (w - 1);
    // Adding 2^22 rounds to nearest: a = 100, b = 201, w = 3 and x = 1 give 150.5, which becomes
    // 151.
    return uint8_t((x * step * b + (w - 1 - x) * step * a + (int64_t(1) << 22)) >> 23);
}

// Start column and row of the overlap in each image's plane, then its common size. Columns are
// byte offsets, while w counts samples, which for interleaved chroma means pairs of two bytes.
struct Span {
    int c1, r1, c2, r2, w, h;
};

// Maps both rectangles into plane p first and takes the smaller size afterwards. Halving the luma
// overlap instead could give another size, because each rectangle is rounded on its own.
Span plane_span(uint32_t f, int p, const QimrRect& a, const QimrRect& b) {
    auto g = [&](const QimrRect& r, int* c, int* row, int* w, int* h) {
        const int rw = r.right - r.left, rh = r.bottom - r.top;
        // Sizes round up while the start positions below round down. For I420 the rectangle {3, 1,
        // 24, 15} gives chroma column 1, row 0, width 11 and height 7.
        const int hw = (r.right + 1 - r.left) / 2, hh = (r.bottom + 1 - r.top) / 2;
        *c = r.left, *row = r.top, *w = rw, *h = rh;
        // Plane 0 is at full resolution in each layout, so the rectangle is used as it stands.
        // Chroma of a format that no test below matches, such as I444, keeps these values too.
        if (p == 0) return;
        if (f == QIMR_PAF_I420 || f == QIMR_PAF_YV12) *c = r.left / 2, *row = r.top / 2, *w = hw, *h = hh;
        if (f == QIMR_PAF_I422H || f == QIMR_PAF_YV16H) *c = r.left / 2, *w = hw;
        if (f == QIMR_PAF_I422V || f == QIMR_PAF_YV16V) *row = r.top / 2, *h = hh;
        // The start is a byte offset into interleaved pairs: clearing the low bit moves to the
        // first byte of the pair that holds the column. Left = 3 gives byte 2, the pair shared by
        // columns 2 and 3.
        if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) *c = r.left & ~1, *row = r.top / 2, *w = hw, *h = hh;
        if (f == QIMR_PAF_LPI422H) *c = r.left & ~1, *w = hw;
    };
    Span s;
    int w1, h1, w2, h2;
    g(a, &s.c1, &s.r1, &w1, &h1);
    g(b, &s.c2, &s.r2, &w2, &h2);
    // The smaller size in each direction wins. I420 chroma of {2, 2, 22, 13} is 10 x 6 and that of
    // {3, 1, 24, 15} is 11 x 7, so 10 x 6 is blended.
    s.w = std::min(w1, w2), s.h = std::min(h1, h2);
    return s;
}

// Expected destination planes after blending i1 and i2 into dst (whose planes hold `before`).
void ref_blend(const Img& i1, const Img& i2, const QimrRect& r1, const QimrRect& r2, Img& dst,
               bool vertical) {
    const uint32_t f = i1.d.u32PixelFormat;
    auto at = [](const Img& m, int p, int x, int y) { return int(m.planes[p][y * m.d.pi32Pitch[p] + x]); };
    // Output coordinates count from the destination's own origin: the overlap lands at its top
    // left corner, wherever the rectangles lie in the inputs.
    auto put = [&](int p, int x, int y, uint8_t v) { dst.planes[p][y * dst.d.pi32Pitch[p] + x] = v; };
    if (packed(f)) {
        const int w = std::min(r1.right - r1.left, r2.right - r2.left);
        const int h = std::min(r1.bottom - r1.top, r2.bottom - r2.top);
        // Byte positions inside a four-byte group of two pixels: l0 and l1 are the luma bytes, c0
        // and c1 the chroma bytes. The defaults suit the orders that start with luma and
        // alternate.
        int l0 = 0, l1 = 2, c0 = 1, c1 = 3;
        if (f == QIMR_PAF_UYVY || f == QIMR_PAF_VYUY || f == QIMR_PAF_UYVY2 || f == QIMR_PAF_VYUY2)
            l0 = 1, l1 = 3, c0 = 0, c1 = 2;
        if (f == QIMR_PAF_YYUV) l0 = 0, l1 = 1, c0 = 2, c1 = 3;
        // In these orders the first luma byte of a group belongs to the second pixel, which
        // matters for the horizontal ramp.
        const bool swapped = f >= QIMR_PAF_YUYV2 && f <= QIMR_PAF_VYUY2;
        // Two rectangles are in phase when both start on an even or both on an odd column.
        // Otherwise one of them starts in the middle of a group and its two chroma bytes come in
        // the opposite order.
        const bool inPhase = ((r1.left ^ r2.left) & 1) == 0;
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < w / 2; ++k) {
                // Two bytes per pixel bring the offset to the rectangle's left edge, even if that
                // is the middle of a stored group; j then counts bytes from there.
                auto A = [&](int j) { return at(i1, 0, 2 * r1.left + 4 * k + j, r1.top + y); };
                auto B = [&](int j) { return at(i2, 0, 2 * r2.left + 4 * k + j, r2.top + y); };
                // A single row blended vertically averages all four bytes by position. Chroma is
                // therefore not exchanged here even when the rectangles are out of phase, unlike
                // in the general path below.
                if (vertical && h == 1) {
                    for (int j = 0; j < 4; ++j) put(0, 4 * k + j, y, uint8_t((A(j) + B(j)) >> 1));
                    continue;
                }
                // Ramp column for each luma byte. In group k = 0 of a swapped order, byte l0 is
                // weighted as column 1 and byte l1 as column 0. The vertical ramp ignores these.
                const int lumaCols[2] = {swapped ? 2 * k + 1 : 2 * k, swapped ? 2 * k : 2 * k + 1};
                const int lumaBytes[2] = {l0, l1};
                for (int j = 0; j < 2; ++j) {
                    const int lb = lumaBytes[j];
                    put(0, 4 * k + lb, y,
                        vertical ? q22(A(lb), B(lb), y, h) : q23(A(lb), B(lb), lumaCols[j], w));
                }
                // Chroma is a plain mean that rounds down, in both directions. Out of phase, image
                // 2's other chroma byte is taken so that U meets U and V meets V.
                put(0, 4 * k + c0, y, uint8_t((A(c0) + B(inPhase ? c0 : c1)) >> 1));
                put(0, 4 * k + c1, y, uint8_t((A(c1) + B(inPhase ? c1 : c0)) >> 1));
            }
        return;
    }
    const int planes = planar(f) ? 3 : semi(f) ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        const Span s = plane_span(f, p, r1, r2);
        // Interleaved chroma is averaged without a ramp, while the separate chroma planes of
        // planar formats are ramped over their own width and height.
        const bool pairs = semi(f) && p == 1;
        const int bytes = pairs ? 2 * s.w : s.w;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < bytes; ++x) {
                const int a = at(i1, p, s.c1 + x, s.r1 + y), b = at(i2, p, s.c2 + x, s.r2 + y);
                put(p, x, y, pairs ? uint8_t((a + b) >> 1) : vertical ? q22(a, b, y, s.h) : q23(a, b, x, s.w));
            }
    }
}

void expect_same(const Img& got, const Img& want) {
    // Whole vectors are compared, so row padding and the area outside the overlap must be
    // unchanged too. Planes a format lacks are empty on both sides and compare equal.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(got.planes[p], want.planes[p]) << "plane " << p;
}

// ---- worked examples ----

TEST(LinearBlend, VerticalRampWorkedExample) {
    // Five rows make the step 2^22 / 4 = 2^20, so image 2's share grows by exactly a quarter per
    // row and no rounding is involved.
    std::vector<uint8_t> a(4 * 5, 100), b(4 * 5, 200), out(4 * 5, 0);
    QimrImage i1 = zvt_test::wrap_plane(QIMR_PAF_GRAY, 4, 5, 4, a.data());
    QimrImage i2 = zvt_test::wrap_plane(QIMR_PAF_GRAY, 4, 5, 4, b.data());
    QimrImage d = zvt_test::wrap_plane(QIMR_PAF_GRAY, 4, 5, 4, out.data());
    const QimrRect r{0, 0, 4, 5};
    ASSERT_EQ(MPL_LinearBlend(&i1, &i2, &r, &r, &d, 2, 0, nullptr), 0u);
    const uint8_t rows[5] = {100, 125, 150, 175, 200};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], rows[y]);
}

TEST(LinearBlend, HorizontalRampWorkedExamples) {
    std::vector<uint8_t> a(3, 100), b(3, 201), out(3, 0);
    QimrImage i1 = zvt_test::wrap_plane(QIMR_PAF_GRAY, 3, 1, 3, a.data());
    QimrImage i2 = zvt_test::wrap_plane(QIMR_PAF_GRAY, 3, 1, 3, b.data());
    QimrImage d = zvt_test::wrap_plane(QIMR_PAF_GRAY, 3, 1, 3, out.data());
    const QimrRect r{0, 0, 3, 1};
    ASSERT_EQ(MPL_LinearBlend(&i1, &i2, &r, &r, &d, 0, 0, nullptr), 0u);
    // The middle column is (100 + 201) / 2 = 150.5 and shows that the ramp rounds up at a half,
    // where the plain mean would give 150.
    EXPECT_EQ(out, (std::vector<uint8_t>{100, 151, 201}));
    // W = 4: the weights sum to 8,388,606, yet column 0 of 255s stays 255.
    std::vector<uint8_t> full(4, 255), out4(4, 0);
    i1 = zvt_test::wrap_plane(QIMR_PAF_GRAY, 4, 1, 4, full.data());
    d = zvt_test::wrap_plane(QIMR_PAF_GRAY, 4, 1, 4, out4.data());
    const QimrRect r4{0, 0, 4, 1};
    ASSERT_EQ(MPL_LinearBlend(&i1, &i1, &r4, &r4, &d, 1, 0, nullptr), 0u);
    // 255 * 8388606 + 2^22 is 2143288834, and shifting that right by 23 still gives 255: the
    // rounding term covers the two missing units of weight.
    EXPECT_EQ(out4[0], 255);
}

// Weights times 255 come within 0.2 % of 2^31.
TEST(LinearBlend, FullScaleSamplesStayFullScale) {
    // In these widths w - 1 is a power of two, so the weights sum to exactly 2^23. The largest sum
    // is 255 * 2^23 + 2^22 = 2143289344, just below the signed 32-bit limit.
    for (int w : {2, 3, 5, 9, 17}) {
        std::vector<uint8_t> full(size_t(w) * 3, 255), out(size_t(w) * 3, 0);
        QimrImage i = zvt_test::wrap_plane(QIMR_PAF_GRAY, w, 3, w, full.data());
        QimrImage d = zvt_test::wrap_plane(QIMR_PAF_GRAY, w, 3, w, out.data());
        const QimrRect r{0, 0, w, 3};
        ASSERT_EQ(MPL_LinearBlend(&i, &i, &r, &r, &d, 0, 0, nullptr), 0u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 255; })) << w;
        // With three rows the step is 2^21, so the vertical weights are exact as well.
        ASSERT_EQ(MPL_LinearBlend(&i, &i, &r, &r, &d, 3, 0, nullptr), 0u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 255; })) << w;
    }
}

// ---- every layout against the reference ----

struct BlendCase {
    // The two rectangles of a case mostly differ in size or position, so that clipping to the
    // smaller size and separate offsets for each image are exercised.
    uint32_t fmt;
    QimrRect r1, r2;
};

TEST(LinearBlend, MatchesReferenceForEveryLayoutAndDirection) {
    // Packed cases need an even overlap width, and the orders ending in 2 and YYUV also need left
    // edges of equal parity, because the library refuses anything else. Keep to this when adding a
    // case.
    const BlendCase cases[] = {
        {QIMR_PAF_GRAY, {3, 2, 23, 14}, {1, 4, 25, 14}},
        {QIMR_PAF_GRAY, {0, 0, 1, 9}, {2, 0, 3, 12}},       // a single column
        {QIMR_PAF_GRAY, {0, 5, 17, 6}, {0, 0, 19, 3}},      // a single row
        {QIMR_PAF_I420, {2, 2, 22, 13}, {3, 1, 24, 15}},
        {QIMR_PAF_YV12, {1, 1, 18, 12}, {0, 0, 18, 12}},
        {QIMR_PAF_I422H, {3, 0, 20, 11}, {1, 2, 21, 14}},
        {QIMR_PAF_YV16H, {0, 0, 16, 8}, {0, 0, 16, 8}},
        {QIMR_PAF_I422V, {2, 3, 21, 16}, {4, 1, 26, 12}},
        {QIMR_PAF_YV16V, {1, 0, 9, 7}, {0, 1, 9, 8}},
        {QIMR_PAF_I444, {5, 5, 20, 16}, {0, 0, 16, 11}},
        {QIMR_PAF_YV24, {0, 0, 2, 2}, {1, 1, 3, 3}},
        {QIMR_PAF_NV12, {2, 2, 23, 15}, {3, 1, 25, 16}},
        {QIMR_PAF_NV21, {4, 2, 20, 14}, {4, 2, 20, 14}},
        {QIMR_PAF_NV21, {1, 1, 3, 3}, {0, 0, 2, 2}},        // one chroma pair, one chroma row
        {QIMR_PAF_LPI422H, {1, 3, 22, 15}, {2, 0, 23, 10}},
        {QIMR_PAF_YUYV, {2, 1, 22, 13}, {4, 3, 26, 14}},
        {QIMR_PAF_YVYU, {2, 1, 22, 13}, {3, 3, 26, 14}},    // out of phase
        {QIMR_PAF_UYVY, {1, 0, 21, 10}, {2, 2, 24, 12}},    // out of phase
        {QIMR_PAF_VYUY, {0, 0, 16, 10}, {2, 4, 20, 14}},
        {QIMR_PAF_YUYV2, {2, 1, 22, 13}, {4, 3, 26, 14}},
        {QIMR_PAF_YVYU2, {1, 1, 11, 9}, {3, 0, 15, 8}},
        {QIMR_PAF_UYVY2, {0, 0, 10, 10}, {0, 0, 12, 12}},
        {QIMR_PAF_VYUY2, {2, 0, 8, 5}, {0, 0, 6, 5}},
        {QIMR_PAF_YYUV, {2, 2, 18, 12}, {0, 0, 20, 10}},
        {QIMR_PAF_YUYV, {0, 3, 10, 4}, {1, 0, 11, 1}},      // one row, out of phase
    };
    // Each image takes a new seed, so a failing case can be repeated only with the same table
    // order.
    uint32_t seed = 100;
    for (const BlendCase& c : cases) {
        for (uint32_t dir : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << zvt_test::hex(c.fmt) << " dir " << dir);
            const Img i1 = make(c.fmt, 28, 18, seed++), i2 = make(c.fmt, 28, 18, seed++);
            // Both outputs start with identical fill and identical pitches, which is what lets
            // expect_same compare them byte for byte.
            Img got = make(c.fmt, 28, 18, 0), want = make(c.fmt, 28, 18, 0);
            ref_blend(i1, i2, c.r1, c.r2, want, dir >= 2);
            ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &c.r1, &c.r2, &got.d, dir, 0, nullptr), 0u);
            expect_same(got, want);
        }
    }
}

TEST(LinearBlend, InPlaceOverAnInputEqualsASeparateDestination) {
    for (uint32_t fmt : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_NV21, QIMR_PAF_YUYV, QIMR_PAF_UYVY}) {
        for (uint32_t dir : {0u, 2u}) {
            SCOPED_TRACE(::testing::Message() << zvt_test::hex(fmt) << " dir " << dir);
            const Img i1 = make(fmt, 24, 16, 7);
            Img i2 = make(fmt, 24, 16, 8);
            const QimrRect r1{2, 2, 22, 14}, r2{4, 2, 24, 14};
            Img sep = make(fmt, 24, 16, 0);
            // The separate result has to be made first: the second call overwrites part of image
            // 2, which is also an input.
            ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r1, &r2, &sep.d, dir, 0, nullptr), 0u);
            // The destination wraps image 2's rectangle: same planes moved to the rectangle.
            QimrImage wrapped = i2.d;
            // Only the copied descriptor is moved to the rectangle; i2.d still describes the whole
            // image and goes on serving as the input.
            ASSERT_EQ(MPL_ResetMatrixByRect(&wrapped, &r2), 0u);
            ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r1, &r2, &wrapped, dir, 0, nullptr), 0u);
            const int planes = planar(fmt) ? 3 : semi(fmt) ? 2 : 1;
            for (int p = 0; p < planes; ++p) {
                const Span s = plane_span(fmt, p, r1, r2);
                // Spans count pixels for packed formats and pairs for interleaved chroma, so both
                // double to bytes. The 20 x 12 blend compares 40 bytes a row for YUYV and 20 for
                // NV21 chroma.
                const int bytes = packed(fmt) ? 2 * s.w : semi(fmt) && p == 1 ? 2 * s.w : s.w;
                for (int y = 0; y < s.h; ++y)
                    EXPECT_EQ(0, std::memcmp(wrapped.ppu8Plane[p] + y * wrapped.pi32Pitch[p],
                                             sep.d.ppu8Plane[p] + y * sep.d.pi32Pitch[p], size_t(bytes)))
                        << "plane " << p << " row " << y;
            }
        }
    }
}

// ---- destinations ----

TEST(LinearBlend, ReinitialisedDestinationsGetTheBlendSize) {
    struct Case {
        uint32_t fmt, dir;
        // For this 20-pixel blend the vertical cases expect 40 bytes whatever the format, while
        // the horizontal ones expect 20, or 40 for packed pixels.
        int pitch;  // expected pitch of a new block
    };
    const Case cases[] = {{QIMR_PAF_GRAY, 2, 40}, {QIMR_PAF_GRAY, 0, 20}, {QIMR_PAF_NV21, 0, 20},
                          {QIMR_PAF_I420, 3, 40}, {QIMR_PAF_YUYV, 0, 40}, {QIMR_PAF_YUYV, 2, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << zvt_test::hex(c.fmt) << " dir " << c.dir);
        TestHeap arena(64 * 1024);
        const Img i1 = make(c.fmt, 28, 18, 11), i2 = make(c.fmt, 28, 18, 12);
        const QimrRect r1{2, 2, 22, 14}, r2{0, 0, 24, 12};  // blend 20 x 12
        // The planes are null and only the format is set, so with the switch at 1 the call has to
        // allocate from the arena and fill in the size itself.
        QimrImage d{};
        d.u32PixelFormat = c.fmt;
        ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r1, &r2, &d, c.dir, 1, arena.get()), 0u);
        ASSERT_NE(d.ppu8Plane[0], nullptr);
        EXPECT_EQ(d.i32Width, 20);
        EXPECT_EQ(d.i32Height, 12);
        EXPECT_EQ(d.pi32Pitch[0], c.pitch);
        Img want = make(c.fmt, 28, 18, 0);
        ref_blend(i1, i2, r1, r2, want, c.dir >= 2);
        for (int y = 0; y < 12; ++y)
            EXPECT_EQ(0, std::memcmp(d.ppu8Plane[0] + y * d.pi32Pitch[0], want.planes[0].data() + y * want.d.pi32Pitch[0],
                                     size_t(packed(c.fmt) ? 40 : 20)));
        // Freeing plane 0 alone must empty the arena, which shows that the chroma planes share its
        // block and that no weight table is left behind.
        MMemFree(arena.get(), d.ppu8Plane[0]);
        EXPECT_TRUE(arena.all_free());
    }
}

TEST(LinearBlend, ExistingBlockKeepsItsPitch) {
    const Img i1 = make(QIMR_PAF_NV21, 28, 18, 13), i2 = make(QIMR_PAF_NV21, 28, 18, 14);
    const QimrRect r{2, 2, 22, 14};
    // A destination block laid out with pitch 64; re-initialising must not re-lay its rows.
    std::vector<uint8_t> block(64 * 18 * 3 / 2, kUntouched);
    // Plane 1 stays null on purpose: the call has to place it itself.
    QimrImage d{};
    d.u32PixelFormat = QIMR_PAF_NV21;
    d.i32Width = 64;  // the block's own size: it must hold the blend
    d.i32Height = 18;
    d.ppu8Plane[0] = block.data();
    d.pi32Pitch[0] = d.pi32Pitch[1] = 64;
    ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d, 2, 1, nullptr), 0u);
    EXPECT_EQ(d.ppu8Plane[0], block.data());
    EXPECT_EQ(d.pi32Pitch[0], 64);
    EXPECT_EQ(d.i32Width, 20);
    EXPECT_EQ(d.i32Height, 12);
    // The new plane starts after the 12 rows of the blend, at byte 768, and not after the 18 rows
    // the block was described with.
    EXPECT_EQ(d.ppu8Plane[1], block.data() + 64 * 12);  // a plane the block did not have yet
    Img want = make(QIMR_PAF_NV21, 28, 18, 0);
    ref_blend(i1, i2, r, r, want, true);
    for (int y = 0; y < 12; ++y) {
        EXPECT_EQ(0, std::memcmp(block.data() + y * 64, want.planes[0].data() + y * want.d.pi32Pitch[0], 20));
        // The first byte after the 20 blended ones must keep its fill, so the wide pitch is used
        // for stepping only.
        EXPECT_EQ(block[y * 64 + 20], kUntouched);
    }
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(0, std::memcmp(d.ppu8Plane[1] + y * 64, want.planes[1].data() + y * want.d.pi32Pitch[1], 20));
}

// The switch over a destination the caller wrapped: its planes stay where the caller put them
// (laid anew behind plane 0 they ran past a separate luma buffer), and a block whose descriptor
// is smaller than the blend is refused before anything is written.
TEST(LinearBlend, InitialisationKeepsCallerPlanesAndRefusesShortBlocks) {
    const Img i1 = make(QIMR_PAF_NV21, 28, 18, 41), i2 = make(QIMR_PAF_NV21, 28, 18, 42);
    const QimrRect r{2, 2, 18, 10};  // 16 x 8
    for (uint32_t dir : {0u, 2u}) {
        // Luma and chroma are separate buffers of exactly the blend size, 16 x 8 and 16 x 4, so a
        // chroma plane placed behind the luma would lie outside its buffer.
        std::vector<uint8_t> y(16 * 8, kUntouched), vu(16 * 4, kUntouched);
        const int32_t pitches[2] = {16, 16};
        uint8_t* planes[2] = {y.data(), vu.data()};
        QimrImage d{};
        ASSERT_EQ(MPL_ResetMatrix(&d, QIMR_PAF_NV21, 16, 8, pitches, planes), 0u);
        ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d, dir, 1, nullptr), 0u);
        EXPECT_EQ(d.ppu8Plane[1], vu.data());
        Img want = make(QIMR_PAF_NV21, 28, 18, 0);
        ref_blend(i1, i2, r, r, want, dir >= 2);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(0, std::memcmp(vu.data() + 16 * row, want.planes[1].data() + row * want.d.pi32Pitch[1], 16));
        // One row of pixels described as none: refused, nothing written.
        std::vector<uint8_t> one(50, kUntouched);
        const int32_t p1[2] = {50, 50};
        uint8_t* pl1[2] = {one.data(), one.data()};
        QimrImage e{};
        // Height 0 with a pitch of 50 describes no rows, although memory for one row exists. The
        // call must go by the descriptor.
        ASSERT_EQ(MPL_ResetMatrix(&e, QIMR_PAF_NV21, 50, 0, p1, pl1), 0u);
        EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &e, dir, 1, nullptr), 2u);
        EXPECT_TRUE(std::all_of(one.begin(), one.end(), [](uint8_t v) { return v == kUntouched; }));
    }
}

// ---- failures ----

TEST(LinearBlend, PackedWidthsAndPhases) {
    LogCapture log;
    const Img i1 = make(QIMR_PAF_YUYV, 16, 4, 15), i2 = make(QIMR_PAF_YUYV, 16, 4, 16);
    Img d = make(QIMR_PAF_YUYV, 16, 4, 0);
    const Img blank = make(QIMR_PAF_YUYV, 16, 4, 0);
    // Both have full height, so only the width decides: 5 pixels cannot be split into groups of
    // two and return 2, while 0 pixels is a valid blend of nothing and returns 0.
    const QimrRect odd{0, 0, 5, 4}, empty{3, 0, 3, 4};
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &odd, &odd, &d.d, 0, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("LinearBlend4x0Plane_Horizontal i32Width error.\n"));
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &odd, &odd, &d.d, 2, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("LinearBlend422Chunky_Vertical i32Width error.\n"));
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &empty, &empty, &d.d, 3, 0, nullptr), 0u);
    const QimrRect flat{0, 2, 8, 2};
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &flat, &flat, &d.d, 2, 0, nullptr), 0u);
    EXPECT_TRUE(log.contains("LinearBlend422Chunky_Vertical i32Height==0 error.\n"));
    // None of the four calls above may have written anything, neither the refused ones nor the
    // empty ones.
    expect_same(d, blank);

    // Out of phase: the plain orders pair chroma by name, the others refuse.
    const QimrRect r1{2, 0, 10, 4}, r2{3, 0, 11, 4};
    for (uint32_t f : {QIMR_PAF_YUYV2, QIMR_PAF_VYUY2, QIMR_PAF_YYUV}) {
        Img a = make(f, 16, 4, 17), b = make(f, 16, 4, 18), out = make(f, 16, 4, 0);
        EXPECT_EQ(MPL_LinearBlend(&a.d, &b.d, &r1, &r2, &out.d, 0, 0, nullptr), 3u) << zvt_test::hex(f);
        expect_same(out, make(f, 16, 4, 0));
    }
    EXPECT_TRUE(log.contains("Not support no aligned 422chunky2 format"));
    EXPECT_TRUE(log.contains("Not support no aligned YYUV format"));
    ASSERT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r1, &r2, &d.d, 0, 0, nullptr), 0u);
    // Chroma byte 1 of each output group: image 1's byte 1 with image 2's byte 3.
    const uint8_t* a = i1.planes[0].data() + 4, *b = i2.planes[0].data() + 6;
    EXPECT_EQ(d.planes[0][1], (a[1] + b[3]) >> 1);
    EXPECT_EQ(d.planes[0][3], (a[3] + b[1]) >> 1);
}

TEST(LinearBlend, ChecksAndDispatchRefusals) {
    LogCapture log;
    Img i1 = make(QIMR_PAF_NV21, 16, 8, 19), i2 = make(QIMR_PAF_NV21, 16, 8, 20);
    Img d = make(QIMR_PAF_NV21, 16, 8, 0);
    const Img blank = make(QIMR_PAF_NV21, 16, 8, 0);
    const QimrRect r{0, 0, 16, 8}, bad{4, 0, 3, 8};
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, nullptr, &r, &d.d, 0, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    // Only image 2 changes its format, so the mismatch between the inputs is what gets refused; it
    // is put back before the next check.
    i2.d.u32PixelFormat = QIMR_PAF_NV12;
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d.d, 0, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    i2.d.u32PixelFormat = QIMR_PAF_NV21;
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &bad, &d.d, 0, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("The rectangle is wrong in MPL_LinearBlend"));
    // Direction 4 is outside the range of 0 to 3. The call reports success, but the destination
    // must stay blank.
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d.d, 4, 0, nullptr), 0u);
    expect_same(d, blank);
    // All three descriptors change together, because differing input formats would already be
    // refused with 2 and the dispatch would not be reached.
    for (QimrImage* m : {&i1.d, &i2.d, &d.d}) m->u32PixelFormat = QIMR_PAF_SP16UNIT;
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d.d, 0, 0, nullptr), 0u);
    for (QimrImage* m : {&i1.d, &i2.d, &d.d}) m->u32PixelFormat = QIMR_PAF_LPI422H2;
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d.d, 0, 0, nullptr), 3u);
    EXPECT_TRUE(log.contains("MPL_LinearBlend pixel format error.\n"));
    expect_same(d, blank);
}

TEST(LinearBlend, WorkerChannelsAndEmptyPlanes) {
    LogCapture log;
    const Img i1 = make(QIMR_PAF_I420, 16, 8, 21), i2 = make(QIMR_PAF_I420, 16, 8, 22);
    Img d = make(QIMR_PAF_I420, 16, 8, 0);
    const QimrRect r{0, 0, 16, 8}, noRows{0, 4, 16, 4}, noCols{5, 0, 5, 8};
    // The rectangles are valid here, so the channel number alone causes the result 2. Channel 2 is
    // tested only on the 4x0 workers, and 3 and -1 on the 4xx workers.
    EXPECT_EQ(LinearBlend4xxPlane_Vertical(&i1.d, &i2.d, &r, &r, &d.d, 3, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("LinearBlend4xxPlane_Vertical channel is error.\n"));
    EXPECT_EQ(LinearBlend4xxPlane_Horizontal(&i1.d, &i2.d, &r, &r, &d.d, -1, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("LinearBlend4xxPlane_Horizontal channel is error.\n"));
    EXPECT_EQ(LinearBlend4x0Plane_Vertical(&i1.d, &i2.d, &r, &r, &d.d, 2, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("LinearBlend4x0Plane_Vertical channel is error.\n"));
    EXPECT_EQ(LinearBlend4x0Plane_Horizontal(&i1.d, &i2.d, &r, &r, &d.d, 2, 0, nullptr), 2u);
    EXPECT_TRUE(log.contains("LinearBlend4x0Plane_Horizontal channel is error.\n"));
    // An empty side along the ramp is logged as an error but still returns 0, so callers cannot
    // detect it from the result.
    EXPECT_EQ(LinearBlend4xxPlane_Vertical(&i1.d, &i2.d, &noRows, &noRows, &d.d, 0, 0, nullptr), 0u);
    EXPECT_TRUE(log.contains("LinearBlend4xxPlane_Vertical i32Height==0 error.\n"));
    EXPECT_EQ(LinearBlend4xxPlane_Horizontal(&i1.d, &i2.d, &noCols, &noCols, &d.d, 0, 0, nullptr), 0u);
    EXPECT_TRUE(log.contains("LinearBlend4xxPlane_Horizontal i32Width==0 error.\n"));
    EXPECT_EQ(LinearBlend4x0Plane_Vertical(&i1.d, &i2.d, &noRows, &noRows, &d.d, 0, 0, nullptr), 0u);
    EXPECT_TRUE(log.contains("LinearBlend4x0Plane_Vertical i32Height==0 error.\n"));
    EXPECT_EQ(LinearBlend4x0Plane_Horizontal(&i1.d, &i2.d, &noCols, &noCols, &d.d, 1, 0, nullptr), 0u);
    EXPECT_TRUE(log.contains("LinearBlend4x0Plane_Horizontal i32Width==0 error.\n"));
    expect_same(d, make(QIMR_PAF_I420, 16, 8, 0));
}

// Only an empty side along the ramp is an error worth a line; an empty other side blends nothing
// and says nothing.
TEST(LinearBlend, EmptySideAcrossTheRampIsSilent) {
    LogCapture log;
    const Img i1 = make(QIMR_PAF_I420, 16, 8, 23), i2 = make(QIMR_PAF_I420, 16, 8, 24);
    Img d = make(QIMR_PAF_I420, 16, 8, 0);
    const QimrRect noRows{0, 4, 16, 4}, noCols{5, 0, 5, 8};
    // Horizontal workers get no rows and vertical workers get no columns, the reverse pairing of
    // the test above.
    EXPECT_EQ(LinearBlend4xxPlane_Horizontal(&i1.d, &i2.d, &noRows, &noRows, &d.d, 0, 0, nullptr), 0u);
    EXPECT_EQ(LinearBlend4xxPlane_Vertical(&i1.d, &i2.d, &noCols, &noCols, &d.d, 0, 0, nullptr), 0u);
    EXPECT_EQ(LinearBlend4x0Plane_Horizontal(&i1.d, &i2.d, &noRows, &noRows, &d.d, 0, 0, nullptr), 0u);
    EXPECT_EQ(LinearBlend4x0Plane_Vertical(&i1.d, &i2.d, &noCols, &noCols, &d.d, 1, 0, nullptr), 0u);
    EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &noRows, &noRows, &d.d, 0, 0, nullptr), 0u);
    for (const char* line : {"LinearBlend4xxPlane_Horizontal i32Width==0 error.\n",
                             "LinearBlend4xxPlane_Vertical i32Height==0 error.\n",
                             "LinearBlend4x0Plane_Horizontal i32Width==0 error.\n",
                             "LinearBlend4x0Plane_Vertical i32Height==0 error.\n"})
        EXPECT_FALSE(log.contains(line)) << line;
    expect_same(d, make(QIMR_PAF_I420, 16, 8, 0));
}

// The luma table does not fit; the chroma planes (smaller tables, or none) would. The failure
// is the result and the later planes stay as they were.
TEST(LinearBlend, FirstFailingPlaneEndsTheBlend) {
    for (uint32_t fmt : {QIMR_PAF_I420, QIMR_PAF_NV21}) {
        SCOPED_TRACE(zvt_test::hex(fmt));
        LogCapture log;
        const int w = 200;
        const Img i1 = make(fmt, w, 4, 23), i2 = make(fmt, w, 4, 24);
        Img d = make(fmt, w, 4, 0);
        const QimrRect r{0, 0, w, 4};
        // Four bytes of weight per column make 800 for the luma, which does not fit, and 400 for
        // the I420 chroma, which would. A blend that carried on after the failure would therefore
        // write chroma.
        TestHeap arena(600);  // below 200 x 4 bytes of luma weights, above 100 x 4 of chroma
        EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &r, &r, &d.d, 0, 0, arena.get()), 4u);
        EXPECT_TRUE(log.contains("Alloc memory error. \n"));
        // Comparing all planes, not just the luma, is what proves that the blend stopped at the
        // first failure.
        expect_same(d, make(fmt, w, 4, 0));
        EXPECT_TRUE(arena.all_free());
    }
}

// An odd overlap width in 4:2:0 reaches half a chroma sample past the luma. Destinations laid
// out by the library (created, or re-initialised by the switch) hold W / 2 chroma samples
// (I420, YV12) or W bytes (NV12, NV21) a row: the blend writes the whole samples inside them,
// each the value the full-width ramp gives it. Blocks from the C heap, so a byte past one shows.
TEST(LinearBlend, OddOverlapWidthKeepsChromaInsideLibraryLayouts) {
    for (uint32_t fmt : {QIMR_PAF_I420, QIMR_PAF_YV12, QIMR_PAF_NV12, QIMR_PAF_NV21}) {
        for (uint32_t dir : {0u, 2u}) {
            for (int32_t init : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << zvt_test::hex(fmt) << " dir " << dir << " init " << init);
                QimrImage* a = MPL_CreateMatrix(fmt, 16, 4, 16, 0, nullptr);
                ASSERT_NE(a, nullptr);
                // Two-plane formats end the loop at the null third plane. The values reach at most
                // 10 * 15 + 2 = 152, so they do not wrap, and neighbouring samples differ.
                for (int p = 0; p < 3 && a->ppu8Plane[p]; ++p)
                    for (int k = 0; k < 16; ++k) a->ppu8Plane[p][k] = uint8_t(10 * k + p);
                // With init set, the call allocates the pixels for a descriptor on the stack;
                // otherwise the library creates descriptor and pixels in advance.
                QimrImage* r = init ? nullptr : MPL_CreateMatrix(fmt, 9, 1, 9, 0, nullptr);
                QimrImage fresh{};
                fresh.u32PixelFormat = fmt;
                QimrImage* d = init ? &fresh : r;
                ASSERT_NE(d, nullptr);
                const QimrRect rect{0, 0, 9, 1};
                // Nine columns give a step of 2^20 and weights that sum to exactly 2^23, and one
                // row takes the plain mean, so blending the image with itself returns each byte
                // unchanged in both directions.
                ASSERT_EQ(MPL_LinearBlend(a, a, &rect, &rect, d, dir, init, nullptr), 0u);
                // The same image on both sides: every written byte is the input byte.
                const bool semi420 = fmt == QIMR_PAF_NV12 || fmt == QIMR_PAF_NV21;
                EXPECT_EQ(0, std::memcmp(d->ppu8Plane[0], a->ppu8Plane[0], 9));
                if (semi420) {
                    // For an overlap of 9 pixels the chroma span is (9 + 1) / 2 = 5 samples, but a
                    // row holds 9 / 2 = 4 whole ones: 8 bytes interleaved, or 4 bytes in each
                    // separate plane.
                    EXPECT_EQ(0, std::memcmp(d->ppu8Plane[1], a->ppu8Plane[1], 8));
                } else {
                    EXPECT_EQ(0, std::memcmp(d->ppu8Plane[1], a->ppu8Plane[1], 4));
                    EXPECT_EQ(0, std::memcmp(d->ppu8Plane[2], a->ppu8Plane[2], 4));
                }
                if (init) {
                    // The stack descriptor may only have its pixels released, while the created
                    // one is released together with its pixels.
                    EXPECT_EQ(MPL_ReleasePixelBuffer(&fresh, nullptr), 0u);
                } else {
                    EXPECT_EQ(MPL_ReleaseMatrix(&r, nullptr), 0u);
                }
                EXPECT_EQ(MPL_ReleaseMatrix(&a, nullptr), 0u);
            }
        }
    }
}

// Rectangles outside their images and destinations smaller than the overlap are refused before
// a byte is read or written; empty overlaps of empty images never touch their null planes.
TEST(LinearBlend, RectanglesOutsideTheImagesAndShortDestinationsAreRefused) {
    LogCapture log;
    for (uint32_t fmt : {QIMR_PAF_GRAY, QIMR_PAF_I420, QIMR_PAF_NV21, QIMR_PAF_YUYV}) {
        SCOPED_TRACE(zvt_test::hex(fmt));
        const Img i1 = make(fmt, 16, 8, 31), i2 = make(fmt, 16, 8, 32);
        Img d = make(fmt, 8, 4, 0);
        const Img blank = make(fmt, 8, 4, 0);
        // The first three strays have the same 8 x 4 size as the valid rectangle, so only their
        // position is wrong. The last two fit the inputs but exceed the 8 x 4 destination. All
        // left edges and widths are even, so no packed check can be the cause.
        const QimrRect in{0, 0, 8, 4}, right{10, 0, 18, 4}, below{0, 6, 8, 10}, left{-2, 0, 6, 4},
            big{0, 0, 10, 4}, tall{0, 0, 8, 6};
        for (uint32_t dir : {0u, 2u}) {
            for (const QimrRect* r : {&right, &below, &left})
                EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, &in, r, &d.d, dir, 0, nullptr), 2u);
            for (const QimrRect* r : {&big, &tall})
                EXPECT_EQ(MPL_LinearBlend(&i1.d, &i2.d, r, r, &d.d, dir, 0, nullptr), 2u);
        }
        expect_same(d, blank);
    }
    EXPECT_TRUE(log.contains("The rectangle is wrong in MPL_LinearBlend"));
    // Height 0: the library's own descriptor has no pixels at all.
    for (uint32_t fmt : {QIMR_PAF_GRAY, QIMR_PAF_YUYV}) {
        QimrImage* e = MPL_CreateMatrix(fmt, 8, 0, 0, 0, nullptr);
        ASSERT_NE(e, nullptr);
        const QimrRect none{0, 0, 8, 0};
        // The same empty image serves as both inputs and the destination, and the blend of nothing
        // must succeed.
        for (uint32_t dir : {0u, 2u}) EXPECT_EQ(MPL_LinearBlend(e, e, &none, &none, e, dir, 0, nullptr), 0u);
        MPL_ReleaseMatrix(&e, nullptr);
    }
}

// ---- row helpers ----

TEST(BlendRows, CommonAlignment) {
    alignas(4) uint8_t buf[64] = {};  // only the addresses matter
    // Starting at 99 shows that the call really stores the 0 expected next.
    uint32_t lead = 99;
    EXPECT_EQ(CalcCommonAlign4(buf, buf + 8, buf + 16, &lead, 0, 16, 32), 1);
    EXPECT_EQ(lead, 0u);
    // Offsets 1, 9 and 21 all leave 1 when divided by 4, so three leading bytes bring all the
    // pointers to a boundary together.
    EXPECT_EQ(CalcCommonAlign4(buf + 1, buf + 9, buf + 21, &lead, 0, 16, 32), 1);
    EXPECT_EQ(lead, 3u);
    // Offsets 2, 9 and 22 leave 2, 1 and 2, so no common lead exists.
    EXPECT_EQ(CalcCommonAlign4(buf + 2, buf + 9, buf + 22, &lead, 0, 16, 32), 0);
    // The pointers agree, but a pitch of 18, or 30 below, is no multiple of 4, so the next row
    // would lose the alignment of the first.
    EXPECT_EQ(CalcCommonAlign4(buf, buf, buf, &lead, 0, 18, 32), 0);
    EXPECT_EQ(CalcCommonAlign4(buf, buf, buf, &lead, 0, 16, 30), 0);
}

TEST(BlendRows, AverageRowsAgreeWithTheByteMean) {
    const auto a = random_high_bytes(256, 25), b = random_high_bytes(256, 26);
    // Counts from 0 to 11 pairs cover empty rows, rows of a few bytes and lengths with different
    // remainders, each at four source offsets.
    for (int pairs = 0; pairs <= 11; ++pairs)
        for (int off = 0; off < 4; ++off) {
            // The output pitch is 40 and at most 22 bytes of a row are written, so the fill after
            // them catches a routine that overruns the row.
            std::vector<uint8_t> want(3 * 40, kUntouched);
            for (int r = 0; r < 3; ++r)
                for (int i = 0; i < 2 * pairs; ++i)
                    want[r * 40 + i] = uint8_t((a[off + r * 48 + i] + b[off + r * 44 + i]) >> 1);
            using Fn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
                                int32_t, int32_t);
            // All three variants must give identical bytes for each count and offset, including
            // the mean that rounds down.
            for (Fn fn : {Fn(AverageUVRow_Opt), Fn(AverageUVRow_Unaligned), Fn(AverageUVRow)}) {
                std::vector<uint8_t> got(3 * 40, kUntouched);
                // The sources shift by off while the output does not, and the three pitches 48, 44
                // and 40 differ, so mixing them up changes the second row.
                fn(a.data() + off, b.data() + off, got.data(), pairs, 3, 48, 44, 40);
                EXPECT_EQ(got, want) << pairs << " pairs at offset " << off;
            }
        }
}

}  // namespace
