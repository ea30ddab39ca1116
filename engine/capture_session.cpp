// Opening and closing the capture session. One session per process: the engine of the open session
// is remembered here, so that a second QRB_Init is refused and QRB_Uninit releases only that one.
#include <cstring>

#include "engine/session_plan.h"
#include "platform/zvt_log.h"
#include "zvt_engine.h"
#include "zvt_image.h"
#include "zvt_stitch_engine.h"

// Statically initialised and never destroyed: a lock that is re-initialised or destroyed while
// another thread holds or waits on it is undefined.
ZVT_API_VAR SynVariable synQRBVariable = PTHREAD_MUTEX_INITIALIZER;
ZVT_API_VAR uint8_t* pu8NimbrelBuffer = nullptr;

namespace {

using zvt::engine::CapturePlan;
using zvt::engine::CapturePlanInput;
using zvt::engine::TrackSize;

// View angles used when the host gives none.
constexpr float kDefaultViewAngleH = 54.8f;
constexpr float kDefaultViewAngleV = 30.6f;

// The open session's engine and its stitch-engine block (the block the session allocated itself:
// the exported pointer may have been changed by the host).
KVNEEngine* g_session = nullptr;
uint8_t* g_sessionBlock = nullptr;

unsigned hex(const void* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// Everything a session made, in reverse: stitch engine, its block, the parts, the engine.
void release_session(KVNEEngine** pe, uint8_t** pBlock) {
    KVNEEngine* e = *pe;
    if (!e) return;
    if (e->hStitchEngine) YRN_Unit(&e->hStitchEngine);
    if (*pBlock) MMemFree(e->hEngineBuffer, *pBlock);
    *pBlock = nullptr;
    pu8NimbrelBuffer = nullptr;
    // The preview copy handed out when no frame reached the stitch engine is the session's own.
    if (e->bOwnResultImage && e->pFullResultImage) MPL_ReleaseMatrix(&e->pFullResultImage, e->hEngineBuffer);
    e->pFullResultImage = nullptr;
    e->bOwnResultImage = 0;
    KVNE_Release(&e->pLumidorParam, &e->pTrackParam, &e->pStitchParam, &e->pFaceCheckParam);
    KVNE_ReleaseEngine(pe);
}

int32_t open_session(const QRBInitParam* pParam, QRBHandle* phEngine, uint32_t t[4]) {
    if (!pParam || !phEngine) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    if (pParam->i32SrcWidth < 1 || pParam->i32SrcHeight < 1 || pParam->i32ThumbHeight < 1) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    if (!KVNE_CanHandOverFormat(pParam->u32SrcPixelFormat)) {
        // Frames the hand-over cannot make NV21 could never reach the stitch engine.
        ZVT_LOGE("Protect color format error.\n");
        return MERR_UNSUPPORTED_FORMAT;
    }
    if (g_session) {
        ZVT_LOGE("A capture session is open: QRB_Uninit first.\n");
        return MERR_INVALID_PARAM;
    }
    QRBVersion version;
    int32_t res = QRB_GetVersionInfo(&version);
    if (res != MERR_NONE) {
        ZVT_LOGE("Can't get version info !\n");
        return res;
    }
    ZVT_LOGE("Version number is %d.%d.%d.%d", version.i32Codebase, version.i32Major, version.i32Minor,
             version.i32Build);
    ZVT_LOGE("Thumbnail height %d, device orientation %d, view angle %.3f %.3f. \n", pParam->i32ThumbHeight,
             pParam->i32DeviceOrientation, double(pParam->fViewAngleH), double(pParam->fViewAngleV));

    // Plan on a private copy: mode flags in the sweep mode, the track size in the preview size.
    QRBInitParam copy = *pParam;
    copy.i32SweepMode = int32_t(zvt::engine::mode_flags_of(pParam->i32SweepMode));
    TrackSize ts;
    if (!zvt::engine::plan_track_size(pParam->i32PreviewWidth, pParam->i32PreviewHeight, &ts)) {
        ZVT_LOGE("The value should be true.\n");
        return MERR_INVALID_PARAM;
    }
    copy.i32PreviewWidth = ts.width;
    copy.i32PreviewHeight = ts.height;
    CapturePlanInput in{};
    in.srcWidth = pParam->i32SrcWidth;
    in.srcHeight = pParam->i32SrcHeight;
    in.resultLength = pParam->i32ResultLength;
    in.thumbHeight = pParam->i32ThumbHeight;
    in.trackWidth = ts.width;
    in.trackHeight = ts.height;
    in.orientation = pParam->i32DeviceOrientation;
    in.srcPixelFormat = pParam->u32SrcPixelFormat;
    in.memBlockSize = pParam->i32MemBlockSize;
    CapturePlan plan;
    res = zvt::engine::plan_capture(in, &plan);
    if (res != MERR_NONE) return res;

    uint8_t* const block = pParam->pu8MemBlock;
    MMemMgr mgr = nullptr;
    if (block) {
        // The plan fits, so these offsets and sizes lie inside the host's block and the i32 range.
        const int64_t start = plan.sum() + 0x400;
        const int64_t size = int64_t(pParam->i32MemBlockSize) - 0x600 - plan.sum();
        mgr = MMemMgrCreate(block + start, uint32_t(size));
        ZVT_LOGE("MMemMgrCreate engine buffer from 0x%x at 0x%x, size=%d. \n", hex(block), hex(block + start),
                 int32_t(size));
        if (!mgr) {
            ZVT_LOGE("dbgMgrCreate hEngineBuffer memory error.\n");
            return MERR_NO_MEMORY;
        }
    } else {
        ZVT_LOGE("dbgQRB_Init hEngineBuffer use dynamic memory. \n");
    }
    KVNEEngine* engine = static_cast<KVNEEngine*>(MMemAlloc(mgr, sizeof(KVNEEngine)));
    if (!engine) {
        ZVT_LOGE("Alloc memory error. \n");
        if (mgr) MMemMgrDestroy(mgr);
        return MERR_NO_MEMORY;
    }
    std::memset(engine, 0, sizeof *engine);
    engine->hEngineBuffer = mgr;
    uint8_t* stitchBlock = nullptr;
    res = KVNE_InitialEngine(engine, &copy, mgr);
    t[0] = gettime();
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgInitialEngine return error !\n");
        release_session(&engine, &stitchBlock);
        return res;
    }

    KVNEModuleParam m;
    std::memset(&m, 0, sizeof m);
    m.i32DeviceMode = engine->i32DeviceMode;
    m.u32ModeFlags = engine->u32ModeFlags;
    if (block) {
        const int64_t Ls = plan.lumidorSize, Ts = plan.trackSize, Ss = plan.stitchSliceSize;
        m.pu8LumidorBuffer = block;
        m.i32LumidorBufferSize = int32_t(Ls);
        m.pu8TrackBuffer = block + Ls + 0x100;
        m.i32TrackBufferSize = int32_t(Ts);
        m.pu8StitchBuffer = block + Ls + Ts + 0x200;
        m.i32StitchBufferSize = int32_t(Ss);
        m.pu8FaceBuffer = block + Ls + Ts + Ss + 0x300;
        m.i32FaceBufferSize = int32_t(plan.faceSize);
    } else {
        ZVT_LOGE("dbgQRB_Init KVNEModuleParam use dynamic memory. \n");
    }
    m.i32MaxTrackArea = zvt::engine::kMaxTrackArea;
    const bool portrait = engine->i32DeviceMode == LUMIDOR_PORTRAIT;
    if (m.u32ModeFlags & KVNE_MODE_ONE_SIDE_1) {
        m.i32FixedDirection = portrait ? KVNE_DIR_Y_NEG : KVNE_DIR_X_POS;
    } else if (m.u32ModeFlags & KVNE_MODE_ONE_SIDE_0) {
        m.i32FixedDirection = portrait ? KVNE_DIR_Y_POS : KVNE_DIR_X_NEG;
    } else {
        m.i32FixedDirection = KVNE_DIR_UNKNOWN;
    }
    m.u32SrcPixelFormat = pParam->u32SrcPixelFormat;
    m.i32TrackWidth = ts.width;
    m.i32TrackHeight = ts.height;
    m.fThumbScale = engine->fThumbScale;
    m.i32SensorOrientation = 0;
    res = KVNE_InitialModule(&m, plan.captureCount, plan.stepX, plan.stepY, &engine->pLumidorParam,
                             &engine->pTrackParam, &engine->pStitchParam, &engine->pFaceCheckParam);
    t[1] = gettime();
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgKVNE_Initial in dbgKVNE_InitialEngine return error !\n");
        release_session(&engine, &stitchBlock);
        return res;
    }

    g_bDumpImage = 0;
    zvt::engine::read_threshold_file();
    t[2] = gettime();

    // The session's own block, whatever an earlier session left in the exported pointer.
    if (!block) {
        ZVT_LOGE("dbgQRB_Init pu8NimbrelBuffer use dynamic memory. \n");
    } else {
        stitchBlock = static_cast<uint8_t*>(MMemAlloc(mgr, uint32_t(plan.stitchBlockSize)));
        if (!stitchBlock) {
            ZVT_LOGE("Alloc memory error. \n");
            release_session(&engine, &stitchBlock);
            return MERR_NO_MEMORY;
        }
    }
    pu8NimbrelBuffer = stitchBlock;
    float angleH = pParam->fViewAngleH, angleV = pParam->fViewAngleV;
    if (angleH == 0.0f || angleV == 0.0f) {
        angleH = kDefaultViewAngleH;
        angleV = kDefaultViewAngleV;
    }
    const int32_t bVert = portrait ? 1 : 0;
    const int32_t bOneSided = (engine->u32ModeFlags & KVNE_MODE_TWO_SIDES) ? 0 : 1;
    ZVT_LOGE("YRN_Init buffer[0x%x], size[%d], bVert[%d], view angle[%.3f %.3f], image size[%d %d], %s, capture "
             "count[%d]. \n",
             hex(stitchBlock), int32_t(plan.stitchBlockSize), bVert, double(angleH), double(angleV),
             pParam->i32SrcWidth, pParam->i32SrcHeight, bOneSided ? "true" : "false", plan.captureCount);
    res = YRN_Init(&engine->hStitchEngine, stitchBlock, int32_t(plan.stitchBlockSize), bVert, angleH, angleV,
                   pParam->i32SrcWidth, pParam->i32SrcHeight, QIMR_PAF_NV21, bOneSided, plan.captureCount);
    t[3] = gettime();
    if (res != MERR_NONE) {
        ZVT_LOGE("dbgYRN_Init return error !\n");
        release_session(&engine, &stitchBlock);
        return res;
    }
    g_session = engine;
    g_sessionBlock = stitchBlock;
    *phEngine = engine;
    return MERR_NONE;
}

}  // namespace

extern "C" {

ZVT_API int32_t QRB_Init(const QRBInitParam* pParam, QRBHandle* phEngine) {
    LockSynVariable(&synQRBVariable);
    const uint32_t start = gettime();
    uint32_t t[4] = {start, start, start, start};
    const int32_t res = open_session(pParam, phEngine, t);
    for (uint32_t& v : t) v = v < start ? start : v;
    ZVT_LOGE("dbgQRB_Init performance [%d %d %d %d]  return %d !\n", int32_t(t[0] - start), int32_t(t[1] - t[0]),
             int32_t(t[2] - t[1]), int32_t(t[3] - t[2]), res);
    UnLockSynVariable(&synQRBVariable);
    return res;
}

ZVT_API int32_t QRB_Uninit(QRBHandle* phEngine) {
    LockSynVariable(&synQRBVariable);
    int32_t res = MERR_NONE;
    if (!phEngine) {
        ZVT_LOGE("The value should not be null.\n");
        res = MERR_INVALID_PARAM;
    } else if (!*phEngine) {
        ZVT_LOGE("The value should not be null.\n");
        ZVT_LOGE("dbgQRB_Uninit phEngine = 0x%x \n ", hex(*phEngine));
        res = MERR_INVALID_PARAM;
    } else if (*phEngine != g_session) {
        // Not the open session's engine: releasing it would free memory the session does not own.
        ZVT_LOGE("Protect handle error.");
        res = MERR_INVALID_PARAM;
    } else {
        release_session(phEngine, &g_sessionBlock);
        g_session = nullptr;
        ZVT_LOGE("dbgQRB_Uninit phEngine = 0x%x \n ", hex(*phEngine));
    }
    UnLockSynVariable(&synQRBVariable);
    ZVT_LOGE("dbgQRB_Uninit finish !\n");
    return res;
}

// The second family: the same entries.
ZVT_API int32_t JQV_Init(const QRBInitParam* pParam, QRBHandle* phEngine) __attribute__((alias("QRB_Init")));
ZVT_API int32_t JQV_Uninit(QRBHandle* phEngine) __attribute__((alias("QRB_Uninit")));

}  // extern "C"
