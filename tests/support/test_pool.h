// A locked pool (the stitch side's allocator) over a block the test owns, exactly as large as asked,
// so that a block handed out past its end shows under the address sanitizer; all_free() tells
// whether every block came back.
#ifndef ZVT_TESTS_TEST_POOL_H
#define ZVT_TESTS_TEST_POOL_H

#include <cstdint>
#include <vector>

#include "zvt_platform.h"

namespace zvt_test {

class TestPool {
public:
    explicit TestPool(uint32_t bytes) : storage_((size_t(bytes) + 7) / 8) {
        pool = MMemMgrCreate_EX(storage_.data(), bytes);
        initial_ = pool ? GetMaxAllocMemSize(pool->hMemMgr) : 0;
    }
    ~TestPool() { MMemMgrDestroy_EX(pool); }
    TestPool(const TestPool&) = delete;
    TestPool& operator=(const TestPool&) = delete;
    PoolHeader* get() const { return pool; }
    bool all_free() const { return GetMaxAllocMemSize(pool->hMemMgr) == initial_; }

    PoolHeader* pool = nullptr;

private:
    std::vector<uint64_t> storage_;
    uint32_t initial_ = 0;
};

}  // namespace zvt_test

#endif
