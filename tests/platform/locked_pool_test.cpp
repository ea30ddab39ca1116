// Locked pools: a header with the manager and its lock at the start of a caller buffer, the
// manager behind it. Buffers carry guard bytes behind their end to catch any write past it.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/zvt_log.h"
#include "support/log_capture.h"
#include "zvt_platform.h"

namespace {

constexpr bool k32Bit = UINTPTR_MAX == 0xFFFFFFFFu;
constexpr uint32_t kG = k32Bit ? 4u : 8u;
constexpr uint32_t kHdr = 8;
// The header is at least the target's 16 bytes and grows to hold the platform's lock.
constexpr uint32_t kPoolHdr =
    static_cast<uint32_t>((std::max<size_t>(sizeof(PoolHeader), 16) + kG - 1) / kG * kG);
constexpr uint32_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;

// size bytes for the pool followed by guard bytes, all preset to kFill.
struct GuardedBuffer {
    explicit GuardedBuffer(uint32_t size, uint32_t offset = 0)
        : mem(new uint8_t[offset + size + kGuard]), buf(mem.get() + offset), size(size) {
        memset(mem.get(), kFill, offset + size + kGuard);
    }
    bool all(uint32_t from, uint32_t to, uint8_t v) const {
        return std::all_of(buf + from, buf + to, [v](uint8_t b) { return b == v; });
    }
    bool guard_intact() const { return all(size, size + kGuard, kFill); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buf, buf + size + kGuard); }

    std::unique_ptr<uint8_t[]> mem;
    uint8_t* buf;
    uint32_t size;
};

// "--- line <n> in StitchEngine/ZVT/qjmem_ex" with a positive line number.
bool is_source_line(const std::string& text) {
    const std::string head = "--- line ", tail = " in StitchEngine/ZVT/qjmem_ex";
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
    return number[0] != '0' && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

MMemBlockHeader header_at(const uint8_t* p) {
    MMemBlockHeader h;
    memcpy(&h, p, sizeof h);
    return h;
}

TEST(LockedPool, HeaderOfTheTarget) {
#if defined(__ANDROID__) && UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(kPoolHdr, 16u);
#endif
    EXPECT_GE(kPoolHdr, sizeof(PoolHeader));
    EXPECT_EQ(kPoolHdr % kG, 0u);
}

TEST(LockedPool, TooSmallForTheHeaderLeavesTheBufferUntouched) {
    for (uint32_t size : {0u, 1u, 15u, kPoolHdr - 1}) {
        SCOPED_TRACE(size);
        GuardedBuffer b(size);
        EXPECT_EQ(MMemMgrCreate_EX(b.buf, size), nullptr);
        EXPECT_TRUE(b.all(0, size + kGuard, kFill));
    }
    EXPECT_EQ(MMemMgrCreate_EX(nullptr, 1024), nullptr);
}

// Room for the header but not for a manager (16 bytes of first header and sentinel plus one
// granule): the header is zeroed, the rest stays as it was.
TEST(LockedPool, NoRoomForAManagerLeavesAZeroedHeader) {
    for (uint32_t size : {kPoolHdr, kPoolHdr + 16, kPoolHdr + 16 + kG - 1}) {
        SCOPED_TRACE(size);
        GuardedBuffer b(size);
        EXPECT_EQ(MMemMgrCreate_EX(b.buf, size), nullptr);
        EXPECT_TRUE(b.all(0, kPoolHdr, 0));
        EXPECT_TRUE(b.all(kPoolHdr, size + kGuard, kFill));
    }
}

TEST(LockedPool, MisalignedBufferIsRefused) {
    if (alignof(PoolHeader) == 1) GTEST_SKIP();
    GuardedBuffer b(1024, 1);
    EXPECT_EQ(MMemMgrCreate_EX(b.buf, 1024), nullptr);
    EXPECT_TRUE(b.all(0, 1024 + kGuard, kFill));
}

TEST(LockedPool, ManagerStartsBehindTheHeaderAndStaysInsideTheBuffer) {
    GuardedBuffer b(1024);
    PoolHeader* pool = MMemMgrCreate_EX(b.buf, 1024);
    ASSERT_EQ(static_cast<void*>(pool), static_cast<void*>(b.buf));
    ASSERT_EQ(static_cast<uint8_t*>(pool->hMemMgr), b.buf + kPoolHdr);
    const uint32_t whole = 1024 - kPoolHdr - 2 * kHdr;
    EXPECT_EQ(GetMaxAllocMemSize(pool->hMemMgr), whole);
    // The sentinel takes the buffer's last 8 bytes.
    const MMemBlockHeader sentinel = header_at(b.buf + 1024 - kHdr);
    EXPECT_EQ(sentinel.u32BlockSize, 0xFFFFFFFFu);
    EXPECT_EQ(sentinel.u32InUse, 0u);

    zvt_test::LogCapture log;
    auto* p = static_cast<uint8_t*>(MMemAlloc_EX(pool, whole));
    ASSERT_EQ(p, b.buf + kPoolHdr + kHdr);
    memset(p, 0x3C, whole);
    EXPECT_TRUE(b.guard_intact());
    EXPECT_EQ(GetMaxAllocMemSize(pool->hMemMgr), 0u);
    MMemFree_EX(pool, p);
    EXPECT_EQ(GetMaxAllocMemSize(pool->hMemMgr), whole);
    EXPECT_TRUE(log.records().empty());

    void* small = MMemAlloc_EX(pool, 100);
    ASSERT_NE(small, nullptr);
    auto* grown = static_cast<uint8_t*>(MMemRealloc_EX(pool, small, 400));
    ASSERT_NE(grown, nullptr);
    memset(grown, 0x77, 400);
    MMemFree_EX(pool, grown);
    EXPECT_TRUE(b.guard_intact());
    MMemMgrDestroy_EX(pool);
    EXPECT_TRUE(b.guard_intact());
}

TEST(LockedPool, FailedAllocationLogsSizeAndSourceLine) {
    GuardedBuffer b(1024);
    PoolHeader* pool = MMemMgrCreate_EX(b.buf, 1024);
    ASSERT_NE(pool, nullptr);
    zvt_test::LogCapture log;
    EXPECT_EQ(MMemAlloc_EX(pool, 5000), nullptr);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.priority, 4);
        EXPECT_EQ(r.tag, "YRN_");
    }
    EXPECT_EQ(records[0].text, "no memery: 5000\n");
    EXPECT_TRUE(is_source_line(records[1].text))
        << records[1].text;

    // A failed reallocation keeps the block and is not logged.
    log.clear();
    auto* p = static_cast<uint8_t*>(MMemAlloc_EX(pool, 64));
    ASSERT_NE(p, nullptr);
    memset(p, 0x19, 64);
    EXPECT_EQ(MMemRealloc_EX(pool, p, 5000), nullptr);
    EXPECT_TRUE(std::all_of(p, p + 64, [](uint8_t v) { return v == 0x19; }));
    EXPECT_TRUE(log.records().empty());
    MMemFree_EX(pool, p);
    MMemMgrDestroy_EX(pool);
    EXPECT_TRUE(b.guard_intact());
}

TEST(LockedPool, NullPoolUsesTheHeapSilently) {
    zvt_test::LogCapture log;
    auto* p = static_cast<uint8_t*>(MMemAlloc_EX(nullptr, 32));
    ASSERT_NE(p, nullptr);
    memset(p, 5, 32);
    p = static_cast<uint8_t*>(MMemRealloc_EX(nullptr, p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[31], 5);
    MMemFree_EX(nullptr, p);
    MMemFree_EX(nullptr, nullptr);
    MMemMgrDestroy_EX(nullptr);
    EXPECT_TRUE(log.records().empty());
}

// The zeroed header of a failed creation has no manager: nothing is handed out (heap memory would
// leak, as release through that pool ignores it) and nothing in the buffer changes.
TEST(LockedPool, ZeroedHeaderHandsOutNothing) {
    const uint32_t size = kPoolHdr + 16;
    GuardedBuffer b(size);
    ASSERT_EQ(MMemMgrCreate_EX(b.buf, size), nullptr);
    auto* zeroed = reinterpret_cast<PoolHeader*>(b.buf);
    const auto before = b.bytes();
    EXPECT_EQ(MMemAlloc_EX(zeroed, 8), nullptr);
    EXPECT_EQ(MMemRealloc_EX(zeroed, nullptr, 8), nullptr);
    uint8_t other[8];
    EXPECT_EQ(MMemRealloc_EX(zeroed, other, 8), nullptr);
    MMemFree_EX(zeroed, other);
    MMemFree_EX(zeroed, b.buf + kPoolHdr + kHdr);
    EXPECT_EQ(b.bytes(), before);
}

// The stitch engine lays a working pool inside a block of its outer pool.
TEST(LockedPool, PoolInsideABlockOfAnotherPool) {
    GuardedBuffer b(4096);
    PoolHeader* outer = MMemMgrCreate_EX(b.buf, 4096);
    ASSERT_NE(outer, nullptr);
    const uint32_t outerWhole = GetMaxAllocMemSize(outer->hMemMgr);
    auto* block = static_cast<uint8_t*>(MMemAlloc_EX(outer, 1024));
    void* after = MMemAlloc_EX(outer, 64);
    ASSERT_TRUE(block && after);
    memset(after, 0x2D, 64);

    PoolHeader* inner = MMemMgrCreate_EX(block, 1024);
    ASSERT_EQ(static_cast<void*>(inner), static_cast<void*>(block));
    std::vector<uint8_t*> got;
    while (auto* p = static_cast<uint8_t*>(MMemAlloc_EX(inner, 100))) {
        memset(p, 0x6E, 100);
        got.push_back(p);
    }
    ASSERT_FALSE(got.empty());
    for (auto* p : got) {
        EXPECT_GE(p, block + kPoolHdr);
        EXPECT_LE(p + 100, block + 1024);
    }
    EXPECT_TRUE(std::all_of(static_cast<uint8_t*>(after), static_cast<uint8_t*>(after) + 64,
                            [](uint8_t v) { return v == 0x2D; }));
    for (auto* p : got) MMemFree_EX(inner, p);
    MMemMgrDestroy_EX(inner);
    MMemFree_EX(outer, block);
    MMemFree_EX(outer, after);
    EXPECT_EQ(GetMaxAllocMemSize(outer->hMemMgr), outerWhole);
    MMemMgrDestroy_EX(outer);
    EXPECT_TRUE(b.guard_intact());
}

TEST(LockedPool, PlainForwardsAndEmptyHooks) {
    GuardedBuffer b(512);
    MMemMgr h = MMemMgrCreate_ORG(b.buf, 512);
    ASSERT_EQ(static_cast<uint8_t*>(h), b.buf);
    EXPECT_EQ(GetMaxAllocMemSize(h), 512u - 2 * kHdr);
    auto* p = static_cast<uint8_t*>(MMemAlloc_ORG(h, 40));
    ASSERT_EQ(p, b.buf + kHdr);
    memset(p, 0x42, 40);
    auto* q = static_cast<uint8_t*>(MMemRealloc_ORG(h, p, 80));
    ASSERT_EQ(q, p);  // grows into the free rest
    EXPECT_EQ(q[39], 0x42);
    MMemFree_ORG(h, q);
    EXPECT_EQ(GetMaxAllocMemSize(h), 512u - 2 * kHdr);
    MMemMgrDestroy_ORG(h);

    void* heap = MMemAlloc_ORG(nullptr, 16);
    heap = MMemRealloc_ORG(nullptr, heap, 64);
    ASSERT_NE(heap, nullptr);
    MMemFree_ORG(nullptr, heap);

    const auto before = b.bytes();
    PintMemInfo_Ex();
    AddMemInfor_Ex(b.buf, 16, "file", 1);
    SetFreedFlag(b.buf);
    FreeMemInfo();
    EXPECT_EQ(b.bytes(), before);
    EXPECT_TRUE(b.guard_intact());
}

}  // namespace
