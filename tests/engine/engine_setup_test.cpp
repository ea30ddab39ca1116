// A new engine's scalar fields and thumbnail images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

// QRB_Init's copy: mode flags in the sweep mode, the track size in the preview size.
QRBInitParam hd_copy() {
    QRBInitParam p;
    std::memset(&p, 0, sizeof p);
    p.i32SweepMode = int32_t(KVNE_MODE_TWO_SIDES);
    p.fViewAngleH = 60.0f;
    p.fViewAngleV = 36.0f;
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = 1280;
    p.i32SrcHeight = 720;
    p.u32ThumbPixelFormat = QIMR_PAF_NV21;
    // A quarter of the 1280 x 720 source in each direction, which gives the full scale of 4
    // expected below.
    p.i32PreviewWidth = 320;
    p.i32PreviewHeight = 180;
    p.i32ResultLength = 2592;
    p.i32ThumbHeight = 96;
    p.fAbnormalMargin = 0.25f;
    return p;
}

// Holds an engine that starts as all zeros and calls the initialiser with a null memory handle.
// The zeros matter for the clean-up: TearDown releases only what is not null, so it also works
// after a refused or partly finished initialisation.
class EngineSetup : public ::testing::Test {
protected:
    void SetUp() override { std::memset(&engine_, 0, sizeof engine_); }
    void TearDown() override {
        if (engine_.pParallelEngine) mcvParallelUninit(engine_.pParallelEngine);
        // TrackSizeResultImage is not in the list because it is only a descriptor: the initialiser
        // gives it a size but no pixels.
        QimrImage* images[] = {&engine_.ThumbSrcImage, &engine_.ThumbResultImage, &engine_.MaskThumbImage,
                               &engine_.OutputThumbImage};
        for (QimrImage* img : images) {
            if (img->ppu8Plane[0]) MPL_ReleasePixelBuffer(img, nullptr);
        }
    }
    KVNEEngine engine_;
};

// With two sides the thumbnail starts in the middle, at origin 0, and the direction stays -1 until
// the sweep shows one. The focal lengths are the track size over twice the tangent of half the
// view angle, so 320 pixels at 60 degrees give about 277.
TEST_F(EngineSetup, LandscapeHdSession) {
    QRBInitParam p = hd_copy();
    ASSERT_EQ(KVNE_InitialEngine(&engine_, &p, nullptr), MERR_NONE);
    EXPECT_EQ(engine_.i32DeviceMode, LUMIDOR_LANSCAPE);
    EXPECT_EQ(engine_.u32ModeFlags, KVNE_MODE_TWO_SIDES);
    EXPECT_EQ(engine_.bCaptureLive, 1);
    EXPECT_EQ(engine_.bPreviewLive, 1);
    EXPECT_EQ(engine_.i32TrackWidthTenth, 32);
    EXPECT_EQ(engine_.i32TrackHeightTenth, 18);
    EXPECT_FLOAT_EQ(engine_.fFullScale, 4.0f);
    EXPECT_NEAR(engine_.fFocalLengthH, 320.0 / (2.0 * std::tan(M_PI / 6.0)), 1e-3);
    EXPECT_NEAR(engine_.fFocalLengthV, 180.0 / (2.0 * std::tan(18.0 * M_PI / 180.0)), 1e-3);
    // S = 96 / 180; source 170 wide; margin 88; thumbnail 170 + 4 * 44; result 648 track pixels.
    EXPECT_FLOAT_EQ(engine_.fThumbScale, 96.0f / 180.0f);
    // 320 * 96 / 180 is 170.67, brought down to the even 170. The thumbnail is then 170 + 176 =
    // 346 wide, and taking 346 back to track pixels gives 648.75, so 648.
    EXPECT_EQ(engine_.ThumbSrcImage.i32Width, 170);
    EXPECT_EQ(engine_.ThumbSrcImage.i32Height, 96);
    EXPECT_EQ(engine_.OutputThumbImage.i32Width, 346);
    EXPECT_EQ(engine_.OutputThumbImage.i32Height, 96);
    EXPECT_EQ(engine_.MaskThumbImage.i32Width, 346);
    EXPECT_EQ(engine_.ThumbResultImage.i32Width, 346);
    EXPECT_EQ(engine_.TrackSizeResultImage.i32Width, 648);
    EXPECT_EQ(engine_.TrackSizeResultImage.i32Height, 180);
    EXPECT_EQ(engine_.TrackSizeResultImage.ppu8Plane[0], nullptr);
    ASSERT_NE(engine_.OutputThumbImage.ppu8Plane[0], nullptr);
    EXPECT_EQ(engine_.OutputThumbImage.ppu8Plane[0][0], 0x00);   // filled black
    EXPECT_EQ(engine_.OutputThumbImage.ppu8Plane[1][0], 0x80);
    EXPECT_FLOAT_EQ(engine_.fThumbOriginX, 0.0f);
    EXPECT_EQ(engine_.i32OutputDirection, -1);
    // The copy leaves the three guide values at zero, so these are the defaults. The stop bar is a
    // third of the thumbnail height: 96 / 3 = 32.
    EXPECT_EQ(engine_.i32GuideStopBarThumbHeight, 32);
    EXPECT_EQ(engine_.i32GuideStableBarThumbHeight, 3);
    EXPECT_EQ(engine_.i32DirectionFlipDistance, 20);
    EXPECT_NE(engine_.szTimeStamp[0], '\0');
}

// One missing angle replaces the pair: the 36 degrees given for the vertical are dropped too. The
// half angles 27.4 and 15.3 stand for views of 54.8 and 30.6 degrees.
TEST_F(EngineSetup, ZeroViewAngleTakesTheDefaultsForBoth) {
    QRBInitParam p = hd_copy();
    p.fViewAngleH = 0.0f;
    ASSERT_EQ(KVNE_InitialEngine(&engine_, &p, nullptr), MERR_NONE);
    EXPECT_NEAR(engine_.fFocalLengthH, 320.0 / (2.0 * std::tan(27.4 * M_PI / 180.0)), 1e-3);
    EXPECT_NEAR(engine_.fFocalLengthV, 180.0 / (2.0 * std::tan(15.3 * M_PI / 180.0)), 1e-3);
}

// A negative guide value is handled like zero and takes the default, while a positive one such as
// the 7 is kept. At height 90 the stop bar default is 90 / 3 = 30.
TEST_F(EngineSetup, GuideDefaultsAndGivenValues) {
    QRBInitParam p = hd_copy();
    p.i32ThumbHeight = 90;
    p.i32GuideStopBarThumbHeight = 0;
    p.i32GuideStableBarThumbHeight = -5;
    p.i32DirectionFlipDistance = 7;
    ASSERT_EQ(KVNE_InitialEngine(&engine_, &p, nullptr), MERR_NONE);
    EXPECT_EQ(engine_.i32GuideStopBarThumbHeight, 30);
    EXPECT_EQ(engine_.i32GuideStableBarThumbHeight, 3);
    EXPECT_EQ(engine_.i32DirectionFlipDistance, 7);
}

// A one-sided sweep starts at one end of the thumbnail, so the origin moves by half the room left
// beside the track image: (346 - 170.67) / 2 = 87.67. It is negative for side 0 and positive for
// side 1, and the direction is fixed from the start. Orientation 180 counts as landscape like 0.
TEST_F(EngineSetup, OneSidedModesPlaceTheOrigin) {
    struct Case { uint32_t flags; int32_t orientation; float x, y; int32_t direction; };
    // Landscape: thumbnail 346, track 320 * 96 / 180 = 170.67: v = 87.67.
    const float v = (346.0f - 320.0f * (96.0f / 180.0f)) * 0.5f;
    const Case cases[] = {
        {KVNE_MODE_ONE_SIDE_0, 0, -v, 0.0f, 0},
        {KVNE_MODE_ONE_SIDE_1, 180, v, 0.0f, 1},
    };
    for (const Case& c : cases) {
        // Called by hand because each case allocates its images anew. Zeroing the engine without
        // the release would lose the pointers of the case before.
        TearDown();
        SetUp();
        QRBInitParam p = hd_copy();
        p.i32SweepMode = int32_t(c.flags);
        p.i32DeviceOrientation = c.orientation;
        ASSERT_EQ(KVNE_InitialEngine(&engine_, &p, nullptr), MERR_NONE);
        EXPECT_FLOAT_EQ(engine_.fThumbOriginX, c.x);
        EXPECT_FLOAT_EQ(engine_.fThumbOriginY, c.y);
        EXPECT_EQ(engine_.i32OutputDirection, c.direction);
    }
}

// In portrait the 96 pixels are the thumbnail's width, so the scale comes from the track width and
// the sweep extends the height. Side 1 has a negative origin here, the opposite sign to landscape:
// (194 - 54) / 2 = 70, so -70.
TEST_F(EngineSetup, PortraitThumbnailRunsDown) {
    QRBInitParam p = hd_copy();
    p.i32DeviceOrientation = 90;
    p.i32SweepMode = int32_t(KVNE_MODE_ONE_SIDE_1);
    ASSERT_EQ(KVNE_InitialEngine(&engine_, &p, nullptr), MERR_NONE);
    EXPECT_EQ(engine_.i32DeviceMode, LUMIDOR_PORTRAIT);
    // S = 96 / 320 = 0.3; source 54 high; L' 648: m = round((194.4 - 54) / 2) = 70; len 54 + 140.
    EXPECT_EQ(engine_.ThumbSrcImage.i32Width, 96);
    EXPECT_EQ(engine_.ThumbSrcImage.i32Height, 54);
    EXPECT_EQ(engine_.OutputThumbImage.i32Width, 96);
    EXPECT_EQ(engine_.OutputThumbImage.i32Height, 194);
    EXPECT_EQ(engine_.TrackSizeResultImage.i32Width, 320);
    EXPECT_EQ(engine_.TrackSizeResultImage.i32Height, 646);  // 194 / 0.3 = 646.7
    const float v = (194.0f - 180.0f * 0.3f) * 0.5f;
    EXPECT_FLOAT_EQ(engine_.fThumbOriginY, -v);
    EXPECT_EQ(engine_.i32OutputDirection, 1);
}

TEST_F(EngineSetup, RefusedCopies) {
    struct Case { const char* what; void (*edit)(QRBInitParam*); };
    // Each case spoils a single field of a copy that is otherwise accepted, so the refusal can
    // only come from that field. NaN has its own case because every ordered comparison with it is
    // false: a plain test for 1 or more would let it through.
    const Case cases[] = {
        {"orientation 45", [](QRBInitParam* p) { p->i32DeviceOrientation = 45; }},
        {"track width 0", [](QRBInitParam* p) { p->i32PreviewWidth = 0; }},
        {"source width 0", [](QRBInitParam* p) { p->i32SrcWidth = 0; }},
        {"margin 1", [](QRBInitParam* p) { p->fAbnormalMargin = 1.0f; }},
        {"margin 1.5", [](QRBInitParam* p) { p->fAbnormalMargin = 1.5f; }},
        {"margin NaN", [](QRBInitParam* p) { p->fAbnormalMargin = std::numeric_limits<float>::quiet_NaN(); }},
    };
    // The engine is not cleared between the cases. That works only because a refused copy leaves
    // no thread pool and no output image behind, which the checks on the two pointers confirm.
    for (const Case& c : cases) {
        QRBInitParam p = hd_copy();
        c.edit(&p);
        EXPECT_EQ(KVNE_InitialEngine(&engine_, &p, nullptr), MERR_INVALID_PARAM) << c.what;
        EXPECT_EQ(engine_.pParallelEngine, nullptr) << c.what;
        EXPECT_EQ(engine_.OutputThumbImage.ppu8Plane[0], nullptr) << c.what;
    }
    QRBInitParam p = hd_copy();
    EXPECT_EQ(KVNE_InitialEngine(nullptr, &p, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_InitialEngine(&engine_, nullptr, nullptr), MERR_INVALID_PARAM);
}

// The direction selects whether the result grows in width or in height. Value 5 is no direction at
// all, and with -1 the shape has to come from the track image's own proportions, which a square
// one can't give.
TEST(LumidorImage, DirectionDecidesTheShape) {
    // Left without initial values, since each call here must be refused before an image is read or
    // allocated; there is nothing to release afterwards.
    QimrImage r, s, t, m, o;
    float scale = 0.0f;
    const uint8_t fill[3] = {0, 0x80, 0x80};
    EXPECT_EQ(InitLumidorImage(&r, QIMR_PAF_NV21, &s, &t, &m, &o, QIMR_PAF_NV21, 320, 180, 648, 96, 5, fill,
                               &scale, nullptr),
              MERR_INVALID_PARAM);
    // Unknown direction with a square track image: neither shape.
    EXPECT_EQ(InitLumidorImage(&r, QIMR_PAF_NV21, &s, &t, &m, &o, QIMR_PAF_NV21, 180, 180, 648, 96, -1, fill,
                               &scale, nullptr),
              MERR_INVALID_PARAM);
    EXPECT_EQ(InitLumidorImage(nullptr, QIMR_PAF_NV21, &s, &t, &m, &o, QIMR_PAF_NV21, 320, 180, 648, 96, 0, fill,
                               &scale, nullptr),
              MERR_INVALID_PARAM);
}

}  // namespace
