// 1-D block matching: dense and coarse searches against references written from the formulas,
// the shift convention, the texture and length refusals, the brightness correction and the
// compare rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/log_capture.h"
#include "tracking/texture_fixture.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using Profile = std::vector<uint32_t>;

// A column-sum-like profile: 40 rows of the test texture summed at column i + shift.
Profile textured(int n, double shift, uint32_t seed = 7) {
    Profile p(n);
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int r = 0; r < 40; ++r) s += zvt_test::texture_value(i - shift, r * 2.0, seed, 8.0, 3);
        p[i] = uint32_t(std::lround(s));
    }
    return p;
}

// Profile whose entry i is base's entry i + k (so that first matches second at i - k).
Profile moved(const Profile& base, int k, int n) {
    Profile p(n);
    for (int i = 0; i < n; ++i) p[i] = base[i + k];
    return p;
}

uint64_t ref_sad(const uint32_t* a, const uint32_t* b, int64_t terms) {
    uint64_t s = 0;
    for (int64_t j = 0; j < terms; ++j) s += uint64_t(std::llabs(int64_t(int32_t(a[j])) - int32_t(b[j])));
    return s;
}

int ref_dense(const uint32_t* f, const uint32_t* s, int n, int R) {
    uint64_t best = UINT64_MAX;
    int win = 0;
    for (int k = 0; k <= 2 * R; ++k) {
        const uint64_t v = ref_sad(f + R, s + k, n - 2 * R - 1);
        if (v < best) best = v, win = R - k;
    }
    return win;
}

Profile ref_reduce(const Profile& x) {
    const int m = int(x.size()) / 2;
    auto v = [&](int i) { return int64_t(int32_t(x[i])); };
    Profile y(m);
    for (int k = 0; k < m; ++k) {
        int64_t acc;
        if (k == 0) {
            acc = 6 * v(0) + 8 * v(1) + 2 * v(2);
        } else if (k == m - 1) {
            acc = v(2 * m - 4) + 4 * v(2 * m - 3) + 7 * v(2 * m - 2) + 4 * v(2 * m - 1);
        } else {
            acc = v(2 * k - 2) + 4 * v(2 * k - 1) + 6 * v(2 * k) + 4 * v(2 * k + 1) + v(2 * k + 2);
        }
        y[k] = uint32_t(int32_t((acc + 8) >> 4));
    }
    return y;
}

// Coarse to fine: the shift of level l is searched in [-r, r] around base b; the windows are
// first[b + r ..] / second[r - s ..] for b > 0 and first[r ..] / second[|b| + r - s ..] otherwise.
int ref_coarse(const Profile& f0, const Profile& s0, int R, int levels) {
    std::vector<Profile> F{f0}, S{s0};
    for (int l = 1; l < levels; ++l) F.push_back(ref_reduce(F.back())), S.push_back(ref_reduce(S.back()));
    int base = 0, win = 0;
    for (int l = levels - 1; l >= 0; --l) {
        const int r = l == levels - 1 ? (R >> l) : 4;
        if (l != levels - 1) base = 2 * (base + win);
        const int len = int(F[l].size()), ab = std::abs(base);
        uint64_t best = UINT64_MAX;
        for (int s = r; s >= -r; --s) {
            const uint32_t* a = base > 0 ? &F[l][base + r] : &F[l][r];
            const uint32_t* b = base > 0 ? &S[l][r - s] : &S[l][ab + r - s];
            const uint64_t v = ref_sad(a, b, len - 2 * r - 1 - ab);
            if (v < best) best = v, win = s;
        }
    }
    return base + win;
}

TEST(BlockMatchSearch, DenseFindsTheShiftWithItsSign) {
    const Profile base = textured(300, 0);
    const int n = 200;
    struct Case {
        int k;  // second[i] = base[i + 10 + k]; first[i] = base[i + 10]
        int expected;
    } cases[] = {{0, 0}, {3, 3}, {-3, -3}, {8, 8}, {-10, -10}};
    for (const Case& c : cases) {
        Profile first = moved(base, 10, n), second = moved(base, 10 + c.k, n);
        int32_t off = 0;
        EXPECT_EQ(BMCore_Match1DBufferAllocated(first.data(), second.data(), n, &off, 10, nullptr, nullptr), 0);
        EXPECT_EQ(off, c.expected) << c.k;
        EXPECT_EQ(first, moved(base, 10, n)) << "first profile restored";
    }
}

TEST(BlockMatchSearch, DenseAgreesWithTheReferenceOnNoisyProfiles) {
    std::srand(5);
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 40 + std::rand() % 60, R = std::rand() % 12;
        Profile a(n), b(n);
        for (int i = 0; i < n; ++i) a[i] = uint32_t(std::rand() % 5000), b[i] = uint32_t(std::rand() % 5000);
        int32_t off = 11;
        ASSERT_EQ(BMCore_Search1D(a.data(), b.data(), n, &off, R, 1, nullptr, nullptr), 0);
        EXPECT_EQ(off, 11 + ref_dense(a.data(), b.data(), n, R)) << trial;
    }
}

TEST(BlockMatchSearch, EqualSumsGoToTheLargerShift) {
    // Period 4: shifts -4, 0 and 4 all match exactly.
    Profile p(64);
    for (int i = 0; i < 64; ++i) p[i] = uint32_t(1000 + 300 * (i % 4));
    int32_t off = 0;
    ASSERT_EQ(BMCore_Search1D(p.data(), p.data(), 64, &off, 5, 1, nullptr, nullptr), 0);
    EXPECT_EQ(off, 4);
}

TEST(BlockMatchSearch, CoarseAgreesWithTheReferenceAndFindsLargeShifts) {
    const Profile base = textured(1400, 0, 11);
    const int n = 1000;
    for (int k : {0, 2, -7, 37, -52, 75, -90}) {
        Profile first = moved(base, 200, n), second = moved(base, 200 + k, n);
        for (int levels : {2, 3, 4}) {
            Profile b1(n), b2(n);
            int32_t off = 0;
            ASSERT_EQ(BMCore_Search1D(first.data(), second.data(), n, &off, 100, levels, b1.data(), b2.data()), 0);
            EXPECT_EQ(off, ref_coarse(first, second, 100, levels)) << k << " levels " << levels;
            if (levels == 3) {
                EXPECT_EQ(off, k);
            }
        }
        // Through the matcher (range 100 > 50: coarse with three levels).
        Profile b1(n), b2(n);
        int32_t off = 0;
        ASSERT_EQ(BMCore_Match1DBufferAllocated(first.data(), second.data(), n, &off, 100, b1.data(), b2.data()), 0);
        EXPECT_EQ(off, k);
    }
}

TEST(BlockMatchSearch, BrightnessDifferenceIsTakenOffBeforeMatching) {
    const Profile base = textured(300, 0);
    Profile first = moved(base, 10, 200), second = moved(base, 15, 200);
    for (uint32_t& v : second) v -= 900;  // a darker second frame
    const Profile saved = first;
    int32_t off = 0;
    ASSERT_EQ(BMCore_Match1DBufferAllocated(first.data(), second.data(), 200, &off, 10, nullptr, nullptr), 0);
    EXPECT_EQ(off, 5);
    EXPECT_EQ(first, saved);
}

TEST(BlockMatchSearch, EntryOffsetSelectsTheWindowsAndIsNotAdded) {
    const Profile base = textured(300, 0);
    Profile first = moved(base, 10, 200), second = moved(base, 15, 200);  // shift 5
    int32_t off = 2;  // first from index 2: its window matches second at i - 3
    ASSERT_EQ(BMCore_Match1DBufferAllocated(first.data(), second.data(), 200, &off, 10, nullptr, nullptr), 0);
    EXPECT_EQ(off, 3);
    off = -2;  // second from index 2
    ASSERT_EQ(BMCore_Match1DBufferAllocated(first.data(), second.data(), 200, &off, 10, nullptr, nullptr), 0);
    EXPECT_EQ(off, 7);
}

TEST(BlockMatchSearch, RefusalsAndTheirOutputs) {
    zvt_test::LogCapture log;
    Profile flat(100, 5000);
    int32_t off = 3;
    EXPECT_EQ(BMCore_Match1DBufferAllocated(flat.data(), flat.data(), 100, &off, 10, nullptr, nullptr), 5);
    EXPECT_EQ(off, 0) << "a flat profile yields 0";
    EXPECT_TRUE(log.texts().empty());
    {
        // The texture measure differences second[i] with first[i + 1]: a profile that moved by
        // exactly one entry measures as flat.
        const Profile base = textured(300, 0);
        Profile first = moved(base, 10, 200), second = moved(base, 11, 200);
        off = 0;
        EXPECT_EQ(BMCore_Match1DBufferAllocated(first.data(), second.data(), 200, &off, 10, nullptr, nullptr), 5);
        EXPECT_EQ(off, 0);
    }

    const Profile base = textured(100, 0);
    Profile a = base, b = base;
    off = 0;
    // 30 entries leave a window shorter than twice the range of 16.
    EXPECT_EQ(BMCore_Match1DBufferAllocated(a.data(), b.data(), 30, &off, 16, nullptr, nullptr), 5);
    off = 20;  // window of 80 - 20 = 60 < 2 x 31
    EXPECT_EQ(BMCore_Match1DBufferAllocated(a.data(), b.data(), 80, &off, 31, nullptr, nullptr), 5);
    EXPECT_EQ(off, 20) << "left as it was";
    EXPECT_TRUE(log.contains("ComLenght is too small in Match1DBufferAllocated_BQE.\n"));
    off = 0;
    EXPECT_EQ(BMCore_Match1DBufferAllocated(a.data(), b.data(), 1, &off, 0, nullptr, nullptr), 5);

    // The coarse search needs both work arrays.
    Profile big = textured(700, 0), big2 = textured(700, 3);
    const Profile saved = big;
    off = 0;
    EXPECT_EQ(BMCore_Match1DBufferAllocated(big.data(), big2.data(), 700, &off, 60, big.data(), nullptr), 2);
    EXPECT_TRUE(log.contains("NULL point input!"));
    EXPECT_EQ(big, saved);
    EXPECT_EQ(BMCore_Match1DBufferAllocated(nullptr, big2.data(), 700, &off, 60, nullptr, nullptr), 2);
    EXPECT_EQ(BMCore_Search1D(big.data(), big2.data(), 700, nullptr, 60, 1, nullptr, nullptr), 2);
}

TEST(BlockMatchSearch, Match1DAllocatesItsWorkArrays) {
    const Profile base = textured(1400, 0, 3);
    Profile first = moved(base, 200, 800), second = moved(base, 260, 800);
    int32_t off = 0;
    ASSERT_EQ(BMCore_Match1D(first.data(), second.data(), 800, &off, 80, nullptr), 0);
    EXPECT_EQ(off, 60);

    zvt_test::LogCapture log;
    std::vector<uint8_t> buf(1024);
    MMemMgr small = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
    const uint32_t room = GetMaxAllocMemSize(small);
    off = 0;
    EXPECT_EQ(BMCore_Match1D(first.data(), second.data(), 800, &off, 80, small), 4);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_EQ(GetMaxAllocMemSize(small), room);

    Profile flat(100, 9);
    EXPECT_EQ(BMCore_Match1D(flat.data(), flat.data(), 100, &off, 5, nullptr), 5);
    EXPECT_TRUE(log.contains("Match1DBufferAllocated_BQE return error.\n"));
}

TEST(BlockMatchCompareRect, BoxIsClampedAndTrimmedForTheOffset) {
    struct Case {
        QimrPoint off;
        int cx, cy, w, h, fromB;
        int rc;
        QimrRect a, b;
    } cases[] = {
        // No offset: A = B = the box.
        {{0, 0}, 50, 40, 20, 10, 1, 0, {40, 35, 60, 45}, {40, 35, 60, 45}},
        // Clamped to the 100 x 80 frame.
        {{0, 0}, 5, 78, 20, 10, 0, 0, {0, 73, 15, 80}, {0, 73, 15, 80}},
        // From B, offset (+10, -5): B's right at most 90, top at least 5; A = B + offset.
        {{10, -5}, 90, 2, 20, 10, 1, 0, {90, 0, 100, 2}, {80, 5, 90, 7}},
        // From A, offset (+10, -5): A's left at least 10, bottom at most 75; B = A - offset.
        {{10, -5}, 5, 76, 20, 10, 0, 0, {10, 71, 15, 75}, {0, 76, 5, 80}},
        // An offset larger than the frame leaves no pair.
        {{150, 0}, 50, 40, 20, 10, 1, 5, {}, {}},
    };
    zvt_test::LogCapture log;
    for (const Case& c : cases) {
        QimrRect a{-1, -1, -1, -1}, b{-1, -1, -1, -1};
        EXPECT_EQ(BMCore_CreateCompareRect(100, 80, &c.off, c.cx, c.cy, c.w, c.h, &a, &b, c.fromB), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(a.left, -1) << "nothing written";
            continue;
        }
        EXPECT_EQ(a.left, c.a.left);
        EXPECT_EQ(a.top, c.a.top);
        EXPECT_EQ(a.right, c.a.right);
        EXPECT_EQ(a.bottom, c.a.bottom);
        EXPECT_EQ(b.left, c.b.left);
        EXPECT_EQ(b.top, c.b.top);
        EXPECT_EQ(b.right, c.b.right);
        EXPECT_EQ(b.bottom, c.b.bottom);
    }
    EXPECT_TRUE(log.contains("Invalid rectangle !\n"));
    QimrRect a, b;
    const QimrPoint zero{0, 0};
    EXPECT_EQ(BMCore_CreateCompareRect(100, 80, nullptr, 50, 40, 20, 10, &a, &b, 1), 2);
    EXPECT_EQ(BMCore_CreateCompareRect(100, 80, &zero, 50, 40, 20, 10, nullptr, &b, 1), 2);
}

}  // namespace
