#pragma once
// Deskew and auto-trim of captured pictures.
//
// Every camera snapshot and scanned page goes through these while the user
// waits, so the heavy lifting is done by OpenCV on the QImage's own pixel
// buffer; callers only ever see QImage.
//
// Formats: 24-bit pictures are QImage::Format_RGB888, trimmed pictures
// QImage::Format_ARGB32, grayscale work copies QImage::Format_Grayscale8.

#include <optional>

#include <QColor>
#include <QImage>
#include <QRect>

namespace Vorn::Core::RDPClient::Helpers {

class ScanHelper {
public:
    ScanHelper() = delete;

    // The brightness below which a pixel counts as content when a profile leaves
    // its tolerance at 0.
    static constexpr int DefaultTolerance = 240;
    // Specks smaller than this in either direction are never content.
    static constexpr int MinimumBlobSize = 5;

    // 8-bit grayscale copy with the weights red 0.2125, green 0.7154, blue
    // 0.0721, rounded to the nearest level (so a neutral grey keeps its level).
    static QImage ToGrayscale(const QImage& picture);

    // The rectangle Crop would cut out, or nothing when no region qualifies.
    // Content is what is darker than the tolerance, except on an even ground
    // below it (read from the picture's outermost pixels: a card on a dark
    // desk), where content is what differs from the ground by at least as
    // much as the tolerance is below white.
    // Throws on a null picture or when the image library fails.
    static std::optional<QRect> FindTrimRectangle(const QImage& picture, int tolerance, int minArea);

    // The trimmed picture as a new 32-bit ARGB copy, or the input itself when
    // nothing qualifies or anything fails. Never throws. When trimmed is given
    // it receives the rectangle that was cut out (empty when none was).
    static QImage Crop(const QImage& picture, int tolerance, int minArea,
                       std::optional<QRect>* trimmed = nullptr);

    // Skew of the dominant text lines in degrees: positive when the lines rise
    // to the right as the picture is shown (counter-clockwise). Searches
    // -MaximumSkew..+MaximumSkew. Throws on a null picture.
    static constexpr double MaximumSkew = 30.0;
    static double FindSkewAngle(const QImage& picture);

    // Rotates picture by angleDegrees counter-clockwise with bilinear
    // interpolation onto a canvas just large enough for the whole rotated
    // picture; what the picture does not cover is white. 24-bit RGB out.
    static QImage Rotate(const QImage& picture, double angleDegrees);
    // The same with the uncovered corners in fill.
    static QImage Rotate(const QImage& picture, double angleDegrees, const QColor& fill);

    // Replaces picture by a straightened 24-bit copy and returns the skew angle
    // that was taken out. The uncovered corners are white, or the ground's
    // colour when the picture lies on an even dark ground. Throws on a null picture or a library failure; the
    // picture is then left as it was.
    static double DeskewImage(QImage& picture);

    // Replaces picture by a 24-bit RGB copy of the same pixel size. Transparent
    // parts end up as they would when drawn onto a fresh (black) 24-bit bitmap.
    static void ImageTo24(QImage& picture);
};

} // namespace Vorn::Core::RDPClient::Helpers
