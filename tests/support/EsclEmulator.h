#pragma once
// A network scanner that speaks eSCL over HTTP on 127.0.0.1, for the tests
// of SANE's airscan backend and of everything above it.
//
// It has a platen and a feeder (simplex and duplex), answers the scanner's
// capabilities, its status and scan jobs, and sends each page as a JPEG of
// the size, colour mode and resolution the job asked for. Faults are set at
// any time from any thread and apply to the next request they concern:
//   Delay      the page comes after `delayMs`
//   NeverSend  the page request is held open and never answered
//   Drop       the connection is closed half-way through the page
//   Busy       a new job is answered 503 (`busyCount` times, -1 for ever)
//   Jam        the feeder jams at the next job
//   CoverOpen  the feeder's cover is open at the next job
//   ShortJpeg  the page's JPEG is cut off after a third of its data
//   Gone       the scanner is off: nothing listens any more (Stop())
// An empty feeder is a feeder with no pages left (`SetFeederPages(0)`).
//
// Requests are served one thread each; the object stops and joins them when
// destroyed.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vorn::Testing {

class EsclEmulator {
public:
    enum class Fault { None, Delay, NeverSend, Drop, Busy, Jam, CoverOpen, ShortJpeg };

    struct Job {
        std::string source;    // "Platen" or "Feeder"
        bool duplex = false;
        std::string colorMode; // "RGB24", "Grayscale8", "BlackAndWhite1"
        int resolution = 0;    // dpi
        int width = 0, height = 0; // in 1/300 inch, as asked
        int pagesSent = 0;
        bool deleted = false;
        // Deleted while a page of it was being held back (delay, never-send).
        bool deletedWhileHeld = false;
    };

    // port 0: a free port is chosen (see Port()).
    explicit EsclEmulator(int port = 0, std::string makeAndModel = "Vorn Desk MFP");
    ~EsclEmulator();
    EsclEmulator(const EsclEmulator&) = delete;
    EsclEmulator& operator=(const EsclEmulator&) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/eSCL"; }

    void SetFault(Fault fault, int delayMs = 0, int busyCount = -1);
    // Sheets in the feeder (a duplex sheet gives two pages).
    void SetFeederPages(int sheets);
    // The capabilities (asked when a device is opened) come after `ms`.
    void SetCapabilitiesDelay(int ms) { capabilitiesDelayMs_ = ms; }
    // Stops listening and drops every open connection: a scanner switched off.
    void Stop();

    std::vector<Job> Jobs() const;
    int PageRequests() const { return pageRequests_; }

private:
    void AcceptLoop();
    void Serve(int fd);
    std::string Capabilities() const;
    std::string Status() const;

    int port_ = 0;
    int listenFd_ = -1;
    std::string makeAndModel_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
    Fault fault_ = Fault::None;
    int delayMs_ = 0;
    int busyLeft_ = 0;
    int feederSheets_ = 3;
    int pagesLeftInSheet_ = 0;
    std::string adfState_ = "ScannerAdfLoaded";
    std::map<int, Job> jobs_;
    int nextJob_ = 1;
    std::atomic<int> pageRequests_{0};
    std::atomic<int> capabilitiesDelayMs_{0};
};

// A SANE configuration folder that enables only the airscan backend with one
// eSCL device at `url` named `name` and discovery off, for the whole program
// (SANE reads it once). Returns false when the backend is not installed.
bool PrepareAirscanBackend(const std::string& folder, const std::string& name, const std::string& url);
// Where SANE keeps its backends, and whether airscan is among them.
bool AirscanBackendInstalled();

} // namespace Vorn::Testing
