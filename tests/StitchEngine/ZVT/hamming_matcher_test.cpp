/*
 * Checks the brute-force matcher for 32-byte binary descriptors, and the small matrix helpers
 * beside it, against plain reference calculations. Matcher tests build seeded random sets, pass
 * them through initialMatcher, runMatch and uninitialMatcher in that order, and compare the
 * records with a simple double loop. Without windows the result has one record per set-1 entry;
 * with windows it has one per set-2 entry that finds a candidate. The matcher's pool is global
 * state: a test that sets it releases it again before the pool is destroyed, and tests that set
 * none expect the calls to succeed too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "StitchEngine/ZVT/hamming_kernel.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using zvt_test::TestPool;

// ptrs points into the buffers of the inner vectors. Moving a set keeps those buffers, but a
// copied set would still point into its source. Tests that overwrite a descriptor keep it at 32
// bytes, so the assignment reuses the buffer and ptrs stays valid.
struct DescriptorSet {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<uint8_t*> ptrs;
    std::vector<QimrPoint> corners;
};

// The same seed gives the same set again. Corners lie between 0 and span on each axis, so a larger
// span thins out the candidates of a window.
DescriptorSet random_set(int n, uint32_t seed, int span = 200) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255), pos(0, span);
    DescriptorSet s;
    s.bytes.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 32; ++k) s.bytes[size_t(i)].push_back(uint8_t(byte(gen)));
        s.corners.push_back({pos(gen), pos(gen)});
    }
    // Pointers are taken after every row is filled, because push_back can reallocate a row while
    // it grows.
    for (auto& b : s.bytes) s.ptrs.push_back(b.data());
    return s;
}

// Counts bit by bit, sharing nothing with the table or the kernel, so it can judge both. The
// result lies between 0 and 256.
int plain_distance(const uint8_t* a, const uint8_t* b) {
    int d = 0;
    for (int i = 0; i < 32; ++i)
        for (int bit = 0; bit < 8; ++bit) d += ((a[i] ^ b[i]) >> bit) & 1;
    return d;
}

// i is the set-1 index, j the set-2 index and d the distance. The equality operator lets whole
// result vectors be compared, order included.
struct Match {
    int i, j, d;
    bool operator==(const Match& o) const { return i == o.i && j == o.j && d == o.d; }
};

// A plain double loop; window points restrict set 1 to |dx| <= 24 and |dy| <= 24 per set-2 entry.
std::vector<Match> reference_match(const DescriptorSet& a, const DescriptorSet& b, const std::vector<QimrPoint>* window) {
    std::vector<Match> out;
    if (!window) {
        for (size_t i = 0; i < a.ptrs.size(); ++i) {
            // 1000 lies above the largest possible distance of 256, so the first candidate is
            // taken whatever its distance.
            Match best{int(i), -1, 1000};
            for (size_t j = 0; j < b.ptrs.size(); ++j) {
                const int d = plain_distance(a.ptrs[i], b.ptrs[j]);
                // The strict comparison keeps the earlier j on a tie, which is the rule the
                // matcher is held to.
                if (d < best.d) best = {int(i), int(j), d};
            }
            out.push_back(best);
        }
        return out;
    }
    // With windows the roles swap: each set-2 entry looks for its best set-1 entry, so records
    // come out in set-2 order.
    for (size_t j = 0; j < b.ptrs.size(); ++j) {
        Match best{-1, int(j), 1000};
        for (size_t i = 0; i < a.ptrs.size(); ++i) {
            // The window is centred on the given point for entry j; the corner of b plays no part.
            if (std::abs(a.corners[i].x - (*window)[j].x) > 24 || std::abs(a.corners[i].y - (*window)[j].y) > 24) continue;
            const int d = plain_distance(a.ptrs[i], b.ptrs[j]);
            if (d < best.d) best = {int(i), int(j), d};
        }
        // best.i is still -1 when no corner lay in the window, and such an entry leaves no record.
        if (best.i >= 0) out.push_back(best);
    }
    return out;
}

// Runs one full matcher cycle and returns the records as plain values. It uses EXPECT because the
// ASSERT macros need a function returning void, so a failed step does not stop the later ones.
std::vector<Match> run(DescriptorSet& a, DescriptorSet& b, std::vector<QimrPoint>* window) {
    MatcherContext ctx{};
    EXPECT_EQ(initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(),
                             int32_t(a.ptrs.size()), int32_t(b.ptrs.size()), window ? window->data() : nullptr),
              YRN_FEAT_OK);
    EXPECT_EQ(runMatch(&ctx), YRN_FEAT_OK);
    std::vector<Match> out;
    // The records are copied out before uninitialMatcher, which frees them and sets pMatches to
    // null.
    for (int k = 0; k < ctx.i32MatchCount; ++k)
        out.push_back({ctx.pMatches[k].i32Index1, ctx.pMatches[k].i32Index2, ctx.pMatches[k].i32Distance});
    EXPECT_EQ(uninitialMatcher(&ctx), YRN_FEAT_OK);
    EXPECT_EQ(ctx.pMatches, nullptr);
    EXPECT_EQ(ctx.pi32Distance, nullptr);
    EXPECT_EQ(ctx.pi32Index, nullptr);
    return out;
}

}  // namespace

TEST(Hamming, DistanceCountsDifferingBits) {
    DescriptorSet s = random_set(20, 1);
    std::vector<uint8_t> complement(32);
    // Inverting every byte makes all 32 * 8 = 256 bits differ, the upper end of the range.
    for (int k = 0; k < 32; ++k) complement[size_t(k)] = uint8_t(~s.bytes[0][size_t(k)]);
    EXPECT_EQ(hammingDistance(s.ptrs[0], s.ptrs[0]), 0u);
    EXPECT_EQ(hammingDistance(s.ptrs[0], complement.data()), 256u);
    for (int i = 1; i < 20; ++i) EXPECT_EQ(int(hammingDistance(s.ptrs[0], s.ptrs[size_t(i)])), plain_distance(s.ptrs[0], s.ptrs[size_t(i)]));
}

TEST(Hamming, KernelCountsAsTheBitCountTable) {
    DescriptorSet s = random_set(64, 2);
    // The pairs with i == j cover distance 0.
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            const uint8_t* a = s.ptrs[size_t(i)];
            const uint8_t* b = s.ptrs[size_t(j)];
            ASSERT_EQ(zvt::stitch::hamming_distance_kernel(a, b), zvt::stitch::hamming_distance_table(a, b));
            ASSERT_EQ(int(zvt::stitch::hamming_distance_table(a, b)), plain_distance(a, b));
        }
    // Each byte adds 8, giving 256 in total. A sum kept in eight bits would wrap to 0 here, and
    // random data practically never reaches this value.
    std::vector<uint8_t> ones(32, 0xFF), zeros(32, 0);
    EXPECT_EQ(zvt::stitch::hamming_distance_kernel(ones.data(), zeros.data()), 256u);
}

TEST(Matcher, ExhaustiveSearchMatchesAPlainDoubleLoop) {
    TestPool pool(256 * 1024);
    setBruteForceMemHeader(pool.get());
    // The sizes cover a single entry, either set being the larger, and equal sets.
    for (auto [n1, n2] : {std::pair{1, 1}, {37, 90}, {120, 45}, {200, 200}}) {
        SCOPED_TRACE(testing::Message() << n1 << " x " << n2);
        DescriptorSet a = random_set(n1, uint32_t(n1)), b = random_set(n2, uint32_t(n2 + 1000));
        // Near-copies give small distances, as real matches do.
        for (int j = 0; j < n2; j += 3) {
            b.bytes[size_t(j)] = a.bytes[size_t(j % n1)];
            // 0x11 has two bits set, so each copy ends up at distance 2 from its source, and j %
            // 32 varies the byte that differs.
            b.bytes[size_t(j)][size_t(j % 32)] ^= 0x11;
        }
        EXPECT_EQ(run(a, b, nullptr), reference_match(a, b, nullptr));
    }
    // The pool outlives all four runs, so a block leaked by one of them would show here.
    EXPECT_TRUE(pool.all_free());
    releaseBruteForceMemHeader();
    EXPECT_EQ(g_BruteForceMemHeader, nullptr);
}

TEST(Matcher, TiesGoToTheLowerIndex) {
    DescriptorSet a = random_set(2, 5), b = random_set(4, 6);
    b.bytes[1] = a.bytes[0];
    b.bytes[3] = a.bytes[0];
    // Entries 1 and 3 are copies of a's entry 0 with one bit flipped in different bytes. Both are
    // at distance 1, and index 1 must win, giving {0, 1, 1}.
    b.bytes[1][0] ^= 1;
    b.bytes[3][5] ^= 0x80;  // same distance 1 as entry 1
    std::vector<Match> m = run(a, b, nullptr);
    ASSERT_EQ(m.size(), 2u);
    // The nearest neighbour of a's entry 1 depends on the random bytes, so it is left unchecked.
    EXPECT_EQ(m[0], (Match{0, 1, 1}));
    // With windows: set-1 entries 0 and 1 equally far from set-2 entry 0.
    DescriptorSet c = random_set(3, 7), d = random_set(1, 8);
    c.bytes[2] = d.bytes[0];
    c.bytes[0] = d.bytes[0];
    // 3 and 0x30 have two bits set each, so set-1 entries 0 and 2 both lie at distance 2 from the
    // set-2 entry. All three corners fall inside the window, which leaves the index to decide: {0,
    // 0, 2}.
    c.bytes[0][1] ^= 3;
    c.bytes[2][9] ^= 0x30;
    c.corners = {{50, 50}, {50, 50}, {51, 52}};
    std::vector<QimrPoint> w = {{50, 50}};
    std::vector<Match> mw = run(c, d, &w);
    ASSERT_EQ(mw.size(), 1u);
    EXPECT_EQ(mw[0], (Match{0, 0, 2}));
}

TEST(Matcher, WindowHoldsCornersWithinTwentyFourPixelsOnEachAxis) {
    // The limit is inclusive: 24 is in, 25 is out, in both directions. The case {24, -24} lies
    // about 34 pixels away in a straight line yet counts, so the window is a square and not a
    // circle.
    struct Case {
        int dx, dy;
        bool candidate;
    } cases[] = {{24, 0, true}, {-24, 0, true}, {0, 24, true}, {24, -24, true},
                 {25, 0, false}, {-25, 0, false}, {0, 25, false}, {0, -25, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dx << "," << k.dy);
        DescriptorSet a = random_set(1, 9), b = random_set(1, 10);
        // With one descriptor on each side, the number of records tells whether the corner was a
        // candidate, whatever the distance.
        a.corners = {{100 + k.dx, 100 + k.dy}};
        std::vector<QimrPoint> w = {{100, 100}};
        std::vector<Match> m = run(a, b, &w);
        ASSERT_EQ(m.size(), k.candidate ? 1u : 0u);
    }
    // Random sets: some set-2 entries find nothing, so fewer records than entries.
    DescriptorSet a = random_set(150, 11, 300), b = random_set(170, 12, 300);
    std::vector<QimrPoint> w;
    std::mt19937 gen(13);
    // Centres reach 20 pixels beyond the corner range of 0 to 300, so windows at the edge cover
    // less of it.
    std::uniform_int_distribution<int> pos(-20, 320);
    for (int j = 0; j < 170; ++j) w.push_back({pos(gen), pos(gen)});
    std::vector<Match> ref = reference_match(a, b, &w);
    // Makes sure the data really contains windows without a candidate; otherwise the comparison
    // below would not exercise skipped entries.
    EXPECT_LT(ref.size(), 170u);
    EXPECT_EQ(run(a, b, &w), ref);
}

TEST(Matcher, BadArgumentsAndMemoryFailuresCleanTheContextUp) {
    zvt_test::LogCapture log;  // the pool reports each failed allocation
    DescriptorSet a = random_set(30, 14), b = random_set(40, 15);
    MatcherContext ctx{};
    // A null context, corner array or descriptor array gives the null error, and a count of 0 on
    // either side gives the empty error. The same context is used again after each refusal and
    // must still hold no match buffer.
    EXPECT_EQ(initialMatcher(nullptr, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(), 30, 40, nullptr),
              YRN_FEAT_ERR_NULL);
    EXPECT_EQ(initialMatcher(&ctx, nullptr, b.corners.data(), a.ptrs.data(), b.ptrs.data(), 30, 40, nullptr), YRN_FEAT_ERR_NULL);
    EXPECT_EQ(initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), nullptr, 30, 40, nullptr), YRN_FEAT_ERR_NULL);
    EXPECT_EQ(initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(), 0, 40, nullptr), YRN_FEAT_ERR_EMPTY);
    EXPECT_EQ(initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(), 30, 0, nullptr), YRN_FEAT_ERR_EMPTY);
    EXPECT_EQ(ctx.pMatches, nullptr);
    EXPECT_EQ(runMatch(nullptr), YRN_FEAT_ERR_NULL);
    MatcherContext empty{};
    // A context that initialMatcher has not filled is refused by runMatch, while releasing a null
    // context counts as success.
    EXPECT_EQ(runMatch(&empty), YRN_FEAT_ERR_NULL);
    EXPECT_EQ(uninitialMatcher(nullptr), YRN_FEAT_OK);

    bool succeeded = false;
    // The pool grows by 32 bytes per round until the first success, so the shortage can strike at
    // different allocations. Every failure must report no memory and leave the three pointers
    // null.
    for (uint32_t bytes = 128; bytes < 4096 && !succeeded; bytes += 32) {
        TestPool pool(bytes);
        // Some sizes may be too small to make a pool at all; those rounds are skipped.
        if (!pool.get()) continue;
        setBruteForceMemHeader(pool.get());
        MatcherContext c{};
        const int32_t rc = initialMatcher(&c, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(), 30, 40, nullptr);
        if (rc == YRN_FEAT_OK) {
            succeeded = true;
            EXPECT_EQ(runMatch(&c), YRN_FEAT_OK);
            // No windows are passed, so there is one record for each of the 30 set-1 entries.
            EXPECT_EQ(c.i32MatchCount, 30);
            uninitialMatcher(&c);
        } else {
            EXPECT_EQ(rc, YRN_FEAT_ERR_NO_MEMORY) << bytes;
            EXPECT_TRUE(c.pi32Distance == nullptr && c.pi32Index == nullptr && c.pMatches == nullptr);
        }
        EXPECT_TRUE(pool.all_free()) << bytes;
        // The pool is destroyed at the end of this round, so the global pointer to it has to be
        // dropped first.
        releaseBruteForceMemHeader();
    }
    // Without this check the test would also pass if every size failed.
    EXPECT_TRUE(succeeded);
}

TEST(Matcher, ByteMatrixOfTheContextIsReleased) {
    TestPool pool(16 * 1024);
    setBruteForceMemHeader(pool.get());
    DescriptorSet a = random_set(3, 16), b = random_set(3, 17);
    MatcherContext ctx{};
    ASSERT_EQ(initialMatcher(&ctx, a.corners.data(), b.corners.data(), a.ptrs.data(), b.ptrs.data(), 3, 3, nullptr), YRN_FEAT_OK);
    // The test attaches this matrix itself, taking it from the pool the matcher uses.
    // uninitialMatcher must then free the rows and the row table and clear the pointer.
    ctx.ppu8Matrix = create2dMatrixUChar(3, 10, pool.get());
    ASSERT_NE(ctx.ppu8Matrix, nullptr);
    uninitialMatcher(&ctx);
    EXPECT_EQ(ctx.ppu8Matrix, nullptr);
    EXPECT_TRUE(pool.all_free());
    releaseBruteForceMemHeader();
}

TEST(SmallMatrices, ProductIsTheRowByColumnSum) {
    const float A[9] = {1.5f, -2, 0.25f, 3, 0.5f, -1, 2, 2, 2};
    const float B[9] = {0.1f, 0.2f, 0.3f, -4, 5, 6, 7, -8, 9.5f};
    float C[9];
    // Matrices are stored row by row in nine floats. C[0], for example, is 1.5 * 0.1 + (-2) * (-4)
    // + 0.25 * 7 = 9.9.
    vecMul(A, B, C);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double ref = double(A[3 * r]) * B[c] + double(A[3 * r + 1]) * B[3 + c] + double(A[3 * r + 2]) * B[6 + c];
            EXPECT_NEAR(C[3 * r + c], ref, 1e-5) << r << "," << c;
        }
}

TEST(SmallMatrices, InverseWritesCofactorsOverTheDeterminant) {
    // out is read when ok is true. The second case shows the layout: the inverse of {1, 2, 0, ...}
    // has -2 in row 0, column 1, but it is expected in row 1, column 0, because the result is
    // written transposed. In the third case row 1 is twice row 0, so the determinant is 0.
    struct Case {
        float in[9];
        bool ok;
        float out[9];
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, true, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{1, 2, 0, 0, 1, 0, 0, 0, 1}, true, {1, 0, 0, -2, 1, 0, 0, 0, 1}},
        {{1, 2, 3, 2, 4, 6, 0, 1, 1}, false, {}},
        {{1e-3f, 0, 0, 0, 1e-3f, 0, 0, 0, 1e-1f}, false, {}},  // det 1e-7 is within FLT_EPSILON
    };
    for (const Case& k : cases) {
        float src[9], dst[9];
        for (int i = 0; i < 9; ++i) {
            src[i] = k.in[i];
            // The marker value shows that a singular matrix leaves the destination untouched.
            dst[i] = -99;
        }
        float* s[3] = {src, src + 3, src + 6};
        float* d[3] = {dst, dst + 3, dst + 6};
        EXPECT_EQ(inverseMatrix(s, d), k.ok ? YRN_FEAT_OK : YRN_FEAT_ERR_SINGULAR);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[i], k.ok ? k.out[i] : -99.0f) << i;
    }
    // A general matrix: the destination read as columns is the inverse.
    float src[9] = {2, -1, 0.5f, 1, 3, -2, 0, 1, 4};
    float dst[9];
    float* s[3] = {src, src + 3, src + 6};
    float* d[3] = {dst, dst + 3, dst + 6};
    // The determinant of this matrix is 32.5, so dst[0] should be (3 * 4 + 2 * 1) / 32.5, about
    // 0.43. The matrix is not symmetric, so a result in the usual row order would fail the product
    // check below.
    ASSERT_EQ(inverseMatrix(s, d), YRN_FEAT_OK);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += double(src[3 * r + k]) * dst[3 * c + k];  // A times (dst transposed)
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5);
        }
}

TEST(SmallMatrices, RowPointerMatricesAreZeroedAndReleasedWhole) {
    zvt_test::LogCapture log;  // the pool reports each failed allocation
    TestPool pool(8 * 1024);
    int32_t** mi = create2dMatrixInt(4, 7, pool.get());
    uint8_t** mu = create2dMatrixUChar(3, 5, pool.get());
    float** mf = create2dMatrixF(2, 6, pool.get());
    ASSERT_TRUE(mi && mu && mf);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(mi[r][c], 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(mu[r][c], 0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(mf[r][c], 0.0f);
    // Each release gets the row count and pool its matrix was created with.
    release2dMatrixInt(mi, 4, pool.get());
    release2dMatrixUChar(mu, 3, pool.get());
    release2dMatrixF(mf, 2, pool.get());
    // Zero rows still give a non-null table, which has to be released like the others. Releasing a
    // null matrix does nothing.
    int32_t** none = create2dMatrixInt(0, 7, pool.get());
    ASSERT_NE(none, nullptr);
    release2dMatrixInt(none, 0, pool.get());
    release2dMatrixF(nullptr, 3, pool.get());
    EXPECT_TRUE(pool.all_free());
    // A row that does not fit leaves nothing behind.
    EXPECT_EQ(create2dMatrixInt(10, 500, pool.get()), nullptr);
    // Ten rows of 500 four-byte integers need 20000 bytes, but the pool has 8192, room for four
    // rows at most. Whatever was taken before the failure must be back.
    EXPECT_TRUE(pool.all_free());
}

TEST(MatcherLayout, RecordsOfTheTarget) {
    // The size of MatcherContext depends on the pointer width, so the figures hold for 32-bit
    // builds and the test is skipped elsewhere.
    if (sizeof(void*) != 4) GTEST_SKIP() << "32-bit layout";
    EXPECT_EQ(sizeof(MatchRecord), 12u);
    EXPECT_EQ(sizeof(MatcherContext), 48u);
}
