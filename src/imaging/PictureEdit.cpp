#include "imaging/PictureEdit.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Vorn::Core::RDPClient::Controls {

PictureEdit::PictureEdit(QWidget* parent) : QAbstractScrollArea(parent) {
    setAccessibleName(QString::fromLatin1(STR_AccessibleName));
    setObjectName(QStringLiteral("pictureEdit"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view offers no menu of its own, and the scroll bars' "Scroll here"
    // menu would be the only one in the whole control.
    horizontalScrollBar()->setContextMenuPolicy(Qt::PreventContextMenu);
    verticalScrollBar()->setContextMenuPolicy(Qt::PreventContextMenu);
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Horizontal scroll"));
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vertical scroll"));
    viewport()->setAccessibleName(QString::fromLatin1(STR_AccessibleName));
    // The frame is swapped about 30 times a second; Qt must not try to keep
    // the old pixels when scrolling, we repaint the viewport anyway.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
    UpdateScrollBars();
}

void PictureEdit::SetImage(QImage image) {
    image_ = std::move(image);
    UpdateScrollBars();
    viewport()->update();
}

QImage PictureEdit::TakeImage() {
    QImage taken = std::move(image_);
    image_ = QImage();
    UpdateScrollBars();
    viewport()->update();
    return taken;
}

void PictureEdit::SetZoomPercent(int percent) {
    percent = std::max(percent, kMinimumZoom);
    if (percent == zoomPercent_)
        return;
    zoomPercent_ = percent;
    UpdateScrollBars();
    viewport()->update();
}

QSize PictureEdit::ContentSize() const {
    if (image_.isNull())
        return {};
    // Rounded up, so that the right and bottom edges of what is drawn map back
    // onto the last column and row of the picture (ConvertPoint divides by the
    // zoom alone); the extra fraction of a pixel is never visible.
    const auto scaled = [this](int pixels) {
        return std::max(1, static_cast<int>(std::ceil(static_cast<double>(pixels) * zoomPercent_ / 100.0)));
    };
    return {scaled(image_.width()), scaled(image_.height())};
}

QRect PictureEdit::PictureRectangle() const {
    const QSize content = ContentSize();
    if (content.isEmpty())
        return {};
    const QSize view = viewport()->size();
    const int left = content.width() < view.width() ? (view.width() - content.width()) / 2 : 0;
    const int top = content.height() < view.height() ? (view.height() - content.height()) / 2 : 0;
    return {QPoint(left, top), content};
}

QPoint PictureEdit::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QRect PictureEdit::VisiblePictureRectangle() const {
    const QRect picture = PictureRectangle();
    if (picture.isEmpty())
        return {};
    return picture.translated(-ScrollPosition());
}

QRect PictureEdit::VisibleImageRegion() const {
    const QRect drawn = VisiblePictureRectangle();
    if (drawn.isEmpty())
        return {};
    const QRect shown = drawn.intersected(QRect(QPoint(0, 0), viewport()->size()));
    if (shown.isEmpty())
        return {};
    // The same scale as the pointer's mapping: the zoom alone.
    const double scale = zoomPercent_ / 100.0;
    const auto first = [scale](int offset) { return static_cast<int>(std::floor(offset / scale)); };
    const auto end = [scale](int offset) { return static_cast<int>(std::ceil(offset / scale)); };
    const QPoint from = shown.topLeft() - drawn.topLeft();
    const QPoint to = shown.bottomRight() + QPoint(1, 1) - drawn.topLeft();
    const QRect region(QPoint(first(from.x()), first(from.y())), QPoint(end(to.x()) - 1, end(to.y()) - 1));
    return region.intersected(image_.rect());
}

void PictureEdit::SetAllowScrollViaMouseDrag(bool allow) {
    dragScroll_ = allow;
    if (!allow)
        dragButton_ = Qt::NoButton;
}

void PictureEdit::SetScrollBarsEnabled(bool enabled) {
    scrollBarsEnabled_ = enabled;
    const Qt::ScrollBarPolicy policy = enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    UpdateScrollBars();
}

void PictureEdit::SetSmoothScaling(bool smooth) {
    if (smooth == smooth_)
        return;
    smooth_ = smooth;
    viewport()->update();
}

QImage PictureEdit::GrabView() {
    // Rendered at one device pixel per pixel, whatever the screen's scale, so
    // that the snapshot has the size the user saw the picture at.
    QImage shot(viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(viewport()->palette().color(viewport()->backgroundRole()));
    viewport()->render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return shot.convertToFormat(QImage::Format_RGB888);
}

void PictureEdit::UpdateScrollBars() {
    // Even with the bars switched off the ranges are kept: the picture can
    // still be scrolled by dragging, and the scroll positions are stored in
    // the profile.
    const QSize content = ContentSize();
    const QSize view = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, content.width() - view.width()));
    h->setPageStep(std::max(1, view.width()));
    h->setSingleStep(std::max(1, view.width() / 20));
    v->setRange(0, std::max(0, content.height() - view.height()));
    v->setPageStep(std::max(1, view.height()));
    v->setSingleStep(std::max(1, view.height() / 20));
}

// Painting. The frame is drawn straight from the stored image with the
// painter's scaling; only the exposed part of the viewport is filled, so a
// zoomed-in picture costs no more than the viewport it covers.
//
// Smooth (bilinear) scaling is affordable: a 1920 x 1080 24-bit camera frame
// into a 774 x 679 view at the fitted zoom (36 %) costs about 3 ms of one core
// smooth and 0.6 ms nearest-pixel (bench/capture-view/README.md), against the
// 8 ms a frame the live preview may spend. So the view scales smoothly: a
// downscaled document drawn by nearest pixel shows jagged, broken text, which
// is exactly what the user is trying to read before pressing Scan.
void PictureEdit::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect target = VisiblePictureRectangle();
    if (!image_.isNull() && target.intersects(event->rect())) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
        painter.drawImage(target, image_, image_.rect());
    }
    emit Painted(&painter);
}

void PictureEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void PictureEdit::mousePressEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (dragScroll_ && dragButton_ == Qt::NoButton &&
        (button == Qt::RightButton || button == Qt::MiddleButton)) {
        dragButton_ = button;
        dragStart_ = event->position().toPoint();
        dragStartScroll_ = ScrollPosition();
    }
    emit MousePressed(event);
    event->accept();
}

void PictureEdit::mouseMoveEvent(QMouseEvent* event) {
    if (dragButton_ != Qt::NoButton && (event->buttons() & dragButton_)) {
        const QPoint moved = event->position().toPoint() - dragStart_;
        horizontalScrollBar()->setValue(dragStartScroll_.x() - moved.x());
        verticalScrollBar()->setValue(dragStartScroll_.y() - moved.y());
    }
    emit MouseMoved(event);
    event->accept();
}

void PictureEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == dragButton_)
        dragButton_ = Qt::NoButton;
    emit MouseReleased(event);
    event->accept();
}

void PictureEdit::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls (Qt's own handling); it never zooms, not even with
    // Ctrl: the zoom belongs to the track bar under the view.
    if (event->modifiers() & Qt::ControlModifier) {
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PictureEdit::contextMenuEvent(QContextMenuEvent* event) {
    event->accept(); // no menu, and none from the parent either
}

} // namespace Vorn::Core::RDPClient::Controls
