// Opens the virtual pad on a real display, draws a screen on it and waits for
// one pen lift from the window. Prints what it saw and writes the LCD as it
// then is to the PNG file named by its argument; exits 0 on a lift with ink,
// 1 without ink, 2 when no lift came in time.
#include "platform/host/WindowThread.h"
#include "support/InProcessPadDevice.h"
#include "platform/pad/SigPlusNET.h"
#include "vornts-virtual-pad/VirtualPad.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Vorn::Platform::Pad;

int main(int argc, char** argv) {
    // The device is served inside this program: the window and LCD checked
    // here are the device program's own code, reached through the link.
    Vorn::Testing::InProcessPadDevice::Instance();
    VirtualPad::Instance().SetSettings({PadModel::WiFi, 80, 3});
    auto pad = CreateSigPlusNET();
    std::mutex m;
    std::condition_variable cv;
    bool lifted = false;
    pad->AddPenUpHandler([&] {
        std::lock_guard lock(m);
        lifted = true;
        cv.notify_all();
    });
    pad->SetTabletState(1);
    pad->LCDClear();
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(10);
    pad->LCDWriteString(0, 2, 70, 5, font, QStringLiteral("Please Sign Below"));
    QImage box(236, 105, QImage::Format_ARGB32);
    box.fill(Qt::white);
    {
        QPainter p(&box);
        p.setPen(Qt::black);
        p.drawRect(1, 1, 233, 102);
    }
    pad->LCDSendGraphic(0, 2, 1, 23, box);
    pad->SetSigWindow(kCoordsLcd, 3, 24, 234, 104);
    pad->LCDSetWindow(3, 24, 234, 104);
    pad->SetDisplayPenWidth(5);
    pad->SetLCDCaptureMode(2);
    pad->ClearTablet();

    std::printf("ready\n");
    std::fflush(stdout);
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return lifted; })) {
        std::printf("no pen lift\n");
        return 2;
    }
    lock.unlock();
    const int points = pad->NumberOfTabletPoints();
    std::printf("penup points=%d sig=%s\n", points, pad->GetSigString().c_str());
    std::fflush(stdout);
    if (argc > 1 && !VirtualPad::Instance().Snapshot().save(QString::fromLocal8Bit(argv[1])))
        std::printf("could not write %s\n", argv[1]);
    std::fflush(stdout);
    // Leave the window up a moment so the caller can take its screenshot.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pad->Dispose();
    Vorn::Platform::Host::WindowThread::Instance().Shutdown();
    return points > 0 ? 0 : 1;
}
