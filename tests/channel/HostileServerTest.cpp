// What a hostile or broken terminal server can make the plug-in do: floods of
// broken messages, requests that inflate, huge failure texts, failures to
// start threads, requests still being read when the session ends. Driven
// through the fake host the way an RDP client drives the plug-in.

#include "channel/Client.h"
#include "channel/FailureNotices.h"
#include "channel/HostName.h"
#include "channel/Logging.h"
#include "messages/Gzip.h"
#include "messages/Limits.h"
#include "messages/MessageFormatError.h"
#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "support/FakeChannelHost.h"
#include "support/FakeChannelWindow.h"
#include "support/LogFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Vorn::Core::RDPClient {
namespace {

using Platform::Host::RecordingNotifications;
using Platform::Host::WindowThread;
using Testing::FakeChannelHost;

// Most tests here connect a fake host to the client, send it messages and then read what came out.
// Requests are decoded on other threads, so a test calls Client::JoinDecodeThreads before it looks
// at results. Those come from three places: the message types FakeWindow stores in g_received, the
// boxes kept by RecordingNotifications, and the log files under the temporary data directory. A
// test that needs its own way of starting threads composes the client again before it connects.
// The last two tests skip the host and call the request decoder and the text cutter directly.
std::mutex g_mutex;
// Kept at file level because the windows are made inside the createWindow callback, where a test
// has no handle on them. Guarded by g_mutex and emptied by SetUp, so no types carry over from an
// earlier test.
std::vector<std::int32_t> g_received;

class FakeWindow final : public Vorn::Testing::FakeChannelWindow {
public:
    void DataReceived(const Data::ToClientMessage& message) override {
        // Checked before anything is stored, so a message for a closed window leaves no entry in
        // g_received.
        if (IsGone())
            throw std::runtime_error("The tray window has closed.");
        std::lock_guard lock(g_mutex);
        g_received.push_back(static_cast<std::int32_t>(message.MessageType));
    }
};

QByteArray RequestHere(int type) {
    Data::ToClientMessage message;
    message.ClientName = WorkstationHostName();
    // The cast takes a plain number, so a test can send 7 and look for the same 7 in g_received.
    message.MessageType = static_cast<decltype(message.MessageType)>(type);
    return EncodeRequest(message);
}

QByteArray Gzipped(const std::string& json) {
    return Helpers::Gzip::Compress(QByteArrayView(json.data(), qsizetype(json.size())));
}

// The threads of this process right now.
std::size_t ThreadCount() {
    std::size_t count = 0;
    // Linux lists one directory entry per thread here. The count includes the test's own thread
    // and others unrelated to decoding, so compare it with an earlier count instead of reading it
    // as a number of workers.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The peak resident size since the last ResetPeakMemory, in bytes.
std::uint64_t PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives this value in kB. substr(6) drops the six characters of "VmHWM:", and
    // stoull skips the blanks and stops at the unit, so "VmHWM:  2048 kB" becomes 2048 * 1024 =
    // 2097152. A result of 0 means the line was not found.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}
void ResetPeakMemory() {
    // Writing 5 makes the kernel lower the peak to the current resident size. The temporary stream
    // is closed at the end of the statement, so the write has been flushed when the function
    // returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both directories are set before the client is composed, and LogText later reads below
        // the same data directory.
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
        notifications_ = std::make_shared<RecordingNotifications>();
        Platform::Host::SetNotifications(notifications_);
        {
            std::lock_guard lock(g_mutex);
            g_received.clear();
        }
        Compose({});
    }
    // The order matters: the session ends, its pending decodes finish, and only then do the host
    // and the workers go. The recorder is removed last, so a failure reported during the shutdown
    // still has somewhere to go. host_ is null if the test ended before making one.
    void TearDown() override {
        if (host_) {
            host_->Disconnect();
            Client::JoinDecodeThreads();
        }
        host_.reset();
        Client::StopDecodeWorkers(); // the next test starts its own
        Platform::Host::SetNotifications(nullptr);
    }

    // Replaces the client's surroundings: a FakeWindow for the window, a data layer that does
    // nothing, and the given thread starter. Call it before Connected, so that the session runs
    // with the new starter.
    void Compose(std::function<std::thread(std::function<void()>)> startThread) {
        Client::Composition composition;
        composition.createWindow = [] { return std::make_unique<FakeWindow>(); };
        composition.initializeDataLayer = [](const std::filesystem::path&) {};
        composition.startThread = std::move(startThread);
        Client::Compose(std::move(composition));
    }

    FakeChannelHost& Connected() {
        host_ = std::make_unique<FakeChannelHost>(FakeChannelHost::Form::FreeRdpEx);
        host_->LoadEx(&Client::VirtualChannelEntryEx);
        host_->Connect(QStringLiteral("TS01"));
        // Work begun by connecting is finished and its notices are cleared, so a test counts only
        // the boxes caused by its own messages.
        Client::JoinDecodeThreads();
        notifications_->Clear();
        return *host_;
    }

    std::string LogText() { return Testing::ReadLogFiles(data_.Path() / "Vorn" / "RDPClient"); }

    Testing::TempDir data_;
    Testing::TempDir config_;
    std::shared_ptr<RecordingNotifications> notifications_;
    std::unique_ptr<FakeChannelHost> host_;
};

TEST_F(HostileServerTest, AFloodOfBrokenMessagesLeavesFewThreadsAndOneBoxPerText) {
    auto& host = Connected();
    // Taken after connecting, so the threads the session itself needs are not counted as growth.
    const std::size_t before = ThreadCount();
    std::size_t peak = before;
    const QByteArray broken("not gzip at all", 15);
    for (int i = 0; i < 8000; ++i) {
        host.SendMessage(broken);
        // Samples the count at i = 0, 250, 500 and so on up to 7750, which is 32 times, because
        // listing the threads for every message would slow the flood down.
        if (i % 250 == 0)
            peak = std::max(peak, ThreadCount());
    }
    Client::JoinDecodeThreads();
    peak = std::max(peak, ThreadCount());
    EXPECT_LE(peak, before + Client::kDecodeWorkers) << "threads before: " << before;
    EXPECT_LE(Client::DecodeWorkerCount(), Client::kDecodeWorkers);

    // The decode failure, and perhaps the full queue: each in one open box
    // that counts its repeats.
    const auto texts = notifications_->NoticeTexts();
    ASSERT_GE(texts.size(), 1u);
    ASSERT_LE(texts.size(), 2u);
    // As many open boxes as distinct texts means that no text has opened a second box.
    EXPECT_EQ(notifications_->OpenNoticeCount(), texts.size());
    const auto gzip = std::find_if(texts.begin(), texts.end(),
                                   [](const QString& t) { return t.startsWith(QStringLiteral("gzip: ")); });
    ASSERT_NE(gzip, texts.end());
    EXPECT_TRUE(gzip->contains(QStringLiteral(" times)"))) << gzip->toStdString();
    for (const auto& text : texts)
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("gzip: ")) ||
            text.startsWith(QStringLiteral("The request was dropped: 32 requests are already waiting")))
            << text.toStdString();

    // Once the user has dismissed it, the next failure opens a box again.
    notifications_->DismissNotices();
    host.SendMessage(broken);
    Client::JoinDecodeThreads();
    EXPECT_EQ(notifications_->OpenNoticeCount(), 1u);
    // The count belongs to the open box: after the dismissal the same failure starts afresh,
    // without a repeat suffix.
    EXPECT_FALSE(notifications_->NoticeTexts().back().contains(QStringLiteral(" times)")));

    // Still alive and serving.
    host.SendMessage(RequestHere(7));
    Client::JoinDecodeThreads();
    // Locked only after the join, because DataReceived needs the same mutex. The 7 must be the
    // sole entry: none of the broken messages may reach the window.
    std::lock_guard lock(g_mutex);
    EXPECT_EQ(g_received, std::vector<std::int32_t>{7});
}

TEST_F(HostileServerTest, DistinctFailuresBeyondTheOpenBoxLimitAreLoggedOnly) {
    auto& host = Connected();
    // Sends five more distinct failures than there may be open boxes. With i = 3, three blanks
    // push the stray x three columns to the right, which changes the reported column and so the
    // text.
    for (std::size_t i = 0; i < kMaxOpenFailureBoxes + 5; ++i) {
        // The JSON reader's failure names the column: each text differs.
        host.SendMessage(Gzipped("{\"ClientName\":" + std::string(i, ' ') + "x}"));
    }
    Client::JoinDecodeThreads();
    EXPECT_EQ(notifications_->OpenNoticeCount(), kMaxOpenFailureBoxes);
    const std::string log = LogText();
    std::size_t lines = 0;
    for (auto at = log.find("Read failure: not valid JSON"); at != std::string::npos;
         at = log.find("Read failure: not valid JSON", at + 1))
        ++lines;
    EXPECT_EQ(lines, kMaxOpenFailureBoxes + 5) << log;
}

TEST_F(HostileServerTest, InflatingRequestsStayFarBelowAGigabyte) {
    auto& host = Connected();
    // 8 KiB that inflate to 8 MiB of tiny JSON values; without a bound on
    // the values each one costs hundreds of megabytes of tree.
    std::string json = "{\"A\":[";
    // Stops just short of the size limit. The last "0," leaves at most limit - 15 bytes and the
    // closing "0]}" adds 3, so the result stays at least 12 bytes under it, and the bound on
    // values is what must refuse the request.
    while (json.size() < std::size_t(kMaxDecompressedRequestBytes) - 16)
        json += "0,";
    json += "0]}";
    const QByteArray bomb = Gzipped(json);
    // Gives up the large string before the peak is reset, so that the test's own copy does not
    // count towards the measurement.
    json.clear();
    json.shrink_to_fit();
    ResetPeakMemory();
    const auto baseline = PeakMemory();
    for (int i = 0; i < 10; ++i)
        host.SendMessage(bomb);
    Client::JoinDecodeThreads();
    const auto peak = PeakMemory();
    std::cout << "10 inflating requests of " << bomb.size() << " bytes: peak resident " << (peak >> 20)
              << " MiB (from " << (baseline >> 20) << " MiB)\n";
    // The bound is 1 << 30 bytes, one GiB, for the whole process and not just for the growth over
    // the baseline.
    EXPECT_LT(peak, std::uint64_t(1) << 30);
    const auto texts = notifications_->NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("more than 4096 values"))) << texts[0].toStdString();
}

TEST_F(HostileServerTest, AHugeValueMakesABoxOrALogLineOfBoundedText) {
    auto& host = Connected();
    const std::string huge(std::size_t(kMaxDecompressedRequestBytes) - 64, '9');
    // A carried date nobody uses is read as null: a line in the log at Info, no box.
    {
        const LogLevelEnum level = CurrentLogLevel();
        SetLogLevel(LogLevelEnum::Info);
        host.SendMessage(Gzipped("{\"ClientName\":\"" + WorkstationHostName().toStdString() +
                                 "\",\"ExpiryDate\":\"" + huge + "\"}"));
        Client::JoinDecodeThreads();
        EXPECT_TRUE(notifications_->NoticeTexts().empty());
        SetLogLevel(level);
        EXPECT_NE(LogText().find("\"ExpiryDate\": not an ISO 8601 date"), std::string::npos);
    }
    const auto cases = {
        std::make_pair("an unterminated string", "{\"ClientName\":\"" + huge),
    };
    for (const auto& [what, json] : cases) {
        SCOPED_TRACE(what);
        notifications_->Clear();
        const QByteArray message = Gzipped(json);
        const auto start = std::chrono::steady_clock::now();
        host.SendMessage(message);
        Client::JoinDecodeThreads();
        const auto texts = notifications_->NoticeTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_LE(texts[0].size(), kMaxFailureTextLength + 3);
        EXPECT_TRUE(texts[0].endsWith(QStringLiteral("..."))) << texts[0].left(200).toStdString();
        std::cout << "8 MiB in " << what << ": box of " << texts[0].size() << " characters after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           start)
                         .count()
                  << " ms\n";
    }
    // The log line is cut the same way.
    const std::string log = LogText();
    EXPECT_EQ(log.find(std::string(kMaxFailureTextLength * 2, '9')), std::string::npos);
}

// A request for another name gets no reply; the log at Info says which name
// came and which one we answer to, once per name.
TEST_F(HostileServerTest, ARequestForAnotherNameIsLoggedOncePerNameWithBothNames) {
    auto& host = Connected();
    const LogLevelEnum level = CurrentLogLevel();
    SetLogLevel(LogLevelEnum::Info);
    const QString ours = WorkstationHostName();
    const QString qualified = ours + QStringLiteral(".branch.example.com");
    for (const QString& name :
         {qualified, QStringLiteral("FRONTDESK-2"), qualified, QStringLiteral("FRONTDESK-2")}) {
        Data::ToClientMessage request;
        request.ClientName = name;
        request.MessageType = Enums::MessageTypeEnum::Startup;
        host.SendMessage(EncodeRequest(request));
    }
    Client::JoinDecodeThreads();
    SetLogLevel(level);
    const std::string log = LogText();
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    const std::string answer = "answers to \"" + ours.toStdString() + "\"";
    EXPECT_EQ(count("workstation \"" + qualified.toStdString() + "\" was ignored"), 1u) << log;
    EXPECT_EQ(count("workstation \"FRONTDESK-2\" was ignored"), 1u) << log;
    EXPECT_EQ(count(answer), 2u) << log;
    EXPECT_EQ(count("[INF] A request for the workstation"), 2u) << log;
    EXPECT_TRUE(notifications_->NoticeTexts().empty());
    {
        std::lock_guard lock(g_mutex);
        EXPECT_TRUE(g_received.empty());
    }
}

TEST_F(HostileServerTest, AThreadThatCannotBeStartedIsAReadFailureAndNotTheHostsProblem) {
    // Throws the kind of error std::thread raises when the system has no threads left, on each
    // attempt to start one.
    Compose([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread could not be made");
    });
    auto& host = Connected();
    // An exception escaping the open-event callback would end this test binary.
    host.SendMessage(RequestHere(7));
    host.SendMessage(QByteArray("not gzip at all"));
    Client::JoinDecodeThreads();
    EXPECT_EQ(Client::DecodeWorkerCount(), 0u);
    const auto texts = notifications_->NoticeTexts();
    // The valid and the broken request fail alike, before their content matters, so they share one
    // box that counts to 2.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(
        texts[0].startsWith(QStringLiteral("The request could not be read: no thread could be started")))
        << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(QStringLiteral("(2 times)"))) << texts[0].toStdString();
}

TEST_F(HostileServerTest, RequestsInFlightAtDisconnectAreDroppedWithALogLineAndNoBox) {
    // The first worker waits at its start until the session has ended, so
    // both messages are still unread when Disconnected comes.
    std::promise<void> gate;
    // A shared future, because std::function needs a copyable callable and each started thread
    // holds its own copy. Once the gate is open it stays open, so workers started later pass
    // straight through.
    auto opened = gate.get_future().share();
    Compose([opened](std::function<void()> body) {
        return std::thread([opened, body = std::move(body)] {
            opened.wait();
            body();
        });
    });
    // Connected joins the decode threads while the gate is still shut, so no gated work may begin
    // before the first SendMessage, or the join would never return.
    auto& host = Connected();
    host.SendMessage(RequestHere(7));
    host.SendMessage(QByteArray("not gzip at all"));
    host.Disconnect();
    // Opened after Disconnect, so that the requests are read too late, and before the join, which
    // would otherwise wait forever for the held worker.
    gate.set_value();
    Client::JoinDecodeThreads();
    EXPECT_TRUE(notifications_->Messages().empty());
    {
        std::lock_guard lock(g_mutex);
        EXPECT_TRUE(g_received.empty());
    }
    const std::string log = LogText();
    std::size_t lines = 0;
    for (auto at = log.find("A request in flight when the session ended was dropped");
         at != std::string::npos;
         at = log.find("A request in flight when the session ended was dropped", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;

    // The next session reads its requests again.
    host.Connect(QStringLiteral("TS01"));
    host.SendMessage(RequestHere(7));
    Client::JoinDecodeThreads();
    std::lock_guard lock(g_mutex);
    // A single 7 shows that the request from the first session was not delivered late to the
    // second.
    EXPECT_EQ(g_received, std::vector<std::int32_t>{7});
}

TEST_F(HostileServerTest, AServerNameWithoutNulIsReportedWithoutHoldingUpTheHost) {
    // The box is a notice, which blocks nobody, rather than a modal box on
    // the host's thread, which would keep it until the user answers.
    host_ = std::make_unique<FakeChannelHost>(FakeChannelHost::Form::Published);
    host_->Load(&Client::VirtualChannelEntry);
    notifications_->Clear();
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // Read as 16-bit little-endian characters they are "TS" with no terminating NUL.
    host_->ConnectWithData(QByteArray("T\0S\0", 4));
    Client::JoinDecodeThreads();
    const auto boxes = notifications_->Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(notifications_->OpenNoticeCount(), 1u); // non-modal
}

TEST(RequestJsonBounds, ValuesAndNestingBeyondARequestAreFormatErrors) {
    std::string many = "{\"A\":[";
    // The loop adds as many zeros as the limit allows and the closing part adds one more. With a
    // limit of 4096 that makes 4097 elements.
    for (std::size_t i = 0; i < kMaxRequestJsonValues; ++i)
        many += "0,";
    many += "0]}";
    // The arrays alone reach the depth limit, and the object around them goes one level beyond it.
    const std::string deep =
        "{\"A\":" + std::string(kMaxRequestJsonDepth, '[') + std::string(kMaxRequestJsonDepth, ']') + "}";
    std::string fits = "{\"ClientName\":\"X\",\"A\":[";
    // Stays close to both limits without crossing them. With 4096 values allowed, the list holds
    // 4057 zeros, which leaves room for the name and the nested arrays. Those arrays and the outer
    // object together reach one level less than the permitted depth.
    for (std::size_t i = 0; i < kMaxRequestJsonValues - 40; ++i)
        fits += "0,";
    fits += "0],\"B\":" + std::string(kMaxRequestJsonDepth - 2, '[') +
            std::string(kMaxRequestJsonDepth - 2, ']') + "}";
    EXPECT_THROW(DecodeRequest(QByteArrayView(Gzipped(many))), Data::MessageFormatError);
    EXPECT_THROW(DecodeRequest(QByteArrayView(Gzipped(deep))), Data::MessageFormatError);
    EXPECT_EQ(DecodeRequest(QByteArrayView(Gzipped(fits))).ClientName, QStringLiteral("X"));
}

TEST(FailureTextCut, CutsToTheNamedLengthAndNeverHalvesACharacter) {
    EXPECT_EQ(CutFailureText(std::string_view("short")), QStringLiteral("short"));
    // Text of exactly the permitted length must come back without dots; cutting starts one
    // character later.
    const std::string exact(std::size_t(kMaxFailureTextLength), 'a');
    EXPECT_EQ(CutFailureText(std::string_view(exact)).size(), kMaxFailureTextLength);
    const std::string longer(std::size_t(kMaxFailureTextLength) * 10, 'a');
    EXPECT_EQ(CutFailureText(std::string_view(longer)), QString(kMaxFailureTextLength, u'a') + "...");
    // Characters outside the basic plane take two UTF-16 units: a cut inside one drops it whole.
    std::string emoji = "a";
    for (int i = 0; i < kMaxFailureTextLength; ++i)
        emoji += "\xF0\x9F\x98\x80";
    const QString cut = CutFailureText(std::string_view(emoji));
    EXPECT_EQ(cut.size(), kMaxFailureTextLength - 1 + 3);
    // Index size - 4 is the last unit before the three dots, where half a pair would be left
    // behind.
    EXPECT_FALSE(cut.at(cut.size() - 4).isHighSurrogate());
}

} // namespace
} // namespace Vorn::Core::RDPClient
