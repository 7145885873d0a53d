// Run: build/bench/capture/bench_capture_firstpreview
// (VORN_BENCH_SANE_CONFIG_DIR=FOLDER uses that SANE configuration instead of
// the machine's own.)
//
// A camera-only desk with the machine's stock SANE configuration (every
// backend of /etc/sane.d/dll.conf probes for its devices, seconds in all):
// the capture window opens, the camera used last is chosen again, and the
// preview shows its first frame; the scanners join the device list when the
// probe returns. Measured from the window's show:
// - first_preview_ms: the first paint of a camera frame in the view (target:
//   under 300 ms);
// - scanners_joined_ms: the whole list, with SANE's scanners, is in;
// - devices: how many entries the list had then.
// Each iteration starts SANE afresh, so the probe is never served from the
// half-minute cache.

#include "CaptureBench.h"

#include "capture/ScannerControl.h"
#include "imaging/PictureEdit.h"
#include "platform/camera/SyntheticCamera.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "platform/scanner/SaneSession.h"
#include "store/DataLayer.h"
#include "store/SystemSettings.h"
#include "store/UnitOfWork.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>

using namespace Vorn;
using Core::RDPClient::Controls::ScannerControl;
using Platform::Host::WindowThread;
using Clock = std::chrono::steady_clock;

namespace {

// Fine-grained, so that the first paint is not held up by the wait itself.
bool PumpUntil(const std::function<bool()>& done) {
    return Bench::PumpUntil(done, {60000, 5, 200});
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_LastUsedCameraWithStockSane(benchmark::State& state) {
    if (const char* dir = std::getenv("VORN_BENCH_SANE_CONFIG_DIR"))
        setenv("SANE_CONFIG_DIR", dir, 1);
    else
        unsetenv("SANE_CONFIG_DIR"); // the machine's own configuration
    QTemporaryDir folder;
    WindowThread::Instance().EnsureStarted();
    Platform::Host::SetNotifications(std::make_shared<Platform::Host::RecordingNotifications>());
    Platform::Camera::SyntheticCameraConfig config;
    config.name = QStringLiteral("Desk Camera");
    config.capabilities = {{QSize(1280, 720), 30, 30}};
    auto camera = Platform::Camera::RegisterSyntheticCamera(config);
    WindowThread::Instance().Invoke([&] {
        namespace XPO = Core::RDPClient::XPO;
        XPO::InitializeDataLayer((folder.path() + "/bench.db").toStdString());
        XPO::UnitOfWork uow;
        uow.CreateObject<XPO::SystemSettings>()->SetLastUsedDevice(QString::fromStdString(camera.Moniker()));
        uow.CommitChanges();
    });

    double firstPreview = 0, joined = 0;
    int devices = 0;
    for (auto _ : state) {
        Platform::Scanner::SaneSession::Instance().Exit(); // a fresh probe
        bool ok = true;
        WindowThread::Instance().Invoke([&] {
            QDialog* window = nullptr;
            auto* control = Bench::NewCaptureWindow(window);
            std::optional<Clock::time_point> painted;
            QObject::connect(control->PictureView(), &Core::RDPClient::Controls::PictureEdit::Painted, control,
                             [&](QPainter*) {
                                 if (!painted && !control->PictureView()->Image().isNull())
                                     painted = Clock::now();
                             });
            const auto shown = Clock::now();
            window->show();
            ok = PumpUntil([&] { return painted.has_value(); }) &&
                 PumpUntil([&] { return control->DevicesListed(); });
            firstPreview = painted ? std::chrono::duration<double, std::milli>(*painted - shown).count() : -1;
            joined = MsSince(shown);
            devices = static_cast<int>(control->Devices().size());
            delete window;
            QCoreApplication::sendPostedEvents();
        });
        if (!ok) {
            state.SkipWithError("the camera's preview or the device list never came");
            break;
        }
        state.SetIterationTime(firstPreview / 1000.0);
        state.counters["first_preview_ms"] = firstPreview;
        state.counters["scanners_joined_ms"] = joined;
        state.counters["devices"] = devices;
    }
    WindowThread::Instance().Invoke([] { Core::RDPClient::XPO::CloseDataLayer(); });
    Platform::Scanner::SaneSession::Instance().Exit();
}
BENCHMARK(BM_LastUsedCameraWithStockSane)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WindowThread::Instance().Shutdown();
    return 0;
}
