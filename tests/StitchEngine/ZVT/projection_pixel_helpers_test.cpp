// Projection pixel helpers: the tone table before the offset, the two NV12 line warps' coverage
// rules and exact pixel counts, and the grid-offset expansion at the grid's and the line's ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zvt_projection.h"

namespace {

// A small NV12 frame whose luma is a known ramp.
struct Nv12 {
    // The pitch is four bytes wider than the width, so a warp that steps rows by width instead of
    // pitch reads the wrong pixels. The constructor sizes the planes from `pitch`, so it must stay
    // declared before them. `img` holds raw pointers into the two vectors, so a copy of this
    // struct would still point at the original's pixels.
    int32_t w, h, pitch;
    std::vector<uint8_t> luma, chroma;
    QimrImage img{};
    Nv12(int32_t w_, int32_t h_) : w(w_), h(h_), pitch(w_ + 4), luma(size_t(pitch) * h_), chroma(size_t(pitch) * (h_ / 2)) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) luma[size_t(y) * pitch + x] = uint8_t(7 * x + 3 * y);
        // Chroma bytes count up from 100 and wrap at 256. In the small frames whose chroma is
        // checked no value repeats, so a matching byte shows exactly which pair was copied.
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = uint8_t(100 + i);
        img.u32PixelFormat = QIMR_PAF_NV12;
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = luma.data();
        img.ppu8Plane[1] = chroma.data();
        img.pi32Pitch[0] = img.pi32Pitch[1] = pitch;
    }
    int32_t at(int32_t x, int32_t y) const { return luma[size_t(y) * pitch + x]; }
};

using SampleFn = void (*)(int32_t*, uint8_t**, const QimrImage*, int32_t, int32_t, int32_t, int32_t, const int16_t*,
                          int32_t, int32_t, const uint8_t*);

// An inverting table makes the order of operations visible. Here the bilinear value is 26, so
// table first gives 229 + 5 = 234, while offset first would give 255 - 31 = 224. Both the Vert and
// the Horz sampler must meet the same expectations.
TEST(SampleLumaLut, ToneTableFirstThenOffsetClamped) {
    Nv12 f(16, 8);
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = uint8_t(255 - i);
    const int16_t offsets[] = {0, 5, -300, 300};
    for (SampleFn fn : {PMMSampleLumaLutVert, PMMSampleLumaLutHorz}) {
        // (2.25, 3.5) in Q12: 8-bit weights fx = 64, fy = 128.
        const int32_t sx = 2 * 4096 + 1024, sy = 3 * 4096 + 2048;
        const int32_t p00 = f.at(2, 3), p01 = f.at(3, 3), p10 = f.at(2, 4), p11 = f.at(3, 4);
        // The weights of each axis sum to 256, so the product carries 16 fraction bits: 13440 *
        // 128 >> 16 = 26, truncated from 26.25.
        const int32_t bil = (128 * (192 * p00 + 64 * p01) + 128 * (192 * p10 + 64 * p11)) >> 16;
        int32_t v = -1;
        uint8_t* c = nullptr;
        fn(&v, &c, &f.img, sx, sy, 2, 3, offsets, 1, 12345, table.data());
        EXPECT_EQ(v, 255 - bil + 5);
        // Chroma is half height and stored in pairs, so luma position (2, 3) maps to chroma row 3
        // >> 1 = 1 and to column 2, already even.
        EXPECT_EQ(c, f.chroma.data() + 1 * f.pitch + 2);
        // Index 2 selects -300, and 229 - 300 is clamped to 0 rather than wrapping.
        fn(&v, &c, &f.img, sx, sy, 2, 3, offsets, 2, 0, table.data());
        EXPECT_EQ(v, 0) << "-300 gives 0 whatever the table holds";
        fn(&v, &c, &f.img, sx, sy, 2, 3, offsets, 3, 0, table.data());
        EXPECT_EQ(v, 255);
        fn(&v, &c, &f.img, 5 * 4096, 5 * 4096, 5, 5, offsets, 0, 0, nullptr);
        EXPECT_EQ(v, f.at(5, 5)) << "no table: identity";
        fn(&v, &c, &f.img, 5 * 4096, 5 * 4096, 5, 5, offsets, 0, 0, nullptr);
        // Odd luma column 5 rounds down to 4, the start of its pair, and row 5 halves to 2.
        EXPECT_EQ(c, f.chroma.data() + 2 * f.pitch + 4);
    }
}

// Bit i of mask row 0.
bool bit(const std::vector<uint8_t>& m, int32_t i) { return (m[size_t(i >> 3)] >> (i & 7)) & 1; }

TEST(LineWarpBounded, SkipsIntegerPartWidthMinusTwoAndWritesExactBilinear) {
    Nv12 f(12, 8);
    constexpr int32_t kShift = 8;
    // Pixels at x = 8.5, 9.5, 10.5 (integer parts W-4 .. W-2), y = 2.25.
    std::vector<uint8_t> luma(8, 0xEE), chroma(8, 0xEE), mask(4, 0);
    // The warp decides by destination address whether a pixel carries chroma, so the test moves
    // the pointer to an even address to fix which pixels do.
    uint8_t* dc = chroma.data() + (reinterpret_cast<uintptr_t>(chroma.data()) & 1);
    s_TransformImageROI_line_in_NV12_Mask(luma.data(), dc, 8 * 256 + 128, 2 * 256 + 64, f.luma.data(), f.chroma.data(),
                                          f.w, f.h, f.pitch, 256, 0, 3, kShift, 1, mask.data(), 0, 4, 5, -2);
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t x0 = 8 + i;
        // Rounding happens in steps: each row's horizontal blend is truncated before the vertical
        // blend. Pixel 0 has top 62 + (896 >> 8) = 65 and bottom 68, so the result is 65 - 2 +
        // (192 >> 8) = 63. The -2 is the last argument of the call.
        const int32_t top = f.at(x0, 2) + ((128 * (f.at(x0 + 1, 2) - f.at(x0, 2))) >> 8);
        const int32_t bottom = f.at(x0, 3) + ((128 * (f.at(x0 + 1, 3) - f.at(x0, 3))) >> 8);
        EXPECT_EQ(luma[size_t(i)], top - 2 + ((64 * (bottom - top)) >> 8));
        EXPECT_TRUE(bit(mask, 5 + i));
    }
    // Column 10 and its neighbour 11 both exist in a frame 12 wide, but the coverage rule stops
    // one column earlier, so the byte and its mask bit stay untouched.
    EXPECT_EQ(luma[2], 0xEE) << "integer part W-2 is skipped";
    EXPECT_FALSE(bit(mask, 7));
    // Chroma only at even addresses: pixel 0 copies pair at column 8 of chroma row 1.
    EXPECT_EQ(dc[0], f.chroma[size_t(f.pitch) + 8]);
    EXPECT_EQ(dc[1], f.chroma[size_t(f.pitch) + 9]);
    // Pixel 2 falls on an even address and would write its pair here, but it failed the coverage
    // test, so its chroma is skipped along with its luma.
    EXPECT_EQ(dc[2], 0xEE);
    // Negative positions are skipped by the same unsigned test.
    std::vector<uint8_t> l2(2, 0xEE), m2(1, 0);
    // A start of -256 with shift 8 is integer column -1, and a zero step keeps both pixels there.
    // The chroma pointer may be null because the chroma flag is 0.
    s_TransformImageROI_line_in_NV12_Mask(l2.data(), nullptr, -256, 0, f.luma.data(), f.chroma.data(), f.w, f.h, f.pitch,
                                          0, 0, 2, kShift, 0, m2.data(), 0, 1, 0, 0);
    EXPECT_EQ(l2[0], 0xEE);
    EXPECT_EQ(m2[0], 0);
}

// Unlike the bounded warp, this one receives no frame width or height, so the caller must keep
// each position and its right and lower neighbours inside the frame.
TEST(LineWarpFast, OddCountRendersExactlyCountPixels) {
    Nv12 f(16, 8);
    std::vector<uint8_t> luma(8, 0xEE), chromaBuf(10, 0xEE), mask(2, 0);
    // Both alignments of the buffer yield an even `dc` with at least one byte before it. The call
    // passes the odd address `dc + 1` to exercise the rounding down.
    uint8_t* dc = chromaBuf.data() + 2 - (reinterpret_cast<uintptr_t>(chromaBuf.data()) & 1);
    // Start at (2.5, 1.0), step (1.25, 0.25); mask bits from bit 6 of row 0 (crosses into byte 1).
    s_TransformImageROI_line_in_fast_NV12_Mask(luma.data(), dc + 1, 2 * 256 + 128, 256, f.luma.data(), f.chroma.data(),
                                               f.pitch, 320, 64, 3, 8, 1, mask.data(), 0, 2, 6, 0);
    for (int32_t i = 0; i < 3; ++i) {
        // The three positions are (2.5, 1.0), (3.75, 1.25) and (5.0, 1.5), all with their
        // neighbours inside the frame.
        const int32_t X = 2 * 256 + 128 + 320 * i, Y = 256 + 64 * i;
        const int32_t x0 = X >> 8, y0 = Y >> 8, fx = X & 255, fy = Y & 255;
        const int32_t top = f.at(x0, y0) + ((fx * (f.at(x0 + 1, y0) - f.at(x0, y0))) >> 8);
        const int32_t bottom = f.at(x0, y0 + 1) + ((fx * (f.at(x0 + 1, y0 + 1) - f.at(x0, y0 + 1))) >> 8);
        EXPECT_EQ(luma[size_t(i)], top + ((fy * (bottom - top)) >> 8)) << i;
        EXPECT_TRUE(bit(mask, 6 + i));
    }
    EXPECT_EQ(luma[3], 0xEE) << "no fourth luma byte";
    EXPECT_FALSE(bit(mask, 9)) << "no fourth mask bit";
    // Two chroma pairs (the pointer rounded down to even), from pixels 0 and 2.
    EXPECT_EQ(dc[0], f.chroma[size_t(0) * f.pitch + 2]);
    EXPECT_EQ(dc[1], f.chroma[size_t(0) * f.pitch + 3]);
    // Pixel 2 sits at 1280 >> 8 = 5, so its pair starts at column 4. Its row 1 halves to chroma
    // row 0, like that of pixel 0.
    const int32_t x2 = (2 * 256 + 128 + 640) >> 8;
    EXPECT_EQ(dc[2], f.chroma[size_t(x2 & ~1)]);
    EXPECT_EQ(dc[3], f.chroma[size_t(x2 & ~1) + 1]);
    EXPECT_EQ(dc[4], 0xEE);
}

// With shift 10 the line ends near (12.7, 4.4), well inside 32 x 16. The bounded warp therefore
// skips nothing, and the two must agree bit for bit.
TEST(LineWarpFast, EvenCountMatchesBoundedWarpInside) {
    Nv12 f(32, 16);
    std::vector<uint8_t> a(10, 0), b(10, 0), ma(4, 0), mb(4, 0);
    s_TransformImageROI_line_in_fast_NV12_Mask(a.data(), nullptr, 3000, 1500, f.luma.data(), f.chroma.data(), f.pitch,
                                               1111, 333, 10, 10, 0, ma.data(), 1, 2, 0, 7);
    s_TransformImageROI_line_in_NV12_Mask(b.data(), nullptr, 3000, 1500, f.luma.data(), f.chroma.data(), f.w, f.h,
                                          f.pitch, 1111, 333, 10, 10, 0, mb.data(), 1, 2, 0, 7);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ma, mb);
    // Mask row 1 with a stride of 2 starts at byte 2, and ten pixels from bit 0 fill that byte and
    // two bits of the next.
    EXPECT_EQ(ma[2], 0xFF);
    EXPECT_EQ(ma[3], 0x03);
}

// Grid of gw x gh on the heap at its exact size so a read past it is caught.
std::unique_ptr<int16_t[]> grid_of(const std::vector<int16_t>& v) {
    auto g = std::make_unique<int16_t[]>(v.size());
    for (size_t i = 0; i < v.size(); ++i) g[i] = v[i];
    return g;
}

// Reference: bilinear over the cell in doubles, truncated toward minus infinity like >> 2s.
int16_t expected_at(const std::vector<int16_t>& g, int32_t gw, int32_t a, int32_t b, int32_t i, int32_t t, int32_t s,
                    bool column) {
    const int32_t q = i >> s, fi = i - (q << s);
    // For a column the line picks the grid column and the index walks down its rows; for a row the
    // roles swap.
    auto G = [&](int32_t line, int32_t idx) { return column ? g[size_t(idx) * gw + line] : g[size_t(line) * gw + idx]; };
    const int64_t ea = (int64_t(G(a, q)) << s) + fi * (G(a, q + 1) - G(a, q));
    const int64_t eb = (int64_t(G(b, q)) << s) + fi * (G(b, q + 1) - G(b, q));
    // `ea` and `eb` carry s fraction bits and `num` carries 2s. In the column test below, i = 5
    // gives q = 1, fi = 1, ea = 248 and eb = 112, so num = 992 - 408 = 584 and 584 >> 4 = 36.
    const int64_t num = (ea << s) + (eb - ea) * t;
    return int16_t(num >> (2 * s));
}

TEST(InterpOffset, ColumnInterpolatesInsideRepeatsAtEnds) {
    constexpr int32_t gw = 3, gh = 3, s = 2;  // grid covers positions 0 .. (3 << 2) - 4 = 8 exclusive
    const std::vector<int16_t> v = {0, 40, -20, 16, 80, 4, -32, 8, 100};
    auto g = grid_of(v);
    std::vector<int16_t> buf(20, 9999);
    int16_t* out = buf.data() + 4;  // positions -3 .. 12 are storage
    // The end position 11 is inclusive: it is written, and `out[12]` is the first value that must
    // survive.
    PMMInterpOffsetColumn(out, -3, 11, 1, g.get(), gw, gh, 3, s);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected_at(v, gw, 1, 2, i, 3, s, true)) << i;
    for (int32_t i = -3; i < 0; ++i) EXPECT_EQ(out[i], out[0]) << "a start below 0 repeats the first value";
    for (int32_t i = 8; i <= 11; ++i) EXPECT_EQ(out[i], out[7]) << "past the grid, end included";
    EXPECT_EQ(out[12], 9999);
    EXPECT_EQ(buf[0], 9999);
}

TEST(InterpOffset, IndexZeroAndLastUseOneSideOnly) {
    constexpr int32_t gw = 3, gh = 3, s = 2;
    const std::vector<int16_t> v = {0, 40, -20, 16, 80, 4, -32, 8, 100};
    auto g = grid_of(v);
    std::vector<int16_t> col0(9), col0t(9), colLast(9), row0(9), row0t(9);
    PMMInterpOffsetColumn(col0.data(), 0, 8, 0, g.get(), gw, gh, 0, s);
    PMMInterpOffsetColumn(col0t.data(), 0, 8, 0, g.get(), gw, gh, 3, s);
    EXPECT_EQ(col0, col0t) << "index 0 interpolates nothing across";
    // Index 7 lies beyond the three grid columns, so the last column is used alone and the weight
    // 3 has no effect. The reference passes the same line twice, which cancels the cross term.
    PMMInterpOffsetColumn(colLast.data(), 0, 8, 7, g.get(), gw, gh, 3, s);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(col0[size_t(i)], expected_at(v, gw, 0, 0, i, 0, s, true));
        EXPECT_EQ(colLast[size_t(i)], expected_at(v, gw, 2, 2, i, 0, s, true));
    }
    PMMInterpOffsetRow(row0.data(), 0, 8, 0, g.get(), gw, gh, 0, s);
    PMMInterpOffsetRow(row0t.data(), 0, 8, 0, g.get(), gw, gh, 2, s);
    EXPECT_EQ(row0, row0t);
    std::vector<int16_t> row1(9);
    PMMInterpOffsetRow(row1.data(), 0, 8, 1, g.get(), gw, gh, 2, s);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(row1[size_t(i)], expected_at(v, gw, 1, 2, i, 2, s, false)) << i;
    // Two cells of four positions cover 0 to 7, so position 8 repeats the value before it.
    EXPECT_EQ(row1[8], row1[7]);
}

TEST(InterpOffset, ShiftZeroStaysInGridAndLine) {
    constexpr int32_t gw = 2, gh = 2;
    const std::vector<int16_t> v = {5, 6, 7, 8};
    auto g = grid_of(v);
    // Positions run far past the two grid rows: nothing is read beyond them.
    std::vector<int16_t> buf(12, -1);
    int16_t* out = buf.data() + 2;
    // With shift 0 a cell is one position wide, so two grid rows give only position 0, and its
    // value 6 is repeated both ways. Position 1 does not pick up the 8 from the second row.
    PMMInterpOffsetColumn(out, -2, 8, 1, g.get(), gw, gh, 0, 0);
    for (int32_t i = -2; i <= 8; ++i) EXPECT_EQ(out[i], 6) << i;
    EXPECT_EQ(buf[11], -1);
    PMMInterpOffsetRow(out, 0, 8, 1, g.get(), gw, gh, 0, 0);
    for (int32_t i = 0; i <= 8; ++i) EXPECT_EQ(out[i], 7) << i;
}

TEST(InterpOffset, NothingComputedRepeatsNothing) {
    const std::vector<int16_t> v = {1, 2, 3};
    auto g = grid_of(v);
    std::vector<int16_t> buf(10, 77);
    buf[0] = 5;  // out[-1]: repeating "the last value" of an empty range would spread it
    int16_t* out = buf.data() + 1;
    PMMInterpOffsetColumn(out, 0, 7, 0, g.get(), 3, 1, 0, 2);   // one grid row: no cell
    // The end position only ever receives a repeat of an earlier value. With end 0 there is none,
    // so neither position -1 nor position 0 is written.
    PMMInterpOffsetColumn(out, -1, 0, 0, g.get(), 1, 3, 0, 2);  // L = end = 0
    PMMInterpOffsetRow(out, 5, 3, 0, g.get(), 3, 1, 0, 0);      // start past end
    PMMInterpOffsetRow(out, 0, 3, 0, nullptr, 3, 1, 0, 0);
    EXPECT_EQ(buf[0], 5);
    for (size_t i = 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], 77) << i;
}

}  // namespace
