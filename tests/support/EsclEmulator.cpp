#include "support/EsclEmulator.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vorn::Testing {

namespace {

struct Request {
    std::string method, path, body;
};

bool ReadRequest(int fd, Request& out) {
    std::string data;
    char buf[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > 1 << 20)
            return false;
    }
    const std::string head = data.substr(0, headerEnd);
    std::string body = data.substr(headerEnd + 4);
    size_t length = 0;
    std::smatch m;
    static const std::regex contentLength("\r\ncontent-length:\\s*(\\d+)", std::regex::icase);
    if (std::regex_search(head, m, contentLength))
        length = std::stoul(m[1]);
    while (body.size() < length) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        body.append(buf, static_cast<size_t>(n));
    }
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    out.method = head.substr(0, sp1);
    out.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    out.body = body;
    return true;
}

// Until the peer closes its end (or the emulator stops: Stop() shuts every
// connection down), at most `limit`.
void WaitForHangUp(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return;
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

void SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

std::string Header(int status, const std::string& reason, const std::string& type, size_t length,
                   const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nServer: vorn-escl-emulator\r\n" +
           (type.empty() ? std::string() : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

void Respond(int fd, int status, const std::string& reason, const std::string& type = {},
             const std::string& body = {}, const std::string& extra = {}) {
    const std::string head = Header(status, reason, type, body.size(), extra);
    SendAll(fd, head.data(), head.size());
    SendAll(fd, body.data(), body.size());
}

std::string Tag(const std::string& xml, const std::string& name) {
    const std::regex re("<" + name + ">\\s*([^<]*?)\\s*</" + name + ">");
    std::smatch m;
    return std::regex_search(xml, m, re) ? m[1].str() : std::string();
}

int Number(const std::string& text, int fallback) {
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

// A page of a document: white paper, a dark frame, text-like bars and a
// coloured block whose colour tells the page number.
QByteArray PageJpeg(int width, int height, bool color, int page) {
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        const int edge = std::max(2, width / 40);
        p.fillRect(edge, edge, width - 2 * edge, std::max(1, edge / 2), Qt::black);
        p.fillRect(edge, height - edge - edge / 2, width - 2 * edge, std::max(1, edge / 2), Qt::black);
        for (int y = height / 5; y < height * 4 / 5; y += std::max(4, height / 30))
            p.fillRect(width / 6, y, width * 2 / 3, std::max(1, height / 120), QColor(40, 40, 40));
        p.fillRect(width / 10, height / 10, width / 5, height / 10, QColor::fromHsv((page * 70) % 360, 220, 200));
    }
    if (!color)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85))
        throw std::runtime_error("the emulator cannot write JPEG");
    return bytes;
}

std::string InputCaps() {
    std::string resolutions;
    for (int r : {75, 100, 150, 200, 300, 600})
        resolutions += "<scan:DiscreteResolution><scan:XResolution>" + std::to_string(r) +
                       "</scan:XResolution><scan:YResolution>" + std::to_string(r) +
                       "</scan:YResolution></scan:DiscreteResolution>";
    return "<scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>2550</scan:MaxWidth>"
           "<scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>3508</scan:MaxHeight>"
           "<scan:SettingProfiles><scan:SettingProfile><scan:ColorModes>"
           "<scan:ColorMode>BlackAndWhite1</scan:ColorMode><scan:ColorMode>Grayscale8</scan:ColorMode>"
           "<scan:ColorMode>RGB24</scan:ColorMode></scan:ColorModes>"
           "<scan:DocumentFormats><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
           "<scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt></scan:DocumentFormats>"
           "<scan:SupportedResolutions><scan:DiscreteResolutions>" +
           resolutions +
           "</scan:DiscreteResolutions></scan:SupportedResolutions>"
           "</scan:SettingProfile></scan:SettingProfiles>"
           "<scan:SupportedIntents><scan:Intent>Document</scan:Intent><scan:Intent>Photo</scan:Intent>"
           "</scan:SupportedIntents>";
}

constexpr const char* kNamespaces = "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
                                    "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"";

} // namespace

EsclEmulator::EsclEmulator(int port, std::string makeAndModel) : makeAndModel_(std::move(makeAndModel)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket");
    const int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0) {
        close(listenFd_);
        throw std::runtime_error("the emulator cannot listen on port " + std::to_string(port));
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

EsclEmulator::~EsclEmulator() {
    Stop();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

void EsclEmulator::Stop() {
    if (stopping_.exchange(true))
        return;
    shutdown(listenFd_, SHUT_RDWR);
    close(listenFd_);
    if (acceptor_.joinable())
        acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : openFds_)
        shutdown(fd, SHUT_RDWR);
    wake_.notify_all();
}

void EsclEmulator::SetFault(Fault fault, int delayMs, int busyCount) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    delayMs_ = delayMs;
    busyLeft_ = busyCount;
    adfState_ = fault == Fault::Jam         ? "ScannerAdfJam"
                : fault == Fault::CoverOpen ? "ScannerAdfDoorOpen"
                : feederSheets_ > 0         ? "ScannerAdfLoaded"
                                            : "ScannerAdfEmpty";
    wake_.notify_all();
}

void EsclEmulator::SetFeederPages(int sheets) {
    std::lock_guard lock(mutex_);
    feederSheets_ = sheets;
    pagesLeftInSheet_ = 0;
    if (fault_ != Fault::Jam && fault_ != Fault::CoverOpen)
        adfState_ = sheets > 0 ? "ScannerAdfLoaded" : "ScannerAdfEmpty";
}

std::vector<EsclEmulator::Job> EsclEmulator::Jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<Job> out;
    for (const auto& [id, job] : jobs_)
        out.push_back(job);
    return out;
}

void EsclEmulator::AcceptLoop() {
    while (!stopping_) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

std::string EsclEmulator::Capabilities() const {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScannerCapabilities ") + kNamespaces +
           "><pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>" + makeAndModel_ +
           "</pwg:MakeAndModel><scan:Manufacturer>Vorn</scan:Manufacturer>"
           "<scan:Platen><scan:PlatenInputCaps>" +
           InputCaps() +
           "</scan:PlatenInputCaps></scan:Platen><scan:Adf><scan:AdfSimplexInputCaps>" + InputCaps() +
           "</scan:AdfSimplexInputCaps><scan:AdfDuplexInputCaps>" + InputCaps() +
           "</scan:AdfDuplexInputCaps></scan:Adf></scan:ScannerCapabilities>";
}

std::string EsclEmulator::Status() const {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><scan:ScannerStatus ") + kNamespaces +
           "><pwg:Version>2.63</pwg:Version><pwg:State>Idle</pwg:State><scan:AdfState>" + adfState_ +
           "</scan:AdfState></scan:ScannerStatus>";
}

void EsclEmulator::Serve(int fd) {
    Request req;
    if (ReadRequest(fd, req)) {
        std::unique_lock lock(mutex_);
        static const std::regex jobPath("^/eSCL/ScanJobs/(\\d+)(/NextDocument|/ScanImageInfo)?/?$");
        std::smatch m;
        if (req.method == "GET" && req.path == "/eSCL/ScannerCapabilities") {
            const std::string caps = Capabilities();
            wake_.wait_for(lock, std::chrono::milliseconds(capabilitiesDelayMs_.load()),
                           [this] { return stopping_.load(); });
            lock.unlock();
            Respond(fd, 200, "OK", "text/xml", caps);
        } else if (req.method == "GET" && req.path == "/eSCL/ScannerStatus") {
            const std::string status = Status();
            lock.unlock();
            Respond(fd, 200, "OK", "text/xml", status);
        } else if (req.method == "POST" && req.path == "/eSCL/ScanJobs") {
            Job job;
            job.source = Tag(req.body, "pwg:InputSource");
            job.duplex = Tag(req.body, "scan:Duplex") == "true";
            job.colorMode = Tag(req.body, "scan:ColorMode");
            job.resolution = Number(Tag(req.body, "scan:XResolution"), 300);
            job.width = Number(Tag(req.body, "pwg:Width"), 2550);
            job.height = Number(Tag(req.body, "pwg:Height"), 3508);
            const bool feeder = job.source == "Feeder";
            if (fault_ == Fault::Busy && busyLeft_ != 0) {
                if (busyLeft_ > 0)
                    --busyLeft_;
                lock.unlock();
                Respond(fd, 503, "Service Unavailable");
            } else if (feeder && (fault_ == Fault::Jam || fault_ == Fault::CoverOpen || feederSheets_ <= 0)) {
                lock.unlock();
                Respond(fd, 409, "Conflict");
            } else {
                const int id = nextJob_++;
                jobs_[id] = job;
                lock.unlock();
                Respond(fd, 201, "Created", {}, {},
                        "Location: http://127.0.0.1:" + std::to_string(port_) + "/eSCL/ScanJobs/" +
                            std::to_string(id) + "\r\n");
            }
        } else if (req.method == "DELETE" && std::regex_match(req.path, m, jobPath)) {
            const int id = std::stoi(m[1]);
            const bool known = jobs_.count(id) > 0;
            lock.unlock();
            // As scanners do: the answer to the DELETE first, and only then
            // the end of the page request it held. (airscan 0.99.27 loses
            // track of a job whose page connection closes before it has taken
            // in the DELETE's answer: its sane_read() or next sane_start()
            // then never returns.) The client hangs up on the answer once it
            // has acted on it; a fixed pause was too short on a busy machine.
            Respond(fd, known ? 200 : 404, known ? "OK" : "Not Found");
            WaitForHangUp(fd, std::chrono::seconds(10));
            lock.lock();
            if (known)
                jobs_[id].deleted = true;
            wake_.notify_all();
            lock.unlock();
        } else if (req.method == "GET" && std::regex_match(req.path, m, jobPath) &&
                   m[2] == "/NextDocument") {
            ++pageRequests_;
            const int id = std::stoi(m[1]);
            auto it = jobs_.find(id);
            bool page = false;
            if (it != jobs_.end() && !it->second.deleted) {
                Job& job = it->second;
                if (job.source == "Feeder") {
                    if (pagesLeftInSheet_ == 0 && feederSheets_ > 0) {
                        --feederSheets_;
                        pagesLeftInSheet_ = job.duplex ? 2 : 1;
                    }
                    if (pagesLeftInSheet_ > 0) {
                        --pagesLeftInSheet_;
                        page = true;
                    }
                    if (feederSheets_ == 0 && pagesLeftInSheet_ == 0 && fault_ != Fault::Jam &&
                        fault_ != Fault::CoverOpen)
                        adfState_ = "ScannerAdfEmpty";
                } else {
                    page = job.pagesSent == 0;
                }
            }
            if (!page) {
                lock.unlock();
                Respond(fd, 404, "Not Found");
            } else {
                Job& job = it->second;
                const int pageNumber = ++job.pagesSent;
                const Fault fault = fault_;
                const int delay = delayMs_;
                const Job copy = job;
                auto peerGone = [fd] {
                    pollfd p{fd, POLLRDHUP, 0};
                    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
                };
                if (fault == Fault::Delay || fault == Fault::NeverSend) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
                    while (!stopping_ && !jobs_[id].deleted && !peerGone() &&
                           (fault == Fault::NeverSend || std::chrono::steady_clock::now() < until))
                        wake_.wait_for(lock, std::chrono::milliseconds(20));
                    if (jobs_[id].deleted)
                        jobs_[id].deletedWhileHeld = true;
                    if (fault == Fault::NeverSend || stopping_ || jobs_[id].deleted || peerGone()) {
                        lock.unlock();
                        close(fd);
                        std::lock_guard again(mutex_);
                        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
                        return;
                    }
                }
                lock.unlock();
                const int w = copy.width * copy.resolution / 300;
                const int h = copy.height * copy.resolution / 300;
                QByteArray jpeg = PageJpeg(w, h, copy.colorMode == "RGB24", pageNumber);
                if (fault == Fault::ShortJpeg)
                    jpeg.truncate(jpeg.size() / 3);
                if (fault == Fault::Drop) {
                    const std::string head = Header(200, "OK", "image/jpeg", static_cast<size_t>(jpeg.size()));
                    SendAll(fd, head.data(), head.size());
                    SendAll(fd, jpeg.constData(), static_cast<size_t>(jpeg.size() / 2));
                    shutdown(fd, SHUT_RDWR);
                } else {
                    Respond(fd, 200, "OK", "image/jpeg", jpeg.toStdString());
                }
            }
        } else {
            lock.unlock();
            Respond(fd, 404, "Not Found");
        }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
}

bool AirscanBackendInstalled() {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/sane", "/usr/lib64/sane"})
        for (const char* file : {"libsane-airscan.so.1", "libsane-airscan.so"})
            if (std::filesystem::exists(std::filesystem::path(dir) / file))
                return true;
    return false;
}

bool PrepareAirscanBackend(const std::string& folder, const std::string& name, const std::string& url) {
    std::ofstream(folder + "/dll.conf") << "airscan\n";
    std::ofstream(folder + "/airscan.conf") << "[devices]\n\"" << name << "\" = " << url
                                            << ", escl\n\n[options]\ndiscovery = disable\n"
                                               "ws-discovery = off\n"
                                            // The backend's own trace on standard error, when asked.
                                            << (std::getenv("VORN_AIRSCAN_DEBUG") ? "\n[debug]\nenable = true\n" : "");
    // No trailing colon: only this folder, not the system one after it.
    setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    return AirscanBackendInstalled();
}

} // namespace Vorn::Testing
