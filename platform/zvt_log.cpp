/*
 * Sends each log record to the installed sink if there is one, otherwise to the Android log or, on
 * other systems, to standard error behind a threshold. zvt_log_print only packs its arguments for
 * zvt_log_vprint, which makes that choice. The sink and its user pointer share one mutex, while
 * the threshold is a separate atomic, filled from the environment when it is first asked for.
 */
#include "platform/zvt_log.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace {

std::mutex g_sinkMutex;
ZvtLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

std::atomic<int> g_threshold{ZVT_LOG_FROM_ENV};

}  // namespace

extern "C" void zvt_log_set_sink(ZvtLogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}

extern "C" int zvt_log_level_from_name(const char* name) {
    static const struct {
        const char* name;
        int threshold;
    } kLevels[] = {{"silent", ZVT_LOG_SILENT}, {"error", ZVT_LOG_ERROR}, {"warn", ZVT_LOG_WARN},
                   {"info", ZVT_LOG_INFO},     {"debug", ZVT_LOG_DEBUG}};
    if (!name) return ZVT_LOG_ALL;
    for (const auto& level : kLevels)
        if (strcasecmp(name, level.name) == 0) return level.threshold;
    return ZVT_LOG_ALL;
}

extern "C" void zvt_log_set_threshold(int threshold) { g_threshold.store(threshold); }

extern "C" int zvt_log_threshold(void) {
    int t = g_threshold.load();
    if (t == ZVT_LOG_FROM_ENV) {
        const int fromEnv = zvt_log_level_from_name(std::getenv("ZVT_LOG_LEVEL"));
        // A threshold set meanwhile by another thread wins over the environment.
        t = g_threshold.compare_exchange_strong(t, fromEnv) ? fromEnv : t;
    }
    return t;
}

extern "C" int zvt_log_vprint(int priority, const char* tag, const char* fmt, va_list ap) {
    {
        // Held across the sink call, so a sink and its user pointer cannot be swapped while in
        // use; for the same reason a sink must not log or call zvt_log_set_sink itself.
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        if (g_sink) {
            char text[1024];
            va_list copy;
            va_copy(copy, ap);
            int n = vsnprintf(text, sizeof text, fmt, copy);
            va_end(copy);
            g_sink(priority, tag ? tag : "", text, g_sinkUser);
            return n;
        }
    }
#ifdef __ANDROID__
    return __android_log_vprint(priority, tag, fmt, ap);
#else
    if (priority < zvt_log_threshold()) return 0;  // below the threshold: nothing written
    static const char kLetters[] = "??VDIWEF";
    // The priority indexes the letters: 3 gives D and 6 gives E; outside 0 to 7 the letter is '?'.
    const char letter = (priority >= 0 && priority < 8) ? kLetters[priority] : '?';
    char text[1024];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    // One write per record, ending in a newline, so that records from several threads or without
    // their own newline never run into each other.
    char line[1200];
    int len = snprintf(line, sizeof line, "%c/%s: %s", letter, tag ? tag : "", text);
    if (len < 0) return n;
    // snprintf returns the length it wanted, which a long tag can push past the 1199 characters
    // that fit.
    size_t end = size_t(len) < sizeof line ? size_t(len) : sizeof line - 1;
    if (end == 0 || line[end - 1] != '\n') {
        // In a full buffer the last character gives way to the newline, leaving room for the
        // terminator.
        if (end == sizeof line - 1) --end;
        line[end++] = '\n';
        line[end] = '\0';
    }
    fputs(line, stderr);
    return n;
#endif
}

extern "C" int zvt_log_print(int priority, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = zvt_log_vprint(priority, tag, fmt, ap);
    va_end(ap);
    return n;
}
