#pragma once
// The profile editor window: edits one capture profile in a unit of work of
// its own, so nothing reaches the database until "Ok" or "Delete". For a
// scanner profile it takes the scanner's current brightness, contrast and
// intent, with their ranges, from the scanner item.
//
// A failing commit ("Ok" or "Delete": a read-only or locked database, a full
// disc) is shown in a message box and the window stays open with its edits, so
// the user can try again or close; what was committed before stays as it was.
#include <QDialog>
#include <QSize>

#include <memory>
#include <vector>

class QPushButton;

namespace Vorn::Platform::Scanner {
class Item;
class Properties;
} // namespace Vorn::Platform::Scanner
namespace Vorn::Core::RDPClient::XPO {
class UnitOfWork;
}
namespace Vorn::Core::RDPClient::Controls {
class CameraScannerProfileControl;
}

namespace Vorn::Core::RDPClient::Forms {

class ScannerProfileForm final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 282;
    static constexpr int kClientHeight = 505;
    // With a connected scanner's own choices (source, resolution, colour, page size).
    static constexpr int kScannerClientHeight = 650;
    static constexpr const char* STR_SaveFailed = "The profile could not be saved";
    static constexpr const char* STR_DeleteFailed = "The profile could not be deleted";
    static constexpr const char* STR_ErrorCaption = "Error";

    // item: the chosen scanner's item, or nullptr for a camera (or a scanner
    // that is not connected). resolutionList: the capture control's list of
    // frame sizes itself. Throws StoreError when the store is not open.
    ScannerProfileForm(int scannerProfileOID, Platform::Scanner::Item* item,
                       std::vector<QSize>& resolutionList, QWidget* parent = nullptr);
    // The same from the item's properties alone (what the window reads of an item).
    ScannerProfileForm(int scannerProfileOID, Platform::Scanner::Properties& itemProperties,
                       std::vector<QSize>& resolutionList, QWidget* parent = nullptr);
    ~ScannerProfileForm() override;

    int ScannerProfileOID() const { return scannerProfileOID_; }
    XPO::UnitOfWork& UnitOfWork() const { return *uow; }
    Controls::CameraScannerProfileControl* ProfileControl() const { return cameraScannerProfileControl_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPushButton* DeleteButton() const { return deleteButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Tag {};
    ScannerProfileForm(Tag, int scannerProfileOID, Platform::Scanner::Properties* itemProperties,
                       std::vector<QSize>& resolutionList, QWidget* parent);
    void ReadScannerProperties(Platform::Scanner::Properties& properties);
    void OkButton_Click();
    void DeleteButton_Click();
    void form_Disposed();

    // Created before anything else of the window, released when it goes.
    std::unique_ptr<XPO::UnitOfWork> uow;
    const int scannerProfileOID_;
    std::vector<QSize>& resolutionList_;
    Controls::CameraScannerProfileControl* cameraScannerProfileControl_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool centred_ = false;
    int designHeight_ = kClientHeight;
};

} // namespace Vorn::Core::RDPClient::Forms
