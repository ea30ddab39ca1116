// The vector horizontal pass of the grey resizers against its plain reference: every width
// around the 8-column step, upscales and downscales, and the extreme bytes 0 and 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_images.h"
#include "vision/resize_bilinear_rows.h"

namespace {

using zvt::resize::build_columns;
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

}  // namespace
