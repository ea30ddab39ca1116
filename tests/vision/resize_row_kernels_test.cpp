// The vector row kernels of the resizers against their plain references: every width around the
// 8-column step, upscales and downscales, and the extreme bytes 0 and 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_images.h"
#include "vision/resize_bilinear_rows.h"

namespace {

using zvt::resize::build_chroma_list;
using zvt::resize::build_columns;
using zvt::resize::gather_pairs;
using zvt::resize::gather_pairs_c;
using zvt::resize::interpolate_row;
using zvt::resize::interpolate_row_c;

TEST(ResizeRowKernels, GreyHorizontalPassMatchesThePlainReference) {
    uint32_t seed = 3300;
    for (int32_t srcW : {2, 3, 7, 8, 9, 15, 16, 17, 33, 100, 1921}) {
        std::vector<uint8_t> src = zvt_test::random_bytes(size_t(srcW), seed++);
        // Runs of 0 and 255 next to each other give the largest differences both ways.
        for (int32_t i = 0; i < srcW; i += 5) src[size_t(i)] = (i / 5) % 2 ? 255 : 0;
        for (int32_t dstW = 1; dstW <= 41; ++dstW) {
            SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW);
            std::vector<uint16_t> cols(2 * size_t(dstW));
            build_columns(cols.data(), srcW, dstW);
            std::vector<uint16_t> got(size_t(dstW), 0xBEEF), want(size_t(dstW), 0xBEEF);
            interpolate_row<1, 1>(src.data(), cols.data(), dstW, got.data());
            interpolate_row_c<1, 1>(src.data(), cols.data(), dstW, want.data());
            ASSERT_EQ(got, want);
        }
    }
}

// The chroma gather of interleaved 4:2:0 rows, from the lists the resizers build (even bytes).
TEST(ResizeRowKernels, ChromaPairGatherMatchesThePlainReference) {
    uint32_t seed = 3400;
    for (int32_t srcW : {2, 4, 16, 18, 34, 100, 1920}) {
        const std::vector<uint8_t> src = zvt_test::random_bytes(size_t(srcW), seed++);
        for (int32_t dstW = 2; dstW <= 42; ++dstW) {
            SCOPED_TRACE(::testing::Message() << srcW << " -> " << dstW);
            std::vector<uint16_t> cols(2 * size_t(dstW)), list(size_t(dstW / 2));
            build_columns(cols.data(), srcW, dstW);
            build_chroma_list(list.data(), cols.data(), 2, dstW, [](int32_t i) { return i & ~1; });
            std::vector<uint8_t> got(size_t(dstW) + 1, 0xA5), want(size_t(dstW) + 1, 0xA5);
            gather_pairs(src.data(), list.data(), dstW / 2, got.data());
            gather_pairs_c(src.data(), list.data(), dstW / 2, want.data());
            ASSERT_EQ(got, want);
        }
    }
}

}  // namespace
