// Projected image-and-mask blocks: the one-block layout and its size, the pool-allocated pair and
// its failure paths, the copy through masks against a per-pixel reference, and sub-image views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/test_images.h"
#include "support/test_pool.h"
#include "zvt_compositing.h"

namespace {

using zvt_test::TestPool;

// A block as the engine pool hands it out: 4-aligned on the 32-bit target; guard bytes after it.
struct Block {
    // Eight-byte words give p an 8-byte aligned start for the records laid over it. For n = 100
    // the count is 164 / 8 + 1 = 21 words, or 168 bytes, so the 116 bytes filled below fit.
    std::vector<uint64_t> store;
    uint8_t* p;
    size_t size;
    // store must stay declared before p: members are initialised in declaration order, and p takes
    // its address from store.
    explicit Block(size_t n) : store((n + 64) / 8 + 1), p(reinterpret_cast<uint8_t*>(store.data())), size(n) {
        // The fill covers the block as well as its 16 guard bytes, so a 0 or 128 found later was
        // written by the function under test and not left by the vector.
        std::fill(p, p + n + 16, uint8_t(0xA5));
    }
    // Holds as long as nothing wrote into the 16 bytes past size. Blocks made with exactly the
    // size that SBMImageAndMaskBlockSize returns turn a small overrun into a failed check here.
    bool guard_intact() const {
        return std::all_of(p + size, p + size + 16, [](uint8_t b) { return b == 0xA5; });
    }
};

// Signed distance in bytes from b to a, negative when a lies first.
ptrdiff_t off(const void* a, const void* b) { return static_cast<const uint8_t*>(a) - static_cast<const uint8_t*>(b); }

// The 44 and 36 bytes are also the base from which the budget test below works out how much larger
// the records are on other targets.
TEST(ImageMaskBlock, RecordSizesOfThe32BitTarget) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "32-bit layout";
    EXPECT_EQ(sizeof(QimrImage), 44u);
    EXPECT_EQ(sizeof(MMBitMask), 36u);
}

// Each case asks for the size, lays out a block of exactly that size and checks it from front to
// back. For I420 at 4 x 4, 16 luma bytes put plane 1 at 16, its 4 bytes put plane 2 at 20, and the
// pixels end at 24.
TEST(ImageMaskBlock, LayoutOfEveryFormat) {
    const struct {
        uint32_t f;
        int32_t w, h;
        ptrdiff_t plane1, plane2;  // from plane 0, -1 for none
        int32_t pitch0, pitch1;
        ptrdiff_t pixels;
        int32_t rc;
    } cases[] = {
        {QIMR_PAF_I420, 4, 4, 16, 20, 4, 2, 24, MERR_NONE},
        {QIMR_PAF_NV21, 32, 2, 64, -1, 32, 32, 96, MERR_NONE},
        {QIMR_PAF_NV12, 8, 6, 48, -1, 8, 8, 72, MERR_NONE},
        {QIMR_PAF_YUYV, 5, 3, -1, -1, 10, 0, 30, MERR_NONE},
        {QIMR_PAF_YVYU, 4, 2, -1, -1, 8, 0, 16, MERR_NONE},
        {QIMR_PAF_GRAY, 33, 2, -1, -1, 0, 0, 0, MERR_UNSUPPORTED_FORMAT},
    };
    for (const auto& c : cases) {
        // The origin is away from 0, so the width and height must come from right - left and
        // bottom - top.
        const QimrRect r{10, 20, 10 + c.w, 20 + c.h};
        const int32_t size = SBMImageAndMaskBlockSize(&r, c.f, 1);
        ASSERT_GT(size, 0);
        Block b{size_t(size)};
        MMBitMask* mask = nullptr;
        // The grey case expects an error code, yet the descriptor and mask checks below still run
        // for it: the refusal concerns the pixels, and the mask header then follows the descriptor
        // directly.
        ASSERT_EQ(SBMAllocImageAndMaskForMT(b.p, &mask, &r, 0, c.f), c.rc) << std::hex << c.f;
        auto* im = reinterpret_cast<QimrImage*>(b.p);
        EXPECT_EQ(im->u32PixelFormat, c.f);
        EXPECT_EQ(im->i32Width, c.w);
        EXPECT_EQ(im->i32Height, c.h);
        // Pixels right after the descriptor; the mask header aligned after them; bits after it.
        const uint8_t* px = b.p + sizeof(QimrImage);
        // With no pixel bytes there is no plane 0 address to expect, so the grey case skips this
        // check.
        if (c.pixels) {
            EXPECT_EQ(im->ppu8Plane[0], px);
        }
        if (c.plane1 >= 0) {
            EXPECT_EQ(off(im->ppu8Plane[1], im->ppu8Plane[0]), c.plane1);
        }
        if (c.plane2 >= 0) {
            EXPECT_EQ(off(im->ppu8Plane[2], im->ppu8Plane[0]), c.plane2);
        }
        EXPECT_EQ(im->pi32Pitch[0], c.pitch0);
        EXPECT_EQ(im->pi32Pitch[1], c.pitch1);
        ptrdiff_t hdr = ptrdiff_t(sizeof(QimrImage)) + c.pixels;
        // Rounds the header's offset up to its alignment. With a 44-byte descriptor and an
        // alignment of 4, the 30 pixel bytes of the 5 x 3 YUYV case end at 74 and the header
        // starts at 76.
        hdr = (hdr + ptrdiff_t(alignof(MMBitMask)) - 1) / ptrdiff_t(alignof(MMBitMask)) * ptrdiff_t(alignof(MMBitMask));
        ASSERT_EQ(off(mask, b.p), hdr);
        EXPECT_EQ(off(mask->pu8Bits, mask), ptrdiff_t(sizeof(MMBitMask)));
        EXPECT_EQ(mask->i32Width, c.w);
        EXPECT_EQ(mask->i32Height, c.h);
        // Mask rows are whole 32-bit words: 5 pixels take 4 bytes, 33 pixels take 8.
        EXPECT_EQ(mask->i32Pitch, (c.w + 31) / 32 * 4);
        EXPECT_EQ(mask->i32Size, mask->i32Pitch * c.h);
        // The block was filled with 0xA5, so zeros here show that the layout call clears the mask
        // bits itself.
        EXPECT_TRUE(std::all_of(mask->pu8Bits, mask->pu8Bits + mask->i32Size, [](uint8_t v) { return v == 0; }));
        // Luma 0 and chroma 128.
        for (ptrdiff_t i = 0; i < c.pixels; ++i) {
            // The parity of i within the whole block equals the parity within its row, because a
            // packed row is 2 * w bytes long and so even, also for w = 5.
            const bool packedChroma = (c.f == QIMR_PAF_YUYV || c.f == QIMR_PAF_YVYU) && (i & 1);
            // Everything from plane 1 onward is chroma, which covers the third plane of I420 as
            // well.
            const bool planeChroma = c.plane1 >= 0 && i >= c.plane1;
            EXPECT_EQ(px[i], packedChroma || planeChroma ? 128 : 0) << i;
        }
        // Less or equal, because the size function returns a budget larger than the layout; the
        // budget test below pins the room that is left.
        EXPECT_LE(off(mask->pu8Bits + mask->i32Size, b.p), size);
        EXPECT_TRUE(b.guard_intact());
    }
}

TEST(ImageMaskBlock, RefusedAndEmptyRectangles) {
    Block b(4096);
    // A non-null start value that is never dereferenced. It makes the null check below prove that
    // the call wrote the output.
    MMBitMask* mask = reinterpret_cast<MMBitMask*>(1);
    // Odd sides in 4:2:0 would put the last chroma pair into the mask header: nothing is laid out.
    for (uint32_t f : {QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_I420})
        for (QimrRect r : {QimrRect{0, 0, 33, 2}, QimrRect{0, 0, 32, 3}}) {
            // Refilled for each rectangle, so the check that the bytes are unchanged does not
            // depend on earlier calls.
            std::fill(b.p, b.p + 4096, uint8_t(0xA5));
            EXPECT_EQ(SBMAllocImageAndMaskForMT(b.p, &mask, &r, 0, f), MERR_INVALID_PARAM);
            EXPECT_EQ(mask, nullptr);
            EXPECT_TRUE(std::all_of(b.p, b.p + 4096, [](uint8_t v) { return v == 0xA5; }));
            // The size function refuses the same rectangles with 0, so a caller that sizes first
            // learns of the refusal before it has a block.
            EXPECT_EQ(SBMImageAndMaskBlockSize(&r, f, 0), 0);
        }
    // Width 0: result 4 with the header zeroed.
    const QimrRect zero{4, 4, 4, 10};
    std::fill(b.p, b.p + 4096, uint8_t(0xA5));
    // An empty rectangle is treated differently from a refused one: the error is MERR_NO_MEMORY,
    // and the mask pointer is set to a header inside the block instead of null.
    EXPECT_EQ(SBMAllocImageAndMaskForMT(b.p, &mask, &zero, 0, QIMR_PAF_NV21), MERR_NO_MEMORY);
    ASSERT_NE(mask, nullptr);
    // No pixel bytes lie between the records, so the header's offset is just the descriptor size
    // rounded up to the header's alignment.
    EXPECT_EQ(off(mask, b.p), ptrdiff_t((sizeof(QimrImage) + alignof(MMBitMask) - 1) / alignof(MMBitMask) * alignof(MMBitMask)));
    const auto* raw = reinterpret_cast<const uint8_t*>(mask);
    // Compares the raw bytes of the record, so padding has to be zero too.
    EXPECT_TRUE(std::all_of(raw, raw + sizeof(MMBitMask), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(SBMImageAndMaskBlockSize(&zero, QIMR_PAF_NV21, 0), 0);
    const QimrRect r{0, 0, 8, 8};
    EXPECT_EQ(SBMAllocImageAndMaskForMT(nullptr, &mask, &r, 0, QIMR_PAF_NV21), MERR_INVALID_PARAM);
    EXPECT_EQ(SBMAllocImageAndMaskForMT(b.p, nullptr, &r, 0, QIMR_PAF_NV21), MERR_INVALID_PARAM);
    EXPECT_EQ(SBMAllocImageAndMaskForMT(b.p, &mask, nullptr, 0, QIMR_PAF_NV21), MERR_INVALID_PARAM);
    // The store is 8-aligned, so p + 1 is an odd address. A misaligned block is refused, since
    // both records are written straight into it.
    EXPECT_EQ(SBMAllocImageAndMaskForMT(b.p + 1, &mask, &r, 0, QIMR_PAF_NV21), MERR_INVALID_PARAM);
    EXPECT_EQ(SBMImageAndMaskBlockSize(nullptr, QIMR_PAF_NV21, 0), 0);
}

TEST(ImageMaskBlock, SizeIsTheProjectionBudgetAndEveryLayoutEndsInsideIt) {
    // The budget of a 400 x 300 rectangle, counted with the 32-bit records: 202,640 bytes in NV21
    // along the width, 600 less along the height, 2 (w h + 20) pixel bytes in packed 4:2:2. Larger
    // records (64-bit) add their growth, and the room after the mask bits stays the same.
    const QimrRect big{0, 0, 400, 300};
    // Zero on the 32-bit target, where the plain budget and the budget plus growth are then the
    // same expectation.
    const int32_t growth = int32_t(sizeof(QimrImage) - 44 + sizeof(MMBitMask) - 36);
    // The pixel counts are 400 * 300 * 3 / 2 = 180000 for 4:2:0 and 400 * 300 * 2 = 240000 for
    // packed 4:2:2. The mask rows take (400 + 31) / 32 * 4 = 52 bytes each, hence the 300 * 52 in
    // the packed budgets.
    const struct {
        uint32_t f;
        int32_t horz, budget, pixels;
    } budgets[] = {{QIMR_PAF_NV21, 1, 202640, 180000}, {QIMR_PAF_NV21, 0, 202040, 180000},
                   {QIMR_PAF_NV12, 1, 202640, 180000}, {QIMR_PAF_I420, 0, 202040, 180000},
                   {QIMR_PAF_YUYV, 0, 300 * 52 + 2 * (400 * 300 + 20) + 16 * 400, 240000},
                   {QIMR_PAF_YVYU, 1, 300 * 52 + 2 * (400 * 300 + 20) + 600 + 16 * 400, 240000}};
    for (const auto& c : budgets) {
        const int32_t size = SBMImageAndMaskBlockSize(&big, c.f, c.horz);
        if (sizeof(void*) == 4) {
            EXPECT_EQ(size, c.budget) << std::hex << c.f;
        }
        EXPECT_EQ(size, c.budget + growth) << std::hex << c.f;
        // Room left after the mask bits, counted with the 32-bit records. For NV21 along the width
        // it is 202640 - (44 + 180000 + 36 + 15600) = 6960, and along the height 6360.
        const int32_t room32 = c.budget - (44 + c.pixels + 36 + 300 * 52);
        Block b{size_t(size)};
        MMBitMask* mask = nullptr;
        ASSERT_EQ(SBMAllocImageAndMaskForMT(b.p, &mask, &big, 0, c.f), MERR_NONE);
        // The same room can be expected with larger records because both pixel counts are
        // multiples of 8, so aligning the mask header adds no padding.
        EXPECT_EQ(size - off(mask->pu8Bits + mask->i32Size, b.p), room32) << std::hex << c.f;
    }
    // 60000 * 60000 is 3.6 billion and does not fit in an int32_t. The result must be 0 and not a
    // wrapped size that looks usable.
    const QimrRect huge{0, 0, 60000, 60000};
    EXPECT_EQ(SBMImageAndMaskBlockSize(&huge, QIMR_PAF_NV21, 0), 0);
    // Every layout, down to one pixel, on this architecture's record sizes.
    const uint32_t formats[] = {QIMR_PAF_I420, QIMR_PAF_NV12, QIMR_PAF_NV21, QIMR_PAF_YUYV, QIMR_PAF_YVYU,
                                QIMR_PAF_GRAY, QIMR_PAF_RGB888};
    // Widths up to 70 cross the 32 and 64 pixel steps of the mask pitch, so rows of 4, 8 and 12
    // mask bytes occur for each format.
    for (uint32_t f : formats)
        for (int32_t w = 1; w <= 70; ++w)
            for (int32_t h = 1; h <= 9; ++h)
                for (int32_t sweep = 0; sweep < 2; ++sweep) {
                    const QimrRect r{2, 2, 2 + w, 2 + h};
                    const int32_t size = SBMImageAndMaskBlockSize(&r, f, sweep);
                    // w | h has its lowest bit set when either side is odd, which is enough to
                    // refuse a 4:2:0 rectangle.
                    const bool odd420 = (f == QIMR_PAF_I420 || f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) && ((w | h) & 1);
                    if (odd420) {
                        EXPECT_EQ(size, 0);
                        // A refused rectangle has no layout to check, so the case ends with its
                        // size of 0.
                        continue;
                    }
                    Block b{size_t(size)};
                    MMBitMask* mask = nullptr;
                    const int32_t rc = SBMAllocImageAndMaskForMT(b.p, &mask, &r, 0, f);
                    // The grey and RGB formats may report an unsupported format here. Their mask
                    // is still laid out, which is why the next check may use it whatever the code.
                    ASSERT_TRUE(rc == MERR_NONE || rc == MERR_UNSUPPORTED_FORMAT);
                    ASSERT_LE(off(mask->pu8Bits + mask->i32Size, b.p), size) << std::hex << f << std::dec << " " << w << "x" << h;
                    ASSERT_TRUE(b.guard_intact());
                }
}

// The pool version makes separate allocations for the pixels, the image record, the mask record
// and the mask bits. Unlike the one-block layout it accepts QIMR_PAF_GRAY, with 4 * 4 = 16 bytes
// and no chroma.
TEST(ImageMaskBlock, PoolPairLayoutAndFailures) {
    const struct {
        uint32_t f;
        int32_t bytes, pitch0, pitch1;
    } cases[] = {{QIMR_PAF_I420, 24, 4, 2}, {QIMR_PAF_YUYV, 32, 8, 0}, {QIMR_PAF_YVYU, 32, 8, 0},
                 {QIMR_PAF_GRAY, 16, 4, 0}, {QIMR_PAF_NV12, 24, 4, 4}, {QIMR_PAF_NV21, 24, 4, 4}};
    // The origin is odd but the sides are 4 x 4. Only the sides decide whether a 4:2:0 rectangle
    // is accepted.
    const QimrRect r{3, 5, 7, 9};
    for (const auto& c : cases) {
        // A fresh pool for each format, so all_free at the end speaks for this case alone.
        TestPool pool(1 << 12);
        QimrImage* im = nullptr;
        MMBitMask* mask = nullptr;
        ASSERT_EQ(YRN_SBMAllocImageAndMask(&im, &mask, &r, pool.get(), c.f), MERR_NONE);
        EXPECT_EQ(im->i32Width, 4);
        EXPECT_EQ(im->i32Height, 4);
        EXPECT_EQ(im->pi32Pitch[0], c.pitch0);
        EXPECT_EQ(im->pi32Pitch[1], c.pitch1);
        if (c.f == QIMR_PAF_I420) {
            EXPECT_EQ(off(im->ppu8Plane[1], im->ppu8Plane[0]), 16);
            EXPECT_EQ(off(im->ppu8Plane[2], im->ppu8Plane[0]), 20);
        }
        // Reads the chroma through plane 0, which works because the planes lie back to back in one
        // allocation. In NV12 the 16 luma bytes are followed by 8 chroma bytes, 24 in all.
        for (int i = 0; i < c.bytes; ++i) {
            const bool chroma = (c.f == QIMR_PAF_YUYV || c.f == QIMR_PAF_YVYU) ? (i & 1) : (c.f != QIMR_PAF_GRAY && i >= 16);
            EXPECT_EQ(im->ppu8Plane[0][i], chroma ? 128 : 0);
        }
        EXPECT_EQ(mask->i32Pitch, 4);
        EXPECT_EQ(mask->pu8Bits[0], 0);
        // The caller owns all four allocations. The pixels go before the image record and the mask
        // bits before the mask record, since each record holds the only pointer to its data.
        MMemFree_EX(pool.get(), im->ppu8Plane[0]);
        MMemFree_EX(pool.get(), im);
        YRN_MMReleaseMask(pool.get(), mask);
        MMemFree_EX(pool.get(), mask);
        EXPECT_TRUE(pool.all_free());
    }
    TestPool pool(1 << 12);
    // Non-null start values again, so the nulls expected after a refusal must come from the call.
    QimrImage* im = reinterpret_cast<QimrImage*>(8);
    MMBitMask* mask = reinterpret_cast<MMBitMask*>(8);
    const QimrRect odd{0, 0, 33, 2}, empty{0, 0, 0, 4};
    EXPECT_EQ(YRN_SBMAllocImageAndMask(&im, &mask, &r, pool.get(), QIMR_PAF_RGB888), MERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(im, nullptr);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(YRN_SBMAllocImageAndMask(&im, &mask, &odd, pool.get(), QIMR_PAF_NV21), MERR_INVALID_PARAM);
    // An empty rectangle gives MERR_NO_MEMORY although the pool has room, so this code does not by
    // itself mean that the pool ran out.
    EXPECT_EQ(YRN_SBMAllocImageAndMask(&im, &mask, &empty, pool.get(), QIMR_PAF_NV21), MERR_NO_MEMORY);
    EXPECT_EQ(YRN_SBMAllocImageAndMask(nullptr, &mask, &r, pool.get(), QIMR_PAF_NV21), MERR_INVALID_PARAM);
    EXPECT_EQ(YRN_SBMAllocImageAndMask(&im, &mask, nullptr, pool.get(), QIMR_PAF_NV21), MERR_INVALID_PARAM);
    // One check for the whole run of refusals: a block left behind by one of them would still be
    // in the pool.
    EXPECT_TRUE(pool.all_free());
}

TEST(ImageMaskBlock, EachFailedPoolAllocationFreesEverything) {
    // Pools of growing size fail the four allocations in turn; each failure leaves the pool empty
    // and both outputs null.
    const QimrRect r{0, 0, 64, 40};
    int failures = 0;
    bool succeeded = false;
    // The pool grows by 4 bytes until the first success. The pixels need 64 * 40 * 3 / 2 = 3840
    // bytes and the mask bits 8 * 40 = 320, so smaller pools fail at some point of the sequence.
    for (uint32_t bytes = 128; bytes < 12000 && !succeeded; bytes += 4) {
        TestPool pool(bytes);
        // A pool too small to be created makes no call and is not counted as a failure.
        if (!pool.get()) continue;
        QimrImage* im = reinterpret_cast<QimrImage*>(8);
        MMBitMask* mask = reinterpret_cast<MMBitMask*>(8);
        const int32_t rc = YRN_SBMAllocImageAndMask(&im, &mask, &r, pool.get(), QIMR_PAF_NV21);
        if (rc == MERR_NONE) {
            succeeded = true;
            MMemFree_EX(pool.get(), im->ppu8Plane[0]);
            MMemFree_EX(pool.get(), im);
            YRN_MMReleaseMask(pool.get(), mask);
            MMemFree_EX(pool.get(), mask);
        } else {
            ASSERT_EQ(rc, MERR_NO_MEMORY) << bytes;
            EXPECT_EQ(im, nullptr);
            EXPECT_EQ(mask, nullptr);
            ++failures;
        }
        // Checked after both outcomes: the failing call has to free what it took, and the success
        // branch above has freed its four parts.
        EXPECT_TRUE(pool.all_free()) << bytes;
    }
    EXPECT_TRUE(succeeded);
    // Guards against a loop that succeeds at once or skips its small pools, which would leave the
    // failure branch hardly tested.
    EXPECT_GT(failures, 4);
}

// Image with planes of its format over own storage, extra bytes of pitch.
struct Img {
    // Zeroed first, so the pitches and planes that a format does not use stay 0 and null.
    QimrImage d{};
    std::vector<uint8_t> p0, p1, p2;
    // chromaPad: bytes of NV or I420 chroma pitch past what the width needs (0: an odd-width
    // image's last pair is cut by the row's end).
    Img(uint32_t f, int32_t w, int32_t h, uint32_t seed, int32_t chromaPad = 1) {
        d.u32PixelFormat = f;
        d.i32Width = w;
        d.i32Height = h;
        const bool packed = f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU;
        // The 3 extra bytes make the pitch differ from the row width: width 20 gives 23, or 43
        // when packed. Code that steps by width instead of pitch reads the wrong rows.
        d.pi32Pitch[0] = (packed ? 2 * w : w) + 3;
        p0 = zvt_test::random_bytes(size_t(d.pi32Pitch[0]) * h, seed);
        if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) {
            // With w = 25 and no padding the pitch is 25, so the last pair would need bytes 24 and
            // 25 but only byte 24 belongs to the row.
            d.pi32Pitch[1] = w + chromaPad;
            p1 = zvt_test::random_bytes(size_t(d.pi32Pitch[1]) * (h / 2), seed + 1);
        } else if (f == QIMR_PAF_I420) {
            // I420 ignores chromaPad and has one spare byte per chroma row: width 20 gives a pitch
            // of 11.
            d.pi32Pitch[1] = d.pi32Pitch[2] = w / 2 + 1;
            p1 = zvt_test::random_bytes(size_t(d.pi32Pitch[1]) * (h / 2), seed + 1);
            p2 = zvt_test::random_bytes(p1.size(), seed + 2);
        }
        d.ppu8Plane[0] = p0.data();
        d.ppu8Plane[1] = p1.empty() ? nullptr : p1.data();
        d.ppu8Plane[2] = p2.empty() ? nullptr : p2.data();
    }
    // A default copy would keep plane pointers into the other object's vectors. Pointing them at
    // the copied storage makes the copy independent, which the tests need for their expected
    // results.
    Img(const Img& o) : d(o.d), p0(o.p0), p1(o.p1), p2(o.p2) {
        d.ppu8Plane[0] = p0.data();
        d.ppu8Plane[1] = p1.empty() ? nullptr : p1.data();
        d.ppu8Plane[2] = p2.empty() ? nullptr : p2.data();
    }
};

struct Mask {
    MMBitMask m{};
    std::vector<uint8_t> bits;
    // A null generator gives an empty mask. With a generator, the bits between the width and the
    // end of the row are random as well.
    Mask(int32_t w, int32_t h, std::mt19937* gen) {
        m.i32Width = w;
        m.i32Height = h;
        m.i32Pitch = (w + 31) / 32 * 4;
        m.i32Size = m.i32Pitch * h;
        bits.assign(size_t(m.i32Size), 0);
        if (gen)
            for (auto& b : bits) b = uint8_t((*gen)() & (*gen)());  // about a quarter of the bits
        m.pu8Bits = bits.data();
    }
    // The bits pointer is set again for the same reason as the planes in Img.
    Mask(const Mask& o) : m(o.m), bits(o.bits) { m.pu8Bits = bits.data(); }
    // The lowest bit of a byte is its leftmost pixel: x = 10 is bit 2 of byte 1.
    bool get(int32_t y, int32_t x) const { return (bits[size_t(y) * m.i32Pitch + x / 8] >> (x % 8)) & 1; }
    // Only sets bits, so a destination mask gathers the pixels of successive copies.
    void set(int32_t y, int32_t x) { bits[size_t(y) * m.i32Pitch + x / 8] |= uint8_t(1 << (x % 8)); }
};

// The copy's rule, one panorama pixel at a time in scan order.
void reference_copy(Img& dst, Mask& dm, const Img& src, const Mask& sm, uint32_t f, QimrRect region, QimrRect so,
                    QimrRect dn) {
    // The scan order matters for NV chroma. Up to four pixels share one pair, and with origins of
    // different parity they may bring different source pairs; the last one in scan order stays.
    for (int32_t y = region.top; y < region.bottom; ++y)
        for (int32_t x = region.left; x < region.right; ++x) {
            // Only left and top of so and dn are used. With x = 104, so.left = 100 and dn.left =
            // 95, source column 4 goes to destination column 9.
            const int32_t sx = x - so.left, sy = y - so.top, dx = x - dn.left, dy = y - dn.top;
            if (sx < 0 || sy < 0 || sx >= src.d.i32Width || sy >= src.d.i32Height) continue;
            if (dx < 0 || dy < 0 || dx >= dst.d.i32Width || dy >= dst.d.i32Height) continue;
            if (!sm.get(sy, sx)) continue;
            if (f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU) {
                for (int k = 0; k < 2; ++k)
                    dst.p0[size_t(dy) * dst.d.pi32Pitch[0] + 2 * dx + k] = src.p0[size_t(sy) * src.d.pi32Pitch[0] + 2 * sx + k];
            } else {
                dst.p0[size_t(dy) * dst.d.pi32Pitch[0] + dx] = src.p0[size_t(sy) * src.d.pi32Pitch[0] + sx];
            }
            // Set before the chroma is looked at, so a pixel whose chroma pair is cut still counts
            // as covered.
            dm.set(dy, dx);
            if (f == QIMR_PAF_NV12 || f == QIMR_PAF_NV21) {
                // Skips a pair whose second byte lies past the row on either side. For sx = 24 and
                // a pitch of 25, 24 + 1 >= 25 holds and only the luma is copied.
                if ((sx & ~1) + 1 >= src.d.pi32Pitch[1] || (dx & ~1) + 1 >= dst.d.pi32Pitch[1]) continue;
                // Rounding down to an even column keeps the two chroma bytes in order: dx = 9
                // writes bytes 8 and 9, never 9 and 10.
                for (int k = 0; k < 2; ++k)
                    dst.p1[size_t(dy / 2) * dst.d.pi32Pitch[1] + (dx & ~1) + k] =
                        src.p1[size_t(sy / 2) * src.d.pi32Pitch[1] + (sx & ~1) + k];
            } else if (f == QIMR_PAF_I420 && y % 2 == 0 && (x - region.left) % 2 == 0) {
                // One sample for two columns and two rows. Rows count by panorama y, but columns
                // count from the region's left edge: a region starting at 91 samples 91, 93 and so
                // on. A clear mask bit at such a pixel leaves the sample alone, even if its
                // neighbours are set.
                dst.p1[size_t(dy / 2) * dst.d.pi32Pitch[1] + dx / 2] = src.p1[size_t(sy / 2) * src.d.pi32Pitch[1] + sx / 2];
                dst.p2[size_t(dy / 2) * dst.d.pi32Pitch[2] + dx / 2] = src.p2[size_t(sy / 2) * src.d.pi32Pitch[2] + sx / 2];
            }
        }
}

TEST(ImageMaskBlock, MaskedCopyMatchesAPerPixelReference) {
    std::mt19937 gen(21);
    const uint32_t formats[] = {QIMR_PAF_I420, QIMR_PAF_NV12, QIMR_PAF_NV21, QIMR_PAF_YUYV, QIMR_PAF_YVYU};
    for (uint32_t f : formats)
        for (int rep = 0; rep < 8; ++rep) {
            const int32_t sw = 20 + 2 * int32_t(gen() % 20), sh = 10 + 2 * int32_t(gen() % 15);
            const int32_t dw = 30 + 2 * int32_t(gen() % 20), dh = 20 + 2 * int32_t(gen() % 15);
            Img src(f, sw, sh, gen()), dst(f, dw, dh, gen());
            Mask sm(sw, sh, &gen), dm(dw, dh, nullptr);
            // Origins in panorama coordinates, odd ones included; the region may overhang both.
            const QimrRect so{100 + int32_t(gen() % 9), 50 + int32_t(gen() % 9), 0, 0};
            const QimrRect dn{95 + int32_t(gen() % 9), 45 + int32_t(gen() % 9), 0, 0};
            const int32_t l = 90 + int32_t(gen() % 30), t = 40 + int32_t(gen() % 20);
            // Width 0 to 59 and height 0 to 39, so a region can be empty, and then nothing may
            // change.
            const QimrRect region{l, t, l + int32_t(gen() % 60), t + int32_t(gen() % 40)};
            // Copied before the call, so the reference starts from the same random destination
            // bytes.
            Img want(dst);
            Mask wantMask(dm);
            reference_copy(want, wantMask, src, sm, f, region, so, dn);
            SBMCopyMaskedPixels(&dst.d, &dm.m, &src.d, &sm.m, f, &region, &so, &dn);
            // Whole planes are compared, pitch padding included, so a write past the end of a row
            // shows up too.
            EXPECT_TRUE(dst.p0 == want.p0) << std::hex << f << std::dec << " " << rep;
            EXPECT_TRUE(dst.p1 == want.p1) << std::hex << f << std::dec << " " << rep;
            EXPECT_TRUE(dst.p2 == want.p2) << std::hex << f << std::dec << " " << rep;
            EXPECT_TRUE(dm.bits == wantMask.bits) << std::hex << f << std::dec << " " << rep;
        }
}

// Masks as projections leave them: mostly whole bytes set (runs of them copied at once), some empty,
// some mixed; widths odd and even, chroma rows cut right after the last pair, origins of both parities.
TEST(ImageMaskBlock, MaskedCopyOfDenseMasksMatchesAPerPixelReference) {
    // fullPercent is the chance, in percent, that a source mask byte is 0xff.
    struct Case {
        uint32_t f;
        int32_t chromaPad;
        int fullPercent;
    };
    const Case cases[] = {{QIMR_PAF_NV21, 0, 90}, {QIMR_PAF_NV12, 0, 60}, {QIMR_PAF_NV21, 1, 97},
                          {QIMR_PAF_YUYV, 0, 90}, {QIMR_PAF_YVYU, 0, 60}, {QIMR_PAF_I420, 0, 90},
                          // Whole rows of full bytes: runs end at the region, the row or the last chroma pair.
                          {QIMR_PAF_NV21, 0, 100}, {QIMR_PAF_NV12, 1, 100}, {QIMR_PAF_YUYV, 0, 100}};
    std::mt19937 gen(77);
    for (const Case& c : cases)
        for (int rep = 0; rep < 12; ++rep) {
            const bool is420 = c.f != QIMR_PAF_YUYV && c.f != QIMR_PAF_YVYU;
            // Odd widths are limited to the NV formats; I420 and the packed formats keep even
            // ones.
            const int32_t odd = is420 && c.f != QIMR_PAF_I420 ? int32_t(gen() % 2) : 0;
            const int32_t sw = 24 + 2 * int32_t(gen() % 24) + odd, sh = 8 + 2 * int32_t(gen() % 10);
            const int32_t dw = 30 + 2 * int32_t(gen() % 24) + int32_t(gen() % 2) * odd, dh = 10 + 2 * int32_t(gen() % 10);
            Img src(c.f, sw, sh, gen(), c.chromaPad), dst(c.f, dw, dh, gen(), c.chromaPad);
            // The destination mask starts with random bits, so the copy must add to them and not
            // overwrite whole bytes.
            Mask sm(sw, sh, nullptr), dm(dw, dh, &gen);
            for (auto& b : sm.bits) {
                const int r = int(gen() % 100);
                // At 90 percent, r from 0 to 89 gives a full byte, the odd values above it an
                // empty one and the even values a random one. At 100 percent each byte is full.
                b = r < c.fullPercent ? uint8_t(0xff) : (r % 2 ? uint8_t(0) : uint8_t(gen()));
            }
            const QimrRect so{100 + int32_t(gen() % 9), 50 + int32_t(gen() % 5), 0, 0};
            const QimrRect dn{95 + int32_t(gen() % 9), 45 + int32_t(gen() % 5), 0, 0};
            const int32_t l = 90 + int32_t(gen() % 20), t = 40 + int32_t(gen() % 10);
            const QimrRect region{l, t, l + 20 + int32_t(gen() % 60), t + int32_t(gen() % 30)};
            Img want(dst);
            Mask wantMask(dm);
            reference_copy(want, wantMask, src, sm, c.f, region, so, dn);
            SBMCopyMaskedPixels(&dst.d, &dm.m, &src.d, &sm.m, c.f, &region, &so, &dn);
            const auto what = [&] { return ::testing::Message() << std::hex << c.f << std::dec << " " << rep; };
            EXPECT_TRUE(dst.p0 == want.p0) << what();
            EXPECT_TRUE(dst.p1 == want.p1) << what();
            EXPECT_TRUE(dst.p2 == want.p2) << what();
            EXPECT_TRUE(dm.bits == wantMask.bits) << what();
        }
}

TEST(ImageMaskBlock, MaskedCopyClipsToTheSmallerMaskAndIgnoresOtherFormats) {
    std::mt19937 gen(5);
    Img src(QIMR_PAF_NV21, 16, 8, 1), dst(QIMR_PAF_NV21, 16, 8, 2);
    // Clipping by the image size alone would read past the 4 mask rows, so the mask's own size has
    // to limit the copy.
    Mask sm(8, 4, nullptr), dm(16, 8, nullptr);  // the source mask covers a quarter of its image
    std::fill(sm.bits.begin(), sm.bits.end(), uint8_t(0xff));
    const QimrRect region{-100, -100, 100, 100}, origin{0, 0, 0, 0};
    SBMCopyMaskedPixels(&dst.d, &dm.m, &src.d, &sm.m, QIMR_PAF_NV21, &region, &origin, &origin);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(dm.get(y, x), x < 8 && y < 4) << x << "," << y;
    // The image itself is NV21; only the format argument of the call below is grey. The argument
    // alone has to turn the copy into a no-op.
    Img grey(QIMR_PAF_NV21, 16, 8, 3);
    const Img before(grey);
    Mask gm(16, 8, nullptr);
    SBMCopyMaskedPixels(&grey.d, &gm.m, &src.d, &sm.m, QIMR_PAF_GRAY, &region, &origin, &origin);
    EXPECT_TRUE(grey.p0 == before.p0);
    EXPECT_TRUE(std::all_of(gm.bits.begin(), gm.bits.end(), [](uint8_t b) { return b == 0; }));
    // A null destination has no result to compare; the check is that the call returns.
    SBMCopyMaskedPixels(nullptr, &gm.m, &src.d, &sm.m, QIMR_PAF_NV21, &region, &origin, &origin);
}

TEST(ImageMaskBlock, SubImageViewsOfEveryFormat) {
    const QimrRect r{4, 6, 10, 12};
    const uint32_t formats[] = {QIMR_PAF_I420, QIMR_PAF_NV12, QIMR_PAF_NV21, QIMR_PAF_YUYV, QIMR_PAF_YVYU};
    for (uint32_t f : formats) {
        Img src(f, 20, 16, 1);
        QimrImage v{};
        // The view's format is an input: it has to equal the source's format before the call, and
        // the NV12 case at the end shows the refusal.
        v.u32PixelFormat = f;
        ASSERT_EQ(SBMGetSubImage(&v, &src.d, &r), MERR_NONE);
        const int32_t* pt = src.d.pi32Pitch;
        const bool packed = f == QIMR_PAF_YUYV || f == QIMR_PAF_YVYU;
        // Left 4 is 4 bytes in a luma plane and 8 in a packed one. With width 20 the pitches are
        // 23 and 43, so the offsets are 4 + 138 = 142 and 8 + 258 = 266.
        EXPECT_EQ(off(v.ppu8Plane[0], src.d.ppu8Plane[0]), (packed ? 8 : 4) + pt[0] * 6);
        if (f == QIMR_PAF_I420) {
            // I420 chroma halves both coordinates: column 2 and row 3, or 2 + 11 * 3 = 35 bytes.
            EXPECT_EQ(off(v.ppu8Plane[1], src.d.ppu8Plane[1]), 2 + pt[1] * 3);
            EXPECT_EQ(off(v.ppu8Plane[2], src.d.ppu8Plane[2]), 2 + pt[2] * 3);
        } else if (!packed) {
            // NV chroma halves only the row. Column 4 stays at byte 4, because two chroma bytes
            // serve two columns.
            EXPECT_EQ(off(v.ppu8Plane[1], src.d.ppu8Plane[1]), 4 + pt[1] * 3);
        }
        EXPECT_EQ(v.i32Width, 6);
        EXPECT_EQ(v.i32Height, 6);
        // The view shares the source's memory, so it steps by the source's pitch and not by its
        // own width.
        EXPECT_EQ(v.pi32Pitch[0], pt[0]);
        // In place.
        QimrImage same = src.d;
        // Source and destination are one record here, so the result must not depend on fields that
        // the call has already overwritten.
        ASSERT_EQ(SBMGetSubImage(&same, &same, &r), MERR_NONE);
        EXPECT_EQ(0, std::memcmp(&same, &v, sizeof v));
    }
    Img src(QIMR_PAF_NV21, 20, 16, 1);
    QimrImage v{};
    v.u32PixelFormat = QIMR_PAF_NV21;
    // In order: odd left, odd top, negative left, right past 20, bottom past 16, left beyond
    // right. The last two are accepted: the whole image, and an empty rectangle at its far corner.
    const struct {
        QimrRect r;
        int32_t rc;
    } bad[] = {{{3, 6, 10, 12}, MERR_INVALID_PARAM}, {{4, 5, 10, 12}, MERR_INVALID_PARAM},
               {{-2, 0, 10, 12}, MERR_INVALID_PARAM}, {{4, 6, 22, 12}, MERR_INVALID_PARAM},
               {{4, 6, 10, 18}, MERR_INVALID_PARAM}, {{8, 6, 6, 12}, MERR_INVALID_PARAM},
               {{0, 0, 20, 16}, MERR_NONE},          {{20, 16, 20, 16}, MERR_NONE}};
    for (const auto& c : bad) {
        QimrImage w = v;
        EXPECT_EQ(SBMGetSubImage(&w, &src.d, &c.r), c.rc) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
    }
    QimrImage other{};
    other.u32PixelFormat = QIMR_PAF_NV12;
    EXPECT_EQ(SBMGetSubImage(&other, &src.d, &r), MERR_INVALID_PARAM);
    EXPECT_EQ(SBMGetSubImage(nullptr, &src.d, &r), MERR_INVALID_PARAM);
    Img grey(QIMR_PAF_GRAY, 20, 16, 1);
    QimrImage g{};
    g.u32PixelFormat = QIMR_PAF_GRAY;
    EXPECT_EQ(SBMGetSubImage(&g, &grey.d, &r), MERR_UNSUPPORTED_FORMAT);
}

}  // namespace
