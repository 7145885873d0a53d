#include "vornts-virtual-pad/VirtualPadWindow.h"

#include "vornts-virtual-pad/VirtualPad.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace Vorn::Platform::Pad {

namespace {
// A lit LCD is pale green with near-black pixels; an unlit one is a dull grey.
constexpr QRgb kLitBlank = qRgb(0xc8, 0xdc, 0xa8);
constexpr QRgb kUnlitBlank = qRgb(0x6a, 0x70, 0x62);
constexpr QRgb kPixelOn = qRgb(0x14, 0x18, 0x10);
} // namespace

VirtualPadWindow::VirtualPadWindow(Callbacks callbacks, QSize lcd, int scale)
    // On top: the pad stands for a device on the desk, wanted in front of a
    // full-screen RDP window while a signature is asked for.
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), callbacks_(std::move(callbacks)) {
    setWindowTitle(QStringLiteral("Virtual Signature Pad"));
    setObjectName(QStringLiteral("virtualSignaturePad"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    SetGeometry(lcd, scale);
}

void VirtualPadWindow::SetGeometry(QSize lcd, int scale) {
    lcd_ = lcd;
    scale_ = std::max(1, scale);
    // The client area is the LCD and nothing else, at a whole-number scale.
    const QSize before = size();
    setFixedSize(std::max(1, lcd.width()) * scale_, std::max(1, lcd.height()) * scale_);
    // Another model or scale: the window keeps to the screen with its new size.
    if (size() != before || !placedWith_)
        PlaceOnScreen();
    update();
}

QPoint VirtualPadWindow::PlacedTopLeft(const QRect& available, QSize client, QMargins frame) {
    const QSize outer = client.grownBy(frame);
    return {std::max(available.left(), available.right() + 1 - outer.width()),
            std::max(available.top(), available.bottom() + 1 - outer.height())};
}

QMargins VirtualPadWindow::FrameMargins() const {
    const QWindow* window = windowHandle();
    return window != nullptr ? window->frameMargins() : QMargins();
}

void VirtualPadWindow::PlaceOnScreen() {
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr)
        return;
    const QMargins frame = FrameMargins();
    placedWith_ = frame;
    // A top-level widget's position is its frame's top left corner.
    move(PlacedTopLeft(where->availableGeometry(), size(), frame));
}

void VirtualPadWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FrameMargins() != placedWith_)
        PlaceOnScreen();
}

void VirtualPadWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The frame arrived after the window was shown: place it once more, now
    // that its size is known. Later moves (the user's) are left alone.
    if (isVisible() && FrameMargins() != placedWith_)
        PlaceOnScreen();
}

void VirtualPadWindow::paintEvent(QPaintEvent*) {
    const QImage lcd = callbacks_.snapshot ? callbacks_.snapshot() : QImage();
    const bool lit = callbacks_.backlight && callbacks_.backlight();
    QPainter painter(this);
    if (lcd.isNull()) {
        painter.fillRect(rect(), QColor::fromRgb(kUnlitBlank));
        return;
    }
    QImage colour(lcd.size(), QImage::Format_RGB32);
    const QRgb blank = lit ? kLitBlank : kUnlitBlank;
    for (int y = 0; y < lcd.height(); ++y) {
        const uchar* in = lcd.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(colour.scanLine(y));
        for (int x = 0; x < lcd.width(); ++x)
            out[x] = in[x] < 128 ? kPixelOn : blank;
    }
    // No smoothing: each LCD pixel is a crisp scale x scale square.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, lcd.width() * scale_, lcd.height() * scale_), colour);
}

void VirtualPadWindow::SetModel(PadModel model) {
    const PadModelInfo info = ModelInfo(model);
    const QString name = model == PadModel::Wired ? QStringLiteral("Wired pad") : QStringLiteral("Wi-Fi pad");
    const QString text = QStringLiteral("%1, model %2, %3 x %4 LCD")
                             .arg(name)
                             .arg(info.modelNumber)
                             .arg(info.lcd.width())
                             .arg(info.lcd.height());
    setAccessibleName(QStringLiteral("Virtual Signature Pad"));
    setAccessibleDescription(text);
    setToolTip(text);
    setWindowRole(QStringLiteral("vorn-virtual-pad"));
}

QPointF VirtualPadWindow::ToLcd(QPointF pos) const {
    // A drag that leaves the window stays on the pad's edge, as a pen would.
    const double x = std::clamp(pos.x() / scale_, 0.0, std::max(0.0, lcd_.width() - 0.001));
    const double y = std::clamp(pos.y() / scale_, 0.0, std::max(0.0, lcd_.height() - 0.001));
    return {x, y};
}

void VirtualPadWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    penDown_ = true;
    if (callbacks_.pen)
        callbacks_.pen(Pen::Down, ToLcd(event->position()));
}

void VirtualPadWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!penDown_)
        return;
    if (callbacks_.pen)
        callbacks_.pen(Pen::Move, ToLcd(event->position()));
}

void VirtualPadWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !penDown_)
        return;
    penDown_ = false;
    if (callbacks_.pen)
        callbacks_.pen(Pen::Lift, ToLcd(event->position()));
}

void VirtualPadWindow::closeEvent(QCloseEvent* event) {
    // The window is the pad itself: it goes away when the pad is closed, not
    // when someone clicks its close box in the middle of a signature. A close
    // from the application (it is quitting) is accepted, or Qt would refuse to quit.
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

} // namespace Vorn::Platform::Pad
