// The plane zoom's vector form against its plain rows: steps from upsampling to beyond the vector
// windows' reach, source widths around the 16-byte window, destination widths around the eight-column
// step, odd heights, a source ending at a guard page and rows with bytes past the width.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "face/detect/zoom_rows.h"
#include "tests/support/guarded_buffer.h"

namespace {

struct Case {
    int32_t sw, sh, pitch_pad, dw, dh, step;
};

std::vector<uint8_t> zoomed(bool vector, const Case& c, const uint8_t* src) {
    const int32_t dp = c.dw + 5;
    std::vector<uint8_t> out(size_t(dp) * size_t(c.dh) + 1, 0xA5);
    auto f = vector ? zvt_face::zoom_plane : zvt_face::zoom_plane_plain;
    f(out.data(), dp, c.dw, c.dh, src, c.sw + c.pitch_pad, c.sw, c.sh, c.step);
    return out;
}

TEST(ZoomRows, VectorFormGivesThePlainBytes) {
    const Case cases[] = {
        {160, 120, 0, 160, 120, 65536},  // the work image copied
        {160, 120, 0, 133, 99, 78643},   // 1.2
        {160, 120, 0, 111, 83, 94372},   // 1.44
        {160, 120, 3, 106, 79, 98304},   // 1.5
        {160, 120, 0, 80, 59, 131072},   // 2
        {160, 121, 0, 77, 57, 135895},   // 2.07
        {160, 120, 0, 64, 49, 163074},   // 2.49
        {640, 480, 0, 160, 119, 262144},  // the input zoom at ratio 4
        {641, 31, 7, 160, 7, 304770},    // just inside a window's reach
        {200, 40, 0, 39, 9, 338228},     // 5.16: beyond it, plain
        {16, 9, 0, 16, 9, 65536},        // the window is the whole row
        {15, 9, 0, 15, 9, 65536},        // narrower than a window: plain
        {17, 5, 0, 17, 5, 65536},
        {17, 5, 1, 9, 3, 131072},
        {31, 11, 0, 33, 11, 65536},      // more columns than samples: last taps repeat
        {40, 13, 0, 80, 27, 32768},      // upsampling by two
        {24, 7, 0, 8, 7, 1},             // every position near the first sample
        {48, 7, 0, 7, 7, 98304},         // fewer columns than one step
        {48, 7, 0, 15, 7, 98304},
        {48, 7, 0, 17, 7, 98304},
        {48, 9, 0, 24, 9, -65536},       // positions before the plane
        {1400, 3, 0, 1100, 3, 78000},    // more columns than the tap table
        {1, 1, 0, 9, 3, 65536},
    };
    std::mt19937 gen(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " pad " << c.pitch_pad << " -> " << c.dw << "x"
                                        << c.dh << " step " << c.step);
        const int32_t pitch = c.sw + c.pitch_pad;
        // The last row ends at the guard page.
        zvt_test::GuardedBuffer<uint8_t> src(size_t(pitch) * size_t(c.sh - 1) + size_t(c.sw));
        ASSERT_NE(src.data(), nullptr);
        for (int round = 0; round < 3; ++round) {
            for (int32_t y = 0; y < c.sh; ++y)
                for (int32_t x = 0; x < (y == c.sh - 1 ? c.sw : pitch); ++x) {
                    const uint32_t v = gen();
                    // Extremes often, so the fractions meet the largest differences.
                    src.data()[size_t(y) * size_t(pitch) + size_t(x)] =
                        round == 0 ? uint8_t(v & 1 ? 255 : 0) : uint8_t(v);
                }
            EXPECT_EQ(zoomed(true, c, src.data()), zoomed(false, c, src.data()));
        }
    }
}

// Known values: a ramp at step 1.5 and the 65536 fraction of the last taps.
TEST(ZoomRows, RampSamples) {
    std::vector<uint8_t> src(32 * 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 32; ++x) src[size_t(y) * 32 + size_t(x)] = uint8_t(8 * x + y);
    for (auto f : {zvt_face::zoom_plane, zvt_face::zoom_plane_plain}) {
        std::vector<uint8_t> out(24 * 2);
        f(out.data(), 24, 24, 2, src.data(), 32, 32, 4, 98304);
        // Column i samples 1.5 i + 0.25; row 0 samples 0.25, row 1 sits at 1.75.
        EXPECT_EQ(out[0], 2);
        EXPECT_EQ(out[1], 14);
        EXPECT_EQ(out[2], 26);
        EXPECT_EQ(out[20], 8 * 30 + 2);
        EXPECT_EQ(out[21], 8 * 31);   // past the last sample: the last one
        EXPECT_EQ(out[23], 8 * 31);
        EXPECT_EQ(out[24], 3);
    }
}

}  // namespace
