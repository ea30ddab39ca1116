// Forward-backward tracking of the point set: both pyramids are built once by a one-point flow
// call, then every point is tracked forward and back by jobs that only read them, in four ranges:
// three as pool tasks (or on three short-lived threads) and one on the calling thread. Each job has
// a memory manager over its own slice of one block. A point's flow calls are the same whichever
// range holds it, so results equal those of one job per point; ranges spare the pool a hand-over
// (a worker woken, on one core two context switches) for every point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/task_pool_internal.h"
#include "platform/zvt_log.h"
#include "tracking/point_tracker_internal.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

// Bytes of one job's slice: room for a flow call that reads ready pyramids.
uint32_t slice_bytes(const TKLRTracker* t) {
    const int32_t longest = std::max(t->pGrey->i32Width, t->pGrey->i32Height);
    return (3u * uint32_t(longest) + 204u) * 32u;
}

constexpr uint32_t kBlockSpare = 1024;

// The job block and the managers over its slices; the managers are never destroyed, the block
// is freed as a whole.
struct JobBlock {
    void* block = nullptr;
    MMemMgr slices[kTklrThreadJobs] = {};
};

bool make_job_block(MMemMgr mem, const TKLRTracker* t, int32_t slices, JobBlock* out) {
    const uint64_t slice = slice_bytes(t);
    const uint64_t total = slice * uint64_t(slices) + kBlockSpare;
    if (total > 0x7FFFFFFFu) return false;
    out->block = MMemAlloc(mem, uint32_t(total));
    if (!out->block) return false;
    auto* base = static_cast<uint8_t*>(out->block);
    for (int32_t i = 0; i < slices; ++i) out->slices[i] = MMemMgrCreate(base + slice * uint64_t(i), uint32_t(slice));
    return true;
}

void pool_task(void* arg) { Task_CM_TrackingPoint(static_cast<TKLRTrackJob*>(arg)); }

void* thread_entry(void* arg) {
    CM_TrackingPoint_MutilThread_Kernel(static_cast<TKLRTrackJob*>(arg));
    return nullptr;
}

TKLRTrackJob make_job(TKLRTracker* t, int32_t first, int32_t count, const TKLRFlowRun& run, MMemMgr mem) {
    TKLRTrackJob job{};
    job.tracker = t;
    job.i32First = first;
    job.i32Count = count;
    job.pu8Forward = run.forward;
    job.pu8Backward = run.backward;
    job.hMemMgr = mem;
    job.i32TaskId = -1;
    return job;
}

// The first three ranges as tasks, the last on the calling thread, then the tasks awaited, the
// last submitted first. A task the pool refuses runs on the calling thread, so every point is still
// tracked; so does every range when the pool's workers could only take turns with the caller.
void run_on_pool(McvParallelEngine* pool, TKLRTracker* t, const TKLRFlowRun& run, TKLRTrackJob* jobs,
                 const JobBlock& blk) {
    int32_t first[kTklrThreadJobs], count[kTklrThreadJobs];
    TKLR_ThreadRanges(t->i32PointCount, first, count);
    constexpr int32_t own = kTklrThreadJobs - 1;
    const bool handOut = zvt::task_pool_runs_beside_caller(pool);
    for (int32_t k = 0; k < own; ++k) {
        if (count[k] < 1) continue;
        jobs[k] = make_job(t, first[k], count[k], run, blk.slices[k]);
        jobs[k].i32TaskId = handOut ? mcvAddTask(pool, pool_task, &jobs[k]) : -1;
        if (jobs[k].i32TaskId < 0) Task_CM_TrackingPoint(&jobs[k]);
    }
    if (count[own] > 0) {
        jobs[own] = make_job(t, first[own], count[own], run, blk.slices[own]);
        Task_CM_TrackingPoint(&jobs[own]);
    }
    for (int32_t k = own - 1; k >= 0; --k) {
        if (count[k] > 0 && jobs[k].i32TaskId >= 0) mcvWaitTask(pool, jobs[k].i32TaskId);
    }
}

// A thread that cannot be started has its range run by the caller.
void run_on_threads(TKLRTracker* t, const TKLRFlowRun& run, TKLRTrackJob* jobs, const JobBlock& blk) {
    int32_t first[kTklrThreadJobs], count[kTklrThreadJobs];
    TKLR_ThreadRanges(t->i32PointCount, first, count);
    MThread threads[kTklrThreadJobs - 1] = {};
    for (int32_t k = 0; k < kTklrThreadJobs - 1; ++k) {
        if (count[k] < 1) continue;
        jobs[k] = make_job(t, first[k], count[k], run, blk.slices[k]);
        jobs[k].i32Index = k;
        jobs[k].hEvent = ZVTMEventCreate(0);
        if (jobs[k].hEvent) threads[k] = ZVTMThreadCreate(thread_entry, &jobs[k]);
        if (!threads[k]) {
            if (jobs[k].hEvent) ZVTMEventDestroy(jobs[k].hEvent);
            jobs[k].hEvent = nullptr;
            CM_TrackingPoint_MutilThread_Kernel(&jobs[k]);
        }
    }
    constexpr int32_t own = kTklrThreadJobs - 1;
    if (count[own] > 0) {
        jobs[own] = make_job(t, first[own], count[own], run, blk.slices[own]);
        jobs[own].i32Index = own;
        CM_TrackingPoint_MutilThread_Kernel(&jobs[own]);
    }
    for (int32_t k = 0; k < kTklrThreadJobs - 1; ++k) {
        if (!threads[k]) continue;
        ZVTMEventWait(jobs[k].hEvent, -1);
        ZVTMEventDestroy(jobs[k].hEvent);
        ZVTMThreadDestory(threads[k]);
    }
}

}  // namespace

void TKLR_ThreadRanges(int32_t n, int32_t first[kTklrThreadJobs], int32_t count[kTklrThreadJobs]) {
    const int32_t chunk = (n + 3) / 4;
    for (int32_t k = 0; k < kTklrThreadJobs; ++k) {
        first[k] = k * chunk;
        const int32_t left = n - first[k];
        count[k] = left <= 0 ? 0 : (k == kTklrThreadJobs - 1 ? left : std::min(chunk, left));
    }
}

int32_t Task_CM_TrackingPoint(TKLRTrackJob* job) {
    TKLRTracker* t = job->tracker;
    if (job->i32Count < 1) return 0;
    const int32_t f = job->i32First;
    int32_t code = ZVT_cmCalcOpticalFlowPyrLK(t->pPrevGrey, t->pGrey, t->pPrevPyramid, t->pPyramid,
                                              t->pPoints[0] + f, t->pPoints[1] + f, job->i32Count,
                                              kTklrWindow, t->i32PyramidLevel, job->pu8Forward + f,
                                              nullptr, kTklrCriteria, t->i32FlowFlags, job->hMemMgr);
    if (code != 0) {
        ZVT_LOGE("cmCalcOpticalFlowPyrLK 1 return error !\n");
        return code;
    }
    const size_t bytes = size_t(job->i32Count) * sizeof(QimrPointF);
    std::memcpy(t->pPoints[2] + f, t->pPoints[0] + f, bytes);
    std::memcpy(t->pPoints[3] + f, t->pPoints[1] + f, bytes);
    // Backward from the forward results: without initial guesses the flow starts each point
    // where it begins.
    code = ZVT_cmCalcOpticalFlowPyrLK(t->pGrey, t->pPrevGrey, t->pPyramid, t->pPrevPyramid,
                                      t->pPoints[3] + f, t->pPoints[2] + f, job->i32Count, kTklrWindow,
                                      t->i32PyramidLevel, job->pu8Backward + f, nullptr, kTklrCriteria,
                                      t->i32FlowFlags, job->hMemMgr);
    if (code != 0) ZVT_LOGE("cmCalcOpticalFlowPyrLK 2 return error !\n");
    return code;
}

int32_t CM_TrackingPoint_MutilThread_Kernel(TKLRTrackJob* job) {
    const int32_t code = Task_CM_TrackingPoint(job);
    ZVTMEventSignal(job->hEvent);  // 2 for the caller's own job, which has no event
    return code;
}

void TKLR_ReleaseFlowRun(MMemMgr hMemMgr, TKLRFlowRun* run) {
    void* f = run->forward;
    void* b = run->backward;
    ZVT_cmFree(hMemMgr, &b);
    ZVT_cmFree(hMemMgr, &f);
    run->forward = run->backward = nullptr;
}

TKLRFlowRun TKLR_RunForwardBackward(MMemMgr hMemMgr, TKLRTracker* t, McvParallelEngine* pool) {
    TKLRFlowRun run;
    const int32_t n = std::min(t->i32PointCount, int32_t(TKLR_MAX_POINTS));
    ZVT_LOGE("CM_TrackingPoint_MutilThread start, thread count [%d] !\n", kTklrThreadJobs);
    if (n < 1) return run;
    run.forward = static_cast<uint8_t*>(ZVT_cmAlloc(hMemMgr, uint32_t(n)));
    run.backward = static_cast<uint8_t*>(ZVT_cmAlloc(hMemMgr, uint32_t(n)));
    if (!run.forward || !run.backward) {
        TKLR_ReleaseFlowRun(hMemMgr, &run);
        return run;
    }
    // A job whose flow fails writes no status: its points then count as lost.
    std::memset(run.forward, 0, size_t(n));
    std::memset(run.backward, 0, size_t(n));

    run.code = ZVT_cmCalcOpticalFlowPyrLK(t->pPrevGrey, t->pGrey, t->pPrevPyramid, t->pPyramid,
                                          t->pPoints[0], t->pPoints[1], 1, kTklrWindow,
                                          t->i32PyramidLevel, run.forward, nullptr, kTklrCriteria,
                                          t->i32FlowFlags, hMemMgr);
    if (run.code != 0) return run;
    t->i32FlowFlags |= CMFLOW_PYR_FIRST_READY | CMFLOW_PYR_SECOND_READY;

    JobBlock blk;
    const int32_t job_count = kTklrThreadJobs;
    auto* jobs = static_cast<TKLRTrackJob*>(MMemAlloc(hMemMgr, uint32_t(job_count) * sizeof(TKLRTrackJob)));
    if (jobs && make_job_block(hMemMgr, t, kTklrThreadJobs, &blk)) {
        std::memset(static_cast<void*>(jobs), 0, size_t(job_count) * sizeof(TKLRTrackJob));
        if (pool) {
            run_on_pool(pool, t, run, jobs, blk);
        } else {
            run_on_threads(t, run, jobs, blk);
        }
        run.tracked = true;
    }
    t->i32FlowFlags &= ~(CMFLOW_PYR_SECOND_READY | CMFLOW_INITIAL_GUESSES);
    MMemFree(hMemMgr, blk.block);
    MMemFree(hMemMgr, jobs);
    return run;
}

bool TKLR_PairMatches(const QimrPointF& p0, const QimrPointF& p1, const QimrPointF& p2, uint8_t forward,
                      uint8_t backward, int32_t W, int32_t H) {
    const float w = float(W), h = float(H);
    const float limit = float(0.15 * double(W));  // the width bounds both axes
    return forward == 1 && backward == 1 && p0.x >= 0.0f && p0.x < w && p1.x >= 0.0f && p1.x < w &&
           p0.y >= 0.0f && p0.y < h && p1.y >= 0.0f && p1.y < h && std::fabs(p0.x - p2.x) < 5.0f &&
           std::fabs(p0.y - p2.y) < 5.0f && std::fabs(p0.x - p1.x) < limit && std::fabs(p0.y - p1.y) < limit;
}

int32_t TKLR_TrackingStep(MMemMgr hMemMgr, TKLRTracker* t, McvParallelEngine* pool) {
    TKLRFlowRun run = TKLR_RunForwardBackward(hMemMgr, t, pool);
    if (!run.tracked) {
        // Nothing was tracked: pPoints[1] holds no positions of this frame, so no point of the
        // set can be kept (the frame reports no pairs and the set is refilled).
        t->i32PointCount = 0;
        t->i32MatchCount = 0;
        t->bNeedCorners = 1;
        TKLR_ReleaseFlowRun(hMemMgr, &run);
        return run.code;
    }
    const int32_t W = t->pGrey->i32Width, H = t->pGrey->i32Height;
    QimrPointF* p0 = t->pPoints[0];
    QimrPointF* p1 = t->pPoints[1];
    QimrPointF* p2 = t->pPoints[2];
    QimrPointF* p3 = t->pPoints[3];
    const int32_t n = std::min(t->i32PointCount, int32_t(TKLR_MAX_POINTS));
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const QimrPointF a = p0[i], b = p1[i], c = p2[i];
        if (!TKLR_PairMatches(a, b, c, run.forward[i], run.backward[i], W, H)) continue;
        p0[kept] = a;
        p2[kept] = a;
        p1[kept] = b;
        p3[kept] = b;
        ++kept;
    }
    t->i32PointCount = kept;
    t->i32MatchCount = kept;
    // A set bunched within 5 px on either axis gives a poor shift: start over next frame.
    float minx = float(W), miny = float(H), maxx = 0.0f, maxy = 0.0f;
    for (int32_t i = 0; i < kept; ++i) {
        minx = std::min(minx, p1[i].x);
        maxx = std::max(maxx, p1[i].x);
        miny = std::min(miny, p1[i].y);
        maxy = std::max(maxy, p1[i].y);
    }
    if (maxx - minx < 5.0f || maxy - miny < 5.0f) t->bNeedCorners = 1;
    TKLR_ReleaseFlowRun(hMemMgr, &run);
    return run.code;
}

int32_t CM_TrackingPoint_MutilThread(MMemMgr hMemMgr, TKLRTracker* tracker) {
    return TKLR_TrackingStep(hMemMgr, tracker, nullptr);
}
