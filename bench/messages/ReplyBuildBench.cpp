// What it costs to turn a captured document into the bytes handed to the host:
// JSON with Base64 of the PNG, one gzip stream, the 4-byte length. Beside it, a
// plain copy of the same PNG bytes as the floor no reply build can go under.
#include "messages/Gzip.h"
#include "messages/MessageFrames.h"
#include "messages/MessageJson.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace Data = Vorn::Core::RDPClient::Data;
namespace Gzip = Vorn::Core::RDPClient::Helpers::Gzip;

namespace {

constexpr qsizetype kPngBytes = 10'000'000;

// PNG image data is already deflated, so random bytes stand in for it well.
const QByteArray& PngLikeBytes() {
    static const QByteArray bytes = [] {
        std::mt19937_64 rng(42);
        QByteArray b(kPngBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i + 8 <= b.size(); i += 8) {
            const std::uint64_t w = rng();
            std::memcpy(b.data() + i, &w, 8);
        }
        return b;
    }();
    return bytes;
}

Data::ToServerMessage Reply() {
    Data::ToServerMessage m;
    m.ClientName = QStringLiteral("WS-0042");
    m.Data = PngLikeBytes();
    m.MessageType = Vorn::Core::RDPClient::Enums::MessageTypeEnum::SendID;
    m.ServerName = Data::ReplyServerName();
    m.ExpiryDate = Data::DateTime::MinValue();
    m.TakenDate = Data::DateTime::Now();
    return m;
}

void BM_ReplyFrame(benchmark::State& state) {
    const Data::ToServerMessage reply = Reply();
    qsizetype frameBytes = 0;
    for (auto _ : state) {
        QByteArray frame = Data::BuildReplyFrame(reply);
        frameBytes = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * kPngBytes);
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
}
BENCHMARK(BM_ReplyFrame)->Unit(benchmark::kMillisecond);

// The two halves of the build, to see where the time goes.
void BM_ReplyJsonOnly(benchmark::State& state) {
    const Data::ToServerMessage reply = Reply();
    for (auto _ : state) {
        std::string text = Data::Json::Write(reply);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * kPngBytes);
}
BENCHMARK(BM_ReplyJsonOnly)->Unit(benchmark::kMillisecond);

void BM_ReplyGzipOnly(benchmark::State& state) {
    const std::string text = Data::Json::Write(Reply());
    for (auto _ : state) {
        QByteArray packed = Gzip::Compress(QByteArrayView(text.data(), qsizetype(text.size())));
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * kPngBytes);
}
BENCHMARK(BM_ReplyGzipOnly)->Unit(benchmark::kMillisecond);

void BM_MemcpyBaseline(benchmark::State& state) {
    const QByteArray& png = PngLikeBytes();
    for (auto _ : state) {
        QByteArray copy(png.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), png.constData(), static_cast<std::size_t>(png.size()));
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * kPngBytes);
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

// Reading a reply back, as the terminal-server side does.
void BM_ReplyParse(benchmark::State& state) {
    const QByteArray frame = Data::BuildReplyFrame(Reply());
    for (auto _ : state) {
        Data::ToServerMessage m = Data::ParseReplyFrame(frame);
        benchmark::DoNotOptimize(m.Data->data());
    }
    state.SetBytesProcessed(state.iterations() * kPngBytes);
}
BENCHMARK(BM_ReplyParse)->Unit(benchmark::kMillisecond);

// Why Gzip::Compress uses libdeflate at level 1: the same reply text through both
// libraries at a few levels; compare time and the gzip_bytes counter.
void BM_LibdeflateLevel(benchmark::State& state) {
    const std::string text = Data::Json::Write(Reply());
    libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
    std::vector<char> out(libdeflate_gzip_compress_bound(c, text.size()));
    std::size_t n = 0;
    for (auto _ : state) {
        n = libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    state.counters["gzip_bytes"] = static_cast<double>(n);
}
BENCHMARK(BM_LibdeflateLevel)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_ZlibLevel(benchmark::State& state) {
    const std::string text = Data::Json::Write(Reply());
    std::size_t n = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> out(deflateBound(&z, text.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        n = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["gzip_bytes"] = static_cast<double>(n);
}
BENCHMARK(BM_ZlibLevel)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
