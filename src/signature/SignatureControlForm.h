#pragma once
// The window that hosts one signature capture control and gives it the
// settings under which the pad screens appear. The dispatcher keeps one
// off-screen and hidden per request; the tray's pad tests show one modally.
// Destroying the window disposes the control, which closes and blanks the pad.

#include <QDialog>

#include <cstdint>
#include <optional>

namespace Vorn::Core::RDPClient::Enums {
enum class SignaturePadTypeEnum : std::int32_t;
}

namespace Vorn::Core::RDPClient::Controls {
class SignatureCaptureControl;
}

namespace Vorn::Core::RDPClient::Forms {

class SignatureControlForm : public QDialog {
    Q_OBJECT
public:
    // The control keeps model None.
    explicit SignatureControlForm(QWidget* parent = nullptr);
    // The control takes the model (None when none is given); the window then
    // takes the control's size.
    explicit SignatureControlForm(std::optional<Enums::SignaturePadTypeEnum> model,
                                  QWidget* parent = nullptr);
    ~SignatureControlForm() override;

    // Owned by the window (Qt parent).
    Controls::SignatureCaptureControl* signatureCaptureControl = nullptr;

private:
    void InitializeComponent();
};

} // namespace Vorn::Core::RDPClient::Forms
