// One-bit masks: bit addressing, header and bits in a caller block, bounds of every pixel access,
// and the sub-mask copy against a per-pixel reference on random masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_pool.h"
#include "zvt_stitch.h"

namespace {

using zvt_test::TestPool;

// The expected numbers follow from rows padded to whole 32-bit words and bits counted from the low
// end of each byte. 33 columns need two words, so the pitch is 8 and two rows take 16 bytes.
TEST(BitMask, BitAddressingOfA33By2Mask) {
    TestPool pool(4096);
    MMBitMask m{};
    ASSERT_EQ(YRN_MMCreateMask(&m, 33, 2, pool.get()), 1);
    EXPECT_EQ(m.i32Pitch, 8);
    EXPECT_EQ(m.i32Size, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.pu8Bits[i], 0);
    // Arguments are row, then column: row 1 starts at byte 8 and column 32 lies 4 bytes further,
    // so bit 0 of byte 12 is set.
    YRN_MMSetPixel(&m, 1, 32, 1);
    EXPECT_EQ(m.pu8Bits[12], 0x01);
    // Any nonzero value sets the bit: 5 reads back as 1 from YRN_MMGetPixel, while YRN_MMIsMask
    // returns the bit in place, 0x80 for column 7.
    YRN_MMSetPixel(&m, 0, 7, 5);
    EXPECT_EQ(YRN_MMIsMask(&m, 0, 7), 0x80u);
    EXPECT_EQ(YRN_MMIsMask(&m, 0, 6), 0u);
    EXPECT_EQ(YRN_MMGetPixel(&m, 0, 7), 1);
    EXPECT_EQ(YRN_MMGetPixel(&m, 0, 6), 0);
    YRN_MMSetPixel(&m, 0, 7, 0);
    EXPECT_EQ(m.pu8Bits[0], 0);
    MMBitMask c{};
    ASSERT_EQ(YRN_MMCreateMask(&c, 33, 2, pool.get()), 1);
    YRN_MMCloneMask(&c, &m);
    EXPECT_EQ(c.pu8Bits[12], 0x01);
    YRN_MMClearMask(&c);
    EXPECT_EQ(c.pu8Bits[12], 0);
    YRN_MMReleaseMask(pool.get(), &c);
    EXPECT_EQ(c.pu8Bits, nullptr);
    YRN_MMReleaseMask(pool.get(), &m);
    // Holds only once both masks have gone back to the pool, so each create above needs its
    // release.
    EXPECT_TRUE(pool.all_free());
}

TEST(BitMask, SizesThatCreateNothing) {
    TestPool pool(4096);
    MMBitMask m{};
    const int32_t sizes[][2] = {{0, 4}, {4, 0}, {-8, 4}, {4, -1}, {INT32_MAX, 2}};
    // One header serves all sizes, so a refused create must also leave pu8Bits null.
    for (const auto& s : sizes) {
        EXPECT_EQ(YRN_MMCreateMask(&m, s[0], s[1], pool.get()), 0) << s[0] << "x" << s[1];
        EXPECT_EQ(m.pu8Bits, nullptr);
    }
    EXPECT_EQ(YRN_MMCreateMask(nullptr, 4, 4, pool.get()), 0);
    // Here the size itself is valid: 4000 columns give a pitch of 500, and 100 rows need 50000
    // bytes from a 4096-byte pool.
    EXPECT_EQ(YRN_MMCreateMask(&m, 4000, 100, pool.get()), 0);  // no room in the pool
    EXPECT_TRUE(pool.all_free());
}

TEST(BitMask, HeaderAndBitsInACallerBlock) {
    alignas(8) uint8_t block[sizeof(MMBitMask) + 64];
    // The nonzero fill makes the later checks for 0 prove that creation clears both the bits and
    // the reserved header bytes.
    std::fill(std::begin(block), std::end(block), uint8_t(0xEE));
    MMBitMask* m = reinterpret_cast<MMBitMask*>(block);
    // The call takes the address of a pointer that already points at the block. 40 columns round
    // up to a pitch of 8, so 8 rows use exactly the 64 bytes behind the header.
    ASSERT_EQ(MMCreateMaskForMT(&m, 40, 8, 0), 1);
    EXPECT_EQ(m->pu8Bits, block + sizeof(MMBitMask));
    EXPECT_EQ(m->i32Size, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m->pu8Bits[i], 0);
    for (uint8_t b : m->au8Reserved) EXPECT_EQ(b, 0);
    // 2^30 columns by 32 rows is 2^32 bytes, 0 in 32 bits: refused, the block untouched.
    std::fill(std::begin(block), std::end(block), uint8_t(0xEE));
    EXPECT_EQ(MMCreateMaskForMT(&m, 1 << 30, 32, 0), 0);
    EXPECT_EQ(block[sizeof(MMBitMask)], 0xEE);
    EXPECT_EQ(MMCreateMaskForMT(&m, 0, 8, 0), 0);
    MMBitMask* none = nullptr;
    EXPECT_EQ(MMCreateMaskForMT(&none, 8, 8, 0), 0);
    EXPECT_EQ(MMCreateMaskForMT(nullptr, 8, 8, 0), 0);
}

TEST(BitMask, PixelsOutsideReadZeroAndIgnoreWrites) {
    alignas(8) uint8_t block[sizeof(MMBitMask) + 8 + 8];
    std::fill(std::begin(block), std::end(block), uint8_t(0));
    MMBitMask* m = reinterpret_cast<MMBitMask*>(block);
    ASSERT_EQ(MMCreateMaskForMT(&m, 10, 2, 0), 1);  // pitch 4, size 8
    // Guard bytes behind the bits: set them and see they neither read as pixels nor change.
    block[sizeof(MMBitMask) + 8] = 0xFF;
    // Pairs are row, column. {2, 0} would land on the 0xFF guard byte, while {0, 10} and {1, 31}
    // fall in row padding inside the 8 bytes, so a check against the buffer size alone would not
    // reject them.
    const int32_t outside[][2] = {{-1, 0}, {0, -1}, {2, 0}, {0, 10}, {1, 31}, {5, 3}};
    for (const auto& p : outside) {
        YRN_MMSetPixel(m, p[0], p[1], 1);
        EXPECT_EQ(YRN_MMGetPixel(m, p[0], p[1]), 0);
        EXPECT_EQ(YRN_MMIsMask(m, p[0], p[1]), 0u);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m->pu8Bits[i], 0) << i;
    EXPECT_EQ(block[sizeof(MMBitMask) + 8], 0xFF);
    EXPECT_EQ(YRN_MMGetPixel(nullptr, 0, 0), 0);
    YRN_MMSetPixel(nullptr, 0, 0, 1);
}

TEST(BitMask, CloneCopiesAtMostTheDestinationSize) {
    TestPool pool(4096);
    MMBitMask big{}, small{};
    ASSERT_EQ(YRN_MMCreateMask(&big, 64, 8, pool.get()), 1);   // 64 bytes
    ASSERT_EQ(YRN_MMCreateMask(&small, 32, 2, pool.get()), 1);  // 8 bytes
    std::fill(big.pu8Bits, big.pu8Bits + big.i32Size, uint8_t(0x5A));
    YRN_MMCloneMask(&small, &big);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(small.pu8Bits[i], 0x5A);
    YRN_MMReleaseMask(pool.get(), &big);
    YRN_MMReleaseMask(pool.get(), &small);
    EXPECT_TRUE(pool.all_free());
}

// Reference: every pixel of rect whose source and destination positions lie in the masks.
void ref_copy(std::vector<uint8_t>& dst, int dw, int dh, int dp, const std::vector<uint8_t>& src, int sw, int sh,
              int sp, const QimrRect& r, QimrPoint so, QimrPoint dorg) {
    // The rectangle is in shared coordinates, and so and dorg are the positions of each mask's
    // pixel (0, 0) there. With x = 10, so.x = 4 and dorg.x = 8, source column 6 goes to
    // destination column 2. Set bits are ORed in, so a clear source bit leaves the destination as
    // it was.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const int sx = x - so.x, sy = y - so.y, dx = x - dorg.x, dy = y - dorg.y;
            if (sx < 0 || sy < 0 || sx >= sw || sy >= sh || dx < 0 || dy < 0 || dx >= dw || dy >= dh) continue;
            if ((src[sy * sp + sx / 8] >> (sx % 8)) & 1) dst[dy * dp + dx / 8] |= uint8_t(1 << (dx % 8));
        }
}

// Sides up to 77 bits, and wide ones whose rows take eight source bytes at a time.
class CopySubMask : public ::testing::TestWithParam<int> {};

TEST_P(CopySubMask, MatchesPerPixelLoopAndClips) {
    const int most = GetParam();
    TestPool pool(1 << 17);
    // Fixed seeds keep a failing trial number t repeatable.
    std::mt19937 gen(most == 77 ? 11u : uint32_t(most));
    std::uniform_int_distribution<int> side(1, most), pos(-40, 80);
    for (int t = 0; t < 300; ++t) {
        MMBitMask s{}, d{};
        const int sw = side(gen), sh = side(gen), dw = side(gen), dh = side(gen);
        ASSERT_EQ(YRN_MMCreateMask(&s, sw, sh, pool.get()), 1);
        ASSERT_EQ(YRN_MMCreateMask(&d, dw, dh, pool.get()), 1);
        // Whole bytes are filled, row padding included, so a copy that took padding bits for
        // pixels would differ from the reference.
        for (int i = 0; i < s.i32Size; ++i) s.pu8Bits[i] = uint8_t(gen());
        // ANDing two draws sets about a quarter of the bits, leaving many clear ones where a
        // copied bit shows.
        for (int i = 0; i < d.i32Size; ++i) d.pu8Bits[i] = uint8_t(gen() & gen());
        std::vector<uint8_t> sv(s.pu8Bits, s.pu8Bits + s.i32Size), dv(d.pu8Bits, d.pu8Bits + d.i32Size);
        QimrRect r{pos(gen), pos(gen), 0, 0};
        // Subtracting 10 makes some rectangles empty or inverted: a side of 3 gives a width of -7,
        // for which nothing may be copied.
        r.right = r.left + side(gen) - 10;
        r.bottom = r.top + side(gen) - 10;
        // Every fifth trial shares one origin, so source and destination columns coincide and no
        // bit shift is needed.
        const QimrPoint so{pos(gen), pos(gen)}, dorg = t % 5 == 0 ? so : QimrPoint{pos(gen), pos(gen)};
        ref_copy(dv, dw, dh, d.i32Pitch, sv, sw, sh, s.i32Pitch, r, so, dorg);
        YRN_MMCopySubMask(&d, &s, &r, &so, &dorg);
        // Compares every destination byte, so a stray write into padding or outside the rectangle
        // fails too.
        ASSERT_TRUE(std::equal(dv.begin(), dv.end(), d.pu8Bits)) << t;
        YRN_MMReleaseMask(pool.get(), &s);
        YRN_MMReleaseMask(pool.get(), &d);
    }
    EXPECT_TRUE(pool.all_free());
}

INSTANTIATE_TEST_SUITE_P(Sides, CopySubMask, ::testing::Values(77, 300));

}  // namespace
