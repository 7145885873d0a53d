#pragma once
// One RFC 1952 gzip stream each way.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <stdexcept>
#include <string>

namespace Vorn::Core::RDPClient::Helpers::Gzip {

class GzipError : public std::runtime_error {
public:
    explicit GzipError(const std::string& what) : std::runtime_error(what) {}
};

// Compresses into one gzip stream. Replies are mostly Base64 text of PNG data,
// which only Huffman codes shrink, so that is all this does (see Gzip.cpp).
QByteArray Compress(QByteArrayView data);
// The same stream after headroom bytes the caller fills in (a frame's length
// prefix), so a large reply is not copied once more to make room for it.
QByteArray Compress(QByteArrayView data, qsizetype headroom);

// Bytes [from, from + size) of a text being compressed: written to scratch
// (which holds size bytes) or pointed at where they already lie.
using TextSource = std::function<const char*(qsizetype from, qsizetype size, char* scratch)>;

// The same stream for a text of size bytes that source hands out a part at a
// time, so the text never has to exist whole (a reply's JSON with its Base64
// picture): what is added to memory is the output and a few hundred
// kilobytes a core.
QByteArray Compress(qsizetype size, const TextSource& source, qsizetype headroom);

// Inflates one gzip stream. Throws GzipError for corrupt or truncated data, for
// bytes after the end of the stream, and as soon as the output would pass
// maxOutput (nothing beyond the cap is ever allocated).
QByteArray Decompress(QByteArrayView data, qsizetype maxOutput);

} // namespace Vorn::Core::RDPClient::Helpers::Gzip
