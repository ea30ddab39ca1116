#include "platform/zvt_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace {

std::mutex g_sinkMutex;
ZvtLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

}  // namespace

extern "C" void zvt_log_set_sink(ZvtLogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}

extern "C" int zvt_log_vprint(int priority, const char* tag, const char* fmt, va_list ap) {
    {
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
    static const char kLetters[] = "??VDIWEF";
    char letter = (priority >= 0 && priority < 8) ? kLetters[priority] : '?';
    char text[1024];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    fprintf(stderr, "%c/%s: %s", letter, tag ? tag : "", text);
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
