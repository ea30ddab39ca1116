// Bilinear and nearest resizers against a reference written from the formulas: 16.16 positions
// from 0 stepping by (n << 16) / d, clamped in place to (n - 2) << 16 once they reach
// (n - 1) << 16; weight ((i + 1) << 16 - x) >> 8; rows s0*w + s1*(256 - w); result
// (a*wy + b*(256 - wy)) >> 16 truncated; chroma copied from the even column of each pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/bilinear_reference.h"
#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

// Fills destination buffers before a call. The expected buffers start from the same fill, so
// comparing whole buffers also checks bytes that must stay untouched: row padding, an unpaired
// last column, or the entire output after a refusal.
constexpr uint8_t kSentinel = 0xCD;

// ---- reference ----

using zvt_test::random_high_bytes;
using zvt_test::ref_bilinear;
using zvt_test::ref_index;
using zvt_test::ref_positions;
using zvt_test::ref_weight;

// Reference for packed pixels of bpp bytes, each of the first ch bytes its own channel; writes
// into `expected` (dst rows of dstW * ch bytes at pitch dp).
void ref_interleaved(const uint8_t* src, int sw, int sh, int sp, int bpp, int ch, int dw, int dh,
                     int dp, std::vector<uint8_t>& expected) {
    // The positions depend only on the two sides of an axis, so they are worked out once: px for
    // columns, py for rows. The lambda steps by bpp but adds only c < ch, so bpp 2 with ch 1 reads
    // just the Y bytes of YUYV. `expected` must already have its full size, and bytes of a row
    // past dw * ch keep what they held.
    const auto px = ref_positions(sw, dw), py = ref_positions(sh, dh);
    for (int r = 0; r < dh; ++r)
        for (int j = 0; j < dw; ++j)
            for (int c = 0; c < ch; ++c)
                expected[size_t(r) * dp + size_t(j) * ch + c] = ref_bilinear(
                    [&](int row, int i) { return int32_t(src[size_t(row) * sp + size_t(i) * bpp + c]); },
                    px[j], py[r]);
}

// Scratch in bytes for the members that also build a chroma table: 4w + w/2 values of 16 bits, so
// w = 4 gives (16 + 2) * 2 = 36. For an even w this is 9 bytes per column. The result is even for
// any w, so halving it gives an exact uint16_t count.
uint32_t chroma_scratch(int w) { return uint32_t(4 * w + w / 2) * 2; }

// Source width and height, then destination width and height, in pixels.
struct Case {
    int sw, sh, dw, dh;
};

// Ratios 1, 2, 3/2, 6 and up-scaling, odd and even sources; even destination sides so that every
// layout takes them.
const Case kCases[] = {
    {64, 48, 64, 48},  {38, 26, 38, 26},  {76, 52, 38, 26},  {77, 53, 38, 26},
    {90, 60, 60, 40},  {93, 63, 62, 42},  {192, 144, 32, 24}, {195, 147, 32, 24},
    {40, 30, 80, 60},  {41, 31, 62, 46},  {20, 16, 120, 96},  {3, 3, 10, 8},
    {2, 2, 6, 4},      {150, 100, 148, 98},
    // At least twice as tall, columns not at a whole step (rows straight from two source rows).
    {343, 197, 30, 16}, {481, 271, 42, 24},
};

// Odd destination sides for the layouts without chroma pairs.
const Case kOddCases[] = {{37, 23, 37, 23}, {51, 35, 17, 13}, {15, 11, 29, 21}, {99, 61, 33, 7}};

// Label for failure messages, for example 77x53->38x26, because one test loops over many cases.
std::string name(const Case& c) {
    return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.dw) + "x" +
           std::to_string(c.dh);
}

// ---- plain and packed planes ----

void check_interleaved(int bpp, const Case& c, uint32_t seed) {
    // Both pitches exceed the row width, by 5 and 3 bytes, so code that used the width or the
    // wrong pitch would shift the rows and fail. The destination padding also shows writes past
    // the end of a row.
    const int sp = c.sw * bpp + 5, dp = c.dw * bpp + 3;
    const auto src = random_high_bytes(size_t(sp) * c.sh, seed);
    // `expected` is initialised after dst in the same declaration and so copies its sentinel fill,
    // padding included.
    std::vector<uint8_t> dst(size_t(dp) * c.dh, kSentinel), expected = dst;
    // Exactly the minimum, so that a write past it is caught by the address sanitizer.
    const uint32_t bytes = uint32_t(bpp == 1 ? 8 : bpp == 3 ? 16 : 20) * c.dw;
    // The byte minimum is 8, 16 or 20 per column, always even, so the vector holds exactly what is
    // announced to the member.
    std::vector<uint16_t> scratch(bytes / 2);
    // Placeholder only: one of the three branches below replaces it before it is checked.
    int32_t rc = -100;
    if (bpp == 1)
        rc = mcvResizeSingleComponentBilinear(scratch.data(), bytes, src.data(), c.sw, c.sh, sp,
                                              dst.data(), c.dw, c.dh, dp);
    else if (bpp == 3)
        rc = mcvResizeRGB888Bilinear(scratch.data(), bytes, src.data(), c.sw, c.sh, sp, dst.data(),
                                     c.dw, c.dh, dp);
    else
        rc = mcvResizeRGBA8888Bilinear(scratch.data(), bytes, src.data(), c.sw, c.sh, sp,
                                       dst.data(), c.dw, c.dh, dp);
    // A failed ASSERT returns from this helper only; the calling loop goes on with its next case.
    // It also skips the pixel comparison, which would be noise after an error code.
    ASSERT_EQ(rc, 0) << name(c);
    // bpp is passed for the channel count too, so all bytes of a pixel are blended, including the
    // fourth one of RGBA.
    ref_interleaved(src.data(), c.sw, c.sh, sp, bpp, bpp, c.dw, c.dh, dp, expected);
    EXPECT_EQ(dst, expected) << "bpp " << bpp << " " << name(c);
}

// Each case takes its own seed, counting up from a base that differs per test, so the images vary
// between cases yet a failing one can be reproduced.
TEST(ResizeBilinear, GreyMatchesReference) {
    uint32_t seed = 1;
    for (const auto& c : kCases) check_interleaved(1, c, seed++);
    for (const auto& c : kOddCases) check_interleaved(1, c, seed++);
}

TEST(ResizeBilinear, RGB888MatchesReference) {
    uint32_t seed = 100;
    for (const auto& c : kCases) check_interleaved(3, c, seed++);
    for (const auto& c : kOddCases) check_interleaved(3, c, seed++);
}

// The RGBA member refuses source sides of 2 or less, so the filter drops {2, 2, 6, 4}, the one
// entry of kCases it applies to. kOddCases has no such side and needs no filter.
TEST(ResizeBilinear, RGBA8888MatchesReference) {
    uint32_t seed = 200;
    for (const auto& c : kCases)
        if (c.sw > 2 && c.sh > 2) check_interleaved(4, c, seed++);
    for (const auto& c : kOddCases) check_interleaved(4, c, seed++);
}

// Widths around the vector blend's 16 values: the vector part and its scalar tail agree.
TEST(ResizeBilinear, GreyWidthsAroundVectorSize) {
    // The range 14 to 33 passes both 16 and 32, giving tails of every length from 0 to 15. Each
    // width is tried shrinking and enlarging: dw = 16 reads 33 columns at a step of 2.0625 in the
    // first call and 10 columns at a step below 1 in the second.
    for (int dw = 14; dw <= 33; ++dw) {
        check_interleaved(1, {2 * dw + 1, 9, dw, 5}, 300 + dw);
        check_interleaved(1, {dw / 2 + 2, 9, dw, 13}, 400 + dw);
    }
}

// Only the even bytes of the source matter here, hence bpp 2 with one channel in the reference.
// The destination is a plain Y plane with one padding byte per row.
TEST(ResizeBilinear, YUYVToYMatchesReference) {
    uint32_t seed = 500;
    for (const auto& c : kCases) {
        const int sp = 2 * c.sw + 4, dp = c.dw + 1;
        const auto src = random_high_bytes(size_t(sp) * c.sh, seed++);
        std::vector<uint8_t> dst(size_t(dp) * c.dh, kSentinel), expected = dst;
        // Six 16-bit values per column are the 12 bytes per column passed below, the minimum for
        // this member.
        std::vector<uint16_t> scratch(6 * c.dw);
        ASSERT_EQ(mcvResizeYUYVToYBilinear(scratch.data(), 12 * c.dw, src.data(), c.sw, c.sh, sp,
                                           dst.data(), c.dw, c.dh, dp),
                  0);
        ref_interleaved(src.data(), c.sw, c.sh, sp, 2, 1, c.dw, c.dh, dp, expected);
        EXPECT_EQ(dst, expected) << name(c);
    }
}

// YUYV: Y bilinear over the even bytes; pair k copies U and V of the source pair holding the used
// column 2k, from the used row. Only whole pairs are written.
std::vector<uint8_t> ref_yuyv(const std::vector<uint8_t>& src, int sp, const Case& c, int dp) {
    // Starting from the sentinel leaves the row padding, and the last column of an odd width, as
    // they must be after the call.
    std::vector<uint8_t> e(size_t(dp) * c.dh, kSentinel);
    const auto px = ref_positions(c.sw, c.dw), py = ref_positions(c.sh, c.dh);
    for (int r = 0; r < c.dh; ++r) {
        // Chroma is not blended vertically: it comes from the upper of the two rows used for Y,
        // whatever the weight between them.
        const int sl = ref_index(py[r]);
        // Clearing the low bit drops an unpaired last column: with dw = 17 only columns 0 to 15
        // are expected to change.
        for (int j = 0; j < (c.dw & ~1); ++j)
            e[size_t(r) * dp + 2 * j] = ref_bilinear(
                [&](int row, int i) { return int32_t(src[size_t(row) * sp + 2 * i]); }, px[j], py[r]);
        for (int k = 0; k < c.dw / 2; ++k) {
            // Two pixels share four bytes Y U Y V, so the halved column picks the group and + 1
            // its U, with V two bytes on. Column 5 lies in pair 2, bytes 8 to 11: U at 9, V at 11.
            const int u = 4 * (ref_index(px[2 * k]) / 2) + 1;
            e[size_t(r) * dp + 4 * k + 1] = src[size_t(sl) * sp + u];
            e[size_t(r) * dp + 4 * k + 3] = src[size_t(sl) * sp + u + 2];
        }
    }
    return e;
}

TEST(ResizeBilinear, YUYVToYUYVMatchesReference) {
    uint32_t seed = 600;
    // The lambda takes seed by reference, so both loops below draw from one running sequence. An
    // ASSERT inside it leaves only the lambda, and the remaining cases still run.
    auto run = [&](const Case& c) {
        const int sp = 2 * c.sw + 6, dp = 2 * c.dw + 2;
        const auto src = random_high_bytes(size_t(sp) * c.sh, seed++);
        std::vector<uint8_t> dst(size_t(dp) * c.dh, kSentinel);
        // 8 values of 16 bits per column, equal to the 16 bytes per column announced in the call.
        std::vector<uint16_t> scratch(8 * c.dw);
        ASSERT_EQ(mcvResizeYUYVToYUYVBilinear(scratch.data(), 16 * c.dw, src.data(), c.sw, c.sh,
                                              sp, dst.data(), c.dw, c.dh, dp),
                  0);
        EXPECT_EQ(dst, ref_yuyv(src, sp, c, dp)) << name(c);
    };
    for (const auto& c : kCases) run(c);
    for (const auto& c : kOddCases) run(c);
}

// ---- 4:2:0 ----

// A 4:2:0 image in one buffer: luma rows, then NV12/NV21 pairs or I420 U and V planes.
struct Img420 {
    // pitch is the luma pitch in bytes. Interleaved chroma uses the same pitch and planar chroma
    // half of it, so planar images need an even pitch.
    int w, h, pitch;
    bool planar;
    std::vector<uint8_t> buf;
    // Chroma follows the luma rows without a gap. The raw NV12 and I420 members receive only the
    // luma pointer, so this layout is part of what they are tested against.
    size_t u_off() const { return size_t(h) * pitch; }
    // The product is formed before the shift: h = 4 and pitch = 8 give U at 32 and V at 32 + 8 =
    // 40. With an odd height the quarter is not a whole number of rows: 53 * 84 / 4 = 1113, while
    // 26 chroma rows of 42 end at 1092. The bilinear positions stop at luma row 51, so chroma row
    // 25 is the last one read.
    size_t v_off() const { return u_off() + (size_t(h) * pitch >> 2); }
    int cpitch() const { return planar ? pitch >> 1 : pitch; }
    uint8_t* y() { return buf.data(); }
    uint8_t* u() { return buf.data() + u_off(); }
};

// Allocates one buffer for luma and chroma and fills it either with data from the seed or with the
// sentinel, in which case the seed has no effect.
Img420 make_420(int w, int h, int pitch, bool planar, uint32_t seed, bool random) {
    // The geometry is set first with an empty buffer, because the offsets used for the size below
    // are computed from it.
    Img420 img{w, h, pitch, planar, {}};
    // Bytes of one chroma plane, or of the interleaved plane. The row count is rounded up for odd
    // heights. A 4 x 2 NV21 image of pitch 4 has 8 luma bytes and one chroma row of 4, 12 in
    // total.
    const size_t crow = size_t((h + 1) / 2) * (planar ? pitch / 2 : pitch);
    const size_t size = planar ? img.v_off() + crow : img.u_off() + crow;
    img.buf = random ? random_high_bytes(size, seed) : std::vector<uint8_t>(size, kSentinel);
    return img;
}

// Luma bilinear; chroma row m of the destination from source chroma row sl(2m) >> 1, pair k from
// the used column 2k: bytes (i & ~1) and (i & ~1) + 1 of interleaved pairs, sample i >> 1 of
// planes.
std::vector<uint8_t> ref_420(const Img420& s, const Img420& d0) {
    // Copies the destination as it is before the resize, so this must run before the member under
    // test writes to it. Padding is then expected to stay the same.
    std::vector<uint8_t> e = d0.buf;
    const auto px = ref_positions(s.w, d0.w), py = ref_positions(s.h, d0.h);
    for (int r = 0; r < d0.h; ++r)
        for (int j = 0; j < d0.w; ++j)
            e[size_t(r) * d0.pitch + j] = ref_bilinear(
                [&](int row, int i) { return int32_t(s.buf[size_t(row) * s.pitch + i]); }, px[j],
                py[r]);
    // Destination chroma row m belongs to luma rows 2m and 2m + 1, and only the first of them
    // chooses the source row.
    for (int m = 0; m < d0.h / 2; ++m) {
        // For 52 rows shrunk to 26 the step is 2, so m = 3 looks at destination row 6, source row
        // 12 and source chroma row 6.
        const int sr = ref_index(py[2 * m]) / 2;
        for (int k = 0; k < d0.w / 2; ++k) {
            // The same column serves both layouts: i = 5 means sample 2 of each plane, or bytes 4
            // and 5 of the interleaved row.
            const int i = ref_index(px[2 * k]);
            if (s.planar) {
                const size_t so = size_t(sr) * s.cpitch() + i / 2;
                const size_t dof = size_t(m) * d0.cpitch() + k;
                e[d0.u_off() + dof] = s.buf[s.u_off() + so];
                e[d0.v_off() + dof] = s.buf[s.v_off() + so];
            } else {
                // The two bytes of a pair are copied in their stored order, so this branch is the
                // reference for NV12 and NV21 alike.
                const size_t so = s.u_off() + size_t(sr) * s.pitch + (i & ~1);
                const size_t dof = d0.u_off() + size_t(m) * d0.pitch + 2 * k;
                e[dof] = s.buf[so];
                e[dof + 1] = s.buf[so + 1];
            }
        }
    }
    return e;
}

// The descriptor only points into img.buf, so img must outlive it and its buffer must not be
// reallocated. img is taken by non-const reference because sources and destinations share this
// helper and the plane pointers are writable.
QimrImage nv21_desc(Img420& img) {
    // Zero-initialised, so the planes and pitches not set below are null and 0.
    QimrImage d{};
    d.u32PixelFormat = QIMR_PAF_NV21;
    d.i32Width = img.w;
    d.i32Height = img.h;
    d.ppu8Plane[0] = img.y();
    d.ppu8Plane[1] = img.u();
    d.pi32Pitch[0] = d.pi32Pitch[1] = img.pitch;
    return d;
}

enum class Kind { NV21, NV12, I420 };

// Runs one case through the member chosen by kind and compares the whole buffer, chroma and
// padding included, with ref_420.
void check_420(Kind kind, const Case& c, uint32_t seed) {
    const bool planar = kind == Kind::I420;
    // Even pitches (the I420 chroma pitch is half of it) with some padding.
    const int sp = (c.sw + 7) & ~1, dp = (c.dw + 5) & ~1;
    Img420 s = make_420(c.sw, c.sh, sp, planar, seed, true);
    Img420 d = make_420(c.dw, c.dh, dp, planar, 0, false);
    // Taken before the call, while d still holds only the sentinel that ref_420 copies.
    const auto expected = ref_420(s, d);
    std::vector<uint16_t> scratch(chroma_scratch(c.dw) / 2);
    const uint32_t bytes = chroma_scratch(c.dw);
    int32_t rc = -100;
    if (kind == Kind::NV21) {
        const QimrImage si = nv21_desc(s);
        QimrImage di = nv21_desc(d);
        rc = mcvResizeNV21Bilinear(scratch.data(), bytes, &si, &di);
    } else if (kind == Kind::NV12) {
        // The raw members get one pitch and the luma pointer of each image, and have to find
        // chroma from height times pitch as Img420 lays it out.
        rc = mcvResizeNV12Bilinear(scratch.data(), bytes, s.y(), c.sw, c.sh, sp, d.y(), c.dw, c.dh,
                                   dp);
    } else {
        rc = mcvResizeI420Bilinear(scratch.data(), bytes, s.y(), c.sw, c.sh, sp, d.y(), c.dw, c.dh,
                                   dp);
    }
    ASSERT_EQ(rc, 0) << name(c);
    EXPECT_EQ(d.buf, expected) << name(c);
}

TEST(ResizeBilinear, NV21MatchesReference) {
    uint32_t seed = 700;
    for (const auto& c : kCases) check_420(Kind::NV21, c, seed++);
}

TEST(ResizeBilinear, NV12MatchesReference) {
    uint32_t seed = 800;
    for (const auto& c : kCases) check_420(Kind::NV12, c, seed++);
}

TEST(ResizeBilinear, I420MatchesReference) {
    uint32_t seed = 900;
    for (const auto& c : kCases) check_420(Kind::I420, c, seed++);
}

// Nearest uses the same positions as bilinear but drops the fraction, so Y is a plain copy of the
// sample at the used column and row.
TEST(ResizeNearest, NV21MatchesReference) {
    uint32_t seed = 1000;
    for (const auto& c : kCases) {
        // These pitches may be odd, as with 64 + 3 = 67: interleaved chroma uses the full pitch
        // and nothing is halved.
        const int sp = c.sw + 3, dp = c.dw + 2;
        Img420 s = make_420(c.sw, c.sh, sp, false, seed++, true);
        Img420 d = make_420(c.dw, c.dh, dp, false, 0, false);
        std::vector<uint8_t> e = d.buf;
        const auto px = ref_positions(c.sw, c.dw), py = ref_positions(c.sh, c.dh);
        for (int r = 0; r < c.dh; ++r) {
            const int sl = ref_index(py[r]);
            for (int j = 0; j < c.dw; ++j)
                e[size_t(r) * dp + j] = s.buf[size_t(sl) * sp + ref_index(px[j])];
            // Chroma exists for every second luma row only, so odd destination rows contribute Y
            // alone.
            if (r % 2) continue;
            for (int k = 0; k < c.dw / 2; ++k) {
                // Row sl / 2 holds the chroma of luma row sl, and the cleared low bit moves to the
                // first byte of the pair, so V and U cannot change places at an odd column.
                const size_t so = s.u_off() + size_t(sl / 2) * sp + (ref_index(px[2 * k]) & ~1);
                const size_t dof = d.u_off() + size_t(r / 2) * dp + 2 * k;
                e[dof] = s.buf[so];
                e[dof + 1] = s.buf[so + 1];
            }
        }
        std::vector<uint16_t> scratch(chroma_scratch(c.dw) / 2);
        const QimrImage si = nv21_desc(s);
        QimrImage di = nv21_desc(d);
        ASSERT_EQ(mcvResizeNV21Nearest(scratch.data(), chroma_scratch(c.dw), &si, &di), 0);
        EXPECT_EQ(d.buf, e) << name(c);
    }
}

// ---- converting members ----

// YUYV to I422H (every row) and I420 (even rows): Y bilinear, U/V of the used column 2k's pair.
TEST(ResizeBilinear, YUYVToPlanesMatchesReference) {
    uint32_t seed = 1100;
    // The two members take the same arguments and differ in chroma height, so one loop body covers
    // both.
    for (const bool i420 : {false, true}) {
        for (const auto& c : kCases) {
            // The I420 member refuses source sides of 2 or less; the I422H member takes them, so
            // the 2 x 2 case still runs for it.
            if (i420 && (c.sw <= 2 || c.sh <= 2)) continue;
            const int sp = 2 * c.sw + 2, py_ = c.dw + 1, pc = c.dw / 2 + 3;
            // I420 keeps one chroma row for two luma rows, I422H one for each.
            const int crows = i420 ? (c.dh + 1) / 2 : c.dh;
            const auto src = random_high_bytes(size_t(sp) * c.sh, seed++);
            std::vector<uint8_t> y(size_t(py_) * c.dh, kSentinel), u(size_t(pc) * crows, kSentinel),
                v = u;
            auto ey = y, eu = u, ev = v;
            ref_interleaved(src.data(), c.sw, c.sh, sp, 2, 1, c.dw, c.dh, py_, ey);
            const auto px = ref_positions(c.sw, c.dw), pyv = ref_positions(c.sh, c.dh);
            // r stays a luma row in both layouts, so the source row is always looked up by luma
            // position. Only cr, the row written, is halved for I420.
            for (int r = 0; r < c.dh; r += i420 ? 2 : 1) {
                const int sl = ref_index(pyv[r]), cr = i420 ? r / 2 : r;
                for (int k = 0; k < c.dw / 2; ++k) {
                    const int off = 4 * (ref_index(px[2 * k]) / 2) + 1;
                    eu[size_t(cr) * pc + k] = src[size_t(sl) * sp + off];
                    ev[size_t(cr) * pc + k] = src[size_t(sl) * sp + off + 2];
                }
            }
            std::vector<uint16_t> scratch(chroma_scratch(c.dw) / 2);
            // Works because both functions have exactly the same signature, so the conditional
            // yields a single pointer type.
            auto fn = i420 ? mcvResizeYUYVToI420BilinearY : mcvResizeYUYVToI422HBilinearY;
            ASSERT_EQ(fn(scratch.data(), chroma_scratch(c.dw), src.data(), c.sw, c.sh, sp, y.data(),
                         u.data(), v.data(), c.dw, c.dh, py_, pc, pc),
                      0);
            EXPECT_EQ(y, ey) << name(c);
            EXPECT_EQ(u, eu) << name(c);
            EXPECT_EQ(v, ev) << name(c);
        }
    }
}

TEST(ResizeBilinear, YUYVToI420WritesChromaOnEvenRowsOnly) {
    // 8 x 4 pixels of two bytes, so a pitch of 16. Shrinking to 4 x 4 gives a column step of 2 and
    // a row step of 1.
    const auto src = random_high_bytes(8 * 2 * 4, 1200);
    // u and v have room for four chroma rows of two samples although I420 needs two, so a member
    // that wrote chroma on each luma row would hit the sentinel in the second half.
    std::vector<uint8_t> y(16, kSentinel), u(2 * 4, kSentinel), v(2 * 4, kSentinel);
    std::vector<uint16_t> scratch(chroma_scratch(4) / 2);
    ASSERT_EQ(mcvResizeYUYVToI420BilinearY(scratch.data(), chroma_scratch(4), src.data(), 8, 4, 16,
                                           y.data(), u.data(), v.data(), 4, 4, 4, 2, 2),
              0);
    // Two chroma rows of two samples; the rows behind them stay untouched.
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(u[i], kSentinel);
        EXPECT_EQ(v[i], kSentinel);
    }
    // Rows 0 and 2 of the destination use source rows 0 and 2: their U bytes.
    EXPECT_EQ(u[0], src[1]);
    EXPECT_EQ(u[2], src[2 * 16 + 1]);
    // Sample 3 is row 1, pair 1. Destination column 2 uses source column 4, whose pair starts at
    // byte 8 with V three bytes in, and the source row is 2.
    EXPECT_EQ(v[3], src[2 * 16 + 8 + 3]);
}

// Changes only the argument order: wrap_plane takes the pitch before the pointer, while the
// callers here pass the pointer first.
QimrImage packed_desc(uint32_t fmt, int w, int h, uint8_t* p, int pitch) {
    return zvt_test::wrap_plane(fmt, w, h, pitch, p);
}

// Luma goes in plane 0 and interleaved chroma in plane 1, each with its own pitch. The chroma
// plane has as many rows as luma.
QimrImage lpi422h_desc(int w, int h, uint8_t* y, int py_, uint8_t* c, int pc) {
    QimrImage d = packed_desc(QIMR_PAF_LPI422H, w, h, y, py_);
    d.ppu8Plane[1] = c;
    d.pi32Pitch[1] = pc;
    return d;
}

TEST(ResizeBilinear, YUYVToLPI422HMatchesReference) {
    uint32_t seed = 1300;
    for (const auto& c : kCases) {
        const int sp = 2 * c.sw, py_ = c.dw + 3, pc = c.dw + 1;
        const auto src = random_high_bytes(size_t(sp) * c.sh, seed++);
        std::vector<uint8_t> y(size_t(py_) * c.dh, kSentinel), ch(size_t(pc) * c.dh, kSentinel);
        auto ey = y, ec = ch;
        ref_interleaved(src.data(), c.sw, c.sh, sp, 2, 1, c.dw, c.dh, py_, ey);
        // The chroma rule is the same as for YUYV output, so the expected YUYV image is built
        // first, without padding, and its U and V bytes are then moved together: 4k + 1 to 2k and
        // 4k + 3 to 2k + 1.
        const auto yuyv = ref_yuyv(src, sp, c, 2 * c.dw);
        for (int r = 0; r < c.dh; ++r)
            for (int k = 0; k < c.dw / 2; ++k) {
                ec[size_t(r) * pc + 2 * k] = yuyv[size_t(r) * 2 * c.dw + 4 * k + 1];
                ec[size_t(r) * pc + 2 * k + 1] = yuyv[size_t(r) * 2 * c.dw + 4 * k + 3];
            }
        // The descriptor has no const plane pointer, so the constness of src is cast away to fill
        // it. The member receives this descriptor as const and should only read through it.
        const QimrImage si = packed_desc(QIMR_PAF_YUYV, c.sw, c.sh, const_cast<uint8_t*>(src.data()), sp);
        QimrImage di = lpi422h_desc(c.dw, c.dh, y.data(), py_, ch.data(), pc);
        // 5 values of 16 bits per column, equal to the 10 bytes per column passed below.
        std::vector<uint16_t> scratch(5 * c.dw);
        ASSERT_EQ(mcvResizeYUYVToLPI422HBilinear(scratch.data(), 10 * c.dw, &si, &di), 0);
        EXPECT_EQ(y, ey) << name(c);
        EXPECT_EQ(ch, ec) << name(c);
    }
}

// One side is wrong at a time: first a YVYU source with a proper destination, then a YUYV source
// with an NV21 destination. The 40 bytes of scratch are enough for 4 columns, so the format is the
// only reason left to refuse.
TEST(ResizeBilinear, YUYVToLPI422HRefusesOtherFormats) {
    std::vector<uint8_t> src(8 * 4, 1), y(16, kSentinel), ch(16, kSentinel);
    std::vector<uint16_t> scratch(20);
    QimrImage si = packed_desc(QIMR_PAF_YVYU, 4, 4, src.data(), 8);
    QimrImage di = lpi422h_desc(4, 4, y.data(), 4, ch.data(), 4);
    EXPECT_EQ(mcvResizeYUYVToLPI422HBilinear(scratch.data(), 40, &si, &di), MCV_ERR_PARAM);
    si.u32PixelFormat = QIMR_PAF_YUYV;
    di.u32PixelFormat = QIMR_PAF_NV21;
    EXPECT_EQ(mcvResizeYUYVToLPI422HBilinear(scratch.data(), 40, &si, &di), MCV_ERR_PARAM);
    EXPECT_EQ(y, std::vector<uint8_t>(16, kSentinel));
    EXPECT_EQ(ch, std::vector<uint8_t>(16, kSentinel));
}

// NV21 to LPI422H: every row gets chroma from source chroma row sl >> 1, each pair swapped.
TEST(ResizeBilinear, NV21ToLPI422HSwapsPairs) {
    uint32_t seed = 1400;
    for (const auto& c : kCases) {
        // Three different pitches, so that mixing up source, luma and chroma rows shows.
        const int sp = c.sw + 1, py_ = c.dw + 2, pc = c.dw + 4;
        Img420 s = make_420(c.sw, c.sh, sp, false, seed++, true);
        std::vector<uint8_t> y(size_t(py_) * c.dh, kSentinel), ch(size_t(pc) * c.dh, kSentinel);
        auto ey = y, ec = ch;
        ref_interleaved(s.y(), c.sw, c.sh, sp, 1, 1, c.dw, c.dh, py_, ey);
        const auto px = ref_positions(c.sw, c.dw), pyv = ref_positions(c.sh, c.dh);
        for (int r = 0; r < c.dh; ++r)
            for (int k = 0; k < c.dw / 2; ++k) {
                // The destination has chroma on each row while the source has it on every second
                // one, so neighbouring output rows can read the same source chroma row.
                const size_t so =
                    s.u_off() + size_t(ref_index(pyv[r]) / 2) * sp + (ref_index(px[2 * k]) & ~1);
                // NV21 stores V before U and LPI422H U before V, so the second source byte goes
                // first.
                ec[size_t(r) * pc + 2 * k] = s.buf[so + 1];
                ec[size_t(r) * pc + 2 * k + 1] = s.buf[so];
            }
        const QimrImage si = nv21_desc(s);
        QimrImage di = lpi422h_desc(c.dw, c.dh, y.data(), py_, ch.data(), pc);
        std::vector<uint16_t> scratch(chroma_scratch(c.dw) / 2);
        ASSERT_EQ(mcvResizeNV21ToLPI422HBilinear(scratch.data(), chroma_scratch(c.dw), &si, &di), 0);
        EXPECT_EQ(y, ey) << name(c);
        EXPECT_EQ(ch, ec) << name(c);
    }
}

// Two planes to I420: chroma from nearest tables with rounded steps, clamped to the last sample.
void check_two_plane_to_i420(bool lpi, const Case& c, uint32_t seed) {
    // Runs one case through either two-plane member: lpi selects LPI422H, otherwise NV21. Luma is
    // checked by the common bilinear reference, chroma by a separate nearest rule worked out
    // below.
    const int spY = c.sw + 2, spC = c.sw + 4;
    // LPI422H carries a chroma row for each luma row, NV21 one for two.
    const int crowsIn = lpi ? c.sh : c.sh / 2;
    const auto sy = random_high_bytes(size_t(spY) * c.sh, seed);
    const auto sc = random_high_bytes(size_t(spC) * crowsIn, seed + 7);
    // U and V get different pitches so that swapping them is noticed.
    const int pY = c.dw + 1, pU = c.dw / 2 + 2, pV = c.dw / 2 + 5;
    std::vector<uint8_t> y(size_t(pY) * c.dh, kSentinel), u(size_t(pU) * (c.dh / 2), kSentinel),
        v(size_t(pV) * (c.dh / 2), kSentinel);
    auto ey = y, eu = u, ev = v;
    ref_interleaved(sy.data(), c.sw, c.sh, spY, 1, 1, c.dw, c.dh, pY, ey);
    const uint64_t half = c.sw / 2, n = c.dw / 2;
    // Adding half the divisor rounds the 16.16 step to nearest, since dw / 4 is half of n. For 93
    // to 62 columns, half = 46 and n = 31: 46 * 65536 / 31 is about 97246.97, so the step is 97247
    // where truncation would give 97246.
    const uint64_t stepC = (half * 65536 + c.dw / 4) / n;
    // The same rounding for rows. The step depends on the chroma rows the source really has, so it
    // is about twice as large for LPI422H as for NV21.
    const uint64_t stepR = (uint64_t(crowsIn) * 65536 + c.dh / 4) / (c.dh / 2);
    for (int m = 0; m < c.dh / 2; ++m) {
        // Chroma positions are computed afresh as m * stepR instead of being accumulated and set
        // back like the luma ones. The limit here is the last row itself, not the one before it,
        // because no second row is blended in.
        const uint64_t row = std::min<uint64_t>((m * stepR) / 65536, crowsIn - 1);
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t e = std::min<uint64_t>((k * stepC) / 65536, half - 1);
            const uint8_t b0 = sc[row * spC + 2 * e], b1 = sc[row * spC + 2 * e + 1];
            // LPI422H has U first and NV21 V first, so the two bytes change roles with the layout.
            eu[size_t(m) * pU + k] = lpi ? b0 : b1;
            ev[size_t(m) * pV + k] = lpi ? b1 : b0;
        }
    }
    std::vector<uint16_t> scratch(chroma_scratch(c.dw) / 2);
    // The LPI422H member needs just 8 bytes per column, against 9 for NV21 at the even widths used
    // here. The vector is sized for the larger need, but only the minimum is announced.
    const uint32_t bytes = lpi ? 8 * c.dw : chroma_scratch(c.dw);
    auto fn = lpi ? mcvResizeLPI422HToI420Bilinear : mcvResizeNV21ToI420Bilinear;
    ASSERT_EQ(fn(scratch.data(), bytes, sy.data(), spY, sc.data(), spC, c.sw, c.sh, y.data(), pY,
                 u.data(), pU, v.data(), pV, c.dw, c.dh),
              0)
        << name(c);
    EXPECT_EQ(y, ey) << name(c);
    EXPECT_EQ(u, eu) << name(c);
    EXPECT_EQ(v, ev) << name(c);
}

// Cases with a source side of 2 or less are left out, because both two-plane members refuse them.
TEST(ResizeBilinear, NV21ToI420MatchesReference) {
    uint32_t seed = 1500;
    for (const auto& c : kCases)
        if (c.sw > 2 && c.sh > 2) check_two_plane_to_i420(false, c, seed++);
}

TEST(ResizeBilinear, LPI422HToI420MatchesReference) {
    uint32_t seed = 1600;
    for (const auto& c : kCases)
        if (c.sw > 2 && c.sh > 2) check_two_plane_to_i420(true, c, seed++);
}

// ---- regions ----

TEST(ResizeRegion, RGBA8888RegionsMatchReference) {
    // Odd source sides and 8 bytes of row padding, so region offsets have to be formed with the
    // pitch and not with the width.
    const int sw = 61, sh = 47, sp = 4 * sw + 8;
    const auto src = random_high_bytes(size_t(sp) * sh, 1700);
    struct R {
        int left, top, rw, rh, dw, dh;
    };
    // The whole image, an enlarged inner region, one that ends exactly at the right and bottom
    // edges (21 + 40 = 61, 17 + 30 = 47), and a 3 x 3 corner, the smallest source the bilinear
    // member takes.
    const R regions[] = {{0, 0, 61, 47, 30, 20}, {5, 7, 40, 30, 80, 61}, {21, 17, 40, 30, 13, 9},
                         {58, 44, 3, 3, 7, 5}};
    for (const R& g : regions) {
        const int dp = 4 * g.dw + 4;
        // The expected result is that of an image starting at this pixel with the full source
        // pitch. Positions are therefore clamped to the region's own last columns and rows, and
        // pixels beside the region must not be blended in.
        const uint8_t* origin = src.data() + size_t(g.top) * sp + 4 * g.left;
        // Bilinear over the region.
        std::vector<uint8_t> dst(size_t(dp) * g.dh, kSentinel), e = dst;
        ref_interleaved(origin, g.rw, g.rh, sp, 4, 4, g.dw, g.dh, dp, e);
        // Room for the bilinear minimum of 20 bytes per column. The nearest call further down
        // reuses it and announces only 2 bytes per column, one 16-bit value.
        std::vector<uint16_t> scratch(10 * g.dw);
        ASSERT_EQ(mcvResizeRGBA8888BilinearFromRegion(scratch.data(), 20 * g.dw, src.data(), sw, sh,
                                                      sp, dst.data(), g.dw, g.dh, dp, g.left,
                                                      g.top, g.rw, g.rh),
                  0);
        EXPECT_EQ(dst, e);
        // Nearest over the region.
        std::vector<uint8_t> nd(size_t(dp) * g.dh, kSentinel), ne = nd;
        // Computed from the region's sides, not from the source's, as in the bilinear reference.
        const auto px = ref_positions(g.rw, g.dw), py = ref_positions(g.rh, g.dh);
        for (int r = 0; r < g.dh; ++r)
            for (int j = 0; j < g.dw; ++j)
                for (int b = 0; b < 4; ++b)
                    ne[size_t(r) * dp + 4 * j + b] =
                        origin[size_t(ref_index(py[r])) * sp + 4 * ref_index(px[j]) + b];
        ASSERT_EQ(mcvResizeRGBA8888NearestFromRegion(scratch.data(), 2 * g.dw, src.data(), sw, sh,
                                                     sp, nd.data(), g.dw, g.dh, dp, g.left, g.top,
                                                     g.rw, g.rh),
                  0);
        EXPECT_EQ(nd, ne);
    }
}

TEST(ResizeRegion, RegionOutsideTheSourceIsRefused) {
    // A 10 x 8 source and a 4 x 4 destination, both without padding. The 128 bytes of scratch
    // passed below cover the bilinear minimum of 80, so only the region can cause a refusal.
    std::vector<uint8_t> src(4 * 10 * 8, 9), dst(4 * 4 * 4, kSentinel);
    std::vector<uint16_t> scratch(64);
    struct R {
        int left, top, rw, rh;
        int32_t rc;
    };
    // Pairs on both sides of each limit: 6 + 4 = 10 still fits the width and 7 + 4 = 11 does not;
    // 4 + 4 = 8 fits the height and 5 + 4 = 9 does not. In the last entry left + width is above
    // the 32-bit signed maximum, so a check that trusted a wrapped sum could accept it.
    const R cases[] = {{6, 0, 4, 4, 0},  {7, 0, 4, 4, MCV_ERR_PARAM}, {0, 4, 4, 4, 0},
                       {0, 5, 4, 4, MCV_ERR_PARAM}, {-1, 0, 4, 4, MCV_ERR_PARAM},
                       {0, -1, 4, 4, MCV_ERR_PARAM}, {0x7FFFFFF0, 0, 100, 4, MCV_ERR_PARAM}};
    for (const R& c : cases) {
        for (const bool nearest : {true, false}) {
            // A fresh copy for each call, so the output of an accepted region cannot hide a write
            // made by a refused one.
            std::vector<uint8_t> d = dst;
            const int32_t rc =
                nearest ? mcvResizeRGBA8888NearestFromRegion(scratch.data(), 128, src.data(), 10, 8,
                                                             40, d.data(), 4, 4, 16, c.left, c.top,
                                                             c.rw, c.rh)
                        : mcvResizeRGBA8888BilinearFromRegion(scratch.data(), 128, src.data(), 10, 8,
                                                              40, d.data(), 4, 4, 16, c.left, c.top,
                                                              c.rw, c.rh);
            EXPECT_EQ(rc, c.rc) << c.left << "," << c.top << " nearest " << nearest;
            if (c.rc != 0) {
                EXPECT_EQ(d, dst);
            }
        }
    }
}

// ---- exact values that show the scheme ----

std::vector<uint8_t> grey(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    // Helper for the small hand-computed cases: no row padding, and the exact scratch minimum of 8
    // bytes per column.
    std::vector<uint8_t> dst(size_t(dw) * dh, kSentinel);
    std::vector<uint16_t> scratch(4 * dw);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a vector. After a failure the caller compares whatever dst holds.
    EXPECT_EQ(mcvResizeSingleComponentBilinear(scratch.data(), 8 * dw, src.data(), sw, sh, sw,
                                               dst.data(), dw, dh, dw),
              0);
    return dst;
}

TEST(ResizeBilinear, SameSizeRepeatsTheSecondToLastColumnAndRow) {
    // 4 x 3, value 10*row + col.
    std::vector<uint8_t> src;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) src.push_back(uint8_t(10 * r + c));
    // At a step of 1 the columns used are 0, 1, 2 and then 3, which equals n - 1 and is set back
    // to 2. The rows are 0, 1 and again 1, so source row 2 and source column 3 do not appear in
    // the output.
    const std::vector<uint8_t> want = {0, 1, 2, 2, 10, 11, 12, 12, 10, 11, 12, 12};
    EXPECT_EQ(grey(src, 4, 3, 4, 3), want);
}

TEST(ResizeBilinear, HalvingPicksEvenSamplesWithoutAveraging) {
    // The step is exactly 2, so the fractions are 0 and the left sample has the full weight of
    // 256. Columns 0, 2, 4 and 6 come out as they are. Both source rows are equal, which leaves
    // only the horizontal rule to look at.
    const std::vector<uint8_t> src = {0, 50, 100, 150, 200, 250, 7, 9, 0, 50, 100, 150, 200, 250, 7, 9};
    EXPECT_EQ(grey(src, 8, 2, 4, 1), (std::vector<uint8_t>{0, 100, 200, 7}));
}

TEST(ResizeBilinear, DoublingAlternatesSamplesAndMeans) {
    // The clamp changes the running position itself: when it reaches 2 it becomes 1, and the next
    // step of .5 continues from there to 1.5. Clamping each position separately would give a
    // different end of the row.
    const std::vector<uint8_t> src = {0, 100, 200, 0, 100, 200};  // 3 x 2
    // Positions 0, .5, 1, 1.5, then clamped to 1, 1.5: the last three are mean, sample n-2, mean.
    EXPECT_EQ(grey(src, 3, 2, 6, 1), (std::vector<uint8_t>{0, 50, 100, 150, 100, 150}));
}

TEST(ResizeBilinear, BlendTruncates) {
    // Half-way positions give 100 * 128 + 101 * 128 = 25728. Times 256 and shifted right by 16
    // this is 100.5, which is cut to 100; rounding would give 101. The position that reaches 1 is
    // set back to 0, so the pattern repeats.
    const std::vector<uint8_t> src = {100, 101, 100, 101};  // 2 x 2
    EXPECT_EQ(grey(src, 2, 2, 4, 1), (std::vector<uint8_t>{100, 100, 100, 100}));
}

TEST(ResizeBilinear, NV21KeepsPairOrder) {
    Img420 s = make_420(4, 2, 4, false, 0, true);
    for (int i = 0; i < 4; ++i) s.buf[s.u_off() + i] = uint8_t(200 + i);  // V0 U0 V1 U1
    Img420 d = make_420(4, 2, 4, false, 0, false);
    // At equal width the pairs use columns 0 and 2, so both are copied unchanged. Chroma starts at
    // byte 8 after 4 x 2 luma bytes, and 36 bytes is the scratch minimum for 4 columns.
    QimrImage si = nv21_desc(s), di = nv21_desc(d);
    std::vector<uint16_t> scratch(20);
    ASSERT_EQ(mcvResizeNV21Bilinear(scratch.data(), 36, &si, &di), 0);
    EXPECT_EQ(std::vector<uint8_t>(d.buf.begin() + 8, d.buf.end()),
              (std::vector<uint8_t>{200, 201, 202, 203}));
}

// Sides at the top of the range: 16.16 positions of a 32767-pixel side stay inside 32 bits.
TEST(ResizeBilinear, LargestSidesDoNotOverflow) {
    // The largest side accepted. 32767 << 16 is 2147418112, just under the signed 32-bit maximum
    // of 2147483647; with one destination column this is also the step.
    const int n = 32767;
    std::vector<uint8_t> row(size_t(n) * 2);
    // Two identical rows, since a source side must be at least 2. The values wrap modulo 256.
    for (int i = 0; i < n; ++i) row[i] = row[n + i] = uint8_t(i);
    for (int dw : {1, 2, 3, 7}) {
        const auto got = grey(row, n, 2, dw, 1);
        std::vector<uint8_t> want(dw, kSentinel);
        ref_interleaved(row.data(), n, 2, n, 1, 1, dw, 1, dw, want);
        EXPECT_EQ(got, want) << dw;
    }
    // The same 65534 bytes are read again as an image 2 wide and 32767 tall, which puts the large
    // side on the row axis.
    const auto col = grey(row, 2, n, 1, 5);
    std::vector<uint8_t> want(5, kSentinel);
    ref_interleaved(row.data(), 2, n, 2, 1, 1, 1, 5, 1, want);
    EXPECT_EQ(col, want);
}

// ---- refusals: -1 for null buffers, -2 for sizes and scratch; nothing written ----

// Every raw single-buffer member, with its minimum scratch per destination column.
struct RawMember {
    // The name appears in failure messages and also selects the formula in min_scratch, so the two
    // have to be changed together.
    const char* name;
    // Arguments in order: scratch, its size in bytes, source with width, height and pitch, then
    // destination with width, height and pitch.
    int32_t (*fn)(uint16_t*, uint32_t, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t,
                  int32_t, int32_t);
    // Bytes per pixel of the luma or packed rows, used by the tests to form pitches without
    // padding.
    int bpp;
    bool chroma420;    // buffer holds 4:2:0 chroma, even destination height needed
    bool above_two;    // refuses sides of 2 or less
};

const RawMember kRaw[] = {
    {"single", mcvResizeSingleComponentBilinear, 1, false, false},
    {"yuyv", mcvResizeYUYVToYUYVBilinear, 2, false, false},
    {"yuyv_y", mcvResizeYUYVToYBilinear, 2, false, false},
    {"nv12", mcvResizeNV12Bilinear, 1, true, false},
    {"i420", mcvResizeI420Bilinear, 1, true, false},
    {"rgb888", mcvResizeRGB888Bilinear, 3, false, false},
    {"rgba8888", mcvResizeRGBA8888Bilinear, 4, false, true},
};

// Minimum scratch in bytes for w destination columns. A name that is not listed falls through to
// the 4:2:0 formula, so a new table entry with another need must get its own line here.
uint32_t min_scratch(const RawMember& m, int w) {
    const std::string n = m.name;
    if (n == "single") return 8 * w;
    if (n == "yuyv" || n == "rgb888") return 16 * w;
    if (n == "yuyv_y") return 12 * w;
    if (n == "rgba8888") return 20 * w;
    return chroma_scratch(w);
}

TEST(ResizeChecks, ScratchBelowMinimumIsRefusedAndExactMinimumAccepted) {
    for (const RawMember& m : kRaw) {
        // An even and an odd width, so the minimum is checked where w / 2 is exact and where it is
        // not. The 4:2:0 members take part with the even one only.
        for (const int w : {6, 7}) {
            if (m.chroma420 && (w & 1)) continue;
            const int h = 4;
            const auto src = random_high_bytes(64 * 64, 5);
            std::vector<uint8_t> dst(64 * 16, kSentinel);
            // 400 bytes, well above the largest need here of 20 * 7 = 140, so the size argument
            // alone decides between refusal and success.
            std::vector<uint16_t> scratch(200);
            const uint32_t need = min_scratch(m, w);
            EXPECT_EQ(m.fn(scratch.data(), need - 1, src.data(), 9, 8, 9 * m.bpp, dst.data(), w, h,
                           w * m.bpp),
                      MCV_ERR_PARAM)
                << m.name;
            // Has to stand before the accepted call, which writes to the same dst.
            EXPECT_EQ(dst, std::vector<uint8_t>(64 * 16, kSentinel)) << m.name;
            EXPECT_EQ(m.fn(scratch.data(), need, src.data(), 9, 8, 9 * m.bpp, dst.data(), w, h,
                           w * m.bpp),
                      0)
                << m.name;
        }
    }
}

TEST(ResizeChecks, SidesOutsideTheRangeAreRefused) {
    struct Sides {
        int sw, sh, dw, dh;
    };
    // Zero, negative and 32768 on every side, a 1-pixel source side, odd heights where rows pair.
    const Sides bad[] = {{0, 8, 4, 4},     {8, 0, 4, 4},     {8, 8, 0, 4},     {8, 8, 4, 0},
                         {-8, 8, 4, 4},    {8, 8, -4, 4},    {1, 8, 4, 4},     {8, 1, 4, 4},
                         {32768, 8, 4, 4}, {8, 32768, 4, 4}, {8, 8, 32768, 4}, {8, 8, 4, 32768}};
    // 1 MiB of scratch. Even 32768 columns at 20 bytes each need only 655360 bytes, so a refusal
    // below comes from the sides and not from the scratch.
    std::vector<uint16_t> scratch(1 << 19);
    const auto src = random_high_bytes(64 * 64, 6);
    for (const RawMember& m : kRaw) {
        for (const Sides& s : bad) {
            std::vector<uint8_t> dst(256, kSentinel);
            // The buffers are far too small for the large sides in the table, so the test depends
            // on the member checking them before it touches any pixel.
            EXPECT_EQ(m.fn(scratch.data(), uint32_t(scratch.size() * 2), src.data(), s.sw, s.sh,
                           8, dst.data(), s.dw, s.dh, 8),
                      MCV_ERR_PARAM)
                << m.name << " " << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh;
            EXPECT_EQ(dst, std::vector<uint8_t>(256, kSentinel)) << m.name;
        }
        std::vector<uint8_t> dst(1024, kSentinel);
        // A destination height of 3 breaks the row pairs of the 4:2:0 members and is ordinary for
        // the others.
        const int32_t odd = m.fn(scratch.data(), uint32_t(scratch.size() * 2), src.data(), 8, 8,
                                 8 * m.bpp, dst.data(), 4, 3, 4 * m.bpp);
        EXPECT_EQ(odd, m.chroma420 ? MCV_ERR_PARAM : 0) << m.name;
        // A source width of 2 is the lower limit for most members, while the RGBA one needs at
        // least 3.
        const int32_t two = m.fn(scratch.data(), uint32_t(scratch.size() * 2), src.data(), 2, 8,
                                 2 * m.bpp, dst.data(), 4, 4, 4 * m.bpp);
        EXPECT_EQ(two, m.above_two ? MCV_ERR_PARAM : 0) << m.name;
    }
}

TEST(ResizeChecks, NullBuffersGiveMinusOne) {
    std::vector<uint16_t> scratch(200);
    std::vector<uint8_t> buf(512, 1);
    for (const RawMember& m : kRaw) {
        // Sizes and scratch are valid for each entry in these three calls, so the null pointer is
        // the only thing wrong. One buffer can serve as source and destination because no pixels
        // are processed.
        EXPECT_EQ(m.fn(nullptr, 400, buf.data(), 8, 8, 32, buf.data(), 4, 4, 16), MCV_ERR_NULL);
        EXPECT_EQ(m.fn(scratch.data(), 400, nullptr, 8, 8, 32, buf.data(), 4, 4, 16), MCV_ERR_NULL);
        EXPECT_EQ(m.fn(scratch.data(), 400, buf.data(), 8, 8, 32, nullptr, 4, 4, 16), MCV_ERR_NULL);
        // The null check comes before the size checks.
        EXPECT_EQ(m.fn(nullptr, 0, buf.data(), 0, 0, 0, buf.data(), 0, 0, 0), MCV_ERR_NULL);
    }
}

// The descriptor members: null chroma planes are refused (they would be read or written).
TEST(ResizeChecks, NV21MembersRefuseNullPlanesAndOddHeights) {
    Img420 s = make_420(8, 8, 8, false, 3, true);
    Img420 d = make_420(4, 4, 4, false, 0, false);
    std::vector<uint16_t> scratch(64);
    using Fn = int32_t (*)(uint16_t*, uint32_t, const QimrImage*, QimrImage*);
    // The casts give the three list entries one type, which the braced list needs. The descriptors
    // are tagged NV21 even for the LPI422H member, so the null result is expected ahead of any
    // complaint about the format.
    for (Fn fn : {Fn(mcvResizeNV21Bilinear), Fn(mcvResizeNV21Nearest),
                  Fn(mcvResizeNV21ToLPI422HBilinear)}) {
        QimrImage si = nv21_desc(s), di = nv21_desc(d);
        EXPECT_EQ(fn(scratch.data(), 128, nullptr, &di), MCV_ERR_NULL);
        EXPECT_EQ(fn(scratch.data(), 128, &si, nullptr), MCV_ERR_NULL);
        EXPECT_EQ(fn(nullptr, 128, &si, &di), MCV_ERR_NULL);
        for (int which = 0; which < 4; ++which) {
            // Fresh copies, so that exactly one plane is null per round: 0 and 1 are the source's
            // luma and chroma, 2 and 3 the destination's.
            QimrImage a = si, b = di;
            (which < 2 ? a : b).ppu8Plane[which % 2] = nullptr;
            EXPECT_EQ(fn(scratch.data(), 128, &a, &b), MCV_ERR_NULL) << which;
        }
        // A newly made sentinel image stands for the untouched state of d.
        EXPECT_EQ(d.buf, make_420(4, 4, 4, false, 0, false).buf);
    }
    // Rows are produced in pairs: an odd destination height is refused by the 4:2:0 members.
    QimrImage si = nv21_desc(s), di = nv21_desc(d);
    di.i32Height = 3;
    EXPECT_EQ(mcvResizeNV21Bilinear(scratch.data(), 128, &si, &di), MCV_ERR_PARAM);
    EXPECT_EQ(mcvResizeNV21Nearest(scratch.data(), 128, &si, &di), MCV_ERR_PARAM);
    EXPECT_EQ(d.buf, make_420(4, 4, 4, false, 0, false).buf);
    // Scratch one byte short.
    di.i32Height = 4;
    // 35 bytes where 4 columns need 36. The height was set back to 4 first, since an odd height
    // would be refused with the same code and hide what is tested.
    EXPECT_EQ(mcvResizeNV21Bilinear(scratch.data(), chroma_scratch(4) - 1, &si, &di), MCV_ERR_PARAM);
    EXPECT_EQ(mcvResizeNV21Nearest(scratch.data(), chroma_scratch(4) - 1, &si, &di), MCV_ERR_PARAM);
    EXPECT_EQ(d.buf, make_420(4, 4, 4, false, 0, false).buf);
    // A source side of 1 is refused (the clamp would read row -1).
    si.i32Height = 1;
    EXPECT_EQ(mcvResizeNV21Bilinear(scratch.data(), 128, &si, &di), MCV_ERR_PARAM);
}

TEST(ResizeChecks, ThreePlaneMembersRefuseNullsSizesAndShortScratch) {
    std::vector<uint16_t> scratch(256);
    std::vector<uint8_t> src(32 * 32, 7), y(256, kSentinel), u(256, kSentinel), v(256, kSentinel);
    const std::vector<uint8_t> clean(256, kSentinel);
    // 72 bytes for 8 columns: enough for each member tested here, so the calls that pass it fail
    // for another reason.
    const uint32_t ok = chroma_scratch(8);
    // Two-plane members: null source chroma (read) is refused too.
    using TwoFn = decltype(&mcvResizeNV21ToI420Bilinear);
    for (TwoFn fn : {&mcvResizeNV21ToI420Bilinear, &mcvResizeLPI422HToI420Bilinear}) {
        EXPECT_EQ(fn(scratch.data(), ok, src.data(), 16, nullptr, 16, 16, 16, y.data(), 8, u.data(),
                     4, v.data(), 4, 8, 8),
                  MCV_ERR_NULL);
        EXPECT_EQ(fn(scratch.data(), ok, src.data(), 16, src.data(), 16, 16, 16, y.data(), 8,
                     nullptr, 4, v.data(), 4, 8, 8),
                  MCV_ERR_NULL);
        // A source height of 2 is refused by both members; the next call does the same with a
        // destination height of 2.
        EXPECT_EQ(fn(scratch.data(), ok, src.data(), 16, src.data(), 16, 16, 2, y.data(), 8,
                     u.data(), 4, v.data(), 4, 8, 8),
                  MCV_ERR_PARAM);
        EXPECT_EQ(fn(scratch.data(), ok, src.data(), 16, src.data(), 16, 16, 16, y.data(), 8,
                     u.data(), 4, v.data(), 4, 8, 2),
                  MCV_ERR_PARAM);
        // 63 bytes is one below the LPI422H minimum of 8 per column, and so also below the 72 of
        // the NV21 member.
        EXPECT_EQ(fn(scratch.data(), 8 * 8 - 1, src.data(), 16, src.data(), 16, 16, 16, y.data(), 8,
                     u.data(), 4, v.data(), 4, 8, 8),
                  MCV_ERR_PARAM);
    }
    using YFn = decltype(&mcvResizeYUYVToI420BilinearY);
    // These members take sizes and pitches in another order than the two-plane ones: destination
    // width and height come before the Y, U and V pitches.
    for (YFn fn : {&mcvResizeYUYVToI420BilinearY, &mcvResizeYUYVToI422HBilinearY}) {
        EXPECT_EQ(fn(scratch.data(), ok, src.data(), 8, 8, 16, y.data(), u.data(), nullptr, 8, 8, 8,
                     4, 4),
                  MCV_ERR_NULL);
        EXPECT_EQ(fn(scratch.data(), ok - 1, src.data(), 8, 8, 16, y.data(), u.data(), v.data(), 8,
                     8, 8, 4, 4),
                  MCV_ERR_PARAM);
        EXPECT_EQ(fn(scratch.data(), ok, src.data(), 8, 8, 16, y.data(), u.data(), v.data(), 8, 0,
                     8, 4, 4),
                  MCV_ERR_PARAM);
    }
    // Only the I420 member refuses sides of 2.
    EXPECT_EQ(mcvResizeYUYVToI420BilinearY(scratch.data(), ok, src.data(), 8, 2, 16, y.data(),
                                           u.data(), v.data(), 8, 8, 8, 4, 4),
              MCV_ERR_PARAM);
    // Checked before the last call, because that one is accepted and writes to the same three
    // planes.
    EXPECT_EQ(y, clean);
    EXPECT_EQ(u, clean);
    EXPECT_EQ(v, clean);
    EXPECT_EQ(mcvResizeYUYVToI422HBilinearY(scratch.data(), ok, src.data(), 8, 2, 16, y.data(),
                                            u.data(), v.data(), 8, 8, 8, 4, 4),
              0);
}

}  // namespace
