#pragma once
// One RFC 1952 gzip stream each way.

#include <QByteArray>
#include <QByteArrayView>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers::Gzip {

// Corrupt or truncated input, trailing bytes after the stream, or output over the cap.
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QByteArray Compress(QByteArrayView data);

// Inflates one gzip stream. Stops as soon as the output would pass maxOutput and
// throws, so a small hostile input can never make us allocate more than the cap.
QByteArray Decompress(QByteArrayView data, qsizetype maxOutput);

} // namespace Vorn::Core::RDPClient::Helpers::Gzip
