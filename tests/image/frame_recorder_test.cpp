// Frame recorder: the budget in whole frames, the full recorder, writing and appending the raw and
// text files (names, suffixes, point lines, the 600-point clamp), release, and the refusals
// (names that leave the folder, frames of another size, empty frames, no recording). Every file
// goes to a temporary folder set as the recorder's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/layout_images.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zvt_image.h"

namespace {

using zvt_test::LogCapture;
using zvt_test::TempDir;
using zvt_test::TestHeap;

// A recorder writing into its own temporary folder.
struct Recorder {
    TempDir dir;
    SaveImageTool tool{};
    Recorder() {
        EXPECT_EQ(MPL_SetRecorderFolder(dir.path().c_str()), 0u);
        tool.i32SaveMemorySize = 1000;
    }
    ~Recorder() { MPL_SaveContinuousImageToMemory(nullptr, &tool, nullptr, 0); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Frames are read from plane 0 on: give each test frame a contiguous buffer of its own.
struct Block {
    std::vector<uint8_t> bytes;
    QimrImage img{};
    Block(uint8_t seed, int32_t w = 8, int32_t h = 4, uint32_t format = QIMR_PAF_NV21) {
        bytes.resize(size_t(w) * size_t(h) * 3 / 2 + 1);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i);
        img.u32PixelFormat = format;
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = bytes.data();
        img.ppu8Plane[1] = bytes.data() + size_t(w) * size_t(h);
        img.pi32Pitch[0] = img.pi32Pitch[1] = w;
    }
};

TEST(FrameRecorder, BudgetInWholeFramesAndAFullRecorder) {
    std::vector<uint8_t> pixels(640 * 480 * 3 / 2, 7);
    QimrImage img{};
    img.u32PixelFormat = QIMR_PAF_NV21;
    img.i32Width = 640;
    img.i32Height = 480;
    img.ppu8Plane[0] = pixels.data();
    img.ppu8Plane[1] = pixels.data() + 640 * 480;
    img.pi32Pitch[0] = img.pi32Pitch[1] = 640;
    SaveImageTool tool{};
    tool.i32SaveMemorySize = 10000000;
    LogCapture log;
    for (int k = 0; k < 22; ++k) {
        pixels[0] = uint8_t(k);
        ASSERT_EQ(MPL_SaveContinuousImageToMemory(&img, &tool, nullptr, 1), 0) << k;
    }
    EXPECT_EQ(tool.i32SaveFrameSize, 460800);
    EXPECT_EQ(tool.i32MaxFrameNum, 21);
    EXPECT_EQ(tool.i32FrameNum, 21);
    EXPECT_TRUE(log.contains("Alloc memory 9676800 bytes OK. \n"));
    EXPECT_TRUE(log.contains("pSaveImageTool->pSaveMemory = 0x0. \n"));
    EXPECT_TRUE(log.contains("Finish copy number 20 (total 21) image. \n"));
    ASSERT_NE(tool.pSaveMemory, nullptr);
    EXPECT_EQ(tool.pSaveMemory[20 * 460800], 20);  // the 22nd frame was not stored
    EXPECT_EQ(tool.FrameImage.i32Width, 640);
    EXPECT_EQ(tool.FrameImage.pi32Pitch[0], 640);
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &tool, nullptr, 5), 0);
    EXPECT_EQ(tool.pSaveMemory, nullptr);
    EXPECT_EQ(tool.i32FrameNum, 21);  // resetting the count is the caller's
}

TEST(FrameRecorder, WritesFramesBackToBackAndThePoints) {
    Recorder r;
    r.tool.i32NameMode = 1;
    r.tool.i32Direction = 1;
    r.tool.i32PointNum = 2;
    r.tool.ptPoint[0] = {1, 2};
    r.tool.ptPoint[1] = {-3, 40};
    Block a(10), b(100);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 0);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&b.img, &r.tool, nullptr, 1), 0);
    LogCapture log;
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, "take1", 2), 0);
    EXPECT_TRUE(log.contains("Save data success. \n"));
    EXPECT_EQ(r.tool.pSaveMemory, nullptr);
    EXPECT_EQ(r.files(), (std::vector<std::string>{"WN_Dir1_8x4_time_take1.nv12",
                                                   "WN_Dir1_8x4_time_take1.txt"}));
    const std::string raw = zvt_test::read_file(r.dir.file("WN_Dir1_8x4_time_take1.nv12"));
    std::string want(reinterpret_cast<const char*>(a.bytes.data()), 48);
    want.append(reinterpret_cast<const char*>(b.bytes.data()), 48);
    EXPECT_EQ(raw, want);
    EXPECT_EQ(zvt_test::read_file(r.dir.file("WN_Dir1_8x4_time_take1.txt")), "[1, 2]\n[-3, 40]\n");

    // Mode 3 appends a second recording to both files.
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 0);
    EXPECT_EQ(r.tool.i32FrameNum, 3);  // the count was not reset, and the budget holds 20 frames
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, "take1", 3), 0);
    EXPECT_EQ(zvt_test::read_file(r.dir.file("WN_Dir1_8x4_time_take1.nv12")).size(), 96u + 48u * 3);
    EXPECT_EQ(zvt_test::read_file(r.dir.file("WN_Dir1_8x4_time_take1.txt")),
              "[1, 2]\n[-3, 40]\n[1, 2]\n[-3, 40]\n");
}

TEST(FrameRecorder, TimeNamesWithoutPointsAndTheClamp) {
    Recorder r;
    r.tool.i32NameMode = 0;
    r.tool.i32Direction = 3;
    Block a(1);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 0);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, nullptr, 2), 0);
    const auto names = r.files();
    ASSERT_EQ(names.size(), 1u);  // no points: the raw file only
    const std::string prefix = "BC_Dir3_8x4_time_";
    ASSERT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
    const std::string stamp = names[0].substr(prefix.size(), 14);
    EXPECT_EQ(names[0], prefix + stamp + ".nv12");
    for (char ch : stamp) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << names[0];

    // More than 600 points: 600 lines are written.
    Recorder many;
    many.tool.i32PointNum = 1000;
    for (int i = 0; i < 600; ++i) many.tool.ptPoint[i] = {i, 2 * i};
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &many.tool, nullptr, 1), 0);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &many.tool, "pts", 2), 0);
    const std::string txt = zvt_test::read_file(many.dir.file("BC_Dir0_8x4_time_pts.txt"));
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 600);
    EXPECT_EQ(txt.substr(txt.size() - 12), "[599, 1198]\n");
}

TEST(FrameRecorder, NamesMayNotLeaveTheFolder) {
    Recorder r;
    Block a(1);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 0);
    LogCapture log;
    for (const char* bad : {"../escape", "sub/name", "a..b", "/abs"}) {
        EXPECT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, bad, 2), 2) << bad;
        EXPECT_NE(r.tool.pSaveMemory, nullptr) << "the recording is kept";
    }
    EXPECT_TRUE(r.files().empty());
    EXPECT_TRUE(std::filesystem::is_empty(r.dir.path()));
    // A long name is cut to the name buffer; the dump helper refuses what does not fit its path.
    const std::string longName(400, 'n');
    const int32_t res = MPL_SaveContinuousImageToMemory(nullptr, &r.tool, longName.c_str(), 2);
    EXPECT_NE(res, 0);
    EXPECT_EQ(r.tool.pSaveMemory, nullptr);
    EXPECT_TRUE(log.contains("file_io_rawdata in MPL_SaveContinuousImageToMemory return error. \n"));
}

TEST(FrameRecorder, RefusesFramesOfAnotherSizeAndEmptyFrames) {
    Recorder r;
    Block a(1), wider(2, 10, 4), grey(3, 8, 4, QIMR_PAF_GRAY);
    ASSERT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 0);
    LogCapture log;
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&wider.img, &r.tool, nullptr, 1), 2);
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&grey.img, &r.tool, nullptr, 1), 2);
    Block padded(4);
    padded.img.pi32Pitch[0] = 9;  // same size, more bytes per frame
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&padded.img, &r.tool, nullptr, 1), 2);
    EXPECT_TRUE(log.contains("The value should be true.\n"));
    EXPECT_EQ(r.tool.i32FrameNum, 1);
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, nullptr, 1), 2);
    EXPECT_EQ(r.tool.i32FrameNum, 1);  // a null frame keeps the recording
    EXPECT_NE(r.tool.pSaveMemory, nullptr);

    Recorder e;
    Block empty(5, 0, 4);
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&empty.img, &e.tool, nullptr, 1), 2);
    EXPECT_EQ(e.tool.pSaveMemory, nullptr);
    // A budget below one frame holds nothing.
    e.tool.i32SaveMemorySize = 47;
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &e.tool, nullptr, 1), 2);
    EXPECT_EQ(e.tool.pSaveMemory, nullptr);
}

TEST(FrameRecorder, FailuresAndRelease) {
    LogCapture log;
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(nullptr, nullptr, nullptr, 1), 2);
    EXPECT_TRUE(log.contains("The value should not be null.\n"));
    Recorder r;
    // Nothing recorded: nothing to write.
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, "x", 2), 2);
    EXPECT_TRUE(r.files().empty());
    // The block cannot be had: 4, and the next frame starts over.
    TestHeap heap(64);
    r.tool.hMem = heap.mgr;
    Block a(1);
    log.clear();
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 4);
    EXPECT_TRUE(log.contains("Alloc memory error. \n"));
    EXPECT_EQ(r.tool.pSaveMemory, nullptr);
    r.tool.hMem = nullptr;
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&a.img, &r.tool, nullptr, 1), 0);
    EXPECT_NE(r.tool.pSaveMemory, nullptr);
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(nullptr, &r.tool, nullptr, 5), 0);
    EXPECT_EQ(r.tool.pSaveMemory, nullptr);
    // A format the descriptor refuses.
    Block lpi2(1, 8, 4, QIMR_PAF_LPI422H2);
    log.clear();
    EXPECT_EQ(MPL_SaveContinuousImageToMemory(&lpi2.img, &r.tool, nullptr, 1), 3);
    EXPECT_TRUE(
        log.contains("MPL_InitializeMatrixSize return error in MPL_SaveContinuousImageToMemory !\n"));
    // Folders that cannot be configured.
    EXPECT_EQ(MPL_SetRecorderFolder(nullptr), 2u);
    EXPECT_EQ(MPL_SetRecorderFolder(""), 2u);
    EXPECT_EQ(MPL_SetRecorderFolder(std::string(300, 'd').c_str()), 2u);
}

}  // namespace
