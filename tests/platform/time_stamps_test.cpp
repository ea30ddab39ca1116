/*
 * Checks the millisecond clock, the time difference helper and the fourteen-digit local time text.
 * Clock values are bracketed between readings taken just before and just after the call, so no
 * test depends on a fixed time. The formatter is tested apart from the clock, on tm values filled
 * in by hand.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/time_stamps_internal.h"
#include "zvt_platform.h"

namespace {

// The seconds are widened before scaling and only the last cast cuts the sum to 32 bits, so the
// value wraps about every 49.7 days.
uint32_t reference_stamp() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return uint32_t(uint64_t(tv.tv_sec) * 1000u + uint64_t(tv.tv_usec) / 1000u);
}

TEST(TimeStamps, MillisecondsOfTheWallClockModulo2To32) {
    uint32_t before = reference_stamp();
    uint32_t now = gettime();
    uint32_t after = reference_stamp();
    // Unsigned distances survive a wrap between the readings.
    EXPECT_LE(uint32_t(now - before), uint32_t(after - before));

    uint32_t stored = 0;
    uint32_t returned = get_time_stamp(&stored);
    EXPECT_EQ(stored, returned);
    EXPECT_LE(uint32_t(returned - now), 1000u);
    EXPECT_LE(uint32_t(get_time_stamp(nullptr) - returned), 1000u);
}

TEST(TimeStamps, CalcTimeIsTheUnsignedDistance) {
    struct Case {
        uint32_t a, b, diff;
    };
    // The result is the larger value minus the smaller, whichever comes first. A wrap is not
    // treated as a short distance: 0 and 0xFFFFFFFF are 0xFFFFFFFF apart, not 1.
    const Case cases[] = {
        {10, 3, 7}, {3, 10, 7}, {5, 5, 0}, {0, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFF0, 0x10, 0xFFFFFFE0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        // 123 matches no expected difference, so an output left unwritten fails the check.
        uint32_t d = 123;
        EXPECT_EQ(calc_time(c.a, c.b, &d), c.diff);
        EXPECT_EQ(d, c.diff);
        EXPECT_EQ(calc_time(c.a, c.b, nullptr), c.diff);
    }
}

TEST(PresentTime, FormatsFourteenDigits) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 1 is printed as 02.
    t.tm_year = 2014 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    char text[32];
    std::memset(text, 'x', sizeof(text));
    zvt::format_present_time(t, text);
    EXPECT_STREQ(text, "20140203090507");
    EXPECT_EQ(text[15], 'x');  // nothing past the terminating zero

    t = std::tm{};
    t.tm_year = 1999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    zvt::format_present_time(t, text);
    EXPECT_STREQ(text, "19991231235959");
}

TEST(PresentTime, FormatNeverWritesPastFifteenBytes) {
    std::tm t{};
    // Six year digits and ten others would need 16 characters, so the text has to be cut to 14.
    t.tm_year = 123456 - 1900;  // a year of six digits
    t.tm_mon = 0;
    t.tm_mday = 1;
    char text[32];
    std::memset(text, 'x', sizeof(text));
    zvt::format_present_time(t, text);
    EXPECT_EQ(std::strlen(text), 14u);
    EXPECT_EQ(text[15], 'x');
}

TEST(PresentTime, MatchesLocalTimeOfTheClock) {
    char text[15];
    std::string expected[2];
    // The second may change during the call, so the text may match the time before it or after it.
    std::time_t before = std::time(nullptr);
    get_present_time(text);
    std::time_t after = std::time(nullptr);
    for (int k = 0; k < 2; ++k) {
        std::tm local;
        std::time_t at = k ? after : before;
        localtime_r(&at, &local);
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        expected[k] = buf;
    }
    ASSERT_EQ(std::strlen(text), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])));
    EXPECT_TRUE(text == expected[0] || text == expected[1]) << text;

    get_present_time(nullptr);  // does nothing
}

}  // namespace
