// The pyramid-down's row kernels as built (NEON on ARM, SSE2 and AVX2 on x86-64, each on the ring's
// sums of its own width) against their plain references over every width around the 8- and
// 16-output steps, with
// runs of 0 and 255; and whole levels of saturated images at
// widths around the step and odd heights against the formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/test_images.h"
#include "tests/tracking/pyramid_reference.h"
#include "tracking/pyramid_down_rows.h"
#include "zvt_tracking.h"

namespace {

using zvt::pyr::horizontal_row;
using zvt::pyr::RingSum;
using zvt::pyr::horizontal_row_c;
using zvt::pyr::vertical_row;
using zvt::pyr::vertical_row_c;

// Every form built on this host: the dispatching one, and on x86 the SSE2 and (where the
// processor has it) the AVX2 form.
using HorizontalForm = void (*)(const uint8_t*, int32_t, int32_t, RingSum*);
using VerticalForm = void (*)(const RingSum* const*, uint8_t*, int32_t);

std::vector<HorizontalForm> horizontal_forms() {
    std::vector<HorizontalForm> f{[](const uint8_t* s, int32_t w, int32_t dw, RingSum* o) { horizontal_row(s, w, dw, o); }};
#if defined(__SSE2__) && !defined(__ARM_NEON)
    f.push_back(zvt::pyr::horizontal_row_sse2);
    if (__builtin_cpu_supports("avx2")) f.push_back(zvt::pyr::horizontal_row_avx2);
#endif
    return f;
}

std::vector<VerticalForm> vertical_forms() {
    std::vector<VerticalForm> f{[](const RingSum* const* r, uint8_t* d, int32_t n) { vertical_row(r, d, n); }};
#if defined(__SSE2__) && !defined(__ARM_NEON)
    f.push_back(zvt::pyr::vertical_row_sse2);
    if (__builtin_cpu_supports("avx2")) f.push_back(zvt::pyr::vertical_row_avx2);
#endif
    return f;
}

TEST(PyrDownRows, HorizontalSumsMatchThePlainReference) {
    uint32_t seed = 500;
    for (HorizontalForm horizontal_row : horizontal_forms())
    for (int32_t width = 1; width <= 110; ++width) {
        SCOPED_TRACE(::testing::Message() << "width " << width);
        // The row and the sums end at guard pages: a vector access past either end faults.
        std::vector<uint8_t> row = zvt_test::random_bytes(size_t(width), seed++);
        for (int32_t i = 0; i < width; ++i)
            if ((i / 4) % 3 == 1) row[size_t(i)] = (i / 12) % 2 ? 255 : 0;
        const zvt_test::GuardedBuffer<uint8_t> s(row);
        const int32_t dstWidth = width / 2;
        zvt_test::GuardedBuffer<RingSum> got(static_cast<size_t>(dstWidth));
        std::vector<RingSum> want(static_cast<size_t>(dstWidth));
        horizontal_row(s.data(), width, dstWidth, got.data());
        horizontal_row_c(s.data(), width, dstWidth, want.data());
        ASSERT_EQ(got.vec(), want);

        const zvt_test::GuardedBuffer<uint8_t> white(std::vector<uint8_t>(size_t(width), 255));
        horizontal_row(white.data(), width, dstWidth, got.data());
        for (int32_t x = 0; x < dstWidth; ++x) ASSERT_EQ(got.data()[x], 16 * 255) << x;
    }
}

TEST(PyrDownRows, VerticalBlendMatchesThePlainReference) {
    uint32_t seed = 600;
    for (VerticalForm vertical_row : vertical_forms())
    for (int32_t n = 1; n <= 70; ++n) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        std::vector<RingSum> rows[5];
        for (int k = 0; k < 5; ++k) {
            const std::vector<uint8_t> r = zvt_test::random_bytes(size_t(n), seed++);
            rows[k].resize(size_t(n));
            // Sums of a horizontal pass lie in 0 .. 16 * 255; both ends appear.
            for (int32_t x = 0; x < n; ++x)
                rows[k][size_t(x)] = RingSum(x % 7 == 3 ? 16 * 255 : x % 7 == 5 ? 0 : r[size_t(x)] * 16);
        }
        const zvt_test::GuardedBuffer<RingSum> g0(rows[0]), g1(rows[1]), g2(rows[2]), g3(rows[3]), g4(rows[4]);
        const RingSum* const p[5] = {g0.data(), g1.data(), g2.data(), g3.data(), g4.data()};
        zvt_test::GuardedBuffer<uint8_t> got(static_cast<size_t>(n));
        std::vector<uint8_t> want(static_cast<size_t>(n));
        vertical_row(p, got.data(), n);
        vertical_row_c(p, want.data(), n);
        ASSERT_EQ(got.vec(), want);

        const zvt_test::GuardedBuffer<RingSum> full(std::vector<RingSum>(size_t(n), 16 * 255));
        const RingSum* const f[5] = {full.data(), full.data(), full.data(), full.data(), full.data()};
        vertical_row(f, got.data(), n);
        for (int32_t x = 0; x < n; ++x) ASSERT_EQ(got.data()[x], 255) << x;
    }
}

// Stripes of 0 and 255 at every width around the step, odd heights: the main pass and the border
// pass together against the formula.
TEST(PyrDownRows, LevelsOfSaturatedStripesEqualTheFormula) {
    uint32_t seed = 700;
    for (int w = 14; w <= 52; ++w) {
        for (int h : {3, 5, 9}) {
            std::vector<uint8_t> src = zvt_test::random_bytes(size_t(w) * h, seed++);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x + y) % 5 < 2) src[size_t(y) * w + x] = ((x / 3 + y) & 1) ? 255 : 0;
            const int wd = (w + 1) / 2, hd = (h + 1) / 2;
            std::vector<uint8_t> dst(size_t(wd) * hd, 0xCD);
            int32_t bytes = 0;
            ASSERT_EQ(ZVT_icmPyrDownGetBufSize_Gauss5x5_C1R(w & ~1, h, 1, &bytes), 0);
            std::vector<int32_t> buf(size_t(bytes) / 4);
            ASSERT_EQ(ZVT_icmPyrDown_Gauss5x5_8u_C1R(src.data(), w, dst.data(), wd, cmSize{w & ~1, h & ~1},
                                                     buf.data()),
                      0);
            ASSERT_EQ(ZVT_icmPyrDownBorder_8u_C1R(src.data(), w, cmSize{w, h}, dst.data(), wd, cmSize{wd, hd},
                                                  buf.data()),
                      0);
            ASSERT_EQ(dst, zvt_test::pyr_down_reference(src, w, h)) << w << "x" << h;
        }
    }
}

}  // namespace
