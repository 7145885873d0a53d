#include "platform/scanner/SaneSession.h"

#include "platform/scanner/Wia.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <limits>
#include <sstream>
#include <thread>

#include <pthread.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace Vorn::Platform::Scanner {

namespace {

constexpr SANE_Int kChunk = 64 * 1024;
constexpr auto kPreviousPageWait = std::chrono::seconds(3);

// Many backends feed sane_read() from a reader thread through a pipe (SANE's
// thread helper, with asynchronous cancellation) and stop that thread in
// sane_cancel(). A cancel that lands while the reader is inside the C
// library's allocator (starting up, working on a line, or freeing its memory
// as it exits at the end of the page) leaves the allocator's lock held, the
// reader then waits for it forever while exiting, and sane_cancel() blocks
// joining it (seen with the test backend under load; a fixed pause before
// the last read was not enough). So before cancelling we wait until every
// reader thread has either left the process or is blocked writing into its
// full pipe, where a cancel is harmless. Backends such as the test backend
// also stop the reader themselves inside the sane_read() that ends a frame,
// so near the end of a frame (once the rest fits into the pipe) every read
// waits for the same settled state first.
// A reader asleep in write(2) stays harmless only while the pipe has a reader:
// the test backend closes its end of the pipe before it cancels the thread,
// which wakes the write with EPIPE and sends the reader through its error path
// (strerror, free) just as the cancel lands. While we cancel, we therefore
// hold a second read end of the pipe the reader is writing into: the write
// stays asleep and the cancel finds it there.
//
// The readers are known exactly, not guessed from what appeared in the
// process meanwhile (inside a host, its own threads and descriptors come and
// go during sane_start() too): the page is read on a thread that carries a
// name of its own while it calls the backend, and a thread inherits its
// creator's name, so the backend's readers are the threads bearing that
// name. Their pipe is the one each reader is blocked writing into, named by
// the descriptor of its write(2) call; no other descriptor of the process is
// touched.
constexpr auto kReaderSettleWait = std::chrono::seconds(5);
constexpr qint64 kReaderTail = 32 * 1024;

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

pid_t CurrentThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The threads other than this one that bear this thread's name.
std::set<pid_t> ThreadsNamedLikeThis() {
    const pid_t self = CurrentThread();
    const std::string name = ReadLine("/proc/self/task/" + std::to_string(self) + "/comm");
    std::set<pid_t> tids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const auto tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        if (tid != self && ReadLine(entry.path().string() + "/comm") == name)
            tids.insert(tid);
    }
    return tids;
}

// A name of its own for the reading thread while it is in the backend.
class ReadingThreadName {
public:
    ReadingThreadName() {
        pthread_getname_np(pthread_self(), old_, sizeof old_);
        static std::atomic<unsigned> counter{0};
        const std::string name = "vorn-sane-" + std::to_string(counter++ % 100000);
        pthread_setname_np(pthread_self(), name.c_str());
    }
    ~ReadingThreadName() { pthread_setname_np(pthread_self(), old_); }
    ReadingThreadName(const ReadingThreadName&) = delete;
    ReadingThreadName& operator=(const ReadingThreadName&) = delete;

private:
    char old_[16] = {};
};

// The descriptor a thread is blocked writing into, or -1.
int WritingInto(pid_t tid) {
    std::istringstream call(ReadLine("/proc/self/task/" + std::to_string(tid) + "/syscall"));
    long nr = -1;
    std::string fd;
    if (!(call >> nr >> fd) || nr != SYS_write)
        return -1;
    return static_cast<int>(std::strtol(fd.c_str(), nullptr, 16));
}

// "pipe:[inode]" for a descriptor that is a pipe, else empty.
std::string PipeName(int fd) {
    char target[64] = {};
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string name(target, static_cast<size_t>(n));
    return name.rfind("pipe:[", 0) == 0 ? name : std::string();
}

bool IsReadOnly(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return (std::strtol(octal.c_str(), nullptr, 8) & O_ACCMODE) == O_RDONLY;
        }
        info.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return false;
}

// Extra read ends, for the length of a cancel, of the pipes the readers are
// blocked writing into.
class PipeReadEndHold {
public:
    explicit PipeReadEndHold(const std::set<pid_t>& readers) {
        std::set<std::string> pipes;
        for (pid_t tid : readers)
            if (const int fd = WritingInto(tid); fd >= 0)
                if (std::string name = PipeName(fd); !name.empty())
                    pipes.insert(std::move(name));
        if (pipes.empty())
            return;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const int fd = static_cast<int>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
            const std::string name = PipeName(fd);
            if (name.empty() || !pipes.count(name) || !IsReadOnly(fd))
                continue;
            const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            // The number may have been closed and taken again meanwhile: the
            // copy must still be that pipe.
            if (copy >= 0 && PipeName(copy) != name)
                close(copy);
            else if (copy >= 0)
                copies_.push_back(copy);
        }
    }
    ~PipeReadEndHold() {
        for (int fd : copies_)
            close(fd);
    }
    PipeReadEndHold(const PipeReadEndHold&) = delete;
    PipeReadEndHold& operator=(const PipeReadEndHold&) = delete;

private:
    std::vector<int> copies_;
};

// Gone, or asleep in write(2): the two states in which a reader can be
// cancelled without taking a lock with it.
bool ReaderSettled(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const std::string line = ReadLine(task + "/stat");
    if (line.empty())
        return true;
    const auto paren = line.rfind(')');
    const char state = paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
    if (state == 'Z' || state == 'X')
        return true;
    if (state != 'S' && state != 'D')
        return false;
    if (WritingInto(tid) >= 0)
        return true;
    return !std::filesystem::exists(task);
}

void SettleReaders(const std::set<pid_t>& tids) {
    if (tids.empty())
        return;
    const auto deadline = std::chrono::steady_clock::now() + kReaderSettleWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::all_of(tids.begin(), tids.end(), ReaderSettled))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

[[noreturn]] void Fail(const std::string& what, SANE_Status st, std::optional<ScannerFault> fault = {}) {
    // The backend's own words first: that is what the user and support read.
    throw ScannerError(sane_strstatus(st) + (what.empty() ? std::string() : " (" + what + ")"), st, fault);
}

struct Frame {
    SANE_Parameters params{};
    std::vector<unsigned char> bytes;
};

// One 8-bit sample from a SANE sample of the frame's depth.
inline unsigned char Sample(const unsigned char* line, int index, int depth) {
    switch (depth) {
    case 1:
        return (line[index / 8] & (0x80 >> (index % 8))) ? 255 : 0;
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * index, 2); // host byte order
        return static_cast<unsigned char>(v >> 8);
    }
    default:
        return line[index];
    }
}

qint64 perFrameExpected(const Frame& f) {
    return f.params.lines > 0 ? static_cast<qint64>(f.params.bytes_per_line) * f.params.lines : 0;
}

int LinesOf(const Frame& f) {
    return f.params.bytes_per_line > 0 ? static_cast<int>(f.bytes.size() / f.params.bytes_per_line) : 0;
}

std::string ShortPageMessage(int promised, int came) {
    return "The page ended early: " + std::to_string(came) + " of its " + std::to_string(promised) +
           " lines came from the scanner";
}

// A network scanner's JPEG cut short by the connection is finished by the
// backend's decoder: once the data runs out it decodes nothing but empty
// blocks, which come out as rows of exactly mid-grey (128 in every channel)
// down to the bottom. No scanned paper is that flat over whole rows (sensor
// noise alone rules it out), so at least one block row of it at the bottom
// marks the page as cut. Returns the number of such rows, 0 for a whole page.
int DecoderFilledRows(const QImage& page) {
    constexpr int kBlockRows = 8;
    const int bytesPerRow = page.width() * (page.format() == QImage::Format_Grayscale8 ? 1 : 3);
    int rows = 0;
    for (int y = page.height() - 1; y >= 0; --y) {
        const uchar* line = page.constScanLine(y);
        if (std::any_of(line, line + bytesPerRow, [](uchar v) { return v != 128; }))
            break;
        ++rows;
    }
    return rows >= kBlockRows ? rows : 0;
}

QImage Assemble(const std::vector<Frame>& frames) {
    const SANE_Parameters& p0 = frames.front().params;
    const int width = p0.pixels_per_line;
    auto linesOf = [](const Frame& f) {
        return f.params.bytes_per_line > 0 ? static_cast<int>(f.bytes.size() / f.params.bytes_per_line) : 0;
    };
    int height = linesOf(frames.front());
    for (const Frame& f : frames)
        height = std::min(height, linesOf(f));
    if (width <= 0 || height <= 0)
        throw ScannerError("The scanner sent an empty page");

    if (p0.format == SANE_FRAME_GRAY && frames.size() == 1) {
        QImage img(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            const unsigned char* line = frames[0].bytes.data() + static_cast<size_t>(y) * p0.bytes_per_line;
            uchar* out = img.scanLine(y);
            for (int x = 0; x < width; ++x)
                // In line-art a set bit is black; in gray a high sample is light.
                out[x] = p0.depth == 1 ? 255 - Sample(line, x, 1) : Sample(line, x, p0.depth);
        }
        return img;
    }
    QImage img(width, height, QImage::Format_RGB888);
    if (p0.format == SANE_FRAME_RGB) {
        for (int y = 0; y < height; ++y) {
            const unsigned char* line = frames[0].bytes.data() + static_cast<size_t>(y) * p0.bytes_per_line;
            uchar* out = img.scanLine(y);
            for (int x = 0; x < 3 * width; ++x)
                out[x] = Sample(line, x, p0.depth);
        }
        return img;
    }
    // Three-pass scanners send one frame per colour.
    img.fill(Qt::black);
    for (const Frame& f : frames) {
        int channel = f.params.format == SANE_FRAME_RED ? 0 : f.params.format == SANE_FRAME_GREEN ? 1 : 2;
        if (f.params.format == SANE_FRAME_GRAY || f.params.format == SANE_FRAME_RGB)
            throw ScannerError("The scanner mixed frame formats within one page");
        for (int y = 0; y < height; ++y) {
            const unsigned char* line = f.bytes.data() + static_cast<size_t>(y) * f.params.bytes_per_line;
            uchar* out = img.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[3 * x + channel] = Sample(line, x, f.params.depth);
        }
    }
    return img;
}

} // namespace

SaneDevice::~SaneDevice() {
    if (handle_)
        sane_close(handle_);
}

void SaneDevice::Lose() {
    // Closed at once rather than when the last connection lets go: backends
    // that allow one open at a time would refuse the fresh connect while the
    // caller still holds this one.
    SaneSession::Instance().Forget(name_);
    std::lock_guard lock(handleMutex_);
    if (handle_)
        sane_close(handle_);
    handle_ = nullptr;
}

ScannerFault SaneDevice::LoseAndLookAgain() {
    Lose();
    // A fresh connection tells a scanner that went away (switched off, off
    // the network) from one that is there but dropped the page; it stays
    // open for the next connect.
    try {
        SaneSession::Instance().Open(name_);
        return ScannerFault::ConnectionLost;
    } catch (const ScannerError&) {
        return ScannerFault::Unreachable;
    }
}

void SaneDevice::CancelFromOutside() {
    std::lock_guard lock(handleMutex_);
    if (handle_ && transferring_)
        sane_cancel(handle_);
}

int SaneDevice::OptionCount() {
    SANE_Int count = 0;
    if (!handle_)
        return 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    return count;
}

const SANE_Option_Descriptor* SaneDevice::Descriptor(int index) {
    return handle_ ? sane_get_option_descriptor(handle_, index) : nullptr;
}

SANE_Status SaneDevice::Control(int index, SANE_Action action, void* value, SANE_Int* info) {
    return handle_ ? sane_control_option(handle_, index, action, value, info) : SANE_STATUS_IO_ERROR;
}

void SaneDevice::CancelAfterStart(bool readSinceStart) {
    // Some backends (the test backend among them) can hang in sane_cancel()
    // when no read has happened since sane_start(): read once first.
    if (!readSinceStart) {
        SANE_Byte scratch[256];
        SANE_Int n = 0;
        sane_read(handle_, scratch, sizeof scratch, &n);
    }
    CancelWhileReadersSettle();
}

void SaneDevice::CancelWhileReadersSettle() {
    SettleReaders(readers_);
    const PipeReadEndHold hold(readers_);
    sane_cancel(handle_);
}

std::optional<QImage> SaneDevice::ReadPage(const Progress& progress) {
    if (!handle_)
        Fail("the connection was lost: connect again", SANE_STATUS_IO_ERROR);
    // A cancelled page may still be on its way out of the backend: the next
    // one waits for it a little.
    const auto until = std::chrono::steady_clock::now() + kPreviousPageWait;
    while (transferring_.exchange(true)) {
        if (std::chrono::steady_clock::now() >= until)
            throw ScannerError("The scanner is still stopping the last page", SANE_STATUS_DEVICE_BUSY,
                               ScannerFault::Other);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{transferring_};
    const ReadingThreadName named; // the backend's readers inherit it
    return ReadFrames(progress);
}

std::optional<QImage> SaneDevice::ReadFrames(const Progress& progress) {
    const bool fromFeeder = ReadDocumentHandlingSelect(*this) == FEEDER;
    std::vector<Frame> frames;
    qint64 done = 0;
    for (;;) {
        SANE_Status st = sane_start(handle_);
        if (st == SANE_STATUS_CANCELLED) {
            sane_cancel(handle_);
            return std::nullopt; // stopped from outside while the scanner prepared
        }
        if (st != SANE_STATUS_GOOD) {
            if (fromFeeder || st == SANE_STATUS_NO_DOCS)
                feederStopped_ = true;
            if (!frames.empty())
                sane_cancel(handle_);
            if (st == SANE_STATUS_IO_ERROR)
                Fail("", st, LoseAndLookAgain());
            Fail("", st);
        }
        if (fromFeeder)
            feederStopped_ = false;
        readers_ = ThreadsNamedLikeThis();
        Frame frame;
        bool readSinceStart = false;
        try {
            st = sane_get_parameters(handle_, &frame.params);
            if (st != SANE_STATUS_GOOD) {
                CancelAfterStart(false);
                Fail("", st);
            }
            const qint64 perFrame =
                frame.params.lines > 0 ? static_cast<qint64>(frame.params.bytes_per_line) * frame.params.lines
                                       : 0;
            const bool threePass = frame.params.format == SANE_FRAME_RED ||
                                   frame.params.format == SANE_FRAME_GREEN ||
                                   frame.params.format == SANE_FRAME_BLUE;
            const qint64 total = threePass ? 3 * perFrame : perFrame;
            if (perFrame > 0)
                frame.bytes.reserve(static_cast<size_t>(perFrame));
            std::vector<SANE_Byte> chunk(kChunk);
            for (;;) {
                if (perFrame > 0 && perFrame - static_cast<qint64>(frame.bytes.size()) <= kReaderTail)
                    SettleReaders(readers_);
                SANE_Int n = 0;
                st = sane_read(handle_, chunk.data(), kChunk, &n);
                readSinceStart = true;
                if (st == SANE_STATUS_EOF) {
                    SettleReaders(readers_);
                    break;
                }
                if (st == SANE_STATUS_CANCELLED) {
                    CancelWhileReadersSettle();
                    return std::nullopt; // stopped from outside
                }
                if (st != SANE_STATUS_GOOD) {
                    if (fromFeeder || st == SANE_STATUS_NO_DOCS)
                        feederStopped_ = true;
                    CancelWhileReadersSettle();
                    if (st == SANE_STATUS_IO_ERROR)
                        Fail("", st, LoseAndLookAgain());
                    Fail("", st);
                }
                frame.bytes.insert(frame.bytes.end(), chunk.begin(), chunk.begin() + n);
                done += n;
                if (progress && !progress(done, total)) {
                    CancelWhileReadersSettle();
                    return std::nullopt;
                }
            }
        } catch (const ScannerError&) {
            throw;
        } catch (...) {
            // Out of memory or a failing progress callback: leave the backend idle.
            CancelAfterStart(readSinceStart);
            throw;
        }
        if (perFrameExpected(frame) > static_cast<qint64>(frame.bytes.size())) {
            // The connection or the backend ended the frame early: what came is
            // not the page (a cut-off ID must never pass for a good one).
            sane_cancel(handle_);
            throw ScannerError(ShortPageMessage(frame.params.lines, LinesOf(frame)), ScannerError::PageCutShort);
        }
        const bool last = frame.params.last_frame;
        frames.push_back(std::move(frame));
        if (last)
            break;
    }
    // At the end of the page: cancel is safe here, and it lets the backend
    // settle before the next page's start.
    sane_cancel(handle_);
    QImage page = Assemble(frames);
    if (const int filled = DecoderFilledRows(page); filled > 0)
        throw ScannerError(ShortPageMessage(page.height(), page.height() - filled), ScannerError::PageCutShort);
    return page;
}

SaneSession& SaneSession::Instance() {
    static SaneSession session;
    return session;
}

SaneSession::~SaneSession() {
    // Reached at process exit only. Backends written in C++ (genesys among
    // them) have had their own static objects destroyed by then, and their
    // sane_close()/sane_exit() use them (a crash at exit). So SANE is left to
    // the process's end here; Exit() is the orderly way out.
    std::lock_guard lock(mutex_);
    for (auto& [name, device] : open_)
        device->Abandon();
}

void SaneSession::Exit() {
    // Pages still being read (a cancelled transfer whose backend has not
    // returned yet) are stopped first; the lock is not held meanwhile, since
    // a reading thread that meets an I/O error forgets its device here.
    std::vector<std::shared_ptr<SaneDevice>> reading;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : everOpened_)
            if (auto device = weak.lock(); device && device->Transferring())
                reading.push_back(std::move(device));
    }
    for (auto& device : reading)
        device->CancelFromOutside();
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    auto stillReading = [&] {
        return std::any_of(reading.begin(), reading.end(), [](const auto& d) { return d->Transferring(); });
    };
    while (stillReading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mutex_);
    if (stillReading()) {
        // The backend is still inside a read: closing or ending SANE now would
        // pull it away under that thread. The process's end takes it, and the
        // idle handles with it.
        for (auto& [name, device] : open_)
            if (!device->Transferring())
                device->Abandon();
        open_.clear();
        everOpened_.clear();
        listed_ = false;
        devices_.clear();
        return;
    }
    reading.clear();
    open_.clear();
    everOpened_.clear();
    listed_ = false;
    devices_.clear();
    if (initialised_)
        sane_exit();
    initialised_ = false;
}

void SaneSession::EnsureInit() {
    if (initialised_)
        return;
    SANE_Status st = sane_init(&version_, nullptr);
    if (st != SANE_STATUS_GOOD)
        Fail("starting SANE", st);
    initialised_ = true;
}

SANE_Int SaneSession::Version() {
    std::lock_guard lock(mutex_);
    EnsureInit();
    return version_;
}

std::vector<SaneDeviceDescription> SaneSession::Devices() {
    std::lock_guard lock(mutex_);
    EnsureInit();
    // Probing takes seconds with some backends (network, USB without a
    // device), and the capture flow lists the devices again for every page of
    // a feeder batch: a list younger than kListLifetime is reused.
    const auto now = std::chrono::steady_clock::now();
    if (listed_ && now - listedAt_ < kListLifetime)
        return devices_;
    const SANE_Device** list = nullptr;
    SANE_Status st = sane_get_devices(&list, SANE_FALSE);
    if (st != SANE_STATUS_GOOD)
        Fail("listing scanners", st);
    std::vector<SaneDeviceDescription> out;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    for (const SANE_Device** d = list; d && *d; ++d)
        out.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    devices_ = out;
    listed_ = true;
    listedAt_ = now;
    return out;
}

std::optional<SaneDeviceDescription> SaneSession::KnownDevice(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d.name == name)
            return d;
    return std::nullopt;
}

bool SaneSession::IsOpen(const std::string& name) {
    // try_lock: a probe or an open in progress holds the lock for seconds,
    // and then the answer is "not yet".
    std::unique_lock lock(mutex_, std::try_to_lock);
    return lock.owns_lock() && open_.count(name) > 0;
}

std::shared_ptr<SaneDevice> SaneSession::Open(const std::string& name) {
    std::lock_guard lock(mutex_);
    EnsureInit();
    if (auto it = open_.find(name); it != open_.end())
        return it->second;
    SANE_Handle h = nullptr;
    SANE_Status st = sane_open(name.c_str(), &h);
    if (st != SANE_STATUS_GOOD)
        Fail("opening " + name, st,
             st == SANE_STATUS_IO_ERROR ? std::optional(ScannerFault::Unreachable) : std::nullopt);
    auto device = std::make_shared<SaneDevice>(name, h);
    open_[name] = device;
    everOpened_.erase(std::remove_if(everOpened_.begin(), everOpened_.end(),
                                     [](const std::weak_ptr<SaneDevice>& d) { return d.expired(); }),
                      everOpened_.end());
    everOpened_.push_back(device);
    return device;
}

void SaneSession::ForgetList() {
    std::lock_guard lock(mutex_);
    listed_ = false;
}

void SaneSession::Forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    open_.erase(name);
}

void SaneSession::CloseAll() {
    std::lock_guard lock(mutex_);
    open_.clear();
    listed_ = false;
}

} // namespace Vorn::Platform::Scanner
