// Run: build/bench/capture-scan/bench_capture_scan
// What a user waits for after each page of a scan: the transfer (the backend's
// read and the JPEG encoding behind the transfer dialog), the decode, the
// frame, the margin cut and the post-processing, for an A4 colour page at
// 300 dpi (2480 x 3507) from SANE's test backend. Each step on its own, then
// the whole page with every step's share.

#include "capture/ScannerPages.h"
#include "imaging/PictureLimits.h"
#include "imaging/PostProcess.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"

#include <benchmark/benchmark.h>

#include "platform/scanner/SaneTestBackend.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace Vorn::Platform;
using namespace Vorn::Core::RDPClient;

namespace {

// SANE's test backend only, with an A4 colour scan area at 300 dpi (nothing in
// /etc is edited).
void SaneConfig() {
    Vorn::Testing::PrepareSaneTestBackend(
        {{"resolution", "300.0"}, {"mode", "Color"}, {"test-picture", "\"Color pattern\""}});
}

constexpr int kDeflate = 10;

// The profile of a document scan: straighten and trim.
Helpers::PostProcessSettings SkewAndTrim() {
    Helpers::PostProcessSettings settings;
    settings.AutoSkew = true;
    settings.AutoTrim = true;
    return settings;
}

// One transfer as the control makes it: a fresh device list and connection,
// then the transfer dialog.
QByteArray Transfer() {
    Scanner::DeviceManager manager;
    for (Scanner::DeviceInfo& info : manager) {
        if (info.DeviceID() != QLatin1String("test:0"))
            continue;
        auto device = info.Connect();
        auto file = Scanner::CommonDialog().ShowTransfer(device->Items(1), Scanner::wiaFormatJPEG);
        if (!file)
            throw std::runtime_error("the transfer was cancelled");
        return file->FileData().BinaryData();
    }
    throw std::runtime_error("no test:0");
}

const QByteArray& PageBytes() {
    static const QByteArray bytes = [] {
        SaneConfig();
        return Transfer();
    }();
    return bytes;
}

void BM_Transfer(benchmark::State& state) {
    SaneConfig();
    for (auto _ : state) {
        const QByteArray bytes = Transfer();
        state.counters["jpeg_MB"] = static_cast<double>(bytes.size()) / 1e6;
    }
}
BENCHMARK(BM_Transfer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decode(benchmark::State& state) {
    const QByteArray& bytes = PageBytes();
    for (auto _ : state) {
        QImage page = Helpers::DecodePicture(bytes);
        state.counters["width"] = page.width();
        state.counters["height"] = page.height();
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Frame(benchmark::State& state) {
    const QImage page = Helpers::DecodePicture(PageBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(Controls::ScannerPages::DrawPageFrame(page));
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Deflate(benchmark::State& state) {
    const QImage framed = Controls::ScannerPages::DrawPageFrame(Helpers::DecodePicture(PageBytes()));
    for (auto _ : state)
        benchmark::DoNotOptimize(Controls::ScannerPages::DeflatePage(framed, kDeflate));
}
BENCHMARK(BM_Deflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostProcess(benchmark::State& state) {
    const QImage cut = Controls::ScannerPages::DeflatePage(
        Controls::ScannerPages::DrawPageFrame(Helpers::DecodePicture(PageBytes())), kDeflate);
    Helpers::PostProcessSettings settings;
    settings.AutoSkew = state.range(0) != 0;
    settings.AutoTrim = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Helpers::PostProcess(cut, settings));
}
BENCHMARK(BM_PostProcess)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("skew_and_trim")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole page, with the time of each step as counters (ms) and its share of
// the page (percent).
void BM_WholePage(benchmark::State& state) {
    SaneConfig();
    using Clock = std::chrono::steady_clock;
    const char* names[] = {"transfer", "decode", "frame", "deflate", "postprocess"};
    double totals[5] = {};
    for (auto _ : state) {
        Clock::time_point marks[6];
        marks[0] = Clock::now();
        const QByteArray bytes = Transfer();
        marks[1] = Clock::now();
        QImage page = Helpers::DecodePicture(bytes);
        marks[2] = Clock::now();
        QImage framed = Controls::ScannerPages::DrawPageFrame(page);
        marks[3] = Clock::now();
        QImage cut = Controls::ScannerPages::DeflatePage(framed, kDeflate);
        marks[4] = Clock::now();
        auto result = Helpers::PostProcess(std::move(cut), SkewAndTrim());
        marks[5] = Clock::now();
        benchmark::DoNotOptimize(result);
        for (int i = 0; i < 5; ++i)
            totals[i] += std::chrono::duration<double, std::milli>(marks[i + 1] - marks[i]).count();
    }
    double sum = 0;
    for (double t : totals)
        sum += t;
    for (int i = 0; i < 5; ++i) {
        state.counters[std::string(names[i]) + "_ms"] = totals[i] / static_cast<double>(state.iterations());
        state.counters[std::string(names[i]) + "_%"] = sum > 0 ? 100.0 * totals[i] / sum : 0;
    }
}
BENCHMARK(BM_WholePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // The transfer dialog is a widget: a display is needed, or none at all.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Helpers::ApplyPictureAllocationLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // At an orderly point, as the plug-in does at Terminated.
    Scanner::SaneSession::Instance().Exit();
    return 0;
}
