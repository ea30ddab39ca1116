// Where the task pool finds the processor counts and the per-core online switches. The defaults
// are the real system; tests point them at a fake tree so they never switch real cores.
#ifndef ZVT_PLATFORM_CPU_SYSFS_H
#define ZVT_PLATFORM_CPU_SYSFS_H

#include <cstdint>

namespace zvt {

// Folder that holds cpu<N>/online; default "/sys/devices/system/cpu". Null restores the default.
void cpu_set_sysfs_root(const char* root);
const char* cpu_sysfs_root();

// Overrides the configured and online processor counts; a negative value means "ask sysconf".
void cpu_set_counts(int32_t configured, int32_t online);
int32_t cpu_configured_count();
int32_t cpu_online_count();

}  // namespace zvt

#endif
