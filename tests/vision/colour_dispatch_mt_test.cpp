#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cpu_sysfs.h"
#include "support/temp_dir.h"
#include "tests/vision/colour_test_images.h"
#include "vision/colour_dispatch_internal.h"
#include "zvt_vision.h"

namespace {

using colour_test::id_cases;
using colour_test::IdCase;
using colour_test::TestImage;

class ColourMT : public testing::Test {
protected:
    void TearDown() override {
        zvt::cpu_set_counts(-1, -1);
        zvt::colour::set_handle_allocator(nullptr);
    }
};

// Every id through the row bands gives the bytes of one direct call, on images whose row count
// leaves bands of 2 rows (40), of 6 and 8 rows (100), and an odd last row (41).
TEST_F(ColourMT, EveryIdGivesTheBytesOfTheDirectConverter) {
    for (int32_t cores : {4, 1}) {
        zvt::cpu_set_counts(cores, cores);
        McvColorCvtMTHandle* h = mcvColorCvtInit_MultiThreads();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->sliceCount, 4 * cores);
        const uint8_t alpha = 0x5A;
        for (const IdCase& c : id_cases()) {
            for (int rows : {100, 40, 41}) {
                const int w = rows == 41 ? 37 : 38;
                SCOPED_TRACE(testing::Message() << "id " << c.id << ", " << w << "x" << rows << ", "
                                                << cores << " cores");
                TestImage src(c.src, w, rows, true, uint32_t(c.id * 7 + rows));
                TestImage banded(c.dst, w, rows, false, 0), direct = banded;
                const TestImage untouched = banded;
                ASSERT_EQ(c.direct(&src.img, &direct.img, alpha), 0);
                ASSERT_EQ(mcvColorCvtProcess_MultiThreads(h, &src.img, &banded.img, &alpha), 0);
                EXPECT_TRUE(banded.same_bytes(direct));
                EXPECT_FALSE(banded.same_bytes(untouched));
            }
        }
        EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(h), 0);
    }
}

TEST_F(ColourMT, RefusedConversionsWriteNothing) {
    zvt::cpu_set_counts(4, 4);
    McvColorCvtMTHandle* h = mcvColorCvtInit_MultiThreads();
    ASSERT_NE(h, nullptr);
    const uint8_t alpha = 1;

    struct Case {
        const char* what;
        uint32_t src, dst;
        int srcW, srcH, dstW, dstH;
        int32_t want;
    };
    const Case cases[] = {
        {"source shorter than the destination", QIMR_PAF_NV21, QIMR_PAF_I420, 32, 39, 32, 40, MCV_ERR_PARAM},
        {"source narrower than the destination", QIMR_PAF_I422H, QIMR_PAF_NV21, 30, 40, 32, 40, MCV_ERR_PARAM},
        {"destination shorter than an RGB source", QIMR_PAF_RGBA8888, QIMR_PAF_NV21, 32, 40, 32, 39,
         MCV_ERR_PARAM},
        {"destination two columns wide for a min-3 converter", QIMR_PAF_I444, QIMR_PAF_NV12, 2, 40, 2, 40,
         MCV_ERR_PARAM},
        {"destination two rows high for a min-3 converter", QIMR_PAF_NV21, QIMR_PAF_I420, 32, 40, 32, 2,
         MCV_ERR_PARAM},
        {"one row for a row-pair converter", QIMR_PAF_I420, QIMR_PAF_NV21, 32, 40, 32, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage src(c.src, c.srcW, c.srcH, true, 3);
        TestImage dst(c.dst, c.dstW, c.dstH, false, 0);
        const TestImage untouched = dst;
        EXPECT_EQ(mcvColorCvtProcess_MultiThreads(h, &src.img, &dst.img, &alpha), c.want);
        EXPECT_TRUE(dst.same_bytes(untouched));
    }

    // Missing planes are refused by every band alike.
    TestImage src(QIMR_PAF_NV21, 32, 40, true, 4);
    TestImage dst(QIMR_PAF_I420, 32, 40, false, 0);
    const TestImage untouched = dst;
    QimrImage noChroma = src.img;
    noChroma.ppu8Plane[1] = nullptr;
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(h, &noChroma, &dst.img, &alpha), MCV_ERR_NULL);
    EXPECT_TRUE(dst.same_bytes(untouched));

    // An alpha converter needs its alpha byte.
    TestImage rgba(QIMR_PAF_RGBA8888, 32, 40, false, 0);
    const TestImage rgbaBefore = rgba;
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(h, &src.img, &rgba.img, nullptr), MCV_ERR_NULL);
    EXPECT_TRUE(rgba.same_bytes(rgbaBefore));

    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(nullptr, &src.img, &dst.img, &alpha), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(h, nullptr, &dst.img, &alpha), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(h, &src.img, nullptr, &alpha), MCV_ERR_NULL);

    // A pair without an id is reported and nothing is queued.
    TestImage nv12(QIMR_PAF_NV12, 32, 40, false, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(h, &src.img, &nv12.img, &alpha), MCV_ERR_PARAM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] mcvColorCvtForBigImageProcess error funcID!! -1\n");

    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(h), 0);
    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(nullptr), MCV_ERR_NULL);
}

// Holds a pool worker until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, entered = false;
};
void hold(void* p) {
    auto* g = static_cast<Gate*>(p);
    std::unique_lock<std::mutex> l(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(l, [&] { return g->open; });
}

void count(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

// Bands that the pool refuses (its pending ring is full) are converted on the calling thread
// instead of being waited for in vain.
TEST_F(ColourMT, BandsThePoolRefusesAreConvertedByTheCaller) {
    zvt::cpu_set_counts(4, 4);
    McvColorCvtMTHandle* real = mcvColorCvtInit_MultiThreads();
    ASSERT_NE(real, nullptr);
    McvColorCvtMTHandle h = *real;
    h.engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(h.engine, nullptr);

    // One worker held inside a task and 31 more tasks pending: the pool takes no more than 32
    // tasks that are pending, running or finished but unclaimed.
    Gate gate;
    std::vector<int32_t> ids;
    ids.push_back(mcvAddTask(h.engine, hold, &gate));
    ASSERT_GE(ids.back(), 0);
    {
        std::unique_lock<std::mutex> l(gate.m);
        gate.cv.wait(l, [&] { return gate.entered; });
    }
    // A wait that finds its task still pending runs it on this thread, beside the worker.
    std::atomic<int> runs{0};
    for (int k = 0; k < 31; ++k) {
        ids.push_back(mcvAddTask(h.engine, count, &runs));
        ASSERT_GE(ids.back(), 0);
    }
    ASSERT_EQ(mcvAddTask(h.engine, count, &runs), MCV_ERR_QUEUE_FULL);

    TestImage src(QIMR_PAF_I422V, 38, 40, true, 8);
    TestImage banded(QIMR_PAF_NV21, 38, 40, false, 0), direct = banded;
    ASSERT_EQ(mcvColorI422VtoNV21u8(&src.img, &direct.img), 0);
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(&h, &src.img, &banded.img, nullptr), 0);
    EXPECT_TRUE(banded.same_bytes(direct));

    {
        std::lock_guard<std::mutex> l(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(h.engine, id), 0);
    EXPECT_EQ(runs.load(), 31);
    EXPECT_EQ(mcvParallelUninit(h.engine), 0);
    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(real), 0);
}

// ---- Cores and pool ---------------------------------------------------------------------------

// A fake cpu<N>/online tree; never the real one.
class FakeCores {
public:
    explicit FakeCores(const std::vector<std::string>& states) : n_(states.size()) {
        for (size_t i = 0; i < states.size(); ++i) {
            const std::string dir = root_.file("cpu" + std::to_string(i));
            mkdir(dir.c_str(), 0700);
            zvt_test::write_file(dir + "/online", states[i]);
        }
        zvt::cpu_set_sysfs_root(root_.path().c_str());
    }
    ~FakeCores() { zvt::cpu_set_sysfs_root("/nonexistent/zvt-test-sysfs"); }
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < n_; ++i) out.push_back(zvt_test::read_file(root_.file("cpu" + std::to_string(i) + "/online")));
        return out;
    }

private:
    zvt_test::TempDir root_;
    size_t n_;
};

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST_F(ColourMT, InitSwitchesCoresOnAndUnInitPutsThemBack) {
    FakeCores cores({"1", "0", "1", "0"});
    zvt::cpu_set_counts(4, 2);
    McvColorCvtMTHandle* h = mcvColorCvtInit_MultiThreads();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->initialised, 1u);
    EXPECT_EQ(h->sliceCount, 16);
    EXPECT_EQ(h->taskFuncs[3], &mcvColorNV21toI420Task);
    EXPECT_EQ(h->taskFuncs[31], &mcvColorLPI422HtoRGBA8888Task);
    EXPECT_EQ(cores.states(), (std::vector<std::string>{"1", "1", "1", "1"}));
    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(h), 0);
    EXPECT_EQ(cores.states(), (std::vector<std::string>{"1", "0", "1", "0"}));
}

void* refuse(uint32_t) { return nullptr; }

// When the handle cannot be had, the new pool is stopped and the cores are put back.
TEST_F(ColourMT, FailedInitLeavesNothingBehind) {
    FakeCores cores({"1", "0", "1", "0"});
    zvt::cpu_set_counts(4, 2);
    zvt::colour::set_handle_allocator(refuse);
    // A pool started and stopped first, so threads that a sanitizer runtime adds on the first
    // thread start are already counted.
    McvParallelEngine* warm = mcvParallelInit(nullptr, 1);
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(mcvParallelUninit(warm), 0);
    const int threadsBefore = thread_count();
    testing::internal::CaptureStdout();
    EXPECT_EQ(mcvColorCvtInit_MultiThreads(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] mcvColorCvt init failed!!\n");
    // No worker outlives the failed call. Under an emulator the process may hold threads of the
    // emulator's own that come and go, so the count may only not grow.
    int threadsAfter = thread_count();
    for (int i = 0; i < 200 && threadsAfter > threadsBefore; ++i) {
        usleep(10000);
        threadsAfter = thread_count();
    }
    EXPECT_LE(threadsAfter, threadsBefore);
    EXPECT_EQ(cores.states(), (std::vector<std::string>{"1", "0", "1", "0"}));
}

}  // namespace
