// The flow's derivative, packing and sampler rows as built (NEON on ARM) against their plain
// references: widths around the vector steps (4 and 8 columns), odd row counts, every buffer ending
// at a guard page (a vector access past it faults), and the exact float conversion of row sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/guarded_buffer.h"
#include "tracking/lk_derivative_rows.h"
#include "tracking/lk_internal.h"
#include "tracking/lk_sample_rows.h"
#include "tracking/lk_window_sums.h"

namespace {

using zvt_test::GuardedBuffer;

std::vector<int32_t> samples(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(0, 255 << 14);
    std::vector<int32_t> v(n);
    for (auto& x : v) x = dist(gen);
    return v;
}

std::vector<uint8_t> pixels(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = uint8_t(gen());
    // The extremes, where a lane product or sum would first go wrong.
    for (size_t i = 0; i < n; i += 7) v[i] = 255;
    return v;
}

TEST(LkFlowRows, DerivativeRowsMatchThePlainReference) {
    for (int32_t pw = 4; pw <= 40; ++pw) {
        SCOPED_TRACE(pw);
        const std::vector<int32_t> rows = samples(size_t(3) * pw, uint32_t(pw));
        const GuardedBuffer<int32_t> up(std::vector<int32_t>(rows.begin(), rows.begin() + pw));
        const GuardedBuffer<int32_t> mid(std::vector<int32_t>(rows.begin() + pw, rows.begin() + 2 * pw));
        const GuardedBuffer<int32_t> dn(std::vector<int32_t>(rows.begin() + 2 * pw, rows.end()));
        const size_t n = size_t(pw), in = size_t(pw - 2);
        GuardedBuffer<int32_t> smooth(n), vdiff(n), ix(in), iy(in);
        std::vector<int32_t> ws(n), wv(n), wx(in), wy(in);
        zvt::lk::derivative_row(up.data(), mid.data(), dn.data(), pw, smooth.data(), vdiff.data(), ix.data(),
                                iy.data());
        zvt::lk::derivative_row_c(up.data(), mid.data(), dn.data(), pw, ws.data(), wv.data(), wx.data(), wy.data());
        EXPECT_EQ(smooth.vec(), ws);
        EXPECT_EQ(vdiff.vec(), wv);
        EXPECT_EQ(ix.vec(), wx);
        EXPECT_EQ(iy.vec(), wy);
    }
}

// The patch is packed in place, row by row: every row must still read its own source values.
TEST(LkFlowRows, InPlacePackingMatchesThePlainReference) {
    for (int32_t pw = 3; pw <= 30; ++pw) {
        for (int32_t ph : {3, 5, 8, 13}) {
            SCOPED_TRACE(::testing::Message() << pw << "x" << ph);
            const int32_t iw = pw - 2;
            const std::vector<int32_t> patch = samples(size_t(pw) * ph, uint32_t(pw * 31 + ph));
            GuardedBuffer<int32_t> got(patch);
            std::vector<int32_t> want = patch;
            for (int32_t y = 0; y < ph - 2; ++y) {
                zvt::lk::pack_row(got.data() + (y + 1) * pw, got.data() + y * iw, iw);
                zvt::lk::pack_row_c(want.data() + (y + 1) * pw, want.data() + y * iw, iw);
            }
            ASSERT_EQ(got.vec(), want);
            for (int32_t y = 0; y < ph - 2; ++y)
                for (int32_t x = 0; x < iw; ++x) ASSERT_EQ(want[size_t(y * iw + x)], patch[size_t((y + 1) * pw + x + 1)]);
        }
    }
}

// Weights as the sampler makes them: fractions in [0, 1) in both directions, and the corner
// fractions in (-1, 0) whose weights pass 16 bits (the plain path takes those).
TEST(LkFlowRows, WindowSamplesMatchThePlainReference) {
    auto weights = [](int32_t a, int32_t b) {
        const int32_t w11 = int32_t((int64_t(a) * b) >> 14);
        return zvt::lk::BilinearWeights{(16384 - b) - (a - w11), a - w11, b - w11, w11};
    };
    const zvt::lk::BilinearWeights table[] = {weights(0, 0),         weights(16383, 16383), weights(8192, 1),
                                              weights(1, 12000),     weights(-16383, -16383), weights(-5000, 7000),
                                              weights(16383, 0),     weights(0, 16383)};
    for (const zvt::lk::BilinearWeights& w : table) {
        for (int32_t n = 1; n <= 40; ++n) {
            for (int32_t rows : {1, 3, 4, 11}) {
                SCOPED_TRACE(::testing::Message() << w.w00 << "," << w.w01 << "," << w.w10 << "," << w.w11 << " n "
                                                  << n << " rows " << rows);
                // Source rows of n + 1 bytes plus a gap; the last row (the second row of the last
                // window row) ends at the guard page with the byte at column n.
                const int32_t step = n + 3;
                const size_t bytes = size_t(rows) * step + size_t(n) + 1;
                const GuardedBuffer<uint8_t> src(pixels(bytes, uint32_t(n * 13 + rows)));
                const int32_t dstep = n + 1;
                const size_t outs = size_t(rows - 1) * dstep + size_t(n);
                GuardedBuffer<int32_t> got(std::vector<int32_t>(outs, -7));
                std::vector<int32_t> want(outs, -7);
                zvt::lk::sample_rows(src.data(), step, got.data(), dstep, n, rows, w);
                zvt::lk::sample_rows_c(src.data(), step, want.data(), dstep, n, rows, w);
                ASSERT_EQ(got.vec(), want);
            }
        }
    }
}

// Through the sampler's entry: windows of the flow's sizes inside a frame and across its edges
// (the border bands around a bilinear middle) against bilinear taps at clamped positions.
TEST(LkFlowRows, SamplerEntryMatchesClampedBilinearTapsForFlowWindows) {
    const int32_t w = 64, h = 40;
    const std::vector<uint8_t> img = pixels(size_t(w) * h, 3);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> in_x(10.5f, 30.0f), in_y(10.5f, 18.0f), out_x(-15.0f, 75.0f),
        out_y(-15.0f, 50.0f);
    auto clampi = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    for (int32_t win : {8, 9, 11, 13, 16, 21}) {
        for (int t = 0; t < 120; ++t) {
            const bool inside = t < 40;
            const float cx = inside ? in_x(rng) : out_x(rng), cy = inside ? in_y(rng) : out_y(rng);
            std::vector<int32_t> got(size_t(win) * win);
            ASSERT_EQ(icmGetRectSubPix_8u_C1R(img.data(), w, cmSize{w, h}, got.data(), win * 4, win, win, cx, cy), 0);
            const float fx = cx - float((win - 1) >> 1), fy = cy - float((win - 1) >> 1);
            const int32_t ix = int32_t(fx), iy = int32_t(fy);
            const int32_t a = int32_t((fx - float(ix)) * 16384.0f), b = int32_t((fy - float(iy)) * 16384.0f);
            const int32_t w11 = int32_t((int64_t(a) * b) >> 14), w01 = a - w11, w10 = b - w11, w00 = (16384 - b) - w01;
            auto s = [&](int32_t x, int32_t y) { return int32_t(img[size_t(clampi(y, 0, h - 1)) * w + clampi(x, 0, w - 1)]); };
            for (int32_t y = 0; y < win; ++y)
                for (int32_t x = 0; x < win; ++x) {
                    const int32_t X = ix + x, Y = iy + y;
                    ASSERT_EQ(got[size_t(y) * win + x],
                              w00 * s(X, Y) + w01 * s(X + 1, Y) + w10 * s(X, Y + 1) + w11 * s(X + 1, Y + 1))
                        << win << " at " << cx << "," << cy << ": " << x << "," << y;
                }
        }
    }
}

// Row sums become floats with the one rounding of a direct conversion, at the edges where a
// two-step conversion would round twice: halfway cases above 2^24, the 2^53 limit, the extremes.
TEST(LkFlowRows, RowSumsConvertToFloatExactlyAsTheDirectConversion) {
    std::vector<int64_t> values = {0, 1, -1, 16777216, 16777217, 16777219, -16777217, 33554435, (int64_t(1) << 31) - 1,
                                   -(int64_t(1) << 31), int64_t(1) << 32, (int64_t(1) << 32) + 129,
                                   (int64_t(1) << 53) - 1, int64_t(1) << 53, (int64_t(1) << 53) + 1,
                                   -(int64_t(1) << 53), -(int64_t(1) << 53) - 1, (int64_t(1) << 62) + 3,
                                   std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    std::mt19937_64 gen(21);
    for (int bits = 1; bits < 63; ++bits)
        for (int k = 0; k < 20; ++k) {
            const int64_t v = int64_t(gen() >> (64 - bits));
            values.push_back(v);
            values.push_back(-v);
        }
    for (int64_t v : values) {
        const float got = zvt::lk::to_float(v), want = float(v);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << v;
    }
}

}  // namespace
