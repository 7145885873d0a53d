#pragma once
// The modal capture window through which every image request is answered. It
// hosts one capture control, configures it from its constructor, keeps the
// expiry date up to date and turns the control's outcome into ImageGrabbed or
// Cancelled. It never closes on its own account: the control closes it after
// Save or Cancel, a remote cancel closes it by its name.
#include "capture/ImageGrabbedArgs.h"
#include "messages/Enums.h"

#include <QDateTime>
#include <QDialog>
#include <QImage>

#include <optional>

class QDateTimeEdit;
class QFrame;
class QScrollArea;

namespace Vorn::Core::RDPClient::Controls {
class ScannerControl;
}

namespace Vorn::Core::RDPClient::Forms {

class CameraScannerForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* STR_FormName = "CameraScannerForm";
    static constexpr const char* STR_Caption = "Vorn Camera Scanner";
    static constexpr int kClientWidth = 1138;
    static constexpr int kClientHeight = 661;

    // Throws std::out_of_range when UseIDExpiry is set, no expiry date is
    // given and the period carries the expiry beyond the representable dates.
    CameraScannerForm(bool showDateControls, bool showDriverDetails, bool UseIDExpiry,
                      std::optional<QDateTime> ExpiryDate = std::nullopt,
                      std::optional<QDateTime> capturedDate = std::nullopt, int IDExpiryPeriod = 0,
                      std::optional<Enums::PeriodTypeEnum> ExpiryPeriodType = Enums::PeriodTypeEnum::Days,
                      const QString& DriverName = {}, QWidget* parent = nullptr);
    // Review: opens with an existing image; cameras are not started.
    explicit CameraScannerForm(QImage image, std::optional<QDateTime> capturedDate = std::nullopt,
                               QWidget* parent = nullptr);
    ~CameraScannerForm() override;

    // The control's current image; writing hands a new one to the control.
    QImage Image() const;
    void SetImage(QImage image);

    Controls::ScannerControl* Control() const { return scannerControl_; }

    // now advanced by count units of type (calendar months to the last day of
    // the target month, 29 February to 28 in a non-leap year); any other type
    // gives MinimumDate(). Throws std::out_of_range beyond year 9999 or before year 1.
    static QDateTime ComputeExpiry(const QDateTime& now, int count, Enums::PeriodTypeEnum type);

    // A date field cannot be empty in Qt; "empty" is the field at its minimum
    // date-time, shown as a blank (special value text " "). Reading an empty
    // field gives MinimumDate().
    static QDateTime DateFieldValue(const QDateTimeEdit* field);
    static void ClearDateField(QDateTimeEdit* field);
    static bool IsDateFieldEmpty(const QDateTimeEdit* field);

    // The container that fills the client area and holds the control.
    QFrame* LayoutControl() const { return vornLayoutControl1_; }
    // Width of the soft shadow drawn around the client area (0 where the
    // window system cannot show a translucent margin).
    int ShadowMargin() const { return shadowMargin_; }

    void done(int result) override;
    // Before the first show of each opening: sized and placed to fit its screen.
    void setVisible(bool visible) override;

signals:
    void ImageGrabbed(QObject* sender, const Forms::ImageGrabbedArgs& args);
    void Cancelled(QObject* sender);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void InitializeComponent();
    void FitToScreen();
    void DropShadow();
    void SetCapturedDate(const std::optional<QDateTime>& capturedDate);
    void UpdateExpiry();
    void OnImageGrabbed(QObject* sender, const QImage& image);
    void RunClosingStep();

    QFrame* vornLayoutControl1_ = nullptr;
    QScrollArea* scrollArea_ = nullptr; // only on a screen too small for the layout
    Controls::ScannerControl* scannerControl_ = nullptr;
    int shadowMargin_ = 0;
    bool closingDone_ = false;
    bool inCloseEvent_ = false;
    bool _UseIDExpiry = false;
    int _IDExpiryPeriod = 0;
    Enums::PeriodTypeEnum _expiryPeriodType = Enums::PeriodTypeEnum::Days;
    QString _DriverName;
};

} // namespace Vorn::Core::RDPClient::Forms
