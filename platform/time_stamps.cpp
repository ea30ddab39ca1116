// Millisecond time stamps of the wall clock and the local-time text used in debug file names.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/time_stamps_internal.h"
#include "zvt_platform.h"

namespace zvt {

void format_present_time(const std::tm& t, char* text) {
    // Formatted in full, then cut to the caller's 15 bytes: a year past 9999 would not fit.
    char full[96];
    int len = std::snprintf(full, sizeof(full), "%d%02d%02d%02d%02d%02d", t.tm_year + 1900,
                            t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    size_t n = len < 0 ? 0 : std::min<size_t>(size_t(len), 14);
    std::memcpy(text, full, n);
    text[n] = '\0';
}

}  // namespace zvt

// seconds * 1000 + microseconds / 1000, wrapping at 2^32.
uint32_t gettime(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return uint32_t(uint64_t(tv.tv_sec) * 1000u + uint64_t(tv.tv_usec) / 1000u);
}

uint32_t get_time_stamp(uint32_t* stamp) {
    uint32_t now = gettime();
    if (stamp) *stamp = now;
    return now;
}

// A plain unsigned difference: a wrap of the clock between the two stamps is not undone.
uint32_t calc_time(uint32_t a, uint32_t b, uint32_t* difference) {
    uint32_t d = a > b ? a - b : b - a;
    if (difference) *difference = d;
    return d;
}

void get_present_time(char* text) {
    if (!text) return;
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local)) return;
    zvt::format_present_time(local, text);
}
