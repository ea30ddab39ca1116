// The debug exports: the track image dump into the session's folder, the tracker's points at full
// size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zvt_engine.h"
#include "zvt_stitch_engine.h"

namespace {

using zvt_test::TempDir;

// Dumps the same 8 x 4 grey image twice and reads the file back. Every pixel has its own value
// from 0 to 31, so a shifted or repeated row would show in the comparison.
TEST(DebugExports, TrackImageIsAppendedToTheSessionFolder) {
    TempDir dir;
    QRB_SetFilePath((dir.path() + "/").c_str(), "");
    std::vector<uint8_t> px(8 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_GRAY;
    img.i32Width = 8;
    img.i32Height = 4;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = 8;
    // Only its address is used, as a handle that is not null; the dump refuses a null one.
    int token = 0;
    ASSERT_EQ(dbgSaveTrackImageToFile(&img, &token), MERR_NONE);
    ASSERT_EQ(dbgSaveTrackImageToFile(&img, &token), MERR_NONE);
    // The folder was set with a slash at its end and the dump puts another before the file name,
    // hence the double slash. The 8X4 in the name is the image's width and height.
    const std::string data = zvt_test::read_file(dir.path() + "//8X4_track_image.grey");
    const std::string once(px.begin(), px.end());
    EXPECT_EQ(data, once + once) << "appended, not rewritten";
    QRB_SetFilePath("", "");
    // Without a folder the fixed one is used; a failing write is not passed on.
    EXPECT_EQ(dbgSaveTrackImageToFile(&img, &token), MERR_NONE);
    EXPECT_EQ(dbgSaveTrackImageToFile(nullptr, &token), MERR_INVALID_PARAM);
    EXPECT_EQ(dbgSaveTrackImageToFile(&img, nullptr), MERR_INVALID_PARAM);
}

TEST(DebugExports, TrackPointsScaledToFullSize) {
    TKLRTracker tracker;
    std::memset(&tracker, 0, sizeof tracker);
    // At scale 2.5 the first point becomes 25.75 and 10.25, rounded to 26 and 10. The second
    // becomes -17.5 and 12.5, two halves that go to the even neighbours -18 and 12.
    tracker.ptTrackPoints[0] = {10.3f, 4.1f};
    tracker.ptTrackPoints[1] = {-7.0f, 5.0f};
    tracker.ptTrackPoints[2] = {0.2f, 0.3f};  // 0.5 and 0.75: the half rounds to even
    tracker.i32TrackPointCount = 3;
    // The two ends of the match lie far apart to tell which one is exported: the current point
    // gives 2.5 and 5, so 2 and 5, while the previous one would give 125.
    tracker.ptMatchCur[0] = {1.0f, 2.0f};
    tracker.ptMatchPrev[0] = {50.0f, 50.0f};
    tracker.i32MatchCount = 1;
    KVNETrackParameter track;
    std::memset(&track, 0, sizeof track);
    track.pTracker = &tracker;
    KVNEEngine e;
    std::memset(&e, 0, sizeof e);
    e.fFullScale = 2.5f;
    e.pTrackParam = &track;
    QRBTrackInfo a, b;
    // The two records start from different fill bytes. The memcmp below can therefore only succeed
    // if the export writes the whole record, unused point slots included.
    std::memset(&a, 0x55, sizeof a);
    std::memset(&b, 0x66, sizeof b);
    ASSERT_EQ(dbgGetQRBTrackInfo(&e, &a), MERR_NONE);
    ASSERT_EQ(a.i32TrackPointCount, 3);
    EXPECT_EQ(a.fptTrackPoints[0].x, 26.0f);
    EXPECT_EQ(a.fptTrackPoints[0].y, 10.0f);
    EXPECT_EQ(a.fptTrackPoints[1].x, -18.0f);
    EXPECT_EQ(a.fptTrackPoints[1].y, 12.0f);
    EXPECT_EQ(a.fptTrackPoints[2].x, 0.0f);
    EXPECT_EQ(a.fptTrackPoints[2].y, 1.0f);
    ASSERT_EQ(a.i32MatchPointCount, 1);
    EXPECT_EQ(a.fptMatchPoints[0].x, 2.0f);
    EXPECT_EQ(a.fptMatchPoints[0].y, 5.0f);
    // Twice between two frames: the same record, and the tracker untouched.
    ASSERT_EQ(dbgGetQRBTrackInfo(&e, &b), MERR_NONE);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(tracker.ptTrackPoints[0].x, 10.3f);
}

// Both gaps are normal states of an engine, so the export succeeds with zero counts. The 0x55 fill
// shows that the counts are really written and not left as they were.
TEST(DebugExports, NoPointsWithoutTrackPartOrTracker) {
    KVNEEngine e;
    std::memset(&e, 0, sizeof e);
    e.fFullScale = 2.5f;
    QRBTrackInfo info;
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(dbgGetQRBTrackInfo(&e, &info), MERR_NONE);  // after the stitch: no track part
    EXPECT_EQ(info.i32TrackPointCount, 0);
    EXPECT_EQ(info.i32MatchPointCount, 0);
    KVNETrackParameter track;
    std::memset(&track, 0, sizeof track);
    e.pTrackParam = &track;  // before the first frame: no tracker
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(dbgGetQRBTrackInfo(&e, &info), MERR_NONE);
    EXPECT_EQ(info.i32TrackPointCount, 0);
    EXPECT_EQ(info.i32MatchPointCount, 0);
    EXPECT_EQ(dbgGetQRBTrackInfo(nullptr, &info), MERR_INVALID_PARAM);
    EXPECT_EQ(dbgGetQRBTrackInfo(&e, nullptr), MERR_INVALID_PARAM);
}

}  // namespace
