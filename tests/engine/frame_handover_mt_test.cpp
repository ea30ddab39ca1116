// The hand-over and the thumbnail panorama on the engine's task pool give the same frames and the
// same unit image as without one (the copies then run on short-lived threads of their own).
#include <gtest/gtest.h>

#include <vector>

#include "engine/handover_fixture.h"
#include "zvt_platform.h"

namespace {

struct Outcome {
    std::vector<HandedFrame> handed;
    std::vector<uint8_t> unit;
    std::vector<int32_t> progress;
};

Outcome sweep(McvParallelEngine* pool) {
    const int32_t length = 600;
    const std::vector<uint8_t> scene = noise_scene(length, kTH, 33);
    Session s(KVNE_MODE_ONE_SIDE_1);
    Outcome o;
    o.progress = run_one_sided_sweep(s, scene, length, 40, 8, pool).progress;
    const QimrImage* u = s.lp->stUnit2.pUnitImage;
    EXPECT_NE(u, nullptr);
    if (u) o.unit.assign(u->ppu8Plane[0], u->ppu8Plane[0] + size_t(u->pi32Pitch[0]) * u->i32Height * 3 / 2);
    o.handed = g_handed;
    return o;
}

TEST(PoolSweep, PoolAndNoPoolGiveTheSameFramesAndUnitImage) {
    McvParallelEngine* pool = mcvParallelInit(nullptr, 4);
    ASSERT_NE(pool, nullptr);
    const Outcome a = sweep(pool);
    mcvParallelUninit(pool);
    const Outcome b = sweep(nullptr);
    ASSERT_EQ(a.handed.size(), b.handed.size());
    EXPECT_EQ(a.handed.size(), 7u);
    for (size_t i = 0; i < a.handed.size(); ++i) {
        EXPECT_EQ(a.handed[i].dx, b.handed[i].dx);
        EXPECT_EQ(a.handed[i].dy, b.handed[i].dy);
        EXPECT_EQ(a.handed[i].luma, b.handed[i].luma);
    }
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.progress, b.progress);
}

}  // namespace
