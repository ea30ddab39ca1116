// The NV12/NV21 copy as row jobs: the same bytes on a task pool, on its own five threads and on a
// one-worker pool, for narrow copies of heights 5, 100 and 480 (run on the calling thread) and wide
// ones of 100 and 480 rows (handed over) from odd origins; a pool that refuses every job, whose jobs
// then run on the calling thread; and which copies hand their jobs over at all.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "image/image_buffers.h"
#include "zvt_image.h"
#include "zvt_platform.h"

namespace {

using zvt_test::TestImage;

struct Layout {
    int srcW, srcH, dstW, dstH;
    QimrRect src, dst;
};

Layout layout_for(int h, int w = 121) {
    // Odd origins on both sides and an odd width: w luma bytes and w + 1 chroma bytes per row.
    return {w + 9, h + 5, w + 15, h + 4, {3, 1, 3 + w, 1 + h}, {5, 3, 5 + w, 3 + h}};
}

// Wide enough that 480 rows (about 735 KB) are handed over; 100 rows (153 KB) are not.
constexpr int kWide = 1021;

TestImage make_nv(uint32_t f, int w, int h) { return TestImage(f, w, h, {w, w}, {h, (h + 1) / 2}); }

TestImage clone(const TestImage& t) {
    TestImage c = t;
    for (int k = 0; k < 2; ++k) c.img.ppu8Plane[k] = c.bytes.data() + t.offsets[k];
    return c;
}

void reference_copy(const TestImage& src, const QimrRect& sr, TestImage& dst, const QimrRect& dr) {
    const int w = sr.right - sr.left, h = sr.bottom - sr.top;
    const int ps = src.img.pi32Pitch[0], pd = dst.img.pi32Pitch[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dst.img.ppu8Plane[0][(dr.top + y) * pd + dr.left + x] =
                src.img.ppu8Plane[0][(sr.top + y) * ps + sr.left + x];
    const int bytes = (w + 1) & ~1;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < bytes; ++x)
            dst.img.ppu8Plane[1][(dr.top / 2 + y) * pd + (dr.left & ~1) + x] =
                src.img.ppu8Plane[1][(sr.top / 2 + y) * ps + (sr.left & ~1) + x];
}

TEST(SemiPlanarCopyMT, SameBytesOnPoolThreadsAndOneWorker) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    McvParallelEngine* single = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(single, nullptr);
    for (uint32_t f : {QIMR_PAF_NV21, QIMR_PAF_NV12}) {
        for (const auto& [w, h] : {std::pair{121, 5}, {121, 100}, {121, 480}, {kWide, 100}, {kWide, 480}}) {
            SCOPED_TRACE(testing::Message() << f << " width " << w << " height " << h);
            const Layout l = layout_for(h, w);
            TestImage src = make_nv(f, l.srcW, l.srcH);
            src.randomise(static_cast<uint32_t>(h));
            TestImage base = make_nv(f, l.dstW, l.dstH);
            base.randomise(static_cast<uint32_t>(h + 1));
            TestImage expect = clone(base);
            reference_copy(src, l.src, expect, l.dst);
            for (McvParallelEngine* p : {pool, static_cast<McvParallelEngine*>(nullptr), single}) {
                TestImage dst = clone(base);
                ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, &l.src, &dst.img, &l.dst, p), 0u);
                EXPECT_EQ(dst.bytes, expect.bytes) << (p == pool ? "pool"
                                                       : p       ? "one worker"
                                                                 : "threads");
            }
        }
    }
    EXPECT_EQ(mcvParallelUninit(pool), 0);
    EXPECT_EQ(mcvParallelUninit(single), 0);
}

TEST(SemiPlanarCopyMT, RepeatedCopiesOnOwnThreads) {
    const Layout l = layout_for(480, kWide);
    TestImage src = make_nv(QIMR_PAF_NV21, l.srcW, l.srcH);
    src.randomise(7);
    TestImage base = make_nv(QIMR_PAF_NV21, l.dstW, l.dstH);
    TestImage expect = clone(base);
    reference_copy(src, l.src, expect, l.dst);
    for (int i = 0; i < 20; ++i) {
        TestImage dst = clone(base);
        ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, &l.src, &dst.img, &l.dst, nullptr), 0u);
        ASSERT_EQ(dst.bytes, expect.bytes) << i;
    }
}

struct Gate {
    MEvent started;
    MEvent release;
};

void blocker(void* arg) {
    Gate* g = static_cast<Gate*>(arg);
    ZVTMEventSignal(g->started);
    ZVTMEventWait(g->release, -1);
}

void nothing(void*) {}

// With the pool full, every row job is refused: each runs on the calling thread and no refused
// id is waited on.
TEST(SemiPlanarCopyMT, RefusedJobsRunOnTheCallingThread) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    Gate gate{ZVTMEventCreate(0), ZVTMEventCreate(0)};
    const int32_t blockerId = mcvAddTask(pool, blocker, &gate);
    ASSERT_GE(blockerId, 0);
    ASSERT_EQ(ZVTMEventWait(gate.started, -1), 0);
    std::vector<int32_t> ids;
    for (int i = 0; i < 32; ++i) {
        const int32_t id = mcvAddTask(pool, nothing, nullptr);
        if (id < 0) break;
        ids.push_back(id);
    }
    ASSERT_LT(mcvAddTask(pool, nothing, nullptr), 0);

    const Layout l = layout_for(480, kWide);
    TestImage src = make_nv(QIMR_PAF_NV12, l.srcW, l.srcH);
    src.randomise(3);
    TestImage dst = make_nv(QIMR_PAF_NV12, l.dstW, l.dstH);
    TestImage expect = clone(dst);
    reference_copy(src, l.src, expect, l.dst);
    ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, &l.src, &dst.img, &l.dst, pool), 0u);
    EXPECT_EQ(dst.bytes, expect.bytes);

    ZVTMEventSignal(gate.release);
    EXPECT_EQ(mcvWaitTask(pool, blockerId), 0);
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(pool, id), 0);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
    ZVTMEventDestroy(gate.started);
    ZVTMEventDestroy(gate.release);
}

// Ids are handed out in sequence, so the ids consumed between two probe tasks count the jobs a copy
// handed over: none below 256 KB, all 18 above.
TEST(SemiPlanarCopyMT, OnlyCopiesWorthAHandOverUseThePool) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 2);
    ASSERT_NE(pool, nullptr);
    for (const auto& [w, h, jobs] : {std::tuple{121, 480, 0}, {kWide, 100, 0}, {kWide, 480, 18}}) {
        SCOPED_TRACE(testing::Message() << "width " << w << " height " << h);
        const Layout l = layout_for(h, w);
        TestImage src = make_nv(QIMR_PAF_NV21, l.srcW, l.srcH);
        src.randomise(5);
        TestImage dst = make_nv(QIMR_PAF_NV21, l.dstW, l.dstH);
        TestImage expect = clone(dst);
        reference_copy(src, l.src, expect, l.dst);
        const int32_t before = mcvAddTask(pool, nothing, nullptr);
        ASSERT_GE(before, 0);
        ASSERT_EQ(mcvWaitTask(pool, before), 0);
        ASSERT_EQ(MPL_ScanMatrixToMatrix(&src.img, &l.src, &dst.img, &l.dst, pool), 0u);
        const int32_t after = mcvAddTask(pool, nothing, nullptr);
        ASSERT_GE(after, 0);
        ASSERT_EQ(mcvWaitTask(pool, after), 0);
        EXPECT_EQ(after - before - 1, jobs);
        EXPECT_EQ(dst.bytes, expect.bytes);
    }
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

}  // namespace
