// Face-engine wrappers: a private area carved out of the parent pool, the engine made over it, the
// caller's descriptor kept as it was, and face results laid out in one block.
#include <gtest/gtest.h>

#include <cstring>

#include "StitchEngine/ZVT/face_engine_calls.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "support/stitch_fakes.h"
#include "support/test_pool.h"
#include "zvt_stitch_engine.h"

namespace {

using zvt_test::stitch_fakes;
using zvt_test::TestPool;

// The fakes are one shared object that holds the failure switches, the last arguments seen and the
// call counters. It is reset before and after every test, so a switch left on, such as a failing
// tracker, cannot leak into the next test or into other suites of the same program.
class FaceWrappers : public ::testing::Test {
protected:
    void SetUp() override { stitch_fakes().reset(); }
    void TearDown() override { stitch_fakes().reset(); }
};

TEST_F(FaceWrappers, DetectorOverItsPrivateArea) {
    TestPool pool(8u << 20);
    FaceEngineWrapper* w = YRN_ZVT_HVX_CreateFaceDetection(pool.get(), 24, 8);
    ASSERT_NE(w, nullptr);
    auto& f = stitch_fakes();
    EXPECT_EQ(f.lastInitPriority, 8);
    EXPECT_EQ(f.lastInitScale, 24);
    EXPECT_EQ(f.lastInitFaces, 8);
    // The manager's area lies inside the wrapper's block, right behind the header.
    const auto* block = reinterpret_cast<const uint8_t*>(w);
    const auto* mgr = static_cast<const uint8_t*>(f.lastInitManager);
    EXPECT_GE(mgr, block + sizeof(FaceEngineWrapper));
    // Up to 16 bytes between the header and the area are accepted, which leaves room for
    // alignment.
    EXPECT_LE(mgr, block + sizeof(FaceEngineWrapper) + 16);
    EXPECT_EQ(w->pParent, pool.get());

    // The detector rounds its descriptor's sides to even: it is handed a copy.
    std::vector<uint8_t> pixels(33 * 21 * 3 / 2);
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_NV21;
    img.i32Width = 33;
    img.i32Height = 21;
    // Both sides are odd on purpose: if the wrapper passed this descriptor on, rounding would
    // change 33 and 21, and the checks below would see it.
    img.ppu8Plane[0] = pixels.data();
    img.pi32Pitch[0] = 33;
    HVX_FaceResult* result = nullptr;
    ASSERT_EQ(YRN_HVX_CreateFaceResult(&result, 8, pool.get()), MERR_NONE);
    EXPECT_EQ(YRN_ZVT_HVX_StillImageFaceDetection(w, &img, result, nullptr, nullptr), MERR_NONE);
    // The pointer the fake saw must differ from the caller's, which proves the copy directly,
    // whether or not the fake rounds anything.
    EXPECT_NE(f.lastDetectImage, &img);
    EXPECT_EQ(img.i32Width, 33);
    EXPECT_EQ(img.i32Height, 21);
    EXPECT_EQ(result->i32FaceNum, 1);
    EXPECT_EQ(YRN_ZVT_HVX_StillImageFaceDetection(nullptr, &img, result, nullptr, nullptr), MERR_INVALID_PARAM);
    YRN_HVX_ReleaseFaceResult(&result, pool.get());
    EXPECT_EQ(result, nullptr);
    // The pointer is null by now, and releasing it again must do nothing.
    YRN_HVX_ReleaseFaceResult(&result, pool.get());

    YRN_ZVT_HVX_FreeFaceDetection(&w);
    EXPECT_EQ(w, nullptr);
    // Freeing the wrapper shuts its engine down once; the repeated calls below must leave this
    // count at 1.
    EXPECT_EQ(f.faceUninits, 1);
    YRN_ZVT_HVX_FreeFaceDetection(&w);  // twice: nothing
    YRN_ZVT_HVX_FreeFaceDetection(nullptr);
    EXPECT_EQ(f.faceUninits, 1);
    EXPECT_TRUE(pool.all_free());
}

TEST_F(FaceWrappers, TooSmallParentOrFailingEngineGivesNull) {
    // With 4096 bytes less than 7391248 the private area does not fit, while 8 MiB is enough in
    // the test above.
    TestPool small(7391248u - 4096u);
    EXPECT_EQ(YRN_ZVT_HVX_CreateFaceDetection(small.get(), 24, 8), nullptr);
    EXPECT_TRUE(small.all_free());
    TestPool pool(8u << 20);
    // Here the area is carved out first and the engine then fails over it, so the wrapper has to
    // give the area back. The all_free check at the end covers this and the tracker failure
    // together.
    stitch_fakes().faceInitCode = 1;
    EXPECT_EQ(YRN_ZVT_HVX_CreateFaceDetection(pool.get(), 24, 8), nullptr);
    stitch_fakes().trackerCreateFails = true;
    EXPECT_EQ(YRN_ZVT_fot_Create(pool.get()), nullptr);
    EXPECT_TRUE(pool.all_free());
}

TEST_F(FaceWrappers, TrackerCallsAndRelease) {
    TestPool pool(4u << 20);
    FaceEngineWrapper* w = YRN_ZVT_fot_Create(pool.get());
    ASSERT_NE(w, nullptr);
    FotInputImage img{};
    FotFaceSet faces{};
    FotOutline out{};
    EXPECT_EQ(YRN_ZVT_fot_search(w, &img, &faces, 0, &out), MERR_NONE);
    EXPECT_EQ(YRN_ZVT_fot_search(nullptr, &img, &faces, 0, &out), MERR_INVALID_PARAM);
    YRN_ZVT_fot_release(&w);
    // The first call nulls the pointer, so the second finds nothing to release and the count stays
    // at 1.
    YRN_ZVT_fot_release(&w);
    EXPECT_EQ(stitch_fakes().trackerReleases, 1);
    EXPECT_TRUE(pool.all_free());
}

TEST_F(FaceWrappers, FaceResultBlockLayout) {
    TestPool pool(1u << 16);
    HVX_FaceResult* r = nullptr;
    ASSERT_EQ(YRN_HVX_CreateFaceResult(&r, 8, pool.get()), MERR_NONE);
    const auto* base = reinterpret_cast<const uint8_t*>(r);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r->pFaceRect), base + sizeof(HVX_FaceResult));
    // The orientations follow the rectangles, which take 16 bytes each: four 32-bit coordinates
    // for each of the 8 faces.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r->pi32FaceOrient), base + sizeof(HVX_FaceResult) + 8 * 16);
    // The count starts at 0 even though there is room for 8; the detector sets it.
    EXPECT_EQ(r->i32FaceNum, 0);
#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r->pFaceRect) - base, 12);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r->pi32FaceOrient) - base, 140);
    // With 4-byte pointers the header is 12 bytes, the rectangles end at 12 + 128 = 140, and 8
    // orientations of 4 bytes bring the block to 172. The size is read from the pool's own header
    // right in front of the block.
    EXPECT_EQ(reinterpret_cast<const MMemBlockHeader*>(base)[-1].u32BlockSize, 172u);
#endif
    YRN_HVX_ReleaseFaceResult(&r, pool.get());
    EXPECT_TRUE(pool.all_free());
    EXPECT_EQ(YRN_HVX_CreateFaceResult(nullptr, 8, pool.get()), MERR_INVALID_PARAM);
    TestPool tiny(256);
    // 64 faces need 64 * (16 + 4) = 1280 bytes, which a pool of 256 cannot give. The pointer was
    // nulled by the release above and must still be null.
    EXPECT_EQ(YRN_HVX_CreateFaceResult(&r, 64, tiny.get()), MERR_NO_MEMORY);
    EXPECT_EQ(r, nullptr);
}

}  // namespace
