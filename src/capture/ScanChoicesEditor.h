#pragma once
// The scanner's own choices of a profile in the profile editor: source,
// resolution, colour mode and page size (with the width and height of a
// custom one). Each list holds "as the scanner is set" (stored as 0) and what
// the connected scanner offers; a stored value the scanner does not offer
// stays listed, so opening and saving a profile never changes it. Edits go
// straight into the profile (its unit of work commits them).
#include "platform/scanner/SaneOptions.h"

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace Vorn::Core::RDPClient::XPO {
class CameraScannerProfile;
}

namespace Vorn::Core::RDPClient::Controls {

class ScanChoicesEditor final : public QWidget {
    Q_OBJECT
public:
    explicit ScanChoicesEditor(QWidget* parent = nullptr);

    // What the connected scanner offers; until it is known every choice is listed.
    void SetOffered(const Platform::Scanner::OfferedChoices& offered);
    // nullptr: nothing to edit.
    void SetProfile(XPO::CameraScannerProfile* profile);

    QComboBox* SourceList() const { return source_; }
    QComboBox* ResolutionList() const { return resolution_; }
    QComboBox* ColourList() const { return colour_; }
    QComboBox* PageSizeList() const { return pageSize_; }
    QDoubleSpinBox* PageWidth() const { return width_; }
    QDoubleSpinBox* PageHeight() const { return height_; }

private:
    void Fill();
    void Load();
    void Store();

    QComboBox* source_;
    QComboBox* resolution_;
    QComboBox* colour_;
    QComboBox* pageSize_;
    QDoubleSpinBox* width_;
    QDoubleSpinBox* height_;
    QLabel* sizeCaption_;
    std::optional<Platform::Scanner::OfferedChoices> offered_;
    XPO::CameraScannerProfile* profile_ = nullptr;
    bool loading_ = false;
};

} // namespace Vorn::Core::RDPClient::Controls
