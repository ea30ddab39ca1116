// A sweep of frames rendered from a photograph and offered to one stitch engine through YRN_Init and
// YRN_AddImage, with offsets as the capture engine reports them but 3 % off and with 5 px of noise.
#ifndef ZVT_TESTS_STITCHENGINE_ZVT_ENGINE_SWEEP_H
#define ZVT_TESTS_STITCHENGINE_ZVT_ENGINE_SWEEP_H

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "StitchEngine/ZVT/alignment_fixture.h"
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "support/photo_sweep.h"
#include "zvt_stitch_engine.h"

namespace align_test {

using zvt_test::PhotoSweep;
using zvt_test::Pose;
using zvt_test::SceneModel;
using zvt_test::SweepOptions;

#if defined(__arm__)
// Under the emulator the frames are smaller.
constexpr int32_t kWidth = 640, kHeight = 480;
constexpr double kHfov = 50.0;
#else
constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr double kHfov = 54.8;
#endif

MTMMatrix3 to_matrix(const zvt_test::Rotation& r) {
    MTMMatrix3 m;
    std::memcpy(m.m, r.m, sizeof m.m);
    return m;
}

struct Sweep {
    // Frames of w x h (the platform's default size when 0) with the view angle hfov, and blockMiB of
    // engine memory.
    explicit Sweep(bool vert, int32_t w = 0, int32_t h = 0, double hfov = 0, uint32_t blockMiB = 160)
        : vert(vert), width(w ? w : kWidth), height(h ? h : kHeight), hfovDeg(hfov > 0 ? hfov : kHfov),
          block(size_t(blockMiB) << 17) {
        SweepOptions o;
        o.width = width;
        o.height = height;
        o.hfovDeg = hfovDeg;
        o.model = vert ? SceneModel::CylinderAboutX : SceneModel::CylinderAboutY;
        photo = std::make_unique<PhotoSweep>(o);
    }
    ~Sweep() { YRN_Unit(&engine); }

    bool vert;
    int32_t width, height;
    double hfovDeg;
    std::unique_ptr<PhotoSweep> photo;
    std::vector<uint64_t> block;
    YRN_Engine* engine = nullptr;
    std::vector<Pose> poses;
    std::vector<std::vector<uint8_t>> frames;
    uint32_t noiseSeed = 7;

    DRML_Context* ctx() const { return engine->pContext; }

    int32_t init(int32_t n) {
        return YRN_Init(&engine, block.data(), int32_t(block.size() * 8), vert ? 1 : 0, float(hfovDeg), 40.0f, width,
                        height, QIMR_PAF_NV21, 0, n);
    }

    // The capture engine's offset, 3 % long and with up to 5 px of noise.
    int32_t reported(int32_t v) {
        noiseSeed = noiseSeed * 1103515245u + 12345u;
        const int32_t noise = int32_t((noiseSeed >> 16) % 11) - 5;
        return int32_t(std::lround(v * 1.03)) + noise;
    }

    int32_t offer(const Pose& p, const std::vector<uint8_t>* content = nullptr) {
        poses.push_back(p);
        frames.push_back(content ? *content : photo->render_nv21(p.rotation()));
        std::vector<uint8_t>& f = frames.back();
        QimrImage img{};
        img.u32PixelFormat = QIMR_PAF_NV21;
        img.i32Width = width;
        img.i32Height = height;
        img.ppu8Plane[0] = f.data();
        img.ppu8Plane[1] = f.data() + size_t(width) * height;
        img.pi32Pitch[0] = img.pi32Pitch[1] = width;
        const zvt_test::CaptureOffset o = photo->offset(poses.front(), p);
        const int32_t dx = poses.size() == 1 ? 0 : reported(o.dx), dy = poses.size() == 1 ? 0 : reported(o.dy);
        return YRN_AddImage(engine, &img, dx, dy);
    }

    // Waits until the worker has handled every queued capture.
    bool drained() const {
        for (int i = 0; i < 6000; ++i) {
            if (ctx()->i32Processed >= ctx()->i32Queued || ctx()->i32WorkerError != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    MTMMatrix3 truth(int32_t k) const {
        return to_matrix(zvt_test::relative_rotation(poses.front().rotation(), poses[k].rotation()));
    }
};

}  // namespace align_test

#endif
