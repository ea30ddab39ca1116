// Locked pools of the stitch side: a memory manager and its lock laid into one caller buffer, so
// that the host's thread and the stitch worker can share it. A null pool means the C heap.
#include <string.h>

#include <algorithm>

#include "platform/memory_manager.h"
#include "platform/zvt_log.h"
#include "zvt_platform.h"

namespace {

// Names the allocation failures in the log.
constexpr const char* kSourceFile = "StitchEngine/ZVT/qjmem_ex";

// The header keeps the target's 16 bytes (pointer plus a 4-byte lock and zero padding) and grows
// to hold a larger platform lock (glibc's is); rounded to the granule so that the manager begins
// directly behind it.
constexpr uint32_t kPoolHeaderBytes =
    zvt::round_up_to_granule(static_cast<uint32_t>(std::max<size_t>(sizeof(PoolHeader), 16)));

#if defined(__ANDROID__) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kPoolHeaderBytes == 16, "pool header of the 32-bit target");
#endif

}  // namespace

extern "C" {

PoolHeader* MMemMgrCreate_EX(void* pBuffer, uint32_t size) {
    if (!pBuffer || size < kPoolHeaderBytes) return nullptr;
    // The header's pointer and lock need their natural alignment (a misaligned mutex faults on ARM).
    if (reinterpret_cast<uintptr_t>(pBuffer) % alignof(PoolHeader) != 0) return nullptr;
    memset(pBuffer, 0, kPoolHeaderBytes);
    auto* pool = static_cast<PoolHeader*>(pBuffer);
    MMemMgr mgr = MMemMgrCreate(static_cast<uint8_t*>(pBuffer) + kPoolHeaderBytes, size - kPoolHeaderBytes);
    if (!mgr) return nullptr;
    if (InitSynVariable(&pool->lock) != 0) return nullptr;  // header stays zeroed: no manager
    pool->hMemMgr = mgr;
    return pool;
}

void MMemMgrDestroy_EX(PoolHeader* pool) {
    if (!pool) return;
    if (pool->hMemMgr) MMemMgrDestroy(pool->hMemMgr);
    UnSynVariable(&pool->lock);
}

void* MMemAlloc_EX(PoolHeader* pool, uint32_t size) {
    if (!pool) return MMemAlloc(nullptr, size);
    // A zeroed header (failed creation) has no manager; the C heap would leak, since release through
    // the same pool ignores the pointer.
    if (!pool->hMemMgr) return nullptr;
    LockSynVariable(&pool->lock);
    const int callLine = __LINE__ + 1;
    void* p = MMemAlloc(pool->hMemMgr, size);
    if (!p) {
        YRN_LOGI("no memery: %d\n", static_cast<int>(size));
        YRN_LOGI("--- line %d in %s", callLine, kSourceFile);
    }
    UnLockSynVariable(&pool->lock);
    return p;
}

void MMemFree_EX(PoolHeader* pool, void* p) {
    if (!pool) {
        MMemFree(nullptr, p);
        return;
    }
    if (!pool->hMemMgr) return;
    LockSynVariable(&pool->lock);
    MMemFree(pool->hMemMgr, p);
    UnLockSynVariable(&pool->lock);
}

void* MMemRealloc_EX(PoolHeader* pool, void* p, uint32_t size) {
    if (!pool) return MMemRealloc(nullptr, p, size);
    if (!pool->hMemMgr) return nullptr;
    LockSynVariable(&pool->lock);
    void* q = MMemRealloc(pool->hMemMgr, p, size);
    UnLockSynVariable(&pool->lock);
    return q;
}

MMemMgr MMemMgrCreate_ORG(void* pBuffer, uint32_t size) { return MMemMgrCreate(pBuffer, size); }
void MMemMgrDestroy_ORG(MMemMgr hMemMgr) { MMemMgrDestroy(hMemMgr); }
void* MMemAlloc_ORG(MMemMgr hMemMgr, uint32_t size) { return MMemAlloc(hMemMgr, size); }
void MMemFree_ORG(MMemMgr hMemMgr, void* p) { MMemFree(hMemMgr, p); }
void* MMemRealloc_ORG(MMemMgr hMemMgr, void* p, uint32_t size) { return MMemRealloc(hMemMgr, p, size); }

// Memory-tracking hooks: this library tracks nothing.
void PintMemInfo_Ex(void) {}
void AddMemInfor_Ex(void* /*p*/, uint32_t /*size*/, const char* /*file*/, int32_t /*line*/) {}
void SetFreedFlag(void* /*p*/) {}
void FreeMemInfo(void) {}

}  // extern "C"
