// The pre-pass's row groups: the vector form against the plain one on every start of hand-made and
// random candidate lists (1 px and 1.5 px grids, row ends, repeated and falling columns, the right
// edge, the list's last candidates), the list ending at a guard page.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "face/detect/row_groups.h"
#include "tests/support/guarded_buffer.h"

namespace {

using zvt_face::RowGroup;

std::vector<int32_t> list_of(const std::vector<std::pair<int32_t, int32_t>>& xy, int32_t inv = 0) {
    std::vector<int32_t> c;
    for (size_t k = 0; k < xy.size(); ++k) {
        c.push_back(xy[k].first | xy[k].second << 9);
        c.push_back(inv ? inv : 100 + int32_t(k));
    }
    return c;
}

// Every start and lane minimum of the list: the same answer, and on success the same group.
void same_groups(const std::vector<int32_t>& list, int32_t xmax) {
    const int32_t count = int32_t(list.size() / 2);
    zvt_test::GuardedBuffer<int32_t> cand(list);
    for (int32_t min_lanes = 1; min_lanes <= 8; ++min_lanes)
        for (int32_t i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "start " << i << " of " << count << ", at least " << min_lanes);
            RowGroup a{}, b{};
            const bool va = zvt_face::row_group(cand.data(), i, count, xmax, min_lanes, &a);
            const bool pb = zvt_face::row_group_plain(cand.data(), i, count, xmax, min_lanes, &b);
            ASSERT_EQ(va, pb);
            if (!va) continue;
            EXPECT_EQ(a.base, b.base);
            EXPECT_EQ(a.lanes, b.lanes);
            ASSERT_EQ(a.end, b.end);
            for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(a.inv[k], b.inv[k]) << "lane " << k;
            for (int32_t k = 0; k < a.end - i; ++k) EXPECT_EQ(a.lane[k], b.lane[k]) << "candidate " << i + k;
        }
}

TEST(RowGroups, VectorFormGivesThePlainGroups) {
    std::vector<std::pair<int32_t, int32_t>> grid1, grid15;
    for (int32_t y = 3; y < 5; ++y)
        for (int32_t x = 0; x <= 30; ++x) grid1.push_back({x, y});
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t q = 0; q <= 30 * 1024; q += 1536) grid15.push_back({(q + 512) >> 10, y});
    const std::vector<std::pair<int32_t, int32_t>> repeat = {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {3, 0},
                                                             {4, 0}, {5, 0}, {6, 0}, {7, 0}};
    struct Case {
        const char* what;
        std::vector<int32_t> list;
        int32_t xmax;
    } cases[] = {
        {"1 px grid, two rows", list_of(grid1), 30},
        {"1.5 px grid, two rows", list_of(grid15), 30},
        {"right edge moves the group left", list_of(grid1), 27},
        {"level narrower than eight", list_of(grid1), 6},
        {"repeated column, same deviation", list_of(repeat, 9), 40},
        {"repeated column, other deviation", list_of(repeat), 40},
        {"falling column", list_of({{0, 0}, {3, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}), 40},
        {"column left of the start",
         list_of({{5, 1}, {6, 1}, {4, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}}), 40},
        {"row ends inside the eight",
         list_of({{508, 2}, {509, 2}, {510, 2}, {511, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}), 511},
        {"gaps", list_of({{0, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {15, 0}, {16, 0}, {17, 0}, {30, 0}, {31, 0}}), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        same_groups(c.list, c.xmax);
    }
    // Random scan-order lists with holes, some repeats and the odd out-of-order entry.
    std::mt19937 gen(3);
    for (int32_t round = 0; round < 40; ++round) {
        std::vector<std::pair<int32_t, int32_t>> xy;
        const int32_t width = 8 + int32_t(gen() % 60), rows = 1 + int32_t(gen() % 3);
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t r = gen() % 16;
                if (r < 4) continue;
                xy.push_back({x, y});
                if (r == 15) xy.push_back({x, y});
                if (r == 14 && x > 2) xy.push_back({x - 2, y});
            }
        std::vector<int32_t> list = list_of(xy);
        // Repeats keep their deviation half the time.
        for (size_t k = 2; k < list.size(); k += 2)
            if (list[k] == list[k - 2] && gen() % 2) list[k + 1] = list[k - 1];
        SCOPED_TRACE(testing::Message() << "random list " << round);
        same_groups(list, width - 1 - int32_t(gen() % 3));
    }
}

}  // namespace
