// Where the pad device's window goes on the screen.
#include "vornts-virtual-pad/VirtualPadWindow.h"
#include "platform/host/WindowThread.h"
#include "vornts-virtual-pad/VirtualPad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

using Vorn::Platform::Pad::VirtualPadWindow;

// The frame is inside the available area (a panel at the bottom, a frame with
// a title bar), flush with its bottom right corner; an area too small for it
// keeps the title bar on the screen.
TEST(VirtualPadWindow, ItsFrameLiesInsideTheAvailableAreaAtTheBottomRight) {
    const struct {
        QRect available;
        QSize client;
        QMargins frame;
        QPoint topLeft;
    } cases[] = {
        {{0, 0, 1280, 984}, {720, 384}, {4, 28, 4, 4}, {1280 - 728, 984 - 416}}, // panel of 40 at the bottom
        {{0, 0, 1280, 1024}, {720, 384}, {}, {560, 640}},                        // no frame at all
        {{1280, 30, 1366, 738},
         {720, 192},
         {1, 24, 1, 1},
         {1280 + 1366 - 722, 30 + 738 - 217}},                 // second screen
        {{0, 0, 640, 480}, {960, 512}, {4, 28, 4, 4}, {0, 0}}, // larger than the screen
    };
    for (const auto& c : cases) {
        const QPoint at = VirtualPadWindow::PlacedTopLeft(c.available, c.client, c.frame);
        EXPECT_EQ(at, c.topLeft) << c.available.width() << "x" << c.available.height();
        const QRect outer(at, c.client.grownBy(c.frame));
        if (outer.width() <= c.available.width() && outer.height() <= c.available.height())
            EXPECT_TRUE(c.available.contains(outer));
    }
}

TEST(VirtualPadWindow, AShownWindowIsOnItsScreenAndFollowsASizeChange) {
    Vorn::Platform::Host::WindowThread::Instance().Invoke([] {
        VirtualPadWindow window({}, QSize(240, 64), 2);
        window.show();
        // Under a window manager the frame comes a moment after the window is
        // shown, and the window is placed again then.
        QElapsedTimer waited;
        waited.start();
        while (QGuiApplication::platformName() == QLatin1String("xcb") && waited.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QRect available = window.screen()->availableGeometry();
        std::cout << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
                  << window.frameGeometry().width() << "x" << window.frameGeometry().height() << ", client "
                  << window.geometry().width() << "x" << window.geometry().height() << ", available "
                  << available.width() << "x" << available.height() << "\n";
        if (std::getenv("VORN_EXPECT_WINDOW_FRAME") != nullptr)
            EXPECT_NE(window.frameGeometry(), window.geometry()) << "the window manager gave no frame";
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().bottom() << " > " << available.bottom();
        EXPECT_EQ(window.frameGeometry().bottomRight(), available.bottomRight());
        // The Wi-Fi model is twice as high: the window moves up to stay on the screen.
        window.SetGeometry(QSize(240, 128), 2);
        EXPECT_TRUE(available.contains(window.frameGeometry()));
        EXPECT_EQ(window.frameGeometry().bottomRight(), available.bottomRight());
    });
}

} // namespace
