#include "signature/DrawingExtensions.h"

#include <QBrush>
#include <QPainter>
#include <QPen>

#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers::DrawingExtensions {

namespace {
// Our angles run clockwise from the positive x axis (y points down); Qt's run
// counter-clockwise, so both start and sweep change sign.
void AddArc(QPainterPath& path, qreal x, qreal y, qreal d, qreal startDeg, qreal sweepDeg) {
    path.arcTo(QRectF(x, y, d, d), -startDeg, -sweepDeg);
}
} // namespace

QPainterPath RoundedRect(const QRectF& bounds, int radius) {
    QPainterPath path;
    if (radius == 0) {
        path.addRect(bounds);
        return path;
    }
    const qreal d = 2.0 * radius;
    const qreal right = bounds.x() + bounds.width();
    const qreal bottom = bounds.y() + bounds.height();
    // Start on the first arc, not at the origin an empty path stands at.
    path.arcMoveTo(QRectF(bounds.x(), bounds.y(), d, d), -180);
    AddArc(path, bounds.x(), bounds.y(), d, 180, 90);
    AddArc(path, right - d, bounds.y(), d, 270, 90);
    AddArc(path, right - d, bottom - d, d, 0, 90);
    AddArc(path, bounds.x(), bottom - d, d, 90, 90);
    path.closeSubpath();
    return path;
}

void FillRoundedRectangle(QPainter* graphics, const QBrush* brush, const QRectF& bounds, int cornerRadius) {
    if (!graphics)
        throw std::invalid_argument("graphics");
    if (!brush)
        throw std::invalid_argument("brush");
    graphics->fillPath(RoundedRect(bounds, cornerRadius), *brush);
}

void DrawRoundedRectangle(QPainter* graphics, const QPen* pen, const QRectF& bounds, int cornerRadius) {
    if (!graphics)
        throw std::invalid_argument("graphics");
    if (!pen)
        throw std::invalid_argument("pen");
    graphics->strokePath(RoundedRect(bounds, cornerRadius), *pen);
}

} // namespace Vorn::Core::RDPClient::Helpers::DrawingExtensions
