// Two stitch engines aligning their own sweeps at the same time: each worker's captures land near
// their true rotations, whatever the other engine's worker does meanwhile.
#include <gtest/gtest.h>

#include <thread>

#include "StitchEngine/ZVT/engine_sweep.h"

namespace {

using namespace align_test;

// A short width sweep of small frames, offered from its own thread.
void run(Sweep* s, int32_t n, double step, bool* ok) {
    *ok = s->init(n) == 0;
    for (int32_t k = 0; k < n && *ok; ++k) *ok = s->offer(Pose{step * k, 0.2 * (k % 2), -0.2 * (k % 3)}) == 0;
    *ok = *ok && s->drained();
}

TEST(PhotoSweepAlignmentThreads, TwoEnginesAlignSideBySide) {
    Sweep a(false, 640, 480, 50.0), b(false, 640, 480, 50.0);
    ASSERT_TRUE(a.photo->ok()) << a.photo->error();
    bool okA = false, okB = false;
    // Lambdas, not the function itself: a Thumb function's address is odd, which the 32-bit
    // sanitizer reads as a misaligned reference.
    std::thread ta([&] { run(&a, 4, 12.0, &okA); }), tb([&] { run(&b, 4, -10.0, &okB); });
    ta.join();
    tb.join();
    ASSERT_TRUE(okA);
    ASSERT_TRUE(okB);
    for (Sweep* s : {&a, &b}) {
        EXPECT_EQ(s->ctx()->i32AlignFailed, 0);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_LT(angle_between(s->ctx()->pRecords[k].mGlobalRotation, s->truth(k)), 0.5) << k;
    }
}

}  // namespace
