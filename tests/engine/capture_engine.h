// A capture engine opened with the set-up functions (engine record, sweep state, track part, stitch
// part and a face-check part whose detector handle only the scripted detector accepts), over the C
// heap; released in the destructor.
#ifndef ZVT_TESTS_ENGINE_CAPTURE_ENGINE_H
#define ZVT_TESTS_ENGINE_CAPTURE_ENGINE_H

#include <gtest/gtest.h>

#include <cstring>

#include "zvt_engine.h"
#include "zvt_image.h"

namespace zvt_test {

// Builds an engine record and its parts straight from the library's set-up functions, so a test
// can drive single parts without opening a session. The configuration first fills the init record
// for the engine, then a module record from which the sweep, track and stitch parts are made. That
// order matters, because the device mode and the thumbnail scale are read back from the engine
// once it is set up. The parts hang from the engine record, so the destructor releases them first
// and the engine last.
struct CaptureEngineConfig {
    int32_t trackW = 320, trackH = 180;
    uint32_t modeFlags = KVNE_MODE_TWO_SIDES;
    int32_t orientation = 0;  // 0: landscape sweep, 90: portrait
    uint32_t format = QIMR_PAF_NV21;
    float margin = 0.2f;
    int32_t captureCount = 5;
    bool pool = true;  // keep the engine's task pool
};

class CaptureEngine {
public:
    explicit CaptureEngine(const CaptureEngineConfig& c = CaptureEngineConfig{}) : cfg(c) {
        e = static_cast<KVNEEngine*>(MMemAlloc(nullptr, sizeof(KVNEEngine)));
        std::memset(e, 0, sizeof *e);
        QRBInitParam p;
        std::memset(&p, 0, sizeof p);
        p.i32SweepMode = int32_t(c.modeFlags);
        p.u32SrcPixelFormat = c.format;
        // The source is four times the track size in both directions: the default 320 x 180 gives
        // 1280 x 720.
        p.i32SrcWidth = c.trackW * 4;
        p.i32SrcHeight = c.trackH * 4;
        p.u32ThumbPixelFormat = QIMR_PAF_NV21;
        p.i32PreviewWidth = c.trackW;
        p.i32PreviewHeight = c.trackH;
        // Three source frames along the sweep: 320 * 4 * 3 = 3840 in landscape, 180 * 4 * 3 = 2160
        // in portrait.
        p.i32ResultLength = (c.orientation == 0 ? c.trackW : c.trackH) * 4 * 3;
        p.i32ThumbHeight = 90;
        p.fAbnormalMargin = c.margin;
        p.i32DeviceOrientation = c.orientation;
        EXPECT_EQ(KVNE_InitialEngine(e, &p, nullptr), MERR_NONE);
        if (!c.pool && e->pParallelEngine) {
            // The pool is shut down before its pointer is cleared, so KVNE_ReleaseEngine later
            // finds none on the record.
            mcvParallelUninit(e->pParallelEngine);
            e->pParallelEngine = nullptr;
        }
        KVNEModuleParam m;
        std::memset(&m, 0, sizeof m);
        m.i32DeviceMode = e->i32DeviceMode;
        m.u32ModeFlags = c.modeFlags;
        m.i32MaxTrackArea = 82944;
        m.i32FixedDirection = KVNE_DIR_UNKNOWN;
        // Which axis a one-sided sweep follows depends on the orientation, and the sign flips with
        // it: side 0 is negative x in landscape but positive y in portrait.
        if (c.modeFlags & KVNE_MODE_ONE_SIDE_0) m.i32FixedDirection = c.orientation == 0 ? KVNE_DIR_X_NEG : KVNE_DIR_Y_POS;
        if (c.modeFlags & KVNE_MODE_ONE_SIDE_1) m.i32FixedDirection = c.orientation == 0 ? KVNE_DIR_X_POS : KVNE_DIR_Y_NEG;
        m.u32SrcPixelFormat = c.format;
        m.i32TrackWidth = c.trackW;
        m.i32TrackHeight = c.trackH;
        m.fThumbScale = e->fThumbScale;
        e->pLumidorParam = zeroed<KVNELumidorParameter>();
        EXPECT_EQ(KVNE_InitialLumidorParameter(e->pLumidorParam, &m, c.captureCount, 40, 40, nullptr), MERR_NONE);
        e->pTrackParam = zeroed<KVNETrackParameter>();
        EXPECT_EQ(KVNE_InitialTrackParameter(e->pTrackParam, &m), MERR_NONE);
        e->pStitchParam = zeroed<KVNEStitchParameter>();
        EXPECT_EQ(KVNE_InitialStitchParameter(e->pStitchParam, &m), MERR_NONE);
        e->pFaceCheckParam = zeroed<KVNEFaceCheckParameter>();
        // No face engine is opened here. The handle is just the address of a member, which is why
        // the destructor frees this record with plain MMemFree.
        e->pFaceCheckParam->hFaceEngine = reinterpret_cast<HVX_EngineHandle>(&faceEngineToken_);
    }
    ~CaptureEngine() {
        KVNE_ReleaseTrackParameter(&e->pTrackParam);
        KVNE_ReleaseLumidorParameter(&e->pLumidorParam);
        KVNE_ReleaseStitchParameter(&e->pStitchParam);
        MMemFree(nullptr, e->pFaceCheckParam);
        KVNE_ReleaseEngine(&e);
    }
    // A copy would release the same engine a second time, and its face handle would still point
    // into the first object.
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    KVNELumidorParameter* L() const { return e->pLumidorParam; }
    KVNETrackParameter* T() const { return e->pTrackParam; }

    CaptureEngineConfig cfg;
    KVNEEngine* e = nullptr;

private:
    template <typename P>
    static P* zeroed() {
        auto* p = static_cast<P*>(MMemAlloc(nullptr, sizeof(P)));
        std::memset(p, 0, sizeof(P));
        return p;
    }
    int32_t faceEngineToken_ = 0;
};

}  // namespace zvt_test

#endif
