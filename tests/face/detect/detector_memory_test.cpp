// Detector memory: aligned blocks, the bump manager with its fallback pieces, storages and child
// storages, sequences against a std::vector model, and the partition into classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "support/test_heap.h"
#include "zvt_face_detect.h"

namespace {

using zvt_test::TestHeap;

// Drives the detector's allocators from the bottom layer up, with a fresh TestHeap in each test:
// aligned blocks come from the heap, storages are built of blocks, and sequences put header and
// elements into a storage. Sequences have no free call of their own, so releasing the storage is
// what ends them, and a final all_free() shows that nothing was left behind. The cost of a block
// is taken as the drop in GetMaxAllocMemSize around one allocation on an otherwise untouched heap.
// Expected partitions come from a comparator that reads only the first word of an element.
uint32_t used_by_alloc(uint32_t size) {
    TestHeap heap(64 * 1024);
    const uint32_t before = GetMaxAllocMemSize(heap.get());
    void* p = fpqz_qzAlloc(size, heap.get());
    EXPECT_NE(p, nullptr);
    const uint32_t used = before - GetMaxAllocMemSize(heap.get());
    fpqz_qzFree(&p, heap.get());
    EXPECT_TRUE(heap.all_free());
    return used;
}

TEST(DetectorAlloc, LargeBlocksReserveThirtyTwoMoreBytes) {
    const uint32_t small = used_by_alloc(4095);
    const uint32_t large = used_by_alloc(4096);
    // 4095 + 40 and 4096 + 72 requested; the manager rounds each up by less than 8.
    EXPECT_GE(large - small, 32u);
    // Rounding up to multiples of 8 would give 4136 and 4168, exactly 32 apart; the upper bound
    // leaves room for other rounding below 8.
    EXPECT_LE(large - small, 40u);
}

TEST(DetectorAlloc, RefusesAboveTheLimitAndAlignsTo32) {
    TestHeap heap(16 * 1024);
    EXPECT_EQ(fpqz_qzAlloc(0x40000001u, heap.get()), nullptr);
    EXPECT_EQ(fpqz_qzAlloc(0x40000000u, heap.get()), nullptr);  // attempted, no room
    // Size 0 is a valid request too and yields an aligned block that has to be freed. The other
    // sizes sit below, on and above the 32-byte alignment, and 4096 takes the larger reserve.
    for (uint32_t size : {0u, 1u, 31u, 32u, 100u, 4096u}) {
        void* p = fpqz_qzAlloc(size, heap.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0xA5, size);
        fpqz_qzFree(&p, heap.get());
        // Free takes the address of the pointer so that it can null the caller's copy.
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_TRUE(heap.all_free());
}

TEST(DetectorAlloc, FreeIgnoresNullAndUnalignedPointers) {
    TestHeap heap(4096);
    fpqz_qzFree(nullptr, heap.get());
    void* null_ptr = nullptr;
    fpqz_qzFree(&null_ptr, heap.get());
    void* p = fpqz_qzAlloc(64, heap.get());
    // Four bytes past a 32-aligned address is never 32-aligned, so free can tell that it did not
    // hand this pointer out. It must leave both the pointer and the block alone, which is why p
    // still needs its own free below.
    void* odd = static_cast<uint8_t*>(p) + 4;
    fpqz_qzFree(&odd, heap.get());
    EXPECT_EQ(odd, static_cast<uint8_t*>(p) + 4);
    fpqz_qzFree(&p, heap.get());
    EXPECT_TRUE(heap.all_free());
}

TEST(BumpManager, PiecesRoundUpAndShortPoolFallsBackUntilDestroy) {
    TestHeap heap(64 * 1024);
    EXPECT_EQ(fpqz_qzCreateMemManager(0, heap.get()), nullptr);
    qzMemManager* mgr = fpqz_qzCreateMemManager(100, heap.get());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->pu8Base, reinterpret_cast<uint8_t*>(mgr) + sizeof(qzMemManager));
    // The smallest step of the pool is a pointer, but at least 4 bytes: a 1-byte request uses 8
    // bytes where pointers have 8.
    const int32_t piece = int32_t(sizeof(void*) < 4 ? 4 : sizeof(void*));
    uint8_t* a = static_cast<uint8_t*>(fpqz_qzAllocMem(1, mgr));
    EXPECT_EQ(a, mgr->pu8Base);
    EXPECT_EQ(mgr->i32Used, piece);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(mgr->i32Used, 4);
    }
    // Too large for the rest: an aligned block from the manager, the pool keeps its remainder.
    void* big = fpqz_qzAllocMem(200, mgr);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big < mgr->pu8Base || big >= mgr->pu8Base + 100);
    EXPECT_EQ(mgr->i32Used, piece);
    std::memset(big, 1, 200);
    // The pool goes on where the first piece ended, so a fallback in between leaves no gap.
    uint8_t* b = static_cast<uint8_t*>(fpqz_qzAllocMem(8, mgr));
    EXPECT_EQ(b, mgr->pu8Base + piece);
    // A second fallback piece makes the manager keep track of more than one until it is destroyed.
    void* big2 = fpqz_qzAllocMem(500, mgr);
    ASSERT_NE(big2, nullptr);
    fpqz_qzRewindMemManager(mgr);
    EXPECT_EQ(mgr->i32Used, 0);
    fpqz_qzDestroyMemManager(&mgr);
    EXPECT_EQ(mgr, nullptr);
    EXPECT_TRUE(heap.all_free());  // the fallback pieces went with the manager
    // The first destroy nulled mgr, so this repeats the call on a null manager; destroy and rewind
    // must both accept that.
    fpqz_qzDestroyMemManager(&mgr);
    fpqz_qzRewindMemManager(nullptr);
}

TEST(Storage, BlockSizesRoundToEightAndReleaseFreesAll) {
    TestHeap heap(64 * 1024);
    // Zero and negative sizes select the default of 8064; others round up to a multiple of 8, so
    // 100 becomes 104 while 104 stays.
    struct Case {
        int32_t asked, block;
    } cases[] = {{0, 8064}, {-5, 8064}, {100, 104}, {104, 104}, {8064, 8064}};
    for (const Case& c : cases) {
        qzMemStorage* st = fpqz_qzCreateMemStorage(c.asked, heap.get());
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->u32Signature, QZ_STORAGE_SIGNATURE);
        EXPECT_EQ(st->i32BlockSize, c.block);
        qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 4, st, heap.get());
        // A header that does not fit a block's usable space is refused.
        EXPECT_EQ(s != nullptr, int32_t(sizeof(qzSeq)) <= c.block - int32_t(sizeof(qzMemBlock)));
        // 300 elements of 4 bytes are 1200 bytes, far more than a 104-byte block holds. Where the
        // header fits such a block, the release has a whole chain to free.
        for (int32_t i = 0; s && i < 300; ++i) ASSERT_NE(fpqz_qzSeqPush(s, &i, heap.get()), nullptr);
        fpqz_qzReleaseMemStorage(&st, heap.get());
        EXPECT_EQ(st, nullptr);
        EXPECT_TRUE(heap.all_free());
    }
}

TEST(Sequence, CreationChecksAndDelta) {
    TestHeap heap(64 * 1024);
    qzMemStorage* st = fpqz_qzCreateMemStorage(0, heap.get());
    const int32_t hdr = int32_t(sizeof(qzSeq));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(hdr, 56);
    }
    // One fault at a time: a header one byte shorter than qzSeq, a zero element size, then no
    // storage.
    EXPECT_EQ(fpqz_qzCreateSeq(0, hdr - 1, 28, st, heap.get()), nullptr);
    EXPECT_EQ(fpqz_qzCreateSeq(0, hdr, 0, st, heap.get()), nullptr);
    EXPECT_EQ(fpqz_qzCreateSeq(0, hdr, 28, nullptr, heap.get()), nullptr);
    qzSeq* s = fpqz_qzCreateSeq(0x12345, hdr, 28, st, heap.get());
    ASSERT_NE(s, nullptr);
    // Only the low 16 bits of the caller's flags survive: 0x12345 keeps 0x2345, and the upper half
    // becomes 0x4299.
    EXPECT_EQ(s->u32Flags, 0x42992345u);
    // 36 elements of 28 bytes make 1008 bytes, the most that stay within 1024.
    EXPECT_EQ(s->i32DeltaElems, 36);
    EXPECT_EQ(s->i32Total, 0);
    qzMemStorage* small = fpqz_qzCreateMemStorage(200, heap.get());
    qzSeq* s2 = fpqz_qzCreateSeq(0, hdr, 28, small, heap.get());
    ASSERT_NE(s2, nullptr);
    // The usual 36 elements would need 1008 bytes, so the step has to shrink to what a 200-byte
    // block can hold, at most 7 elements.
    EXPECT_LT(s2->i32DeltaElems * 28, 200);
    // A null source is allowed: the push still adds an element and returns its address.
    for (int32_t i = 0; i < 50; ++i) ASSERT_NE(fpqz_qzSeqPush(s2, nullptr, heap.get()), nullptr);
    fpqz_qzReleaseMemStorage(&small, heap.get());
    fpqz_qzReleaseMemStorage(&st, heap.get());
    EXPECT_TRUE(heap.all_free());
}

TEST(Sequence, IndicesWrapOnceFromEitherEnd) {
    TestHeap heap(64 * 1024);
    qzMemStorage* st = fpqz_qzCreateMemStorage(0, heap.get());
    qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 4, st, heap.get());
    for (int32_t i = 0; i < 5; ++i) fpqz_qzSeqPush(s, &i, heap.get());
    // Each element equals its position, and -1 marks an index that must give null. With 5
    // elements, 7 wraps to 2 and -5 to 0, but 10 and -6 are still out of range after one wrap.
    struct Case {
        int32_t index, element;
    } cases[] = {{0, 0}, {4, 4}, {-1, 4}, {-5, 0}, {5, 0}, {7, 2}, {9, 4}, {10, -1}, {-6, -1}};
    for (const Case& c : cases) {
        auto* p = static_cast<int32_t*>(fpqz_qzGetSeqElem(s, c.index, nullptr));
        if (c.element < 0) {
            EXPECT_EQ(p, nullptr) << c.index;
        } else {
            ASSERT_NE(p, nullptr) << c.index;
            EXPECT_EQ(*p, c.element) << c.index;
        }
    }
    qzSeqBlock* blk = nullptr;
    ASSERT_NE(fpqz_qzGetSeqElem(s, 3, &blk), nullptr);
    EXPECT_EQ(blk, s->pFirst);
    EXPECT_EQ(fpqz_qzGetSeqElem(nullptr, 0, nullptr), nullptr);
    fpqz_qzReleaseMemStorage(&st, heap.get());
}

TEST(Sequence, DetectionBlocksHold36AndEmptyingReusesAddresses) {
    TestHeap heap(256 * 1024);
    qzMemStorage* st = fpqz_qzCreateMemStorage(0, heap.get());
    qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 28, st, heap.get());
    // A second sequence in between keeps the blocks from growing in place.
    qzSeq* other = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 28, st, heap.get());
    std::vector<void*> first;
    for (int32_t i = 0; i < 100; ++i) {
        // Keeps the slot addresses, not values, to compare them with those handed out after the
        // clear.
        first.push_back(fpqz_qzSeqPush(s, nullptr, heap.get()));
        fpqz_qzSeqPush(other, nullptr, heap.get());
    }
    EXPECT_EQ(s->pFirst->i32Count, 36);
    EXPECT_EQ(s->pFirst->pNext->i32StartIndex, 36);
    fpqz_qzClearSeq(s);
    EXPECT_EQ(s->i32Total, 0);
    EXPECT_EQ(s->pFirst, nullptr);
    EXPECT_EQ(fpqz_qzGetSeqElem(s, 0, nullptr), nullptr);
    std::map<void*, int> again;
    for (int32_t i = 0; i < 100; ++i) again[fpqz_qzSeqPush(s, nullptr, heap.get())]++;
    // count() on a map is 0 or 1, so it only shows that an address came back. As 100 pushes must
    // cover 100 different old slots, none can be given out twice. The order of reuse is left open.
    for (void* p : first) EXPECT_EQ(again.count(p), 1u);
    fpqz_qzReleaseMemStorage(&st, heap.get());
    EXPECT_TRUE(heap.all_free());
}

TEST(Sequence, FailedPushLeavesTheSequenceUnchanged) {
    // Room for the storage and its first block only.
    TestHeap heap(8064 + 400);
    qzMemStorage* st = fpqz_qzCreateMemStorage(0, heap.get());
    qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 28, st, heap.get());
    ASSERT_NE(s, nullptr);
    int32_t pushed = 0;
    int32_t elem[7] = {};
    while (true) {
        elem[0] = pushed;
        // Null is the only sign that no further block could be had; the element is not counted
        // then.
        if (!fpqz_qzSeqPush(s, elem, heap.get())) break;
        ++pushed;
    }
    EXPECT_GT(pushed, 200);
    EXPECT_EQ(s->i32Total, pushed);
    // The last element must still hold the number of the last push that succeeded.
    EXPECT_EQ(*static_cast<int32_t*>(fpqz_qzGetSeqElem(s, -1, nullptr)), pushed - 1);
    fpqz_qzReleaseMemStorage(&st, heap.get());
    EXPECT_TRUE(heap.all_free());
}

// Mode 0 relates only the values 0 and 2, in either order; any other mode m relates values with
// equal remainders. The user data must point to an int32_t, and the elements are copied out as raw
// bytes.
int32_t same_class(const void* a, const void* b, void* ud) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    const int32_t m = *static_cast<int32_t*>(ud);
    return m == 0 ? ((x == 0 && y == 2) || (x == 2 && y == 0)) : (x % m == y % m);
}

std::vector<int32_t> labels_of(qzSeq* labels) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < labels->i32Total; ++i)
        out.push_back(*static_cast<int32_t*>(fpqz_qzGetSeqElem(labels, i, nullptr)));
    return out;
}

TEST(Partition, ClassesInOrderOfFirstAppearance) {
    TestHeap heap(128 * 1024);
    qzMemStorage* st = fpqz_qzCreateMemStorage(0, heap.get());
    qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 4, st, heap.get());
    for (int32_t v : {0, 1, 2}) fpqz_qzSeqPush(s, &v, heap.get());
    int32_t mode = 0;  // only a ~ c
    qzSeq* labels = nullptr;
    // No storage is given for the labels, yet releasing st alone empties the heap at the end, so
    // they live in the sequence's own storage.
    EXPECT_EQ(fpqz_qzPartitionSeq(heap.get(), s, nullptr, &labels, same_class, &mode, 0), 2);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels_of(labels), (std::vector<int32_t>{0, 1, 0}));
    // With the set flag, elements with a negative first word get no class.
    int32_t neg = -3;
    fpqz_qzSeqPush(s, &neg, heap.get());
    // Modulo 1 every value is related, -3 included, so only the set flag can keep it out of the
    // class.
    mode = 1;
    EXPECT_EQ(fpqz_qzPartitionSeq(heap.get(), s, st, &labels, same_class, &mode, 1), 1);
    EXPECT_EQ(labels_of(labels), (std::vector<int32_t>{0, 0, 0, -1}));
    // A missing label output, sequence or comparator yields 0 classes.
    EXPECT_EQ(fpqz_qzPartitionSeq(heap.get(), s, st, nullptr, same_class, &mode, 0), 0);
    EXPECT_EQ(fpqz_qzPartitionSeq(heap.get(), nullptr, st, &labels, same_class, &mode, 0), 0);
    EXPECT_EQ(fpqz_qzPartitionSeq(heap.get(), s, st, &labels, nullptr, &mode, 0), 0);
    fpqz_qzReleaseMemStorage(&st, heap.get());
    EXPECT_TRUE(heap.all_free());
}

TEST(SequenceModel, RandomRunsAgreeWithAVector) {
    TestHeap heap(1024 * 1024);
    // The fixed seed repeats the same operations every time, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int32_t run = 0; run < 6; ++run) {
        // Odd runs use the default block size; even runs use 256, 336 and 416 bytes, so that block
        // changes are frequent.
        const int32_t block = run % 2 ? 0 : 256 + 40 * run;
        qzMemStorage* st = fpqz_qzCreateMemStorage(block, heap.get());
        const int32_t esize = 4 * (1 + run % 4);
        qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), esize, st, heap.get());
        qzSeq* noise = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 12, st, heap.get());
        std::vector<std::vector<int32_t>> model;
        for (int32_t step = 0; step < 3000; ++step) {
            // Out of 100 steps about 70 push, 2 clear, 26 look up an index and 2 partition.
            const uint32_t op = rng() % 100;
            if (op < 70) {
                std::vector<int32_t> e(size_t(esize / 4));
                for (auto& w : e) w = int32_t(rng() % 1000);
                ASSERT_NE(fpqz_qzSeqPush(s, e.data(), heap.get()), nullptr);
                model.push_back(e);
                // Pushes to a second sequence in the same storage break up the block layout of the
                // first.
                if (rng() % 4 == 0) fpqz_qzSeqPush(noise, nullptr, heap.get());
            } else if (op < 72) {
                fpqz_qzClearSeq(s);
                model.clear();
            } else if (op < 98) {
                const int32_t n = int32_t(model.size());
                // Covers -n-1 to 2n+1, one step past the valid range below and two above: for n =
                // 5 that is -6 to 11. An empty model still gives -1 to 1.
                const int32_t idx = int32_t(rng() % uint32_t(3 * n + 3)) - n - 1;
                // Repeats the single wrap independently: with n = 5, index 9 becomes 4, while 10
                // becomes 5 and counts as out of range.
                int32_t norm = idx < 0 ? idx + n : idx;
                if (norm >= n) norm -= n;
                auto* p = static_cast<int32_t*>(fpqz_qzGetSeqElem(s, idx, nullptr));
                if (norm < 0 || norm >= n) {
                    EXPECT_EQ(p, nullptr);
                } else {
                    ASSERT_NE(p, nullptr);
                    EXPECT_EQ(std::memcmp(p, model[size_t(norm)].data(), size_t(esize)), 0);
                }
            } else {
                // Starting at 1 keeps same_class out of its special mode 0 and the remainders
                // below defined.
                int32_t m = 1 + int32_t(rng() % 7);
                qzSeq* labels = nullptr;
                const int32_t classes = fpqz_qzPartitionSeq(heap.get(), s, nullptr, &labels, same_class, &m, 0);
                std::map<int32_t, int32_t> first_seen;
                std::vector<int32_t> expect;
                for (const auto& e : model) {
                    auto it = first_seen.find(e[0] % m);
                    // The size is read before the insertion, so the first remainder seen gets
                    // class 0, the next new one class 1.
                    if (it == first_seen.end()) it = first_seen.emplace(e[0] % m, int32_t(first_seen.size())).first;
                    expect.push_back(it->second);
                }
                EXPECT_EQ(classes, int32_t(first_seen.size()));
                // Holds for an empty sequence as well: 0 classes, but still a label sequence.
                ASSERT_NE(labels, nullptr);
                EXPECT_EQ(labels_of(labels), expect);
            }
            ASSERT_EQ(s->i32Total, int32_t(model.size()));
        }
        fpqz_qzReleaseMemStorage(&st, heap.get());
        EXPECT_TRUE(heap.all_free());
    }
}

TEST(Storage, ChildBorrowsBlocksAndGivesThemBack) {
    TestHeap heap(64 * 1024);
    qzMemStorage* parent = fpqz_qzCreateMemStorage(1024, heap.get());
    qzSeq* s = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 4, parent, heap.get());
    fpqz_qzSeqPush(s, nullptr, heap.get());
    qzMemBlock* parent_top = parent->pTop;
    const uint32_t before = GetMaxAllocMemSize(heap.get());
    qzMemStorage* child = fpqz_qzCreateChildMemStorage(parent, heap.get());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->i32BlockSize, 1024);
    qzSeq* cs = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 100, child, heap.get());
    // 3000 bytes of elements need at least three 1024-byte blocks, so the child has several to
    // give back.
    for (int32_t i = 0; i < 30; ++i) ASSERT_NE(fpqz_qzSeqPush(cs, nullptr, heap.get()), nullptr);
    fpqz_qzReleaseMemStorage(&child, heap.get());
    EXPECT_EQ(parent->pTop, parent_top);
    // The blocks now sit behind the parent's current block: a second child takes them again.
    child = fpqz_qzCreateChildMemStorage(parent, heap.get());
    // Measured after the child's header is allocated, so that any later drop could only come from
    // new blocks.
    const uint32_t mid = GetMaxAllocMemSize(heap.get());
    cs = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), 100, child, heap.get());
    for (int32_t i = 0; i < 30; ++i) ASSERT_NE(fpqz_qzSeqPush(cs, nullptr, heap.get()), nullptr);
    EXPECT_EQ(GetMaxAllocMemSize(heap.get()), mid);
    EXPECT_LE(mid, before);
    fpqz_qzClearMemStorage(child, heap.get());
    fpqz_qzReleaseMemStorage(&child, heap.get());
    fpqz_qzClearMemStorage(parent, heap.get());
    // Clearing rewinds the parent to its bottom block with all its usable space free, so the space
    // of s is open for reuse and s must not be used any more.
    EXPECT_EQ(parent->pTop, parent->pBottom);
    EXPECT_EQ(parent->i32FreeSpace, 1024 - int32_t(sizeof(qzMemBlock)));
    fpqz_qzReleaseMemStorage(&parent, heap.get());
    EXPECT_TRUE(heap.all_free());
}

}  // namespace
