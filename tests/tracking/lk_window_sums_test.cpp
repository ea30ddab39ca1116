// The flow's window-row sums as built (NEON on ARM) against their plain references: every row
// length around the 4-column step, q14 values of both signs up to the largest a window holds,
// and the floor of each negative product.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/guarded_buffer.h"
#include "tracking/lk_window_sums.h"

namespace {

using zvt::lk::mismatch_row;
using zvt_test::GuardedBuffer;
using zvt::lk::mismatch_row_c;
using zvt::lk::structure_row;
using zvt::lk::structure_row_c;

// Samples are 255 << 14 at most; derivatives stay well inside twice that either way.
constexpr int32_t kSample = 255 << 14;
constexpr int32_t kDerivative = 2 * kSample;

std::vector<int32_t> q14_values(int32_t n, int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(lo, hi);
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t pick = k % 6;
        v[size_t(k)] = pick == 1 ? hi : pick == 4 ? lo : dist(gen);
    }
    return v;
}

TEST(LkWindowSums, RowSumsMatchThePlainReference) {
    uint32_t seed = 900;
    for (int32_t n = 0; n <= 37; ++n) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        // Each window row ends at a guard page: a vector read past it faults.
        const GuardedBuffer<int32_t> ix(q14_values(n, -kDerivative, kDerivative, seed++));
        const GuardedBuffer<int32_t> iy(q14_values(n, -kDerivative, kDerivative, seed++));
        const GuardedBuffer<int32_t> i(q14_values(n, 0, kSample, seed++));
        const GuardedBuffer<int32_t> j(q14_values(n, 0, kSample, seed++));
        const auto s = structure_row(ix.data(), iy.data(), n);
        const auto sc = structure_row_c(ix.data(), iy.data(), n);
        EXPECT_EQ(s.xx, sc.xx);
        EXPECT_EQ(s.xy, sc.xy);
        EXPECT_EQ(s.yy, sc.yy);
        const auto m = mismatch_row(i.data(), j.data(), ix.data(), iy.data(), n);
        const auto mc = mismatch_row_c(i.data(), j.data(), ix.data(), iy.data(), n);
        EXPECT_EQ(m.x, mc.x);
        EXPECT_EQ(m.y, mc.y);
    }
}

// Exact values: the largest products need 64 bits, and a product of -1 still counts -1 (floor).
TEST(LkWindowSums, EachProductIsFlooredAndSummedIn64Bits) {
    for (int32_t n : {1, 4, 5, 11, 23}) {
        const std::vector<int32_t> big(size_t(n), kDerivative), minus(size_t(n), -kDerivative);
        const std::vector<int32_t> one(size_t(n), 1), neg(size_t(n), -1), zero(size_t(n), 0);
        const int64_t sq = (int64_t(kDerivative) * kDerivative) >> 14;
        const auto s = structure_row(big.data(), minus.data(), n);
        EXPECT_EQ(s.xx, n * sq);
        EXPECT_EQ(s.xy, -n * sq);
        EXPECT_EQ(s.yy, n * sq);
        const auto f = structure_row(one.data(), neg.data(), n);
        EXPECT_EQ(f.xx, 0);
        EXPECT_EQ(f.xy, -n);
        const auto m = mismatch_row(zero.data(), one.data(), one.data(), big.data(), n);
        EXPECT_EQ(m.x, -n);
        EXPECT_EQ(m.y, n * ((-int64_t(kDerivative)) >> 14));
    }
}

// Whole windows as the flow sums them: rows apart by a stride, each row's integer sums scaled and
// added in float top row first (the test's own loop is the reference, so a form that summed the
// rows in integers first, or in another order, shows), the last row ending at a guard page.
TEST(LkWindowSums, WindowSumsAddEachRowInFloatTopRowFirst) {
    uint32_t seed = 3100;
    for (int32_t n = 0; n <= 14; ++n) {
        for (int32_t rows : {1, 2, 5, 11, 13}) {
            for (int32_t pad : {0, 3}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " rows " << rows << " stride n+" << pad);
                const int32_t stride = n + pad;
                const int32_t total = n > 0 ? (rows - 1) * stride + n : 0;
                const GuardedBuffer<int32_t> ix(q14_values(total, -kDerivative, kDerivative, seed++));
                const GuardedBuffer<int32_t> iy(q14_values(total, -kDerivative, kDerivative, seed++));
                const GuardedBuffer<int32_t> i(q14_values(total, 0, kSample, seed++));
                const GuardedBuffer<int32_t> j(q14_values(total, 0, kSample, seed++));
                float xx = 0.0f, xy = 0.0f, yy = 0.0f, bx = 0.0f, by = 0.0f;
                for (int32_t y = 0; y < rows && n > 0; ++y) {
                    const int32_t o = y * stride;
                    const auto r = structure_row_c(ix.data() + o, iy.data() + o, n);
                    xx += float(r.xx) * 6.1035156e-05f;
                    xy += float(r.xy) * 6.1035156e-05f;
                    yy += float(r.yy) * 6.1035156e-05f;
                    const auto m = mismatch_row_c(i.data() + o, j.data() + o, ix.data() + o, iy.data() + o, n);
                    bx += float(m.x) * 6.1035156e-05f;
                    by += float(m.y) * 6.1035156e-05f;
                }
                const int32_t used = n > 0 ? rows : 0;
                for (const zvt::lk::StructureWindow& w :
                     {zvt::lk::structure_window(ix.data(), iy.data(), stride, n, used),
                      zvt::lk::structure_window_c(ix.data(), iy.data(), stride, n, used)}) {
                    EXPECT_EQ(w.xx, xx);
                    EXPECT_EQ(w.xy, xy);
                    EXPECT_EQ(w.yy, yy);
                }
                for (const zvt::lk::MismatchWindow& w :
                     {zvt::lk::mismatch_window(i.data(), j.data(), ix.data(), iy.data(), stride, n, used),
                      zvt::lk::mismatch_window_c(i.data(), j.data(), ix.data(), iy.data(), stride, n, used)}) {
                    EXPECT_EQ(w.x, bx);
                    EXPECT_EQ(w.y, by);
                }
            }
        }
    }
}

}  // namespace
