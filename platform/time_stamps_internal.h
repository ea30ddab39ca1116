// Formatting behind get_present_time, kept apart from the clock so it can be checked with a fixed time.
#ifndef ZVT_PLATFORM_TIME_STAMPS_INTERNAL_H
#define ZVT_PLATFORM_TIME_STAMPS_INTERNAL_H

#include <ctime>

namespace zvt {

// Writes year, month (1-12), day, hour, minute and second as "%d%02d%02d%02d%02d%02d" into text,
// which holds at least 15 bytes; never more than 15 bytes are written.
void format_present_time(const std::tm& t, char* text);

}  // namespace zvt

#endif
