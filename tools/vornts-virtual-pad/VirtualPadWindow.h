#pragma once
// The "Virtual Signature Pad" window: the LCD drawn at an integer scale and
// nothing else. Mouse, pen-tablet and touch drags (Qt turns the last two into
// mouse events for us) become pen input. Lives on the window thread.

#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace Vorn::Platform::Pad {

enum class PadModel;

class VirtualPadWindow : public QWidget {
public:
    enum class Pen { Down, Move, Lift };
    struct Callbacks {
        std::function<QImage()> snapshot;      // Grayscale8 LCD: 0 set, 255 blank
        std::function<bool()> backlight;       // true while lit
        std::function<void(Pen, QPointF)> pen; // LCD coordinates
    };

    VirtualPadWindow(Callbacks callbacks, QSize lcd, int scale);

    // Sets the client area to lcd x scale.
    void SetGeometry(QSize lcd, int scale);
    int Scale() const { return scale_; }
    // Names the model in the window's description and tool tip.
    void SetModel(PadModel model);

    // Where the window's frame goes: the bottom right corner of the screen's
    // available area (the pad lies beside the keyboard, not over the remote
    // desktop's middle), the frame and all inside it; the top left corner of
    // the area where even that does not fit.
    static QPoint PlacedTopLeft(const QRect& available, QSize client, QMargins frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QPointF ToLcd(QPointF windowPos) const;
    QMargins FrameMargins() const;
    void PlaceOnScreen();

    Callbacks callbacks_;
    QSize lcd_;
    int scale_ = 1;
    bool penDown_ = false;
    // The frame the window was last placed with: a window manager adds its
    // frame after the window is shown, and the window is placed again once.
    std::optional<QMargins> placedWith_;
};

} // namespace Vorn::Platform::Pad
