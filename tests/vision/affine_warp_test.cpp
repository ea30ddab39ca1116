/*
 * Checks the affine warps for grey, RGBA, NV21 and I420 images byte for byte against a plain
 * reference, then against results worked out by hand. The reference inverts the forward matrix
 * into steps of 1/2048 pixel, maps each destination pixel to a source position and its neighbours,
 * and blends these in integers. Packed images go through one helper for the whole picture, while
 * the chroma test maps single luma positions itself and derives the chroma samples from them. The
 * remaining tests cover refused calls, which must return an error code and leave the destination
 * as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/test_images.h"
#include "zvt_vision.h"

namespace {

using zvt_test::random_bytes;

// q11 inverse of the forward matrix, evaluated as the warps define it, held in 64 bits.
struct RefMap {
    // A and D are the source x and y steps per destination column, B and E those per row, and X0,
    // Y0 is the source position of destination pixel (0, 0), all in 1/2048 pixel.
    int64_t A, B, D, E, X0, Y0;
};

// Truncates toward zero, so 0.3 gives 614 and -0.3 gives -614. The value must be finite and fit 64
// bits, which holds for the matrices in the table below.
int64_t q11(float v) { return int64_t(std::trunc(2048.0f * v)); }

// Inverts the 2x3 row-major matrix m, which maps source to destination. A zero determinant leaves
// every coefficient at 0, so all destination pixels then map to source (0, 0).
RefMap ref_map(const float m[6]) {
    const float det = m[0] * m[4] - m[1] * m[3];
    float A = 0, B = 0, D = 0, E = 0;
    if (det != 0) {
        // The reciprocal is a double, but each product is rounded to float before further use.
        // Another precision could move a q11 constant by one and change output bytes.
        const double inv = 1.0 / det;
        A = float(m[4] * inv);
        B = float(-m[1] * inv);
        D = float(-m[3] * inv);
        E = float(m[0] * inv);
    }
    // Keep the grouping of these float operations, since it decides the rounding. For a shift of
    // -0.5 in x, A is 1 and X0 becomes 0.5, or 1024 in q11.
    return {q11(A), q11(B), q11(D), q11(E), q11(-(m[5] * B) - A * m[2]), q11(-(m[5] * E) - D * m[2])};
}

// Rounds down, where plain division rounds toward zero: -1 gives -1 and -2049 gives -2. With plain
// division a position just left of the image would land in column 0 and count as inside.
int64_t floor_div2048(int64_t v) { return v >= 0 ? v / 2048 : -((-v + 2047) / 2048); }

// The fractions fx and fy run from 0 to 2047. The tap indices may be used for reading only when
// inside is set, as they can be negative otherwise.
struct RefTap {
    bool inside;
    int64_t ix, iy, ix1, iy1, fx, fy;
};

RefTap ref_tap(const RefMap& q, int64_t i, int64_t j, int64_t sw, int64_t sh) {
    const int64_t sx = q.X0 + i * q.B + j * q.A, sy = q.Y0 + i * q.E + j * q.D;
    RefTap t{};
    t.ix = floor_div2048(sx);
    t.iy = floor_div2048(sy);
    // Only the upper left tap decides. Position sw - 0.5 is still inside, while -0.5 floors to -1
    // and is outside.
    t.inside = t.ix >= 0 && t.ix < sw && t.iy >= 0 && t.iy < sh;
    t.fx = sx - t.ix * 2048;
    t.fy = sy - t.iy * 2048;
    // On the last column or row the neighbour is the pixel itself, so the blend never reads past
    // the plane.
    t.ix1 = std::min(t.ix + 1, sw - 1);
    t.iy1 = std::min(t.iy + 1, sh - 1);
    return t;
}

// Bilinear q11 sample of a plane with `bpp` bytes per sample step at columns c0, c1.
uint8_t ref_sample(const uint8_t* p, int64_t pitch, int64_t r0, int64_t r1, int64_t c0, int64_t c1, int64_t fx,
                   int64_t fy) {
    // Each row is truncated before the vertical blend, and the order shows in the result: 0, 1
    // above 1, 2 at half fractions gives rows 0 and 1, then 0, although the true mean is 1.
    const int64_t top = (fx * p[r0 * pitch + c1] + (2048 - fx) * p[r0 * pitch + c0]) >> 11;
    const int64_t bot = (fx * p[r1 * pitch + c1] + (2048 - fx) * p[r1 * pitch + c0]) >> 11;
    return uint8_t((fy * bot + (2048 - fy) * top) >> 11);
}

std::vector<uint8_t> ref_packed(const std::vector<uint8_t>& src, int sw, int sh, int bpp, int dw, int dh,
                                const float m[6]) {
    const RefMap q = ref_map(m);
    std::vector<uint8_t> out(size_t(dw) * dh * bpp);
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
            const RefTap t = ref_tap(q, i, j, sw, sh);
            // Both columns carry the same channel offset, so channels never mix. With bpp 4, ix 3
            // and b 2 the bytes blended are 14 and 18 of the row.
            for (int b = 0; b < bpp; ++b)
                out[(size_t(i) * dw + j) * bpp + b] =
                    t.inside ? ref_sample(src.data(), sw * bpp, t.iy, t.iy1, t.ix * bpp + b, t.ix1 * bpp + b, t.fx, t.fy)
                             : 0;
        }
    return out;
}

struct Matrix {
    float m[6];
};

// These are forward matrices. The mirror reads source x = 23 - destination x, so on a source 22
// wide the destination columns 0 and 1 fall outside and become 0.
const Matrix kMatrices[] = {
    {{1, 0, 0, 0, 1, 0}},                  // identity
    {{1, 0, -0.5f, 0, 1, 0}},              // half a pixel to the left
    {{1.3f, -0.2f, 3.5f, 0.25f, 1.1f, -2.25f}},
    {{0.98f, 0.17f, -1, -0.17f, 0.98f, 4}},  // small rotation
    {{0.5f, 0, 0, 0, 0.5f, 0}},            // enlarge twice
    {{2, 0, 1, 0, 2.5f, 0}},               // reduce
    {{-1, 0, 23, 0, 1, 0}},                // mirror
    {{1, 2, 0, 2, 4, 0}},                  // singular
};

}  // namespace

TEST(WarpAffine, PackedMembersMatchTheDefinition) {
    const int sw = 22, sh = 18, dw = 26, dh = 15;
    for (const Matrix& mx : kMatrices) {
        const auto grey = random_bytes(sw * sh, 11), rgba = random_bytes(sw * sh * 4, 12);
        // The fill differs from the 0 expected outside the source, so a pixel the warp fails to
        // write shows up.
        std::vector<uint8_t> d1(dw * dh, 0xCC), d4(dw * dh * 4, 0xCC);
        ASSERT_EQ(mcvWarpAffineSingleComponentu8(grey.data(), sw, sh, sw, d1.data(), dw, dh, dw, mx.m), 0);
        ASSERT_EQ(mcvWarpAffineRGBA8888u8(rgba.data(), sw, sh, sw * 4, d4.data(), dw, dh, dw * 4, mx.m), 0);
        EXPECT_EQ(d1, ref_packed(grey, sw, sh, 1, dw, dh, mx.m)) << mx.m[0] << " " << mx.m[2];
        EXPECT_EQ(d4, ref_packed(rgba, sw, sh, 4, dw, dh, mx.m)) << mx.m[0] << " " << mx.m[2];
    }
}

TEST(WarpAffine, NV21AndI420ChromaFollowTheLumaPosition) {
    const int sw = 20, sh = 16, dw = 24, dh = 14;
    for (const Matrix& mx : kMatrices) {
        const auto y = random_bytes(sw * sh, 21), vu = random_bytes(sw * sh / 2, 22);
        const auto u = random_bytes(sw * sh / 4, 23), v = random_bytes(sw * sh / 4, 24);
        std::vector<uint8_t> dy(dw * dh), dvu(dw * dh / 2), dy2(dw * dh), du(dw * dh / 4), dv(dw * dh / 4);
        ASSERT_EQ(mcvWarpAffineNV21u8(y.data(), sw, vu.data(), sw, sw, sh, dy.data(), dw, dvu.data(), dw, dw, dh, mx.m),
                  0);
        ASSERT_EQ(mcvWarpAffineI420u8(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, sw, sh, dy2.data(), dw,
                                      du.data(), dw / 2, dv.data(), dw / 2, dw, dh, mx.m),
                  0);
        const auto luma = ref_packed(y, sw, sh, 1, dw, dh, mx.m);
        EXPECT_EQ(dy, luma);
        EXPECT_EQ(dy2, luma);
        const RefMap q = ref_map(mx.m);
        // One chroma sample belongs to each 2x2 luma block and takes its position from the block's
        // upper left pixel.
        for (int i = 0; i < dh; i += 2)
            for (int j = 0; j < dw; j += 2) {
                const RefTap t = ref_tap(q, i, j, sw, sh);
                for (int b = 0; b < 2; ++b) {
                    // Luma taps are reduced to V,U pairs but keep the luma fractions. With ix 3
                    // the pairs at bytes 2 and 4 are blended; with ix 2 both taps fall in the same
                    // pair and there is no horizontal blend.
                    const uint8_t want = t.inside ? ref_sample(vu.data(), sw, t.iy >> 1, t.iy1 >> 1, (t.ix & ~1) + b,
                                                               (t.ix1 & ~1) + b, t.fx, t.fy)
                                                  : 0;
                    ASSERT_EQ(dvu[i / 2 * dw + j + b], want) << i << "," << j;
                }
                const size_t o = size_t(i / 2) * (dw / 2) + j / 2;
                const auto cs = [&](const std::vector<uint8_t>& p) {
                    // The planar form of the same rule: ix 3 reads columns 1 and 2 of the
                    // half-width plane.
                    return t.inside ? ref_sample(p.data(), sw / 2, t.iy >> 1, t.iy1 >> 1, t.ix >> 1, t.ix1 >> 1, t.fx,
                                                 t.fy)
                                    : uint8_t(0);
                };
                ASSERT_EQ(du[o], cs(u)) << i << "," << j;
                ASSERT_EQ(dv[o], cs(v)) << i << "," << j;
            }
    }
}

TEST(WarpAffine, IdentityReproducesTheSourceAndZeroesBeyondIt) {
    const int sw = 8, sh = 6, dw = 12, dh = 10;
    const float id[6] = {1, 0, 0, 0, 1, 0};
    const auto y = random_bytes(sw * sh, 31), vu = random_bytes(sw * sh / 2, 32);
    std::vector<uint8_t> dy(dw * dh, 0xEE), dvu(dw * dh / 2, 0xEE);
    ASSERT_EQ(mcvWarpAffineNV21u8(y.data(), sw, vu.data(), sw, sw, sh, dy.data(), dw, dvu.data(), dw, dw, dh, id), 0);
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
            const bool in = i < sh && j < sw;
            EXPECT_EQ(dy[i * dw + j], in ? y[i * sw + j] : 0) << i << "," << j;
            // A chroma row serves two luma rows, so it is compared on even rows only.
            if (i % 2 == 0) {
                EXPECT_EQ(dvu[i / 2 * dw + j], in ? vu[i / 2 * sw + j] : 0) << i << "," << j;
            }
        }
}

TEST(WarpAffine, SingularMatrixFillsWithTheTopLeftPixel) {
    // The determinant is 1 * 4 - 2 * 2 = 0. All q11 constants become 0, so the shifts 5 and 7 have
    // no effect and each pixel reads src[0] with zero fractions.
    const float m[6] = {1, 2, 5, 2, 4, 7};
    std::vector<uint8_t> src = random_bytes(8 * 8, 41), dst(10 * 9, 0);
    ASSERT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 8, 8, 8, dst.data(), 10, 9, 10, m), 0);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [&](uint8_t v) { return v == src[0]; }));
}

TEST(WarpAffine, HalfPixelShiftAveragesWithTruncation) {
    const float m[6] = {1, 0, -0.5f, 0, 1, 0};  // source x = destination x + 0.5
    std::vector<uint8_t> src(5 * 5);
    // The extra 1 in column 1 makes its sums with columns 0 and 2 odd, so rounding up instead of
    // truncating would be noticed.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) src[i * 5 + j] = uint8_t(10 * j + i + (j == 1 ? 1 : 0));
    std::vector<uint8_t> dst(5 * 5);
    ASSERT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 5, 5, 5, dst.data(), 5, 5, 5, m), 0);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(dst[i * 5 + j], (src[i * 5 + j] + src[i * 5 + j + 1]) / 2) << i << "," << j;
        EXPECT_EQ(dst[i * 5 + 4], src[i * 5 + 4]);  // the last column's neighbour is itself
    }
    EXPECT_EQ(dst[0], 5);  // (0 + 11) / 2 truncated
}

TEST(WarpAffine, ChecksRefuseAndWriteNothing) {
    std::vector<uint8_t> src(600 * 8, 3), dst(600 * 8, 0x5A);
    const float id[6] = {1, 0, 0, 0, 1, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float m[6];
        int sw, sh, dw, dh;
        int32_t rc;
    };
    // In the cases near 2^31, 1048300 * 2048 = 2146918400 leaves room for 276 more pixels. Index
    // 399 goes past that, index 99 does not; the last case does the same through the rows.
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0}, 4, 8, 8, 8, MCV_ERR_PARAM},
        {{1, 0, 0, 0, 1, 0}, 8, 8, 8, 4, MCV_ERR_PARAM},
        {{1, 0, 0, 0, 1, 0}, 5, 5, 5, 5, MCV_OK},
        // q11 constants beyond 32 bits
        {{1e-7f, 0, 0, 0, 1e-7f, 0}, 8, 8, 8, 8, MCV_ERR_PARAM},
        {{1, 0, -2e6f, 0, 1, 0}, 8, 8, 8, 8, MCV_ERR_PARAM},
        {{1, 0, nan, 0, 1, 0}, 8, 8, 8, 8, MCV_ERR_PARAM},
        // products: 5000 px per column in q11 is 10240000; 299 columns overflow, 199 do not
        {{1 / 5000.f, 0, 0, 0, 1, 0}, 8, 8, 300, 8, MCV_ERR_PARAM},
        {{1 / 5000.f, 0, 0, 0, 1, 0}, 8, 8, 200, 8, MCV_OK},
        // a start just below 2^31 that the columns carry past it
        {{1, 0, -1048300.f, 0, 1, 0}, 8, 8, 400, 8, MCV_ERR_PARAM},
        {{1, 0, -1048300.f, 0, 1, 0}, 8, 8, 100, 8, MCV_OK},
        {{1, 0, 0, 0, 1, -1048300.f}, 8, 8, 8, 400, MCV_ERR_PARAM},
    };
    for (const Case& c : cases) {
        // Accepted cases overwrite dst, so the fill is renewed for each case. The table's last
        // case must be a refused one, because the null checks after the loop rely on its untouched
        // fill.
        std::fill(dst.begin(), dst.end(), 0x5A);
        EXPECT_EQ(mcvWarpAffineSingleComponentu8(src.data(), c.sw, c.sh, c.sw, dst.data(), c.dw, c.dh, c.dw, c.m), c.rc)
            << c.m[0] << " " << c.m[2] << " " << c.dw << "x" << c.dh;
        if (c.rc != MCV_OK) {
            EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0x5A; }));
        }
    }
    uint8_t* n = nullptr;
    EXPECT_EQ(mcvWarpAffineSingleComponentu8(n, 8, 8, 8, dst.data(), 8, 8, 8, id), MCV_ERR_NULL);
    EXPECT_EQ(mcvWarpAffineRGBA8888u8(src.data(), 8, 8, 32, n, 8, 8, 32, id), MCV_ERR_NULL);
    EXPECT_EQ(mcvWarpAffineSingleComponentu8(src.data(), 8, 8, 8, dst.data(), 8, 8, 8, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvWarpAffineNV21u8(src.data(), 8, n, 8, 8, 8, dst.data(), 8, dst.data(), 8, 8, 8, id), MCV_ERR_NULL);
    EXPECT_EQ(mcvWarpAffineI420u8(src.data(), 8, src.data(), 4, src.data(), 4, 8, 8, dst.data(), 8, dst.data(), 4, n, 4,
                                  8, 8, id),
              MCV_ERR_NULL);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0x5A; }));
}

// The 4:2:0 members have no chroma sample for an odd last row or column: odd sides are refused
// before anything is written (a 5x6 destination took chroma past its rows).
TEST(WarpAffine, NV21AndI420RefuseOddSides) {
    const float id[6] = {1, 0, 0, 0, 1, 0};
    struct Case {
        int sw, sh, dw, dh;
    };
    // Each of the four sides is odd alone once, then all together, so a check missing on one side
    // is found.
    const Case cases[] = {{6, 6, 5, 6}, {6, 6, 6, 5}, {5, 6, 6, 6}, {6, 7, 6, 6}, {7, 7, 7, 7}};
    for (const Case& c : cases) {
        std::vector<uint8_t> sy(size_t(c.sw) * c.sh, 9), svu(size_t(c.sw) * ((c.sh + 1) / 2), 9);
        std::vector<uint8_t> su(size_t(c.sw / 2) * (c.sh / 2) + 1, 9), sv(su);
        std::vector<uint8_t> dy(size_t(c.dw) * c.dh, 0x5A), dvu(size_t(c.dw) * ((c.dh + 1) / 2), 0x5A);
        std::vector<uint8_t> du(size_t(c.dw / 2) * (c.dh / 2) + 1, 0x5A), dv(du);
        EXPECT_EQ(mcvWarpAffineNV21u8(sy.data(), c.sw, svu.data(), c.sw, c.sw, c.sh, dy.data(), c.dw, dvu.data(),
                                      c.dw, c.dw, c.dh, id),
                  MCV_ERR_PARAM)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        EXPECT_EQ(mcvWarpAffineI420u8(sy.data(), c.sw, su.data(), c.sw / 2, sv.data(), c.sw / 2, c.sw, c.sh,
                                      dy.data(), c.dw, du.data(), c.dw / 2, dv.data(), c.dw / 2, c.dw, c.dh, id),
                  MCV_ERR_PARAM)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        for (const auto* b : {&dy, &dvu, &du, &dv})
            EXPECT_TRUE(std::all_of(b->begin(), b->end(), [](uint8_t v) { return v == 0x5A; }));
    }
}
