#include "imaging/PictureLimits.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace Vorn::Core::RDPClient::Helpers {

namespace {

// A file bigger than the largest accepted picture could be even stored raw at
// 8 bytes a pixel (16-bit RGBA TIFF) is refused before it is looked at.
constexpr qint64 MaximumPictureFileBytes = MaximumPicturePixels * 8 + (16LL << 20);

std::string Text(const QString& text) {
    return text.toUtf8().toStdString();
}

[[noreturn]] void Refuse(const QString& message) {
    throw PictureError(Text(message));
}

QString TooBig(const QString& subject, QSize size) {
    return QStringLiteral("%1 is %2 x %3 pixels; the largest picture accepted is %4 million pixels "
                          "(a 600-dpi A3 colour page).")
        .arg(subject)
        .arg(size.width())
        .arg(size.height())
        .arg(static_cast<double>(MaximumPicturePixels) / 1e6, 0, 'f', 1);
}

bool Fits(QSize size) {
    return static_cast<std::int64_t>(size.width()) * size.height() <= MaximumPicturePixels;
}

// Random access to the picture's bytes through a window, so that a walk over
// a file's structure reads only the parts it looks at.
class Bytes {
public:
    explicit Bytes(QIODevice& device) : device_(device), size_(device.size()) {}
    qint64 Size() const { return size_; }
    // The byte at pos; -1 past the end (or where the device fails).
    int At(qint64 pos) {
        if (pos < 0 || pos >= size_)
            return -1;
        if (pos < start_ || pos >= start_ + window_.size()) {
            start_ = pos;
            window_.clear();
            if (device_.seek(pos))
                window_ = device_.read(kWindow);
            if (window_.isEmpty())
                return -1;
        }
        return uchar(window_[qsizetype(pos - start_)]);
    }
    // Little- and big-endian integers; -1 when any byte is missing.
    qint64 LE(qint64 pos, int width) {
        qint64 value = 0;
        for (int i = width - 1; i >= 0; --i) {
            const int b = At(pos + i);
            if (b < 0)
                return -1;
            value = (value << 8) | b;
        }
        return value;
    }
    qint64 BE(qint64 pos, int width) {
        qint64 value = 0;
        for (int i = 0; i < width; ++i) {
            const int b = At(pos + i);
            if (b < 0)
                return -1;
            value = (value << 8) | b;
        }
        return value;
    }
    bool Matches(qint64 pos, const char* text) {
        for (qint64 i = 0; text[i] != '\0'; ++i)
            if (At(pos + i) != uchar(text[i]))
                return false;
        return true;
    }

private:
    static constexpr qint64 kWindow = 64 * 1024;
    QIODevice& device_;
    qint64 size_;
    qint64 start_ = 0;
    QByteArray window_;
};

enum class Kind { Png, Jpeg, Tiff, Bmp, Gif, WebP };

struct KindInfo {
    Kind kind;
    const char* qtFormat; // Qt's reader
    const char* name;     // for messages
};

constexpr KindInfo kKinds[] = {
    {Kind::Png, "png", "PNG"},  {Kind::Jpeg, "jpeg", "JPEG"}, {Kind::Tiff, "tiff", "TIFF"},
    {Kind::Bmp, "bmp", "BMP"},  {Kind::Gif, "gif", "GIF"},    {Kind::WebP, "webp", "WebP"},
};

bool QtReads(const char* format) {
    static const QList<QByteArray> supported = QImageReader::supportedImageFormats();
    return supported.contains(QByteArray(format));
}

// The format by the first bytes; nothing for anything else (SVG, icons, ...).
std::optional<KindInfo> KindOf(Bytes& b) {
    std::optional<Kind> kind;
    if (b.Matches(0, "\x89PNG\r\n\x1a\n"))
        kind = Kind::Png;
    else if (b.At(0) == 0xFF && b.At(1) == 0xD8 && b.At(2) == 0xFF)
        kind = Kind::Jpeg;
    else if (b.Matches(0, "II*") && b.At(3) == 0)
        kind = Kind::Tiff;
    else if (b.At(0) == 'M' && b.At(1) == 'M' && b.At(2) == 0 && b.At(3) == '*')
        kind = Kind::Tiff;
    else if (b.Matches(0, "BM"))
        kind = Kind::Bmp;
    else if (b.Matches(0, "GIF87a") || b.Matches(0, "GIF89a"))
        kind = Kind::Gif;
    else if (b.Matches(0, "RIFF") && b.Matches(8, "WEBP"))
        kind = Kind::WebP;
    if (!kind)
        return std::nullopt;
    for (const KindInfo& info : kKinds)
        if (info.kind == *kind && QtReads(info.qtFormat))
            return info;
    return std::nullopt;
}

// A PNG is whole when its chunks run, each within the data, up to IEND. Qt
// refuses most cut PNGs itself, but not one cut between its last image data
// and IEND, and we would rather not depend on where the cut falls. Only the
// chunk headers are read.
bool PngIsWhole(Bytes& b) {
    qint64 at = 8; // signature
    while (at + 8 <= b.Size()) {
        const qint64 length = b.BE(at, 4);
        if (length < 0)
            return false;
        const qint64 next = at + 12 + length;
        if (next > b.Size())
            return false;
        if (b.Matches(at + 4, "IEND"))
            return true;
        at = next;
    }
    return false;
}

// A JPEG is whole when its segments and entropy-coded scans run up to the
// end-of-image marker. libjpeg fills a cut-off picture with grey and Qt hands
// that back as a success; the marker walk tells the two apart. Segment
// lengths are followed, so the end marker of an embedded thumbnail (inside
// an APP segment) is not mistaken for the picture's own.
bool JpegIsWhole(Bytes& b) {
    const qint64 n = b.Size();
    qint64 at = 2; // SOI
    while (at < n) {
        if (b.At(at) != 0xFF) {
            ++at; // stray bytes before a marker: libjpeg skips them with a warning too
            continue;
        }
        while (at < n && b.At(at) == 0xFF)
            ++at; // fill bytes
        if (at >= n)
            return false;
        const int marker = b.At(at++);
        if (marker == 0xD9)
            return true; // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // stand-alone markers
        const qint64 length = b.BE(at, 2);
        if (length < 2 || at + length > n)
            return false;
        at += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data of a scan: runs to the next marker that is not a
        // stuffed 0xFF00 or a restart marker.
        for (;;) {
            if (at + 1 >= n)
                return false;
            if (b.At(at) != 0xFF) {
                ++at;
                continue;
            }
            const int next = b.At(at + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                at += next == 0xFF ? 1 : 2;
                continue;
            }
            break; // a real marker: back to the segment walk
        }
    }
    return false;
}

// What a BMP's header says: its size, and whether the pixel data it announces
// is all there. Qt shows the missing rows of a cut BMP as black.
struct BmpFacts {
    QSize size;
    bool whole = false;
};

// Run-length data (RLE8 and RLE4) is whole when its end-of-picture code is
// within the data.
bool BmpRleIsWhole(Bytes& b, qint64 at, bool fourBit) {
    for (;;) {
        const int count = b.At(at), code = b.At(at + 1);
        if (count < 0 || code < 0)
            return false;
        at += 2;
        if (count > 0)
            continue; // a run of one value
        if (code == 0)
            continue; // end of a row
        if (code == 1)
            return true; // end of the picture
        if (code == 2) {
            at += 2; // a move
            continue;
        }
        // Literal pixels, padded to a whole 16-bit word.
        const qint64 bytes = fourBit ? (code + 1) / 2 : code;
        at += bytes + (bytes & 1);
        if (at > b.Size())
            return false;
    }
}

BmpFacts ReadBmp(Bytes& b) {
    BmpFacts facts;
    const qint64 offset = b.LE(10, 4), header = b.LE(14, 4);
    if (offset < 0 || header < 0)
        return facts;
    qint64 width = 0, height = 0, bits = 0, compression = 0, imageBytes = 0;
    if (header == 12) { // the old OS/2 header
        width = b.LE(18, 2);
        height = b.LE(20, 2);
        bits = b.LE(24, 2);
    } else if (header >= 40) {
        width = static_cast<std::int32_t>(b.LE(18, 4));
        height = static_cast<std::int32_t>(b.LE(22, 4));
        bits = b.LE(28, 2);
        compression = b.LE(30, 4);
        imageBytes = b.LE(34, 4);
    } else {
        return facts;
    }
    if (width <= 0 || height == 0 || bits <= 0)
        return facts;
    height = std::abs(height); // negative: stored top row first
    facts.size = QSize(int(std::min<qint64>(width, INT_MAX)), int(std::min<qint64>(height, INT_MAX)));
    switch (compression) {
    case 0: // plain
    case 3: // bit fields
    case 6: { // bit fields with alpha
        const qint64 stride = (width * bits + 31) / 32 * 4;
        facts.whole = offset + stride * height <= b.Size();
        break;
    }
    case 1: // RLE8
    case 2: // RLE4
        facts.whole = BmpRleIsWhole(b, offset, compression == 2);
        break;
    default:
        facts.whole = imageBytes > 0 && offset + imageBytes <= b.Size();
        break;
    }
    return facts;
}

// A GIF: the larger of its screen and its first picture, and whether that
// first picture's data runs to its end (the one frame we decode). Qt shows
// the missing rows of a cut GIF in the background colour.
struct GifFacts {
    QSize size;
    bool whole = false;
};

GifFacts ReadGif(Bytes& b) {
    GifFacts facts;
    const qint64 screenWidth = b.LE(6, 2), screenHeight = b.LE(8, 2), flags = b.At(10);
    if (screenWidth < 0 || screenHeight < 0 || flags < 0)
        return facts;
    facts.size = QSize(int(screenWidth), int(screenHeight));
    qint64 at = 13 + ((flags & 0x80) ? 3LL << ((flags & 7) + 1) : 0);
    const auto skipSubBlocks = [&b](qint64& pos) {
        for (;;) {
            const int length = b.At(pos);
            if (length < 0)
                return false;
            pos += 1 + length;
            if (length == 0)
                return true;
        }
    };
    for (;;) {
        const int block = b.At(at);
        if (block == 0x21) { // an extension
            at += 2;
            if (!skipSubBlocks(at))
                return facts;
        } else if (block == 0x2C) { // the picture
            const qint64 width = b.LE(at + 5, 2), height = b.LE(at + 7, 2), local = b.At(at + 9);
            if (width < 0 || height < 0 || local < 0)
                return facts;
            facts.size = facts.size.expandedTo(QSize(int(width), int(height)));
            at += 10 + ((local & 0x80) ? 3LL << ((local & 7) + 1) : 0);
            at += 1; // the code size
            facts.whole = skipSubBlocks(at);
            return facts;
        } else {
            return facts; // the trailer before any picture, or damage
        }
    }
}

bool WebPIsWhole(Bytes& b) {
    const qint64 length = b.LE(4, 4);
    return length >= 4 && 8 + length <= b.Size();
}

QString Cut(const QString& subject, const char* name, const char* what) {
    return QStringLiteral("%1 is truncated or damaged: the %2 data ends before %3.")
        .arg(subject, QLatin1String(name), QLatin1String(what));
}

// Qt's limit, in bytes, and the most any one picture may make it allocate.
constexpr std::int64_t kBytesPerPixelAllowed = 8;
constexpr std::int64_t kAllocationBytes = MaximumPicturePixels * kBytesPerPixelAllowed;

bool Named(const KindInfo& kind, const char* format) {
    if (format == nullptr)
        return true;
    const QByteArray named = QByteArray(format).toLower();
    return named == kind.qtFormat || (kind.kind == Kind::Jpeg && named == "jpg") ||
           (kind.kind == Kind::Tiff && named == "tif");
}

QImage Decode(QIODevice& device, const char* format, const QString& subject) {
    ApplyPictureAllocationLimit();
    Bytes b(device);
    if (b.Size() <= 0)
        Refuse(QStringLiteral("%1 is empty, not a picture.").arg(subject));
    const auto kind = KindOf(b);
    if (kind && !Named(*kind, format))
        Refuse(QStringLiteral("%1 is not a picture that can be opened (it is no %2 picture).")
                   .arg(subject, QString::fromLatin1(format).toUpper()));
    if (!kind)
        Refuse(QStringLiteral("%1 is not a picture that can be opened (only %2 pictures are read).")
                   .arg(subject, PictureFormatNames()));

    // The declared size and whether the data is all there, from the header
    // and the structure, before a single pixel is allocated: a small file that
    // unpacks into gigabytes stops here, and so does a cut one.
    QSize declared;
    bool whole = true;
    const char* missing = "the end of the picture";
    switch (kind->kind) {
    case Kind::Png:
        whole = PngIsWhole(b);
        missing = "its last chunk";
        break;
    case Kind::Jpeg:
        whole = JpegIsWhole(b);
        break;
    case Kind::Bmp: {
        const BmpFacts facts = ReadBmp(b);
        declared = facts.size;
        whole = facts.whole;
        missing = "its last row";
        break;
    }
    case Kind::Gif: {
        // Its screen size says nothing of how much data follows: what does not
        // even hold together is damaged, whatever size it claims.
        const GifFacts facts = ReadGif(b);
        if (!facts.whole)
            Refuse(Cut(subject, kind->name, "its last row"));
        declared = facts.size;
        break;
    }
    case Kind::WebP:
        whole = WebPIsWhole(b);
        break;
    case Kind::Tiff:
        break; // libtiff refuses strips and tiles it cannot read whole
    }
    if (declared.isValid() && !Fits(declared))
        Refuse(TooBig(subject, declared));

    if (!device.seek(0))
        Refuse(QStringLiteral("%1 cannot be read.").arg(subject));
    QImageReader reader(&device, kind->qtFormat);
    // Pixels as stored: the size checked is the size returned, and camera
    // and scanner pictures carry no orientation either.
    reader.setAutoTransform(false);
    if (!reader.canRead())
        Refuse(QStringLiteral("%1 is not a picture that can be opened (%2).").arg(subject, reader.errorString()));
    if (!declared.isValid())
        declared = reader.size();
    if (declared.isValid() && !Fits(declared))
        Refuse(TooBig(subject, declared));
    if (!whole)
        Refuse(Cut(subject, kind->name, missing));
    // The memory the decoder will take for the pixel format it produces.
    if (declared.isValid()) {
        const QImage::Format produced = reader.imageFormat();
        const int bits = produced != QImage::Format_Invalid ? QImage::toPixelFormat(produced).bitsPerPixel() : 32;
        const std::int64_t bytes = std::int64_t(declared.width()) * declared.height() * ((bits + 7) / 8);
        if (bytes > kAllocationBytes)
            Refuse(TooBig(subject, declared));
    }
    QImage picture = reader.read();
    if (picture.isNull())
        Refuse(QStringLiteral("%1 is truncated or damaged (%2).").arg(subject, reader.errorString()));
    if (!Fits(picture.size())) // a format that does not declare its size up front
        Refuse(TooBig(subject, picture.size()));
    // 8 bits a channel from here on, as every camera frame and scanned page.
    if (picture.format() == QImage::Format_Grayscale16)
        picture.convertTo(QImage::Format_Grayscale8);
    else if (picture.depth() > 32)
        picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return picture;
}

} // namespace

void ApplyPictureAllocationLimit() {
    // Once per process: the limit is a process-wide plain integer in Qt, and
    // decoding may start on more than one thread.
    static std::once_flag applied;
    std::call_once(applied, [] {
        constexpr int megabytes = static_cast<int>((kAllocationBytes + (1 << 20) - 1) >> 20);
        QImageReader::setAllocationLimit(megabytes);
    });
}

QList<QByteArray> PictureFileFormats() {
    QList<QByteArray> formats;
    for (const char* format : {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif", "webp"})
        if (QtReads(format))
            formats << QByteArray(format);
    return formats;
}

QString PictureFormatNames() {
    QStringList names;
    for (const KindInfo& info : kKinds)
        if (QtReads(info.qtFormat))
            names << QLatin1String(info.name);
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QImage DecodePicture(const QByteArray& bytes, const char* format) {
    QByteArray data = bytes; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return Decode(buffer, format, QStringLiteral("The picture"));
}

QImage ReadPictureFile(const QString& path) {
    const QFileInfo info(path);
    const QString name = QStringLiteral("\"%1\"").arg(info.fileName().isEmpty() ? path : info.fileName());
    if (!info.exists())
        Refuse(QStringLiteral("The file %1 does not exist.").arg(name));
    if (info.isDir())
        Refuse(QStringLiteral("%1 is a folder, not a picture file.").arg(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Refuse(QStringLiteral("The file %1 cannot be read: %2.").arg(name, file.errorString()));
    if (file.size() > MaximumPictureFileBytes)
        Refuse(QStringLiteral("The file %1 is larger than any picture accepted.").arg(name));
    // Read from the file as the decoder asks, never whole: what follows the
    // picture in the file is never read.
    const QImage picture = Decode(file, nullptr, QStringLiteral("The file %1").arg(name));
    if (file.error() != QFileDevice::NoError)
        Refuse(QStringLiteral("The file %1 cannot be read: %2.").arg(name, file.errorString()));
    return picture;
}

} // namespace Vorn::Core::RDPClient::Helpers
