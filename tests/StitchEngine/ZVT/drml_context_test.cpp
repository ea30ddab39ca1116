// Context and per-capture records: the layouts the later stitch stages rely on (pointer-free
// sizes everywhere, the 32-bit descriptor sizes on the target) and a zeroed context.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "StitchEngine/ZVT/drml_context.h"

namespace {

TEST(StitchRecords, PointerFreeSizes) {
    EXPECT_EQ(sizeof(MTMMatrix3), 72u);
    EXPECT_EQ(sizeof(MTMVector3), 24u);
    EXPECT_EQ(sizeof(MatchPointList), 4u + 20u * 16u);
    EXPECT_EQ(sizeof(DRML_FeaturePair) * DRML_MAX_CAPTURES, 240u);
    EXPECT_EQ(sizeof(PSMTargetPair), 8u);
    EXPECT_EQ(sizeof(SRMSpan), 8u);
    EXPECT_EQ(sizeof(std::atomic<int32_t>), 4u);
}

TEST(StitchRecords, TargetSizesOn32Bit) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "32-bit layouts";
    EXPECT_EQ(sizeof(QimrImage), 44u);
    EXPECT_EQ(sizeof(MMBitMask), 36u);
    EXPECT_EQ(offsetof(MMBitMask, pu8Bits), 32u);
}

TEST(StitchRecords, FieldOrderOfTheFeatureTable) {
    // The table, its count and the feature level sit back to back.
    EXPECT_EQ(offsetof(DRML_Context, i32FeaturePairCount),
              offsetof(DRML_Context, aFeaturePairs) + 240u);
    EXPECT_EQ(offsetof(DRML_Context, i32FeatureLevel), offsetof(DRML_Context, i32FeaturePairCount) + 4u);
    EXPECT_LT(offsetof(DRML_Context, pEnginePool), offsetof(DRML_Context, pResult));
    EXPECT_LT(offsetof(DRML_Context, nMaxImageCount), offsetof(DRML_Context, aOffsets));
    EXPECT_LT(offsetof(DRML_FrameRecord, pPyramid), offsetof(DRML_FrameRecord, fTheta));
    EXPECT_LT(offsetof(DRML_FrameInfo, ai32RefinedOffsets), offsetof(DRML_FrameInfo, mInputRotation));
}

TEST(StitchRecords, ValueInitialisedContextIsZero) {
    alignas(DRML_Context) static unsigned char block[sizeof(DRML_Context)];
    std::memset(block, 0xA5, sizeof block);
    auto* ctx = new (block) DRML_Context{};
    EXPECT_EQ(ctx->pEnginePool, nullptr);
    EXPECT_EQ(ctx->i32State.load(), 0);
    EXPECT_EQ(ctx->i32Queued.load(), 0);
    EXPECT_EQ(ctx->targetRings.i32RingCount, 0);
    EXPECT_EQ(ctx->aOffsets[29].y, 0);
    ctx->i32Processed += 3;
    EXPECT_EQ(ctx->i32Processed.load(), 3);
    ctx->~DRML_Context();
}

}  // namespace
