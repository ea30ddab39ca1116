// A locked pool over a block the test owns, exactly as large as asked, for the stitch side's
// allocations; all_free() tells whether every block came back. Sweeping the size upward reaches
// each allocation failure of a call in turn.
#ifndef ZVT_TESTS_TEST_POOL_H
#define ZVT_TESTS_TEST_POOL_H

#include <cstdint>
#include <vector>

#include "zvt_platform.h"

namespace zvt_test {

class TestPool {
public:
    explicit TestPool(uint32_t bytes) : storage_((size_t(bytes) + 7) / 8) {
        pool_ = MMemMgrCreate_EX(storage_.data(), bytes);
        if (pool_) initial_ = GetMaxAllocMemSize(pool_->hMemMgr);
    }
    ~TestPool() { MMemMgrDestroy_EX(pool_); }
    TestPool(const TestPool&) = delete;
    TestPool& operator=(const TestPool&) = delete;
    PoolHeader* get() const { return pool_; }
    bool all_free() const { return pool_ && GetMaxAllocMemSize(pool_->hMemMgr) == initial_; }

private:
    std::vector<uint64_t> storage_;
    PoolHeader* pool_ = nullptr;
    uint32_t initial_ = 0;
};

}  // namespace zvt_test

#endif
