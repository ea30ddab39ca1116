// Brightness correction: overlap rectangles from the rotations, the pair measurement's usable-point
// rule and luma limits, the relaxation's truncating steps, and a photo sweep whose frames were
// given exposure offsets that the correction takes out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/brightness_correction.h"
#include "support/photo_sweep.h"
#include "zvt_stitch.h"

namespace {

MTMMatrix3 mat(const zvt_test::Rotation& r) {
    MTMMatrix3 m;
    for (int i = 0; i < 9; ++i) m.m[i] = r.m[i];
    return m;
}

MTMMatrix3 identity() {
    MTMMatrix3 m;
    YRN_MTMMatrixIdentity(&m);
    return m;
}

bool eq(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A context of n captures in one row (anchor 0) with one-level pyramids of w x h grey images.
struct Rig {
    DRML_Context ctx{};
    std::vector<DRML_FrameRecord> recs;
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<QimrImage> images;
    std::vector<std::vector<QimrImage*>> levels;
    std::vector<int32_t> row;
    int32_t* rows[1];
    int32_t counts[1], starts[1] = {0};

    Rig(int32_t n, int32_t w, int32_t h, int32_t nLevels = 1, bool withPyramids = true)
        : recs(DRML_MAX_CAPTURES), pixels(size_t(n)), images(size_t(n)), levels(size_t(n)), row(size_t(n)) {
        ctx.pRecords = recs.data();
        ctx.i32Count = n;
        ctx.nMaxImageCount = DRML_MAX_CAPTURES;
        ctx.i32Width = w << (nLevels - 1);
        ctx.i32Height = h << (nLevels - 1);
        ctx.fFocalLength = 1000.0 * (1 << (nLevels - 1));
        ctx.i32PyramidLevels = nLevels;
        ctx.i32HorizontalFlag = 1;
        for (auto& r : recs) {
            for (int32_t& l : r.ai32LinkIds) l = -1;
            r.mGlobalRotation = identity();
            r.amRelativeRotation[0] = r.amRelativeRotation[1] = identity();
        }
        for (int32_t k = 0; k < n; ++k) {
            row[k] = k;
            pixels[k].assign(size_t(w) * h, 100);
            QimrImage& im = images[k];
            im.u32PixelFormat = QIMR_PAF_GRAY;
            im.i32Width = w;
            im.i32Height = h;
            im.pi32Pitch[0] = w;
            im.ppu8Plane[0] = pixels[k].data();
            levels[k].assign(size_t(nLevels), nullptr);
            levels[k][nLevels - 1] = &im;
            if (withPyramids) recs[k].pPyramid = levels[k].data();
        }
        rows[0] = row.data();
        counts[0] = n;
        ctx.ppi32RowLists = rows;
        ctx.pi32RowCounts = counts;
        ctx.pi32RowStarts = starts;
    }
    void link(int32_t k, int32_t slot, int32_t to, int32_t diff) {
        recs[k].ai32LinkIds[slot] = to;
        recs[k].ai32LumaDiff[slot] = diff;
    }
    int32_t offset(int32_t k) const { return recs[k].i32LumaOffset; }
};

TEST(BrightnessOverlap, RectanglesFollowTheShiftOfTheOpticalAxis) {
    const double f = 1000;
    const MTMMatrix3 I = identity();
    QimrRect a, b;
    EXPECT_EQ(BCMCalcOverlapRects(&I, &I, 640, 480, f, &a, &b), 1);
    EXPECT_TRUE(eq(a, {0, 0, 640, 480}) && eq(b, {0, 0, 640, 480}));
    // j turned 10 degrees to the left of i (yaw -10): i's axis lies at +f tan(10) in j... the ray's
    // x in j's camera is f sin(10) = 173.6 -> 173.
    const MTMMatrix3 Rj = mat(zvt_test::camera_rotation(-10, 0, 0));
    EXPECT_EQ(BCMCalcOverlapRects(&I, &Rj, 640, 480, f, &a, &b), 1);
    EXPECT_TRUE(eq(b, {173, 0, 640, 480})) << b.left;
    EXPECT_TRUE(eq(a, {0, 0, 467, 480})) << a.right;
    // The other way round, and a pitch: spans mirror.
    EXPECT_EQ(BCMCalcOverlapRects(&Rj, &I, 640, 480, f, &a, &b), 1);
    EXPECT_TRUE(eq(b, {0, 0, 467, 480}));
    EXPECT_TRUE(eq(a, {173, 0, 640, 480}));
    const MTMMatrix3 Rp = mat(zvt_test::camera_rotation(0, 5, 0));
    EXPECT_EQ(BCMCalcOverlapRects(&I, &Rp, 640, 480, f, &a, &b), 1);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.bottom, 480 - int32_t(f * std::sin(5 * 3.14159265358979323846 / 180)));
    // No overlap at all.
    const MTMMatrix3 Rfar = mat(zvt_test::camera_rotation(-60, 0, 0));
    EXPECT_EQ(BCMCalcOverlapRects(&I, &Rfar, 640, 480, f, &a, &b), 0);
}

// 40 x 25 = 1000 mapped points with identity rotations; J reads 100, I 0 (unusable) except p points.
TEST(BrightnessPair, UsableShareOfTheMappedPoints) {
    const struct {
        int32_t usable;
        int32_t want;
    } cases[] = {{99, 0}, {100, -10}, {1000, -10}};
    for (const auto& c : cases) {
        Rig rig(2, 40, 25);
        std::fill(rig.pixels[0].begin(), rig.pixels[0].end(), uint8_t(0));
        // Half 110, half 111: the mean difference -10.5 truncates toward zero.
        for (int32_t p = 0; p < c.usable; ++p) rig.pixels[0][p] = uint8_t(p % 2 ? 111 : 110);
        rig.recs[1].ai32LumaDiff[0] = 77;
        BCMCalcPairLumaDiff(0, 1, 1, &rig.ctx);
        EXPECT_EQ(rig.recs[1].ai32LumaDiff[0], c.want) << c.usable;
        EXPECT_EQ(rig.recs[1].ai32LumaDiff[1], 0);
        EXPECT_TRUE(eq(rig.recs[1].arcOverlap[1], {0, 0, 40, 25}));
    }
    // Too few points to judge: nothing usable among 9 valid ones leaves the slot as it was; dir 0
    // writes slot B.
    Rig rig(2, 3, 3);
    std::fill(rig.pixels[0].begin(), rig.pixels[0].end(), uint8_t(0));
    rig.recs[1].ai32LumaDiff[1] = 77;
    BCMCalcPairLumaDiff(0, 1, 0, &rig.ctx);
    EXPECT_EQ(rig.recs[1].ai32LumaDiff[1], 77);
    EXPECT_TRUE(eq(rig.recs[1].arcOverlap[3], {0, 0, 3, 3}));
}

TEST(BrightnessPair, LumaLimitsOnEitherSide) {
    const struct {
        uint8_t i, j;
        int32_t want;
    } cases[] = {{15, 100, 0}, {16, 100, 84}, {239, 100, -139}, {240, 100, 0},
                 {100, 15, 0}, {100, 16, -84}, {100, 239, 139}, {100, 240, 0}};
    for (const auto& c : cases) {
        Rig rig(2, 10, 10);
        std::fill(rig.pixels[0].begin(), rig.pixels[0].end(), c.i);
        std::fill(rig.pixels[1].begin(), rig.pixels[1].end(), c.j);
        BCMCalcPairLumaDiff(0, 1, 1, &rig.ctx);
        EXPECT_EQ(rig.recs[1].ai32LumaDiff[0], c.want) << int(c.i) << " " << int(c.j);
    }
}

TEST(BrightnessPair, MeasuresOnTheCoarsestLevelThroughTheRelativeRotation) {
    // Level 2 of a 160 x 120 capture: 40 x 30 images, focal 1000 / 4. J is I shifted by 5 pixels
    // to the right and 30 brighter; the relative rotation maps J's pixel onto the same content in I.
    Rig rig(2, 40, 30, 3);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            rig.pixels[0][size_t(y) * 40 + x] = uint8_t(40 + 3 * x);
            rig.pixels[1][size_t(y) * 40 + x] = uint8_t(40 + 3 * (x - 5) + 30);
        }
    const double f = rig.ctx.fFocalLength / 4;
    const double yaw = -std::atan(5.0 / f) * 180 / 3.14159265358979323846;
    rig.recs[1].amRelativeRotation[0] = mat(zvt_test::camera_rotation(yaw, 0, 0));
    BCMCalcPairLumaDiff(0, 1, 1, &rig.ctx);
    EXPECT_NEAR(rig.recs[1].ai32LumaDiff[0], 30, 1);
}

TEST(BrightnessRelaxation, PairChainLoneCaptureAndTheLastMean) {
    {
        Rig rig(2, 4, 4, 1, false);
        rig.link(0, 0, 1, 10);
        rig.link(1, 0, 0, -10);
        EXPECT_EQ(YRN_BCMBrightnessCorrectRun(&rig.ctx), 0);
        EXPECT_EQ(rig.offset(0), -5);
        EXPECT_EQ(rig.offset(1), 4);
    }
    {
        Rig rig(3, 4, 4, 1, false);
        rig.link(1, 0, 0, 8);
        rig.link(2, 0, 1, 8);
        YRN_BCMBrightnessCorrectRun(&rig.ctx);
        EXPECT_EQ(rig.offset(0), 7);
        EXPECT_EQ(rig.offset(1), 0);
        EXPECT_EQ(rig.offset(2), -7);
    }
    {
        Rig rig(1, 4, 4, 1, false);
        rig.recs[0].i32LumaOffset = 9;
        EXPECT_EQ(YRN_BCMBrightnessCorrectRun(&rig.ctx), 0);
        EXPECT_EQ(rig.offset(0), 0);
    }
    {
        // A capture linked to itself moves by -d/2 each pass, and each pass's mean takes it back.
        Rig rig(1, 4, 4, 1, false);
        rig.link(0, 0, 0, 10);
        EXPECT_EQ(YRN_BCMBrightnessCorrectRun(&rig.ctx), -5);
        EXPECT_EQ(rig.offset(0), 0);
    }
}

TEST(BrightnessRelaxation, CrossRowLinksAreMeasuredAndRelaxed) {
    // Two rows of one capture each: capture 1 (row 1) links across to capture 0 through slot B.
    Rig rig(2, 20, 20);
    std::fill(rig.pixels[1].begin(), rig.pixels[1].end(), uint8_t(120));
    int32_t row0[1] = {0}, row1[1] = {1};
    int32_t* rows[2] = {row0, row1};
    int32_t counts[2] = {1, 1}, starts[2] = {0, 0};
    rig.ctx.ppi32RowLists = rows;
    rig.ctx.pi32RowCounts = counts;
    rig.ctx.pi32RowStarts = starts;
    rig.ctx.i32LastRow = 1;
    rig.recs[1].ai32LinkIds[1] = 0;
    YRN_BCMBrightnessCorrectRun(&rig.ctx);
    EXPECT_EQ(rig.recs[1].ai32LumaDiff[1], 20);
    EXPECT_EQ(rig.offset(1) - rig.offset(0), -20 + 1);  // one truncation short
}

// Eight frames of a width sweep at about 40 % overlap, their coarsest levels given exposure offsets
// of -12..+12. The truncating measurement (up to 1 short per link) and the truncating relaxation
// (it stops at a residual of 1 per link) leave each link within 2 grey levels; along the chain of
// 8 the errors add up: measured worst against the truth 3 when the exposure jumps back and forth,
// 7 when it climbs by 3 or 4 levels per frame (each link then keeps 2 of them).
TEST(BrightnessSweep, InjectedExposureOffsetsAreTakenOut) {
    zvt_test::SweepOptions opt;
#if defined(__arm__)
    opt.width = 640;
    opt.height = 480;
#endif
    opt.model = zvt_test::SceneModel::CylinderAboutY;
    zvt_test::PhotoSweep sweep(opt);
    if (!sweep.ok()) GTEST_SKIP() << sweep.error();
    constexpr int32_t n = 8, L = 3;
    const int32_t lw = opt.width >> L, lh = opt.height >> L;
    std::vector<zvt_test::Rotation> R;
    std::vector<std::vector<uint8_t>> truth;
    for (int32_t k = 0; k < n; ++k) {
        zvt_test::Pose p;
        p.yaw = k * 0.6 * opt.hfovDeg;
        p.pitch = (k % 3) - 1.0;
        p.roll = ((k * 5) % 3) - 1.0;
        R.push_back(p.rotation());
        truth.push_back(sweep.render_luma(R.back(), L));
    }
    const struct {
        int32_t exposure[n];
        double worst;
    } cases[] = {{{5, -12, 9, -2, 12, -9, 2, -5}, 3.0}, {{-12, -9, -5, -2, 2, 5, 9, 12}, 7.0}};
    for (const auto& c : cases) {
        Rig rig(n, lw, lh, L + 1);
        rig.ctx.i32Width = opt.width;
        rig.ctx.i32Height = opt.height;
        rig.ctx.fFocalLength = sweep.focal();
        for (int32_t k = 0; k < n; ++k) {
            rig.pixels[k] = truth[k];
            for (uint8_t& v : rig.pixels[k]) v = uint8_t(std::clamp(int32_t(v) + c.exposure[k], 0, 255));
            rig.images[k].ppu8Plane[0] = rig.pixels[k].data();
            rig.recs[k].mGlobalRotation = mat(R[k]);
            if (k > 0) {
                rig.recs[k].ai32LinkIds[0] = k - 1;
                rig.recs[k].amRelativeRotation[0] = mat(zvt_test::relative_rotation(R[k - 1], R[k]));
            }
        }
        YRN_BCMBrightnessCorrectRun(&rig.ctx);
        double mean = 0;
        for (int32_t k = 0; k < n; ++k) mean += rig.offset(k) + c.exposure[k];
        mean /= n;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t left = rig.offset(k) + c.exposure[k];
            EXPECT_LE(std::fabs(left - mean), c.worst) << k << " offset " << rig.offset(k);
            if (k == 0) continue;
            const int32_t step = c.exposure[k] - c.exposure[k - 1];
            EXPECT_NEAR(rig.recs[k].ai32LumaDiff[0], step, 1) << k;
            EXPECT_LE(std::abs(left - (rig.offset(k - 1) + c.exposure[k - 1])), 2) << k;
        }
    }
}

}  // namespace
