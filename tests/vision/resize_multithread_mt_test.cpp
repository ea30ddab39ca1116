// Multi-threaded resize front end: band split, bytes against the whole-image resizers, the bound
// of 32 bands on pools of many workers, refused adds, band failures and the error lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/cpu_sysfs.h"
#include "tests/vision/band_images.h"
#include "vision/resize_multithread_internal.h"
#include "zvt_vision.h"

namespace {

using zvt_test::chroma_scratch_bytes;
using zvt_test::TestImage;

constexpr uint8_t kSentinel = 0xCD;

// Fakes the processor counts (the pool takes one worker per online core, at most 16) and puts the
// real ones back afterwards.
class ResizeMT : public testing::Test {
protected:
    void TearDown() override {
        if (handle_) {
            EXPECT_EQ(mcvResizeMultiThreadsUninit(handle_), 0);
        }
        zvt::cpu_set_counts(-1, -1);
    }
    McvResizeMTHandle* make(int32_t cores) {
        zvt::cpu_set_counts(cores, cores);
        handle_ = mcvResizeMultiThreadsInit();
        return handle_;
    }
    McvResizeMTHandle* handle_ = nullptr;
};

std::string stdout_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The whole-image member of each mode.
enum class Mode { kGrey, kNV21Bilinear, kNV21Nearest };

void resize_whole(Mode m, const TestImage& src, TestImage& dst) {
    std::vector<uint16_t> scratch((chroma_scratch_bytes(dst.w()) + 1) / 2);
    const uint32_t bytes = chroma_scratch_bytes(dst.w());
    int32_t rc = -100;
    if (m == Mode::kGrey)
        rc = mcvResizeSingleComponentBilinear(scratch.data(), bytes, src.luma.data(), src.w(),
                                              src.h(), src.w(), dst.luma.data(), dst.w(), dst.h(),
                                              dst.w());
    else if (m == Mode::kNV21Bilinear)
        rc = mcvResizeNV21Bilinear(scratch.data(), bytes, &src.img, &dst.img);
    else
        rc = mcvResizeNV21Nearest(scratch.data(), bytes, &src.img, &dst.img);
    ASSERT_EQ(rc, 0);
}

uint32_t format_of(Mode m) { return m == Mode::kGrey ? QIMR_PAF_GRAY : QIMR_PAF_NV21; }
int32_t mode_arg(Mode m) { return m == Mode::kNV21Nearest ? 1 : 0; }

TEST(ResizeMTBands, SplitIntoEvenBandsWithTheRestInTheLast) {
    // 100 rows in 16 bands: fifteen of 6 rows, the last rows 90 to 99.
    for (int32_t k = 0; k < 15; ++k) {
        const zvt::resize::Band b = zvt::resize::mt_band(100, 16, k);
        EXPECT_EQ(b.start, 6 * k);
        EXPECT_EQ(b.end, 6 * k + 6);
    }
    EXPECT_EQ(zvt::resize::mt_band(100, 16, 15).start, 90);
    EXPECT_EQ(zvt::resize::mt_band(100, 16, 15).end, 100);
    // Fewer than two rows per band: all bands but the last are empty.
    EXPECT_EQ(zvt::resize::mt_band(30, 16, 7).start, 0);
    EXPECT_EQ(zvt::resize::mt_band(30, 16, 7).end, 0);
    EXPECT_EQ(zvt::resize::mt_band(30, 16, 15).end, 30);
}

// Four bands per worker, but never more than the 32 records and ids of the call's frame and the
// 32 tasks the pool holds: 15 and 60 cores would ask for 60 and 64.
TEST_F(ResizeMT, BandCountIsFourPerWorkerAtMost32) {
    const struct {
        int32_t cores, workers, bands;
    } cases[] = {{1, 1, 4}, {4, 4, 16}, {8, 8, 32}, {15, 15, 32}, {60, 16, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cores);
        ASSERT_NE(make(c.cores), nullptr);
        EXPECT_EQ(mcvParallelEngineCores(handle_->engine), uint32_t(c.workers));
        EXPECT_EQ(handle_->sliceCount, c.bands);
        EXPECT_EQ(handle_->initialised, 1u);
        EXPECT_EQ(mcvResizeMultiThreadsUninit(handle_), 0);
        handle_ = nullptr;
    }
}

// Whole-number reductions give the bytes of the whole-image resizer, on pools whose literal band
// count (60, 64) would overflow the call's arrays and wait on tasks that were never queued.
TEST_F(ResizeMT, WholeNumberReductionsGiveTheWholeImageBytes) {
    const struct {
        int32_t sw, sh, dw, dh;
    } sizes[] = {{128, 96, 64, 48}, {90, 120, 30, 40}, {64, 256, 16, 64}, {40, 36, 40, 18}};
    for (int32_t cores : {4, 15, 60}) {
        ASSERT_NE(make(cores), nullptr);
        for (Mode m : {Mode::kGrey, Mode::kNV21Bilinear, Mode::kNV21Nearest}) {
            for (const auto& s : sizes) {
                SCOPED_TRACE(testing::Message()
                             << cores << " cores, mode " << int(m) << ", " << s.sw << "x" << s.sh
                             << " to " << s.dw << "x" << s.dh);
                TestImage src(format_of(m), s.sw, s.sh, 0);
                src.randomise(uint32_t(s.sw + 31 * s.dh));
                TestImage whole(format_of(m), s.dw, s.dh, kSentinel);
                TestImage bands(format_of(m), s.dw, s.dh, kSentinel);
                resize_whole(m, src, whole);
                EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &src.img, &bands.img, mode_arg(m)),
                          0);
                EXPECT_EQ(bands.luma, whole.luma);
                EXPECT_EQ(bands.chroma, whole.chroma);
            }
        }
        EXPECT_EQ(mcvResizeMultiThreadsUninit(handle_), 0);
        handle_ = nullptr;
    }
}

// Any ratio: the result is that of the band resizer over the split's bands (100 rows, 16 bands).
TEST_F(ResizeMT, ProcessRunsTheBandResizerOverEachBand) {
    ASSERT_NE(make(4), nullptr);
    ASSERT_EQ(handle_->sliceCount, 16);
    TestImage src(QIMR_PAF_NV21, 50, 38, 0);
    src.randomise(77);
    TestImage got(QIMR_PAF_NV21, 64, 100, kSentinel), expected(QIMR_PAF_NV21, 64, 100, kSentinel);
    std::vector<uint16_t> scratch((chroma_scratch_bytes(64) + 1) / 2);
    for (int32_t start = 0; start < 90; start += 6)
        ASSERT_EQ(mcvResizeNV21BilinearByRows(scratch.data(), chroma_scratch_bytes(64), &src.img,
                                              &expected.img, start, start + 6),
                  0);
    ASSERT_EQ(mcvResizeNV21BilinearByRows(scratch.data(), chroma_scratch_bytes(64), &src.img,
                                          &expected.img, 90, 100),
              0);
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &src.img, &got.img, 0), 0);
    EXPECT_EQ(got.luma, expected.luma);
    EXPECT_EQ(got.chroma, expected.chroma);
}

// NV21 with a mode other than 0 and 1 resizes plane 0 alone; GRAY takes every mode.
TEST_F(ResizeMT, OtherModesResizeTheLumaPlaneOnly) {
    ASSERT_NE(make(4), nullptr);
    TestImage src(QIMR_PAF_NV21, 96, 64, 0);
    src.randomise(4);
    TestImage dst(QIMR_PAF_NV21, 48, 32, kSentinel);
    TestImage whole(QIMR_PAF_GRAY, 48, 32, kSentinel);
    TestImage srcGrey(QIMR_PAF_GRAY, 96, 64, 0);
    srcGrey.luma = src.luma;
    resize_whole(Mode::kGrey, srcGrey, whole);
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &src.img, &dst.img, 7), 0);
    EXPECT_EQ(dst.luma, whole.luma);
    EXPECT_TRUE(std::all_of(dst.chroma.begin(), dst.chroma.end(),
                            [](uint8_t b) { return b == kSentinel; }));
    TestImage grey(QIMR_PAF_GRAY, 48, 32, kSentinel);
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &srcGrey.img, &grey.img, 1), 0);
    EXPECT_EQ(grey.luma, whole.luma);
}

void count_task(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

// Tasks of other callers hold the pool's 32 places: refused bands run on the calling thread.
TEST_F(ResizeMT, RefusedBandsRunOnTheCallingThread) {
    ASSERT_NE(make(15), nullptr);
    TestImage src(QIMR_PAF_NV21, 128, 128, 0);
    src.randomise(12);
    TestImage whole(QIMR_PAF_NV21, 64, 64, kSentinel);
    resize_whole(Mode::kNV21Bilinear, src, whole);
    for (int32_t held : {32, 30}) {
        SCOPED_TRACE(held);
        std::atomic<int> runs{0};
        std::vector<int32_t> ids;
        for (int32_t k = 0; k < held; ++k)
            ids.push_back(mcvAddTask(handle_->engine, count_task, &runs));
        ASSERT_TRUE(std::all_of(ids.begin(), ids.end(), [](int32_t id) { return id >= 0; }));
        TestImage dst(QIMR_PAF_NV21, 64, 64, kSentinel);
        std::string out;
        int32_t rc = -100;
        out = stdout_of([&] { rc = mcvResizeMultiThreadsProcess(handle_, &src.img, &dst.img, 0); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "");  // no "Task lost"
        EXPECT_EQ(dst.luma, whole.luma);
        EXPECT_EQ(dst.chroma, whole.chroma);
        for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(handle_->engine, id), 0);
        EXPECT_EQ(runs.load(), held);
    }
}

// A band that its resizer refuses makes the call fail with the band's result.
TEST_F(ResizeMT, BandFailuresAreReturned) {
    ASSERT_NE(make(4), nullptr);
    TestImage src(QIMR_PAF_NV21, 40, 40, 0);
    src.randomise(8);
    TestImage dst(QIMR_PAF_NV21, 20, 20, kSentinel);
    QimrImage noLuma = dst.img;
    noLuma.ppu8Plane[0] = nullptr;
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &src.img, &noLuma, 0), MCV_ERR_NULL);
    QimrImage oddH = dst.img;
    oddH.i32Height = 19;
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &src.img, &oddH, 1), MCV_ERR_PARAM);
    QimrImage narrow = dst.img;
    narrow.i32Width = 0;
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &src.img, &narrow, 2), MCV_ERR_PARAM);
    EXPECT_TRUE(
        std::all_of(dst.luma.begin(), dst.luma.end(), [](uint8_t b) { return b == kSentinel; }));
    EXPECT_TRUE(std::all_of(dst.chroma.begin(), dst.chroma.end(),
                            [](uint8_t b) { return b == kSentinel; }));
}

TEST_F(ResizeMT, RefusesNullsAndFormatsItDoesNotHandle) {
    ASSERT_NE(make(4), nullptr);
    TestImage nv21(QIMR_PAF_NV21, 16, 16, 1), grey(QIMR_PAF_GRAY, 8, 8, kSentinel);
    EXPECT_EQ(mcvResizeMultiThreadsProcess(nullptr, &nv21.img, &grey.img, 0), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, nullptr, &grey.img, 0), MCV_ERR_NULL);
    EXPECT_EQ(mcvResizeMultiThreadsProcess(handle_, &nv21.img, nullptr, 0), MCV_ERR_NULL);
    int32_t rc = 0;
    // Formats that differ: -2 and nothing printed.
    EXPECT_EQ(
        stdout_of([&] { rc = mcvResizeMultiThreadsProcess(handle_, &nv21.img, &grey.img, 0); }),
        "");
    EXPECT_EQ(rc, MCV_ERR_PARAM);
    QimrImage i420a = nv21.img, i420b = grey.img;
    i420a.u32PixelFormat = i420b.u32PixelFormat = QIMR_PAF_I420;
    EXPECT_EQ(stdout_of([&] { rc = mcvResizeMultiThreadsProcess(handle_, &i420a, &i420b, 0); }),
              "[ERROR] mcvResizeMultiThreadsProcess error funcID!! -2\n");
    EXPECT_EQ(rc, MCV_ERR_PARAM);
    EXPECT_TRUE(
        std::all_of(grey.luma.begin(), grey.luma.end(), [](uint8_t b) { return b == kSentinel; }));
    EXPECT_EQ(mcvResizeMultiThreadsUninit(nullptr), MCV_ERR_NULL);
}

void* no_memory(uint32_t) { return nullptr; }

// A handle that cannot be had gives null with the front end's line (its pool is stopped too).
TEST_F(ResizeMT, InitWithoutMemoryForTheHandleGivesNull) {
    zvt::cpu_set_counts(4, 4);
    zvt::resize::set_mt_handle_allocator(no_memory);
    McvResizeMTHandle* h = reinterpret_cast<McvResizeMTHandle*>(1);
    const std::string out = stdout_of([&] { h = mcvResizeMultiThreadsInit(); });
    zvt::resize::set_mt_handle_allocator(nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(out, "[ERROR] mcvColorCvt init failed!!\n");
}

}  // namespace
