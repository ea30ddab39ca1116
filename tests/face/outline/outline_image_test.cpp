// The tracker's image helpers: creation and header layout over managers and caller blocks, the
// one-dimensional filter and blur, the three smoothings and the three resizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_heap.h"
#include "tests/face/outline/outline_fixtures.h"

namespace {

using fot_test::Img32;
using fot_test::Img8;
using zvt_test::TestHeap;

// The 7 x 5 image of four-byte pixels takes 140 bytes after the header, in the same allocation, so
// a single release must leave the heap empty.
TEST(FotCreateImage, LaysPixelsBehindTheHeaderAndClearsThem) {
    TestHeap heap(4096);
    FotImage* im = CreateImage(heap.get(), 7, 5, FOT_IMAGE_32);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->i32Width, 7);
    EXPECT_EQ(im->i32Height, 5);
    EXPECT_EQ(static_cast<uint8_t*>(im->pData), reinterpret_cast<uint8_t*>(im) + sizeof(FotImage));
    const int32_t* p = static_cast<int32_t*>(im->pData);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(p[i], 0);
    // ReleaseImageChar gets the address of the pointer and sets it to null. ReleaseImage gets the
    // pointer by value, so the caller's copy keeps its old address there.
    ReleaseImageChar(heap.get(), &im);
    EXPECT_EQ(im, nullptr);
    EXPECT_TRUE(heap.all_free());
}

TEST(FotCreateImage, TypeCodeFixesThePixelSize) {
    // Room for the header and 100 bytes of pixels: one byte per pixel fits, four do not.
    struct Case {
        int32_t type;
        // Codes 1, 2 and 3 need 400 bytes for 10 x 10 pixels; codes 0, 4 and 7 need 100.
        bool fits;
    } cases[] = {{0, true}, {7, true}, {4, true}, {1, false}, {2, false}, {3, false}};
    for (const auto& c : cases) {
        // The extra 64 bytes leave room for the manager's own block headers, yet stay far below
        // the 300 more that four-byte pixels would need.
        TestHeap heap(uint32_t(sizeof(FotImage) + 100 + 64));
        FotImage* im = CreateImage(heap.get(), 10, 10, c.type);
        EXPECT_EQ(im != nullptr, c.fits) << c.type;
        // Runs for the refused types too, so it relies on ReleaseImage accepting null.
        ReleaseImage(heap.get(), im);
        EXPECT_TRUE(heap.all_free());
    }
}

TEST(FotCreateImage, RefusesEmptyNegativeAndOverflowingSizes) {
    TestHeap heap(4096);
    EXPECT_EQ(CreateImage(heap.get(), 0, 5, 0), nullptr);
    EXPECT_EQ(CreateImage(heap.get(), 5, -1, 0), nullptr);
    EXPECT_EQ(CreateImage(heap.get(), 5, 5, -1), nullptr);
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. The null manager keeps the small test
    // heap from being the reason for the refusal.
    EXPECT_EQ(CreateImage(nullptr, 65536, 65536, FOT_IMAGE_32), nullptr);
    // 0x7FFFFFFF * 2 is 4294967294, which still fits an unsigned 32-bit value, but adding the
    // header size wraps past zero.
    EXPECT_EQ(CreateImage(nullptr, 0x7FFFFFFF, 2, 0), nullptr);
    EXPECT_TRUE(heap.all_free());
    ReleaseImage(heap.get(), nullptr);
    ReleaseImageChar(heap.get(), nullptr);
}

TEST(FotSetImage, HeaderOverCallerBlockMatchesCreateImageLayout) {
    // Elements of 64 bits keep the block aligned for the pointer inside the header.
    std::vector<uint64_t> block(64);
    FotImage* a = nullptr;
    FotImage* b = nullptr;
    setImageChar(&a, block.data(), 4, 3);
    ASSERT_EQ(a, reinterpret_cast<FotImage*>(block.data()));
    EXPECT_EQ(a->i32Width, 4);
    EXPECT_EQ(a->i32Height, 3);
    EXPECT_EQ(static_cast<uint8_t*>(a->pData), reinterpret_cast<uint8_t*>(block.data()) + sizeof(FotImage));
    // Eight elements are 64 bytes, which puts the second header past the first image's header and
    // its 12 pixels.
    setImage(&b, block.data() + 8, 2, 2);
    EXPECT_EQ(static_cast<uint8_t*>(b->pData), reinterpret_cast<uint8_t*>(block.data() + 8) + sizeof(FotImage));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(FotImage), 12u);
    }
}

TEST(FotFilter1D, RowsAndColumnsLeaveUnreachedPixels) {
    const int32_t k131[3] = {1, 3, 1};
    Img8 src(5, 1), dst(5, 1);
    const uint8_t in[5] = {0, 0, 50, 0, 0};
    std::memcpy(src.px(), in, 5);
    std::memset(dst.px(), 0, 5);
    Filter1D(dst.im, src.im, k131, 3, 0);
    // The kernel sum 5 is the divisor: 50 * 1 / 5 = 10 beside the bright pixel and 50 * 3 / 5 = 30
    // on it. The end zeros come from the memset, not from the filter.
    const uint8_t want[5] = {0, 10, 30, 10, 0};
    EXPECT_EQ(0, std::memcmp(dst.px(), want, 5));

    // First and last pixel untouched: marked beforehand.
    std::memset(dst.px(), 0xEE, 5);
    Filter1D(dst.im, src.im, k131, 3, 0);
    EXPECT_EQ(dst.at(0, 0), 0xEE);
    EXPECT_EQ(dst.at(4, 0), 0xEE);

    // Columns of a 1 x 5 image: the same numbers down the column.
    Img8 csrc(1, 5), cdst(1, 5);
    std::memcpy(csrc.px(), in, 5);
    std::memset(cdst.px(), 0, 5);
    Filter1D(cdst.im, csrc.im, k131, 3, 1);
    EXPECT_EQ(0, std::memcmp(cdst.px(), want, 5));
}

TEST(FotFilter1D, EvenKernelReachesOneMoreToTheRight) {
    // Length 4: half = 1, pixel x reads x - 1 .. x + 2.
    const int32_t k[4] = {1, 0, 0, 0};
    const int32_t k2[4] = {0, 0, 0, 1};
    Img8 src(6, 1), dst(6, 1);
    for (int x = 0; x < 6; ++x) src.at(x, 0) = uint8_t(10 * x);
    Filter1D(dst.im, src.im, k, 4, 0);
    EXPECT_EQ(dst.at(1, 0), 0);
    EXPECT_EQ(dst.at(3, 0), 20);
    // The weight now sits on x + 2, so x = 1 takes column 3 and x = 3 takes column 5. That is the
    // last source column, which makes x = 3 the last pixel with a full window.
    Filter1D(dst.im, src.im, k2, 4, 0);
    EXPECT_EQ(dst.at(1, 0), 30);
    EXPECT_EQ(dst.at(3, 0), 50);
}

TEST(FotFilter1D, RefusalsChangeNothing) {
    const int32_t k131[3] = {1, 3, 1};
    // These weights sum to 0, which cannot serve as the divisor.
    const int32_t kZero[2] = {1, -1};
    Img8 src(5, 1), dst(5, 1), other(4, 1);
    // With this pixel set, a pass that did run would write 10, 30 and 10 over the 0xEE marks.
    src.at(2, 0) = 50;
    std::memset(dst.px(), 0xEE, 5);
    Filter1D(dst.im, src.im, nullptr, 3, 0);
    Filter1D(dst.im, src.im, k131, -1, 0);
    Filter1D(other.im, src.im, k131, 3, 0);
    Filter1D(dst.im, src.im, kZero, 2, 0);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, 0), 0xEE);
}

// Returns what fn prints to stdout. The parameter is a plain function pointer, so only lambdas
// without captures convert to it; the images and kernel they use must therefore be static.
std::string captured(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(FotGaussBlur, RefusalsPrintTheirGbkLine) {
    static Img8 src(4, 4), dst(4, 4), small(3, 3);
    static const int32_t k[3] = {1, 2, 1};
    EXPECT_EQ(captured([] { GaussBlur(dst.im, src.im, nullptr, 3); }),
              "\xca\xe4\xc8\xeb\xb5\xc4\xc2\xcb\xb2\xa8\xc6\xf7\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9!\n");
    EXPECT_EQ(captured([] { GaussBlur(dst.im, nullptr, k, 3); }),
              "\xca\xe4\xc8\xeb\xcd\xbc\xcf\xf1\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9!\n");
    // Here all pointers are valid and only the sizes differ, 3 x 3 against 4 x 4.
    EXPECT_EQ(captured([] { GaussBlur(small.im, src.im, k, 3); }),
              "\xca\xe4\xb3\xf6\xcd\xbc\xcf\xf1\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9!\n");
}

TEST(FotGaussBlur, IsTheRowPassThenTheColumnPass) {
    const int32_t k[3] = {1, 2, 1};
    Img8 src(6, 6), dst(6, 6), tmp(6, 6), want(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) src.at(x, y) = uint8_t((x * 37 + y * 91) % 251);
    Filter1D(tmp.im, src.im, k, 3, 0);
    Filter1D(want.im, tmp.im, k, 3, 1);
    GaussBlur(dst.im, src.im, k, 3);
    // The border is left out because a kernel of three has no full window there. Inner pixels read
    // only columns 1 to 4 of the row pass, all of which it has written.
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 5; ++x) EXPECT_EQ(dst.at(x, y), want.at(x, y)) << x << "," << y;
}

TEST(FotSmoothImg, ModesOneTwoThree) {
    Img8 src(5, 5), dst(5, 5);
    src.at(2, 2) = 90;
    // Mode 1: the box mean over every interior pixel.
    EXPECT_EQ(smooth_img(dst.im, src.im, 1), 0);
    // The window around (1, 1) spans 0 to 2 on both axes and so includes the bright pixel: 90 / 9
    // = 10.
    EXPECT_EQ(dst.at(1, 1), 10);
    EXPECT_EQ(dst.at(2, 2), 10);
    // Mode 2: a single bright pixel disappears under the median.
    std::memset(dst.px(), 0xEE, 25);
    EXPECT_EQ(smooth_img(dst.im, src.im, 2), 0);
    // Eight of the nine window values are 0, so the middle one is 0 as well.
    EXPECT_EQ(dst.at(2, 2), 0);
    EXPECT_EQ(dst.at(0, 0), 0xEE);
    // Mode 3: the source ends smoothed both ways, the destination holds the row pass.
    src.at(2, 2) = 250;
    EXPECT_EQ(smooth_img(dst.im, src.im, 3), 0);
    EXPECT_EQ(dst.at(2, 2), 150);
    EXPECT_EQ(dst.at(1, 2), 50);
    EXPECT_EQ(src.at(2, 2), 90);  // 150 * 3 / 5
    EXPECT_EQ(src.at(2, 1), 30);  // 150 / 5
    EXPECT_EQ(src.at(1, 1), 10);  // 50 / 5
    EXPECT_EQ(smooth_img(nullptr, src.im, 1), FOT_ERR_IMAGE);
    EXPECT_EQ(smooth_img(dst.im, nullptr, 1), FOT_ERR_IMAGE);
}

TEST(FotResize, NearestPicksAndClampedRounding) {
    Img32 s4(4, 4), d2(2, 2);
    // Each value equals 4 * y + x, so a result names its source pixel. Halving steps by 2, which
    // picks columns and rows 0 and 2.
    for (int i = 0; i < 16; ++i) s4.px()[i] = i;
    EXPECT_EQ(ResizeImage(d2.im, s4.im), 0);
    EXPECT_EQ(d2.at(0, 0), 0);
    EXPECT_EQ(d2.at(1, 0), 2);
    EXPECT_EQ(d2.at(0, 1), 8);
    EXPECT_EQ(d2.at(1, 1), 10);

    // Enlarging 2 -> 5: x = 4 rounds to source column 2, one past the last; it takes column 1.
    Img8 s2(2, 2), d5(5, 5);
    s2.at(0, 0) = 1;
    s2.at(1, 0) = 2;
    s2.at(0, 1) = 3;
    s2.at(1, 1) = 4;
    EXPECT_EQ(ResizeImageChar(d5.im, s2.im), 0);
    // The step is 2 / 5 = 0.4, so x = 0 to 4 lands on 0, 0.4, 0.8, 1.2 and 1.6, rounding to 0, 0,
    // 1, 1 and 2, with the last held at 1.
    const uint8_t row0[5] = {1, 1, 2, 2, 2};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d5.at(x, 0), row0[x]) << x;
    EXPECT_EQ(d5.at(4, 4), 4);

    fot_test::Img<float> fs(2, 1), fd(4, 1);
    fs.px()[0] = 0.0f;
    fs.px()[1] = 8.0f;
    EXPECT_EQ(ResizeImageBili(fd.im, fs.im), 0);
    // The step is 0.5: x = 1 falls midway between 0 and 8 and gives 4. x = 3 falls at 1.5, beyond
    // the last sample, and repeats 8.
    const float want[4] = {0.0f, 4.0f, 8.0f, 8.0f};
    for (int x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(fd.px()[x], want[x]) << x;
}

TEST(FotResize, BadArgumentsGiveMinusOne) {
    Img8 a(2, 2), b(2, 2);
    FotImage noPixels{2, 2, nullptr};
    // This header and the next borrow valid pixels, so only their dimensions can cause the
    // refusal.
    FotImage negative{-1, 2, a.im->pData};
    FotImage empty{0, 0, a.im->pData};
    // The three resizers share one signature, so the same bad arguments go through each in turn.
    for (auto fn : {ResizeImageChar, ResizeImage, ResizeImageBili}) {
        EXPECT_EQ(fn(b.im, nullptr), -1);
        EXPECT_EQ(fn(b.im, &noPixels), -1);
        EXPECT_EQ(fn(&noPixels, a.im), -1);
        EXPECT_EQ(fn(b.im, &negative), -1);
        EXPECT_EQ(fn(b.im, &empty), -1);  // nothing to sample from
    }
}

}  // namespace
