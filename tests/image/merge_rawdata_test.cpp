// Building I420/YV12 and NV12/NV21 images from caller planes: packed or kept pitches, one-piece
// and row copies, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::random_bytes;
using zvt_test::SmallHeap;

// The format is the one field a caller sets before merging. Zeroing the rest gives the plane
// pointers, sizes and pitches a known start, which the refusal test relies on when it compares the
// whole struct.
QimrImage with_format(uint32_t f) {
    QimrImage img;
    std::memset(&img, 0, sizeof img);
    img.u32PixelFormat = f;
    return img;
}

TEST(MergeRawdata, SemiPlanarIntoPackedRows) {
    // The source rows are 80 bytes apart but 64 wide, so each ends in 16 bytes that must not reach
    // the packed image.
    const auto y = random_bytes(80 * 48, 1), uv = random_bytes(80 * 24, 2);
    QimrImage img = with_format(QIMR_PAF_NV21);
    ASSERT_EQ(MPL_MergeRawdata(&img, y.data(), uv.data(), nullptr, 64, 48, 80, 80, 0, 0, nullptr),
              0u);
    EXPECT_EQ(img.pi32Pitch[0], 64);
    EXPECT_EQ(img.pi32Pitch[1], 64);
    for (int r = 0; r < 48; ++r)
        EXPECT_EQ(std::memcmp(img.ppu8Plane[0] + r * 64, y.data() + r * 80, 64), 0) << r;
    // Interleaved chroma has half the rows but the full 64 bytes per row, since each pair of U and
    // V bytes covers two luma columns.
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(std::memcmp(img.ppu8Plane[1] + r * 64, uv.data() + r * 80, 64), 0) << r;
    MPL_ReleasePixelBuffer(&img, nullptr);
}

TEST(MergeRawdata, KeptPitchCopiesWholePlanes) {
    const auto y = random_bytes(80 * 48, 3), uv = random_bytes(80 * 24, 4);
    QimrImage img = with_format(QIMR_PAF_NV12);
    ASSERT_EQ(MPL_MergeRawdata(&img, y.data(), uv.data(), nullptr, 64, 48, 80, 80, 0, 1, nullptr),
              0u);
    EXPECT_EQ(img.pi32Pitch[0], 80);
    // With the pitch kept, the comparison covers the whole plane, including the 16 padding bytes
    // of each row.
    EXPECT_EQ(std::memcmp(img.ppu8Plane[0], y.data(), y.size()), 0);
    EXPECT_EQ(std::memcmp(img.ppu8Plane[1], uv.data(), uv.size()), 0);
    MPL_ReleasePixelBuffer(&img, nullptr);
}

TEST(MergeRawdata, ThreePlanesInTheImageOrder) {
    // The second and third source planes go to planes 1 and 2 in the order given for both formats.
    // They are not swapped for YV12, so the caller must pass them in the image's own order.
    for (uint32_t f : {QIMR_PAF_I420, QIMR_PAF_YV12}) {
        for (int keep : {0, 1}) {
            const auto y = random_bytes(20 * 6, 5), a = random_bytes(12 * 3, 6),
                       b = random_bytes(12 * 3, 7);
            QimrImage img = with_format(f);
            ASSERT_EQ(MPL_MergeRawdata(&img, y.data(), a.data(), b.data(), 16, 6, 20, 12, 0, keep,
                                       nullptr),
                      0u);
            // The chroma pitch follows the image's luma pitch, not the source's chroma pitch.
            // Keeping 20 gives 10 while the source chroma rows are 12 apart, so chroma has to be
            // copied row by row even when the luma pitch is kept.
            const int p = keep ? 20 : 16;
            ASSERT_EQ(img.pi32Pitch[0], p);
            ASSERT_EQ(img.pi32Pitch[1], p / 2);
            for (int r = 0; r < 6; ++r)
                EXPECT_EQ(std::memcmp(img.ppu8Plane[0] + r * p, y.data() + r * 20, 16), 0);
            for (int r = 0; r < 3; ++r) {
                EXPECT_EQ(std::memcmp(img.ppu8Plane[1] + r * (p / 2), a.data() + r * 12, 8), 0);
                EXPECT_EQ(std::memcmp(img.ppu8Plane[2] + r * (p / 2), b.data() + r * 12, 8), 0);
            }
            MPL_ReleasePixelBuffer(&img, nullptr);
        }
    }
}

TEST(MergeRawdata, RefusalsBeforeAndAfterInitialisation) {
    const auto y = random_bytes(64 * 48, 8), uv = random_bytes(64 * 24, 9);
    LogCapture log;
    QimrImage img = with_format(QIMR_PAF_NV21);
    // An odd width, an odd height and a negative width must be refused before the image is
    // written, which this copy lets the test verify.
    const QimrImage before = img;
    EXPECT_EQ(MPL_MergeRawdata(&img, y.data(), uv.data(), nullptr, 63, 48, 64, 64, 0, 0, nullptr),
              2u);
    EXPECT_EQ(MPL_MergeRawdata(&img, y.data(), uv.data(), nullptr, 64, 47, 64, 64, 0, 0, nullptr),
              2u);
    EXPECT_EQ(MPL_MergeRawdata(&img, y.data(), uv.data(), nullptr, -2, 4, 64, 64, 0, 0, nullptr),
              2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_EQ(
        MPL_MergeRawdata(nullptr, y.data(), uv.data(), nullptr, 64, 48, 64, 64, 0, 0, nullptr), 2u);
    EXPECT_EQ(MPL_MergeRawdata(&img, nullptr, uv.data(), nullptr, 64, 48, 64, 64, 0, 0, nullptr),
              2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));

    // A missing chroma plane fails after the image is initialised; the caller releases it.
    log.clear();
    EXPECT_EQ(MPL_MergeRawdata(&img, y.data(), nullptr, nullptr, 64, 48, 64, 64, 0, 0, nullptr),
              2u);
    EXPECT_TRUE(log.contains("MPL_MergeRawdata return error.\n"));
    EXPECT_NE(img.ppu8Plane[0], nullptr);
    MPL_ReleasePixelBuffer(&img, nullptr);

    // The unsupported format is reported after the image has been initialised: the width is
    // already 64, so the caller has to release it, as after a missing chroma plane.
    QimrImage grey = with_format(QIMR_PAF_GRAY);
    EXPECT_EQ(MPL_MergeRawdata(&grey, y.data(), nullptr, nullptr, 64, 48, 64, 64, 0, 0, nullptr),
              3u);
    EXPECT_TRUE(log.contains("MPL_MergeRawdata source image pixel format error.\n"));
    EXPECT_EQ(grey.i32Width, 64);
    MPL_ReleasePixelBuffer(&grey, nullptr);

    // The luma plane alone takes 64 x 48 = 3,072 bytes, far above this heap. Both pitch modes must
    // return 4, each with its own log line.
    SmallHeap heap(64);
    QimrImage big = with_format(QIMR_PAF_NV21);
    EXPECT_EQ(MPL_MergeRawdata(&big, y.data(), uv.data(), nullptr, 64, 48, 64, 64, 0, 1, heap.mgr),
              4u);
    EXPECT_TRUE(log.contains("MPL_InitializeMatrix save all return error.\n"));
    EXPECT_EQ(MPL_MergeRawdata(&big, y.data(), uv.data(), nullptr, 64, 48, 64, 64, 0, 0, heap.mgr),
              4u);
    EXPECT_TRUE(log.contains("MPL_InitializeMatrix return error.\n"));
}

}  // namespace
