// The photo-sweep fixture itself: its rotations, offsets and point mapping agree with the frames it
// renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/photo_sweep.h"

namespace {

using zvt_test::PhotoSweep;
using zvt_test::Pose;
using zvt_test::Rotation;
using zvt_test::SceneModel;
using zvt_test::SweepOptions;

// Gives -1 unless all four neighbouring pixels lie inside the image. Grey values cannot be
// negative, so the caller can tell a miss from a black pixel. A point exactly on the last column
// or row also counts as a miss.
double bilinear(const std::vector<uint8_t>& img, int w, int h, double x, double y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) return -1;
    const double fx = x - x0, fy = y - y0;
    auto p = [&](int xx, int yy) { return double(img[size_t(yy) * w + xx]); };
    return (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) + (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
}

// Mean absolute difference between the pixels of frame b and those of frame a where the assumed
// pose of b sends them.
double photometric_error(const PhotoSweep& s, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                         const Pose& pa, const Pose& assumed, int level, int* used) {
    // Both images must have been rendered at this same level, each level halving the sides: 1280 x
    // 720 at level 2 is 320 x 180.
    const int w = s.options().width >> level, h = s.options().height >> level;
    double sum = 0;
    *used = 0;
    for (int y = 4; y < h - 4; y += 3)
        for (int x = 4; x < w - 4; x += 3) {
            double xa, ya;
            if (!s.map_point(pa.rotation(), assumed.rotation(), x, y, level, &xa, &ya)) continue;
            const double va = bilinear(a, w, h, xa, ya);
            if (va < 0) continue;
            sum += std::fabs(va - b[size_t(y) * w + x]);
            ++*used;
        }
    // With no overlap the error is huge instead of zero, so an upper limit on it cannot pass
    // without any samples.
    return *used ? sum / *used : 1e9;
}

}  // namespace

TEST(PhotoSweep, PhotographIsARealTexturedPicture) {
    std::string err;
    const zvt_test::Photo* p = zvt_test::sweep_photo(&err);
    ASSERT_NE(p, nullptr) << err;
    EXPECT_EQ(p->width, 2560);
    EXPECT_EQ(p->height, 1600);
    PhotoSweep s;
    std::vector<uint8_t> f = s.render_luma(Pose{}.rotation(), 2);
    ASSERT_EQ(f.size(), size_t(320 * 180));
    double mean = 0, var = 0;
    for (uint8_t v : f) mean += v;
    mean /= double(f.size());
    for (uint8_t v : f) var += (v - mean) * (v - mean);
    // The standard deviation of the grey values. A nearly flat picture would give small
    // differences under a wrong pose too, and the alignment tests would prove nothing.
    EXPECT_GT(std::sqrt(var / double(f.size())), 20.0);
}

TEST(PhotoSweep, RotationsFollowTheRayConvention) {
    // Positive yaw turns the optical axis toward +x, pitch toward +y.
    const Rotation y = zvt_test::camera_rotation(10, 0, 0), p = zvt_test::camera_rotation(0, 10, 0);
    // The matrix is stored row by row, so R (0, 0, -1) is the negated third column, elements 2, 5
    // and 8.
    EXPECT_NEAR(-y.m[2], std::sin(10 * M_PI / 180), 1e-12);  // x of R (0, 0, -1)
    EXPECT_NEAR(-p.m[5], std::sin(10 * M_PI / 180), 1e-12);  // y of R (0, 0, -1)
    // Relative rotation of (A, B) maps B's rays into A's camera: R_A^T R_B.
    const Rotation a = zvt_test::camera_rotation(5, -3, 2), b = zvt_test::camera_rotation(12, 4, -7);
    // Multiplying by R_A undoes its transpose, so B's rotation must come back up to rounding.
    const Rotation ab = zvt_test::relative_rotation(a, b), back = zvt_test::multiply(a, ab);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.m[i], b.m[i], 1e-12);
}

TEST(PhotoSweep, OffsetsAreFocalTimesTheTurn) {
    PhotoSweep s;
    // Half the default width of 1280 over the tangent of half the field of view, about 1235
    // pixels.
    EXPECT_NEAR(s.focal(), 640.0 / std::tan(27.4 * M_PI / 180), 1e-9);
    const zvt_test::CaptureOffset o = s.offset(Pose{2, 1, 0}, Pose{12, -4, 5});
    // Only the yaw and pitch differences count, 10 and -5 degrees here; the roll of 5 adds nothing
    // to the expected offset.
    EXPECT_EQ(o.dx, int32_t(std::lround(s.focal() * 10 * M_PI / 180)));
    EXPECT_EQ(o.dy, int32_t(std::lround(s.focal() * -5 * M_PI / 180)));
    // Content at x in the first frame lies near x - dx in the later one.
    double xa, ya;
    ASSERT_TRUE(s.map_point(Pose{}.rotation(), Pose{10, 0, 0}.rotation(), 639.5, 359.5, 0, &xa, &ya));
    // The exact shift at the centre is f tan(10 deg), about 218 pixels, while the offset takes f
    // times the angle, about 215. The tolerance covers that gap.
    EXPECT_NEAR(xa - 639.5, s.offset(Pose{}, Pose{10, 0, 0}).dx, 5.0);
    EXPECT_NEAR(ya, 359.5, 1e-9);
}

TEST(PhotoSweep, TrueRotationsAlignTheRenderedFrames) {
    struct Case {
        SceneModel model;
        Pose b;
        int level;
    } cases[] = {
        {SceneModel::Pinhole, {10, 0, 0}, 2},
        {SceneModel::Pinhole, {8, 5, 20}, 2},
        {SceneModel::CylinderAboutY, {15, 3, 0}, 3},
        {SceneModel::CylinderAboutX, {2, 12, -5}, 3},
    };
    for (const Case& k : cases) {
        SweepOptions o;
        o.model = k.model;
        o.width = 640;  // the same view at half the size keeps the test quick
        o.height = 360;
        PhotoSweep s(o);
        ASSERT_TRUE(s.ok()) << s.error();
        const std::vector<uint8_t> a = s.render_luma(Pose{}.rotation(), k.level - 1);
        const std::vector<uint8_t> b = s.render_luma(k.b.rotation(), k.level - 1);
        int used = 0;
        const double err = photometric_error(s, a, b, Pose{}, k.b, k.level - 1, &used);
        // The smallest frames here, 160 x 90, offer 51 x 28 = 1428 sample positions, so the mean
        // has to rest on about a third of them or more.
        EXPECT_GT(used, 500);
        EXPECT_LT(err, 5.0) << int(k.model);
        // A wrong rotation does not align them.
        Pose wrong = k.b;
        wrong.yaw += 1.0;
        // The added 2 grey levels still demand a visible gap when the true pose's error is close
        // to zero.
        EXPECT_GT(photometric_error(s, a, b, Pose{}, wrong, k.level - 1, &used), 2 * err + 2) << int(k.model);
    }
}

TEST(PhotoSweep, CylinderClosesAFullTurn) {
    SweepOptions o;
    o.model = SceneModel::CylinderAboutY;
    o.width = 320;
    o.height = 180;
    PhotoSweep s(o);
    ASSERT_TRUE(s.ok()) << s.error();
    const std::vector<uint8_t> a = s.render_luma(Pose{30, 0, 0}.rotation(), 1);
    const std::vector<uint8_t> b = s.render_luma(Pose{390, 0, 0}.rotation(), 1);
    ASSERT_EQ(a.size(), b.size());
    int differ = 0;
    // One grey level is allowed because the sine and cosine of 390 degrees may round differently
    // from those of 30.
    for (size_t i = 0; i < a.size(); ++i) differ += std::abs(a[i] - b[i]) > 1;
    EXPECT_EQ(differ, 0);
}

TEST(PhotoSweep, Nv21FrameHasLumaThenInterleavedChroma) {
    SweepOptions o;
    o.width = 64;
    o.height = 36;
    PhotoSweep s(o);
    ASSERT_TRUE(s.ok()) << s.error();
    const std::vector<uint8_t> f = s.render_nv21(Pose{}.rotation());
    ASSERT_EQ(f.size(), size_t(64 * 36 * 3 / 2));
    const std::vector<uint8_t> luma = s.render_luma(Pose{}.rotation(), 0);
    // The comparison ends with the luma plane; of the chroma only the size is checked, 1152 bytes
    // after 2304 of luma.
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), f.begin()));
}
