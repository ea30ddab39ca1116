/*
 * Holds the bicubic resizers for one plane, NV21 and I420 to a slow reference built straight from
 * the kernel formula. ref_columns turns a source and a destination length into positions and
 * fractions, tap turns a fraction into four integer weights, and ref_luma combines them in both
 * directions. Chroma is not interpolated: the reference picks one source pair by position, with
 * its own rules near the left and right ends. Further tests pin hand-worked values, pitches, the
 * same-size copy, and the checks that must refuse a call before anything is written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/fixed_point.h"
#include "support/test_images.h"
#include "vision/resize_bicubic.h"
#include "zvt_vision.h"

namespace {

// Keys kernel, a = -0.5, written from its definition.
double keys(double x) {
    // The kernel is symmetric, so the distance alone counts. Both polynomials give 0 at x = 1,
    // where they meet, and the weight is 1 at x = 0, so a position exactly on a sample returns
    // that sample.
    x = std::fabs(x);
    if (x <= 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}
// Weights are in 1/1024 units. Adding 0.5 and truncating rounds positive values to nearest but
// pulls negative ones toward zero: k(0.5) gives 576, while k(1.5) = -0.0625 gives -63 and not -64.
int32_t q10(double x) { return int32_t(std::trunc(1024.0 * keys(x) + 0.5)); }

using zvt_test::random_bytes;

// Positions along one axis; despite the name, ref_luma uses it for rows as well.
struct RefColumns {
    std::vector<int32_t> ix, w;
    // first is the first destination column whose source column is above 0; lastFit is one past
    // the last whose column ix + 2 still lies in the source. For 10 to 30 they are 3 and 24.
    int32_t first, lastFit;
};

// Source column and fraction index of every destination column, in single precision.
RefColumns ref_columns(uint32_t src, uint32_t dst) {
    // Starting values mean "none found": first equal to dst puts all columns before it, and -1
    // lies below any column.
    RefColumns c{{}, {}, int32_t(dst), -1};
    // Single precision is part of the rule: double could put a position close to a whole number on
    // its other side and so change the index.
    const float s = float(src) / float(dst);
    for (uint32_t j = 0; j < dst; ++j) {
        const float f = float(j) * s;
        const int32_t i = zvt::sat_i32(f);
        c.ix.push_back(i);
        // Rounding can bring the fraction index to 1024 without moving on to the next source
        // column, which is why the weight table is checked up to and including entry 1024.
        c.w.push_back(zvt::sat_i32((f - float(i)) * 1024.0f + 0.5f));
        if (i > 0 && c.first == int32_t(dst)) c.first = int32_t(j);
        if (int64_t(i) + 2 < int64_t(src)) c.lastFit = int32_t(j) + 1;
    }
    return c;
}

// Four taps at ix - 1 .. ix + 2 for fraction index w.
int32_t tap(int32_t w, int k) {
    // The distances run from the tap left of ix to the second one on its right. For w = 256 the
    // weights are -71, 888, 232 and -23.
    const double t = w / 1024.0;
    const double d[4] = {1 + t, t, 1 - t, 2 - t};
    return q10(d[k]);
}

// Whole bicubic luma by the definition: clamped taps in both directions.
std::vector<uint8_t> ref_luma(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    const RefColumns cx = ref_columns(sw, dw), cy = ref_columns(sh, dh);
    // Coordinates are signed and 64 bits wide so that -1, the left or upper tap at position 0,
    // survives until the clamp; outside the image the edge pixel repeats.
    auto px = [&](int64_t x, int64_t y) {
        return int32_t(src[size_t(std::clamp<int64_t>(y, 0, sh - 1)) * sw + size_t(std::clamp<int64_t>(x, 0, sw - 1))]);
    };
    std::vector<uint8_t> out(size_t(dw) * dh);
    for (uint32_t i = 0; i < dh; ++i) {
        for (uint32_t j = 0; j < dw; ++j) {
            int64_t v = 0;
            for (int k = 0; k < 4; ++k) {
                int64_t h = 0;
                for (int m = 0; m < 4; ++m) h += px(cx.ix[j] - 1 + m, cy.ix[i] - 1 + k) * tap(cx.w[j], m);
                v += h * tap(cy.w[i], k);
            }
            // Each direction scales by 1024, so the sum carries a factor of 2^20; adding 2^19
            // rounds to nearest. Negative weights can push the value below 0 or above 255, hence
            // the clamp.
            out[size_t(i) * dw + j] = uint8_t(std::clamp<int64_t>((v + (1 << 19)) >> 20, 0, 255));
        }
    }
    return out;
}

// Source chroma byte offset of even destination column j.
int32_t ref_chroma_offset(const RefColumns& c, uint32_t j) {
    // Three zones, each yielding an even offset, the start of a pair. For 10 to 30, column 0 gives
    // 2 although it maps to source column 0, column 22 (source 7) gives 6, and column 24 (source
    // 8) also gives 6, because the right zone steps back one byte first.
    const int32_t ix = c.ix[j], jj = int32_t(j);
    if (jj < c.first) return (ix + 2) & ~1;
    // The max keeps the zones in order when no column beyond the left zone has room for its right
    // taps; the middle zone is then empty.
    if (jj < std::max(c.lastFit, c.first)) return ix & ~1;
    return (ix - 1) & ~1;
}

// trunc(m * (sh/2) / (dh/2)) in single precision, the product first.
uint32_t ref_chroma_row(uint32_t sh, uint32_t dh, uint32_t m) {
    const float product = float(m) * float(sh / 2);
    // The minimum keeps the row inside the plane should single-precision rounding reach sh / 2.
    return std::min(zvt::sat_u32(product / float(dh / 2)), sh / 2 - 1);
}

struct Sizes {
    uint32_t sw, sh, dw, dh;
};
// No side is below 5, the smallest the resizers accept. The list mixes enlarging and reducing,
// also in opposite directions at once, as 64x8 to 8x64 does.
const Sizes kSizes[] = {{6, 5, 24, 20},  {20, 17, 9, 31}, {16, 16, 37, 23}, {33, 29, 6, 5},
                        {40, 48, 10, 6}, {7, 9, 13, 5},   {64, 8, 8, 64},   {10, 10, 11, 11},
                        // chroma row 11 of 22 is source row 13 exactly (a ratio taken first gives 12)
                        {8, 52, 8, 44},
                        // odd destination widths: whole chroma pairs only, inside rows of dw (NV21)
                        // and dw / 2 (I420) bytes
                        {6, 6, 7, 6},    {16, 12, 9, 10}};

}  // namespace

TEST(BicubicWeights, TableFollowsTheKernelRoundedTowardZero) {
    // Entry i holds the weights at distances i / 1024 and 1 + i / 1024. The two taps on the right
    // come from the mirrored entry 1024 - i, so two columns are enough for four taps.
    const auto& t = mcvBicubicWeightTable.w;
    EXPECT_EQ(t[256][1], -71);  // 1024 * k(1.25) = -72, +0.5 truncates toward zero
    EXPECT_EQ(t[0][0], 1024);
    EXPECT_EQ(t[0][1], 0);
    EXPECT_EQ(t[1024][0], 0);
    EXPECT_EQ(t[1024][1], 0);
    for (int i = 0; i <= 1024; ++i) {
        ASSERT_EQ(t[i][0], q10(i / 1024.0)) << i;
        ASSERT_EQ(t[i][1], q10(1 + i / 1024.0)) << i;
    }
    // The four weights of t = 0.25, 0.5, 0.75 sum to 1026, not 1024.
    for (int w : {256, 512, 768}) EXPECT_EQ(t[w][1] + t[w][0] + t[1024 - w][0] + t[1024 - w][1], 1026) << w;
}

TEST(ResizeBicubic, SingleComponentMatchesTheDefinition) {
    for (const Sizes& s : kSizes) {
        const auto src = random_bytes(size_t(s.sw) * s.sh, s.sw * 100 + s.dh);
        // Six 32-bit values per destination column, that is 24 bytes, the exact minimum.
        std::vector<int32_t> scratch(6 * s.dw);
        std::vector<uint8_t> dst(size_t(s.dw) * s.dh, 0xEE);
        ASSERT_EQ(mcvResizeSingleComponentBicubicu8(scratch.data(), uint32_t(scratch.size() * 4), src.data(), s.sw,
                                                    s.sh, int32_t(s.sw), dst.data(), s.dw, s.dh, int32_t(s.dw)),
                  0);
        EXPECT_EQ(dst, ref_luma(src, s.sw, s.sh, s.dw, s.dh)) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    }
}

TEST(ResizeBicubic, ConstantImageEnlargedFourTimesGives201BetweenSamples) {
    const uint32_t sw = 6, sh = 5, dw = 24, dh = 20;
    std::vector<uint8_t> src(sw * sh, 200), dst(dw * dh, 0);
    std::vector<int32_t> scratch(6 * dw);
    ASSERT_EQ(mcvResizeSingleComponentBicubicu8(scratch.data(), dw * 24, src.data(), sw, sh, sw, dst.data(), dw, dh,
                                                dw),
              0);
    // Between samples the weights sum to 1026, on a sample to 1024. Off the samples in both
    // directions gives 200 * 1026 * 1026 / 2^20 = 200.78, rounded to 201; in one direction alone
    // it is 200.39, which stays 200.
    for (uint32_t i = 0; i < dh; ++i)
        for (uint32_t j = 0; j < dw; ++j)
            ASSERT_EQ(dst[i * dw + j], (i % 4 && j % 4) ? 201 : 200) << i << "," << j;
}

TEST(ResizeBicubic, PitchesAreHonoured) {
    const uint32_t sw = 11, sh = 9, dw = 17, dh = 6;
    const int32_t sp = 16, dp = 20;
    const auto tight = random_bytes(sw * sh, 7);
    std::vector<uint8_t> src(sp * sh, 0);
    // The five padding bytes of each source row stay 0, so a tap that ran past column 10 instead
    // of repeating it would darken the right edge.
    for (uint32_t y = 0; y < sh; ++y) std::copy_n(&tight[y * sw], sw, &src[y * sp]);
    std::vector<uint8_t> dst(dp * dh, 0xAB);
    std::vector<int32_t> scratch(6 * dw);
    ASSERT_EQ(mcvResizeSingleComponentBicubicu8(scratch.data(), dw * 24, src.data(), sw, sh, sp, dst.data(), dw, dh,
                                                dp),
              0);
    const auto ref = ref_luma(tight, sw, sh, dw, dh);
    for (uint32_t y = 0; y < dh; ++y) {
        EXPECT_TRUE(std::equal(&ref[y * dw], &ref[y * dw] + dw, &dst[y * dp])) << y;
        for (int32_t x = dw; x < dp; ++x) EXPECT_EQ(dst[y * dp + x], 0xAB);
    }
}

TEST(ResizeBicubic, NV21AndI420ChromaPickTheNearestPair) {
    for (const Sizes& s : kSizes) {
        // Chroma planes have half as many rows and source pairs, so odd source sides and odd
        // destination heights are left out; odd destination widths stay in.
        if (s.sw % 2 || s.sh % 2 || s.dh % 2) continue;
        const auto y = random_bytes(s.sw * s.sh, 1), vu = random_bytes(s.sw * s.sh / 2, 2);
        std::vector<uint8_t> u(s.sw / 2 * s.sh / 2), v(u.size());
        for (size_t k = 0; k < u.size(); ++k) {
            // NV21 stores V first. Splitting the same bytes into two planes lets one set of
            // expected positions serve both formats.
            v[k] = vu[2 * k];
            u[k] = vu[2 * k + 1];
        }
        std::vector<int32_t> scratch(6 * s.dw);
        // Chroma buffers exactly as large as their rows, so a byte past them shows.
        std::vector<uint8_t> dy(s.dw * s.dh), dvu(s.dw * s.dh / 2, 0xEE), dy2(dy.size()),
            du(s.dw / 2 * s.dh / 2), dv(du.size());
        ASSERT_EQ(mcvResizeNV21Bicubicu8(scratch.data(), s.dw * 24, y.data(), s.sw, vu.data(), s.sw, s.sw, s.sh,
                                         dy.data(), s.dw, dvu.data(), s.dw, s.dw, s.dh),
                  0);
        ASSERT_EQ(mcvResizeI420Bicubicu8(scratch.data(), s.dw * 24, y.data(), s.sw, u.data(), s.sw / 2, v.data(),
                                         s.sw / 2, s.sw, s.sh, dy2.data(), s.dw, du.data(), s.dw / 2, dv.data(),
                                         s.dw / 2, s.dw, s.dh),
                  0);
        const auto luma = ref_luma(y, s.sw, s.sh, s.dw, s.dh);
        EXPECT_EQ(dy, luma);
        EXPECT_EQ(dy2, luma);
        const RefColumns c = ref_columns(s.sw, s.dw);
        for (uint32_t m = 0; m < s.dh / 2; ++m) {
            // For 48 rows to 6, chroma row 1 comes from 1 * 24 / 3 = 8; with 40 columns to 10,
            // column 2 then reads the pair at offset 8 of that row.
            const uint32_t r = ref_chroma_row(s.sh, s.dh, m);
            if (s.dw % 2) {
                EXPECT_EQ(dvu[m * s.dw + s.dw - 1], 0xEE) << "odd last column has no pair";
            }
            for (uint32_t j = 0; j + 1 < s.dw; j += 2) {
                const int32_t o = ref_chroma_offset(c, j);
                ASSERT_EQ(dvu[m * s.dw + j], vu[r * s.sw + o]) << m << "," << j;
                ASSERT_EQ(dvu[m * s.dw + j + 1], vu[r * s.sw + o + 1]) << m << "," << j;
                // The planar formats hold one byte per pair, so the interleaved offset is halved.
                ASSERT_EQ(du[m * (s.dw / 2) + j / 2], u[r * s.sw / 2 + o / 2]);
                ASSERT_EQ(dv[m * (s.dw / 2) + j / 2], v[r * s.sw / 2 + o / 2]);
            }
        }
    }
}

TEST(ResizeBicubic, NV21LeftmostChromaComesFromBytesTwoAndThree) {
    const uint32_t sw = 10, sh = 10, dw = 30, dh = 30;
    std::vector<uint8_t> y(sw * sh, 50), vu(sw * sh / 2);
    for (size_t k = 0; k < vu.size(); ++k) vu[k] = uint8_t(k % sw);  // byte offset within the row
    std::vector<uint8_t> dy(dw * dh), dvu(dw * dh / 2);
    std::vector<int32_t> scratch(6 * dw);
    // With each chroma byte equal to its offset in the row, the output names the source bytes
    // directly. This pins the left zone of ref_chroma_offset with literal numbers.
    ASSERT_EQ(mcvResizeNV21Bicubicu8(scratch.data(), dw * 24, y.data(), sw, vu.data(), sw, sw, sh, dy.data(), dw,
                                     dvu.data(), dw, dw, dh),
              0);
    // Columns 0..2 map to source column 0 (sx = 1/3), before the first interior column.
    EXPECT_EQ(dvu[0], 2);
    EXPECT_EQ(dvu[1], 3);
    EXPECT_EQ(dvu[2], 2);
    EXPECT_EQ(dvu[3], 3);
}

TEST(ResizeBicubic, SameSizeCopiesEvenWithoutScratch) {
    const uint32_t w = 8, h = 6;
    const auto y = random_bytes(w * h, 3), c = random_bytes(w * h / 2, 4);
    std::vector<uint8_t> dy(w * h), dc(w * h / 2), du(w / 2 * h / 2), dv(du.size());
    EXPECT_EQ(mcvResizeSingleComponentBicubicu8(nullptr, 0, y.data(), w, h, w, dy.data(), w, h, w), 0);
    EXPECT_EQ(dy, y);
    // Cleared before each further call, so the copy left by the previous one cannot satisfy the
    // next comparison.
    std::fill(dy.begin(), dy.end(), 0);
    EXPECT_EQ(mcvResizeNV21Bicubicu8(nullptr, 0, y.data(), w, c.data(), w, w, h, dy.data(), w, dc.data(), w, w, h), 0);
    EXPECT_EQ(dy, y);
    EXPECT_EQ(dc, c);
    std::fill(dy.begin(), dy.end(), 0);
    // The 24 chroma bytes are reused as two planes of 12, U first and V starting at w * h / 4.
    EXPECT_EQ(mcvResizeI420Bicubicu8(nullptr, 0, y.data(), w, c.data(), w / 2, c.data() + w * h / 4, w / 2, w, h,
                                     dy.data(), w, du.data(), w / 2, dv.data(), w / 2, w, h),
              0);
    EXPECT_EQ(dy, y);
    EXPECT_TRUE(std::equal(du.begin(), du.end(), c.begin()));
    EXPECT_TRUE(std::equal(dv.begin(), dv.end(), c.begin() + w * h / 4));
}

// A same-size call with a null plane is refused before anything is copied.
TEST(ResizeBicubic, NullPlanesAreRefusedBeforeTheSameSizeCopy) {
    // A copy made before the checks would leave 1s among the 9s of b, even in the calls where just
    // one chroma plane is null.
    std::vector<uint8_t> a(64, 1), b(64, 9);
    EXPECT_EQ(mcvResizeSingleComponentBicubicu8(nullptr, 0, nullptr, 8, 8, 8, b.data(), 8, 8, 8), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeSingleComponentBicubicu8(nullptr, 0, a.data(), 8, 8, 8, nullptr, 8, 8, 8), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeNV21Bicubicu8(nullptr, 0, a.data(), 8, nullptr, 8, 8, 8, b.data(), 8, b.data(), 8, 8, 8),
              MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeNV21Bicubicu8(nullptr, 0, a.data(), 8, a.data(), 8, 8, 8, b.data(), 8, nullptr, 8, 8, 8),
              MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeI420Bicubicu8(nullptr, 0, a.data(), 8, a.data(), 4, nullptr, 4, 8, 8, b.data(), 8, b.data(), 4,
                                     b.data(), 4, 8, 8),
              MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeI420Bicubicu8(nullptr, 0, a.data(), 8, a.data(), 4, a.data(), 4, 8, 8, b.data(), 8, nullptr, 4,
                                     b.data(), 4, 8, 8),
              MCV_ERR_NULL);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 9; }));
}

TEST(ResizeBicubic, ChecksRefuseAndWriteNothing) {
    std::vector<uint8_t> src(64 * 64, 5), dst(64 * 64, 0x77);
    std::vector<int32_t> scratch(6 * 64);
    // The pitches stay at 64 for all cases, so sizes up to 64 stay within both buffers.
    auto call = [&](void* s, uint32_t bytes, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
        return mcvResizeSingleComponentBicubicu8(s, bytes, src.data(), sw, sh, 64, dst.data(), dw, dh, 64);
    };
    struct Case {
        bool scratch;
        uint32_t bytes, sw, sh, dw, dh;
        int32_t rc;
    };
    // Apart from the deliberately short one, the byte counts match the destination width, so a
    // side of 4 is refused for its size and not for its scratch.
    const Case cases[] = {
        {false, 24 * 10, 8, 8, 10, 10, MCV_ERR_NULL},   // no scratch for a real resize
        {true, 24 * 10, 4, 8, 10, 10, MCV_ERR_PARAM},   // source side of 4
        {true, 24 * 10, 8, 4, 10, 10, MCV_ERR_PARAM},
        {true, 24 * 10, 8, 8, 10, 4, MCV_ERR_PARAM},    // destination side of 4
        {true, 24 * 4, 8, 8, 4, 10, MCV_ERR_PARAM},
        {true, 24 * 10 - 1, 8, 8, 10, 10, MCV_ERR_PARAM},  // scratch one byte short
        {true, 24 * 10, 5, 5, 10, 10, MCV_OK},          // side of 5 accepted
        {true, 24 * 10, 8, 8, 10, 5, MCV_OK},
        {true, 24 * 5, 8, 8, 5, 5, MCV_OK},             // exactly 24 bytes per column
    };
    for (const Case& c : cases) {
        // Accepted cases overwrite part of dst, so the marker is restored before each call.
        std::fill(dst.begin(), dst.end(), 0x77);
        EXPECT_EQ(call(c.scratch ? scratch.data() : nullptr, c.bytes, c.sw, c.sh, c.dw, c.dh), c.rc)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " " << c.bytes;
        if (c.rc != MCV_OK) {
            EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0x77; }));
        }
    }
}

// 24 * width computed in 32 bits would wrap to a small number and accept a tiny scratch.
TEST(ResizeBicubic, ScratchSizeDoesNotWrapForHugeWidths) {
    std::vector<uint8_t> src(64, 5), dst(64, 0x77);
    std::vector<int32_t> scratch(64);
    const uint32_t hugeWidth = 0x0AAAAAABu;  // 24 * w = 2^32 + 8
    // The 256 bytes offered exceed the wrapped requirement of 8, so a 32-bit product would let
    // this call through and have it write far past the 64 bytes of dst.
    EXPECT_EQ(mcvResizeSingleComponentBicubicu8(scratch.data(), 256, src.data(), 8, 8, 8, dst.data(), hugeWidth, 8, 8),
              MCV_ERR_PARAM);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0x77; }));
}
