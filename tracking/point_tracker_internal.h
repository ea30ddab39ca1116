// Steps of the point tracker shared by its files: point removal, the cell-by-cell corner
// search, and the forward-backward tracking of the set on the task pool or on threads.
#ifndef ZVT_TRACKING_POINT_TRACKER_INTERNAL_H
#define ZVT_TRACKING_POINT_TRACKER_INTERNAL_H

#include <cstdint>

#include "zvt_platform.h"
#include "zvt_tracking.h"

// Flow parameters of every tracking call: 11 x 11 windows, at most 10 iterations, stop on a
// step below 0.1 pixel.
inline constexpr cmSize kTklrWindow = {5, 5};
inline constexpr cmTermCriteria kTklrCriteria = {CMTERM_ITER | CMTERM_EPS, 10, 0.1f};

// Point ranges (and job slices) of the tracking step, on the pool or on threads.
inline constexpr int32_t kTklrThreadJobs = 4;

// One tracking job: points [i32First, i32First + i32Count) of the tracker's sets, their status
// bytes at the same offsets, and a memory manager of its own.
struct TKLRTrackJob {
    TKLRTracker* tracker;
    int32_t i32First;
    int32_t i32Count;
    uint8_t* pu8Forward;
    uint8_t* pu8Backward;
    MMemMgr hMemMgr;
    int32_t i32TaskId;  // pool form
    int32_t i32Index;   // thread form
    MEvent hEvent;      // thread form; null for the job the caller runs
};

// Drop the found points (pPoints[1]) in the border band the view is leaving, or inside
// rcIgnore; pPoints[0] is compacted alike. Both return 0.
int32_t RemovePointsByDirection(TKLRTracker* tracker);
int32_t RemovePointsInIgnoreRect(TKLRTracker* tracker);

// Appends corners chosen cell by cell to points (*count in and out), never beyond
// TKLR_MAX_POINTS. 0, or CM_ERR_NULL for a null argument or no cell image.
int32_t ExtractSparseCorner2(MMemMgr hMemMgr, cmImage* grey, QimrPointF* points, int32_t* count,
                             int32_t direction, const QimrRect* ignore);

// Forward flow of the job's points (pPoints[0] -> [1]), then backward from the results
// ([3] -> [2]). Task_CM_TrackingPoint is the pool body; the kernel also signals the job's event.
int32_t Task_CM_TrackingPoint(TKLRTrackJob* job);
int32_t CM_TrackingPoint_MutilThread_Kernel(TKLRTrackJob* job);

// Point ranges of the thread form: three threads take (n + 3) / 4 points each from 0, as far
// as points remain, and the caller's job (index 3) the rest; empty ranges have count 0.
void TKLR_ThreadRanges(int32_t n, int32_t first[kTklrThreadJobs], int32_t count[kTklrThreadJobs]);

// Statuses of one forward-backward run over points [0, n) of the set.
struct TKLRFlowRun {
    uint8_t* forward = nullptr;  // n bytes each, 1 tracked
    uint8_t* backward = nullptr;
    int32_t code = 0;            // code of the pyramid-building call
    bool tracked = false;        // false: nothing was tracked (no memory, pyramids failed)
};

// Builds both pyramids with a one-point call, then tracks every point forward and backward on
// pool (null: three threads plus the caller). Release the statuses with TKLR_ReleaseFlowRun.
TKLRFlowRun TKLR_RunForwardBackward(MMemMgr hMemMgr, TKLRTracker* tracker, McvParallelEngine* pool);
void TKLR_ReleaseFlowRun(MMemMgr hMemMgr, TKLRFlowRun* run);

// The tracking step of a frame: forward-backward run, then the filter that keeps the reliable
// pairs in order (i32PointCount = i32MatchCount = kept). Returns the pyramid-building code.
int32_t TKLR_TrackingStep(MMemMgr hMemMgr, TKLRTracker* tracker, McvParallelEngine* pool);
int32_t CM_TrackingPoint_MutilThread(MMemMgr hMemMgr, TKLRTracker* tracker);

// A pair passes the forward-backward check: both statuses 1, both positions inside the W x H
// frame, the backward result within 5 px of the start, and a move below 0.15 W on both axes.
bool TKLR_PairMatches(const QimrPointF& p0, const QimrPointF& p1, const QimrPointF& p2,
                      uint8_t forward, uint8_t backward, int32_t W, int32_t H);

#endif
