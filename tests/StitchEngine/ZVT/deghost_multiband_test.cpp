// Transition band, level-0 weights, and the reduce / expand / collapse filters against a direct
// two-dimensional integer convolution (mirrored indices, one division by 400).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"

namespace {

using namespace dbm_test;

// Points a blend context at a seam path made from one column per row, starting at row 0, so a band
// step can run without a seam search. The path belongs to the vector here, not to the context.
struct BandCtx {
    Engine e{QIMR_PAF_NV21};
    Picture a{QIMR_PAF_NV21, 2, 2}, b{QIMR_PAF_NV21, 2, 2};
    Mask ma{2, 2, true}, mb{2, 2, true};
    DBMDeghostBlendCtx c{};
    std::vector<uint16_t> path;
    BandCtx(int32_t W, int32_t H, int32_t h, const std::vector<uint16_t>& cols) {
        setup_ctx(&c, e, a, ma, b, mb, 0, W, H);
        path = make_path(H, 0, cols);
        c.pu16SeamPath = path.data();
        c.i32HalfWidth = h;
        c.i32BandWidth = 2 * h;
        c.i32BandRows = int32_t(cols.size());
    }
    ~BandCtx() {
        // The path is the vector's memory, so it must be out of the context before dbm_free_seam
        // releases what the context still holds.
        c.pu16SeamPath = nullptr;
        dbm_free_seam(&c);
    }
    // Cells are row-major, 2h per row. Index j = h is the seam column itself, so j stands for map
    // column seam - h + j.
    int32_t band(int32_t r, int32_t j) const { return c.pi32BandMap[r * c.i32BandWidth + j]; }
};

TEST(DeghostBand, SeamDifferenceDecidesTheBandWidth) {
    const int32_t W = 64, h = 8;
    std::vector<uint16_t> map(size_t(W) * 3, 0);
    // The values 45, 39 and 41 lie on both sides of the limit for disagreement. A seam cell above
    // it lets the band run through agreeing neighbours, while a seam cell below it has the band
    // stop at the first neighbour above it.
    map[20] = 45;                    // row 0: disagreement at the seam, agreement around
    map[W + 20] = 39;                // row 1: agreement at the seam,
    map[W + 19] = 41;                //   a disagreeing left neighbour stops the band there
    map[2 * W + 61] = 50;            // row 2: seam near the right border
    BandCtx k(W, 3, h, {20, 20, 61});
    ASSERT_EQ(DBMBuildBand(map.data(), &k.c), MERR_NONE);
    // Extents are stored in pairs per row, left then right. With h = 8 the 16 cells are 8 to the
    // left, the seam and 7 to the right, so a full band reads 8 and 7.
    EXPECT_EQ(k.c.pi32RowExtents[0], 8);
    EXPECT_EQ(k.c.pi32RowExtents[1], 7);
    for (int32_t j = 0; j < 2 * h; ++j) EXPECT_EQ(k.band(0, j), 1) << j;
    EXPECT_EQ(k.c.pi32RowExtents[2], 0);
    EXPECT_EQ(k.c.pi32RowExtents[3], 7);
    EXPECT_EQ(k.band(1, h - 1), 0);
    EXPECT_EQ(k.band(1, h), 1);
    // The map's last column (63) is never part of the band: 61 + 1 is the last cell.
    EXPECT_EQ(k.c.pi32RowExtents[4], 8);
    EXPECT_EQ(k.c.pi32RowExtents[5], 1);
    EXPECT_EQ(k.band(2, h + 1), 1);
    EXPECT_EQ(k.band(2, h + 2), 0);
}

TEST(DeghostBand, LevelZeroWeightsRampOverTheExtents) {
    BandCtx k(64, 1, 8, {20});
    std::vector<int32_t> ext = {3, 3};
    k.c.pi32RowExtents = ext.data();
    // Prefilled with -7, which is no valid weight, so a cell the function leaves unwritten fails
    // the checks below.
    std::vector<int32_t> w(16, -7);
    int32_t* levels[3] = {w.data(), nullptr, nullptr};
    k.c.ppi32Weights = levels;
    DBMLevel0Weights(&k.c);
    // The seam cell gets exactly half of 4096.
    EXPECT_EQ(w[8], 2048);
    for (int32_t j = 1; j <= 3; ++j) {
        // The divisor 7 is 3 + 3 + 1, the two extents and the seam cell. The weight falls from
        // left to right and truncates: w[5] = (0.5 + 3/7) * 4096 = 3803 and w[11] = (0.5 - 3/7) *
        // 4096 = 292. Outside the extents it is flat, 4096 on the left and 0 on the right.
        EXPECT_EQ(w[8 - j], int32_t((0.5 + j / 7.0) * 4096)) << j;
        EXPECT_EQ(w[8 + j], int32_t((0.5 - j / 7.0) * 4096)) << j;
    }
    EXPECT_EQ(w[11], 292);
    for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(w[j], 4096);
    for (int32_t j = 12; j < 16; ++j) EXPECT_EQ(w[j], 0);
    // Both pointers refer to local vectors, which are destroyed before k. They must be cleared so
    // that k's destructor does not hand them to dbm_free_seam.
    k.c.pi32RowExtents = nullptr;
    k.c.ppi32Weights = nullptr;
}

// Reflects an index about the border sample without repeating it: for n = 4, -1 becomes 1 and 4
// becomes 2. It loops because one reflection may not be enough on tiny levels: for n = 2, -2
// becomes 2 and then 0.
int32_t mir(int32_t i, int32_t n) {
    // With n = 1 the loop would swing between -1 and 1 forever.
    if (n <= 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// The taps sum to 20, so the two-dimensional weights sum to 400, the divisor used below.
const int32_t kR[5] = {1, 5, 8, 5, 1};

// Each coarse cell is centred on fine cell (2j, 2i). Indices mirror at 2cw and 2ch rather than at
// w and h, so an odd last column or row is never read, though w remains the row stride. The single
// division truncates toward zero: a sum of -399 gives 0.
template <typename T>
std::vector<T> reduce_ref(const std::vector<T>& f, int32_t w, int32_t h) {
    const int32_t cw = w >> 1, ch = h >> 1;
    std::vector<T> out(size_t(cw) * ch);
    for (int32_t i = 0; i < ch; ++i)
        for (int32_t j = 0; j < cw; ++j) {
            int64_t s = 0;
            for (int32_t u = -2; u <= 2; ++u)
                for (int32_t v = -2; v <= 2; ++v)
                    s += int64_t(kR[u + 2]) * kR[v + 2] * f[size_t(mir(2 * i + u, 2 * ch)) * w + mir(2 * j + v, 2 * cw)];
            out[size_t(i) * cw + j] = T(s / 400);
        }
    return out;
}

// Weight of coarse offset t for fine phase p: p 0 taps -2..2 (1 5 8 5 1), p 1 taps -1..2 (2 8 8 2).
int32_t up(int32_t p, int32_t t) {
    // Each phase sums to 20 (1+5+8+5+1 and 2+8+8+2), so even and odd fine cells share the divisor
    // 400 and a constant coarse level expands to the same constant.
    if (p == 0) return (t >= -2 && t <= 2) ? kR[t + 2] : 0;
    static const int32_t k1[4] = {2, 8, 8, 2};
    return (t >= -1 && t <= 2) ? k1[t + 1] : 0;
}

// Expands c to the fine size and subtracts it from f when sign is negative, as for a Laplacian
// level, or adds it otherwise, as for a collapse. f is taken by value, so the caller's level stays
// unchanged, and an odd last column or row is returned as it came.
template <typename T>
std::vector<T> expand_apply_ref(std::vector<T> f, const std::vector<T>& c, int32_t w, int32_t h, int32_t sign) {
    const int32_t cw = w >> 1, ch = h >> 1;
    for (int32_t y = 0; y < 2 * ch; ++y)
        for (int32_t x = 0; x < 2 * cw; ++x) {
            int64_t s = 0;
            for (int32_t u = -2; u <= 2; ++u)
                for (int32_t v = -2; v <= 2; ++v)
                    s += int64_t(up(y & 1, u)) * up(x & 1, v) * c[size_t(mir((y >> 1) + u, ch)) * cw + mir((x >> 1) + v, cw)];
            T& d = f[size_t(y) * w + x];
            // The cast back to T narrows the 64-bit result, so for int16_t a difference of 32768
            // becomes -32768.
            d = T(sign < 0 ? d - s / 400 : d + s / 400);
        }
    return f;
}

// A context for the filters alone: the 2x2 pictures and masks only serve setup_ctx, and each test
// passes or sets its own level sizes.
struct FilterCtx {
    Engine e{QIMR_PAF_I420};
    Picture a{QIMR_PAF_I420, 2, 2}, b{QIMR_PAF_I420, 2, 2};
    Mask ma{2, 2, true}, mb{2, 2, true};
    DBMDeghostBlendCtx c{};
    FilterCtx() {
        setup_ctx(&c, e, a, ma, b, mb, 0, 2, 2);
        // Both kernels are stored as halves indexed by distance from the centre. For expansion the
        // distance is in fine cells, |2t - p| for coarse offset t and phase p, so the even phase
        // uses entries 0, 2 and 4 (8, 5, 1) and the odd phase uses entries 1 and 3 (8, 2).
        const int32_t r[5] = {8, 5, 1, 0, 0}, x[5] = {8, 8, 5, 2, 1};
        std::memcpy(c.ai32ReduceKernel, r, sizeof(r));
        std::memcpy(c.ai32ExpandKernel, x, sizeof(x));
    }
};

TEST(DeghostPyramid, FiltersEqualDirectConvolution) {
    std::mt19937 rng(7);
    // Narrow levels too: rows whose every tap reflects, and the first and last inner ones.
    const int32_t sizes[][2] = {{16, 16}, {17, 13}, {9, 10}, {33, 35}, {20, 7}, {5, 6},
                                {2, 2},   {3, 4},   {4, 5}, {6, 3},   {7, 8},  {10, 11}, {11, 9}, {12, 6}};
    for (const auto& sz : sizes) {
        const int32_t w = sz[0], h = sz[1], cw = w >> 1, ch = h >> 1;
        FilterCtx f;
        std::vector<int16_t> fine(size_t(w) * h), coarse16(size_t(cw) * ch, 0);
        // Values from -255 to 255 cover every difference of two 8-bit samples. Both signs matter
        // because the division truncates toward zero.
        for (auto& v : fine) v = int16_t(int32_t(rng() % 511) - 255);
        ASSERT_EQ(DBMReduceLevel(coarse16.data(), fine.data(), w, h, &f.c), MERR_NONE);
        EXPECT_EQ(coarse16, reduce_ref(fine, w, h)) << w << "x" << h;

        std::vector<int32_t> fine32(size_t(w) * h), coarse32(size_t(cw) * ch, 0);
        for (auto& v : fine32) v = int32_t(rng() % 8193) - 4096;
        ASSERT_EQ(DBMReduceLevel32(coarse32.data(), fine32.data(), w, h, &f.c), MERR_NONE);
        EXPECT_EQ(coarse32, reduce_ref(fine32, w, h)) << w << "x" << h;

        std::vector<int16_t> lap = fine;
        ASSERT_EQ(DBMLaplaceLevel(lap.data(), coarse16.data(), w, h, &f.c), MERR_NONE);
        EXPECT_EQ(lap, expand_apply_ref(fine, coarse16, w, h, -1)) << w << "x" << h;
        if (h & 1) {  // an odd last row keeps its own value
            for (int32_t x = 0; x < w; ++x) EXPECT_EQ(lap[size_t(h - 1) * w + x], fine[size_t(h - 1) * w + x]);
        }
        if (w & 1) {
            for (int32_t y = 0; y < h; ++y) EXPECT_EQ(lap[size_t(y) * w + w - 1], fine[size_t(y) * w + w - 1]);
        }

        std::vector<int32_t> col = fine32;
        // Replaces the reduced level, so the expansion is tested on data unrelated to fine32. The
        // weighted sum stays within 1000000 * 400 = 4e8, which fits 32 bits.
        for (auto& v : coarse32) v = int32_t(rng() % 2000001) - 1000000;  // mixed q12 values
        ASSERT_EQ(DBMExpandAddLevel32(col.data(), coarse32.data(), w, h, &f.c), MERR_NONE);
        EXPECT_EQ(col, expand_apply_ref(fine32, coarse32, w, h, 1)) << w << "x" << h;
    }
}

// Pixel levels over the whole i16 range: the 32-bit sums taken for i16 levels must stay exact at
// the extremes, and the differences wrap as i16 like the 64-bit reference's.
TEST(DeghostPyramid, FullRangeI16LevelsEqualDirectConvolution) {
    std::mt19937 rng(11);
    const int32_t sizes[][2] = {{16, 16}, {17, 13}, {33, 35}, {5, 6}, {2, 2}, {7, 8}};
    for (const auto& sz : sizes) {
        const int32_t w = sz[0], h = sz[1], cw = w >> 1, ch = h >> 1;
        FilterCtx f;
        // With all samples at 32767 the weighted sum is 32767 * 400 = 13106800, far beyond 16 bits
        // but well inside 32.
        for (const int pattern : {0, 1, 2}) {  // random, all +max, alternating extremes
            std::vector<int16_t> fine(size_t(w) * h), coarse(size_t(cw) * ch, 0);
            // For an even w the third pattern is a checkerboard. For an odd w, i + i / w equals y
            // * (w + 1) + x, so whole columns alternate instead.
            for (size_t i = 0; i < fine.size(); ++i)
                fine[i] = pattern == 0 ? int16_t(int32_t(rng() % 65536) - 32768)
                          : pattern == 1 ? int16_t(32767)
                                         : int16_t(((i + i / size_t(w)) & 1) ? -32768 : 32767);
            ASSERT_EQ(DBMReduceLevel(coarse.data(), fine.data(), w, h, &f.c), MERR_NONE);
            EXPECT_EQ(coarse, reduce_ref(fine, w, h)) << w << "x" << h << " pattern " << pattern;
            // A coarse level of extremes too, not just the reduced one.
            std::vector<int16_t> ext(coarse.size());
            for (size_t i = 0; i < ext.size(); ++i) ext[i] = (i & 1) ? int16_t(-32768) : int16_t(32767);
            for (const std::vector<int16_t>* c16 : {&coarse, &ext}) {
                std::vector<int16_t> lap = fine;
                ASSERT_EQ(DBMLaplaceLevel(lap.data(), c16->data(), w, h, &f.c), MERR_NONE);
                EXPECT_EQ(lap, expand_apply_ref(fine, *c16, w, h, -1)) << w << "x" << h << " pattern " << pattern;
            }
        }
    }
}

TEST(DeghostPyramid, CollapseAddsEachCoarserLevelBack) {
    std::mt19937 rng(11);
    // With 41 rows the finest level has an odd last row, which the expansion must leave as it was.
    for (int32_t rows : {40, 41}) {
        FilterCtx f;
        f.c.i32HalfWidth = 16;
        f.c.i32BandWidth = 32;
        f.c.i32BandRows = rows;
        ASSERT_EQ(DBMAllocPyramid(2, &f.c), MERR_NONE);
        std::vector<std::vector<int32_t>> ref(3);
        for (int32_t k = 0; k < 3; ++k) {
            int32_t w, h;
            dbm_level_size(&f.c, k, &w, &h);
            ref[k].resize(size_t(w) * h);
            for (auto& v : ref[k]) v = int32_t(rng() % 200001) - 100000;
            // The reference and the context must start from equal data, copied before the collapse
            // because it works in place.
            std::memcpy(f.c.ppi32Weights[k], ref[k].data(), ref[k].size() * sizeof(int32_t));
        }
        f.c.i32Channel = 0;
        ASSERT_EQ(DBMCollapsePyramid(&f.c, 40, 60), MERR_NONE);
        int32_t w1, h1, w0, h0;
        dbm_level_size(&f.c, 1, &w1, &h1);
        dbm_level_size(&f.c, 0, &w0, &h0);
        // Coarsest first: level 1 must already contain level 2 when it is expanded into level 0,
        // otherwise level 2 would never reach the finest level.
        ref[1] = expand_apply_ref(ref[1], ref[2], w1, h1, 1);
        ref[0] = expand_apply_ref(ref[0], ref[1], w0, h0, 1);
        for (int32_t k = 0; k < 2; ++k)
            EXPECT_EQ(std::vector<int32_t>(f.c.ppi32Weights[k], f.c.ppi32Weights[k] + ref[k].size()), ref[k]) << rows;
        // The next pass allocates for a different row count, so this one's levels are released
        // here.
        DBMFreeAllPyramids(&f.c);
    }
}

}  // namespace

namespace {

// The Laplacian task on the most extreme 8-bit band (a 0 / 255 checkerboard): every band-pass and
// low-pass value stays within 8 bits, so b (4096 - w) + w a stays well inside 2^23.
TEST(DeghostPyramid, LaplacianTaskKeepsMixedValuesInsideI32) {
    FilterCtx f;
    f.c.i32HalfWidth = 16;
    f.c.i32BandWidth = 32;
    f.c.i32BandRows = 37;
    f.c.i32Channel = 0;
    ASSERT_EQ(DBMAllocPyramid(0, &f.c), MERR_NONE);
    ASSERT_EQ(DBMAllocPyramid(1, &f.c), MERR_NONE);
    for (int32_t y = 0; y < 37; ++y)
        for (int32_t x = 0; x < 32; ++x) f.c.ppi16PyramidA[0][y * 32 + x] = int16_t(((x + y) & 1) ? 255 : 0);
    // Each level is reduced from the one before it, so this has to finish before the task turns
    // the levels into differences.
    for (int32_t k = 1; k < 3; ++k) {
        int32_t w, h;
        dbm_level_size(&f.c, k - 1, &w, &h);
        ASSERT_EQ(DBMReduceLevel(f.c.ppi16PyramidA[k], f.c.ppi16PyramidA[k - 1], w, h, &f.c), MERR_NONE);
    }
    // Kept to show that the task really changed level 0; without that the bounds below could pass
    // on untouched input.
    std::vector<int16_t> level0(f.c.ppi16PyramidA[0], f.c.ppi16PyramidA[0] + 32 * 37);
    DBMLaplaceTaskBlock block{&f.c, 1, 0, -1};
    DBMStartupLaplacePyramid_MT_run(&block);
    EXPECT_EQ(block.i32Result, MERR_NONE);
    EXPECT_NE(std::vector<int16_t>(f.c.ppi16PyramidA[0], f.c.ppi16PyramidA[0] + 32 * 37), level0);
    int64_t worst = 0;
    for (int32_t k = 0; k < 3; ++k) {
        int32_t w, h;
        dbm_level_size(&f.c, k, &w, &h);
        for (int32_t i = 0; i < w * h; ++i) {
            const int64_t a = f.c.ppi16PyramidA[k][i];
            ASSERT_LE(std::abs(a), 255) << k;
            // Pairs a with -a as the other picture's value, the widest spread for a given size.
            // The sum equals a * (2 * wt - 4096), so it peaks at weights 0 and 4096 and cancels at
            // 2048. With |a| at most 255 the worst case is 255 * 4096 = 1044480, against a limit
            // of 8388608.
            for (int64_t wt : {0, 2048, 4096}) worst = std::max(worst, std::abs(-a * (4096 - wt) + wt * a));
        }
    }
    EXPECT_LT(worst, int64_t(1) << 23);
    // B's pyramid was not selected, and a missing pyramid is refused.
    EXPECT_EQ(f.c.ppi16PyramidB[0][0], 0);
    // Must come before the second task, which relies on the pyramid being gone to get its error.
    DBMFreeAllPyramids(&f.c);
    DBMLaplaceTaskBlock none{&f.c, 1, 0, -1};
    DBMStartupLaplacePyramid_MT_run(&none);
    EXPECT_EQ(none.i32Result, MERR_NO_MEMORY);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// Checked only where pointers are 4 bytes, giving 4 + 3 * 4 = 16; a wider pointer changes the
// size.
static_assert(sizeof(DBMLaplaceTaskBlock) == 16, "task block: context pointer and three words");
#endif
// The operand of sizeof is not evaluated, so no context object is needed and no pointer is read.
static_assert(sizeof(DBMDeghostBlendCtx::pu16SeamPath[0]) == 2, "the seam path is 16-bit");

}  // namespace
