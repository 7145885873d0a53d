#include "vornts-virtual-pad/LcdFramebuffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Vorn::Platform::Pad {

void LcdFramebuffer::Resize(QSize size) {
    size_ = QSize(std::max(0, size.width()), std::max(0, size.height()));
    pixels_.assign(static_cast<std::size_t>(size_.width()) * size_.height(), 0);
}

void LcdFramebuffer::Blank() {
    std::fill(pixels_.begin(), pixels_.end(), 0);
}

bool LcdFramebuffer::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= size_.width() || y >= size_.height())
        return false;
    return pixels_[static_cast<std::size_t>(y) * size_.width() + x] != 0;
}

void LcdFramebuffer::SetPixel(int x, int y, bool on) {
    if (x < 0 || y < 0 || x >= size_.width() || y >= size_.height())
        return;
    pixels_[static_cast<std::size_t>(y) * size_.width() + x] = on ? 1 : 0;
}

void LcdFramebuffer::Refresh(int mode, const QRect& rect) {
    if (mode != Clear && mode != Complement)
        throw std::invalid_argument("LCD refresh mode must be 0 (blank) or 1 (invert)");
    const QRect r = rect.intersected(Bounds());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            SetPixel(x, y, mode == Complement ? !Pixel(x, y) : false);
}

bool LcdFramebuffer::IsDark(QRgb pixel) {
    // Luma of the straight (not premultiplied) colour; weights of ITU-R 601.
    const int luma = (qRed(pixel) * 299 + qGreen(pixel) * 587 + qBlue(pixel) * 114) / 1000;
    return qAlpha(pixel) >= 64 && luma < 128;
}

void LcdFramebuffer::Blit(int mode, QPoint at, const QImage& image) {
    if (mode < Clear || mode > Transparent)
        throw std::invalid_argument("LCD write mode must be 0 to 3");
    if (image.isNull())
        throw std::invalid_argument("LCD bitmap is empty");
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    const QRect target = QRect(at, src.size()).intersected(Bounds());
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y - at.y()));
        for (int x = target.left(); x <= target.right(); ++x) {
            const bool dark = IsDark(line[x - at.x()]);
            switch (mode) {
            case Clear:
                if (dark)
                    SetPixel(x, y, false);
                break;
            case Complement:
                if (dark)
                    SetPixel(x, y, !Pixel(x, y));
                break;
            case Opaque:
                SetPixel(x, y, dark);
                break;
            case Transparent:
                if (dark)
                    SetPixel(x, y, true);
                break;
            }
        }
    }
}

void LcdFramebuffer::DrawLine(QPointF from, QPointF to, int thickness, const QRect& clip) {
    const QRect area = clip.intersected(Bounds());
    if (area.isEmpty())
        return;
    thickness = std::max(1, thickness);
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::abs(dx), std::abs(dy)))));
    const int half = (thickness - 1) / 2;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const int cx = static_cast<int>(std::floor(from.x() + dx * t));
        const int cy = static_cast<int>(std::floor(from.y() + dy * t));
        for (int y = cy - half; y < cy - half + thickness; ++y)
            for (int x = cx - half; x < cx - half + thickness; ++x)
                if (area.contains(x, y))
                    SetPixel(x, y, true);
    }
}

QImage LcdFramebuffer::ToImage() const {
    QImage image(size_, QImage::Format_Grayscale8);
    for (int y = 0; y < size_.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size_.width(); ++x)
            line[x] = Pixel(x, y) ? 0 : 255;
    }
    return image;
}

} // namespace Vorn::Platform::Pad
