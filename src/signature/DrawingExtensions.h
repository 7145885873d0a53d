#pragma once
// Rounded rectangles on a drawing surface: the outline, a fill and a stroke.
// The pad's Clear and Finish buttons are filled with these.

#include <QPainterPath>
#include <QRectF>

class QBrush;
class QPainter;
class QPen;

namespace Vorn::Core::RDPClient::Helpers::DrawingExtensions {

// A closed outline: the rectangle itself for radius 0, otherwise four quarter
// arcs inscribed in 2*radius squares at the corners, joined by straight edges.
QPainterPath RoundedRect(const QRectF& bounds, int radius);

// Each throws std::invalid_argument naming "graphics", "brush" or "pen" when
// that argument is absent.
void FillRoundedRectangle(QPainter* graphics, const QBrush* brush, const QRectF& bounds, int cornerRadius);
void DrawRoundedRectangle(QPainter* graphics, const QPen* pen, const QRectF& bounds, int cornerRadius);

} // namespace Vorn::Core::RDPClient::Helpers::DrawingExtensions
