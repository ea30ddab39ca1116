// Builds face-detector model tables in both exported formats (LUT Haar and sparse), with their
// mirrored partners, from feature lists, so that the loaders and cascades can be tested on every
// feature kind without the trained tables. Also turns and mirrors square test patches.
#ifndef ZVT_TESTS_FACE_TABLE_BUILDER_H
#define ZVT_TESTS_FACE_TABLE_BUILDER_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "zvt_face_detect.h"

namespace zvt_test {

using Lut = std::array<int16_t, QZ_LUT_BINS>;

struct HaarFeature {
    int32_t kind = 1;  // 1 to 11
    std::array<qzLUTHidRect, 3> rect{};
    int32_t lut_word = 0;  // the table's offset word: the cascade keeps 8192 - lut_word
    int32_t lut_scale = 0;
    Lut lut{};
};

struct HaarStage {
    int32_t threshold = 0;
    std::vector<HaarFeature> features;  // any order: the table groups them by kind
};

struct SparseFeature {
    int32_t kind = 1;             // 1 to 4
    std::vector<uint16_t> points;  // 2 * kind points: the first kind added, the rest subtracted
    int32_t lut_offset = 0;
    int32_t lut_scale = 0;
    Lut lut{};
};

struct SparseStage {
    int32_t threshold = 0;
    std::vector<SparseFeature> features;
};

// Table words; word 0 is the byte size. A mirrored table omits the blocks it borrows.
std::vector<uint32_t> build_haar_table(const std::vector<HaarStage>& stages, bool mirrored = false);
std::vector<uint32_t> build_sparse_table(const std::vector<SparseStage>& stages, bool mirrored = false);

// Stages as they are stored: features grouped by kind, kinds in order.
std::vector<HaarStage> haar_in_table_order(const std::vector<HaarStage>& stages);
std::vector<SparseStage> sparse_in_table_order(const std::vector<SparseStage>& stages);

// The left-right mirror of a feature set. Kinds 1 and 5 get their own offset word and reversed
// LUTs so that the mirrored value, which changes sign, picks the mirrored bin (up to bin-edge
// ties); every other feature keeps its partner's lookup data.
std::vector<HaarStage> mirror_haar(const std::vector<HaarStage>& stages);
std::vector<SparseStage> mirror_sparse(const std::vector<SparseStage>& stages);

uint16_t sparse_point(int32_t x, int32_t y, int32_t level);

// A random well-formed feature of the kind inside the 20 x 20 window. Kinds 1 and 5 use a LUT
// scale that is a power of two, which the mirror needs.
HaarFeature random_haar_feature(std::mt19937& rng, int32_t kind);
SparseFeature random_sparse_feature(std::mt19937& rng, int32_t kind);
// Stages holding features of the given kinds in turn.
std::vector<HaarStage> random_haar_stages(std::mt19937& rng, int32_t stages, int32_t per_stage,
                                          const std::vector<int32_t>& kinds);
std::vector<SparseStage> random_sparse_stages(std::mt19937& rng, int32_t stages, int32_t per_stage,
                                              const std::vector<int32_t>& kinds);

// Square n x n patches (row pitch n). turn(p, r) shows the upright patch the way detector rotation
// r (1 upright, 2 top of the head to the left, 3 to the right, 4 upside down) finds it.
std::vector<uint8_t> turn_patch(const std::vector<uint8_t>& p, int32_t n, int32_t rotation);
std::vector<uint8_t> mirror_patch(const std::vector<uint8_t>& p, int32_t n);

}  // namespace zvt_test

#endif
