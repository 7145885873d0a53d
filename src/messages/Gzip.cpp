#include "messages/Gzip.h"

#include <libdeflate.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace Vorn::Core::RDPClient::Helpers::Gzip {
namespace {

// Replies are mostly Base64 of PNG bytes, which only the Base64 redundancy lets us
// shrink. libdeflate's level 1 gets that ~25% in a quarter of zlib's time; higher
// levels cost up to 50% more time for well under 1% (bench/messages).
constexpr int kCompressionLevel = 1;

// The gzip trailer's ISIZE field holds the inflated length modulo 2^32.
constexpr std::size_t kTrailerBytes = 8;
constexpr std::size_t kMinStreamBytes = 10 + 2 + kTrailerBytes; // header, empty block, trailer

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

QByteArray Compress(QByteArrayView data) {
    // One compressor per call: replies are sent from several threads, and a
    // compressor is not safe to share.
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor)
        throw GzipError("gzip: out of memory");
    const std::size_t bound =
        libdeflate_gzip_compress_bound(compressor.get(), static_cast<std::size_t>(data.size()));
    if (bound > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max()))
        throw GzipError("gzip: input too large");
    QByteArray out(static_cast<qsizetype>(bound), Qt::Uninitialized);
    const std::size_t written = libdeflate_gzip_compress(compressor.get(), data.data(),
                                                         static_cast<std::size_t>(data.size()), out.data(),
                                                         static_cast<std::size_t>(out.size()));
    if (written == 0)
        throw GzipError("gzip: compression failed");
    out.truncate(static_cast<qsizetype>(written));
    return out;
}

QByteArray Decompress(QByteArrayView data, qsizetype maxOutput) {
    // ISIZE is only meaningful below 4 GiB; every cap we use is far below that.
    if (maxOutput < 0 || static_cast<std::uint64_t>(maxOutput) > std::numeric_limits<std::uint32_t>::max())
        throw GzipError("gzip: output cap must be between 0 and 4 GiB");
    const auto size = static_cast<std::size_t>(data.size());
    if (size < kMinStreamBytes || static_cast<unsigned char>(data[0]) != 0x1f ||
        static_cast<unsigned char>(data[1]) != 0x8b)
        throw GzipError("The data is not in gzip format.");

    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + size - 4;
    const std::uint32_t announced = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                    static_cast<std::uint32_t>(p[2]) << 16 |
                                    static_cast<std::uint32_t>(p[3]) << 24;
    // Below the cap ISIZE is the exact length, so the buffer is sized once and the
    // inflater stops with "insufficient space" the moment a stream tries to pass it.
    if (announced > static_cast<std::uint64_t>(maxOutput))
        throw GzipError("The decompressed data exceeds the limit of " + std::to_string(maxOutput) + " bytes.");

    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        throw GzipError("gzip: out of memory");
    QByteArray out(static_cast<qsizetype>(announced), Qt::Uninitialized);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const libdeflate_result result =
        libdeflate_gzip_decompress_ex(decompressor.get(), data.data(), size, out.data(),
                                      static_cast<std::size_t>(out.size()), &consumed, &produced);
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        // More output than the trailer says: either the stream is corrupt or it
        // inflates past 4 GiB, far over any cap.
        throw GzipError("The gzip data is corrupt: it inflates to more than its trailer states.");
    case LIBDEFLATE_SHORT_OUTPUT:
        throw GzipError("The gzip data is corrupt: it inflates to less than its trailer states.");
    case LIBDEFLATE_BAD_DATA:
    default:
        throw GzipError("The gzip data is corrupt or truncated.");
    }
    if (consumed != size)
        throw GzipError("The gzip data has " + std::to_string(size - consumed) +
                        " unexpected bytes after the end of the stream.");
    return out;
}

} // namespace Vorn::Core::RDPClient::Helpers::Gzip
