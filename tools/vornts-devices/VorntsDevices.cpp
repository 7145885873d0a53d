// vornts-devices: checks scanners and cameras without an RDP session, through
// the same components the capture control uses.
//
//   vornts-devices list [--synthetic]
//   vornts-devices scan DEVICE-ID [--feeder|--flatbed] [--intent N] [--brightness N] [--contrast N]
//                       [--set OPTION=VALUE]... [--out PREFIX]
//   vornts-devices snap MONIKER [--size WxH] [--out FILE] [--synthetic]
//
// "scan" transfers one page, or with the feeder chosen every page the feeder
// holds, connecting anew for every page as the capture control does, and
// writes PREFIX-001.jpg, PREFIX-002.jpg, ... "snap" saves one camera frame.
// --synthetic adds the synthetic test camera to the list (its moniker is
// printed by "list --synthetic"; "snap synthetic --synthetic" uses it).

#include "platform/camera/SyntheticCamera.h"
#include "platform/camera/VideoCaptureDevice.h"
#include "platform/host/WindowThread.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sane/sane.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace Vorn::Platform;
using Vorn::Platform::Host::WindowThread;

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFailed = 2;

struct Args {
    std::string command, target, out;
    std::vector<std::string> sets;
    std::map<std::string, int> numbers; // intent, brightness, contrast
    std::optional<QSize> size;
    bool synthetic = false, feeder = false, flatbed = false;
    std::string error; // what was wrong with the arguments
};

// A whole number as C writes it (0x20002 for intent flags), all of the text.
std::optional<int> WholeNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

std::optional<QSize> FrameSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const auto w = WholeNumber(text.substr(0, x)), h = WholeNumber(text.substr(x + 1));
    if (!w || !h || *w <= 0 || *h <= 0)
        return std::nullopt;
    return QSize(*w, *h);
}

int Usage(const std::string& error = {}) {
    if (!error.empty())
        std::cerr << "vornts-devices: " << error << "\n";
    std::cerr << "usage: vornts-devices list [--synthetic]\n"
                 "       vornts-devices scan DEVICE-ID [--feeder|--flatbed] [--intent N] [--brightness N]\n"
                 "                           [--contrast N] [--set OPTION=VALUE]... [--out PREFIX]\n"
                 "       vornts-devices snap MONIKER [--size WxH] [--out FILE] [--synthetic]\n";
    return kExitUsage;
}

bool Parse(int argc, char** argv, Args& a) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (s == "--synthetic")
            a.synthetic = true;
        else if (s == "--feeder")
            a.feeder = true;
        else if (s == "--flatbed")
            a.flatbed = true;
        else if (s == "--out") {
            if (!value(a.out))
                return false;
        } else if (s == "--set") {
            std::string v;
            if (!value(v) || v.find('=') == std::string::npos)
                return false;
            a.sets.push_back(v);
        } else if (s == "--intent" || s == "--brightness" || s == "--contrast") {
            std::string v;
            const auto n = value(v) ? WholeNumber(v) : std::nullopt;
            if (!n) {
                a.error = s + " wants a whole number";
                return false;
            }
            a.numbers[s.substr(2)] = *n;
        } else if (s == "--size") {
            std::string v;
            a.size = value(v) ? FrameSize(v) : std::nullopt;
            if (!a.size) {
                a.error = "--size wants WIDTHxHEIGHT, e.g. 640x480";
                return false;
            }
        } else if (s.rfind("--", 0) == 0)
            return false;
        else
            rest.push_back(s);
    }
    if (rest.empty())
        return false;
    a.command = rest[0];
    if (rest.size() > 1)
        a.target = rest[1];
    if (a.command == "snap" && a.target == "synthetic" && !a.synthetic) {
        a.error = "the synthetic camera is there only with --synthetic";
        return false;
    }
    return rest.size() <= 2 && !(a.feeder && a.flatbed);
}

void ListScanners() {
    Scanner::DeviceManager manager;
    std::cout << "Scanners: " << manager.Count() << "\n";
    for (Scanner::DeviceInfo& info : manager) {
        if (info.Type() != Scanner::ScannerDeviceType)
            continue;
        std::cout << "  DeviceID: " << info.DeviceID().toStdString() << "\n";
        for (Scanner::Property& p : info.Properties())
            std::cout << "    " << p.Name().toStdString() << ": " << p.Value().toString().toStdString()
                      << "\n";
        try {
            auto device = info.Connect();
            for (Scanner::Property& p : device->Properties())
                std::cout << "    [" << p.PropertyID() << "] " << p.Name().toStdString() << ": "
                          << p.Value().toInt() << "\n";
            std::cout << "    Item 1 properties:\n";
            for (Scanner::Property& p : device->Items(1).Properties()) {
                QString value;
                try {
                    value = p.Value().toString();
                } catch (const std::exception&) {
                    continue; // inactive in the current mode
                }
                std::cout << "      " << p.Name().toStdString() << " = " << value.toStdString();
                const QStringList values = p.SubTypeValues();
                if (!values.isEmpty())
                    std::cout << "  [" << values.join(" | ").toStdString() << "]";
                else if (p.SubTypeMin() != p.SubTypeMax())
                    std::cout << "  [" << p.SubTypeMin() << " .. " << p.SubTypeMax() << " step "
                              << p.SubTypeStep() << "]";
                std::cout << (p.IsReadOnly() ? "  (read-only)" : "") << "\n";
            }
        } catch (const std::exception& e) {
            std::cout << "    cannot connect: " << e.what() << "\n";
        }
    }
}

void ListCameras() {
    const std::vector<Camera::FilterInfo> cameras = Camera::VideoInputDevices();
    std::cout << "Cameras: " << cameras.size() << "\n";
    for (const Camera::FilterInfo& f : cameras) {
        std::cout << "  Name: " << f.Name.toStdString() << "\n  Moniker: " << f.MonikerString << "\n";
        try {
            auto device = Camera::OpenVideoCaptureDevice(f.MonikerString);
            for (const Camera::VideoCapabilities& c : device->VideoCapabilities())
                std::cout << "    " << c.FrameSize.width() << " x " << c.FrameSize.height() << " at "
                          << c.AverageFrameRate << " fps (max " << c.MaximumFrameRate << ")\n";
            for (const Camera::CameraControl& c : device->Controls())
                std::cout << "    setting " << c.name.toStdString() << " = " << c.value << "  [" << c.minimum
                          << " .. " << c.maximum << "]\n";
        } catch (const std::exception& e) {
            std::cout << "    cannot open: " << e.what() << "\n";
        }
    }
}

void SetItemProperty(Scanner::Item& item, const QString& name, const QVariant& value) {
    if (Scanner::Property* p = item.Properties().Find(name))
        p->SetValue(value);
    else
        throw Scanner::ScannerError("The scanner has no property '" + name.toStdString() + "'");
}

QString PageFileName(const QString& prefix, int page) {
    return QStringLiteral("%1-%2.jpg").arg(prefix).arg(page, 3, 10, QLatin1Char('0'));
}

// Checked before the first page: a page pulled through the scanner with
// nowhere to go is gone (a feeder sheet does not come back), and the pages of
// an earlier run under the same name are not written over. Empty when fine.
std::string CannotWritePages(const QString& prefix) {
    const QFileInfo first(PageFileName(prefix, 1));
    const QFileInfo folder(first.absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        return "Cannot write into the folder " + QDir::toNativeSeparators(folder.filePath()).toStdString() +
               (folder.exists() ? "" : " (it does not exist)");
    if (first.exists())
        return first.filePath().toStdString() + " already exists: choose another --out prefix";
    return {};
}

void WritePage(const QString& name, const QByteArray& bytes) {
    QFile out(name);
    // NewOnly: never over a file that appeared since the check.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("Cannot write " + name.toStdString() + ": " +
                                 out.errorString().toStdString());
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        const std::string why = out.errorString().toStdString();
        out.remove();
        throw std::runtime_error("Cannot write " + name.toStdString() + ": " + why);
    }
}

int Scan(const Args& a) {
    const QString id = QString::fromStdString(a.target);
    const QString prefix = QString::fromStdString(a.out.empty() ? std::string("page") : a.out);
    if (const std::string why = CannotWritePages(prefix); !why.empty()) {
        std::cerr << "Error: " << why << "; no page was scanned\n";
        return kExitFailed;
    }
    int pages = 0;
    bool morePages = true, first = true;
    while (morePages) {
        // Found and connected anew for every page, as the capture control does.
        Scanner::DeviceManager manager;
        std::unique_ptr<Scanner::Device> device;
        for (Scanner::DeviceInfo& info : manager)
            if (info.Type() == Scanner::ScannerDeviceType && info.DeviceID() == id)
                device = info.Connect();
        if (!device) {
            std::cerr << "No scanner with the id '" << a.target << "'\n";
            return kExitFailed;
        }
        Scanner::Item& item = device->Items(1);
        if (first) {
            if (a.feeder || a.flatbed)
                device->Properties()
                    .FindById(Scanner::WIA_DPS_DOCUMENT_HANDLING_SELECT)
                    ->SetValue(a.feeder ? Scanner::FEEDER : Scanner::FLATBED);
            for (const std::string& s : a.sets) {
                const auto eq = s.find('=');
                SetItemProperty(item, QString::fromStdString(s.substr(0, eq)),
                                QString::fromStdString(s.substr(eq + 1)));
            }
            first = false;
        }
        for (const auto& [key, name] : std::map<std::string, QString>{
                 {"brightness", "Brightness"}, {"contrast", "Contrast"}, {"intent", "Current Intent"}}) {
            if (auto it = a.numbers.find(key); it != a.numbers.end())
                SetItemProperty(item, name, it->second);
        }
        try {
            auto file = Scanner::CommonDialog().ShowTransfer(item, Scanner::wiaFormatJPEG, false);
            if (!file) {
                std::cout << "Cancelled after " << pages << " page(s)\n";
                return kExitFailed;
            }
            const QString name = PageFileName(prefix, pages + 1);
            WritePage(name, file->FileData().BinaryData());
            ++pages;
            std::cout << name.toStdString() << ": " << file->Width() << " x " << file->Height() << "\n";
        } catch (const Scanner::ScannerError& e) {
            // The feeder running dry ends a batch; anything else is a failure.
            if (e.Status() == SANE_STATUS_NO_DOCS && pages > 0) {
                std::cout << "Feeder empty after " << pages << " page(s)\n";
                return 0;
            }
            std::cerr << "Error: " << e.what() << "\n";
            return kExitFailed;
        }
        Scanner::Property* select = device->Properties().FindById(Scanner::WIA_DPS_DOCUMENT_HANDLING_SELECT);
        Scanner::Property* status = device->Properties().FindById(Scanner::WIA_DPS_DOCUMENT_HANDLING_STATUS);
        morePages = select && status && (select->Value().toInt() & Scanner::FEEDER) &&
                    (status->Value().toInt() & Scanner::FEED_READY);
    }
    std::cout << pages << " page(s) scanned\n";
    return 0;
}

int Snap(const Args& a, const std::string& syntheticMoniker) {
    const std::string moniker = a.target == "synthetic" ? syntheticMoniker : a.target;
    auto device = Camera::OpenVideoCaptureDevice(moniker);
    if (a.size) {
        bool found = false;
        for (const Camera::VideoCapabilities& c : device->VideoCapabilities())
            if (!found && c.FrameSize == *a.size) {
                device->SetVideoResolution(c);
                found = true;
            }
        if (!found)
            throw std::invalid_argument("The camera does not offer " + std::to_string(a.size->width()) + "x" +
                                        std::to_string(a.size->height()));
    }
    std::mutex m;
    std::condition_variable cv;
    QImage frame;
    device->AddNewFrameHandler([&](Camera::VideoCaptureDevice&, const QImage& f) {
        std::lock_guard lock(m);
        if (frame.isNull())
            frame = f.copy();
        cv.notify_all();
    });
    device->Start();
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return !frame.isNull() || !device->IsRunning(); });
    }
    device->Stop();
    if (frame.isNull()) {
        std::cerr << "No frame from the camera"
                  << (device->LastError().empty() ? "" : ": " + device->LastError()) << "\n";
        return kExitFailed;
    }
    const QString out = QString::fromStdString(a.out.empty() ? std::string("frame.png") : a.out);
    if (!frame.save(out))
        throw std::runtime_error("Cannot write " + out.toStdString());
    std::cout << out.toStdString() << ": " << frame.width() << " x " << frame.height() << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Args args;
    if (!Parse(argc, argv, args))
        return Usage(args.error);
    // The transfer dialog needs a screen; without one it still runs off-screen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    Camera::SyntheticCameraRegistration synthetic;
    if (args.synthetic)
        synthetic = Camera::RegisterSyntheticCamera({});

    int rc = 0;
    try {
        if (args.command == "list" && args.target.empty()) {
            WindowThread::Instance().Invoke([] { ListScanners(); });
            ListCameras();
        } else if (args.command == "scan" && !args.target.empty()) {
            rc = WindowThread::Instance().Call([&] { return Scan(args); });
        } else if (args.command == "snap" && !args.target.empty()) {
            rc = Snap(args, synthetic.Moniker());
        } else {
            rc = Usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        rc = kExitFailed;
    }
    Scanner::SaneSession::Instance().Exit();
    WindowThread::Instance().Shutdown();
    return rc;
}
