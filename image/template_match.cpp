// Exhaustive displacement search over a window of two planes, on the calling thread or with runs of
// candidates as tasks on the caller's task pool. Both give the same result: the same costs are
// scanned in the same order under the same rule.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "image/displacement_search.h"
#include "image/template_match_internal.h"
#include "platform/fixed_point.h"
#include "platform/zvt_log.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

constexpr float kNoCost = 256.0f;  // above any mean absolute difference of bytes
constexpr int32_t kBatch = 32;     // the task pool's pending ring

// A task costs a queue round trip and, with the workers asleep, a wake-up: a few microseconds,
// about what 100,000 pixels of cost take on a host core. A task gathers candidates up to 256K
// overlap pixels so that the pooled search is never slower than the calling thread alone; a
// search that makes only one such task runs on the calling thread.
constexpr uint32_t kTaskPixels = 1u << 18;
std::atomic<uint32_t> g_taskPixels{kTaskPixels};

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

uint64_t overlap_pixels(const MplTemplateMatchTask& t) {
    return uint64_t(int64_t(t.rcWindow1.right) - t.rcWindow1.left) *
           uint64_t(int64_t(t.rcWindow1.bottom) - t.rcWindow1.top);
}

// One task: the records [begin, end) of the search, empty overlaps skipped.
struct TaskRun {
    MplTemplateMatchTask* recs;
    const zvt::img::SearchWindow* win;
    int32_t begin, end;
    int32_t id;
};

void run_records(const TaskRun& run) {
    for (int32_t i = run.begin; i < run.end; ++i) {
        MplTemplateMatchTask& t = run.recs[i];
        if (!empty_overlap(*run.win, t.i32Dx, t.i32Dy)) taskTemplateMatch(&t);
    }
}

void run_task(void* arg) { run_records(*static_cast<TaskRun*>(arg)); }

// Queues a batch of runs; a run the pool refuses runs here and now and is not waited on. The
// waits go last queued first: a run that no worker has started yet is then taken by the wait
// itself, so this thread works through the batch from its end while the workers take its start.
void run_batch(McvParallelEngine* pool, TaskRun* batch, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        batch[i].id = mcvAddTask(pool, run_task, &batch[i]);
        for (int32_t r = batch[i].begin; r < batch[i].end; ++r) batch[i].recs[r].i32TaskId = batch[i].id;
        if (batch[i].id < 0) run_records(batch[i]);
    }
    for (int32_t i = n - 1; i >= 0; --i)
        if (batch[i].id >= 0) mcvWaitTask(pool, batch[i].id);
}

uint64_t task_pixels() {
    const uint32_t setting = g_taskPixels.load(std::memory_order_relaxed);
    return setting ? setting : 1;
}

// How many tasks the search makes: runs of candidates in scan order, each closed once it holds
// `task_pixels()` overlap pixels (the last one may hold fewer).
int64_t task_runs(const zvt::img::SearchWindow& win, int32_t cx, int32_t cy, int32_t xr, int32_t yr) {
    const uint64_t pixels = task_pixels();
    int64_t runs = 0;
    uint64_t acc = 0;
    for (int64_t y = int64_t(cy) - yr; y <= int64_t(cy) + yr; ++y) {
        const int64_t rows = int64_t(win.h) - (y < 0 ? -y : y);
        if (rows <= 0) continue;
        for (int64_t x = int64_t(cx) - xr; x <= int64_t(cx) + xr; ++x) {
            const int64_t cols = int64_t(win.w) - (x < 0 ? -x : x);
            if (cols <= 0) continue;
            if (acc == 0) ++runs;
            acc += uint64_t(rows) * uint64_t(cols);
            if (acc >= pixels) acc = 0;
        }
        if (runs > 1) return runs;  // enough to know that the pool is worth it
    }
    return runs;
}

// Cuts the records into those runs and queues them in batches of the pool's ring.
void run_pooled(McvParallelEngine* pool, MplTemplateMatchTask* recs, int32_t n,
                const zvt::img::SearchWindow& win) {
    const uint64_t pixels = task_pixels();
    TaskRun batch[kBatch];
    int32_t inBatch = 0;
    int32_t begin = 0;
    uint64_t acc = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (empty_overlap(win, recs[i].i32Dx, recs[i].i32Dy)) continue;
        if (acc == 0) begin = i;
        acc += overlap_pixels(recs[i]);
        if (acc < pixels) continue;
        batch[inBatch++] = TaskRun{recs, &win, begin, i + 1, -1};
        acc = 0;
        if (inBatch == kBatch) run_batch(pool, batch, inBatch), inBatch = 0;
    }
    if (acc) batch[inBatch++] = TaskRun{recs, &win, begin, n, -1};
    if (inBatch) run_batch(pool, batch, inBatch);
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

    run_pooled(pool, recs, n, win);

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
    const int32_t cx = *dx, cy = *dy;
    // A search of one task's size runs here: handing it over would cost more than it saves.
    if (pool && task_runs(win, cx, cy, xr, yr) > 1)
        return search_pooled(win, dx, dy, xr, yr, hMem, pool, bestOut);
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

void set_pooled_task_pixels(uint32_t pixels) {
    g_taskPixels.store(pixels ? pixels : kTaskPixels, std::memory_order_relaxed);
}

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
