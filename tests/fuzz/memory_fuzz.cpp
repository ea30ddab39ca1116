// Memory manager and locked pools: managers over blocks of every small size at odd addresses,
// and sequences of allocations, releases and reallocations whose blocks must never overlap, keep
// their contents and all come back: the largest free block at the end is the one at the start.
#include <map>

#include "fuzz_support.h"

using namespace zvt_fuzz;

namespace {

struct Live {
    uint8_t* p;
    uint32_t size;
    uint8_t tag;
};

// Each live block holds its tag in every byte: another block's write over it shows on release.
void check(const Live& b) {
    for (uint32_t k = 0; k < b.size; ++k) ZVT_FUZZ_CHECK(b.p[k] == b.tag);
}

void run(Input& in) {
    const uint32_t bytes = uint32_t(in.range(0, 4096));
    const uint32_t offset = uint32_t(in.range(0, 7));
    const bool locked = in.range(0, 3) == 0;
    // Exactly the block asked for, so that a block handed out past its end shows.
    std::unique_ptr<uint8_t[]> storage(new uint8_t[bytes + offset + 1]);
    void* base = storage.get() + offset;
    PoolHeader* pool = locked ? MMemMgrCreate_EX(base, bytes) : nullptr;
    MMemMgr mgr = locked ? nullptr : MMemMgrCreate(base, bytes);
    ZVT_FUZZ_TRACE("manager %u bytes at +%u %s: %p\n", bytes, offset, locked ? "locked" : "plain",
                   locked ? static_cast<void*>(pool) : mgr);
    if (!mgr && !pool) return;
    const uint32_t initial = locked ? 0 : GetMaxAllocMemSize(mgr);
    std::vector<Live> live;
    uint8_t tag = 1;
    auto alloc = [&](uint32_t size) { return locked ? MMemAlloc_EX(pool, size) : MMemAlloc(mgr, size); };
    auto release = [&](void* p) { locked ? MMemFree_EX(pool, p) : MMemFree(mgr, p); };
    auto realloc = [&](void* p, uint32_t size) { return locked ? MMemRealloc_EX(pool, p, size) : MMemRealloc(mgr, p, size); };
    const int steps = in.range(1, 64);
    for (int s = 0; s < steps && in.left(); ++s) {
        const int op = in.range(0, 3);
        const uint32_t size = in.flag() ? uint32_t(in.range(0, 300)) : in.u32();
        if (op <= 1 || live.empty()) {
            auto* p = static_cast<uint8_t*>(alloc(size));
            if (size == 0) ZVT_FUZZ_CHECK(p == nullptr);
            if (!p) continue;
            ZVT_FUZZ_CHECK(size <= bytes);
            ZVT_FUZZ_CHECK(p >= static_cast<uint8_t*>(base) && p + size <= static_cast<uint8_t*>(base) + bytes);
            std::memset(p, tag, size);
            live.push_back({p, size, tag++});
        } else if (op == 2) {
            const size_t k = in.u8() % live.size();
            check(live[k]);
            release(live[k].p);
            live.erase(live.begin() + ptrdiff_t(k));
        } else {
            const size_t k = in.u8() % live.size();
            check(live[k]);
            auto* q = static_cast<uint8_t*>(realloc(live[k].p, size));
            if (!q) {
                check(live[k]);  // a failed reallocation keeps the block and its bytes
                continue;
            }
            const uint32_t kept = std::min(size, live[k].size);
            for (uint32_t b = 0; b < kept; ++b) ZVT_FUZZ_CHECK(q[b] == live[k].tag);
            std::memset(q, live[k].tag, size);
            live[k].p = q;
            live[k].size = size;
        }
        if (tag == 0) tag = 1;
    }
    for (const Live& b : live) {
        check(b);
        release(b.p);
    }
    if (locked) {
        MMemMgrDestroy_EX(pool);
    } else {
        ZVT_FUZZ_CHECK(GetMaxAllocMemSize(mgr) == initial);
        MMemMgrDestroy(mgr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    run(in);
    return 0;
}
