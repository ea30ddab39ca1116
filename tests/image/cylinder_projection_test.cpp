// Cylinder projection: both variants against a per-pixel reference written from the formulas
// (Q12 rotation, Q12 focal length, 64-bit ray arithmetic, 8-bit bilinear fractions, nearest chroma
// pair), the identity case on the centre line, odd sizes, rotations that see nothing, the output
// layout and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/layout_images.h"
#include "support/log_capture.h"
#include "zvt_image.h"

namespace {

using zvt_test::LayoutImage;
using zvt_test::LogCapture;
using zvt_test::TestHeap;

// The buffers have the size of the library's allocated planes, which can be larger than the image;
// bytes past the last row keep their fill value.
struct Expected {
    std::vector<uint8_t> luma, chroma, mask;
};

// Per pixel: the ray from its angle and axis position, turned by R^T, divided through.
Expected reference(const LayoutImage& src, const double* R, double f, bool vertical) {
    const int32_t W = src.img.i32Width, H = src.img.i32Height;
    // The cast truncates to Q12: a focal length of 18.5 becomes 75776. The matrix entries are cut
    // the same way, toward zero; rounding them instead could move samples away from the expected
    // integers.
    const int64_t F = int64_t(f * 4096.0);
    int64_t m[9];
    for (int k = 0; k < 9; ++k) m[k] = int64_t(R[k] * 4096.0);
    // Both sides are rounded up to a multiple of 4 for the block size alone: 21 x 15 gives 24 * 16
    // = 384 bytes. Rows still follow each other at W, so 21 * 15 = 315 bytes are image and the
    // rest is tail.
    const int64_t S = ((W + 3) / 4 * 4) * ((H + 3) / 4 * 4);
    // These fills are what an unseen pixel must show: luma 0, neutral chroma 128, mask 0. The
    // continue statements below simply leave them in place.
    Expected e{std::vector<uint8_t>(size_t(S), 0), std::vector<uint8_t>(size_t(S / 2), 128),
               std::vector<uint8_t>(size_t(S), 0)};
    const int32_t lines = vertical ? H : W, along = vertical ? W : H;
    const int32_t half = lines / 2;
    // The axis starts 1/4096 below a whole pixel, and the loop then adds p + 1 pixels. For 16
    // pixels U is -32769, so with the identity p = 0 lands on -28673.
    const int64_t U = -int64_t(along / 2) * 4096 - 1;
    for (int32_t line = 0; line < 2 * half; ++line) {
        // One line is one pixel of arc, so the angle is (line - half) / f radians, held in Q12.
        // One line from the centre at f = 40 gives 16777216 / 163840 = 102, about 0.025 radians.
        const int64_t t = (int64_t(line - half) * 4096 * 4096) / F;
        const double theta = double(t) / 4096.0;
        const int64_t A = int64_t(std::trunc(double(F) * std::sin(theta)));
        const int64_t B = int64_t(std::trunc(-double(F) * std::cos(theta)));
        for (int32_t p = 0; p < along; ++p) {
            // (axis, F sin, -F cos) in the vertical variant, (F sin, axis, -F cos) otherwise.
            const int64_t c0 = vertical ? U : A, c1 = vertical ? A : U;
            const int64_t q = (vertical ? 0 : 1);  // which component advances along the axis
            int64_t ray[3];
            for (int k = 0; k < 3; ++k) {
                // The indices k, 3 + k and 6 + k run down column k, which makes this the product
                // with the transpose. The step per pixel can be added after the shift without
                // loss, because before it the step would be a whole multiple of 4096.
                ray[k] = (m[k] * c0 + m[3 + k] * c1 + m[6 + k] * B) >> 12;
                ray[k] += m[3 * q + k] * (p + 1);
            }
            // Both divisions below need a non-zero third component; a pixel without one keeps its
            // fill.
            if (ray[2] == 0) continue;
            // (W - 1) * 2048 is the frame centre in Q12, 7.5 for W = 16. On the centre line of the
            // vertical identity case the quotient is the ray's own first component, so xq becomes
            // 4096 * p + 2047.
            const int64_t xq = int64_t(W - 1) * 2048 + (-F * ray[0]) / ray[2];
            const int64_t yq = int64_t(H - 1) * 2048 + (-F * ray[1]) / ray[2];
            // The shift rounds down, so a position slightly left of the frame gives -1 and is
            // refused, where a division would give 0. The upper bound is W - 2 since the filter
            // also reads column x0 + 1.
            const int64_t x0 = xq >> 12, y0 = yq >> 12;
            if (x0 < 0 || x0 > W - 2 || y0 < 0 || y0 > H - 2) continue;
            // xq >> 4 counts in 1/256 pixel; taking away 256 * x0 leaves a weight of 0 to 255. For
            // xq = 2047 that is 127.
            const int64_t fx = (xq >> 4) - 256 * x0, fy = (yq >> 4) - 256 * y0;
            auto L = [&](int64_t x, int64_t y) { return int64_t(src.at(0, int32_t(x), int32_t(y))); };
            // The four weights add up to 65536, so the shift by 16 gives a truncated mean that
            // cannot exceed 255.
            const int64_t v = ((256 - fy) * ((256 - fx) * L(x0, y0) + fx * L(x0 + 1, y0)) +
                               fy * ((256 - fx) * L(x0, y0 + 1) + fx * L(x0 + 1, y0 + 1))) >>
                              16;
            const int32_t col = vertical ? p : line, row = vertical ? line : p;
            e.luma[size_t(row * W + col)] = uint8_t(std::min<int64_t>(v, 255));
            e.mask[size_t(row * W + col)] = 255;
            // The pixels of a 2 x 2 block write the same chroma pair, and the last covered one
            // wins. If just the lower right pixel is uncovered, the vertical variant keeps the
            // lower left one and the horizontal variant the upper right, so the loop order is part
            // of the result.
            for (int b = 0; b < 2; ++b)
                e.chroma[size_t((row / 2) * W + 2 * (col / 2) + b)] =
                    src.at(1, int32_t(2 * (x0 / 2) + b), int32_t(y0 / 2));
        }
    }
    return e;
}

void expect_outputs(const QimrImage* dst, const QimrImage* mask, const Expected& e, int32_t W,
                    int32_t H, const char* what) {
    const int64_t S = ((W + 3) / 4 * 4) * ((H + 3) / 4 * 4);
    ASSERT_EQ(dst->i32Width, W);
    ASSERT_EQ(dst->i32Height, H);
    ASSERT_EQ(dst->pi32Pitch[0], W);
    ASSERT_EQ(dst->pi32Pitch[1], W);
    // Plane 1 starts behind the rounded block, not behind W * H bytes: at 384 rather than 315 for
    // 21 x 15.
    ASSERT_EQ(dst->ppu8Plane[1], dst->ppu8Plane[0] + S);
    ASSERT_EQ(mask->u32PixelFormat, uint32_t(QIMR_PAF_GRAY));
    ASSERT_EQ(mask->pi32Pitch[0], W);
    // Comparing S bytes takes in the tail behind the last row, so the library has to clear that as
    // well.
    EXPECT_EQ(std::vector<uint8_t>(dst->ppu8Plane[0], dst->ppu8Plane[0] + S), e.luma) << what;
    EXPECT_EQ(std::vector<uint8_t>(dst->ppu8Plane[1], dst->ppu8Plane[1] + S / 2), e.chroma) << what;
    EXPECT_EQ(std::vector<uint8_t>(mask->ppu8Plane[0], mask->ppu8Plane[0] + S), e.mask) << what;
}

// Rotation from yaw (about y), pitch (about x) and roll (about z), row-major.
std::vector<double> rotation(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double Ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const double Rx[9] = {1, 0, 0, 0, cp, -sp, 0, sp, cp};
    const double Rz[9] = {cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    auto mul = [](const double* a, const double* b) {
        std::vector<double> c(9, 0.0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) c[size_t(i * 3 + j)] += a[i * 3 + k] * b[k * 3 + j];
        return c;
    };
    // The product is Ry * Rx * Rz, so roll acts first on a column vector and yaw last. The order
    // matters as soon as two of the angles are non-zero.
    const auto t = mul(Ry, Rx);
    return mul(t.data(), Rz);
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(CylinderProjection, MatchesTheReference) {
    struct Case {
        uint32_t format;
        int32_t W, H;
        double yaw, pitch, roll, f;
    };
    const Case cases[] = {
        {QIMR_PAF_NV21, 16, 10, 0.0, 0.0, 0.0, 300.0},  {QIMR_PAF_NV12, 24, 18, 0.05, -0.03, 0.02, 40.0},
        {QIMR_PAF_NV21, 21, 15, -0.1, 0.04, -0.05, 25.0}, {QIMR_PAF_NV12, 14, 22, 0.2, 0.1, 0.3, 18.5},
    };
    for (const Case& c : cases) {
        LayoutImage src(c.format, c.W, c.H, c.W + (c.W & 1));
        src.randomise(uint32_t(c.W * 31 + c.H));
        const auto R = rotation(c.yaw, c.pitch, c.roll);
        for (bool vertical : {true, false}) {
            QimrImage* dst = nullptr;
            QimrImage* mask = nullptr;
            const int32_t res =
                vertical ? MPL_Project2CylinderVertNVnn(&dst, &mask, &src.img, R.data(), c.f, nullptr)
                         : MPL_Project2CylinderHorzNVnn(&dst, &mask, &src.img, R.data(), c.f, nullptr);
            ASSERT_EQ(res, 0);
            ASSERT_NE(dst, nullptr);
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(dst->u32PixelFormat, c.format);
            const auto e = reference(src, R.data(), c.f, vertical);
            expect_outputs(dst, mask, e, c.W, c.H, vertical ? "vertical" : "horizontal");
            // Two empty results would also compare equal, so the count makes sure that a good part
            // of the frame was really sampled.
            int covered = 0;
            for (uint8_t b : e.mask) covered += b == 255;
            EXPECT_GT(covered, c.W * c.H / 3) << "the rotations keep most of the frame in view";
            EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
            EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
        }
    }
}

TEST(CylinderProjection, IdentityCentreLineSamplesHalfwayBetweenColumns) {
    // Vertical, even W: the centre row (j = 0) samples source column i + 1/2 less 1/4096, that is
    // x0 = i, fx = 127, between rows 4 and 5 (fy = 128) of a 10-row frame.
    const int32_t W = 16, H = 10;
    LayoutImage src(QIMR_PAF_NV21, W, H);
    src.randomise(5);
    QimrImage* dst = nullptr;
    QimrImage* mask = nullptr;
    ASSERT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, &src.img, kIdentity, 300.0, nullptr), 0);
    const int32_t r = H / 2;
    for (int32_t i = 0; i < W - 1; ++i) {
        const int32_t a = src.at(0, i, 4), b = src.at(0, i + 1, 4);
        const int32_t c = src.at(0, i, 5), d = src.at(0, i + 1, 5);
        // With fx = 127 the left column weighs 129, and fy = 128 splits the two rows evenly.
        const int32_t v = (128 * (129 * a + 127 * b) + 128 * (129 * c + 127 * d)) >> 16;
        EXPECT_EQ(dst->ppu8Plane[0][r * W + i], v) << i;
        EXPECT_EQ(mask->ppu8Plane[0][r * W + i], 255) << i;
    }
    // The last column would need column W, outside the frame.
    EXPECT_EQ(mask->ppu8Plane[0][r * W + W - 1], 0);
    EXPECT_EQ(dst->ppu8Plane[0][r * W + W - 1], 0);
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);

    // Horizontal: the centre column samples between source columns 7 and 8, row k + 1/2.
    ASSERT_EQ(MPL_Project2CylinderHorzNVnn(&dst, &mask, &src.img, kIdentity, 300.0, nullptr), 0);
    // Row k + 1 is read too, so the last row is left out. The fractions change roles here: fx =
    // 128 between columns 7 and 8, and fy = 127.
    for (int32_t k = 0; k < H - 1; ++k) {
        const int32_t a = src.at(0, 7, k), b = src.at(0, 8, k);
        const int32_t c = src.at(0, 7, k + 1), d = src.at(0, 8, k + 1);
        const int32_t v = (129 * (128 * a + 128 * b) + 127 * (128 * c + 128 * d)) >> 16;
        EXPECT_EQ(dst->ppu8Plane[0][k * W + W / 2], v) << k;
    }
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
}

TEST(CylinderProjection, OddFrameLeavesTheLastLineAndRoundsTheBlock) {
    // 7 x 5: pitch 7, 8 x 8 luma bytes before plane 1; the vertical variant draws rows 0 to 3.
    LayoutImage src(QIMR_PAF_NV12, 7, 5);
    src.fill(0, [](int32_t, int32_t) { return uint8_t(90); });
    src.fill(1, [](int32_t, int32_t) { return uint8_t(60); });
    QimrImage* dst = nullptr;
    QimrImage* mask = nullptr;
    ASSERT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, &src.img, kIdentity, 100.0, nullptr), 0);
    EXPECT_EQ(dst->ppu8Plane[1], dst->ppu8Plane[0] + 64);
    EXPECT_EQ(dst->pi32Pitch[0], 7);
    for (int32_t x = 0; x < 7; ++x) {
        EXPECT_EQ(mask->ppu8Plane[0][4 * 7 + x], 0);
        EXPECT_EQ(dst->ppu8Plane[0][4 * 7 + x], 0);
    }
    // Row 2 has angle 0, and column 2 samples position 12287 / 4096, just below 3, which is inside
    // the frame.
    EXPECT_EQ(mask->ppu8Plane[0][2 * 7 + 2], 255);
    EXPECT_EQ(dst->ppu8Plane[0][2 * 7 + 2], 90);  // a flat frame stays flat
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
    // The horizontal variant leaves the last of an odd number of columns.
    ASSERT_EQ(MPL_Project2CylinderHorzNVnn(&dst, &mask, &src.img, kIdentity, 100.0, nullptr), 0);
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(mask->ppu8Plane[0][y * 7 + 6], 0);
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
}

TEST(CylinderProjection, RotationAwayCoversNothing) {
    // The rotated ray's first component is about F and its third at most 32767 in size, so the
    // nearest sample falls about 300 * 300 / 8 = 11250 pixels from the centre of a frame 16 pixels
    // wide.
    const double away[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // a quarter turn about the vertical
    LayoutImage src(QIMR_PAF_NV21, 16, 10);
    src.randomise(6);
    QimrImage* dst = nullptr;
    QimrImage* mask = nullptr;
    ASSERT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, &src.img, away, 300.0, nullptr), 0);
    const int32_t S = 16 * 12;
    EXPECT_EQ(std::vector<uint8_t>(mask->ppu8Plane[0], mask->ppu8Plane[0] + S),
              std::vector<uint8_t>(size_t(S), 0));
    EXPECT_EQ(std::vector<uint8_t>(dst->ppu8Plane[0], dst->ppu8Plane[0] + S),
              std::vector<uint8_t>(size_t(S), 0));
    EXPECT_EQ(std::vector<uint8_t>(dst->ppu8Plane[1], dst->ppu8Plane[1] + S / 2),
              std::vector<uint8_t>(size_t(S / 2), 128));
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
}

TEST(CylinderProjection, ChromaRowsFollowTheirOwnPitch) {
    // A padded luma pitch with a packed chroma pitch gives the same result as a packed frame.
    const int32_t W = 16, H = 10;
    LayoutImage packed(QIMR_PAF_NV12, W, H);
    packed.randomise(9);
    std::vector<uint8_t> luma(size_t(24 * H)), chroma(size_t(W * H / 2));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) luma[size_t(y * 24 + x)] = packed.at(0, x, y);
    for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W; ++x) chroma[size_t(y * W + x)] = packed.at(1, x, y);
    // The copy keeps format and size; its planes then point into the two local vectors, which must
    // outlive the call. Stepping chroma by the luma pitch of 24 instead of its own 16 would read
    // the wrong rows.
    QimrImage padded = packed.img;
    padded.ppu8Plane[0] = luma.data();
    padded.ppu8Plane[1] = chroma.data();
    padded.pi32Pitch[0] = 24;
    padded.pi32Pitch[1] = W;
    const auto R = rotation(0.04, 0.02, 0.01);
    QimrImage *d1 = nullptr, *m1 = nullptr, *d2 = nullptr, *m2 = nullptr;
    ASSERT_EQ(MPL_Project2CylinderVertNVnn(&d1, &m1, &packed.img, R.data(), 30.0, nullptr), 0);
    ASSERT_EQ(MPL_Project2CylinderVertNVnn(&d2, &m2, &padded, R.data(), 30.0, nullptr), 0);
    // Luma of 16 * 12 bytes and half as much chroma lie in one block, so 288 bytes cover both
    // planes in a single comparison.
    const size_t S = size_t(W) * 12 * 3 / 2;
    EXPECT_EQ(std::vector<uint8_t>(d1->ppu8Plane[0], d1->ppu8Plane[0] + S),
              std::vector<uint8_t>(d2->ppu8Plane[0], d2->ppu8Plane[0] + S));
    for (QimrImage** p : {&d1, &m1, &d2, &m2}) EXPECT_EQ(MPL_ReleaseMatrix(p, nullptr), 0u);
}

TEST(CylinderProjection, ChecksAndTiming) {
    LayoutImage nv(QIMR_PAF_NV21, 16, 10), grey(QIMR_PAF_GRAY, 16, 10);
    // Both outputs point at a dummy, so a refused call that stored something, even null, would be
    // noticed.
    QimrImage sentinel{};
    QimrImage* dst = &sentinel;
    QimrImage* mask = &sentinel;
    LogCapture log;
    EXPECT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, &grey.img, kIdentity, 100.0, nullptr), 3);
    EXPECT_EQ(MPL_Project2CylinderHorzNVnn(&dst, &mask, &grey.img, kIdentity, 100.0, nullptr), 3);
    EXPECT_EQ(dst, &sentinel);
    EXPECT_EQ(mask, &sentinel);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(MPL_Project2CylinderVertNVnn(nullptr, &mask, &nv.img, kIdentity, 100.0, nullptr), 2);
    EXPECT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, nullptr, kIdentity, 100.0, nullptr), 2);
    EXPECT_EQ(MPL_Project2CylinderHorzNVnn(&dst, &mask, &nv.img, nullptr, 100.0, nullptr), 2);
    // Focal lengths whose Q12 form is below 1.
    for (double f : {0.0, 0.0002, -5.0, std::nan("")}) {
        // 0.0002 * 4096 is about 0.8, which truncates to 0, and the angle of a line is found by
        // dividing by this value.
        EXPECT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, &nv.img, kIdentity, f, nullptr), 2) << f;
        EXPECT_EQ(MPL_Project2CylinderHorzNVnn(&dst, &mask, &nv.img, kIdentity, f, nullptr), 2) << f;
    }
    EXPECT_EQ(dst, &sentinel);

    log.clear();
    ASSERT_EQ(MPL_Project2CylinderVertNVnn(&dst, &mask, &nv.img, kIdentity, 100.0, nullptr), 0);
    bool timed = false;
    // The time varies from run to run, so the prefix and the " ms" ending are compared and the
    // number is left open. The horizontal variant logs nothing, as the check further down shows.
    for (const std::string& t : log.texts())
        timed |= t.rfind("MPL_Project2CylinderVertNVnn cost ", 0) == 0 && t.size() > 3 &&
                 t.compare(t.size() - 3, 3, " ms") == 0;
    EXPECT_TRUE(timed);
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
    log.clear();
    ASSERT_EQ(MPL_Project2CylinderHorzNVnn(&dst, &mask, &nv.img, kIdentity, 100.0, nullptr), 0);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(MPL_ReleaseMatrix(&dst, nullptr), 0u);
    EXPECT_EQ(MPL_ReleaseMatrix(&mask, nullptr), 0u);
}

TEST(CylinderProjection, FailedAllocationsLeaveNothing) {
    LayoutImage src(QIMR_PAF_NV12, 16, 10);
    src.randomise(4);
    bool failed = false, done = false;
    // The heap grows by 8 bytes until a call succeeds, so the allocation that fails can be a
    // different one from step to step.
    for (uint32_t bytes = 32; bytes < 2000 && !done; bytes += 8) {
        TestHeap heap(bytes);
        QimrImage* dst = nullptr;
        QimrImage* mask = nullptr;
        const int32_t res = MPL_Project2CylinderVertNVnn(&dst, &mask, &src.img, kIdentity, 100.0,
                                                         heap.mgr);
        ASSERT_TRUE(res == 0 || res == 4) << res;
        if (res == 4) {
            failed = true;
            EXPECT_EQ(dst, nullptr);
            EXPECT_EQ(mask, nullptr);
        } else {
            done = true;
            EXPECT_EQ(MPL_ReleaseMatrix(&dst, heap.mgr), 0u);
            EXPECT_EQ(MPL_ReleaseMatrix(&mask, heap.mgr), 0u);
        }
        // Checked on both outcomes: a failed call must give back whatever it had already taken.
        EXPECT_TRUE(heap.all_free()) << bytes;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(done);
}

}  // namespace
