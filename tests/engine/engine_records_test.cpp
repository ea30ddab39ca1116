// Layout of the capture engine's public records.
#include <gtest/gtest.h>

#include <cstddef>

#include "zvt_engine.h"

namespace {

// The strings of QRBVersion start 50 bytes apart, at 16, 66 and 116. Host code reads these records
// by offset, so a changed field size or order would break it.
TEST(EngineRecords, HostRecordsKeepTheirTargetLayout) {
    EXPECT_EQ(sizeof(QRBVersion), 168u);
    EXPECT_EQ(offsetof(QRBVersion, szVersion), 16u);
    EXPECT_EQ(offsetof(QRBVersion, szBuildDate), 66u);
    EXPECT_EQ(offsetof(QRBVersion, szNotice), 116u);
    // Measured from i32MemBlockSize and not from the start of the record, so that the width of a
    // pointer before it does not matter. The whole sizes below depend on that width and are
    // checked for 4-byte pointers only.
    EXPECT_EQ(offsetof(QRBInitParam, i32DeviceOrientation) - offsetof(QRBInitParam, i32MemBlockSize), 16u * 4u);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(QRBInitParam), 72u);
        EXPECT_EQ(sizeof(QRBProjectGuide), 32u);
    }
}

// A handle kept in a 32-bit field would lose its upper half on a 64-bit target, so each field has
// to be as wide as the type it holds.
TEST(EngineRecords, HandlesAndStampsKeepFullWidth) {
    EXPECT_EQ(sizeof(KVNEEngine::hStitchEngine), sizeof(void*));
    EXPECT_EQ(sizeof(KVNEFaceCheckParameter::hFaceEngine), sizeof(void*));
    EXPECT_EQ(sizeof(KVNETrackParameter::NDKSensor.hThread), sizeof(MThread));
    EXPECT_EQ(sizeof(KVNETrackParameter::NDKSensor.hDoneEvent), sizeof(MEvent));
    // The gyroscope's 64-bit stamps stay 8-aligned inside the track part.
    EXPECT_EQ(offsetof(KVNETrackParameter, NDKSensor) % alignof(int64_t), 0u);
    EXPECT_EQ(alignof(KVNETrackParameter) % alignof(int64_t), 0u);
}

// Only the order is compared, because the exact offsets change with the pointer size.
TEST(EngineRecords, FieldsKeepTheirOrder) {
    EXPECT_LT(offsetof(KVNEEngine, hStitchEngine), offsetof(KVNEEngine, pLumidorParam));
    EXPECT_LT(offsetof(KVNEEngine, stProjectGuide), offsetof(KVNEEngine, pFullResultImage));
    EXPECT_LT(offsetof(KVNEEngine, szTimeStamp), offsetof(KVNEEngine, u32LastSelectStamp));
    EXPECT_EQ(sizeof(KVNEEngine::szTimeStamp), 256u);
    EXPECT_LT(offsetof(KVNELumidorParameter, stUnit1), offsetof(KVNELumidorParameter, stUnit2));
    EXPECT_EQ(sizeof(KVNEFaceCheckParameter::stFaceOutline1), 5 * sizeof(FotOutline));
    EXPECT_LT(offsetof(KVNETrackParameter, NDKSensor), offsetof(KVNETrackParameter, bUseSensor));
}

}  // namespace
