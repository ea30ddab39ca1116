// The per-frame public calls on a session opened by QRB_Init, against the recording stitch fake and
// the scripted face fake: argument checks, the lock, the status bits, the result image, the face
// check before the sweep, stills, and a whole two-sided sweep of a texture through QRB_Process.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "support/log_capture.h"
#include "tests/tracking/track_frames.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::capture_fakes;

constexpr int32_t kW = 640, kH = 360;  // full frames = previews; track 320 x 180

QRBInitParam session_param(int32_t mode) {
    return zvt_test::session_param(kW, kH, kW, kH, 960, mode);
}

// An NV21 frame owning its pixels.
struct Nv21 {
    std::vector<uint8_t> px;
    QimrImage img{};
    Nv21(int32_t w, int32_t h, uint8_t fill = 0x80) : px(size_t(w) * h * 3 / 2, fill) { wrap(w, h); }
    void wrap(int32_t w, int32_t h) {
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = px.data();
        img.ppu8Plane[1] = px.data() + size_t(w) * h;
        img.pi32Pitch[0] = img.pi32Pitch[1] = w;
    }
};

// A wide block of the texture; frame (sx, sy) is its crop sx full pixels right of and sy below the
// origin, so the engine's total offset grows by (sx / 2, sy / 2) track pixels.
class Strip {
public:
    static constexpr int32_t kMargin = 240, kMarginY = 80;
    Strip() : luma_(zvt_test::texture_frame(kStripW, kStripH, kMargin, kMarginY)) {}
    Nv21 frame(int32_t sx, int32_t sy = 0) const {
        Nv21 f(kW, kH);
        for (int32_t y = 0; y < kH; ++y)
            std::memcpy(f.px.data() + size_t(y) * kW,
                        luma_.data() + size_t(y + sy + kMarginY) * kStripW + (sx + kMargin), kW);
        return f;
    }

private:
    static constexpr int32_t kStripW = kW + 2 * kMargin, kStripH = kH + 2 * kMarginY;
    std::vector<uint8_t> luma_;
};

bool lock_is_free() {
    if (pthread_mutex_trylock(&synQRBVariable) != 0) return false;
    pthread_mutex_unlock(&synQRBVariable);
    return true;
}

struct Outputs {
    QimrImage* thumb = nullptr;
    QimrRect rect{};
    QimrPoint offset{}, offsetCapture{};
    QRBProjectGuide guide{};
    int32_t capture = -5;
    QimrImage* result = nullptr;
    int32_t direction = -5, progress = -5;
};

class CaptureCalls : public ::testing::Test {
protected:
    void SetUp() override {
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);  // no sensor service: the flow alone
    }
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
        }
        EXPECT_EQ(capture_fakes().live_allocs(), 0u);
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
    }
    void open(int32_t mode = LUMIDOR_MODE_TWO_SIDES) {
        QRBInitParam p = session_param(mode);
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
    }
    int32_t process(QimrImage* preview, int32_t status, Outputs* o) {
        static QimrImage reserved{};
        return QRB_Process(&h_, preview, &reserved, status, &o->thumb, &o->rect, &o->offset, &o->offsetCapture,
                           &o->guide, &o->capture, &o->result, &o->direction, &o->progress);
    }
    zvt_test::LogCapture log_;
    QRBHandle h_ = nullptr;
};

TEST_F(CaptureCalls, NullHandlesGiveTwoAndLeaveTheLockFree) {
    Nv21 f(kW, kH);
    Outputs o;
    EXPECT_EQ(QRB_Process(nullptr, &f.img, &f.img, 0, &o.thumb, &o.rect, &o.offset, &o.offsetCapture, &o.guide,
                          &o.capture, &o.result, &o.direction, &o.progress),
              MERR_INVALID_PARAM);
    EXPECT_TRUE(lock_is_free());
    // Before QRB_Init the handle holds null: 2, and no output is written.
    EXPECT_EQ(process(&f.img, 0, &o), MERR_INVALID_PARAM);
    EXPECT_EQ(o.capture, -5);
    EXPECT_EQ(o.direction, -5);
    EXPECT_EQ(o.progress, -5);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(QRB_Prepare(nullptr, &f.img), MERR_INVALID_PARAM);
    EXPECT_EQ(QRB_Prepare(&h_, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(QRB_Prepare(&h_, &f.img), MERR_INVALID_PARAM);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(QRB_Capture(nullptr, &f.img), MERR_INVALID_PARAM);
    EXPECT_EQ(QRB_Capture(&h_, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(QRB_Capture(&h_, &f.img), MERR_INVALID_PARAM);
    EXPECT_TRUE(lock_is_free());
    // The second family is the same entry.
    EXPECT_EQ(JQV_Process(&h_, &f.img, &f.img, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
              MERR_INVALID_PARAM);
    EXPECT_EQ(JQV_Prepare(&h_, &f.img), MERR_INVALID_PARAM);
    EXPECT_EQ(JQV_Capture(&h_, &f.img), MERR_INVALID_PARAM);
    EXPECT_TRUE(lock_is_free());
}

TEST_F(CaptureCalls, NullReservedImageSelectsNothingAndFillsTheOutputs) {
    open();
    Nv21 f(kW, kH);
    Outputs o;
    EXPECT_EQ(QRB_Process(&h_, &f.img, nullptr, 0, &o.thumb, &o.rect, &o.offset, &o.offsetCapture, &o.guide,
                          &o.capture, &o.result, &o.direction, &o.progress),
              0);
    EXPECT_TRUE(capture_fakes().adds.empty());
    EXPECT_TRUE(capture_fakes().detects.empty());  // no face check either
    EXPECT_EQ(o.direction, -1);
    EXPECT_NE(o.progress, -5);
    EXPECT_EQ(o.result, nullptr);
    EXPECT_EQ(h_->i32FrameNumber, 1);
    EXPECT_TRUE(lock_is_free());
}

TEST_F(CaptureCalls, StatusBitsChooseTheSteps) {
    struct Case {
        int32_t status;
        bool stops, stitches;
    };
    const Case cases[] = {{2, true, false}, {3, true, true}, {1, false, true},
                          {4, false, false}, {5, false, false}, {-1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        capture_fakes().reset();
        open();
        ASSERT_EQ(h_->pTrackParam->NDKSensor.hThread != 0u, true);
        Nv21 f(kW, kH);
        Outputs o;
        EXPECT_EQ(process(&f.img, c.status, &o), 0);
        EXPECT_TRUE(lock_is_free());
        EXPECT_EQ(h_->bStitched, c.stitches ? 1 : 0);
        EXPECT_EQ(h_->bCaptureLive, c.stitches ? 0 : 1);
        EXPECT_EQ(h_->pParallelEngine == nullptr, c.stitches);
        if (c.stitches) {
            EXPECT_EQ(h_->pTrackParam, nullptr);  // released with the other parts
            ASSERT_NE(o.result, nullptr);          // no frame reached the stitch engine: the preview
        } else {
            ASSERT_NE(h_->pTrackParam, nullptr);
            EXPECT_EQ(h_->pTrackParam->NDKSensor.hThread == 0u, c.stops);
            EXPECT_EQ(o.result, nullptr);
        }
        EXPECT_EQ(capture_fakes().stitchCalls, 0);
        EXPECT_EQ(h_->i32FrameNumber, 1);
        EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    }
}

TEST_F(CaptureCalls, NothingHandedOverGivesACopyOfThePreview) {
    open();
    Nv21 f(kW, kH);
    for (size_t i = 0; i < f.px.size(); ++i) f.px[i] = uint8_t(i * 13 + 1);
    // Rows 8 bytes longer than the frame: the copy packs them.
    Nv21 padded(kW + 8, kH);
    for (int32_t y = 0; y < kH * 3 / 2; ++y) std::memcpy(&padded.px[size_t(y) * (kW + 8)], &f.px[size_t(y) * kW], kW);
    padded.img.i32Width = kW;
    padded.img.ppu8Plane[1] = padded.px.data() + size_t(kW + 8) * kH;
    Outputs o;
    EXPECT_EQ(process(&padded.img, LUMIDOR_STATUS_STITCH, &o), 0);
    ASSERT_NE(o.result, nullptr);
    EXPECT_NE(o.result->ppu8Plane[0], padded.img.ppu8Plane[0]);
    EXPECT_EQ(o.result->u32PixelFormat, uint32_t(QIMR_PAF_NV21));
    EXPECT_EQ(o.result->i32Width, kW);
    EXPECT_EQ(o.result->i32Height, kH);
    EXPECT_EQ(o.result->pi32Pitch[0], kW);
    EXPECT_EQ(o.result->pi32Pitch[1], kW);
    EXPECT_EQ(std::memcmp(o.result->ppu8Plane[0], f.px.data(), size_t(kW) * kH), 0);
    EXPECT_EQ(std::memcmp(o.result->ppu8Plane[1], f.px.data() + size_t(kW) * kH, size_t(kW) * kH / 2), 0);
    EXPECT_EQ(capture_fakes().stitchCalls, 0);
    // A second stitch status hands out the same image; QRB_Uninit frees it (TearDown counts blocks).
    QimrImage* first = o.result;
    Outputs o2;
    EXPECT_EQ(process(nullptr, LUMIDOR_STATUS_STITCH, &o2), 0);
    EXPECT_EQ(o2.result, first);
}

TEST_F(CaptureCalls, NullPreviewAtTheStitchMakesNoCopy) {
    open();
    Outputs o;
    EXPECT_EQ(process(nullptr, LUMIDOR_STATUS_STOP_STITCH, &o), 0);
    EXPECT_EQ(o.result, nullptr);
    EXPECT_EQ(h_->bStitched, 1);
}

TEST_F(CaptureCalls, FailedCopyIsReportedAndLeavesNoImage) {
    open();
    Nv21 f(kW, kH);
    capture_fakes().allocFailAt = capture_fakes().allocCalls + 1;  // the copy's record
    Outputs o;
    EXPECT_NE(process(&f.img, LUMIDOR_STATUS_STITCH, &o), 0);
    EXPECT_EQ(o.result, nullptr);
    capture_fakes().allocFailAt = 0;
}

TEST_F(CaptureCalls, StitchedResultIsTrimmedToMultiplesOfFourAndPacked) {
    open();
    Strip strip;
    Nv21 f0 = strip.frame(0);
    Outputs o;
    process(&f0.img, 0, &o);
    ASSERT_EQ(capture_fakes().adds.size(), 1u);  // frame 0 goes over at once
    auto& fk = capture_fakes();
    fk.stitchWidth = 1002;
    fk.stitchHeight = 451;
    fk.stitchPitch = 1024;
    EXPECT_EQ(process(&f0.img, LUMIDOR_STATUS_STITCH, &o), 0);
    EXPECT_EQ(fk.stitchCalls, 1);
    ASSERT_NE(o.result, nullptr);
    EXPECT_EQ(o.result, &fk.stitchResult);
    EXPECT_EQ(o.result->i32Width, 1000);
    EXPECT_EQ(o.result->i32Height, 448);
    EXPECT_EQ(o.result->pi32Pitch[0], 1000);
    EXPECT_EQ(o.result->ppu8Plane[1], o.result->ppu8Plane[0] + 1000 * 448);
    // Row 5, column 9 of the luma and of the chroma, as the fake painted them (pitch 1024).
    EXPECT_EQ(o.result->ppu8Plane[0][5 * 1000 + 9], uint8_t((5 * 1024 + 9) * 7 + 3));
    const size_t chroma = size_t(1024) * 451 + 5 * 1024 + 9;
    EXPECT_EQ(o.result->ppu8Plane[1][5 * 1000 + 9], uint8_t(chroma * 7 + 3));
    Outputs o2;
    process(nullptr, LUMIDOR_STATUS_STITCH, &o2);
    EXPECT_EQ(fk.stitchCalls, 1);
    EXPECT_EQ(o2.result, o.result);
    EXPECT_EQ(o2.result->i32Width, 1000);
}

TEST_F(CaptureCalls, StitchAlignFailureIsReportedAsBlurred) {
    open();
    Strip strip;
    Nv21 f0 = strip.frame(0);
    Outputs o;
    process(&f0.img, 0, &o);
    capture_fakes().yrnStitchCode = MERR_ALIGN_FAILED;
    EXPECT_EQ(process(&f0.img, LUMIDOR_STATUS_STITCH, &o), BLURRED_IMAGE);
    EXPECT_EQ(o.result, nullptr);
}

TEST_F(CaptureCalls, PrepareReportsAFaceFromTheThirdBadFrameUntilThreeGoodOnes) {
    open();
    ASSERT_NE(h_->pFaceCheckParam, nullptr);
    // Wider than 15/32 of the thumbnail source: too close.
    const int32_t W = h_->ThumbSrcImage.i32Width;
    zvt_test::FaceScript bad;
    bad.faces.push_back({{W / 8, 4, W / 8 + W / 2, 4 + W / 2}, HVX_ORIENT_0});
    const zvt_test::FaceScript good;
    struct Step {
        bool bad;
        int32_t want;
    };
    const Step steps[] = {{true, 0},  {false, 0}, {true, 0},  {true, 0},  {true, FACE_TOO_CLOSE},
                          {true, FACE_TOO_CLOSE}, {false, FACE_TOO_CLOSE}, {false, FACE_TOO_CLOSE},
                          {true, FACE_TOO_CLOSE}, {false, FACE_TOO_CLOSE}, {false, 0},
                          {false, 0}};
    for (const Step& s : steps) capture_fakes().faceScripts.push_back(s.bad ? bad : good);
    Nv21 f(kW, kH);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(QRB_Prepare(&h_, &f.img), s.want);
        EXPECT_TRUE(lock_is_free());
    }
    EXPECT_EQ(capture_fakes().detects.size(), std::size(steps));
    EXPECT_EQ(capture_fakes().detects[0].image.i32Width, W);
}

TEST_F(CaptureCalls, CaptureOutsideStillModeHandsNothing) {
    open();
    Nv21 f(kW, kH);
    EXPECT_EQ(QRB_Capture(&h_, &f.img), 0);
    EXPECT_TRUE(capture_fakes().adds.empty());
    EXPECT_TRUE(lock_is_free());
    Outputs o;
    process(&f.img, LUMIDOR_STATUS_STITCH, &o);
    EXPECT_EQ(QRB_Capture(&h_, &f.img), 0);
    EXPECT_TRUE(log_.contains("Engine has stop, can't capture !"));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(CaptureCalls, StillsGoOverAtTheScaledEvenOffset) {
    open(LUMIDOR_MODE_STILL_CAPTURE);
    Nv21 f(kW, kH);
    EXPECT_EQ(QRB_Capture(&h_, &f.img), 0);
    ASSERT_EQ(capture_fakes().adds.size(), 1u);
    EXPECT_EQ(capture_fakes().adds[0].i32OffsetX, 0);
    EXPECT_EQ(capture_fakes().adds[0].i32OffsetY, 0);
    EXPECT_EQ(h_->pLumidorParam->nFinishCaptureCount, 1);
    h_->pTrackParam->ptTotalOffset = QimrPoint{-7, 5};
    h_->fFullScale = 2.5f;
    EXPECT_EQ(QRB_Capture(&h_, &f.img), 0);
    ASSERT_EQ(capture_fakes().adds.size(), 2u);
    EXPECT_EQ(capture_fakes().adds[1].i32OffsetX, -15);
    EXPECT_EQ(capture_fakes().adds[1].i32OffsetY, -10);  // the hand-over negates y
    // A still of another size or format than the session's is refused, the lock given back.
    Nv21 small(kW - 2, kH);
    EXPECT_EQ(QRB_Capture(&h_, &small.img), MERR_INVALID_PARAM);
    Nv21 other(kW, kH);
    other.img.u32PixelFormat = QIMR_PAF_NV12;
    EXPECT_EQ(QRB_Capture(&h_, &other.img), MERR_INVALID_PARAM);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(capture_fakes().adds.size(), 2u);
    EXPECT_EQ(h_->pLumidorParam->nFinishCaptureCount, 2);
}

// Index of the strip frame whose luma the stitch fake received, -1 when none matches.
int find_frame(const std::vector<Nv21>& frames, const zvt_test::YrnAddCall& a) {
    for (size_t i = 0; i < frames.size(); ++i) {
        if (a.planes[0].size() == size_t(kW) * kH &&
            std::memcmp(a.planes[0].data(), frames[i].px.data(), size_t(kW) * kH) == 0)
            return int(i);
    }
    return -1;
}

TEST_F(CaptureCalls, CleanTwoSidedSweep) {
    open();
    const int32_t trackW = h_->i32TrackWidth;
    ASSERT_EQ(trackW, kW / 2);
    // Face check on call 0: the scripted face near the border.
    zvt_test::FaceScript s;
    s.faces.push_back({{2, 10, 40, 48}, HVX_ORIENT_0});
    capture_fakes().faceScripts.push_back(s);
    const int32_t captureCount = h_->pLumidorParam->i32CaptureCount;
    // 5 track pixels a frame: out to +120, back to -120 (full pixels twice that).
    std::vector<int32_t> truth;
    for (int i = 0; i <= 24; ++i) truth.push_back(5 * i);
    for (int i = 1; i <= 48; ++i) truth.push_back(120 - 5 * i);
    Strip strip;
    std::vector<Nv21> frames;
    for (int32_t t : truth) frames.push_back(strip.frame(2 * t));
    std::vector<Outputs> outs(truth.size());
    std::vector<int32_t> codes(truth.size());
    int32_t sideSwitch = -1;
    for (size_t i = 0; i < truth.size(); ++i) {
        codes[i] = process(&frames[i].img, 0, &outs[i]);
        if (sideSwitch < 0 && h_->pLumidorParam && h_->pLumidorParam->bSecondSide) sideSwitch = int32_t(i);
    }
    auto& fk = capture_fakes();
    ASSERT_GE(sideSwitch, 17);
    // Call 0 reports the face check; the clean sweep raises nothing after it.
    EXPECT_EQ(codes[0], FACE_NEAR_BORDER);
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0) << i;
    // Direction: unknown until the total passes W / 18, then 1 (along +x), then 0 for the way back.
    bool seenZero = false;
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        if (int32_t(i) < 16 && 18 * truth[i] <= trackW) {
            EXPECT_EQ(outs[i].direction, -1);
        }
        if (int32_t(i) < 16 && 18 * truth[i] > trackW + 18 * 5) {
            EXPECT_EQ(outs[i].direction, 1);
        }
        if (outs[i].direction == 0) seenZero = true;
        if (seenZero) {
            EXPECT_EQ(outs[i].direction, 0);
        }
        if (int32_t(i) >= sideSwitch) {
            EXPECT_EQ(outs[i].direction, 0);
        }
    }
    // Progress: up to 50 on the first side, from 50 to 100 on the second, never going back.
    int32_t firstHundred = -1;
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GE(outs[i].progress, outs[i - 1].progress);
        }
        if (int32_t(i) < sideSwitch) {
            EXPECT_LE(outs[i].progress, 50);
        }
        if (int32_t(i) >= sideSwitch) {
            EXPECT_GE(outs[i].progress, 50);
        }
        if (firstHundred < 0 && outs[i].progress == 100) firstHundred = int32_t(i);
    }
    ASSERT_GE(firstHundred, 0);
    // Frames handed over: frame 0 at (0, 0), later ones near the true motion (full pixels), no more
    // than planned, and none once the progress reached 100.
    ASSERT_GE(fk.adds.size(), 3u);
    EXPECT_LE(int32_t(fk.adds.size()), captureCount);
    EXPECT_EQ(find_frame(frames, fk.adds[0]), 0);
    EXPECT_EQ(fk.adds[0].i32OffsetX, 0);
    EXPECT_EQ(fk.adds[0].i32OffsetY, 0);
    int lastFrame = 0;
    for (size_t k = 1; k < fk.adds.size(); ++k) {
        SCOPED_TRACE(k);
        const int idx = find_frame(frames, fk.adds[k]);
        ASSERT_GE(idx, 0);
        EXPECT_GT(idx, lastFrame);
        EXPECT_LE(idx, firstHundred);
        lastFrame = idx;
        EXPECT_NEAR(fk.adds[k].i32OffsetX, 2 * truth[size_t(idx)], 8);
        EXPECT_LE(std::abs(fk.adds[k].i32OffsetY), 4);
        EXPECT_GE(std::abs(fk.adds[k].i32OffsetX), 2 * 20);  // past a step, away from the start
    }
    EXPECT_GT(fk.adds[1].i32OffsetX, 0);
    EXPECT_LT(fk.adds.back().i32OffsetX, 0);
    // Status 2 ends the gyroscope thread; status 1 stitches, the result trimmed to multiples of 4.
    Outputs o;
    EXPECT_EQ(process(nullptr, LUMIDOR_STATUS_STOP, &o), 0);
    ASSERT_NE(h_->pTrackParam, nullptr);
    EXPECT_EQ(h_->pTrackParam->NDKSensor.hThread, 0u);
    EXPECT_EQ(h_->bStitched, 0);
    fk.stitchWidth = 1285;
    fk.stitchHeight = 362;
    EXPECT_EQ(process(&frames.back().img, LUMIDOR_STATUS_STITCH, &o), 0);
    EXPECT_EQ(fk.stitchCalls, 1);
    ASSERT_NE(o.result, nullptr);
    EXPECT_EQ(o.result->i32Width, 1284);
    EXPECT_EQ(o.result->i32Height, 360);
    EXPECT_EQ(o.result->pi32Pitch[0], 1284);
    EXPECT_EQ(o.progress, 100);
}

TEST_F(CaptureCalls, StillModeAsksOnCallZeroAndThenOnlyWhenSteadyAtATarget) {
    open(LUMIDOR_MODE_STILL_CAPTURE);
    const int32_t count = h_->pLumidorParam->i32CaptureCount;
    const int32_t thx = h_->ThumbSrcImage.i32Width / 20;
    Strip strip;
    Outputs o;
    int32_t t = 0;
    Nv21 f = strip.frame(0);
    EXPECT_EQ(process(&f.img, 0, &o), 0);
    EXPECT_EQ(o.capture, 1);
    EXPECT_EQ(QRB_Capture(&h_, &f.img), 0);
    ASSERT_EQ(capture_fakes().adds.size(), 1u);
    // A steady pan toward the first target asks for nothing.
    bool atTarget = false;
    for (int i = 0; i < 40 && !atTarget; ++i) {
        SCOPED_TRACE(i);
        t += 4;
        f = strip.frame(2 * t);
        process(&f.img, 0, &o);
        EXPECT_EQ(o.capture, 0);
        EXPECT_EQ(o.progress, 100 / count);
        atTarget = h_->i32OutputDirection != -1 &&
                   std::abs(h_->ptProgressBarThumbOffset.x - h_->ptProgressBarThumbOffsetCapture.x) <= thx / 2;
    }
    ASSERT_TRUE(atTarget);
    // Held still there: the request comes once three steady frames were seen, not before.
    int32_t asked = -1;
    for (int i = 0; i < 6 && asked < 0; ++i) {
        process(&f.img, 0, &o);
        if (o.capture) asked = i;
    }
    ASSERT_GE(asked, 0);
    EXPECT_GE(h_->pLumidorParam->i32StableCount, 3);
    EXPECT_GE(asked, 2);
    EXPECT_EQ(QRB_Capture(&h_, &f.img), 0);
    ASSERT_EQ(capture_fakes().adds.size(), 2u);
    EXPECT_NEAR(capture_fakes().adds[1].i32OffsetX, 2 * t, 8);
    process(&f.img, 0, &o);
    EXPECT_EQ(o.capture, 0);
    EXPECT_EQ(o.progress, 2 * 100 / count);
}

// One scripted run per guidance code: track positions (track pixels) fed through QRB_Process.
TEST_F(CaptureCalls, GuidanceCodesOfScriptedRuns) {
    struct Pos {
        int32_t x, y;
    };
    struct Run {
        const char* what;
        int32_t mode;
        float margin;
        std::vector<Pos> path;
    };
    auto pan = [](int32_t from, int32_t to, int32_t step, int32_t y = 0) {
        std::vector<Pos> p;
        for (int32_t x = from; step > 0 ? x <= to : x >= to; x += step) p.push_back({x, y});
        return p;
    };
    std::vector<Pos> up, down;
    for (int32_t y = 0; y <= 30; y += 3) up.push_back({y, -y}), down.push_back({y, y});
    // want: the code of every frame from index `from` on; 0 before.
    struct Expect {
        Run run;
        size_t from;
        int32_t want;
    };
    const Expect runs[] = {
        {{"wrong way in a one-sided sweep", LUMIDOR_MODE_ONE_SIDE_1, 0.2f, pan(0, -20, -4)}, 2, DIRECTION_ERROR},
        {{"drift up", LUMIDOR_MODE_TWO_SIDES, 0.2f, up}, 7, MOVE_TO_UP},
        {{"drift down", LUMIDOR_MODE_TWO_SIDES, 0.2f, down}, 7, MOVE_TO_DOWN},
        // A margin of 0.9 keeps a tenth of the height: the drift is abnormal as it starts.
        {{"abnormal drift", LUMIDOR_MODE_TWO_SIDES, 0.9f, down}, 7, ABNORMAL_OFFSET},
    };
    Strip strip;
    for (const Expect& x : runs) {
        const Run& r = x.run;
        SCOPED_TRACE(r.what);
        capture_fakes().reset();
        QRBInitParam p = session_param(r.mode);
        p.fAbnormalMargin = r.margin;
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
        for (size_t i = 0; i < r.path.size(); ++i) {
            SCOPED_TRACE(i);
            Nv21 f = strip.frame(2 * r.path[i].x, 2 * r.path[i].y);
            Outputs o;
            EXPECT_EQ(process(&f.img, 0, &o), i < x.from ? 0 : x.want);
        }
        EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    }
    // Face checks: the first call only, whatever later detections would say.
    for (const int32_t code : {FACE_TOO_CLOSE, FACE_NEAR_BORDER}) {
        SCOPED_TRACE(code);
        capture_fakes().reset();
        QRBInitParam p = session_param(LUMIDOR_MODE_TWO_SIDES);
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
        const int32_t W = h_->i32TrackWidth;
        zvt_test::FaceScript bad;
        if (code == FACE_TOO_CLOSE) {
            bad.faces.push_back({{W / 8, 4, W / 8 + W / 2, 4 + W / 2}, HVX_ORIENT_0});
        } else {
            bad.faces.push_back({{W - 20, 10, W - 1, 40}, HVX_ORIENT_0});
        }
        for (int i = 0; i < 4; ++i) capture_fakes().faceScripts.push_back(bad);
        for (int i = 0; i < 4; ++i) {
            Nv21 f = strip.frame(10 * i);
            Outputs o;
            EXPECT_EQ(process(&f.img, 0, &o), i == 0 ? code : 0) << i;
        }
        EXPECT_EQ(capture_fakes().detects.size(), 1u);
        EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    }
}

// Runs on the gyroscope through the sensor layer: flat frames give the tracker no feature, so the
// gyroscope's offset is the motion; three 10 ms events before each frame.
TEST_F(CaptureCalls, GuidanceCodesOfGyroscopeRuns) {
    struct Step {
        float wx, wz;  // rad/s about the camera's y axis (sweep along x) and its optical axis
        int32_t frames;
        bool textured;  // frames of the texture moving 5 track pixels each
    };
    struct Run {
        const char* what;
        std::vector<Step> steps;
    };
    const Run runs[] = {
        {"too fast", {{-1.0f, 0.0f, 6, false}, {-5.4f, 0.0f, 1, false}}},
        {"beyond a third", {{-1.0f, 0.0f, 6, false}, {-9.0f, 0.0f, 1, false}}},
        {"pan", {{-1.0f, 0.0f, 14, false}}},
        {"rotated", {{-1.0f, 0.0f, 4, false}, {-1.0f, 2.0f, 10, false}}},
        {"still", {{0.0f, 0.0f, 1, true}, {0.005f, 0.0f, 6, true}}},
    };
    Strip strip;
    Nv21 flat(kW, kH, 0x60);
    struct Seen {
        std::vector<int32_t> codes, progress, totalX;
    };
    std::vector<Seen> seen;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
        QRBInitParam p = session_param(LUMIDOR_MODE_TWO_SIDES);
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
        ASSERT_EQ(ZVTSensorFeed_WaitQueue(5000), 1);
        int64_t stamp = 1000000000;
        auto gyro = [&](float x, float y, float z) {
            stamp += 10000000;
            EXPECT_EQ(ZVTSensorFeed_Push(ZVT_SENSOR_GYROSCOPE, stamp, x, y, z), 1);
        };
        for (int i = 0; i < 30; ++i) gyro(1.0f, 1.0f, 1.0f);  // the reader's warm-up
        Seen sn;
        int32_t shift = 0;
        for (const Step& st : r.steps) {
            for (int k = 0; k < st.frames; ++k) {
                for (int e = 0; e < 3; ++e) gyro(st.wx, 0.0f, st.wz);
                Nv21 f = st.textured ? strip.frame(2 * shift) : flat;
                if (st.textured) shift += 5;
                Outputs o;
                sn.codes.push_back(process(&f.img, 0, &o));
                sn.progress.push_back(o.progress);
                sn.totalX.push_back(h_->pTrackParam->ptTotalOffset.x);
            }
        }
        seen.push_back(sn);
        EXPECT_EQ(QRB_Uninit(&h_), MERR_NONE);
    }
    ASSERT_EQ(seen.size(), std::size(runs));
    auto zeros_before = [](const std::vector<int32_t>& c, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (c[i] != 0) return false;
        }
        return true;
    };
    // About 8 track pixels a frame, then one frame beyond a tenth of the width: too fast.
    EXPECT_TRUE(zeros_before(seen[0].codes, 6));
    EXPECT_EQ(seen[0].codes[6], MOVE_TOO_FAST);
    // Beyond a third of the height as well: that code wins.
    EXPECT_TRUE(zeros_before(seen[1].codes, 6));
    EXPECT_EQ(seen[1].codes[6], EXTERN_THRESHOLD);
    // Turning about the optical axis: from 20 degrees on, rotated, and the thumbnail stops growing
    // where the plain pan's goes on.
    const Seen& pan = seen[2];
    const Seen& rot = seen[3];
    EXPECT_TRUE(zeros_before(pan.codes, pan.codes.size()));
    size_t first = 0;
    while (first < rot.codes.size() && rot.codes[first] == 0) ++first;
    ASSERT_LT(first, rot.codes.size());
    EXPECT_GE(first, 5u);
    for (size_t i = first; i < rot.codes.size(); ++i) {
        EXPECT_EQ(rot.codes[i], DEVICE_ROTATE) << i;
        EXPECT_EQ(rot.progress[i], rot.progress[first - 1]) << i;
    }
    EXPECT_GT(pan.progress.back(), pan.progress[first - 1]);
    EXPECT_GT(pan.totalX.back(), 80);
    // A still phone: the texture moves, the motion stays zero.
    for (size_t i = 0; i < seen[4].totalX.size(); ++i) {
        EXPECT_EQ(seen[4].totalX[i], 0) << i;
        EXPECT_EQ(seen[4].codes[i], 0) << i;
    }
}

}  // namespace
