// The stitch engine's own records: the handle behind the public calls, its parameter block, the
// face-engine wrapper, and the helpers the engine files share.
#ifndef ZVT_STITCHENGINE_ZVT_STITCH_ENGINE_INTERNAL_H
#define ZVT_STITCHENGINE_ZVT_STITCH_ENGINE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/drml_context.h"
#include "zvt_platform.h"
#include "zvt_stitch_engine.h"


// Handed from YRN_Init to DRML_Initial.
struct YRN_EngineParams {
    PoolHeader* pEnginePool;
    uint32_t u32PixelFormat;
    int32_t i32Width;
    int32_t i32Height;
    int32_t i32SecondWidth;
    int32_t i32SecondHeight;
    int32_t i32SurfaceCode;  // 2
    int32_t bOneSided;
};

struct YRN_Engine {
    DRML_Context* pContext;
    YRN_EngineParams params;
    PSMTargetState targetState;
    QimrImage** ppImageSlots;  // nMaxImageCount frame copies
    int32_t i32ImageCount;
    QimrImage* pResult;
    int32_t i32Circumference;
    int32_t i32LengthOut;
    QimrRect rcRectangleOut;
    int32_t i32ResultBytes;
    YRN_ProgressCallback fnProgress;
    void* pUserData;
    int32_t bVert;
    float fViewAngleH;
    float fViewAngleV;
    void* pBuffer;
    int32_t i32BufferSize;
    PoolHeader* pEnginePool;
    int32_t i32FirstDeviationLimit;   // 120
    int32_t i32SecondDeviationLimit;  // 100
    int32_t nMaxImageCount;
    int32_t i32StopFlag;
    int32_t bStitched;  // the copies are gone: no more frames, no second stitch
};

// The handle record is 888 bytes on the 32-bit target; its allocation keeps that size.
constexpr uint32_t kEngineRecordBytes = sizeof(YRN_Engine) > 888 ? uint32_t(sizeof(YRN_Engine)) : 888u;

struct FaceEngineWrapper {
    MMemMgr hPrivate;
    void* hEngine;  // HVX_EngineHandle or FotHandle
    PoolHeader* pParent;
    SynVariable lock;
};

constexpr uint32_t kFaceDetectorBlockBytes = 7391248u;
constexpr uint32_t kFaceDetectorAreaBytes = 7340032u;
constexpr uint32_t kOutlineTrackerBlockBytes = 3196944u;
constexpr uint32_t kOutlineTrackerAreaBytes = 3145728u;
constexpr uint32_t kWorkBlockExtraBytes = 1048576u;
constexpr int64_t kTrackerInEnginePoolBelow = 10485760;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DRML_WorkerArg) == 12, "worker argument of the 32-bit target");
static_assert(sizeof(YRN_Engine) <= 888, "handle record of the 32-bit target");
#endif
#if defined(__ANDROID__) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FaceEngineWrapper) == 16, "wrapper header of the target");
#endif

namespace zvt::stitch {

// Records holding doubles come 8-aligned from the pool (pool_aligned.h).
using zvt::pool_alloc_aligned;
using zvt::pool_free_aligned;

template <typename T>
T* pool_new_zeroed(PoolHeader* pool, size_t n = 1) {
    if (n == 0 || n > (size_t(UINT32_MAX) - 64) / sizeof(T)) return nullptr;
    void* p = pool_alloc_aligned(pool, sizeof(T) * n);
    if (!p) return nullptr;
    T* t = static_cast<T*>(p);
    for (size_t i = 0; i < n; ++i) new (t + i) T{};
    return t;
}

// Drops what aligning and projecting capture k left: its pyramid and face result (work pool) and
// its projected block (engine pool).
void release_capture_alignment(DRML_Context* ctx, int32_t k);
// The work pool once it is destroyed (after the stitch) takes no releases.
inline bool work_pool_gone(const DRML_Context* ctx) { return ctx->pWorkBlock && !ctx->pWorkPool; }

// Writes the frame's dump files (folder, info file, NV21/NV12 planes).
void dump_frame(const QimrImage* frame, int32_t offsetX, int32_t offsetY, float angleH, float angleV);
// The session's time stamp and dump counter, set by each YRN_Init.
void start_dump_session();

}  // namespace zvt::stitch

extern "C" {
// Frees capture k's copy (pixels and descriptor, engine pool) and clears image k and the engine's
// slot that held it.
void DRML_ReleaseCaptureImage(DRML_Context* ctx, int32_t k);
}

#endif
