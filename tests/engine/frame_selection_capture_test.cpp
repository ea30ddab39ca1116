// Frame selection on a session opened by QRB_Init, with the real point tracker on the engine's pool
// and the scripted face engine: a two-sided sweep of a texture, 5 track pixels per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/session_param.h"
#include "support/capture_fakes.h"
#include "support/log_capture.h"
#include "tests/tracking/track_frames.h"
#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

using zvt_test::capture_fakes;

QRBInitParam preview_param() {
    return zvt_test::session_param(1280, 720, 640, 360, 2592);
}

struct Frame {
    int32_t res, select, dir;
    QimrPoint offset;
};

class SessionSelection : public ::testing::Test {
protected:
    void SetUp() override {
        capture_fakes().reset();
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);  // no gyroscope: the flow alone
        QRBInitParam p = preview_param();
        ASSERT_EQ(QRB_Init(&p, &h_), MERR_NONE);
        W_ = h_->i32TrackWidth;
        H_ = h_->i32TrackHeight;
    }
    void TearDown() override {
        if (h_) QRB_Uninit(&h_);
        ZVTSensorFeed_Reset();
    }
    // The track image of the texture moved by -x (the engine's total grows by x).
    Frame frame(double x) {
        const zvt_test::Frame luma = zvt_test::texture_frame(W_, H_, -x, 0.0);
        std::vector<uint8_t> px(size_t(W_) * H_ * 3 / 2, 0x80);
        std::memcpy(px.data(), luma.data(), luma.size());
        QimrImage img{};
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = W_;
        img.i32Height = H_;
        img.ppu8Plane[0] = px.data();
        img.ppu8Plane[1] = px.data() + size_t(W_) * H_;
        img.pi32Pitch[0] = img.pi32Pitch[1] = W_;
        Frame f{};
        QimrRect crop{};
        f.res = KVNE_SelectFrames(h_, &img, h_->i32FrameNumber, 0, &f.offset, &f.select, &crop, &f.dir);
        ++h_->i32FrameNumber;
        if (f.select) {
            // As the hand-over takes a selected frame.
            h_->pLumidorParam->bStartUnit = 0;
            h_->pTrackParam->ptSelectOffset = QimrPoint{0, 0};
        }
        return f;
    }
    zvt_test::LogCapture log_;
    QRBHandle h_ = nullptr;
    int32_t W_ = 0, H_ = 0;
};

TEST_F(SessionSelection, FirstFrameReportsTheScriptedFaceCheck) {
    ASSERT_NE(h_->pFaceCheckParam, nullptr);
    zvt_test::FaceScript s;
    s.faces.push_back({{2, 10, 60, 60}, HVX_ORIENT_0});  // left of W/20
    capture_fakes().faceScripts.push_back(s);
    const Frame f = frame(0.0);
    EXPECT_EQ(f.res, FACE_NEAR_BORDER);
    EXPECT_EQ(f.select, 1);
    ASSERT_EQ(capture_fakes().detects.size(), 1u);
    EXPECT_EQ(capture_fakes().detects[0].hFaceEngine, h_->pFaceCheckParam->hFaceEngine);
    EXPECT_EQ(capture_fakes().detects[0].image.i32Width, W_);
    frame(5.0);
    EXPECT_EQ(capture_fakes().detects.size(), 1u);
}

TEST_F(SessionSelection, TwoSidedSweepFollowsTheTruth) {
    std::vector<double> truth;
    for (int i = 0; i <= 16; ++i) truth.push_back(5.0 * i);
    for (int i = 1; i <= 24; ++i) truth.push_back(80.0 - 5.0 * i);
    int32_t selectedFirst = 0, selectedSecond = 0, reportedFirst = -1;
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame f = frame(truth[i]);
        EXPECT_NEAR(-f.offset.x, truth[i], 4.0);
        EXPECT_LE(std::abs(f.offset.y), 2);
        if (reportedFirst == -1 && f.dir != -1) reportedFirst = f.dir;
        (h_->pLumidorParam->bSecondSide ? selectedSecond : selectedFirst) += f.select;
        // Away from the reversal, no guidance code is raised.
        if (truth[i] > 20.0 && i < 16) {
            EXPECT_EQ(f.res, 0);
        }
    }
    KVNELumidorParameter* L = h_->pLumidorParam;
    EXPECT_EQ(reportedFirst, 1);  // direction 0 is reported as 1
    EXPECT_EQ(L->i32FirstDirection, KVNE_DIR_X_POS);
    EXPECT_EQ(L->i32CurDirection, KVNE_DIR_X_NEG);
    EXPECT_EQ(L->bSecondSide, 1);
    EXPECT_EQ(L->stUnit2.bTargetDone, 1);
    // Every frame moves 5 px, a step of W/80 or more: once the direction is known, each frame that
    // moves along the sweep is selected.
    EXPECT_GE(selectedFirst, 10);
    EXPECT_GE(selectedSecond, 7);  // from the reversal near -5 to -40
}

}  // namespace
