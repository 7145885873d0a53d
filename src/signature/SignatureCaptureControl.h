#pragma once
// One signature capture on an LCD signature pad.
//
// A start shows the splash picture on the pad and, after DelayedStepDelay, the
// signing screen with a Clear and a Finish button and a box to sign in. Pen
// lifts are then handled on the pad's pen thread: Clear wipes the ink; Finish
// with ink raises SignatureComplete with the component's signature string and
// shows the thank-you screen; Finish without ink shows the please-sign message
// for DelayedStepDelay.
//
// Threads: the widget, its properties, the start sequence, Cancel and disposal
// belong to the window thread. Pen lifts are handled on the pen thread and the
// follow-up steps run on background workers. Those two never touch the widget:
// they share a jointly owned state with it, which a follow-up step keeps alive
// after the control is gone (it then skips the pad and still raises its events).

#include "signature/ControlEvent.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace Vorn::Platform::Pad {
class SigPlusNET;
class SigPlusBox;
} // namespace Vorn::Platform::Pad

namespace Vorn::Core::RDPClient::Enums {
enum class SignaturePadTypeEnum : std::int32_t;
}

namespace Vorn::Core::RDPClient::Controls {

class SignatureCaptureControl : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDelayedStepDelay{3000};
    static constexpr const char* STR_PleaseSignBeforeContinuing = "Please Sign before Continuing";
    static constexpr const char* STR_SignatureComplete = "Thank you for Signing";
    static constexpr const char* STR_ErrorResetting =
        "The pad did not answer.\n\nWait a few seconds, then try again.";
    static constexpr const char* STR_ErrorResettingCaption = "The signature pad could not be reset";

    // What a property editor offers as each property's default; a new control
    // holds the values the getters report, which differ for LineSpacing and
    // ShowHeader. Editors group CancelButtonText, FinishButtonText, LineSpacing,
    // OkButtonText and TextFont under "Initial Screen", the rest under
    // "Signature Screen".
    struct DeclaredDefaults {
        static constexpr bool AutoCaptureEnabled = false;
        static constexpr const char* CancelButtonText = "Cancel";
        static constexpr const char* ClearButtonText = "Clear";
        static constexpr const char* FinishButtonText = "Finish";
        static constexpr const char* OkButtonText = "OK";
        static constexpr int LineSpacing = 5;
        static constexpr bool ShowHeader = true;
    };

    explicit SignatureCaptureControl(QWidget* parent = nullptr);
    ~SignatureCaptureControl() override; // disposal

    // --- Properties (window thread) --------------------------------------------
    bool AutoCaptureEnabled() const { return autoCaptureEnabled_; }
    void SetAutoCaptureEnabled(bool value) { autoCaptureEnabled_ = value; }
    QString CancelButtonText() const { return cancelButtonText_; }
    void SetCancelButtonText(const QString& value) { cancelButtonText_ = value; }
    QString OkButtonText() const { return okButtonText_; }
    void SetOkButtonText(const QString& value) { okButtonText_ = value; }
    QString ClearButtonText() const;
    void SetClearButtonText(const QString& value);
    QString FinishButtonText() const;
    void SetFinishButtonText(const QString& value);
    QString FinishScreenText() const;
    void SetFinishScreenText(const QString& value);
    int LineSpacing() const;
    void SetLineSpacing(int value);
    QFont TextFont() const;
    void SetTextFont(const QFont& value);
    bool ShowHeader() const { return showHeader_; }
    void SetShowHeader(bool value);
    bool ShowSignatureName() const { return showSignatureName_; }
    void SetShowSignatureName(bool value);
    // Null image: none.
    QImage SignatureBoxImage() const { return signatureBoxImage_; }
    void SetSignatureBoxImage(const QImage& value) { signatureBoxImage_ = value; }
    QPoint SignatureBoxImageLocation() const { return signatureBoxImageLocation_; }
    void SetSignatureBoxImageLocation(QPoint value) { signatureBoxImageLocation_ = value; }
    QImage SplashLogo() const;
    void SetSplashLogo(const QImage& value);
    Enums::SignaturePadTypeEnum SignaturePadType() const;
    void SetSignaturePadType(Enums::SignaturePadTypeEnum value);
    // Any thread: also set while a pen lift is handled.
    std::optional<QString> Signature() const;
    void SetSignature(const std::optional<QString>& value);
    std::optional<QString> SignatureText() const { return signatureText_; }
    void SetSignatureText(const std::optional<QString>& value);
    QSize LCDSize() const;
    // The signature drawn by the component (250 x 100, pen 4); null without a component.
    QImage GetImage();
    // The component's image size; 0 x 0 without a component.
    QSize GetSize();
    bool HandlingPenUp() const;

    // The component instance; nullptr after disposal. Setting one moves the pen-lift
    // and click handling over to it.
    std::shared_ptr<Platform::Pad::SigPlusNET> SigPlusNET() const;
    void SetSigPlusNET(std::shared_ptr<Platform::Pad::SigPlusNET> component);

    // How long the follow-up steps wait; 3000 ms unless a test shortens it.
    std::chrono::milliseconds DelayedStepDelay() const;
    void SetDelayedStepDelay(std::chrono::milliseconds delay);

    // --- Operations (window thread) ----------------------------------------------
    void StartCapture();
    void Clear();
    // Closes the pad and blanks it. Scheduled follow-ups still run.
    void Cancel();
    void CheckForSignatureAndUpdateIfPresent();
    void UpdateSignatureOnClose();
    // Disposal without waiting for the destructor; the destructor does it otherwise.
    void Dispose();
    bool IsDisposed() const;

    // --- Events (any thread may raise them; see the class comment) -----------------
    // They live in the shared state, so that a follow-up step can still raise
    // them after the control is gone; sender is then nullptr. Off the window
    // thread the sender only tells which control spoke: the window thread may
    // be disposing it at that moment, so handlers there must not use it.
    ControlEvent<SignatureCaptureControl*, const QString&>& SignatureComplete();
    ControlEvent<SignatureCaptureControl*>& ControlProcessingComplete();
    ControlEvent<>& SetupComplete();
    ControlEvent<>& RemoteClearClick();
    ControlEvent<const QString&>& PropertyChanged();

    // The on-screen box and the name field (for the window and for tests).
    Platform::Pad::SigPlusBox* SignatureBox() const { return box_; }
    QLineEdit* SignatureTextEdit() const { return signatureTextEdit_; }

private:
    struct Shared;
    void AttachHandlers(Platform::Pad::SigPlusNET& component);
    void DetachHandlers(Platform::Pad::SigPlusNET& component);
    void ReplaceBox();
    void RunStartSequence();
    void ReplaceComponent();

    std::shared_ptr<Shared> shared_;

    bool autoCaptureEnabled_ = false;
    QString cancelButtonText_ = QStringLiteral("Cancel");
    QString okButtonText_ = QStringLiteral("OK");
    bool showHeader_ = false;
    bool showSignatureName_ = false;
    QImage signatureBoxImage_;
    QPoint signatureBoxImageLocation_{15, 45};
    std::optional<QString> signatureText_;

    Platform::Pad::SigPlusBox* box_ = nullptr;
    QLabel* caption_ = nullptr;
    QWidget* nameRow_ = nullptr;
    QLineEdit* signatureTextEdit_ = nullptr;
    std::uint64_t penUpHandler_ = 0;
    std::uint64_t clickHandler_ = 0;
};

} // namespace Vorn::Core::RDPClient::Controls
