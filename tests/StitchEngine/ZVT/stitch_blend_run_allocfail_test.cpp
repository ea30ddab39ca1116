// The blend run with failing allocations: every allocation failing in turn gives a code and gives
// every block back, and a pool that fails from the third blend on leaves the first two captures.
#include <gtest/gtest.h>

#include <cstdint>

#include "StitchEngine/ZVT/blend_run_fixture.h"
#include "support/log_capture.h"

namespace {

int32_t g_calls = 0;
int32_t g_failAt = -1;                            // 1-based allocation to fail, -1 none
const ProjectedImageSlot* g_failOnceFreed = nullptr;  // fail every allocation once this slot is empty

}  // namespace

extern "C" void* __real_MMemAlloc_EX(PoolHeader* pool, uint32_t size);
extern "C" void* __wrap_MMemAlloc_EX(PoolHeader* pool, uint32_t size) {
    if (++g_calls == g_failAt) return nullptr;
    if (g_failOnceFreed && !g_failOnceFreed->pBlock) return nullptr;
    return __real_MMemAlloc_EX(pool, size);
}

namespace {

using blend_test::Rig;

void three(Rig& r) {
    for (int32_t k = 0; k < 3; ++k) r.add(k, {4 + 80 * k, 2, 132 + 80 * k, 98});
    r.face(2, {20, 20, 60, 60});
}

TEST(StitchBlendRunAllocFail, EveryAllocationFailingInTurn) {
    for (bool heap : {false, true}) {
        int32_t total;
        {
            Rig r(QIMR_PAF_NV21, heap ? 0 : 1 << 18, 1u << 21, !heap);
            three(r);
            g_calls = 0;
            ASSERT_EQ(r.run(), MERR_NONE);
            total = g_calls;
            ASSERT_GT(total, 6);
            if (!heap) {
                EXPECT_TRUE(r.pool->all_free());
            }
        }
        for (int32_t n = 1; n <= total; ++n) {
            Rig r(QIMR_PAF_NV21, heap ? 0 : 1 << 18, 1u << 21, !heap);
            three(r);
            zvt_test::LogCapture log;
            g_calls = 0;
            g_failAt = n;
            const int32_t rc = r.run();
            g_failAt = -1;
            // A failing overlap blend ends the run normally with what was placed; a missing face
            // table only costs the blend its face shaping.
            if (log.contains("blend fails\n") || log.contains("no memory!")) {
                EXPECT_EQ(rc, MERR_NONE) << n;
            } else {
                EXPECT_EQ(rc, MERR_NO_MEMORY) << heap << " " << n;
            }
            if (rc == MERR_NO_MEMORY && log.contains("alloc mask fails\n")) {
                EXPECT_GT(r.result.i32Width, 0);  // the fall-back result is there
            }
            if (!heap) {
                // Unplaced blocks stay in their slots; everything else came back.
                for (auto& s : r.slots)
                    if (s.pBlock) {
                        MMemFree_EX(r.ctx.pEnginePool, s.pBlock);
                        s.pBlock = nullptr;
                    }
                EXPECT_TRUE(r.pool->all_free()) << n;
                EXPECT_TRUE(r.guard_intact());
            }
        }
    }
}

TEST(StitchBlendRunAllocFail, FailingThirdBlendLeavesTheFirstTwo) {
    Rig r;
    three(r);
    zvt_test::LogCapture log;
    g_failOnceFreed = &r.slots[1];
    const int32_t rc = r.run();
    g_failOnceFreed = nullptr;
    EXPECT_EQ(rc, MERR_NONE);
    EXPECT_TRUE(log.contains("blend fails\n", "YRN_"));
    EXPECT_TRUE(log.contains("blending: 2\n", "YRN_"));
    // Captures 0 and 1 span 4..212 of the panorama; capture 2 was not placed.
    EXPECT_LE(r.origin_x() + r.result.i32Width, 212);
    EXPECT_GE(r.result.i32Width, 192);
    EXPECT_EQ(r.slots[0].pBlock, nullptr);
    EXPECT_EQ(r.slots[1].pBlock, nullptr);
    EXPECT_NE(r.slots[2].pBlock, nullptr);
    EXPECT_EQ(r.faceRects[2][0].left, 20);  // its faces stay where they were
    for (int32_t y = 0; y < r.result.i32Height; ++y)
        for (int32_t x = 0; x < r.result.i32Width; ++x)
            ASSERT_NEAR(r.luma(x, y), blend_test::textured(x + r.origin_x(), y + r.origin_y(), 0), 2);
}

}  // namespace
