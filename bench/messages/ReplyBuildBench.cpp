// The reply build (JSON + gzip + length prefix) for an image reply carrying
// 10 MB of PNG bytes, beside a plain copy of the same bytes.
#include "deflate/HuffmanDeflate.h"
#include "messages/Gzip.h"
#include "messages/MessageFrames.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#ifdef VORN_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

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

Data::ToServerMessage ImageReply() {
    Data::ToServerMessage reply;
    reply.ClientName = "WS01";
    reply.ServerName = "Server";
    reply.MessageType = Enums::MessageTypeEnum::SendID;
    reply.TakenDate = Data::DateTime::Now();
    reply.ExpiryDate = Data::DateTime::MinValue();
    reply.Data = Payload();
    return reply;
}

void BM_ReplyFrame10MB(benchmark::State& state) {
    const Data::ToServerMessage reply = ImageReply();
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

// The two halves of the build, to see where the time goes.
void BM_ReplyJsonOnly10MB(benchmark::State& state) {
    const Data::ToServerMessage reply = ImageReply();
    for (auto _ : state) {
        std::string text = Data::Json::Write(reply);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * Payload().size());
}
BENCHMARK(BM_ReplyJsonOnly10MB)->Unit(benchmark::kMillisecond);

void BM_ReplyGzipOnly10MB(benchmark::State& state) {
    const std::string text = Data::Json::Write(ImageReply());
    qsizetype packedSize = 0;
    for (auto _ : state) {
        QByteArray packed = Helpers::Gzip::Compress(QByteArrayView(text.data(), qsizetype(text.size())));
        packedSize = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * Payload().size());
    state.counters["gzip_bytes"] = static_cast<double>(packedSize);
}
BENCHMARK(BM_ReplyGzipOnly10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The coder inside Gzip::Compress on the calling thread alone, to set beside
// libdeflate's level 1 (one thread as well) below.
void BM_ReplyHuffmanOnlyOneThread(benchmark::State& state) {
    const std::string text = Data::Json::Write(ImageReply());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::vector<std::uint8_t> out(Helpers::Deflate::HuffmanOnlyBound(text.size()));
    std::size_t n = 0;
    for (auto _ : state) {
        n = Helpers::Deflate::HuffmanOnly(bytes, text.size(), Helpers::Deflate::PieceEnd::Final, out.data(),
                                          Helpers::Deflate::kTextBlockBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["gzip_bytes"] = static_cast<double>(n + 18); // gzip header and trailer
}
BENCHMARK(BM_ReplyHuffmanOnlyOneThread)->Unit(benchmark::kMillisecond);

#ifdef VORN_BENCH_ISAL
// ISA-L's igzip (Debian's libisal) on the calling thread alone, the fastest
// gzip we know of: {level}. Beside BM_ReplyHuffmanOnlyOneThread.
void BM_IsalIgzipOneThread(benchmark::State& state) {
    const std::string text = Data::Json::Write(ImageReply());
    const int level = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> levelBuffer(level == 1   ? ISAL_DEF_LVL1_DEFAULT
                                          : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                                       : ISAL_DEF_LVL3_DEFAULT);
    std::vector<std::uint8_t> out(text.size() + text.size() / 8 + 1024);
    std::size_t n = 0;
    for (auto _ : state) {
        isal_zstream stream;
        isal_deflate_init(&stream);
        stream.level = static_cast<uint32_t>(level);
        stream.level_buf = level == 0 ? nullptr : levelBuffer.data();
        stream.level_buf_size = level == 0 ? 0 : static_cast<uint32_t>(levelBuffer.size());
        stream.gzip_flag = IGZIP_GZIP;
        stream.end_of_stream = 1;
        stream.flush = NO_FLUSH;
        stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uint32_t>(text.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uint32_t>(out.size());
        if (isal_deflate(&stream) != COMP_OK || stream.internal_state.state != ZSTATE_END)
            state.SkipWithError("igzip failed");
        n = stream.total_out;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["gzip_bytes"] = static_cast<double>(n);
    // Its stream must read back as the text.
    const QByteArray back = Helpers::Gzip::Decompress(
        QByteArrayView(reinterpret_cast<const char*>(out.data()), qsizetype(n)), qsizetype(text.size()));
    if (std::string_view(back.constData(), size_t(back.size())) != text)
        state.SkipWithError("igzip's stream does not read back as the text");
}
BENCHMARK(BM_IsalIgzipOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

// Reading the frame back, as the terminal-server side does.
void BM_ReplyParse10MB(benchmark::State& state) {
    const QByteArray frame = BuildReplyFrame(ImageReply());
    for (auto _ : state) {
        Data::ToServerMessage reply = ParseReplyFrame(frame);
        benchmark::DoNotOptimize(reply.Data->data());
    }
    state.SetBytesProcessed(state.iterations() * Payload().size());
}
BENCHMARK(BM_ReplyParse10MB)->Unit(benchmark::kMillisecond);

// The library compressors Gzip::Compress was weighed against (bench/e2e/capture_roundtrip.sh
// weighs time against bytes): the same reply text through both
// libraries at a few levels. Compare the time and the gzip_bytes counter.
void BM_LibdeflateLevel(benchmark::State& state) {
    const std::string text = Data::Json::Write(ImageReply());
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
    const std::string text = Data::Json::Write(ImageReply());
    const int level = static_cast<int>(state.range(0));
    const int strategy = state.range(1) != 0 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
    std::size_t n = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, strategy);
        std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(text.size())));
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
// {level, Huffman only}
BENCHMARK(BM_ZlibLevel)->Args({1, 0})->Args({6, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
