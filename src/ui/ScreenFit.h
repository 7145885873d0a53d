#pragma once
// Windows that fit the screen they open on, at any scale. A window has the
// size it was designed for where that fits the screen's available area
// (logical pixels: a scaled screen has fewer of them); otherwise it shrinks
// to that area, never below its layout's minimum, and is centred. A
// borderless window whose minimum is still too big gets a frame, so that
// the user can move it, and opens at the area's top left, where its first
// commands are.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace Vorn::Core::RDPClient::Helpers {

struct ScreenFit {
    QRect geometry;      // the window's client geometry
    bool framed = false; // a frame must be added (borderless windows only)
};

// preferred and minimum: the window's own size without a frame. frame: what
// the window system adds round it (none for a borderless window; for a
// borderless one that must be framed, the frame it is going to get).
ScreenFit FitToArea(QSize preferred, QSize minimum, const QRect& available, const QMargins& frame,
                    bool borderless);

// The screen a window opens on: its shown parent's, else its own, else the
// primary one.
QScreen* ScreenOf(const QWidget* window);

// Sizes and places a top-level window by FitToArea on its screen. For a
// borderless window that does not fit, the frameless hint is dropped (the
// window is hidden and shown again when it was on show). Returns whether the
// window now carries a frame it was not built with.
bool FitWindowToScreen(QWidget* window, QSize preferred);

// The margins a window frame adds where the window system does not say yet
// (before the first show): a title bar and thin borders, in logical pixels.
QMargins TypicalFrameMargins(const QWidget* window);

} // namespace Vorn::Core::RDPClient::Helpers
