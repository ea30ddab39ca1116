// The global alignment store: its limits, the entries a pair makes, removal of a capture and release.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "StitchEngine/ZVT/rotation_fixtures.h"
#include "support/log_capture.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

// Entry i is {base + i, base, base + i + 1, base + 2}, so list_of(5, 10) runs from {10, 10, 11,
// 12} to {14, 10, 15, 12}. The empty initialiser zeroes the entries past n, which lets a test
// compare whole lists with memcmp. n is not checked against the size of aPoints.
MatchPointList list_of(int n, int base) {
    MatchPointList l{};
    l.i32Count = n;
    for (int i = 0; i < n; ++i) l.aPoints[i] = {base + i, base, base + i + 1, base + 2};
    return l;
}

// The destructor body runs before the members are destroyed, so the handle is released while its
// pool still exists.
struct Store {
    TestPool pool{4u << 20};
    GAT_Handle* h = nullptr;
    Store() { h = YRN_GAT_CreateGlobalAlignment(pool.get()); }
    ~Store() { YRN_GAT_ReleaseGlobalAlignment(&h); }
    // Gives each image an id equal to its index, which the tests use as capture ids. A successful
    // add returns the new image count, hence i + 1. A failed ASSERT_EQ leaves this helper but not
    // the calling test.
    void add_images(int n) {
        MTMMatrix3 I;
        YRN_MTMMatrixIdentity(&I);
        for (int i = 0; i < n; ++i) {
            const MTMMatrix3 g = axis_rotation(0, 1, 0, 3.0 * i);
            ASSERT_EQ(YRN_GAT_AddImageInfo(h, nullptr, 1280, 720, 1000.0, i, 2, i, &g, &I), i + 1);
        }
    }
};

TEST(AlignmentStore, ImageLimitOfOneHundred) {
    Store s;
    ASSERT_NE(s.h, nullptr);
    s.add_images(100);
    LogCapture log;
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    // The 101st image is refused with 0 instead of a count, and the 100 stored ones stay. Valid
    // indices end at 99, so index 100 gives null and a log message.
    EXPECT_EQ(YRN_GAT_AddImageInfo(s.h, nullptr, 1, 1, 1.0, 0, 2, 100, &I, &I), 0);
    EXPECT_TRUE(log.contains("image number: 100", "YRN_"));
    EXPECT_EQ(YRN_GAT_GetNumOfImageInfo(s.h), 100);
    EXPECT_EQ(YRN_GAT_GetImageInfoFromIndex(s.h, 100), nullptr);
    EXPECT_TRUE(log.contains("incorrect image index!"));
    ASSERT_NE(YRN_GAT_GetImageInfoFromIndex(s.h, 99), nullptr);
    EXPECT_EQ(YRN_GAT_GetImageInfoFromIndex(s.h, 99)->i32Id, 99);
    EXPECT_EQ(YRN_GAT_GetImageInfoFromId(s.h, 37)->fFocal, 1000.0);
    // The address of fFocal must be a multiple of 8, which depends on where the store places the
    // record as well as on the field's offset.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&YRN_GAT_GetImageInfoFromId(s.h, 37)->fFocal) % 8, 0u);
}

TEST(AlignmentStore, EntriesOfAPairAndTheTenEntryLimit) {
    Store s;
    s.add_images(12);
    const MTMMatrix3 R = axis_rotation(0.1, 1, 0, 7);
    const double value = 0.25;
    const MatchPointList a = list_of(5, 10), b = list_of(2, 50);
    YRN_GAT_AddMatchedFeatureList(s.h, 0, 1, GAT_KIND_SAME_RING, R.m, &value, &a, &b);
    // Both pointers are read again after later pairs are added, so the test relies on image
    // records staying in place meanwhile.
    GAT_ImageInfo* i0 = YRN_GAT_GetImageInfoFromId(s.h, 0);
    GAT_ImageInfo* i1 = YRN_GAT_GetImageInfoFromId(s.h, 1);
    ASSERT_EQ(i0->i32EntryCount, 1);
    ASSERT_EQ(i1->i32EntryCount, 1);
    const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(s.h, 0);
    ASSERT_NE(p, nullptr);
    // The store keeps its own copy of each list: another address, the same bytes. The caller's
    // lists need not outlive the call.
    EXPECT_NE(p->pListA, &a);
    EXPECT_EQ(std::memcmp(p->pListA, &a, sizeof a), 0);
    EXPECT_EQ(std::memcmp(p->pListB, &b, sizeof b), 0);
    EXPECT_EQ(i0->aEntries[0].i32Side, 1);
    EXPECT_EQ(i0->aEntries[0].i32Neighbour, 1);
    EXPECT_EQ(std::memcmp(&i0->aEntries[0].mRelative, &R, sizeof R), 0);
    // The second capture sees the relation from the other end, so its entry holds the transpose,
    // which for a rotation is the inverse. Transposing moves values without arithmetic, so a
    // bytewise comparison is exact.
    MTMMatrix3 Rt;
    YRN_MTMMatrixTranspose(&Rt, &R);
    EXPECT_EQ(i1->aEntries[0].i32Side, 2);
    EXPECT_EQ(i1->aEntries[0].i32Neighbour, 0);
    EXPECT_EQ(std::memcmp(&i1->aEntries[0].mRelative, &Rt, sizeof Rt), 0);
    // The entries on both captures share the pair's list copies and own none themselves.
    EXPECT_EQ(i0->aEntries[0].pListA, p->pListA);
    EXPECT_EQ(i1->aEntries[0].pListB, p->pListB);
    EXPECT_EQ(i1->aEntries[0].fMatchValue, 0.25);
    // Starting at -1 makes the 0 found below prove that the search wrote its result. The pair
    // added as 0, 1 is found from capture 1 as well; an unpaired neighbour 5 and an unknown id 55
    // both return 0.
    int32_t e = -1;
    EXPECT_EQ(YRN_GAT_SearchPair(s.h, &e, 1, 0), 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(YRN_GAT_SearchPair(s.h, &e, 1, 5), 0);
    EXPECT_EQ(YRN_GAT_SearchPair(s.h, &e, 55, 0), 0);

    // An empty list A: counted, no entries.
    const MatchPointList none{};
    YRN_GAT_AddMatchedFeatureList(s.h, 1, 2, GAT_KIND_SAME_RING, R.m, &value, &none, &b);
    EXPECT_EQ(YRN_GAT_GetNumOfMatchedPairs(s.h), 2);
    EXPECT_EQ(i1->i32EntryCount, 1);
    EXPECT_EQ(YRN_GAT_GetImageInfoFromId(s.h, 2)->i32EntryCount, 0);

    // Capture 0 meets ten more neighbours: the eleventh entry is refused.
    LogCapture log;
    // Capture 0 already has its entry for neighbour 1, so k = 2 to 10 fill the table to ten and k
    // = 11 meets the limit.
    for (int k = 2; k <= 11; ++k) YRN_GAT_AddMatchedFeatureList(s.h, 0, k, 1, R.m, &value, &a, &b);
    EXPECT_EQ(i0->i32EntryCount, 10);
    EXPECT_TRUE(log.contains("matched list index size is overflow"));
    // An unknown id stores nothing.
    YRN_GAT_AddMatchedFeatureList(s.h, 0, 77, 1, R.m, &value, &a, &b);
    EXPECT_TRUE(log.contains("who's ids are 0, 77"));
    // The count is 1 + 1 + 10 = 12: the first pair, the one with an empty list and the ten from
    // the loop. The pair whose entry was refused is still counted, the one with id 77 is not.
    EXPECT_EQ(YRN_GAT_GetNumOfMatchedPairs(s.h), 12);
}

TEST(AlignmentStore, PairLimitOfEightHundred) {
    Store s;
    s.add_images(100);
    const MTMMatrix3 R = axis_rotation(0, 1, 0, 1);
    const double v = 1;
    const MatchPointList a = list_of(3, 1);
    // Empty lists keep the entry tables out of the way.
    const MatchPointList none{};
    // The same 100 neighbour pairs come round eight times, so reaching 800 also shows that repeats
    // are stored again and not merged.
    for (int i = 0; i < 800; ++i) YRN_GAT_AddMatchedFeatureList(s.h, i % 100, (i + 1) % 100, 1, R.m, &v, &none, &a);
    EXPECT_EQ(YRN_GAT_GetNumOfMatchedPairs(s.h), 800);
    LogCapture log;
    // This pair has a filled list A, which would normally make entries. Capture 3 still having
    // none shows that a full pair array stops the call before the entry tables change.
    YRN_GAT_AddMatchedFeatureList(s.h, 3, 4, 1, R.m, &v, &a, &a);
    EXPECT_TRUE(log.contains("array size is overflow"));
    EXPECT_EQ(YRN_GAT_GetNumOfMatchedPairs(s.h), 800);
    EXPECT_EQ(YRN_GAT_GetImageInfoFromId(s.h, 3)->i32EntryCount, 0);
    EXPECT_EQ(YRN_GAT_GetMatchedPair(s.h, 800), nullptr);
    EXPECT_TRUE(log.contains("incorrect index!"));
}

TEST(AlignmentStore, RemovingCaptureFive) {
    Store s;
    s.add_images(6);
    const MTMMatrix3 R = axis_rotation(0, 1, 0, 2);
    const double v = 0.5;
    const MatchPointList a = list_of(4, 3), b = list_of(1, 9);
    YRN_GAT_AddMatchedFeatureList(s.h, 3, 4, 1, R.m, &v, &a, &b);
    YRN_GAT_AddMatchedFeatureList(s.h, 4, 5, 1, R.m, &v, &a, &b);
    YRN_GAT_AddMatchedFeatureList(s.h, 3, 5, 1, R.m, &v, &a, &b);
    // Two of the three pairs involve capture 5. Captures 3 and 4 hold two entries each at this
    // point and must drop to one, the entry for each other.
    YRN_GAT_RemoveMatchedFeatureList(s.h, 5);
    YRN_GAT_RemoveImageInfo(s.h, 5);
    ASSERT_EQ(YRN_GAT_GetNumOfMatchedPairs(s.h), 1);
    const GAT_MatchedPair* p = YRN_GAT_GetMatchedPair(s.h, 0);
    EXPECT_EQ(p->i32IdA, 3);
    EXPECT_EQ(p->i32IdB, 4);
    const GAT_ImageInfo* i3 = YRN_GAT_GetImageInfoFromId(s.h, 3);
    const GAT_ImageInfo* i4 = YRN_GAT_GetImageInfoFromId(s.h, 4);
    ASSERT_EQ(i3->i32EntryCount, 1);
    ASSERT_EQ(i4->i32EntryCount, 1);
    EXPECT_EQ(i3->aEntries[0].i32Neighbour, 4);
    EXPECT_EQ(i4->aEntries[0].i32Neighbour, 3);
    // The surviving entry must still point at the list owned by the surviving pair.
    EXPECT_EQ(i3->aEntries[0].pListA, p->pListA);
    EXPECT_EQ(YRN_GAT_GetNumOfImageInfo(s.h), 5);
    EXPECT_EQ(YRN_GAT_GetImageInfoFromId(s.h, 5), nullptr);
}

TEST(AlignmentStore, ReleaseReturnsEveryBlockAndCreationFailsCleanly) {
    // A local pool is used instead of Store so that it can be inspected after the handle is gone.
    TestPool pool(1u << 20);
    GAT_Handle* h = YRN_GAT_CreateGlobalAlignment(pool.get());
    ASSERT_NE(h, nullptr);
    MTMMatrix3 I;
    YRN_MTMMatrixIdentity(&I);
    for (int i = 0; i < 4; ++i) YRN_GAT_AddImageInfo(h, nullptr, 64, 48, 50.0, i, 2, i, &I, &I);
    const MatchPointList a = list_of(3, 0);
    const double v = 0;
    YRN_GAT_AddMatchedFeatureList(h, 0, 1, 1, I.m, &v, &a, &a);
    YRN_GAT_AddMatchedFeatureList(h, 1, 2, 2, I.m, &v, &a, &a);
    YRN_GAT_ReleaseGlobalAlignment(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(pool.all_free());
    YRN_GAT_ReleaseGlobalAlignment(&h);  // no-op
    YRN_GAT_ReleaseGlobalAlignment(nullptr);

    // A pool too small for the image list: null, and nothing stays allocated.
    TestPool small(128 * 1024);
    ASSERT_NE(small.get(), nullptr);
    // The filler leaves room for the handle and the pair store plus 96 bytes, so the image list is
    // the allocation that fails. The size in the log message confirms which one it was.
    void* filler = MMemAlloc_EX(small.get(), GetMaxAllocMemSize(small.get()->hMemMgr) -
                                                 uint32_t(sizeof(GAT_PairStore) + sizeof(GAT_Handle) + 96));
    ASSERT_NE(filler, nullptr);
    {
        LogCapture log;
        EXPECT_EQ(YRN_GAT_CreateGlobalAlignment(small.get()), nullptr);
        EXPECT_TRUE(log.contains("no memory [" + std::to_string(sizeof(GAT_ImageInfoList)) + "]"));
        // The filler has to go first; any block still in use after that would be a leftover of the
        // failed creation.
        MMemFree_EX(small.get(), filler);
        EXPECT_TRUE(small.all_free());
    }
    LogCapture log;
    EXPECT_EQ(YRN_GAT_GetNumOfMatchedPairs(nullptr), 0);
    EXPECT_EQ(YRN_GAT_AddImageInfo(nullptr, nullptr, 1, 1, 1, 0, 0, 0, &I, &I), 0);
    EXPECT_TRUE(log.contains("Null pointer!"));
    // The removals return nothing to check here, so passing means that they come back from a null
    // handle.
    YRN_GAT_RemoveMatchedFeatureList(nullptr, 1);
    YRN_GAT_RemoveImageInfo(nullptr, 1);
}

}  // namespace
