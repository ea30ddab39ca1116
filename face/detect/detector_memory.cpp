// The face detector's memory: 32-byte aligned blocks over the memory manager, the bump manager
// that serves all detector images, block storages with child storages, growable sequences whose
// elements never move, and the partition of a sequence into classes.
#include <cstring>

#include "zvt_face_detect.h"
#include "zvt_platform.h"

namespace {

// Feeds sequences from storages and storages from the memory manager. A push that finds its
// sequence full calls seq_grow, which reuses a cleared block, stretches the last one or takes
// space from the storage; the storage then moves to its next block or obtains one up the chain of
// parents, and only a storage without a parent allocates. Memory returns by steps: a cleared
// sequence keeps its blocks, a child storage hands its blocks to its parent, and a root storage
// frees them on release. Release children before their parent, because handing blocks back writes
// into the parent. Partitioning puts its working nodes in such a child.
constexpr uintptr_t kAlign = 32;
// Slack in front of an aligned result; rounding start + 40 down leaves at least 9 bytes, room for
// the block start at full pointer width.
constexpr uint32_t kAlignGap = 8;

// Data of a sequence block starts at the block header rounded up to 8 bytes.
constexpr int32_t kSeqBlockHeader = int32_t((sizeof(qzSeqBlock) + 7) & ~size_t(7));
constexpr int32_t kStorageBlockHeader = int32_t(sizeof(qzMemBlock));
// Pieces of the bump pool keep the alignment of a pointer (4 bytes on the target).
constexpr uint32_t kBumpAlign = sizeof(void*) < 4 ? 4 : uint32_t(sizeof(void*));

struct PartitionNode {
    // Null marks a root, so a fresh node is a class of its own.
    PartitionNode* pParent;
    // Null excludes the element from partitioning; its label becomes -1.
    const uint8_t* pElement;
    // Bounds the tree height while classes are joined; during labelling a root holds ~class here
    // instead, which is negative and so cannot be mistaken for a rank.
    int32_t i32Rank;
};

// Masking rounds towards minus infinity: 27 gives 24 and -3 gives -8. A storage block too small
// for its headers therefore yields a usable size of zero or less, and fpqz_qzCreateSeq refuses
// every element size.
int32_t round_down8(int64_t v) { return int32_t(v & ~int64_t(7)); }

}  // namespace

extern "C" {

ZVT_API void* fpqz_qzAlloc(uint32_t u32Size, MMemMgr hMemMgr) {
    if (u32Size > QZ_ALLOC_MAX) return nullptr;
    // The result starts 9 to 40 bytes after the block start, so the smaller slack of 8 + 32 = 40
    // bytes just covers the worst case. A start at 24 modulo 32 moves by the full 40, one at 0 by
    // 32 and one at 23 by 9.
    const uint32_t extra = kAlignGap + (u32Size >= 4096 ? 64 : 32);
    uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(hMemMgr, u32Size + extra));
    if (!raw) return nullptr;
    // The block start is kept right in front of the result; the gap (at least 9 bytes) holds it at
    // full pointer width.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kAlignGap + kAlign) & ~(kAlign - 1);
    uint8_t* result = raw + (aligned - reinterpret_cast<uintptr_t>(raw));
    std::memcpy(result - sizeof(void*), &raw, sizeof(void*));
    return result;
}

// Takes the address of the caller's pointer, not the pointer itself, and copies it bytewise so
// that a pointer variable of any type will do. A value off the 32-byte grid cannot come from
// fpqz_qzAlloc; it is left as it is, neither freed nor cleared.
ZVT_API void fpqz_qzFree(void* ppv, MMemMgr hMemMgr) {
    if (!ppv) return;
    uint8_t* p;
    std::memcpy(&p, ppv, sizeof(p));
    if (!p || (reinterpret_cast<uintptr_t>(p) & (kAlign - 1)) != 0) return;
    uint8_t* raw;
    // Reads back the block start that fpqz_qzAlloc stored, since the memory manager knows the
    // block by that address and not by the aligned one.
    std::memcpy(&raw, p - sizeof(void*), sizeof(raw));
    uint8_t* null_ptr = nullptr;
    std::memcpy(ppv, &null_ptr, sizeof(null_ptr));
    MMemFree(hMemMgr, raw);
}

ZVT_API qzMemManager* fpqz_qzCreateMemManager(int32_t i32Size, MMemMgr hMemMgr) {
    if (i32Size < 1 || uint32_t(i32Size) > QZ_ALLOC_MAX) return nullptr;
    // Header and pool share one allocation, so the single MMemFree in fpqz_qzDestroyMemManager
    // releases both.
    auto* mgr = static_cast<qzMemManager*>(MMemAlloc(hMemMgr, uint32_t(sizeof(qzMemManager)) + uint32_t(i32Size)));
    if (!mgr) return nullptr;
    mgr->pu8Base = reinterpret_cast<uint8_t*>(mgr) + sizeof(qzMemManager);
    mgr->hMemMgr = hMemMgr;
    mgr->i32Used = 0;
    mgr->i32Size = i32Size;
    mgr->pFallback = nullptr;
    return mgr;
}

ZVT_API void* fpqz_qzAllocMem(uint32_t u32Size, qzMemManager* pMgr) {
    if (!pMgr) return nullptr;
    // Computed in 64 bits so that rounding up a size near the 32-bit limit cannot wrap to a small
    // one. With 8-byte pointers a request of 13 bytes takes 16, which keeps i32Used a multiple of
    // the alignment.
    const uint64_t n = (uint64_t(u32Size) + kBumpAlign - 1) & ~uint64_t(kBumpAlign - 1);
    if (uint64_t(int64_t(pMgr->i32Size) - pMgr->i32Used) >= n) {
        void* p = pMgr->pu8Base + pMgr->i32Used;
        pMgr->i32Used += int32_t(n);
        return p;
    }
    // The pool is short: an aligned block, linked in front of the result so destroy can free it.
    if (u32Size > QZ_ALLOC_MAX - kAlign) return nullptr;
    // The extra 32 bytes in front carry the link and also keep the returned address on a 32-byte
    // boundary. These pieces do not count in i32Used.
    auto* piece = static_cast<uint8_t*>(fpqz_qzAlloc(u32Size + uint32_t(kAlign), pMgr->hMemMgr));
    if (!piece) return nullptr;
    auto* link = reinterpret_cast<qzMemFallback*>(piece);
    link->pNext = pMgr->pFallback;
    pMgr->pFallback = link;
    return piece + kAlign;
}

// Makes the whole pool available again, so pointers handed out from it earlier will be overwritten
// by later requests. Fallback pieces are not reused; they stay linked until the manager is
// destroyed.
ZVT_API void fpqz_qzRewindMemManager(qzMemManager* pMgr) {
    if (pMgr) pMgr->i32Used = 0;
}

ZVT_API void fpqz_qzDestroyMemManager(qzMemManager** ppMgr) {
    if (!ppMgr || !*ppMgr) return;
    qzMemManager* mgr = *ppMgr;
    for (qzMemFallback* f = mgr->pFallback; f;) {
        // The link lies inside the piece about to be freed, so it has to be read first.
        qzMemFallback* next = f->pNext;
        void* p = f;
        fpqz_qzFree(&p, mgr->hMemMgr);
        f = next;
    }
    *ppMgr = nullptr;
    MMemFree(mgr->hMemMgr, mgr);
}

}  // extern "C"

namespace {

// A fresh block for a storage: taken out of the parent's list after its current block, or newly
// allocated up the chain of parents.
qzMemBlock* obtain_block(qzMemStorage* st, MMemMgr mem) {
    qzMemStorage* parent = st->pParent;
    // The root is the end of the recursion. A child is created with its parent's block size, which
    // is why a block can serve at any level of the chain.
    if (!parent) return static_cast<qzMemBlock*>(fpqz_qzAlloc(uint32_t(st->i32BlockSize), mem));
    if (parent->pTop && parent->pTop->pNext) {
        qzMemBlock* b = parent->pTop->pNext;
        // The block leaves the parent's list completely, so parent and child never both own it; it
        // comes back through give_blocks_to_parent.
        parent->pTop->pNext = b->pNext;
        if (b->pNext) b->pNext->pPrev = parent->pTop;
        return b;
    }
    return obtain_block(parent, mem);
}

// Makes another block current, preferring one left behind it by an earlier clear. Whatever was
// still free in the old block is given up until the storage is cleared, as only the current
// block's free space is recorded.
bool go_next_block(qzMemStorage* st, MMemMgr mem) {
    if (st->pTop && st->pTop->pNext) {
        st->pTop = st->pTop->pNext;
    } else {
        qzMemBlock* b = obtain_block(st, mem);
        if (!b) return false;
        b->pNext = nullptr;
        b->pPrev = st->pTop;
        if (st->pTop) {
            st->pTop->pNext = b;
        } else {
            st->pBottom = b;
        }
        st->pTop = b;
    }
    st->i32FreeSpace = st->i32BlockSize - kStorageBlockHeader;
    return true;
}

// Cuts n bytes from the current block. Free space is counted back from the block's end and rounded
// down to 8, so with 40 bytes free a request for 13 leaves 24 and the next piece starts 16 bytes
// further on. A request larger than an empty block returns null before any block is changed.
uint8_t* storage_alloc(qzMemStorage* st, int32_t n, MMemMgr mem) {
    if (n < 0) return nullptr;
    if (!st->pTop || st->i32FreeSpace < n) {
        if (n > round_down8(st->i32BlockSize - kStorageBlockHeader)) return nullptr;
        if (!go_next_block(st, mem)) return nullptr;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(st->pTop) + st->i32BlockSize - st->i32FreeSpace;
    st->i32FreeSpace = round_down8(int64_t(st->i32FreeSpace) - n);
    return p;
}

// Hands every block of a child to its parent, after the parent's current block.
void give_blocks_to_parent(qzMemStorage* st) {
    qzMemStorage* parent = st->pParent;
    for (qzMemBlock* b = st->pBottom; b;) {
        qzMemBlock* next = b->pNext;
        if (!parent->pTop) {
            b->pPrev = b->pNext = nullptr;
            parent->pBottom = parent->pTop = b;
            parent->i32FreeSpace = parent->i32BlockSize - kStorageBlockHeader;
        } else {
            b->pPrev = parent->pTop;
            b->pNext = parent->pTop->pNext;
            if (b->pNext) b->pNext->pPrev = b;
            parent->pTop->pNext = b;
        }
        b = next;
    }
    st->pBottom = st->pTop = nullptr;
    st->i32FreeSpace = 0;
}

// No block is fetched here; the null pTop makes the first storage_alloc or seq_grow do it.
qzMemStorage* new_storage(int32_t block_size, qzMemStorage* parent, MMemMgr mem) {
    auto* st = static_cast<qzMemStorage*>(fpqz_qzAlloc(uint32_t(sizeof(qzMemStorage)), mem));
    if (!st) return nullptr;
    st->u32Signature = QZ_STORAGE_SIGNATURE;
    st->pBottom = st->pTop = nullptr;
    st->pParent = parent;
    st->i32BlockSize = block_size;
    st->i32FreeSpace = 0;
    return st;
}

// The blocks form a ring, so the one before the first is the last.
qzSeqBlock* last_block(const qzSeq* s) { return s->pFirst ? s->pFirst->pPrev : nullptr; }

// Gives the sequence room for at least one more element. It is called with pPtr equal to
// pBlockMax, which holds because each block's space is a whole number of elements. On failure the
// sequence stays as it was.
bool seq_grow(qzSeq* s, MMemMgr mem) {
    qzSeqBlock* blk = s->pFreeBlocks;
    if (blk) {
        s->pFreeBlocks = blk->pNext;
    } else {
        qzMemStorage* st = s->pStorage;
        if (!st || !st->pTop) {
            if (!st || !go_next_block(st, mem)) return false;
        }
        uint8_t* free_start = reinterpret_cast<uint8_t*>(st->pTop) + st->i32BlockSize - st->i32FreeSpace;
        uint8_t* block_end = reinterpret_cast<uint8_t*>(st->pTop) + st->i32BlockSize;
        // The storage rounds its free space down to 8 bytes, so up to 7 bytes of padding may lie
        // between the end of the last block and the free space; a larger distance means something
        // else was allocated in between.
        if (s->pBlockMax && free_start >= s->pBlockMax && free_start - s->pBlockMax < 8 &&
            st->i32FreeSpace >= s->i32ElemSize) {
            // The storage's free space continues the last block: grow it in place.
            int32_t k = st->i32FreeSpace / s->i32ElemSize;
            if (k > s->i32DeltaElems) k = s->i32DeltaElems;
            s->pBlockMax += k * s->i32ElemSize;
            // pPtr needs no change, because the new space follows directly where writing stopped.
            // With 104 bytes free and 16-byte elements, k is 6, unless i32DeltaElems is smaller.
            st->i32FreeSpace = round_down8(block_end - s->pBlockMax);
            return true;
        }
        int32_t delta = s->i32ElemSize * s->i32DeltaElems + kSeqBlockHeader;
        if (st->i32FreeSpace < delta) {
            // A smaller block is accepted to use up the current storage block, provided it holds
            // about a third of the normal element count, or one element when that count is below
            // 6. Otherwise the rest is skipped and a new storage block started.
            const int32_t small = s->i32ElemSize * (s->i32DeltaElems < 6 ? 1 : s->i32DeltaElems / 3);
            if (st->i32FreeSpace > small + kSeqBlockHeader + 7) {
                delta = (st->i32FreeSpace - kSeqBlockHeader) / s->i32ElemSize * s->i32ElemSize + kSeqBlockHeader;
            } else {
                if (!go_next_block(st, mem)) return false;
                if (st->i32FreeSpace < delta) return false;
            }
        }
        uint8_t* raw = storage_alloc(st, delta, mem);
        if (!raw) return false;
        blk = reinterpret_cast<qzSeqBlock*>(raw);
        blk->pData = raw + kSeqBlockHeader;
        blk->i32Count = delta - kSeqBlockHeader;
    }
    // Link as the last block; i32Count holds the block's space in bytes until here.
    qzSeqBlock* last = last_block(s);
    if (!last) {
        blk->pPrev = blk->pNext = blk;
        s->pFirst = blk;
        blk->i32StartIndex = 0;
    } else {
        blk->pPrev = last;
        blk->pNext = s->pFirst;
        last->pNext = blk;
        s->pFirst->pPrev = blk;
        // The last block is full at this point, so its element count gives the start index of the
        // new one.
        blk->i32StartIndex = last->i32StartIndex + last->i32Count;
    }
    s->pPtr = blk->pData;
    s->pBlockMax = blk->pData + blk->i32Count;
    // From here on the field counts elements. fpqz_qzClearSeq turns it back into bytes before the
    // block enters the free list.
    blk->i32Count = 0;
    return true;
}

PartitionNode* find_root(PartitionNode* n) {
    while (n->pParent) n = n->pParent;
    return n;
}

// Points each node on the way straight at the root, so later find_root calls take one step. The
// old parent must be saved before it is overwritten.
void compress_path(PartitionNode* n, PartitionNode* root) {
    while (n != root) {
        PartitionNode* up = n->pParent;
        if (!up) break;
        n->pParent = root;
        n = up;
    }
}

}  // namespace

extern "C" {

ZVT_API qzMemStorage* fpqz_qzCreateMemStorage(int32_t i32BlockSize, MMemMgr hMemMgr) {
    int32_t size = QZ_STORAGE_BLOCK_DEFAULT;
    if (i32BlockSize > 0) {
        if (i32BlockSize > int32_t(QZ_ALLOC_MAX)) return nullptr;
        // Rounded up to a multiple of 8, so 100 becomes 104; storage_alloc relies on this when it
        // places pieces by counting back from the block's end.
        size = (i32BlockSize + 7) & ~7;
    }
    // A block must hold its header and one 8-byte piece.
    if (size < kStorageBlockHeader + 8) size = kStorageBlockHeader + 8;
    return new_storage(size, nullptr, hMemMgr);
}

ZVT_API qzMemStorage* fpqz_qzCreateChildMemStorage(qzMemStorage* pParent, MMemMgr hMemMgr) {
    if (!pParent) return nullptr;
    return new_storage(pParent->i32BlockSize, pParent, hMemMgr);
}

// Frees no memory. A root goes back to its first block and will walk through the following ones
// again, while a child ends up empty. In both cases, sequences and pieces taken from the storage
// must no longer be used.
ZVT_API void fpqz_qzClearMemStorage(qzMemStorage* pStorage, MMemMgr hMemMgr) {
    (void)hMemMgr;
    if (!pStorage) return;
    if (pStorage->pParent) {
        give_blocks_to_parent(pStorage);
        return;
    }
    pStorage->pTop = pStorage->pBottom;
    pStorage->i32FreeSpace = pStorage->pBottom ? pStorage->i32BlockSize - kStorageBlockHeader : 0;
}

ZVT_API void fpqz_qzReleaseMemStorage(qzMemStorage** ppStorage, MMemMgr hMemMgr) {
    if (!ppStorage || !*ppStorage) return;
    qzMemStorage* st = *ppStorage;
    if (st->pParent) {
        give_blocks_to_parent(st);
    } else {
        for (qzMemBlock* b = st->pBottom; b;) {
            qzMemBlock* next = b->pNext;
            void* p = b;
            fpqz_qzFree(&p, hMemMgr);
            b = next;
        }
    }
    *ppStorage = nullptr;
    fpqz_qzFree(&st, hMemMgr);
}

ZVT_API qzSeq* fpqz_qzCreateSeq(int32_t i32Flags, int32_t i32HeaderSize, int32_t i32ElemSize,
                                qzMemStorage* pStorage, MMemMgr hMemMgr) {
    if (!pStorage || i32HeaderSize < int32_t(sizeof(qzSeq)) || i32ElemSize <= 0) return nullptr;
    const int32_t usable = round_down8(pStorage->i32BlockSize - kStorageBlockHeader - kSeqBlockHeader);
    if (i32ElemSize > usable) return nullptr;
    uint8_t* raw = storage_alloc(pStorage, i32HeaderSize, hMemMgr);
    if (!raw) return nullptr;
    // Zeroed pPtr and pBlockMax compare as full, so the first push goes through seq_grow without a
    // special case.
    std::memset(raw, 0, size_t(i32HeaderSize));
    auto* s = reinterpret_cast<qzSeq*>(raw);
    s->u32Flags = QZ_SEQ_SIGNATURE | (uint32_t(i32Flags) & 0xFFFFu);
    s->i32HeaderSize = i32HeaderSize;
    s->i32ElemSize = i32ElemSize;
    s->pStorage = pStorage;
    // Aims at blocks of about 1024 bytes: 4-byte labels get 256 elements per block, while a
    // 2000-byte element would get 0 and is raised to 1.
    int32_t delta = 1024 / i32ElemSize;
    if (delta * i32ElemSize > usable) delta = usable / i32ElemSize;
    if (delta < 1) delta = 1;
    s->i32DeltaElems = delta;
    return s;
}

// With a null pElem the slot is reserved but its contents are not set, and the caller fills it
// through the returned pointer.
ZVT_API void* fpqz_qzSeqPush(qzSeq* pSeq, const void* pElem, MMemMgr hMemMgr) {
    if (!pSeq) return nullptr;
    if (pSeq->pPtr >= pSeq->pBlockMax) {
        if (!seq_grow(pSeq, hMemMgr)) return nullptr;
    }
    uint8_t* dst = pSeq->pPtr;
    if (pElem) std::memcpy(dst, pElem, size_t(pSeq->i32ElemSize));
    pSeq->pPtr += pSeq->i32ElemSize;
    last_block(pSeq)->i32Count++;
    pSeq->i32Total++;
    return dst;
}

// Negative indices count from the end, and an index past the end wraps once. In a sequence of 5,
// -1 gives element 4 and 7 gives element 2, but -6 and 10 give null. An empty sequence fails the
// range test before pFirst is read. The cost grows with the number of blocks passed.
ZVT_API void* fpqz_qzGetSeqElem(const qzSeq* pSeq, int32_t i32Index, qzSeqBlock** ppBlock) {
    if (!pSeq) return nullptr;
    const int32_t total = pSeq->i32Total;
    int64_t idx = i32Index;
    if (idx < 0) idx += total;
    if (idx >= total) idx -= total;
    if (idx < 0 || idx >= total) return nullptr;
    qzSeqBlock* b = pSeq->pFirst;
    while (idx >= b->i32Count) {
        idx -= b->i32Count;
        b = b->pNext;
    }
    if (ppBlock) *ppBlock = b;
    return b->pData + idx * pSeq->i32ElemSize;
}

// Takes blocks off the end one at a time, so the first block finishes at the head of the free list
// and later pushes refill the blocks in their old order. Nothing goes back to the storage.
ZVT_API void fpqz_qzClearSeq(qzSeq* pSeq) {
    if (!pSeq) return;
    while (pSeq->pFirst) {
        qzSeqBlock* last = pSeq->pFirst->pPrev;
        // pBlockMax ends the last block's space: only that block can be partly filled.
        const int32_t space = int32_t(pSeq->pBlockMax - last->pData);
        if (last == pSeq->pFirst) {
            pSeq->pFirst = nullptr;
        } else {
            last->pPrev->pNext = pSeq->pFirst;
            pSeq->pFirst->pPrev = last->pPrev;
        }
        // The block before it becomes the last, and as it is full, its space can be recomputed
        // from its element count for the next round.
        pSeq->pBlockMax = pSeq->pFirst ? pSeq->pFirst->pPrev->pData +
                                             pSeq->pFirst->pPrev->i32Count * pSeq->i32ElemSize
                                       : nullptr;
        pSeq->pPtr = pSeq->pBlockMax;
        last->i32Count = space;
        last->pNext = pSeq->pFreeBlocks;
        pSeq->pFreeBlocks = last;
    }
    pSeq->pPtr = pSeq->pBlockMax = nullptr;
    pSeq->i32Total = 0;
}

// Joins elements into classes with a union-find forest and writes one label per element. With
// elements 0 and 3 alike, 1 excluded, and 2 and 4 alike, the labels are 0, -1, 1, 0, 1 and the
// result is 2. On failure the result is 0 and ppLabels is untouched; an empty sequence also gives
// 0, but with an empty label sequence.
ZVT_API int32_t fpqz_qzPartitionSeq(MMemMgr hMemMgr, qzSeq* pSeq, qzMemStorage* pStorage, qzSeq** ppLabels,
                                    qzSeqPredicate fnPredicate, void* pUserData, int32_t bSetFlag) {
    if (!ppLabels || !pSeq || !fnPredicate) return 0;
    if (!pStorage) pStorage = pSeq->pStorage;
    if (!pStorage) return 0;
    qzMemStorage* tmp = fpqz_qzCreateChildMemStorage(pStorage, hMemMgr);
    if (!tmp) return 0;
    int32_t classes = 0;
    qzSeq* nodes = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), int32_t(sizeof(PartitionNode)), tmp, hMemMgr);
    bool ok = nodes != nullptr;
    for (int32_t i = 0; ok && i < pSeq->i32Total; ++i) {
        PartitionNode n{nullptr, static_cast<const uint8_t*>(fpqz_qzGetSeqElem(pSeq, i, nullptr)), 0};
        if (bSetFlag) {
            int32_t first;
            // The flag is the sign of the element's first 32 bits, so with bSetFlag the elements
            // must be at least 4 bytes long.
            std::memcpy(&first, n.pElement, sizeof(first));
            if (first < 0) n.pElement = nullptr;
        }
        ok = fpqz_qzSeqPush(nodes, &n, hMemMgr) != nullptr;
    }
    qzSeq* labels = nullptr;
    if (ok) {
        const int32_t count = nodes->i32Total;
        for (int32_t i = 0; i < count; ++i) {
            auto* ni = static_cast<PartitionNode*>(fpqz_qzGetSeqElem(nodes, i, nullptr));
            if (!ni->pElement) continue;
            PartitionNode* root = find_root(ni);
            for (int32_t j = 0; j < count; ++j) {
                auto* nj = static_cast<PartitionNode*>(fpqz_qzGetSeqElem(nodes, j, nullptr));
                if (j == i || !nj->pElement) continue;
                // Each pair is tested in both orders, so a match in either direction joins the
                // two, even if the predicate is not symmetric.
                if (!fnPredicate(ni->pElement, nj->pElement, pUserData)) continue;
                PartitionNode* root2 = find_root(nj);
                if (root2 == root) continue;
                if (root->i32Rank > root2->i32Rank) {
                    root2->pParent = root;
                } else {
                    root->pParent = root2;
                    if (root->i32Rank == root2->i32Rank) root2->i32Rank++;
                    // The inner loop goes on with ni, so its root has to follow the join.
                    root = root2;
                }
                compress_path(nj, root);
                compress_path(ni, root);
            }
        }
        labels = fpqz_qzCreateSeq(0, int32_t(sizeof(qzSeq)), int32_t(sizeof(int32_t)), pStorage, hMemMgr);
        ok = labels != nullptr;
        for (int32_t i = 0; ok && i < count; ++i) {
            auto* ni = static_cast<PartitionNode*>(fpqz_qzGetSeqElem(nodes, i, nullptr));
            int32_t label = -1;
            if (ni->pElement) {
                PartitionNode* root = find_root(ni);
                // A root's rank is replaced by ~class once its class is numbered.
                if (root->i32Rank >= 0) root->i32Rank = ~classes++;
                label = ~root->i32Rank;
            }
            ok = fpqz_qzSeqPush(labels, &label, hMemMgr) != nullptr;
        }
    }
    // Must come after labelling, as the nodes live in this storage; the labels were created in
    // pStorage and survive.
    fpqz_qzReleaseMemStorage(&tmp, hMemMgr);
    if (!ok) return 0;
    *ppLabels = labels;
    return classes;
}

}  // extern "C"
