// A process whose window thread is Qt's first thread, as it is inside a host
// without Qt: a session uses windows and pictures on the window thread, the
// plug-in stops the thread at Terminated, and the process then exits through
// Qt's own exit handlers, which destroy the plug-ins' objects still living on
// that thread. The process must end with status 0 (and, in a sanitizer build,
// without a report). Nothing of Qt may be touched here before the window
// thread starts: that would make this thread Qt's first.
#include "platform/host/WindowThread.h"

#include <QImageReader>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto& windowThread = Vorn::Platform::Host::WindowThread::Instance();
    int formats = 0;
    windowThread.Invoke([&] {
        // The platform plug-in's object, and those of the image format plug-ins,
        // are made here and kept by Qt until its exit handlers.
        QWidget window;
        window.setAccessibleName(QStringLiteral("Exit probe"));
        window.show();
        formats = static_cast<int>(QImageReader::supportedImageFormats().size());
    });
    windowThread.Shutdown();
    std::printf("window thread stopped (%d image formats); exiting\n", formats);
    return 0;
}
