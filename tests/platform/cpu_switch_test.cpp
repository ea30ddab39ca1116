/*
 * Checks how a pool's mcvTryFireCpu and mcvTryRestoreCpu rewrite cpu<N>/online files, using a
 * temporary tree in place of the real one. Each test sets the root and the core counts, which are
 * process-wide, before it creates the pool, and compares the files byte for byte after each call.
 * The initial files end in a newline while the calls write a bare digit, so the comparison also
 * tells a rewritten file from an untouched one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/cpu_sysfs.h"
#include "support/temp_dir.h"
#include "zvt_platform.h"

namespace {

// Stands for an absent file both in the input and in what read returns, so the lists compare
// directly.
constexpr const char* kMissing = "<missing>";

// A fake cpu<N>/online tree under a temporary folder; never the real /sys.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::vector<std::string>& online) {
        for (size_t i = 0; i < online.size(); ++i) {
            std::string dir = root_.file("cpu" + std::to_string(i));
            mkdir(dir.c_str(), 0700);
            if (online[i] != kMissing) zvt_test::write_file(dir + "/online", online[i]);
        }
        zvt::cpu_set_sysfs_root(root_.path().c_str());
    }
    // Runs before root_ deletes the folder, so the process-wide root never points at a removed
    // tree, and later tests start from the missing root.
    ~FakeSysfs() {
        zvt::cpu_set_sysfs_root("/nonexistent/zvt-test-sysfs");
        zvt::cpu_set_counts(-1, -1);
    }
    std::vector<std::string> read(size_t n) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) {
            std::string path = root_.file("cpu" + std::to_string(i) + "/online");
            struct stat st;
            out.push_back(stat(path.c_str(), &st) == 0 ? zvt_test::read_file(path) : kMissing);
        }
        return out;
    }

private:
    zvt_test::TempDir root_;
};

struct SwitchCase {
    const char* what;
    int32_t configured;
    int32_t online;
    std::vector<std::string> files;
    std::vector<std::string> afterFire;
    std::vector<std::string> afterRestore;
};

std::vector<std::string> repeat(const std::string& s, size_t n) { return std::vector<std::string>(n, s); }

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CpuSwitch, FireSwitchesOfflineCoresOnAndRestorePutsThemBack) {
    // The second case has 4 - 3 = 1 core to switch, so core 1 goes on and core 2 stays off, yet
    // restore rewrites all four files. In the fourth, core 1 stays off although only core 2 is
    // unreadable: all states must be read before the first write.
    const SwitchCase cases[] = {
        {"two offline cores of four", 4, 2,
         {"1\n", "0\n", "1\n", "0\n"},
         {"1\n", "1", "1\n", "1"},
         {"1", "0", "1", "0"}},
        {"only as many as the counts say are offline", 4, 3,
         {"1\n", "0\n", "0\n", "1\n"},
         {"1\n", "1", "0\n", "1\n"},
         {"1", "0", "0", "1"}},
        {"all online: nothing switched, nothing restored", 4, 4,
         {"1\n", "0\n", "1\n", "1\n"},
         {"1\n", "0\n", "1\n", "1\n"},
         {"1\n", "0\n", "1\n", "1\n"}},
        {"an unreadable file ends the call with nothing stored", 4, 2,
         {"1\n", "0\n", kMissing, "0\n"},
         {"1\n", "0\n", kMissing, "0\n"},
         {"1\n", "0\n", kMissing, "0\n"}},
        {"an empty file reads as a failure", 2, 1,
         {"1\n", ""},
         {"1\n", ""},
         {"1\n", ""}},
        {"only the first 16 of 20 cores are considered", 20, 4,
         concat(repeat("1\n", 4), repeat("0\n", 16)),
         concat(concat(repeat("1\n", 4), repeat("1", 12)), repeat("0\n", 4)),
         concat(concat(repeat("1", 4), repeat("0", 12)), repeat("0\n", 4))},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSysfs sysfs(c.files);
        zvt::cpu_set_counts(c.configured, c.online);
        McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
        ASSERT_NE(pool, nullptr);
        mcvTryFireCpu(pool);
        EXPECT_EQ(sysfs.read(c.files.size()), c.afterFire);
        mcvTryRestoreCpu(pool);
        EXPECT_EQ(sysfs.read(c.files.size()), c.afterRestore);
        // A second restore has nothing left to undo.
        mcvTryRestoreCpu(pool);
        EXPECT_EQ(sysfs.read(c.files.size()), c.afterRestore);
        EXPECT_EQ(mcvParallelUninit(pool), 0);
    }
}

// The newlines must survive: restore may not even rewrite a file with its old value.
TEST(CpuSwitch, RestoreWithoutFireChangesNothing) {
    const std::vector<std::string> files{"1\n", "0\n"};
    FakeSysfs sysfs(files);
    zvt::cpu_set_counts(2, 1);
    McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    mcvTryRestoreCpu(pool);
    EXPECT_EQ(sysfs.read(2), files);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
}

TEST(CpuSwitch, MissingTreeChangesNothing) {
    // The test main's default: a root that does not exist.
    zvt::cpu_set_counts(4, 2);
    McvParallelEngine* pool = mcvParallelInit(nullptr, 1);
    ASSERT_NE(pool, nullptr);
    mcvTryFireCpu(pool);
    mcvTryRestoreCpu(pool);
    struct stat st;
    EXPECT_NE(stat("/nonexistent/zvt-test-sysfs", &st), 0);
    EXPECT_EQ(mcvParallelUninit(pool), 0);
    // No FakeSysfs exists here to reset the counts, so the test does it itself.
    zvt::cpu_set_counts(-1, -1);
}

}  // namespace
