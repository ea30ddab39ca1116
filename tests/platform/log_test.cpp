/*
 * Checks what the log writes to standard error, how the threshold filters it, and what a capture
 * sink receives instead. The fixture gives its tests a known environment and makes the log take
 * its threshold from there again, since that value is otherwise kept after the first record. Tests
 * that change ZVT_LOG_LEVEL after a record has been written must therefore reset the threshold
 * before the change shows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/zvt_log.h"
#include "support/log_capture.h"

namespace {

// Each case starts with ZVT_LOG_LEVEL unset and the threshold taken from it, and puts back what
// the environment held.
class StderrLog : public testing::Test {
protected:
    void SetUp() override {
        const char* v = std::getenv("ZVT_LOG_LEVEL");
        had_ = v != nullptr;
        // Copied, because the pointer from getenv may not outlive the unsetenv below.
        if (v) saved_ = v;
        unsetenv("ZVT_LOG_LEVEL");
        zvt_log_set_threshold(ZVT_LOG_FROM_ENV);
    }
    void TearDown() override {
        if (had_) setenv("ZVT_LOG_LEVEL", saved_.c_str(), 1);
        else unsetenv("ZVT_LOG_LEVEL");
        // Comes after the variable is restored, so that a later read of the environment finds the
        // original value and no threshold leaks into the next test.
        zvt_log_set_threshold(ZVT_LOG_FROM_ENV);
    }
    // What standard error receives for one record of each priority, debug to error.
    static std::string one_of_each() {
        testing::internal::CaptureStderr();
        zvt_log_print(ZVT_LOG_DEBUG, "t", "d\n");
        zvt_log_print(ZVT_LOG_INFO, "t", "i\n");
        zvt_log_print(ZVT_LOG_WARN, "t", "w\n");
        zvt_log_print(ZVT_LOG_ERROR, "t", "e\n");
        return testing::internal::GetCapturedStderr();
    }

private:
    bool had_ = false;
    std::string saved_;
};

}  // namespace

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

TEST_F(StderrLog, WithoutCaptureWritesToStandardError) {
    testing::internal::CaptureStderr();
    zvt_log_print(ZVT_LOG_ERROR, "libVideoZVT", "x=%d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/libVideoZVT: x=3\n");
}

TEST_F(StderrLog, EveryRecordEndsItsLine) {
    testing::internal::CaptureStderr();
    ZVT_LOGE("ExtractSparseCorner2");
    ZVT_LOGE("ExtractSparseCorner2 cost %d ms !\n", 0);
    // An empty message still produces its prefix and a line end.
    YRN_LOGI("%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "E/libVideoZVT: ExtractSparseCorner2\n"
              "E/libVideoZVT: ExtractSparseCorner2 cost 0 ms !\n"
              "I/YRN_: \n");
}

TEST_F(StderrLog, RecordCutToTheBufferStillEndsItsLine) {
    // Long enough to exceed the log's buffer; the checks below fix only a lower bound for what is
    // kept, not the exact cut.
    const std::string longText(3000, 'a');
    testing::internal::CaptureStderr();
    zvt_log_print(ZVT_LOG_ERROR, "t", "%s", longText.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_GT(out.size(), 1000u);
    EXPECT_EQ(out.compare(0, 4, "E/t:"), 0);
    EXPECT_EQ(out.back(), '\n');
    // The first newline is also the last character, so the cut record is exactly one line.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

// Upper case is accepted, but a name has to match as a whole: "warning" is not taken for "warn".
// Unknown, empty and null names fall back to writing everything rather than to silence.
TEST(LogLevel, NamesFromTheEnvironment) {
    const struct {
        const char* name;
        int threshold;
    } cases[] = {{"silent", ZVT_LOG_SILENT}, {"error", ZVT_LOG_ERROR}, {"warn", ZVT_LOG_WARN},
                 {"info", ZVT_LOG_INFO},     {"debug", ZVT_LOG_DEBUG}, {"WARN", ZVT_LOG_WARN},
                 {"", ZVT_LOG_ALL},          {"loud", ZVT_LOG_ALL},    {"warning", ZVT_LOG_ALL},
                 {nullptr, ZVT_LOG_ALL}};
    for (const auto& c : cases)
        EXPECT_EQ(zvt_log_level_from_name(c.name), c.threshold) << (c.name ? c.name : "(null)");
}

TEST_F(StderrLog, UnsetWritesEveryPriority) {
    EXPECT_EQ(zvt_log_threshold(), ZVT_LOG_ALL);
    EXPECT_EQ(one_of_each(), "D/t: d\nI/t: i\nW/t: w\nE/t: e\n");
}

TEST_F(StderrLog, ThresholdFromTheEnvironmentDropsLowerPriorities) {
    const struct {
        const char* level;
        const char* written;
    } cases[] = {{"debug", "D/t: d\nI/t: i\nW/t: w\nE/t: e\n"},
                 {"info", "I/t: i\nW/t: w\nE/t: e\n"},
                 {"warn", "W/t: w\nE/t: e\n"},
                 {"error", "E/t: e\n"},
                 {"silent", ""},
                 {"nonsense", "D/t: d\nI/t: i\nW/t: w\nE/t: e\n"}};
    for (const auto& c : cases) {
        setenv("ZVT_LOG_LEVEL", c.level, 1);
        // Needed in each round: without it the threshold read for the previous level would stay in
        // force.
        zvt_log_set_threshold(ZVT_LOG_FROM_ENV);
        EXPECT_EQ(one_of_each(), c.written) << c.level;
    }
}

TEST_F(StderrLog, EnvironmentIsReadOnceAndASetThresholdWins) {
    setenv("ZVT_LOG_LEVEL", "error", 1);
    // This first record reads "error" from the environment and fixes the threshold for those that
    // follow.
    EXPECT_EQ(one_of_each(), "E/t: e\n");
    setenv("ZVT_LOG_LEVEL", "debug", 1);  // read at the first record only
    EXPECT_EQ(one_of_each(), "E/t: e\n");
    // An explicit threshold replaces the one already read, and the variable, now "debug", has no
    // say: warnings and errors pass, debug and info do not.
    zvt_log_set_threshold(ZVT_LOG_WARN);
    EXPECT_EQ(one_of_each(), "W/t: w\nE/t: e\n");
}

TEST_F(StderrLog, ThresholdLeavesACaptureSinkEveryRecord) {
    setenv("ZVT_LOG_LEVEL", "silent", 1);
    zvt_log_set_threshold(ZVT_LOG_FROM_ENV);
    zvt_test::LogCapture log;
    testing::internal::CaptureStderr();
    zvt_log_print(ZVT_LOG_DEBUG, "t", "kept");
    // Standard error stays empty while the sink holds the debug record, so the threshold applies
    // to the standard error path and not to capturing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.contains("kept", "t", ZVT_LOG_DEBUG));
}
