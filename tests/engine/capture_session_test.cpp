// The capture session with the real stitch and face engines: the planned slices and blocks are
// large enough for them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/session_param.h"
#include "zvt_engine.h"
#include "zvt_platform.h"

namespace {

// Passes one size for both size pairs of session_param. The block stays the caller's, so it has to
// outlive the session opened on it.
QRBInitParam param(uint8_t* block, int32_t size, int32_t w, int32_t h, int32_t length) {
    QRBInitParam p = zvt_test::session_param(w, h, w, h, length);
    p.pu8MemBlock = block;
    p.i32MemBlockSize = size;
    p.fViewAngleV = 46.8f;
    return p;
}

TEST(CaptureSessionEndToEnd, OpensOnTheSizeUserConfigReports) {
    ZVTSensorFeed_Reset();
    int32_t count = 0, length = 0, memory = 0;
    float angle = 0.0f;
    ASSERT_EQ(QRB_UserConfig(640, 480, 60.0f, LUMIDOR_ANGLE_WIDTH, 120.0f, LUMIDOR_ANGLE_WIDTH, 0, 9, 0, &angle,
                             &count, &length, &memory),
              MERR_NONE);
    // Whole 8-byte words rounded up, so the block is 8-aligned and never shorter than the reported
    // size: 9 bytes would take (9 + 7) / 8 = 2 words.
    std::vector<uint64_t> storage((size_t(memory) + 7) / 8);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    QRBInitParam p = param(block, memory, 640, 480, length);
    // The second round opens on the same block and the same parameters, so it fails if QRB_Uninit
    // leaves anything of the first session behind.
    for (int round = 0; round < 2; ++round) {
        QRBHandle h = nullptr;
        ASSERT_EQ(QRB_Init(&p, &h), MERR_NONE) << round;
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h->hStitchEngine, nullptr);
        ASSERT_NE(h->pFaceCheckParam, nullptr);
        EXPECT_NE(h->pFaceCheckParam->hFaceEngine, nullptr);  // fits its 10 MB slice
        EXPECT_GE(pu8NimbrelBuffer, block);
        EXPECT_LT(pu8NimbrelBuffer, block + memory);
        EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(pu8NimbrelBuffer, nullptr);
    }
    ZVTSensorFeed_Reset();
}

TEST(CaptureSessionEndToEnd, ThirtyOneCapturesAreRefused) {
    ZVTSensorFeed_Reset();
    // The null block and the huge size stay as they are for the QRB_Init that succeeds below, so
    // the length alone causes the refusal.
    QRBInitParam p = param(nullptr, 0x7fffffff, 1280, 720, 16640);
    QRBHandle h = nullptr;
    EXPECT_EQ(QRB_Init(&p, &h), MERR_INVALID_PARAM);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(pu8NimbrelBuffer, nullptr);
    // Nothing stays open: the next session opens.
    p.i32ResultLength = 2592;
    ASSERT_EQ(QRB_Init(&p, &h), MERR_NONE);
    EXPECT_EQ(QRB_Uninit(&h), MERR_NONE);
    ZVTSensorFeed_Reset();
}

}  // namespace
