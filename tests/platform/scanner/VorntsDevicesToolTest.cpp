// The support tool end to end: what it lists, a feeder batch to numbered
// files, and one camera frame, against the SANE test backend and the
// synthetic camera.

#include "SaneTestBackend.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct ToolRun {
    int rc;
    std::string out;
};

ToolRun Tool(const std::string& args, const std::filesystem::path& cwd) {
    const std::string cmd =
        "cd '" + cwd.string() + "' && QT_QPA_PLATFORM=offscreen '" VORNTS_DEVICES_TOOL "' " + args + " 2>&1";
    ToolRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.out.append(buf.data(), n);
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(VorntsDevicesTool, ListsScansAFeederBatchAndSavesACameraFrame) {
    Vorn::Testing::PrepareSaneTestBackend(); // exported to the child through the environment
    Vorn::Testing::TempDir work;

    ToolRun list = Tool("list --synthetic", work.Path());
    EXPECT_EQ(list.rc, 0) << list.out;
    EXPECT_NE(list.out.find("DeviceID: test:0"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Name: Noname frontend-tester"), std::string::npos);
    EXPECT_NE(list.out.find("resolution = 50  [1 .. 1200 step 1]"), std::string::npos);
    EXPECT_NE(list.out.find("Name: Synthetic Camera"), std::string::npos);
    EXPECT_NE(list.out.find("640 x 480 at 30 fps"), std::string::npos);

    ToolRun scan = Tool("scan test:1 --feeder --out batch", work.Path());
    EXPECT_EQ(scan.rc, 0) << scan.out;
    EXPECT_NE(scan.out.find("Feeder empty after 10 page(s)"), std::string::npos) << scan.out;
    for (int i = 1; i <= 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "batch-%03d.jpg", i);
        EXPECT_FALSE(QImage(QString::fromStdString(work.File(name).string())).isNull()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(work.File("batch-011.jpg")));

    ToolRun jam = Tool("scan test:0 --set read-return-value=SANE_STATUS_JAMMED", work.Path());
    EXPECT_NE(jam.rc, 0);
    EXPECT_NE(jam.out.find("Error: Document feeder jammed"), std::string::npos) << jam.out;

    ToolRun snap = Tool("snap synthetic --synthetic --out frame.png", work.Path());
    EXPECT_EQ(snap.rc, 0) << snap.out;
    EXPECT_EQ(QImage(QString::fromStdString(work.File("frame.png").string())).size(), QSize(640, 480));

    EXPECT_EQ(Tool("scan", work.Path()).rc, 64);
}

} // namespace
