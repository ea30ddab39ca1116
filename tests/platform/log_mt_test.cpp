/*
 * Lets four writers and a threshold setter run against the log together, then parses the captured
 * standard error line by line to show that no record was lost, split or mixed with another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/zvt_log.h"

// Records from several threads reach standard error whole, one line each, while another thread
// changes the threshold.
TEST(LogMT, ConcurrentRecordsStayWholeLines) {
    constexpr int kThreads = 4, kRecords = 200;
    zvt_log_set_threshold(ZVT_LOG_ALL);
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) zvt_log_print(ZVT_LOG_ERROR, "mt", "thread %d record %d", t, i);
        });
    std::thread setter([] {
        // Both thresholds let error records through, so the switching must not cost a single line.
        for (int i = 0; i < 100; ++i) zvt_log_set_threshold(i % 2 ? int(ZVT_LOG_ALL) : int(ZVT_LOG_ERROR));
    });
    for (auto& th : threads) th.join();
    setter.join();
    const std::string out = testing::internal::GetCapturedStderr();
    zvt_log_set_threshold(ZVT_LOG_FROM_ENV);

    std::istringstream lines(out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        int t = -1, i = -1;
        char tail = 0;
        // A result of 2 means both numbers matched and nothing followed them; text run on from
        // another record would fill tail and give 3.
        ASSERT_EQ(std::sscanf(line.c_str(), "E/mt: thread %d record %d%c", &t, &i, &tail), 2) << line;
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kRecords));
    EXPECT_EQ(out.back(), '\n');
}
