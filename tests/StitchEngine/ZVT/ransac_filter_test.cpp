// RANSAC under a camera rotation: the threshold, the draw stream against a 48-bit LCG, the adaptive
// trial count, the scoring faults, the filter's thinning, and photo correspondences with gross
// outliers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "StitchEngine/ZVT/rotation_model_internal.h"
#include "support/photo_sweep.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

// Checks the RANSAC rotation fit by predicting its random draws. A typical test makes point pairs
// from a known rotation, spoils some, hands them to a context as pointers, runs the fit, reads
// back the inlier flags and the model, then releases the context. Lcg replays the same stream
// outside the context, so comparing the two states afterwards tells how many samples the run took.
// The filter tests call RMMRansacFilter instead, which takes an array and an in/out count.
// Coordinates are pixels of the 320 x 180 level, a quarter of the 1280-wide frame, so kF is about
// 308.7.
constexpr double kCx = 159.5, kCy = 89.5, kF = 1280.0 / 2 / std::tan(54.8 / 2 * M_PI / 180) / 4;

// Independent 48-bit LCG: X' = (0x5DEECE66D X + 11) mod 2^48, draws X' >> 17.
struct Lcg {
    // Starting state as srand48(2003) sets it: the seed above, 0x330E in the low 16 bits. The
    // context must begin from the same value for the state comparisons below to hold.
    uint64_t x = (uint64_t(2003) << 16) | 0x330E;
    int32_t next() {
        // The 64-bit product may wrap without changing the low 48 bits that the mask keeps. The
        // shift by 17 leaves 31 bits, so a draw is never negative and next() % n is a valid index.
        x = (0x5DEECE66DULL * x + 0xB) & ((uint64_t(1) << 48) - 1);
        return int32_t(x >> 17);
    }
    // One sample of s distinct indices out of n, as the run draws it.
    std::vector<int> sample(int n, int s) {
        std::vector<int> d;
        // A repeated index is dropped but its draw stays consumed, so a sample can cost more than
        // s draws. n must be at least s, or the loop never ends.
        while (int(d.size()) < s) {
            int i = next() % n;
            bool again = false;
            for (int t : d) again = again || t == i;
            if (!again) d.push_back(i);
        }
        return d;
    }
};

// Joins the three 16-bit words, lowest first, into one number that compares directly with Lcg::x.
uint64_t state_of(const RMMRansacCtx& c) {
    return uint64_t(c.au16Rand[0]) | (uint64_t(c.au16Rand[1]) << 16) | (uint64_t(c.au16Rand[2]) << 32);
}

// Level-2 correspondences of true rotation T (a = T b), noise-free, spread over the frame.
std::vector<MatchPoint> correspondences(const MTMMatrix3& T, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> ux(20, 300), uy(15, 165);
    std::vector<MatchPoint> v;
    while (int(v.size()) < n) {
        const int xb = ux(rng), yb = uy(rng);
        int32_t q[2];
        // The projection into A comes back in whole pixels, so even these pairs carry rounding;
        // the model checks therefore allow a small angle.
        YRN_MTMRotatePoint(q, &T, kF, xb, yb, kCx, kCy, kCx, kCy);
        v.push_back({q[0], q[1], xb, yb});
    }
    return v;
}

// The pointers aim into v, so v must outlive them and must not grow while they are in use.
std::vector<MatchPoint*> pointers(std::vector<MatchPoint>& v) {
    std::vector<MatchPoint*> p;
    for (MatchPoint& e : v) p.push_back(&e);
    return p;
}

TEST(RansacThreshold, SquaredDistanceLimit) {
    struct Case {
        double cx, t;
    };
    // The limit grows with the centre coordinate and levels off: 319.5 and 639.5 both give 128.
    // The pair 39.0 and 38.9 sits on either side of a step between 16 and 15.
    const Case cases[] = {{159.5, 64}, {319.5, 128}, {639.5, 128}, {79.5, 32}, {0.0, 0}, {39.0, 16}, {38.9, 15}};
    for (const Case& c : cases) EXPECT_EQ(RMMRansacThreshold(c.cx), c.t) << c.cx;
}

TEST(RansacDraws, Lcg48SeededLikeSrand48AndHostStreamUntouched) {
    std::vector<MatchPoint> v(4);
    std::vector<MatchPoint*> p = pointers(v);
    // The host stream is seeded and advanced by one before the context is created. A reseed during
    // creation would make the next lrand48() differ from the second value of seed 12345.
    srand48(12345);
    const long hostFirst = lrand48();
    srand48(12345);
    (void)lrand48();
    RMMRansacCtx ctx;
    ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kF, 4, 3, p.data(), nullptr), MERR_NONE);
    const long hostSecond = lrand48();
    srand48(12345);
    (void)lrand48();
    EXPECT_EQ(hostSecond, lrand48());  // the creation did not reseed the host's stream
    (void)hostFirst;
    Lcg ref;
    // The C library serves as a third source beside the context and Lcg. The comparison starts at
    // the first draw, so it also fixes the seed that creation sets.
    srand48(2003);
    for (int i = 0; i < 1000; ++i) {
        const int32_t d = RMMNextRandom(&ctx);
        EXPECT_EQ(d, ref.next());
        EXPECT_EQ(long(d), lrand48());
    }
    YRN_RMMReleaseRansacMatch(&ctx);
}

TEST(RansacRun, EightyPercentInliersStopAfterSevenTrials) {
    const MTMMatrix3 T = axis_rotation(0, 1, 0.05, 6);
    std::vector<MatchPoint> v = correspondences(T, 20, 3);
    // The first sample must be clean for the bound to come from 16 of 20: outliers elsewhere.
    Lcg probe;
    // Replaying the first sample tells which three indices the run will pick, so the outliers can
    // be kept off them.
    const std::vector<int> first = probe.sample(20, 3);
    int made = 0;
    for (int i = 0; i < 20 && made < 4; ++i) {
        if (i == first[0] || i == first[1] || i == first[2]) continue;
        // Each spoiled point moves by at least 30 and 25 pixels, a squared distance of 1525 or
        // more against the limit of 64.
        v[i].xA += 30 + 5 * made;
        v[i].yA -= 25;
        ++made;
    }
    std::vector<MatchPoint*> p = pointers(v);
    RMMRansacCtx ctx;
    ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kF, 20, 3, p.data(), nullptr), MERR_NONE);
    // With 16 of 20 inliers a sample of three is clean with probability 0.8^3 = 0.512. Reaching
    // 0.99 confidence takes ln(0.01) / ln(0.488) = 6.4 trials, rounded up to 7, far below the cap
    // of 200.
    EXPECT_EQ(YRN_RMMRansacMatchRun(&ctx, 200, 64.0, 0.99, 200), 1);
    // 7 trials of 3 distinct draws each.
    Lcg ref;
    for (int t = 0; t < 7; ++t) ref.sample(20, 3);
    EXPECT_EQ(state_of(ctx), ref.x);
    int inliers = 0;
    for (int i = 0; i < 20; ++i) inliers += YRN_RMMIsGoodPoint(&ctx, i);
    EXPECT_EQ(inliers, 16);
    EXPECT_LT(axis_angle(ctx.model, T), 0.1);
    EXPECT_LT(angle_between(ctx.model, T), 0.3);
    YRN_RMMReleaseRansacMatch(&ctx);
}

TEST(RansacRun, AllInliersEndAfterOneTrialAndThreeEqualSampleSize) {
    const MTMMatrix3 T = axis_rotation(0, 1, 0, 4);
    // Three points leave nothing beyond the sample itself, the smallest input that can still give
    // a model.
    for (int n : {3, 12}) {
        std::vector<MatchPoint> v = correspondences(T, n, 11);
        std::vector<MatchPoint*> p = pointers(v);
        RMMRansacCtx ctx;
        ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kF, n, 3, p.data(), nullptr), MERR_NONE);
        EXPECT_EQ(YRN_RMMRansacMatchRun(&ctx, 0, 64.0, 0.99, 200), 1) << n;
        Lcg ref;
        ref.sample(n, 3);
        // One sample's worth of draws is expected, redraws included. This needs the first sample
        // to be usable, because a skipped one would advance the state further.
        EXPECT_EQ(state_of(ctx), ref.x) << n;
        EXPECT_LT(axis_angle(ctx.model, T), 0.15);
        YRN_RMMReleaseRansacMatch(&ctx);
    }
}

TEST(RansacRun, FewerThanSampleSizeFailsAtOnce) {
    std::vector<MatchPoint> v = correspondences(axis_rotation(0, 1, 0, 4), 2, 1);
    std::vector<MatchPoint*> p = pointers(v);
    RMMRansacCtx ctx;
    ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kF, 2, 3, p.data(), nullptr), MERR_NONE);
    // Creation accepts two points; the run is what refuses them. It has to do so before drawing,
    // since three distinct indices out of two can never be found.
    EXPECT_EQ(YRN_RMMRansacMatchRun(&ctx, 0, 64.0, 0.99, 200), 0);
    EXPECT_EQ(state_of(ctx), Lcg().x);  // nothing drawn
    YRN_RMMReleaseRansacMatch(&ctx);
    EXPECT_EQ(YRN_RMMCreateRansacMatch(nullptr, 0, 0, 0, 0, 1, 2, 3, p.data(), nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_RMMCreateRansacMatch(&ctx, 0, 0, 0, 0, 1, 2, 3, nullptr, nullptr), MERR_INVALID_PARAM);
}

TEST(RansacRun, CollinearSamplesCountAsTrials) {
    // Every sample of points on one line is skipped; the trials run out without a model.
    std::vector<MatchPoint> v;
    // The A points zigzag by one pixel, so indices 0, 1 and 2 span a twice-area of 40 there, well
    // over the limit of 5. The B points all lie on y = 50, so it is the B side that rules out such
    // a sample.
    for (int i = 0; i < 6; ++i) v.push_back({10 + 20 * i, 50 + i % 2, 12 + 20 * i, 50});
    std::vector<MatchPoint*> p = pointers(v);
    RMMRansacCtx ctx;
    ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kF, 6, 3, p.data(), nullptr), MERR_NONE);
    // The last argument caps the trials: nine skipped samples use it up and the run returns 0.
    EXPECT_EQ(YRN_RMMRansacMatchRun(&ctx, 0, 64.0, 0.99, 9), 0);
    Lcg ref;
    for (int t = 0; t < 9; ++t) ref.sample(6, 3);
    EXPECT_EQ(state_of(ctx), ref.x);
    YRN_RMMReleaseRansacMatch(&ctx);
}

TEST(RansacColine, TwiceAreaFive) {
    const QimrPoint five[] = {{0, 0}, {5, 0}, {0, 1}};  // twice area 5
    const QimrPoint six[] = {{0, 0}, {6, 0}, {0, 1}};
    // The largest triangle among these four has twice-area 4, so the set counts as collinear
    // although its points do not share a line.
    const QimrPoint four[] = {{0, 0}, {2, 0}, {0, 2}, {1, 1}};  // 4 at most
    EXPECT_EQ(YRN_RMMIsCoLine(3, five), 1);
    EXPECT_EQ(YRN_RMMIsCoLine(3, six), 0);
    EXPECT_EQ(YRN_RMMIsCoLine(4, four), 1);
    EXPECT_EQ(YRN_RMMIsCoLine(2, six), 1);
}

TEST(RansacScoring, PointCarriedBehindTheCameraIsAnOutlier) {
    // A far-off B point the model turns behind camera A: its saturated projection must not score.
    const MTMMatrix3 T = axis_rotation(0, 1, 0, 10);
    std::vector<MatchPoint> v = correspondences(T, 12, 21);
    // If the projection saturates at INT32_MIN, its x differs from INT32_MIN / 2 by 2^30. The
    // square of that is 2^60, which wraps to 0 in 32 bits and would pass for a perfect match.
    v[5] = {INT32_MIN / 2, 90, -2000000000, 90};
    std::vector<MatchPoint*> p = pointers(v);
    RMMRansacCtx ctx;
    ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, kF, 12, 3, p.data(), nullptr), MERR_NONE);
    EXPECT_EQ(YRN_RMMRansacMatchRun(&ctx, 0, 64.0, 0.99, 200), 1);
    EXPECT_EQ(YRN_RMMIsGoodPoint(&ctx, 5), 0);
    int inliers = 0;
    for (int i = 0; i < 12; ++i) inliers += YRN_RMMIsGoodPoint(&ctx, i);
    EXPECT_EQ(inliers, 11);
    YRN_RMMReleaseRansacMatch(&ctx);
}

TEST(RansacFilter, ThinningAndFailures) {
    const MTMMatrix3 T = axis_rotation(0, 1, 0, 3);
    struct Case {
        int gap;
        int kept;
    };
    // A neighbour 2 pixels away is thinned out, leaving 9 of 10, while one 3 pixels away survives.
    // The other points must lie further apart than that, which depends on the seed.
    for (const Case& c : {Case{2, 9}, Case{3, 10}}) {
        std::vector<MatchPoint> v = correspondences(T, 9, 31);
        // A tenth correspondence c.gap pixels from the first in both images, consistent with T.
        MatchPoint extra = v[0];
        extra.xB += c.gap;
        int32_t q[2];
        YRN_MTMRotatePoint(q, &T, kF, extra.xB, extra.yB, kCx, kCy, kCx, kCy);
        extra.xA = q[0];
        extra.yA = q[1];
        // Rotation and rounding can stretch a gap of 2 in B to 3 in A. Pulling xA back keeps the
        // pair within the thinning distance in both images.
        if (std::abs(extra.xA - v[0].xA) > 2 && c.gap == 2) extra.xA = v[0].xA + 2;
        v.push_back(extra);
        int32_t n = 10;
        EXPECT_NE(RMMRansacFilter(v.data(), &n, kCx, kCy, kCx, kCy, kF, nullptr), 0);
        EXPECT_EQ(n, c.kept) << c.gap;
    }
    // Too few agreeing correspondences: failure, count 0.
    std::vector<MatchPoint> bad = {{10, 10, 100, 100}, {200, 30, 15, 170}, {60, 170, 300, 20}, {300, 100, 40, 60}};
    int32_t n = 4;
    EXPECT_EQ(RMMRansacFilter(bad.data(), &n, kCx, kCy, kCx, kCy, kF, nullptr), 0);
    EXPECT_EQ(n, 0);
}

TEST(RansacFilter, SameInputSameOutput) {
    std::vector<MatchPoint> v = correspondences(axis_rotation(0.2, 1, 0, 5), 20, 41);
    for (int i = 0; i < 20; i += 4) v[i].xA += 40;
    // The copy is taken before the first call because the filter works on the caller's array and
    // count.
    std::vector<MatchPoint> w = v;
    int32_t n1 = 20, n2 = 20;
    const int32_t r1 = RMMRansacFilter(v.data(), &n1, kCx, kCy, kCx, kCy, kF, nullptr);
    const int32_t r2 = RMMRansacFilter(w.data(), &n2, kCx, kCy, kCx, kCy, kF, nullptr);
    EXPECT_EQ(r1, r2);
    ASSERT_EQ(n1, n2);
    EXPECT_EQ(std::memcmp(v.data(), w.data(), sizeof(MatchPoint) * size_t(n1)), 0);
}

// Photo frames: level-2 correspondences the true rotation gives (0.5 px noise), 30 % replaced by
// gross outliers over 20 px off.
TEST(RansacPhoto, KeepsInliersDropsGrossOutliers) {
    PhotoSweep sweep;
    ASSERT_TRUE(sweep.ok()) << sweep.error();
    const Pose pa{0, 0, 0}, pb{9, 2, 1};
    const Rotation ra = pa.rotation(), rb = pb.rotation();
    const Rotation rel = relative_rotation(ra, rb);
    MTMMatrix3 T;
    std::memcpy(T.m, rel.m, sizeof T.m);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(30, 290), uy(20, 160), off(21, 40), sgn(0, 1);
    std::normal_distribution<double> noise(0, 0.5);
    int totalIn = 0, keptIn = 0, keptOut = 0;
    double worst = 0, worstAxis = 0;
    // The generator runs on across rounds, so each round sees new points, while the totals and
    // worst angles cover all ten.
    for (int round = 0; round < 10; ++round) {
        std::vector<MatchPoint> v;
        std::vector<bool> outlier;
        while (v.size() < 20) {
            const double xb = ux(rng), yb = uy(rng);
            double xa, ya;
            if (!sweep.map_point(ra, rb, xb, yb, 2, &xa, &ya) || xa < 2 || ya < 2 || xa > 317 || ya > 177) continue;
            // Sizes 0 to 2 and 10 to 12 become outliers, 6 of 20. A rejected position does not
            // change the size, so the share stays exact.
            const bool out = v.size() % 10 < 3;
            if (out) {
                // Both axes move by at least 21 pixels, so before noise the squared error is at
                // least 882. The in-frame test came earlier, so an outlier may land outside the
                // frame.
                xa += (sgn(rng) < 0.5 ? -1 : 1) * off(rng);
                ya += (sgn(rng) < 0.5 ? -1 : 1) * off(rng);
            }
            v.push_back({int32_t(std::lround(xa + noise(rng))), int32_t(std::lround(ya + noise(rng))),
                         int32_t(std::lround(xb)), int32_t(std::lround(yb))});
            outlier.push_back(out);
        }
        std::vector<MatchPoint*> p = pointers(v);
        RMMRansacCtx ctx;
        ASSERT_EQ(YRN_RMMCreateRansacMatch(&ctx, kCx, kCy, kCx, kCy, sweep.focal() / 4, 20, 3, p.data(), nullptr),
                  MERR_NONE);
        // The threshold for kCx is 64, or 8 pixels, which leaves ample room for the 0.5 pixel
        // noise and rounding.
        ASSERT_EQ(YRN_RMMRansacMatchRun(&ctx, 200, RMMRansacThreshold(kCx), 0.99, 200), 1);
        for (int i = 0; i < 20; ++i) {
            if (outlier[i]) {
                keptOut += YRN_RMMIsGoodPoint(&ctx, i);
            } else {
                ++totalIn;
                keptIn += YRN_RMMIsGoodPoint(&ctx, i);
            }
        }
        worst = std::max(worst, angle_between(ctx.model, T));
        worstAxis = std::max(worstAxis, axis_angle(ctx.model, T));
        YRN_RMMReleaseRansacMatch(&ctx);
    }
    EXPECT_EQ(keptOut, 0);
    // Ten rounds of 14 true pairs make 140, so at least 126 must be kept.
    EXPECT_GE(keptIn, 0.9 * totalIn);
    // The optical axis within 0.1 degrees; the roll about it is as loose as a least-squares fit on the
    // true inliers alone at this level (about 0.2 degrees at worst).
    EXPECT_LT(worstAxis, 0.1);
    EXPECT_LT(worst, 0.3);
}

}  // namespace
