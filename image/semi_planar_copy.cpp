// NV12/NV21 rectangle copy as 18 row jobs (12 luma, 6 chroma), run on the caller's task pool or on
// five short-lived threads of its own with the calling thread joining in. The jobs write disjoint
// row ranges of the destination; only the next-job counter of the thread path is shared. A copy
// smaller than what handing its jobs over costs runs them on the calling thread, in job order.
#include "image/copy_region.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MemLineCopyJob) == 28, "MemLineCopyJob is seven 32-bit fields");
static_assert(sizeof(MemLineCopyThreadArg) == 20, "MemLineCopyThreadArg is five 32-bit fields");
#endif

namespace {

constexpr int kJobCount = 18;
constexpr int kLumaJobs = 12;
constexpr int kThreadCount = 5;
// Below this many bytes in all (luma and chroma) waking workers or starting threads costs more
// than the copy itself: the strips of the track image the capture engine copies every frame.
constexpr int64_t kInlineBytes = 256 * 1024;

// The pool and thread interfaces take void-returning / pointer-returning entries.
void task_entry(void* arg) { task_MemLineCopy(static_cast<MemLineCopyJob*>(arg)); }
void* thread_entry(void* arg) {
    thread_MemLineCopy(static_cast<MemLineCopyThreadArg*>(arg));
    return nullptr;
}

void run_job(const MemLineCopyJob& job) {
    zvt::img::copy_rows(job.pu8Dst, job.i32DstPitch, job.pu8Src, job.i32SrcPitch, job.i32RowBytes,
                        job.i32Rows);
}

// Splits rows into count jobs of rows/count rows and a last job with the rest.
void split_rows(MemLineCopyJob* jobs, int count, const uint8_t* src, int64_t srcPitch, uint8_t* dst,
                int64_t dstPitch, int32_t rowBytes, int32_t rows) {
    const int32_t step = rows / count;
    for (int k = 0; k < count; ++k) {
        MemLineCopyJob& j = jobs[k];
        const int64_t first = int64_t{k} * step;
        j.pu8Src = src + first * srcPitch;
        j.i32SrcPitch = static_cast<int32_t>(srcPitch);
        j.pu8Dst = dst + first * dstPitch;
        j.i32DstPitch = static_cast<int32_t>(dstPitch);
        j.i32RowBytes = rowBytes;
        j.i32Rows = k == count - 1 ? rows - (count - 1) * step : step;
        j.i32TaskId = -1;
    }
}

void run_on_pool(McvParallelEngine* pool, MemLineCopyJob* jobs) {
    for (int k = 0; k < kJobCount; ++k) {
        jobs[k].i32TaskId = mcvAddTask(pool, task_entry, &jobs[k]);
        // A refused job runs here; its negative id is never waited on.
        if (jobs[k].i32TaskId < 0) run_job(jobs[k]);
    }
    for (int k = kJobCount - 1; k >= 0; --k)
        if (jobs[k].i32TaskId >= 0) mcvWaitTask(pool, jobs[k].i32TaskId);
}

uint32_t run_on_threads(MemLineCopyJob* jobs) {
    SynVariable lock;
    InitSynVariable(&lock);
    int32_t next = 0;
    MemLineCopyThreadArg args[kThreadCount];
    MThread threads[kThreadCount] = {};
    uint32_t result = MERR_NONE;
    int started = 0;
    for (; started < kThreadCount; ++started) {
        MemLineCopyThreadArg& a = args[started];
        a.pJobs = jobs;
        a.i32JobCount = kJobCount;
        a.pi32NextJob = &next;
        a.pLock = &lock;
        a.hDone = ZVTMEventCreate(0);
        if (a.hDone) threads[started] = ZVTMThreadCreate(thread_entry, &a);
        if (!a.hDone || !threads[started]) {
            if (a.hDone) ZVTMEventDestroy(a.hDone);
            a.hDone = nullptr;
            ZVT_LOGE("Create thread for thread_MemLineCopy failed !\n");
            result = MERR_INVALID_PARAM;
            break;
        }
    }
    if (result == MERR_NONE) {
        // The calling thread works as a sixth copy thread.
        for (;;) {
            LockSynVariable(&lock);
            const int32_t idx = next++;
            UnLockSynVariable(&lock);
            if (idx >= kJobCount) break;
            run_job(jobs[idx]);
        }
    }
    for (int k = 0; k < started; ++k) {
        ZVTMEventWait(args[k].hDone, -1);
        ZVTMThreadDestory(threads[k]);
        ZVTMEventDestroy(args[k].hDone);
        args[k].hDone = nullptr;
        threads[k] = 0;
    }
    UnSynVariable(&lock);
    if (result != MERR_NONE) ZVT_LOGE("Scan_4X0Plana_MultiThread return error !\n");
    return result;
}

}  // namespace

extern "C" {

uint32_t task_MemLineCopy(MemLineCopyJob* job) {
    if (job) run_job(*job);
    return MERR_NONE;
}

uint32_t thread_MemLineCopy(MemLineCopyThreadArg* arg) {
    if (!arg) return MERR_INVALID_PARAM;
    for (;;) {
        LockSynVariable(arg->pLock);
        const int32_t idx = (*arg->pi32NextJob)++;
        UnLockSynVariable(arg->pLock);
        if (idx >= arg->i32JobCount) break;
        run_job(arg->pJobs[idx]);
    }
    // The event keeps the signal until the caller waits, so signalling first loses nothing.
    ZVTMEventSignal(arg->hDone);
    return MERR_NONE;
}

uint32_t ScanMatrixToMatrix_420Plana(const QimrImage* src, const QimrRect* srcRect, QimrImage* dst,
                                     const QimrRect* dstRect, McvParallelEngine* pool) {
    zvt::img::CopyRegion r;
    uint32_t res = zvt::img::prepare_copy(src, srcRect, dst, dstRect, 2, &r);
    if (res != MERR_NONE || r.w == 0 || r.h == 0) return res;

    const int64_t ps = src->pi32Pitch[0], pd = dst->pi32Pitch[0];
    const int64_t sxEven = r.sx & ~1, dxEven = r.dx & ~1;
    const uint8_t* sY = src->ppu8Plane[0] + r.sy * ps + r.sx;
    uint8_t* dY = dst->ppu8Plane[0] + r.dy * pd + r.dx;
    const uint8_t* sUV = src->ppu8Plane[1] + (r.sy / 2) * ps + sxEven;
    uint8_t* dUV = dst->ppu8Plane[1] + (r.dy / 2) * pd + dxEven;
    const int32_t uvBytes =
        zvt::img::clamp_row_bytes((int64_t{r.w} + 1) & ~int64_t{1}, ps, sxEven, pd, dxEven);

    MemLineCopyJob jobs[kJobCount];
    split_rows(jobs, kLumaJobs, sY, ps, dY, pd, r.w, r.h);
    split_rows(jobs + kLumaJobs, kJobCount - kLumaJobs, sUV, ps, dUV, pd, uvBytes, r.h / 2);

    if (int64_t{r.w} * r.h + int64_t{uvBytes} * (r.h / 2) < kInlineBytes) {
        for (const MemLineCopyJob& j : jobs) run_job(j);
        return MERR_NONE;
    }
    if (pool) {
        run_on_pool(pool, jobs);
        return MERR_NONE;
    }
    return run_on_threads(jobs);
}

}  // extern "C"
