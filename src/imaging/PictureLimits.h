#pragma once
// The one limit on the size of a picture we decode: a scanner page, a camera
// frame, a file loaded from disc, a tool's input. It covers a 600-dpi A3
// colour scan (7016 x 9921 pixels); anything larger, and anything that is not
// a whole picture, is refused with one clear error instead of a crash or a
// huge allocation.
//
// Only the formats a capture needs are read: PNG, JPEG, TIFF, BMP, GIF and
// WebP (where Qt has a WebP reader). The format is told by the file's first
// bytes, never by its name, and no other decoder is ever asked. A picture
// whose data ends before its rows do is refused whatever its format, and only
// the bytes the format needs are read from a file.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers {

// Pixels of the largest picture accepted.
inline constexpr std::int64_t MaximumPicturePixels = 7016LL * 9921LL;

class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets Qt's process-wide image allocation limit to cover MaximumPicturePixels
// at 8 bytes a pixel: a 16-bit picture is decoded at that depth before it is
// brought down to 8 bits a channel (Qt's default refuses a 600-dpi A4 colour
// page).
void ApplyPictureAllocationLimit();

// Qt's names of the formats read ("png", "jpg", "jpeg", ...), for file filters.
QList<QByteArray> PictureFileFormats();
// The same in words for a hint: "PNG, JPEG, TIFF, BMP, GIF or WebP".
QString PictureFormatNames();

// Decodes a whole picture; throws PictureError naming the problem (not a
// picture of a format read, truncated or damaged, more than
// MaximumPicturePixels). 16-bit pictures come back at 8 bits a channel. A
// format named ("png", "jpeg", ...) must be the one the bytes are in.
QImage DecodePicture(const QByteArray& bytes, const char* format = nullptr);
QImage ReadPictureFile(const QString& path);

} // namespace Vorn::Core::RDPClient::Helpers
