#pragma once
// What an end-to-end test needs to drive a real session: an X server of its
// own, the loopback peer, xfreerdp with the plug-in, and a few X operations a
// person would do with the mouse and keyboard. Every process is started here
// and stopped here by its own PID; xfreerdp is never ended with a signal while
// the test can still close its window (it would skip Disconnected/Terminated).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace Vorn::Testing::E2e {

using Seconds = std::chrono::duration<double>;

// The FreeRDP client the session tests drive: VORN_E2E_CLIENT (xfreerdp,
// xfreerdp3, wlfreerdp3), xfreerdp when unset.
QString ClientProgram();
// FreeRDP 3's clients (their names end in 3) need credentials even against a
// peer without NLA.
bool IsFreeRdp3(const QString& client);

// Every client runs through scripts/private-addins.sh: a mount namespace of
// its own in which the built plug-in is linked into FreeRDP's add-in folders,
// so the machine's folders (and an installed package's plug-in) stay as they
// were, and two checkouts' runs never meet. Empty when that works here,
// otherwise why not.
std::string PrivateAddinsProblem();

// A prerequisite the session tests cannot run without. Outside CI such a test
// is skipped (and says so); with CI=true a missing prerequisite is an install
// fault and fails it.
bool InCi();

// A private Xvfb; the display is chosen by the X server itself.
class XServer {
public:
    XServer();
    ~XServer();
    bool Ok() const { return !display_.isEmpty(); }
    const QString& Display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

// A Wayland desktop: Weston with its X11 back end inside the given X server, so
// that it has a seat (the headless back end has none, and a Qt pop-up then
// crashes its client) and its screen can be photographed from the X side.
// Its clients speak Wayland only: they get WAYLAND_DISPLAY and the runtime
// folder, never the X display.
class WestonProcess {
public:
    WestonProcess(const QString& xDisplay, const std::filesystem::path& runtimeDir);
    ~WestonProcess();
    bool Ok() const { return ok_; }
    const QString& Socket() const { return socket_; }
    const std::filesystem::path& RuntimeDir() const { return runtimeDir_; }
    // The environment a Wayland client of this desktop gets (the X display removed).
    std::vector<std::pair<QString, QString>> ClientEnvironment() const;
    // A picture of the whole desktop as PNG; true when it was written.
    bool Screenshot(const std::filesystem::path& file) const;
    std::string Log() const;

private:
    QProcess process_;
    QString xDisplay_, socket_;
    std::filesystem::path runtimeDir_, log_;
    bool ok_ = false;
};

struct XWindow {
    unsigned long id = 0;
    std::string name;
    // The window's kind as Qt announces it (_NET_WM_WINDOW_TYPE without its
    // prefix): "DIALOG" for a message box, "UTILITY" for a tool window, ...
    std::string type;
    int x = 0, y = 0, width = 0, height = 0;
};

// Direct X access for what xdotool cannot do reliably without a window manager.
class XClient {
public:
    explicit XClient(const QString& display);
    ~XClient();
    bool Ok() const { return display_ != nullptr; }
    // Top-level windows whose _NET_WM_PID is pid: mapped ones, or all of them.
    std::vector<XWindow> VisibleWindowsOf(std::int64_t pid) { return WindowsOf(pid, true); }
    std::vector<XWindow> WindowsOf(std::int64_t pid, bool visibleOnly);
    // Pixels darker than mid-grey inside a rectangle of a window (window coordinates).
    int DarkPixels(unsigned long window, int x, int y, int width, int height);
    // Gives the window the keyboard focus (there is no window manager to do it).
    void Focus(unsigned long window);
    std::optional<XWindow> WaitForWindow(std::int64_t pid, const std::regex& name, Seconds timeout,
                                         const std::vector<unsigned long>& except = {});
    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    void RequestClose(unsigned long window);

private:
    void* display_ = nullptr;
};

// A private session bus with the accessibility bus on it, so that a client
// started with DBUS_SESSION_BUS_ADDRESS = Address() and
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 shows its windows on AT-SPI, where a
// test finds their buttons by name. Both daemons are stopped by their PIDs.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const QString& display);
    ~AccessibilityBus();
    // Empty when the bus could not be started.
    const QString& Address() const { return address_; }
    // What is missing for one (empty when nothing is).
    static std::string Missing();

private:
    QProcess bus_;
    QProcess launcher_;
    QString address_;
};

// Runs a program to its end (or kills it after the timeout) with extra
// environment (an empty value removes the variable); returns its exit code (-1
// when it did not finish) and its output.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult RunProgram(const QString& program, const QStringList& args,
                         const std::vector<std::pair<QString, QString>>& environment, Seconds timeout);

// Runs xdotool with the given arguments against a display; true when it succeeded.
bool XDoTool(const QString& display, const QStringList& args);

// Text output of a child, read line by line with timeouts.
class LineReader {
public:
    explicit LineReader(QProcess& process) : process_(process) {}
    // Waits until a line matching re arrives after the last match; returns it.
    std::optional<std::string> WaitFor(const std::regex& re, Seconds timeout);
    // The last line so far that matches, wherever the cursor is.
    std::optional<std::string> Last(const std::regex& re) const {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (std::regex_search(*it, re))
                return *it;
        return std::nullopt;
    }
    // Every line read so far.
    const std::vector<std::string>& Lines() const { return lines_; }
    // Reads whatever is there without waiting.
    void Pump();
    std::size_t Cursor() const { return cursor_; }
    void SetCursor(std::size_t c) { cursor_ = c; }

private:
    QProcess& process_;
    std::vector<std::string> lines_;
    std::string partial_;
    std::size_t cursor_ = 0;
};

// vornts-server, driven through its standard input.
class PeerProcess {
public:
    PeerProcess(const std::filesystem::path& program, const std::filesystem::path& workDir);
    ~PeerProcess();
    bool Ok() const { return port_ != 0; }
    int Port() const { return port_; }
    const std::filesystem::path& RepliesDir() const { return replies_; }
    // Sends one command line; true when the peer answered "ok" within the timeout.
    bool Command(const std::string& line, Seconds timeout = Seconds(30));
    std::optional<std::string> WaitFor(const std::regex& re, Seconds timeout) {
        return out_.WaitFor(re, timeout);
    }
    std::string Transcript() const;
    LineReader& Output() { return out_; }

private:
    QProcess process_;
    LineReader out_{process_};
    std::filesystem::path replies_;
    int port_ = 0;
};

// The virtual signature pad device (vornts-virtual-pad) on the test's X server,
// listening on `socket` with its settings file in the work folder. The
// plug-in finds it through VORN_VIRTUAL_PAD_SOCKET, which this sets in the
// test's own environment for the children started after it.
class PadDeviceProcess {
public:
    PadDeviceProcess(const std::filesystem::path& program, const QString& display,
                     const std::filesystem::path& workDir);
    ~PadDeviceProcess(); // SIGTERM to its PID
    // Started and answering ("ready" on its output).
    bool Start();
    bool Ok() const { return ok_; }
    std::int64_t Pid() const { return process_.processId(); }
    // SIGKILL to its PID: the device vanishes without a word, as a pulled cable.
    void Kill();
    std::string Transcript() const;

private:
    std::filesystem::path program_, workDir_;
    QString display_;
    QProcess process_;
    LineReader out_{process_};
    bool ok_ = false;
};

// The FreeRDP client (ClientProgram()) with the plug-in, on the test's X
// server, with a HOME of its own. `environment` is added to the client's.
class RdpClientProcess {
public:
    RdpClientProcess(const QString& display, int port, const std::filesystem::path& home,
                     const QStringList& extraArgs = {},
                     const std::vector<std::pair<QString, QString>>& environment = {});
    ~RdpClientProcess();
    std::int64_t Pid() const { return process_.processId(); }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    // Closes the session window as a user would and waits for the exit; returns
    // the exit code (-1 for a crash), or nullopt when it did not exit (then it
    // is killed).
    std::optional<int> CloseWindow(XClient& x, Seconds timeout = Seconds(20));
    // Waits for an exit that something else caused.
    std::optional<int> WaitExit(Seconds timeout);
    std::string Log() const;
    // The first line of its output that tells of a heap corruption or a fatal
    // signal (empty when none does): an abort in an exit handler must fail a
    // test even where the exit status alone would not show it.
    std::string CrashReport() const;

private:
    QProcess process_;
    std::filesystem::path log_;
    bool stopped_ = false;
};

} // namespace Vorn::Testing::E2e
