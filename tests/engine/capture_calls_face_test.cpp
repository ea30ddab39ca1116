// The face codes of the first preview frame with the real face engine: a session opened by QRB_Init
// (real face and stitch engines) is shown the fixture face photograph, zoomed and placed so that
// the detector's rectangle is well inside the frame, near its left border, or wider than 15/32 of
// it; QRB_Process reports 0, FACE_NEAR_BORDER or FACE_TOO_CLOSE on call 0 and no face code later.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/face_photos.h"
#include "support/log_capture.h"
#include "support/session_param.h"
#include "zvt_engine.h"

namespace {

constexpr int32_t kW = 320, kH = 180;  // preview = full frame = track image

// The capture engine's detector (scale 8) finds the fixture face turned a quarter counter-clockwise
// (face_engine_real_test.cpp); there it spans x 40..85, y 129..174 of the 256 x 256 picture.
constexpr int32_t kFaceLeft = 40, kFaceSize = 45;
constexpr float kFaceCentreY = 151.5f;

struct Nv21 {
    std::vector<uint8_t> px;
    QimrImage img{};
};

// The picture zoomed by k on mid grey, its face's left edge at x = faceLeft, centred in height.
Nv21 face_frame(const zvt_test::GreyPicture& pic, float k, int32_t faceLeft) {
    const float x0 = float(faceLeft) - float(kFaceLeft) * k, y0 = float(kH) / 2 - kFaceCentreY * k;
    Nv21 f;
    f.px.assign(size_t(kW) * kH * 3 / 2, 128);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const float fx = (float(x) - x0) / k, fy = (float(y) - y0) / k;
            if (fx < 0 || fy < 0 || fx >= float(pic.width) || fy >= float(pic.height)) continue;
            f.px[size_t(y) * kW + size_t(x)] = pic.px[size_t(fy) * size_t(pic.width) + size_t(fx)];
        }
    f.img.u32PixelFormat = QIMR_PAF_NV21;
    f.img.i32Width = kW;
    f.img.i32Height = kH;
    f.img.ppu8Plane[0] = f.px.data();
    f.img.ppu8Plane[1] = f.px.data() + size_t(kW) * kH;
    f.img.pi32Pitch[0] = f.img.pi32Pitch[1] = kW;
    return f;
}

struct FaceRect {
    int32_t l, r, t, b;
};

// The rectangles the face check logged.
std::vector<FaceRect> logged_faces(const zvt_test::LogCapture& log) {
    std::vector<FaceRect> out;
    for (const std::string& t : log.texts()) {
        FaceRect f{};
        if (std::sscanf(t.c_str(), "face rect[l r t b] [%d %d %d %d]", &f.l, &f.r, &f.t, &f.b) == 4) out.push_back(f);
    }
    return out;
}

size_t count_of(const zvt_test::LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const std::string& t : log.texts()) n += t == text;
    return n;
}

struct Case {
    const char* what;
    float zoom;
    int32_t faceLeft;
    int32_t code;
};

// Placements measured on this detector, each with neighbours 4 to 20 px either side giving the same
// code: a zoom of 1.5 gives a rectangle about 100 px wide, 2.0 about 130 px, 3.0 over 150 px (15/32
// of 320; 2.75 gives 148); the border band is 320/20 = 16 px.
const Case kCases[] = {
    {"WellPlaced", 1.5f, 40, 0},
    {"NearTheLeftBorder", 2.0f, 8, FACE_NEAR_BORDER},
    {"TooClose", 3.0f, 56, FACE_TOO_CLOSE},
};

class CaptureFaceCodes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);  // no sensor service
        pic_ = zvt_test::turn_picture(zvt_test::read_fixture_pgm("camera"), 1);
        ASSERT_EQ(pic_.width, 256);
    }
    void TearDown() override { ZVTSensorFeed_Reset(); }
    zvt_test::GreyPicture pic_;
};

TEST_P(CaptureFaceCodes, FirstFrameReportsWhereTheRealDetectorFindsTheFace) {
    const Case& c = GetParam();
    QRBInitParam p = zvt_test::session_param(kW, kH, kW, kH, 3 * kW);
    QRBHandle h = nullptr;
    zvt_test::LogCapture log;
    ASSERT_EQ(QRB_Init(&p, &h), MERR_NONE);
    ASSERT_NE(h->pFaceCheckParam, nullptr);
    ASSERT_NE(h->pFaceCheckParam->hFaceEngine, nullptr);
    std::vector<int32_t> codes;
    for (int32_t i = 0; i < 3; ++i) {
        // The head moves with the sweep; the face is measured on call 0 only.
        Nv21 f = face_frame(pic_, c.zoom, c.faceLeft + 4 * i);
        QimrImage reserved{};
        int32_t capture = 0, direction = 0, progress = 0;
        codes.push_back(QRB_Process(&h, &f.img, &reserved, LUMIDOR_STATUS_SELECT, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &capture, nullptr, &direction, &progress));
    }
    EXPECT_EQ(codes[0], c.code);
    for (size_t i = 1; i < codes.size(); ++i) {
        EXPECT_NE(codes[i], FACE_TOO_CLOSE) << i;
        EXPECT_NE(codes[i], FACE_NEAR_BORDER) << i;
    }
    // One detection, on call 0, and it found the face: a code 0 is not a missed face.
    EXPECT_EQ(count_of(log, "dbgKVNE_CheckFirstFace 1 \n"), 1u);
    const std::vector<FaceRect> faces = logged_faces(log);
    ASSERT_EQ(faces.size(), 1u);
    const FaceRect& r = faces[0];
    const int32_t centre = c.faceLeft + int32_t(float(kFaceSize) * c.zoom) / 2;
    EXPECT_LT(r.l, centre);
    EXPECT_GT(r.r, centre);
    if (c.code == 0) {
        EXPECT_LE(r.r - r.l, 15 * kW / 32);
        EXPECT_GE(r.l, kW / 20);
        EXPECT_LE(r.r, kW - kW / 20);
    } else if (c.code == FACE_NEAR_BORDER) {
        EXPECT_LE(r.r - r.l, 15 * kW / 32);
        EXPECT_LT(r.l, kW / 20);
    } else {
        EXPECT_GT(r.r - r.l, 15 * kW / 32);
    }
    EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
}

INSTANTIATE_TEST_SUITE_P(RealFaceEngine, CaptureFaceCodes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
