/*
 * Checks the library's YUYV routines: copying the luma plane out, and halving a picture into
 * separate Y, U and V planes, with and without a rectangle. Destinations are prefilled with a
 * marker byte, so a write outside the expected area fails a test just as a wrong value does. The
 * plain routines are compared with bytes picked directly from the source, the rectangle variant
 * with a small scalar model that builds whole expected planes. Refused calls must also leave the
 * destination as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

using zvt_test::random_bytes;

// Starting exactly at the end gives an empty range and so true; a start beyond the end is not
// allowed.
bool all_are(const std::vector<uint8_t>& v, size_t from, uint8_t b) {
    return std::all_of(v.begin() + ptrdiff_t(from), v.end(), [b](uint8_t x) { return x == b; });
}

}  // namespace

TEST(ExtractY, EvenBytesAcrossBlockWidths) {
    // The widths sit on and beside multiples of 8 and 16, so whole blocks, leftover pixels and
    // both together get covered. 8 is also the first width accepted here, since the Checks test
    // expects 7 to be refused.
    for (uint32_t w : {8u, 9u, 15u, 16u, 17u, 30u}) {
        // Both pitches exceed the row: for w = 9 a source row takes 22 bytes of which 18 hold
        // pixels, and a destination row 11 of which 9 are written. Mixing up pitch and width would
        // shift the second row.
        const uint32_t h = 3, sp = 2 * w + 4, dp = w + 2;
        const auto src = random_bytes(sp * h, w);
        std::vector<uint8_t> dst(dp * h, 0xEE);
        ASSERT_EQ(mcvExtract_Y_From_YUYV(src.data(), dst.data(), w, h, int32_t(sp), int32_t(dp)), 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < dp; ++x) ASSERT_EQ(dst[y * dp + x], x < w ? src[y * sp + 2 * x] : 0xEE) << w;
    }
    std::vector<uint8_t> src(18);
    for (size_t k = 0; k < src.size(); ++k) src[k] = uint8_t(k);
    std::vector<uint8_t> dst(9);
    ASSERT_EQ(mcvExtract_Y_From_YUYV(src.data(), dst.data(), 9, 1, 18, 9), 0);
    EXPECT_EQ(dst[8], 16);  // the ninth pixel is source byte 16
}

TEST(ExtractY, Checks) {
    std::vector<uint8_t> src(64, 1), dst(32, 7);
    EXPECT_EQ(mcvExtract_Y_From_YUYV(src.data(), dst.data(), 7, 1, 16, 8), MCV_ERR_PARAM);
    EXPECT_EQ(mcvExtract_Y_From_YUYV(nullptr, dst.data(), 8, 1, 16, 8), MCV_ERR_NULL);
    EXPECT_EQ(mcvExtract_Y_From_YUYV(src.data(), nullptr, 8, 1, 16, 8), MCV_ERR_NULL);
    // Zero rows count as success with nothing to do, unlike a width that is too small.
    EXPECT_EQ(mcvExtract_Y_From_YUYV(src.data(), dst.data(), 8, 0, 16, 8), 0);
    // One look at the end covers the calls above together: had one of them written, some 7 would
    // be gone.
    EXPECT_TRUE(all_are(dst, 0, 7));
}

TEST(YuyvHalving, FirstUnitAndRowPicking) {
    // One unit is 8 bytes, or four source pixels. Bytes 0 and 4 become two Y values, byte 1 the U
    // and byte 3 the V; the other four are dropped.
    const uint8_t unit[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const int w = 8, h = 5, n = 2, sp = 2 * w;
    std::vector<uint8_t> src(sp * h);
    // Rows start at 0, 100, 200, 44 and 144 after wrapping to a byte, and span 16 values, so a row
    // picked wrongly cannot match by chance.
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < sp; ++k) src[y * sp + k] = uint8_t(y * 100 + k);
    std::copy_n(unit, 8, src.begin());
    // There is room for a third output row, so rounding height 5 up would overwrite markers rather
    // than run past the buffers.
    std::vector<uint8_t> Y(4 * n * 3, 0xEE), U(n * 3, 0xEE), V(n * 3, 0xEE);
    ASSERT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), sp, w, h, Y.data(), 0, U.data(), n, V.data()), 0);
    EXPECT_EQ(Y[0], 10);
    EXPECT_EQ(Y[1], 50);
    EXPECT_EQ(U[0], 20);
    EXPECT_EQ(V[0], 40);
    // Height 5: two output rows, from source rows 0 and 2, contiguous.
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < n; ++k) {
            const uint8_t* u = &src[2 * j * sp + 8 * k];
            EXPECT_EQ(Y[j * 2 * n + 2 * k], u[0]);
            EXPECT_EQ(Y[j * 2 * n + 2 * k + 1], u[4]);
            EXPECT_EQ(U[j * n + k], u[1]);
            EXPECT_EQ(V[j * n + k], u[3]);
        }
    EXPECT_TRUE(all_are(Y, 2 * 2 * n, 0xEE));
    EXPECT_TRUE(all_are(U, 2 * n, 0xEE));
    EXPECT_TRUE(all_are(V, 2 * n, 0xEE));
}

TEST(YuyvHalving, Checks) {
    std::vector<uint8_t> src(64, 1), out(64, 7);
    // The three planes may share one buffer because no case here is expected to write.
    uint8_t* o = out.data();
    struct Case {
        int w, h, n;
        int32_t rc;
    };
    const Case cases[] = {
        {-1, 4, 0, MCV_ERR_PARAM}, {8, -2, 1, MCV_ERR_PARAM},
        {8, 2, 3, MCV_ERR_PARAM},  // 3 units need 12 source pixels, the row has 8
        {8, 2, -1, MCV_ERR_PARAM}, {8, 1, 2, MCV_OK},  // height 1: no output row
    };
    for (const Case& c : cases)
        EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), 16, c.w, c.h, o, 0, o, c.n, o), c.rc) << c.w << " " << c.n;
    EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2(nullptr, 16, 8, 2, o, 0, o, 2, o), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2(src.data(), 16, 8, 2, o, 0, nullptr, 2, o), MCV_ERR_NULL);
    EXPECT_TRUE(all_are(out, 0, 7));
    EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(src.data(), 16, 8, 2, o, 2, o, 2, nullptr, 2, nullptr),
              MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(nullptr, 16, 8, 2, o, 2, o, 2, o, 2, nullptr), MCV_ERR_NULL);
    EXPECT_TRUE(all_are(out, 0, 7));
}

namespace {

// Output of the rectangle variant by definition: units from the even-rounded left to right.
struct Planes {
    std::vector<uint8_t> y, u, v;
};

// Bounds are inclusive, across in units and down in output rows, and output row y reads source row
// 2 * y. One Y is kept for a unit, not two, so the three planes share one pitch. A rectangle with
// bottom above top leaves the planes at 0xEE.
Planes ref_rect(const std::vector<uint8_t>& src, int sp, int rows, int pitch, const QimrRect& r) {
    Planes p{std::vector<uint8_t>(pitch * rows, 0xEE), std::vector<uint8_t>(pitch * rows, 0xEE),
             std::vector<uint8_t>(pitch * rows, 0xEE)};
    for (int y = r.top; y <= r.bottom; ++y)
        for (int u = r.left & ~1; u <= r.right; ++u) {
            // With sp = 72, y = 1 and u = 3 the unit starts at byte 2 * 72 + 24 = 168.
            const uint8_t* unit = &src[2 * y * sp + 8 * u];
            p.y[y * pitch + u] = unit[0];
            p.u[y * pitch + u] = unit[1];
            p.v[y * pitch + u] = unit[3];
        }
    return p;
}

}  // namespace

TEST(YuyvHalvingRect, WritesEveryUnitOfItsRectangle) {
    const int w = 32, h = 8, sp = 2 * w + 8, units = w / 4, rows = h / 2, pitch = units + 3;
    const auto src = random_bytes(sp * h, 17);
    struct Case {
        bool null;
        QimrRect r;
    };
    const Case cases[] = {
        {true, {}},                    // default: 8 units (an even count), all of them
        {false, {0, 0, 1, 0}},         // odd right
        {false, {3, 1, 6, 2}},         // odd left starts one unit earlier
        {false, {2, 0, 7, 3}},
        {false, {5, 2, 5, 2}},
        {false, {0, 3, 7, 1}},         // empty
    };
    for (const Case& c : cases) {
        Planes out{std::vector<uint8_t>(pitch * rows, 0xEE), std::vector<uint8_t>(pitch * rows, 0xEE),
                   std::vector<uint8_t>(pitch * rows, 0xEE)};
        ASSERT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(src.data(), sp, w, h, out.y.data(), pitch, out.u.data(),
                                                            pitch, out.v.data(), pitch, c.null ? nullptr : &c.r),
                  0);
        // A null rectangle stands for the whole output, here {0, 0, 7, 3} with inclusive ends.
        const QimrRect r = c.null ? QimrRect{0, 0, units - 1, rows - 1} : c.r;
        const Planes want = ref_rect(src, sp, rows, pitch, r);
        // Comparing whole planes also covers the three padding bytes of a row and the units
        // outside the rectangle.
        EXPECT_EQ(out.y, want.y) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_EQ(out.u, want.u);
        EXPECT_EQ(out.v, want.v);
    }
    // The first unit 10..80 gives Y 10, U 20, V 40.
    std::vector<uint8_t> one = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t y = 0, u = 0, v = 0;
    const QimrRect r{0, 0, 0, 0};
    ASSERT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(one.data(), 8, 4, 2, &y, 1, &u, 1, &v, 1, &r), 0);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(u, 20);
    EXPECT_EQ(v, 40);
    // Default rectangle of an 8-unit row: the last unit (7, odd) is written too.
    Planes out{std::vector<uint8_t>(pitch * rows, 0xEE), std::vector<uint8_t>(pitch * rows, 0xEE),
               std::vector<uint8_t>(pitch * rows, 0xEE)};
    ASSERT_EQ(mcvResizeYUYVtoI422HDownSampleby2WithRect(src.data(), sp, w, h, out.y.data(), pitch, out.u.data(), pitch,
                                                        out.v.data(), pitch, nullptr),
              0);
    EXPECT_EQ(out.y[units - 1], src[8 * (units - 1)]);
}
