// Repacking images into one buffer: every family into a separate buffer, in place inside the
// image's own block, the already-packed case, and the refusals (which move nothing).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image_buffers.h"
#include "support/log_capture.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::TestImage;

// Size of one plane once repacked, when its pitch equals rowBytes.
struct PlaneShape {
    int rowBytes, rows;
};

struct Case {
    uint32_t f;
    int w, h;
    std::vector<PlaneShape> planes;  // packed row bytes and rows of each plane
};

// 10x6 images; row pitches in the test image are the packed row bytes plus 6.
std::vector<Case> cases() {
    // Odd sizes appear only where the format does not halve that direction: YV16V is 9 wide
    // because only its height is halved, and I422H is 5 high because only its width is. The
    // refusal test covers the opposite choices.
    return {
        {QIMR_PAF_GRAY, 10, 6, {{10, 6}}},
        {QIMR_PAF_I420, 10, 6, {{10, 6}, {5, 3}, {5, 3}}},
        {QIMR_PAF_YV12, 10, 6, {{10, 6}, {5, 3}, {5, 3}}},
        {QIMR_PAF_I422H, 10, 5, {{10, 5}, {5, 5}, {5, 5}}},
        {QIMR_PAF_YV16V, 9, 6, {{9, 6}, {9, 3}, {9, 3}}},
        {QIMR_PAF_I444, 9, 5, {{9, 5}, {9, 5}, {9, 5}}},
        {QIMR_PAF_NV12, 10, 6, {{10, 6}, {10, 3}}},
        {QIMR_PAF_NV21, 10, 6, {{10, 6}, {10, 3}}},
        {QIMR_PAF_LPI422H, 10, 5, {{10, 5}, {10, 5}}},
        {QIMR_PAF_YUYV, 10, 5, {{20, 5}}},
        {QIMR_PAF_YYUV, 10, 5, {{20, 5}}},
        {QIMR_PAF_RGB16, 10, 5, {{20, 5}}},
        {QIMR_PAF_RGB888, 10, 5, {{30, 5}}},
    };
}

TestImage make_padded(const Case& c, int pad) {
    std::vector<int32_t> pitches, rows;
    for (const PlaneShape& p : c.planes) {
        pitches.push_back(p.rowBytes + pad);
        rows.push_back(p.rows);
    }
    // The number of planes picks the constructor call, as the lists have to be written out; a case
    // must have one, two or three planes.
    if (c.planes.size() == 1) return TestImage(c.f, c.w, c.h, {pitches[0]}, {rows[0]});
    if (c.planes.size() == 2)
        return TestImage(c.f, c.w, c.h, {pitches[0], pitches[1]}, {rows[0], rows[1]});
    return TestImage(c.f, c.w, c.h, {pitches[0], pitches[1], pitches[2]},
                     {rows[0], rows[1], rows[2]});
}

// Collects the expected output by joining the used part of each row, plane after plane. It reads
// the current pointers and pitches, so it must run before MPL_ContinuousMemory replaces them.
std::vector<uint8_t> packed_bytes(const TestImage& t, const Case& c) {
    std::vector<uint8_t> out;
    for (size_t k = 0; k < c.planes.size(); ++k)
        for (int r = 0; r < c.planes[k].rows; ++r) {
            const uint8_t* row = t.img.ppu8Plane[k] + r * t.img.pi32Pitch[k];
            out.insert(out.end(), row, row + c.planes[k].rowBytes);
        }
    return out;
}

TEST(ContinuousMemory, EveryFamilyIntoASeparateBuffer) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(testing::Message() << c.f);
        TestImage t = make_padded(c, 6);
        t.randomise(c.f);
        const std::vector<uint8_t> expect = packed_bytes(t, c);
        // The four extra bytes hold a marker; the first of them is checked to catch a write past
        // the packed size.
        std::vector<uint8_t> buffer(expect.size() + 4, 0xAB);
        ASSERT_EQ(MPL_ContinuousMemory(&t.img, buffer.data()), 0u);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buffer.begin()));
        EXPECT_EQ(buffer[expect.size()], 0xAB);
        size_t offset = 0;
        for (size_t k = 0; k < c.planes.size(); ++k) {
            // The image now refers to the buffer, so the buffer must outlive its use. For I420 at
            // 10x6 the planes start at 0, 60 and 75, with pitches 10, 5 and 5.
            EXPECT_EQ(t.img.ppu8Plane[k], buffer.data() + offset);
            EXPECT_EQ(t.img.pi32Pitch[k], c.planes[k].rowBytes);
            offset += static_cast<size_t>(c.planes[k].rowBytes * c.planes[k].rows);
        }
    }
}

TEST(ContinuousMemory, InPlaceInsideTheImagesOwnBlock) {
    QimrImage img;
    std::memset(&img, 0, sizeof img);
    ASSERT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, 640, 480, 704, nullptr, 1, 1, nullptr), 0u);
    // The block is 704 bytes by 720 rows: 480 of luma followed directly by 240 of chroma. The
    // content is kept in a separate vector because repacking overwrites the block.
    std::vector<uint8_t> content = zvt_test::random_bytes(704 * 720, 3);
    std::memcpy(img.ppu8Plane[0], content.data(), content.size());
    std::vector<uint8_t> expect;
    for (int r = 0; r < 480; ++r)
        expect.insert(expect.end(), content.begin() + r * 704, content.begin() + r * 704 + 640);
    for (int r = 0; r < 240; ++r)
        expect.insert(expect.end(), content.begin() + 704 * 480 + r * 704,
                      content.begin() + 704 * 480 + r * 704 + 640);
    uint8_t* block = img.ppu8Plane[0];
    // Row r moves from 704 * r to 640 * r, always towards the front, so rows must be moved in
    // ascending order. Rows 1 to 9 move by less than their 640 bytes and overlap their own source,
    // so the copy has to allow for that.
    ASSERT_EQ(MPL_ContinuousMemory(&img, block), 0u);
    EXPECT_EQ(img.ppu8Plane[0], block);
    // The chroma follows 640 * 480 = 307200 bytes of luma.
    EXPECT_EQ(img.ppu8Plane[1], block + 307200);
    EXPECT_EQ(img.pi32Pitch[0], 640);
    EXPECT_EQ(img.pi32Pitch[1], 640);
    EXPECT_EQ(std::memcmp(block, expect.data(), expect.size()), 0);
    // Already packed where it belongs: nothing moves.
    const QimrImage before = img;
    // The changed byte must survive the second call, and the image structure must stay the same to
    // the byte.
    block[0] ^= 0xFF;
    ASSERT_EQ(MPL_ContinuousMemory(&img, block), 0u);
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_EQ(block[0], expect[0] ^ 0xFF);
    // Plane 0 still holds the address of the allocated block, so the release gets the pointer it
    // needs.
    MPL_ReleasePixelBuffer(&img, nullptr);
}

// Pitches equal to the rows are not enough: the chroma plane must also start right after the luma.
TEST(ContinuousMemory, PackedRowsAtTheWrongPlaceAreMoved) {
    // The block has 130 bytes, each holding its own index, so every moved byte shows where it came
    // from. The 40 bytes between luma and chroma are the gap to be closed.
    std::vector<uint8_t> block(10 * 6 + 40 + 10 * 3, 0);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    QimrImage img;
    std::memset(&img, 0, sizeof img);
    img.u32PixelFormat = QIMR_PAF_NV12;
    img.i32Width = 10;
    img.i32Height = 6;
    img.ppu8Plane[0] = block.data();
    img.ppu8Plane[1] = block.data() + 100;
    img.pi32Pitch[0] = img.pi32Pitch[1] = 10;
    ASSERT_EQ(MPL_ContinuousMemory(&img, block.data()), 0u);
    EXPECT_EQ(img.ppu8Plane[1], block.data() + 60);
    // The chroma moves from offset 100 to offset 60, so byte 60 + i must now read 100 + i.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(block[60 + i], 100 + i);
}

TEST(ContinuousMemory, RefusalsMoveNothing) {
    LogCapture log;
    struct Bad {
        uint32_t f;
        int w, h, pitch;
    };
    // Most entries have an odd size in a direction the format halves, or an odd width in YUYV or
    // RGB888. The two GRAY entries have a row wider than its pitch, 13 against 12, and a negative
    // width.
    for (const Bad& b : {Bad{QIMR_PAF_NV21, 641, 4, 700}, Bad{QIMR_PAF_NV21, 640, 5, 700},
                         Bad{QIMR_PAF_I420, 9, 4, 12}, Bad{QIMR_PAF_I422H, 9, 4, 12},
                         Bad{QIMR_PAF_I422V, 8, 5, 12}, Bad{QIMR_PAF_LPI422H, 9, 4, 12},
                         Bad{QIMR_PAF_RGB888, 9, 4, 30}, Bad{QIMR_PAF_YUYV, 7, 4, 30},
                         Bad{QIMR_PAF_GRAY, 13, 4, 12}, Bad{QIMR_PAF_GRAY, -1, 4, 12}}) {
        SCOPED_TRACE(testing::Message() << b.f << " " << b.w << "x" << b.h);
        TestImage t(b.f, b.w, b.h, {b.pitch, b.pitch, b.pitch}, {b.h, b.h, b.h});
        t.randomise(1);
        const QimrImage before = t.img;
        const auto bytes = t.bytes;
        std::vector<uint8_t> buffer(4096);
        EXPECT_EQ(MPL_ContinuousMemory(&t.img, buffer.data()), 2u);
        // The structure is compared as well as the pixels: a refused call must not leave some
        // planes already pointing into the buffer.
        EXPECT_EQ(std::memcmp(&t.img, &before, sizeof before), 0);
        EXPECT_EQ(t.bytes, bytes);
    }
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_TRUE(log.contains("MPL_ContinuousMemory return error.\n"));
    TestImage sp(QIMR_PAF_SP16UNIT, 16, 16, {16}, {32});
    std::vector<uint8_t> buffer(1024);
    // An unsupported format gives 3, unlike the 2 for bad sizes and null arguments.
    EXPECT_EQ(MPL_ContinuousMemory(&sp.img, buffer.data()), 3u);
    EXPECT_TRUE(log.contains("MPL_ContinuousMemory source image pixel format error.\n"));
    EXPECT_EQ(MPL_ContinuousMemory(nullptr, buffer.data()), 2u);
    // This image also has the unsupported format, yet the result is 2, so the null check has to
    // come before the format check.
    EXPECT_EQ(MPL_ContinuousMemory(&sp.img, nullptr), 2u);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
}

}  // namespace
