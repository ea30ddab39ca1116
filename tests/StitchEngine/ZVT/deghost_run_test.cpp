// The de-ghosting run end to end: size and format checks, progress points, aborts, short seams, the
// variants, and the blend's behaviour on two overlapping frames of one textured scene.
//
// The behaviour cases cut their frames out of the photo-sweep fixture's photograph (the unrolled
// surface of a cylinder-wrapped photo), sampled bilinearly per frame; the other cases use a seeded
// smooth texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"
#include "support/photo_sweep.h"
#include "support/test_pool.h"

namespace {

using namespace dbm_test;

// A smooth seeded texture (value noise on an 8-pixel lattice), or the photograph from (px, py) on;
// both interpolated bilinearly.
struct Scene {
    std::vector<float> lattice;
    int32_t lw = 0, lh = 0;
    const zvt_test::Photo* photo = nullptr;
    int32_t px = 0, py = 0;
    explicit Scene(uint32_t seed, int32_t w = 800, int32_t h = 400) : lw(w / 8 + 3), lh(h / 8 + 3) {
        std::mt19937 rng(seed);
        lattice.resize(size_t(lw) * lh);
        for (auto& v : lattice) v = float(40 + rng() % 160);
    }
    // The photograph around its centre; null photo when it cannot be read.
    static Scene photograph(int32_t w, int32_t h) {
        Scene s(0, 8, 8);
        std::string error;
        s.photo = zvt_test::sweep_photo(&error);
        EXPECT_NE(s.photo, nullptr) << error;
        if (s.photo) {
            s.px = std::max(0, (s.photo->width - w) / 2);
            s.py = std::max(0, (s.photo->height - h) / 2);
        }
        return s;
    }
    float at(double x, double y) const {
        if (photo) {
            const double gx = x + px, gy = y + py;
            const int32_t ix = int32_t(std::floor(gx)), iy = int32_t(std::floor(gy));
            const double fx = gx - ix, fy = gy - iy;
            auto P = [&](int32_t i, int32_t j) {
                return double(photo->y[size_t(std::clamp(j, 0, photo->height - 1)) * photo->width +
                                       std::clamp(i, 0, photo->width - 1)]);
            };
            return float((1 - fy) * ((1 - fx) * P(ix, iy) + fx * P(ix + 1, iy)) +
                         fy * ((1 - fx) * P(ix, iy + 1) + fx * P(ix + 1, iy + 1)));
        }
        const double gx = x / 8.0 + 1, gy = y / 8.0 + 1;
        const int32_t ix = int32_t(std::floor(gx)), iy = int32_t(std::floor(gy));
        const double fx = gx - ix, fy = gy - iy;
        auto L = [&](int32_t i, int32_t j) {
            return double(lattice[size_t(std::clamp(j, 0, lh - 1)) * lw + std::clamp(i, 0, lw - 1)]);
        };
        return float((1 - fy) * ((1 - fx) * L(ix, iy) + fx * L(ix + 1, iy)) +
                     fy * ((1 - fx) * L(ix, iy + 1) + fx * L(ix + 1, iy + 1)));
    }
};

uint8_t to_u8(double v) { return uint8_t(std::clamp(int32_t(std::lround(v)), 0, 255)); }

// A frame of the scene with its origin at panorama (ox, 0), a luma gain and a sub-pixel shift.
void render(Picture& p, const Scene& s, int32_t ox, double gain, double shift) {
    const int32_t w = p.im.i32Width, h = p.im.i32Height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.y(x, y) = to_u8(gain * s.at(ox + x + shift, y));
    const bool nv = p.im.u32PixelFormat == QIMR_PAF_NV12 || p.im.u32PixelFormat == QIMR_PAF_NV21;
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
            if (nv) {
                p.planes[1][size_t(y) * p.im.pi32Pitch[1] + 2 * x] = uint8_t(120 + (x + y) % 16);
                p.planes[1][size_t(y) * p.im.pi32Pitch[1] + 2 * x + 1] = uint8_t(130 - (x % 8));
            } else if (p.im.u32PixelFormat == QIMR_PAF_I420) {
                p.planes[1][size_t(y) * p.im.pi32Pitch[1] + x] = uint8_t(120 + (x + y) % 16);
                p.planes[2][size_t(y) * p.im.pi32Pitch[2] + x] = uint8_t(130 - (x % 8));
            }
        }
}

// Two frames of w x h: A at panorama x = 0, B at x = ax; the overlap is [ax, w) x [0, h).
struct Pair {
    Engine e;
    Picture a, b;
    Mask ma, mb;
    DBMDeghostBlendCtx c{};
    QimrRect overlap, rcA, rcB;
    Pair(uint32_t fmt, int32_t w, int32_t h, int32_t ax, PoolHeader* pool = nullptr)
        : e(fmt, pool), a(fmt, w, h), b(fmt, w, h), ma(w, h, true), mb(w, h, true) {
        overlap = QimrRect{ax, 0, w, h};
        rcA = QimrRect{0, 0, w, h};
        rcB = QimrRect{ax, 0, ax + w, h};
        e.ctx.bVert = 0;
    }
    int32_t run(int32_t start = 0, int32_t end = 100, int32_t (*fn)(DBMDeghostBlendCtx*, const QimrRect*, const QimrRect*,
                                                                    const QimrRect*, int32_t, int32_t, int32_t) =
                                                            YRN_DBMDeghostBlendRun) {
        YRN_DBMCreateDeghostBlend_Face(&c, &e.ctx, &a.im, &ma.m, &b.im, &mb.m, 0, nullptr, nullptr, nullptr, 1, 2);
        const int32_t rc = fn(&c, &overlap, &rcA, &rcB, 1, start, end);
        YRN_DBMReleaseDeghostBlend(&c, e.ctx.pEnginePool);
        return rc;
    }
};

TEST(DeghostContext, CreateZeroesTheRestAndReleaseAfterARunFindsNothing) {
    zvt_test::TestPool pool(1u << 20);
    Pair p(QIMR_PAF_NV21, 160, 64, 64, pool.get());
    render(p.a, Scene(9), 0, 1.0, 0);
    render(p.b, Scene(9), 64, 1.2, 0);
    std::memset(&p.c, 0xAB, sizeof(p.c));
    QimrRect un{1, 2, 3, 4};
    HVX_FaceResult fa{}, fb{};
    YRN_DBMCreateDeghostBlend_Face(&p.c, &p.e.ctx, &p.a.im, &p.ma.m, &p.b.im, &p.mb.m, 1, &fa, &fb, &un, 4, 5);
    DBMDeghostBlendCtx expect;
    std::memset(&expect, 0, sizeof(expect));
    expect.pImageA = &p.a.im;
    expect.pImageB = &p.b.im;
    expect.pMaskA = &p.ma.m;
    expect.pMaskB = &p.mb.m;
    expect.pContext = &p.e.ctx;
    expect.i32DstSel = 1;
    expect.pFacesA = &fa;
    expect.pFacesB = &fb;
    expect.prcUnion = &un;
    expect.i32IndexA = 4;
    expect.i32IndexB = 5;
    expect.i32Levels = 3;
    EXPECT_EQ(std::memcmp(&p.c, &expect, sizeof(expect)), 0);
    std::memset(&p.c, 0xAB, sizeof(p.c));
    YRN_DBMCreateDeghostBlend(&p.c, &p.e.ctx, &p.a.im, &p.ma.m, &p.b.im, &p.mb.m, 1);
    expect.pFacesA = expect.pFacesB = nullptr;
    expect.prcUnion = nullptr;
    expect.i32IndexA = expect.i32IndexB = 0;
    EXPECT_EQ(std::memcmp(&p.c, &expect, sizeof(expect)), 0);
    ASSERT_EQ(YRN_DBMDeghostBlendRun(&p.c, &p.overlap, &p.rcA, &p.rcB, 1, 0, 100), MERR_NONE);
    EXPECT_EQ(p.c.i32HalfWidth, 32);
    EXPECT_EQ(p.c.pu16SeamPath, nullptr);
    EXPECT_TRUE(pool.all_free());
    YRN_DBMReleaseDeghostBlend(&p.c, pool.get());
    EXPECT_TRUE(pool.all_free());
    YRN_DBMReleaseDeghostBlend(nullptr, pool.get());
    testFuc();
}

TEST(DeghostRun, BadArgumentsAreRefused) {
    Pair p(QIMR_PAF_NV21, 64, 40, 20);
    YRN_DBMCreateDeghostBlend(&p.c, &p.e.ctx, &p.a.im, &p.ma.m, &p.b.im, &p.mb.m, 0);
    EXPECT_EQ(YRN_DBMDeghostBlendRun(nullptr, &p.overlap, &p.rcA, &p.rcB, 1, 0, 100), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_DBMDeghostBlendRun(&p.c, nullptr, &p.rcA, &p.rcB, 1, 0, 100), MERR_INVALID_PARAM);
    const QimrRect tooFar{20, 0, 70, 40};  // past the images' right edge
    EXPECT_EQ(YRN_DBMDeghostBlendRun(&p.c, &tooFar, &p.rcA, &p.rcB, 1, 0, 100), MERR_INVALID_PARAM);
    p.c.pMaskB = nullptr;
    EXPECT_EQ(YRN_DBMDeghostBlendRun(&p.c, &p.overlap, &p.rcA, &p.rcB, 1, 0, 100), MERR_INVALID_PARAM);
}

TEST(DeghostRun, SizeTestAndShortSeams) {
    struct Case {
        int32_t w, h, ax;
        bool reported;  // passes the size test
    } cases[] = {{40, 8, 32, true}, {40, 8, 33, false}, {40, 7, 20, false}, {40, 31, 8, true}};
    for (const Case& k : cases) {
        Pair p(QIMR_PAF_NV21, k.w, k.h, k.ax);
        render(p.a, Scene(1), 0, 1.0, 0);
        render(p.b, Scene(1), k.ax, 1.2, 0);
        p.e.track();
        const auto before = p.b.bytes(), beforeA = p.a.bytes();
        EXPECT_EQ(p.run(20, 80), MERR_NONE);
        EXPECT_EQ(p.b.bytes(), before) << k.w << "x" << k.h;
        EXPECT_EQ(p.a.bytes(), beforeA);
        EXPECT_EQ(!p.e.progress.empty(), k.reported) << k.w << "x" << k.h << " " << k.ax;
        EXPECT_EQ(p.c.pu16SeamPath, nullptr);
    }
}

TEST(DeghostRun, GreyIsRefusedBeforeAnyReport) {
    Pair p(QIMR_PAF_GRAY, 64, 40, 20);
    p.e.track();
    EXPECT_EQ(p.run(20, 80), MERR_UNSUPPORTED_FORMAT);
    EXPECT_TRUE(p.e.progress.empty());
}

TEST(DeghostRun, ProgressPoints) {
    for (int32_t range : {0, 1}) {
        Pair p(QIMR_PAF_NV21, 160, 64, 64);
        render(p.a, Scene(2), 0, 1.0, 0);
        render(p.b, Scene(2), 64, 1.1, 0);
        p.e.track();
        const int32_t start = range ? 20 : 0, end = range ? 80 : 100;
        ASSERT_EQ(p.run(start, end), MERR_NONE);
        ASSERT_FALSE(p.e.progress.empty());
        for (int32_t v : p.e.progress) {
            EXPECT_NE(v, 0);
            EXPECT_NE(v, 100);
            EXPECT_GE(v, start);
            EXPECT_LE(v, end);
        }
        if (range) {
            EXPECT_EQ(p.e.progress.front(), 20);
            EXPECT_EQ(p.e.progress.back(), 80);
            EXPECT_EQ(p.e.progress[1], 23);  // halfway to mid
            EXPECT_EQ(p.e.progress[2], 26);  // mid: the seam stage ends
            EXPECT_TRUE(std::is_sorted(p.e.progress.begin(), p.e.progress.end()));
        }
    }
}

TEST(DeghostRun, CallbackAnswerAbortsWithImagesUnchanged) {
    Pair p(QIMR_PAF_NV21, 160, 64, 64);
    render(p.a, Scene(3), 0, 1.0, 0);
    render(p.b, Scene(3), 64, 1.1, 0);
    p.e.track();
    p.e.answer = 5;
    p.e.answerAt = 0;
    const auto a = p.a.bytes(), b = p.b.bytes();
    EXPECT_EQ(p.run(20, 80), 5);
    EXPECT_EQ(p.a.bytes(), a);
    EXPECT_EQ(p.b.bytes(), b);
    EXPECT_EQ(p.c.pu16SeamPath, nullptr);
    // An answer in the middle of the blend also comes back, with everything freed.
    Pair q(QIMR_PAF_NV21, 160, 64, 64);
    render(q.a, Scene(3), 0, 1.0, 0);
    render(q.b, Scene(3), 64, 1.1, 0);
    q.e.track();
    q.e.answer = 7;
    q.e.answerAt = 6;
    EXPECT_EQ(q.run(20, 80), 7);
    EXPECT_EQ(q.c.pu16SeamPath, nullptr);
    EXPECT_EQ(q.c.ppi32Weights, nullptr);
}

TEST(DeghostRun, LinearVariantLeavesBothImages) {
    Pair p(QIMR_PAF_I420, 160, 64, 64);
    render(p.a, Scene(4), 0, 1.0, 0);
    render(p.b, Scene(4), 64, 1.2, 0);
    const auto a = p.a.bytes(), b = p.b.bytes();
    EXPECT_EQ(p.run(0, 100, DBMDeghostBlendRun_Linear), MERR_NONE);
    EXPECT_EQ(p.a.bytes(), a);
    EXPECT_EQ(p.b.bytes(), b);
}

TEST(DeghostRun, VariantsBlendTheOverlap) {
    for (auto fn : {YRN_DBMDeghostBlendRun_MiddlePath, DBMDeghostBlendRun_Wider}) {
        Pair p(QIMR_PAF_NV12, 400, 64, 100);
        render(p.a, Scene(5), 0, 1.0, 0);
        render(p.b, Scene(5), 100, 1.2, 0);
        const auto b = p.b.bytes();
        EXPECT_EQ(p.run(0, 100, fn), MERR_NONE);
        EXPECT_NE(p.b.bytes(), b);
    }
}

// Seam stage and blend as the run performs them, keeping the path for inspection.
void blend_keeping_path(Pair& p) {
    YRN_DBMCreateDeghostBlend_Face(&p.c, &p.e.ctx, &p.a.im, &p.ma.m, &p.b.im, &p.mb.m, 0, nullptr, nullptr, nullptr,
                                   1, 2);
    p.c.bHorzSweep = 1;
    p.c.i32MapWidth = p.overlap.right - p.overlap.left;
    p.c.i32MapHeight = p.overlap.bottom - p.overlap.top;
    p.c.rcOverlapA = p.overlap;
    p.c.rcOverlapB = QimrRect{0, 0, p.c.i32MapWidth, p.c.i32MapHeight};
    ASSERT_EQ(DBMPrepareSeam(&p.c, 0, 0, kDbmSeamMain), MERR_NONE);
    ASSERT_NE(p.c.pu16SeamPath, nullptr);
    ASSERT_EQ(DBMBlendPyramids(&p.c, 0, 100), MERR_NONE);
}

// The step across the seam: per seam row the central difference at the seam column, less the
// scene's own, averaged over the rows, against what a plain cut at the same seam leaves.
TEST(DeghostBehaviour, GainsAndMisregistrationLeaveNoStep) {
    const int32_t w = 320, h = 240, ax = 200;
    Pair p(QIMR_PAF_NV21, w, h, ax);
    const Scene sc = Scene::photograph(ax + w, h);
    render(p.a, sc, 0, 0.9, 0);
    render(p.b, sc, ax, 1.1, 1.5);
    Picture cut(QIMR_PAF_NV21, w, h);
    cut.planes[0] = p.b.planes[0];
    blend_keeping_path(p);
    const int32_t first = dbm_path_first(p.c.pu16SeamPath), last = dbm_path_last(p.c.pu16SeamPath);
    ASSERT_GE(last - first, 32);
    double step = 0, cutStep = 0;
    for (int32_t y = first; y <= last; ++y) {
        const int32_t s = col(&p.c, y);
        ASSERT_GE(s, 1);
        ASSERT_LT(s, w - ax - 1);
        const double scene = (sc.at(ax + s + 1, y) - sc.at(ax + s - 1, y)) / 2;
        step += (double(p.b.y(s + 1, y)) - double(p.b.y(s - 1, y))) / 2 - scene;
        cutStep += (double(cut.y(s + 1, y)) - double(p.a.y(ax + s - 1, y))) / 2 - scene;
    }
    step /= last - first + 1;
    cutStep /= last - first + 1;
    dbm_free_seam(&p.c);
    double overall = 0;  // the two pictures' mean difference over the overlap
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w - ax; ++x) overall += double(cut.y(x, y)) - double(p.a.y(x + ax, y));
    overall /= double(h) * (w - ax);
    EXPECT_GT(overall, 8.0);
    EXPECT_GT(std::fabs(cutStep), 4 * std::fabs(step)) << cutStep << " " << step;
    EXPECT_LT(std::fabs(step), 2.0);
}

TEST(DeghostBehaviour, EqualPicturesComeBackWithinOne) {
    const int32_t w = 320, h = 120, ax = 200;
    Pair p(QIMR_PAF_I420, w, h, ax);
    const Scene sc = Scene::photograph(ax + w, h);
    render(p.a, sc, 0, 1.0, 0);
    render(p.b, sc, ax, 1.0, 0);
    // Chroma planes of the same panorama position agree too.
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x)
            for (int pl = 1; pl < 3; ++pl) {
                p.a.planes[pl][size_t(y) * p.a.im.pi32Pitch[pl] + x] = uint8_t(100 + ((x + pl) % 7) * 3);
                if (x >= ax / 2)
                    p.b.planes[pl][size_t(y) * p.b.im.pi32Pitch[pl] + x - ax / 2] = uint8_t(100 + ((x + pl) % 7) * 3);
            }
    const std::vector<uint8_t> before = p.b.bytes();
    ASSERT_EQ(p.run(), MERR_NONE);
    ASSERT_NE(p.c.i32HalfWidth, 0);
    const std::vector<uint8_t> after = p.b.bytes();
    for (size_t i = 0; i < before.size(); ++i) ASSERT_LE(std::abs(int(after[i]) - int(before[i])), 1) << i;
}

TEST(DeghostBehaviour, NothingChangesOutsideTheOverlapOrWhereNeitherMaskIsSet) {
    const int32_t w = 320, h = 120, ax = 200;
    Pair p(QIMR_PAF_NV21, w, h, ax);
    const Scene sc = Scene::photograph(ax + w, h);
    render(p.a, sc, 0, 0.9, 0);
    render(p.b, sc, ax, 1.1, 1.5);
    // B's mask clear in a block on B's own side, A's mask clear in a block on A's side.
    for (int32_t y = 30; y < 50; ++y)
        for (int32_t x = 100; x < 120; ++x) p.mb.set(x, y, false);
    for (int32_t y = 70; y < 90; ++y)
        for (int32_t x = 205; x < 215; ++x) p.ma.set(x, y, false);
    const Picture& b = p.b;
    const std::vector<uint8_t> lumaBefore = b.planes[0], chromaBefore = b.planes[1];
    std::vector<uint8_t> maskBefore = p.mb.bits;
    ASSERT_EQ(p.run(), MERR_NONE);
    ASSERT_NE(p.c.i32HalfWidth, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const bool inOverlap = x + ax < w;
            const bool maskWasClear = !((maskBefore[size_t(y) * p.mb.m.i32Pitch + x / 8] >> (x & 7)) & 1);
            if (!inOverlap) {
                ASSERT_EQ(b.planes[0][i], lumaBefore[i]) << x << "," << y;
                continue;
            }
            if (maskWasClear && b.planes[0][i] != lumaBefore[i]) {
                // Only the far-side copy writes there: A's pixel, and B's mask now set.
                ASSERT_EQ(b.planes[0][i], p.a.y(x + ax, y)) << x << "," << y;
                ASSERT_TRUE(p.mb.get(x, y));
            }
        }
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = (w - ax) + 1; x < w; ++x)
            ASSERT_EQ(b.planes[1][size_t(y) * b.im.pi32Pitch[1] + x], chromaBefore[size_t(y) * b.im.pi32Pitch[1] + x]);
}

// A bright block moved down by 10 rows between the two frames: the seam cannot cross it in its
// agreeing middle, so the block comes out once, whole, from one of the frames and without a ghost.
TEST(DeghostBehaviour, MovedBlockAppearsOnce) {
    const int32_t w = 320, h = 160, ax = 160;
    Pair p(QIMR_PAF_NV21, w, h, ax);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            p.a.y(x, y) = uint8_t(60 + (x * 7 + y * 3) % 9);
            if (x >= ax) p.b.y(x - ax, y) = p.a.y(x, y);
            else p.b.y(x, y) = uint8_t(60 + ((x + ax) * 7 + y * 3) % 9);
        }
    const int32_t bx = 240, by = 60;  // panorama position of the block in A
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            p.a.y(bx + x, by + y) = 250;
            p.b.y(bx - ax + x, by + 10 + y) = 250;
        }
    ASSERT_EQ(p.run(), MERR_NONE);
    ASSERT_NE(p.c.i32HalfWidth, 0);
    int32_t bright = 0, ghost = 0, top = h, bottom = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w - ax; ++x) {
            const uint8_t v = p.b.y(x, y);
            if (v > 200) {
                ++bright;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            } else if (v > 100) {
                ++ghost;
            }
        }
    EXPECT_GE(bright, 240 - 24);
    EXPECT_LE(bright, 240 + 24);
    EXPECT_LE(ghost, 40);
    EXPECT_LE(bottom - top + 1, 22);
    // The seam passes beside the block, not through it.
    const QimrRect s = p.c.rcSeam;
    EXPECT_TRUE(s.right < bx || s.left >= bx + 12) << s.left << ".." << s.right;
}

// Two faces side by side with a narrow gap: the seam passes through the corridor between them.
TEST(DeghostBehaviour, FaceIsNotCutWhenACorridorExists) {
    const int32_t w = 300, h = 100, ax = 200;  // overlap 100 wide: m = 7
    Pair p(QIMR_PAF_NV21, w, h, ax);
    Scene sc(24);
    render(p.a, sc, 0, 0.9, 0);
    render(p.b, sc, ax, 1.1, 0.5);
    std::vector<HVX_FaceRect> rects = {{ax + 5, 20, ax + 45, 60}, {ax + 55, 20, ax + 95, 60}};
    std::vector<int32_t> orient = {1, 1};
    HVX_FaceResult faces{rects.data(), 2, orient.data()};
    YRN_DBMCreateDeghostBlend_Face(&p.c, &p.e.ctx, &p.a.im, &p.ma.m, &p.b.im, &p.mb.m, 0, &faces, nullptr,
                                   nullptr, 1, 2);
    p.c.bHorzSweep = 1;
    p.c.i32MapWidth = w - ax;
    p.c.i32MapHeight = h;
    p.c.rcOverlapA = QimrRect{ax, 0, w, h};
    p.c.rcOverlapB = QimrRect{0, 0, w - ax, h};
    ASSERT_EQ(DBMPrepareSeam(&p.c, 0, 0, kDbmSeamMain), MERR_NONE);
    ASSERT_NE(p.c.pu16SeamPath, nullptr);
    EXPECT_EQ(p.c.bUseFaces, 1);
    for (int32_t y = 20; y < 60; ++y) {
        const int32_t s = col(&p.c, y);
        for (const auto& r : rects) {  // never inside a face's ellipse
            const double cx = (r.left + r.right) / 2.0 - ax, cy = (r.top + r.bottom) / 2.0;
            const double a = (r.right - r.left) / 2.0, b = (r.bottom - r.top) / 2.0;
            EXPECT_GT((s - cx) * (s - cx) / (a * a) + (y - cy) * (y - cy) / (b * b), 1.0) << y << " " << s;
        }
        if (y >= 30 && y < 50) {  // where the faces are widest: through the corridor
            EXPECT_GE(s, 43) << y;
            EXPECT_LT(s, 57) << y;
        }
    }
    dbm_free_seam(&p.c);
}

}  // namespace
