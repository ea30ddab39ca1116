// Panorama quality of the blend run on the blend kit: eight frames of a photo sweep projected with
// their true rotations, blended without registration, against the ground-truth cylinder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "StitchEngine/ZVT/brightness_correction.h"
#include "support/blend_kit.h"
#include "support/test_pool.h"

namespace {

using zvt_test::BlendKit;
using zvt_test::BlendKitOptions;

// Tests call this again to read movingSize and faceFrame, so it has to return the same values on
// each call as the ones the shared kit was built with.
BlendKitOptions sweep_options() {
    BlendKitOptions o;
#if defined(__arm__)
    o.width = 640;
    o.height = 480;
    o.movingSize = 40;
    o.movingShift = 100;
    o.faceSize = 64;
#endif
    o.seed = 7;
#if defined(__arm__)
    o.frames = 5;  // a shorter sweep under the emulator
    o.movingFrame = 1;
    // The face test also reads frame faceFrame + 1, so this stays at most frames - 2: here 3 + 1 =
    // 4 is the last of five frames.
    o.faceFrame = 3;
#else
    o.movingFrame = 2;
    o.faceFrame = 5;
#endif
    return o;
}

// Borrows the kit's result image, so it must not outlive the kit. No accessor checks its range.
struct Result {
    const QimrImage* im;
    uint8_t y(int32_t x, int32_t yy) const { return im->ppu8Plane[0][ptrdiff_t(yy) * im->pi32Pitch[0] + x]; }
    // One chroma pair serves 2 x 2 luma pixels, and x & ~1 lands on the first byte of the pair:
    // (5, 3) reads row 1, bytes 4 and 5.
    const uint8_t* vu(int32_t x, int32_t yy) const {
        return im->ppu8Plane[1] + ptrdiff_t(yy / 2) * im->pi32Pitch[1] + (x & ~1);
    }
};

// Mean SSIM of 8 x 8 windows (step 4) of two luma planes.
double ssim(const std::vector<double>& a, const std::vector<double>& b, int32_t w, int32_t h) {
    // The usual SSIM constants for 8-bit data, (0.01 * 255)^2 and (0.03 * 255)^2. They keep the
    // quotient finite in flat or black windows.
    const double c1 = 6.5025, c2 = 58.5225;
    double sum = 0;
    int64_t n = 0;
    // Windows overlap by half, and one that does not fit whole is dropped: with w = 18 they start
    // at 0, 4 and 8, so columns 16 and 17 are not measured.
    for (int32_t y = 0; y + 8 <= h; y += 4)
        for (int32_t x = 0; x + 8 <= w; x += 4) {
            double ma = 0, mb = 0;
            for (int32_t j = 0; j < 8; ++j)
                for (int32_t i = 0; i < 8; ++i) {
                    ma += a[size_t(y + j) * w + x + i];
                    mb += b[size_t(y + j) * w + x + i];
                }
            ma /= 64;
            mb /= 64;
            double va = 0, vb = 0, cov = 0;
            for (int32_t j = 0; j < 8; ++j)
                for (int32_t i = 0; i < 8; ++i) {
                    const double da = a[size_t(y + j) * w + x + i] - ma, db = b[size_t(y + j) * w + x + i] - mb;
                    va += da * da;
                    vb += db * db;
                    cov += da * db;
                }
            // Sample variance of 64 values, hence 63.
            va /= 63;
            vb /= 63;
            cov /= 63;
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++n;
        }
    // A plane smaller than one window scores 0, which fails the lower bounds instead of dividing
    // by zero.
    return n ? sum / double(n) : 0.0;
}

// The blend runs once for the suite and its outcome is kept in statics. The tests share that one
// kit, so a test that changed it would affect those after it.
class BlendQuality : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pool_ = new zvt_test::TestPool(96u << 20);
        kit_ = new BlendKit(sweep_options(), pool_->get());
        // When the kit is not ok, rc_ keeps its initial -1 and the result is not touched; SetUp
        // then reports the reason.
        if (kit_->ok()) rc_ = kit_->blend();
        if (rc_ != MERR_NONE) return;
        // The truth over the result and a margin of kMargin, sampled once.
        const QimrImage& r = kit_->result();
        tw_ = r.i32Width + 2 * kMargin;
        th_ = r.i32Height + 2 * kMargin;
        truth_.resize(size_t(tw_) * th_);
        for (int32_t y = 0; y < th_; ++y)
            for (int32_t x = 0; x < tw_; ++x)
                truth_[size_t(y) * tw_ + x] =
                    kit_->truth(kit_->origin_x() + x - kMargin, kit_->origin_y() + y - kMargin, 0);
    }
    // Truth at result pixel (x, y), x and y within kMargin of the result.
    static double truth(int32_t x, int32_t y) { return truth_[size_t(y + kMargin) * tw_ + x + kMargin]; }
    // Must cover the largest offset the ground-truth test can find. At x = 0 with bx = -2, truth()
    // reads column 0 of truth_; a smaller margin would index outside the row.
    static constexpr int32_t kMargin = 2;
    static std::vector<double> truth_;
    static int32_t tw_, th_;
    static void TearDownTestSuite() {
        // The kit was built on the pool's handle, so it goes first.
        delete kit_;
        delete pool_;
        kit_ = nullptr;
        pool_ = nullptr;
    }
    void SetUp() override {
        // The order matters: a kit that is not ok also leaves rc_ at -1, and should skip rather
        // than fail. Either macro keeps the test body from running.
        if (!kit_->ok()) GTEST_SKIP() << kit_->error();
        ASSERT_EQ(rc_, MERR_NONE);
    }
    static zvt_test::TestPool* pool_;
    static BlendKit* kit_;
    static int32_t rc_;
};

zvt_test::TestPool* BlendQuality::pool_ = nullptr;
BlendKit* BlendQuality::kit_ = nullptr;
int32_t BlendQuality::rc_ = -1;
std::vector<double> BlendQuality::truth_;
int32_t BlendQuality::tw_ = 0, BlendQuality::th_ = 0;

TEST_F(BlendQuality, MatchesTheGroundTruthCylinder) {
    BlendKit& k = *kit_;
    const Result r{&k.result()};
    const int32_t w = r.im->i32Width, h = r.im->i32Height;
    // A run can return MERR_NONE after placing only the first captures, and those alone could
    // still score well, so the size is checked before the quality.
    ASSERT_GT(w, k.frames() * k.ctx().i32Width / 2);
    ASSERT_GT(h, k.ctx().i32Height * 8 / 10);
    std::vector<double> got(size_t(w) * h), want(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) got[size_t(y) * w + x] = r.y(x, y);
    // The best integer offset against the truth (the projection's pixel centres are exact, so it is
    // expected at 0), on a sparse grid.
    int32_t bx = 0, by = 0;
    double best = 1e300;
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx) {
            double e = 0;
            for (int32_t y = 8; y < h - 8; y += 7)
                for (int32_t x = 8; x < w - 8; x += 7) {
                    const double d = got[size_t(y) * w + x] - truth(x + dx, y + dy);
                    e += d * d;
                }
            // A strict comparison keeps the earliest of equal offsets. bx = 1 would mean that the
            // result shows the scene one pixel too far left.
            if (e < best) {
                best = e;
                bx = dx;
                by = dy;
            }
        }
    EXPECT_EQ(bx, 0);
    EXPECT_EQ(by, 0);
    // The moving block and the face pattern are not in the truth: they are left out (taken as equal).
    const int32_t ms = sweep_options().movingSize;
    // Both places of each pattern are masked, because the blend may keep either frame's version.
    std::vector<QimrRect> scripted = {k.face(0), k.face(1)};
    for (int which = 0; which < 2; ++which) {
        const QimrPoint p = k.moving_block(which);
        scripted.push_back(QimrRect{p.x, p.y, p.x + ms, p.y + ms});
    }
    double se = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The scripted rectangles are in panorama coordinates, the loop in result coordinates.
            const int32_t X = k.origin_x() + x, Y = k.origin_y() + y;
            const bool out = std::any_of(scripted.begin(), scripted.end(), [&](const QimrRect& q) {
                // Two pixels more on each side also leave out scene pixels mixed with the pattern
                // at its edge.
                return X >= q.left - 2 && X < q.right + 2 && Y >= q.top - 2 && Y < q.bottom + 2;
            });
            double& t = want[size_t(y) * w + x];
            // The truth is rounded because the result holds whole levels: 100.4 against 100 counts
            // as no error. Masked pixels copy the result, since SSIM needs a full plane; the PSNR
            // sum skips them.
            t = out ? got[size_t(y) * w + x] : std::round(truth(x + bx, y + by));
            if (out) continue;
            const double d = got[size_t(y) * w + x] - t;
            se += d * d;
            ++n;
        }
    const double mse = se / double(n);
    // The floor keeps the logarithm finite, so an exact match gives about 138 dB. 39 dB
    // corresponds to a mean squared error of about 8.2.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    const double s = ssim(got, want, w, h);
    std::printf("result %dx%d at (%d, %d); luma PSNR %.2f dB, SSIM %.4f\n", w, h, k.origin_x(), k.origin_y(), psnr, s);
    // Measured 39.0 dB and 0.982 with 1280 x 720 frames, 35.0 dB and 0.960 with 640 x 480 ones.
#if defined(__arm__)
    EXPECT_GE(psnr, 34.0);
    EXPECT_GE(s, 0.95);
#else
    EXPECT_GE(psnr, 37.0);
    EXPECT_GE(s, 0.975);
#endif
}

TEST_F(BlendQuality, NoHoleInsideTheCrop) {
    const Result r{&kit_->result()};
    // A hole is luma 0 with both chroma bytes at 128, so the scene itself must not contain exactly
    // neutral black.
    int64_t holes = 0;
    for (int32_t y = 0; y < r.im->i32Height; ++y)
        for (int32_t x = 0; x < r.im->i32Width; ++x)
            if (r.y(x, y) == 0 && r.vu(x, y)[0] == 128 && r.vu(x, y)[1] == 128) ++holes;
    EXPECT_EQ(holes, 0);
}

TEST_F(BlendQuality, NoLumaStepAcrossTheSeams) {
    BlendKit& k = *kit_;
    const Result r{&k.result()};
    const int32_t w = r.im->i32Width, h = r.im->i32Height;
    double worst = 0;
    for (int32_t f = 0; f + 1 < k.frames(); ++f) {
        // Mean error against the truth in 24 columns before and after the overlap of f and f + 1.
        const int32_t a = k.projected(f + 1).left - k.origin_x(), b = k.projected(f).right - k.origin_x();
        // The error is signed, so noise cancels out and a level shift remains. Columns outside the
        // result are clipped, and an empty band gives 0.
        auto band = [&](int32_t x0) {
            double s = 0;
            int64_t n = 0;
            for (int32_t x = std::max(x0, 0); x < std::min(x0 + 24, w); ++x)
                for (int32_t y = 0; y < h; ++y) {
                    s += r.y(x, y) - truth(x, y);
                    ++n;
                }
            return n ? s / double(n) : 0.0;
        };
        // An error common to both sides cancels: +3 and +3 give 0, while +3 and -1 give 4 and
        // fail.
        const double step = std::fabs(band(a - 24) - band(b));
        worst = std::max(worst, step);
        EXPECT_LT(step, 2.0) << f;
    }
    std::printf("worst luma step across a seam: %.3f\n", worst);
}

TEST_F(BlendQuality, MovingBlockAppearsOnce) {
    BlendKit& k = *kit_;
    const Result r{&k.result()};
    const int32_t s = sweep_options().movingSize;
    double share[2];
    for (int which = 0; which < 2; ++which) {
        const QimrPoint p = k.moving_block(which);
        int64_t bright = 0, n = 0;
        // The outer two pixels are left out, as the blend may mix them with the background.
        for (int32_t y = p.y + 2; y < p.y + s - 2; ++y)
            for (int32_t x = p.x + 2; x < p.x + s - 2; ++x) {
                const int32_t rx = x - k.origin_x(), ry = y - k.origin_y();
                // Pixels the crop removed do not enter the share, and a place wholly outside
                // counts as 0.
                if (rx < 0 || ry < 0 || rx >= r.im->i32Width || ry >= r.im->i32Height) continue;
                ++n;
                bright += r.y(rx, ry) >= 240;
            }
        share[which] = n ? double(bright) / double(n) : 0.0;
    }
    std::printf("moving block: %.3f of the first place, %.3f of the second\n", share[0], share[1]);
    // A ghost in both places sums to 2 and a vanished block to 0.
    EXPECT_NEAR(share[0] + share[1], 1.0, 0.05);
    // The sum alone would accept a block cut in half, 0.5 + 0.5, so one place must hold nearly all
    // of it.
    EXPECT_TRUE(share[0] > 0.95 || share[1] > 0.95);
}

TEST_F(BlendQuality, ScriptedFaceIsNotCut) {
    BlendKit& k = *kit_;
    const Result r{&k.result()};
    const int32_t f = sweep_options().faceFrame;
    QimrRect both;
    const QimrRect f0 = k.face(0), f1 = k.face(1);
    YRN_SRMUnionRect(&both, &f0, &f1);
    int64_t same[2] = {0, 0}, n = 0;
    for (int32_t y = both.top; y < both.bottom; ++y)
        for (int32_t x = both.left; x < both.right; ++x) {
            const int32_t rx = x - k.origin_x(), ry = y - k.origin_y();
            // The crop must keep the whole face region, so a pixel outside the result fails here
            // instead of being skipped.
            ASSERT_TRUE(rx >= 0 && ry >= 0 && rx < r.im->i32Width && ry < r.im->i32Height);
            ++n;
            // A pixel may count for both frames where they agree, so the two shares can add up to
            // more than 1.
            for (int s = 0; s < 2; ++s)
                if (k.projected_covered(f + s, x, y) && std::abs(int32_t(r.y(rx, ry)) - k.projected_luma(f + s, x, y)) <= 3)
                    ++same[s];
        }
    const double a = double(same[0]) / double(n), b = double(same[1]) / double(n);
    std::printf("face region: %.3f like frame %d, %.3f like frame %d\n", a, f, b, f + 1);
    // Either frame may win, but a seam through the region would leave both shares well below the
    // bound.
    EXPECT_TRUE(a > 0.97 || b > 0.97);
}

TEST_F(BlendQuality, EveryBlockIsFreedAndTheResultIsAView) {
    BlendKit& k = *kit_;
    for (int32_t f = 0; f < k.frames(); ++f) EXPECT_EQ(k.ctx().pSlots[f].pBlock, nullptr);
    // The planes point into the result buffer instead of owning memory: luma starts no earlier
    // than the buffer and chroma starts before its end.
    EXPECT_GE(k.result().ppu8Plane[0], k.ctx().pu8ResultPixels);
    EXPECT_LT(k.result().ppu8Plane[1], k.ctx().pu8ResultPixels + k.ctx().i32ResultBytes);
}

// Frames rendered with exposure offsets: the brightness correction and the offsets it gives keep
// the luma step across every seam small, where without it the steps are the exposure jumps.
TEST(BlendQualityExposure, BrightnessCorrectionBeforeTheBlend) {
    BlendKitOptions o = sweep_options();
    // The truth holds neither pattern and this test masks nothing, so both are switched off.
    o.movingFrame = o.faceFrame = -1;
#if defined(__arm__)
    o.frames = 3;
#else
    o.frames = 5;
#endif
    // One offset per frame, so frames must not exceed five. The jumps between neighbours are 12,
    // 9, 7 and 9, and the largest is what the uncorrected pass should show.
    o.exposure = {6, -6, 3, -4, 5};
    o.pyramidLevels = 4;
    double worst[2] = {0, 0};
    for (int corrected = 0; corrected < 2; ++corrected) {
        // Each pass needs a fresh pool and kit, because a blend frees the projected blocks. The
        // pool is declared first so that it outlives the kit.
        zvt_test::TestPool pool(64u << 20);
        BlendKit k(o, pool.get());
        if (!k.ok()) GTEST_SKIP() << k.error();
        // The offsets have to exist before the blend that applies them.
        if (corrected) k.correct_brightness();
        ASSERT_EQ(k.blend(), MERR_NONE);
        const Result r{&k.result()};
        const int32_t w = r.im->i32Width, h = r.im->i32Height;
        for (int32_t f = 0; f + 1 < k.frames(); ++f) {
            const int32_t a = k.projected(f + 1).left - k.origin_x(), b = k.projected(f).right - k.origin_x();
            // Same measure as in the seam test, but the truth is sampled directly, as this kit has
            // no cached plane; every second row is enough for a mean.
            auto band = [&](int32_t x0) {
                double s = 0;
                int64_t n = 0;
                for (int32_t x = std::max(x0, 0); x < std::min(x0 + 24, w); ++x)
                    for (int32_t y = 0; y < h; y += 2) {
                        s += r.y(x, y) - k.truth(k.origin_x() + x, k.origin_y() + y, 0);
                        ++n;
                    }
                return n ? s / double(n) : 0.0;
            };
            worst[corrected] = std::max(worst[corrected], std::fabs(band(a - 24) - band(b)));
        }
    }
    std::printf("worst seam step: %.3f uncorrected, %.3f corrected\n", worst[0], worst[1]);
    // Measured 12.0 and 1.99: the correction's truncating steps leave up to 2 levels per link.
    EXPECT_GT(worst[0], 6.0);
    // The lower bound on the uncorrected pass shows that there was a step to remove, so this limit
    // cannot pass on frames that already matched.
    EXPECT_LT(worst[1], 2.5);
}

}  // namespace
