// Collects the library's log records (priority, tag, text) for the life of the object.
#ifndef ZVT_TESTS_LOG_CAPTURE_H
#define ZVT_TESTS_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace zvt_test {

struct LogRecord {
    int priority;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> texts() const;
    // True when some record has exactly this text (and this tag and priority, when given).
    bool contains(const std::string& text, const char* tag = nullptr, int priority = -1) const;
    void clear();

private:
    static void sink(int priority, const char* tag, const char* text, void* user);
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace zvt_test

#endif
