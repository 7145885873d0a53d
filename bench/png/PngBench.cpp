// PNG encoding of an A4 page of text and a photo-like colour scan at 300 dpi
// (2480 x 3508, 24-bit) and of a 1920 x 1080 camera frame: Qt's stock writer,
// a plain libdeflate encoder with the Up filter on one thread, the previous
// writer's setting and ours on one, four and every core, in one run.
//
//   build/bench/png/bench_png
//
// Each benchmark reports its output size in bytes as the counter "bytes".

#include "deflate/RunLiteralCoder.h"
#include "imaging/PngEncoder.h"
#include "imaging/PngRowFilters.h"
#include "messages/MessageFrames.h"
#include "messages/MessageJson.h"
#include "platform/host/WindowThread.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRadialGradient>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>

#include <libdeflate.h>

#include "SyntheticPages.h"

namespace {

QImage MakeTextPage() {
    QImage page;
    // Fonts need the GUI application, which lives on the window thread.
    Vorn::Platform::Host::WindowThread::Instance().Invoke([&page] {
        page = QImage(2480, 3508, QImage::Format_RGB888);
        page.fill(Qt::white);
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(11811);
        QPainter painter(&page);
        // Blue-black ink, so the page is colour like a real scan, not grey in disguise.
        painter.setPen(QColor(0x14, 0x1c, 0x3a));
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont body(QStringLiteral("DejaVu Serif"));
        body.setPixelSize(42);
        QFont heading(QStringLiteral("DejaVu Sans"));
        heading.setPixelSize(72);
        heading.setBold(true);
        painter.setFont(heading);
        painter.drawText(236, 300, QStringLiteral("Statement of Account"));
        painter.setFont(body);
        static const char* words[] = {"the",     "account", "holder",   "agrees", "to",    "notify",
                                      "payment", "within",  "fourteen", "days",   "of",    "any",
                                      "change",  "address", "records",  "will",   "be",    "kept",
                                      "under",   "terms",   "and",      "fees",   "apply", "where"};
        unsigned seed = 12345;
        for (int line = 0; line < 62; ++line) {
            QString text;
            while (text.size() < 80) {
                seed = seed * 1103515245u + 12345u;
                text += QString::fromLatin1(words[(seed >> 16) % 24]) + QLatin1Char(' ');
            }
            painter.drawText(236, 460 + line * 48, text.trimmed());
        }
        painter.drawRect(236, 3300, 2008, 2);
    });
    return page;
}

// A photo-like colour scan: soft overlapping colour fields with scanner noise,
// the hardest case for deflate (next to no exact repeats).
QImage MakePhoto() {
    QImage photo;
    Vorn::Platform::Host::WindowThread::Instance().Invoke([&photo] {
        photo = QImage(2480, 3508, QImage::Format_RGB888);
        photo.fill(QColor(120, 110, 100));
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        unsigned seed = 777;
        auto next = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 8) % static_cast<unsigned>(range));
        };
        for (int i = 0; i < 160; ++i) {
            const QPointF centre(next(2480), next(3508));
            const qreal radius = 150 + next(700);
            QRadialGradient gradient(centre, radius);
            gradient.setColorAt(0, QColor(next(256), next(256), next(256), 200));
            gradient.setColorAt(1, QColor(next(256), next(256), next(256), 0));
            painter.setBrush(gradient);
            painter.drawEllipse(centre, radius, radius);
        }
    });
    photo.setDotsPerMeterX(11811);
    photo.setDotsPerMeterY(11811);
    return Vorn::Bench::Degrade(photo, {0.8, 3.0, 0}, 5);
}

// A 1920 x 1080 camera frame of an ID card on a desk, with sensor noise.
QImage MakeCameraFrame() {
    QImage frame;
    Vorn::Platform::Host::WindowThread::Instance().Invoke(
        [&frame] { frame = Vorn::Bench::MakeCardFrame(3.0, 11); });
    return Vorn::Bench::Degrade(frame, {0.7, 2.5, 0}, 9);
}

// An ID card scanned on a flatbed: a small colour picture at the top left
// of a white A4 page at 300 dpi (85.6 x 54 mm), the rest bare glass-white.
QImage MakeCardOnBed() {
    QImage page(2480, 3508, QImage::Format_RGB888);
    page.fill(Qt::white);
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    const QImage card = MakePhoto().copy(600, 900, 1011, 638);
    QPainter painter(&page);
    painter.drawImage(QPoint(118, 118), card);
    painter.end();
    return page;
}

constexpr int kPictures = 5;

const QImage& Picture(int which) {
    static const QImage pictures[kPictures] = {
        MakeTextPage(), MakePhoto(), MakeCameraFrame(),
        MakeCameraFrame()
            .scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888),
        MakeCardOnBed()};
    return pictures[which];
}

const char* PictureName(int which) {
    static const char* const names[kPictures] = {"text_page", "photo", "camera_frame", "camera_640x480", "card_on_bed"};
    return names[which];
}

// fpnge, the fastest PNG encoder we know of (AVX2, one thread), as a
// reference only: a shared build of it is loaded at run time from the path
// in VORN_FPNGE and called through its C entry point; nothing of it is built
// or linked here. Its options block as its interface lays it out.
struct FpngeOptions {
    char predictor;
    char huffmanSample;
    char cicpColorspace;
    char channelOrder;
    int additionalChunks;
    const void* chunks;
};
using FpngeEncode = size_t (*)(size_t bytesPerChannel, size_t channels, const void* data, size_t width,
                               size_t rowStride, size_t height, void* output, const FpngeOptions* options);

FpngeEncode LoadFpnge() {
    const char* path = std::getenv("VORN_FPNGE");
    if (path == nullptr)
        return nullptr;
    void* library = ::dlopen(path, RTLD_NOW);
    return library == nullptr ? nullptr : reinterpret_cast<FpngeEncode>(::dlsym(library, "FPNGEEncode"));
}

// fpnge's levels as its options helper sets them: 1 the Up predictor, 2
// Paeth, 3 an approximate choice, 4 the best predictor per row.
FpngeOptions FpngeLevel(int level) {
    FpngeOptions options{};
    options.huffmanSample = 1;
    options.predictor = level == 1 ? 2 : level == 2 ? 4 : level == 3 ? 5 : 6;
    return options;
}

using Vorn::Core::RDPClient::Helpers::EncodePng;
using Vorn::Core::RDPClient::Helpers::PngFilter;
using Vorn::Core::RDPClient::Helpers::PngOptions;

// The reference: the whole picture through the Up filter and one
// libdeflate call, the fastest plain single-threaded PNG encoding there is.
size_t LibdeflateUp(const QImage& page, int level) {
    const QImage rgb = page.convertToFormat(QImage::Format_RGB888);
    const size_t rowBytes = static_cast<size_t>(rgb.width()) * 3;
    std::vector<uint8_t> filtered((rowBytes + 1) * static_cast<size_t>(rgb.height()));
    std::vector<uint8_t> zeros(rowBytes, 0);
    uint8_t* out = filtered.data();
    for (int y = 0; y < rgb.height(); ++y) {
        const uint8_t* cur = rgb.constScanLine(y);
        const uint8_t* prev = y > 0 ? rgb.constScanLine(y - 1) : zeros.data();
        *out++ = 2;
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
        out += rowBytes;
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    const size_t size =
        libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), packed.data(), packed.size());
    libdeflate_free_compressor(compressor);
    benchmark::DoNotOptimize(packed.data());
    return size + 57; // signature, IHDR, pHYs, IEND and the IDAT chunk's own 12 bytes
}

void QtDefaultWriter(benchmark::State& state) {
    const QImage& page = Picture(static_cast<int>(state.range(0)));
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(page))
            state.SkipWithError("Qt's writer failed");
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
    state.counters["bytes"] = static_cast<double>(size);
}

// {picture, fpnge level}
void FpngeOneThread(benchmark::State& state) {
    static const FpngeEncode encode = LoadFpnge();
    if (encode == nullptr) {
        state.SkipWithError("set VORN_FPNGE to a shared build of fpnge");
        return;
    }
    const QImage page = Picture(static_cast<int>(state.range(0))).convertToFormat(QImage::Format_RGB888);
    const FpngeOptions options = FpngeLevel(static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(1024 + (2 * 3 * static_cast<size_t>(page.width()) + 1) *
                                        static_cast<size_t>(page.height()));
    size_t size = 0;
    for (auto _ : state) {
        size = encode(1, 3, page.constBits(), static_cast<size_t>(page.width()),
                      static_cast<size_t>(page.bytesPerLine()), static_cast<size_t>(page.height()),
                      out.data(), &options);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
    state.counters["bytes"] = static_cast<double>(size);
    QImage back;
    if (!back.loadFromData(out.data(), static_cast<int>(size), "PNG") ||
        back.convertToFormat(QImage::Format_RGB888) != page)
        state.SkipWithError("fpnge's file does not read back as the picture");
}

// {picture, libdeflate level}
void LibdeflateUpOneThread(benchmark::State& state) {
    const QImage& page = Picture(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state)
        size = LibdeflateUp(page, static_cast<int>(state.range(1)));
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
    state.counters["bytes"] = static_cast<double>(size);
}

// {picture, threads (0: every core), old}: old is the previous writer's
// setting (filter None, libdeflate level 3, one thread).
void VornEncoder(benchmark::State& state) {
    const QImage& page = Picture(static_cast<int>(state.range(0)));
    PngOptions options;
    options.threads = static_cast<int>(state.range(1));
    if (state.range(2) != 0) {
        options.filter = PngFilter::None;
        options.compressionLevel = 3;
        options.threads = 1;
    }
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray bytes = EncodePng(page, options);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
    state.counters["bytes"] = static_cast<double>(size);
    // A wrong encoding would make any figure meaningless.
    QImage back;
    if (!back.loadFromData(EncodePng(page, options), "PNG") ||
        back.convertToFormat(QImage::Format_RGB888) != page.convertToFormat(QImage::Format_RGB888))
        state.SkipWithError("the encoding does not read back as the picture");
}

// The reply of the A4 photo from picture to frame: the previous build (PNG
// unfiltered at libdeflate level 3 on one thread, gzip at libdeflate level 1)
// against today's (our PNG and BuildReplyFrame). {old}
void ReplyFromPicture(benchmark::State& state) {
    const QImage& photo = Picture(1);
    const bool old = state.range(0) != 0;
    Vorn::Core::RDPClient::Data::ToServerMessage reply;
    reply.ClientName = "WS01";
    reply.ServerName = "Server";
    reply.MessageType = Vorn::Core::RDPClient::Enums::MessageTypeEnum::SendID;
    reply.TakenDate = Vorn::Core::RDPClient::Data::DateTime::Now();
    reply.ExpiryDate = Vorn::Core::RDPClient::Data::DateTime::MinValue();
    libdeflate_compressor* gzip = libdeflate_alloc_compressor(1);
    qint64 frameSize = 0;
    for (auto _ : state) {
        if (old) {
            PngOptions options;
            options.filter = PngFilter::None;
            options.compressionLevel = 3;
            options.threads = 1;
            reply.Data = EncodePng(photo, options);
            const std::string json = Vorn::Core::RDPClient::Data::Json::Write(reply);
            QByteArray frame(static_cast<qsizetype>(libdeflate_gzip_compress_bound(gzip, json.size()) + 4),
                             Qt::Uninitialized);
            const size_t n = libdeflate_gzip_compress(gzip, json.data(), json.size(), frame.data() + 4,
                                                      static_cast<size_t>(frame.size() - 4));
            frame.truncate(static_cast<qsizetype>(n + 4));
            frameSize = frame.size();
            benchmark::DoNotOptimize(frame.data());
        } else {
            reply.Data = EncodePng(photo);
            const QByteArray frame = Vorn::Core::RDPClient::BuildReplyFrame(reply);
            frameSize = frame.size();
            benchmark::DoNotOptimize(frame.data());
        }
    }
    libdeflate_free_compressor(gzip);
    state.SetLabel(old ? "photo, previous build" : "photo");
    state.counters["frame_bytes"] = static_cast<double>(frameSize);
}

// The row coder alone on a picture's filtered rows (Average for the photo
// and the camera frame, Paeth for the text page, as the writer chooses),
// with each loop: {picture, isa (0 plain, 1 AVX2, 2 AVX-512)}.
void RowCoder(benchmark::State& state) {
    using Vorn::Core::RDPClient::Helpers::Deflate::RunLiteralBound;
    using Vorn::Core::RDPClient::Helpers::Deflate::RunLiteralCoder;
    using Vorn::Core::RDPClient::Helpers::Deflate::RunLiteralCounts;
    using Vorn::Core::RDPClient::Helpers::Deflate::PieceEnd;
    const auto isa = static_cast<RunLiteralCoder::Isa>(state.range(1));
    if (!RunLiteralCoder::IsaAvailable(isa)) {
        state.SkipWithError("this processor lacks the loop's instructions");
        return;
    }
    const QImage page = Picture(static_cast<int>(state.range(0))).convertToFormat(QImage::Format_RGB888);
    const PngFilter filter = state.range(0) == 0 ? PngFilter::Paeth : PngFilter::Average;
    const size_t n = static_cast<size_t>(page.width()) * 3;
    std::vector<uint8_t> rows((n + 1) * static_cast<size_t>(page.height()));
    const std::vector<uint8_t> zeros(n, 0);
    for (int y = 0; y < page.height(); ++y)
        Vorn::Core::RDPClient::Helpers::FilterPngRow(filter, page.constScanLine(y),
                                                     y > 0 ? page.constScanLine(y - 1) : zeros.data(), n, 3,
                                                     rows.data() + static_cast<size_t>(y) * (n + 1));
    RunLiteralCounts counts;
    for (size_t at = 0; at < rows.size(); at += 32 * (n + 1))
        counts.Add(rows.data() + at, n + 1);
    std::vector<uint8_t> out(RunLiteralBound(rows.size(), 1, rows.size()));
    size_t size = 0;
    for (auto _ : state) {
        RunLiteralCoder coder(out.data(), isa);
        coder.BeginBlock(counts, true);
        coder.Code(rows.data(), rows.size());
        coder.EndBlock();
        size = coder.Finish(PieceEnd::Final);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rows.size()));
    state.counters["bytes"] = static_cast<double>(size);
}

// EncodePng on one thread with its vector code capped, for what a processor
// with no more than that gets: {picture, isa (0 plain, 1 AVX2, 2 AVX-512)}.
void EncodePngCappedOneThread(benchmark::State& state) {
    const QImage& page = Picture(static_cast<int>(state.range(0)));
    PngOptions options;
    options.threads = 1;
    options.isa = static_cast<Vorn::Core::RDPClient::Helpers::PngIsa>(state.range(1));
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = EncodePng(page, options);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
    state.counters["bytes"] = static_cast<double>(size);
    if (EncodePng(page, options) != EncodePng(page, PngOptions{.threads = 1}))
        state.SkipWithError("a capped encoding differs from the uncapped one");
}

void PerPicture(benchmark::internal::Benchmark* b, std::initializer_list<std::vector<int64_t>> rest) {
    for (int64_t picture = 0; picture < kPictures; ++picture)
        for (const auto& args : rest) {
            std::vector<int64_t> all{picture};
            all.insert(all.end(), args.begin(), args.end());
            b->Args(all);
        }
}

} // namespace

#define VORN_PNG_BENCH(name)                                                                                 \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)
VORN_PNG_BENCH(QtDefaultWriter)->Apply([](auto* b) { PerPicture(b, {{}}); });
VORN_PNG_BENCH(FpngeOneThread)->Apply([](auto* b) { PerPicture(b, {{1}, {4}}); });
VORN_PNG_BENCH(LibdeflateUpOneThread)->Apply([](auto* b) { PerPicture(b, {{1}, {3}}); });
VORN_PNG_BENCH(ReplyFromPicture)->Arg(1)->Arg(0);
VORN_PNG_BENCH(RowCoder)->Apply([](auto* b) { PerPicture(b, {{0}, {1}, {2}}); });
VORN_PNG_BENCH(EncodePngCappedOneThread)->Apply([](auto* b) { PerPicture(b, {{1}}); });
VORN_PNG_BENCH(VornEncoder)->Apply([](auto* b) { PerPicture(b, {{0, 1}, {1, 0}, {4, 0}, {0, 0}}); });

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Vorn::Platform::Host::WindowThread::Instance().Shutdown();
    return 0;
}
