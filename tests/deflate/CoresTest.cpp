#include "deflate/Pieces.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace Vorn::Core::RDPClient::Helpers::Deflate;
namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

struct TempTree {
    fs::path root = fs::temp_directory_path() / ("vorn-cgroup-" + std::to_string(::getpid()));
    TempTree() { fs::create_directories(root); }
    ~TempTree() { fs::remove_all(root); }
};

} // namespace

// The mask this thread may run on is what counts, not the machine's cores.
TEST(UsableCores, FollowsTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const int before = UsableCores();
    EXPECT_GE(before, 1);
    EXPECT_LE(before, CPU_COUNT(&original));

    int first = 0;
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCores(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(UsableCores(), before);
}

// Run under `taskset -c 0` by ctest (test_deflate_one_core), which sets the
// expected count; elsewhere there is nothing to compare with.
TEST(UsableCores, UnderTasksetIsOne) {
    const char* expected = std::getenv("VORN_EXPECT_USABLE_CORES");
    if (expected == nullptr)
        GTEST_SKIP() << "not started under taskset";
    EXPECT_EQ(UsableCores(), std::atoi(expected));
}

// Quotas as both cgroup versions write them, on a group nested under the
// mount, in a container that sees its own group as the mount's root.
TEST(CgroupQuotaCores, ReadsBothVersionsAndTakesTheTightestAncestor) {
    TempTree tree;
    const std::string v2Mount = "36 27 0:32 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string v1Mount =
        "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";
    const fs::path v2 = tree.root / "sys/fs/cgroup";
    const fs::path v1 = tree.root / "sys/fs/cgroup/cpu";

    WriteText(v2 / "app/cpu.max", "50000 100000\n");
    EXPECT_EQ(CgroupQuotaCores(v2Mount, "0::/app\n", tree.root.string()), 1);
    WriteText(v2 / "app/cpu.max", "250000 100000\n");
    EXPECT_EQ(CgroupQuotaCores(v2Mount, "0::/app\n", tree.root.string()), 3);
    WriteText(v2 / "app/cpu.max", "max 100000\n");
    EXPECT_EQ(CgroupQuotaCores(v2Mount, "0::/app\n", tree.root.string()), 0);
    // No quota on the group itself, two cores on its parent.
    WriteText(v2 / "app/session/cpu.max", "max 100000\n");
    WriteText(v2 / "app/cpu.max", "200000 100000\n");
    EXPECT_EQ(CgroupQuotaCores(v2Mount, "0::/app/session\n", tree.root.string()), 2);

    WriteText(v1 / "job/cpu.cfs_quota_us", "-1\n");
    WriteText(v1 / "job/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(CgroupQuotaCores(v1Mount, "3:cpu,cpuacct:/job\n", tree.root.string()), 0);
    WriteText(v1 / "job/cpu.cfs_quota_us", "150000\n");
    EXPECT_EQ(CgroupQuotaCores(v1Mount, "3:cpu,cpuacct:/job\n", tree.root.string()), 2);

    // A container's mount root is its own group; the path in /proc/self/cgroup
    // is the full one from the host's root.
    WriteText(tree.root / "ct/cpu.max", "100000 100000\n");
    EXPECT_EQ(CgroupQuotaCores("40 30 0:40 /docker/abc /ct rw - cgroup2 cgroup2 rw\n", "0::/docker/abc\n",
                               tree.root.string()),
              1);
    // Nothing readable: no quota.
    EXPECT_EQ(CgroupQuotaCores(v2Mount, "0::/nowhere\n", tree.root.string() + "/missing"), 0);
}

// A real quota where this machine lets the test make a control group (v1's
// cpu controller or v2's): a child process moves itself into a group allowed
// two cores and counts two (or fewer, when its mask has fewer). Wherever the
// group cannot be made, limited or joined, the test is skipped.
TEST(UsableCores, FollowsARealCpuQuota) {
    struct Version {
        fs::path mount;
        std::vector<std::pair<std::string, std::string>> limit; // file, text
    };
    const Version versions[] = {
        {"/sys/fs/cgroup/cpu", {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", "200000"}}},
        {"/sys/fs/cgroup", {{"cpu.max", "200000 100000"}}},
    };
    constexpr int kCannotJoin = 200;
    for (const Version& version : versions) {
        const bool usable = version.limit.size() == 2 ? fs::exists(version.mount / "cpu.cfs_quota_us")
                                                      : fs::exists(version.mount / "cgroup.controllers");
        if (!usable)
            continue;
        const fs::path group = version.mount / ("vorn-test-" + std::to_string(::getpid()));
        std::error_code error;
        if (!fs::create_directory(group, error))
            continue;
        bool limited = true;
        for (const auto& [file, text] : version.limit) {
            std::ofstream out(group / file);
            out << text;
            out.flush();
            limited = limited && static_cast<bool>(out);
        }
        cpu_set_t mask;
        ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
        const int expected = std::min(2, CPU_COUNT(&mask));
        int status = 0;
        if (limited) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::ofstream procs(group / "cgroup.procs");
                procs << ::getpid();
                procs.flush();
                if (!procs)
                    ::_exit(kCannotJoin);
                procs.close();
                ::_exit(UsableCores());
            }
            ::waitpid(child, &status, 0);
        }
        fs::remove(group, error);
        if (!limited || !WIFEXITED(status) || WEXITSTATUS(status) == kCannotJoin)
            continue;
        EXPECT_EQ(WEXITSTATUS(status), expected) << version.mount;
        return;
    }
    GTEST_SKIP() << "no control group with a CPU quota this test may make and join";
}
