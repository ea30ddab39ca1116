// Failing each pool allocation of the projection of one capture and of the relations in turn: the
// projection answers no memory (the third image's own shortage does not stop it) and leaves only
// what the teardown takes back; the relations keep the previous row and still link nothing wrongly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StitchEngine/ZVT/projection_fixture.h"
#include "StitchEngine/ZVT/stage_fakes.h"
#include "support/log_capture.h"

namespace {

int32_t g_calls = 0;
int32_t g_failAt = -1;  // 1-based index of the allocation to fail, -1 none

}  // namespace

extern "C" void* __real_MMemAlloc_EX(PoolHeader* pool, uint32_t size);
extern "C" void* __wrap_MMemAlloc_EX(PoolHeader* pool, uint32_t size) {
    if (++g_calls == g_failAt) return nullptr;
    return __real_MMemAlloc_EX(pool, size);
}

namespace {

using proj_test::Engine;

// One projection of capture k of n, its allocations counted from the call on.
int32_t project(Engine& e, int32_t k, int32_t failAt) {
    g_calls = 0;
    g_failAt = failAt;
    const int32_t rc = YRN_GAT_ProjectOneImg(e.ctx.get(), k);
    g_failAt = -1;
    return rc;
}

TEST(ProjectionAllocFail, EveryAllocationFailingInTurn) {
    zvt_test::LogCapture quiet;
    for (bool vert : {false, true}) {
        for (int32_t k : {0, 2}) {
            SCOPED_TRACE(testing::Message() << (vert ? "height" : "width") << " sweep, capture " << k);
            int32_t total;
            {
                stage_test::reset();
                Engine e(3, vert);
                e.add_face(k, {40, 30, 79, 69}, HVX_ORIENT_0);
                e.ids[0] = k;
                e.ctx->projectWeights.i32Count = 1;
                ASSERT_EQ(project(e, k, -1), MERR_NONE);
                total = g_calls;
            }
            ASSERT_GE(total, 5);
            for (int32_t i = 1; i <= total; ++i) {
                SCOPED_TRACE(i);
                stage_test::reset();
                Engine e(3, vert);
                e.add_face(k, {40, 30, 79, 69}, HVX_ORIENT_0);
                e.ids[0] = k;
                e.ctx->projectWeights.i32Count = 1;
                const int32_t rc = project(e, k, i);
                ASSERT_TRUE(rc == MERR_NONE || rc == MERR_NO_MEMORY) << rc;
                const ProjectedImageSlot& slot = e.slots[size_t(k)];
                EXPECT_EQ(slot.pMask != nullptr, rc == MERR_NONE);
                EXPECT_EQ(e.regions[size_t(k)].pRowSpans, nullptr);
                EXPECT_EQ(e.maps[0], nullptr);
                if (rc == MERR_NONE) {
                    // Only the third image may run short without stopping the projection.
                    EXPECT_EQ(stage_test::hooks().count("refine"), 1u);
                } else {
                    EXPECT_EQ(slot.pBlock, nullptr);
                    EXPECT_NE(e.ctx->apImages[k], nullptr);
                }
                e.release();
                EXPECT_TRUE(e.all_free());
            }
        }
    }
}

// The row's two sort buffers: either missing leaves the previous row and nothing taken.
TEST(RelationsAllocFail, SortBuffersMissingLeaveThePreviousRow) {
    for (int32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        stage_test::reset();
        Engine e(3, false);
        std::vector<int32_t> block(9, -7), counts(3, 0);
        std::vector<int32_t*> rows{block.data(), nullptr, nullptr};
        DRML_Context& c = *e.ctx;
        c.ppi32RowLists = rows.data();
        c.pi32RowCounts = counts.data();
        c.i32Count = 3;
        c.i32Processed = 3;
        const double angles[3] = {0.2, -0.1, 0.0};
        for (int32_t k = 0; k < 3; ++k) {
            e.records[size_t(k)].mGlobalRotation = proj_test::sweep_rotation(-angles[k], false);
            for (int32_t& l : e.records[size_t(k)].ai32LinkIds) l = -1;
            e.infos[size_t(k)].i32Ring = 2;
        }
        g_calls = 0;
        g_failAt = i;
        EXPECT_EQ(YRN_SAMSetRelations(&c), MERR_NONE);
        g_failAt = -1;
        if (i <= 2) {
            EXPECT_EQ(block, std::vector<int32_t>(9, -7));
            EXPECT_EQ(counts[0], 0);
            for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(e.records[size_t(k)].ai32LinkIds[0], -1);
        } else {
            EXPECT_EQ(std::vector<int32_t>(block.begin(), block.begin() + 3), (std::vector<int32_t>{1, 2, 0}));
            EXPECT_EQ(e.records[2].ai32LinkIds[0], 1);
            EXPECT_EQ(e.records[0].ai32LinkIds[0], 2);
        }
        EXPECT_EQ(stage_test::hooks().count("brightness"), 1u);
        e.release();
        EXPECT_TRUE(e.all_free());
    }
}

}  // namespace
