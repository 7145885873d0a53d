#pragma once
// The virtual pad's monochrome LCD: one byte per pixel, 1 where the pixel is
// set (dark), 0 where it is blank. Not thread-safe; the device guards it.

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

namespace Vorn::Platform::Pad {

class LcdFramebuffer {
public:
    // Bitmap and text write modes.
    enum Mode { Clear = 0, Complement = 1, Opaque = 2, Transparent = 3 };

    void Resize(QSize size); // and blanks it
    QSize Size() const { return size_; }
    QRect Bounds() const { return QRect(QPoint(0, 0), size_); }

    void Blank();
    bool Pixel(int x, int y) const;
    void SetPixel(int x, int y, bool on);

    // Refresh mode 0 blanks the rectangle, mode 1 inverts it (clipped to the LCD).
    void Refresh(int mode, const QRect& rect);

    // Writes `image` with its top-left at `at`, clipped. A pixel of the image is
    // dark when it is at least a quarter opaque and darker than mid-grey.
    // Clear blanks the LCD under dark pixels, Complement inverts it there,
    // Opaque copies dark and light pixels, Transparent sets dark ones only.
    void Blit(int mode, QPoint at, const QImage& image);

    // A line of square dots `thickness` pixels wide, clipped to `clip`.
    void DrawLine(QPointF from, QPointF to, int thickness, const QRect& clip);

    // Grayscale8: 0 where set, 255 where blank.
    QImage ToImage() const;

    static bool IsDark(QRgb pixel);

private:
    QSize size_;
    std::vector<std::uint8_t> pixels_;
};

} // namespace Vorn::Platform::Pad
