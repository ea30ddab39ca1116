// Frame hand-over to the stitch engine, seen at a recording YRN_AddImage: when frames go, with which
// offsets, in which layout, and what a side's end hands over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/log_capture.h"
#include "support/test_heap.h"
#include "support/test_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_stitch_engine.h"

#include "engine/handover_fixture.h"

namespace {

using zvt_test::LogCapture;

// The first frame goes without any distance test. After it, a frame goes only when its total
// offset along the current direction is strictly greater than (target index + 1) * step, and each
// one that goes moves the index on by one.
TEST(HandOver, FirstFrameAtTheOriginThenOnePerStepPastTheNextTarget) {
    Session s(KVNE_MODE_TWO_SIDES);
    OwnedImage track = zvt_test::random_nv21(kTW, kTH, kTW, 1);
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 2);
    ASSERT_EQ(s.add(&track.img, &full.img), MERR_NONE);
    ASSERT_EQ(g_handed.size(), 1u);
    EXPECT_EQ(g_handed[0].engine, kStitch);
    EXPECT_EQ(g_handed[0].dx, 0);
    EXPECT_EQ(g_handed[0].dy, 0);
    EXPECT_EQ(s.lp->nFinishCaptureCount, 1);
    EXPECT_EQ(s.lp->i32SelectCount, 1);
    EXPECT_EQ(s.lp->i32StepX, 40);

    // Direction 0, step 40, target index 2: strictly beyond 120.
    struct Case {
        // Directions 0 and 1 run along x, upwards and downwards; 3 and 2 do the same along y. With
        // index 0 the target is 40, so -40 stays and -41 goes; with index 1 it is 80, so 80 stays
        // and 81 goes. Direction -1 hands over nothing, however large the offset.
        int32_t dir, index, x, y;
        bool handed;
    } cases[] = {{0, 2, 120, 0, false}, {0, 2, 121, 6, true},   {1, 0, -40, 0, false}, {1, 0, -41, 0, true},
                 {3, 1, 0, 80, false},  {3, 1, 3, 81, true},    {2, 0, 0, -41, true},  {-1, 0, 500, 500, false}};
    for (const Case& c : cases) {
        g_handed.clear();
        s.lp->i32CurDirection = c.dir;
        // Directions 1 and 3 count their targets in stUnit1, 0 and 2 in stUnit2. The index is set
        // anew for each case, so no case depends on the one before it.
        KVNELumidorUnit* u = (c.dir == 1 || c.dir == 3) ? &s.lp->stUnit1 : &s.lp->stUnit2;
        u->i32TargetIndex = c.index;
        s.tp.ptTotalOffset = {c.x, c.y};
        ASSERT_EQ(s.add(&track.img, &full.img), MERR_NONE);
        ASSERT_EQ(g_handed.size(), c.handed ? 1u : 0u) << c.dir << " " << c.x << " " << c.y;
        if (c.handed) {
            // Offsets are measured in track pixels and handed over in full-frame pixels, here
            // twice as many: (121, 6) arrives as (242, -12).
            EXPECT_EQ(g_handed[0].dx, 2 * c.x);
            EXPECT_EQ(g_handed[0].dy, -2 * c.y);  // y negated on the way
            EXPECT_EQ(u->i32TargetIndex, c.index + 1);
        } else if (c.dir != -1) {
            EXPECT_EQ(u->i32TargetIndex, c.index);
        }
    }
    // Four of the eight cases hand a frame over, on top of the first frame; the refused ones must
    // not move either counter.
    EXPECT_EQ(s.lp->nFinishCaptureCount, 1 + 4);
    EXPECT_EQ(s.lp->i32SelectCount, 1 + 4);
    EXPECT_EQ(s.tp.ptSelectOffset.x, 0);

    // No target left on the side: nothing more.
    g_handed.clear();
    s.lp->i32CurDirection = 0;
    // An index equal to the count means that all targets are taken. Even 5000, far past any step,
    // must then hand over nothing.
    s.lp->stUnit2.i32TargetIndex = s.lp->stUnit2.i32TargetCount;
    s.tp.ptTotalOffset = {5000, 0};
    ASSERT_EQ(s.add(&track.img, &full.img), MERR_NONE);
    EXPECT_TRUE(g_handed.empty());
}

// A frame must match the session in width, height and format. A mismatch is logged and skipped
// while the call still returns MERR_NONE, so a caller can't tell from the result that the frame
// was dropped.
TEST(HandOver, FramesNotOfTheSessionAreNeitherHandedNorKept) {
    LogCapture log;
    Session s(KVNE_MODE_ONE_SIDE_1);
    OwnedImage track = zvt_test::random_nv21(kTW, kTH, kTW, 1);
    struct Case {
        int32_t w, h;
        uint32_t format;
    } cases[] = {{641, 360, QIMR_PAF_NV21}, {640, 361, QIMR_PAF_NV21}, {320, 180, QIMR_PAF_NV21},
                 {640, 360, QIMR_PAF_NV12}};
    for (const Case& c : cases) {
        log.clear();
        OwnedImage full = zvt_test::random_nv21(c.w, c.h, c.w + 1, 3);
        // Only the format tag changes here. NV12 is a layout the hand-over can convert, so the
        // last case is refused for differing from the session's NV21 and not for being
        // unconvertible.
        full.img.u32PixelFormat = c.format;
        ASSERT_EQ(s.add(&track.img, &full.img), MERR_NONE);
        EXPECT_TRUE(g_handed.empty()) << c.w;
        EXPECT_TRUE(log.contains("Protect size error.\n")) << c.w;
        EXPECT_EQ(s.lp->nFinishCaptureCount, 0);
    }
    // The same through the buffer: a running side keeps no pending frame of another size.
    s.lp->i32CurDirection = 0;
    // With a direction set and the first frame counted as taken, the frame reaches the running
    // side, where it could be kept as pending.
    s.lp->nFinishCaptureCount = 1;
    s.lp->bStartUnit = 1;
    OwnedImage small = zvt_test::random_nv21(320, 180, 320, 4);
    ASSERT_EQ(s.add(&track.img, &small.img), MERR_NONE);
    EXPECT_EQ(s.lp->stUnit2.i32PendingCount, 0);
    EXPECT_EQ(s.lp->stUnit2.PendingImage.ppu8Plane[0], nullptr);
}

// Two ways to hand over nothing: a capture that is no longer live, and the still-capture flag.
// Both return MERR_NONE; only a null engine is an error.
TEST(HandOver, NothingWhileTheCaptureIsOverOrInStillCaptureMode) {
    OwnedImage track = zvt_test::random_nv21(kTW, kTH, kTW, 1);
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 2);
    {
        Session s(KVNE_MODE_ONE_SIDE_1);
        s.e.bCaptureLive = 0;
        ASSERT_EQ(s.add(&track.img, &full.img), MERR_NONE);
        EXPECT_TRUE(g_handed.empty());
    }
    {
        Session s(KVNE_MODE_ONE_SIDE_1 | KVNE_MODE_STILL_CAPTURE);
        s.lp->i32CurDirection = 0;
        s.lp->bStartUnit = 1;
        // In still-capture mode a frame of the wrong size does no harm to the thumbnail panorama,
        // which is built from the track image; the full frame is neither handed over nor buffered.
        OwnedImage preview = zvt_test::random_nv21(kTW, kTH, kTW, 5);  // not the session's size
        ASSERT_EQ(s.add(&track.img, &preview.img), MERR_NONE);
        EXPECT_TRUE(g_handed.empty());
        EXPECT_NE(s.lp->stUnit2.pUnitImage, nullptr);  // the thumbnail panorama still runs
        EXPECT_EQ(s.lp->stUnit2.i32PendingCount, 0);
    }
    int32_t p = 0;
    QimrRect crop = {0, 0, kTW, kTH};
    EXPECT_EQ(KVNE_AddImage(nullptr, &track.img, &full.img, &crop, nullptr, &p), MERR_INVALID_PARAM);
}

// At a side's end the bar is lower than during the sweep. Index 2 means that targets 40 and 80 are
// taken: a live frame would have to pass 120, but the pending frame only has to lie more than a
// twentieth of a step beyond 80.
TEST(SideEnd, PendingFrameGoesWhenItLiesPastTheNextTarget) {
    // Direction 0, step 40, index 2: threshold 80 + 40 / 20 = 82, strictly above.
    for (int32_t x : {83, 82}) {
        Session s(KVNE_MODE_TWO_SIDES);
        s.lp->i32CurDirection = 0;
        KVNELumidorUnit& u = s.lp->stUnit2;
        u.i32TargetIndex = 2;
        OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 7);
        u.ptAllOffset = {x, 3};
        // Buffering keeps the frame as the unit's pending one, and KVNE_Stitch then closes the
        // side of the current direction. The scale of 2 turns the offset (83, 3) into (166, -6).
        ASSERT_EQ(KVNE_LumidorAddFrameToBuffer(&full.img, &u, 2.0f), MERR_NONE);
        ASSERT_EQ(KVNE_Stitch(&s.e), MERR_NONE);
        EXPECT_EQ(s.e.bCaptureLive, 0);
        EXPECT_EQ(s.e.bPreviewLive, 0);
        if (x == 83) {
            ASSERT_EQ(g_handed.size(), 1u);
            EXPECT_EQ(g_handed[0].dx, 166);
            EXPECT_EQ(g_handed[0].dy, -6);
            EXPECT_EQ(g_handed[0].luma, std::vector<uint8_t>(full.buf.begin(), full.buf.begin() + kFW * kFH));
            EXPECT_EQ(u.i32TargetIndex, 3);
        } else {
            EXPECT_TRUE(g_handed.empty());
            EXPECT_EQ(u.i32TargetIndex, 2);
        }
        EXPECT_EQ(u.i32PendingCount, 0);  // dropped either way
        EXPECT_EQ(u.PendingImage.ppu8Plane[0], nullptr);
    }
    // Direction -1 closes nothing: the pending frame stays.
    Session s(KVNE_MODE_TWO_SIDES);
    KVNELumidorUnit& u = s.lp->stUnit2;
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 8);
    u.ptAllOffset = {500, 0};
    ASSERT_EQ(KVNE_LumidorAddFrameToBuffer(&full.img, &u, 2.0f), MERR_NONE);
    ASSERT_EQ(KVNE_Stitch(&s.e), MERR_NONE);
    EXPECT_TRUE(g_handed.empty());
    // Closing the capture without a direction neither hands the frame over nor drops it, so the
    // buffer still belongs to the unit afterwards.
    EXPECT_EQ(u.i32PendingCount, 1);
    EXPECT_EQ(KVNE_Stitch(nullptr), MERR_INVALID_PARAM);
}

// The offset of -500 lies far past the bar for direction 1, so the mode flag alone holds the frame
// back. The pending buffer must still be released, or the closed side would keep it.
TEST(SideEnd, StillCaptureHandsNoPendingFrame) {
    Session s(KVNE_MODE_TWO_SIDES | KVNE_MODE_STILL_CAPTURE);
    KVNELumidorUnit& u = s.lp->stUnit1;
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 9);
    u.ptAllOffset = {-500, 0};
    ASSERT_EQ(KVNE_LumidorAddFrameToBuffer(&full.img, &u, 2.0f), MERR_NONE);
    ASSERT_EQ(KVNE_LumidorStoptUnit(kStitch, &u, 40, 40, KVNE_DIR_X_NEG, s.lp->u32ModeFlags), MERR_NONE);
    EXPECT_TRUE(g_handed.empty());
    EXPECT_EQ(u.i32PendingCount, 0);
}

// The y axis is negated first and the flip comes on top, so a y flip cancels it: 12 becomes -12
// without a flip and 12 with one. An unknown flip value such as 7 acts like no flip. Offsets pass
// through unscaled here; scaling is done before this call.
TEST(Conversion, FlipNegatesOneOffsetAndYIsAlwaysNegated) {
    OwnedImage full = zvt_test::random_nv21(64, 32, 64, 1);
    struct Case {
        int32_t flip, dx, dy;
    } cases[] = {{LUMIDOR_FLIP_NONE, 30, -12}, {LUMIDOR_FLIP_X, -30, -12}, {LUMIDOR_FLIP_Y, 30, 12}, {7, 30, -12}};
    for (const Case& c : cases) {
        g_handed.clear();
        gFlipType = c.flip;
        ASSERT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &full.img, 30, 12, nullptr), MERR_NONE);
        ASSERT_EQ(g_handed.size(), 1u);
        EXPECT_EQ(g_handed[0].dx, c.dx) << c.flip;
        EXPECT_EQ(g_handed[0].dy, c.dy) << c.flip;
        EXPECT_EQ(g_handed[0].format, QIMR_PAF_NV21);
    }
    // gFlipType is a global, so it goes back to no flip for the tests that run after this one.
    gFlipType = LUMIDOR_FLIP_NONE;
}

// A 4:2:2 semi-planar frame whose even chroma rows hold a row-dependent pair and whose odd rows
// hold another: only the even rows may reach the NV21 frame.
OwnedImage lpi422(uint32_t format, int32_t w, int32_t h, int32_t pitch) {
    // The first byte of an even-row pair lies in 10..49, the second in 60..99, and odd rows hold
    // 200 and 201. As these never overlap, swapped bytes or a wrongly chosen row show up in the
    // result.
    OwnedImage f;
    // Room for two planes of pitch * h bytes: 4:2:2 chroma has as many rows as luma, where NV21
    // has half as many.
    f.buf.assign(size_t(pitch) * h * 2, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f.buf[size_t(y) * pitch + x] = uint8_t(x * 7 + y * 3);
    uint8_t* c = f.buf.data() + size_t(pitch) * h;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x + 1 < w; x += 2) {
            const bool even = (y & 1) == 0;
            c[size_t(y) * pitch + x] = even ? uint8_t(10 + (y / 2) % 40) : 200;
            c[size_t(y) * pitch + x + 1] = even ? uint8_t(60 + (y / 2) % 40) : 201;
        }
    }
    f.img.u32PixelFormat = format;
    f.img.i32Width = w;
    f.img.i32Height = h;
    f.img.ppu8Plane[0] = f.buf.data();
    f.img.ppu8Plane[1] = c;
    f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = pitch;
    // The plane pointers aim into f.buf. They stay valid because returning f moves or elides the
    // vector and leaves its storage in place.
    return f;
}

// NV21 stores V before U. LPI422H2 holds U first, so its pairs are swapped; LPI422H already holds
// V first and is copied as it is. The 704 pitch checks that row padding is left out, since the
// handed frame has a pitch of 640.
TEST(Conversion, SemiPlanar422BecomesNV21FromTheEvenChromaRows) {
    for (int32_t pitch : {640, 704}) {
        for (uint32_t format : {uint32_t(QIMR_PAF_LPI422H2), uint32_t(QIMR_PAF_LPI422H)}) {
            g_handed.clear();
            OwnedImage f = lpi422(format, 640, 480, pitch);
            ASSERT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &f.img, 4, 2, nullptr), MERR_NONE);
            ASSERT_EQ(g_handed.size(), 1u);
            const HandedFrame& h = g_handed[0];
            EXPECT_EQ(h.format, QIMR_PAF_NV21);
            EXPECT_EQ(h.width, 640);
            EXPECT_EQ(h.height, 480);
            EXPECT_EQ(h.pitch0, 640);
            ASSERT_EQ(h.chroma.size(), size_t(640) * 240);
            bool chromaOk = true, lumaOk = true;
            for (int32_t r = 0; r < 240; ++r) {
                // Source row 2r: first byte 10 + r % 40, second 60 + r % 40.
                const uint8_t a = uint8_t(10 + r % 40), b = uint8_t(60 + r % 40);
                // For r = 3 the source pair in row 6 is (13, 63): an LPI422H2 frame must arrive as
                // (63, 13), an LPI422H frame as (13, 63).
                const uint8_t v = format == QIMR_PAF_LPI422H2 ? b : a, u = format == QIMR_PAF_LPI422H2 ? a : b;
                for (int32_t x = 0; x < 640; x += 2)
                    chromaOk &= h.chroma[size_t(r) * 640 + x] == v && h.chroma[size_t(r) * 640 + x + 1] == u;
            }
            for (int32_t y = 0; y < 480; ++y)
                lumaOk &= std::memcmp(&h.luma[size_t(y) * 640], &f.buf[size_t(y) * pitch], 640) == 0;
            EXPECT_TRUE(chromaOk) << format << " " << pitch;
            EXPECT_TRUE(lumaOk) << format << " " << pitch;
        }
    }
    // The (U, V) = (10, 20) pair of every row of an LPI422H2 frame reaches it as (V, U) = (20, 10).
    g_handed.clear();
    OwnedImage f = lpi422(QIMR_PAF_LPI422H2, 640, 480, 640);
    for (size_t i = 0; i < size_t(640) * 480; i += 2) {
        f.img.ppu8Plane[1][i] = 10;
        f.img.ppu8Plane[1][i + 1] = 20;
    }
    ASSERT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &f.img, 0, 0, nullptr), MERR_NONE);
    ASSERT_EQ(g_handed.size(), 1u);
    EXPECT_EQ(g_handed[0].chroma[0], 20);
    EXPECT_EQ(g_handed[0].chroma[1], 10);
}

// The padded copy has 152 bytes a row instead of 128, with 0xee in the extra 24. If the conversion
// took rows to be packed, those bytes would slip into the picture and the two results would
// differ.
TEST(Conversion, PaddedYuyvConvertsLikePackedYuyv) {
    const int32_t w = 64, h = 10;
    std::vector<uint8_t> packed = zvt_test::random_bytes(size_t(2 * w) * h, 4);
    std::vector<uint8_t> padded(size_t(2 * w + 24) * h, 0xee);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&padded[size_t(y) * (2 * w + 24)], &packed[size_t(y) * 2 * w], size_t(2 * w));
    QimrImage a = zvt_test::wrap_plane(QIMR_PAF_YUYV, w, h, 2 * w, packed.data());
    QimrImage b = zvt_test::wrap_plane(QIMR_PAF_YUYV, w, h, 2 * w + 24, padded.data());
    g_handed.clear();
    ASSERT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &a, 0, 0, nullptr), MERR_NONE);
    ASSERT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &b, 0, 0, nullptr), MERR_NONE);
    ASSERT_EQ(g_handed.size(), 2u);
    EXPECT_EQ(g_handed[0].format, QIMR_PAF_NV21);
    EXPECT_EQ(g_handed[0].luma, g_handed[1].luma);
    EXPECT_EQ(g_handed[0].chroma, g_handed[1].chroma);
    // YUYV stores two pixels as Y, U, Y, V, so byte 2 is the second luma sample, and bytes 3 and 1
    // give NV21 its V and U.
    EXPECT_EQ(g_handed[0].luma[1], packed[2]);
    EXPECT_EQ(g_handed[0].chroma[0], packed[3]);  // V of the first pair
    EXPECT_EQ(g_handed[0].chroma[1], packed[1]);
}

TEST(Conversion, OnlyLayoutsItCanMakeNV21AreHandedOver) {
    LogCapture log;
    for (int f : {QIMR_PAF_NV21, QIMR_PAF_NV12, QIMR_PAF_YUYV, QIMR_PAF_LPI422H, QIMR_PAF_LPI422H2})
        EXPECT_EQ(KVNE_CanHandOverFormat(uint32_t(f)), 1) << f;
    for (int f : {QIMR_PAF_I420, QIMR_PAF_UYVY, QIMR_PAF_GRAY, QIMR_PAF_RGB888, QIMR_PAF_SP16UNIT, 0})
        EXPECT_EQ(KVNE_CanHandOverFormat(uint32_t(f)), 0) << f;
    g_handed.clear();
    std::vector<uint8_t> buf(64 * 32 * 2);
    QimrImage img = zvt_test::wrap_plane(QIMR_PAF_UYVY, 64, 32, 128, buf.data());
    EXPECT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &img, 0, 0, nullptr), MERR_UNSUPPORTED_FORMAT);
    // An odd width is refused even in a supported format, because two neighbouring pixels share
    // one U and V pair in YUYV and in NV21.
    img = zvt_test::wrap_plane(QIMR_PAF_YUYV, 63, 32, 128, buf.data());
    EXPECT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, &img, 0, 0, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KVNE_LumidorAddNimbrelImage(kStitch, nullptr, 0, 0, nullptr), MERR_INVALID_PARAM);
    EXPECT_TRUE(g_handed.empty());
}

// A one-sided unit is as wide as the whole result, 800 pixels. A sweep to the left fills it from
// right to left, so the first track image sits at the right edge and the unit's rectangle ends at
// 0.
TEST(UnitStart, OneSidedUnitsStartAtTheirSweepEnd) {
    OwnedImage track = zvt_test::random_nv21(kTW, kTH, kTW, 1);
    Session s(KVNE_MODE_ONE_SIDE_0);
    s.lp->i32CurDirection = KVNE_DIR_X_NEG;
    ASSERT_EQ(KVNE_LumidorStartUnit(kStitch, s.lp, &track.img, &s.e.TrackSizeResultImage, 2.0f, nullptr), MERR_NONE);
    const KVNELumidorUnit& u = s.lp->stUnit1;
    ASSERT_NE(u.pUnitImage, nullptr);
    EXPECT_EQ(u.pUnitImage->i32Width, 800);
    EXPECT_EQ(u.i32UnitDirection, KVNE_DIR_X_NEG);
    EXPECT_EQ(u.rcUnit.left, -kTW);
    EXPECT_EQ(u.rcUnit.right, 0);
    // The track image at the right end, fill colour before it.
    EXPECT_EQ(std::memcmp(u.pUnitImage->ppu8Plane[0] + 800 - kTW, track.buf.data(), kTW), 0);
    // Luma 0x00 with chroma 0x80 is black, the colour of the part not yet swept.
    EXPECT_EQ(u.pUnitImage->ppu8Plane[0][0], 0x00);
    EXPECT_EQ(u.pUnitImage->ppu8Plane[1][0], 0x80);
    EXPECT_EQ(s.lp->stUnit2.pUnitImage, nullptr);
}

TEST(UnitStart, TwoSidedStartsBothUnitsAndAReversalClosesTheEndingSide) {
    OwnedImage track = zvt_test::random_nv21(kTW, kTH, kTW, 1);
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 2);
    Session s(KVNE_MODE_TWO_SIDES);
    ASSERT_EQ(KVNE_LumidorStartUnit(kStitch, s.lp, &track.img, &s.e.TrackSizeResultImage, 2.0f, nullptr), MERR_NONE);
    // Each side gets half of 800 plus one track width, rounded down to an even number. Both units
    // hold the starting track image, so the two halves overlap by kTW and together span 800. A kTW
    // of 320 would give 560 each, and 560 + 560 - 320 = 800.
    const int32_t uw = ((kTW + 800) / 4) * 2;
    ASSERT_NE(s.lp->stUnit1.pUnitImage, nullptr);
    ASSERT_NE(s.lp->stUnit2.pUnitImage, nullptr);
    EXPECT_EQ(s.lp->stUnit1.pUnitImage->i32Width, uw);
    EXPECT_EQ(s.lp->stUnit2.pUnitImage->i32Width, uw);
    EXPECT_EQ(s.lp->stUnit1.i32UnitDirection, KVNE_DIR_X_NEG);
    EXPECT_EQ(s.lp->stUnit2.i32UnitDirection, KVNE_DIR_X_POS);
    EXPECT_EQ(s.lp->stUnit2.rcUnit.right, kTW);

    // Reversal to direction 1: the right side (unit 2) ends and hands its pending frame over.
    KVNELumidorUnit& u2 = s.lp->stUnit2;
    u2.ptAllOffset = {90, 0};
    ASSERT_EQ(KVNE_LumidorAddFrameToBuffer(&full.img, &u2, 2.0f), MERR_NONE);
    // The same call that started both units now sees direction 1. It closes the opposite side
    // first, which hands over the frame pending at 90 as 180 in full pixels.
    s.lp->i32CurDirection = KVNE_DIR_X_NEG;
    ASSERT_EQ(KVNE_LumidorStartUnit(kStitch, s.lp, &track.img, &s.e.TrackSizeResultImage, 2.0f, nullptr), MERR_NONE);
    ASSERT_EQ(g_handed.size(), 1u);
    EXPECT_EQ(g_handed[0].dx, 180);
    EXPECT_EQ(u2.i32PendingCount, 0);
    EXPECT_EQ(s.lp->stUnit1.i32UnitDirection, KVNE_DIR_X_NEG);
}

// A failed allocation must not end the capture: KVNE_AddImage still returns MERR_NONE, the failure
// shows only in the log, and progress is written as 0.
TEST(UnitStart, AUnitWhoseImageCannotBeMadeStaysEmpty) {
    OwnedImage track = zvt_test::random_nv21(kTW, kTH, kTW, 1);
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 2);
    // Declared before the session so that it is destroyed after it; the session's unit holds this
    // heap's handle.
    zvt_test::TestHeap heap(4096);  // far too small for the unit image
    Session s(KVNE_MODE_ONE_SIDE_1);
    s.lp->i32CurDirection = s.lp->i32FirstDirection = KVNE_DIR_X_POS;
    s.lp->bStartUnit = 1;
    s.lp->nFinishCaptureCount = 1;
    s.lp->stUnit2.hUnitBuffer = heap.get();
    LogCapture log;
    int32_t progress = -1;
    ASSERT_EQ(s.add(&track.img, &full.img, &progress), MERR_NONE);
    EXPECT_TRUE(log.contains("LumidorRecordFirst return error !\n"));
    EXPECT_EQ(s.lp->stUnit2.pUnitImage, nullptr);
    EXPECT_EQ(progress, 0);
    // The flag stays set after the failure, so the start isn't taken for done.
    EXPECT_EQ(s.lp->bStartUnit, 1);
    // The side's chain refuses while there is no image.
    s.lp->bStartUnit = 0;
    log.clear();
    ASSERT_EQ(s.add(&track.img, &full.img, &progress), MERR_NONE);
    EXPECT_TRUE(log.contains("AddMiddleImageToBuffer return error 0x2\n"));
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(s.lp->stUnit2.i32PendingCount, 0);
    EXPECT_TRUE(heap.all_free());
}

}  // namespace

namespace {

// Frames come at 0, 40, up to 280. The one at 40 isn't strictly past target 40, so the one at 80
// takes it; 120 then takes target 80, and so on until 280 takes 240. That makes seven frames: the
// first and one for each of six targets.
TEST(Sweep, OneSidedSweepHandsStepSpacedFramesAndBuildsTheScene) {
    const int32_t length = 600, step = 40, frames = 8;
    const std::vector<uint8_t> scene = noise_scene(length, kTH, 21);
    Session s(KVNE_MODE_ONE_SIDE_1);
    const SweepResult r = run_one_sided_sweep(s, scene, length, step, frames, nullptr);
    for (size_t i = 1; i < r.progress.size(); ++i) EXPECT_GT(r.progress[i], r.progress[i - 1]);
    const int32_t progress = r.progress.back();
    EXPECT_EQ(progress, 100);
    const KVNELumidorUnit& u = s.lp->stUnit2;
    EXPECT_EQ(u.bTargetDone, 1);
    EXPECT_EQ(u.ptAllOffset.x, step * (frames - 1));
    // The first frame, then one frame per target, each a capture step (80 full pixels) apart.
    ASSERT_EQ(int32_t(g_handed.size()), 1 + u.i32TargetCount);
    // The first gap is 80 track pixels, or 160 full ones, because the frame at 40 was passed over;
    // later gaps are 40 track pixels, or 80.
    for (size_t i = 1; i < g_handed.size(); ++i) EXPECT_EQ(g_handed[i].dx - g_handed[i - 1].dx, i == 1 ? 160 : 80);
    ASSERT_NE(u.pUnitImage, nullptr);
    double se = 0.0;
    for (int32_t y = 0; y < kTH; ++y)
        for (int32_t x = 0; x < length; ++x) {
            const double d = double(u.pUnitImage->ppu8Plane[0][size_t(y) * u.pUnitImage->pi32Pitch[0] + x]) -
                             double(scene[size_t(y) * length + x]);
            se += d * d;
        }
    const double mse = se / (double(length) * kTH);
    // Above 40 dB means a mean squared error below about 6.5. A perfect match is tested first
    // because it would divide by zero.
    EXPECT_TRUE(mse == 0.0 || 10.0 * std::log10(255.0 * 255.0 / mse) > 40.0) << mse;
    // The side is complete: closing it hands nothing more.
    g_handed.clear();
    // The last offset, 280, lies past the side-end bar of 6 * 40 + 2 = 242, so it is the used-up
    // target count that keeps the last frame from going twice.
    ASSERT_EQ(KVNE_Stitch(&s.e), MERR_NONE);
    EXPECT_TRUE(g_handed.empty());
    EXPECT_EQ(u.i32PendingCount, 0);
}

}  // namespace
