#pragma once
// The profile editor control: one editor per field of a capture profile, each
// bound both ways. An editor writes into the profile on every change of its
// value; a change of the field by code (the scanner's values, the Default
// button) shows in its editor at once through the record's Changed signal.
//
// Widgets are found by objectName, the names below ("ProfileNameTextEdit",
// "DefaultButton", "ContrastTrackBarControl", ..., groups "ScannerGroup",
// "CameraScannerGroup", "AutoAdjustGroup").
#include "platform/scanner/SaneOptions.h"

#include <QComboBox>
#include <QSize>
#include <QStandardItemModel>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Vorn::Core::RDPClient::XPO {
class CameraScannerProfile;
}

namespace Vorn::Core::RDPClient::Controls {

// A drop-down list of check boxes over a set of flags; its value is the
// combination of the ticked flags, and the closed box shows their texts. A
// change the user makes is offered to the Changing callback first, which may
// refuse it (the box keeps its old value). The list stays open while flags are
// ticked, so several can be chosen in one go.
class ScanChoicesEditor;

class CheckedFlagsEdit final : public QComboBox {
    Q_OBJECT
public:
    explicit CheckedFlagsEdit(QWidget* parent = nullptr);

    void SetItems(const std::vector<std::pair<QString, int>>& items);
    void ClearItems();
    bool HasItems() const;
    int Value() const { return value_; }
    // By code: no Changing check; emits ValueChanged when the value differs.
    void SetValue(int value);
    // The entry of one flag in the drop-down. Setting its check state is what
    // a click on it does (the Changing check included); nullptr when absent.
    QStandardItem* FlagItem(const QString& text) const;
    // What the closed box shows: the ticked flags' texts.
    QString DisplayText() const;

    // (old value, new value) -> false refuses the change.
    std::function<bool(int, int)> Changing;

signals:
    void ValueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ItemChanged(QStandardItem* item);
    void ShowValue();

    QStandardItemModel* model_;
    int value_ = 0;
    bool updating_ = false;
};

class CameraScannerProfileControl final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDeflateMaximum = 24;
    // The capture control's zoom track bar, and the scroll bound while no
    // frame size is known.
    static constexpr int kZoomMinimum = 1;
    static constexpr int kZoomMaximum = 200;
    static constexpr int kUntoldScrollMaximum = 16384;
    static constexpr int kToleranceMaximum = 255;

    explicit CameraScannerProfileControl(QWidget* parent = nullptr);
    ~CameraScannerProfileControl() override;

    XPO::CameraScannerProfile* CameraScannerProfile() const { return profile_; }
    // Shows that profile (nullptr: none); the editors follow it from then on.
    void SetCameraScannerProfile(XPO::CameraScannerProfile* profile);

    // The frame-size editor's entries, written "1280 x 720".
    void SetFrameSizes(const std::vector<QSize>& sizes);
    static QString FrameSizeText(QSize size);

    // The scanner's ranges. The range is set first and the shown value taken
    // from the profile again, so a value outside the initial range is neither
    // clipped in the profile nor shown clipped.
    void SetBrightnessRange(int minimum, int maximum, int step);
    void SetContrastRange(int minimum, int maximum, int step);

    // The intent flags in ascending value, with the texts the drop-down shows.
    static const std::vector<std::pair<QString, int>>& IntentFlags();
    // The refused pairs: Colour+Grayscale, Colour+Text, Grayscale+Text,
    // Minimise_Size+Maximise_Quality.
    static bool IntentAllowed(int intent);
    // Fills the intent editor's items and takes the scanner's value.
    void SetIntentItems(int value);
    // The scanner's source, resolution, colour mode and page size; hidden
    // until a connected scanner's offer is given.
    ScanChoicesEditor* ScanChoices() const { return scanChoices_; }
    void SetScanChoicesOffered(const Platform::Scanner::OfferedChoices& offered);
    // Removes the intent editor's binding and items and hides it.
    void RemoveIntentEditor();

    // The editors.
    QLineEdit* ProfileNameTextEdit() const { return profileNameTextEdit_; }
    QPushButton* DefaultButton() const { return defaultButton_; }
    QSlider* ContrastTrackBarControl() const { return contrastTrackBarControl_; }
    QSlider* BrightnessTrackBarControl() const { return brightnessTrackBarControl_; }
    QSlider* DeflateTrackBarControl() const { return deflateTrackBarControl_; }
    CheckedFlagsEdit* ImageIntentLookupEdit() const { return imageIntentLookupEdit_; }
    QComboBox* FramesizeLookupEdit() const { return framesizeLookupEdit_; }
    QSpinBox* ZoomSpinEdit() const { return zoomSpinEdit_; }
    QSpinBox* HPosSpinEdit() const { return hPosSpinEdit_; }
    QSpinBox* VPosSpinEdit() const { return vPosSpinEdit_; }
    QCheckBox* AutoskewCheckEdit() const { return autoskewCheckEdit_; }
    QCheckBox* AutotrimCheckEdit() const { return autotrimCheckEdit_; }
    QSpinBox* ToleranceSpinEdit() const { return toleranceSpinEdit_; }
    QSpinBox* MinimumEdgeLengthSpinEdit() const { return minimumEdgeLengthSpinEdit_; }
    QLabel* ToleranceCaption() const { return toleranceCaption_; }
    QLabel* MinimumEdgeLengthCaption() const { return minimumEdgeLengthCaption_; }
    QGroupBox* ScannerGroup() const { return scannerGroup_; }
    QGroupBox* CameraScannerGroup() const { return cameraScannerGroup_; }
    QGroupBox* AutoAdjustGroup() const { return autoAdjustGroup_; }

    // Enables the enclosing editor window's "Delete" exactly when the profile
    // is not the default.
    void CheckDeleteButton();
    void ShowHideAutoTrimOptions();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void ConnectEditors();
    void CameraScannerProfileControl_Load();
    void DefaultButton_Click();
    void AutotrimCheckEdit_EditValueChanged();
    void AutotrimCheckEdit_Validating();
    bool ImageIntentLookupEdit_EditValueChanging(int oldValue, int newValue);
    // The record's Changed signal: refresh the editor of that field.
    void ProfileChanged(const QString& propertyName);
    void RefreshEditor(const QString& propertyName);
    void RefreshAll();
    // A plain field and its editor (line edit, track bar with its value
    // caption, spin box or check box), bound both ways by the field's index.
    struct FieldBinding {
        int field;
        QWidget* editor;
        QLabel* valueCaption = nullptr;
    };
    void Bind(const FieldBinding& binding);
    void ShowField(const FieldBinding& binding);
    void ShowFrameSize();
    void ShowGroups();

    XPO::CameraScannerProfile* profile_ = nullptr;
    ScanChoicesEditor* scanChoices_ = nullptr;
    std::vector<QSize> frameSizes_;
    bool loaded_ = false;
    bool intentBound_ = true;
    std::vector<FieldBinding> bindings_;

    QLabel* profileNameCaption_ = nullptr;
    QLineEdit* profileNameTextEdit_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
    QGroupBox* scannerGroup_ = nullptr;
    QSlider* contrastTrackBarControl_ = nullptr;
    QLabel* contrastValue_ = nullptr;
    QSlider* brightnessTrackBarControl_ = nullptr;
    QLabel* brightnessValue_ = nullptr;
    QSlider* deflateTrackBarControl_ = nullptr;
    QLabel* deflateValue_ = nullptr;
    QLabel* intentCaption_ = nullptr;
    CheckedFlagsEdit* imageIntentLookupEdit_ = nullptr;
    QGroupBox* cameraScannerGroup_ = nullptr;
    QComboBox* framesizeLookupEdit_ = nullptr;
    QSpinBox* zoomSpinEdit_ = nullptr;
    QSpinBox* hPosSpinEdit_ = nullptr;
    QSpinBox* vPosSpinEdit_ = nullptr;
    QGroupBox* autoAdjustGroup_ = nullptr;
    QCheckBox* autoskewCheckEdit_ = nullptr;
    QCheckBox* autotrimCheckEdit_ = nullptr;
    QLabel* toleranceCaption_ = nullptr;
    QSpinBox* toleranceSpinEdit_ = nullptr;
    QLabel* minimumEdgeLengthCaption_ = nullptr;
    QSpinBox* minimumEdgeLengthSpinEdit_ = nullptr;
};

} // namespace Vorn::Core::RDPClient::Controls
