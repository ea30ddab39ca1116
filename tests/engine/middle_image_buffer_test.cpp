// Thumbnail panorama buffer: match band and level, placement correction, blend strip, copy, the
// unit's end, the pending frame and the progress; a sweep over shifted crops of one scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/log_capture.h"
#include "support/test_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::OwnedImage;

constexpr int32_t kW = 320, kH = 180;

bool same(const QimrRect& a, const QimrRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A smooth, non-periodic grey scene: two octaves of value noise over a seeded grid.
std::vector<uint8_t> scene(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto octave = [&](int32_t cell, float amp, std::vector<float>& acc) {
        const int32_t gw = w / cell + 2, gh = h / cell + 2;
        std::vector<float> g(size_t(gw) * gh);
        for (float& v : g) v = u(gen);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const float fx = float(x) / float(cell), fy = float(y) / float(cell);
                const int32_t ix = int32_t(fx), iy = int32_t(fy);
                const float ax = fx - float(ix), ay = fy - float(iy);
                const float a = g[size_t(iy) * gw + ix], b = g[size_t(iy) * gw + ix + 1];
                const float c = g[size_t(iy + 1) * gw + ix], d = g[size_t(iy + 1) * gw + ix + 1];
                acc[size_t(y) * w + x] += amp * ((a * (1 - ax) + b * ax) * (1 - ay) + (c * (1 - ax) + d * ax) * ay);
            }
        }
    };
    std::vector<float> acc(size_t(w) * h, 0.0f);
    octave(16, 150.0f, acc);
    octave(5, 80.0f, acc);
    std::vector<uint8_t> out(acc.size());
    for (size_t i = 0; i < acc.size(); ++i) out[i] = uint8_t(std::lround(acc[i]) > 255 ? 255 : std::lround(acc[i]));
    return out;
}

// NV21 crop of the scene at (x0, y0), grey chroma.
OwnedImage crop_nv21(const std::vector<uint8_t>& s, int32_t sw, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    OwnedImage f;
    f.buf.assign(size_t(w) * h * 3 / 2, 128);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&f.buf[size_t(y) * w], &s[size_t(y + y0) * sw + x0], size_t(w));
    f.img.u32PixelFormat = QIMR_PAF_NV21;
    f.img.i32Width = w;
    f.img.i32Height = h;
    f.img.ppu8Plane[0] = f.buf.data();
    f.img.ppu8Plane[1] = f.buf.data() + size_t(w) * h;
    f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = w;
    return f;
}

double psnr(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb, int32_t w, int32_t h) {
    double se = 0.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double d = double(a[size_t(y) * pa + x]) - double(b[size_t(y) * pb + x]);
            se += d * d;
        }
    const double mse = se / (double(w) * h);
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A stitch part and a one-sided sweep state of a 320x180 landscape track, unit images of uw x uh.
struct Buffer {
    KVNEStitchParameter st{};
    KVNELumidorParameter lp{};
    QimrImage* unit = nullptr;
    KVNELumidorUnit* u = nullptr;

    Buffer(int32_t dir, int32_t uw, int32_t uh, uint32_t flags = KVNE_MODE_ONE_SIDE_1) {
        KVNEModuleParam m{};
        m.i32TrackWidth = kW;
        m.i32TrackHeight = kH;
        m.i32FixedDirection = dir;
        m.i32DeviceMode = (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_X_NEG) ? LUMIDOR_LANSCAPE : LUMIDOR_PORTRAIT;
        m.u32ModeFlags = flags;
        KVNE_InitialStitchParameter(&st, &m);
        lp.i32DeviceMode = m.i32DeviceMode;
        lp.u32ModeFlags = flags;
        lp.i32CurDirection = lp.i32FirstDirection = dir;
        u = (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_NEG) ? &lp.stUnit2 : &lp.stUnit1;
        unit = MPL_CreateMatrix(QIMR_PAF_NV21, uw, uh, uw, 0, nullptr);
        const uint8_t fill[3] = {0, 0x80, 0x80};
        MPL_InitializeColor(unit, nullptr, fill, nullptr);
        u->pUnitImage = unit;
        u->i32UnitDirection = dir;
        u->rcUnitFrame = {0, 0, kW, kH};
    }
    ~Buffer() {
        ReleaseLumidorUnits(&lp.stUnit1);
        ReleaseLumidorUnits(&lp.stUnit2);
    }
    int32_t add(QimrImage* track, QimrPoint step, QimrImage* full = nullptr) {
        QimrRect crop = {0, 0, kW, kH};
        return KVNE_AddMiddleImageToBuffer(&st, &lp, track, &crop, &step, full ? full : track, 1.0f, nullptr);
    }
};

TEST(MatchBand, NarrowBandIsLevelOneAndIsNotSearched) {
    struct Case {
        int32_t band, level, width;
    } cases[] = {{16, 1, 16}, {8, 1, 8}, {32, 2, 32}, {64, 3, 64}};
    for (const Case& c : cases) {
        QimrRect f = {0, 0, 280, kH}, b = {40, 0, 320, kH};
        int32_t level = 0;
        ASSERT_EQ(SetMatchRectWidthAndPyrLevel(&b, &f, 640, &level, kW, 40, c.band, KVNE_DIR_X_POS), MERR_NONE);
        EXPECT_EQ(level, c.level) << c.band;
        EXPECT_EQ(f.right - f.left, c.width);
        EXPECT_EQ(b.right - b.left, c.width);
        EXPECT_EQ(b.left - f.left, 40);  // the buffer band stays over the frame band
        EXPECT_EQ((f.left + f.right) / 2, (kW - 40) / 2);
    }
    // Height sweeps halve above 18.
    QimrRect f = {0, 0, kW, 140}, b = {0, 40, kW, 180};
    int32_t level = 0;
    ASSERT_EQ(SetMatchRectHeightAndPyrLevel(&b, &f, &level, kH, -40, 36, KVNE_DIR_Y_NEG), MERR_NONE);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(f.bottom - f.top, 36);
    ASSERT_EQ(SetMatchRectHeightAndPyrLevel(&b, &f, &level, kH, -40, 18, KVNE_DIR_Y_NEG), MERR_NONE);
    EXPECT_EQ(level, 1);

    // Level 1: no search, whatever the images hold.
    KVNEStitchParameter st{};
    QimrImage img = zvt_test::wrap_plane(QIMR_PAF_GRAY, 4, 4, 4, nullptr);
    int32_t dx = 7, dy = 7;
    EXPECT_EQ(AlignResultAndFrame(&st, &img, &b, &img, &f, 1, &dx, &dy, nullptr), MERR_NONE);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);

    QimrRect g = {200, 0, 100, kH};  // nothing overlaps
    EXPECT_EQ(SetMatchRectWidthAndPyrLevel(&b, &g, 640, &level, kW, 40, 32, 0), MERR_INVALID_PARAM);
}

TEST(PlacementCorrection, RefusesMovesPastTheFilledBuffer) {
    LogCapture log;
    struct Case {
        int32_t dir;
        QimrRect b, B;
        int32_t dx, dy, expect;
        const char* text;
    } cases[] = {
        // left to right: b.left + dx beyond B.right is too fast; a backward match too.
        {0, {300, 0, 320, 180}, {0, 0, 320, 180}, 21, 0, KVNE_ERR_TOO_FAST, "Match judge move too quickly !\n"},
        {0, {300, 0, 320, 180}, {0, 0, 320, 180}, 20, 0, MERR_NONE, nullptr},
        {0, {10, 0, 40, 180}, {0, 0, 320, 180}, -11, 0, KVNE_ERR_TOO_FAST, "Match judge move too quickly !\n"},
        // right to left: forward beyond B.right is a direction error.
        {1, {-40, 0, -8, 180}, {-320, 0, 0, 180}, 9, 0, KVNE_ERR_MATCH_DIRECTION,
         "Match judge move direction error !\n"},
        {1, {-40, 0, -8, 180}, {-320, 0, 0, 180}, 8, 0, MERR_NONE, nullptr},
        {1, {-320, 0, -300, 180}, {-320, 0, 0, 180}, -21, 0, KVNE_ERR_TOO_FAST, "Match judge move too quickly !\n"},
        // height sweeps move the buffer by -dy.
        {2, {0, 10, 320, 40}, {0, 0, 320, 180}, 0, 11, KVNE_ERR_MATCH_DIRECTION,
         "Match judge move direction error !\n"},
        {2, {0, 150, 320, 180}, {0, 0, 320, 180}, 0, -31, KVNE_ERR_TOO_FAST, "Match judge move too quickly !\n"},
        {3, {0, -40, 320, -10}, {0, -180, 320, 0}, 0, -11, KVNE_ERR_MATCH_DIRECTION,
         "Match judge move direction error !\n"},
        {3, {0, -180, 320, -150}, {0, -180, 320, 0}, 0, 31, KVNE_ERR_TOO_FAST, "Match judge move too quickly !\n"},
    };
    for (const Case& c : cases) {
        log.clear();
        QimrRect b = c.b, f = {0, 0, c.b.right - c.b.left, c.b.bottom - c.b.top};
        EXPECT_EQ(AdjustRectByDxDy(&b, &f, &c.B, kW, kH, c.dx, c.dy, c.dir), c.expect) << c.dir << " " << c.dx;
        if (c.text) {
            EXPECT_TRUE(log.contains(c.text)) << c.text;
        }
        if (c.expect != MERR_NONE) {
            EXPECT_TRUE(same(b, c.b));  // a refusal leaves the rectangle
        }
    }
    // A forward move past the filled end is cut back there, the frame band with it.
    QimrRect b = {300, 0, 320, 180}, f = {0, 0, 20, 180};
    const QimrRect B = {0, 0, 320, 180};
    ASSERT_EQ(AdjustRectByDxDy(&b, &f, &B, kW, kH, 6, 0, 0), MERR_NONE);
    EXPECT_TRUE(same(b, QimrRect{306, 0, 320, 180}));
    EXPECT_EQ(f.right, 14);
    // Across the sweep the frame moves by dy and stops at the border; the buffer gives up the rows.
    b = {100, 0, 120, 180};
    f = {0, 0, 20, 180};
    ASSERT_EQ(AdjustRectByDxDy(&b, &f, &B, kW, kH, 0, 4, 0), MERR_NONE);
    EXPECT_TRUE(same(f, QimrRect{0, 4, 20, 180}));
    EXPECT_TRUE(same(b, QimrRect{100, 0, 120, 176}));
}

TEST(BlendStrip, ClippedAtTheUnitEndsWithoutFailing) {
    // Bottom to top: a strip beyond the unit image's top is cut to it.
    const int32_t E = 400;
    QimrRect f = {0, 100, kW, 108}, b = {0, -E - 2, kW, -E + 6};
    ASSERT_EQ(SetBlendRectAndProtect(&f, &b, 8, KVNE_DIR_Y_POS, 64, E), MERR_NONE);
    EXPECT_TRUE(same(b, QimrRect{0, -E, kW, -E + 6}));
    EXPECT_TRUE(same(f, QimrRect{0, 102, kW, 108}));
    // Right to left at the left end, alike.
    f = {40, 0, 48, kH};
    b = {-E - 4, 0, -E + 4, kH};
    ASSERT_EQ(SetBlendRectAndProtect(&f, &b, 8, KVNE_DIR_X_NEG, 64, E), MERR_NONE);
    EXPECT_EQ(b.left, -E);
    EXPECT_EQ(f.right - f.left, 4);
    // The strip is centred in a wide band, on multiples of 4; an odd height loses its last row.
    f = {0, 0, 32, 179};
    b = {300, 0, 332, 179};
    ASSERT_EQ(SetBlendRectAndProtect(&f, &b, 8, KVNE_DIR_X_POS, 64, 640), MERR_NONE);
    EXPECT_TRUE(same(f, QimrRect{12, 0, 20, 178}));
    EXPECT_TRUE(same(b, QimrRect{312, 0, 320, 178}));
    // Too low a strip across the sweep.
    f = {0, 0, 32, 60};
    b = {300, 0, 332, 60};
    EXPECT_EQ(SetBlendRectAndProtect(&f, &b, 8, KVNE_DIR_X_POS, 64, 640), KVNE_ERR_SIZE);
}

TEST(LeftToRight, RowsAboveTheFrameStartAtItsTop) {
    // s.y -10 with F.top 4: frame rows from 0, buffer rows from 6 below B.top.
    const std::vector<uint8_t> s = scene(800, kH, 3);
    Buffer buf(KVNE_DIR_X_POS, 640, kH);
    buf.st.i32MatchBandY = 16;  // placement by the step alone
    buf.u->rcUnitFrame = {0, 4, kW, kH};
    buf.u->rcUnit = {0, 10, kW, kH};
    OwnedImage frame = crop_nv21(s, 800, 40, 0, kW, kH);
    const OwnedImage pristine = crop_nv21(s, 800, 40, 0, kW, kH);
    ASSERT_EQ(buf.add(&frame.img, {40, -10}), MERR_NONE);
    EXPECT_EQ(buf.u->rcUnitFrame.top, 0);
    EXPECT_EQ(buf.u->rcUnit.top, 16);
    EXPECT_EQ(buf.u->rcUnit.right, 360);
    EXPECT_EQ(buf.u->ptAllOffset.x, 40);
    EXPECT_EQ(buf.u->ptAllOffset.y, -10);
    // Frame row r lands on buffer row r + 16, right of the blend strip unchanged.
    const QimrImage* U = buf.unit;
    for (int32_t r : {0, 50, 163}) {
        EXPECT_EQ(std::memcmp(U->ppu8Plane[0] + size_t(r + 16) * U->pi32Pitch[0] + 300,
                              pristine.img.ppu8Plane[0] + size_t(r) * kW + 260, 60),
                  0)
            << r;
    }
    EXPECT_TRUE(same(buf.st.rcCopied, QimrRect{buf.st.rcCopied.left, 16, 360, 180}));
}

TEST(LeftToRight, LastFrameFillsTheUnitAndLaterFramesAreNotAdded) {
    const std::vector<uint8_t> s = scene(900, kH, 5);
    Buffer buf(KVNE_DIR_X_POS, 400, kH);
    buf.st.i32MatchBandY = 16;
    buf.u->rcUnit = {0, 0, kW, kH};
    OwnedImage f1 = crop_nv21(s, 900, 100, 0, kW, kH);
    ASSERT_EQ(buf.add(&f1.img, {100, 0}), MERR_NONE);
    EXPECT_EQ(buf.u->rcUnit.right, 400);  // clipped at the unit's end
    EXPECT_EQ(buf.u->bTargetDone, 1);
    EXPECT_EQ(buf.u->i32PendingCount, 1);
    int32_t progress = -1;
    ASSERT_EQ(KVNE_UpdateOutputProgress(&buf.lp, &progress), MERR_NONE);
    EXPECT_EQ(progress, 100);

    const QimrRect before = buf.u->rcUnit;
    const QimrPoint all = buf.u->ptAllOffset;
    std::vector<uint8_t> pixels(buf.unit->ppu8Plane[0], buf.unit->ppu8Plane[0] + 400 * kH);
    OwnedImage f2 = crop_nv21(s, 900, 160, 0, kW, kH);
    const std::vector<uint8_t> pendingBefore(buf.u->PendingImage.ppu8Plane[0],
                                             buf.u->PendingImage.ppu8Plane[0] + kW * kH);
    ASSERT_EQ(buf.add(&f2.img, {60, 0}), MERR_NONE);
    EXPECT_TRUE(same(buf.u->rcUnit, before));
    EXPECT_EQ(buf.u->ptAllOffset.x, all.x);
    EXPECT_EQ(std::memcmp(pixels.data(), buf.unit->ppu8Plane[0], pixels.size()), 0);
    EXPECT_EQ(std::memcmp(pendingBefore.data(), buf.u->PendingImage.ppu8Plane[0], pendingBefore.size()), 0);
}

TEST(UnitWithoutImage, IsEmptyAndItsChainRefuses) {
    Buffer buf(KVNE_DIR_X_POS, 640, kH);
    MPL_ReleaseMatrix(&buf.u->pUnitImage, nullptr);
    buf.u->rcUnit = {0, 0, kW, kH};
    const std::vector<uint8_t> s = scene(400, kH, 1);
    OwnedImage f = crop_nv21(s, 400, 40, 0, kW, kH);
    EXPECT_EQ(buf.add(&f.img, {40, 0}), MERR_INVALID_PARAM);
    EXPECT_EQ(buf.u->i32PendingCount, 0);
    EXPECT_EQ(buf.u->bTargetDone, 0);
    int32_t progress = -1;
    ASSERT_EQ(KVNE_UpdateOutputProgress(&buf.lp, &progress), MERR_NONE);
    EXPECT_EQ(progress, 0);
}

TEST(Progress, ShareOfTheCurrentSide) {
    Buffer buf(KVNE_DIR_X_POS, 640, kH, KVNE_MODE_TWO_SIDES);
    buf.u->rcUnit = {0, 0, 320, kH};
    buf.lp.i32FirstDirection = KVNE_DIR_X_POS;
    int32_t p = -1;
    ASSERT_EQ(KVNE_UpdateOutputProgress(&buf.lp, &p), MERR_NONE);
    EXPECT_EQ(p, 25);  // half of the first side's 50
    buf.lp.stUnit1.pUnitImage = MPL_CreateMatrix(QIMR_PAF_NV21, 640, kH, 640, 0, nullptr);
    buf.lp.stUnit1.rcUnit = {-640, 0, 0, kH};
    buf.lp.i32CurDirection = KVNE_DIR_X_NEG;
    ASSERT_EQ(KVNE_UpdateOutputProgress(&buf.lp, &p), MERR_NONE);
    EXPECT_EQ(p, 100);
    EXPECT_EQ(KVNE_UpdateOutputProgress(&buf.lp, nullptr), MERR_INVALID_PARAM);
}

TEST(PendingFrame, KeepsOnlyFramesOfTheKeptSizeAndLayout) {
    LogCapture log;
    KVNELumidorUnit u{};
    OwnedImage a = zvt_test::random_nv21(64, 32, 64, 1);
    u.ptAllOffset = {5, -3};
    ASSERT_EQ(KVNE_LumidorAddFrameToBuffer(&a.img, &u, 2.5f), MERR_NONE);
    EXPECT_EQ(u.i32PendingCount, 1);
    EXPECT_EQ(u.ptPendingOffset.x, 12);  // lrint(12.5), to even
    EXPECT_EQ(u.ptPendingOffset.y, -8);
    EXPECT_EQ(std::memcmp(u.PendingImage.ppu8Plane[0], a.buf.data(), 64 * 32), 0);
    OwnedImage big = zvt_test::random_nv21(128, 32, 128, 2);
    EXPECT_EQ(KVNE_LumidorAddFrameToBuffer(&big.img, &u, 2.5f), MERR_INVALID_PARAM);
    EXPECT_TRUE(log.contains("Protect size error.\n"));
    EXPECT_EQ(std::memcmp(u.PendingImage.ppu8Plane[0], a.buf.data(), 64 * 32), 0);
    OwnedImage other = zvt_test::random_nv21(64, 32, 64, 3);
    other.img.u32PixelFormat = QIMR_PAF_NV12;
    EXPECT_EQ(KVNE_LumidorAddFrameToBuffer(&other.img, &u, 2.5f), MERR_INVALID_PARAM);
    ReleaseLumidorUnits(&u);
}

// Old content (luma 0) meets a new frame (luma 200): across the seam the unit image ramps from the
// old side to the new one over the blend strip, whichever way the sweep runs.
TEST(BlendStrip, RampsFromTheBufferToTheNewFrame) {
    const std::vector<uint8_t> flat(size_t(kW) * kH, 200);
    for (int32_t dir : {KVNE_DIR_X_POS, KVNE_DIR_X_NEG, KVNE_DIR_Y_NEG, KVNE_DIR_Y_POS}) {
        const bool wide = dir == KVNE_DIR_X_POS || dir == KVNE_DIR_X_NEG;
        const int32_t uw = wide ? 640 : kW, uh = wide ? kH : 400;
        Buffer buf(dir, uw, uh);
        buf.st.i32MatchBandX = buf.st.i32MatchBandY = 16;
        const int32_t sign = (dir == KVNE_DIR_X_POS || dir == KVNE_DIR_Y_POS) ? 1 : -1;
        switch (dir) {
            case KVNE_DIR_X_POS: buf.u->rcUnit = {0, 0, kW, kH}; break;
            case KVNE_DIR_X_NEG: buf.u->rcUnit = {-kW, 0, 0, kH}; break;
            case KVNE_DIR_Y_NEG: buf.u->rcUnit = {0, 0, kW, kH}; break;
            default: buf.u->rcUnit = {0, -kH, kW, 0}; break;
        }
        OwnedImage f = crop_nv21(flat, kW, 0, 0, kW, kH);
        ASSERT_EQ(buf.add(&f.img, wide ? QimrPoint{sign * 40, 0} : QimrPoint{0, sign * 40}), MERR_NONE) << dir;
        // Profile along the sweep through the middle, from the old side to the new one.
        const QimrImage* U = buf.unit;
        std::vector<int32_t> profile;
        const int32_t n = (wide ? kW : kH) + 40;
        for (int32_t i = 0; i < n; ++i) {
            int32_t x = kW / 2, y = kH / 2;
            if (dir == KVNE_DIR_X_POS) x = i;
            if (dir == KVNE_DIR_X_NEG) x = uw - 1 - i;
            if (dir == KVNE_DIR_Y_NEG) y = i;
            if (dir == KVNE_DIR_Y_POS) y = uh - 1 - i;
            profile.push_back(U->ppu8Plane[0][size_t(y) * U->pi32Pitch[0] + x]);
        }
        int32_t between = 0;
        for (int32_t i = 1; i < n; ++i) EXPECT_GE(profile[i], profile[i - 1]) << dir << " at " << i;
        for (int32_t v : profile) between += v > 0 && v < 200;
        EXPECT_EQ(profile.front(), 0) << dir;
        EXPECT_EQ(profile.back(), 200) << dir;
        EXPECT_GE(between, 4) << dir;
        EXPECT_LE(between, 8) << dir;
    }
}

// A sweep over crops of one scene: with steps that misjudge the motion, the match corrects them and
// the unit image reproduces the scene.
struct SweepCase {
    int32_t dir;
    int32_t reportedStep;  // along the sweep, the true step is 40
};

class Sweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, UnitImageMatchesTheScene) {
    const SweepCase c = GetParam();
    const bool wide = c.dir == KVNE_DIR_X_POS || c.dir == KVNE_DIR_X_NEG;
    const int32_t along = wide ? kW : kH, frames = 8, trueStep = 40;
    const int32_t length = along + trueStep * (frames - 1);
    const int32_t sw = wide ? length : kW, sh = wide ? kH : length;
    const std::vector<uint8_t> s = scene(sw, sh, 11);
    const int32_t uw = wide ? length : kW, uh = wide ? kH : length;
    Buffer buf(c.dir, uw, uh);
    // The first frame sits at the sweep's start: the left end for 0, the right end for 1, ...
    auto origin = [&](int32_t k) -> std::pair<int32_t, int32_t> {
        const int32_t t = trueStep * k;
        switch (c.dir) {
            case KVNE_DIR_X_POS: return {t, 0};
            case KVNE_DIR_X_NEG: return {length - kW - t, 0};
            case KVNE_DIR_Y_NEG: return {0, t};
            default: return {0, length - kH - t};
        }
    };
    const int32_t W = kW, H = kH;
    switch (c.dir) {
        case KVNE_DIR_X_POS: buf.u->rcUnit = {0, 0, W, H}; break;
        case KVNE_DIR_X_NEG: buf.u->rcUnit = {-W, 0, 0, H}; break;
        case KVNE_DIR_Y_NEG: buf.u->rcUnit = {0, 0, W, H}; break;
        default: buf.u->rcUnit = {0, -H, W, 0}; break;
    }
    {
        auto [x0, y0] = origin(0);
        OwnedImage f0 = crop_nv21(s, sw, x0, y0, W, H);
        QimrRect whole = {0, 0, W, H};
        QimrRect dst = whole;
        if (c.dir == KVNE_DIR_X_NEG) dst = {uw - W, 0, uw, H};
        if (c.dir == KVNE_DIR_Y_POS) dst = {0, uh - H, W, uh};
        ASSERT_EQ(MPL_ScanMatrixToMatrix(&f0.img, &whole, buf.unit, &dst, nullptr), MERR_NONE);
    }
    // Total offset grows in +x for 0, -x for 1, -y for 2, +y for 3.
    const int32_t sign = (c.dir == KVNE_DIR_X_POS || c.dir == KVNE_DIR_Y_POS) ? 1 : -1;
    for (int32_t k = 1; k < frames; ++k) {
        auto [x0, y0] = origin(k);
        OwnedImage f = crop_nv21(s, sw, x0, y0, W, H);
        const QimrPoint step = wide ? QimrPoint{sign * c.reportedStep, 0} : QimrPoint{0, sign * c.reportedStep};
        ASSERT_EQ(buf.add(&f.img, step), MERR_NONE) << k;
    }
    const int32_t total = trueStep * (frames - 1);
    EXPECT_EQ(wide ? buf.u->ptAllOffset.x : buf.u->ptAllOffset.y, sign * total);
    EXPECT_EQ(buf.u->bTargetDone, 1);
    const QimrImage* U = buf.unit;
    EXPECT_GT(psnr(U->ppu8Plane[0], U->pi32Pitch[0], s.data(), sw, uw, uh), 40.0);
}

INSTANTIATE_TEST_SUITE_P(Directions, Sweep,
                         ::testing::Values(SweepCase{KVNE_DIR_X_POS, 40}, SweepCase{KVNE_DIR_X_POS, 36},
                                           SweepCase{KVNE_DIR_X_NEG, 44}, SweepCase{KVNE_DIR_Y_NEG, 36},
                                           SweepCase{KVNE_DIR_Y_POS, 44}));

}  // namespace
