#pragma once
// Pieces of the pad link's payloads shared by both ends (PadLink.h).

#include <QDataStream>
#include <QImage>

#include <cstring>

namespace Vorn::Platform::Pad::Link {

inline void Prepare(QDataStream& s) {
    s.setVersion(QDataStream::Qt_6_4);
}

// Images travel as raw 32-bit ARGB rows: no encoding on the signature's way to the peer.
inline void WriteImage(QDataStream& out, const QImage& image) {
    const QImage argb = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
    out << qint32(argb.width()) << qint32(argb.height());
    QByteArray bits;
    if (!argb.isNull()) {
        bits.reserve(argb.width() * argb.height() * 4);
        for (int y = 0; y < argb.height(); ++y)
            bits.append(reinterpret_cast<const char*>(argb.constScanLine(y)), argb.width() * 4);
    }
    out << bits;
}

inline QImage ReadImage(QDataStream& in) {
    qint32 w = 0, h = 0;
    QByteArray bits;
    in >> w >> h >> bits;
    if (in.status() != QDataStream::Ok || w <= 0 || h <= 0 || w > 16384 || h > 16384 ||
        bits.size() != qsizetype(w) * h * 4)
        return {};
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), bits.constData() + qsizetype(y) * w * 4, std::size_t(w) * 4);
    return image;
}

} // namespace Vorn::Platform::Pad::Link
