// Callback warp: Q4 grid values, the exact pixel set of the identity case, refusals, rectangle
// limits, clamped callback values, byte equality with a per-pixel model of the fixed-point rules in
// every format, and accuracy against a double-precision bilinear warp on a 1280x720 NV21 frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/image_warp_grid.h"
#include "support/test_images.h"
#include "support/test_pool.h"
#include "zvt_projection.h"

namespace {

using zvt_test::TestPool;

// An image with its own planes in the layout of its format; pitches as given.
struct Img {
    // The plane pointers in d refer to p0, p1 and p2, so code that replaces a vector's buffer must
    // point d at the new one. A copied Img gets its own bytes, but its d still points at the
    // planes of the source; the tests use such copies through their vectors.
    QimrImage d{};
    std::vector<uint8_t> p0, p1, p2;
    Img(uint32_t f, int32_t w, int32_t h, int32_t extra = 0) {
        d.u32PixelFormat = f;
        d.i32Width = w;
        d.i32Height = h;
        const int32_t b = f == QIMR_PAF_YUYV ? 2 : 1;
        d.pi32Pitch[0] = w * b + extra;
        p0.resize(size_t(d.pi32Pitch[0]) * h);
        // Chroma rows round up, so 63 luma rows get 32 chroma rows. The padding in extra is added
        // to each plane's pitch.
        if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) {
            d.pi32Pitch[1] = w + extra;
            p1.resize(size_t(d.pi32Pitch[1]) * ((h + 1) / 2));
        } else if (f == QIMR_PAF_I420) {
            d.pi32Pitch[1] = d.pi32Pitch[2] = (w + 1) / 2 + extra;
            p1.resize(size_t(d.pi32Pitch[1]) * ((h + 1) / 2));
            p2.resize(p1.size());
        }
        d.ppu8Plane[0] = p0.data();
        d.ppu8Plane[1] = p1.empty() ? nullptr : p1.data();
        d.ppu8Plane[2] = p2.empty() ? nullptr : p2.data();
    }
    // Writes in place, padding included, so the pointers in d stay valid.
    void fill(uint8_t v) {
        std::fill(p0.begin(), p0.end(), v);
        std::fill(p1.begin(), p1.end(), v);
        std::fill(p2.begin(), p2.end(), v);
    }
    // Each plane is replaced by a new vector of the same size, which may move its storage, so d is
    // pointed at the new buffers at the end. Consecutive seeds give the planes different bytes.
    void randomise(uint32_t seed) {
        p0 = zvt_test::random_bytes(p0.size(), seed);
        p1 = zvt_test::random_bytes(p1.size(), seed + 1);
        p2 = zvt_test::random_bytes(p2.size(), seed + 2);
        d.ppu8Plane[0] = p0.data();
        d.ppu8Plane[1] = p1.empty() ? nullptr : p1.data();
        d.ppu8Plane[2] = p2.empty() ? nullptr : p2.data();
    }
    // Compares the whole buffers, row padding included, so a write past the image width counts as
    // a difference. The descriptors are left out.
    bool same(const Img& o) const { return p0 == o.p0 && p1 == o.p1 && p2 == o.p2; }
};

void identity(float* sx, float* sy, float x, float y, void*) {
    *sx = x;
    *sy = y;
}

// Homography dst -> src in double, handed out as float like any callback.
struct Homography {
    // Row-major 3 x 3 matrix. The call count next to it shows how many grid points a warp asked
    // for.
    double h[9];
    int calls = 0;
};

void homography(float* sx, float* sy, float x, float y, void* user) {
    auto* H = static_cast<Homography*>(user);
    ++H->calls;
    const double* h = H->h;
    // The point is taken as (x, y, 1). The sums run in double and are narrowed to float after the
    // division.
    const double w = h[6] * x + h[7] * y + h[8];
    *sx = float((h[0] * x + h[1] * y + h[2]) / w);
    *sy = float((h[3] * x + h[4] * y + h[5]) / w);
}

// K R K^-1 for a rotation of `deg` degrees about the axis (ax, ay, az), focal f, centre (cx, cy).
Homography rotation_homography(double deg, double ax, double ay, double az, double f, double cx, double cy) {
    // The axis is scaled to unit length, which the rotation formula needs, so callers may pass any
    // non-zero vector.
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double t = deg * M_PI / 180.0, c = std::cos(t), s = std::sin(t), v = 1 - c;
    const double R[9] = {c + ax * ax * v,      ax * ay * v - az * s, ax * az * v + ay * s,
                         ay * ax * v + az * s, c + ay * ay * v,      ay * az * v - ax * s,
                         az * ax * v - ay * s, az * ay * v + ax * s, c + az * az * v};
    const double K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    const double Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    // T = R K^-1 is formed first, then H = K T: a pixel becomes a ray, is rotated, and is
    // projected back to a pixel.
    double T[9], H[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            T[3 * i + j] = 0;
            for (int k = 0; k < 3; ++k) T[3 * i + j] += R[3 * i + k] * Ki[3 * k + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            H[3 * i + j] = 0;
            for (int k = 0; k < 3; ++k) H[3 * i + j] += K[3 * i + k] * T[3 * k + j];
        }
    Homography out{};
    std::copy(H, H + 9, out.h);
    return out;
}

// Per-pixel model of the warp, written from its rules.
void model_warp(TransformImageMapFunc fn, void* user, const Img& src, Img& dst, QimrRect r) {
    const uint32_t f = dst.d.u32PixelFormat;
    const int32_t W = src.d.i32Width, H = src.d.i32Height;
    // The grid starts at the multiple of 32 at or before the rectangle's corner. Three extra
    // columns cover an unaligned left edge and the right side of the last cell: left 31 and right
    // 65 give 34 / 32 + 3 = 4 columns, and x = 64 lies in cell 2, which reads column 3.
    const int32_t X0 = r.left & ~31, Y0 = r.top & ~31, C = (r.right - r.left) / 32 + 3;
    auto grid = [&](int32_t y, std::vector<int32_t>& gx, std::vector<int32_t>& gy) {
        gx.resize(C);
        gy.resize(C);
        for (int32_t c = 0; c < C; ++c) {
            float a, b;
            fn(&a, &b, float(X0 + 32 * c), float(y), user);
            // Q4 with truncation toward zero. The model does not clamp, so callbacks must keep
            // positions below 131072 pixels in magnitude, or the Q14 sums further down overflow 32
            // bits.
            gx[c] = int32_t(double(a) * 16.0);
            gy[c] = int32_t(double(b) * 16.0);
        }
    };
    const int B = f == QIMR_PAF_YUYV ? 2 : 1;
    auto p = [&](int32_t x, int32_t y) { return int32_t(src.p0[size_t(y) * src.d.pi32Pitch[0] + size_t(x) * B]); };
    std::vector<int32_t> ax, ay, bx, by;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // Yk is the grid row at or above y and dy is 0 to 31. Both grid rows are asked for again
        // on every line, which is slow but keeps no state between lines.
        const int32_t Yk = Y0 + 32 * ((y - Y0) / 32), dy = y - Yk;
        grid(Yk, ax, ay);
        grid(Yk + 32, bx, by);
        for (int32_t x = r.left; x < r.right; ++x) {
            const int32_t c = (x - X0) / 32, cx = X0 + 32 * c;
            // Interpolates down the left and right side of the cell. Multiplying by 32 instead of
            // dividing keeps every bit and turns Q4 into Q9; the step across the cell below turns
            // Q9 into Q14 the same way.
            const int32_t Lx = ax[c] * 32 + (bx[c] - ax[c]) * dy, Rx = ax[c + 1] * 32 + (bx[c + 1] - ax[c + 1]) * dy;
            const int32_t Ly = ay[c] * 32 + (by[c] - ay[c]) * dy, Ry = ay[c + 1] * 32 + (by[c + 1] - ay[c + 1]) * dy;
            // The first pixel of the cell that lies in the rectangle; it differs from cx when the
            // rectangle starts inside the cell.
            const int32_t xs = std::max(cx, r.left);
            const int32_t rx = (Lx * 32 + (Rx - Lx) * (xs - cx)) >> 14, ry = (Ly * 32 + (Ry - Ly) * (xs - cx)) >> 14;
            // One decision for the whole run in the cell: its first pixel and the cell's right
            // side, 32 pixels from cx, must both have a right and a lower neighbour in the source.
            // The positions between them are linear, so they then have one too.
            const bool fast = rx >= 0 && rx < W - 1 && ry >= 0 && ry < H - 1 && (Rx >> 9) >= 0 && (Rx >> 9) < W - 1 &&
                              (Ry >> 9) >= 0 && (Ry >> 9) < H - 1;
            const int32_t sx = Lx * 32 + (Rx - Lx) * (x - cx), sy = Ly * 32 + (Ry - Ly) * (x - cx);
            const int32_t x0 = sx >> 14, y0 = sy >> 14;
            // Outside a fast run each pixel is tested alone, with a limit one pixel tighter: x0
            // may reach W - 3 here but W - 2 in a fast run. Pixels that fail keep their old luma
            // and chroma.
            if (!fast && !(x0 >= 0 && x0 <= W - 3 && y0 >= 0 && y0 <= H - 3)) continue;
            const int32_t fx = sx - (x0 << 14), fy = sy - (y0 << 14);
            // The shift rounds down, also for negative differences, and happens once per step.
            // Merging the steps would change some results by one level.
            const int32_t top = p(x0, y0) + (((p(x0 + 1, y0) - p(x0, y0)) * fx) >> 14);
            const int32_t bot = p(x0, y0 + 1) + (((p(x0 + 1, y0 + 1) - p(x0, y0 + 1)) * fx) >> 14);
            dst.p0[size_t(y) * dst.d.pi32Pitch[0] + size_t(x) * B] = uint8_t(top + (((bot - top) * fy) >> 14));
            // Chroma belongs to the even pixel of a pair, and it is written when that pixel's own
            // luma was written.
            if (x & 1) continue;
            if ((f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) && !(y & 1)) {
                // Nearest sample, no blending. Shifting Q14 by 15 halves the source row, so row
                // 5.5 reads chroma row 2; clearing the low bit of x0 lands on the first byte of a
                // pair.
                for (int k = 0; k < 2; ++k)
                    dst.p1[size_t(y / 2) * dst.d.pi32Pitch[1] + x + k] =
                        src.p1[size_t(sy >> 15) * src.d.pi32Pitch[1] + (x0 & ~1) + k];
            } else if (f == QIMR_PAF_I420 && !(y & 1)) {
                dst.p1[size_t(y / 2) * dst.d.pi32Pitch[1] + x / 2] = src.p1[size_t(sy >> 15) * src.d.pi32Pitch[1] + (sx >> 15)];
                dst.p2[size_t(y / 2) * dst.d.pi32Pitch[2] + x / 2] = src.p2[size_t(sy >> 15) * src.d.pi32Pitch[2] + (sx >> 15)];
            } else if (f == QIMR_PAF_YUYV) {
                // A YUYV pair takes four bytes and starts at an even pixel, so source pixel 7 uses
                // the pair at pixel 6, byte 12. Chroma is at offsets 1 and 3, and every row has
                // its own.
                const size_t s = size_t(y0) * src.d.pi32Pitch[0] + size_t(x0 & ~1) * 2;
                dst.p0[size_t(y) * dst.d.pi32Pitch[0] + 2 * size_t(x) + 1] = src.p0[s + 1];
                dst.p0[size_t(y) * dst.d.pi32Pitch[0] + 2 * size_t(x) + 3] = src.p0[s + 3];
            }
        }
    }
}

TEST(CallbackWarp, GridValuesAreQ4TruncatedTowardZeroAfterTheClamp) {
    const float inf = std::numeric_limits<float>::infinity();
    // 10.999 * 16 = 175.98 gives 175, and -0.51 * 16 = -8.16 gives -8, where rounding down would
    // give -9. The limits are 32768 pixels either way, 524288 in Q4, and NaN ends at the upper
    // one.
    const struct {
        float v;
        int32_t q4;
    } cases[] = {{10.999f, 175},     {-0.5f, -8},         {-0.51f, -8},       {0.0f, 0},
                 {32768.0f, 524288}, {-32768.0f, -524288}, {1e30f, 524288},    {-1e30f, -524288},
                 {inf, 524288},      {-inf, -524288},      {std::nanf(""), 524288}};
    for (const auto& c : cases) EXPECT_EQ(zvt::stitch::warp_grid_q4(c.v), c.q4) << c.v;
}

TEST(CallbackWarp, Q4PositionShowsInTheBilinearValue) {
    // Luma 16 x along a row: the sample at 10.999 (Q4 175) reads 175.
    TestPool pool(4096);
    Img src(QIMR_PAF_GRAY, 16, 4), dst(QIMR_PAF_GRAY, 2, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) src.p0[size_t(y) * 16 + x] = uint8_t(16 * x);
    // Every grid point gets the same position. Q4 175 is 179200 in Q14, which is pixel 10 with
    // fraction 15360, so the result is 160 + ((16 * 15360) >> 14) = 175.
    auto fn = [](float* sx, float* sy, float, float, void*) {
        *sx = 10.999f;
        *sy = 1.0f;
    };
    ASSERT_EQ(TransformImage_MultiColors(fn, nullptr, &src.d, &dst.d, nullptr, pool.get()), MERR_NONE);
    for (uint8_t v : dst.p0) EXPECT_EQ(v, 175);
    EXPECT_TRUE(pool.all_free());
}

TEST(CallbackWarp, IdentityOn64x64GreyWritesExactlyTheFastAndTestedPixels) {
    TestPool pool(4096);
    Img src(QIMR_PAF_GRAY, 64, 64), dst(QIMR_PAF_GRAY, 64, 64);
    src.randomise(7);
    // Source values stop at 254, so a 255 in the destination can only be an untouched pixel.
    for (uint8_t& v : src.p0) v = uint8_t(std::min<int>(v, 254));
    dst.fill(255);
    ASSERT_EQ(TransformImage_MultiColors(identity, nullptr, &src.d, &dst.d, nullptr, pool.get()), MERR_NONE);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The left cell runs from source column 0 to 32, both inside, so it is fast and row 62
            // is still written. The right cell ends at column 64, beyond the image, so its pixels
            // are tested one by one and stop at 61 in both directions.
            const bool written = x < 32 ? y <= 62 : (x <= 61 && y <= 61);
            const uint8_t got = dst.p0[size_t(y) * 64 + x];
            EXPECT_EQ(got, written ? src.p0[size_t(y) * 64 + x] : 255) << x << "," << y;
        }
    EXPECT_TRUE(pool.all_free());
}

TEST(CallbackWarp, RefusalsTouchNothing) {
    TestPool pool(4096);
    Img nv(QIMR_PAF_NV21, 64, 64), nv2(QIMR_PAF_NV21, 64, 64), odd(QIMR_PAF_NV21, 63, 64),
        grey(QIMR_PAF_GRAY, 64, 64), yvyu(QIMR_PAF_YVYU, 64, 64), i420(QIMR_PAF_I420, 64, 64),
        i420odd(QIMR_PAF_I420, 64, 64, 1);
    // One odd edge is enough for a refusal in a 4:2:0 format. With a null rectangle the odd width
    // of the 63-pixel image must be refused too.
    const QimrRect oddLeft{1, 0, 32, 32}, oddBottom{0, 0, 32, 31}, even{0, 0, 32, 32};
    nv2.fill(9);
    // A copy of the bytes, which a write through nv2's descriptor cannot reach.
    const Img before = nv2;
    const struct {
        TransformImageMapFunc fn;
        const Img* s;
        Img* d;
        const QimrRect* r;
        int32_t rc;
    } cases[] = {
        {identity, &nv, &nv2, &oddLeft, MERR_UNSUPPORTED_FORMAT},
        {identity, &nv, &nv2, &oddBottom, MERR_UNSUPPORTED_FORMAT},
        {identity, &nv, &odd, nullptr, MERR_UNSUPPORTED_FORMAT},
        {nullptr, &nv, &nv2, &even, MERR_INVALID_PARAM},
        {identity, &grey, &nv2, &even, MERR_UNSUPPORTED_FORMAT},
        {identity, &yvyu, &yvyu, &even, MERR_UNSUPPORTED_FORMAT},
        {identity, &i420, &i420odd, &even, MERR_UNSUPPORTED_FORMAT},
        {identity, nullptr, &nv2, &even, MERR_INVALID_PARAM},
        {identity, &nv, nullptr, &even, MERR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransformImage_MultiColors(c.fn, nullptr, c.s ? &c.s->d : nullptr, c.d ? &c.d->d : nullptr, c.r,
                                             pool.get()),
                  c.rc);
        EXPECT_TRUE(nv2.same(before));
    }
    // A full pool cannot hold the grid rows.
    std::vector<void*> hog;
    while (void* q = MMemAlloc_EX(pool.get(), 16)) hog.push_back(q);
    EXPECT_EQ(TransformImage_MultiColors(identity, nullptr, &nv.d, &nv2.d, nullptr, pool.get()), MERR_NO_MEMORY);
    EXPECT_TRUE(nv2.same(before));
    // The blocks go back first, so that the last check covers what the refused calls may have
    // kept.
    for (void* q : hog) MMemFree_EX(pool.get(), q);
    EXPECT_TRUE(pool.all_free());
}

TEST(CallbackWarp, RectangleLimitsWhatIsWritten) {
    TestPool pool(4096);
    Img src(QIMR_PAF_GRAY, 64, 64), dst(QIMR_PAF_GRAY, 64, 64);
    src.randomise(3);
    for (uint8_t& v : src.p0) v = uint8_t(std::min<int>(v, 254));
    // Width 1, then a rectangle reaching past the destination.
    const QimrRect rects[] = {{5, 3, 6, 40}, {40, 50, 100, 90}};
    for (const QimrRect& r : rects) {
        dst.fill(255);
        ASSERT_EQ(TransformImage_MultiColors(identity, nullptr, &src.d, &dst.d, &r, pool.get()), MERR_NONE);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // The limit of 61 matters for the second rectangle, which is cut to columns 40 to
                // 63 and rows 50 to 63. The first ends at row 39, well inside.
                const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom && x <= 61 && y <= 61;
                EXPECT_EQ(dst.p0[size_t(y) * 64 + x], inside ? src.p0[size_t(y) * 64 + x] : 255) << x << "," << y;
            }
    }
    EXPECT_TRUE(pool.all_free());
}

TEST(CallbackWarp, EmptyRectangleComputesOnlyGridRowZero) {
    TestPool pool(4096);
    Img src(QIMR_PAF_GRAY, 64, 64), dst(QIMR_PAF_GRAY, 64, 64);
    dst.fill(1);
    Homography id{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const QimrRect r{8, 20, 8 + 50, 20};
    EXPECT_EQ(TransformImage_MultiColors(homography, &id, &src.d, &dst.d, &r, pool.get()), MERR_NONE);
    // 50 / 32 + 3 = 4 calls, one for each column of a single grid row.
    EXPECT_EQ(id.calls, 50 / 32 + 3);
    for (uint8_t v : dst.p0) EXPECT_EQ(v, 1);
}

TEST(CallbackWarp, HugeAndNonFiniteCallbackValuesWriteNothing) {
    // 2^18 pixels away wraps the Q14 sums back onto the identity if the values are not clamped.
    TestPool pool(4096);
    Img src(QIMR_PAF_NV21, 64, 64), dst(QIMR_PAF_NV21, 64, 64);
    src.randomise(5);
    dst.fill(0);
    const Img before = dst;
    // The clamp brings these to 32768, far outside a 64-pixel source.
    auto far = [](float* sx, float* sy, float x, float y, void*) {
        *sx = x + 262144.0f;
        *sy = y + 262144.0f;
    };
    auto nan = [](float* sx, float* sy, float, float, void*) { *sx = *sy = std::nanf(""); };
    // The first grid column is clamped to +32768 and the next to -32768, so x falls by 2048 per
    // pixel and crosses 0 at pixel 16. The clamped y keeps even that pixel outside.
    auto huge = [](float* sx, float* sy, float x, float, void*) {
        *sx = x < 16 ? 3e38f : -std::numeric_limits<float>::infinity();
        *sy = 1e20f;
    };
    // The unary plus turns each lambda into a plain function pointer, so that the list has one
    // element type.
    for (TransformImageMapFunc fn : {+far, +nan, +huge}) {
        EXPECT_EQ(TransformImage_MultiColors(fn, nullptr, &src.d, &dst.d, nullptr, pool.get()), MERR_NONE);
        EXPECT_TRUE(dst.same(before));
    }
}

TEST(CallbackWarp, EveryFormatMatchesThePerPixelModel) {
    TestPool pool(1 << 14);
    std::mt19937 gen(11);
    const uint32_t formats[] = {QIMR_PAF_GRAY, QIMR_PAF_YUYV, QIMR_PAF_I420, QIMR_PAF_NV12, QIMR_PAF_NV21};
    for (uint32_t f : formats)
        for (int rep = 0; rep < 6; ++rep) {
            const bool even = f != QIMR_PAF_GRAY;
            const int32_t W = 150 + 2 * int32_t(gen() % 20), H = 100 + 2 * int32_t(gen() % 20);
            // Different padding in source and destination shows any mix-up of the two pitches.
            Img src(f, W, H, 6), dst(f, 170, 130, 2);
            src.randomise(uint32_t(rep * 10 + f));
            dst.randomise(uint32_t(rep * 10 + f + 5));
            // Starts from the same random bytes as dst, so pixels and padding that must stay
            // untouched are compared as well.
            Img want = dst;
            Homography h = rotation_homography(double(gen() % 200) / 10.0 - 10.0, 0.2, 1.0, 0.3 * (rep - 3), 180.0,
                                               W / 2.0, H / 2.0);
            h.h[2] += double(int(gen() % 40) - 20);
            int32_t l = int32_t(gen() % 60), t = int32_t(gen() % 50);
            int32_t r = l + 1 + int32_t(gen() % 110), b = t + 1 + int32_t(gen() % 80);
            // Formats with shared chroma need even edges, so the rectangle grows outward: 7 to 21
            // becomes 6 to 22. Grey keeps its odd edges.
            if (even) l &= ~1, t &= ~1, r = (r + 1) & ~1, b = (b + 1) & ~1;
            const QimrRect rect{l, t, std::min(r, 170), std::min(b, 130)};
            ASSERT_EQ(TransformImage_MultiColors(homography, &h, &src.d, &dst.d, &rect, pool.get()), MERR_NONE);
            model_warp(homography, &h, src, want, rect);
            // Compared inside EXPECT_TRUE so that a mismatch does not print whole planes.
            EXPECT_TRUE(dst.p0 == want.p0) << std::hex << f << std::dec << " rep " << rep;
            EXPECT_TRUE(dst.p1 == want.p1) << std::hex << f << std::dec << " rep " << rep;
            EXPECT_TRUE(dst.p2 == want.p2) << std::hex << f << std::dec << " rep " << rep;
        }
    EXPECT_TRUE(pool.all_free());
}

// A deterministic textured frame standing in for a photo: smooth shading, several frequencies of
// texture and soft edges, gradients up to about 12 levels per pixel.
void textured_nv21(Img& im) {
    const int32_t W = im.d.i32Width, H = im.d.i32Height;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The amplitudes add up to 103 around 120, so values stay between 17 and 223 and the
            // clamp does not flatten any texture.
            const double v = 120 + 50 * std::sin(x / 37.0) * std::cos(y / 23.0) + 25 * std::sin((x + 2 * y) / 9.0) +
                             20 * std::tanh(std::sin(x / 61.0 + y / 47.0) * 3.0) + 8 * std::sin(x / 3.1 + y / 4.3);
            im.p0[size_t(y) * im.d.pi32Pitch[0] + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            im.p1[size_t(y) * im.d.pi32Pitch[1] + 2 * x] = uint8_t(128 + 60 * std::sin(x / 17.0 + y / 29.0));
            im.p1[size_t(y) * im.d.pi32Pitch[1] + 2 * x + 1] = uint8_t(128 + 60 * std::cos(x / 21.0 - y / 13.0));
        }
}

TEST(CallbackWarp, RotatedPhotoFrameAgreesWithADoubleBilinearWarp) {
    const int32_t W = 1280, H = 720;
    TestPool pool(1 << 12);
    Img src(QIMR_PAF_NV21, W, H), a(QIMR_PAF_NV21, W, H), b(QIMR_PAF_NV21, W, H);
    textured_nv21(src);
    Homography h = rotation_homography(5.0, 0.3, 1.0, 0.4, 1235.0, (W - 1) / 2.0, (H - 1) / 2.0);
    // Different backgrounds make written pixels visible: where both results agree the warp wrote,
    // and where it did not, 0 stands against 255.
    a.fill(0);
    b.fill(255);
    ASSERT_EQ(TransformImage_MultiColors(homography, &h, &src.d, &a.d, nullptr, pool.get()), MERR_NONE);
    ASSERT_EQ(TransformImage_MultiColors(homography, &h, &src.d, &b.d, nullptr, pool.get()), MERR_NONE);
    int maxDiff = 0;
    int64_t over2 = 0, written = 0, inner = 0, innerWritten = 0, chromaPairs = 0, chromaSame = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float fx, fy;
            homography(&fx, &fy, float(x), float(y), &h);
            const double sx = fx, sy = fy;
            const bool wr = a.p0[size_t(y) * W + x] == b.p0[size_t(y) * W + x];
            const bool in = sx >= 0 && sy >= 0 && sx <= W - 1 && sy <= H - 1;
            // Every written pixel samples the source; well inside, every pixel is written.
            if (wr) {
                // Positions interpolated between grid points differ a little from the exact ones
                // used here, hence the 0.2 pixel of slack past the edge samples.
                EXPECT_TRUE(sx > -0.2 && sy > -0.2 && sx < W - 0.8 && sy < H - 0.8) << x << "," << y;
            }
            if (sx >= 1 && sy >= 1 && sx <= W - 3 && sy <= H - 3) {
                ++inner;
                innerWritten += wr;
            }
            // A pixel written from just outside the edge has no full set of reference samples, so
            // it is left out of the comparison.
            if (!wr || !in) continue;
            ++written;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
            const double ax = sx - x0, ay = sy - y0;
            auto p = [&](int xx, int yy) { return double(src.p0[size_t(yy) * W + xx]); };
            const double ref = (p(x0, y0) * (1 - ax) + p(x1, y0) * ax) * (1 - ay) + (p(x0, y1) * (1 - ax) + p(x1, y1) * ax) * ay;
            // The difference is rounded before it is judged, so 2.4 levels count as 2.
            const int d = int(std::lround(std::fabs(a.p0[size_t(y) * W + x] - ref)));
            maxDiff = std::max(maxDiff, d);
            over2 += d > 2;
            if (!(x & 1) && !(y & 1)) {
                ++chromaPairs;
                const uint8_t* want = &src.p1[size_t(y0 / 2) * W + (x0 & ~1)];
                const uint8_t* got = &a.p1[size_t(y / 2) * W + x];
                chromaSame += got[0] == want[0] && got[1] == want[1];
            }
        }
    // Measured on this frame: luma within 2 but for 13 of 799143 pixels, which are 3 off (the
    // truncating shifts plus the 1/16-pixel grid on the steepest texture); all of the inner area
    // written; the nearest chroma sample for all but pairs at a sample boundary.
    EXPECT_LE(maxDiff, 3);
    EXPECT_LE(over2, 40);
    EXPECT_GT(written, int64_t(W) * H * 8 / 10);
    EXPECT_EQ(innerWritten, inner);
    EXPECT_GT(double(chromaSame) / double(chromaPairs), 0.97);
    RecordProperty("max_luma_diff", maxDiff);
    std::printf("luma over 2: %lld\n", (long long)over2);
    std::printf("luma max diff %d, written %lld of %lld, chroma exact %.4f\n", maxDiff, (long long)written,
                (long long)W * H, double(chromaSame) / double(chromaPairs));
}

}  // namespace
