// Sobel/Scharr kernels and states, and the striped 3x3 Sobel and box filters: any split of an
// image into stripes gives the same rows as one pass over the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tracking/filter_state.h"
#include "zvt_tracking.h"

namespace {

// Feeds images to the Sobel and box filters in stripes and compares the joined output with
// brute-force references that clamp at the edges. plans splits h rows in several ways; run_sobel
// and the box test walk a plan from top to bottom with one filter state, which carries what a
// stripe needs from the rows before it. A call replaces the height in its size argument by the
// number of rows it put out, and that many are appended to the result. The remaining tests check
// kernel taps, the creation of states and the refusal of unsuitable ones.
struct Stripe {
    int rows, stage;
};

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Stripe plans over h rows: every one starts with a first stripe and ends with a last one.
std::vector<std::vector<Stripe>> plans(int h, uint32_t seed) {
    std::vector<std::vector<Stripe>> out;
    out.push_back({{h, 0}});
    // The corner detector's plan.
    std::vector<Stripe> corner;
    int done = 0;
    // At least one row is left for the end stripe: h = 11 gives 10 and 1, h = 5 gives 4 and 1, h =
    // 1 gives an empty start and 1.
    corner.push_back({h < 11 ? h - 1 : 10, ICM_STAGE_START});
    done = corner.back().rows;
    while (true) {
        const int left = h - done;
        if (left > 9) {
            corner.push_back({9, ICM_STAGE_MIDDLE});
        } else if (left >= 8) {
            // With 8 or 9 rows left, one is kept for the end stripe: h = 19 splits into 10, 8 and
            // 1.
            corner.push_back({left - 1, ICM_STAGE_MIDDLE});
        } else {
            corner.push_back({left, ICM_STAGE_END});
            break;
        }
        done += corner.back().rows;
    }
    out.push_back(corner);
    std::vector<Stripe> ones{{1, ICM_STAGE_START}};
    for (int i = 1; i < h - 1; ++i) ones.push_back({1, ICM_STAGE_MIDDLE});
    // For h = 1 the start stripe has taken the only row, so the end stripe brings none and must
    // still deliver the row held back.
    ones.push_back({h > 1 ? 1 : 0, ICM_STAGE_END});
    out.push_back(ones);
    out.push_back({{0, ICM_STAGE_START}, {h, ICM_STAGE_END}});
    std::mt19937 rng(seed);
    std::vector<Stripe> rnd;
    int left = h;
    // Draws from 0 to left inclusive, so stripes may be empty or take everything; the end stripe
    // takes the rest and the rows add up to h.
    rnd.push_back({int(rng() % uint32_t(left + 1)), ICM_STAGE_START});
    left -= rnd.back().rows;
    while (left > 0 && rng() % 3) {
        rnd.push_back({int(rng() % uint32_t(left + 1)), ICM_STAGE_MIDDLE});
        left -= rnd.back().rows;
    }
    rnd.push_back({left, ICM_STAGE_END});
    out.push_back(rnd);
    return out;
}

// Plain correlation with kx along x and ky along y, positions beyond the image clamped to its
// edge. The largest sum here is 16 * 255 = 4080, with the 3, 10, 3 taps, so the cast to int16_t
// keeps it.
std::vector<int16_t> sobel_reference(const std::vector<uint8_t>& s, int w, int h, const int* kx,
                                     const int* ky) {
    std::vector<int16_t> d(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    sum += ky[j] * kx[i] * s[size_t(clampi(y + j - 1, 0, h - 1)) * w + clampi(x + i - 1, 0, w - 1)];
            d[size_t(y) * w + x] = int16_t(sum);
        }
    return d;
}

std::vector<int16_t> run_sobel(icmFilterState* st, const std::vector<uint8_t>& s, int w,
                               const std::vector<Stripe>& plan) {
    std::vector<int16_t> out;
    int row = 0;
    for (const Stripe& p : plan) {
        // The end stage puts out one row more than it gets, hence the spare rows. 0x7777 is 30583,
        // above the largest sum of 4080, so an unwritten value cannot pass for a result.
        std::vector<int16_t> d(size_t(w) * (p.rows + 2), int16_t(0x7777));
        cmSize sz{w, p.rows};
        EXPECT_EQ(ZVT_icmSobel_8u16s_C1R(s.data() + size_t(row) * w, w, d.data(), 2 * w, &sz, st, p.stage), 0);
        // A row needs the one below it, so a start stripe holds its last row back and the end
        // stripe adds it: 10, 8 and 1 rows in give 9, 8 and 2 out.
        const int expect = p.stage == ICM_STAGE_START ? std::max(p.rows - 1, 0)
                           : p.stage == ICM_STAGE_END ? p.rows + 1
                                                      : p.rows;
        // Counts are defined once the first stripe brought rows.
        if (row > 0 || p.stage == ICM_STAGE_START || p.stage == 0) {
            EXPECT_EQ(sz.i32Height, expect);
        }
        out.insert(out.end(), d.begin(), d.begin() + size_t(sz.i32Height) * w);
        row += p.rows;
    }
    return out;
}

TEST(SobelKernel, Taps) {
    struct Case {
        int32_t order, size, type;
        std::vector<int32_t> taps;
    } cases[] = {
        {1, 5, 2, {-1, -2, 0, 2, 1}}, {0, 5, 1, {1, 4, 6, 4, 1}},      {2, 5, 1, {1, 0, -2, 0, 1}},
        {1, 3, 10, {-1, 0, 1}},       {2, 3, 13, {1, -2, 1}},          {0, 3, 5, {1, 2, 1}},
        {1, -1, 10, {-1, 0, 1}},      {0, -1, 17, {3, 10, 3}},         {2, -1, 17, {3, 10, 3}},
        {0, 1, 1, {1}},               {1, 7, 2, {-1, -4, -5, 0, 5, 4, 1}}, {3, 3, -14, {}},
    };
    for (const Case& c : cases) {
        int32_t k[9] = {};
        // Success returns the kernel's type, failure a negative code. Size -1 selects the 3, 10, 3
        // taps for orders 0 and 2.
        ASSERT_EQ(icmCalcSobelKernel(k, c.order, c.size, 1), c.type) << c.order << " " << c.size;
        for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_EQ(k[i], c.taps[i]) << c.order << " " << c.size << " " << i;
    }
    int32_t k[6];
    ASSERT_EQ(icmCalcSobelKernel(k, 1, 5, ICM_DATA_32F), 2);
    float f[5];
    // With ICM_DATA_32F the int32_t array receives the bits of floats, so they are copied out
    // rather than converted.
    std::memcpy(f, k, sizeof(f));
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[3], 2.0f);
}

TEST(FilterState, CreationChecks) {
    icmFilterState* st = reinterpret_cast<icmFilterState*>(8);
    struct Case {
        int32_t width, type, channels, kw, kh, ax, ay, code;
    } cases[] = {
        {0, 1, 1, 3, 3, 1, 1, -1},   {8, 2, 1, 3, 3, 1, 1, -108}, {8, 1, 0, 3, 3, 1, 1, -102},
        {8, 1, 5, 3, 3, 1, 1, -102}, {8, 1, 1, 0, 3, 0, 1, -1},   {8, 1, 1, 3, 3, 3, 1, -11},
        {8, 1, 1, 3, 3, 1, 3, -11},  {8, 9, 4, 5, 5, 2, 2, 0},
    };
    for (const Case& c : cases) {
        // The non-null preset, which is not dereferenced, shows that a failed call clears the
        // pointer.
        st = reinterpret_cast<icmFilterState*>(8);
        EXPECT_EQ(ZVT_icmFilterInitAlloc(nullptr, c.width, c.type, c.channels, c.kw, c.kh, c.ax, c.ay,
                                         nullptr, ICM_KERNEL_SEPARABLE, &st),
                  c.code);
        if (c.code != 0) {
            EXPECT_EQ(st, nullptr);
        } else {
            EXPECT_EQ(st->fScale, 1.0f);
            EXPECT_EQ(ZVT_icmFilterFree(nullptr, &st), 0);
            EXPECT_EQ(st, nullptr);
        }
    }
    EXPECT_EQ(ZVT_icmFilterInitAlloc(nullptr, 8, 1, 1, 3, 3, 1, 1, nullptr, 0, nullptr), -2);
    EXPECT_EQ(ZVT_icmFilterFree(nullptr, nullptr), -2);

    // word packs the type of the x taps in the low byte and that of the y taps in the next, plus
    // 0x10000. Aperture 3 with orders 1 and 0 gives 10 and 5, the types the taps test expects for
    // those orders at size 3. Aperture 1 still takes three taps along the derivative, so its
    // kernel is 3x1 or 1x3.
    struct SobelCase {
        int32_t aperture, ox, oy, code, kw, kh, word;
    } sobel[] = {
        {3, 1, 0, 0, 3, 3, 10 | 0x10000 | (5 << 8)}, {3, 0, 1, 0, 3, 3, 5 | 0x10000 | (10 << 8)},
        {-1, 1, 0, 0, 3, 3, 10 | 0x10000 | (17 << 8)}, {5, 1, 0, 0, 5, 5, 2 | 0x10000 | (1 << 8)},
        {1, 0, 1, 0, 1, 3, 1 | 0x10000 | (10 << 8)}, {1, 1, 0, 0, 3, 1, 10 | 0x10000 | (1 << 8)},
        {3, 3, 0, -11, 0, 0, 0},  {-1, 1, 1, -11, 0, 0, 0}, {-1, 0, 0, -11, 0, 0, 0},
        {4, 1, 0, -11, 0, 0, 0},  {9, 1, 0, -11, 0, 0, 0},  {1, 1, 1, -14, 0, 0, 0},
    };
    for (const SobelCase& c : sobel) {
        st = nullptr;
        ASSERT_EQ(ZVT_icmSobelInitAlloc(nullptr, 16, 1, c.aperture, c.ox, c.oy, &st), c.code) << c.aperture;
        // A refused case has no state to read or free.
        if (c.code != 0) continue;
        EXPECT_EQ(st->i32KernelW, c.kw);
        EXPECT_EQ(st->i32KernelH, c.kh);
        EXPECT_EQ(st->i32AnchorX, c.kw / 2);
        EXPECT_EQ(st->i32KernelType, c.word);
        ZVT_icmFilterFree(nullptr, &st);
    }
    EXPECT_EQ(ZVT_icmSobelInitAlloc(nullptr, 16, 1, 3, 1, 0, nullptr), -2);
}

TEST(StripedSobel, StripesEqualOnePass) {
    const int kx_d[3] = {-1, 0, 1}, k_s[3] = {1, 2, 1}, k_sch[3] = {3, 10, 3};
    struct Orders {
        int aperture, ox, oy;
        const int *kx, *ky;
    } orders[] = {{3, 1, 0, kx_d, k_s}, {3, 0, 1, k_s, kx_d}, {-1, 1, 0, kx_d, k_sch}, {-1, 0, 1, k_sch, kx_d}};
    uint32_t seed = 3;
    for (const auto& o : orders) {
        for (const auto& sz : {std::pair{1, 1}, std::pair{5, 2}, std::pair{17, 3}, std::pair{13, 10},
                               std::pair{9, 11}, std::pair{31, 19}, std::pair{24, 37}}) {
            const int w = sz.first, h = sz.second;
            std::mt19937 rng(seed++);
            std::vector<uint8_t> img(size_t(w) * h);
            for (auto& v : img) v = uint8_t(rng());
            const auto ref = sobel_reference(img, w, h, o.kx, o.ky);
            icmFilterState* st = nullptr;
            // The state is made wider than the image: its width is an upper limit, and the filter
            // call gives the real one.
            ASSERT_EQ(ZVT_icmSobelInitAlloc(nullptr, w + 3, ICM_DATA_8U, o.aperture, o.ox, o.oy, &st), 0);
            // One state serves the plans in turn, so a first stripe has to start afresh whatever
            // rows the plan before left in it.
            for (const auto& plan : plans(h, seed)) {
                EXPECT_EQ(run_sobel(st, img, w, plan), ref) << w << "x" << h << " stripes " << plan.size();
            }
            // Stage 3 is a whole image too.
            EXPECT_EQ(run_sobel(st, img, w, {{h, ICM_STAGE_START | ICM_STAGE_END}}), ref);
            ZVT_icmFilterFree(nullptr, &st);
        }
    }
}

// Sums of the 3x3 neighbours per channel, not divided by 9, with clamped edges. Adding as uint32_t
// makes overflow wrap modulo 2^32, where signed overflow would be undefined.
std::vector<int32_t> box_reference(const std::vector<int32_t>& s, int w, int h) {
    std::vector<int32_t> d(s.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        sum += uint32_t(s[(size_t(clampi(y + j, 0, h - 1)) * w + clampi(x + i, 0, w - 1)) * 3 + c]);
                d[(size_t(y) * w + x) * 3 + c] = int32_t(sum);
            }
    return d;
}

TEST(StripedBox, StripesEqualOnePassInPlaceAndApart) {
    uint32_t seed = 11;
    for (const auto& sz : {std::pair{1, 1}, std::pair{4, 2}, std::pair{15, 9}, std::pair{10, 23}}) {
        const int w = sz.first, h = sz.second;
        std::mt19937 rng(seed++);
        std::vector<int32_t> img(size_t(w) * h * 3);
        for (auto& v : img) v = int32_t(rng());  // sums wrap
        const auto ref = box_reference(img, w, h);
        icmFilterState* st = nullptr;
        ASSERT_EQ(ZVT_icmBlurInitAlloc(nullptr, w, ICM_DATA_32S, 3, 3, &st), 0);
        for (const auto& plan : plans(h, seed)) {
            for (bool in_place : {false, true}) {
                std::vector<int32_t> out;
                int row = 0;
                for (const Stripe& p : plan) {
                    const size_t rs = size_t(w) * 3;
                    // The end stage writes rows + 1 rows, so in place the buffer must reach past
                    // the stripe's own rows. The 0x5555 below them would spoil the sums if the
                    // filter read beyond the stripe.
                    std::vector<int32_t> buf(rs * (p.rows + 2), 0x5555);
                    // In place the call overwrites its source, so the stripe is copied afresh from
                    // img, and the state has to keep what later stripes need of it.
                    std::copy(img.begin() + row * rs, img.begin() + (row + p.rows) * rs, buf.begin());
                    std::vector<int32_t> apart(buf.size());
                    int32_t* dst = in_place ? buf.data() : apart.data();
                    cmSize s{w, p.rows};
                    ASSERT_EQ(ZVT_icmBlur_32s_CnR(buf.data(), int32_t(rs * 4), dst, int32_t(rs * 4), &s, st, p.stage), 0);
                    out.insert(out.end(), dst, dst + size_t(s.i32Height) * rs);
                    row += p.rows;
                }
                EXPECT_EQ(out, ref) << w << "x" << h << " in place " << in_place;
            }
        }
        ZVT_icmFilterFree(nullptr, &st);
    }
}

TEST(StripedBox, RefusesScaledOrTooNarrowStates) {
    std::vector<int32_t> rows(3 * 8 * 2);
    icmFilterState* st = nullptr;
    ASSERT_EQ(ZVT_icmBlurInitAlloc(nullptr, 8, ICM_DATA_32S, 3, 3, &st), 0);
    // A scale other than 1 gives -4; it goes back to 1 below so that the next refusal, -1, comes
    // from the width alone.
    st->fScale = 0.5f;
    cmSize s{8, 2};
    EXPECT_EQ(ZVT_icmBlur_32s_CnR(rows.data(), 96, rows.data(), 96, &s, st, 0), -4);
    st->fScale = 1.0f;
    s = cmSize{9, 2};  // wider than the state
    // Nine pixels take 9 * 3 * 4 = 108 bytes, more than the 96 of a row here, so the refusal has
    // to come before the rows are touched.
    EXPECT_EQ(ZVT_icmBlur_32s_CnR(rows.data(), 96, rows.data(), 96, &s, st, 0), -1);
    ZVT_icmFilterFree(nullptr, &st);
    // One 8-bit channel has no room for three i32 channels.
    ASSERT_EQ(ZVT_icmBlurInitAlloc(nullptr, 64, ICM_DATA_8U, 1, 3, &st), 0);
    s = cmSize{64, 2};
    std::vector<int32_t> wide(3 * 64 * 2);
    EXPECT_EQ(ZVT_icmBlur_32s_CnR(wide.data(), 768, wide.data(), 768, &s, st, 0), -1);
    // A refused call leaves the height as given, so after an error it is not a count of rows put
    // out.
    EXPECT_EQ(s.i32Height, 2);
    ZVT_icmFilterFree(nullptr, &st);
}

}  // namespace
