// In-place mirror of NV12/NV21 rectangles: luma bytes reversed, chroma pairs reversed as pairs,
// rows exchanged top to bottom; refusals and the scratch row that cannot be had.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::SmallHeap;
using zvt_test::TestImage;

// NV layouts hold U and V interleaved, so a chroma row is as long in bytes as a luma row and both
// planes share one pitch. The chroma row count rounds up: a height of 3 gets 2 chroma rows.
TestImage make_nv(uint32_t f, int w, int h, int pitch) {
    return TestImage(f, w, h, {pitch, pitch}, {h, (h + 1) / 2});
}

// The copied descriptor still points into the bytes of t, so both plane pointers are moved to the
// copy's own buffer. Without that, reference_flip on the copy would alter the image under test.
// Just planes 0 and 1 are moved, which suits the two-plane layouts used here.
TestImage clone(const TestImage& t) {
    TestImage c = t;
    for (int k = 0; k < 2; ++k) c.img.ppu8Plane[k] = c.bytes.data() + t.offsets[k];
    return c;
}

// Computes the expected picture with plain byte swaps, in place. Mode 1 mirrors left to right and
// returns early; any other value falls through to the top-to-bottom exchange. Right and bottom are
// exclusive.
void reference_flip(TestImage& t, const QimrRect& r, int mode) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    uint8_t* y0 = t.img.ppu8Plane[0];
    uint8_t* c0 = t.img.ppu8Plane[1];
    const int p0 = t.img.pi32Pitch[0], p1 = t.img.pi32Pitch[1];
    // The pair covering column x starts at byte x & ~1 of a chroma row, so a left edge of 3 begins
    // at byte 2.
    const int cx = r.left & ~1;
    if (mode == 1) {
        // Only w / 2 swaps are made per row, so the middle byte of an odd width stays.
        for (int y = r.top; y < r.bottom; ++y)
            for (int i = 0; i < w / 2; ++i)
                std::swap(y0[y * p0 + r.left + i], y0[y * p0 + r.left + w - 1 - i]);
        // An odd width drops its half-covered pair here: 5 columns give 2 pairs.
        const int pairs = w / 2;
        for (int y = r.top / 2; y < r.top / 2 + h / 2; ++y) {
            for (int k = 0; k < pairs / 2; ++k) {
                // First bytes swap with first bytes and second with second, which keeps the U,V
                // order inside a pair. With 5 pairs the middle one stays.
                std::swap(c0[y * p1 + cx + 2 * k], c0[y * p1 + cx + 2 * (pairs - 1 - k)]);
                std::swap(c0[y * p1 + cx + 2 * k + 1], c0[y * p1 + cx + 2 * (pairs - 1 - k) + 1]);
            }
        }
        return;
    }
    for (int i = 0; i < h / 2; ++i)
        for (int x = 0; x < w; ++x)
            std::swap(y0[(r.top + i) * p0 + r.left + x], y0[(r.bottom - 1 - i) * p0 + r.left + x]);
    // The lower partner is counted up from (bottom - 1) / 2, not from top / 2 + h / 2. For rows 1
    // to 9 that exchanges chroma rows 0 and 4, then 1 and 3. Copying w bytes covers whole pairs
    // because the rectangles used with this mode have even widths.
    for (int i = 0; i < (h / 2) / 2; ++i)
        for (int x = 0; x < w; ++x)
            std::swap(c0[(r.top / 2 + i) * p1 + cx + x],
                      c0[((r.bottom - 1) / 2 - i) * p1 + cx + x]);
}

TEST(Flip, RectanglesMatchTheReference) {
    const QimrRect rects[] = {
        {0, 0, 16, 10}, {2, 2, 10, 8}, {4, 1, 12, 9}, {2, 0, 14, 6}, {6, 4, 10, 10}};
    for (uint32_t f : {QIMR_PAF_NV12, QIMR_PAF_NV21}) {
        for (int mode : {1, 2}) {
            // Index -1 stands for a null rectangle, which must act on the whole image.
            for (int ri = -1; ri < 5; ++ri) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " rect " << ri);
                // The pitch of 18 leaves two padding bytes after each 16-byte row. Comparing the
                // whole buffer later also proves that padding and pixels outside the rectangle are
                // untouched.
                TestImage t = make_nv(f, 16, 10, 18);
                t.randomise(mode * 10 + ri + 2);
                TestImage expect = clone(t);
                const QimrRect whole = {0, 0, 16, 10};
                reference_flip(expect, ri < 0 ? whole : rects[ri], mode);
                ASSERT_EQ(MPL_FilpMatrix(&t.img, ri < 0 ? nullptr : &rects[ri],
                                         static_cast<uint32_t>(mode), nullptr),
                          0u);
                EXPECT_EQ(t.bytes, expect.bytes);
            }
        }
    }
}

// Left-right mirrors take 16 bytes from each end a step on x86 and the middle plainly: every
// width around the steps (luma and chroma pairs), whole tight images and rectangles off the left
// edge, the same bytes as the plain swaps.
TEST(Flip, MirrorWidthsAroundTheVectorStepsMatchTheReference) {
    for (int w = 1; w <= 72; ++w) {
        for (int left : {0, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " left " << left);
            // Even widths get 3 rows and odd widths 4, so both height parities are met.
            const int h = 3 + (w & 1);
            // The pitch equals the width, so a write past the end of a row lands in the next one
            // and shows in the comparison.
            TestImage t = make_nv(QIMR_PAF_NV21, w + left, h, w + left);
            t.randomise(w * 7 + left);
            TestImage expect = clone(t);
            const QimrRect r = {left, 0, left + w, h};
            reference_flip(expect, r, 1);
            ASSERT_EQ(MPL_FilpMatrix(&t.img, left ? &r : nullptr, 1, nullptr), 0u);
            EXPECT_EQ(t.bytes, expect.bytes);
        }
    }
}

TEST(Flip, SmallRegionsOfTheEdgeCases) {
    TestImage t = make_nv(QIMR_PAF_NV12, 4, 2, 4);
    const uint8_t luma[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    const uint8_t chroma[4] = {'u', 'v', 'U', 'V'};
    std::copy(luma, luma + 8, t.plane(0));
    std::copy(chroma, chroma + 4, t.plane(1));
    ASSERT_EQ(MPL_FilpMatrix(&t.img, nullptr, 1, nullptr), 0u);
    // Luma reverses byte by byte within each row, while the chroma row u v U V becomes U V u v.
    const uint8_t l1[8] = {'d', 'c', 'b', 'a', 'h', 'g', 'f', 'e'};
    const uint8_t c1[4] = {'U', 'V', 'u', 'v'};
    EXPECT_TRUE(std::equal(l1, l1 + 8, t.plane(0)));
    EXPECT_TRUE(std::equal(c1, c1 + 4, t.plane(1)));

    // Height 6: luma rows 0/5, 1/4, 2/3; chroma rows 0/2, row 1 stays.
    TestImage v = make_nv(QIMR_PAF_NV21, 2, 6, 2);
    // Each row is filled with its own number, so a value read after the flip names the row it came
    // from.
    for (int y = 0; y < 6; ++y) v.plane(0)[2 * y] = v.plane(0)[2 * y + 1] = static_cast<uint8_t>(y);
    for (int y = 0; y < 3; ++y)
        v.plane(1)[2 * y] = v.plane(1)[2 * y + 1] = static_cast<uint8_t>(10 + y);
    ASSERT_EQ(MPL_FilpMatrix(&v.img, nullptr, 2, nullptr), 0u);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(v.at(0, 0, y), 5 - y);
    EXPECT_EQ(v.at(1, 0, 0), 12);
    EXPECT_EQ(v.at(1, 0, 1), 11);
    EXPECT_EQ(v.at(1, 0, 2), 10);
}

// An odd width keeps every U,V pair together: the last, half-covered pair stays where it is.
TEST(Flip, OddWidthKeepsChromaPairsWhole) {
    TestImage t = make_nv(QIMR_PAF_NV21, 6, 2, 6);
    const uint8_t chroma[6] = {'v', 'u', 'V', 'U', 'w', 'x'};
    std::copy(chroma, chroma + 6, t.plane(1));
    const QimrRect r = {0, 0, 5, 2};
    ASSERT_EQ(MPL_FilpMatrix(&t.img, &r, 1, nullptr), 0u);
    const uint8_t expect[6] = {'V', 'U', 'v', 'u', 'w', 'x'};
    EXPECT_TRUE(std::equal(expect, expect + 6, t.plane(1)));
}

TEST(Flip, OtherModesFormatsAndRectangles) {
    TestImage t = make_nv(QIMR_PAF_NV12, 12, 4, 12);
    t.randomise(1);
    // Compared again at the end: no call on t in this test may change a byte of it.
    const auto before = t.bytes;
    // Modes other than 1 and 2 succeed without doing anything.
    EXPECT_EQ(MPL_FilpMatrix(&t.img, nullptr, 3, nullptr), 0u);
    EXPECT_EQ(MPL_FilpMatrix(&t.img, nullptr, 0, nullptr), 0u);
    LogCapture log;
    // One rectangle has right before left, the other bottom before top.
    for (const QimrRect& bad : {QimrRect{6, 0, 2, 4}, QimrRect{0, 3, 8, 1}}) {
        EXPECT_EQ(MPL_FilpMatrix(&t.img, &bad, 1, nullptr), 2u);
        EXPECT_EQ(MPL_FilpMatrix(&t.img, &bad, 2, nullptr), 2u);
    }
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_TRUE(log.contains("MPL_FilpMatrix return error.\n"));
    TestImage i420(QIMR_PAF_I420, 8, 4, {8, 4, 4}, {4, 2, 2});
    EXPECT_EQ(MPL_FilpMatrix(&i420.img, nullptr, 1, nullptr), 3u);
    EXPECT_TRUE(log.contains("MPL_FilpMatrix source image pixel format error.\n"));
    EXPECT_EQ(MPL_FilpMatrix(nullptr, nullptr, 1, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    SmallHeap heap(24);  // a free block of 8 bytes: no scratch row of 12
    log.clear();
    EXPECT_EQ(MPL_FilpMatrix(&t.img, nullptr, 2, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    // Mode 1 needs no memory.
    TestImage m = clone(t);
    // Runs on a copy because this call does succeed and would change t before the final
    // comparison.
    EXPECT_EQ(MPL_FilpMatrix(&m.img, nullptr, 1, heap.mgr), 0u);
    EXPECT_EQ(t.bytes, before);
}

}  // namespace
