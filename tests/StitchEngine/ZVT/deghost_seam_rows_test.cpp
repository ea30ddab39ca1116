// A seam search step: the vector form against the plain reference over row widths around the
// vector size, with ties between neighbours, unreachable neighbours, costs at the saturation cap and
// invalid cells; every buffer ends at an inaccessible page.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/deghost_internal.h"
#include "StitchEngine/ZVT/deghost_seam_rows.h"
#include "support/guarded_buffer.h"

namespace {

using zvt_test::GuardedBuffer;

enum Costs {
    kSmall,      // few distinct values: many ties
    kSpread,     // anything
    kNearCap,    // sums reach and pass the cap
    kMostlyGone  // most neighbours unreachable
};

struct Case {
    const char* name;
    Costs costs;
    int invalidPercent;
};

const Case kCases[] = {
    {"ties", kSmall, 10}, {"spread", kSpread, 5}, {"near_cap", kNearCap, 10}, {"mostly_gone", kMostlyGone, 30},
    {"all_invalid", kSmall, 100},
};

uint32_t cost_of(Costs k, std::mt19937& gen) {
    switch (k) {
        case kSmall: return gen() % 4;
        case kSpread: return gen();
        case kNearCap: return UINT32_MAX - gen() % 70000u;
        case kMostlyGone: return gen() % 3 ? UINT32_MAX : gen() % 1000u;
    }
    return 0;
}

class SeamRows : public ::testing::TestWithParam<Case> {};

TEST_P(SeamRows, VectorStepGivesThePlainCostsAndPredecessors) {
    const Case& k = GetParam();
    // Inner cells go four or eight a step (x86 with AVX2), the rest one by one.
    for (int32_t Wm : {2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17, 18, 19, 21, 25, 26, 31, 64, 65}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            std::mt19937 gen(seed * 131u + uint32_t(Wm));
            std::vector<uint32_t> above(static_cast<size_t>(Wm));
            std::vector<uint16_t> cells(static_cast<size_t>(Wm));
            for (auto& v : above) v = cost_of(k.costs, gen);
            for (auto& c : cells) {
                const bool bad = int(gen() % 100) < k.invalidPercent;
                c = bad ? kDbmInvalid : uint16_t(k.costs == kNearCap ? 65534 - gen() % 8 : gen() % 300);
            }
            const GuardedBuffer<uint32_t> a(above);
            const GuardedBuffer<uint16_t> m(cells);
            GuardedBuffer<uint32_t> cur0(static_cast<size_t>(Wm)), cur1(static_cast<size_t>(Wm));
            GuardedBuffer<uint16_t> pred0(static_cast<size_t>(Wm)), pred1(static_cast<size_t>(Wm));
            const bool r0 = zvt::stitch::seam_step_row_plain(a.data(), m.data(), Wm, cur0.data(), pred0.data());
            const bool r1 = zvt::stitch::seam_step_row(a.data(), m.data(), Wm, cur1.data(), pred1.data());
            ASSERT_EQ(r0, r1) << "width " << Wm << " seed " << seed;
            ASSERT_EQ(cur0.vec(), cur1.vec()) << "width " << Wm << " seed " << seed;
            ASSERT_EQ(pred0.vec(), pred1.vec()) << "width " << Wm << " seed " << seed;
#if !defined(__ARM_NEON) && defined(__SSE2__)
            GuardedBuffer<uint32_t> cur2(static_cast<size_t>(Wm));
            GuardedBuffer<uint16_t> pred2(static_cast<size_t>(Wm));
            const bool r2 = zvt::stitch::seam_step_row_sse2(a.data(), m.data(), Wm, cur2.data(), pred2.data());
            ASSERT_EQ(r0, r2) << "width " << Wm << " seed " << seed;
            ASSERT_EQ(cur0.vec(), cur2.vec()) << "width " << Wm << " seed " << seed;
            ASSERT_EQ(pred0.vec(), pred2.vec()) << "width " << Wm << " seed " << seed;
#endif
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SeamRows, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The rule itself on one row: ties keep x, then x - 1, then x + 1; sums stop below the sentinel.
TEST(SeamRowsRule, TiesAndTheCap) {
    const std::vector<uint32_t> above = {5, 5, 5, 3, 3, 9, 2, 9, UINT32_MAX, UINT32_MAX, UINT32_MAX - 3, UINT32_MAX - 3,
                                         1, 1, 1, 1};
    const std::vector<uint16_t> cells = {1, 1, 1, 1, 1, 1, 1, 1, 1, kDbmInvalid, 10, 1, 1, 1, 1, 1};
    std::vector<uint32_t> cur(above.size());
    std::vector<uint16_t> pred(above.size());
    ASSERT_TRUE(zvt::stitch::seam_step_row(above.data(), cells.data(), int32_t(above.size()), cur.data(), pred.data()));
    const std::vector<uint16_t> wantPred = {1, 1, 3, 3, 4, 6, 6, 6, 7, 9, 10, 12, 12, 13, 14, 15};
    const std::vector<uint32_t> wantCur = {6, 6, 4, 4, 4, 3, 3, 3, 10, UINT32_MAX, UINT32_MAX - 1, 2, 2, 2, 2, 2};
    EXPECT_EQ(pred, wantPred);
    EXPECT_EQ(cur, wantCur);
}

}  // namespace
