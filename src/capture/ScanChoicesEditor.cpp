#include "capture/ScanChoicesEditor.h"

#include "store/CameraScannerProfile.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <cmath>

namespace Vorn::Core::RDPClient::Controls {

namespace {

namespace S = Platform::Scanner;

constexpr double kLargestCustomMm = 1000.0; // where the scanner does not say

QComboBox* List(QWidget* parent, const char* objectName, const QString& accessibleName) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(objectName));
    list->setAccessibleName(accessibleName);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(10);
    return list;
}

QDoubleSpinBox* Millimetres(QWidget* parent, const char* objectName, const QString& accessibleName) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setAccessibleName(accessibleName);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" mm"));
    box->setRange(1.0, kLargestCustomMm);
    return box;
}

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Selects the entry holding value, adding one named `text` where none does.
void Choose(QComboBox* list, int value, const QString& text) {
    int index = list->findData(value);
    if (index < 0) {
        list->addItem(text, value);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
}

} // namespace

ScanChoicesEditor::ScanChoicesEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ScanChoicesEditor"));
    setAccessibleName(QStringLiteral("Scan choices"));
    source_ = List(this, "ScanSourceLookupEdit", QStringLiteral("Source"));
    resolution_ = List(this, "ScanResolutionLookupEdit", QStringLiteral("Resolution"));
    colour_ = List(this, "ScanColourLookupEdit", QStringLiteral("Colour"));
    pageSize_ = List(this, "ScanPageSizeLookupEdit", QStringLiteral("Page size"));
    width_ = Millimetres(this, "ScanPageWidthSpinEdit", QStringLiteral("Page width"));
    height_ = Millimetres(this, "ScanPageHeightSpinEdit", QStringLiteral("Page height"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    int row = 0;
    for (auto [caption, editor] : {std::pair<const char*, QWidget*>{"Source:", source_},
                                   {"Resolution:", resolution_},
                                   {"Colour:", colour_},
                                   {"Page size:", pageSize_}}) {
        grid->addWidget(Caption(QString::fromLatin1(caption), editor, this), row, 0);
        grid->addWidget(editor, row, 1);
        ++row;
    }
    sizeCaption_ = Caption(QStringLiteral("W x H:"), width_, this);
    auto* size = new QHBoxLayout;
    size->addWidget(width_, 1);
    size->addWidget(height_, 1);
    grid->addWidget(sizeCaption_, row, 0);
    grid->addLayout(size, row, 1);
    grid->setColumnStretch(1, 1);

    for (QComboBox* list : {source_, resolution_, colour_, pageSize_})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { Store(); });
    for (QDoubleSpinBox* box : {width_, height_})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { Store(); });
    Fill();
    setEnabled(false);
}

void ScanChoicesEditor::SetOffered(const S::OfferedChoices& offered) {
    offered_ = offered;
    Fill();
    Load();
}

void ScanChoicesEditor::SetProfile(XPO::CameraScannerProfile* profile) {
    profile_ = profile;
    setEnabled(profile_ != nullptr);
    Load();
}

void ScanChoicesEditor::Fill() {
    const bool known = offered_.has_value();
    const S::OfferedChoices all{true, true, true, {75, 100, 150, 200, 300, 600}, true, true, true, 0, 0};
    const S::OfferedChoices& o = known ? *offered_ : all;
    loading_ = true;
    for (QComboBox* list : {source_, resolution_, colour_, pageSize_})
        list->clear();
    source_->addItem(QStringLiteral("As the scanner is set"), 0);
    if (o.flatbed)
        source_->addItem(QStringLiteral("Flatbed"), static_cast<int>(S::ScanSource::Flatbed));
    if (o.feeder)
        source_->addItem(QStringLiteral("Feeder"), static_cast<int>(S::ScanSource::Feeder));
    if (o.duplex)
        source_->addItem(QStringLiteral("Feeder, both sides"), static_cast<int>(S::ScanSource::Duplex));
    resolution_->addItem(QStringLiteral("By the quality"), 0);
    for (int dpi : o.resolutions)
        resolution_->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
    colour_->addItem(QStringLiteral("By the quality"), 0);
    if (o.colour)
        colour_->addItem(QStringLiteral("Colour"), static_cast<int>(S::ScanColourMode::Colour));
    if (o.grey)
        colour_->addItem(QStringLiteral("Grey"), static_cast<int>(S::ScanColourMode::Grey));
    if (o.blackAndWhite)
        colour_->addItem(QStringLiteral("Black and white"), static_cast<int>(S::ScanColourMode::BlackAndWhite));
    pageSize_->addItem(QStringLiteral("As the scanner is set"), 0);
    pageSize_->addItem(QStringLiteral("Whole scan area"), static_cast<int>(S::ScanPageSize::WholeArea));
    pageSize_->addItem(QStringLiteral("A4"), static_cast<int>(S::ScanPageSize::A4));
    pageSize_->addItem(QStringLiteral("Letter"), static_cast<int>(S::ScanPageSize::Letter));
    pageSize_->addItem(QStringLiteral("ID card"), static_cast<int>(S::ScanPageSize::IdCard));
    pageSize_->addItem(QStringLiteral("Custom"), static_cast<int>(S::ScanPageSize::Custom));
    width_->setMaximum(o.maxWidthMm > 0 ? o.maxWidthMm : kLargestCustomMm);
    height_->setMaximum(o.maxHeightMm > 0 ? o.maxHeightMm : kLargestCustomMm);
    loading_ = false;
}

void ScanChoicesEditor::Load() {
    loading_ = true;
    const QSignalBlocker b1(width_), b2(height_);
    if (!profile_) {
        for (QComboBox* list : {source_, resolution_, colour_, pageSize_})
            list->setCurrentIndex(0);
    } else {
        Choose(source_, profile_->ScanSource(), QStringLiteral("Source %1").arg(profile_->ScanSource()));
        Choose(resolution_, profile_->ScanResolution(), QStringLiteral("%1 dpi").arg(profile_->ScanResolution()));
        Choose(colour_, profile_->ScanColourMode(), QStringLiteral("Mode %1").arg(profile_->ScanColourMode()));
        Choose(pageSize_, profile_->ScanPageSize(), QStringLiteral("Size %1").arg(profile_->ScanPageSize()));
        width_->setValue(profile_->ScanPageWidth() / 10.0);
        height_->setValue(profile_->ScanPageHeight() / 10.0);
    }
    const bool custom = pageSize_->currentData().toInt() == static_cast<int>(S::ScanPageSize::Custom);
    width_->setEnabled(custom);
    height_->setEnabled(custom);
    loading_ = false;
}

void ScanChoicesEditor::Store() {
    const bool custom = pageSize_->currentData().toInt() == static_cast<int>(S::ScanPageSize::Custom);
    width_->setEnabled(custom);
    height_->setEnabled(custom);
    if (loading_ || !profile_)
        return;
    profile_->SetScanSource(source_->currentData().toInt());
    profile_->SetScanResolution(resolution_->currentData().toInt());
    profile_->SetScanColourMode(colour_->currentData().toInt());
    profile_->SetScanPageSize(pageSize_->currentData().toInt());
    if (custom) {
        profile_->SetScanPageWidth(static_cast<int>(std::lround(width_->value() * 10)));
        profile_->SetScanPageHeight(static_cast<int>(std::lround(height_->value() * 10)));
    }
}

} // namespace Vorn::Core::RDPClient::Controls
