/*
 * Checks number conversion, rounding, wrapping and clamping, plus row addressing in a pixel plane,
 * against fixed expected values, many of them at or just past a type's limits. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/fixed_point.h"
#include "platform/pixel_rows.h"

TEST(FixedPoint, SaturatingConversionMatchesTheTarget) {
    struct Case { double v; int32_t i32; uint32_t u32; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.0, 0, 0u},           {1.9, 1, 1u},
        {-1.9, -1, 0u},         {2147483647.5, 2147483647, 2147483647u},
        {3e9, 2147483647, 3000000000u}, {-3e9, INT32_MIN, 0u},
        {5e9, 2147483647, 4294967295u}, {nan, 0, 0u},
        {INFINITY, 2147483647, 4294967295u}, {-INFINITY, INT32_MIN, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zvt::sat_i32(c.v), c.i32) << c.v;
        EXPECT_EQ(zvt::sat_u32(c.v), c.u32) << c.v;
    }
    // As floats these are exactly 2^31, -2^31 and 2^32: the first and last lie one past the
    // largest result and saturate, while -2^31 still fits.
    EXPECT_EQ(zvt::sat_i32(2147483648.0f), 2147483647);
    EXPECT_EQ(zvt::sat_i32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(zvt::sat_u32(4294967296.0f), 4294967295u);
}

TEST(FixedPoint, RoundingShiftAndWrap) {
    EXPECT_EQ(zvt::round_shift(3, 1), 2);
    // Halves round towards positive infinity: -1.5 becomes -1, just as 1.5 becomes 2 above.
    EXPECT_EQ(zvt::round_shift(-3, 1), -1);
    // Adding the rounding half must not overflow 32 bits: (2147483647 + 8) / 16 is 134217728.4,
    // giving 134217728.
    EXPECT_EQ(zvt::round_shift(INT32_MAX, 4), 134217728);
    EXPECT_EQ(zvt::wrap_add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(zvt::clamp_u8(-5), 0);
    EXPECT_EQ(zvt::clamp_u8(300), 255);
}

TEST(FixedPoint, ClampsToIntegerRanges) {
    EXPECT_EQ(zvt::clamp_u8(0), 0);
    EXPECT_EQ(zvt::clamp_u8(255), 255);
    EXPECT_EQ(zvt::clamp_i32(int64_t(INT32_MAX) + 20), INT32_MAX);
    EXPECT_EQ(zvt::clamp_i32(int64_t(INT32_MIN) - 1), INT32_MIN);
    EXPECT_EQ(zvt::clamp_i32(-7), -7);
}

TEST(PixelRows, RowsAreTakenAtTheBytePitchEitherWay) {
    uint8_t plane[64] = {};
    EXPECT_EQ(zvt::row_at(plane, 3, 16), plane + 48);
    const uint8_t* last = plane + 48;
    EXPECT_EQ(zvt::row_at(last, -3, 16), plane);  // bottom-up rows
    EXPECT_EQ(zvt::row_at(last, 3, -16), plane);  // negative pitch
}
