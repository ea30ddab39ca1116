// Failing each pool allocation of a de-ghosting run in turn: the run answers no memory (a missing
// face table only costs the shaping) and gives every block back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/deghost_fixture.h"
#include "support/log_capture.h"
#include "support/test_pool.h"

namespace {

// Calls of the wrapper since the test last zeroed this; the test resets it after building a
// OneRun, so allocations made during construction are not counted.
int32_t g_calls = 0;
int32_t g_failAt = -1;  // 1-based index of the allocation to fail, -1 none

}  // namespace

// Linked with the linker's --wrap option for MMemAlloc_EX: calls go to the __wrap_ function and
// __real_ names the original.
extern "C" void* __real_MMemAlloc_EX(PoolHeader* pool, uint32_t size);
extern "C" void* __wrap_MMemAlloc_EX(PoolHeader* pool, uint32_t size) {
    // The count rises before the compare, so index 1 fails the first call. Only that one call
    // fails; later ones reach the pool again.
    if (++g_calls == g_failAt) return nullptr;
    return __real_MMemAlloc_EX(pool, size);
}

namespace {

using namespace dbm_test;

// pool is declared first so that it exists before e takes its pointer and outlives every other
// member.
struct OneRun {
    zvt_test::TestPool pool{1u << 20};
    Engine e;
    Picture a, b;
    Mask ma, mb;
    std::vector<HVX_FaceRect> rects{{130, 10, 150, 30}};
    std::vector<int32_t> orient{1};
    HVX_FaceResult faces{rects.data(), 1, orient.data()};
    DBMDeghostBlendCtx c{};
    explicit OneRun(uint32_t fmt) : e(fmt, pool.get()), a(fmt, 200, 64), b(fmt, 200, 64), ma(200, 64, true), mb(200, 64, true) {
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                a.y(x, y) = uint8_t((x * 13 + y * 7) % 200);
                b.y(x, y) = uint8_t((x * 11 + y * 5) % 180);
            }
        e.track();
    }
    int32_t go(int32_t horz) {
        YRN_DBMCreateDeghostBlend_Face(&c, &e.ctx, &a.im, &ma.m, &b.im, &mb.m, 0, &faces, nullptr, nullptr, 0, 1);
        const QimrRect ov{100, 0, 200, 64};
        const QimrRect ra{0, 0, 200, 64}, rb{0, 0, 200, 64};
        const int32_t rc = YRN_DBMDeghostBlendRun(&c, &ov, &ra, &rb, horz, 0, 100);
        // Release runs whatever rc is, so the caller can check the pool and the pointers in c
        // after a failed run too.
        YRN_DBMReleaseDeghostBlend(&c, pool.get());
        return rc;
    }
};

TEST(DeghostAllocFail, EveryAllocationFailingInTurn) {
    for (uint32_t fmt : {uint32_t(QIMR_PAF_NV21), uint32_t(QIMR_PAF_I420), uint32_t(QIMR_PAF_YUYV)}) {
        for (int32_t horz : {1, 0}) {
            int32_t total;
            {
                OneRun r(fmt);
                g_calls = 0;
                g_failAt = -1;
                ASSERT_EQ(r.go(horz), MERR_NONE);
                total = g_calls;
                // A total of 0 would let the loop below pass without failing anything.
                ASSERT_GT(total, 5);
                EXPECT_TRUE(r.pool.all_free());
            }
            for (int32_t n = 1; n <= total; ++n) {
                OneRun r(fmt);
                zvt_test::LogCapture log;
                g_calls = 0;
                g_failAt = n;
                const int32_t rc = r.go(horz);
                g_failAt = -1;
                // The log text, not the index n, singles out the tolerated failure, so the test
                // does not depend on the allocation order.
                if (log.contains("no memory!"))
                    EXPECT_EQ(rc, MERR_NONE) << n;  // the face table: the pass goes on unshaped
                else
                    EXPECT_EQ(rc, MERR_NO_MEMORY) << fmt << " " << horz << " " << n;
                EXPECT_TRUE(r.pool.all_free()) << n;
                // all_free would not notice a stale pointer left in c, so each one is checked for
                // null.
                EXPECT_EQ(r.c.pu16SeamPath, nullptr);
                EXPECT_EQ(r.c.pi32BandMap, nullptr);
                EXPECT_EQ(r.c.pi32RowExtents, nullptr);
                EXPECT_EQ(r.c.ppi16PyramidA, nullptr);
                EXPECT_EQ(r.c.ppi16PyramidB, nullptr);
                EXPECT_EQ(r.c.ppi32Weights, nullptr);
            }
        }
    }
}

}  // namespace
