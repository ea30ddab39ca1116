// Shared by the hand-over tests: a recording YRN_AddImage (linked in front of the library's through
// --wrap, see cmake/ZvtTests.cmake), an engine with hand-made parts, and a scene to sweep over.
// Include it from one source file per test program: it defines the wrapped function.
#ifndef ZVT_TESTS_ENGINE_HANDOVER_FIXTURE_H
#define ZVT_TESTS_ENGINE_HANDOVER_FIXTURE_H

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_images.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_stitch_engine.h"

namespace {

struct HandedFrame {
    YRN_Engine* engine;
    uint32_t format;
    int32_t width, height;
    int32_t pitch0, pitch1;
    int32_t dx, dy;
    std::vector<uint8_t> luma, chroma;  // packed rows
};

std::vector<HandedFrame> g_handed;

}  // namespace

// Records what it is handed; copies the planes of the frames it knows how to read.
extern "C" int32_t __wrap_YRN_AddImage(YRN_Engine* hEngine, QimrImage* pFrame, int32_t dx, int32_t dy) {
    HandedFrame h{hEngine, pFrame->u32PixelFormat, pFrame->i32Width, pFrame->i32Height,
                  pFrame->pi32Pitch[0], pFrame->pi32Pitch[1], dx, dy, {}, {}};
    if (pFrame->u32PixelFormat == QIMR_PAF_NV21 || pFrame->u32PixelFormat == QIMR_PAF_NV12) {
        for (int32_t y = 0; y < pFrame->i32Height; ++y) {
            const uint8_t* r = pFrame->ppu8Plane[0] + ptrdiff_t(y) * pFrame->pi32Pitch[0];
            h.luma.insert(h.luma.end(), r, r + pFrame->i32Width);
        }
        for (int32_t y = 0; y < pFrame->i32Height / 2; ++y) {
            const uint8_t* r = pFrame->ppu8Plane[1] + ptrdiff_t(y) * pFrame->pi32Pitch[1];
            h.chroma.insert(h.chroma.end(), r, r + pFrame->i32Width);
        }
    }
    g_handed.push_back(std::move(h));
    return 0;
}

namespace {

using zvt_test::OwnedImage;

constexpr int32_t kTW = 320, kTH = 180;   // track size
constexpr int32_t kFW = 640, kFH = 360;   // full frames
YRN_Engine* const kStitch = reinterpret_cast<YRN_Engine*>(0x5a5a0);

// An engine with hand-made parts: no gyroscope thread, no face engine, no stitch engine behind the
// handle (the recording YRN_AddImage takes its place).
struct Session {
    KVNEEngine e{};
    KVNELumidorParameter* lp;
    KVNETrackParameter tp{};
    KVNEStitchParameter* sp;

    explicit Session(uint32_t flags, int32_t mode = LUMIDOR_LANSCAPE, int32_t count = 7, int32_t stepThumb = 20) {
        g_handed.clear();
        KVNEModuleParam m{};
        m.i32DeviceMode = mode;
        m.u32ModeFlags = flags;
        m.i32FixedDirection = -1;
        m.u32SrcPixelFormat = QIMR_PAF_NV21;
        m.i32TrackWidth = kTW;
        m.i32TrackHeight = kTH;
        m.fThumbScale = 0.5f;
        lp = static_cast<KVNELumidorParameter*>(MMemAlloc(nullptr, sizeof(KVNELumidorParameter)));
        std::memset(lp, 0, sizeof *lp);
        EXPECT_EQ(KVNE_InitialLumidorParameter(lp, &m, count, stepThumb, stepThumb, nullptr), MERR_NONE);
        sp = static_cast<KVNEStitchParameter*>(MMemAlloc(nullptr, sizeof(KVNEStitchParameter)));
        std::memset(sp, 0, sizeof *sp);
        EXPECT_EQ(KVNE_InitialStitchParameter(sp, &m), MERR_NONE);
        e.hStitchEngine = kStitch;
        e.pLumidorParam = lp;
        e.pTrackParam = &tp;
        e.pStitchParam = sp;
        e.bCaptureLive = e.bPreviewLive = 1;
        e.i32DeviceMode = mode;
        e.u32ModeFlags = flags;
        e.fFullScale = 2.0f;
        e.i32SrcWidth = kFW;
        e.i32SrcHeight = kFH;
        e.u32SrcPixelFormat = QIMR_PAF_NV21;
        MPL_InitializeMatrix(&e.TrackSizeResultImage, QIMR_PAF_NV21, 800, kTH, 800, nullptr, 0, 1, nullptr);
    }
    ~Session() {
        KVNE_ReleaseLumidorParameter(&lp);
        KVNE_ReleaseStitchParameter(&sp);
        gFlipType = LUMIDOR_FLIP_NONE;
    }
    int32_t add(QimrImage* track, QimrImage* full, int32_t* progress = nullptr) {
        int32_t p = 0;
        QimrRect crop = {0, 0, kTW, kTH};
        return KVNE_AddImage(&e, track, full, &crop, &e.TrackSizeResultImage, progress ? progress : &p);
    }
};

// A smooth, non-periodic grey scene (value noise over a seeded grid).
std::vector<uint8_t> noise_scene(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> grid = zvt_test::random_bytes(size_t(w / 8 + 2) * (h / 8 + 2), seed);
    const int32_t gw = w / 8 + 2;
    std::vector<uint8_t> out(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t ix = x / 8, iy = y / 8, ax = x % 8, ay = y % 8;
            const int32_t a = grid[size_t(iy) * gw + ix], b = grid[size_t(iy) * gw + ix + 1];
            const int32_t c = grid[size_t(iy + 1) * gw + ix], d = grid[size_t(iy + 1) * gw + ix + 1];
            out[size_t(y) * w + x] = uint8_t(((a * (8 - ax) + b * ax) * (8 - ay) + (c * (8 - ax) + d * ax) * ay) / 64);
        }
    return out;
}

// A one-sided left-to-right sweep over crops of one scene, `step` track pixels per frame, as frame
// selection would present it: the unit starts on the first frame, every frame is selected.
struct SweepResult {
    std::vector<int32_t> progress;
};

inline SweepResult run_one_sided_sweep(Session& s, const std::vector<uint8_t>& scene, int32_t length, int32_t step,
                                       int32_t frames, McvParallelEngine* pool) {
    SweepResult r;
    MPL_InitializeMatrix(&s.e.TrackSizeResultImage, QIMR_PAF_NV21, length, kTH, length, nullptr, 0, 1, nullptr);
    s.e.pParallelEngine = pool;
    s.lp->i32CurDirection = s.lp->i32FirstDirection = KVNE_DIR_X_POS;
    s.sp->i32Direction = KVNE_DIR_X_POS;
    s.lp->bStartUnit = 1;
    OwnedImage full = zvt_test::random_nv21(kFW, kFH, kFW, 2);
    for (int32_t k = 0; k < frames; ++k) {
        OwnedImage track;
        track.buf.assign(size_t(kTW) * kTH * 3 / 2, 128);
        for (int32_t y = 0; y < kTH; ++y)
            std::memcpy(&track.buf[size_t(y) * kTW], &scene[size_t(y) * length + step * k], kTW);
        track.img = zvt_test::wrap_plane(QIMR_PAF_NV21, kTW, kTH, kTW, track.buf.data());
        track.img.ppu8Plane[1] = track.buf.data() + size_t(kTW) * kTH;
        track.img.pi32Pitch[1] = kTW;
        s.tp.ptTotalOffset = {step * k, 0};
        s.tp.ptSelectOffset = {k == 0 ? 0 : step, 0};
        int32_t progress = 0;
        EXPECT_EQ(s.add(&track.img, &full.img, &progress), MERR_NONE);
        r.progress.push_back(progress);
    }
    s.e.pParallelEngine = nullptr;
    return r;
}

}  // namespace

#endif
