#include <gtest/gtest.h>

#include "platform/zvt_log.h"
#include "support/log_capture.h"

TEST(Log, CaptureKeepsPriorityTagAndFormattedText) {
    zvt_test::LogCapture log;
    ZVT_LOGE("no memory for %d bytes\n", 12);
    YRN_LOGI("--- line %d in %s", 7, "f");
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].priority, ZVT_LOG_ERROR);
    EXPECT_EQ(records[0].tag, "libVideoZVT");
    EXPECT_EQ(records[0].text, "no memory for 12 bytes\n");
    EXPECT_TRUE(log.contains("--- line 7 in f", "YRN_", ZVT_LOG_INFO));
}

TEST(Log, WithoutCaptureWritesToStandardError) {
    testing::internal::CaptureStderr();
    zvt_log_print(ZVT_LOG_ERROR, "libVideoZVT", "x=%d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/libVideoZVT: x=3\n");
}
