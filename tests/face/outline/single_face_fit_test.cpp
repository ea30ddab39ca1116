// One face with one tracker: argument checks, the mechanics of the stages over synthetic models
// (bias moves, a descriptor-driven move, shift invariance, repeatability), the score test of the
// tracking mode, the refit mode, and the stand-in model's geometry over the four rotation codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/test_heap.h"
#include "tests/face/outline/outline_fixtures.h"

namespace {

using fot_test::all_zero;
using fot_test::face_picture;
using fot_test::Model;
using fot_test::noise_picture;
using fot_test::Picture;
using zvt::fot::kMeanShape;
using zvt::fot::kPoints;
using zvt::fot::kStageCols;

struct Tracker {
    FotTracker* t;
    explicit Tracker(const zvt::fot::FotModel& m) : t(zvt::fot::create_one(nullptr, m)) {}
    Tracker() : t(fot_create_one(nullptr)) {}
    ~Tracker() { fot_release_one(nullptr, &t); }
    Tracker(const Tracker&) = delete;
    int32_t fit(const FotInputImage& in, int32_t l, int32_t tp, int32_t w, int32_t h, int32_t code, int32_t mode,
                FotOutline& out) {
        return fot_tracking(nullptr, t, &in, l, tp, w, h, code, mode, &out);
    }
};

constexpr int kBias = kStageCols - 1;

// Random coefficients on every row and feature, so that the points follow the picture.
void randomise(Model& m, uint32_t seed, int range) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(-range, range);
    for (auto& c : m.stages) c = int16_t(d(gen));
}

TEST(FotTracking, NullArgumentsInOrderChangeNothing) {
    Tracker tr;
    Picture pic(100, 100);
    FotInputImage in = pic.input();
    FotOutline out{};
    tr.t->bTracked = 1;
    EXPECT_EQ(fot_tracking(nullptr, nullptr, nullptr, 0, 0, 50, 50, 1, 0, nullptr), FOT_ERR_NULL_TRACKER);
    EXPECT_EQ(fot_tracking(nullptr, tr.t, nullptr, 0, 0, 50, 50, 1, 0, nullptr), FOT_ERR_IMAGE);
    EXPECT_EQ(fot_tracking(nullptr, tr.t, &in, 0, 0, 50, 50, 1, 0, nullptr), FOT_ERR_NULL_OUTPUT);
    EXPECT_EQ(tr.t->bTracked, 1);
    (void)out;
}

TEST(FotTracking, SquareWithoutPixelsGivesTwoAndZeroPointsAndKeepsTheTracker) {
    Tracker tr;
    Picture pic(100, 100, 80);
    FotInputImage in = pic.input();
    FotOutline out;
    ASSERT_EQ(tr.fit(in, 20, 20, 50, 50, 1, FOT_MODE_FIT, out), FOT_OK);
    tr.t->bTracked = 1;
    tr.t->fAngle = 0.3f;
    std::vector<QimrPointF> shape(tr.t->pfShape, tr.t->pfShape + kPoints);
    for (int mode : {FOT_MODE_FIT, FOT_MODE_TRACK, 9}) {
        std::memset(&out, 0x5A, sizeof out);
        tr.t->bTracked = mode == FOT_MODE_TRACK ? 0 : 1;
        EXPECT_EQ(tr.fit(in, 20, 20, 0, 1, 1, mode, out), FOT_ERR_NULL_TRACKER) << mode;
        EXPECT_TRUE(all_zero(out));
        EXPECT_EQ(tr.t->bTracked, mode == FOT_MODE_TRACK ? 0 : 1);
        EXPECT_FLOAT_EQ(tr.t->fAngle, 0.3f);
        EXPECT_EQ(0, std::memcmp(shape.data(), tr.t->pfShape, sizeof(QimrPointF) * kPoints));
    }
}

TEST(FotStages, BiasOnlyStagesMoveTheLandmarkOncePerStage) {
    // -128 on the bias moves x of landmark 3 by +1 per stage that holds it; +64 moves y by -0.5.
    struct Case {
        int stages;
        float dx, dy;
    } cases[] = {{1, 1, -0.5f}, {2, 2, -1}, {4, 4, -2}};
    Picture pic(400, 400, 100);
    FotInputImage in = pic.input();
    for (const auto& c : cases) {
        Model m;
        for (int s = 0; s < c.stages; ++s) {
            m.coef(s, 0, kBias) = -128;
            m.coef(s, 1, kBias) = 64;
        }
        Tracker tr(m.model);
        FotOutline out;
        ASSERT_EQ(tr.fit(in, 100, 100, 125, 125, 1, FOT_MODE_FIT, out), FOT_OK);
        EXPECT_FLOAT_EQ(tr.t->pfShape[3].x, kMeanShape[6] + c.dx) << c.stages;
        EXPECT_FLOAT_EQ(tr.t->pfShape[3].y, kMeanShape[7] + c.dy) << c.stages;
        EXPECT_FLOAT_EQ(tr.t->pfShape[4].x, kMeanShape[8]);
        // At scale 1 the image point is the patch point plus the square's corner (67, 70).
        EXPECT_EQ(out.points[3].x, int(std::floor(kMeanShape[6] + c.dx)) + 67);
        EXPECT_EQ(out.points[3].y, int(std::floor(kMeanShape[7] + c.dy)) + 70);
    }
}

TEST(FotStages, ADescriptorElementMovesThePointAsTheDescriptorPredicts) {
    // A ramp of 2 per image pixel at scale 1: gradient (4, 0) over landmark 3's window (61..76 in
    // the patch), so its raw histogram is 45 * 4 * cell(r) * cell(c) in bins 7 and 0 of each cell,
    // with the cells' position-weight totals 28, 32, 32, 28.
    Picture pic(400, 400);
    const int left = 67, top = 70;  // the square for (100, 100, 125, 125), code 1
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            const int c = x - left - 40;
            pic.at(x, y) = uint8_t(c < 0 ? 0 : (c > 120 ? 240 : 2 * c));
        }
    const int cell[4] = {28, 32, 32, 28};
    int32_t desc[128] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) desc[(r * 4 + c) * 8 + 7] = desc[(r * 4 + c) * 8] = 45 * 4 * cell[r] * cell[c];
    norm_sift(desc, 128);
    const int e = (1 * 4 + 1) * 8;  // cell (1, 1), bin 0
    ASSERT_GT(desc[e], 0);

    Model m;
    m.coef(0, 0, e) = 100;  // x of landmark 3 from element e of its own descriptor
    Tracker tr(m.model);
    FotInputImage in = pic.input();
    FotOutline out;
    ASSERT_EQ(tr.fit(in, 100, 100, 125, 125, 1, FOT_MODE_FIT, out), FOT_OK);
    ASSERT_EQ(tr.t->i32Square[0], left);
    ASSERT_EQ(tr.t->i32Square[1], top);
    const float move = float(int64_t(100) * desc[e]) * 0x1p-27f;
    EXPECT_FLOAT_EQ(tr.t->pfShape[3].x, kMeanShape[6] - move);
    EXPECT_FLOAT_EQ(tr.t->pfShape[3].y, kMeanShape[7]);
}

TEST(FotStages, WholePixelShiftsShiftEveryPointAlike) {
    Model m;
    randomise(m, 11, 30);
    Tracker tr(m.model);
    Picture a = face_picture(640, 480, 300, 220, 60);
    FotInputImage ina = a.input();
    FotOutline oa;
    ASSERT_EQ(tr.fit(ina, 245, 160, 110, 120, 1, FOT_MODE_FIT, oa), FOT_OK);
    struct Shift {
        int dx, dy, code;
    } shifts[] = {{7, -5, 1}, {-13, 22, 1}, {1, 1, 1}, {9, 4, 3}};
    for (const auto& s : shifts) {
        Picture b = face_picture(640, 480, 300 + s.dx, 220 + s.dy, 60);
        FotInputImage inb = b.input();
        FotOutline o0, o1;
        ASSERT_EQ(tr.fit(ina, 245, 160, 110, 120, s.code, FOT_MODE_FIT, o0), FOT_OK);
        ASSERT_EQ(tr.fit(inb, 245 + s.dx, 160 + s.dy, 110, 120, s.code, FOT_MODE_FIT, o1), FOT_OK);
        for (int i = 0; i < kPoints; ++i) {
            EXPECT_EQ(o1.points[i].x, o0.points[i].x + s.dx) << i;
            EXPECT_EQ(o1.points[i].y, o0.points[i].y + s.dy) << i;
        }
    }
    // The random model does follow the picture: the points are not the mean shape's.
    int moved = 0;
    for (int i = 3; i < kPoints; ++i) moved += std::fabs(tr.t->pfShape[i].x - kMeanShape[2 * i]) > 0.5f;
    EXPECT_GT(moved, 5);
}

TEST(FotModes, FitIsRepeatableAndRefitNeedsStartPoints) {
    Model m;
    randomise(m, 5, 30);
    Tracker tr(m.model);
    Picture pic = face_picture(400, 400, 200, 200, 60);
    FotInputImage in = pic.input();
    FotOutline first, again, refit;
    ASSERT_EQ(tr.fit(in, 145, 140, 110, 120, 1, FOT_MODE_FIT, first), FOT_OK);
    refit = first;
    ASSERT_EQ(tr.fit(in, 0, 0, 10, 10, 1, FOT_MODE_REFIT, refit), FOT_OK);
    EXPECT_EQ(tr.t->bTracked, 1);
    ASSERT_EQ(tr.fit(in, 145, 140, 110, 120, 1, FOT_MODE_FIT, again), FOT_OK);
    EXPECT_EQ(0, std::memcmp(&first, &again, sizeof first));
    EXPECT_EQ(tr.t->bTracked, 0);
    // Code 7 is fitted as code 1.
    ASSERT_EQ(tr.fit(in, 145, 140, 110, 120, 7, FOT_MODE_FIT, again), FOT_OK);
    EXPECT_EQ(0, std::memcmp(&first, &again, sizeof first));

    FotOutline zero{}, untouched{};
    EXPECT_EQ(tr.fit(in, 145, 140, 110, 120, 1, FOT_MODE_REFIT, zero), FOT_ERR_NO_START_POINTS);
    EXPECT_EQ(0, std::memcmp(&zero, &untouched, sizeof zero));

    // Mode 2 uses code 1 whatever the caller passes.
    FotOutline a = first, b = first;
    ASSERT_EQ(tr.fit(in, 145, 140, 110, 120, 1, FOT_MODE_REFIT, a), FOT_OK);
    ASSERT_EQ(tr.fit(in, 145, 140, 110, 120, 3, FOT_MODE_REFIT, b), FOT_OK);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(FotModes, ScoreAboveFourTenthsKeepsTracking) {
    Picture pic = noise_picture(400, 400, 3);
    FotInputImage in = pic.input();
    Model good;
    good.score.assign(good.score.size(), 20000);
    Tracker tr(good.model);
    FotOutline out;
    ASSERT_EQ(tr.fit(in, 140, 140, 110, 110, 1, FOT_MODE_TRACK, out), FOT_OK);
    EXPECT_EQ(tr.t->bTracked, 1);
    EXPECT_GT(tr.t->fScore, 0.4f);
    EXPECT_FALSE(all_zero(out));
    // Following: the rectangle argument is not read.
    FotOutline next;
    ASSERT_EQ(tr.fit(in, 0, 0, 3, 3, 1, FOT_MODE_TRACK, next), FOT_OK);
    EXPECT_EQ(tr.t->bTracked, 1);
    for (int i = 0; i < kPoints; ++i) {
        EXPECT_NEAR(next.points[i].x, out.points[i].x, 3) << i;
        EXPECT_NEAR(next.points[i].y, out.points[i].y, 3) << i;
    }

    Model bad;
    bad.score.assign(bad.score.size(), -20000);
    Tracker lost(bad.model);
    std::memset(&out, 0x11, sizeof out);
    EXPECT_EQ(lost.fit(in, 140, 140, 110, 110, 1, FOT_MODE_TRACK, out), FOT_ERR_TRACK_LOST);
    EXPECT_TRUE(all_zero(out));
    EXPECT_EQ(lost.t->bTracked, 0);

    // The built-in model scores 0: the tracking mode always loses the face.
    Tracker standIn;
    EXPECT_EQ(standIn.fit(in, 140, 140, 110, 110, 1, FOT_MODE_TRACK, out), FOT_ERR_TRACK_LOST);
    EXPECT_TRUE(all_zero(out));
}

TEST(FotModes, ShapeOf25PixelsWhileFollowingIsLost) {
    // A 31-pixel face gives a 49-pixel square, in which the mean shape is about 25 pixels wide.
    Picture pic = noise_picture(200, 200, 8);
    FotInputImage in = pic.input();
    Model good;
    good.score.assign(good.score.size(), 20000);
    Tracker tr(good.model);
    FotOutline out;
    ASSERT_EQ(tr.fit(in, 80, 80, 31, 31, 1, FOT_MODE_TRACK, out), FOT_OK);
    ASSERT_EQ(tr.t->bTracked, 1);
    int32_t box[4];
    get_shape_bound(reinterpret_cast<const float*>(tr.t->pfImageShape), kPoints, box);
    EXPECT_LE(box[2], 29);
    EXPECT_EQ(tr.fit(in, 80, 80, 31, 31, 1, FOT_MODE_TRACK, out), FOT_ERR_TRACK_LOST);
    EXPECT_FLOAT_EQ(tr.t->fScore, 0.2f);
    EXPECT_TRUE(all_zero(out));
}

// A point of the upright picture (W x H) in the picture turned for each rotation code.
QimrPoint turned(QimrPoint p, int code, int W, int H) {
    switch (code) {
        case 2: return {p.y, W - 1 - p.x};  // turned counter-clockwise: the face's top to the left
        case 3: return {H - 1 - p.y, p.x};  // clockwise: the top to the right
        case 4: return {W - 1 - p.x, H - 1 - p.y};
        default: return p;
    }
}

TEST(FotStandIn, MeanShapeInTheSquareOfTheRectangle) {
    Tracker tr;
    Picture pic(640, 480, 128);
    FotInputImage in = pic.input();
    FotOutline out;
    ASSERT_EQ(tr.fit(in, 300, 200, 100, 100, 1, FOT_MODE_FIT, out), FOT_OK);
    // Square (274, 176, 160): scale 1.25. The chin and the outer eye corners of the mean shape.
    for (int i : {1, 3, 15}) {
        EXPECT_EQ(out.points[i].x, int(std::floor(kMeanShape[2 * i] / 1.25f + 274))) << i;
        EXPECT_EQ(out.points[i].y, int(std::floor(kMeanShape[2 * i + 1] / 1.25f + 176))) << i;
    }
    // The cheeks: predicted back onto the mean cheeks, then 4 patch pixels inwards.
    EXPECT_NEAR(out.points[0].x, (kMeanShape[0] + 4) / 1.25f + 274, 1.0);
    EXPECT_NEAR(out.points[2].x, (kMeanShape[4] - 4) / 1.25f + 274, 1.0);

    // The refit keeps the points, up to the mean shape's 1.2-degree eye tilt.
    FotOutline refit = out;
    ASSERT_EQ(tr.fit(in, 0, 0, 0, 0, 1, FOT_MODE_REFIT, refit), FOT_OK);
    for (int i = 0; i < kPoints; ++i) {
        EXPECT_NEAR(refit.points[i].x, out.points[i].x, 2) << i;
        EXPECT_NEAR(refit.points[i].y, out.points[i].y, 2) << i;
    }
}

TEST(FotStandIn, TurnedPicturesGiveTheTurnedUprightPoints) {
    const int W = 640, H = 480;
    const int l = 250, t = 150, w = 100, h = 100;
    Tracker tr;
    Picture up(W, H, 128);
    FotInputImage inUp = up.input();
    FotOutline ref;
    ASSERT_EQ(tr.fit(inUp, l, t, w, h, 1, FOT_MODE_FIT, ref), FOT_OK);
    const int32_t upLeft = tr.t->i32Square[0], upTop = tr.t->i32Square[1];
    // Each code places its square by its own margins, always on the image's left and top: seen
    // upright, codes 2 and 4 put the margin o on the face's right side instead of its left (the
    // square sits 8 pixels further left), codes 3 and 4 put 1.1 o on the chin side instead of
    // 0.9 o on the forehead side (7 pixels further up). The stand-in's points, the mean shape in
    // the square, move with it.
    const int expectDx[5] = {0, 0, -8, 0, -8}, expectDy[5] = {0, 0, 0, -7, -7};
    for (int code = 2; code <= 4; ++code) {
        const bool swap = code != 4;
        Picture pic(swap ? H : W, swap ? W : H, 128);
        FotInputImage in = pic.input();
        const QimrPoint a = turned({l, t}, code, W, H), b = turned({l + w - 1, t + h - 1}, code, W, H);
        const int rl = std::min(a.x, b.x), rt = std::min(a.y, b.y);
        FotOutline out;
        ASSERT_EQ(tr.fit(in, rl, rt, swap ? h : w, swap ? w : h, code, FOT_MODE_FIT, out), FOT_OK) << code;
        const int32_t L = tr.t->i32Square[0], T = tr.t->i32Square[1], S = tr.t->i32Square[2];
        // The square's upright origin: pixel edges turn as x' = y, y' = W - x for code 2, and so on.
        const int ox = code == 2 ? W - T - S : (code == 3 ? T : W - L - S);
        const int oy = code == 2 ? L : H - (code == 3 ? L : T) - S;
        const int dx = ox - upLeft, dy = oy - upTop;
        EXPECT_EQ(dx, expectDx[code]) << code;
        EXPECT_EQ(dy, expectDy[code]) << code;
        for (int i = 0; i < kPoints; ++i) {
            const QimrPoint want = turned({ref.points[i].x + dx, ref.points[i].y + dy}, code, W, H);
            EXPECT_NEAR(out.points[i].x, want.x, 1) << "code " << code << " landmark " << i;
            EXPECT_NEAR(out.points[i].y, want.y, 1) << "code " << code << " landmark " << i;
        }
    }
}

}  // namespace
