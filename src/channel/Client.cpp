#include "channel/Client.h"

#include "channel/ChannelHost.h"
#include "channel/DataFolder.h"
#include "channel/FailureNotices.h"
#include "channel/HostName.h"
#include "channel/Logging.h"
#include "channel/PluginInfo.h"
#include "channel/PluginOptions.h"
#include "channel/ReceivedMessageHandler.h"
#include "channel/Settings.h"
#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "platform/host/BackgroundThreads.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace Vorn::Core::RDPClient {

using namespace Win32::WtsApi32;
using Platform::Host::MessageIcon;
using Platform::Host::ShowMessage;
using Platform::Host::WindowThread;

namespace {

constexpr UINT kOk = static_cast<UINT>(ChannelReturnCodes::Ok);

// The plug-in-wide state.
struct State {
    ~State() {
        // Reached at process exit or when the library is unloaded, after
        // Terminated has released the window and waited for the decode threads.
        // Should a host skip Terminated, nothing may be waited for or torn down
        // on a window thread that is already gone: such leftovers are let be.
        if (main)
            std::ignore = new std::shared_ptr<ChannelWindow>(std::move(main));
    }

    std::mutex compositionMutex;
    Client::Composition composition;

    std::mutex hostMutex;
    std::shared_ptr<ChannelHost> host;

    std::atomic<std::uint32_t> openChannel{0};

    // The message in transit; touched only on the host's callback thread.
    std::unique_ptr<ReceivedMessageHandler> unpacker;

    std::mutex windowMutex;
    std::shared_ptr<ChannelWindow> main;

    // Frames handed to the host, by the user data that names them.
    std::mutex framesMutex;
    std::map<std::uintptr_t, QByteArray> frames;
    std::uintptr_t lastFrameId = 0;

    // Counts the sessions: a request read in one session and finished after
    // it ended is dropped, not reported.
    std::atomic<std::uint64_t> session{0};

    // This load's Runtime: owned here for the published form; for FreeRDP's
    // form the host carries it as the user parameter, noted here so that
    // only that one, and only once, is ended at Terminated.
    std::mutex runtimeMutex;
    std::unique_ptr<Runtime> publishedRuntime;
    Runtime* carriedRuntime = nullptr;
};

// One complete message waiting for a decode worker.
struct DecodeJob {
    QByteArray bytes;
    std::uint64_t session = 0;
    // When its last chunk came in, on the host's receiving thread: what the
    // signature throttle compares, however long the request then waits.
    std::chrono::steady_clock::time_point arrival;
};

// The decode workers: a few threads and a short queue, so that what a peer
// can make us hold is bounded (kDecodeWorkers decodes at once, each bounded by
// the request caps, plus kMaxQueuedRequests buffers of kMaxRequestBytes).
// Decoded requests are handed to the window thread by a post, so that no
// worker waits while a capture window is open and a later request (a cancel)
// always gets through. Left to the ending process (never destroyed): workers
// may still wait on it at exit.
struct DecodePool {
    std::mutex mutex;
    std::condition_variable wake;  // a job came, or the workers are to stop
    std::condition_variable quiet; // a job or a posted hand-over ended
    std::deque<DecodeJob> queue;
    std::vector<std::thread> workers;
    int busy = 0;               // jobs taken by a worker and not finished
    std::size_t windowWork = 0; // hand-overs and boxes posted and not yet run or dropped
    bool stopping = false;
};

DecodePool& Pool() {
    static auto* pool = new DecodePool;
    return *pool;
}

State& S() {
    static State state;
    return state;
}

std::shared_ptr<ChannelHost> Host() {
    std::lock_guard lock(S().hostMutex);
    return S().host;
}

Client::Composition CurrentComposition() {
    std::lock_guard lock(S().compositionMutex);
    return S().composition;
}

// Destroys the window on the window thread. Our modal loops (a pad test, a
// capture window, a box) may be running inside the window's own code (a menu
// of its buttons): they are ended first, and the window goes once they have
// returned, never under a loop that still uses it.
void DestroyWindow(ChannelWindow* w) {
    auto& windowThread = WindowThread::Instance();
    try {
        WindowThread::EndModalLoops();
    } catch (...) {
    }
    windowThread.WhenUnwound([w] { delete w; });
}

// The window is a widget: it is destroyed on the window thread, whoever lets go last.
std::shared_ptr<ChannelWindow> Adopt(std::unique_ptr<ChannelWindow> window) {
    return std::shared_ptr<ChannelWindow>(window.release(), [](ChannelWindow* w) {
        auto& windowThread = WindowThread::Instance();
        if (windowThread.IsWindowThread()) {
            DestroyWindow(w);
            return;
        }
        try {
            windowThread.Invoke([w] { DestroyWindow(w); });
        } catch (...) {
            // The window thread has stopped, and with it the toolkit the window
            // belonged to: there is nothing left to destroy it on.
        }
    });
}

void SetCurrentWindow(std::shared_ptr<ChannelWindow> window) {
    std::shared_ptr<ChannelWindow> previous;
    {
        std::lock_guard lock(S().windowMutex);
        previous = std::exchange(S().main, std::move(window));
    }
}

std::shared_ptr<ChannelWindow> TakeCurrentWindow() {
    std::lock_guard lock(S().windowMutex);
    return std::exchange(S().main, nullptr);
}

// Counts one piece of window-thread work from its post until it has run, or
// been dropped unrun with a stopped window thread.
class WindowWorkGuard {
public:
    WindowWorkGuard() {
        std::lock_guard lock(Pool().mutex);
        ++Pool().windowWork;
    }
    WindowWorkGuard(const WindowWorkGuard&) = delete;
    WindowWorkGuard& operator=(const WindowWorkGuard&) = delete;
    ~WindowWorkGuard() {
        std::lock_guard lock(Pool().mutex);
        --Pool().windowWork;
        Pool().quiet.notify_all();
    }
};

// Runs fn on the window thread without waiting for it. Never throws: it is
// called from the host's callbacks.
void PostToWindowThread(std::function<void()> fn) noexcept {
    try {
        auto guard = std::make_shared<WindowWorkGuard>();
        WindowThread::Instance().Post([fn = std::move(fn), guard] {
            try {
                fn();
            } catch (...) {
            }
        });
    } catch (...) {
        // No window thread could be started: the failure is in the log already.
    }
}

// Logs a failure (cut) and shows it in a box that blocks nobody: one box per
// distinct text, which counts the repeats. Callable from any thread, the
// host's included; never throws.
void ReportFailure(const QString& cutText, const QString& caption, bool log = true,
                   MessageIcon icon = MessageIcon::None) noexcept {
    try {
        if (log)
            LogError(caption.isEmpty() ? QStringLiteral("Read failure: ") + cutText
                                       : caption + QStringLiteral(": ") + cutText);
    } catch (...) {
    }
    try {
        PostToWindowThread(
            [cutText, caption, icon] { FailureNotices::Instance().Show(cutText, caption, {}, icon); });
    } catch (...) {
    }
}

// How a read failure reaches the user: the failure's message, no caption, no
// icon. One that belongs to a session that has ended is only logged: nobody
// is there to read it.
void ReportReadFailure(std::string_view what, std::uint64_t session) noexcept {
    try {
        const QString text = CutFailureText(what);
        if (session != S().session.load()) {
            LogError(QStringLiteral("A request in flight when the session ended was dropped: ") + text);
            return;
        }
        ReportFailure(text, {});
    } catch (...) {
    }
}

void ReportReadFailure(std::string_view what) noexcept {
    ReportReadFailure(what, S().session.load());
}

// A request for another workstation gets no reply, so the server's developer
// sees only silence: say once per name and session, at the support level,
// which name came and which one we answer to. Names are bounded: a peer
// sending ever new names must not grow this for ever.
void NoteOtherWorkstation(const QString& clientName, std::uint64_t session) {
    static std::mutex mutex;
    static std::uint64_t noted = 0;
    static std::set<QString> names;
    constexpr std::size_t kMaxNames = 64;
    {
        std::lock_guard lock(mutex);
        if (noted != session) {
            noted = session;
            names.clear();
        }
        if (names.size() >= kMaxNames || !names.insert(clientName).second)
            return;
    }
    LogInfo(QStringLiteral("A request for the workstation \"%1\" was ignored: this workstation answers to "
                           "\"%2\" (the first label of its host name, at most 15 characters, in any case)")
                .arg(clientName.left(64), WorkstationHostName()));
}

// Decodes one message on a worker; a request for this workstation goes on to
// the window thread.
void ThreadUnpack(const DecodeJob& job) {
    try {
        if (job.session != S().session.load())
            throw std::runtime_error("The session ended before the request was read.");
        std::vector<std::string> notes;
        Data::ToClientMessage message = DecodeRequest(QByteArrayView(job.bytes), &notes);
        if (!message.ClientName)
            throw std::runtime_error(
                "The request does not name the workstation it is for (ClientName is missing).");
        if (!IsThisWorkstation(*message.ClientName)) {
            NoteOtherWorkstation(*message.ClientName, job.session);
            return;
        }
        for (const std::string& note : notes)
            LogInfo(QStringLiteral("Request MessageType %1: %2")
                        .arg(static_cast<int>(message.MessageType))
                        .arg(QString::fromStdString(note)));
        LogDebug(
            QStringLiteral("Request received: MessageType %1").arg(static_cast<int>(message.MessageType)));
        auto window = Client::CurrentWindow();
        if (!window)
            throw std::runtime_error("The request cannot be handled: the tray window is not open.");
        PostToWindowThread([window = std::move(window), message = std::move(message), session = job.session,
                            arrival = job.arrival] {
            const int type = static_cast<int>(message.MessageType);
            try {
                if (window->IsGone())
                    throw WindowGoneError();
                window->DataReceivedAt(message, arrival);
                LogDebug(QStringLiteral("Request handled: MessageType %1").arg(type));
            } catch (const WindowGoneError&) {
                // After Quit: the user asked for no window, so no box either. The
                // server's application gets no reply; the log says why.
                LogError(
                    QStringLiteral("Request dropped: the tray window was closed with Quit (MessageType %1)")
                        .arg(type));
            } catch (const Platform::Host::UserFacingError& failure) {
                // Worded for the user already: shown as it stands, the detail logged.
                LogError(failure.Title() + QStringLiteral(": ") + failure.Message().headline +
                         (failure.Detail().isEmpty() ? QString() : QStringLiteral(": ") + failure.Detail()));
                if (session == S().session.load()) {
                    const QString text = Platform::Host::BoxText(failure.Message());
                    const QString caption = failure.Message().headline, title = failure.Title();
                    PostToWindowThread(
                        [text, caption, title] { FailureNotices::Instance().Show(text, caption, title); });
                }
            } catch (const std::exception& failure) {
                ReportReadFailure(failure.what(), session);
            } catch (...) {
                ReportReadFailure("The request failed for an unknown reason.", session);
            }
        });
    } catch (const std::exception& failure) {
        ReportReadFailure(failure.what(), job.session);
    } catch (...) {
        ReportReadFailure("The request failed for an unknown reason.", job.session);
    }
}

void DecodeWorker() {
    auto& pool = Pool();
    std::unique_lock lock(pool.mutex);
    for (;;) {
        pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
        if (pool.queue.empty())
            return; // stopping, and nothing left
        DecodeJob job = std::move(pool.queue.front());
        pool.queue.pop_front();
        ++pool.busy;
        lock.unlock();
        ThreadUnpack(job);
        job.bytes.clear(); // freed outside the lock
        lock.lock();
        --pool.busy;
        pool.quiet.notify_all();
    }
}

std::thread StartWorkerThread(std::function<void()> body) {
    const auto start = CurrentComposition().startThread;
    return start ? start(std::move(body)) : std::thread(std::move(body));
}

// Queues one message for the workers, starting one more while there are
// fewer than kDecodeWorkers. Called on the host's thread; never blocks on a
// decode and never throws.
void Enqueue(QByteArray bytes) noexcept {
    const std::uint64_t session = S().session.load();
    try {
        const auto clock = CurrentComposition().clock;
        const auto arrival = clock ? clock() : std::chrono::steady_clock::now();
        auto& pool = Pool();
        std::unique_lock lock(pool.mutex);
        if (pool.queue.size() >= Client::kMaxQueuedRequests) {
            lock.unlock();
            ReportReadFailure(QStringLiteral("The request was dropped: %1 requests are already waiting to be "
                                             "read.")
                                  .arg(Client::kMaxQueuedRequests)
                                  .toStdString(),
                              session);
            return;
        }
        pool.stopping = false;
        if (pool.workers.size() < Client::kDecodeWorkers) {
            try {
                pool.workers.push_back(StartWorkerThread(DecodeWorker));
            } catch (const std::exception& failure) {
                if (pool.workers.empty()) {
                    lock.unlock();
                    ReportReadFailure(std::string("The request could not be read: no thread could be "
                                                  "started for it (") +
                                          failure.what() + ").",
                                      session);
                    return;
                }
                // The workers already running take it.
            }
        }
        pool.queue.push_back({std::move(bytes), session, arrival});
        pool.wake.notify_one();
    } catch (const std::exception& failure) {
        ReportReadFailure(failure.what(), session);
    } catch (...) {
        ReportReadFailure("The request could not be received.", session);
    }
}

// Ends the workers once the queue is done (the library is being unloaded).
void StopWorkers() {
    auto& pool = Pool();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(pool.mutex);
        pool.stopping = true;
        workers.swap(pool.workers);
    }
    pool.wake.notify_all();
    for (auto& worker : workers)
        if (worker.joinable()) {
            if (worker.get_id() == std::this_thread::get_id())
                // A worker cannot wait for itself: the background threads join it.
                Platform::Host::BackgroundThreads::Instance().Adopt(std::move(worker));
            else
                worker.join();
        }
}

QString ServerNameFrom(const void* data, std::uint32_t dataLength, bool singleByte) {
    const auto* bytes = static_cast<const char*>(data);
    if (bytes == nullptr)
        dataLength = 0;
    if (singleByte) {
        if (dataLength == 0)
            return {};
        const auto* end = static_cast<const char*>(std::memchr(bytes, '\0', dataLength));
        const auto length = end != nullptr ? end - bytes : static_cast<std::ptrdiff_t>(dataLength);
        return QString::fromUtf8(bytes, length);
    }
    // UTF-16LE up to the first NUL.
    QString name;
    for (std::uint32_t i = 0; i + 1 < dataLength; i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == u'\0')
            return name;
        name.append(QChar(unit));
    }
    throw std::runtime_error(
        "The terminal server's name sent with the connection has no terminating NUL character.");
}

void OnConnected(void* initHandle, const void* data, std::uint32_t dataLength) {
    auto host = Host();
    if (!host)
        return;
    DWORD openHandle = 0;
    UINT result = host->Open(initHandle, &openHandle, Client::ChannelName);
    // FreeRDP keeps a channel open across its own automatic reconnect and
    // answers the second Connected's open with AlreadyOpen; the channel we
    // opened before is still the one its data arrives on.
    if (result == static_cast<UINT>(ChannelReturnCodes::AlreadyOpen) && host->IsFreeRdp() &&
        S().openChannel.load() != 0) {
        openHandle = S().openChannel.load();
        result = kOk;
    }
    if (result != kOk) {
        // Shown from the window thread: the host's callback returns at once.
        ReportFailure(QStringLiteral("Vorn TS Client: Open of RDP virtual channel failed.\n") +
                          ReturnCodeName(static_cast<std::int32_t>(result)),
                      QStringLiteral("Error"), false, MessageIcon::Error);
        LogError(QStringLiteral("RDP Channel Open Failed"));
        return;
    }
    S().openChannel = openHandle;
    LogDebug(QStringLiteral("Connected: channel VORNTS open (handle %1)").arg(openHandle));

    // The host runs no loop of ours: the window lives on the plug-in's window thread.
    const bool singleByte = host->IsFreeRdp();
    const QByteArray serverName(static_cast<const char*>(data), data != nullptr ? dataLength : 0);
    try {
        WindowThread::Instance().Invoke([&] {
            const auto create = CurrentComposition().createWindow;
            if (!create)
                throw std::runtime_error("The tray window cannot be created: none is configured.");
            auto window = Adopt(create());
            if (!window)
                throw std::runtime_error("The tray window could not be created.");
            SetCurrentWindow(window);
            // Shown and hidden at once, so that its native window exists.
            window->Show();
            window->Hide();
            window->SetCaption(QStringLiteral("Vorn TS Client: ") +
                               ServerNameFrom(serverName.constData(),
                                              static_cast<std::uint32_t>(serverName.size()), singleByte));
        });
    } catch (const std::exception& failure) {
        // Shown without waiting: the host's thread must get control back
        // whatever the server sent as its name.
        LogError(QStringLiteral("Error"), failure);
        ReportFailure(CutFailureText(std::string_view(failure.what())), QStringLiteral("Error"), false);
    }
}

void OnDisconnected() {
    LogDebug(QStringLiteral("Disconnected"));
    // What is still being read for the session that ends is dropped.
    ++S().session;
    auto window = TakeCurrentWindow();
    if (!window)
        return;
    try {
        WindowThread::Instance().Invoke([&window] {
            if (window->IsGone())
                return; // already closed with Quit
            window->SetRealClosing(true);
            window->Close();
        });
    } catch (...) {
        // A close that fails leaves nothing to report to the host.
    }
    window.reset();
}

// The Runtime of a load whose composition asks for one (the library's).
std::unique_ptr<Runtime> MakeRuntime() {
    auto parts = CurrentComposition().runtime;
    if (!parts)
        return nullptr;
    // A window still current is released on its own thread first, then the
    // window thread stops (a modal window's loop ends with it).
    parts->windowThread = [] {
        TakeCurrentWindow().reset();
        WindowThread::Instance().Shutdown();
    };
    parts->decodePool = [] { StopWorkers(); };
    return std::make_unique<Runtime>(std::move(*parts));
}

// The library is about to be unloaded: nothing of ours may run after this.
// carried: the user parameter of FreeRDP's form; null for the published form.
void OnTerminated(void* carried, bool exForm) {
    std::unique_ptr<Runtime> runtime;
    {
        std::lock_guard lock(S().runtimeMutex);
        if (!exForm) {
            runtime = std::move(S().publishedRuntime);
        } else if (carried != nullptr && carried == S().carriedRuntime) {
            runtime.reset(S().carriedRuntime);
            S().carriedRuntime = nullptr;
        }
    }
    runtime.reset(); // ends every part, in order (channel/Runtime.h)
}

void Append(ReceivedMessageHandler& message, const void* data, std::uint32_t length) {
    message.DataReceived(data, length);
}

void ReleaseFrame(std::uintptr_t id) {
    QByteArray released;
    std::lock_guard lock(S().framesMutex);
    auto it = S().frames.find(id);
    if (it == S().frames.end())
        return;
    released = std::move(it->second); // freed after the lock is let go
    S().frames.erase(it);
}

BOOL Register(std::shared_ptr<ChannelHost> host) {
    {
        std::lock_guard lock(S().hostMutex);
        S().host = host;
    }
    S().openChannel = 0;
    S().unpacker.reset();

    ChannelDef channels[2] = {};
    std::strncpy(channels[0].name, Client::ChannelName, sizeof channels[0].name - 1);
    channels[0].options = Client::ChannelOptionsValue;
    const UINT result = host->Init(channels, 1, VirtualChannelVersionWin2000);
    if (result != kOk) {
        ReportFailure(QStringLiteral("Vorn Client Scanner: RDP Virtual channel Init Failed.\n") +
                          ReturnCodeName(static_cast<std::int32_t>(result)),
                      QStringLiteral("Error"), false, MessageIcon::Error);
        return 0;
    }
    return 1;
}

// The options of this load, from the host's table (FreeRDP only).
std::vector<std::string> OptionsOf(const void* extendedData) {
    try {
        return PluginArguments(extendedData);
    } catch (...) {
        return {};
    }
}

void StartUp(const std::vector<std::string>& arguments) {
    // The host's working folder stays the host's: a relative path on its own
    // command line (/drive:docs,./docs) must go on meaning what the user
    // meant. Nothing of ours is looked up through it: the libraries we depend
    // on are found through the library's RUNPATH ($ORIGIN), our pictures are
    // built in, and our files live in the data and settings folders.
    Properties::Settings::ClearProcessOptions();
    const auto notes = ApplyPluginOptions(arguments);
    // The log first, so that whatever goes wrong with the store is in it.
    try {
        InitializeLogging(EnsureLocalApplicationDataFolder());
    } catch (...) {
        // Without a data folder there is no log file; the plug-in still works.
    }
    const auto settings = Properties::Settings::Default();
    const QString levelName = settings.LogLevel();
    const auto level = ParseLogLevel(levelName);
    SetLogLevel(level.value_or(LogLevelEnum::Error));
    // Values from the files are shown cut, as every text from outside is.
    if (!level)
        LogError(
            QStringLiteral("Setting LogLevel=%1 ignored: the level is one of Debug, Info, Warning, Error")
                .arg(CutFailureText(levelName)));
    if (const auto name = settings.Value(QStringLiteral("DatabaseName"));
        name && !Properties::Settings::IsPlainFileName(*name))
        LogError(
            QStringLiteral("Setting DatabaseName=%1 ignored: the database is a file name inside the data "
                           "folder, without a folder; %2 is used")
                .arg(CutFailureText(*name), QString::fromLatin1(Properties::Settings::DefaultDatabaseName)));
    for (const auto& note : notes) {
        if (note.error)
            LogError(note.text);
        else
            LogInfo(note.text);
    }
    LogInfo(QStringLiteral("Vorn RDP client plug-in %1 loaded from %2; log level %3")
                .arg(PluginFileVersion(), QString::fromStdString(PluginFolder().string()),
                     LogLevelName(CurrentLogLevel())));
    Client::GetDBPathAndInitializeDataLayer();
}

} // namespace

void Client::Compose(Composition composition) {
    std::lock_guard lock(S().compositionMutex);
    S().composition = std::move(composition);
}

// Nothing of ours may escape into the host: an entry point that fails
// anywhere logs it and answers "not registered".
template <class F> BOOL Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& failure) {
        try {
            LogError(QStringLiteral("The channel could not be registered"), failure);
        } catch (...) {
        }
    } catch (...) {
        try {
            LogError(QStringLiteral("The channel could not be registered"));
        } catch (...) {
        }
    }
    return 0;
}

BOOL Client::VirtualChannelEntry(ChannelEntryPoints* entryPoints) {
    if (entryPoints == nullptr)
        return 0;
    return Guarded([&] {
        // First, so that it owns whatever start-up starts; a load that is not
        // registered ends it again on the way out.
        auto runtime = MakeRuntime();
        const bool freeRdp = IsFreeRdpTable(entryPoints);
        StartUp(
            freeRdp && entryPoints->Size >= FreeRdpExtendedDataEnd
                ? OptionsOf(
                      reinterpret_cast<const ChannelEntryPointsFreeRdp*>(entryPoints)->Extension.ExtendedData)
                : std::vector<std::string>{});
        const BOOL registered = Register(MakePublishedHost(*entryPoints, freeRdp));
        if (registered) {
            std::lock_guard lock(S().runtimeMutex);
            S().publishedRuntime = std::move(runtime);
        }
        return registered;
    });
}

BOOL Client::VirtualChannelEntryEx(ChannelEntryPointsEx* entryPoints, void* initHandle) {
    if (entryPoints == nullptr)
        return 0;
    return Guarded([&] {
        const auto* table = reinterpret_cast<const ChannelEntryPointsFreeRdpEx*>(entryPoints);
        auto runtime = MakeRuntime(); // see VirtualChannelEntry
        StartUp(entryPoints->Size >= FreeRdpExtendedDataEnd &&
                        table->Extension.MagicNumber == FreeRdpMagicNumber
                    ? OptionsOf(table->Extension.ExtendedData)
                    : std::vector<std::string>{});
        const BOOL registered = Register(MakeFreeRdpExHost(*entryPoints, initHandle, runtime.get()));
        if (registered && runtime) {
            std::lock_guard lock(S().runtimeMutex);
            S().carriedRuntime = runtime.release(); // the host hands it back at Terminated
        }
        return registered;
    });
}

namespace {
void InitEvent(void* userParam, bool exForm, void* initHandle, UINT event, void* data, UINT dataLength) {
    try {
        switch (static_cast<ChannelEvents>(event)) {
        case ChannelEvents::Connected:
            OnConnected(initHandle, data, dataLength);
            break;
        case ChannelEvents::V1Connected:
            ReportFailure(QStringLiteral("Vorn TS Client: Connecting to a non Windows 2000 Terminal Server."),
                          QStringLiteral("Error"), false, MessageIcon::Error);
            break;
        case ChannelEvents::Disconnected:
            OnDisconnected();
            break;
        case ChannelEvents::Terminated:
            OnTerminated(userParam, exForm);
            break;
        default:
            break;
        }
    } catch (...) {
        // Nothing may escape into the host.
    }
}
} // namespace

void Client::VirtualChannelInitEventProc(void* initHandle, UINT event, void* data, UINT dataLength) {
    InitEvent(nullptr, false, initHandle, event, data, dataLength);
}

void Client::VirtualChannelInitEventProcEx(void* userParam, void* initHandle, UINT event, void* data,
                                           UINT dataLength) {
    InitEvent(userParam, true, initHandle, event, data, dataLength);
}

void Client::VirtualChannelOpenEvent(DWORD, UINT event, void* data, std::uint32_t dataLength,
                                     std::uint32_t totalLength, std::uint32_t dataFlags) {
    try {
        switch (static_cast<ChannelEvents>(event)) {
        case ChannelEvents::WriteComplete:
        case ChannelEvents::WriteCanceled:
            ReleaseFrame(reinterpret_cast<std::uintptr_t>(data));
            return;
        case ChannelEvents::DataReceived:
            break;
        default:
            return;
        }
        auto& unpacker = S().unpacker;
        switch (static_cast<ChannelFlags>(dataFlags & ChunkKindMask)) {
        case ChannelFlags::First:
            unpacker.reset(); // an unfinished message is dropped
            unpacker = std::make_unique<ReceivedMessageHandler>(totalLength);
            Append(*unpacker, data, dataLength);
            break;
        case ChannelFlags::Middle:
            if (unpacker)
                Append(*unpacker, data, dataLength);
            break;
        case ChannelFlags::Last:
            if (unpacker) {
                Append(*unpacker, data, dataLength);
                ReceivedMessageHandler::Unpack(std::move(unpacker));
            }
            break;
        case ChannelFlags::Only: {
            auto message = std::make_unique<ReceivedMessageHandler>(totalLength);
            Append(*message, data, dataLength);
            ReceivedMessageHandler::Unpack(std::move(message));
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& failure) {
        ReportReadFailure(failure.what());
    } catch (...) {
        ReportReadFailure("The request could not be received.");
    }
}

bool Client::SendMessage(const Data::ToServerMessage& message) {
    QByteArray frame;
    try {
        frame = BuildReplyFrame(message);
        if (frame.size() > static_cast<qsizetype>(std::numeric_limits<ULONG>::max()))
            throw std::length_error("The reply is too large for one channel write.");
    } catch (const std::exception& failure) {
        LogError(QStringLiteral("Error"), failure);
        try {
            ShowMessage(QString::fromStdString(failure.what()), QStringLiteral("Error"));
        } catch (...) {
        }
        return false;
    }

    std::uintptr_t id = 0;
    {
        std::lock_guard lock(S().framesMutex);
        id = ++S().lastFrameId;
        S().frames.emplace(id, frame); // shares frame's bytes; they stay put until released
    }
    auto host = Host();
    const UINT result = host ? host->Write(S().openChannel.load(), frame.constData(),
                                           static_cast<ULONG>(frame.size()), reinterpret_cast<void*>(id))
                             : static_cast<UINT>(ChannelReturnCodes::NotInitialized);
    if (result != kOk)
        ReleaseFrame(id); // no completion will follow
    LogDebug(QStringLiteral("Reply MessageType %1 written, %2 bytes, host answered %3")
                 .arg(static_cast<int>(message.MessageType))
                 .arg(frame.size())
                 .arg(ReturnCodeName(static_cast<std::int32_t>(result))));
    return true;
}

void Client::GetDBPathAndInitializeDataLayer() {
    try {
        const auto file =
            EnsureLocalApplicationDataFolder() / Properties::Settings::Default().DatabaseName().toStdString();
        const auto initialize = CurrentComposition().initializeDataLayer;
        if (!initialize)
            throw std::runtime_error("The settings store is not available in this build.");
        initialize(file);
    } catch (const std::exception& failure) {
        // Logged, and shown from the window thread: the host's thread, inside
        // its entry call, is never held for a box.
        const QString text = CutFailureText(std::string_view(failure.what()));
        LogError(QStringLiteral("Settings store: ") + text);
        ReportFailure(text, QStringLiteral("Error"), false, MessageIcon::Error);
    }
}

std::shared_ptr<ChannelWindow> Client::CurrentWindow() {
    std::lock_guard lock(S().windowMutex);
    return S().main;
}

std::uint32_t Client::OpenChannel() {
    return S().openChannel.load();
}

std::size_t Client::PendingFrameCount() {
    std::lock_guard lock(S().framesMutex);
    return S().frames.size();
}

void Client::JoinDecodeThreads() {
    auto& pool = Pool();
    std::unique_lock lock(pool.mutex);
    pool.quiet.wait(lock, [&] { return pool.queue.empty() && pool.busy == 0 && pool.windowWork == 0; });
}

std::size_t Client::DecodeWorkerCount() {
    std::lock_guard lock(Pool().mutex);
    return Pool().workers.size();
}

void Client::StopDecodeWorkers() {
    StopWorkers();
}

void Client::StartDecode(std::unique_ptr<ReceivedMessageHandler> message) {
    if (!message)
        return;
    // The buffer belongs to the decode from here on.
    Enqueue(message->Bytes());
}

} // namespace Vorn::Core::RDPClient
