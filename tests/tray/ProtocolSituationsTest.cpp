// The protocol guide's table of what a server gets in each situation
// (docs/protocol.md), run cell by cell through the host's channel, the tray's
// dispatcher, real capture windows and the in-process pad: the reply codes the
// plug-in writes must be the codes the cell names. The protocol sample test
// (tests/tools/protocol_sample_test.py) runs this program.
#include "../signature/SignatureTestSupport.h"

#include "capture/CameraScannerForm.h"
#include "capture/ScannerControl.h"
#include "channel/Client.h"
#include "channel/HostName.h"
#include "messages/Enums.h"
#include "messages/MessageFrames.h"
#include "signature/SignatureRequests.h"
#include "store/DataLayer.h"
#include "support/CaptureWindows.h"
#include "support/FakeChannelHost.h"
#include "support/TempDir.h"
#include "tray/MainForm.h"

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace Vorn::Core::RDPClient;
using namespace Vorn::Testing;
using namespace std::chrono_literals;
using Enums::MessageTypeEnum;
using Forms::CameraScannerForm;
using Vorn::Platform::Pad::PadModel;
using Vorn::Platform::Pad::VirtualPad;
namespace Host = Vorn::Platform::Host;

// The throttle's and the channel's clock, moved by the test.
std::atomic<std::int64_t> g_nowMs{1'000'000};

struct Cell {
    int request;
    std::string situation;
    std::set<int> codes; // what the cell names; empty: none
};

// The situations table of docs/protocol.md: every cell but "—".
std::vector<Cell> TableCells() {
    std::ifstream in(VORN_PROTOCOL_MD);
    std::string line;
    std::vector<std::string> situations;
    std::vector<Cell> cells;
    auto split = [](const std::string& row) {
        std::vector<std::string> parts;
        std::stringstream stream(row);
        std::string part;
        std::getline(stream, part, '|'); // before the first bar
        while (std::getline(stream, part, '|'))
            parts.push_back(QString::fromStdString(part).trimmed().toStdString());
        if (!parts.empty() && parts.back().empty())
            parts.pop_back();
        return parts;
    };
    static const QRegularExpression code(QStringLiteral("`(1\\d\\d)`"));
    static const QRegularExpression request(QStringLiteral("^`\\w+` \\((\\d)\\)$"));
    while (std::getline(in, line)) {
        if (line.rfind("| Request | served |", 0) == 0) {
            situations = split(line);
            continue;
        }
        if (situations.empty() || line.rfind("| `", 0) != 0) {
            if (!situations.empty() && !cells.empty() && line.empty())
                break;
            continue;
        }
        const auto parts = split(line);
        const auto which = request.match(QString::fromStdString(parts.at(0)));
        if (!which.hasMatch() || parts.size() != situations.size())
            continue;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const QString text = QString::fromStdString(parts[i]);
            if (text.startsWith(QStringLiteral("—")))
                continue;
            Cell cell{which.captured(1).toInt(), situations[i], {}};
            for (auto it = code.globalMatch(text); it.hasNext();)
                cell.codes.insert(it.next().captured(1).toInt());
            if (cell.codes.empty() && !text.startsWith(QStringLiteral("none")))
                ADD_FAILURE() << "cell " << cell.request << " / " << cell.situation << ": " << parts[i];
            cells.push_back(cell);
        }
    }
    return cells;
}

QImage TestPicture() {
    QImage image(31, 17, QImage::Format_RGB32);
    image.fill(qRgb(40, 120, 200));
    return image;
}

class ProtocolSituations : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.Path() / "config").c_str(), 1);
        Host::WindowThread::Instance().EnsureStarted();
        notifications_ = std::make_shared<Host::RecordingNotifications>();
        Host::SetNotifications(notifications_);
        // No scanner: a SANE configuration without a single backend, in place
        // before SANE first starts in this program (and no camera on a test machine).
        std::ofstream(saneDir_.File("dll.conf")) << "";
        setenv("SANE_CONFIG_DIR", saneDir_.Path().c_str(), 1);
        OnWindowThread([&] { XPO::InitializeDataLayer(dir_.File("store.db")); });
        auto clock = [] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_nowMs.load()));
        };
        Forms::SignatureRequests::SetTestDefaults(clock, 40ms);
        AttachPad(PadModel::Wired);
    }
    void TearDown() override {
        Disconnect();
        Forms::SignatureRequests::SetTestDefaults({}, std::nullopt);
        OnWindowThread([] { XPO::CloseDataLayer(); });
        Host::SetNotifications(nullptr);
    }

    void Connect() {
        Client::Composition composition;
        composition.createWindow = [] { return std::make_unique<Forms::MainForm>(); };
        composition.initializeDataLayer = [](const std::filesystem::path&) {};
        composition.clock = [] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_nowMs.load()));
        };
        Client::Compose(std::move(composition));
        host_ = std::make_unique<FakeChannelHost>();
        ASSERT_EQ(host_->Load(&Client::VirtualChannelEntry), 1);
        host_->Connect(QStringLiteral("TS01"));
        Client::JoinDecodeThreads();
    }
    void Disconnect() {
        if (!host_)
            return;
        host_->Disconnect();
        Client::JoinDecodeThreads();
        Helpers::DelayedSteps::WaitAll();
        host_->CompleteAllWrites();
        host_.reset();
        windows_.Forget();
    }

    void Send(int type, const QString& clientName = WorkstationHostName()) {
        Data::ToClientMessage message;
        message.ClientName = clientName;
        message.MessageType = static_cast<MessageTypeEnum>(type);
        if (type == 4)
            message.SignaturePadType = Enums::SignaturePadTypeEnum::T_LBK462_HSB_R;
        g_nowMs += 5000; // each request well past the signature throttle
        host_->SendMessage(EncodeRequest(message));
    }

    std::vector<QPointer<CameraScannerForm>> OpenWindows() { return windows_.Open(); }
    QPointer<CameraScannerForm> WaitForWindows(std::size_t count) { return windows_.WaitFor(count); }
    void WaitForClosed(std::size_t left) {
        for (int i = 0; i < 2000 && OpenWindows().size() != left; ++i)
            std::this_thread::sleep_for(5ms);
    }
    static void Save(const QPointer<CameraScannerForm>& form) {
        OnWindowThread([&] {
            if (!form)
                return;
            emit form->ImageGrabbed(form->Control(),
                                    Forms::ImageGrabbedArgs(TestPicture(), QDateTime::currentDateTime(), {}));
            form->close(); // as the control closes it after Save
        });
    }
    static void CancelByUser(const QPointer<CameraScannerForm>& form) {
        OnWindowThread([&] {
            if (!form)
                return;
            emit form->Cancelled(form->Control());
            form->close();
        });
    }
    static bool SignOnThePad() {
        if (!WaitForSigningScreen())
            return false;
        VirtualPad::Instance().Stroke({{20, 40}, {40, 50}, {60, 42}});
        VirtualPad::Instance().Tap(QPointF(225, 10)); // Finish
        return true;
    }
    void Quit() {
        auto window = Client::CurrentWindow();
        ASSERT_TRUE(window);
        OnWindowThread([&] { static_cast<Forms::MainForm*>(window.get())->Quit(); });
    }

    // Runs one situation for one request from a fresh connection; the reply
    // codes written to the channel.
    std::vector<int> Run(int request, const std::string& situation) {
        Connect();
        const bool capture = request >= 1 && request <= 3;
        if (situation == "served") {
            Send(request);
            if (capture) {
                Save(WaitForWindows(1));
            } else if (request == 4) {
                EXPECT_TRUE(SignOnThePad());
                host_->WaitForWrites(1);
            }
        } else if (situation == "user cancels") {
            Send(request);
            CancelByUser(WaitForWindows(1));
        } else if (situation == "remote cancel") {
            Send(request);
            if (capture)
                WaitForWindows(1);
            else
                EXPECT_TRUE(WaitForSigningScreen());
            Send(6);
            if (capture)
                WaitForClosed(0);
        } else if (situation == "pad missing") {
            AttachPad(PadModel::None);
            Send(request);
            Client::JoinDecodeThreads();
            AttachPad(PadModel::Wired);
        } else if (situation == "no device") {
            Send(request);
            const QPointer<CameraScannerForm> form = WaitForWindows(1);
            for (int i = 0; i < 2000; ++i) {
                bool listed = false;
                OnWindowThread([&] { listed = !form || form->Control()->DevicesListed(); });
                if (listed)
                    break;
                std::this_thread::sleep_for(5ms);
            }
            OnWindowThread([&] {
                if (form)
                    EXPECT_TRUE(form->Control()->Devices().empty()) << "a device is listed";
            });
            Save(form); // a picture loaded from disc comes the same way
            Client::JoinDecodeThreads();
            Send(request);
            CancelByUser(WaitForWindows(1));
        } else if (situation == "window already open") {
            if (capture) {
                Send(request);
                const auto first = WaitForWindows(1);
                Send(request);
                const auto second = WaitForWindows(2);
                Save(second);
                Save(first);
            } else if (request == 4) {
                Send(request);
                Send(request); // 5 s later: replaces the first capture
                Client::JoinDecodeThreads();
                EXPECT_TRUE(SignOnThePad());
                host_->WaitForWrites(1);
            } else {
                Send(1);
                const auto form = WaitForWindows(1);
                Send(request);
                if (request == 6)
                    WaitForClosed(0);
                else
                    CancelByUser(form);
            }
        } else if (situation == "other host") {
            Send(request, WorkstationHostName() + QStringLiteral("X"));
        } else if (situation == "after Quit") {
            Quit();
            Send(request);
        } else {
            ADD_FAILURE() << "no run for the situation \"" << situation << "\"";
        }
        Client::JoinDecodeThreads();
        Helpers::DelayedSteps::WaitAll();
        std::this_thread::sleep_for(50ms); // a reply that should not come has had time to
        std::vector<int> codes;
        for (const auto& write : host_->Writes())
            codes.push_back(static_cast<int>(ParseReplyFrame(write.data).MessageType));
        // The earlier window's 106 is not the request's own outcome.
        if (situation == "window already open" && request >= 5)
            std::erase(codes, 106);
        Disconnect();
        return codes;
    }

    TempDir dir_, saneDir_;
    std::shared_ptr<Host::RecordingNotifications> notifications_;
    std::unique_ptr<FakeChannelHost> host_;
    CaptureWindows windows_;
};

TEST_F(ProtocolSituations, EveryCellOfTheGuidesTableIsWhatThePlugInSends) {
    const std::vector<Cell> cells = TableCells();
    ASSERT_GE(cells.size(), 30u) << "the situations table of " << VORN_PROTOCOL_MD << " was not found";
    for (const Cell& cell : cells) {
        SCOPED_TRACE("request " + std::to_string(cell.request) + ", " + cell.situation);
        const std::vector<int> codes = Run(cell.request, cell.situation);
        EXPECT_EQ(std::set<int>(codes.begin(), codes.end()), cell.codes);
        if (cell.request == 4 && !codes.empty())
            EXPECT_EQ(codes.size(), 1u) << "a signature request replies once";
        if (cell.situation == "window already open" && cell.request <= 3)
            EXPECT_EQ(codes.size(), 2u) << "each window replies";
    }
}

} // namespace
