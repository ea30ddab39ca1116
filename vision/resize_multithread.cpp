// Multi-threaded resize front end: a handle with its own task pool cuts the destination into row
// bands, queues one band task per band and waits for all of them.
#include <algorithm>
#include <cstdio>

#include "vision/resize_bands.h"
#include "vision/resize_multithread_internal.h"
#include "zvt_vision.h"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(McvResizeMTHandle) == 24, "handle layout of the 32-bit target");
#endif

namespace {

// Band records and task ids live in the call's frame; the pool also holds no more than 32 tasks
// outstanding, so more bands could never all be queued at once.
constexpr int32_t kMaxBands = 32;
constexpr int32_t kBandsPerWorker = 4;

enum TaskSlot { kNV21Bilinear = 0, kNV21Nearest = 1, kSingleComponent = 2 };

void* default_alloc(uint32_t size) { return MMemAlloc(nullptr, size); }

void* (*g_handle_alloc)(uint32_t) = default_alloc;

// Four bands per worker, at most 32: min(4 * workers, 32).
int32_t band_count(uint32_t workers) {
    return int32_t(std::min<uint32_t>(workers, kMaxBands / kBandsPerWorker)) * kBandsPerWorker;
}

}  // namespace

namespace zvt::resize {

void set_mt_handle_allocator(void* (*alloc)(uint32_t size)) {
    g_handle_alloc = alloc ? alloc : default_alloc;
}

Band mt_band(int32_t dstHeight, int32_t bands, int32_t k) {
    // Bands of an even height keep NV21 chroma rows of different bands apart.
    const int32_t h2 = (dstHeight / bands) & ~1;
    return {k * h2, k == bands - 1 ? dstHeight : (k + 1) * h2};
}

}  // namespace zvt::resize

McvResizeMTHandle* mcvResizeMultiThreadsInit(void) {
    McvParallelEngine* engine = mcvParallelInit(nullptr, 0);
    if (!engine) {
        std::puts("[ERROR] Parallel engine init failed!!");
        return nullptr;
    }
    mcvTryFireCpu(engine);
    auto* h = static_cast<McvResizeMTHandle*>(g_handle_alloc(sizeof(McvResizeMTHandle)));
    if (!h) {
        std::puts("[ERROR] mcvColorCvt init failed!!");
        // Nothing else holds the pool: put the cores back and stop it rather than leak both.
        mcvTryRestoreCpu(engine);
        mcvParallelUninit(engine);
        return nullptr;
    }
    h->engine = engine;
    h->initialised = 1;
    h->sliceCount = band_count(mcvParallelEngineCores(engine));
    h->taskFuncs[kNV21Bilinear] = mcvResizeNV21BilinearTask;
    h->taskFuncs[kNV21Nearest] = mcvResizeNV21NearestTask;
    h->taskFuncs[kSingleComponent] = mcvResizeSingleComponentBilinearTask;
    return h;
}

int32_t mcvResizeMultiThreadsProcess(McvResizeMTHandle* pHandle, const QimrImage* pSrc,
                                     QimrImage* pDst, int32_t i32Mode) {
    if (!pHandle || !pSrc || !pDst) return MCV_ERR_NULL;
    if (pSrc->u32PixelFormat != pDst->u32PixelFormat) return MCV_ERR_PARAM;
    McvTaskFunc task = nullptr;
    switch (pSrc->u32PixelFormat) {
        case QIMR_PAF_GRAY:
            task = pHandle->taskFuncs[kSingleComponent];
            break;
        case QIMR_PAF_NV21:
            // Other modes resize plane 0 alone and leave the destination's chroma as it was.
            task = i32Mode == 0   ? pHandle->taskFuncs[kNV21Bilinear]
                   : i32Mode == 1 ? pHandle->taskFuncs[kNV21Nearest]
                                  : pHandle->taskFuncs[kSingleComponent];
            break;
        default:
            std::printf("[ERROR] mcvResizeMultiThreadsProcess error funcID!! %d\n", MCV_ERR_PARAM);
            return MCV_ERR_PARAM;
    }
    if (!task) return MCV_ERR_NULL;  // a handle whose task table was never filled
    const int32_t n = std::min(pHandle->sliceCount, kMaxBands);
    if (n < 1) return MCV_OK;

    McvSliceArg bands[kMaxBands];
    int32_t ids[kMaxBands];
    for (int32_t k = 0; k < n; ++k) {
        const zvt::resize::Band b = zvt::resize::mt_band(pDst->i32Height, n, k);
        bands[k] = McvSliceArg{pSrc, pDst, b.start, b.end, nullptr, MCV_OK};
    }
    for (int32_t k = 0; k < n; ++k) {
        ids[k] = mcvAddTask(pHandle->engine, task, &bands[k]);
        // A refused band (full pool, or no pool) runs here; it is never waited for.
        if (ids[k] < 0) task(&bands[k]);
    }
    for (int32_t k = 0; k < n; ++k)
        if (ids[k] >= 0) mcvWaitTask(pHandle->engine, ids[k]);
    for (int32_t k = 0; k < n; ++k)
        if (bands[k].result != MCV_OK) return bands[k].result;
    return MCV_OK;
}

int32_t mcvResizeMultiThreadsUninit(McvResizeMTHandle* pHandle) {
    if (!pHandle) return MCV_ERR_NULL;
    if (pHandle->initialised) {
        mcvTryRestoreCpu(pHandle->engine);
        if (mcvParallelUninit(pHandle->engine) < 0) {
            std::puts("[ERROR] Parallel engine UnInit failed!!");
            return MCV_ERR_ENGINE_UNINIT;
        }
    }
    MMemFree(nullptr, pHandle);
    return MCV_OK;
}
