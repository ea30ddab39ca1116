// Rectangle kit and scan regions: the set operations on a table of cases, the point test, and the
// single zeroed block of a region's three arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::TestPool;

// Pins down the rectangle functions' results and the memory layout of a scan region. The set
// operations run from a table through a common function pointer type, each writing to a
// destination prefilled with a sentinel, so a zeroed result can be told from an untouched one. The
// region tests create from a small pool, inspect the block behind the three pointers, then check
// that release or refusal leaves the pool all free. This helper compares all four edges itself, so
// the checks do not lean on YRN_SRMEqualRect, which is under test too.
bool eq(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Right equals left and bottom equals top at -7, a value no case yields, so finding it afterwards
// means the destination was not written.
constexpr QimrRect kSentinel{-7, -7, -7, -7};
constexpr QimrRect kZero{0, 0, 0, 0};

// One call op(&dst, &a, &b) with its expected return value and destination. The order of a and b
// matters for subtraction, which takes b away from a.
struct SetCase {
    const char* what;
    int32_t (*op)(QimrRect*, const QimrRect*, const QimrRect*);
    QimrRect a, b;
    int32_t result;
    QimrRect want;
};

TEST(RectKit, UnionIntersectionSubtraction) {
    // Zero width or an inverted rectangle such as {3, 3, 1, 1} counts as empty. Subtraction trims
    // a only where b spans a whole side: {5, -5, 20, 15} leaves {0, 0, 5, 10}, while a middle
    // strip or a corner would leave no single rectangle, so a is returned whole. A return of 1
    // does not promise a remainder, as the equal and disjoint cases show. An empty input to
    // intersection or subtraction gives 0 and leaves the destination alone.
    const SetCase cases[] = {
        {"union with empty", YRN_SRMUnionRect, {0, 0, 10, 10}, {5, 5, 5, 9}, 1, {0, 0, 10, 10}},
        {"empty with union", YRN_SRMUnionRect, {5, 5, 5, 9}, {0, 0, 10, 10}, 1, {0, 0, 10, 10}},
        {"union of two empty", YRN_SRMUnionRect, {3, 3, 1, 1}, {5, 5, 5, 9}, 0, kZero},
        {"union bounding", YRN_SRMUnionRect, {0, 0, 10, 10}, {-5, 3, 4, 20}, 1, {-5, 0, 10, 20}},
        {"touching sides", YRN_SRMIntersectRect, {0, 0, 10, 10}, {10, 0, 20, 10}, 0, kZero},
        {"overlap", YRN_SRMIntersectRect, {0, 0, 10, 10}, {4, -2, 20, 6}, 1, {4, 0, 10, 6}},
        {"intersect empty", YRN_SRMIntersectRect, {0, 0, 10, 10}, {4, 4, 4, 6}, 0, kSentinel},
        {"cut right", YRN_SRMSubtractRect, {0, 0, 10, 10}, {5, -5, 20, 15}, 1, {0, 0, 5, 10}},
        {"cut left", YRN_SRMSubtractRect, {0, 0, 10, 10}, {-5, -5, 3, 15}, 1, {3, 0, 10, 10}},
        {"cut bottom", YRN_SRMSubtractRect, {0, 0, 10, 10}, {-1, 6, 11, 30}, 1, {0, 0, 10, 6}},
        {"cut top", YRN_SRMSubtractRect, {0, 0, 10, 10}, {-1, -6, 11, 2}, 1, {0, 2, 10, 10}},
        {"hole stays", YRN_SRMSubtractRect, {0, 0, 10, 10}, {3, -5, 6, 15}, 1, {0, 0, 10, 10}},
        {"corner stays", YRN_SRMSubtractRect, {0, 0, 10, 10}, {5, 5, 15, 15}, 1, {0, 0, 10, 10}},
        {"disjoint", YRN_SRMSubtractRect, {0, 0, 10, 10}, {20, 0, 30, 10}, 1, kZero},
        {"equal", YRN_SRMSubtractRect, {0, 0, 10, 10}, {0, 0, 10, 10}, 1, kZero},
        {"inside", YRN_SRMSubtractRect, {2, 2, 8, 8}, {0, 0, 10, 10}, 0, kZero},
        {"subtract empty", YRN_SRMSubtractRect, {0, 0, 10, 10}, {1, 1, 1, 1}, 0, kSentinel},
    };
    for (const SetCase& c : cases) {
        QimrRect dst = kSentinel;
        EXPECT_EQ(c.op(&dst, &c.a, &c.b), c.result) << c.what;
        EXPECT_TRUE(eq(dst, c.want)) << c.what << ": " << dst.left << "," << dst.top << "," << dst.right
                                     << "," << dst.bottom;
    }
}

TEST(RectKit, SmallOperationsAndNullArguments) {
    QimrRect r;
    EXPECT_EQ(YRN_SRMSetRect(&r, 1, 2, 5, 7), 1);
    // Left and top belong to the rectangle, right and bottom do not: for {1, 2, 5, 7} the point
    // (1, 2) is inside, while x = 5 or y = 7 is outside.
    EXPECT_EQ(YRN_SRMPtInRect(&r, 1, 2), 1);
    EXPECT_EQ(YRN_SRMPtInRect(&r, 5, 2), 0);
    EXPECT_EQ(YRN_SRMPtInRect(&r, 4, 7), 0);
    // Inflating moves every edge outwards, so the width grows by 2 and the height by 4.
    EXPECT_EQ(YRN_SRMInflateRect(&r, 1, 2), 1);
    EXPECT_TRUE(eq(r, {0, 0, 6, 9}));
    EXPECT_EQ(YRN_SRMOffsetRect(&r, -3, 4), 1);
    EXPECT_TRUE(eq(r, {-3, 4, 3, 13}));
    QimrRect c;
    EXPECT_EQ(YRN_SRMCopyRect(&c, &r), 1);
    EXPECT_EQ(YRN_SRMEqualRect(&c, &r), 1);
    c.bottom++;
    EXPECT_EQ(YRN_SRMEqualRect(&c, &r), 0);
    EXPECT_EQ(YRN_SRMIsRectEmpty(&r), 0);
    EXPECT_EQ(YRN_SRMSetRectEmpty(&r), 1);
    EXPECT_EQ(YRN_SRMIsRectEmpty(&r), 1);
    // A null rectangle counts as empty, whereas the other functions below answer null with 0.
    EXPECT_EQ(YRN_SRMIsRectEmpty(nullptr), 1);
    EXPECT_EQ(YRN_SRMSetRect(nullptr, 0, 0, 1, 1), 0);
    EXPECT_EQ(YRN_SRMUnionRect(nullptr, &r, &c), 0);
    EXPECT_EQ(YRN_SRMIntersectRect(&r, nullptr, &c), 0);
    EXPECT_EQ(YRN_SRMSubtractRect(&r, &c, nullptr), 0);
    EXPECT_EQ(YRN_SRMPtInRect(nullptr, 0, 0), 0);
}

TEST(ScanRegion, OneZeroedBlockWithColumnSpansAt24AndValuesAt56) {
    TestPool pool(4096);
    SRMScanRegion region{};
    const QimrRect rect{10, 20, 14, 23};  // 4 x 3
    // Measured before creation so that the drop can be compared with the block size; the check is
    // a lower bound because the pool may take more than the bytes asked for.
    const uint32_t before = GetMaxAllocMemSize(pool.get()->hMemMgr);
    ASSERT_EQ(YRN_SRMCreateScanRegion(&region, &rect, pool.get()), MERR_NONE);
    EXPECT_TRUE(eq(region.rcRect, rect));
    // The row spans open the block. Three rows of 8 bytes put the column spans at 24, four columns
    // of 8 bytes put the values at 56, and the remaining 64 bytes give each column 16.
    const auto* base = reinterpret_cast<const uint8_t*>(region.pRowSpans);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(region.pColSpans) - base, 24);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(region.pfColumnValues) - base, 56);
    // One block of (3 + 3 * 4) * 8 = 120 bytes, all zero.
    EXPECT_GE(before - GetMaxAllocMemSize(pool.get()->hMemMgr), 120u);
    for (int i = 0; i < 120; ++i) ASSERT_EQ(base[i], 0) << i;
    // Release clears the three pointers but keeps the rectangle.
    YRN_SRMReleaseScanRegion(&region, pool.get());
    EXPECT_EQ(region.pRowSpans, nullptr);
    EXPECT_EQ(region.pColSpans, nullptr);
    EXPECT_EQ(region.pfColumnValues, nullptr);
    EXPECT_TRUE(eq(region.rcRect, rect));
    EXPECT_TRUE(pool.all_free());
}

TEST(ScanRegion, RefusalsAllocateNothing) {
    TestPool pool(4096);
    SRMScanRegion region{};
    const QimrRect emptyRect{0, 0, 0, 5}, rect{0, 0, 4, 3};
    EXPECT_EQ(YRN_SRMCreateScanRegion(nullptr, &rect, pool.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_SRMCreateScanRegion(&region, nullptr, pool.get()), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_SRMCreateScanRegion(&region, &emptyRect, pool.get()), MERR_INVALID_PARAM);
    // (8 + 3 * (2^29 + 1)) * 8 wraps to 88 bytes in 32 bits.
    const QimrRect huge{0, 0, (1 << 29) + 1, 8};
    // A wrapped size of 88 bytes would fit this pool, so the refusal has to come from a size check
    // and not from the allocation failing.
    EXPECT_EQ(YRN_SRMCreateScanRegion(&region, &huge, pool.get()), MERR_NO_MEMORY);
    EXPECT_EQ(region.pRowSpans, nullptr);
    // Needs (3 + 3 * 4000) * 8 = 96024 bytes from a pool of 4096.
    const QimrRect big{0, 0, 4000, 3};  // does not fit the pool
    // Capturing starts only here, so lines logged by the earlier refusals are not among the
    // records.
    zvt_test::LogCapture log;
    EXPECT_EQ(YRN_SRMCreateScanRegion(&region, &big, pool.get()), MERR_NO_MEMORY);
    const std::vector<zvt_test::LogRecord> lines = log.records();
    ASSERT_GE(lines.size(), 2u);
    // The last record gives the place and the one before it the reason, hence the check for at
    // least two records.
    const zvt_test::LogRecord& where = lines.back();
    EXPECT_EQ(lines[lines.size() - 2].text, "no memory!");
    EXPECT_EQ(where.tag, "YRN_");
    EXPECT_EQ(where.priority, 4);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test that
    // leaves the line number open.
    EXPECT_EQ(where.text.rfind("--- line ", 0), 0u);
    EXPECT_NE(where.text.find(" in StitchEngine/ZVT/ZVTScanRegion"), std::string::npos);
    EXPECT_TRUE(pool.all_free());
    YRN_SRMReleaseScanRegion(nullptr, pool.get());
}

}  // namespace
