// LUT Haar offset words and packed words: the worked kind-1 and kind-6 features at the five
// scales, and a one-scale cascade.
#include <gtest/gtest.h>

#include <vector>

#include "support/face_table_builder.h"
#include "support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using namespace zvt_test;

struct Bound {
    TestHeap heap{1 << 20};
    std::vector<int32_t> patch_sum = std::vector<int32_t>(51 * 51);
    std::vector<uint32_t> sq = std::vector<uint32_t>(512 * 53);
    std::vector<uint16_t> sum16 = std::vector<uint16_t>(512 * 53);
    qzImage isum{QZ_IMAGE_TAG, 51, 51, QZ_DEPTH_32S, 1, 204, reinterpret_cast<uint8_t*>(patch_sum.data())};
    qzImage isq{QZ_IMAGE_TAG, 512, 53, QZ_DEPTH_32S, 1, 2048, reinterpret_cast<uint8_t*>(sq.data())};
    qzImage i16{QZ_IMAGE_TAG, 512, 53, QZ_DEPTH_16S, 1, 1024, reinterpret_cast<uint8_t*>(sum16.data())};
    std::vector<uint32_t> table;
    qzLUTHidCascade* c = nullptr;
    Bound(const std::vector<HaarStage>& stages, int32_t scales) {
        table = build_haar_table(stages);
        c = fpqz_LoadLUTHidCascade(heap.get(), nullptr, table.data(), scales);
        fpqz_qzInitialCascade(c, &isum, &isq, &i16);
    }
    ~Bound() { ReleaseLUTHidCascade(heap.get(), &c); }
};

HaarStage one_feature(int32_t kind, qzLUTHidRect a, qzLUTHidRect b) {
    HaarFeature f;
    f.kind = kind;
    f.rect = {a, b, qzLUTHidRect{0, 0, 0, 0}};
    HaarStage s;
    s.features.push_back(f);
    return s;
}

std::vector<int32_t> words(const qzLUTHidCascade* c, int32_t r, int32_t s, int32_t n) {
    const int32_t* w = c->pStages[0].ppi32Offset[r][s];
    return std::vector<int32_t>(w, w + n);
}

TEST(HaarOffsets, Kind1WordsAndPackedWords) {
    Bound b({one_feature(1, {16, 8, 4, 9}, {16, 8, 2, 9})}, 5);
    ASSERT_NE(b.c, nullptr);
    EXPECT_EQ(b.c->matSum.i32Step, 204);
    EXPECT_EQ(b.c->matSum16.i32Step, 1024);
    const std::vector<std::vector<int32_t>> big = {{900, 4, 969}, {444, 19, 204}, {1688, 19, 204}, {1232, 4, 969}};
    const std::vector<std::vector<int32_t>> unit = {{424, 2, 459}, {221, 9, 102}, {819, 9, 102}, {616, 2, 459}};
    const uint32_t packed[4] = {0x12202010u, 0x4901011u, 0x4904003u, 0x12203004u};
    for (int32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(words(b.c, r, 0, 3), big[size_t(r)]) << "rotation " << r;
        EXPECT_EQ(words(b.c, r, 4, 3), unit[size_t(r)]) << "rotation " << r;
        EXPECT_EQ((*b.c->pStages[0].ppu32PackedRect[r])[0], packed[r]) << "rotation " << r;
    }
}

TEST(HaarOffsets, Kind6DiagonalPlacementStartsAtZero) {
    Bound b({one_feature(6, {2, 10, 2, 5}, {0, 15, 2, 5})}, 5);
    ASSERT_NE(b.c, nullptr);
    // Scale index 1 is 1.728 (W 35): A at (3, 17), B placed at (-1, 26) and started at 0; both 4 x 9.
    EXPECT_EQ(words(b.c, 0, 1, 4), (std::vector<int32_t>{17 * 51 + 3, 4, 9 * 51, 26 * 51 + 0}));
    // Rotation 2 (index 2): (W - y - h, x, h, w); B's turned top-left is (0, 0).
    EXPECT_EQ(words(b.c, 2, 1, 4), (std::vector<int32_t>{3 * 51 + 9, 9, 4 * 51, 0}));
    // Rotation index 1: (y, W - x - w, h, w), A at (17, 28), B at (26, 31).
    EXPECT_EQ(words(b.c, 1, 1, 4), (std::vector<int32_t>{28 * 51 + 17, 9, 4 * 51, 31 * 51 + 26}));
    // Upside down: bottom-right corners of (28, 9) and (31, 0) with 4 x 9.
    EXPECT_EQ(words(b.c, 3, 1, 4), (std::vector<int32_t>{18 * 51 + 32, 4, 9 * 51, 9 * 51 + 35}));
}

TEST(HaarOffsets, ScaleOneKeepsTableRectanglesAndOneScaleHasOnlyThose) {
    Bound b({one_feature(3, {3, 4, 9, 5}, {6, 4, 3, 5})}, 1);
    ASSERT_NE(b.c, nullptr);
    EXPECT_EQ(words(b.c, 0, 0, 3), (std::vector<int32_t>{4 * 51 + 3, 3, 5 * 51}));
    const uint32_t p = (*b.c->pStages[0].ppu32PackedRect[0])[0];
    EXPECT_EQ(p, 3u | 4u << 10 | 3u << 20 | 5u << 25);
    // Kinds 8 and 11 at scale 1.0: exact rectangles, quarter and thirds from the table.
    Bound k8({one_feature(8, {2, 3, 12, 4}, {10, 3, 4, 4}), one_feature(11, {5, 1, 6, 16}, {5, 13, 6, 4})}, 5);
    ASSERT_NE(k8.c, nullptr);
    EXPECT_EQ(words(k8.c, 0, 4, 4), (std::vector<int32_t>{3 * 51 + 2, 4, 4 * 51, 3 * 51 + 10}));
    const int32_t* w11 = k8.c->pStages[1].ppi32Offset[0][4];
    EXPECT_EQ(std::vector<int32_t>(w11, w11 + 4), (std::vector<int32_t>{1 * 51 + 5, 6, 4 * 51, 13 * 51 + 5}));
    const uint32_t p11 = (*k8.c->pStages[1].ppu32PackedRect[0])[0];
    EXPECT_EQ(p11, 5u | 5u << 5 | 1u << 10 | 13u << 15 | 6u << 20 | 4u << 25);
}

// A half feature spanning the window rounds its cells up: at 1.728 (W 35) the split lands at 17 and
// the cells would be 18 wide, from -1. The cells give up a pixel instead (0 to 34, split kept), so
// no rotation reads before the window or past its side.
TEST(HaarOffsets, FullWidthHalvesStartingAtMinusOneKeepTheirSplitInsideTheWindow) {
    Bound b({one_feature(1, {0, 4, 20, 6}, {0, 4, 10, 6}), one_feature(2, {3, 0, 6, 20}, {3, 0, 6, 10})}, 5);
    ASSERT_NE(b.c, nullptr);
    // Kind 1: y = 7, height 10; the cell 17 wide from 0.
    EXPECT_EQ(words(b.c, 0, 1, 3), (std::vector<int32_t>{7 * 51, 17, 10 * 51}));
    // Turned with the top of the head to the left: the box (7, 1, 10, 34), read from its far corner.
    EXPECT_EQ(words(b.c, 1, 1, 3), (std::vector<int32_t>{35 * 51 + 17, 10, 17 * 51}));
    // Upside down: the box (1, 18, 34, 10) from its bottom-right corner.
    EXPECT_EQ(words(b.c, 3, 1, 3), (std::vector<int32_t>{28 * 51 + 35, 17, 10 * 51}));
    // Kind 2 in y: x = 5, width 10, the cell 17 high from 0.
    const int32_t* w2 = b.c->pStages[1].ppi32Offset[0][1];
    EXPECT_EQ(std::vector<int32_t>(w2, w2 + 3), (std::vector<int32_t>{5, 10, 17 * 51}));
    // At 2.0736 (W 41) the split at 21 has room for cells of 21: nothing changes.
    EXPECT_EQ(words(b.c, 0, 0, 3), (std::vector<int32_t>{8 * 51, 21, 12 * 51}));
}

}  // namespace
