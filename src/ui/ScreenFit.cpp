#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Vorn::Core::RDPClient::Helpers {

namespace {

// The outer rectangle of a client size with its frame, centred in the area.
QRect Centred(QSize client, const QMargins& frame, const QRect& available) {
    const QSize outer(client.width() + frame.left() + frame.right(),
                      client.height() + frame.top() + frame.bottom());
    QRect rect(QPoint(0, 0), outer);
    rect.moveCenter(available.center());
    // An odd leftover goes right and down, never off the area's top left.
    rect.moveTopLeft(QPoint(std::max(rect.left(), available.left()), std::max(rect.top(), available.top())));
    return rect.marginsRemoved(frame);
}

bool Fits(QSize client, const QMargins& frame, const QRect& available) {
    return client.width() + frame.left() + frame.right() <= available.width() &&
           client.height() + frame.top() + frame.bottom() <= available.height();
}

QSize Shrunk(QSize preferred, QSize minimum, const QMargins& frame, const QRect& available) {
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    return preferred.boundedTo(room).expandedTo(minimum);
}

} // namespace

ScreenFit FitToArea(QSize preferred, QSize minimum, const QRect& available, const QMargins& frame,
                    bool borderless) {
    preferred = preferred.expandedTo(minimum);
    const QMargins own = borderless ? QMargins() : frame;
    if (available.isEmpty())
        return {QRect(QPoint(0, 0), preferred), false};
    if (Fits(preferred, own, available))
        return {Centred(preferred, own, available), false};
    const QSize shrunk = Shrunk(preferred, minimum, own, available);
    if (Fits(shrunk, own, available))
        return {Centred(shrunk, own, available), false};
    // Too big even at its minimum: at the area's top left (its title bar on
    // the screen), framed so that the rest can be brought into view.
    const QSize framed = Shrunk(preferred, minimum, frame, available);
    return {QRect(available.topLeft() + QPoint(frame.left(), frame.top()), framed), borderless};
}

QScreen* ScreenOf(const QWidget* window) {
    if (window != nullptr) {
        if (const QWidget* parent = window->parentWidget(); parent != nullptr && parent->isVisible())
            if (QScreen* screen = parent->window()->screen())
                return screen;
        if (QScreen* screen = window->screen())
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

QMargins TypicalFrameMargins(const QWidget* window) {
    if (window != nullptr && window->isVisible()) {
        const QRect outer = window->frameGeometry(), inner = window->geometry();
        if (outer != inner)
            return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom()};
    }
    // A title bar of about two text lines and thin borders.
    const int title = window != nullptr ? std::max(24, window->fontMetrics().height() * 2) : 30;
    return {4, title, 4, 4};
}

bool FitWindowToScreen(QWidget* window, QSize preferred) {
    if (window == nullptr)
        return false;
    QScreen* screen = ScreenOf(window);
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    QSize minimum = window->minimumSize();
    if (QLayout* layout = window->layout())
        minimum = minimum.expandedTo(layout->totalMinimumSize());
    const bool borderless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
    const ScreenFit fit = FitToArea(preferred, minimum, available, TypicalFrameMargins(window), borderless);
    if (fit.framed) {
        const bool shown = window->isVisible();
        window->setWindowFlag(Qt::FramelessWindowHint, false); // hides a shown window
        if (shown)
            window->show();
    }
    window->resize(fit.geometry.size());
    // A window's position is that of its frame.
    const QMargins frame = window->windowFlags().testFlag(Qt::FramelessWindowHint) ? QMargins()
                                                                                    : TypicalFrameMargins(window);
    window->move(fit.geometry.topLeft() - QPoint(frame.left(), frame.top()));
    return fit.framed;
}

} // namespace Vorn::Core::RDPClient::Helpers
