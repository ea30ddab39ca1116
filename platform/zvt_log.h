// The library's log: the Android log on Android, standard error elsewhere. Same shape as the
// platform call (priority, tag, printf format) so every message keeps its priority and tag.
#ifndef ZVT_PLATFORM_LOG_H
#define ZVT_PLATFORM_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZVT_LOG_DEBUG = 3,
    ZVT_LOG_INFO = 4,
    ZVT_LOG_WARN = 5,
    ZVT_LOG_ERROR = 6,
};

#define ZVT_TAG_CAPTURE "libVideoZVT"
#define ZVT_TAG_STITCH "YRN_"
#define ZVT_TAG_CORE "LumidorCore"

int zvt_log_print(int priority, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int zvt_log_vprint(int priority, const char* tag, const char* fmt, va_list ap);

// Receives every formatted record instead of standard error (tests use it); null restores stderr.
typedef void (*ZvtLogSink)(int priority, const char* tag, const char* text, void* user);
void zvt_log_set_sink(ZvtLogSink sink, void* user);

// Standard error (not Android) writes only records at or above a threshold, one line each. The
// threshold comes from the environment variable ZVT_LOG_LEVEL (silent, error, warn, info, debug),
// read at the first record; unset or unknown, every record is written.
enum {
    ZVT_LOG_FROM_ENV = -1,  // zvt_log_set_threshold: read ZVT_LOG_LEVEL again at the next record
    ZVT_LOG_ALL = 0,
    ZVT_LOG_SILENT = 8,
};
// The threshold a ZVT_LOG_LEVEL value stands for (case-insensitive); ZVT_LOG_ALL for null or unknown.
int zvt_log_level_from_name(const char* name);
void zvt_log_set_threshold(int threshold);
int zvt_log_threshold(void);

#ifdef __cplusplus
}
#endif

// Capture side: error priority under "libVideoZVT". Stitch side: info priority under "YRN_".
#define ZVT_LOGE(...) zvt_log_print(ZVT_LOG_ERROR, ZVT_TAG_CAPTURE, __VA_ARGS__)
#define YRN_LOGI(...) zvt_log_print(ZVT_LOG_INFO, ZVT_TAG_STITCH, __VA_ARGS__)

#endif
