// Two render workers started as platform threads over one job list they share: every capture is
// rendered once, into its own slot, with the same pixels and mask as one worker alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render_worker_fixture.h"

namespace {

void* worker_entry(void* arg) {
    RenderProjectThread(arg);
    return nullptr;
}

struct Rendered {
    std::vector<uint8_t> luma, chroma, bits;
};

// Pixels and mask of every slot, row by row (the blocks' own pointers differ between runs).
std::vector<Rendered> read_slots(const worker_test::Captures& c) {
    std::vector<Rendered> out(c.slots.size());
    for (size_t i = 0; i < c.slots.size(); ++i) {
        const MMBitMask* m = c.slots[i].pMask;
        if (!m) continue;
        const QimrImage& im = c.slots[i].pBlock->sImage;
        for (int32_t y = 0; y < im.i32Height; ++y) {
            const uint8_t* l = im.ppu8Plane[0] + ptrdiff_t(y) * im.pi32Pitch[0];
            out[i].luma.insert(out[i].luma.end(), l, l + im.i32Width);
            if ((y & 1) == 0) {
                const uint8_t* ch = im.ppu8Plane[1] + ptrdiff_t(y >> 1) * im.pi32Pitch[1];
                out[i].chroma.insert(out[i].chroma.end(), ch, ch + im.i32Width);
            }
        }
        out[i].bits.assign(m->pu8Bits, m->pu8Bits + m->i32Size);
    }
    return out;
}

TEST(RenderWorkerThreads, TwoWorkersMatchOneWorker) {
    constexpr int32_t n = 12;
    std::vector<int32_t> order;
    for (int32_t i = 0; i < n; ++i) order.push_back((5 * i) % n);

    worker_test::Captures one(n);
    one.set_jobs(order);
    PMMRenderThreadArg a1 = one.arg();
    ASSERT_EQ(RenderProjectThread(&a1), MERR_NONE);
    const std::vector<Rendered> expected = read_slots(one);

    worker_test::Captures two(n);
    two.set_jobs(order);
    MEvent second = YRN_MEventCreate(0);
    PMMRenderThreadArg args[2] = {two.arg(), two.arg()};
    args[1].pDoneEvent = &second;
    MThread t0 = YRN_MThreadCreate(worker_entry, &args[0]);
    MThread t1 = YRN_MThreadCreate(worker_entry, &args[1]);
    ASSERT_NE(t0, 0u);
    ASSERT_NE(t1, 0u);
    EXPECT_EQ(YRN_MEventWait(two.done, -1), 0);
    EXPECT_EQ(YRN_MEventWait(second, -1), 0);
    YRN_MThreadExit(t0);
    YRN_MThreadExit(t1);
    YRN_MEventDestroy(second);

    // Both workers stop at the end marker, which neither moves past.
    EXPECT_EQ(two.ctx->i32NextRenderJob, n);
    const std::vector<Rendered> got = read_slots(two);
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_NE(two.slots[size_t(i)].pMask, nullptr) << i;
        EXPECT_FALSE(expected[size_t(i)].luma.empty());
        EXPECT_EQ(got[size_t(i)].luma, expected[size_t(i)].luma) << i;
        EXPECT_EQ(got[size_t(i)].chroma, expected[size_t(i)].chroma) << i;
        EXPECT_EQ(got[size_t(i)].bits, expected[size_t(i)].bits) << i;
        EXPECT_TRUE(two.blocks[size_t(i)]->guard_intact());
    }
}

}  // namespace
