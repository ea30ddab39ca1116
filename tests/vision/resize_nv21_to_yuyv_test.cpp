// NV21 to packed YUYV against a reference from the formulas of the NV21 bilinear member: 16.16
// positions from 0 clamped in place on both axes, luma bilinear with truncation, and per output
// pair U = source byte (i & ~1) + 1 and V = byte i & ~1 of chroma row sl >> 1, i the even column's
// source index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/bilinear_reference.h"
#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

// Both the output and the expected buffer start filled with this, so comparing them whole also
// catches a write into the padding at the end of a row.
constexpr uint8_t kSentinel = 0xCD;

using zvt_test::fill_high_bytes;
using zvt_test::ref_bilinear;
using zvt_test::ref_index;
using zvt_test::ref_positions;

// Scratch size in bytes for an output width: 4 * w + w / 2 entries of 16 bits. A width of 20 takes
// 80 + 10 = 90 entries, 180 bytes, and the checks below expect 179 to be refused; an odd width of
// 31 takes 124 + 15 = 139 entries.
uint32_t scratch_bytes(int32_t w) { return uint32_t(4 * w + w / 2) * 2; }

// Source planes with distinct pitches (the chroma plane uses its own), destination with padding.
struct Images {
    int32_t sw, sh, dw, dh;
    std::vector<uint8_t> y, vu, out;
    QimrImage src{}, dst{};
    // The chroma plane has sh / 2 rows, and its pitch differs from the luma pitch, so mixing the
    // two up shifts the samples. src and dst point into this object's own vectors: a copy would
    // still point at the buffers of the original, so build a new Images instead.
    Images(int32_t sw_, int32_t sh_, int32_t dw_, int32_t dh_, uint32_t seed)
        : sw(sw_),
          sh(sh_),
          dw(dw_),
          dh(dh_),
          y(size_t(sw_ + 3) * sh_),
          vu(size_t(sw_ + 7) * (sh_ / 2)),
          out(size_t(2 * dw_ + 6) * dh_, kSentinel) {
        std::mt19937 gen(seed);
        fill_high_bytes(gen, y);
        fill_high_bytes(gen, vu);
        src.u32PixelFormat = QIMR_PAF_NV21;
        src.i32Width = sw;
        src.i32Height = sh;
        src.ppu8Plane[0] = y.data();
        src.ppu8Plane[1] = vu.data();
        src.pi32Pitch[0] = sw + 3;
        src.pi32Pitch[1] = sw + 7;
        dst.u32PixelFormat = QIMR_PAF_YUYV;
        dst.i32Width = dw;
        dst.i32Height = dh;
        dst.ppu8Plane[0] = out.data();
        dst.pi32Pitch[0] = 2 * dw + 6;
    }

    std::vector<uint8_t> reference() const {
        std::vector<uint8_t> e(out.size(), kSentinel);
        const auto xs = ref_positions(sw, dw), ys = ref_positions(sh, dh);
        const int32_t py = sw + 3, pc = sw + 7, pd = 2 * dw + 6;
        auto luma = [&](int32_t row, int32_t i) { return int32_t(y[size_t(row) * py + i]); };
        for (int32_t r = 0; r < dh; ++r) {
            const int32_t sl = ref_index(ys[r]);
            for (int32_t j = 0; j < dw; ++j) e[size_t(r) * pd + 2 * j] = ref_bilinear(luma, xs[j], ys[r]);
            // Only whole pairs carry chroma. For dw = 31 the 15 pairs cover columns 0 to 29;
            // column 30 gets its luma at byte 60, and byte 61 keeps the sentinel.
            for (int32_t k = 0; k < dw / 2; ++k) {
                // A source index of 5 gives b = 4: U then comes from byte 5 and V from byte 4, the
                // two halves of one V, U pair.
                const int32_t b = ref_index(xs[2 * k]) & ~1;
                e[size_t(r) * pd + 4 * k + 1] = vu[size_t(sl / 2) * pc + b + 1];
                e[size_t(r) * pd + 4 * k + 3] = vu[size_t(sl / 2) * pc + b];
            }
        }
        return e;
    }
};

TEST(ResizeNV21toYUYV, MatchesTheReference) {
    // Equal size, reductions, enlargements, odd output widths and heights, the 2x2 source and a
    // single output row.
    const struct {
        int32_t sw, sh, dw, dh;
    } cases[] = {{64, 48, 64, 48}, {64, 48, 32, 24}, {90, 60, 31, 17}, {20, 16, 50, 41},
                 {2, 2, 6, 5},     {38, 26, 37, 1},  {126, 94, 20, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        Images im(c.sw, c.sh, c.dw, c.dh, uint32_t(c.sw * 3 + c.dh));
        std::vector<uint16_t> scratch((scratch_bytes(c.dw) + 1) / 2);
        ASSERT_EQ(
            mcvResizeNV21toYUYVBilinear(&im.src, &im.dst, scratch.data(), scratch_bytes(c.dw)), 0);
        EXPECT_EQ(im.out, im.reference());
    }
}

TEST(ResizeNV21toYUYV, ChecksComeFirstAndWriteNothing) {
    Images im(40, 30, 20, 16, 1);
    std::vector<uint16_t> scratch(64);
    const uint32_t bytes = scratch_bytes(20);
    // Edits copies of the two descriptors, so each check starts from the same valid pair and
    // breaks one thing only.
    auto with = [&](auto edit) {
        QimrImage s = im.src, d = im.dst;
        edit(s, d);
        return mcvResizeNV21toYUYVBilinear(&s, &d, scratch.data(), bytes);
    };
    EXPECT_EQ(mcvResizeNV21toYUYVBilinear(&im.src, &im.dst, nullptr, bytes), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeNV21toYUYVBilinear(nullptr, &im.dst, scratch.data(), bytes), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeNV21toYUYVBilinear(&im.src, nullptr, scratch.data(), bytes), MCV_ERR_NULL);
    // Null planes are refused rather than read or written.
    EXPECT_EQ(with([](QimrImage& s, QimrImage&) { s.ppu8Plane[0] = nullptr; }), MCV_ERR_NULL);
    EXPECT_EQ(with([](QimrImage& s, QimrImage&) { s.ppu8Plane[1] = nullptr; }), MCV_ERR_NULL);
    EXPECT_EQ(with([](QimrImage&, QimrImage& d) { d.ppu8Plane[0] = nullptr; }), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeNV21toYUYVBilinear(&im.src, &im.dst, scratch.data(), bytes - 1),
              MCV_ERR_PARAM);
    EXPECT_EQ(with([](QimrImage& s, QimrImage&) { s.i32Width = 39; }), MCV_ERR_PARAM);
    EXPECT_EQ(with([](QimrImage& s, QimrImage&) { s.i32Height = 29; }), MCV_ERR_PARAM);
    EXPECT_EQ(with([](QimrImage& s, QimrImage&) { s.i32Width = 0; }), MCV_ERR_PARAM);
    EXPECT_EQ(with([](QimrImage& s, QimrImage&) { s.i32Height = 0; }), MCV_ERR_PARAM);
    EXPECT_EQ(with([](QimrImage&, QimrImage& d) { d.i32Width = 0; }), MCV_ERR_PARAM);
    EXPECT_EQ(with([](QimrImage&, QimrImage& d) { d.i32Height = -2; }), MCV_ERR_PARAM);
    // A height of 0 is no error and writes nothing.
    EXPECT_EQ(with([](QimrImage&, QimrImage& d) { d.i32Height = 0; }), 0);
    // One look at the end covers each call above, since they all share im.out.
    EXPECT_TRUE(
        std::all_of(im.out.begin(), im.out.end(), [](uint8_t b) { return b == kSentinel; }));
}

TEST(ResizeNV21toYUYV, SourceWidth641IsRefused) {
    Images im(642, 4, 8, 2, 2);
    // The buffers are made for 642 columns and only the descriptor says 641, so the odd width is
    // the one thing wrong: the 128 bytes of scratch exceed the 72 that scratch_bytes gives for an
    // output width of 8.
    im.src.i32Width = 641;
    std::vector<uint16_t> scratch(64);
    EXPECT_EQ(mcvResizeNV21toYUYVBilinear(&im.src, &im.dst, scratch.data(), 128), MCV_ERR_PARAM);
    EXPECT_TRUE(
        std::all_of(im.out.begin(), im.out.end(), [](uint8_t b) { return b == kSentinel; }));
}

}  // namespace
