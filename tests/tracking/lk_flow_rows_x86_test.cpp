// Each x86 form of the flow's rows called on its own (the dispatch picks one per processor) against
// the plain references: widths around the 4- and 8-column steps, odd row counts, the extremes of
// both signs, and every buffer ending at a guard page so a vector access past it faults.
#include <gtest/gtest.h>

#if defined(__SSE2__) && !defined(__ARM_NEON)

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "support/guarded_buffer.h"
#include "tracking/lk_derivative_rows.h"
#include "tracking/lk_sample_rows.h"
#include "tracking/lk_window_sums.h"

namespace {

using zvt_test::GuardedBuffer;

// Values in [lo, hi] with both ends every few columns: where a lane product or shift goes wrong first.
std::vector<int32_t> values(int32_t n, int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(lo, hi);
    std::vector<int32_t> v(size_t(n > 0 ? n : 0));
    for (int32_t k = 0; k < n; ++k) v[size_t(k)] = k % 5 == 1 ? hi : k % 5 == 3 ? lo : dist(gen);
    return v;
}

constexpr int32_t kSample = 255 << 14;
constexpr int32_t kDerivative = 2 * kSample;

TEST(LkFlowRowsX86, WindowSumsSse41MatchThePlainReference) {
    if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "no SSE4.1";
    struct Range {
        int32_t lo, hi;
    };
    // Derivatives of both signs, of one sign (the squares' and the biased shifts' edge), and small
    // values whose negative products floor to -1.
    const Range ranges[] = {{-kDerivative, kDerivative}, {0, kDerivative}, {-kDerivative, 0}, {-3, 3}};
    uint32_t seed = 40;
    for (const Range& r : ranges) {
        for (int32_t n = 0; n <= 23; ++n) {
            SCOPED_TRACE(::testing::Message() << r.lo << ".." << r.hi << " n " << n);
            const GuardedBuffer<int32_t> ix(values(n, r.lo, r.hi, ++seed)), iy(values(n, r.lo, r.hi, ++seed));
            const GuardedBuffer<int32_t> i(values(n, 0, kSample, ++seed)), j(values(n, 0, kSample, ++seed));
            const zvt::lk::StructureSums got = zvt::lk::x86::structure_row_sse41(ix.data(), iy.data(), n);
            const zvt::lk::StructureSums want = zvt::lk::structure_row_c(ix.data(), iy.data(), n);
            EXPECT_EQ(got.xx, want.xx);
            EXPECT_EQ(got.xy, want.xy);
            EXPECT_EQ(got.yy, want.yy);
            const zvt::lk::MismatchSums gm =
                zvt::lk::x86::mismatch_row_sse41(i.data(), j.data(), ix.data(), iy.data(), n);
            const zvt::lk::MismatchSums wm = zvt::lk::mismatch_row_c(i.data(), j.data(), ix.data(), iy.data(), n);
            EXPECT_EQ(gm.x, wm.x);
            EXPECT_EQ(gm.y, wm.y);
        }
    }
}

// Each whole-window form on its own, where the processor has it: rows around the 4- and 8-column
// steps (and under them), window rows apart by strides past their width.
TEST(LkFlowRowsX86, WholeWindowSumsMatchThePlainWindows) {
    struct Form {
        const char* name;
        bool present;
        zvt::lk::StructureWindow (*structure)(const int32_t*, const int32_t*, int32_t, int32_t, int32_t);
        zvt::lk::MismatchWindow (*mismatch)(const int32_t*, const int32_t*, const int32_t*, const int32_t*, int32_t,
                                            int32_t, int32_t);
    };
    const Form forms[] = {
        {"sse4.1", __builtin_cpu_supports("sse4.1") != 0, zvt::lk::x86::structure_window_sse41,
         zvt::lk::x86::mismatch_window_sse41},
        {"avx2", __builtin_cpu_supports("avx2") != 0, zvt::lk::x86::structure_window_avx2,
         zvt::lk::x86::mismatch_window_avx2},
    };
    struct Range {
        int32_t lo, hi;
    };
    const Range ranges[] = {{-kDerivative, kDerivative}, {0, kDerivative}, {-kDerivative, 0}, {-3, 3}};
    for (const Form& f : forms) {
        if (!f.present) {
            std::printf("no %s: its windows are not checked here\n", f.name);
            continue;
        }
        uint32_t seed = 700;
        for (const Range& r : ranges) {
            for (int32_t n = 0; n <= 27; ++n) {
                for (int32_t rows : {1, 3, 11, 13}) {
                    for (int32_t pad : {0, 1, 4}) {
                        SCOPED_TRACE(::testing::Message() << f.name << " " << r.lo << ".." << r.hi << " n " << n
                                                          << " rows " << rows << " stride n+" << pad);
                        // The window's last row ends at the guard page.
                        const int32_t stride = n + pad;
                        const int32_t total = n > 0 ? (rows - 1) * stride + n : 0;
                        const GuardedBuffer<int32_t> ix(values(total, r.lo, r.hi, ++seed)),
                            iy(values(total, r.lo, r.hi, ++seed));
                        const GuardedBuffer<int32_t> i(values(total, 0, kSample, ++seed)),
                            j(values(total, 0, kSample, ++seed));
                        const int32_t used = n > 0 ? rows : 0;
                        const zvt::lk::StructureWindow got = f.structure(ix.data(), iy.data(), stride, n, used);
                        const zvt::lk::StructureWindow want =
                            zvt::lk::structure_window_c(ix.data(), iy.data(), stride, n, used);
                        EXPECT_EQ(got.xx, want.xx);
                        EXPECT_EQ(got.xy, want.xy);
                        EXPECT_EQ(got.yy, want.yy);
                        const zvt::lk::MismatchWindow gm =
                            f.mismatch(i.data(), j.data(), ix.data(), iy.data(), stride, n, used);
                        const zvt::lk::MismatchWindow wm =
                            zvt::lk::mismatch_window_c(i.data(), j.data(), ix.data(), iy.data(), stride, n, used);
                        EXPECT_EQ(gm.x, wm.x);
                        EXPECT_EQ(gm.y, wm.y);
                    }
                }
            }
        }
    }
}

TEST(LkFlowRowsX86, DerivativeAndPackingSse2MatchThePlainReference) {
    for (int32_t pw = 6; pw <= 27; ++pw) {
        SCOPED_TRACE(pw);
        const GuardedBuffer<int32_t> up(values(pw, 0, kSample, uint32_t(pw))),
            mid(values(pw, 0, kSample, uint32_t(pw + 100))), dn(values(pw, 0, kSample, uint32_t(pw + 200)));
        const int32_t iw = pw - 2;
        const size_t n = size_t(pw), in = size_t(iw);
        GuardedBuffer<int32_t> smooth(n), vdiff(n), ix(in), iy(in);
        std::vector<int32_t> ws(n), wv(n), wx(in), wy(in);
        zvt::lk::x86::derivative_row_sse2(up.data(), mid.data(), dn.data(), pw, smooth.data(), vdiff.data(),
                                          ix.data(), iy.data());
        zvt::lk::derivative_row_c(up.data(), mid.data(), dn.data(), pw, ws.data(), wv.data(), wx.data(), wy.data());
        EXPECT_EQ(smooth.vec(), ws);
        EXPECT_EQ(vdiff.vec(), wv);
        EXPECT_EQ(ix.vec(), wx);
        EXPECT_EQ(iy.vec(), wy);

        // In place, row by row, over odd and even heights.
        for (int32_t ph : {3, 6, 9}) {
            const std::vector<int32_t> patch = values(pw * ph, -kDerivative, kDerivative, uint32_t(pw * 7 + ph));
            GuardedBuffer<int32_t> got(patch);
            std::vector<int32_t> want = patch;
            for (int32_t y = 0; y < ph - 2; ++y) {
                zvt::lk::x86::pack_row_sse2(got.data() + (y + 1) * pw, got.data() + y * iw, iw);
                zvt::lk::pack_row_c(want.data() + (y + 1) * pw, want.data() + y * iw, iw);
            }
            EXPECT_EQ(got.vec(), want) << "height " << ph;
        }
    }
}

// The whole-patch forms against the plain rows, each row's derivatives from the three patch rows
// around it: widths around the 4- and 8-column steps, odd and even heights, the outputs ending at
// guard pages.
TEST(LkFlowRowsX86, PatchDerivativesSse2AndAvx2MatchThePlainRows) {
    for (const bool avx2 : {false, true}) {
    if (avx2 && !__builtin_cpu_supports("avx2")) continue;
    for (int32_t pw = avx2 ? 10 : 6; pw <= 29; ++pw) {
        for (int32_t ph : {3, 4, 7, 13}) {
            SCOPED_TRACE(::testing::Message() << (avx2 ? "AVX2 " : "SSE2 ") << pw << "x" << ph);
            const int32_t iw = pw - 2;
            const size_t inner = size_t(iw) * size_t(ph - 2);
            const GuardedBuffer<int32_t> patch(values(pw * ph, 0, kSample, uint32_t(pw * 31 + ph)));
            GuardedBuffer<int32_t> ix(std::vector<int32_t>(inner, -7)), iy(std::vector<int32_t>(inner, -7));
            std::vector<int32_t> wx(inner, -7), wy(inner, -7), smooth(static_cast<size_t>(pw)), vdiff(static_cast<size_t>(pw));
            if (avx2)
                zvt::lk::x86::derivative_rows_avx2(patch.data(), pw, ph, ix.data(), iy.data());
            else
                zvt::lk::x86::derivative_rows_sse2(patch.data(), pw, ph, ix.data(), iy.data());
            for (int32_t y = 1; y < ph - 1; ++y) {
                const int32_t* mid = patch.data() + y * pw;
                zvt::lk::derivative_row_c(mid - pw, mid, mid + pw, pw, smooth.data(), vdiff.data(),
                                          wx.data() + (y - 1) * iw, wy.data() + (y - 1) * iw);
            }
            EXPECT_EQ(ix.vec(), wx);
            EXPECT_EQ(iy.vec(), wy);
        }
    }
    }
}

TEST(LkFlowRowsX86, SamplerSse2AndAvx2MatchThePlainReference) {
    // Sixteen-bit weights as the sampler makes them, the extremes of both signs among them.
    const zvt::lk::BilinearWeights table[] = {{16384, 0, 0, 0},         {0, 0, 0, 16384},
                                              {1, 16383, 0, 0},         {4096, 4096, 4096, 4096},
                                              {32767, -16383, -1, 1},   {-32768, 32767, 16385, 0},
                                              {12000, 2000, 1384, 1000}};
    for (const zvt::lk::BilinearWeights& w : table) {
        for (int32_t n = 8; n <= 26; ++n) {
            for (int32_t rows : {1, 2, 5}) {
                SCOPED_TRACE(::testing::Message() << w.w00 << "," << w.w01 << "," << w.w10 << "," << w.w11 << " n "
                                                  << n << " rows " << rows);
                // The last source row ends at the guard page with the byte at column n.
                const int32_t step = n + 5;
                const size_t bytes = size_t(rows) * step + size_t(n) + 1;
                std::vector<uint8_t> px(bytes);
                std::mt19937 gen(uint32_t(n * 17 + rows));
                for (size_t k = 0; k < bytes; ++k) px[k] = k % 3 == 0 ? 255 : uint8_t(gen());
                const GuardedBuffer<uint8_t> src(px);
                const int32_t dstep = n + 2;
                const size_t outs = size_t(rows - 1) * dstep + size_t(n);
                GuardedBuffer<int32_t> got(std::vector<int32_t>(outs, -9));
                std::vector<int32_t> want(outs, -9);
                zvt::lk::x86::sample_rows_sse2(src.data(), step, got.data(), dstep, n, rows, w);
                zvt::lk::sample_rows_c(src.data(), step, want.data(), dstep, n, rows, w);
                ASSERT_EQ(got.vec(), want);
                if (__builtin_cpu_supports("avx2")) {
                    GuardedBuffer<int32_t> wide(std::vector<int32_t>(outs, -9));
                    zvt::lk::x86::sample_rows_avx2(src.data(), step, wide.data(), dstep, n, rows, w);
                    ASSERT_EQ(wide.vec(), want) << "AVX2";
                }
            }
        }
    }
}

}  // namespace

#endif
