#include "SessionHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <QRandomGenerator>

#include <fstream>
#include <thread>

// Xlib last: its macros (None, Status, Bool) clash with everything else.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Vorn::Testing::E2e {

namespace {

// Qt's wait calls take an int of milliseconds, so Seconds(5) becomes 5000.
int Ms(Seconds s) {
    return static_cast<int>(s.count() * 1000);
}

// Children must not inherit the test's offscreen Qt platform: the plug-in inside
// xfreerdp has to put its windows on the X server.
QProcessEnvironment ChildEnvironment() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// Asks first and forces only after the grace period, so a child gets the chance to clean up. With
// a grace of 3 seconds the call can block for about 8: 3 for the request and 5 more for the kill.
// A child that has already ended costs nothing.
void Stop(QProcess& p, Seconds grace) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate(); // SIGTERM to this child's PID only
    if (!p.waitForFinished(Ms(grace))) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

QString ClientProgram() {
    const QString client = qEnvironmentVariable("VORN_E2E_CLIENT");
    return client.isEmpty() ? QStringLiteral("xfreerdp") : client;
}

bool IsFreeRdp3(const QString& client) {
    return client.endsWith('3');
}

bool InCi() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

std::string PrivateAddinsProblem() {
    QProcess p;
    p.setProcessEnvironment(ChildEnvironment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", {VORN_PRIVATE_ADDINS_SCRIPT, "--link", VORN_PLUGIN_PATH, "--", "true"});
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        Stop(p, Seconds(1));
        return "scripts/private-addins.sh did not finish";
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "no private add-in folder for the client (root needed for a mount namespace): " +
               p.readAll().trimmed().toStdString();
    return {};
}

XServer::XServer() {
    process_.setProcessEnvironment(ChildEnvironment());
    // -displayfd: the server picks a free display and prints its number.
    process_.start("Xvfb",
                   {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!process_.waitForStarted(5000))
        return;
    QElapsedTimer t;
    t.start();
    // The number can arrive in pieces, so output is gathered until the newline. Converting early
    // could turn "9" followed by "9\n" into display :9 instead of :99.
    QByteArray out;
    while (t.elapsed() < 10000 && !out.contains('\n')) {
        process_.waitForReadyRead(500);
        out += process_.readAllStandardOutput();
        if (process_.state() == QProcess::NotRunning)
            break;
    }
    // Empty or non-numeric output, as from a server that died at once, fails the conversion and
    // leaves display_ unset.
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (ok)
        display_ = ":" + QString::number(number);
}

XServer::~XServer() {
    Stop(process_, Seconds(5));
}

WestonProcess::WestonProcess(const QString& xDisplay, const std::filesystem::path& runtimeDir)
    : xDisplay_(xDisplay), runtimeDir_(runtimeDir) {
    namespace fs = std::filesystem;
    fs::create_directories(runtimeDir_);
    fs::permissions(runtimeDir_, fs::perms::owner_all, fs::perm_options::replace);
    socket_ = QStringLiteral("vornts-wl-%1").arg(QCoreApplication::applicationPid());
    log_ = runtimeDir_.parent_path() / "weston.log";
    auto env = ChildEnvironment();
    env.insert("DISPLAY", xDisplay_);
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir_.string()));
    env.remove("WAYLAND_DISPLAY");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QString::fromStdString(log_.string()));
    process_.start("weston", {"--backend=x11-backend.so", "--use-pixman", "--socket=" + socket_, "--width=1280",
                              "--height=1024", "--idle-time=0"});
    if (!process_.waitForStarted(5000))
        return;
    const fs::path socketFile = runtimeDir_ / socket_.toStdString();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && process_.state() == QProcess::Running) {
        std::error_code ec;
        if (fs::exists(socketFile, ec)) {
            ok_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

WestonProcess::~WestonProcess() {
    Stop(process_, Seconds(5));
}

std::vector<std::pair<QString, QString>> WestonProcess::ClientEnvironment() const {
    // DISPLAY empty: RdpClientProcess and RunProgram then leave it out.
    return {{"WAYLAND_DISPLAY", socket_},
            {"XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir_.string())},
            {"XDG_SESSION_TYPE", "wayland"},
            {"DISPLAY", ""}};
}

bool WestonProcess::Screenshot(const std::filesystem::path& file) const {
    return RunProgram("import", {"-display", xDisplay_, "-window", "root", QString::fromStdString(file.string())}, {},
                      Seconds(20))
               .exitCode == 0;
}

std::string WestonProcess::Log() const {
    std::ifstream f(log_);
    std::string all, line;
    while (std::getline(f, line))
        all += "  weston| " + line + "\n";
    return all;
}

namespace {
// Xlib's default handler ends the process on any error; a window that went away
// between listing and looking, or an image off the screen, is no reason to.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}
} // namespace

// The error handler is global to the process, not tied to this connection. With it in place,
// failed requests show up only in the return values of the Xlib calls. If the display can't be
// opened, display_ is null and the other methods return empty results or do nothing.
XClient::XClient(const QString& display) {
    XSetErrorHandler(IgnoreXError);
    display_ = XOpenDisplay(display.toLocal8Bit().constData());
}

XClient::~XClient() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

// Looks only at direct children of the root, which is where top-level windows sit as long as no
// window manager wraps them in frames. Windows are matched by their _NET_WM_PID property, so one
// that doesn't set it is left out.
std::vector<XWindow> XClient::WindowsOf(std::int64_t pid, bool visibleOnly) {
    std::vector<XWindow> result;
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy)
        return result;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Window root = DefaultRootWindow(dpy), rootRet, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(dpy, False);
    if (!XQueryTree(dpy, root, &rootRet, &parent, &children, &count))
        return result;
    for (unsigned int i = 0; i < count; ++i) {
        const Window w = children[i];
        XWindowAttributes attrs;
        // A window destroyed since the tree was read fails the attribute query and is skipped.
        // IsViewable means that the window and its ancestors are mapped, not that nothing covers
        // it.
        if (!XGetWindowAttributes(dpy, w, &attrs) || (visibleOnly && attrs.map_state != IsViewable))
            continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // Stays -1 when the property is missing or has another type. Xlib hands back 32-bit
        // property items as an array of unsigned long, even where that is 64 bits wide, hence the
        // cast below.
        long windowPid = -1;
        if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1)
            windowPid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        if (windowPid != pid)
            continue;
        XWindow info;
        info.id = w;
        // Cleared after the XFree above, so that a query which yields nothing can't lead to the
        // same pointer being freed twice.
        data = nullptr;
        // The length is counted in 32-bit units, so 1024 allows names of up to 4096 bytes. A name
        // stored under a type other than UTF8_STRING gives no items and falls through to
        // XFetchName below.
        if (XGetWindowProperty(dpy, w, nameAtom, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data)
            info.name.assign(reinterpret_cast<char*>(data), items);
        if (data)
            XFree(data);
        if (info.name.empty()) {
            char* name = nullptr;
            if (XFetchName(dpy, w, &name) && name) {
                info.name = name;
                XFree(name);
            }
        }
        const Atom typeAtom = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
        data = nullptr;
        if (XGetWindowProperty(dpy, w, typeAtom, 0, 16, False, XA_ATOM, &type, &format, &items, &after,
                               &data) == Success &&
            data && items > 0) {
            // Only the first of the listed types is kept, without its common prefix:
            // "_NET_WM_WINDOW_TYPE_DIALOG" becomes "DIALOG". The type stays empty for a window
            // that declares none.
            if (char* typeName = XGetAtomName(dpy, reinterpret_cast<Atom*>(data)[0])) {
                info.type = typeName;
                XFree(typeName);
                const std::string prefix = "_NET_WM_WINDOW_TYPE_";
                if (info.type.rfind(prefix, 0) == 0)
                    info.type.erase(0, prefix.size());
            }
        }
        if (data)
            XFree(data);
        // Translating the window's own origin to the root gives screen coordinates of its
        // contents, inside any border.
        Window child;
        XTranslateCoordinates(dpy, w, root, 0, 0, &info.x, &info.y, &child);
        info.width = attrs.width;
        info.height = attrs.height;
        result.push_back(info);
    }
    if (children)
        XFree(children);
    return result;
}

// Polls every 100 ms and looks at least once, even with a timeout of zero. The ids in except let a
// caller wait for a new window whose title matches one already open. The pattern may match
// anywhere in the title unless it is anchored.
std::optional<XWindow> XClient::WaitForWindow(std::int64_t pid, const std::regex& name, Seconds timeout,
                                              const std::vector<unsigned long>& except) {
    QElapsedTimer t;
    t.start();
    do {
        for (const XWindow& w : VisibleWindowsOf(pid)) {
            if (std::find(except.begin(), except.end(), w.id) != except.end())
                continue;
            if (std::regex_search(w.name, name))
                return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (t.elapsed() < Ms(timeout));
    return std::nullopt;
}

// Counts pixels whose plain average of red, green and blue is below 128. For 0x102030 that is (16
// + 32 + 48) / 3 = 32, which is dark; pure red, at 85, counts as dark too. The shifts expect eight
// bits per channel, as on the 24-bit screen XServer asks for. A result of 0 can also mean that the
// image could not be read, for instance when the rectangle reaches outside the window.
int XClient::DarkPixels(unsigned long window, int x, int y, int width, int height) {
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy)
        return 0;
    XImage* image = XGetImage(dpy, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int dark = 0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(image, i, j);
            const int lum = static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
            if (lum < 128)
                ++dark;
        }
    XDestroyImage(image);
    return dark;
}

void XClient::Focus(unsigned long window) {
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy)
        return;
    XRaiseWindow(dpy, window);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    // Waits until the server has handled both requests. xdotool uses a connection of its own, so
    // without this its keys could arrive before the focus has moved.
    XSync(dpy, False);
}

// Sends the message a window manager sends when the user clicks the close button, so the client
// runs its own shutdown; destroying the window from outside would bypass that. It returns without
// waiting for the client to react.
void XClient::RequestClose(unsigned long window) {
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy)
        return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XFlush(dpy);
}

// True only if xdotool ran to a normal exit with code 0 within 15 seconds. A program that can't be
// started fails the wait and gives false as well.
bool XDoTool(const QString& display, const QStringList& args) {
    QProcess p;
    auto env = ChildEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    if (!p.waitForFinished(15000)) {
        Stop(p, Seconds(1));
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A read can end in the middle of a line, so the rest is kept for the next call: "ok\nfai" yields
// the line "ok" and leaves "fai" waiting. Newlines are dropped.
void LineReader::Pump() {
    partial_ += process_.readAllStandardOutput().toStdString();
    std::size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
}

// Each line is tested by one wait only: lines passed over on the way to a match are not seen by
// later waits, which therefore have to follow the order of the output. The cursor ends up just
// after the match.
std::optional<std::string> LineReader::WaitFor(const std::regex& re, Seconds timeout) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        Pump();
        for (; cursor_ < lines_.size(); ++cursor_) {
            if (std::regex_search(lines_[cursor_], re))
                return lines_[cursor_++];
        }
        const qint64 left = Ms(timeout) - t.elapsed();
        if (left <= 0 || process_.state() == QProcess::NotRunning) {
            // One last read, since the child may have printed its final lines between the previous
            // Pump and its exit.
            Pump();
            for (; cursor_ < lines_.size(); ++cursor_)
                if (std::regex_search(lines_[cursor_], re))
                    return lines_[cursor_++];
            return std::nullopt;
        }
        process_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 200)));
    }
}

PeerProcess::PeerProcess(const std::filesystem::path& program, const std::filesystem::path& workDir) {
    replies_ = workDir / "replies";
    process_.setProcessEnvironment(ChildEnvironment());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QString::fromStdString(program.string()),
                   {"--port", "0", "--state-dir", QString::fromStdString((workDir / "state").string()),
                    "--save-replies", QString::fromStdString(replies_.string()), "--connect-timeout", "30"});
    if (!process_.waitForStarted(5000))
        return;
    static const std::regex listening(R"(^listening 127\.0\.0\.1:(\d+))");
    if (auto line = out_.WaitFor(listening, Seconds(20))) {
        std::smatch m;
        std::regex_search(*line, m, listening);
        port_ = std::stoi(m[1]);
    }
}

// Asks the peer to quit through its own command and closes its input; signals follow only if it is
// still running after 10 seconds.
PeerProcess::~PeerProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            Stop(process_, Seconds(3));
    }
}

// Takes the next line that is exactly "ok" or "failed" as the answer, so commands have to be sent
// one at a time. Lines printed before the answer are passed over and can't be waited for
// afterwards, though the transcript still has them. A timeout counts as failure.
bool PeerProcess::Command(const std::string& line, Seconds timeout) {
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(5000);
    static const std::regex result(R"(^(ok|failed)$)");
    auto answer = out_.WaitFor(result, timeout);
    return answer && *answer == "ok";
}

// Holds only the lines already read by a wait, since this doesn't fetch new output.
std::string PeerProcess::Transcript() const {
    std::string all;
    for (const auto& l : out_.Lines())
        all += "  peer| " + l + "\n";
    return all;
}

AccessibilityBus::AccessibilityBus(const QString& display) {
    auto env = ChildEnvironment();
    env.insert("DISPLAY", display);
    bus_.setProcessEnvironment(env);
    // With --nofork the daemon stays a direct child that Stop can reach, and its address comes out
    // on standard output.
    bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!bus_.waitForStarted(5000))
        return;
    QElapsedTimer t;
    t.start();
    QByteArray out;
    while (t.elapsed() < 10000 && !out.contains('\n') && bus_.state() != QProcess::NotRunning) {
        bus_.waitForReadyRead(500);
        out += bus_.readAllStandardOutput();
    }
    const QString address = QString::fromUtf8(out).trimmed();
    if (address.isEmpty())
        return;
    // The launcher finds the private bus through this variable, so it can start only after the
    // address has been read. address_ is set last, once both programs have started.
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    launcher_.setProcessEnvironment(env);
    launcher_.setProcessChannelMode(QProcess::MergedChannels);
    launcher_.setStandardOutputFile(QProcess::nullDevice());
    launcher_.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    if (launcher_.waitForStarted(5000))
        address_ = address;
}

// The launcher goes first because it is a client of the bus.
AccessibilityBus::~AccessibilityBus() {
    Stop(launcher_, Seconds(3));
    Stop(bus_, Seconds(3));
}

std::string AccessibilityBus::Missing() {
    // A shell that can't be started or crashes gives a negative result, which is reported as
    // missing too.
    if (QProcess::execute(
            "sh", {"-c", "command -v dbus-daemon >/dev/null && test -x /usr/libexec/at-spi-bus-launcher "
                         "&& /usr/bin/python3 -c 'import pyatspi' 2>/dev/null"}) != 0)
        return "dbus-daemon, at-spi2-core or python3-pyatspi missing (scripts/install-deps.sh installs them)";
    return {};
}

ProgramResult RunProgram(const QString& program, const QStringList& args,
                         const std::vector<std::pair<QString, QString>>& environment, Seconds timeout) {
    QProcess p;
    auto env = ChildEnvironment();
    for (const auto& [name, value] : environment) {
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ProgramResult result;
    if (!p.waitForStarted(5000))
        return result;
    const bool finished = p.waitForFinished(Ms(timeout));
    result.output = p.readAll().toStdString();
    if (!finished) {
        Stop(p, Seconds(2));
        return result;
    }
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return result;
}

PadDeviceProcess::PadDeviceProcess(const std::filesystem::path& program, const QString& display,
                                   const std::filesystem::path& workDir)
    : program_(program), workDir_(workDir), display_(display) {
    std::filesystem::create_directories(workDir);
    // Set in the test process itself, so that the pad and children started later, which copy this
    // environment, agree on the socket. It therefore has to happen before the RDP client is
    // started.
    qputenv("VORN_VIRTUAL_PAD_SOCKET", QByteArray::fromStdString((workDir / "pad.sock").string()));
    Start();
}

// Can be called again after Kill and uses the same socket and settings file. While the pad is
// running it only repeats the last result. The reader's cursor is already past the ready line of
// an earlier run, so that line can't pass for the new one.
bool PadDeviceProcess::Start() {
    if (process_.state() != QProcess::NotRunning)
        return ok_;
    auto env = ChildEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("VORN_VIRTUAL_PAD_CONFIG", QString::fromStdString((workDir_ / "pad.ini").string()));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QString::fromStdString(program_.string()), {});
    ok_ = process_.waitForStarted(5000) && out_.WaitFor(std::regex(" ready on "), Seconds(20)).has_value();
    return ok_;
}

void PadDeviceProcess::Kill() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill(); // SIGKILL to this child's PID only
    process_.waitForFinished(5000);
    // Collects what the pad printed before it was killed, so the transcript includes it.
    out_.Pump();
    ok_ = false;
}

PadDeviceProcess::~PadDeviceProcess() {
    Stop(process_, Seconds(5));
}

std::string PadDeviceProcess::Transcript() const {
    std::string all;
    for (const auto& l : out_.Lines())
        all += "  pad| " + l + "\n";
    return all;
}

RdpClientProcess::RdpClientProcess(const QString& display, int port, const std::filesystem::path& home,
                                   const QStringList& extraArgs,
                                   const std::vector<std::pair<QString, QString>>& environment) {
    std::filesystem::create_directories(home);
    log_ = home / "xfreerdp.log";
    auto env = ChildEnvironment();
    env.insert("DISPLAY", display);
    env.insert("HOME", QString::fromStdString(home.string()));
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_STATE_HOME");
    for (const auto& [name, value] : environment) {
        if (value.isEmpty())
            env.remove(name); // a Wayland client gets no X display
        else
            env.insert(name, value);
    }
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(QString::fromStdString(home.string()));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QString::fromStdString(log_.string()));
    const QString client = ClientProgram();
    QStringList args{"/v:127.0.0.1:" + QString::number(port), "/cert:ignore", "/size:1024x768"};
    if (IsFreeRdp3(client)) {
        // The loopback peer checks no password, but FreeRDP 3 will not connect
        // without one; a throwaway one per session.
        args << "/sec:tls" << "/u:vornts"
             << "/p:" + QString::number(QRandomGenerator::system()->generate64(), 36);
    }
    // A test that passes options names the channel itself (/vc:vornts,key:value).
    if (!extraArgs.filter(QRegularExpression(QStringLiteral("^/vc:vornts(,|$)"))).isEmpty())
        args += extraArgs;
    else
        args << "/vc:vornts" << extraArgs;
    // The script execs the client in the end, so the PID is the client's.
    process_.start("bash", QStringList{VORN_PRIVATE_ADDINS_SCRIPT, "--link", VORN_PLUGIN_PATH, "--", client} + args);
    process_.waitForStarted(5000);
}

RdpClientProcess::~RdpClientProcess() {
    // Only reached with the client still running when a test failed before it
    // could close the window; a kill then is the lesser evil to a hang.
    Stop(process_, Seconds(3));
}

// Gives the exit code, -1 for a crash, or nothing if the client is still running at the timeout.
// If no main window turns up within 5 seconds no close request is sent, but the exit is still
// awaited.
std::optional<int> RdpClientProcess::CloseWindow(XClient& x, Seconds timeout) {
    if (!Running())
        return WaitExit(Seconds(0)); // a crash before the close is a crash all the same
    static const std::regex main("^FreeRDP");
    if (auto w = x.WaitForWindow(Pid(), main, Seconds(5)))
        x.RequestClose(w->id);
    return WaitExit(timeout);
}

std::optional<int> RdpClientProcess::WaitExit(Seconds timeout) {
    // The state is checked first because waitForFinished also returns false for a process that has
    // already ended, which would look like a timeout.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(Ms(timeout)))
        return std::nullopt;
    // A crash (say, at unload) is no exit code of xfreerdp's.
    return process_.exitStatus() == QProcess::CrashExit ? -1 : process_.exitCode();
}

// Returns the first matching log line, or an empty string if there is none or the log can't be
// opened.
std::string RdpClientProcess::CrashReport() const {
    // glibc's heap checks ("corrupted double-linked list", "double free or
    // corruption", "free(): invalid pointer", "malloc(): ..."), and FreeRDP's
    // own line for a fatal signal, which it prints before it dies of it.
    static const std::regex crash(R"(corrupted|double free|free\(\): |malloc\(\): |Caught signal)");
    std::ifstream f(log_);
    std::string line;
    while (std::getline(f, line))
        if (std::regex_search(line, crash))
            return line;
    return {};
}

std::string RdpClientProcess::Log() const {
    std::ifstream f(log_);
    std::string all, line;
    while (std::getline(f, line))
        all += "  xfreerdp| " + line + "\n";
    return all;
}

} // namespace Vorn::Testing::E2e
