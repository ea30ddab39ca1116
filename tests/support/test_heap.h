// A first-fit memory manager over a block the test owns, exactly as large as asked (rounded up to
// 8 bytes), so that a block handed out past its end shows under the address sanitizer;
// all_free() tells whether every block came back.
#ifndef ZVT_TESTS_TEST_HEAP_H
#define ZVT_TESTS_TEST_HEAP_H

#include <cstdint>
#include <vector>

#include "zvt_platform.h"

namespace zvt_test {

class TestHeap {
public:
    explicit TestHeap(uint32_t bytes) : storage_((size_t(bytes) + 7) / 8) {
        mgr = MMemMgrCreate(storage_.data(), bytes);
        initial_ = GetMaxAllocMemSize(mgr);
    }
    ~TestHeap() { MMemMgrDestroy(mgr); }
    TestHeap(const TestHeap&) = delete;
    TestHeap& operator=(const TestHeap&) = delete;
    MMemMgr get() const { return mgr; }
    bool all_free() const { return GetMaxAllocMemSize(mgr) == initial_; }

    MMemMgr mgr = nullptr;

private:
    std::vector<uint64_t> storage_;
    uint32_t initial_ = 0;
};

}  // namespace zvt_test

#endif
