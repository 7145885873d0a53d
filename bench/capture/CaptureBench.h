#pragma once
// Shared by the capture benchmarks: waiting on the window thread while its
// events run, and the capture window as the tray opens it.
#include "capture/ScannerControl.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <QVBoxLayout>

#include <functional>

namespace Vorn::Bench {

struct Pump {
    int withinMs;
    int sliceMs; // events taken per round
    unsigned long idleUs; // the pause between rounds
};

// On the window thread: runs its events until done() holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, Pump pump) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > pump.withinMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, pump.sliceMs);
        QThread::usleep(pump.idleUs);
    }
    return true;
}

// On the window thread: a capture window at its design size holding the
// control, not shown yet; the caller deletes the window.
inline Core::RDPClient::Controls::ScannerControl* NewCaptureWindow(QDialog*& window) {
    using Core::RDPClient::Controls::ScannerControl;
    window = new QDialog;
    window->setObjectName(QStringLiteral("CameraScannerForm"));
    auto* layout = new QVBoxLayout(window);
    auto* control = new ScannerControl(window);
    layout->addWidget(control);
    window->resize(ScannerControl::kDesignWidth, ScannerControl::kDesignHeight);
    return control;
}

} // namespace Vorn::Bench
