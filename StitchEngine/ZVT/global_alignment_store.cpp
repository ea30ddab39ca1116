// The global alignment store: every aligned capture with its rotations and accepted neighbours, and
// every accepted pair with its own copies of the point lists.
#include <cstdint>
#include <cstring>

#include "StitchEngine/ZVT/pool_aligned.h"
#include "StitchEngine/ZVT/stitch_log.h"
#include "zvt_registration.h"
#include "zvt_stitch.h"

namespace {

constexpr const char* kModule = "StitchEngine/ZVT/ZVTGloabalAlignment";

// Position of the capture with this id, -1 when there is none.
int32_t find_position(const GAT_ImageInfoList* list, int32_t id) {
    if (!list) return -1;
    // The id equals the position as long as captures were added in id order and none was removed;
    // after that the scan finds it.
    if (id >= 0 && id < list->i32Count && list->apInfos[id] && list->apInfos[id]->i32Id == id) return id;
    for (int32_t i = 0; i < list->i32Count; ++i)
        if (list->apInfos[i] && list->apInfos[i]->i32Id == id) return i;
    return -1;
}

// Both numbers are positions in the list, not ids. The entries' point lists are not freed here,
// because they belong to the pair.
void remove_entries(GAT_ImageInfoList* list, int32_t position, int32_t neighbour) {
    if (!list || position < 0 || position >= list->i32Count || !list->apInfos[position]) return;
    GAT_ImageInfo* info = list->apInfos[position];
    // Going from the back means that closing a gap moves entries already examined, so none is
    // skipped.
    for (int32_t e = info->i32EntryCount - 1; e >= 0; --e) {
        if (info->aEntries[e].i32Neighbour != neighbour) continue;
        for (int32_t k = e; k + 1 < info->i32EntryCount; ++k) info->aEntries[k] = info->aEntries[k + 1];
        --info->i32EntryCount;
    }
}

}  // namespace

extern "C" {

// Builds the handle with its pair store and image list, all from one pool. Either all three exist
// on return or the result is null.
GAT_Handle* YRN_GAT_CreateGlobalAlignment(PoolHeader* pool) {
    GAT_Handle* h = static_cast<GAT_Handle*>(MMemAlloc_EX(pool, sizeof(GAT_Handle)));
    if (!h) {
        YRN_LOG_AT(kModule, "out of memory!");
        return nullptr;
    }
    // The pointers must be null before the parts are allocated, because the release below tests
    // them to see what exists.
    std::memset(h, 0, sizeof *h);
    h->pool = pool;
    h->pPairs = static_cast<GAT_PairStore*>(MMemAlloc_EX(pool, sizeof(GAT_PairStore)));
    if (h->pPairs) {
        std::memset(h->pPairs, 0, sizeof(GAT_PairStore));
        h->pPairs->pool = pool;
    } else {
        YRN_LOG_AT(kModule, "out of memory!");
    }
    h->pImages = static_cast<GAT_ImageInfoList*>(MMemAlloc_EX(pool, sizeof(GAT_ImageInfoList)));
    if (h->pImages) {
        std::memset(h->pImages, 0, sizeof(GAT_ImageInfoList));
        h->pImages->pool = pool;
    } else {
        YRN_LOG_AT(kModule, "no memory [%d]", int32_t(sizeof(GAT_ImageInfoList)));
    }
    if (!h->pPairs || !h->pImages) {
        YRN_GAT_ReleaseGlobalAlignment(&h);
        return nullptr;
    }
    return h;
}

// Frees everything the store allocated and clears the caller's pointer, so a second call does
// nothing. The images that the entries point to are left alone.
void YRN_GAT_ReleaseGlobalAlignment(GAT_Handle** ph) {
    if (!ph || !*ph) return;
    GAT_Handle* h = *ph;
    // Read first, because the handle itself is the last block to be freed and the pool is still
    // needed then.
    PoolHeader* pool = h->pool;
    if (GAT_PairStore* ps = h->pPairs) {
        // The point lists are freed through the pairs alone. Image entries share the same
        // pointers, and freeing them there as well would release each list twice.
        for (int32_t i = 0; i < ps->i32Count; ++i) {
            if (ps->aPairs[i].pListA) MMemFree_EX(ps->pool, ps->aPairs[i].pListA);
            if (ps->aPairs[i].pListB) MMemFree_EX(ps->pool, ps->aPairs[i].pListB);
        }
        MMemFree_EX(pool, ps);
    }
    if (GAT_ImageInfoList* l = h->pImages) {
        // These blocks come from the aligned allocator and must go back through its own free
        // function.
        for (int32_t i = 0; i < l->i32Count; ++i) zvt::pool_free_aligned(l->pool, l->apInfos[i]);
        MMemFree_EX(pool, l);
    }
    MMemFree_EX(pool, h);
    *ph = nullptr;
}

// Returns the new number of captures, so the capture's position is that value minus 1. A bad
// handle or a full list gives 0, and a failed allocation gives the unchanged count.
int32_t YRN_GAT_AddImageInfo(GAT_Handle* h, QimrImage* image, int32_t width, int32_t height, double focal,
                             int32_t indexInRing, int32_t ring, int32_t id, const MTMMatrix3* globalRotation,
                             const MTMMatrix3* inputRotation) {
    if (!h || !h->pImages) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return 0;
    }
    GAT_ImageInfoList* l = h->pImages;
    if (l->i32Count >= GAT_MAX_IMAGES) {
        YRN_LOG_AT(kModule, "image number: %d", l->i32Count);
        return 0;
    }
    // The block is not cleared, so each field read later has to be set here; entries beyond
    // i32EntryCount stay undefined.
    GAT_ImageInfo* info = static_cast<GAT_ImageInfo*>(zvt::pool_alloc_aligned(l->pool, sizeof(GAT_ImageInfo)));
    if (!info) {
        YRN_LOG_AT(kModule, "out of memory!");
        return l->i32Count;
    }
    info->pImage = image;
    info->i32EntryCount = 0;
    info->i32IndexInRing = indexInRing;
    info->i32Ring = ring;
    info->i32Id = id;
    info->i32Width = width;
    info->i32Height = height;
    info->fFocal = focal;
    if (globalRotation) info->mGlobalRotation = *globalRotation; else YRN_MTMMatrixIdentity(&info->mGlobalRotation);
    if (inputRotation) info->mInputRotation = *inputRotation; else YRN_MTMMatrixIdentity(&info->mInputRotation);
    YRN_MTMMatrixIdentity(&info->mForegroundRotation);
    l->apInfos[l->i32Count] = info;
    return ++l->i32Count;
}

// Adds one neighbour to a capture's own list. The list pointers are stored without a copy and must
// outlive the entry. position and neighbour are both positions in the image list.
void GATAddMatchedListEntry(GAT_Handle* h, int32_t position, MatchPointList* listA, MatchPointList* listB,
                            int32_t kind, const double rotation[9], const double* matchValue, int32_t side,
                            int32_t neighbour) {
    if (!listA) return;
    if (!h || !h->pImages) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return;
    }
    GAT_ImageInfoList* l = h->pImages;
    if (position < 0 || position >= l->i32Count || !l->apInfos[position]) {
        YRN_LOG_AT(kModule, "incorrect image index!");
        return;
    }
    GAT_ImageInfo* info = l->apInfos[position];
    // A full list drops the new entry while the pair that owns the points stays recorded.
    if (info->i32EntryCount >= GAT_MAX_ENTRIES) {
        YRN_LOG_AT(kModule, "matched list index size is overflow");
        return;
    }
    GAT_MatchedListEntry& e = info->aEntries[info->i32EntryCount];
    e.pListA = listA;
    e.pListB = listB;
    e.i32Kind = kind;
    e.i32Side = side;
    e.i32Neighbour = neighbour;
    if (rotation) std::memcpy(e.mRelative.m, rotation, sizeof e.mRelative.m); else YRN_MTMMatrixIdentity(&e.mRelative);
    e.fMatchValue = matchValue ? *matchValue : 0.0;
    // Raised last, once the slot is completely filled.
    ++info->i32EntryCount;
}

// Records a pair with private copies of both lists, so the caller may pass lists from its stack.
// Both captures must have been added before; an unknown id is logged and nothing is stored.
void YRN_GAT_AddMatchedFeatureList(GAT_Handle* h, int32_t idA, int32_t idB, int32_t kind, const double relative[9],
                                   const double* matchValue, const MatchPointList* listA,
                                   const MatchPointList* listB) {
    const int32_t posA = h ? find_position(h->pImages, idA) : -1;
    const int32_t posB = h ? find_position(h->pImages, idB) : -1;
    if (!h || !h->pImages || posA < 0 || posB < 0) {
        YRN_LOG_AT(kModule, "who's ids are %d, %d", idA, idB);
        return;
    }
    MTMMatrix3 R, Rt;
    if (relative) std::memcpy(R.m, relative, sizeof R.m); else YRN_MTMMatrixIdentity(&R);
    // The relative rotation as seen from B: the transpose of a rotation is its inverse, so A-to-B
    // turns into B-to-A.
    YRN_MTMMatrixTranspose(&Rt, &R);
    GAT_PairStore* ps = h->pPairs;
    if (!ps) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return;
    }
    if (ps->i32Count >= GAT_MAX_PAIRS) {
        YRN_LOG_AT(kModule, "array size is overflow");
        return;
    }
    MatchPointList* copyA = static_cast<MatchPointList*>(MMemAlloc_EX(ps->pool, sizeof(MatchPointList)));
    MatchPointList* copyB = static_cast<MatchPointList*>(MMemAlloc_EX(ps->pool, sizeof(MatchPointList)));
    // If one of the two copies fails, the other is returned, so a pair has both lists or is not
    // stored.
    if (!copyA || !copyB) {
        YRN_LOG_AT(kModule, "out of memory");
        if (copyA) MMemFree_EX(ps->pool, copyA);
        if (copyB) MMemFree_EX(ps->pool, copyB);
        return;
    }
    // A missing list becomes a zeroed one with count 0, so readers of the pair need no separate
    // case for it.
    if (listA) *copyA = *listA; else std::memset(copyA, 0, sizeof *copyA);
    if (listB) *copyB = *listB; else std::memset(copyB, 0, sizeof *copyB);
    ps->aPairs[ps->i32Count++] = {copyA, kind, idA, idB, posA, posB, copyB};
    // Without points in list A the pair is recorded but neither capture gets an entry, which keeps
    // forced links out of the rotation fits.
    if (listA && listA->i32Count > 0) {
        // Both entries share the pair's lists. Side 1 marks the capture whose points are the A
        // points and side 2 the one with the B points; the fit relies on this to pair points with
        // cameras.
        GATAddMatchedListEntry(h, posA, copyA, copyB, kind, R.m, matchValue, 1, posB);
        GATAddMatchedListEntry(h, posB, copyA, copyB, kind, Rt.m, matchValue, 2, posA);
    }
}

int32_t YRN_GAT_GetNumOfMatchedPairs(const GAT_Handle* h) {
    if (!h || !h->pPairs) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return 0;
    }
    return h->pPairs->i32Count;
}

// Points into the pair array itself. Removing pairs shifts the array, so the pointer should not be
// kept across a removal.
GAT_MatchedPair* YRN_GAT_GetMatchedPair(GAT_Handle* h, int32_t index) {
    if (!h || !h->pPairs) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return nullptr;
    }
    if (index < 0 || index >= h->pPairs->i32Count) {
        YRN_LOG_AT(kModule, "incorrect index!");
        return nullptr;
    }
    return &h->pPairs->aPairs[index];
}

int32_t YRN_GAT_GetNumOfImageInfo(const GAT_Handle* h) {
    if (!h || !h->pImages) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return 0;
    }
    return h->pImages->i32Count;
}

// Looks up by capture id and logs when it is unknown; the function below takes a position instead.
GAT_ImageInfo* YRN_GAT_GetImageInfoFromId(GAT_Handle* h, int32_t id) {
    if (!h || !h->pImages) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return nullptr;
    }
    const int32_t pos = find_position(h->pImages, id);
    if (pos < 0) {
        YRN_LOG_AT(kModule, "incorrect image index!");
        return nullptr;
    }
    return h->pImages->apInfos[pos];
}

// Position and id differ once captures have been removed from the middle or added out of order.
GAT_ImageInfo* YRN_GAT_GetImageInfoFromIndex(GAT_Handle* h, int32_t position) {
    if (!h || !h->pImages) {
        YRN_LOG_AT(kModule, "Null pointer!");
        return nullptr;
    }
    if (position < 0 || position >= h->pImages->i32Count) {
        YRN_LOG_AT(kModule, "incorrect image index!");
        return nullptr;
    }
    return h->pImages->apInfos[position];
}

// Mixed arguments: id is a capture id, neighbour is a position in the image list. Returns 1 at the
// first matching entry and writes its index if entryIndex is given; otherwise that output is
// untouched.
int32_t YRN_GAT_SearchPair(GAT_Handle* h, int32_t* entryIndex, int32_t id, int32_t neighbour) {
    if (!h || !h->pImages) return 0;
    const int32_t pos = find_position(h->pImages, id);
    if (pos < 0) return 0;
    const GAT_ImageInfo* info = h->pImages->apInfos[pos];
    for (int32_t e = 0; e < info->i32EntryCount; ++e)
        if (info->aEntries[e].i32Neighbour == neighbour) {
            if (entryIndex) *entryIndex = e;
            return 1;
        }
    return 0;
}

// Drops every pair that involves the capture, on either side, along with the entries made from it.
void YRN_GAT_RemoveMatchedFeatureList(GAT_Handle* h, int32_t id) {
    if (!h || !h->pPairs || h->pPairs->i32Count <= 0) return;
    GAT_PairStore* ps = h->pPairs;
    // Backwards, so the shift below moves pairs that have already been checked.
    for (int32_t i = ps->i32Count - 1; i >= 0; --i) {
        GAT_MatchedPair& p = ps->aPairs[i];
        if (p.i32IdA != id && p.i32IdB != id) continue;
        if (p.pListA) MMemFree_EX(ps->pool, p.pListA);
        if (p.pListB) MMemFree_EX(ps->pool, p.pListB);
        // Both captures lose their entries for each other, since those still hold the list
        // pointers just freed. Another pair between the same two captures also contains id and is
        // removed in this loop too.
        remove_entries(h->pImages, p.i32PositionA, p.i32PositionB);
        remove_entries(h->pImages, p.i32PositionB, p.i32PositionA);
        // Closes the gap and keeps the order. With 5 pairs and i = 2, pairs 3 and 4 move to 2 and
        // 3, and slot 4 is cleared so that no second copy of its pointers remains.
        for (int32_t k = i; k + 1 < ps->i32Count; ++k) ps->aPairs[k] = ps->aPairs[k + 1];
        --ps->i32Count;
        std::memset(&ps->aPairs[ps->i32Count], 0, sizeof(GAT_MatchedPair));
    }
}

// Removes the capture and leaves its pairs alone. YRN_GAT_RemoveMatchedFeatureList for the same id
// belongs before this call, as it finds the entries through stored positions.
void YRN_GAT_RemoveImageInfo(GAT_Handle* h, int32_t id) {
    if (!h || !h->pImages) return;
    GAT_ImageInfoList* l = h->pImages;
    const int32_t pos = find_position(l, id);
    if (pos < 0) return;
    zvt::pool_free_aligned(l->pool, l->apInfos[pos]);
    // Later captures move down one place: removing position 5 of 8 puts 6 and 7 at 5 and 6, and
    // slot 7 becomes null.
    for (int32_t k = pos; k + 1 < l->i32Count; ++k) l->apInfos[k] = l->apInfos[k + 1];
    --l->i32Count;
    l->apInfos[l->i32Count] = nullptr;
}

}  // extern "C"
