#pragma once
// Shared by the capture tests: the window thread, a real settings store in a
// temp folder, SANE's test backend, recorded message boxes and sounds, and a
// wait that keeps the window thread's events running.
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "store/CameraScannerProfile.h"
#include "store/CameraScannerSetting.h"
#include "store/DataLayer.h"
#include "store/UnitOfWork.h"
#include "support/TempDir.h"
#include "../platform/scanner/SaneTestBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace Vorn::Testing {

inline void OnWindowThread(const std::function<void()>& fn) {
    Platform::Host::WindowThread::Instance().Invoke(fn);
}

// On the window thread: runs its events until done() holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > within.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A fresh store file, recorded notifications, SANE's test backend (enabled
// for the whole program, see SaneTestBackend.h).
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareSaneTestBackend();
        Platform::Host::WindowThread::Instance().EnsureStarted();
        notifications_ = std::make_shared<Platform::Host::RecordingNotifications>();
        Platform::Host::SetNotifications(notifications_);
        OnWindowThread([&] { Core::RDPClient::XPO::InitializeDataLayer(dir_.File("store.db")); });
    }
    void TearDown() override {
        OnWindowThread([] { Core::RDPClient::XPO::CloseDataLayer(); });
        Platform::Host::SetNotifications(nullptr);
    }
    std::filesystem::path StoreFile() const { return dir_.File("store.db"); }

    TempDir dir_;
    std::shared_ptr<Platform::Host::RecordingNotifications> notifications_;
};

// Window thread: a stored camera "Camera A" with one profile; the profile's Oid.
inline int StoreCameraProfile(const QString& profileName, bool isDefault = false) {
    namespace XPO = Core::RDPClient::XPO;
    XPO::UnitOfWork uow;
    auto* device = uow.CreateObject<XPO::CameraScannerSetting>();
    device->SetName(QStringLiteral("Camera A"));
    device->SetDeviceID(QStringLiteral("Camera A"));
    device->SetScannerType(XPO::ScannerTypeEnum::CameraScanner);
    auto* profile = uow.CreateObject<XPO::CameraScannerProfile>();
    profile->SetProfileName(profileName);
    profile->SetCameraScannerSetting(device);
    if (isDefault)
        profile->SetIsDefault(true);
    uow.CommitChanges();
    return profile->Oid();
}

} // namespace Vorn::Testing
