// Two engines matching capture pairs at the same time: the feature modules' process-wide pool
// handles are held under one lock, so each engine gets what it gets alone.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "StitchEngine/ZVT/pair_match_fixture.h"
#include "StitchEngine/ZVT/robust_match.h"
#include "support/test_pool.h"
#include "zvt_registration.h"

namespace {

using namespace zvt_test;

// Each engine's work pool is its own locked pool, as in the stitch engine.
struct Engine {
    // Declared before pc so that it is destroyed after it, as the context in pc keeps a pointer to
    // this pool.
    TestPool pool{8u << 20};
    PairContext pc{3};
    Engine(const PhotoSweep& sweep, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h,
           const Rotation& ra, const Rotation& rb) {
        pc.ctx->fFocalLength = sweep.focal();
        pc.ctx->pWorkPool = pool.get();
        for (int k : {1, 2}) {
            GreyPlane g(w, h, 0);
            g.px = k == 1 ? a : b;
            pc.set_level(k, 2, std::move(g));
            pc.infos[k].i32Ring = 2;
        }
        pc.set_rotation(1, ra);
        pc.set_rotation(2, rb);
        const CaptureOffset off = sweep.offset(Pose{0, 0, 0}, Pose{10, 0.3, 0});
        pc.ctx->aOffsets[2] = {off.dx, off.dy};
    }
    // Value-initialized, so list entries that a match does not write stay zero and the byte
    // comparison in same() is meaningful.
    struct Out {
        MatchPointList list{};
        MTMMatrix3 R{};
        double value = 0;
        int32_t found = 0;
        int32_t brief = -1;
        MatchPointList briefList{};
    };
    // Runs both feature paths in a row, so each round takes from and returns to the pool. The
    // BRIEF list is copied out of the record at once, because the next round writes to the same
    // place.
    Out once() {
        Out o;
        YRN_RMMOneRobustMatchRun_GlobalAlign(pc.get(), 1, 2, 1, &o.list, nullptr, &o.R, &o.value, &o.found);
        o.brief = RMMBriefMatchPair(1, 2, 2, 0, pc.ctx->pWorkPool, pc.get());
        o.briefList = pc.recs[2].aMatchLists[1];
        return o;
    }
};

// Compares bit for bit, without a tolerance: the same input must give the same result whatever the
// other thread is doing.
bool same(const Engine::Out& a, const Engine::Out& b) {
    return a.found == b.found && a.brief == b.brief && std::memcmp(&a.list, &b.list, sizeof a.list) == 0 &&
           std::memcmp(&a.R, &b.R, sizeof a.R) == 0 && a.value == b.value &&
           std::memcmp(&a.briefList, &b.briefList, sizeof a.briefList) == 0;
}

TEST(RobustMatchThreads, TwoEnginesMatchConcurrentlyAsTheyDoAlone) {
    SweepOptions o;
    o.width = 640;
    o.height = 360;
    PhotoSweep sweep(o);
    ASSERT_TRUE(sweep.ok()) << sweep.error();
    // Level 2 is a quarter of the frame on each side: 640 x 360 becomes 160 x 90.
    const int w = o.width >> 2, h = o.height >> 2;
    const Rotation ra = Pose{0, 0, 0}.rotation(), rb = Pose{10, 0.3, 0}.rotation();
    // The second engine sees other views than the first, so results mixed up between the engines
    // would show as a difference.
    const Rotation rc = Pose{3, 0, 0}.rotation(), rd = Pose{9, -0.4, 0.5}.rotation();
    const std::vector<uint8_t> a = sweep.render_luma(ra, 2), b = sweep.render_luma(rb, 2);
    const std::vector<uint8_t> c = sweep.render_luma(rc, 2), d = sweep.render_luma(rd, 2);
    Engine e1(sweep, a, b, w, h, ra, rb), e2(sweep, c, d, w, h, rc, rd);
    // The reference results are made one after the other, before any thread starts, and both must
    // be real matches; otherwise equal failures would pass.
    const Engine::Out alone1 = e1.once(), alone2 = e2.once();
    ASSERT_EQ(alone1.found, 1);
    ASSERT_EQ(alone2.found, 1);
    constexpr int kRounds = 6;
    // Sized before the threads start: each thread then fills only its own vector and uses only its
    // own engine, so what they share is inside the matching code.
    std::vector<Engine::Out> got1(kRounds), got2(kRounds);
    std::thread t1([&] {
        for (auto& g : got1) g = e1.once();
    });
    std::thread t2([&] {
        for (auto& g : got2) g = e2.once();
    });
    t1.join();
    t2.join();
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(same(got1[size_t(i)], alone1)) << i;
        EXPECT_TRUE(same(got2[size_t(i)], alone2)) << i;
    }
    // Everything but the feature object went back to its own pool.
    for (Engine* e : {&e1, &e2}) {
        // The feature object stays with the context from round to round, so it must be released
        // before the pool can count as all free.
        GAT_ReleaseORB(&e->pc.ctx->pFeatureObject);
        EXPECT_TRUE(e->pool.all_free());
    }
}

}  // namespace
