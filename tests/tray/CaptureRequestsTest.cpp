// Capture requests the way the terminal server sends them: through the host's
// channel and the tray window's dispatcher into a real capture window, with the
// replies read back from what the plug-in wrote to the channel. The window's
// own buttons are the capture room's business; here its two events are raised
// as the window raises them, and the window is closed as its control closes it.
#include "CaptureFixture.h"

#include "capture/CameraScannerForm.h"
#include "capture/CaptureRequests.h"
#include "capture/DemoCamera.h"
#include "capture/ScannerControl.h"
#include "channel/Client.h"
#include "channel/HostName.h"
#include "messages/Enums.h"
#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "store/CameraScannerProfile.h"
#include "store/StoreFixture.h"
#include "store/SystemSettings.h"
#include "support/CaptureWindows.h"
#include "support/FakeChannelHost.h"
#include "support/LogFiles.h"
#include "tray/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace Vorn::Core::RDPClient;
using namespace Vorn::Testing;
using namespace std::chrono_literals;
using Enums::MessageTypeEnum;
using Enums::PeriodTypeEnum;
using Forms::CameraScannerForm;
using Forms::CaptureRequests;
using Forms::CaptureWindowOptions;
namespace Host = Vorn::Platform::Host;

Data::ToClientMessage Message(MessageTypeEnum type) {
    Data::ToClientMessage message;
    message.ClientName = WorkstationHostName();
    message.MessageType = type;
    return message;
}

// --- The window's values ---------------------------------------------------

struct OptionsCase {
    const char* name;
    Data::ToClientMessage request;
    CaptureWindowOptions expected;
    friend void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<OptionsCase> OptionsCases() {
    auto request = [](MessageTypeEnum type) {
        Data::ToClientMessage m = Message(type);
        m.AutoIDExpiry = true;
        m.IDExpiryPeriod = 5;
        m.IDExpiryType = PeriodTypeEnum::Years;
        m.DriverName = QStringLiteral("Ann Lee");
        m.ExpiryDate = Data::DateTime::Now(); // carried, never used
        return m;
    };
    auto options = [](bool dates, bool driver, bool useExpiry, int period, std::optional<PeriodTypeEnum> type,
                      QString name) {
        CaptureWindowOptions o;
        o.showDateControls = dates;
        o.showDriverDetails = driver;
        o.UseIDExpiry = useExpiry;
        o.IDExpiryPeriod = period;
        o.ExpiryPeriodType = type;
        o.DriverName = std::move(name);
        return o;
    };
    Data::ToClientMessage noUnit = request(MessageTypeEnum::CaptureID);
    noUnit.IDExpiryType.reset();
    noUnit.AutoIDExpiry = false;
    return {
        {"id", request(MessageTypeEnum::CaptureID), options(true, false, true, 5, PeriodTypeEnum::Years, {})},
        // The window counts a missing unit in days.
        {"id_without_unit", noUnit, options(true, false, false, 5, std::nullopt, {})},
        {"attachment", request(MessageTypeEnum::CaptureAttachment),
         options(false, false, false, 0, PeriodTypeEnum::Days, {})},
        {"driver_id", request(MessageTypeEnum::CaptureDriverID),
         options(true, true, true, 5, PeriodTypeEnum::Years, QStringLiteral("Ann Lee"))},
    };
}

class CaptureOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CaptureOptions, EachRequestOpensTheWindowWithItsEightValues) {
    EXPECT_EQ(CaptureRequests::OptionsFor(GetParam().request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, CaptureOptions, ::testing::ValuesIn(OptionsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureOptionsOther, ScannerTestAndNonCaptureCodes) {
    CaptureWindowOptions test;
    test.UseIDExpiry = true;
    EXPECT_EQ(CaptureRequests::ScannerTestOptions(), test);
    EXPECT_EQ(test.ExpiryPeriodType, PeriodTypeEnum::Days);
    EXPECT_THROW(CaptureRequests::OptionsFor(Message(MessageTypeEnum::CaptureSignature)),
                 std::invalid_argument);
}

TEST(DemoCamera, OnlyAWellFormedValueAsksForACamera) {
    using Vorn::Core::RDPClient::Helpers::ParseDemoCameraSizes;
    EXPECT_EQ(ParseDemoCameraSizes("1920x1080"), std::vector<QSize>{QSize(1920, 1080)});
    EXPECT_EQ(ParseDemoCameraSizes("640x480,1280x720"),
              (std::vector<QSize>{QSize(640, 480), QSize(1280, 720)}));
    EXPECT_TRUE(ParseDemoCameraSizes("1").has_value());
    for (const char* bad :
         {"", "0", "yes", "1920x", "x1080", "1920x1080,", "10x10", "99999x2", "1920x1080p"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDemoCameraSizes(bad).has_value());
    }
}

// --- Through the host ---------------------------------------------------------

class CaptureThroughHost : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.Path() / "config").c_str(), 1);
        Client::Composition composition;
        composition.createWindow = [] { return std::make_unique<Forms::MainForm>(); };
        composition.initializeDataLayer = StoreStart(); // the fixture's store unless a test says otherwise
        Client::Compose(std::move(composition));
        host_ = std::make_unique<FakeChannelHost>();
        ASSERT_EQ(host_->Load(&Client::VirtualChannelEntry), 1);
        host_->Connect(QStringLiteral("TS01"));
        notifications_->Clear();
    }
    void TearDown() override {
        // Whatever a failed test left open goes with the tray window.
        host_->Disconnect();
        Client::JoinDecodeThreads();
        host_->CompleteAllWrites();
        host_.reset();
        CaptureTest::TearDown();
    }

    virtual std::function<void(const std::filesystem::path&)> StoreStart() {
        return [](const std::filesystem::path&) {};
    }

    // Sends a request; its decode thread stays in the hand-over while the window is open.
    void Send(const Data::ToClientMessage& message) { host_->SendMessage(EncodeRequest(message)); }

    std::vector<QPointer<CameraScannerForm>> OpenWindows() { return windows_.Open(); }
    QPointer<CameraScannerForm> WaitForWindows(std::size_t count) { return windows_.WaitFor(count); }

    // A capture request after whatever went before still opens its window,
    // and the user's Cancel there is the one reply sent.
    void ExpectACaptureRequestIsServed() {
        Send(Message(MessageTypeEnum::CaptureAttachment));
        QPointer<CameraScannerForm> form = WaitForWindows(1);
        ASSERT_TRUE(form);
        OnWindowThread([&] {
            emit form->Cancelled(form->Control());
            form->close();
        });
        Client::JoinDecodeThreads();
        EXPECT_EQ(host_->Writes().size(), 1u);
    }

    std::vector<Data::ToServerMessage> Replies() {
        std::vector<Data::ToServerMessage> replies;
        for (const auto& write : host_->Writes())
            replies.push_back(ParseReplyFrame(write.data));
        return replies;
    }

    std::unique_ptr<FakeChannelHost> host_;
    CaptureWindows windows_;
};

QImage TestPicture() {
    QImage image(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7, y * 11, (x * y) & 0xff));
    return image;
}

QImage DecodePng(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

struct ReplyCase {
    const char* name;
    MessageTypeEnum request;
    bool emptyExpiry;
    int reply;
    bool hasExpiry, hasName;
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureReplies : public CaptureThroughHost, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CaptureReplies, ASavedPictureGoesBackWithExactlyTheFieldsOfItsReply) {
    const ReplyCase& c = GetParam();
    Data::ToClientMessage request = Message(c.request);
    request.DriverName = QStringLiteral("Ann Lee");
    Send(request);
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);
    EXPECT_EQ(notifications_->Sounds(), std::vector<Host::SystemSound>{Host::SystemSound::Exclamation});

    const QImage picture = TestPicture();
    const QDateTime captured = QDateTime::currentDateTime();
    const QDateTime expiry = c.emptyExpiry ? Forms::MinimumDate() : captured.addYears(1);
    const auto before = QDateTime::currentDateTime();
    OnWindowThread([&] {
        emit form->ImageGrabbed(form->Control(),
                                Forms::ImageGrabbedArgs(picture, captured, expiry, QStringLiteral("Bo Ek")));
        form->close(); // as the control closes it after Save
    });
    Client::JoinDecodeThreads(); // the request's branch has finished
    const auto after = QDateTime::currentDateTime();
    EXPECT_TRUE(form.isNull()) << "the window was not released";

    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    const Data::ToServerMessage& reply = replies[0];
    EXPECT_EQ(static_cast<int>(reply.MessageType), c.reply);
    EXPECT_EQ(reply.ClientName, WorkstationHostName());
    EXPECT_EQ(reply.ServerName, QStringLiteral("Server"));
    EXPECT_FALSE(reply.FileName || reply.SignatureName);
    ASSERT_TRUE(reply.Data);
    EXPECT_EQ(DecodePng(*reply.Data).convertToFormat(QImage::Format_RGB32), picture);
    ASSERT_TRUE(reply.TakenDate);
    EXPECT_EQ(reply.TakenDate->GetKind(), Data::DateTime::Kind::Local);
    EXPECT_GE(reply.TakenDate->ToQDateTime(), before.addMSecs(-1));
    EXPECT_LE(reply.TakenDate->ToQDateTime(), after.addMSecs(1));
    EXPECT_EQ(reply.DriverName.has_value(), c.hasName);
    if (c.hasName) {
        EXPECT_EQ(*reply.DriverName, QStringLiteral("Bo Ek")); // the window's, not the request's
    }
    ASSERT_EQ(reply.ExpiryDate.has_value(), c.hasExpiry);
    if (c.hasExpiry && c.emptyExpiry) {
        EXPECT_EQ(reply.ExpiryDate->ToIso8601(), QStringLiteral("0001-01-01T00:00:00"));
    } else if (c.hasExpiry) {
        EXPECT_EQ(reply.ExpiryDate->ToQDateTime().toMSecsSinceEpoch(), expiry.toMSecsSinceEpoch());
        EXPECT_EQ(reply.ExpiryDate->GetKind(), Data::DateTime::Kind::Local);
    }
    EXPECT_TRUE(notifications_->Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CaptureReplies,
    ::testing::Values(ReplyCase{"id", MessageTypeEnum::CaptureID, false, 101, true, false},
                      ReplyCase{"id_empty_expiry", MessageTypeEnum::CaptureID, true, 101, true, false},
                      ReplyCase{"attachment", MessageTypeEnum::CaptureAttachment, false, 102, false, false},
                      ReplyCase{"driver_id", MessageTypeEnum::CaptureDriverID, false, 103, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureThroughHost, TheUsersCancelSendsSendCancelWithEveryOtherKeyNull) {
    Send(Message(MessageTypeEnum::CaptureDriverID));
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);
    OnWindowThread([&] {
        emit form->Cancelled(form->Control());
        form->close();
    });
    Client::JoinDecodeThreads();
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    Data::ToServerMessage expected;
    expected.MessageType = MessageTypeEnum::SendCancel;
    expected.ClientName = WorkstationHostName();
    expected.ServerName = QStringLiteral("Server");
    EXPECT_EQ(replies[0], expected); // Data, DriverName, ExpiryDate, FileName, SignatureName, TakenDate null
}

TEST_F(CaptureThroughHost, EscapeInTheWindowIsTheUsersCancelAndSendsSendCancel) {
    Send(Message(MessageTypeEnum::CaptureID));
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);
    OnWindowThread([&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(form.data(), &press);
    });
    Client::JoinDecodeThreads();
    EXPECT_TRUE(form.isNull()) << "the window was not closed and released";
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].MessageType, MessageTypeEnum::SendCancel);
    EXPECT_FALSE(replies[0].Data);
}

TEST_F(CaptureThroughHost, AResultWithoutAPictureIsReportedAndNothingIsSent) {
    Send(Message(MessageTypeEnum::CaptureID));
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);
    OnWindowThread([&] {
        emit form->ImageGrabbed(form->Control(),
                                Forms::ImageGrabbedArgs(QImage(), QDateTime::currentDateTime(), {}));
        EXPECT_TRUE(form->isVisible()); // the window goes on: the user may still save a picture
        form->close();
    });
    Client::JoinDecodeThreads();
    EXPECT_TRUE(host_->Writes().empty());
    const auto messages = notifications_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Vorn Camera Scanner"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("The picture could not be sent"));
    EXPECT_EQ(messages[0].icon, Host::MessageIcon::Error);
}

TEST_F(CaptureThroughHost, ARemoteCancelClosesTheWindowOpenedFirstAndNothingIsSent) {
    Send(Message(MessageTypeEnum::CaptureID));
    QPointer<CameraScannerForm> first = WaitForWindows(1);
    // The second request is run by the first window's loop: a window over it.
    Send(Message(MessageTypeEnum::CaptureAttachment));
    QPointer<CameraScannerForm> second = WaitForWindows(2);
    ASSERT_TRUE(first && second && first != second);

    Send(Message(MessageTypeEnum::Cancel));
    for (int i = 0; i < 2000 && OpenWindows().size() != 1; ++i)
        std::this_thread::sleep_for(5ms);
    auto open = OpenWindows();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], second);
    // A result the closed window raises late goes nowhere.
    OnWindowThread([&] {
        if (first)
            emit first->ImageGrabbed(
                first->Control(), Forms::ImageGrabbedArgs(TestPicture(), QDateTime::currentDateTime(), {}));
    });

    Send(Message(MessageTypeEnum::Cancel));
    Client::JoinDecodeThreads(); // both capture branches have finished
    EXPECT_TRUE(OpenWindows().empty());
    EXPECT_TRUE(first.isNull() && second.isNull());
    // Nothing open: a cancel does nothing.
    Send(Message(MessageTypeEnum::Cancel));
    Client::JoinDecodeThreads();
    EXPECT_TRUE(host_->Writes().empty());
    EXPECT_TRUE(notifications_->Messages().empty());
}

// A server that sends capture requests in a loop gets a bounded number of
// windows; the ones beyond are refused in words, and a remote cancel still
// closes the windows in the order they opened.
TEST_F(CaptureThroughHost, CaptureWindowsBeyondTheBoundAreRefusedAndCancelsKeepTheirOrder) {
    for (std::size_t i = 0; i < Forms::kMaxOpenCaptureWindows; ++i) {
        Send(Message(MessageTypeEnum::CaptureAttachment));
        ASSERT_TRUE(WaitForWindows(i + 1));
    }
    const auto bounded = OpenWindows();
    Send(Message(MessageTypeEnum::CaptureID));
    Send(Message(MessageTypeEnum::CaptureDriverID));
    for (int i = 0; i < 2000 && notifications_->Messages().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms); // a window that should not open has had time to
    EXPECT_EQ(OpenWindows(), bounded);
    // One box counts both refusals; its words say why.
    const auto messages = notifications_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("capture windows are open already"))) << messages[0].text.toStdString();

    // The first opened is the first cancelled; its place can be taken again.
    Send(Message(MessageTypeEnum::Cancel));
    for (int i = 0; i < 2000 && OpenWindows().size() == bounded.size(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(OpenWindows(), std::vector(bounded.begin() + 1, bounded.end()));
    Send(Message(MessageTypeEnum::CaptureAttachment));
    const QPointer<CameraScannerForm> newest = WaitForWindows(bounded.size());
    EXPECT_TRUE(newest && std::find(bounded.begin(), bounded.end(), newest) == bounded.end());

    for (std::size_t i = 0; i < bounded.size(); ++i)
        Send(Message(MessageTypeEnum::Cancel));
    Client::JoinDecodeThreads();
    EXPECT_TRUE(OpenWindows().empty());
    EXPECT_TRUE(host_->Writes().empty());
}

// Load From Disc reads the picture off the window thread: while a slow read
// is still running, the window shows it is busy, and a remote cancel or the
// window's own Cancel ends the window without waiting for the read.
struct SlowReadCase {
    const char* name;
    bool remote;
    friend void PrintTo(const SlowReadCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureDuringASlowRead : public CaptureThroughHost, public ::testing::WithParamInterface<SlowReadCase> {
protected:
    void TearDown() override {
        Release();
        QThreadPool::globalInstance()->waitForDone(); // the read has ended
        Controls::ScannerControl::OpenFileDialogForTest() = nullptr;
        Controls::ScannerControl::PictureReaderForTest() = nullptr;
        CaptureThroughHost::TearDown();
    }
    void Release() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }
    std::promise<void> release_;
    bool released_ = false;
    // Shared with the read, which may end after the test.
    struct Read {
        std::atomic<bool> started{false}, ended{false};
    };
    std::shared_ptr<Read> read_ = std::make_shared<Read>();
};

TEST_P(CaptureDuringASlowRead, TheCancelActsWhileThePictureIsStillBeingRead) {
    Controls::ScannerControl::OpenFileDialogForTest() = [](QWidget*) { return QStringLiteral("/slow/page.png"); };
    std::shared_future<void> released = release_.get_future().share();
    Controls::ScannerControl::PictureReaderForTest() = [read = read_, released](const QString&) {
        read->started = true;
        released.wait_for(60s);
        read->ended = true;
        return TestPicture();
    };
    Send(Message(MessageTypeEnum::CaptureAttachment));
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);
    OnWindowThread([&] {
        auto* load = form->Control()->findChild<QPushButton*>(QStringLiteral("loadFromDiscButton"));
        ASSERT_TRUE(load);
        QMetaObject::invokeMethod(load, &QPushButton::click, Qt::QueuedConnection);
    });
    for (int i = 0; i < 2000 && !read_->started; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(read_->started);
    bool busyShown = false;
    OnWindowThread([&] {
        auto* busy = form->findChild<QWidget*>(QStringLiteral("OpeningPictureWaitForm"));
        busyShown = busy != nullptr && busy->isVisible();
    });
    EXPECT_TRUE(busyShown);

    if (GetParam().remote) {
        Send(Message(MessageTypeEnum::Cancel));
    } else {
        OnWindowThread([&] {
            form->Control()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
    }
    for (int i = 0; i < 2000 && !OpenWindows().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(OpenWindows().empty());
    EXPECT_FALSE(read_->ended) << "the window waited for the read";

    Release();
    Client::JoinDecodeThreads();
    const auto replies = Replies();
    if (GetParam().remote) {
        EXPECT_TRUE(replies.empty());
    } else {
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].MessageType, MessageTypeEnum::SendCancel);
        return;
    }
    // The session goes on.
    ExpectACaptureRequestIsServed();
}

INSTANTIATE_TEST_SUITE_P(Cancels, CaptureDuringASlowRead,
                         ::testing::Values(SlowReadCase{"remote_cancel", true}, SlowReadCase{"users_cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The plug-in's own way of opening the store, over a file of the test's.
class CaptureWithStoreFault : public CaptureThroughHost {
protected:
    void SetUp() override {
        pluginStore_ = dir_.File("plugin.db");
        PrepareStore();
        CaptureThroughHost::SetUp();
    }
    void TearDown() override {
        CaptureThroughHost::TearDown();
        if (lock_)
            sqlite3_close(lock_);
    }
    virtual void PrepareStore() = 0;
    std::function<void(const std::filesystem::path&)> StoreStart() override {
        return [this](const std::filesystem::path&) {
            if (const std::string problem = XPO::StartDataLayer(pluginStore_); !problem.empty())
                throw XPO::StoreError(problem);
        };
    }
    std::size_t ProfilesNotKeptBoxes() {
        std::size_t count = 0;
        OnWindowThread([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("ProfilesNotKeptBox") && w->isVisible())
                    ++count;
        });
        return count;
    }
    // Opens a window for a request, runs steps in it and cancels it.
    void Capture(const std::function<void()>& steps) {
        Send(Message(MessageTypeEnum::CaptureAttachment));
        QPointer<CameraScannerForm> form = WaitForWindows(1);
        ASSERT_TRUE(form);
        OnWindowThread([&] { PumpUntil([] { return false; }, 50ms); });
        steps();
        OnWindowThread([&] {
            emit form->Cancelled(form->Control());
            form->close();
        });
        Client::JoinDecodeThreads();
    }

    std::filesystem::path pluginStore_;
    sqlite3* lock_ = nullptr;
};

class CaptureWithUnusableStore : public CaptureWithStoreFault {
    void PrepareStore() override { std::ofstream(pluginStore_) << "not a database"; }
};

TEST_F(CaptureWithUnusableStore, ACaptureStillAnswersAndSaysOnceThatProfilesAreNotKept) {
    Capture([&] { EXPECT_EQ(ProfilesNotKeptBoxes(), 1u); });
    Capture([&] { EXPECT_EQ(ProfilesNotKeptBoxes(), 0u); }); // said once is enough
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].MessageType, MessageTypeEnum::SendCancel);
}

class CaptureWithLockedStore : public CaptureWithStoreFault {
    void PrepareStore() override {
        {
            XPO::UnitOfWork uow(XPO::DataLayer::Open(pluginStore_));
            uow.CreateObject<XPO::SystemSettings>()->SetLastUsedDevice(QStringLiteral("Cam Kept"));
            uow.CommitChanges();
        }
        ASSERT_EQ(sqlite3_open(pluginStore_.c_str(), &lock_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(lock_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
};

TEST_F(CaptureWithLockedStore, ACaptureAfterTheLockIsGoneUsesTheFileAndKeepsItsProfiles) {
    // While locked: the window opens over the stand-in.
    Capture([&] {
        EXPECT_EQ(ProfilesNotKeptBoxes(), 1u);
        OnWindowThread([] { EXPECT_TRUE(XPO::IsDataLayerInMemory()); });
    });
    sqlite3_exec(lock_, "ROLLBACK", nullptr, nullptr, nullptr);
    Capture([&] {
        OnWindowThread([&] {
            EXPECT_FALSE(XPO::IsDataLayerInMemory());
            XPO::UnitOfWork uow;
            const auto settings = uow.GetObjects<XPO::SystemSettings>();
            ASSERT_EQ(settings.size(), 1u);
            EXPECT_EQ(settings[0]->LastUsedDevice(), "Cam Kept");
            auto* profile = uow.CreateObject<XPO::CameraScannerProfile>();
            profile->SetProfileName(QStringLiteral("Saved after the lock"));
            uow.CommitChanges();
        });
    });
    EXPECT_EQ(QueryFile(pluginStore_, "SELECT ProfileName FROM CameraScannerProfile"), "Saved after the lock");
    EXPECT_NE(ReadLogFiles(dir_.Path() / "data" / "Vorn" / "RDPClient").find("is locked by another program"),
              std::string::npos);
}

TEST_F(CaptureThroughHost, TheScannerTestOpensTheWindowAndSendsNothing) {
    QPointer<QPushButton> button;
    OnWindowThread([&] {
        auto* tray = Forms::MainForm::StaticMainForm();
        ASSERT_TRUE(tray);
        button = tray->findChild<QPushButton*>(QStringLiteral("testScannerSimpleButton"));
    });
    ASSERT_TRUE(button);
    OnWindowThread([&] {
        EXPECT_TRUE(button->isEnabled());
        // A click, queued: the test window is modal.
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    });
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);
    OnWindowThread([&] {
        ASSERT_TRUE(form->Control());
        EXPECT_FALSE(form->Control()->ShowImageProperties());
        EXPECT_EQ(form->Control()->ScannerControlMode(), Enums::ScannerControlModeEnum::Normal);
        emit form->ImageGrabbed(form->Control(),
                                Forms::ImageGrabbedArgs(TestPicture(), QDateTime::currentDateTime(), {}));
        emit form->Cancelled(form->Control());
        form->close();
    });
    OnWindowThread([&] { EXPECT_TRUE(PumpUntil([&] { return form.isNull(); })); });
    EXPECT_TRUE(host_->Writes().empty());
    EXPECT_TRUE(notifications_->Sounds().empty());
}

TEST_F(CaptureThroughHost, AWindowThatCannotBeMadeIsReportedAndNothingStaysOpen) {
    Data::ToClientMessage request = Message(MessageTypeEnum::CaptureID);
    request.AutoIDExpiry = true;
    request.IDExpiryPeriod = 20000; // beyond year 9999
    request.IDExpiryType = PeriodTypeEnum::Years;
    Send(request);
    Client::JoinDecodeThreads();
    const auto messages = notifications_->Messages();
    ASSERT_EQ(messages.size(), 1u); // the channel's box for a failed request
    EXPECT_FALSE(messages[0].text.isEmpty());
    EXPECT_TRUE(OpenWindows().empty());
    EXPECT_TRUE(host_->Writes().empty());

    // The session goes on.
    ExpectACaptureRequestIsServed();
}

// The end of the tray window while a capture window is open: by the host's
// Disconnected or by Quit in the tray menu, with a requested capture (its
// decode thread waiting) or the scanner test (the tray window's own click).
struct EndCase {
    const char* name;
    bool scannerTest;
    bool quit;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureAtTheEnd : public CaptureThroughHost, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CaptureAtTheEnd, TheWindowClosesFirstItsLoopEndsAndNothingIsSent) {
    const EndCase& c = GetParam();
    QPointer<Forms::MainForm> tray;
    OnWindowThread([&] { tray = Forms::MainForm::StaticMainForm(); });
    ASSERT_TRUE(tray);
    if (c.scannerTest) {
        OnWindowThread([&] {
            auto* button = tray->findChild<QPushButton*>(QStringLiteral("testScannerSimpleButton"));
            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
        });
    } else {
        Send(Message(MessageTypeEnum::CaptureDriverID));
    }
    QPointer<CameraScannerForm> form = WaitForWindows(1);
    ASSERT_TRUE(form);

    if (c.quit) {
        OnWindowThread([&] { tray->ContextMenu()->actions().last()->trigger(); });
    } else {
        host_->Disconnect(); // on the host's thread, as the client delivers it
    }
    // The window must close by itself; if it does not, the test closes it
    // (and fails) so that the decode thread it holds can still be joined.
    bool closed = false;
    for (int i = 0; i < 2000 && !closed; ++i) {
        closed = OpenWindows().empty();
        if (!closed)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(closed) << "the capture window outlived the tray window";
    if (!closed)
        OnWindowThread([&] {
            if (form)
                form->close();
        });
    Client::JoinDecodeThreads(); // the requested capture's decode thread is let go
    OnWindowThread([&] { EXPECT_TRUE(PumpUntil([&] { return form.isNull(); })); });
    if (!c.quit) {
        // Disconnected lets go of the tray window too; nothing of it is used afterwards.
        OnWindowThread([&] { EXPECT_TRUE(PumpUntil([&] { return tray.isNull(); })); });
    }
    EXPECT_TRUE(host_->Writes().empty());
    EXPECT_TRUE(notifications_->Messages().empty());

    // A later connection serves capture requests again.
    if (!c.quit) {
        host_->Connect(QStringLiteral("TS01"));
        ExpectACaptureRequestIsServed();
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureAtTheEnd,
                         ::testing::Values(EndCase{"request_disconnect", false, false},
                                           EndCase{"request_quit", false, true},
                                           EndCase{"scanner_test_disconnect", true, false},
                                           EndCase{"scanner_test_quit", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
