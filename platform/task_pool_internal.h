// Hooks of the task pool for tests and the library's own callers: not part of the library's interface.
#ifndef ZVT_PLATFORM_TASK_POOL_INTERNAL_H
#define ZVT_PLATFORM_TASK_POOL_INTERNAL_H

#include <cstdint>

#include "zvt_platform.h"

namespace zvt {

// Sets the id the next queued task receives, so tests reach the wrap after 0x7FFFFFFE quickly.
void task_pool_set_next_id(McvParallelEngine* pool, int32_t id);

// True once a stop of the pool has begun (its stop flag is set).
bool task_pool_is_stopping(McvParallelEngine* pool);

// False when no worker can run while the calling thread does: the calling thread may use only one
// core (its workers, started under the same affinity, share it). Handing such a pool a task then
// costs a wake-up and two task switches and gains nothing, so callers run the work themselves.
// True when the affinity cannot be read.
bool task_pool_runs_beside_caller(const McvParallelEngine* pool);

}  // namespace zvt

#endif
