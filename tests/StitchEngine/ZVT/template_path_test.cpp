// Template path: the grid corner detector, the 8x8 template search and its acceptance edges, the
// default triplets, and the level runs on photo frames with a known shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/drml_context.h"
#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "support/photo_sweep.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

struct Grey {
    std::vector<uint8_t> px;
    QimrImage img{};
    Grey(int w, int h, uint8_t fill = 0) : px(size_t(w) * h, fill) {
        img.u32PixelFormat = QIMR_PAF_GRAY;
        img.i32Width = w;
        img.i32Height = h;
        img.pi32Pitch[0] = w;
        img.ppu8Plane[0] = px.data();
    }
    uint8_t& at(int x, int y) { return px[size_t(y) * img.i32Width + x]; }
};

// A textured 8x8 template of mean near 100 whose sum + 32 is not a multiple of 64 minus one.
void make_template(uint8_t t[64]) {
    std::mt19937 rng(3);
    for (int i = 0; i < 64; ++i) t[i] = uint8_t(70 + rng() % 60);
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += t[i];
    while ((sum + 32) % 64 < 5) {
        ++t[0];
        ++sum;
    }
}

void paste(Grey& g, int x0, int y0, const uint8_t t[64], const int delta[64] = nullptr) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) g.at(x0 + x, y0 + y) = uint8_t(t[y * 8 + x] + (delta ? delta[y * 8 + x] : 0));
}

TEST(TemplateSearch, NarrowRectFlatTemplateAndCostBound) {
    uint8_t t[64];
    make_template(t);
    Grey g(40, 30, 0);
    paste(g, 10, 10, t);
    QimrPoint p = {13, 13};
    const QimrRect seven = {10, 10, 17, 18};
    EXPECT_EQ(YRN_TMMTemplateMatchRun(&p, &g.img, t, &seven, nullptr), 0.0);
    EXPECT_EQ(p.x, 13);
    uint8_t flat[64];
    std::memset(flat, 90, sizeof flat);
    const QimrRect one = {10, 10, 18, 18};
    EXPECT_EQ(YRN_TMMTemplateMatchRun(&p, &g.img, flat, &one, nullptr), -1.0);

    double v = 0;
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += t[i];
    const int mt = (sum + 32) >> 6;
    for (int i = 0; i < 64; ++i) v += double(t[i] - mt) * (t[i] - mt);
    const double sd = std::sqrt(v / 64);
    // One window whose cost is exactly 2880 (kept) or 2881 (rejected), the mean unchanged.
    int delta[64];
    for (int i = 0; i < 64; ++i) delta[i] = i % 2 ? 45 : -45;
    paste(g, 10, 10, t, delta);
    p = {14, 14};  // the nearest-candidate search starts at a distance of the window count (1)
    EXPECT_DOUBLE_EQ(YRN_TMMTemplateMatchRun(&p, &g.img, t, &one, nullptr), sd);
    EXPECT_EQ(p.x, 14);
    EXPECT_EQ(p.y, 14);
    delta[0] = -46;
    paste(g, 10, 10, t, delta);
    EXPECT_EQ(YRN_TMMTemplateMatchRun(&p, &g.img, t, &one, nullptr), -1.0);
    // A perfect match wins though it does not set the bound.
    paste(g, 10, 10, t);
    p = {14, 14};
    EXPECT_DOUBLE_EQ(YRN_TMMTemplateMatchRun(&p, &g.img, t, &one, nullptr), sd);
    EXPECT_EQ(p.x, 14);
}

TEST(TemplateSearch, EqualDistanceFirstInRasterOrderWins) {
    uint8_t t[64];
    make_template(t);
    Grey g(60, 30, 0);
    std::mt19937 rng(9);
    for (uint8_t& q : g.px) q = uint8_t(rng() % 256);
    paste(g, 10, 10, t);
    paste(g, 30, 10, t);
    QimrPoint p = {24, 14};  // 10 from both reported points (14, 14) and (34, 14)
    const QimrRect r = {0, 0, 60, 30};
    EXPECT_GT(YRN_TMMTemplateMatchRun(&p, &g.img, t, &r, nullptr), 8.0);
    EXPECT_EQ(p.x, 14);
    EXPECT_EQ(p.y, 14);
    // A rect reaching past the image is clipped, not read past.
    const QimrRect past = {-20, -5, 500, 400};
    p = {36, 14};
    EXPECT_GT(YRN_TMMTemplateMatchRun(&p, &g.img, t, &past, nullptr), 8.0);
    EXPECT_EQ(p.x, 34);
}

// Bright squares on black, their top-left corners 12 pixels apart, brightness by index.
Grey squares(int count, bool distinct) {
    Grey g(140, 140, 0);
    for (int k = 0; k < count; ++k) {
        const int x0 = 6 + 12 * (k % 11), y0 = 6 + 12 * (k / 11);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) g.at(x0 + x, y0 + y) = uint8_t(distinct ? 60 + 6 * k : 200);
    }
    return g;
}

TEST(CornerDetect, SizesOrderSpacingAndClipping) {
    Grey g(30, 30, 0);
    for (int y = 5; y < 30; ++y)
        for (int x = 6; x < 30; ++x) g.at(x, y) = 180;  // one corner near (6, 5)
    QimrPoint out[100];
    const QimrRect r88 = {2, 2, 10, 10}, r98 = {2, 2, 11, 10};
    EXPECT_EQ(YRN_CDMCornerDetectRun(out, &g.img, &r88, 20, nullptr), 0);
    EXPECT_GE(YRN_CDMCornerDetectRun(out, &g.img, &r98, 20, nullptr), 1);
    EXPECT_LE(std::abs(out[0].x - 6) + std::abs(out[0].y - 5), 2);
    // The brightest square's corners come first; at most the maximum; spaced apart.
    Grey d = squares(12, true);
    const QimrRect all = {0, 0, 140, 140};
    const int n = YRN_CDMCornerDetectRun(out, &d.img, &all, 6, nullptr);
    EXPECT_EQ(n, 6);
    const int bx = 6 + 12 * (11 % 11), by = 6 + 12 * (11 / 11);
    EXPECT_LE(std::abs(out[0].x - bx) + std::abs(out[0].y - by), 12);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            EXPECT_TRUE(std::abs(out[i].x - out[j].x) > 7 || std::abs(out[i].y - out[j].y) > 7);
    // Equal squares: equal cornerness is kept or dropped together, so all 40 squares' corners
    // survive the cut of 80 candidates.
    Grey e = squares(40, false);
    EXPECT_GE(YRN_CDMCornerDetectRun(out, &e.img, &all, 100, nullptr), 40);
    // A rect past the image is clipped; one outside it finds nothing.
    const QimrRect past = {-50, -50, 400, 400};
    EXPECT_EQ(YRN_CDMCornerDetectRun(out, &d.img, &past, 6, nullptr), 6);
    const QimrRect outside = {200, 200, 300, 300};
    EXPECT_EQ(YRN_CDMCornerDetectRun(out, &d.img, &outside, 5, nullptr), 0);
}

TEST(DefaultTriplets, PointsByDirection) {
    MatchPointList l{};
    const QimrRect r = {10, 20, 40, 50};
    const QimrPoint shift = {5, -3};
    RMMDefaultTriplet(&l, &r, 1, &shift);
    ASSERT_EQ(l.i32Count, 3);
    const MatchPoint e1[3] = {{25, 27, 20, 30}, {35, 32, 30, 35}, {25, 37, 20, 40}};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(&l.aPoints[k], &e1[k], sizeof(MatchPoint)), 0) << k;
    RMMDefaultTriplet(&l, &r, 0, &shift);
    const MatchPoint e0[3] = {{25, 27, 20, 30}, {30, 37, 25, 40}, {35, 27, 30, 30}};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(&l.aPoints[k], &e0[k], sizeof(MatchPoint)), 0) << k;
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    RMMRotatedDefaultTriplet(&l, &r, 0, &I, 50, 40, 50, 40, 300);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(l.aPoints[k].xA, l.aPoints[k].xB);
        EXPECT_EQ(l.aPoints[k].yA, l.aPoints[k].yB);
    }
}

// Two captures of photo frames at one level, B turned by yaw degrees from A.
struct Pair {
    PhotoSweep sweep;
    int level;
    std::unique_ptr<DRML_Context> ctx = std::make_unique<DRML_Context>();
    std::vector<DRML_FrameRecord> recs = std::vector<DRML_FrameRecord>(2);
    std::vector<DRML_FrameInfo> infos = std::vector<DRML_FrameInfo>(DRML_MAX_CAPTURES);
    std::vector<uint8_t> pa, pb;
    QimrImage ia{}, ib{};
    QimrImage* pyrA[4] = {};
    QimrImage* pyrB[4] = {};
    Rotation ra, rb;
    Pair(double yaw, int lvl) : level(lvl) {
        ra = Pose{0, 0, 0}.rotation();
        rb = Pose{yaw, 0.3, 0}.rotation();
        pa = sweep.render_luma(ra, level);
        pb = sweep.render_luma(rb, level);
        const int w = sweep.options().width >> level, h = sweep.options().height >> level;
        for (auto [img, px] : {std::pair{&ia, &pa}, std::pair{&ib, &pb}}) {
            img->u32PixelFormat = QIMR_PAF_GRAY;
            img->i32Width = w;
            img->i32Height = h;
            img->pi32Pitch[0] = w;
            img->ppu8Plane[0] = px->data();
        }
        pyrA[level] = &ia;
        pyrB[level] = &ib;
        recs[0].pPyramid = pyrA;
        recs[1].pPyramid = pyrB;
        for (auto& r : recs)
            for (int32_t& l : r.ai32LinkIds) l = -1;
        ctx->pRecords = recs.data();
        ctx->pFrameInfos = infos.data();
        ctx->fFocalLength = sweep.focal();
        ctx->i32Width = ctx->i32SecondWidth = sweep.options().width;
        std::memcpy(infos[0].mInputRotation.m, ra.m, sizeof ra.m);
        std::memcpy(infos[1].mInputRotation.m, rb.m, sizeof rb.m);
        const Rotation rel = relative_rotation(ra, rb);
        std::memcpy(recs[1].amRelativeRotation[0].m, rel.m, sizeof rel.m);
    }
    // Full-size shift of B's centre in A.
    int32_t true_dx() const {
        double xa, ya;
        const double c = ((sweep.options().width >> level) - 1) / 2.0, cy = ((sweep.options().height >> level) - 1) / 2.0;
        sweep.map_point(ra, rb, c, cy, level, &xa, &ya);
        return int32_t(std::lround((xa - c) * (1 << level)));
    }
    // Share of B's list within 1 level pixel of where the true rotation puts it. RANSAC's bound of
    // 64 squared pixels can keep a match up to 8 pixels off.
    double share_within_1px(const MatchPointList& l) const {
        int good = 0;
        for (int i = 0; i < l.i32Count; ++i) {
            double xa, ya;
            sweep.map_point(ra, rb, l.aPoints[i].xB, l.aPoints[i].yB, level, &xa, &ya);
            good += std::hypot(xa - l.aPoints[i].xA, ya - l.aPoints[i].yA) <= 1.0;
        }
        return l.i32Count ? double(good) / l.i32Count : 0.0;
    }
    double worst_error(const MatchPointList& l) const {
        double worst = 0;
        for (int i = 0; i < l.i32Count; ++i) {
            double xa, ya;
            sweep.map_point(ra, rb, l.aPoints[i].xB, l.aPoints[i].yB, level, &xa, &ya);
            worst = std::max(worst, std::hypot(xa - l.aPoints[i].xA, ya - l.aPoints[i].yA));
        }
        return worst;
    }
};

TEST(TemplateRuns, RansacRunFindsTheTrueShiftOnPhotoFrames) {
    Pair p(6, 2);
    ASSERT_TRUE(p.sweep.ok()) << p.sweep.error();
    const int32_t dx = p.true_dx();
    RMMSetOverlapRects(&p.recs[1], dx, 0, 1280, 720, 1280, 720, 1);
    int32_t found = -1;
    EXPECT_EQ(RMMTemplateMatchRansac(0, 1, 2, 1, nullptr, p.ctx.get(), &found), 0);
    EXPECT_EQ(found, 1);
    const MatchPointList& l = p.recs[1].aMatchLists[0];
    EXPECT_GE(l.i32Count, 3);
    EXPECT_GE(p.share_within_1px(l), 0.9);
    EXPECT_LE(p.worst_error(l), 8.0);
    EXPECT_EQ(p.recs[1].ai32FrameSize[0], 1280);
    EXPECT_EQ(p.recs[1].ai32FrameSize[3], 720);
}

TEST(TemplateRuns, CoarseAndByOffsetRunsOnPhotoFrames) {
    for (bool byOffset : {false, true}) {
        Pair p(6, 2);
        ASSERT_TRUE(p.sweep.ok());
        const int32_t dx = p.true_dx();
        // Positions that predict the shift: select flag 0, (A - B) * width / second width.
        p.infos[0].ai32Position[0] = dx;
        p.infos[1].ai32Position[0] = 0;
        EXPECT_EQ((byOffset ? RMMTemplateMatchByOffset : RMMTemplateMatchCoarse)(0, 1, 2, 1, nullptr, p.ctx.get()), 0);
        const MatchPointList& l = p.recs[1].aMatchLists[0];
        EXPECT_GE(l.i32Count, 3) << byOffset;
        EXPECT_GE(p.share_within_1px(l), 0.9) << byOffset;
    }
}

TEST(TemplateRuns, OverlapOfTwelveGivesTheDefaultTriplet) {
    struct Case {
        int32_t shift;  // full size at level 1
        bool searched;
    };
    for (const Case& c : {Case{1280 - 24, false}, Case{1280 - 26, true}}) {
        Pair p(0, 1);
        ASSERT_TRUE(p.sweep.ok());
        p.infos[0].ai32Position[0] = c.shift;
        EXPECT_EQ(RMMTemplateMatchCoarse(0, 1, 1, 1, nullptr, p.ctx.get()), 0);
        const QimrRect r = p.recs[1].arcOverlap[1];
        EXPECT_EQ((r.right - r.left) / 2, c.searched ? 13 : 12);
        // The run set the frame size only once it got past the corner detection.
        EXPECT_EQ(p.recs[1].ai32FrameSize[0] == 1280, c.searched) << c.shift;
        EXPECT_EQ(p.recs[1].aMatchLists[0].i32Count >= 3, true);
    }
}

}  // namespace
