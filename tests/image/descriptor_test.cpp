// Image descriptor life cycle: the layout of every pixel format (pitches, plane offsets, block
// sizes), initialisation with and without a block, creation, release, wrapping, sizes, narrowing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_buffers.h"
#include "platform/memory_manager.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::SmallHeap;

// In the table this stands for an entry the call does not set, which the tests read as a zero
// pitch or a null plane in a descriptor that was cleared before.
constexpr int kNone = -1;

// Payload bytes the manager handed out for a block (the header sits right in front of it).
uint32_t block_payload(const uint8_t* p) {
    // The pointer must be plane 0 of an image the manager allocated: plane 1 points into the
    // middle of the block, and a caller's own buffer has no such header in front.
    return reinterpret_cast<const MMemBlockHeader*>(p - sizeof(MMemBlockHeader))->u32BlockSize;
}

// Clears the whole object, as many tests compare descriptors with memcmp.
QimrImage blank() {
    QimrImage img;
    std::memset(&img, 0, sizeof img);
    return img;
}

// Layout of each code for width 10 and pitch 12, at heights 5 and 4.
struct LayoutRow {
    uint32_t format;
    int32_t pitch[3];  // set by MPL_InitializeMatrix from pitch 12 (kNone: not set)
    // Bytes of the whole block at heights 5 and 4, before the manager rounds them up to its
    // granule. Height 5 shows how a layout treats an odd number of rows.
    int64_t block5, block4;
    int64_t plane1[2];  // offsets from plane 0 at heights 5 and 4
    int64_t plane2[2];
    int32_t sizePitch[3];  // set by MPL_InitializeMatrixSize for width 10
};

// Layouts that halve chroma rows keep ceil(5/2) = 3 of them at height 5: NV12/NV21 60 + 3*12 = 96,
// not (3*5*12)/2 = 90; I420/YV12 put V after 3 U rows (60 + 3*6 = 78) in 60 + 2*3*6 = 96 bytes;
// I422V/YV16V put V at 60 + 3*12 = 96 in 60 + 2*3*12 = 132 bytes.
// clang-format off
const LayoutRow kLayouts[] = {
    {QIMR_PAF_GRAY, {12, kNone, kNone}, 60, 48, {kNone, kNone}, {kNone, kNone}, {10, kNone, kNone}},
    {QIMR_PAF_I420, {12, 6, 6}, 96, 72, {60, 48}, {78, 60}, {10, 5, 5}},
    {QIMR_PAF_YV12, {12, 6, 6}, 96, 72, {60, 48}, {78, 60}, {10, 5, 5}},
    {QIMR_PAF_I422H, {12, 6, 6}, 120, 96, {60, 48}, {90, 72}, {10, 5, 5}},
    {QIMR_PAF_YV16H, {12, 6, 6}, 120, 96, {60, 48}, {90, 72}, {10, 5, 5}},
    {QIMR_PAF_I422V, {12, 12, 12}, 132, 96, {60, 48}, {96, 72}, {10, 10, 10}},
    {QIMR_PAF_YV16V, {12, 12, 12}, 132, 96, {60, 48}, {96, 72}, {10, 10, 10}},
    {QIMR_PAF_I444, {12, 12, 12}, 180, 144, {60, 48}, {120, 96}, {10, 10, 10}},
    {QIMR_PAF_YV24, {12, 12, 12}, 180, 144, {60, 48}, {120, 96}, {10, 10, 10}},
    {QIMR_PAF_NV12, {12, 12, kNone}, 96, 72, {60, 48}, {kNone, kNone}, {10, 10, kNone}},
    {QIMR_PAF_NV21, {12, 12, kNone}, 96, 72, {60, 48}, {kNone, kNone}, {10, 10, kNone}},
    {QIMR_PAF_LPI422H, {12, 12, kNone}, 120, 96, {60, 48}, {kNone, kNone}, {10, 10, kNone}},
    {QIMR_PAF_YUYV, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_YVYU, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_UYVY, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_VYUY, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_YUYV2, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_YVYU2, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_UYVY2, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_VYUY2, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_YYUV, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_RGB16, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_RGB16_2, {20, kNone, kNone}, 100, 80, {kNone, kNone}, {kNone, kNone}, {20, kNone, kNone}},
    {QIMR_PAF_BGR888, {30, kNone, kNone}, 150, 120, {kNone, kNone}, {kNone, kNone}, {30, kNone, kNone}},
    {QIMR_PAF_RGB888, {30, kNone, kNone}, 150, 120, {kNone, kNone}, {kNone, kNone}, {30, kNone, kNone}},
    {QIMR_PAF_SP16UNIT, {12, kNone, kNone}, 120, 96, {kNone, kNone}, {kNone, kNone}, {10, kNone, kNone}},
};
// clang-format on

TEST(ImageDescriptor, LayoutTableOfEveryFormat) {
    SmallHeap heap(1 << 16);
    for (const LayoutRow& row : kLayouts) {
        SCOPED_TRACE(testing::Message() << "format " << row.format);
        const int32_t heights[2] = {5, 4};
        const int64_t blocks[2] = {row.block5, row.block4};
        for (int hi = 0; hi < 2; ++hi) {
            // Starting from a cleared descriptor matters: a block left in plane 0 would be kept,
            // and pitches the call does not set could not be told from old ones.
            QimrImage img = blank();
            // Pitch 12 exceeds the width of 10, so planar rows keep it, while packed rows need 2 *
            // 10 = 20 bytes and RGB888 rows 30, which win over 12.
            ASSERT_EQ(MPL_InitializeMatrix(&img, row.format, 10, heights[hi], 12, nullptr, 1, 1,
                                           heap.mgr),
                      0u);
            EXPECT_EQ(img.u32PixelFormat, row.format);
            EXPECT_EQ(img.i32Width, 10);
            EXPECT_EQ(img.i32Height, heights[hi]);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(img.pi32Pitch[k], row.pitch[k] == kNone ? 0 : row.pitch[k]);
            ASSERT_NE(img.ppu8Plane[0], nullptr);
            if (row.plane1[hi] == kNone) {
                EXPECT_EQ(img.ppu8Plane[1], nullptr);
            } else {
                EXPECT_EQ(img.ppu8Plane[1] - img.ppu8Plane[0], row.plane1[hi]);
            }
            if (row.plane2[hi] == kNone) {
                EXPECT_EQ(img.ppu8Plane[2], nullptr);
            } else {
                EXPECT_EQ(img.ppu8Plane[2] - img.ppu8Plane[0], row.plane2[hi]);
            }
            int32_t size = -1;
            // The size is worked out again from the descriptor and must agree with the block the
            // manager handed out, once rounded up to the granule.
            EXPECT_EQ(MPL_GetPixelBufferSize(&img, &size), 0u);
            EXPECT_EQ(size, blocks[hi]);
            EXPECT_EQ(block_payload(img.ppu8Plane[0]),
                      zvt::round_up_to_granule(static_cast<uint32_t>(blocks[hi])));
            EXPECT_EQ(MPL_ReleasePixelBuffer(&img, heap.mgr), 0u);
            EXPECT_EQ(img.ppu8Plane[0], nullptr);
        }
        // This call takes no pitch and derives the tightest one from the width: NV12 gets 10 here
        // where the pitch argument gave 12 above. It leaves the format at 0.
        QimrImage sized = blank();
        ASSERT_EQ(MPL_InitializeMatrixSize(&sized, row.format, 10, 3), 0u);
        EXPECT_EQ(sized.u32PixelFormat, 0u);
        EXPECT_EQ(sized.i32Width, 10);
        EXPECT_EQ(sized.i32Height, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(sized.pi32Pitch[k], row.sizePitch[k] == kNone ? 0 : row.sizePitch[k]);
    }
}

// For these codes MPL_InitializeMatrix reports success and writes nothing, so the preset width 3
// survives. MPL_InitializeMatrixSize does write: pitch 2 * 10 = 20, which times 4 rows makes the
// size 80.
TEST(ImageDescriptor, RGB32CodesAreKnownWithoutALayout) {
    for (uint32_t f : {QIMR_PAF_RGB32_1, QIMR_PAF_BGRA8888, QIMR_PAF_RGB32_3, QIMR_PAF_RGBA8888}) {
        QimrImage img = blank();
        img.i32Width = 3;
        EXPECT_EQ(MPL_InitializeMatrix(&img, f, 10, 4, 40, nullptr, 1, 1, nullptr), 0u);
        EXPECT_EQ(img.u32PixelFormat, 0u);
        EXPECT_EQ(img.i32Width, 3);
        EXPECT_EQ(img.ppu8Plane[0], nullptr);
        EXPECT_EQ(MPL_InitializeMatrixSize(&img, f, 10, 4), 0u);
        EXPECT_EQ(img.pi32Pitch[0], 20);
        img.u32PixelFormat = f;
        int32_t size = 0;
        EXPECT_EQ(MPL_GetPixelBufferSize(&img, &size), 0u);
        EXPECT_EQ(size, 80);
        // The created descriptor stays all zero and has no pixel block, so there is just the
        // descriptor to release.
        QimrImage* created = MPL_CreateMatrix(f, 10, 4, 40, 0, nullptr);
        ASSERT_NE(created, nullptr);
        QimrImage zero = blank();
        EXPECT_EQ(std::memcmp(created, &zero, sizeof zero), 0);
        EXPECT_EQ(MPL_ReleaseMatrix(&created, nullptr), 0u);
        EXPECT_EQ(created, nullptr);
    }
}

TEST(ImageDescriptor, RefusedFormatsWriteNothing) {
    for (uint32_t f : {uint32_t{QIMR_PAF_LPI422H2}, uint32_t{QIMR_PAF_RGBA8888_2}, 0u, 0x999u}) {
        SCOPED_TRACE(f);
        LogCapture log;
        QimrImage img = blank();
        // Width 7 differs from the 8 passed below, so a call that stored its arguments before
        // refusing the format would show in the memcmp.
        img.i32Width = 7;
        const QimrImage before = img;
        EXPECT_EQ(MPL_InitializeMatrix(&img, f, 8, 4, 8, nullptr, 1, 1, nullptr), 3u);
        EXPECT_TRUE(log.contains("Protect color format error.\n", "libVideoZVT", 6));
        EXPECT_EQ(MPL_InitializeMatrixSize(&img, f, 8, 4), 3u);
        int32_t pitches[4] = {8, 8, 8, 8};
        uint8_t buf[64];
        uint8_t* planes[4] = {buf, buf, buf, buf};
        EXPECT_EQ(MPL_ResetMatrix(&img, f, 8, 4, pitches, planes), 3u);
        EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
        img.u32PixelFormat = f;
        // 1234 is a marker: a refused call must not write its output.
        int32_t size = 1234;
        EXPECT_EQ(MPL_GetPixelBufferSize(&img, &size), 3u);
        EXPECT_EQ(size, 1234);
        EXPECT_EQ(MPL_ReleasePixelBuffer(&img, nullptr), 3u);
        EXPECT_EQ(MPL_CreateMatrix(f, 8, 4, 8, 0, nullptr), nullptr);
    }
}

TEST(ImageDescriptor, PitchRulesOfTheInitialisation) {
    // The 0 after the colour pointer turns allocation off, so the calls that pass it set fields
    // alone and there is nothing to release.
    QimrImage img = blank();
    // Packed formats take max(2w, p); planar and semi-planar take p as given when not allocating.
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YUYV, 10, 4, 16, nullptr, 0, 1, nullptr), 0u);
    EXPECT_EQ(img.pi32Pitch[0], 20);
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YUYV, 10, 4, 32, nullptr, 0, 1, nullptr), 0u);
    EXPECT_EQ(img.pi32Pitch[0], 32);
    img = blank();
    // Pitch 8 is below the width of 10 and is still accepted, as no block is laid out with it. The
    // same pair is refused once allocation is asked for.
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 10, 4, 8, nullptr, 0, 1, nullptr), 0u);
    EXPECT_EQ(img.pi32Pitch[0], 8);
    EXPECT_EQ(img.pi32Pitch[1], 8);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
    // Negative arguments keep their fields; a negative width allocates nothing.
    img = blank();
    img.i32Width = 6;
    img.i32Height = 2;
    img.pi32Pitch[0] = 6;
    img.pi32Pitch[1] = 6;
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV12, -1, 4, -1, nullptr, 1, 1, nullptr), 0u);
    EXPECT_EQ(img.i32Width, 6);
    EXPECT_EQ(img.i32Height, 4);
    EXPECT_EQ(img.pi32Pitch[0], 6);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
}

TEST(ImageDescriptor, AllocationKeepsAnExistingBlockAndLaysPlanesInCallerBuffers) {
    // With plane 0 set, the allocating call takes the 48 bytes as its block and places plane 1
    // behind 8 * 4 = 32 luma bytes. The vector owns them, so no release follows.
    std::vector<uint8_t> buf(48, 0);
    QimrImage img = blank();
    img.ppu8Plane[0] = buf.data();
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 8, 4, 8, nullptr, 1, 1, nullptr), 0u);
    EXPECT_EQ(img.ppu8Plane[0], buf.data());
    EXPECT_EQ(img.ppu8Plane[1], buf.data() + 32);
    // resetPlanes 0 keeps a plane the caller gave.
    uint8_t other[16];
    img.ppu8Plane[1] = other;
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 8, 4, 8, nullptr, 1, 0, nullptr), 0u);
    EXPECT_EQ(img.ppu8Plane[1], other);
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 8, 4, 8, nullptr, 1, 1, nullptr), 0u);
    EXPECT_EQ(img.ppu8Plane[1], buf.data() + 32);
}

// Allocating with a pitch below the row is refused before anything is written.
TEST(ImageDescriptor, AllocatingWithAPitchBelowTheWidthIsRefused) {
    SmallHeap heap(4096);
    // Reading the largest free size before and after shows that a refusal took nothing from the
    // heap.
    const uint32_t freeBefore = GetMaxAllocMemSize(heap.mgr);
    for (uint32_t f : {QIMR_PAF_GRAY, QIMR_PAF_NV21, QIMR_PAF_I420, QIMR_PAF_I444}) {
        LogCapture log;
        QimrImage img = blank();
        // Four rows at pitch 8 would give gray a block of 32 bytes for 40 pixels, so writing full
        // rows would run past its end.
        EXPECT_EQ(MPL_InitializeMatrix(&img, f, 10, 4, 8, nullptr, 1, 1, heap.mgr), 2u);
        EXPECT_TRUE(log.contains("The value should be true.\n"));
        EXPECT_TRUE(log.contains("InitialImage error.\n"));
        QimrImage zero = blank();
        EXPECT_EQ(std::memcmp(&img, &zero, sizeof img), 0);
    }
    // A packed format whose pitch argument is negative keeps an old pitch that is too small.
    QimrImage img = blank();
    // The row needs 2 * 10 = 20 bytes and the kept pitch is 4.
    img.pi32Pitch[0] = 4;
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YUYV, 10, 4, -1, nullptr, 1, 1, heap.mgr), 2u);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
    EXPECT_EQ(GetMaxAllocMemSize(heap.mgr), freeBefore);
    EXPECT_EQ(MPL_CreateMatrix(QIMR_PAF_GRAY, 10, 4, 9, 0, heap.mgr), nullptr);
    EXPECT_EQ(GetMaxAllocMemSize(heap.mgr), freeBefore);
}

// Sizes are computed in 64 bits: 50000 x 50000 does not fit a 32-bit size.
TEST(ImageDescriptor, BlockSizesThatDoNotFitAreRefused) {
    LogCapture log;
    QimrImage img = blank();
    // 50000 * 50000 is 2500000000, beyond the 2147483647 that an int32_t size can hold.
    EXPECT_EQ(
        MPL_InitializeMatrix(&img, QIMR_PAF_GRAY, 50000, 50000, 50000, nullptr, 1, 1, nullptr), 2u);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
    EXPECT_EQ(img.i32Width, 0);
    // 3*H*P0/2 passes 2^31 although H*P0 does not.
    EXPECT_EQ(
        MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 40000, 40000, 40000, nullptr, 1, 1, nullptr), 2u);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
    // Three planes of 1600000000 bytes make 4800000000, which cut to 32 bits would be 505032704
    // and look like a valid size. The marker 7 must survive the refusal.
    img.u32PixelFormat = QIMR_PAF_I444;
    img.i32Height = 40000;
    img.pi32Pitch[0] = 40000;
    int32_t size = 7;
    EXPECT_EQ(MPL_GetPixelBufferSize(&img, &size), 2u);
    EXPECT_EQ(size, 7);
    // A packed pitch 2w that passes 2^31 cannot be stored.
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YUYV, 0x40000000, 1, 0, nullptr, 0, 1, nullptr),
              2u);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
}

TEST(ImageDescriptor, FailedAllocationLeavesTheFieldsAndNoBlock) {
    SmallHeap heap(256);
    LogCapture log;
    QimrImage img = blank();
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 64, 64, 64, nullptr, 1, 1, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("Alloc memory error. \n", "libVideoZVT", 6));
    // Unlike a refused argument, a failed allocation comes after the fields are stored, so format,
    // size and pitches stay while the planes are null.
    EXPECT_EQ(img.u32PixelFormat, QIMR_PAF_NV21);
    EXPECT_EQ(img.i32Width, 64);
    EXPECT_EQ(img.pi32Pitch[1], 64);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
    EXPECT_EQ(img.ppu8Plane[1], nullptr);
    // Creation releases everything and returns null.
    log.clear();
    EXPECT_EQ(MPL_CreateMatrix(QIMR_PAF_NV21, 64, 64, 64, 0, heap.mgr), nullptr);
    EXPECT_TRUE(log.contains("MPL_InitializeMatrix return error !\n"));
    SmallHeap tiny(24);  // a free block of 8 bytes: no descriptor
    log.clear();
    EXPECT_EQ(MPL_CreateMatrix(QIMR_PAF_NV21, 4, 4, 4, 0, tiny.mgr), nullptr);
    EXPECT_TRUE(log.contains("No memory !\n"));
}

TEST(ImageDescriptor, InitialisationFillsWholeRowsInTheGivenOrder) {
    const uint8_t colour[3] = {16, 100, 200};
    QimrImage img = blank();
    // Pitch 8 against width 6: the fill covers the two padding bytes of each row too, hence 8 * 4
    // = 32 luma bytes. Both bytes of a chroma pair take the second colour value, and 200 does not
    // appear.
    ASSERT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 6, 4, 8, colour, 1, 1, nullptr), 0u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(img.ppu8Plane[0][i], 16) << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(img.ppu8Plane[1][i], 100) << i;
    MPL_ReleasePixelBuffer(&img, nullptr);

    img = blank();
    // The second value goes to plane 1 and the third to plane 2 by position, not by which of U and
    // V the format keeps there; YV12 has V first.
    ASSERT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YV12, 4, 4, 4, colour, 1, 1, nullptr), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(img.ppu8Plane[0][i], 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img.ppu8Plane[1][i], 100);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img.ppu8Plane[2][i], 200);
    MPL_ReleasePixelBuffer(&img, nullptr);

    // Packed formats go through the colour fill, which places U and V by format.
    img = blank();
    ASSERT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YVYU, 2, 2, 4, colour, 1, 1, nullptr), 0u);
    // YVYU has V before U in memory, so 200 precedes 100 although the colour lists it last.
    const uint8_t expect[8] = {16, 200, 16, 100, 16, 200, 16, 100};
    EXPECT_EQ(std::memcmp(img.ppu8Plane[0], expect, 8), 0);
    MPL_ReleasePixelBuffer(&img, nullptr);
}

TEST(ImageDescriptor, RGBAndTileFillsAreRefusedByTheColourFill) {
    const uint8_t colour[3] = {1, 2, 3};
    LogCapture log;
    QimrImage img = blank();
    // For RGB888 the refused fill is logged but the initialisation still returns 0, whereas the
    // tile format below returns 3. In both cases the block exists and has to be released.
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_RGB888, 4, 2, 12, colour, 1, 1, nullptr), 0u);
    EXPECT_TRUE(log.contains("Protect color format error.\n"));
    EXPECT_NE(img.ppu8Plane[0], nullptr);
    MPL_ReleasePixelBuffer(&img, nullptr);
    log.clear();
    img = blank();
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_SP16UNIT, 16, 16, 16, colour, 1, 1, nullptr), 3u);
    EXPECT_TRUE(log.contains("MPL_InitializeColor return error !\n"));
    EXPECT_TRUE(log.contains("InitialImage error.\n"));
    EXPECT_NE(img.ppu8Plane[0], nullptr);  // the block stays for the caller's release
    EXPECT_EQ(MPL_ReleasePixelBuffer(&img, nullptr), 0u);
}

// A packed fill whose pattern row cannot be had fails the initialisation with 4.
TEST(ImageDescriptor, AFailedFillReturnsNoMemory) {
    // Room for the 8x4 YUYV block of 64 bytes and nothing more.
    SmallHeap heap(64 + 16);
    LogCapture log;
    const uint8_t colour[3] = {1, 2, 3};
    QimrImage img = blank();
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_YUYV, 8, 4, 16, colour, 1, 1, heap.mgr), 4u);
    EXPECT_TRUE(log.contains("No memory !\n"));
    EXPECT_TRUE(log.contains("InitialImage error.\n"));
    // The descriptor keeps its block after this failure, so the caller must release it even though
    // the call returned 4.
    ASSERT_NE(img.ppu8Plane[0], nullptr);
    EXPECT_EQ(MPL_ReleasePixelBuffer(&img, heap.mgr), 0u);
}

TEST(ImageDescriptor, CreateAndRelease) {
    SmallHeap heap(4096);
    const uint32_t freeBefore = GetMaxAllocMemSize(heap.mgr);
    // Luma takes 8 * 4 = 32 bytes and each chroma plane 4 * 2 = 8, so the planes start at 32 and
    // 40 and the block ends at 48. The argument 99 does not show in these values.
    QimrImage* img = MPL_CreateMatrix(QIMR_PAF_I420, 8, 4, 8, 99, heap.mgr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->ppu8Plane[1], img->ppu8Plane[0] + 32);
    EXPECT_EQ(img->ppu8Plane[2], img->ppu8Plane[0] + 40);
    int32_t size = 0;
    EXPECT_EQ(MPL_GetPixelBufferSize(img, &size), 0u);
    EXPECT_EQ(size, 48);
    EXPECT_EQ(MPL_ReleaseMatrix(&img, heap.mgr), 0u);
    EXPECT_EQ(img, nullptr);
    // The free size is back at its starting value, so both the pixel block and the descriptor were
    // returned.
    EXPECT_EQ(GetMaxAllocMemSize(heap.mgr), freeBefore);

    // A zeroed descriptor frees the descriptor alone; 0x804 frees nothing.
    QimrImage* bare = static_cast<QimrImage*>(MMemAlloc(heap.mgr, sizeof(QimrImage)));
    std::memset(bare, 0, sizeof *bare);
    EXPECT_EQ(MPL_ReleaseMatrix(&bare, heap.mgr), 0u);
    EXPECT_EQ(GetMaxAllocMemSize(heap.mgr), freeBefore);
    QimrImage* refused = static_cast<QimrImage*>(MMemAlloc(heap.mgr, sizeof(QimrImage)));
    std::memset(refused, 0, sizeof *refused);
    refused->u32PixelFormat = QIMR_PAF_LPI422H2;
    // A refused release returns 3 and leaves both the pointer and the memory alone. The copy
    // proves the first, and MMemFree then gives back the descriptor by hand.
    QimrImage* keep = refused;
    EXPECT_EQ(MPL_ReleaseMatrix(&refused, heap.mgr), 3u);
    EXPECT_EQ(refused, keep);
    MMemFree(heap.mgr, keep);

    LogCapture log;
    EXPECT_EQ(MPL_ReleaseMatrix(nullptr, heap.mgr), 2u);
    // A null argument and a pointer to a null pointer are both refused with 2, while a valid
    // descriptor without a block releases with 0.
    QimrImage* null = nullptr;
    EXPECT_EQ(MPL_ReleaseMatrix(&null, heap.mgr), 2u);
    EXPECT_EQ(MPL_ReleasePixelBuffer(nullptr, heap.mgr), 2u);
    EXPECT_TRUE(log.contains("Protect error.\n"));
    QimrImage empty = blank();
    empty.u32PixelFormat = QIMR_PAF_GRAY;
    EXPECT_EQ(MPL_ReleasePixelBuffer(&empty, heap.mgr), 0u);
}

TEST(ImageDescriptor, WrappingCallerBuffersCopiesThePlanesOfTheFamily) {
    uint8_t a[4], b[4], c[4], d[4];
    // Four different pitches and buffers show which entries were copied: NV12 must take 11 and 12
    // and leave the last two at zero.
    const int32_t pitches[4] = {11, 12, 13, 14};
    uint8_t* const planes[4] = {a, b, c, d};
    struct Case {
        uint32_t f;
        int planes;
    };
    for (Case k : {Case{QIMR_PAF_GRAY, 1}, Case{QIMR_PAF_YUYV, 1}, Case{QIMR_PAF_SP16UNIT, 1},
                   Case{QIMR_PAF_RGB16, 1}, Case{QIMR_PAF_RGB888, 1}, Case{QIMR_PAF_NV12, 2},
                   Case{QIMR_PAF_I420, 3}, Case{QIMR_PAF_I422V, 3}, Case{QIMR_PAF_YV24, 3}}) {
        QimrImage img = blank();
        // Wrapping stores the size unchecked: even the width -3 arrives as given.
        EXPECT_EQ(MPL_ResetMatrix(&img, k.f, -3, 5, pitches, planes), 0u);
        EXPECT_EQ(img.u32PixelFormat, k.f);
        EXPECT_EQ(img.i32Width, -3);
        EXPECT_EQ(img.i32Height, 5);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(img.ppu8Plane[i], i < k.planes ? planes[i] : nullptr);
            EXPECT_EQ(img.pi32Pitch[i], i < k.planes ? pitches[i] : 0);
        }
    }
    QimrImage img = blank();
    // BGRA8888 returns 0 here too without its format being stored.
    EXPECT_EQ(MPL_ResetMatrix(&img, QIMR_PAF_BGRA8888, 4, 4, pitches, planes), 0u);
    EXPECT_EQ(img.u32PixelFormat, 0u);
    EXPECT_EQ(MPL_ResetMatrix(nullptr, QIMR_PAF_GRAY, 4, 4, pitches, planes), 2u);
}

TEST(ImageDescriptor, GetMatrixParameterCopiesEveryField) {
    uint8_t a[1], b[1];
    QimrImage img = blank();
    img.u32PixelFormat = QIMR_PAF_NV12;
    img.i32Width = 3;
    img.i32Height = 4;
    img.ppu8Plane[0] = a;
    img.ppu8Plane[1] = b;
    img.pi32Pitch[0] = 5;
    // NV12 has no use for entry 3, yet it is copied, so the call does not stop at the planes of
    // the format.
    img.pi32Pitch[3] = 9;
    uint32_t f = 0;
    uint8_t* planes[4] = {};
    int32_t w = 0, h = 0, pitches[4] = {};
    EXPECT_EQ(MPL_GetMatrixParameter(&img, &f, planes, &w, &h, pitches), 0u);
    EXPECT_EQ(f, QIMR_PAF_NV12);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(planes[0], a);
    EXPECT_EQ(planes[1], b);
    EXPECT_EQ(pitches[0], 5);
    EXPECT_EQ(pitches[3], 9);
    LogCapture log;
    EXPECT_EQ(MPL_GetMatrixParameter(&img, &f, planes, nullptr, &h, pitches), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

// Offsets of the planes after a move to (x, y): plane 0, 1, 2.
struct MoveCase {
    uint32_t f;
    int32_t x, y;
    int64_t d0, d1, d2;
};

// Chroma moves by halved coordinates cut toward zero: I420 at (3, 3) moves plane 1 by 1 + 1 * 50,
// and YV12 at (-3, -3) by -1 - 50. Interleaved chroma goes to the start of a pair, so NV12 at x =
// 3 moves 2 bytes along the row. YYUV steps 4 bytes per pair and 1 for the odd pixel: x = 3 gives
// 5.
TEST(ImageDescriptor, StartPointerMovesEveryPlaneByItsLayout) {
    // Pitches 100, 50, 40 make each term visible.
    const MoveCase cases[] = {
        {QIMR_PAF_GRAY, 3, 3, 303, 0, 0},
        {QIMR_PAF_I420, 3, 3, 303, 1 + 50, 1 + 40},
        {QIMR_PAF_YV12, -3, -3, -303, -1 - 50, -1 - 40},
        {QIMR_PAF_I422H, 3, 3, 303, 1 + 150, 1 + 120},
        {QIMR_PAF_I422V, 3, 3, 303, 3 + 50, 3 + 40},
        {QIMR_PAF_NV12, 3, 3, 303, 2 + 50, 0},
        {QIMR_PAF_NV21, 5, 2, 205, 4 + 50, 0},
        {QIMR_PAF_LPI422H, 3, 3, 303, 2 + 150, 0},
        {QIMR_PAF_YUYV, 3, 1, 106, 0, 0},
        {QIMR_PAF_RGB16_2, 3, 1, 106, 0, 0},
        {QIMR_PAF_YYUV, 3, 0, 5, 0, 0},
        {QIMR_PAF_YYUV, 4, 1, 108, 0, 0},
        {QIMR_PAF_RGB888, 3, 1, 109, 0, 0},
    };
    static uint8_t buf[4096];
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f << " " << c.x << "," << c.y);
        QimrImage img = blank();
        img.u32PixelFormat = c.f;
        img.i32Width = 20;
        img.i32Height = 10;
        // The planes start well inside the buffer, so the negative move of 303 bytes stays within
        // it. All three are set for each format, so a plane the layout lacks can be seen not to
        // move.
        img.ppu8Plane[0] = buf + 1000;
        img.ppu8Plane[1] = buf + 2000;
        img.ppu8Plane[2] = buf + 3000;
        img.pi32Pitch[0] = 100;
        img.pi32Pitch[1] = 50;
        img.pi32Pitch[2] = 40;
        ASSERT_EQ(MPL_ResetPixelStartPointer(&img, c.x, c.y), 0u);
        EXPECT_EQ(img.ppu8Plane[0] - (buf + 1000), c.d0);
        EXPECT_EQ(img.ppu8Plane[1] - (buf + 2000), c.d1);
        EXPECT_EQ(img.ppu8Plane[2] - (buf + 3000), c.d2);
        EXPECT_EQ(img.i32Width, 20);
        EXPECT_EQ(img.i32Height, 10);
    }
}

TEST(ImageDescriptor, NarrowingByRectangleSetsSizeAndPlanes) {
    static uint8_t buf[1024];
    QimrImage img = blank();
    img.u32PixelFormat = QIMR_PAF_NV12;
    img.i32Width = 20;
    img.i32Height = 10;
    img.ppu8Plane[0] = buf;
    img.ppu8Plane[1] = buf + 200;
    img.pi32Pitch[0] = img.pi32Pitch[1] = 20;
    // The result is 6 x 4. Plane 0 moves 3 * 20 + 3 = 63 bytes; the chroma plane moves one row of
    // 20 and 2 bytes, as column 3 is taken back to the start of its pair.
    const QimrRect r = {3, 3, 9, 7};
    EXPECT_EQ(MPL_ResetMatrixByRect(&img, &r), 0u);
    EXPECT_EQ(img.i32Width, 6);
    EXPECT_EQ(img.i32Height, 4);
    EXPECT_EQ(img.ppu8Plane[0], buf + 63);
    EXPECT_EQ(img.ppu8Plane[1], buf + 200 + 2 + 20);
    const QimrImage before = img;
    // A null rectangle means no narrowing and succeeds without a write.
    EXPECT_EQ(MPL_ResetMatrixByRect(&img, nullptr), 0u);
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
}

// A refused format leaves the descriptor whole, size included.
TEST(ImageDescriptor, NarrowingARefusedFormatWritesNothing) {
    static uint8_t buf[1024];
    // I444, YV24 and SP16UNIT can be initialised with a layout, but moving the start pointer is
    // refused for them, so both calls return 3.
    for (uint32_t f : {QIMR_PAF_I444, QIMR_PAF_YV24, QIMR_PAF_SP16UNIT, QIMR_PAF_BGRA8888}) {
        LogCapture log;
        QimrImage img = blank();
        img.u32PixelFormat = f;
        img.i32Width = 20;
        img.i32Height = 10;
        img.ppu8Plane[0] = buf;
        img.pi32Pitch[0] = 20;
        // The snapshot includes width and height, so the format has to be refused before the size
        // of the rectangle is stored.
        const QimrImage before = img;
        const QimrRect r = {2, 2, 6, 6};
        EXPECT_EQ(MPL_ResetMatrixByRect(&img, &r), 3u);
        EXPECT_EQ(MPL_ResetPixelStartPointer(&img, 2, 2), 3u);
        EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
        EXPECT_TRUE(log.contains("Protect color format error.\n"));
    }
    LogCapture log;
    // The null image decides the result here: a null rectangle with a valid image returned 0 in
    // the test above.
    EXPECT_EQ(MPL_ResetMatrixByRect(nullptr, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    EXPECT_EQ(MPL_ResetPixelStartPointer(nullptr, 0, 0), 2u);
    EXPECT_TRUE(log.contains("Protect error.\n"));
}

TEST(ImageDescriptor, FamilyWorkersRefuseAForeignFormat) {
    QimrImage img = blank();
    // A worker checks the format against its own family: the gray one refuses NV21 with 3 and
    // stores nothing, while InitialMatrix_4X0Plana accepts the same code.
    EXPECT_EQ(InitialMatrix_Gray(&img, QIMR_PAF_NV21, 4, 4, 4, nullptr, 1, 1, nullptr), 3u);
    EXPECT_EQ(img.u32PixelFormat, 0u);
    EXPECT_EQ(InitialMatrix_4X0Plana(&img, QIMR_PAF_NV21, 4, 4, 4, nullptr, 0, 1, nullptr), 0u);
    EXPECT_EQ(InitialMatrix_4X0Plana(nullptr, QIMR_PAF_NV21, 4, 4, 4, nullptr, 0, 1, nullptr), 2u);
    int32_t pitches[4] = {4, 4, 4, 4};
    uint8_t* planes[4] = {};
    EXPECT_EQ(ResetMatrix_RGB24(&img, QIMR_PAF_GRAY, 4, 4, pitches, planes), 3u);
}

}  // namespace

// With an odd height the three-plane layouts hold ceil(h/2) rows in each chroma plane, as the
// converters write them: writing all U rows and then all V rows of a library block (ASan guards
// its end) leaves every U row intact.
TEST(ImageDescriptor, OddHeightChromaPlanesDoNotOverlap) {
    for (uint32_t format : {QIMR_PAF_I420, QIMR_PAF_YV12, QIMR_PAF_I422V, QIMR_PAF_YV16V}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        QimrImage* img = MPL_CreateMatrix(format, 16, 5, 16, 0, nullptr);
        ASSERT_NE(img, nullptr);
        // Height 5 needs (5 + 1) / 2 = 3 chroma rows; for width 16 those of I420 and YV12 hold 8
        // bytes, those of the vertical 4:2:2 layouts 16.
        const int32_t rows = 3, bytes = format == QIMR_PAF_I420 || format == QIMR_PAF_YV12 ? 8 : 16;
        // The order matters: all of plane 1 is written before plane 2, so if plane 2 began a row
        // too early its 0x22 would replace the last row of 0x11.
        for (int r = 0; r < rows; ++r) memset(img->ppu8Plane[1] + r * img->pi32Pitch[1], 0x11, bytes);
        for (int r = 0; r < rows; ++r) memset(img->ppu8Plane[2] + r * img->pi32Pitch[2], 0x22, bytes);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < bytes; ++x) ASSERT_EQ(img->ppu8Plane[1][r * img->pi32Pitch[1] + x], 0x11);
        MPL_ReleaseMatrix(&img, nullptr);
    }
}
