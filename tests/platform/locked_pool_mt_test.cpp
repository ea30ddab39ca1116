// Several threads allocating, growing and releasing through one locked pool at the same time: no
// block is handed out twice (each thread's bytes survive) and the pool ends as one free block.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zvt_platform.h"

namespace {

struct Held {
    uint8_t* p;
    uint32_t size;
};

bool holds(const Held& h, uint8_t tag) {
    for (uint32_t i = 0; i < h.size; ++i)
        if (h.p[i] != static_cast<uint8_t>(tag + i)) return false;
    return true;
}

void stamp(const Held& h, uint8_t tag) {
    for (uint32_t i = 0; i < h.size; ++i) h.p[i] = static_cast<uint8_t>(tag + i);
}

// Returns the number of corrupted blocks seen.
int hammer(PoolHeader* pool, uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    const auto tag = static_cast<uint8_t>(seed * 37);
    std::vector<Held> held;
    int corrupted = 0;
    for (int step = 0; step < steps; ++step) {
        const uint32_t op = rng() % 10;
        if (op < 5 || held.empty()) {
            const uint32_t size = 1 + rng() % 300;
            auto* p = static_cast<uint8_t*>(MMemAlloc_EX(pool, size));
            if (!p) continue;  // the pool may be full for a moment
            held.push_back({p, size});
            stamp(held.back(), tag);
        } else if (op < 8) {
            const size_t i = rng() % held.size();
            corrupted += !holds(held[i], tag);
            MMemFree_EX(pool, held[i].p);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            Held& h = held[rng() % held.size()];
            const uint32_t size = 1 + rng() % 300;
            auto* q = static_cast<uint8_t*>(MMemRealloc_EX(pool, h.p, size));
            if (!q) continue;
            h.p = q;
            h.size = std::min(h.size, size);
            corrupted += !holds(h, tag);
            h.size = size;
            stamp(h, tag);
        }
        if (held.size() > 12) {
            corrupted += !holds(held.front(), tag);
            MMemFree_EX(pool, held.front().p);
            held.erase(held.begin());
        }
    }
    for (const auto& h : held) {
        corrupted += !holds(h, tag);
        MMemFree_EX(pool, h.p);
    }
    return corrupted;
}

TEST(LockedPoolThreads, ThreadsShareOnePool) {
    constexpr uint32_t kSize = 32 * 1024;
    constexpr int kThreads = 4;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize]);
    PoolHeader* pool = MMemMgrCreate_EX(buffer.get(), kSize);
    ASSERT_NE(pool, nullptr);
    const uint32_t whole = GetMaxAllocMemSize(pool->hMemMgr);
    zvt_test::LogCapture log;  // keeps the lines of a momentarily full pool off standard error

    int corrupted[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { corrupted[t] = hammer(pool, static_cast<uint32_t>(t + 1), 1500); });
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(corrupted[t], 0) << "thread " << t;
    EXPECT_EQ(GetMaxAllocMemSize(pool->hMemMgr), whole);  // everything merged back
    MMemMgrDestroy_EX(pool);
}

}  // namespace
