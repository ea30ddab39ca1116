// Exported task entry and task-pool wrappers; the engine itself starts none of them.
#include "StitchEngine/ZVT/stitch_engine_internal.h"
#include "StitchEngine/ZVT/stitch_stages.h"

// Wraps a task pool in one block: this head first, then the memory area that the pool's own
// manager divides up. Init creates manager and engine in that order, the task calls pass through
// to the engine, and Uninit undoes it all in reverse.
struct ZVT_McvParallel {
    PoolHeader* pPool;
    MMemMgr hMemMgr;
    ZVT_McvParallel* pSelf;
    McvParallelEngine* pEngine;
};

namespace {
constexpr uint32_t kTaskPoolAreaBytes = 1099776u;
// Rounded up to a multiple of 8 so the area behind the head starts at an 8-byte offset; four
// 4-byte pointers give 16.
constexpr uint32_t kHeadBytes = uint32_t(sizeof(ZVT_McvParallel) + 7) & ~7u;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kHeadBytes + kTaskPoolAreaBytes == 1099792u, "task-pool block of the 32-bit target");
#endif
}  // namespace

extern "C" {

void ProjectOneImg_Thread_RUN(void* pJob) {
    auto* job = static_cast<ProjectOneImgJob*>(pJob);
    if (!job) return;
    job->i32Result = YRN_GAT_ProjectOneImg(job->pContext, job->i32Index);
}

ZVT_McvParallel* ZVT_mcvParallelInit(PoolHeader* pool, int32_t n) {
    auto* block = static_cast<uint8_t*>(MMemAlloc_EX(pool, kHeadBytes + kTaskPoolAreaBytes));
    if (!block) return nullptr;
    auto* h = new (block) ZVT_McvParallel{pool, nullptr, nullptr, nullptr};
    h->pSelf = h;
    h->hMemMgr = MMemMgrCreate_ORG(block + kHeadBytes, kTaskPoolAreaBytes);
    if (h->hMemMgr) h->pEngine = mcvParallelInit(h->hMemMgr, n < 0 ? 0u : uint32_t(n));
    // Catches both a failed manager and a failed engine, because pEngine stays null without a
    // manager.
    if (!h->pEngine) {
        if (h->hMemMgr) MMemMgrDestroy_ORG(h->hMemMgr);
        MMemFree_EX(pool, block);
        return nullptr;
    }
    return h;
}

void ZVT_mcvParallelUninit(ZVT_McvParallel* h) {
    if (!h) return;
    // The engine lives in the manager's area, so it must end first.
    if (h->pEngine) mcvParallelUninit(h->pEngine);
    if (h->hMemMgr) MMemMgrDestroy_ORG(h->hMemMgr);
    MMemFree_EX(h->pPool, h);
}

int32_t ZVT_mcvAddTask(ZVT_McvParallel* h, McvTaskFunc fn, void* arg) {
    // -1 marks a handle without an engine.
    if (!h || !h->pEngine) return -1;
    return mcvAddTask(h->pEngine, fn, arg);
}

int32_t ZVT_mcvWaitTask(ZVT_McvParallel* h, int32_t id) {
    if (!h || !h->pEngine) return -1;
    return mcvWaitTask(h->pEngine, id);
}

}  // extern "C"
