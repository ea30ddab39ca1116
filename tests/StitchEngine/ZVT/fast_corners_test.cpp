/*
 * Checks the FAST-9 corner detector, its scores, its non-maximum suppression and its sort by score
 * against slow reference versions of the same rules. Images are built by hand or from seeded
 * textures, run through the detector, and the resulting points compared in order with the
 * reference list. Points and scores come back as allocated arrays that the caller frees. Two tests
 * put a small pool behind the global memory header: they set it before detecting, free through it,
 * check that the pool is empty and only then release it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/fast_corner_score.h"
#include "StitchEngine/ZVT/feature_images.h"
#include "StitchEngine/ZVT/feature_references.h"
#include "support/guarded_buffer.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using zvt_test::GreyImage;
using zvt_test::TestPool;
using namespace zvt_ref;


// Takes over the list: the points are copied out and the list is freed through the global header,
// so the caller must not touch the pointer again. Freeing here, before the assertions, means a
// failed comparison does not leak the list.
std::vector<QimrPoint> take(QimrPoint* list, int32_t n) {
    std::vector<QimrPoint> v(list, list + n);
    MMemFree_EX(g_FastMemHeader, list);
    return v;
}

// A dark 11 x 11 image whose one tested pixel (5, 5) has value c and the listed circle values.
GreyImage ring_image(int c, const std::vector<std::pair<int, int>>& ring) {
    // Circle positions not listed in the ring keep the centre's value c, so they count as neither
    // brighter nor darker.
    GreyImage img = zvt_test::flat_image(11, 11, uint8_t(c));
    for (auto [k, v] : ring) img.at(5 + kDx[k], 5 + kDy[k]) = uint8_t(v);
    return img;
}

}  // namespace

// An offset is dx + dy * stride, so a circle pixel at (1, -3) with stride 37 would lie at 1 - 111
// = -110 from the centre.
TEST(Fast9, OffsetsFollowTheCircleForTheStride) {
    int32_t off[16];
    fast9_make_offsets(off, 37);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(off[k], kDx[k] + kDy[k] * 37) << k;
}

// The detector leaves five pixels untested on each side, so a side of 10 has nothing to test while
// a side of 11 has exactly one position, 5.
TEST(Fast9, ImagesOfTenPixelsOrLessHaveNoCorner) {
    TestPool pool(64 * 1024);
    setFastMemHeader(pool.get());
    for (auto [w, h] : {std::pair{10, 10}, {10, 64}, {64, 10}, {1, 1}, {0, 0}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // The texture is at least 1 x 1 so that there is a pixel buffer to point at; the detector
        // still receives the real w and h, zero included.
        GreyImage img = zvt_test::textured_image(std::max(w, 1), std::max(h, 1), 3, 0, 0);
        int32_t n = -1;
        QimrPoint* list = fast9_detect(img.pixels.data(), w, h, img.stride, 1, &n);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(n, 0);
        // The plain detector still hands out its zeroed 512-entry list.
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(list[i].x == 0 && list[i].y == 0) << i;
        MMemFree_EX(g_FastMemHeader, list);
        // Reset to -1 so that the 0 checked below can only have been written by the call.
        n = -1;
        // With no corner the suppressing variants return null, unlike the plain detector, so a
        // caller has to accept both forms of an empty result.
        EXPECT_EQ(fast9_detect_nonmax(img.pixels.data(), w, h, img.stride, 1, &n), nullptr);
        EXPECT_EQ(n, 0);
        n = -1;
        EXPECT_EQ(fast9_detect_nonmax_sort(img.pixels.data(), w, h, img.stride, 1, &n), nullptr);
        EXPECT_EQ(n, 0);
    }
    // Must come before the header is released, and covers the list freed in each round; the null
    // results must have left nothing allocated either.
    EXPECT_TRUE(pool.all_free());
    releaseFastMemHeader();
}

// With c = 100 and t = 20 a circle pixel counts as brighter from 121 and as darker up to 79; 120
// and 80 are still neutral. A corner needs nine neighbours in a row on the circle, all of the same
// sign.
TEST(Fast9, SegmentTestOnTheRing) {
    const int c = 100, t = 20;
    auto arc = [](int first, int len, int v) {
        std::vector<std::pair<int, int>> r;
        // Positions wrap modulo 16: arc(12, 9, v) gives 12, 13, 14, 15, 0, 1, 2, 3, 4.
        for (int i = 0; i < len; ++i) r.push_back({(first + i) % 16, v});
        return r;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> ring;
        bool corner;
    } cases[] = {
        {"9 brighter across the wrap (12..15, 0..4)", arc(12, 9, c + t + 1), true},
        {"8 brighter across the wrap (12..15, 0..3)", arc(12, 8, c + t + 1), false},
        {"9 darker from 3", arc(3, 9, c - t - 1), true},
        {"8 darker from 3", arc(3, 8, c - t - 1), false},
        {"16 brighter", arc(0, 16, 255), true},
        {"9 brighter with one equal to c + t", [&] {
             auto r = arc(12, 9, c + t + 1);
             // Entry 4 is circle position (12 + 4) % 16 = 0. At 120 it is neutral and splits the
             // arc into two runs of four.
             r[4].second = c + t;
             return r;
         }(),
         false},
        {"9 darker with one equal to c - t", [&] {
             auto r = arc(5, 9, c - t - 1);
             // Entry 8 is the arc's last position, 13. At 80 it is neutral, which leaves a run of
             // eight from 5 to 12.
             r[8].second = c - t;
             return r;
         }(),
         false},
        {"5 brighter then 4 darker", [&] {
             auto r = arc(0, 5, c + t + 1);
             // Positions 0 to 4 are brighter and 5 to 8 darker: nine differing pixels in a row,
             // but the signs must not be added together.
             for (auto p : arc(5, 4, c - t - 1)) r.push_back(p);
             return r;
         }(),
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GreyImage img = ring_image(c, k.ring);
        // Confirms the expected value in the table against the reference rule first, so a failure
        // further down points at the detector and not at the table.
        ASSERT_EQ(reference_corner(img, 5, 5, t), k.corner);
        int32_t n = -1;
        QimrPoint* list = fast9_detect(img.pixels.data(), 11, 11, 11, t, &n);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(n, k.corner ? 1 : 0);
        if (k.corner) {
            EXPECT_EQ(list[0].x, 5);
            EXPECT_EQ(list[0].y, 5);
            // The score function returns a separate array with one entry per point, in the order
            // of the points; it is freed apart from the list.
            int32_t* s = fast9_score(img.pixels.data(), 11, list, 1, t);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s[0], reference_score(img, 5, 5, t));
            MMemFree_EX(nullptr, s);
        }
        MMemFree_EX(nullptr, list);
    }
}

// The vector score against the plain one on single rings: arcs of every length from every start
// (both signs, at the byte's extremes and one step past the threshold), flat rings, random rings,
// thresholds from 0 past a byte. Corners' scores also follow the bisection rule. The 7 x 7 image
// ends at an inaccessible page, so the last circle row is the buffer's last.
TEST(Fast9, VectorScoreGivesThePlainScore) {
    struct Ring {
        const char* name;
        int centre;
        int inside, outside;  // values on the arc and off it
    };
    const Ring kinds[] = {
        {"bright arc on black", 0, 255, 0},
        {"dark arc on white", 255, 0, 255},
        {"bright arc, dark rest", 128, 255, 0},
        {"arc just past 20", 100, 121, 100},
        {"dark arc just past 20", 100, 79, 100},
        {"flat", 77, 77, 77},
    };
    // From 255 up no byte can differ from the centre by more than the threshold, so those rounds
    // have no corner and only compare the two scores with each other.
    const int thresholds[] = {0, 1, 20, 100, 254, 255, 300};
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> byte(0, 255);
    int corners = 0;
    // An ASSERT inside the lambda leaves only the lambda, so after a failure the loops go on with
    // the next ring.
    auto check = [&](const std::vector<uint8_t>& px, int t) {
        zvt_test::GuardedBuffer<uint8_t> buf(px);
        int32_t o[16];
        fast9_make_offsets(o, 7);
        // The centre is index 24, row 3 and column 3. The circle has radius 3 and so reaches rows
        // 0 and 6, the first and last of the image.
        const uint8_t* p = buf.data() + 3 * 7 + 3;
        const int32_t plain = zvt::stitch::fast9_corner_score_plain(p, o, t);
        ASSERT_EQ(zvt::stitch::fast9_corner_score_vector(p, o, t), plain);
        GreyImage img = zvt_test::flat_image(7, 7, 0);
        img.pixels = px;
        // The reference score is compared only where the reference finds a corner; for other rings
        // the plain and vector scores just have to agree.
        if (reference_corner(img, 3, 3, t)) {
            ++corners;
            ASSERT_EQ(plain, reference_score(img, 3, 3, t));
        }
    };
    for (const Ring& r : kinds)
        for (int len = 1; len <= 16; ++len)
            for (int first = 0; first < 16; ++first)
                for (int t : thresholds) {
                    SCOPED_TRACE(testing::Message() << r.name << " len " << len << " from " << first << " t " << t);
                    // Pixels off the circle are random, so a score that read a wrong position
                    // would be likely to differ.
                    std::vector<uint8_t> px(49, uint8_t(byte(gen)));
                    px[3 * 7 + 3] = uint8_t(r.centre);
                    for (int k = 0; k < 16; ++k) {
                        // Distance from the arc's start, going round the circle. With first = 14
                        // and len = 4, k = 1 gives 3 and is on the arc, k = 2 gives 4 and is off.
                        const bool on = (k - first + 16) % 16 < len;
                        px[size_t((3 + kDy[k]) * 7 + 3 + kDx[k])] = uint8_t(on ? r.inside : r.outside);
                    }
                    check(px, t);
                }
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> px(49);
        for (auto& b : px) b = uint8_t(byte(gen));
        check(px, thresholds[i % 7]);
    }
    // Guards against an empty test: without corners the comparison with the reference score would
    // never have run.
    EXPECT_GT(corners, 0);
}

TEST(Fast9, DetectionAndScoresMatchTheRuleOnTextures) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        for (int t : {10, 20, 40}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " t " << t);
            GreyImage img = zvt_test::textured_image(61, 47, seed, 5, seed == 3 ? 0 : 1);
            std::vector<RefCorner> ref = reference_detect(img, t);
            int32_t n = 0;
            QimrPoint* list = fast9_detect(img.pixels.data(), 61, 47, img.stride, t, &n);
            std::vector<QimrPoint> got = take(list, n);
            ASSERT_EQ(got.size(), ref.size());
            for (size_t i = 0; i < ref.size(); ++i) {
                ASSERT_EQ(got[i].x, ref[i].x) << i;
                ASSERT_EQ(got[i].y, ref[i].y) << i;
            }
            if (n == 0) continue;
            int32_t* s = fast9_score(img.pixels.data(), img.stride, got.data(), n, t);
            ASSERT_NE(s, nullptr);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(s[i], ref[size_t(i)].score) << i;
                // A score is the highest threshold at which the pixel is still a corner, hence at
                // least t. It ends at 254 because the comparison is strict and bytes differ by 255
                // at most.
                EXPECT_GE(s[i], t);
                EXPECT_LE(s[i], 254);
            }
            MMemFree_EX(nullptr, s);
        }
    }
}

// Rows tested sixteen pixels a step and the rest one at a time: widths around the step and past
// several steps, images without blur (many candidates) and with it, thresholds from 0 past a byte.
// The image ends at an inaccessible page.
TEST(Fast9, DetectionMatchesTheRuleAcrossWidthsAndThresholds) {
    // Five pixels on each side are not tested, so width 26 leaves exactly 16, one full step, and
    // 27 leaves 17, one step and a single pixel. Width 75 leaves 65, four steps and one. Height 11
    // leaves a single row.
    struct Case {
        int32_t w, h, blur;
    };
    // Several blocks a row too: a pre-tested block's sixteen pixels take the exact test together.
    const Case cases[] = {{26, 13, 0}, {27, 12, 1}, {31, 15, 0}, {32, 11, 2}, {37, 17, 1}, {43, 14, 0},
                          {58, 12, 0}, {75, 11, 1}};
    for (const Case& c : cases)
        for (int t : {0, 1, 7, 25, 254, 255, 300}) {
            SCOPED_TRACE(testing::Message() << "w " << c.w << " h " << c.h << " t " << t);
            // The seed mixes width and threshold, so the rounds do not all run on one texture.
            const GreyImage img = zvt_test::textured_image(c.w, c.h, uint32_t(c.w * 31 + t), 3, c.blur);
            zvt_test::GuardedBuffer<uint8_t> px(img.pixels);
            const std::vector<RefCorner> ref = reference_detect(img, t);
            int32_t n = -1;
            QimrPoint* list = fast9_detect(px.data(), c.w, c.h, img.stride, t, &n);
            ASSERT_NE(list, nullptr);
            const std::vector<QimrPoint> got = take(list, n);
            ASSERT_EQ(got.size(), ref.size());
            for (size_t i = 0; i < ref.size(); ++i) {
                ASSERT_EQ(got[i].x, ref[i].x) << i;
                ASSERT_EQ(got[i].y, ref[i].y) << i;
            }
        }
}

TEST(Fast9, SuppressionMatchesAPlainPairwiseSearch) {
    for (uint32_t seed : {4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(seed);
        GreyImage img = zvt_test::textured_image(73, 52, seed, 3, seed % 3);
        std::vector<RefCorner> ref = reference_nonmax(reference_detect(img, 12));
        int32_t n = 0;
        QimrPoint* list = fast9_detect_nonmax(img.pixels.data(), 73, 52, img.stride, 12, &n);
        ASSERT_EQ(n, int32_t(ref.size()));
        // Null is expected exactly when there are no survivors, which is why the list is tested
        // before it is taken below.
        ASSERT_EQ(list == nullptr, ref.empty());
        std::vector<QimrPoint> got = list ? take(list, n) : std::vector<QimrPoint>{};
        for (size_t i = 0; i < ref.size(); ++i) {
            ASSERT_EQ(got[i].x, ref[i].x) << i;
            ASSERT_EQ(got[i].y, ref[i].y) << i;
        }
        // The sorted variant: the same survivors, by descending score.
        int32_t ns = 0;
        QimrPoint* sorted = fast9_detect_nonmax_sort(img.pixels.data(), 73, 52, img.stride, 12, &ns);
        ASSERT_EQ(ns, n);
        std::vector<QimrPoint> gs = sorted ? take(sorted, ns) : std::vector<QimrPoint>{};
        // Starts above 254, the highest possible score, so the first point always passes.
        int prev = 255;
        for (const QimrPoint& p : gs) {
            // The sorted list carries no scores, so each point's score is looked up in the
            // reference; a point that is not a survivor fails here. Equal scores may come in
            // either order.
            auto it = std::find_if(ref.begin(), ref.end(), [&](const RefCorner& r) { return r.x == p.x && r.y == p.y; });
            ASSERT_NE(it, ref.end());
            EXPECT_LE(it->score, prev);
            prev = it->score;
        }
    }
}

// Suppression keeps a corner only if its score is above that of each adjacent corner, diagonals
// included. Two neighbours at 254 remove each other, 254 beside 199 leaves the first, and at a
// distance of two both stay.
TEST(Fast9, NeighboursOfEqualScoreBothGoAndTheLowerOneOtherwise) {
    // Bright pixels on black score 254 (value 255) or value - 1; no other pixel is a corner.
    struct Case {
        int dx, dy, second;
        int kept;  // 0 none, 1 the first only, 2 both
    } cases[] = {
        {1, 0, 255, 0}, {0, 1, 255, 0}, {1, 1, 255, 0}, {-1, 1, 255, 0},
        {1, 0, 200, 1}, {0, 1, 200, 1}, {-1, 1, 200, 1}, {2, 0, 255, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dx << "," << k.dy << " value " << k.second);
        GreyImage img = zvt_test::flat_image(24, 24, 0);
        img.at(11, 11) = 255;
        img.at(11 + k.dx, 11 + k.dy) = uint8_t(k.second);
        int32_t n = -1;
        QimrPoint* list = fast9_detect_nonmax(img.pixels.data(), 24, 24, 24, 20, &n);
        ASSERT_EQ(n, k.kept);
        if (k.kept == 0) {
            MMemFree_EX(nullptr, list);  // corners were found: the empty survivor list is still handed out
            continue;
        }
        ASSERT_NE(list, nullptr);
        // Lists run row by row, then left to right, so the first pixel leads when the second is on
        // a lower row or further right on the same one.
        const bool firstIsEarlier = k.dy > 0 || (k.dy == 0 && k.dx > 0);
        if (k.kept == 1) {
            EXPECT_EQ(list[0].x, 11);
            EXPECT_EQ(list[0].y, 11);
        } else {
            EXPECT_EQ(list[firstIsEarlier ? 0 : 1].x, 11);
            EXPECT_EQ(list[firstIsEarlier ? 1 : 0].x, 11 + k.dx);
        }
        MMemFree_EX(nullptr, list);
    }
}

TEST(Fast9, ListGrowsPastFiveHundredTwelveWithoutLosingCorners) {
    // Isolated bright pixels 4 apart: every one is a corner and nothing else is.
    for (int wanted : {512, 513, 1025}) {
        SCOPED_TRACE(wanted);
        // The image is 172 x 132, which gives 40 columns and 30 rows of positions: 1200, enough
        // for the largest count.
        GreyImage img = zvt_test::flat_image(4 * 40 + 12, 4 * 30 + 12, 10);
        std::vector<QimrPoint> expect;
        for (int y = 6; y < img.height - 6 && int(expect.size()) < wanted; y += 4)
            for (int x = 6; x < img.width - 6 && int(expect.size()) < wanted; x += 4) {
                img.at(x, y) = 250;
                expect.push_back({x, y});
            }
        ASSERT_EQ(int(expect.size()), wanted);
        int32_t n = 0;
        QimrPoint* list = fast9_detect(img.pixels.data(), img.width, img.height, img.stride, 30, &n);
        std::vector<QimrPoint> got = take(list, n);
        // Has to hold before the loop below, which indexes the copied points up to wanted.
        ASSERT_EQ(n, wanted);
        for (int i = 0; i < wanted; ++i) ASSERT_TRUE(got[size_t(i)].x == expect[size_t(i)].x && got[size_t(i)].y == expect[size_t(i)].y) << i;
    }
}

TEST(Fast9, EveryAllocationFailureFreesEverythingAndAnswersNull) {
    zvt_test::LogCapture log;  // the pool reports each failed allocation
    // 600 corners: the list must grow once; then scores, output list and row table.
    GreyImage img = zvt_test::flat_image(4 * 40 + 12, 4 * 30 + 12, 10);
    int placed = 0;
    for (int y = 6; y < img.height - 6 && placed < 600; y += 4)
        for (int x = 6; x < img.width - 6 && placed < 600; x += 4, ++placed) img.at(x, y) = 250;
    bool succeeded = false;
    // The pool grows by 256 bytes a round, so the allocation that fails moves from the early ones
    // to the later ones until the whole call fits.
    for (uint32_t bytes = 1024; bytes < 64 * 1024 && !succeeded; bytes += 256) {
        TestPool pool(bytes);
        setFastMemHeader(pool.get());
        int32_t n = -1;
        QimrPoint* list = fast9_detect_nonmax_sort(img.pixels.data(), img.width, img.height, img.stride, 30, &n);
        if (list) {
            EXPECT_EQ(n, 600);
            MMemFree_EX(g_FastMemHeader, list);
            succeeded = true;
        } else {
            // A failed call looks like an image without corners: null and a count of 0.
            EXPECT_EQ(n, 0) << bytes;
        }
        // Holds after success and failure alike, so a list or table obtained before the failing
        // allocation must have been given back.
        EXPECT_TRUE(pool.all_free()) << bytes;
        releaseFastMemHeader();
    }
    EXPECT_TRUE(succeeded);
}

TEST(Fast9, PointerSortOrdersByDescendingScore) {
    std::mt19937 gen(11);
    for (int n : {0, 1, 2, 3, 7, 8, 40, 41, 100, 333}) {
        // One value makes all scores equal, three give many ties, and a thousand give few.
        for (int distinct : {1, 3, 1000}) {
            SCOPED_TRACE(testing::Message() << n << " values " << distinct);
            std::vector<int32_t> scores{std::vector<int32_t>(size_t(n))};
            std::uniform_int_distribution<int> d(0, distinct - 1);
            for (int32_t& s : scores) s = d(gen);
            std::vector<int32_t*> ptrs;
            // Pointers into the vector stay valid because it is not resized after this.
            for (int32_t& s : scores) ptrs.push_back(&s);
            icmSortFeatures_fast(ptrs.data(), n);
            for (int i = 1; i < n; ++i) ASSERT_GE(*ptrs[size_t(i - 1)], *ptrs[size_t(i)]);
            std::vector<int32_t*> sortedPtrs = ptrs;
            // Sorted by address, the pointers must be those of scores[0], scores[1] and so on,
            // which shows that none was lost or doubled.
            std::sort(sortedPtrs.begin(), sortedPtrs.end());
            for (int i = 0; i < n; ++i) ASSERT_EQ(sortedPtrs[size_t(i)], &scores[size_t(i)]);  // a permutation
        }
    }
    // Already ordered and reversed inputs.
    std::vector<int32_t> v(200);
    // Ascending scores are the reverse of the wanted order; the second call below then gets its
    // own output, already in order, and must leave it unchanged.
    for (int i = 0; i < 200; ++i) v[size_t(i)] = i;
    std::vector<int32_t*> p;
    for (int32_t& s : v) p.push_back(&s);
    icmSortFeatures_fast(p.data(), 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(*p[size_t(i)], 199 - i);
    icmSortFeatures_fast(p.data(), 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(*p[size_t(i)], 199 - i);
}
