// The face patch: the square cut for a rectangle and rotation code, 16.16 resampling with the
// 3 x 3 box mean, black borders, the pixel readers by format, quarter turns of patches and
// points, the roll warp and the point maps between patch and image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/face/outline/outline_fixtures.h"

namespace {

using fot_test::Img8;
using fot_test::Picture;

struct SquareCase {
    int32_t l, t, w, h, tracked, code;
    int32_t left, top, side;
    float scale;
};

TEST(FotNormFace, SquareByRotationCode) {
    // With codes 1 to 4 an untracked box is enlarged to 1.6 times its side, so 100 becomes 160 and
    // the scale 200 / 160 = 1.25. The extra 60 pixels are split unevenly by code: code 1 puts 26
    // left and 24 above, leaving 34 right and 36 below. For a tracked box the side is the mean of
    // width and height, (80 + 120) / 2 = 100, and the corner stays.
    const SquareCase cases[] = {
        {300, 200, 100, 100, 0, 1, 274, 176, 160, 1.25f},
        {300, 200, 100, 100, 0, 3, 271, 174, 160, 1.25f},
        {300, 200, 100, 100, 0, 2, 276, 174, 160, 1.25f},
        {300, 200, 100, 100, 0, 4, 274, 171, 160, 1.25f},
        {300, 200, 100, 100, 0, 0, 300, 200, 100, 2.0f},  // not enlarged
        {300, 200, 100, 100, 0, 7, 300, 200, 100, 2.0f},
        {300, 200, 100, 100, 1, 1, 300, 200, 100, 2.0f},  // a square already
        {10, 20, 80, 120, 1, 3, 10, 20, 100, 2.0f},
    };
    Picture pic(640, 480, 100);
    FotInputImage in = pic.input();
    Img8 patch(200, 200);
    for (const auto& c : cases) {
        int32_t sq[4] = {}, crop[4] = {};
        float scale = 0;
        EXPECT_EQ(norm_face(patch.im, &in, c.l, c.t, c.w, c.h, 200, sq, &scale, c.tracked, c.code, crop), FOT_OK);
        EXPECT_EQ(sq[0], c.left) << c.code;
        EXPECT_EQ(sq[1], c.top) << c.code;
        EXPECT_EQ(sq[2], c.side) << c.code;
        EXPECT_EQ(sq[3], c.side) << c.code;
        EXPECT_FLOAT_EQ(scale, c.scale) << c.code;
    }
}

TEST(FotNormFace, BoxMeanAtScaleOneAndBlackLastRowAndColumn) {
    // s = 125 enlarges to a 200-pixel square: one patch pixel per image pixel.
    Picture pic(400, 400);
    // Neighbouring pixels differ, so a window shifted by one pixel or a missing box mean would
    // change the values.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) pic.at(x, y) = uint8_t((x * 7 + y * 13) % 256);
    FotInputImage in = pic.input();
    Img8 patch(200, 200);
    int32_t sq[4], crop[4];
    float scale = 0;
    ASSERT_EQ(norm_face(patch.im, &in, 100, 100, 125, 125, 200, sq, &scale, 0, 1, crop), FOT_OK);
    ASSERT_EQ(sq[2], 200);
    EXPECT_FLOAT_EQ(scale, 1.0f);
    EXPECT_EQ(crop[0], 0);
    EXPECT_EQ(crop[1], 0);
    EXPECT_EQ(crop[2], 198);
    EXPECT_EQ(crop[3], 198);
    for (int y : {0, 57, 198})
        for (int x : {0, 101, 198}) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) sum += pic.at(sq[0] + x + i, sq[1] + y + j);
            EXPECT_EQ(patch.at(x, y), sum / 9) << x << "," << y;
        }
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(patch.at(199, i), 0);
        EXPECT_EQ(patch.at(i, 199), 0);
    }
}

TEST(FotNormFace, SquareOverTheLeftEdgeIsBlackThere) {
    Picture pic(400, 400, 120);
    FotInputImage in = pic.input();
    Img8 patch(200, 200);
    int32_t sq[4], crop[4];
    float scale = 0;
    ASSERT_EQ(norm_face(patch.im, &in, -50, 100, 100, 100, 200, sq, &scale, 0, 1, crop), FOT_OK);
    // 26 is the left share for code 1 and a 100-pixel box, as in the first square case. 76 columns
    // of the square then lie left of the image, and at scale 1.25 they cover 95 patch columns, 0
    // to 94.
    const int32_t o = 26;
    EXPECT_EQ(sq[0], -50 - o);
    const int dx0 = int(std::floor(1.25f * float(50 + o)));
    EXPECT_EQ(crop[0], dx0);
    for (int x = 0; x < dx0; ++x) EXPECT_EQ(patch.at(x, 100), 0) << x;
    // Column dx0 samples image column 0, which has no left neighbour; the next one is inside.
    EXPECT_EQ(patch.at(dx0 + 2, 100), 120);
}

TEST(FotNormFace, FormatsReadTheirFirstPlane) {
    // The same grey picture as grey, packed 4:2:2 (luma at even bytes) and 24-bit BGR.
    const int w = 300, h = 300;
    Picture grey(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) grey.at(x, y) = uint8_t((x * x + 3 * y) % 256);
    // The chroma bytes hold a constant 77 unrelated to the luma, so reading the odd bytes would be
    // noticed.
    std::vector<uint8_t> yuyv(size_t(w) * h * 2, 77), bgr(size_t(w) * h * 3);
    for (int i = 0; i < w * h; ++i) {
        yuyv[2 * i] = grey.px[i];
        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey.px[i];  // (117 + 601 + 306) / 1024 = 1
    }
    FotInputImage gin = grey.input();
    FotInputImage yin{QIMR_PAF_YUYV, yuyv.data(), w, h, 2 * w};
    FotInputImage bin{QIMR_PAF_BGR888, bgr.data(), w, h, 3 * w};
    Img8 want(200, 200), got(200, 200);
    int32_t sq[4], crop[4];
    float scale;
    ASSERT_EQ(norm_face(want.im, &gin, 80, 70, 100, 100, 200, sq, &scale, 0, 1, crop), FOT_OK);
    // The four formats share the grey buffer and differ only in their code, so equal patches show
    // that each is read through its luma plane alone.
    for (uint32_t fmt : {QIMR_PAF_I420, QIMR_PAF_YV12, QIMR_PAF_NV12, QIMR_PAF_NV21}) {
        FotInputImage in = gin;
        in.u32PixelFormat = fmt;
        ASSERT_EQ(norm_face(got.im, &in, 80, 70, 100, 100, 200, sq, &scale, 0, 1, crop), FOT_OK);
        EXPECT_EQ(0, std::memcmp(got.px(), want.px(), 40000)) << fmt;
    }
    for (FotInputImage* in : {&yin, &bin}) {
        ASSERT_EQ(norm_face(got.im, in, 80, 70, 100, 100, 200, sq, &scale, 0, 1, crop), FOT_OK);
        EXPECT_EQ(0, std::memcmp(got.px(), want.px(), 40000)) << in->u32PixelFormat;
    }
}

TEST(FotNormFace, RefusalsAndUnsupportedFormat) {
    Picture pic(100, 100, 50);
    FotInputImage in = pic.input(QIMR_PAF_RGB16);
    Img8 patch(200, 200);
    std::memset(patch.px(), 9, 40000);
    int32_t sq[4] = {-1, -1, -1, -1}, crop[4];
    float scale = -1;
    // Unsupported: the patch is cleared, square and scale written.
    EXPECT_EQ(norm_face(patch.im, &in, 10, 10, 50, 50, 200, sq, &scale, 1, 1, crop), FOT_ERR_IMAGE);
    EXPECT_EQ(sq[2], 50);
    EXPECT_FLOAT_EQ(scale, 4.0f);
    EXPECT_EQ(patch.at(100, 100), 0);
    EXPECT_EQ(norm_face(patch.im, nullptr, 10, 10, 50, 50, 200, sq, &scale, 1, 1, crop), FOT_ERR_IMAGE);
    // A square without pixels has no scale: refused before anything is written.
    in.u32PixelFormat = QIMR_PAF_GRAY;
    std::memset(patch.px(), 9, 40000);
    sq[0] = -7;
    // The mean of 1 and 0 is cut to a side of 0, and 200 / 0 has no value. Unlike the unsupported
    // format, this refusal leaves square and patch with their -7 and 9.
    EXPECT_EQ(norm_face(patch.im, &in, 10, 10, 1, 0, 200, sq, &scale, 1, 1, crop), FOT_ERR_NULL_TRACKER);
    EXPECT_EQ(norm_face(patch.im, &in, 10, 10, 0, 0, 200, sq, &scale, 0, 1, crop), FOT_ERR_NULL_TRACKER);
    EXPECT_EQ(sq[0], -7);
    EXPECT_EQ(patch.at(100, 100), 9);
    // Wholly outside: black patch, result 0.
    EXPECT_EQ(norm_face(patch.im, &in, 500, 500, 50, 50, 200, sq, &scale, 0, 1, crop), FOT_OK);
    EXPECT_EQ(patch.at(100, 100), 0);
}

TEST(FotRotaImg, QuarterTurnsAndTheirInverses) {
    Img8 a(200, 200), b(200, 200), c(200, 200);
    for (int i = 0; i < 40000; ++i) a.px()[i] = uint8_t(i * 31 + (i >> 8));
    // Codes 3 and 2 are opposite quarter turns and undo each other; code 4 is its own inverse.
    rota_img(b.im, a.im, 3);
    rota_img(c.im, b.im, 2);
    EXPECT_EQ(0, std::memcmp(a.px(), c.px(), 40000));
    rota_img(b.im, a.im, 4);
    rota_img(c.im, b.im, 4);
    EXPECT_EQ(0, std::memcmp(a.px(), c.px(), 40000));
    // Code 2: dst[y][x] = src[n - 1 - x][y].
    rota_img(b.im, a.im, 2);
    // With n = 200, x = 5 and y = 17 the source row is 200 - 1 - 5 = 194 and the source column 17.
    EXPECT_EQ(b.at(5, 17), a.at(17, 194));
    std::memset(c.px(), 3, 40000);
    // Code 1 copies nothing, so a caller must go on with the source patch instead of the
    // destination.
    rota_img(c.im, a.im, 1);
    EXPECT_EQ(c.at(0, 0), 3);
}

TEST(FotRotaShape, PointTurnsMatchThePatchTurns) {
    // A bright pixel upright at (xu, yu) in the patch of code k sits where rota_shape(code k) puts
    // (xu + 0.5, yu + 0.5), up to the pixel grid's half-pixel offset.
    Img8 face(200, 200), upright(200, 200);
    for (int code = 2; code <= 4; ++code) {
        std::memset(face.px(), 0, 40000);
        // The half matters: code 2 maps x to 200 - x, so 40.5 gives row 159.5, cut to 159, which
        // is the row 199 - 40 that rota_img reads. A whole 40 would give 160, one row too far. The
        // bright pixel lands at (150, 159).
        QimrPointF up{40.5f, 150.5f}, p{};
        ASSERT_EQ(rota_shape(&p, &up, 1, 200, 200, code), 0);
        face.at(int(p.x), int(p.y)) = 255;
        rota_img(upright.im, face.im, code);
        EXPECT_EQ(upright.at(40, 150), 255) << code;
    }
    QimrPointF pts[2] = {{1, 2}, {3, 4}};
    // Source and destination are the same array, so both coordinates of a point have to be read
    // before either is overwritten. (1, 2) becomes (2, 200 - 1), and code 3 brings it back.
    EXPECT_EQ(rota_shape(pts, pts, 2, 200, 200, 2), 0);
    EXPECT_FLOAT_EQ(pts[0].x, 2);
    EXPECT_FLOAT_EQ(pts[0].y, 199);
    EXPECT_EQ(rota_shape(pts, pts, 2, 200, 200, 3), 0);
    EXPECT_FLOAT_EQ(pts[0].x, 1);
    EXPECT_FLOAT_EQ(pts[0].y, 2);
    EXPECT_EQ(rota_shape(pts, pts, 0, 200, 200, 3), FOT_ERR_NO_START_POINTS);
    EXPECT_EQ(rota_shape(nullptr, pts, 2, 200, 200, 3), FOT_ERR_NO_START_POINTS);
}

TEST(FotAffineImage, AngleZeroKeepsAllButTheLastRowAndColumn) {
    Img8 src(200, 200), dst(200, 200);
    for (int i = 0; i < 40000; ++i) src.px()[i] = uint8_t(i * 7 + 1);
    float m[6];
    ASSERT_EQ(get_rotamat(0.0f, 200, 200, m), 0);
    EXPECT_FLOAT_EQ(m[0], 1);
    EXPECT_FLOAT_EQ(m[2], 0);
    EXPECT_FLOAT_EQ(m[5], 0);
    ASSERT_EQ(affine_image(dst.im, src.im, m), 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const int want = (x == 199 || y == 199) ? 0 : src.at(x, y);
            ASSERT_EQ(dst.at(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(affine_image(dst.im, nullptr, m), -1);
    EXPECT_EQ(affine_image(dst.im, src.im, nullptr), -1);
    EXPECT_EQ(get_rotamat(0.0f, 200, 200, nullptr), -1);
}

TEST(FotAffineImage, HalfTurnAboutTheCentre) {
    Img8 src(20, 20), dst(20, 20);
    for (int i = 0; i < 400; ++i) src.px()[i] = uint8_t(i);
    float m[6];
    get_rotamat(float(M_PI), 20, 20, m);
    // (x, y) samples about (20 - x, 20 - y): whole pixels up to the f32 sine of pi.
    affine_image(dst.im, src.im, m);
    // Staying within 2 to 17 keeps the partner 20 - x between 3 and 18, clear of the last row and
    // column.
    for (int y = 2; y < 18; ++y)
        for (int x = 2; x < 18; ++x) EXPECT_NEAR(dst.at(x, y), src.at(20 - x, 20 - y), 1) << x << "," << y;
}

TEST(FotPointMaps, PatchAndImageRoundTrip) {
    QimrPointF p[2] = {{0, 0}, {100, 50}}, q[2], back[2];
    // Patch to image divides by the scale and adds the corner: 100 / 1.25 + 274 = 354 and 50 /
    // 1.25 + 176 = 216. norm_pointsback subtracts the corner and then multiplies.
    ASSERT_EQ(norm_points(p, q, 2, 274, 176, 1.25f), 0);
    EXPECT_FLOAT_EQ(q[1].x, 354);
    EXPECT_FLOAT_EQ(q[1].y, 216);
    ASSERT_EQ(norm_pointsback(q, back, 2, 274, 176, 1.25f), 0);
    EXPECT_FLOAT_EQ(back[1].x, 100);
    EXPECT_FLOAT_EQ(back[1].y, 50);
    EXPECT_EQ(norm_points(p, p, 2, 274, 176, 1.25f), 0);  // in place
    EXPECT_FLOAT_EQ(p[1].x, 354);
    EXPECT_EQ(norm_points(nullptr, q, 2, 0, 0, 1), 1);
    EXPECT_EQ(norm_pointsback(q, back, 0, 0, 0, 1), 1);
    const float m[6] = {2, 0, 1, 0, 3, -1};
    // Each row of m gives one coordinate: 2 * 274 + 1 = 549 and 3 * 176 - 1 = 527. Mind the order:
    // affine_shape and init_points take the destination first, norm_points the source.
    ASSERT_EQ(affine_shape(q, p, 1, m), 0);
    EXPECT_FLOAT_EQ(q[0].x, 549);  // p[0] is (274, 176) now
    EXPECT_FLOAT_EQ(q[0].y, 527);
    EXPECT_EQ(affine_shape(q, p, 0, m), -1);
    init_points(back, q, 1);
    EXPECT_FLOAT_EQ(back[0].y, 527);
}

TEST(FotBgr2Gray, WeightsAndRefusals) {
    std::vector<uint8_t> bgr = {10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 255};
    FotInputImage in{QIMR_PAF_BGR888, bgr.data(), 2, 2, 6};
    Img8 g(2, 2);
    ASSERT_EQ(bgr2gray(g.im, &in), 0);
    // Bytes come as blue, green, red. The weighted sum 22370 shifted right by 10 gives 21, cut
    // from 21.8.
    EXPECT_EQ(g.at(0, 0), (117 * 10 + 601 * 20 + 306 * 30) >> 10);
    EXPECT_EQ(g.at(1, 0), (117 * 255) >> 10);
    EXPECT_EQ(g.at(1, 1), (306 * 255) >> 10);
    in.u32PixelFormat = QIMR_PAF_GRAY;
    EXPECT_EQ(bgr2gray(g.im, &in), -2);
    EXPECT_EQ(bgr2gray(nullptr, &in), -1);
    EXPECT_EQ(bgr2gray(g.im, nullptr), -1);
}

TEST(FotClipImageRoi, OutsideIsZeroAndNullPrints) {
    Img8 src(4, 4), dst(3, 3);
    for (int i = 0; i < 16; ++i) src.px()[i] = uint8_t(i + 1);
    // The offset is where the window starts in the source: dst(x, y) = src(x + 2, y - 1). Row 0
    // falls above the source, and (2, 1) reads column 4 of a 4-wide image, so both are zero.
    ClipImageROI(dst.im, src.im, 2, -1);
    EXPECT_EQ(dst.at(0, 0), 0);
    EXPECT_EQ(dst.at(0, 1), 3);
    EXPECT_EQ(dst.at(1, 1), 4);
    EXPECT_EQ(dst.at(2, 1), 0);
    testing::internal::CaptureStdout();
    ClipImageROI(dst.im, nullptr, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Images are not correct when clipping...\n");
}

}  // namespace
