#pragma once
// A capture control in a window of its own, shown, with a synthetic camera
// listed (not selected): the set-up of the camera and profile tests.
#include "CaptureFixture.h"

#include "capture/ScannerControl.h"
#include "platform/camera/SyntheticCamera.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>

namespace Vorn::Testing {

class CameraControlTest : public CaptureTest {
protected:
    void TearDown() override {
        OnWindowThread([&] {
            delete window_.data();
            QCoreApplication::sendPostedEvents();
        });
        registration_ = {};
        CaptureTest::TearDown();
    }

    // heldImage: a picture handed to the control before the window shows
    // (the review of an image: cameras are not started).
    void OpenControlWindow(Platform::Camera::SyntheticCameraConfig config, QImage heldImage = {}) {
        using Core::RDPClient::Controls::ScannerControl;
        registration_ = Platform::Camera::RegisterSyntheticCamera(std::move(config));
        OnWindowThread([&] {
            window_ = new QDialog;
            window_->setObjectName(QStringLiteral("CameraScannerForm"));
            window_->setWindowTitle(QStringLiteral("Vorn Camera Scanner"));
            auto* layout = new QVBoxLayout(window_);
            control_ = new ScannerControl(window_);
            control_->SetImage(heldImage);
            layout->addWidget(control_);
            window_->resize(ScannerControl::kDesignWidth, ScannerControl::kDesignHeight);
            window_->show();
            ASSERT_TRUE(PumpUntil([&] { return control_->DevicesListed(); }));
        });
    }

    // The synthetic camera's place in the control's device list, -1 if absent.
    int CameraIndex() {
        return Platform::Host::WindowThread::Instance().Call([&] {
            const auto& devices = control_->Devices();
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (devices[i]->DeviceID == QString::fromStdString(registration_.Moniker()))
                    return static_cast<int>(i);
            }
            return -1;
        });
    }

    template <class W> W* Find(const char* name) {
        return control_->findChild<W*>(QString::fromLatin1(name));
    }

    Platform::Camera::SyntheticCameraRegistration registration_;
    QPointer<QDialog> window_;
    Core::RDPClient::Controls::ScannerControl* control_ = nullptr;
};

} // namespace Vorn::Testing
