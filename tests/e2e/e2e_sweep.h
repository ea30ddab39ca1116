// Helpers of the end-to-end sessions: preview frames rendered from the photo-sweep photograph, one
// capture session through the public calls, and the luma score of a panorama against the cylinder
// the photograph is wrapped on.
#ifndef ZVT_TESTS_E2E_E2E_SWEEP_H
#define ZVT_TESTS_E2E_E2E_SWEEP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/photo_sweep.h"
#include "support/test_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace e2e {


constexpr double kPi = 3.14159265358979323846;
// Under the emulator (32-bit), where every frame is rendered in double precision, longer steps
// between preview frames.
constexpr bool kSmall = sizeof(void*) == 4;
constexpr int32_t kW = 640, kH = 480;
constexpr double kStepDeg = kSmall ? 4.5 : 1.5;
// Along the height, 4.5 degree steps lose the alignment of the selected frames: 3 there.
constexpr double kHeightStepDeg = kSmall ? 3.0 : 1.5;
constexpr double kViewH = 60.0;

inline double focal() { return (kW / 2.0) / std::tan(kViewH / 2 * kPi / 180); }
inline float view_v() { return float(2 * std::atan((kH / 2.0) / focal()) * 180 / kPi); }

// resultLength 0: three frame widths.
inline QRBInitParam session_param(int32_t orientation = 0, int32_t resultLength = 0) {
    QRBInitParam p;
    std::memset(&p, 0, sizeof p);
    p.i32MemBlockSize = 0x7fffffff;  // the C heap
    p.i32SweepMode = LUMIDOR_MODE_ONE_SIDE_1;
    p.fViewAngleH = float(kViewH);
    p.fViewAngleV = view_v();
    p.u32SrcPixelFormat = QIMR_PAF_NV21;
    p.i32SrcWidth = kW;
    p.i32SrcHeight = kH;
    p.u32ThumbPixelFormat = QIMR_PAF_NV21;
    p.i32PreviewWidth = kW;
    p.i32PreviewHeight = kH;
    p.i32ResultLength = resultLength > 0 ? resultLength : kW * 3;
    p.i32ThumbHeight = 96;
    p.fAbnormalMargin = 0.2f;
    p.i32DeviceOrientation = orientation;
    return p;
}

struct Nv21 {
    std::vector<uint8_t> px;
    QimrImage img{};
    explicit Nv21(std::vector<uint8_t> pixels) : px(std::move(pixels)) {
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = kW;
        img.i32Height = kH;
        img.ppu8Plane[0] = px.data();
        img.ppu8Plane[1] = px.data() + size_t(kW) * kH;
        img.pi32Pitch[0] = img.pi32Pitch[1] = kW;
    }
};

inline zvt_test::SweepOptions sweep_options() {
    zvt_test::SweepOptions so;
    so.width = kW;
    so.height = kH;
    so.hfovDeg = kViewH;
    so.model = zvt_test::SceneModel::CylinderAboutY;
    return so;
}

inline const zvt_test::PhotoSweep& tall_scene() {
    static const zvt_test::PhotoSweep s([] {
        zvt_test::SweepOptions so = sweep_options();
        so.model = zvt_test::SceneModel::CylinderAboutX;
        return so;
    }());
    return s;
}

inline const zvt_test::PhotoSweep& scene() {
    static const zvt_test::PhotoSweep s(sweep_options());
    return s;
}

struct Session {
    zvt_test::LogCapture log;
    QRBHandle h = nullptr;
    int32_t lastCode = 0;
    int32_t frames = 0;
    explicit Session(int32_t orientation = 0, int32_t resultLength = 0)
        : Session(session_param(orientation, resultLength)) {}
    explicit Session(QRBInitParam p) {
        ZVTSensorFeed_Reset();
        ZVTSensorFeed_Configure(0, 1, 1);  // no sensor service: the flow alone
        init = QRB_Init(&p, &h);
    }
    ~Session() {
        if (h) {
            EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
        }
        ZVTSensorFeed_Reset();
    }
    int32_t process(Nv21* f, int32_t status, QimrImage** result = nullptr, int32_t* progress = nullptr) {
        QimrImage* thumb = nullptr;
        QimrRect rect{};
        QimrPoint off{}, offCap{};
        QRBProjectGuide guide{};
        int32_t capture = 0, direction = 0, prog = 0;
        QimrImage* res = nullptr;
        const int32_t code = QRB_Process(&h, f ? &f->img : nullptr, f ? &f->img : nullptr, status, &thumb, &rect,
                                         &off, &offCap, &guide, &capture, &res, &direction, &prog);
        ++frames;
        if (result) *result = res;
        if (progress) *progress = prog;
        return code;
    }
    bool logged(const char* text) const {
        for (const std::string& t : log.texts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    // Frames the capture engine handed to the stitch engine, from its log.
    int32_t handed() const {
        int32_t n = 0;
        for (const std::string& t : log.texts()) n += t.rfind("YRN_AddImage dx=", 0) == 0;
        return n;
    }
    int32_t init = -1;
};

// Luma PSNR of the panorama against the truth cylinder, best over integer offsets of the panorama
// on the truth grid; holes (luma 0 rows/columns) counted.
struct Score {
    double psnr = 0;
    int32_t ox = 0, oy = 0;
    int64_t holes = 0;
};

// Along the width the truth grid's column u is the cylinder angle u / F about the y axis from the
// first frame's left edge minus a margin, row v the ray's height; along the height (vertical) rows
// and columns swap roles on the cylinder about the x axis. `of` names another scene than the
// sweeps' own.
inline Score score(const QimrImage& r, double firstDeg, double lastDeg, bool vertical = false,
                   const zvt_test::PhotoSweep* of = nullptr) {
    const zvt_test::PhotoSweep& s = of ? *of : vertical ? tall_scene() : scene();
    const double F = s.focal();
    const int32_t margin = 48;
    const int32_t alongW = vertical ? kH : kW, acrossW = vertical ? kW : kH;
    const double a0 = firstDeg * kPi / 180 * F - alongW / 2.0 - margin;
    const int32_t along = int32_t((lastDeg - firstDeg) * kPi / 180 * F) + alongW + 2 * margin;
    const int32_t across = acrossW + 2 * margin;
    const int32_t tw = vertical ? across : along, th = vertical ? along : across;
    std::vector<double> truth(size_t(tw) * th);
    for (int32_t v = 0; v < th; ++v)
        for (int32_t u = 0; u < tw; ++u) {
            const double a = (a0 + (vertical ? v : u)) / F;
            const double c = (vertical ? u : v) - margin - (acrossW - 1) / 2.0;
            double d[3] = {F * std::sin(a), c, -F * std::cos(a)};
            if (vertical) d[0] = c, d[1] = F * std::sin(a);
            truth[size_t(v) * tw + u] = s.sample_ray(d, 0);
        }
    const auto mse = [&](int32_t ox, int32_t oy, int32_t step) {
        double sum = 0;
        int64_t n = 0;
        for (int32_t y = 0; y < r.i32Height; y += step)
            for (int32_t x = 0; x < r.i32Width; x += step) {
                const int32_t u = x + ox, v = y + oy;
                if (u < 0 || v < 0 || u >= tw || v >= th) return 1e18;
                const double e = r.ppu8Plane[0][ptrdiff_t(y) * r.pi32Pitch[0] + x] - truth[size_t(v) * tw + u];
                sum += e * e;
                ++n;
            }
        return sum / double(n);
    };
    Score best;
    double bestMse = 1e18;
    for (int32_t oy = 0; oy + r.i32Height <= th; oy += 2)
        for (int32_t ox = 0; ox + r.i32Width <= tw; ox += 2) {
            const double m = mse(ox, oy, 8);
            if (m < bestMse) bestMse = m, best.ox = ox, best.oy = oy;
        }
    const int32_t cx = best.ox, cy = best.oy;
    bestMse = 1e18;
    for (int32_t oy = cy - 2; oy <= cy + 2; ++oy)
        for (int32_t ox = cx - 2; ox <= cx + 2; ++ox) {
            const double m = mse(ox, oy, 1);
            if (m < bestMse) bestMse = m, best.ox = ox, best.oy = oy;
        }
    best.psnr = 10 * std::log10(255.0 * 255.0 / std::max(bestMse, 1e-9));
    for (int32_t y = 0; y < r.i32Height; ++y)
        for (int32_t x = 0; x < r.i32Width; ++x) best.holes += r.ppu8Plane[0][ptrdiff_t(y) * r.pi32Pitch[0] + x] == 0;
    return best;
}

}  // namespace e2e

#endif
