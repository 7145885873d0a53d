// Run: build/bench/capture/bench_capture_camerapreview
// (VORN_BENCH_SECONDS=n sets how long the live preview is measured; default 10.)
//
// The live preview of a 1920 x 1080 camera at 30 frames per second into the
// real capture control, in a shown window on the offscreen platform:
// - whether every frame the camera delivers is displayed (painted);
// - the window thread's share per frame: its CPU time over the run divided by
//   the frames it displayed (target: under 8 ms, so one core keeps up);
// - the latency from the camera's frame delivery to the paint that shows it;
// - the capture thread's share: the listener's one copy of the frame.

#include "CaptureBench.h"

#include "capture/ScannerControl.h"
#include "imaging/PictureEdit.h"
#include "platform/camera/SyntheticCamera.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "store/DataLayer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

using namespace Vorn;
using Core::RDPClient::Controls::ScannerControl;
using Core::RDPClient::Enums::CameraModeEnum;
using Platform::Host::WindowThread;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the calls queued to the control and run on the window thread: in a
// steady preview, one per frame handed to the display.
struct CallCounter : QObject {
    std::atomic<bool> counting{false};
    int calls = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (counting && e->type() == QEvent::MetaCall)
            ++calls;
        return false;
    }
};

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Identifies a frame by its first row: the synthetic camera's moving stripe
// and tint make it differ from frame to frame.
std::uint64_t Signature(const QImage& frame) {
    if (frame.isNull())
        return 0;
    const uchar* row = frame.constScanLine(0);
    std::uint64_t h = 1469598103934665603ull;
    for (qsizetype i = 0; i < frame.bytesPerLine(); ++i)
        h = (h ^ row[i]) * 1099511628211ull;
    return h;
}

bool PumpUntil(const std::function<bool()>& done) {
    return Bench::PumpUntil(done, {20000, 10, 1000});
}

struct Environment {
    QTemporaryDir dir;
    Environment() {
        WindowThread::Instance().EnsureStarted();
        Platform::Host::SetNotifications(std::make_shared<Platform::Host::RecordingNotifications>());
        WindowThread::Instance().Invoke(
            [&] { Core::RDPClient::XPO::InitializeDataLayer((dir.path() + "/bench.db").toStdString()); });
    }
};

Environment& Env() {
    static Environment env;
    return env;
}

void BM_Preview1080p30(benchmark::State& state) {
    Env();
    const char* secondsText = std::getenv("VORN_BENCH_SECONDS");
    const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 10;

    Platform::Camera::SyntheticCameraConfig config;
    config.name = QStringLiteral("Bench Camera 1080p");
    config.capabilities = {{QSize(1920, 1080), 30, 30}};
    auto registration = Platform::Camera::RegisterSyntheticCamera(config);

    for (auto _ : state) {
        QDialog* window = nullptr;
        ScannerControl* control = nullptr;
        std::mutex mutex;
        std::map<std::uint64_t, Clock::time_point> delivered; // by signature
        std::vector<double> latencies;
        std::uint64_t deliveredCount = 0, displayedCount = 0;
        bool measuring = false;
        std::uint64_t lastPainted = 0;
        CallCounter displays;
        displays.moveToThread(WindowThread::Instance().Context()->thread()); // filters must live there

        WindowThread::Instance().Invoke([&] {
            control = Bench::NewCaptureWindow(window);
            window->show();
            PumpUntil([&] { return control->DevicesListed(); });
            int index = -1;
            for (std::size_t i = 0; i < control->Devices().size(); ++i)
                if (control->Devices()[i]->DeviceID == QString::fromStdString(registration.Moniker()))
                    index = static_cast<int>(i);
            control->SelectDevice(index);
            PumpUntil([&] { return control->CameraMode() == CameraModeEnum::Monitoring; });
            // Past the first frame's delayed enabling: the steady preview.
            auto* save = control->findChild<QPushButton*>(QStringLiteral("saveButton"));
            PumpUntil([&] { return save == nullptr || save->isEnabled(); });

            QObject::connect(control->PictureView(), &Core::RDPClient::Controls::PictureEdit::Painted,
                             control, [&](QPainter*) {
                                 const auto now = Clock::now();
                                 const std::uint64_t sig = Signature(control->PictureView()->Image());
                                 if (sig == lastPainted)
                                     return;
                                 lastPainted = sig;
                                 std::lock_guard lock(mutex);
                                 if (!measuring)
                                     return;
                                 auto it = delivered.find(sig);
                                 if (it == delivered.end())
                                     return;
                                 ++displayedCount;
                                 latencies.push_back(
                                     std::chrono::duration<double, std::milli>(now - it->second).count());
                                 delivered.erase(it);
                             });
        });
        if (control->CurrentCamera() == nullptr) {
            state.SkipWithError("the camera did not start");
            break;
        }
        // Registered after the control's listener: called right after it, on
        // the capture thread, for the same frame.
        control->CurrentCamera()->AddNewFrameHandler(
            [&](Platform::Camera::VideoCaptureDevice&, const QImage& frame) {
                const std::uint64_t sig = Signature(frame);
                const auto now = Clock::now();
                std::lock_guard lock(mutex);
                if (!measuring)
                    return;
                ++deliveredCount;
                delivered[sig] = now;
            });

        double cpuStart = 0;
        WindowThread::Instance().Invoke([&] {
            control->installEventFilter(&displays);
            displays.counting = true;
            cpuStart = ThreadCpuMs();
            std::lock_guard lock(mutex);
            measuring = true;
        });
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double cpuEnd = 0;
        WindowThread::Instance().Invoke([&] {
            {
                std::lock_guard lock(mutex);
                measuring = false;
            }
            cpuEnd = ThreadCpuMs();
            displays.counting = false;
            control->removeEventFilter(&displays);
        });
        const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count();
        state.SetIterationTime(wallMs / 1000.0);

        int zoom = 0, viewWidth = 0, viewHeight = 0;
        WindowThread::Instance().Invoke([&] {
            zoom = control->PictureView()->ZoomPercent();
            viewWidth = control->PictureView()->viewport()->width();
            viewHeight = control->PictureView()->viewport()->height();
            delete window;
            QCoreApplication::sendPostedEvents();
        });

        std::sort(latencies.begin(), latencies.end());
        auto pct = [&](double p) {
            return latencies.empty()
                       ? 0.0
                       : latencies[std::min(latencies.size() - 1, std::size_t(p * latencies.size()))];
        };
        const double displayed = double(std::max<std::uint64_t>(displayedCount, 1));
        state.counters["frames_delivered"] = double(deliveredCount);
        state.counters["frames_displayed"] = double(displayedCount);
        state.counters["displays_run"] = double(displays.calls);
        state.counters["displayed_pct"] = deliveredCount ? 100.0 * displayedCount / deliveredCount : 0;
        state.counters["window_cpu_ms_per_frame"] = (cpuEnd - cpuStart) / displayed;
        state.counters["window_cpu_pct_of_core"] = 100.0 * (cpuEnd - cpuStart) / wallMs;
        state.counters["latency_p50_ms"] = pct(0.50);
        state.counters["latency_p95_ms"] = pct(0.95);
        state.counters["view_zoom_pct"] = zoom;
        state.counters["view_w"] = viewWidth;
        state.counters["view_h"] = viewHeight;
        state.counters["latency_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    }
}
BENCHMARK(BM_Preview1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The capture thread's share: the listener's one copy of a 1080p frame.
void BM_ListenerCopy1080p(benchmark::State& state) {
    QImage frame(1920, 1080, QImage::Format_RGB888);
    frame.fill(Qt::darkCyan);
    for (auto _ : state) {
        QImage copy = frame.copy();
        benchmark::DoNotOptimize(copy.constBits());
    }
}
BENCHMARK(BM_ListenerCopy1080p)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WindowThread::Instance().Invoke([] { Core::RDPClient::XPO::CloseDataLayer(); });
    WindowThread::Instance().Shutdown();
    return 0;
}
