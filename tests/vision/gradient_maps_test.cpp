/*
 * Checks the gradient map routines, which split each pixel's gradient magnitude between two
 * orientation bins, against a slow reference in 64-bit integers. ref_vote turns one gradient into
 * bins and weights, and the expect_ helpers rebuild the gradient of every interior pixel from the
 * source planes and compare the vote with what the routine left in Maps. The worked examples tie
 * ref_vote to fixed numbers, and the random-plane tests then rest on it. Maps buffers start out
 * filled with 0xA5, so entries that were not written show up in the comparisons and in the padding
 * checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "support/test_images.h"
#include "vision/gradient_tables.h"
#include "zvt_vision.h"

namespace {

// Fixed point with 20 fractional bits: 1.0 becomes 1048576 and pi becomes 3294199.
int64_t q20(double v) { return std::llround(v * 1048576.0); }  // halves away from zero: up, for v >= 0

// Bins b0 and b1 share one magnitude as w0 and w1, in units of 1/1024: magnitude 10 split evenly
// gives 5120 each. Equality covers all four fields, so the same bins in swapped order count as a
// mismatch.
struct Vote {
    int b0, b1;
    uint32_t w0, w1;
    bool operator==(const Vote&) const = default;
};

// One pixel's vote, written from the formulas with the test's own arithmetic.
Vote ref_vote(int gx, int gy, int n) {
    // Bins per radian in Q20, rounded to nearest; n = 4 gives 1335088.
    const int64_t S = int64_t(n / std::numbers::pi * 1048576.0 + 0.5);
    int64_t A = q20(std::atan2(double(std::abs(gy)), double(std::abs(gx))));
    // Differing signs mirror the first-quadrant angle to pi - A, which keeps it within 0..pi. Zero
    // counts as non-negative, so (-10, 0) lands on pi but (10, 0) on 0, and (0, -10) gets 1647100,
    // one more than (0, 10).
    if ((gx < 0) != (gy < 0)) A = q20(std::numbers::pi) - A;
    // Position in bins less half a bin, so that whole numbers fall on bin centres. Orientation 0
    // gives -524288, which the next shift floors to bin -1 with f = 524288; the wrap below turns
    // -1 into n - 1.
    const int64_t t = ((A * S) >> 20) - 524288;
    int64_t b0 = t >> 20;
    const int64_t f = t - b0 * 1048576;
    if (b0 < 0) b0 += n;
    else if (b0 >= n) b0 -= n;
    // Orientation is circular, so bin 0 follows the last one. With n = 1 both bins are 0.
    const int64_t b1 = b0 + 1 < n ? b0 + 1 : 0;
    const int64_t R = q20(std::sqrt(double(gx * gx + gy * gy)));
    // Two Q20 factors give 40 fractional bits and the shift leaves 10; the product needs 64 bits.
    // Each weight is truncated by itself, so a pair can sum to slightly less than the magnitude:
    // 4318 + 801 = 5119 for magnitude 5, not 5120.
    return {int(b0), int(b1), uint32_t((R * (1048576 - f)) >> 30), uint32_t((R * f) >> 30)};
}

// Output buffers with two interleaved entries per pixel: uint32_t weights in mag, bytes in bins.
// padBytes adds that many entries to a row of either buffer, so 3 means 12 bytes of mag and 3 of
// bins. The pitches must stay declared before the vectors, whose sizes are computed from them.
struct Maps {
    int w, h, magPitch, binPitch;  // pitches in bytes
    std::vector<uint32_t> mag;
    std::vector<uint8_t> bins;
    Maps(int width, int height, int padBytes = 0)
        : w(width), h(height), magPitch(width * 8 + padBytes * 4), binPitch(width * 2 + padBytes),
          mag(size_t(magPitch / 4) * height, 0xA5A5A5A5u), bins(size_t(binPitch) * height, 0xA5) {}
    Vote at(int x, int y) const {
        // magPitch counts bytes but mag is indexed by uint32_t, hence the division by 4.
        const uint32_t* m = &mag[size_t(y) * (magPitch / 4) + 2 * x];
        const uint8_t* b = &bins[size_t(y) * binPitch + 2 * x];
        return {b[0], b[1], m[0], m[1]};
    }
};

// Interior votes of a grey plane, border zero.
void expect_gray_maps(const std::vector<uint8_t>& p, int pitch, const Maps& m, int sign, int n) {
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            // Border pixels need zero bins as well as zero weights. That sets them apart from a
            // flat interior pixel, whose bins are n - 1 and 0.
            Vote want{0, 0, 0, 0};
            if (x > 0 && y > 0 && x < m.w - 1 && y < m.h - 1) {
                // sign turns round the horizontal difference alone; the vertical one is lower
                // minus upper either way.
                const int gx = sign * (p[y * pitch + x + 1] - p[y * pitch + x - 1]);
                const int gy = p[(y + 1) * pitch + x] - p[(y - 1) * pitch + x];
                want = ref_vote(gx, gy, n);
            }
            ASSERT_EQ(m.at(x, y), want) << m.w << "x" << m.h << " at " << x << "," << y;
        }
}

using zvt_test::random_bytes;

// A 3x3 plane whose centre has gradient (gx, gy) for sign +1.
std::vector<uint8_t> plane_with_gradient(int gx, int gy) {
    // The centre is p[4]. Its left and upper neighbours stay 100, so each difference equals its
    // argument, provided that lies in -100..155 and the byte does not wrap.
    std::vector<uint8_t> p(9, 100);
    p[5] = uint8_t(100 + gx);  // right neighbour; the left one stays 100
    p[7] = uint8_t(100 + gy);  // lower neighbour
    return p;
}

}  // namespace

TEST(GradientTables, ConstantsAndEveryEntryFollowTheirRules) {
    EXPECT_EQ(kPiQ20, q20(std::numbers::pi));
    EXPECT_EQ(kPiQ20, 3294199);
    EXPECT_EQ(kHalfBinQ20, 524288);
    const int32_t* at = mcvAtanTableQ20();
    const int32_t* sq = mcvSqrtTableQ20();
    EXPECT_EQ(at[0], 0);
    // Row a is the vertical part and column b the horizontal one, so column 0 is a right angle.
    // Twice 1647099 is one short of kPiQ20, because each value is rounded by itself.
    for (int a = 1; a < 256; ++a) EXPECT_EQ(at[a * 256], 1647099) << a;  // pi/2
    for (int b = 0; b < 256; ++b) EXPECT_EQ(at[b], 0) << b;
    EXPECT_EQ(sq[0], 0);
    EXPECT_EQ(sq[1], 1048576);
    // The pair (255, 255) has index 255 * 256 / 2 + 255 = 32895 and holds 255 * sqrt(2) in Q20.
    EXPECT_EQ(sq[kSqrtTableQ20Size - 1], 378142152);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) ASSERT_EQ(at[a * 256 + b], q20(std::atan2(double(a), double(b)))) << a << "," << b;
    // The table is triangular and holds pairs with m <= M, so a lookup has to put the larger value
    // first. (4, 3) is entry 4 * 5 / 2 + 3 = 13, with value 5 * 1048576.
    for (int M = 0; M < 256; ++M)
        for (int m = 0; m <= M; ++m) ASSERT_EQ(sq[M * (M + 1) / 2 + m], q20(std::hypot(M, m))) << M << "," << m;
}

TEST(GradientMaps, WorkedBinAndWeightExamples) {
    struct Case {
        int n, gx, gy;
        Vote want;
    };
    // For (3, 4) with n = 9 the angle 0.9273 is 2.6565 bins, or 2.1565 after the half-bin shift:
    // bin 2 takes 0.8435 and bin 3 takes 0.1565 of 5 * 1024. For (-10, 0) the rounded constants
    // leave f just under one half, so w1 truncates to 5119. (0, 10) and (0, -10) fall just below
    // and just above the centre of bin 4, which is why their bin pairs differ.
    const Case cases[] = {
        {4, 10, 0, {3, 0, 5120, 5120}},   // orientation 0, halfway between the centres of bins 3 and 0
        {4, 10, 10, {0, 1, 7240, 7240}},
        {4, -10, 0, {3, 0, 5120, 5119}},  // orientation pi
        {9, 3, 4, {2, 3, 4318, 801}},
        {9, 0, 10, {3, 4, 0, 10239}},
        {9, 0, -10, {4, 5, 10239, 0}},
        {9, 0, 0, {8, 0, 0, 0}},          // flat: bin n - 1 and 0, no weight
        {4, 0, 0, {3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto p = plane_with_gradient(c.gx, c.gy);
        Maps m(3, 3);
        ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_left(p.data(), 3, m.mag.data(), m.magPitch, m.bins.data(),
                                                       m.binPitch, 3, 3, c.n),
                  0);
        EXPECT_EQ(m.at(1, 1), c.want) << c.n << " (" << c.gx << "," << c.gy << ")";
        // Holds the reference to the same numbers, independently of the library.
        EXPECT_EQ(ref_vote(c.gx, c.gy, c.n), c.want);
        for (int k = 0; k < 9; ++k) {
            if (k != 4) {
                EXPECT_EQ(m.at(k % 3, k / 3), (Vote{0, 0, 0, 0}));
            }
        }
    }
}

TEST(GradientMaps, GrayFamilyMatchesTheDefinition) {
    // These widths give interior runs of 1, 7, 8, 15, 16 and 29 pixels, on and around multiples of
    // 8.
    for (int w : {3, 9, 10, 17, 18, 31}) {
        // 256 is the largest count whose bin numbers still fit in a byte.
        for (int n : {1, 4, 9, 256}) {
            const int h = 6, pitch = w + 3;
            const auto p = random_bytes(size_t(pitch) * h, uint32_t(w * 1000 + n));
            Maps dir(w, h), left(w, h), right(w, h), neg(w, h);
            // A positive last argument has to act like the _left variant, and zero or a negative
            // one like _right; the size of the number does not matter.
            ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray(p.data(), pitch, dir.mag.data(), dir.magPitch, dir.bins.data(),
                                                      dir.binPitch, w, h, n, 1),
                      0);
            ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_left(p.data(), pitch, left.mag.data(), left.magPitch,
                                                           left.bins.data(), left.binPitch, w, h, n),
                      0);
            ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_right(p.data(), pitch, right.mag.data(), right.magPitch,
                                                            right.bins.data(), right.binPitch, w, h, n),
                      0);
            ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray(p.data(), pitch, neg.mag.data(), neg.magPitch, neg.bins.data(),
                                                      neg.binPitch, w, h, n, -3),
                      0);
            // Left and right are checked against the reference, and the direction-taking entry is
            // then checked against them buffer for buffer.
            expect_gray_maps(p, pitch, left, 1, n);
            expect_gray_maps(p, pitch, right, -1, n);
            EXPECT_EQ(dir.mag, left.mag);
            EXPECT_EQ(dir.bins, left.bins);
            EXPECT_EQ(neg.mag, right.mag);
            EXPECT_EQ(neg.bins, right.bins);
            Maps zero(w, h);
            ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray(p.data(), pitch, zero.mag.data(), zero.magPitch,
                                                      zero.bins.data(), zero.binPitch, w, h, n, 0),
                      0);
            EXPECT_EQ(zero.mag, right.mag);
        }
    }
}

TEST(GradientMaps, HeightsOfThreeAndTwo) {
    // Height 3 has a single interior row. Height 2 has none, so its whole output must be zero.
    const auto p = random_bytes(8 * 3, 9);
    Maps m3(8, 3), m2(8, 2);
    ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_left(p.data(), 8, m3.mag.data(), m3.magPitch, m3.bins.data(),
                                                   m3.binPitch, 8, 3, 9),
              0);
    expect_gray_maps(p, 8, m3, 1, 9);
    ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_left(p.data(), 8, m2.mag.data(), m2.magPitch, m2.bins.data(),
                                                   m2.binPitch, 8, 2, 9),
              0);
    EXPECT_TRUE(std::all_of(m2.mag.begin(), m2.mag.end(), [](uint32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(m2.bins.begin(), m2.bins.end(), [](uint8_t v) { return v == 0; }));
}

namespace {

// Luma plus two chroma planes of half width and full height, each with its own seed. planes points
// into the object's own vectors, so a copy would still refer to the buffers of the source object.
struct I422H {
    int w, h;
    std::vector<uint8_t> y, u, v;
    uint8_t* planes[3];
    int32_t pitches[3];
    I422H(int width, int height, uint32_t seed)
        : w(width), h(height), y(random_bytes(size_t(width) * height, seed)),
          u(random_bytes(size_t(width / 2) * height, seed + 1)), v(random_bytes(size_t(width / 2) * height, seed + 2)),
          planes{y.data(), u.data(), v.data()}, pitches{width, width / 2, width / 2} {}
};

struct G {
    int gx, gy;
    // Squared length, enough for comparing gradients without a square root.
    int e() const { return gx * gx + gy * gy; }
};

// Reads one sample to each side, so x and y must not lie on the plane's edge.
G grad_at(const std::vector<uint8_t>& p, int pitch, int x, int y, int sign) {
    return {sign * (p[y * pitch + x + 1] - p[y * pitch + x - 1]), p[(y + 1) * pitch + x] - p[(y - 1) * pitch + x]};
}

// The gradient an I422H interior pixel votes with.
G ref_i422h_gradient(const I422H& im, int x, int y, int sign) {
    const G gl = grad_at(im.y, im.w, x, y, sign);
    const int c = x / 2, cw = im.w / 2;
    // A chroma gradient needs columns c - 1 and c + 1, so the outermost chroma columns fall back
    // to luma. With w = 10 that leaves x = 2..7 with a choice.
    if (x == 1 || x == im.w - 2 || c < 1 || c > cw - 2) return gl;
    const G gu = grad_at(im.u, cw, c, y, sign), gv = grad_at(im.v, cw, c, y, sign);
    // Both comparisons are strict, which settles ties: V wins over an equal U, and luma wins over
    // an equal chroma.
    const G gc = gu.e() > gv.e() ? gu : gv;
    return gl.e() < std::max(gu.e(), gv.e()) ? gc : gl;
}

void expect_i422h_maps(const I422H& im, const Maps& m, int sign, int n) {
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            Vote want{0, 0, 0, 0};
            if (x > 0 && y > 0 && x < m.w - 1 && y < m.h - 1) {
                const G g = ref_i422h_gradient(im, x, y, sign);
                want = ref_vote(g.gx, g.gy, n);
            }
            ASSERT_EQ(m.at(x, y), want) << m.w << "x" << m.h << " at " << x << "," << y;
        }
}

}  // namespace

TEST(GradientMaps, I422HFamilyMatchesTheDefinition) {
    // Width 4 has no pixel that may use chroma; the others have 6, 8, 10, 12 and 18 in a row.
    for (int w : {4, 10, 12, 14, 16, 22}) {
        const int h = 5, n = 9;
        const I422H im(w, h, uint32_t(w));
        Maps dir(w, h), left(w, h), right(w, h), neg(w, h);
        ASSERT_EQ(mcviCalcGradientMagAngle_I422H_FixPoint(im.planes, im.pitches, dir.mag.data(), dir.magPitch,
                                                          dir.bins.data(), dir.binPitch, w, h, n, 2),
                  0);
        ASSERT_EQ(mcviCalcGradientMagAngle_I422H_left(im.planes, im.pitches, left.mag.data(), left.magPitch,
                                                      left.bins.data(), left.binPitch, w, h, n),
                  0);
        ASSERT_EQ(mcviCalcGradientMagAngle_I422H_right(im.planes, im.pitches, right.mag.data(), right.magPitch,
                                                       right.bins.data(), right.binPitch, w, h, n),
                  0);
        ASSERT_EQ(mcviCalcGradientMagAngle_I422H_FixPoint(im.planes, im.pitches, neg.mag.data(), neg.magPitch,
                                                          neg.bins.data(), neg.binPitch, w, h, n, 0),
                  0);
        expect_i422h_maps(im, left, 1, n);
        expect_i422h_maps(im, right, -1, n);
        EXPECT_EQ(dir.mag, left.mag);
        EXPECT_EQ(dir.bins, left.bins);
        EXPECT_EQ(neg.mag, right.mag);
        EXPECT_EQ(neg.bins, right.bins);
    }
}

// Luma keeps ties with the chroma energy; equal U and V energies choose V.
TEST(GradientMaps, I422HTiesKeepLumaAndPreferV) {
    const int w = 8, h = 3, cw = 4;
    I422H im(w, h, 1);
    // The fills work in place, so im.planes still points at the data; resizing a vector could
    // leave it dangling.
    std::fill(im.y.begin(), im.y.end(), 100);
    std::fill(im.u.begin(), im.u.end(), 100);
    std::fill(im.v.begin(), im.v.end(), 100);
    // Chroma column 1: U gradient (0, 5), V gradient (5, 0), both of energy 25.
    im.u[2 * cw + 1] = 105;
    im.v[1 * cw + 2] = 105;
    // Luma pixel 2: (3, 4), energy 25 = the chroma energy; pixel 3 (neighbours 2 and 4) stays flat.
    im.y[1 * w + 3] = 103;
    im.y[2 * w + 2] = 104;
    Maps m(w, h);
    ASSERT_EQ(mcviCalcGradientMagAngle_I422H_left(im.planes, im.pitches, m.mag.data(), m.magPitch, m.bins.data(),
                                                  m.binPitch, w, h, 9),
              0);
    EXPECT_EQ(m.at(2, 1), ref_vote(3, 4, 9));  // luma kept on the tie
    EXPECT_EQ(m.at(3, 1), ref_vote(5, 0, 9));  // V's gradient, not U's (0, 5)
    // Makes sure the check above can tell the two chroma gradients apart.
    EXPECT_NE(ref_vote(5, 0, 9), ref_vote(0, 5, 9));
}

TEST(GradientMaps, BorderClearingWidthVersusWholePitch) {
    const int w = 10, h = 4, pad = 3;
    const I422H im(w, h, 5);
    // Each row ends in three extra entries, still 0xA5 unless a routine clears them.
    Maps whole(w, h, pad), part(w, h, pad), gray(w, h, pad);
    // The direction-taking I422H entry zeroes the top and bottom rows over the full pitch, whereas
    // the _left variants stop after 2 * w entries. Callers that keep data in the padding depend on
    // this difference.
    ASSERT_EQ(mcviCalcGradientMagAngle_I422H_FixPoint(im.planes, im.pitches, whole.mag.data(), whole.magPitch,
                                                      whole.bins.data(), whole.binPitch, w, h, 9, 1),
              0);
    ASSERT_EQ(mcviCalcGradientMagAngle_I422H_left(im.planes, im.pitches, part.mag.data(), part.magPitch,
                                                  part.bins.data(), part.binPitch, w, h, 9),
              0);
    ASSERT_EQ(mcvCalcGradientMagAngleFix_Gray_left(im.y.data(), w, gray.mag.data(), gray.magPitch, gray.bins.data(),
                                                   gray.binPitch, w, h, 9),
              0);
    for (int y : {0, h - 1}) {
        for (int k = 0; k < pad; ++k) {
            EXPECT_EQ(whole.mag[y * (whole.magPitch / 4) + 2 * w + k], 0u);
            EXPECT_EQ(whole.bins[y * whole.binPitch + 2 * w + k], 0);
            EXPECT_EQ(part.mag[y * (part.magPitch / 4) + 2 * w + k], 0xA5A5A5A5u);
            EXPECT_EQ(part.bins[y * part.binPitch + 2 * w + k], 0xA5);
            EXPECT_EQ(gray.mag[y * (gray.magPitch / 4) + 2 * w + k], 0xA5A5A5A5u);
        }
    }
    // Interior rows never touch the padding.
    EXPECT_EQ(whole.mag[1 * (whole.magPitch / 4) + 2 * w], 0xA5A5A5A5u);
    EXPECT_EQ(whole.bins[1 * whole.binPitch + 2 * w], 0xA5);
}

TEST(GradientMaps, NullBuffersAreRefused) {
    std::vector<uint8_t> p(64, 1);
    Maps m(8, 8);
    // Only V is missing, so a check of the first two planes would not be enough.
    uint8_t* planes[3] = {p.data(), p.data(), nullptr};
    const int32_t pitches[3] = {8, 4, 4};
    EXPECT_EQ(mcvCalcGradientMagAngleFix_Gray(nullptr, 8, m.mag.data(), 64, m.bins.data(), 16, 8, 8, 9, 1), MCV_ERR_NULL);
    EXPECT_EQ(mcvCalcGradientMagAngleFix_Gray_left(p.data(), 8, nullptr, 64, m.bins.data(), 16, 8, 8, 9), MCV_ERR_NULL);
    EXPECT_EQ(mcvCalcGradientMagAngleFix_Gray_right(p.data(), 8, m.mag.data(), 64, nullptr, 16, 8, 8, 9), MCV_ERR_NULL);
    EXPECT_EQ(mcviCalcGradientMagAngle_I422H_FixPoint(planes, pitches, m.mag.data(), 64, m.bins.data(), 16, 8, 8, 9, 1),
              MCV_ERR_NULL);
    EXPECT_EQ(mcviCalcGradientMagAngle_I422H_left(planes, pitches, m.mag.data(), 64, m.bins.data(), 16, 8, 8, 9),
              MCV_ERR_NULL);
    EXPECT_EQ(mcviCalcGradientMagAngle_I422H_right(planes, pitches, m.mag.data(), 64, m.bins.data(), 16, 8, 8, 9),
              MCV_ERR_NULL);
    // Refusal must come before any clearing of the border.
    EXPECT_TRUE(std::all_of(m.mag.begin(), m.mag.end(), [](uint32_t v) { return v == 0xA5A5A5A5u; }));
    EXPECT_TRUE(std::all_of(m.bins.begin(), m.bins.end(), [](uint8_t v) { return v == 0xA5; }));
}
