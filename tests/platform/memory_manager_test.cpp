// First-fit manager over a caller buffer. Sizes are checked against hand-computed layouts: the
// 32-bit build runs the target's 4-byte-granule numbers, 64-bit hosts the same rules at 8 bytes.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "zvt_platform.h"

namespace {

// The width of uintptr_t decides at compile time which granule applies and which of the
// hand-computed tables the tests run.
constexpr bool k32Bit = UINTPTR_MAX == 0xFFFFFFFFu;
constexpr uint32_t kG = k32Bit ? 4u : 8u;
// A header takes 8 bytes on both builds, so 4-byte-granule layouts and 8-byte ones differ only in
// rounding, not in overhead per block.
constexpr uint32_t kHdr = 8;
constexpr uint32_t kSentinel = 0xFFFFFFFFu;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // "no such block" in the tables

// The sum wraps once v exceeds 0xFFFFFFFF - (kG - 1), so run_sequence tests a request for that
// before rounding it. With an 8-byte granule 65 becomes 72 and 64 stays 64.
uint32_t round_g(uint32_t v) { return (v + kG - 1) / kG * kG; }

// Copying the bytes out reads a header from raw storage without relying on the pointer's alignment
// or type. The result is a snapshot that later manager calls don't update.
MMemBlockHeader header_at(const void* p) {
    MMemBlockHeader h;
    memcpy(&h, p, sizeof h);
    return h;
}

// Valid only for the first byte of a payload, because the header is found by stepping back a fixed
// 8 bytes.
MMemBlockHeader header_of(const void* payload) { return header_at(static_cast<const uint8_t*>(payload) - kHdr); }

// A heap buffer whose end is the end of its allocation, so AddressSanitizer sees any write past it.
struct Arena {
    // Members are initialised in declaration order, so mem has to stay declared ahead of buf,
    // which is computed from it.
    Arena(uint32_t offset, uint32_t size) : mem(new uint8_t[offset + size]), buf(mem.get() + offset), size(size) {
        // With the 0x5A fill, a header field the manager failed to write reads 0x5A5A5A5A, which
        // walk rejects both as a size (not a granule multiple) and as an in-use flag (greater than
        // 1).
        memset(mem.get(), 0x5A, offset + size);
    }
    // Moving an Arena, as single_block does on return, hands over this pointer but leaves the
    // allocation where it is, so buf and the manager handle stay valid.
    std::unique_ptr<uint8_t[]> mem;
    uint8_t* buf;
    uint32_t size;
    MMemMgr h = nullptr;

    // First granule-aligned address at or after buf, where the first header has to lie. With an
    // 8-byte granule and a buffer starting one past a boundary, that is 7 bytes in.
    uintptr_t base() const { return (reinterpret_cast<uintptr_t>(buf) + kG - 1) / kG * kG; }
    // Requires base() to lie no further than the buffer's end, otherwise the subtraction wraps.
    // For offset 1 and size 100 with an 8-byte granule, 93 bytes remain after aligning and round
    // down to 88.
    uint32_t usable() const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf) + size - base()) / kG * kG;
    }
    // A copy of the whole managed buffer, headers included. Comparing two of them shows whether a
    // call changed a single byte.
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buf, buf + size); }
};

// One decoded link of the chain. The size and flag are copies, so a Block describes the state at
// the time of the walk and goes stale with the next call that changes the heap.
struct Block {
    uint8_t* header;
    uint32_t size;
    bool inUse;
    uint8_t* payload() const { return header + kHdr; }
};

// Walks the chain the way the layout is defined and checks every invariant on the way: aligned
// headers, granule sizes, the chain tiling the usable area and ending in the sentinel in its last
// 8 bytes, no two free neighbours.
testing::AssertionResult walk(const Arena& a, std::vector<Block>* out) {
    // On failure the vector keeps the blocks accepted before the fault, so callers have to look at
    // the result or the count before indexing.
    out->clear();
    if (reinterpret_cast<uintptr_t>(a.h) != a.base()) return testing::AssertionFailure() << "handle is not base";
    const uintptr_t end = a.base() + a.usable();
    uintptr_t cur = a.base();
    bool prevFree = false;
    for (;;) {
        if (cur % kG != 0) return testing::AssertionFailure() << "misaligned header at " << cur - a.base();
        // Tested before the header is read, so a broken size in the previous block ends the walk
        // instead of leading to a read beyond the buffer.
        if (cur + kHdr > end) return testing::AssertionFailure() << "chain runs past the usable area";
        const MMemBlockHeader h = header_at(reinterpret_cast<void*>(cur));
        // The sentinel has to be recognised before the size checks: 0xFFFFFFFF is no multiple of
        // the granule and would be reported as a bad size.
        if (h.u32BlockSize == kSentinel) {
            if (cur != end - kHdr) return testing::AssertionFailure() << "sentinel not in the last 8 bytes";
            if (h.u32InUse != 0) return testing::AssertionFailure() << "sentinel in use";
            return testing::AssertionSuccess();
        }
        if (h.u32BlockSize % kG != 0) return testing::AssertionFailure() << "size " << h.u32BlockSize;
        if (h.u32InUse > 1) return testing::AssertionFailure() << "in-use flag " << h.u32InUse;
        // The room left is measured from this payload to the start of the sentinel. In a 116-byte
        // area the first block has 116 - 8 - 8 = 100 bytes, so a size of exactly 100 passes.
        if (h.u32BlockSize > end - kHdr - (cur + kHdr))
            return testing::AssertionFailure() << "payload reaches the sentinel at " << cur - a.base();
        const bool isFree = h.u32InUse == 0;
        // Two adjacent free blocks mean that a release or a split skipped a merge, which would
        // make the largest available block look smaller than it is.
        if (isFree && prevFree) return testing::AssertionFailure() << "two free neighbours at " << cur - a.base();
        prevFree = isFree;
        out->push_back({reinterpret_cast<uint8_t*>(cur), h.u32BlockSize, !isFree});
        cur += kHdr + h.u32BlockSize;
    }
}

// Used both to fetch the blocks and as a bare invariant check with the result dropped. It reports
// through EXPECT because the ASSERT macros can't be used in a function that returns a value.
std::vector<Block> blocks_of(const Arena& a) {
    std::vector<Block> blocks;
    EXPECT_TRUE(walk(a, &blocks));
    return blocks;
}

// A manager whose only free block holds `freeBlock` bytes.
Arena single_block(uint32_t freeBlock) {
    // The two extra headers are the block's own and the sentinel. freeBlock has to be a granule
    // multiple, or the usable area is rounded down and the block comes out smaller.
    Arena a(0, freeBlock + 2 * kHdr);
    a.h = MMemMgrCreate(a.buf, a.size);
    return a;
}

// ---- creation ----

struct CreateCase {
    uint32_t offset, size;
    uint32_t handleOffset;  // from the buffer start; kNone: no manager
    uint32_t freeBlock;
};

// Free block = aligned usable bytes less two headers. For {1, 100}, aligning skips 3 bytes, 97
// remain, 96 are usable and 80 are left for the payload.
const CreateCase kCreate32[] = {
    {1, 100, 3, 80}, {0, 20, 0, 4}, {0, 16, kNone, 0}, {1, 2, kNone, 0},
    {1, 19, kNone, 0},  // 16 usable after aligning
    {3, 21, 1, 4},
};
// The smallest workable area is two headers plus one granule, here 24 bytes. {1, 31} still reaches
// it: 7 bytes go to alignment and exactly 24 remain.
const CreateCase kCreate64[] = {
    {1, 100, 7, 72}, {0, 24, 0, 8}, {0, 20, kNone, 0}, {0, 16, kNone, 0}, {1, 2, kNone, 0},
    {1, 6, kNone, 0},  // ends before the first aligned address
    {1, 31, 7, 8},
};

TEST(MemoryManager, CreateLaysOneFreeBlockAndSentinel) {
    // An ASSERT inside the lambda returns from the lambda only, so one failing row doesn't keep
    // the following rows from running.
    const auto run = [](const CreateCase& c) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        Arena a(c.offset, c.size);
        a.h = MMemMgrCreate(a.buf, c.size);
        // This has to return before any walk, since usable() would wrap for a buffer that ends
        // ahead of its first aligned address.
        if (c.handleOffset == kNone) {
            EXPECT_EQ(a.h, nullptr);
            return;
        }
        ASSERT_EQ(static_cast<uint8_t*>(a.h), a.buf + c.handleOffset);
        const auto blocks = blocks_of(a);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].size, c.freeBlock);
        EXPECT_FALSE(blocks[0].inUse);
        // The reported maximum is payload size without the header, so it can be passed to
        // MMemAlloc as it is.
        EXPECT_EQ(GetMaxAllocMemSize(a.h), c.freeBlock);
    };
    if constexpr (k32Bit) {
        for (const auto& c : kCreate32) run(c);
    } else {
        for (const auto& c : kCreate64) run(c);
    }
    EXPECT_EQ(MMemMgrCreate(nullptr, 1024), nullptr);
}

// ---- allocation from one free block ----

struct AllocCase {
    uint32_t freeBlock, request;
    uint32_t taken;     // payload size of the handed-out block; kNone: null result
    uint32_t restFree;  // free block split off behind it; kNone: none
};

// A block is split when block - need - 8 is at least 32, with need being the rounded request. 93
// rounds to 96, which fits but leaves no room for a second block, so all 100 bytes are handed out.
const AllocCase kAlloc32[] = {
    {100, 1, 4, 88},
    {100, 60, 60, 32},  // rest exactly 32: split
    {100, 64, 100, kNone},  // rest 28: whole block
    {100, 93, 100, kNone},
    {100, 96, 100, kNone},  // block - need < 8 would wrap the rest
    {100, 100, 100, kNone},
    {100, 101, kNone, kNone},
    {100, 0, kNone, kNone},
    {100, 0xFFFFFFFCu, kNone, kNone},
    {100, 0xFFFFFFFDu, kNone, kNone},  // rounding up passes 0xFFFFFFFF
    {100, 0xFFFFFFFFu, kNone, kNone},
};
// 105 is refused although it exceeds the block by one byte only: it rounds to 112. 0xFFFFFFF8 is
// already a granule multiple, so it survives rounding and fails for lack of a block.
const AllocCase kAlloc64[] = {
    {104, 1, 8, 88},
    {104, 64, 64, 32},
    {104, 65, 104, kNone},  // need 72, rest 24
    {104, 96, 104, kNone},
    {104, 104, 104, kNone},  // block - need < 8 would wrap the rest
    {104, 105, kNone, kNone},
    {104, 0, kNone, kNone},
    {104, 0xFFFFFFF8u, kNone, kNone},
    {104, 0xFFFFFFF9u, kNone, kNone},  // rounding up passes 0xFFFFFFFF
    {104, 0xFFFFFFFFu, kNone, kNone},
};

TEST(MemoryManager, AllocationSplitsOnlyWhenAUsefulRestRemains) {
    const auto run = [](const AllocCase& c) {
        SCOPED_TRACE(testing::Message() << "block " << c.freeBlock << " request " << c.request);
        Arena a = single_block(c.freeBlock);
        ASSERT_NE(a.h, nullptr);
        void* p = MMemAlloc(a.h, c.request);
        const auto blocks = blocks_of(a);
        // A refused request also has to leave the chain as it was, with its one free block.
        if (c.taken == kNone) {
            EXPECT_EQ(p, nullptr);
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_FALSE(blocks[0].inUse);
            return;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<void*>(blocks[0].payload()), p);
        EXPECT_TRUE(blocks[0].inUse);
        EXPECT_EQ(blocks[0].size, c.taken);
        if (c.restFree == kNone) {
            EXPECT_EQ(blocks.size(), 1u);
        } else {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[1].size, c.restFree);
            EXPECT_FALSE(blocks[1].inUse);
        }
        memset(p, 0xC3, c.taken);  // the whole block is the caller's
        // Walking again after the fill shows whether the reported size was honest: a payload
        // overlapping the next header or the sentinel would now have 0xC3 bytes in it.
        blocks_of(a);
    };
    if constexpr (k32Bit) {
        for (const auto& c : kAlloc32) run(c);
    } else {
        for (const auto& c : kAlloc64) run(c);
    }
}

TEST(MemoryManager, FirstFitSkipsBlocksInUseAndTooSmall) {
    // All sizes are multiples of 8, so the layout is the same with both granules and no separate
    // tables are needed.
    Arena a = single_block(512);
    void* p1 = MMemAlloc(a.h, 16);
    void* p2 = MMemAlloc(a.h, 48);
    void* p3 = MMemAlloc(a.h, 16);
    void* p4 = MMemAlloc(a.h, 64);
    ASSERT_TRUE(p1 && p2 && p3 && p4);
    MMemFree(a.h, p2);  // a 48-byte hole between p1 and p3
    // 56 doesn't fit the 48-byte hole, so the search passes it and the block in use behind it and
    // lands in the free tail right after p4. This request has to come while the hole is still
    // open.
    EXPECT_EQ(MMemAlloc(a.h, 56), static_cast<void*>(static_cast<uint8_t*>(p4) + 64 + kHdr));
    EXPECT_EQ(MMemAlloc(a.h, 40), p2);  // 48 - 40 leaves no room to split
    EXPECT_EQ(header_of(p2).u32BlockSize, 48u);
    blocks_of(a);
}

// ---- release ----

TEST(MemoryManager, ReleaseInAnyOrderMergesNeighbours) {
    const uint32_t s[3] = {16, 24, 32};
    // The orders reach the different merges: {0, 1, 2} joins each block to its free predecessor,
    // {2, 1, 0} to its free successor, and {0, 2, 1} closes the gap between two free blocks in one
    // call.
    const int orders[][3] = {{0, 2, 1}, {0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        Arena a = single_block(256);
        void* p[3];
        for (int i = 0; i < 3; ++i) p[i] = MMemAlloc(a.h, s[i]);
        // Stays in use so that the three released blocks can't run together with the free tail,
        // which keeps the expected merged size independent of the arena.
        void* blocker = MMemAlloc(a.h, 8);
        ASSERT_TRUE(p[0] && p[1] && p[2] && blocker);
        for (int i : order) {
            MMemFree(a.h, p[i]);
            // Walking after each release catches a merge that is missed at first and only made up
            // for by a later one.
            blocks_of(a);
        }
        const auto blocks = blocks_of(a);
        ASSERT_GE(blocks.size(), 2u);
        EXPECT_EQ(static_cast<void*>(blocks[0].payload()), p[0]);
        EXPECT_FALSE(blocks[0].inUse);
        // Three blocks become one, so two inner headers turn into payload: 72 + 16 = 88.
        EXPECT_EQ(blocks[0].size, 16u + 24u + 32u + 2 * kHdr);
        EXPECT_EQ(static_cast<void*>(blocks[1].payload()), blocker);
    }
}

TEST(MemoryManager, ReleaseMergesWithTheFreeTailBackToOneBlock) {
    Arena a = single_block(200);
    void* p = MMemAlloc(a.h, 40);
    void* q = MMemAlloc(a.h, 40);
    // The tail holds 200 - 80 - 16 = 104 bytes. Releasing q makes 40 + 8 + 104 = 152, and
    // releasing p then gives 40 + 8 + 152 = 200.
    MMemFree(a.h, q);
    MMemFree(a.h, p);
    const auto blocks = blocks_of(a);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 200u);
}

TEST(MemoryManager, NullPointersAndNullManagers) {
    Arena a = single_block(64);
    const auto before = a.bytes();
    MMemFree(a.h, nullptr);
    MMemFreeStatic(a.h, nullptr);
    MMemFree(nullptr, nullptr);
    EXPECT_EQ(a.bytes(), before);

    // The Static variants have no fallback to the C heap: without a manager they refuse, where
    // MMemAlloc and MMemRealloc below succeed.
    EXPECT_EQ(MMemAllocStatic(nullptr, 16), nullptr);
    EXPECT_EQ(MMemReallocStatic(nullptr, nullptr, 16), nullptr);
    // a.buf comes from new[], so this call would be a mismatched release if it were passed on to
    // the C heap.
    MMemFreeStatic(nullptr, a.buf);
    // The error code travels in the same unsigned result as a size, so a caller has to compare
    // against it before using the value as a length.
    EXPECT_EQ(GetMaxAllocMemSize(nullptr), static_cast<uint32_t>(MERR_INVALID_PARAM));

    // Without a manager the C heap serves (AddressSanitizer checks that the pairs match).
    auto* heap = static_cast<uint8_t*>(MMemAlloc(nullptr, 24));
    ASSERT_NE(heap, nullptr);
    memset(heap, 7, 24);
    heap = static_cast<uint8_t*>(MMemRealloc(nullptr, heap, 4000));
    ASSERT_NE(heap, nullptr);
    // Index 23 is the last byte of the old block, so the whole 24 bytes have to be carried over.
    EXPECT_EQ(heap[23], 7);
    MMemFree(nullptr, heap);
    void* fresh = MMemRealloc(nullptr, nullptr, 10);
    ASSERT_NE(fresh, nullptr);
    MMemFree(nullptr, fresh);
}

// A pointer that is not a live payload leaves the manager untouched: release ignores it and
// reallocation answers null.
TEST(MemoryManager, ForeignOrReleasedPointersAreIgnored) {
    Arena a = single_block(256);
    auto* p = static_cast<uint8_t*>(MMemAlloc(a.h, 32));
    auto* q = static_cast<uint8_t*>(MMemAlloc(a.h, 32));
    auto* r = static_cast<uint8_t*>(MMemAlloc(a.h, 32));
    ASSERT_TRUE(p && q && r);
    // Leaves a free block between two used ones, so q still points at a real header whose in-use
    // flag is clear.
    MMemFree(a.h, q);
    uint8_t outside[16];
    // released, inside a payload, a header, the sentinel's end, another object, the free tail
    void* const bad[] = {q, p + kG, p - kHdr, a.buf + a.size, outside, r + 32 + kHdr};
    for (void* x : bad) {
        const auto before = a.bytes();
        MMemFree(a.h, x);
        EXPECT_EQ(a.bytes(), before);
        // 8 would shrink and 400 would need a new place, so the pointer has to be refused ahead of
        // both paths.
        EXPECT_EQ(MMemRealloc(a.h, x, 8), nullptr);
        EXPECT_EQ(MMemRealloc(a.h, x, 400), nullptr);
        EXPECT_EQ(a.bytes(), before);
    }
    blocks_of(a);
}

// ---- reallocation ----

struct ShrinkCase {
    uint32_t block, request;
    uint32_t kept;      // block size afterwards
    uint32_t restFree;  // free block split off; kNone: none
};

// Shrinking splits only if block - need - 8 is greater than 32, one step stricter than allocation.
// 100 to 56 leaves 36 and splits; 100 to 60 leaves exactly 32 and keeps the block whole.
const ShrinkCase kShrink32[] = {
    {100, 60, 100, kNone},  // rest 32 is not more than 32
    {100, 56, 56, 36},
    {100, 97, 100, kNone},
    {100, 96, 100, kNone},  // block - need < 8 would wrap the rest
    {100, 100, 100, kNone},
    {100, 1, 4, 88},
};
// The same limit with 8-byte steps: 104 to 64 leaves 32 and stays whole, while 104 to 56 leaves 40
// and splits.
const ShrinkCase kShrink64[] = {
    {104, 64, 104, kNone},  // rest 32 is not more than 32
    {104, 56, 56, 40},
    {104, 97, 104, kNone},
    {104, 104, 104, kNone},
    {104, 1, 8, 88},
};

TEST(MemoryManager, ShrinkSplitsOnlyWhenMoreThan32Remain) {
    const auto run = [](const ShrinkCase& c) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " to " << c.request);
        Arena a = single_block(c.block);
        // Asking for the entire free block leaves no tail, so a second block seen afterwards can
        // only come from the shrink.
        auto* p = static_cast<uint8_t*>(MMemAlloc(a.h, c.block));
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < c.block; ++i) p[i] = static_cast<uint8_t>(i * 7);
        EXPECT_EQ(MMemRealloc(a.h, p, c.request), p);
        const auto blocks = blocks_of(a);
        EXPECT_EQ(blocks[0].size, c.kept);
        EXPECT_TRUE(blocks[0].inUse);
        if (c.restFree == kNone) {
            EXPECT_EQ(blocks.size(), 1u);
        } else {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[1].size, c.restFree);
            EXPECT_FALSE(blocks[1].inUse);
        }
        // Only the first request bytes are promised to survive. What lies behind them may have
        // become the header of the split-off block.
        for (uint32_t i = 0; i < c.request; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(i * 7));
    };
    if constexpr (k32Bit) {
        for (const auto& c : kShrink32) run(c);
    } else {
        for (const auto& c : kShrink64) run(c);
    }
}

TEST(MemoryManager, ShrinkMergesTheSplitOffRestWithAFreeSuccessor) {
    // Both values leave more than 32 bytes when cut to 56, namely 36 and 40, so the split takes
    // place on either build.
    const uint32_t big = k32Bit ? 100 : 104;
    Arena a = single_block(512);
    void* p = MMemAlloc(a.h, big);
    void* gap = MMemAlloc(a.h, 40);
    void* blocker = MMemAlloc(a.h, 16);
    ASSERT_TRUE(p && gap && blocker);
    MMemFree(a.h, gap);
    EXPECT_EQ(MMemRealloc(a.h, p, 56), p);
    const auto blocks = blocks_of(a);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].size, 56u);
    EXPECT_FALSE(blocks[1].inUse);
    // The first term is the payload split off p; the gap's header and its 40 bytes are then
    // absorbed. That makes 84 for a block of 100 and 88 for one of 104.
    EXPECT_EQ(blocks[1].size, (big - 56 - kHdr) + kHdr + 40);
    EXPECT_EQ(static_cast<void*>(blocks[2].payload()), blocker);
}

// [p 32][free 16][blocker 16][free rest]: 48 bytes fit p and its free successor without the
// successor's header; 52 do not, although the joined 56 bytes would hold them.
TEST(MemoryManager, GrowInPlaceCountsOnlyTheSuccessorsPayload) {
    struct Case {
        uint32_t request;
        bool inPlace;
    };
    // The limit is 32 + 16 = 48. The first two requests stay within it and the other two exceed
    // it, 52 being rounded to 56 where the granule is 8.
    for (const Case c : {Case{48, true}, Case{40, true}, Case{52, false}, Case{56, false}}) {
        SCOPED_TRACE(c.request);
        Arena a = single_block(512);
        auto* p = static_cast<uint8_t*>(MMemAlloc(a.h, 32));
        void* gap = MMemAlloc(a.h, 16);
        void* blocker = MMemAlloc(a.h, 16);
        ASSERT_TRUE(p && gap && blocker);
        MMemFree(a.h, gap);
        for (int i = 0; i < 32; ++i) p[i] = static_cast<uint8_t>(0x40 + i);
        auto* q = static_cast<uint8_t*>(MMemRealloc(a.h, p, c.request));
        ASSERT_NE(q, nullptr);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], 0x40 + i);
        const auto blocks = blocks_of(a);
        if (c.inPlace) {
            EXPECT_EQ(q, p);
            // The joined block has 56 bytes; taking 48 or 40 leaves 8 or 16, too little for
            // another header and 32 bytes, so the block keeps everything.
            EXPECT_EQ(blocks[0].size, 32u + kHdr + 16u);  // nothing split off
            EXPECT_EQ(static_cast<void*>(blocks[1].payload()), blocker);
        } else {
            // The gap is too small for the request, so first fit reaches the tail behind the
            // blocker.
            EXPECT_EQ(static_cast<void*>(q), static_cast<void*>(static_cast<uint8_t*>(blocker) + 16 + kHdr));
            EXPECT_FALSE(blocks[0].inUse);  // old block released and merged with the gap
            EXPECT_EQ(blocks[0].size, 32u + kHdr + 16u);
            EXPECT_EQ(header_of(q).u32BlockSize, round_g(c.request));
        }
    }
}

TEST(MemoryManager, GrowInPlaceSplitsALargeSuccessor) {
    Arena a = single_block(512);
    void* p = MMemAlloc(a.h, 32);
    void* gap = MMemAlloc(a.h, 96);
    void* blocker = MMemAlloc(a.h, 16);
    ASSERT_TRUE(p && gap && blocker);
    MMemFree(a.h, gap);
    EXPECT_EQ(MMemRealloc(a.h, p, 40), p);
    const auto blocks = blocks_of(a);
    EXPECT_EQ(blocks[0].size, 40u);
    EXPECT_FALSE(blocks[1].inUse);
    // Joining absorbs one header and splitting writes one, so they cancel out: 32 + 8 + 96 - 40 -
    // 8 = 88.
    EXPECT_EQ(blocks[1].size, 32u + 96u - 40u);
    EXPECT_EQ(static_cast<void*>(blocks[2].payload()), blocker);
}

TEST(MemoryManager, FailedReallocationKeepsTheBlock) {
    Arena a = single_block(128);
    auto* p = static_cast<uint8_t*>(MMemAlloc(a.h, 40));
    ASSERT_NE(p, nullptr);
    memset(p, 0x11, 40);
    const auto before = a.bytes();
    // A zero size doesn't act as a release here: the answer is null and p remains allocated.
    EXPECT_EQ(MMemRealloc(a.h, p, 0), nullptr);
    EXPECT_EQ(MMemRealloc(a.h, p, 4096), nullptr);
    EXPECT_EQ(MMemRealloc(a.h, p, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(a.bytes(), before);
    const auto blocks = blocks_of(a);
    EXPECT_TRUE(blocks[0].inUse);

    void* fresh = MMemRealloc(a.h, nullptr, 8);  // a null pointer allocates
    EXPECT_EQ(fresh, static_cast<void*>(p + 40 + kHdr));
}

TEST(MemoryManager, LargestFreeBlock) {
    Arena a = single_block(400);
    EXPECT_EQ(GetMaxAllocMemSize(a.h), 400u);
    void* p[4];
    const uint32_t sizes[4] = {64, 16, 128, 16};
    for (int i = 0; i < 4; ++i) p[i] = MMemAlloc(a.h, sizes[i]);
    // 400 - 224 - 32 = 144, larger than any of the four blocks, so the tail is the maximum as long
    // as it is free.
    const uint32_t tail = 400 - (64 + 16 + 128 + 16) - 4 * kHdr;
    EXPECT_EQ(GetMaxAllocMemSize(a.h), tail);
    void* rest = MMemAlloc(a.h, tail);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(GetMaxAllocMemSize(a.h), 0u);  // every block handed out
    MMemFree(a.h, p[0]);
    EXPECT_EQ(GetMaxAllocMemSize(a.h), 64u);
    // p[1] is still in use between the two holes, so they can't merge and the answer is the larger
    // one, not a sum.
    MMemFree(a.h, p[2]);
    EXPECT_EQ(GetMaxAllocMemSize(a.h), 128u);
}

TEST(MemoryManager, ByteOperationsMatchTheCLibrary) {
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(MMemSet(b, 0x1AB, 16), b);  // value is taken as a byte
    for (uint8_t v : b) ASSERT_EQ(v, 0xAB);
    EXPECT_EQ(MMemCpy(b, a, 16), b);
    EXPECT_EQ(memcmp(a, b, 16), 0);
    EXPECT_EQ(MMemMove(a + 2, a, 10), a + 2);  // overlapping, forwards
    const uint8_t moved[16] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
    EXPECT_EQ(memcmp(a, moved, 16), 0);
    // Restores indices 0 to 9, while 10 and 11 keep the 8 and 9 from the first move. The arrays
    // therefore differ from index 10 on, and the next comparison has a nonzero result to match.
    EXPECT_EQ(MMemMove(a, a + 2, 10), a);  // backwards
    EXPECT_EQ(MMemCmp(a, b, 16), memcmp(a, b, 16));
    // 0x80 against 3 tells unsigned from signed comparison: read as signed chars, b would be the
    // smaller one and both signs below would flip.
    b[3] = 0x80;
    EXPECT_LT(MMemCmp(a, b, 16), 0);
    EXPECT_GT(MMemCmp(b, a, 16), 0);
    // A length of 3 stops just short of the differing byte at index 3.
    EXPECT_EQ(MMemCmp(a, b, 3), 0);
    EXPECT_EQ(MMemCmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(MMemSet(nullptr, 0, 0), nullptr);
    EXPECT_EQ(MMemCpy(b, nullptr, 0), b);
}

// ---- randomised sequences ----

struct Live {
    // A block the test believes it owns. Its contents are always recomputable from seed, so no
    // second copy of the data is kept.
    uint8_t* p;
    uint32_t size;  // requested
    uint8_t seed;
};

// 29 is odd, so the values repeat only after 256 bytes and contents copied to a wrong offset show
// up unless they are off by a multiple of 256.
uint8_t pattern(uint8_t seed, uint32_t i) { return static_cast<uint8_t>(seed + i * 29u); }

void fill(const Live& l) {
    for (uint32_t i = 0; i < l.size; ++i) l.p[i] = pattern(l.seed, i);
}

bool intact(const Live& l) {
    for (uint32_t i = 0; i < l.size; ++i)
        if (l.p[i] != pattern(l.seed, i)) return false;
    return true;
}

// First free block of the current chain that holds need bytes, and the size it keeps when taken.
const Block* first_fit(const std::vector<Block>& blocks, uint32_t need) {
    // need has to be rounded already. The returned pointer refers into the vector and is dead as
    // soon as the next walk refills it.
    for (const auto& b : blocks)
        if (!b.inUse && b.size >= need) return &b;
    return nullptr;
}

// Expects block >= need. Comparing with the header already added to the limit avoids a subtraction
// that could wrap: 104 and 64 differ by 40 and split, 104 and 72 differ by 32 and don't.
uint32_t taken_size(uint32_t block, uint32_t need) { return block - need >= kHdr + 32 ? need : block; }

uint32_t random_size(std::mt19937& rng) {
    const uint32_t r = rng() % 100;
    if (r < 3) return 0;
    // These 16 values lie on both sides of the rounding limit: some wrap when rounded up, the
    // others round to a size no arena here can hold.
    if (r < 6) return 0xFFFFFFFFu - rng() % 16;
    if (r < 15) return 256 + rng() % 1024;
    return 1 + rng() % 120;
}

// Has to return void for the ASSERT macros to work, so the blocks go out through a parameter and
// the caller asks for fatal failures itself.
void check_state(const Arena& a, const std::vector<Live>& live, std::vector<Block>* blocks) {
    ASSERT_TRUE(walk(a, blocks));
    size_t inUse = 0;
    for (const auto& b : *blocks) inUse += b.inUse;
    // Equal counts, together with the per-block checks below, rule out both leaked blocks and live
    // blocks that vanished from the chain.
    ASSERT_EQ(inUse, live.size());
    for (const auto& l : live) {
        const MMemBlockHeader h = header_of(l.p);
        ASSERT_EQ(h.u32InUse, 1u);
        // Not an equality, because a remainder too small to split off stays inside the block.
        ASSERT_GE(h.u32BlockSize, round_g(l.size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(l.p) % kG, 0u);
        ASSERT_GE(l.p, a.buf);
        ASSERT_LE(l.p + h.u32BlockSize, a.buf + a.size);
        ASSERT_TRUE(intact(l)) << "contents of a live block changed";
    }
}

// Every step is checked against the rules: where first fit puts a block, how much it keeps, when a
// reallocation stays in place, and that the chain keeps its invariants and live contents survive.
void run_sequence(uint32_t offset, uint32_t size, uint32_t seed, int steps) {
    Arena a(offset, size);
    a.h = MMemMgrCreate(a.buf, size);
    ASSERT_NE(a.h, nullptr);
    std::mt19937 rng(seed);
    std::vector<Live> live;
    std::vector<Block> blocks;
    // From here on blocks holds the chain as it was before the next operation, which is what the
    // predictions in the loop are computed from.
    check_state(a, live, &blocks);
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = rng() % 100;
        // With nothing live the step has to allocate, since the other branches pick an index with
        // rng() % live.size() and would divide by zero.
        if (op < 45 || live.empty()) {
            const uint32_t req = random_size(rng);
            void* p = MMemAlloc(a.h, req);
            const bool fits = req != 0 && req <= 0xFFFFFFFFu - (kG - 1);
            const Block* expect = fits ? first_fit(blocks, round_g(req)) : nullptr;
            if (!expect) {
                ASSERT_EQ(p, nullptr);
            } else {
                ASSERT_EQ(p, static_cast<void*>(expect->payload()));
                ASSERT_EQ(header_of(p).u32BlockSize, taken_size(expect->size, round_g(req)));
                live.push_back({static_cast<uint8_t*>(p), req, static_cast<uint8_t>(rng())});
                fill(live.back());
            }
        } else if (op < 72) {
            const size_t i = rng() % live.size();
            MMemFree(a.h, live[i].p);
            // Saved before erase, which shifts the later entries down and makes live[i] refer to
            // another block or to none.
            const uint8_t* released = live[i].p;
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            if (rng() % 8 == 0) {  // a second release changes nothing
                const auto before = a.bytes();
                MMemFree(a.h, const_cast<uint8_t*>(released));
                ASSERT_EQ(a.bytes(), before);
            }
        } else {
            const size_t i = rng() % live.size();
            Live& l = live[i];
            const uint32_t req = random_size(rng);
            // Both headers are copied before the call, because the reallocation may rewrite them
            // and the expected outcome depends on their old values.
            const MMemBlockHeader h = header_of(l.p);
            const uint8_t* nextHeader = l.p + h.u32BlockSize;
            const MMemBlockHeader next = header_at(nextHeader);
            const bool fits = req != 0 && req <= 0xFFFFFFFFu - (kG - 1);
            const uint32_t need = fits ? round_g(req) : 0;
            void* q = MMemRealloc(a.h, l.p, req);
            if (!fits) {
                ASSERT_EQ(q, nullptr);
            } else if (h.u32BlockSize >= need) {
                ASSERT_EQ(q, l.p);
                // Shrinking uses > where taken_size uses >=, so a difference of exactly 40 stays
                // whole here but is split for allocation and for growth in place.
                const uint32_t keep = h.u32BlockSize - need > kHdr + 32 ? need : h.u32BlockSize;
                ASSERT_EQ(header_of(q).u32BlockSize, keep);
            } else if (next.u32BlockSize != kSentinel && next.u32InUse == 0 &&
                       need <= h.u32BlockSize + next.u32BlockSize) {
                ASSERT_EQ(q, l.p);
                // The fit test above leaves the successor's header out, but once joined that
                // header counts as payload when the split is decided.
                ASSERT_EQ(header_of(q).u32BlockSize, taken_size(h.u32BlockSize + kHdr + next.u32BlockSize, need));
            } else {
                // The old block is still marked in use in this list, so the prediction never
                // offers its space, in line with the contents having to be copied before it is
                // released.
                const Block* expect = first_fit(blocks, need);
                ASSERT_EQ(q, expect ? static_cast<void*>(expect->payload()) : nullptr);
            }
            if (q) {
                l.p = static_cast<uint8_t*>(q);
                // Just the shorter of the old and new lengths has to survive. It is verified under
                // the old seed before size and seed are replaced and the whole block is refilled.
                l.size = std::min(l.size, req);
                ASSERT_TRUE(intact(l)) << "reallocation lost contents";
                l.size = req;
                l.seed = static_cast<uint8_t>(rng());
                fill(l);
            }
        }
        check_state(a, live, &blocks);
        // A failed ASSERT in check_state ends only that function, so without this test the loop
        // would go on with a heap and a model that disagree.
        if (testing::Test::HasFatalFailure()) return;
    }
    for (const auto& l : live) MMemFree(a.h, l.p);
    live.clear();
    check_state(a, live, &blocks);
    ASSERT_EQ(blocks.size(), 1u);
    // With everything released, the merges must have rebuilt the initial layout. For offset 5 and
    // size 3001 with an 8-byte granule, 2992 bytes are usable and 2976 remain.
    EXPECT_EQ(blocks[0].size, a.usable() - 2 * kHdr);
}

TEST(MemoryManager, RandomSequencesKeepTheInvariants) {
    struct Config {
        uint32_t offset, size, seed;
    };
    // The seeds are fixed, so a failing step number can be reproduced. Two of the offsets are
    // unaligned, which puts the first header inside the buffer instead of at its start.
    for (const Config c : {Config{0, 4096, 1}, Config{5, 3001, 2}, Config{3, 1200, 3}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        run_sequence(c.offset, c.size, c.seed, 3000);
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
