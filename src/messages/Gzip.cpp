#include "messages/Gzip.h"

#include "deflate/HuffmanDeflate.h"
#include "deflate/Pieces.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace Vorn::Core::RDPClient::Helpers::Gzip {

namespace {

// Below this a piece is not worth a thread.
constexpr qsizetype kMinPieceBytes = 1 << 20;

// One piece of the input, Huffman-coded on its own into raw deflate. Every
// piece but the last ends in a sync flush (byte-aligned, not final), so the
// pieces laid end to end are one deflate stream; Huffman coding looks back
// at nothing, so nothing is lost at the seams but the flush's few bytes.
struct Piece {
    const Bytef* data = nullptr;
    qsizetype size = 0;
    std::vector<Bytef> deflated;
    uLong crc = 0;
};

void DeflatePiece(Piece& piece, bool last) {
    piece.deflated.resize(Deflate::HuffmanOnlyBound(static_cast<size_t>(piece.size)));
    piece.deflated.resize(Deflate::HuffmanOnly(piece.data, static_cast<size_t>(piece.size),
                                               last ? Deflate::PieceEnd::Final : Deflate::PieceEnd::SyncFlush,
                                               piece.deflated.data()));
    piece.crc = crc32(0, piece.data, static_cast<uInt>(piece.size));
}

void PutLittleEndian32(char* out, uLong value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

QByteArray Compress(QByteArrayView data) {
    return Compress(data, 0);
}

QByteArray Compress(QByteArrayView data, qsizetype headroom) {
    // Huffman codes only, no string matching. A reply is almost all Base64 text
    // of PNG data: 64 symbols and next to no repeats, so the codes alone take
    // nearly all there is to gain (a few hundredths of a per cent short of
    // libdeflate's level 1) at an eighth of its time on one core
    // (bench/png/README.md), which is the smaller sum of time and bytes both
    // on loopback and on a 10 Mbit/s link (bench/e2e/capture_roundtrip.sh). A
    // large reply is coded in pieces on every core, still as one standard
    // gzip stream.
    if (static_cast<unsigned long long>(data.size()) > std::numeric_limits<uInt>::max() / 2)
        throw GzipError("gzip: data too large for one stream");
    if (headroom < 0)
        headroom = 0;
    const qsizetype cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const qsizetype count = std::max<qsizetype>(1, std::min(cores, data.size() / kMinPieceBytes));
    std::vector<Piece> pieces(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype from = data.size() * i / count;
        const qsizetype to = data.size() * (i + 1) / count;
        pieces[static_cast<size_t>(i)].data = reinterpret_cast<const Bytef*>(data.data()) + from;
        pieces[static_cast<size_t>(i)].size = to - from;
    }
    Deflate::CodePiecesInParallel(pieces.size(),
                                  [&pieces](size_t i) { DeflatePiece(pieces[i], i + 1 == pieces.size()); });

    // RFC 1952: no name, no time, extra flags 4 (fastest), OS unknown.
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 4, '\xff'};
    qsizetype total = headroom + 10 + 8;
    for (const Piece& piece : pieces)
        total += static_cast<qsizetype>(piece.deflated.size());
    QByteArray out(total, Qt::Uninitialized);
    char* at = out.data() + headroom;
    std::memcpy(at, header, sizeof header);
    at += sizeof header;
    uLong crc = 0;
    for (const Piece& piece : pieces) {
        std::memcpy(at, piece.deflated.data(), piece.deflated.size());
        at += piece.deflated.size();
        crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size));
    }
    PutLittleEndian32(at, crc);
    PutLittleEndian32(at + 4, static_cast<uLong>(data.size()) & 0xffffffffu);
    return out;
}

QByteArray Decompress(QByteArrayView data, qsizetype maxOutput) {
    if (data.size() < 18) // header 10 + empty deflate block 2 + trailer 8, minus slack
        throw GzipError("gzip: data too short to be a gzip stream");
    if (static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
        throw GzipError("gzip: not a gzip stream (bad magic bytes)");

    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        throw GzipError("gzip: cannot start decompression");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&stream, [](z_stream* s) { inflateEnd(s); });

    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray out;
    qsizetype produced = 0;
    // Grow geometrically, never past the cap (+1 byte to notice an overrun).
    qsizetype capacity = std::min<qsizetype>(std::max<qsizetype>(data.size() * 4, 4096), maxOutput + 1);
    out.resize(capacity);
    for (;;) {
        if (produced == capacity) {
            if (capacity > maxOutput)
                throw GzipError("gzip: decompressed data exceeds the limit of " + std::to_string(maxOutput) +
                                " bytes");
            capacity = std::min<qsizetype>(capacity * 2, maxOutput + 1);
            out.resize(capacity);
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(capacity - produced);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        produced = capacity - static_cast<qsizetype>(stream.avail_out);
        if (produced > maxOutput)
            throw GzipError("gzip: decompressed data exceeds the limit of " + std::to_string(maxOutput) +
                            " bytes");
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && stream.avail_out == 0)
            continue; // output full: grow and go on
        if (rc == Z_BUF_ERROR)
            throw GzipError("gzip: stream is truncated");
        throw GzipError(std::string("gzip: corrupt data (") +
                        (stream.msg != nullptr ? stream.msg : "inflate failed") + ")");
    }
    if (stream.avail_in != 0)
        throw GzipError("gzip: unexpected bytes after the end of the stream");
    out.truncate(produced);
    return out;
}

} // namespace Vorn::Core::RDPClient::Helpers::Gzip
