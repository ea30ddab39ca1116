/*
 * Installs each capture as the log sink and appends what arrives under a mutex, so threads may log
 * while a test reads. Queries work on a copy taken under that lock.
 */
#include "support/log_capture.h"

#include "platform/zvt_log.h"

namespace zvt_test {

LogCapture::LogCapture() { zvt_log_set_sink(&LogCapture::sink, this); }
// The sink goes back to none, not to an earlier one, so captures do not nest.
LogCapture::~LogCapture() { zvt_log_set_sink(nullptr, nullptr); }

void LogCapture::sink(int priority, const char* tag, const char* text, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back({priority, tag, text});
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    // records() returns a copy, so this loop holds no lock.
    for (const auto& r : records()) out.push_back(r.text);
    return out;
}

bool LogCapture::contains(const std::string& text, const char* tag, int priority) const {
    for (const auto& r : records()) {
        if (r.text == text && (!tag || r.tag == tag) && (priority < 0 || r.priority == priority))
            return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

}  // namespace zvt_test
