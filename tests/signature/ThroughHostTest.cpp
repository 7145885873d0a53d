// Signature requests the way the terminal server sends them: through the
// host's channel, the tray window's dispatcher and the virtual pad, with the
// replies read back from what the plug-in wrote to the channel.
#include "SignatureTestSupport.h"

#include "channel/Client.h"
#include "channel/HostName.h"
#include "messages/Enums.h"
#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "signature/SignatureRequests.h"
#include "support/FakeChannelHost.h"
#include "support/TempDir.h"
#include "tray/MainForm.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace Vorn::Core::RDPClient;
using namespace Vorn::Testing;
using namespace std::chrono_literals;
using Enums::MessageTypeEnum;
using Enums::SignaturePadTypeEnum;
using Vorn::Platform::Pad::PadModel;
using Vorn::Platform::Pad::VirtualPad;
namespace Host = Vorn::Platform::Host;

// The throttle's clock, moved by the test; read on the decode threads.
std::atomic<std::int64_t> g_nowMs{1'000'000};

QByteArray Request(MessageTypeEnum type, std::optional<SignaturePadTypeEnum> pad = std::nullopt) {
    Data::ToClientMessage message;
    message.ClientName = WorkstationHostName();
    message.MessageType = type;
    message.SignaturePadType = pad;
    return EncodeRequest(message);
}

class ThroughHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
        notifications_ = std::make_shared<Host::RecordingNotifications>();
        Host::SetNotifications(notifications_);
        AttachPad(PadModel::Wired);
        Forms::SignatureRequests::SetTestDefaults(
            [] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_nowMs.load())); },
            40ms);
        Client::Composition composition;
        composition.createWindow = [] { return std::make_unique<Forms::MainForm>(); };
        composition.initializeDataLayer = [](const std::filesystem::path&) {};
        // Arrival times come from the same clock as the throttle's.
        composition.clock = [] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_nowMs.load()));
        };
        Client::Compose(std::move(composition));
        host_ = std::make_unique<FakeChannelHost>();
        ASSERT_EQ(host_->Load(&Client::VirtualChannelEntry), 1);
        host_->Connect(QStringLiteral("TS01"));
        notifications_->Clear();
    }
    void TearDown() override {
        host_->Disconnect();
        Client::JoinDecodeThreads();
        Helpers::DelayedSteps::WaitAll();
        host_->CompleteAllWrites();
        host_.reset();
        Forms::SignatureRequests::SetTestDefaults({}, std::nullopt);
        Host::SetNotifications(nullptr);
    }

    // Sends one request and waits until the dispatcher has handled it.
    void Deliver(const QByteArray& message, std::chrono::milliseconds after = 0ms) {
        g_nowMs += after.count();
        host_->SendMessage(message);
        Client::JoinDecodeThreads();
    }
    int Exclamations() {
        const auto sounds = notifications_->Sounds();
        return static_cast<int>(std::count(sounds.begin(), sounds.end(), Host::SystemSound::Exclamation));
    }
    std::vector<Data::ToServerMessage> Replies() {
        std::vector<Data::ToServerMessage> replies;
        for (const auto& write : host_->Writes())
            replies.push_back(ParseReplyFrame(write.data));
        return replies;
    }

    // The components made for pad queries and for captures (the tray window
    // makes one of its own for the battery row).
    std::vector<std::shared_ptr<RecordingSigPlus>> Made(bool captures) {
        std::vector<std::shared_ptr<RecordingSigPlus>> found;
        for (const auto& component : factory_.AllMade()) {
            const auto calls = component->Calls();
            const bool query = calls == std::vector<std::string>({"TabletConnectQuery", "Dispose"});
            const bool capture = std::find(calls.begin(), calls.end(), "SetSaveSigInfo(1)") != calls.end();
            if (captures ? capture : query)
                found.push_back(component);
        }
        return found;
    }

    TempDir data_, config_;
    std::shared_ptr<Host::RecordingNotifications> notifications_;
    std::unique_ptr<FakeChannelHost> host_;
    RecordingFactory factory_{8};
};

TEST_F(ThroughHostTest, InkAndFinishEndInExactlyOneReplyWithThePadsString) {
    for (auto [type, model] : {std::pair{SignaturePadTypeEnum::T_LBK462_HSB_R, PadModel::Wired},
                               std::pair{SignaturePadTypeEnum::T_LBK750SE_WFB1_R, PadModel::WiFi}}) {
        SCOPED_TRACE(static_cast<int>(type));
        AttachPad(model);
        const std::size_t before = host_->Writes().size();
        Deliver(Request(MessageTypeEnum::CaptureSignature, type), 5s);
        ASSERT_TRUE(WaitForSigningScreen());
        VirtualPad::Instance().Stroke({{20, 40}, {40, 50}, {60, 42}});
        VirtualPad::Instance().Tap(QPointF(225, 10)); // Finish, top right on both models
        ASSERT_TRUE(host_->WaitForWrites(before + 1));
        Helpers::DelayedSteps::WaitAll();
        const auto replies = Replies();
        ASSERT_EQ(replies.size(), before + 1);
        const auto& reply = replies.back();
        EXPECT_EQ(reply.MessageType, MessageTypeEnum::SendSignature);
        EXPECT_EQ(reply.ClientName, WorkstationHostName());
        EXPECT_EQ(reply.ServerName, QStringLiteral("Server"));
        const auto component = Made(true).back();
        ASSERT_FALSE(component->LastSigString().empty());
        EXPECT_EQ(reply.Data, QByteArray::fromStdString(component->LastSigString()));
        Data::ToServerMessage onlyThose;
        onlyThose.ClientName = reply.ClientName;
        onlyThose.MessageType = reply.MessageType;
        onlyThose.ServerName = reply.ServerName;
        onlyThose.Data = reply.Data;
        EXPECT_EQ(reply, onlyThose);
    }
}

TEST_F(ThroughHostTest, TheThrottlePassesRequestsOnlyMoreThanThreeSecondsApart) {
    // Each accepted request plays the sound; a dropped one does nothing at all.
    Deliver(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R));
    Deliver(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R), 2000ms);
    EXPECT_EQ(Exclamations(), 1);
    Deliver(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R), 1000ms); // 3 s
    EXPECT_EQ(Exclamations(), 1);
    Deliver(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R), 3100ms);
    EXPECT_EQ(Exclamations(), 2);
    ASSERT_TRUE(WaitForSigningScreen());
    // Two captures started: two pad queries, two capture components with a splash each.
    EXPECT_EQ(Made(false).size(), 2u);
    int splashes = 0;
    for (const auto& component : Made(true))
        for (const auto& call : component->Calls())
            splashes += call == "LCDSendGraphic(0,2,-5,-18,250,100)";
    EXPECT_EQ(splashes, 2);
    EXPECT_TRUE(notifications_->Messages().empty());
}

// Requests that wait behind a busy window thread are judged by when they came
// in on the channel, not by when the window thread takes them.
TEST_F(ThroughHostTest, TheThrottleComparesArrivalTimesWhileTheWindowThreadIsBusy) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    Host::WindowThread::Instance().Post([&holding, released] {
        holding = true;
        released.wait();
    });
    while (!holding)
        std::this_thread::sleep_for(1ms);
    g_nowMs += 10'000;
    host_->SendMessage(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R));
    g_nowMs += 4000; // more than 3 s later: passes
    host_->SendMessage(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R));
    g_nowMs += 1000; // 1 s after the one that passed: dropped
    host_->SendMessage(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R));
    // All three are taken now, at one time on the throttle's clock.
    release.set_value();
    Client::JoinDecodeThreads();
    EXPECT_EQ(Exclamations(), 2);
    EXPECT_TRUE(notifications_->Messages().empty());
}

TEST_F(ThroughHostTest, WithThePadUnpluggedOnlyTheSoundPlays) {
    AttachPad(PadModel::None);
    Deliver(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R), 5s);
    EXPECT_EQ(notifications_->Sounds(), std::vector<Host::SystemSound>{Host::SystemSound::Exclamation});
    EXPECT_TRUE(notifications_->Messages().empty());
    EXPECT_EQ(Made(false).size(), 1u);
    EXPECT_TRUE(Made(true).empty());
    Helpers::DelayedSteps::WaitAll();
    EXPECT_TRUE(host_->Writes().empty());
}

TEST_F(ThroughHostTest, ARequestWithoutAPadTypeFailsAfterTheSoundAndThePadQueryAndIsReported) {
    Deliver(Request(MessageTypeEnum::CaptureSignature), 5s);
    EXPECT_EQ(Exclamations(), 1);
    EXPECT_EQ(Made(false).size(), 1u);
    EXPECT_TRUE(Made(true).empty());
    const auto boxes = notifications_->Messages();
    ASSERT_EQ(boxes.size(), 1u);
    // In plain words, titled for the signature; the field's name only in the log.
    EXPECT_EQ(boxes[0].title, "Vorn Signature");
    EXPECT_EQ(boxes[0].caption, "No signature pad was named");
    EXPECT_EQ(boxes[0].text.indexOf("SignaturePadType"), -1) << boxes[0].text.toStdString();
    EXPECT_TRUE(host_->Writes().empty());
}

TEST_F(ThroughHostTest, ACancelReleasesTheSignatureWindowAndASecondDoesNothing) {
    Deliver(Request(MessageTypeEnum::CaptureSignature, SignaturePadTypeEnum::T_LBK462_HSB_R), 5s);
    ASSERT_TRUE(WaitForSigningScreen());
    ASSERT_EQ(Made(true).size(), 1u);
    const auto component = Made(true)[0];
    Deliver(Request(MessageTypeEnum::Cancel));
    EXPECT_EQ(component->Calls().back(), "Dispose");
    EXPECT_FALSE(VirtualPad::Instance().IsOpen());
    EXPECT_EQ(SetPixelsOnLcd(), 0);
    const std::size_t calls = component->Calls().size();
    Deliver(Request(MessageTypeEnum::Cancel));
    EXPECT_EQ(component->Calls().size(), calls);
    EXPECT_TRUE(notifications_->Messages().empty());
    // A pen lift now reaches no capture: no reply.
    VirtualPad::Instance().Tap(QPointF(225, 10));
    Helpers::DelayedSteps::WaitAll();
    EXPECT_TRUE(host_->Writes().empty());
}

// --- The tray window closes with one of our modal windows open ---------------

enum class ModalKind { PadTest, PadTestUnderABox, Box };
enum class CloseKind { Disconnected, QuitThenDisconnected };
struct CloseCase {
    const char* name;
    ModalKind modal;
    CloseKind close;
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class TrayClosesOverAModal : public ThroughHostTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    // Runs fn on the window thread (inside whatever modal loop is open there).
    template <class F> auto OnWindowThread(F&& fn) {
        return Host::WindowThread::Instance().Call(std::forward<F>(fn));
    }
    // Polls on the window thread; the bound only keeps a broken build from hanging.
    template <class F> bool WaitFor(F&& condition) {
        for (int i = 0; i < 1000; ++i) {
            if (OnWindowThread(condition))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_P(TrayClosesOverAModal, EndsTheModalLoopFirstAndThenDestroysTheWindow) {
    const CloseCase& c = GetParam();
    QPointer<Forms::MainForm> tray;
    OnWindowThread([&] { tray = Forms::MainForm::StaticMainForm(); });
    ASSERT_TRUE(tray);

    if (c.modal != ModalKind::Box) {
        // As a user does it: the button's menu, and in it the wired pad's test,
        // whose window runs its loop inside the menu's.
        Host::WindowThread::Instance().Post([tray] {
            auto* button = tray->findChild<QPushButton*>(QStringLiteral("testSignaturePadSimpleButton"));
            if (button != nullptr)
                button->showMenu();
        });
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        // A click on the item: the menu runs the action from inside its own
        // handling of the click, and goes on with itself once the test ends.
        Host::WindowThread::Instance().Post([tray] {
            auto* menu = tray->findChild<QMenu*>(QStringLiteral("sigPadTestPopupMenu"));
            if (menu != nullptr)
                QTest::mouseClick(menu, Qt::LeftButton, {},
                                  menu->actionGeometry(menu->actions().at(1)).center());
        });
        ASSERT_TRUE(
            WaitFor([] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; }));
        if (c.modal == ModalKind::PadTestUnderABox) {
            // And a box over it, whose loop the close does not end by itself:
            // the window must outlive all three loops.
            Host::SetNotifications(std::make_shared<Host::DesktopNotifications>());
            Host::WindowThread::Instance().Post([] { Host::ShowMessage(QStringLiteral("A box is open")); });
            ASSERT_TRUE(WaitFor(
                [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }));
        }
    } else {
        // A box shown the modal way, on the window thread.
        Host::SetNotifications(std::make_shared<Host::DesktopNotifications>());
        Host::WindowThread::Instance().Post([] { Host::ShowMessage(QStringLiteral("A box is open")); });
        ASSERT_TRUE(
            WaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }));
    }
    ASSERT_GE(OnWindowThread([] { return QThread::currentThread()->loopLevel(); }), 2);

    if (c.close == CloseKind::QuitThenDisconnected) {
        OnWindowThread([&] { tray->ContextMenu()->actions().last()->trigger(); });
        EXPECT_TRUE(WaitFor([] { return QApplication::activeModalWidget() == nullptr; }));
    }
    host_->Disconnect(); // on the host's thread, as the client delivers it
    Client::JoinDecodeThreads();
    // Every loop of ours has returned, and only then was the window destroyed
    // (under the sanitizers a use after free would end the test here).
    EXPECT_TRUE(WaitFor([&] { return tray.isNull(); }));
    EXPECT_EQ(OnWindowThread([] { return QApplication::activeModalWidget(); }), nullptr);
    EXPECT_EQ(OnWindowThread([] { return QThread::currentThread()->loopLevel(); }), 1);
    Host::SetNotifications(notifications_);

    // A later connection works as before.
    host_->Connect(QStringLiteral("TS01"));
    OnWindowThread([&] { tray = Forms::MainForm::StaticMainForm(); });
    EXPECT_TRUE(tray);
}

INSTANTIATE_TEST_SUITE_P(
    Modals, TrayClosesOverAModal,
    ::testing::Values(CloseCase{"pad_test_disconnected", ModalKind::PadTest, CloseKind::Disconnected},
                      CloseCase{"pad_test_quit", ModalKind::PadTest, CloseKind::QuitThenDisconnected},
                      CloseCase{"pad_test_under_a_box_disconnected", ModalKind::PadTestUnderABox,
                                CloseKind::Disconnected},
                      CloseCase{"box_disconnected", ModalKind::Box, CloseKind::Disconnected},
                      CloseCase{"box_quit", ModalKind::Box, CloseKind::QuitThenDisconnected}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
