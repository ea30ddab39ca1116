// The capture tests' link: the stitch and face engines are the fakes, and the library's own
// allocations and thread starts pass through the fakes' failure hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/capture_fakes.h"
#include "zvt_image.h"

namespace {

using zvt_test::capture_fakes;

// Calls the fake stitch engine, the fake face engine and the allocation hook directly, and
// compares the outcome with the record that capture_fakes() returns. That record is shared by the
// whole process: a test writes scripts and failure requests into it, the fakes add the calls they
// receive, and the test reads them back. It is reset before and after a test, so counts and
// requests do not reach the next one.
class CaptureFakesTest : public ::testing::Test {
protected:
    void SetUp() override { capture_fakes().reset(); }
    void TearDown() override { capture_fakes().reset(); }
};

TEST_F(CaptureFakesTest, StitchEngineRecordsArgumentsAndCopiesFrames) {
    auto& f = capture_fakes();
    std::vector<uint8_t> block(64);
    YRN_Engine* h = nullptr;
    ASSERT_EQ(YRN_Init(&h, block.data(), 64, 1, 50.0f, 40.0f, 8, 4, QIMR_PAF_NV21, 0, 5), MERR_NONE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(f.inits.size(), 1u);
    EXPECT_EQ(f.inits[0].pBuffer, block.data());
    EXPECT_EQ(f.inits[0].bVert, 1);
    EXPECT_EQ(f.inits[0].nMaxImageCount, 5);
    EXPECT_EQ(block[63], 0x5a);  // both ends of the announced block are touched

    // An NV21 frame with padded rows: the copy keeps the visible bytes only.
    std::vector<uint8_t> px(10 * 6);
    // A byte's value is its own offset, 0 to 59, so a copied byte tells where it was read from.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
    QimrImage fr{};
    fr.u32PixelFormat = QIMR_PAF_NV21;
    fr.i32Width = 8;
    fr.i32Height = 4;
    fr.ppu8Plane[0] = px.data();
    // Four luma rows of pitch 10 take 40 bytes, so the chroma plane begins there.
    fr.ppu8Plane[1] = px.data() + 40;
    fr.pi32Pitch[0] = fr.pi32Pitch[1] = 10;
    EXPECT_EQ(YRN_AddImage(h, &fr, 30, -12), MERR_NONE);
    px.assign(px.size(), 0);  // the fake kept its own copy
    ASSERT_EQ(f.adds.size(), 1u);
    EXPECT_EQ(f.adds[0].i32OffsetX, 30);
    EXPECT_EQ(f.adds[0].i32OffsetY, -12);
    // Visible bytes without the padding: 8 * 4 = 32 for luma, and 8 * 2 = 16 for the half-height
    // interleaved chroma.
    ASSERT_EQ(f.adds[0].planes[0].size(), 32u);
    ASSERT_EQ(f.adds[0].planes[1].size(), 16u);
    EXPECT_EQ(f.adds[0].planes[0][8], 10);  // row 1 starts at pitch 10
    // Index 8 in the copy is the start of chroma row 1, read from offset 40 + 10 = 50.
    EXPECT_EQ(f.adds[0].planes[1][8], 50);

    f.stitchWidth = 1002;
    f.stitchHeight = 451;
    // The result pointer starts on the 8-pixel-wide input frame, so a width of 1002 afterwards
    // proves that the call replaced it.
    QimrImage* res = reinterpret_cast<QimrImage*>(&fr);
    EXPECT_EQ(YRN_Stitch(h, &res), MERR_NONE);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->i32Width, 1002);
    EXPECT_EQ(res->pi32Pitch[1], 1002);
    YRN_Unit(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(f.liveStitchEngines, 0);
    YRN_Unit(&h);  // nothing for a null handle
    EXPECT_EQ(f.units, 1);
}

TEST_F(CaptureFakesTest, FaceEngineAnswersItsScriptCallByCall) {
    auto& f = capture_fakes();
    HVX_EngineHandle h = nullptr;
    ASSERT_EQ(HVX_InitialFaceEngine(nullptr, &h, 8, 8, 5), MERR_NONE);
    EXPECT_EQ(f.lastHvxMaxFaces, 5);
    // One entry per detection call, as a return code and its faces: the first call gives 0 and one
    // face, the second gives code 4 and none.
    f.faceScripts = {{0, {{{10, 20, 49, 59}, HVX_ORIENT_90}}}, {4, {}}};
    HVX_FaceRect rects[5];
    int32_t orients[5];
    HVX_FaceResult r{rects, 0, orients};
    QimrImage img{};
    img.i32Width = 64;
    EXPECT_EQ(HVX_StillImageFaceDetection(nullptr, h, &img, &r, nullptr, nullptr), MERR_NONE);
    EXPECT_EQ(r.i32FaceNum, 1);
    EXPECT_EQ(rects[0].right, 49);
    EXPECT_EQ(orients[0], HVX_ORIENT_90);
    EXPECT_EQ(HVX_StillImageFaceDetection(nullptr, h, &img, &r, nullptr, nullptr), 4);
    EXPECT_EQ(r.i32FaceNum, 0);
    EXPECT_EQ(HVX_StillImageFaceDetection(nullptr, h, &img, &r, nullptr, nullptr), MERR_NONE);  // past the script
    EXPECT_EQ(r.i32FaceNum, 0);
    ASSERT_EQ(f.detects.size(), 3u);
    EXPECT_EQ(f.detects[0].image.i32Width, 64);
    EXPECT_EQ(HVX_UninitialFaceEngine(nullptr, h), MERR_NONE);
    EXPECT_EQ(f.liveFaceEngines, 0);
}

TEST_F(CaptureFakesTest, LibraryAllocationsFailOnRequestAndAreCounted) {
    auto& f = capture_fakes();
    // The number counts allocation calls from 1, so the first matrix fails and the second succeeds
    // without the request being withdrawn.
    f.allocFailAt = 1;
    EXPECT_EQ(MPL_CreateMatrix(QIMR_PAF_NV21, 16, 8, 16, 0, nullptr), nullptr);
    QimrImage* im = MPL_CreateMatrix(QIMR_PAF_NV21, 16, 8, 16, 0, nullptr);
    ASSERT_NE(im, nullptr);
    EXPECT_GT(f.live_allocs(), 0u);
    MPL_ReleaseMatrix(&im, nullptr);
    EXPECT_EQ(f.live_allocs(), 0u);
}

}  // namespace
