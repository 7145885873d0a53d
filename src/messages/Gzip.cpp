#include "messages/Gzip.h"

#include "deflate/HuffmanDeflate.h"
#include "deflate/Pieces.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace Vorn::Core::RDPClient::Helpers::Gzip {

namespace {

// Below this a piece is not worth a thread.
constexpr qsizetype kMinPieceBytes = 1 << 20;
// What a piece takes from its source at a time: one whole block, few enough
// bytes to stay in the cache between the source and the coder.
constexpr qsizetype kPartBytes = static_cast<qsizetype>(Deflate::kTextBlockBytes);

// One piece of the text, Huffman-coded on its own into raw deflate. Every
// piece but the last ends in a sync flush (byte-aligned, not final), so the
// pieces laid end to end are one deflate stream; Huffman coding looks back
// at nothing, so nothing is lost at the seams but the flush's few bytes.
struct Piece {
    qsizetype from = 0;
    qsizetype size = 0;
    uint8_t* out = nullptr;     // where the code goes
    Deflate::PageBuffer ownOut; // its own buffer, for every piece but the first
    size_t written = 0;
    uint32_t crc = 0;
};

void CodePiece(Piece& piece, bool last, const TextSource& source) {
    std::unique_ptr<char[]> scratch(
        new char[static_cast<size_t>(std::min(kPartBytes, std::max<qsizetype>(piece.size, 1)))]);
    Deflate::HuffmanStream stream(piece.out, Deflate::kTextBlockBytes);
    uint32_t crc = 0;
    for (qsizetype at = 0;;) {
        const qsizetype n = std::min(kPartBytes, piece.size - at);
        const auto* part = reinterpret_cast<const uint8_t*>(n > 0 ? source(piece.from + at, n, scratch.get())
                                                                  : scratch.get());
        crc = libdeflate_crc32(crc, part, static_cast<size_t>(n));
        at += n;
        if (at < piece.size) {
            stream.Add(part, static_cast<size_t>(n));
            continue;
        }
        piece.written = stream.Finish(part, static_cast<size_t>(n),
                                      last ? Deflate::PieceEnd::Final : Deflate::PieceEnd::SyncFlush);
        break;
    }
    piece.crc = crc;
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
    const char* bytes = data.data();
    return Compress(
        data.size(), [bytes](qsizetype from, qsizetype, char*) { return bytes + from; }, headroom);
}

QByteArray Compress(qsizetype size, const TextSource& source, qsizetype headroom) {
    // Huffman codes only, no string matching. A reply is almost all Base64 text
    // of PNG data: 64 symbols and next to no repeats, so the codes alone take
    // all there is to gain (no larger than libdeflate's level 1 or ISA-L's
    // igzip level 1, at a tenth of the one's time and below the other's on one
    // core: bench/messages/README.md), which is the smaller sum of time and
    // bytes both on loopback and on a 10 Mbit/s link
    // (bench/e2e/capture_roundtrip.sh). A large reply is coded in pieces on
    // the cores this process may use, still as one standard gzip stream.
    if (size < 0 || static_cast<unsigned long long>(size) > std::numeric_limits<uInt>::max() / 2)
        throw GzipError("gzip: data too large for one stream");
    if (headroom < 0)
        headroom = 0;
    const qsizetype cores = Deflate::UsableCores();
    const qsizetype count = std::max<qsizetype>(1, std::min(cores, size / kMinPieceBytes));
    std::vector<Piece> pieces(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        Piece& piece = pieces[static_cast<size_t>(i)];
        piece.from = size * i / count;
        piece.size = size * (i + 1) / count - piece.from;
    }

    // RFC 1952: no name, no time, extra flags 4 (fastest), OS unknown.
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 4, '\xff'};
    // Room for the whole stream at its bound; only the bytes written are ever
    // touched, so the slack costs address space, not memory. The first piece
    // codes straight into place, the others into buffers of their own that
    // are moved up behind it and let go one by one.
    qsizetype bound = headroom + 10 + 8;
    for (const Piece& piece : pieces)
        bound += static_cast<qsizetype>(Deflate::HuffmanOnlyBound(static_cast<size_t>(piece.size)));
    QByteArray out(bound, Qt::Uninitialized);
    char* at = out.data() + headroom;
    std::memcpy(at, header, sizeof header);
    at += sizeof header;
    pieces[0].out = reinterpret_cast<uint8_t*>(at);
    for (size_t i = 1; i < pieces.size(); ++i) {
        pieces[i].ownOut =
            Deflate::PageBuffer(Deflate::HuffmanOnlyBound(static_cast<size_t>(pieces[i].size)));
        pieces[i].out = pieces[i].ownOut.data();
    }
    Deflate::CodePiecesInParallel(pieces.size(), [&pieces, &source](size_t i) {
        CodePiece(pieces[i], i + 1 == pieces.size(), source);
    });

    uLong crc = 0;
    for (Piece& piece : pieces) {
        if (piece.ownOut) {
            std::memcpy(at, piece.out, piece.written);
            piece.ownOut.reset();
        }
        at += piece.written;
        crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size));
    }
    PutLittleEndian32(at, crc);
    PutLittleEndian32(at + 4, static_cast<uLong>(size) & 0xffffffffu);
    out.truncate(at + 8 - out.constData());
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
