/*
 * Keeps a replaceable folder path behind a mutex and two processor counts in atomics. Each count
 * getter asks sysconf while its stored value is negative, as both are at start.
 */
#include "platform/cpu_sysfs.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace zvt {
namespace {

constexpr const char* kDefaultRoot = "/sys/devices/system/cpu";
std::mutex g_rootMutex;
std::string g_root = kDefaultRoot;
std::atomic<int32_t> g_configured{-1};
std::atomic<int32_t> g_online{-1};

}  // namespace

void cpu_set_sysfs_root(const char* root) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = root ? root : kDefaultRoot;
}

const char* cpu_sysfs_root() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_root.c_str();
}

void cpu_set_counts(int32_t configured, int32_t online) {
    g_configured = configured;
    g_online = online;
}

int32_t cpu_configured_count() {
    // One read into a local, so the value tested is the value returned even when cpu_set_counts
    // runs in between.
    int32_t v = g_configured;
    return v >= 0 ? v : int32_t(sysconf(_SC_NPROCESSORS_CONF));
}

int32_t cpu_online_count() {
    int32_t v = g_online;
    return v >= 0 ? v : int32_t(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace zvt
