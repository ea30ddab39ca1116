// The rotation warp through the library's grid warp, next to the per-pixel warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

// Describes px without copying it, so the vector must outlive the image and keep its size. Plane 1
// starts right after the w * h luma bytes; for a buffer holding luma only, that is one past its
// end and must not be read.
QimrImage grey(std::vector<uint8_t>& px, int w, int h, uint32_t format = QIMR_PAF_GRAY) {
    QimrImage img{};
    img.u32PixelFormat = format;
    img.i32Width = w;
    img.i32Height = h;
    img.pi32Pitch[0] = w;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[1] = w;
    img.ppu8Plane[1] = px.data() + size_t(w) * h;
    return img;
}

TEST(RotationWarpGrid, AgreesWithThePerPixelWarp) {
    const int w = 320, h = 180;
    // An NV21 frame takes w * h luma bytes plus half as many for chroma. Filling d1 with 7 makes
    // pixels the grid warp fails to write show up as differences.
    std::vector<uint8_t> s(size_t(w) * h * 3 / 2), d1(size_t(w) * h, 7), d2(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s[size_t(y) * w + x] = uint8_t(128 + 90 * std::sin(x * 0.05) * std::cos(y * 0.04));
    QimrImage src = grey(s, w, h, QIMR_PAF_NV21), dst = grey(d1, w, h), ref = grey(d2, w, h);
    TestPool pool(1 << 20);
    const MTMMatrix3 R = axis_rotation(0.2, 1, 0.1, 3);
    ASSERT_EQ(GAT_Warp_Nvnx2Gray_perspect_opt(&dst, nullptr, &src, &R, 300.0, pool.get()), MERR_NONE);
    EXPECT_EQ(src.u32PixelFormat, uint32_t(QIMR_PAF_NV21));
    ASSERT_EQ(GAT_Warp_Nvnx2Gray_perspect(&ref, nullptr, nullptr, &src, &R, 300.0, nullptr), 0);
    int compared = 0, off = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            const int a = d1[size_t(y) * w + x], b = d2[size_t(y) * w + x];
            // The source luma stays between 38 and 218, so a 0 can only mean that the warp found
            // no source there.
            if (a == 0 || b == 0) continue;  // outside the source in either
            ++compared;
            off += std::abs(a - b) > 2;
        }
    // At least half of the 57600 pixels must take part; otherwise the one percent limit below
    // could pass on a handful of pixels, or on none.
    EXPECT_GT(compared, w * h / 2);
    EXPECT_LT(off, compared / 100);
    EXPECT_TRUE(pool.all_free());
}

}  // namespace
