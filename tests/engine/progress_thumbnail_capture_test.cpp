// The progress-bar thumbnail: roundings, the margin cut, the guard, a finished side cut back, and a
// cut that cannot be allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/thumb_rounding.h"
#include "support/capture_fakes.h"
#include "zvt_engine.h"
#include "zvt_image.h"

namespace {

using zvt_test::capture_fakes;

// Checks how KVNE_UpdateUIImage turns the unit images and the live preview into the progress-bar
// thumbnail. The fixture gives every source its own luma, so a single pixel tells which image it
// came from. Data runs from the unit images into the result thumbnail, on to the mask, where the
// preview is pasted, and then to the mirrored output, from which the margin is cut into a separate
// image. pProgressBarThumbImage names the image to hand out, and it changes with the margin, the
// guard and allocation failures. Offsets count in thumbnail pixels, unit rectangles in track
// pixels, twice as large here.
TEST(ThumbRounding, EvenUpAndEvenTowardZero) {
    using zvt::thumb::even_t;
    using zvt::thumb::even_up;
    EXPECT_EQ(even_up(10.0), 10);
    EXPECT_EQ(even_up(10.2), 12);
    EXPECT_EQ(even_up(11.0), 12);
    EXPECT_EQ(even_up(9.9995), 10);
    // The fraction goes first, then an odd value moves one step nearer zero: -5.7 becomes -5 and
    // then -4, and 7.9 becomes 7 and then 6.
    EXPECT_EQ(even_t(-5.7), -4);
    EXPECT_EQ(even_t(7.9), 6);
}

// Makes an image of one luma with neutral chroma. The caller owns the pixels and must release them
// with MPL_ReleasePixelBuffer.
QimrImage nv21(int32_t w, int32_t h, uint8_t luma) {
    QimrImage img{};
    const uint8_t c[3] = {luma, 0x80, 0x80};
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(MPL_InitializeMatrix(&img, QIMR_PAF_NV21, w, h, w, c, 1, 1, nullptr), 0u);
    return img;
}

// Luma = 2 * row + 10: every row tells where it came from.
void row_ramp(QimrImage& img) {
    // Row 0 holds 10 and row 99 holds 208. The value fits a byte up to row 122, so a taller image
    // would repeat lumas.
    for (int32_t r = 0; r < img.i32Height; ++r)
        std::memset(img.ppu8Plane[0] + r * img.pi32Pitch[0], 2 * r + 10, size_t(img.i32Width));
}

// A two-sided landscape session: track 320x200 at thumbnail scale 0.5, thumbnail source 160x100,
// thumbnail result 600x100, unit images 760x200, margin 0.1.
class ThumbnailTest : public ::testing::Test {
protected:
    KVNEEngine e{};
    KVNELumidorParameter L{};
    QimrImage unit1{}, unit2{};

    void SetUp() override {
        // Clears the fakes before the fixture allocates, so a failure armed earlier cannot hit the
        // setup.
        capture_fakes().reset();
        std::memset(&e, 0, sizeof e);
        std::memset(&L, 0, sizeof L);
        e.i32TrackWidth = 320;
        e.i32TrackHeight = 200;
        e.fThumbScale = 0.5f;
        e.fAbnormalMargin = 0.1f;
        e.ThumbSrcImage = nv21(160, 100, 50);
        row_ramp(e.ThumbSrcImage);
        e.ThumbResultImage = nv21(600, 100, 0);
        e.MaskThumbImage = nv21(600, 100, 0);
        e.OutputThumbImage = nv21(600, 100, 0);
        e.i32DeviceMode = LUMIDOR_LANSCAPE;
        L.i32DeviceMode = LUMIDOR_LANSCAPE;
        L.u32ModeFlags = KVNE_MODE_TWO_SIDES;
        L.i32FirstDirection = KVNE_DIR_X_POS;
        L.i32CurDirection = KVNE_DIR_X_POS;
        // Lumas of 30 and 90 tell the two sides apart. At scale 0.5 each unit image covers 380 of
        // the 600 result columns, the first from column 0 and the second from 220.
        unit1 = nv21(760, 200, 30);
        unit2 = nv21(760, 200, 90);
        L.stUnit1.pUnitImage = &unit1;
        L.stUnit2.pUnitImage = &unit2;
        // The rectangles meet at 0: the first unit has covered 320 track pixels on one side, the
        // second 400 on the other.
        L.stUnit1.rcUnit = {-320, 0, 0, 200};
        L.stUnit2.rcUnit = {0, 0, 400, 200};
        e.pLumidorParam = &L;
    }
    void TearDown() override {
        // The list includes the cut image, which the engine allocates itself. The test for a plane
        // skips images that were not created or were lost to a failed allocation.
        for (QimrImage* img : {&e.ThumbSrcImage, &e.ThumbResultImage, &e.MaskThumbImage, &e.OutputThumbImage,
                               &e.OutputCropThumbImage, &unit1, &unit2})
            if (img->ppu8Plane[0]) MPL_ReleasePixelBuffer(img, nullptr);
        capture_fakes().reset();
    }
    uint8_t luma(const QimrImage& img, int32_t x, int32_t y) const { return img.ppu8Plane[0][y * img.pi32Pitch[0] + x]; }
};

// A margin of 0.1 removes 10 of the 100 rows. The cut starts at the even row 4 rather than 5, so 4
// rows go at the top and 6 at the bottom.
TEST_F(ThumbnailTest, MarginCutKeepsTheMiddleRows) {
    QimrRect rc{};
    KVNE_UpdateUIImage(&e, &rc);
    const QimrImage& out = e.OutputThumbImage;
    ASSERT_EQ(e.pProgressBarThumbImage, &e.OutputCropThumbImage);
    ASSERT_EQ(out.i32Height, 100);
    const QimrImage& cut = e.OutputCropThumbImage;
    ASSERT_EQ(cut.i32Height, 90);
    ASSERT_EQ(cut.i32Width, out.i32Width);
    // Rows 4 to 93 of the output; the preview column shows which.
    const int32_t x = out.i32Width / 2;
    for (int32_t r = 0; r < 90; ++r) ASSERT_EQ(luma(cut, x, r), luma(out, x, r + 4)) << "row " << r;
    // Guards the comparison above: in a column of one luma, a cut at the wrong row would match as
    // well.
    EXPECT_NE(luma(cut, x, 0), luma(cut, x, 89));
    EXPECT_EQ(e.rcProgressBarThumb.left, rc.left);
    EXPECT_EQ(e.rcProgressBarThumb.top, rc.top);
    // The engine's rectangle follows the cut height while its origin stays at that of the uncut
    // thumbnail.
    EXPECT_EQ(e.rcProgressBarThumb.bottom, rc.top + 90);
    // The covered part mirrored: two-sided, C = {evenUp(-160 + 380), 0, evenT(200 + 220), 100}.
    EXPECT_EQ(out.i32Width, 420 - 220);
    // Mirroring swaps the edges: columns 220 to 420 become 600 - 420 = 180 to 600 - 220 = 380,
    // which keeps the width of 200.
    EXPECT_EQ(rc.left, 600 - 420);
    EXPECT_EQ(rc.right, 600 - 220);
}

TEST_F(ThumbnailTest, TinyMarginIsNoCut) {
    // This is a twentieth of a row out of 100, so nothing is left to cut, and the output image
    // itself is handed out.
    e.fAbnormalMargin = 0.0005f;
    KVNE_UpdateUIImage(&e, nullptr);
    EXPECT_EQ(e.pProgressBarThumbImage, &e.OutputThumbImage);
    EXPECT_EQ(e.OutputCropThumbImage.ppu8Plane[0], nullptr);
    // Without a rectangle the output keeps the mask's size and the engine's rectangle is all of it.
    EXPECT_EQ(e.rcProgressBarThumb.right, 600);
    EXPECT_EQ(e.rcProgressBarThumb.bottom, 100);
}

// The offsets sit exactly on the limits: 100 is the thumbnail height and 380 the width of a unit
// at thumbnail scale. Reaching a limit is already refused, in either direction on y.
TEST_F(ThumbnailTest, OffsetBeyondTheGuardKeepsTheLastThumbnail) {
    QimrRect rc{};
    KVNE_UpdateUIImage(&e, &rc);
    QimrImage* const last = e.pProgressBarThumbImage;
    const QimrRect lastRect = e.rcProgressBarThumb;
    // The pixels are copied because an unchanged pointer would not reveal a redraw in place.
    // Reading width times height bytes at once relies on rows without padding.
    const std::vector<uint8_t> pixels(last->ppu8Plane[0], last->ppu8Plane[0] + last->i32Width * last->i32Height);
    for (const QimrPoint far : {QimrPoint{0, 100}, QimrPoint{0, -100}, QimrPoint{380, 0}}) {
        e.ptProgressBarThumbOffset = far;
        QimrRect rc2{1, 2, 3, 4};
        KVNE_UpdateUIImage(&e, &rc2);
        EXPECT_EQ(e.pProgressBarThumbImage, last);
        EXPECT_EQ(std::memcmp(&e.rcProgressBarThumb, &lastRect, sizeof lastRect), 0);
        // The caller's rectangle keeps its marker values, so a caller must not expect it to be
        // filled on every call.
        EXPECT_EQ(rc2.left, 1);
        EXPECT_EQ(std::vector<uint8_t>(last->ppu8Plane[0], last->ppu8Plane[0] + last->i32Width * last->i32Height),
                  pixels);
    }
}

TEST_F(ThumbnailTest, UnknownDirectionShowsTheFirstUnitWithoutThePreview) {
    L.i32CurDirection = KVNE_DIR_UNKNOWN;
    KVNE_UpdateUIImage(&e, nullptr);
    // tw = 380: the first unit (luma 30) across it, the rest untouched; no preview (luma >= 10 ramp).
    EXPECT_EQ(luma(e.MaskThumbImage, 0, 0), 30);
    // Column 379 is the last one the unit covers at 760 * 0.5 = 380; the next keeps its initial 0.
    EXPECT_EQ(luma(e.MaskThumbImage, 379, 99), 30);
    EXPECT_EQ(luma(e.MaskThumbImage, 380, 50), 0);
    // With offset 0 the preview would cover columns 220 to 379, and its ramp would read 2 * 20 +
    // 10 = 50 here. Finding 30 shows it was left out.
    EXPECT_EQ(luma(e.MaskThumbImage, 300, 20), 30);
}

TEST_F(ThumbnailTest, PreviewPastedAtTheCurrentPosition) {
    e.ptProgressBarThumbOffset = {40, 0};
    KVNE_UpdateUIImage(&e, nullptr);
    // Direction 0: P.left = evenT(300 - 40 - 80) = 180, 160 wide; the thumbnail's x runs against offset x.
    EXPECT_EQ(luma(e.MaskThumbImage, 180, 0), 10);
    EXPECT_EQ(luma(e.MaskThumbImage, 339, 99), 2 * 99 + 10);
    // The columns just outside the 160 pasted ones must not carry the ramp.
    EXPECT_NE(luma(e.MaskThumbImage, 179, 0), 10);
    EXPECT_NE(luma(e.MaskThumbImage, 340, 0), 10);
}

TEST_F(ThumbnailTest, FinishedSideIsCutBackToItsLastCapture) {
    L.u32ModeFlags = KVNE_MODE_STILL_CAPTURE | KVNE_MODE_TWO_SIDES;
    // The step plus the track width of 320 sets how far a finished side may reach beyond its last
    // capture.
    L.i32StepX = 100;
    L.stUnit1.bTargetDone = 1;
    L.stUnit1.i32CapturedCount = 1;
    // The side is widened to its full 760 pixels so that it reaches past -420 and there is
    // something to trim.
    L.stUnit1.rcUnit = {-760, 0, 0, 200};
    L.stUnit2.rcUnit = {0, 0, 200, 200};
    e.ptProgressBarThumbOffsetCapture = {60, 0};
    // 77 is the luma of no source image, so it marks the pixels that the call leaves alone.
    std::memset(e.ThumbResultImage.ppu8Plane[0], 77, 600 * 100);
    KVNE_UpdateUIImage(&e, nullptr);
    // e = -(100 + 320) = -420 trims the first unit; E = {0, 0, evenUp(0.5 * (-420 + 760)), 100} black.
    EXPECT_EQ(L.stUnit1.rcUnit.left, -420);
    // The trimmed part is 340 track pixels, or 170 thumbnail columns: 0 to 169 turn black and 170
    // keeps its mark.
    EXPECT_EQ(luma(e.ThumbResultImage, 0, 0), 0);
    EXPECT_EQ(luma(e.ThumbResultImage, 169, 99), 0);
    EXPECT_EQ(luma(e.ThumbResultImage, 170, 50), 77);
    EXPECT_EQ(luma(e.ThumbResultImage, 220, 50), 90) << "the second unit at its end";
}

// The setup would trim the first side to -420, but without its image the rectangle stays at -760,
// and the thumbnail is still built and cut.
TEST_F(ThumbnailTest, FinishedSideWithoutAUnitImageCutsNothing) {
    L.u32ModeFlags = KVNE_MODE_STILL_CAPTURE | KVNE_MODE_TWO_SIDES;
    L.i32StepX = 100;
    L.stUnit1.bTargetDone = 1;
    L.stUnit1.i32CapturedCount = 1;
    L.stUnit1.rcUnit = {-760, 0, 0, 200};
    L.stUnit1.pUnitImage = nullptr;
    e.ptProgressBarThumbOffsetCapture = {60, 0};
    KVNE_UpdateUIImage(&e, nullptr);
    EXPECT_EQ(L.stUnit1.rcUnit.left, -760);
    EXPECT_EQ(e.pProgressBarThumbImage, &e.OutputCropThumbImage);
}

TEST_F(ThumbnailTest, FailedMarginCutHandsOutTheUncutThumbnail) {
    QimrRect rc{};
    auto& f = capture_fakes();
    f.reset();
    KVNE_UpdateUIImage(&e, &rc);
    // The cut is the last step that allocates, so this count is also the index of its allocation.
    const int32_t allocs = f.allocCalls;
    ASSERT_GT(allocs, 0);
    ASSERT_EQ(e.pProgressBarThumbImage, &e.OutputCropThumbImage);
    // The same rebuild again with its last allocation, the cut's, failing.
    f.reset();
    // This works because an identical rebuild makes the same allocations in the same order. A
    // change that reuses the cut image's buffer would make the index point elsewhere.
    f.allocFailAt = allocs;
    KVNE_UpdateUIImage(&e, &rc);
    EXPECT_EQ(e.pProgressBarThumbImage, &e.OutputThumbImage);
    ASSERT_NE(e.OutputThumbImage.ppu8Plane[0], nullptr);
    EXPECT_EQ(e.rcProgressBarThumb.bottom, rc.bottom) << "the rectangle of the uncut thumbnail";
    // Every earlier allocation failing in turn: never a crash, and what is handed out has pixels.
    for (int32_t k = 1; k < allocs; ++k) {
        f.reset();
        f.allocFailAt = k;
        KVNE_UpdateUIImage(&e, &rc);
        if (e.pProgressBarThumbImage) {
            EXPECT_NE(e.pProgressBarThumbImage->ppu8Plane[0], nullptr) << k;
        }
    }
}

TEST_F(ThumbnailTest, PreviewCallHandsOutTheRebuiltThumbnailWhileLive) {
    // The live flag makes the preview call rebuild the thumbnail before handing it out.
    e.bPreviewLive = 1;
    QimrImage* thumb = nullptr;
    QimrRect rc{};
    KVNE_CalcOutputParameter(&e, 0, 0, &thumb, &rc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(thumb, &e.OutputCropThumbImage);
    EXPECT_EQ(std::memcmp(&rc, &e.rcProgressBarThumb, sizeof rc), 0) << "the caller gets the engine's rectangle";
    EXPECT_EQ(rc.bottom - rc.top, 90);
    // After the stitch the last thumbnail is handed out unchanged.
    e.bPreviewLive = 0;
    // Alters a working image, so that a thumbnail made again from it could differ from the saved
    // pixels.
    std::memset(e.MaskThumbImage.ppu8Plane[0], 1, 600 * 100);
    const std::vector<uint8_t> before(thumb->ppu8Plane[0], thumb->ppu8Plane[0] + thumb->i32Width * thumb->i32Height);
    QimrImage* again = nullptr;
    KVNE_CalcOutputParameter(&e, 0, 0, &again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again, thumb);
    EXPECT_EQ(std::vector<uint8_t>(thumb->ppu8Plane[0], thumb->ppu8Plane[0] + thumb->i32Width * thumb->i32Height),
              before);
}

// Portrait swaps the roles of the axes: the sweep runs along y, the sides meet at y = 0, and the
// margin is taken from the columns.
TEST_F(ThumbnailTest, PortraitCutsColumnsAndMirrorsTopToBottom) {
    // Track 200x320 at scale 0.5: source 100x160, result 100x600, unit images 200x760 (th = 380).
    for (QimrImage* img : {&e.ThumbSrcImage, &e.ThumbResultImage, &e.MaskThumbImage, &e.OutputThumbImage, &unit1, &unit2})
        MPL_ReleasePixelBuffer(img, nullptr);
    e.i32TrackWidth = 200;
    e.i32TrackHeight = 320;
    e.ThumbSrcImage = nv21(100, 160, 0);
    for (int32_t r = 0; r < 160; ++r)
        for (int32_t x = 0; x < 100; ++x) e.ThumbSrcImage.ppu8Plane[0][r * 100 + x] = uint8_t(2 * x + 10);
    e.ThumbResultImage = nv21(100, 600, 0);
    e.MaskThumbImage = nv21(100, 600, 0);
    e.OutputThumbImage = nv21(100, 600, 0);
    unit1 = nv21(200, 760, 30);
    unit2 = nv21(200, 760, 90);
    e.i32DeviceMode = L.i32DeviceMode = LUMIDOR_PORTRAIT;
    L.i32FirstDirection = L.i32CurDirection = KVNE_DIR_Y_NEG;
    L.stUnit1.rcUnit = {0, -320, 200, 0};
    L.stUnit2.rcUnit = {0, 0, 200, 400};
    QimrRect rc{};
    KVNE_UpdateUIImage(&e, &rc);
    // C = {0, evenUp(-160 + 380), 100, evenT(200 + 220)} = {0, 220, 100, 420}, mirrored in y.
    EXPECT_EQ(rc.top, 600 - 420);
    EXPECT_EQ(rc.bottom, 600 - 220);
    const QimrImage& out = e.OutputThumbImage;
    ASSERT_EQ(out.i32Width, 100);
    ASSERT_EQ(out.i32Height, 200);
    // The margin cuts columns 4 to 93.
    ASSERT_EQ(e.pProgressBarThumbImage, &e.OutputCropThumbImage);
    const QimrImage& cut = e.OutputCropThumbImage;
    ASSERT_EQ(cut.i32Width, 90);
    ASSERT_EQ(cut.i32Height, 200);
    // The preview sits at rows 220..379 of the mask: the last rows of the mirrored output.
    for (int32_t x = 0; x < 90; ++x) ASSERT_EQ(luma(cut, x, 199), luma(out, x + 4, 199)) << x;
    EXPECT_EQ(luma(cut, 0, 199), 2 * 4 + 10);
    EXPECT_EQ(e.rcProgressBarThumb.right, e.rcProgressBarThumb.left + 90);
    EXPECT_EQ(e.rcProgressBarThumb.top, rc.top);
}

// Without sweep parameters the call returns before it sets a thumbnail. The second call passes no
// engine at all and has merely to return.
TEST_F(ThumbnailTest, NoSweepStateDoesNothing) {
    e.pLumidorParam = nullptr;
    KVNE_UpdateUIImage(&e, nullptr);
    EXPECT_EQ(e.pProgressBarThumbImage, nullptr);
    KVNE_UpdateUIImage(nullptr, nullptr);
}

}  // namespace
