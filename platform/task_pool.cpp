// Task pool: a fixed set of workers, a ring of 32 pending tasks and a ring of 32 finished ids that
// callers claim by waiting (a wait whose task is still pending runs it itself). Also the sysfs
// switches that bring offline cores on for a pool's work.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cpu_sysfs.h"
#include "platform/task_pool_internal.h"
#include "zvt_platform.h"

namespace {

constexpr int32_t kRingSize = 32;
constexpr uint32_t kMaxCores = 16;
constexpr int32_t kLastId = 0x7FFFFFFE;

struct WorkerArg {
    int32_t index;
    McvParallelEngine* pool;
};

}  // namespace

struct McvParallelEngine {
    pthread_mutex_t pendingMutex;
    pthread_mutex_t doneMutex;
    pthread_cond_t queueCond;  // tasks were queued, or the pool stops
    pthread_cond_t doneCond;   // a task finished

    McvTask pending[kRingSize];
    int32_t pendingHead;
    int32_t pendingCount;

    McvTask done[kRingSize];  // only the ids are written
    int32_t doneHead;
    int32_t doneCount;
    int32_t doneWaiters;  // callers asleep on doneCond; guarded by the done mutex

    int32_t stop;

    pthread_t* threads;
    uint32_t workerCount;
    WorkerArg* workerArgs[kMaxCores];
    MMemMgr mem;

    int32_t onlineCores;
    uint32_t configuredCores;  // capped at 16
    int32_t coresSwitched;
    int32_t savedCoreState[kMaxCores];  // 0 offline, 1 online

    int32_t nextId;

    // Tasks queued and not yet claimed by a wait: pending + running + finished-unclaimed. Guarded
    // by the pending mutex. Refusing adds while it is 32 means the done ring can never overflow,
    // so no finished id is ever dropped with a waiter left hanging.
    int32_t outstanding;

    // What the manager handed out; the record itself sits inside it at its own alignment (a
    // 4-byte-granule manager does not meet pthread_cond_t's 8 on 32-bit ARM).
    void* block;
};

namespace {

void post_done(McvParallelEngine* pool, int32_t id) {
    pthread_mutex_lock(&pool->doneMutex);
    if (pool->doneCount < kRingSize) {
        pool->done[(pool->doneHead + pool->doneCount) % kRingSize].id = id;
        pool->doneCount++;
    } else {
        // Unreachable while adds are bounded by the outstanding count; kept as a guard.
        std::puts("Task lost");
    }
    const bool wake = pool->doneWaiters > 0;
    pthread_mutex_unlock(&pool->doneMutex);
    if (wake) pthread_cond_broadcast(&pool->doneCond);
}

void* worker_main(void* p) {
    McvParallelEngine* pool = static_cast<WorkerArg*>(p)->pool;
    for (;;) {
        pthread_mutex_lock(&pool->pendingMutex);
        while (pool->pendingCount == 0 && !pool->stop)
            pthread_cond_wait(&pool->queueCond, &pool->pendingMutex);
        // A stopping pool drops what is still pending.
        if (pool->stop) {
            pthread_mutex_unlock(&pool->pendingMutex);
            return nullptr;
        }
        McvTask task = pool->pending[pool->pendingHead];
        pool->pendingHead = (pool->pendingHead + 1) % kRingSize;
        pool->pendingCount--;
        pthread_mutex_unlock(&pool->pendingMutex);

        task.fn(task.arg);

        post_done(pool, task.id);
    }
}

// One pass over the done ring, oldest first, the done mutex held; ids that do not match go to the
// tail, so a full pass leaves the ring rotated but complete. True when the id was there (removed).
bool claim_done_locked(McvParallelEngine* pool, int32_t id) {
    const int32_t count = pool->doneCount;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t head = pool->doneHead;
        const int32_t got = pool->done[head].id;
        pool->doneHead = (head + 1) % kRingSize;
        if (got == id) {
            pool->doneCount--;
            return true;
        }
        pool->done[(head + count) % kRingSize].id = got;
    }
    return false;
}

// Takes the task with this id out of the pending ring when no worker has started it yet (the
// pending mutex held): later slots move up one place, so the ring keeps its order.
bool take_pending_locked(McvParallelEngine* pool, int32_t id, McvTask* out) {
    for (int32_t k = 0; k < pool->pendingCount; ++k) {
        const int32_t at = (pool->pendingHead + k) % kRingSize;
        if (pool->pending[at].id != id) continue;
        *out = pool->pending[at];
        for (int32_t j = k + 1; j < pool->pendingCount; ++j) {
            const int32_t from = (pool->pendingHead + j) % kRingSize;
            pool->pending[(from + kRingSize - 1) % kRingSize] = pool->pending[from];
        }
        pool->pendingCount--;
        return true;
    }
    return false;
}

void release_outstanding(McvParallelEngine* pool) {
    pthread_mutex_lock(&pool->pendingMutex);
    pool->outstanding--;
    pthread_mutex_unlock(&pool->pendingMutex);
}

// Stops and joins the first `started` workers, then frees everything the pool owns.
void stop_and_free(McvParallelEngine* pool, uint32_t started) {
    pthread_mutex_lock(&pool->pendingMutex);
    pool->stop = 1;
    pthread_mutex_unlock(&pool->pendingMutex);
    pthread_cond_broadcast(&pool->queueCond);
    for (uint32_t k = 0; k < started; ++k) pthread_join(pool->threads[k], nullptr);

    MMemMgr mem = pool->mem;
    mcvMemFree(mem, pool->threads);
    pthread_cond_destroy(&pool->doneCond);
    pthread_cond_destroy(&pool->queueCond);
    pthread_mutex_destroy(&pool->doneMutex);
    pthread_mutex_destroy(&pool->pendingMutex);
    for (uint32_t k = 0; k < kMaxCores; ++k) mcvMemFree(mem, pool->workerArgs[k]);
    mcvMemFree(mem, pool->block);
}

bool init_sync(McvParallelEngine* pool) {
    if (pthread_mutex_init(&pool->pendingMutex, nullptr) != 0) return false;
    if (pthread_mutex_init(&pool->doneMutex, nullptr) != 0) {
        pthread_mutex_destroy(&pool->pendingMutex);
        return false;
    }
    if (pthread_cond_init(&pool->queueCond, nullptr) != 0) {
        pthread_mutex_destroy(&pool->doneMutex);
        pthread_mutex_destroy(&pool->pendingMutex);
        return false;
    }
    if (pthread_cond_init(&pool->doneCond, nullptr) != 0) {
        pthread_cond_destroy(&pool->queueCond);
        pthread_mutex_destroy(&pool->doneMutex);
        pthread_mutex_destroy(&pool->pendingMutex);
        return false;
    }
    return true;
}

// "<root>/cpu<i>/online"; false when the name does not fit.
bool core_online_path(char* path, size_t size, uint32_t core) {
    int len = std::snprintf(path, size, "%s/cpu%u/online", zvt::cpu_sysfs_root(), core);
    return len > 0 && size_t(len) < size;
}

// Writes one character to a core's online switch; false when the file cannot be opened or written.
bool write_core_switch(uint32_t core, char c) {
    char path[512];
    if (!core_online_path(path, sizeof(path), core)) return false;
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    bool ok = std::fputc(c, f) != EOF;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace

void* mcvMemAlloc(MMemMgr mem, uint32_t size) { return mem ? MMemAlloc(mem, size) : std::malloc(size); }

void mcvMemFree(MMemMgr mem, void* p) {
    if (mem)
        MMemFree(mem, p);
    else
        std::free(p);
}

McvParallelEngine* mcvParallelInit(MMemMgr mem, uint32_t threads) {
    constexpr uint32_t align = alignof(McvParallelEngine);
    void* block = mcvMemAlloc(mem, uint32_t(sizeof(McvParallelEngine) + align - 1));
    if (!block) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(block) + (align - 1)) & ~uintptr_t(align - 1);
    auto* pool = new (reinterpret_cast<void*>(at)) McvParallelEngine();
    pool->block = block;
    pool->mem = mem;
    pool->nextId = 0;

    int32_t configured = zvt::cpu_configured_count();
    int32_t online = zvt::cpu_online_count();
    pool->onlineCores = online;
    pool->configuredCores = configured > 0 ? std::min<uint32_t>(uint32_t(configured), kMaxCores) : 0;
    pool->coresSwitched = 0;

    uint32_t n = threads != 0 ? std::min(threads, pool->configuredCores)
                              : (online > 0 ? uint32_t(online) : 0u);
    // At least one worker even when the counts are unknown: a pool without one never finishes a task.
    n = std::clamp<uint32_t>(n, 1, kMaxCores);

    if (!init_sync(pool)) {
        mcvMemFree(mem, block);
        return nullptr;
    }

    pool->threads = static_cast<pthread_t*>(mcvMemAlloc(mem, uint32_t(n * sizeof(pthread_t))));
    if (!pool->threads) {
        stop_and_free(pool, 0);
        return nullptr;
    }
    pool->workerCount = n;
    for (uint32_t k = 0; k < n; ++k) {
        auto* arg = static_cast<WorkerArg*>(mcvMemAlloc(mem, sizeof(WorkerArg)));
        if (!arg) {
            stop_and_free(pool, k);
            return nullptr;
        }
        arg->index = int32_t(k);
        arg->pool = pool;
        pool->workerArgs[k] = arg;
        if (pthread_create(&pool->threads[k], nullptr, worker_main, arg) != 0) {
            stop_and_free(pool, k);
            return nullptr;
        }
    }
    return pool;
}

int32_t mcvAddTask(McvParallelEngine* pool, McvTaskFunc fn, void* arg) {
    if (!pool || !fn) return MCV_ERR_NULL;
    pthread_mutex_lock(&pool->pendingMutex);
    if (pool->pendingCount >= kRingSize || pool->outstanding >= kRingSize) {
        pthread_mutex_unlock(&pool->pendingMutex);
        return MCV_ERR_QUEUE_FULL;
    }
    int32_t id = pool->nextId;
    if (id < 0 || id > kLastId) id = 0;
    pool->nextId = id + 1;
    pool->pending[(pool->pendingHead + pool->pendingCount) % kRingSize] = McvTask{fn, arg, id};
    pool->pendingCount++;
    pool->outstanding++;
    pthread_mutex_unlock(&pool->pendingMutex);
    // One task wants one worker: waking them all only has the others find the ring empty again.
    pthread_cond_signal(&pool->queueCond);
    return id;
}

int32_t mcvWaitTask(McvParallelEngine* pool, int32_t id) {
    if (!pool) return MCV_ERR_NULL;
    // A failed add's code would never finish: refuse it instead of waiting for ever.
    if (id < 0) return MCV_ERR_PARAM;
    // A task still pending is run here: the caller would only sleep until a worker woke up for it,
    // which for short tasks costs more than the task. A stopping pool runs nothing more.
    McvTask mine;
    pthread_mutex_lock(&pool->pendingMutex);
    const bool runHere = !pool->stop && take_pending_locked(pool, id, &mine);
    if (runHere) pool->outstanding--;
    pthread_mutex_unlock(&pool->pendingMutex);
    if (runHere) {
        mine.fn(mine.arg);
        return MCV_OK;
    }
    pthread_mutex_lock(&pool->doneMutex);
    while (!claim_done_locked(pool, id)) {
        pool->doneWaiters++;
        pthread_cond_wait(&pool->doneCond, &pool->doneMutex);
        pool->doneWaiters--;
    }
    pthread_mutex_unlock(&pool->doneMutex);
    release_outstanding(pool);
    return MCV_OK;
}

int32_t mcvParallelUninit(McvParallelEngine* pool) {
    if (!pool) return MCV_ERR_NULL;
    pthread_mutex_lock(&pool->pendingMutex);
    if (pool->stop) {
        pthread_mutex_unlock(&pool->pendingMutex);
        return MCV_ERR_STOPPING;
    }
    pool->stop = 1;
    pthread_mutex_unlock(&pool->pendingMutex);
    stop_and_free(pool, pool->workerCount);
    return MCV_OK;
}

uint32_t mcvParallelEngineCores(McvParallelEngine* pool) { return pool ? pool->workerCount : 0; }

void mcvTryFireCpu(McvParallelEngine* pool) {
    if (!pool) return;
    const uint32_t configured = pool->configuredCores;
    int32_t state[kMaxCores] = {};
    for (uint32_t i = 0; i < configured; ++i) {
        char path[512];
        if (!core_online_path(path, sizeof(path), i)) return;
        FILE* f = std::fopen(path, "r");
        if (!f) return;
        int c = std::fgetc(f);
        std::fclose(f);
        if (c == EOF) return;
        state[i] = (c >= '1' && c <= '9') ? 1 : 0;
    }
    std::memcpy(pool->savedCoreState, state, sizeof(state));

    if (int64_t(configured) <= int64_t(pool->onlineCores)) return;
    pool->coresSwitched = 1;
    int64_t remaining = int64_t(configured) - pool->onlineCores;
    for (uint32_t i = 0; remaining != 0 && i < configured; ++i) {
        if (state[i] != 0) continue;
        remaining--;
        if (!write_core_switch(i, '1')) return;
    }
}

void mcvTryRestoreCpu(McvParallelEngine* pool) {
    if (!pool || !pool->coresSwitched) return;
    for (uint32_t i = 0; i < pool->configuredCores; ++i) {
        if (!write_core_switch(i, pool->savedCoreState[i] ? '1' : '0')) break;
    }
    pool->coresSwitched = 0;
}

namespace zvt {

void task_pool_set_next_id(McvParallelEngine* pool, int32_t id) {
    pthread_mutex_lock(&pool->pendingMutex);
    pool->nextId = id;
    pthread_mutex_unlock(&pool->pendingMutex);
}

bool task_pool_runs_beside_caller(const McvParallelEngine* pool) {
    if (!pool) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) > 1;
}

bool task_pool_is_stopping(McvParallelEngine* pool) {
    pthread_mutex_lock(&pool->pendingMutex);
    bool stopping = pool->stop != 0;
    pthread_mutex_unlock(&pool->pendingMutex);
    return stopping;
}

}  // namespace zvt
