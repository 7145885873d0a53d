#pragma once
// The capture control's picture view: one bitmap at a whole-percent zoom,
// with the view's own horizontal and vertical scroll bars. The picture is
// drawn scaled by the painter from the one stored image (never a scaled copy
// per paint), centred while it is smaller than the view.
//
// Window thread only.
#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

class QPainter;

namespace Vorn::Core::RDPClient::Controls {

class PictureEdit final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr const char* STR_AccessibleName = "Picture";
    static constexpr int kMinimumZoom = 1;

    explicit PictureEdit(QWidget* parent = nullptr);

    // The bitmap on show; a null image when the view is empty.
    const QImage& Image() const { return image_; }
    bool HasImage() const { return !image_.isNull(); }
    // Takes the picture over (Qt's implicit sharing: no pixel copy).
    void SetImage(QImage image);
    // Takes the picture out of the view and returns it; the view is then empty.
    QImage TakeImage();
    void ClearImage() { TakeImage(); }

    int ZoomPercent() const { return zoomPercent_; }
    void SetZoomPercent(int percent); // at least 1

    // Size of the picture as drawn at the current zoom (empty without a picture).
    QSize ContentSize() const;
    // Where the picture is drawn, in unscrolled content coordinates of the
    // viewport: left/top are the centring margins when the picture is smaller
    // than the view, 0 otherwise. Empty when the view holds no picture.
    QRect PictureRectangle() const;
    // The part of the viewport the picture covers now (scrolling applied):
    // PictureRectangle() moved by the scroll positions.
    QRect VisiblePictureRectangle() const;
    // The part of the picture the viewport shows, in the picture's own pixels
    // (edge pixels only partly shown count in). Empty without a picture.
    QRect VisibleImageRegion() const;
    // The scroll positions (0 when the picture fits that way).
    QPoint ScrollPosition() const;

    // The view has no editing of its own (no paste, drop or menu), so
    // read-only changes nothing the user can do in it; the capture control
    // switches it with its other controls, and the lasso is the control's.
    bool IsReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // Scrolling the view by dragging it with the right or middle button.
    bool AllowScrollViaMouseDrag() const { return dragScroll_; }
    void SetAllowScrollViaMouseDrag(bool allow);
    // Scroll bars can be switched off altogether (a camera start does). The
    // picture keeps its scroll positions and can still be dragged.
    bool ScrollBarsEnabled() const { return scrollBarsEnabled_; }
    void SetScrollBarsEnabled(bool enabled);

    // The viewport as the screen shows it, overlays included, as 24-bit RGB.
    QImage GrabView();

    // Whether the picture is drawn with bilinear filtering (see PictureEdit.cpp).
    bool SmoothScaling() const { return smooth_; }
    void SetSmoothScaling(bool smooth);

signals:
    // After the picture has been drawn; overlays (lasso, caption) paint here.
    void Painted(QPainter* painter);
    // Mouse events on the viewport, in viewport coordinates.
    void MousePressed(QMouseEvent* event);
    void MouseMoved(QMouseEvent* event);
    void MouseReleased(QMouseEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void UpdateScrollBars();

    QImage image_;
    int zoomPercent_ = 100;
    bool readOnly_ = true;
    bool dragScroll_ = true;
    bool scrollBarsEnabled_ = true;
    bool smooth_ = true;
    // Drag-scrolling in progress: the button, where it started, the positions then.
    Qt::MouseButton dragButton_ = Qt::NoButton;
    QPoint dragStart_;
    QPoint dragStartScroll_;
};

} // namespace Vorn::Core::RDPClient::Controls
