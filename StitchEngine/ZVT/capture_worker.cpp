// The worker thread: aligns and projects each queued capture while the sweep goes on, drops the
// alignment data of undone captures, and ends when the host requests the finish (it then handles
// what is still queued) or aborts.
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "StitchEngine/ZVT/stitch_stages.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTEngine";
constexpr int32_t kStateFinish = 16;
constexpr int32_t kStateDone = 17;
constexpr int32_t kStateAbort = 18;

// Aligns capture `processed`, projects it unless an alignment failed, and counts it handled.
// false once the worker error is stored.
bool handle_capture(DRML_Context* ctx) {
    if (ctx->i32WorkerError == MERR_NONE) {
        const int32_t k = ctx->i32Processed;
        int32_t res = YRN_SAMStitchAlignOneRun(ctx);
        if (res == MERR_NONE && ctx->i32AlignFailed == 0) {
            res = YRN_GAT_ProjectOneImg(ctx, k);
            if (res == MERR_NONE) ctx->i32ProjectedCount = k + 1;
        }
        if (res != MERR_NONE) {
            YRN_LOG_AT(kModule, "value [%d], count: %d", int(res), int(k));
            ctx->i32WorkerError = res;
            return false;
        }
    }
    ctx->i32Processed += 1;
    return true;
}

// Captures undone by the host go back off the worker's books, their alignment data with them.
void drop_undone(DRML_Context* ctx) {
    LockSynVariable(&ctx->lock);
    if (ctx->i32UndoCount > 0) {
        int32_t m = ctx->ai32UndoList[0];
        for (int32_t i = 1; i < ctx->i32UndoCount; ++i)
            if (ctx->ai32UndoList[i] < m) m = ctx->ai32UndoList[i];
        while (ctx->i32Processed > m) {
            const int32_t k = ctx->i32Processed - 1;
            YRN_GAT_RemoveMatchedFeatureList(ctx->pAlignmentStore, k);
            YRN_GAT_RemoveImageInfo(ctx->pAlignmentStore, k);
            zvt::stitch::release_capture_alignment(ctx, k);
            if (ctx->i32ProjectedCount > k) ctx->i32ProjectedCount = k;
            ctx->i32Processed = k;
        }
        ctx->i32UndoCount = 0;
    }
    UnLockSynVariable(&ctx->lock);
}

}  // namespace

extern "C" {

void* AddImageLoopThread(void* pArg) {
    auto* arg = static_cast<DRML_WorkerArg*>(pArg);
    DRML_Context* ctx = arg->pContext;
    bool finishing = ctx->i32State == kStateFinish;
    for (;;) {
        if (!finishing) {
            if (ctx->i32State == kStateAbort) break;
            ctx->i32WorkerLoops += 1;
            if (ctx->i32Processed >= ctx->i32Queued) {
                YRN_MEventWait(arg->pImageEvent, -1);
                if (ctx->i32State == kStateFinish) {
                    finishing = true;
                    continue;
                }
            }
            if (ctx->i32Processed < ctx->i32Queued && !handle_capture(ctx)) break;
            drop_undone(ctx);
            finishing = ctx->i32State == kStateFinish;
            continue;
        }
        // Finish requested: what is queued is still handled.
        if (ctx->i32Processed >= ctx->i32Queued || ctx->i32WorkerError != MERR_NONE) break;
        ctx->i32WorkerLoops += 1;
        if (!handle_capture(ctx)) break;
        drop_undone(ctx);
    }
    LockSynVariable(&ctx->lock);
    if (ctx->i32State != kStateAbort) {
        ctx->i32State = kStateDone;
        ctx->i32Count = ctx->i32Processed.load();
        ctx->i32WorkerFinished = 1;
        ctx->i32Queued = ctx->i32Processed.load();
    }
    UnLockSynVariable(&ctx->lock);
    YRN_MEventSignal(arg->pDoneEvent);
    return nullptr;
}

int32_t WaitForDestroyAddImageThread(DRML_Context* ctx) {
    if (!ctx) return MERR_NONE;
    ctx->i32State = kStateFinish;
    // The worker may be waiting for a frame: wake it to see the finish.
    if (ctx->pImageEvent) YRN_MEventSignal(ctx->pImageEvent);
    if (ctx->hWorkerThread == 0) return MERR_NONE;
    DRML_WorkerArg* arg = ctx->pWorkerArg;
    YRN_MEventWait(arg->pDoneEvent, -1);
    // The worker may still be inside the signal: the thread is joined before its events go.
    YRN_MThreadDestory(ctx->hWorkerThread);
    ctx->hWorkerThread = 0;
    YRN_MEventDestroy(arg->pDoneEvent);
    if (!zvt::stitch::work_pool_gone(ctx)) MMemFree_EX(ctx->pWorkPool, arg);
    ctx->pWorkerArg = nullptr;
    if (ctx->pImageEvent) YRN_MEventDestroy(ctx->pImageEvent);
    ctx->pImageEvent = nullptr;
    return MERR_NONE;
}

}  // extern "C"
