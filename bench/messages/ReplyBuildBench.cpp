// The reply build (JSON + gzip + length prefix) for an image reply carrying
// 10 MB of PNG bytes, beside a plain copy of the same bytes.
#include "messages/MessageFrames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

using namespace Vorn::Core::RDPClient;

namespace {

// PNG data is already deflated: to gzip it looks like random bytes.
QByteArray PngLikeBytes(qsizetype n) {
    std::mt19937 rng(1);
    QByteArray out(n, Qt::Uninitialized);
    auto* words = reinterpret_cast<std::uint32_t*>(out.data());
    for (qsizetype i = 0; i < n / 4; ++i)
        words[i] = rng();
    return out;
}

const QByteArray& Payload() {
    static const QByteArray bytes = PngLikeBytes(10 * 1000 * 1000);
    return bytes;
}

void BM_ReplyFrame10MB(benchmark::State& state) {
    Data::ToServerMessage reply;
    reply.ClientName = "WS01";
    reply.ServerName = "Server";
    reply.MessageType = Enums::MessageTypeEnum::SendID;
    reply.TakenDate = Data::DateTime::Now();
    reply.Data = Payload();
    qsizetype frameSize = 0;
    for (auto _ : state) {
        QByteArray frame = BuildReplyFrame(reply);
        frameSize = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * Payload().size());
    state.counters["frame_bytes"] = static_cast<double>(frameSize);
}
BENCHMARK(BM_ReplyFrame10MB)->Unit(benchmark::kMillisecond);

void BM_Memcpy10MB(benchmark::State& state) {
    QByteArray target(Payload().size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), Payload().constData(), static_cast<size_t>(Payload().size()));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Payload().size());
}
BENCHMARK(BM_Memcpy10MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
