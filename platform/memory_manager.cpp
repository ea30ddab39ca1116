// First-fit block heap laid inside a caller's buffer. The handle is the first block header; the
// chain of headers ends at a sentinel, so nothing of the manager lives outside the buffer. A null
// handle sends the three heap calls to the C heap.
#include <stdlib.h>
#include <string.h>

#include "platform/memory_manager.h"
#include "zvt_platform.h"

namespace {

using zvt::kMemGranule;

constexpr uint32_t kHeaderBytes = sizeof(MMemBlockHeader);
static_assert(kHeaderBytes == 8, "two u32 fields, no padding");
static_assert(kHeaderBytes % kMemGranule == 0, "payloads must keep the header's alignment");

constexpr uint32_t kSentinelSize = 0xFFFFFFFFu;
// A new manager spends one header on its first block and one on the sentinel.
constexpr uint32_t kManagerOverhead = 2 * kHeaderBytes;
// A split must leave a free block of at least this many payload bytes (a shrink: more than this),
// so no caller is left with slivers it could never use.
constexpr uint32_t kMinSplitRest = 32;

inline MMemBlockHeader* first_block(MMemMgr h) { return static_cast<MMemBlockHeader*>(h); }

inline uint8_t* payload_of(MMemBlockHeader* b) { return reinterpret_cast<uint8_t*>(b) + kHeaderBytes; }

inline MMemBlockHeader* next_of(MMemBlockHeader* b) {
    return reinterpret_cast<MMemBlockHeader*>(payload_of(b) + b->u32BlockSize);
}

inline bool is_sentinel(const MMemBlockHeader* b) { return b->u32BlockSize == kSentinelSize; }

inline bool is_free_neighbour(const MMemBlockHeader* b) { return !is_sentinel(b) && b->u32InUse == 0; }

// Request rounded up to the granule; false when the rounding would pass 0xFFFFFFFF.
inline bool round_request(uint32_t size, uint32_t* need) {
    if (size > 0xFFFFFFFFu - (kMemGranule - 1)) return false;
    *need = zvt::round_up_to_granule(size);
    return true;
}

// Cuts b down to `need` payload bytes and writes a free header for the rest behind it. The caller
// has checked that b->u32BlockSize - need leaves room for that header and a useful rest; the
// difference is taken only where b->u32BlockSize >= need, so it cannot wrap.
void split_block(MMemBlockHeader* b, uint32_t need) {
    const uint32_t rest = b->u32BlockSize - need - kHeaderBytes;
    b->u32BlockSize = need;
    MMemBlockHeader* tail = next_of(b);
    tail->u32BlockSize = rest;
    tail->u32InUse = 0;
}

struct LiveBlock {
    MMemBlockHeader* block;  // null when p is not a live payload of this manager
    MMemBlockHeader* prev;   // block before it, null for the first block
};

// Walks from the first header to the handed-out block whose payload is p. The walk stops at the
// sentinel, so a foreign pointer or one released before is reported as not found instead of
// sending the walk past the end of the buffer.
LiveBlock find_live(MMemMgr h, const void* p) {
    MMemBlockHeader* prev = nullptr;
    for (MMemBlockHeader* b = first_block(h); !is_sentinel(b); b = next_of(b)) {
        if (payload_of(b) == p) {
            if (b->u32InUse == 0) break;
            return {b, prev};
        }
        prev = b;
    }
    return {nullptr, nullptr};
}

}  // namespace

extern "C" {

MMemMgr MMemMgrCreate(void* pBuffer, uint32_t size) {
    if (!pBuffer) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(pBuffer);
    const uintptr_t base = (start + (kMemGranule - 1)) & ~static_cast<uintptr_t>(kMemGranule - 1);
    const uintptr_t pad = base - start;
    // A buffer that ends before its first aligned address has no usable bytes at all.
    if (pad > size) return nullptr;
    const uint32_t usable = (size - static_cast<uint32_t>(pad)) & ~(kMemGranule - 1);
    // The first block's size taken as a signed 32-bit number must be positive.
    if (static_cast<int32_t>(usable - kManagerOverhead) <= 0) return nullptr;

    auto* first = reinterpret_cast<MMemBlockHeader*>(base);
    first->u32BlockSize = usable - kManagerOverhead;
    first->u32InUse = 0;
    auto* sentinel = reinterpret_cast<MMemBlockHeader*>(base + usable - kHeaderBytes);
    sentinel->u32BlockSize = kSentinelSize;
    sentinel->u32InUse = 0;
    return first;
}

void MMemMgrDestroy(MMemMgr /*hMemMgr*/) {
    // The manager is the buffer itself: nothing to undo.
}

void* MMemAllocStatic(MMemMgr hMemMgr, uint32_t size) {
    uint32_t need = 0;
    if (!hMemMgr || size == 0 || !round_request(size, &need)) return nullptr;
    for (MMemBlockHeader* b = first_block(hMemMgr); !is_sentinel(b); b = next_of(b)) {
        if (b->u32InUse != 0 || b->u32BlockSize < need) continue;
        if (b->u32BlockSize - need >= kHeaderBytes + kMinSplitRest) split_block(b, need);
        b->u32InUse = 1;
        return payload_of(b);
    }
    return nullptr;
}

void MMemFreeStatic(MMemMgr hMemMgr, void* p) {
    if (!hMemMgr || !p) return;
    const LiveBlock live = find_live(hMemMgr, p);
    if (!live.block) return;
    MMemBlockHeader* b = live.block;
    b->u32InUse = 0;
    MMemBlockHeader* next = next_of(b);
    if (is_free_neighbour(next)) b->u32BlockSize += kHeaderBytes + next->u32BlockSize;
    if (live.prev && live.prev->u32InUse == 0) live.prev->u32BlockSize += kHeaderBytes + b->u32BlockSize;
}

void* MMemReallocStatic(MMemMgr hMemMgr, void* p, uint32_t size) {
    if (!hMemMgr || size == 0) return nullptr;
    if (!p) return MMemAllocStatic(hMemMgr, size);
    uint32_t need = 0;
    if (!round_request(size, &need)) return nullptr;
    const LiveBlock live = find_live(hMemMgr, p);
    if (!live.block) return nullptr;
    MMemBlockHeader* b = live.block;

    if (b->u32BlockSize >= need) {
        // Shrinking splits only when more than the allocation's minimum would remain.
        if (b->u32BlockSize - need > kHeaderBytes + kMinSplitRest) {
            split_block(b, need);
            MMemBlockHeader* tail = next_of(b);
            MMemBlockHeader* after = next_of(tail);
            if (is_free_neighbour(after)) tail->u32BlockSize += kHeaderBytes + after->u32BlockSize;
        }
        return p;
    }

    // Grow in place into a free successor; its header's 8 bytes do not count towards the request.
    // Both sizes lie inside one buffer below 4 GiB, so their sum cannot wrap.
    MMemBlockHeader* next = next_of(b);
    if (is_free_neighbour(next) && need <= b->u32BlockSize + next->u32BlockSize) {
        b->u32BlockSize += kHeaderBytes + next->u32BlockSize;
        if (b->u32BlockSize - need >= kHeaderBytes + kMinSplitRest) split_block(b, need);
        return p;
    }

    // Move: the new block is taken while the old one is still handed out, so they never overlap.
    void* q = MMemAllocStatic(hMemMgr, need);
    if (!q) return nullptr;
    memcpy(q, p, b->u32BlockSize);
    MMemFreeStatic(hMemMgr, p);
    return q;
}

void* MMemAlloc(MMemMgr hMemMgr, uint32_t size) {
    if (!hMemMgr) return malloc(size);
    return MMemAllocStatic(hMemMgr, size);
}

void MMemFree(MMemMgr hMemMgr, void* p) {
    if (!hMemMgr) {
        free(p);
        return;
    }
    MMemFreeStatic(hMemMgr, p);
}

void* MMemRealloc(MMemMgr hMemMgr, void* p, uint32_t size) {
    if (!hMemMgr) return realloc(p, size);
    return MMemReallocStatic(hMemMgr, p, size);
}

uint32_t GetMaxAllocMemSize(MMemMgr hMemMgr) {
    if (!hMemMgr) return MERR_INVALID_PARAM;
    uint32_t largest = 0;
    for (MMemBlockHeader* b = first_block(hMemMgr); !is_sentinel(b); b = next_of(b)) {
        if (b->u32InUse == 0 && b->u32BlockSize > largest) largest = b->u32BlockSize;
    }
    return largest;
}

// The byte operations are the C library's; a zero length returns at once so that null pointers
// with nothing to do stay defined.
void* MMemSet(void* dst, int32_t value, uint32_t size) {
    if (size == 0) return dst;
    return memset(dst, value, size);
}

void* MMemCpy(void* dst, const void* src, uint32_t size) {
    if (size == 0) return dst;
    return memcpy(dst, src, size);
}

void* MMemMove(void* dst, const void* src, uint32_t size) {
    if (size == 0) return dst;
    return memmove(dst, src, size);
}

int32_t MMemCmp(const void* a, const void* b, uint32_t size) {
    if (size == 0) return 0;
    return memcmp(a, b, size);
}

}  // extern "C"
