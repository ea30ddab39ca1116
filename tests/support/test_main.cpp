// Test entry point. Before any test runs, the processor-core switches are pointed at a folder
// that does not exist: the tests run as root and must never switch this machine's real cores.
#include <gtest/gtest.h>

#include "platform/cpu_sysfs.h"

int main(int argc, char** argv) {
    zvt::cpu_set_sysfs_root("/nonexistent/zvt-test-sysfs");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
