// The evaluation's whole-panorama similarity: exact on clean matches, deaf to mismatches, and on a
// long bent strip the least-squares fit rather than one that matches a part of the strip only.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tools/zvt_eval/similarity_fit.h"

namespace {

using zvt_eval::FitPoint;
using zvt_eval::Similarity;
using zvt_eval::whole_similarity;

constexpr double kPi = 3.14159265358979323846;

Similarity make(double scale, double rotDeg, double tx, double ty) {
    Similarity s;
    s.a = scale * std::cos(rotDeg * kPi / 180);
    s.b = scale * std::sin(rotDeg * kPi / 180);
    s.tx = tx;
    s.ty = ty;
    return s;
}

// A grid over a strip `length` long and `height` high, as the scorer's patch grid.
std::vector<FitPoint> strip(double length, double height, double step) {
    std::vector<FitPoint> p;
    for (double y = 0; y <= height; y += step)
        for (double x = 0; x <= length; x += step) p.push_back({x, y});
    return p;
}

struct MismatchCase {
    const char* what;
    Similarity truth;
    int32_t everyNth;  // every n-th match is a mismatch (0: none)
    double off;        // how far (px) the mismatches lie from the true position
};

TEST(EvalSimilarityFit, RecoversTheSimilarityWhateverTheMismatches) {
    const MismatchCase cases[] = {
        {"clean, identity", make(1, 0, 0, 0), 0, 0},
        {"clean, scaled, turned, shifted", make(1.013, 0.7, -42.5, 17.25), 0, 0},
        {"one in ten 20 px off", make(0.995, -0.4, 130, -8), 10, 20},
        {"one in four 12 px off", make(1.002, 1.5, 3, 60), 4, 12},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<FitPoint> p = strip(2400, 600, 24);
        std::vector<FitPoint> t;
        std::vector<uint8_t> mismatch(p.size(), 0);
        std::mt19937 gen(7);
        for (size_t i = 0; i < p.size(); ++i) {
            FitPoint q = c.truth.apply(p[i]);
            if (c.everyNth > 0 && i % size_t(c.everyNth) == 0) {
                const double angle = 2 * kPi * double(gen() % 360) / 360.0;
                q.x += c.off * std::cos(angle);
                q.y += c.off * std::sin(angle);
                mismatch[i] = 1;
            }
            t.push_back(q);
        }
        Similarity s;
        std::vector<uint8_t> kept;
        ASSERT_TRUE(whole_similarity(p, t, &s, &kept));
        EXPECT_NEAR(s.scale(), c.truth.scale(), 1e-9);
        EXPECT_NEAR(s.rotation_rad(), c.truth.rotation_rad(), 1e-9);
        EXPECT_NEAR(s.tx, c.truth.tx, 1e-6);
        EXPECT_NEAR(s.ty, c.truth.ty, 1e-6);
        for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(kept[i], mismatch[i] ? 0 : 1) << "match " << i;
    }
}

// Rows that bow by `amplitude` px across a strip: t = p + (0, A sin(pi x / L)). The whole strip's
// fit takes the mean bow as its shift and leaves at most 0.64 A anywhere (A (1 - 2/pi) at the
// middle, 2A/pi at the ends); a fit to the strip's middle would leave the whole A at its ends.
TEST(EvalSimilarityFit, ABentStripIsFittedAsAWhole) {
    struct BendCase {
        double length, amplitude;
    };
    const BendCase cases[] = {{5000, 17}, {3700, 6}, {5000, 30}};
    for (const BendCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " px, bow " << c.amplitude << " px");
        const std::vector<FitPoint> p = strip(c.length, 500, 24);
        std::vector<FitPoint> t;
        for (const FitPoint& q : p) t.push_back({q.x, q.y + c.amplitude * std::sin(kPi * q.x / c.length)});
        Similarity s;
        std::vector<uint8_t> kept;
        ASSERT_TRUE(whole_similarity(p, t, &s, &kept));
        for (uint8_t k : kept) ASSERT_EQ(k, 1);  // a bend is no mismatch
        EXPECT_NEAR(s.scale(), 1.0, 1e-3);
        EXPECT_NEAR(s.rotation_rad(), 0.0, 1e-4);
        EXPECT_NEAR(s.ty, 2 * c.amplitude / kPi, 0.05 * c.amplitude);
        double worst = 0;
        for (size_t i = 0; i < p.size(); ++i) worst = std::max(worst, zvt_eval::fit_error(s, p[i], t[i]));
        EXPECT_LT(worst, 0.65 * c.amplitude);
        EXPECT_GT(worst, 0.55 * c.amplitude);
    }
}

TEST(EvalSimilarityFit, TooFewOrCoincidentMatchesFitNothing) {
    Similarity s;
    EXPECT_FALSE(whole_similarity({}, {}, &s));
    EXPECT_FALSE(whole_similarity({{0, 0}, {10, 0}}, {{1, 1}, {11, 1}}, &s));
    EXPECT_FALSE(whole_similarity({{5, 5}, {5, 5}, {5, 5}}, {{1, 1}, {2, 2}, {3, 3}}, &s));
    EXPECT_FALSE(whole_similarity({{0, 0}, {10, 0}, {0, 10}}, {{0, 0}, {10, 0}}, &s));
    // Three points are enough.
    const Similarity truth = make(2, 90, 1, 2);
    const std::vector<FitPoint> p = {{0, 0}, {10, 0}, {0, 10}};
    std::vector<FitPoint> t;
    for (const FitPoint& q : p) t.push_back(truth.apply(q));
    ASSERT_TRUE(whole_similarity(p, t, &s));
    EXPECT_NEAR(s.scale(), 2, 1e-9);
    EXPECT_NEAR(s.rotation_rad(), kPi / 2, 1e-9);
}

}  // namespace
