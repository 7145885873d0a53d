// The real libvornts-client.so, loaded with dlopen by a host that follows the
// published API (or FreeRDP's Ex form), the way an RDP client loads it. The
// library keeps its own copy of every module, so this program only talks to it
// through the entry points, the host table and the process's shared Qt.

#include "channel/PluginInfo.h"
#include "channel/WtsApi32.h"
#include "messages/Gzip.h"
#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "support/FakeChannelHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Vorn::Testing::FakeChannelHost;

struct SeenBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

// Closes every message box the plug-in opens, noting what it said.
class BoxWatcher {
public:
    void Install() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                auto* timer = new QTimer(QCoreApplication::instance());
                QObject::connect(timer, &QTimer::timeout, [this] {
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        auto* box = qobject_cast<QMessageBox*>(widget);
                        if (box == nullptr || !box->isVisible())
                            continue;
                        {
                            std::lock_guard lock(mutex_);
                            seen_.push_back({box->text(), box->windowTitle(), box->icon()});
                        }
                        box->done(QMessageBox::Ok);
                    }
                });
                timer->start(5);
            },
            Qt::BlockingQueuedConnection);
    }
    std::vector<SeenBox> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool WaitFor(std::size_t count) const {
        for (int i = 0; i < 2000; ++i) {
            if (Seen().size() >= count)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SeenBox> seen_;
};

QString ThisWorkstation() {
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    return QString::fromLocal8Bit(name.data()).section(QLatin1Char('.'), 0, 0).left(15);
}

QByteArray Request(int type, const QString& clientName) {
    Vorn::Core::RDPClient::Data::ToClientMessage message;
    message.ClientName = clientName;
    message.MessageType = static_cast<decltype(message.MessageType)>(type);
    return Vorn::Core::RDPClient::EncodeRequest(message);
}

TEST(PluginLibrary, ServesTheChannelLifecycleThroughItsEntryPoint) {
    Vorn::Testing::TempDir home;
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);

    const std::filesystem::path library = VORN_PLUGIN_FILE;
    EXPECT_EQ(Vorn::Core::RDPClient::ReadFileVersion(library), QStringLiteral(VORN_EXPECTED_VERSION));

    const std::filesystem::path hostFolder = std::filesystem::current_path();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry =
        reinterpret_cast<Win32::WtsApi32::VirtualChannelEntryFn>(dlsym(handle, "VirtualChannelEntry"));
    auto entryEx =
        reinterpret_cast<Win32::WtsApi32::VirtualChannelEntryExFn>(dlsym(handle, "VirtualChannelEntryEx"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entryEx, nullptr);

#ifdef VORN_TEST_EX_FORM
    FakeChannelHost host(FakeChannelHost::Form::FreeRdpEx);
    ASSERT_EQ(host.LoadEx(entryEx), 1);
#else
    FakeChannelHost host(FakeChannelHost::Form::Published);
    ASSERT_EQ(host.Load(entry), 1);
#endif

    // Start-up: the host's working folder stays its own (its relative paths
    // keep their meaning), the store exists in our data folder.
    EXPECT_EQ(std::filesystem::current_path(), hostFolder);
    EXPECT_TRUE(std::filesystem::exists(home.Path() / "data" / "Vorn" / "RDPClient" /
                                        "Vorn.Core.RDPClientDatabase.db"));
    // Registration: one "VORNTS" definition, count 1, version 1.
    ASSERT_EQ(host.InitCalls().size(), 1u);
    const auto init = host.InitCalls()[0];
    EXPECT_EQ(init.count, 1);
    EXPECT_EQ(init.version, 1u);
    EXPECT_STREQ(init.channels[0].name, "VORNTS");
    EXPECT_EQ(init.channels[0].options, 0x48800000u);

    host.Initialized();
    host.Connect(QStringLiteral("TS01"));
    ASSERT_EQ(host.OpenCalls().size(), 1u);
    EXPECT_EQ(host.OpenCalls()[0].channelName, "VORNTS");
    ASSERT_NE(QCoreApplication::instance(), nullptr); // the plug-in's window thread runs
    BoxWatcher boxes;
    boxes.Install();

    const QString here = ThisWorkstation();
    host.SendMessage(Request(7, here));                         // greeting
    host.SendMessage(Request(5, here.toLower()));               // ClearSignature
    host.SendMessage(Request(4, QStringLiteral("ANOTHER-PC"))); // someone else's request
    const QByteArray good = Request(7, here);
    host.SendChunk(good.left(4), static_cast<std::uint32_t>(good.size()), 0); // stray Middle
    host.SendChunk(good.left(4), static_cast<std::uint32_t>(good.size()), 2); // stray Last
    host.SendMessage(QByteArray("\x1f\x8b\x08\x00garbage", 12));              // corrupt gzip
    host.SetChunkSize(9); // bad JSON (a trailing comma), in many chunks
    host.SendMessage(Vorn::Core::RDPClient::Helpers::Gzip::Compress(
        QByteArrayView("{\"ClientName\":\"" + here.toUtf8() + "\",\"MessageType\":7,}")));
    ASSERT_TRUE(boxes.WaitFor(2));

    // A reconnect opens the channel again and makes a new tray window.
    host.Disconnect();
    host.Connect(QStringLiteral("TS02"));
    EXPECT_EQ(host.OpenCalls().size(), 2u);
    host.Disconnect();
    host.Terminate();
    // Terminated stopped and joined the window thread: the library can go.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);

    EXPECT_TRUE(host.Writes().empty());
    const auto seen = boxes.Seen();
    std::size_t failures = 0;
    for (const auto& box : seen)
        // Titled with the product's general name, never the library's file name.
        if (box.caption == QLatin1String("Vorn Remote Desktop Client") && box.icon == QMessageBox::NoIcon &&
            !box.text.isEmpty())
            ++failures;
    EXPECT_EQ(failures, 2u);
    EXPECT_EQ(dlclose(handle), 0);
}

} // namespace
