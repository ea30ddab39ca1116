// Exhaustive displacement search over a window of two planes, on the calling thread or with every
// candidate as a task on the caller's task pool. Both give the same result: the same costs are
// scanned in the same order under the same rule.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "image/displacement_search.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

constexpr float kNoCost = 256.0f;  // above any mean absolute difference of bytes
constexpr int32_t kBatch = 32;     // the task pool's pending ring

inline int32_t l1(int32_t x, int32_t y) { return std::abs(x) + std::abs(y); }

// A lower cost always wins; one within 0.001 of the current best wins when strictly nearer zero.
inline bool takes(float cost, int32_t dx, int32_t dy, float best, int32_t bx, int32_t by) {
    if (cost < best) return true;
    return std::fabs(double(cost) - double(best)) < 0.001 && l1(dx, dy) < l1(bx, by);
}

bool empty_overlap(const zvt::img::SearchWindow& win, int32_t dx, int32_t dy) {
    return int64_t(win.w) - std::llabs(dx) <= 0 || int64_t(win.h) - std::llabs(dy) <= 0;
}

void fill_record(MplTemplateMatchTask* t, int32_t index, const zvt::img::SearchWindow& win,
                 int32_t dx, int32_t dy, MMemMgr hMem) {
    t->i32TaskId = index;
    t->pu8Plane1 = win.p1;
    t->rcWindow1 = {dx > 0 ? dx : 0, dy > 0 ? dy : 0, win.w + (dx < 0 ? dx : 0),
                    win.h + (dy < 0 ? dy : 0)};
    t->i32Pitch1 = win.pitch;
    t->pu8Plane2 = win.p2;
    t->rcWindow2 = {dx < 0 ? -dx : 0, dy < 0 ? -dy : 0, win.w - (dx > 0 ? dx : 0),
                    win.h - (dy > 0 ? dy : 0)};
    t->i32Pitch2 = win.pitch;
    t->i32Dx = dx;
    t->i32Dy = dy;
    t->fCost = 0.0f;
    t->hMem = hMem;
}

void run_task(void* arg) { taskTemplateMatch(static_cast<MplTemplateMatchTask*>(arg)); }

// Queues a batch of records; a record the pool refuses runs here and now and is not waited on.
void run_batch(McvParallelEngine* pool, MplTemplateMatchTask** batch, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = mcvAddTask(pool, run_task, batch[i]);
        batch[i]->i32TaskId = id;
        if (id < 0) taskTemplateMatch(batch[i]);
    }
    for (int32_t i = n - 1; i >= 0; --i)
        if (batch[i]->i32TaskId >= 0) mcvWaitTask(pool, batch[i]->i32TaskId);
}

uint32_t search_pooled(const zvt::img::SearchWindow& win, int32_t* dx, int32_t* dy, int32_t xr,
                       int32_t yr, MMemMgr hMem, McvParallelEngine* pool, float* bestOut) {
    const int32_t cx = *dx, cy = *dy;
    const uint64_t count = uint64_t(2 * int64_t(xr) + 1) * uint64_t(2 * int64_t(yr) + 1);
    const uint64_t bytes = count * sizeof(MplTemplateMatchTask);
    auto* recs = bytes <= UINT32_MAX
                     ? static_cast<MplTemplateMatchTask*>(MMemAlloc(hMem, uint32_t(bytes)))
                     : nullptr;
    if (!recs) {
        ZVT_LOGE("Alloc memory error. \n");
        return MERR_NO_MEMORY;
    }
    int32_t n = 0;
    for (int32_t y = cy - yr; y <= cy + yr; ++y)
        for (int32_t x = cx - xr; x <= cx + xr; ++x, ++n) fill_record(&recs[n], n, win, x, y, hMem);

    MplTemplateMatchTask* batch[kBatch];
    int32_t inBatch = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (empty_overlap(win, recs[i].i32Dx, recs[i].i32Dy)) continue;
        batch[inBatch++] = &recs[i];
        if (inBatch == kBatch) run_batch(pool, batch, inBatch), inBatch = 0;
    }
    if (inBatch) run_batch(pool, batch, inBatch);

    float best = kNoCost;
    int32_t bx = cx, by = cy;
    for (int32_t i = 0; i < n; ++i) {
        const MplTemplateMatchTask& t = recs[i];
        if (empty_overlap(win, t.i32Dx, t.i32Dy)) continue;
        if (takes(t.fCost, t.i32Dx, t.i32Dy, best, bx, by)) best = t.fCost, bx = t.i32Dx, by = t.i32Dy;
    }
    MMemFree(hMem, recs);
    *dx = bx, *dy = by, *bestOut = best;
    return MERR_NONE;
}

}  // namespace

namespace zvt::img {

bool overlap_cost(const SearchWindow& win, int32_t dx, int32_t dy, MMemMgr hMem, float* cost) {
    if (empty_overlap(win, dx, dy)) return false;
    const uint8_t* a = win.p1 + ptrdiff_t(dy > 0 ? dy : 0) * win.pitch + (dx > 0 ? dx : 0);
    const uint8_t* b = win.p2 + ptrdiff_t(dy < 0 ? -dy : 0) * win.pitch + (dx < 0 ? -dx : 0);
    *cost = MPL_LuminanceAverageDifferenceABS_Grey(a, b, win.w - std::abs(dx), win.h - std::abs(dy),
                                                   win.pitch, win.pitch, hMem);
    return true;
}

uint32_t search_near_zero(const SearchWindow& win, int32_t* dx, int32_t* dy, int32_t xr, int32_t yr,
                          MMemMgr hMem, McvParallelEngine* pool, float* bestOut) {
    if (xr < 0 || yr < 0) {  // no candidate: the centre stands
        *bestOut = kNoCost;
        return MERR_NONE;
    }
    if (pool) return search_pooled(win, dx, dy, xr, yr, hMem, pool, bestOut);
    const int32_t cx = *dx, cy = *dy;
    float best = kNoCost;
    int32_t bx = cx, by = cy;
    for (int32_t y = cy - yr; y <= cy + yr; ++y)
        for (int32_t x = cx - xr; x <= cx + xr; ++x) {
            float cost;
            if (overlap_cost(win, x, y, hMem, &cost) && takes(cost, x, y, best, bx, by))
                best = cost, bx = x, by = y;
        }
    *dx = bx, *dy = by, *bestOut = best;
    return MERR_NONE;
}

int32_t rounded_cost(float cost) { return zvt::sat_i32(double(cost) + 0.5); }

}  // namespace zvt::img

float taskTemplateMatch(MplTemplateMatchTask* task) {
    if (!task) return 0.0f;
    const QimrRect& r1 = task->rcWindow1;
    const QimrRect& r2 = task->rcWindow2;
    task->fCost = MPL_LuminanceAverageDifferenceABS_Grey(
        task->pu8Plane1 + ptrdiff_t(r1.top) * task->i32Pitch1 + r1.left,
        task->pu8Plane2 + ptrdiff_t(r2.top) * task->i32Pitch2 + r2.left, r1.right - r1.left,
        r1.bottom - r1.top, task->i32Pitch1, task->i32Pitch2, task->hMem);
    return task->fCost;
}

int32_t AccurateMatch1_sthread(const uint8_t* plane1, const uint8_t* plane2, int32_t width,
                               int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                               int32_t xRange, int32_t yRange, MMemMgr hMem) {
    if (!plane1 || !plane2 || !dx || !dy) return zvt::img::rounded_cost(kNoCost);
    float best;
    zvt::img::search_near_zero({plane1, plane2, width, height, pitch}, dx, dy, xRange, yRange, hMem,
                               nullptr, &best);
    return zvt::img::rounded_cost(best);
}

int32_t AccurateMatch1_mthread(const uint8_t* plane1, const uint8_t* plane2, int32_t width,
                               int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                               int32_t xRange, int32_t yRange, MMemMgr hMem,
                               McvParallelEngine* pool) {
    if (!pool) return AccurateMatch1_sthread(plane1, plane2, width, height, pitch, dx, dy, xRange,
                                             yRange, hMem);
    if (!plane1 || !plane2 || !dx || !dy) {
        ZVT_LOGE("The value should not be null.\n");
        return MERR_INVALID_PARAM;
    }
    float best;
    return int32_t(zvt::img::search_near_zero({plane1, plane2, width, height, pitch}, dx, dy, xRange,
                                              yRange, hMem, pool, &best));
}
