#include "capture/ScannerControl.h"

#include "imaging/PictureEdit.h"
#include "platform/camera/VideoCaptureDevice.h"
#include "platform/host/BackgroundThreads.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"
#include "store/UnitOfWork.h"
#include "ui/assets/Resources.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace Vorn::Core::RDPClient::Controls {

namespace Host = Platform::Host;
namespace Scanner = Platform::Scanner;
using Enums::CameraModeEnum;
using Enums::ScannerControlModeEnum;

// What the listing worker hands back. The control owns it; the worker keeps
// only a weak reference, so a control destroyed meanwhile is never touched.
// Everything but the constructor's fields is read and written on the window
// thread only (the worker's findings travel inside the posted task).
// A scanner being opened on a worker thread. The control owns it; the worker
// keeps only a weak reference, so a control destroyed meanwhile, or a
// selection that moved on, is never touched.
struct ScannerControl::ScannerOpening {
    ScannerOpening(ScannerControl* owner, QString id) : control(owner), deviceId(std::move(id)) {}
    ScannerControl* const control;
    const QString deviceId;
};

struct ScannerControl::DeviceListing {
    explicit DeviceListing(ScannerControl* owner) : control(owner) {}
    ScannerControl* const control;
    bool failed = false;
    QString error;
    bool finished = false;
};

namespace {

constexpr int kRightColumnWidth = 330;
constexpr int kPictureMinimumWidth = 200;
constexpr int kPictureMinimumHeight = 150;
constexpr int kLargeButtonHeight = 44;
constexpr int kLargeIconSize = 24;

// A failure of one step: the headline says which, the detail goes to the log.
void Error(const QString& detail, const QString& headline,
           const QString& todo = QString::fromLatin1(ScannerControl::STR_TryAgainOrTellSupport)) {
    ScannerControl::Tell(headline, {}, todo, Host::MessageIcon::Error, detail);
}

// A scanner's failure in plain words with what to do; anything else as it says.
QString MessageOf(const std::exception& e) {
    if (const auto* scanner = dynamic_cast<const Scanner::ScannerError*>(&e))
        return Scanner::PlainWords(*scanner);
    return QString::fromUtf8(e.what());
}

// What the thread opening a scanner hands back to the one waiting for it.
struct OpenResult {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
};

// Commits a record just created. When the commit fails (another program holds
// the store locked) the record is dropped again: left pending, it would be
// written by the next commit beside the one a later try creates, and the
// store would then hold two device records of one name or two settings
// records, the first of them stale.
void CommitCreated(XPO::UnitOfWork& store, XPO::XPObject* created) {
    try {
        store.CommitChanges();
    } catch (...) {
        if (created)
            store.Delete(created);
        throw;
    }
}

// The closing step releases the control's unit of work; nothing may use it after.
XPO::UnitOfWork& Store(const std::unique_ptr<XPO::UnitOfWork>& unitOfWork) {
    if (!unitOfWork)
        throw std::runtime_error("The settings store is closed.");
    return *unitOfWork;
}

// Group captions are bold, their contents are not: the bold font goes on the
// group and each direct child gets the ordinary font back, which the
// grandchildren then inherit.
void BoldCaption(QGroupBox* group) {
    // setBold() marks the weight as set, so the children do not inherit it.
    QFont normal = group->font();
    normal.setBold(false);
    QFont bold = normal;
    bold.setBold(true);
    group->setFont(bold);
    for (QWidget* child : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setFont(normal);
}

QPushButton* LargeButton(QWidget* parent, const char* objectName, const QString& text, const char* icon) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAccessibleName(text);
    button->setIcon(Properties::Resources::Icon(QLatin1String(icon)));
    button->setIconSize(QSize(kLargeIconSize, kLargeIconSize));
    button->setMinimumHeight(kLargeButtonHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QToolButton* IconButton(QWidget* parent, const char* objectName, const QString& name, const char* icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setIcon(Properties::Resources::Icon(QLatin1String(icon)));
    button->setIconSize(QSize(28, 28));
    button->setMinimumSize(QSize(48, 40));
    button->setAutoRaise(false);
    return button;
}

QToolButton* EllipsisButton(QWidget* parent, const char* objectName, const QString& accessibleName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setText(QStringLiteral("..."));
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setMinimumWidth(30);
    return button;
}

// A drop-down list whose popup is a one-column table headed "Name", showing
// "Please Select..." while nothing is chosen. The table goes in when the list
// first opens, as Qt makes its own popup: a popup is a hidden top-level window
// of its own, and most lists of a capture window are never opened.
class NameLookUpEdit final : public QComboBox {
public:
    using QComboBox::QComboBox;
    void showPopup() override {
        InstallNameColumn();
        QComboBox::showPopup();
    }
    void InstallNameColumn() {
        if (installed_)
            return;
        installed_ = true;
        auto* table = new QTreeView(this);
        table->setObjectName(objectName() + QStringLiteral("Popup"));
        table->setAccessibleName(accessibleName() + QStringLiteral(" list"));
        table->setRootIsDecorated(false);
        table->setItemsExpandable(false);
        table->setUniformRowHeights(true);
        table->setAllColumnsShowFocus(true);
        table->setHeaderHidden(false);
        table->header()->setStretchLastSection(true);
        table->header()->setSectionsClickable(false);
        // The entries as the list shows them (bold in the device list); the
        // header in the ordinary font.
        table->setFont(font());
        QFont header = font();
        header.setBold(false);
        table->header()->setFont(header);
        setView(table);
    }

private:
    bool installed_ = false;
};

QComboBox* LookUpEdit(QWidget* parent, const char* objectName, const QString& accessibleName) {
    auto* combo = new NameLookUpEdit(parent);
    combo->setObjectName(QLatin1String(objectName));
    combo->setAccessibleName(accessibleName);
    auto* model = new QStandardItemModel(0, 1, combo);
    model->setHorizontalHeaderLabels({QStringLiteral("Name")});
    combo->setModel(model);
    combo->setPlaceholderText(QString::fromLatin1(ScannerControl::STR_PleaseSelect));
    combo->setCurrentIndex(-1);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A long name ("New Noname frontend-tester Profile") is cut in the narrow
    // column: the whole of it is one hover away.
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, &QWidget::setToolTip);
    return combo;
}

QLabel* Caption(QWidget* parent, const QString& text, QWidget* buddy, int width = 0) {
    auto* label = new QLabel(text, parent);
    label->setAccessibleName(text);
    label->setBuddy(buddy);
    if (width > 0)
        label->setFixedWidth(width);
    return label;
}

// A date field that is one Tab stop: Tab leaves it instead of walking
// through its day, month, year, hour and minute (the arrow keys still move
// between those where the field can be edited).
class OneStopDateTimeEdit final : public QDateTimeEdit {
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
    void keyPressEvent(QKeyEvent* event) override {
        const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (plain && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
            QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab &&
                                        !(event->modifiers() & Qt::ShiftModifier));
            event->accept();
            return;
        }
        QDateTimeEdit::keyPressEvent(event);
    }
};

QDateTimeEdit* DateField(QWidget* parent, const char* objectName, const QString& accessibleName) {
    auto* edit = new OneStopDateTimeEdit(QDateTime::currentDateTime(), parent);
    edit->setObjectName(QLatin1String(objectName));
    edit->setAccessibleName(accessibleName);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return edit;
}

} // namespace

// --- Construction ---------------------------------------------------------------

void ScannerControl::Tell(const QString& headline, const QString& text, const QString& todo, Host::MessageIcon icon,
                          const QString& detail) {
    Host::TellUser(QString::fromLatin1(Host::STR_CameraScannerTitle), {headline, text, todo}, icon, detail);
}

ScannerControl::ScannerControl(QWidget* parent) : QWidget(parent) {
    devices_.clear();
    frameSizes_.clear();
    frameRates_.clear();
    // The blinking "Monitoring" caption counts its seconds from here.
    constructedAt_ = QDateTime::currentDateTime();
    saveTimer_ = new QTimer(this);
    saveTimer_->setObjectName(QStringLiteral("saveTimer"));
    saveTimer_->setInterval(kSaveDelayMs); // wired with the Save button
    unitOfWork_ = std::make_unique<XPO::UnitOfWork>();
    try {
        BuildLayout();
    } catch (const std::exception& e) {
        Error(MessageOf(e), QStringLiteral("The capture window could not be set up"),
              QStringLiteral("Close the window and try again; if it happens again, tell your IT support."));
    }
    if (nameTextEdit_)
        nameTextEdit_->setObjectName(QStringLiteral("NameTextEdit"));
    if (capturedDateEdit_)
        capturedDateEdit_->setObjectName(QStringLiteral("CapturedDateEdit"));
    if (expiryDateEdit_)
        expiryDateEdit_->setObjectName(QStringLiteral("ExpiryDateEdit"));
    if (pictureEdit_)
        pictureEdit_->setContextMenuPolicy(Qt::NoContextMenu);
}

ScannerControl::~ScannerControl() {
    // A listing still running finds nothing to come back to.
    listing_.reset();
    // The children outlive this body by a moment (QWidget deletes them
    // later); none of their signals may reach a handler of a half-gone control.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    // A camera still running would deliver into a control that is going.
    try {
        DisposeCamera();
    } catch (...) {
    }
}

void ScannerControl::BuildLayout() {
    setObjectName(QStringLiteral("ScannerControl"));
    setAccessibleName(QStringLiteral("Capture"));
    resize(kDesignWidth, kDesignHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(8);

    // Top band: the driver's name, over about half the width.
    driverInfoGroup_ = new QGroupBox(QStringLiteral("Driver Info"), this);
    driverInfoGroup_->setObjectName(QStringLiteral("driverInfoGroup"));
    driverInfoGroup_->setAccessibleName(QStringLiteral("Driver Info"));
    {
        auto* line = new QHBoxLayout(driverInfoGroup_);
        nameTextEdit_ = new QLineEdit(driverInfoGroup_);
        nameTextEdit_->setAccessibleName(QStringLiteral("Name"));
        nameTextEdit_->setMaxLength(255);
        line->addWidget(Caption(driverInfoGroup_, QStringLiteral("Name:"), nameTextEdit_));
        line->addWidget(nameTextEdit_, 1);
        line->addStretch(1);
    }
    BoldCaption(driverInfoGroup_);
    root->addWidget(driverInfoGroup_);

    auto* body = new QHBoxLayout;
    body->setSpacing(10);
    root->addLayout(body, 1);

    // Left: the picture view with the zoom track bar under it.
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    pictureEdit_ = new PictureEdit(this);
    pictureEdit_->setObjectName(QStringLiteral("pictureEdit"));
    pictureEdit_->setAccessibleName(QStringLiteral("Picture"));
    pictureEdit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // On a small or scaled screen the view gives way first, down to a size
    // that still shows a card.
    pictureEdit_->setMinimumSize(kPictureMinimumWidth, kPictureMinimumHeight);
    pictureEdit_->SetReadOnly(true);
    pictureEdit_->setContextMenuPolicy(Qt::NoContextMenu);
    left->addWidget(pictureEdit_, 1);
    {
        auto* zoomLine = new QHBoxLayout;
        zoomTrackBarControl_ = new QSlider(Qt::Horizontal, this);
        zoomTrackBarControl_->setObjectName(QStringLiteral("zoomTrackBarControl"));
        zoomTrackBarControl_->setAccessibleName(QStringLiteral("Zoom"));
        zoomTrackBarControl_->setRange(1, 200);
        zoomTrackBarControl_->setSingleStep(10);
        zoomTrackBarControl_->setPageStep(50);
        zoomTrackBarControl_->setTickPosition(QSlider::TicksBelow);
        // Marks are counted from the minimum (1): every 99 puts the middle one on 100.
        zoomTrackBarControl_->setTickInterval(99);
        zoomTrackBarControl_->setValue(1);
        auto* zoomValue = new QLabel(this);
        zoomValue->setObjectName(QStringLiteral("zoomValueLabel"));
        zoomValue->setAccessibleName(QStringLiteral("Zoom percent"));
        zoomValue->setMinimumWidth(48);
        zoomValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto showPercent = [zoomValue](int value) { zoomValue->setText(QStringLiteral("%1 %").arg(value)); };
        showPercent(zoomTrackBarControl_->value());
        connect(zoomTrackBarControl_, &QSlider::valueChanged, zoomValue, showPercent);
        zoomLine->addWidget(Caption(this, QStringLiteral("Zoom"), zoomTrackBarControl_));
        zoomLine->addWidget(zoomTrackBarControl_, 1);
        zoomLine->addWidget(zoomValue);
        left->addLayout(zoomLine);
    }
    body->addLayout(left, 1);

    // Right column.
    auto* rightPanel = new QWidget(this);
    rightPanel->setObjectName(QStringLiteral("rightColumn"));
    rightPanel->setAccessibleName(QStringLiteral("Commands"));
    rightPanel->setFixedWidth(kRightColumnWidth);
    auto* right = new QVBoxLayout(rightPanel);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    body->addWidget(rightPanel);

    cancelButton_ = LargeButton(rightPanel, "cancelButton", QStringLiteral("Cancel"), "cancel");
    // Enter must never end the capture: not even with Cancel focused.
    cancelButton_->setAutoDefault(false);
    cancelButton_->setDefault(false);
    saveButton_ = LargeButton(rightPanel, "saveButton", QStringLiteral("Save"), "save");
    monitorButton_ = LargeButton(rightPanel, "monitorButton", QStringLiteral("Monitor"), "monitor");
    scanButton_ = LargeButton(rightPanel, "scanButton", QStringLiteral("Scan"), "scan");
    loadFromDiscButton_ =
        LargeButton(rightPanel, "loadFromDiscButton", QStringLiteral("Load From Disc"), "loadfromdisc");
    {
        auto* row = new QHBoxLayout;
        row->addWidget(cancelButton_);
        row->addWidget(saveButton_);
        right->addLayout(row);
        // A hidden "Monitor" gives its place to "Scan": a box layout skips
        // hidden widgets.
        auto* row2 = new QHBoxLayout;
        row2->addWidget(monitorButton_);
        row2->addWidget(scanButton_);
        right->addLayout(row2);
        right->addWidget(loadFromDiscButton_);
    }
    right->addStretch(1);

    devicePropertiesGroup_ = new QGroupBox(QStringLiteral("Device Properties"), rightPanel);
    devicePropertiesGroup_->setObjectName(QStringLiteral("devicePropertiesGroup"));
    devicePropertiesGroup_->setAccessibleName(QStringLiteral("Device Properties"));
    {
        auto* grid = new QGridLayout(devicePropertiesGroup_);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(8);
        deviceLookUpEdit_ = LookUpEdit(devicePropertiesGroup_, "deviceLookUpEdit", QStringLiteral("Device"));
        cameraPropertiesButton_ = EllipsisButton(devicePropertiesGroup_, "cameraPropertiesButton",
                                                 QStringLiteral("Camera properties"));
        profileLookUpEdit_ =
            LookUpEdit(devicePropertiesGroup_, "profileLookUpEdit", QStringLiteral("Profile"));
        showProfileButton_ =
            EllipsisButton(devicePropertiesGroup_, "showProfileButton", QStringLiteral("Edit profile"));
        newProfileButton_ = new QPushButton(QStringLiteral("New Profile"), devicePropertiesGroup_);
        newProfileButton_->setObjectName(QStringLiteral("newProfileButton"));
        newProfileButton_->setAccessibleName(QStringLiteral("New Profile"));
        newProfileButton_->setIcon(Properties::Resources::Icon(QStringLiteral("newprofile")));
        newProfileButton_->setIconSize(QSize(20, 20));
        newProfileButton_->setMinimumHeight(34);

        deviceBusyLine_ = new QWidget(devicePropertiesGroup_);
        deviceBusyLine_->setObjectName(QStringLiteral("deviceBusyLine"));
        deviceBusyLine_->setAccessibleName(QStringLiteral("Looking for devices"));
        auto* busy = new QHBoxLayout(deviceBusyLine_);
        busy->setContentsMargins(0, 0, 0, 0);
        auto* indicator = new QProgressBar(deviceBusyLine_);
        indicator->setObjectName(QStringLiteral("deviceBusyIndicator"));
        indicator->setAccessibleName(QStringLiteral("Looking for devices"));
        indicator->setRange(0, 0); // no end known: the bar runs to and fro
        indicator->setTextVisible(false);
        indicator->setFixedSize(40, 10);
        deviceBusyLabel_ = new QLabel(QStringLiteral("Looking for scanners and cameras..."), deviceBusyLine_);
        deviceBusyLabel_->setObjectName(QStringLiteral("deviceBusyLabel"));
        deviceBusyLabel_->setAccessibleName(deviceBusyLabel_->text());
        busy->addWidget(indicator);
        busy->addWidget(deviceBusyLabel_, 1);
        // Its row is kept while hidden: the window is sized to its minimum
        // before the listing starts, and nothing jumps when the list is there.
        QSizePolicy keep = deviceBusyLine_->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        deviceBusyLine_->setSizePolicy(keep);
        deviceBusyLine_->hide();

        noDeviceLine_ = new QLabel(QString::fromLatin1(STR_NoDeviceFound), devicePropertiesGroup_);
        noDeviceLine_->setObjectName(QStringLiteral("noDeviceLine"));
        noDeviceLine_->setAccessibleName(noDeviceLine_->text());
        noDeviceLine_->setWordWrap(true);
        noDeviceLine_->hide();
        lookAgainButton_ = new QPushButton(QStringLiteral("Look again"), devicePropertiesGroup_);
        lookAgainButton_->setObjectName(QStringLiteral("lookAgainButton"));
        lookAgainButton_->setAccessibleName(QStringLiteral("Look again for scanners and cameras"));
        lookAgainButton_->setToolTip(lookAgainButton_->accessibleName());
        lookAgainButton_->setEnabled(false);
        connect(lookAgainButton_, &QPushButton::clicked, this, &ScannerControl::LookAgain);

        constexpr int captionWidth = 54;
        grid->addWidget(
            Caption(devicePropertiesGroup_, QStringLiteral("Device:"), deviceLookUpEdit_, captionWidth), 0,
            0);
        grid->addWidget(deviceLookUpEdit_, 0, 1);
        grid->addWidget(cameraPropertiesButton_, 0, 2);
        grid->addWidget(deviceBusyLine_, 1, 1, 1, 2);
        grid->addWidget(noDeviceLine_, 2, 0, 1, 3);
        grid->addWidget(lookAgainButton_, 3, 1, 1, 2, Qt::AlignRight);
        grid->addWidget(
            Caption(devicePropertiesGroup_, QStringLiteral("Profile"), profileLookUpEdit_, captionWidth), 4,
            0);
        grid->addWidget(profileLookUpEdit_, 4, 1);
        grid->addWidget(showProfileButton_, 4, 2);
        grid->addWidget(newProfileButton_, 5, 0, 1, 3);
        grid->setColumnStretch(1, 1);
    }
    BoldCaption(devicePropertiesGroup_);
    {
        // The device list shows its entries in bold (its popup takes the font
        // when it first opens).
        QFont bold = deviceLookUpEdit_->font();
        bold.setBold(true);
        deviceLookUpEdit_->setFont(bold);
    }
    right->addWidget(devicePropertiesGroup_);

    imageOptionsGroup_ = new QGroupBox(QStringLiteral("Image Options"), rightPanel);
    imageOptionsGroup_->setObjectName(QStringLiteral("imageOptionsGroup"));
    imageOptionsGroup_->setAccessibleName(QStringLiteral("Image Options"));
    {
        auto* row = new QHBoxLayout(imageOptionsGroup_);
        rotateLeftButton_ =
            IconButton(imageOptionsGroup_, "rotateLeftButton", QStringLiteral("Rotate Left"), "rotateleft");
        rotateRightButton_ = IconButton(imageOptionsGroup_, "rotateRightButton",
                                        QStringLiteral("Rotate Right"), "rotateright");
        cropImageButton_ = IconButton(imageOptionsGroup_, "cropImageButton", QStringLiteral("Crop"), "crop");
        row->addWidget(rotateLeftButton_);
        row->addWidget(rotateRightButton_);
        row->addSpacing(12);
        row->addWidget(cropImageButton_);
        row->addStretch(1);
    }
    BoldCaption(imageOptionsGroup_);
    right->addWidget(imageOptionsGroup_);

    imagePropertiesGroup_ = new QGroupBox(QStringLiteral("Image Properties"), rightPanel);
    imagePropertiesGroup_->setObjectName(QStringLiteral("imagePropertiesGroup"));
    imagePropertiesGroup_->setAccessibleName(QStringLiteral("Image Properties"));
    {
        constexpr int captionWidth = 84;
        auto* lines = new QVBoxLayout(imagePropertiesGroup_);
        lines->setSpacing(6);
        auto* captured = new QHBoxLayout;
        capturedDateEdit_ =
            DateField(imagePropertiesGroup_, "CapturedDateEdit", QStringLiteral("Captured On"));
        // Set by the control when a picture is taken and when it is saved.
        capturedDateEdit_->setReadOnly(true);
        capturedDateEdit_->setButtonSymbols(QAbstractSpinBox::NoButtons);
        captured->addWidget(
            Caption(imagePropertiesGroup_, QStringLiteral("Captured On:"), capturedDateEdit_, captionWidth));
        captured->addWidget(capturedDateEdit_, 1);
        lines->addLayout(captured);

        expiryLine_ = new QWidget(imagePropertiesGroup_);
        expiryLine_->setObjectName(QStringLiteral("expiryLine"));
        expiryLine_->setAccessibleName(QStringLiteral("Expiry"));
        auto* expiry = new QHBoxLayout(expiryLine_);
        expiry->setContentsMargins(0, 0, 0, 0);
        expiryDateEdit_ = DateField(expiryLine_, "ExpiryDateEdit", QStringLiteral("Expiry"));
        expiryDateEdit_->setCalendarPopup(true);
        expiry->addWidget(Caption(expiryLine_, QStringLiteral("Expiry:"), expiryDateEdit_, captionWidth));
        expiry->addWidget(expiryDateEdit_, 1);
        lines->addWidget(expiryLine_);
    }
    BoldCaption(imagePropertiesGroup_);
    right->addWidget(imagePropertiesGroup_);

    // Start-up states.
    cropImageButton_->setEnabled(false);
    rotateLeftButton_->setEnabled(false);
    rotateRightButton_->setEnabled(false);
    cameraPropertiesButton_->setEnabled(false);

    // The camera's, the scanner's, Save/Cancel/Load's and the view's handlers
    // are wired by their own files; the device and profile lists here.
    ConnectSaveHandlers();
    ConnectCameraHandlers();
    ConnectScanHandlers();
    connect(showProfileButton_, &QToolButton::clicked, this, [this] { ShowProfileButton_Click(); });
    connect(newProfileButton_, &QPushButton::clicked, this, [this] { NewProfileButton_Click(); });
    connect(deviceLookUpEdit_, &QComboBox::currentIndexChanged, this, [this] {
        if (!selecting_)
            DeviceSelectionChanged();
    });
    connect(profileLookUpEdit_, &QComboBox::currentIndexChanged, this,
            [this](int index) { ProfileLookUpEdit_EditValueChanged(index); });
    ConnectViewHandlers();

    ApplyModeVisibility();
}

// --- Modes ------------------------------------------------------------------------

void ScannerControl::SetScannerControlMode(ScannerControlModeEnum mode) {
    mode_ = mode;
    ApplyModeVisibility();
}

void ScannerControl::SetShowImageProperties(bool show) {
    showImageProperties_ = show;
    ApplyModeVisibility();
}

void ScannerControl::ApplyModeVisibility() {
    if (driverInfoGroup_)
        driverInfoGroup_->setVisible(mode_ == ScannerControlModeEnum::DriverID);
    if (imagePropertiesGroup_)
        imagePropertiesGroup_->setVisible(showImageProperties_);
    // A consent form has no expiry, whatever the image properties show.
    if (expiryLine_)
        expiryLine_->setVisible(mode_ != ScannerControlModeEnum::GDPRConsentForm);
}

// --- Device list ----------------------------------------------------------------

std::shared_ptr<Wrappers::DeviceInfoWrapper> ScannerControl::SelectedDevice() const {
    const int index = deviceLookUpEdit_ ? deviceLookUpEdit_->currentIndex() : -1;
    if (index < 0 || index >= static_cast<int>(devices_.size()))
        return nullptr;
    return devices_[static_cast<size_t>(index)];
}

void ScannerControl::SelectDevice(int index) {
    if (index < -1 || index >= static_cast<int>(devices_.size()))
        throw std::out_of_range("device index " + std::to_string(index));
    {
        // The list's own signal would run the selection only when the index
        // changes; a caller asking for a selection gets exactly one.
        const QSignalBlocker block(deviceLookUpEdit_);
        deviceLookUpEdit_->setCurrentIndex(index);
    }
    DeviceSelectionChanged();
}

QWidget* ScannerControl::EnclosingWindow() const {
    QWidget* widget = const_cast<ScannerControl*>(this);
    while (widget->parentWidget() && !widget->isWindow())
        widget = widget->parentWidget();
    return widget;
}

void ScannerControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (listing_)
        return;
    ControlLoad();
    QWidget* window = EnclosingWindow();
    if (window == this) {
        // The control is its own window: this show is the window's first.
        WindowFirstShown();
    } else if (window->isVisible()) {
        // Normally the window's own show event follows this one (children are
        // told first). A control put into a window that is already on screen
        // gets no such event: check once the current events have run.
        QTimer::singleShot(0, this, [this] {
            if (!windowShown_ && EnclosingWindow()->isVisible())
                WindowFirstShown();
        });
    }
}

bool ScannerControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EnclosingWindow()) {
        if (event->type() == QEvent::Show && !windowShown_) {
            WindowFirstShown();
        } else if (event->type() == QEvent::Close) {
            // A listing still out is of no use to a window that is closing.
            windowClosed_ = true;
            SetDeviceListBusy(false);
            if (loadAttached_)
                ParentClosing();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScannerControl::SetDeviceListBusy(bool busy) {
    if (deviceBusyLine_)
        deviceBusyLine_->setVisible(busy);
}

// Control load. SANE's probe can take seconds (3.4 s here with no scanner
// attached, longer with network backends), so it runs on a worker thread and
// the window stays live with a busy line under the list. Cameras are listed at
// once, and a last-used camera is pre-selected at once: a camera-only desk
// never waits for SANE. Scanners join the list when the probe returns, in
// front of the cameras. SaneSession keeps the probe's list for half a
// minute, so the device manager built back on the window thread reads it
// without probing again.
void ScannerControl::ControlLoad() {
    QWidget* window = EnclosingWindow();
    if (window != this)
        window->installEventFilter(this);
    else
        installEventFilter(this); // its own closing
    StartListing(false);
}

void ScannerControl::StartListing(bool fresh) {
    const std::shared_ptr<Wrappers::DeviceInfoWrapper> selected = SelectedDevice();
    Wrappers::DeviceList cameras;
    try {
        for (Platform::Camera::FilterInfo& camera : Platform::Camera::VideoInputDevices()) {
            auto entry = std::make_shared<Wrappers::CameraDeviceInfoWrapper>(std::move(camera));
            // The entry in use stays the same object (a camera preview runs on it).
            if (selected && !selected->IsScanner() && selected->DeviceID == entry->DeviceID)
                cameras.push_back(selected);
            else
                cameras.push_back(std::move(entry));
        }
    } catch (const std::exception&) {
        // A camera library that cannot list leaves the cameras out; scanners may still come.
    }
    devices_ = std::move(cameras);
    if (selected && selected->IsScanner())
        devices_.insert(devices_.begin(), selected); // kept until the new probe says otherwise
    FillDeviceList();
    RestoreSelection(selected);
    camerasListed_ = true;
    listing_ = std::make_shared<DeviceListing>(this);
    SetDeviceListBusy(true);
    ShowNoDeviceLine(false);
    if (lookAgainButton_)
        lookAgainButton_->setEnabled(false);
    if (windowShown_ && !windowClosed_ && !selected && fresh)
        PreselectLastUsedDevice();

    std::weak_ptr<DeviceListing> weak = listing_;
    // Owned by the plug-in's background threads: Terminated waits for it.
    Host::BackgroundThreads::Instance().Start([weak, fresh] {
        bool failed = false;
        QString error;
        try {
            if (fresh)
                Scanner::SaneSession::Instance().ForgetList();
            Scanner::SaneSession::Instance().Devices();
        } catch (const std::exception& e) {
            failed = true;
            error = MessageOf(e);
        } catch (...) {
            failed = true;
            error = QStringLiteral("The scanners could not be listed.");
        }
        try {
            Host::WindowThread::Instance().Post([weak, failed, error] {
                std::shared_ptr<DeviceListing> listing = weak.lock();
                if (!listing || listing->finished)
                    return;
                listing->failed = failed;
                listing->error = error;
                listing->control->FinishControlLoad(listing);
            });
        } catch (...) {
            // The window thread has gone (process shutdown): nobody is waiting.
        }
    });
}

void ScannerControl::LookAgain() {
    if (listing_ && !listing_->finished)
        return; // a listing is out already
    StartListing(true);
}

bool ScannerControl::RestoreSelection(const std::shared_ptr<Wrappers::DeviceInfoWrapper>& entry) {
    if (!entry || !deviceLookUpEdit_)
        return false;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i] == entry) {
            const QSignalBlocker block(deviceLookUpEdit_);
            deviceLookUpEdit_->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

void ScannerControl::ShowNoDeviceLine(bool show) {
    if (noDeviceLine_)
        noDeviceLine_->setVisible(show);
}

void ScannerControl::FinishControlLoad(const std::shared_ptr<DeviceListing>& listing) {
    listing->finished = true;
    if (windowClosed_)
        return;
    SetDeviceListBusy(false);
    if (lookAgainButton_)
        lookAgainButton_->setEnabled(true);
    const std::shared_ptr<Wrappers::DeviceInfoWrapper> selected = SelectedDevice();
    Wrappers::DeviceList cameras;
    for (const auto& entry : devices_)
        if (!entry->IsScanner())
            cameras.push_back(entry);
    bool failed = false;
    QString error;
    Wrappers::DeviceList scanners;
    try {
        if (listing->failed)
            throw std::runtime_error(listing->error.toStdString());
        Scanner::DeviceManager manager;
        for (int i = 1; i <= manager.Count(); ++i) {
            Scanner::DeviceInfo& info = manager.DeviceInfos(i);
            if (info.Type() != Scanner::ScannerDeviceType)
                continue;
            auto entry = std::make_shared<Wrappers::ScannerDeviceInfoWrapper>(info);
            // The scanner in use stays the same object.
            if (selected && selected->IsScanner() && selected->DeviceID == entry->DeviceID)
                scanners.push_back(selected);
            else
                scanners.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        // The cameras stay; "Cancel" and "Load From Disc" still work.
        failed = true;
        error = MessageOf(e);
        scanners.clear();
    }
    devices_ = std::move(scanners);
    devices_.insert(devices_.end(), cameras.begin(), cameras.end());
    FillDeviceList();
    const bool kept = RestoreSelection(selected);
    ShowNoDeviceLine(devices_.empty());
    if (!failed && zoomTrackBarControl_ && pictureEdit_)
        zoomTrackBarControl_->setValue(pictureEdit_->ZoomPercent());
    if (selected && !kept)
        SelectDevice(-1); // the device in use is gone: nothing is left running on it
    if (failed) {
        Error(error, QStringLiteral("The cameras and scanners could not be listed"),
              QStringLiteral("Close the window and open it again."));
        return;
    }
    devicesListed_ = true;
    loadAttached_ = true;
    if (windowShown_) {
        if (!SelectedDevice()) {
            PreselectLastUsedDevice();
            // Choosing a scanner empties the view: the review image comes back,
            // as the window's load shows it after its pre-selection.
            if (CameraMode() == CameraModeEnum::DisplayingLoadedImage)
                ShowHeldImage();
        }
        emit DevicesLoaded();
    }
}

void ScannerControl::FillDeviceList() {
    if (!deviceLookUpEdit_)
        return;
    const QSignalBlocker block(deviceLookUpEdit_);
    selecting_ = true;
    deviceLookUpEdit_->clear();
    for (const auto& entry : devices_) {
        deviceLookUpEdit_->addItem(entry->Name);
        const int row = deviceLookUpEdit_->count() - 1;
        if (!entry->Description.isEmpty() && entry->Description != entry->Name)
            deviceLookUpEdit_->setItemData(row, entry->Description, Qt::ToolTipRole);
    }
    deviceLookUpEdit_->setCurrentIndex(-1);
    selecting_ = false;
}

// --- Window load --------------------------------------------------------------------

void ScannerControl::WindowFirstShown() {
    windowShown_ = true;
    if (windowClosed_)
        return;
    WindowLoad();
}

void ScannerControl::WindowLoad() {
    SetCameraMode(image_.isNull() ? CameraModeEnum::NotSet : CameraModeEnum::DisplayingLoadedImage);
    // Cameras are listed already, scanners may still be on their way: a
    // last-used camera is chosen now, a scanner when the probe brings it.
    if (devicesListed_ || camerasListed_)
        PreselectLastUsedDevice();
    ShowHeldImage();
    if (devicesListed_)
        emit DevicesLoaded();
}

void ScannerControl::PreselectLastUsedDevice() {
    try {
        // Read only: a record created here and left uncommitted would be
        // written by the next commit of anything, ahead of the one the device
        // selection writes, and the first record would then hold no device.
        XPO::SystemSettings* settings = XPO::FindSystemSettings(Store(unitOfWork_));
        const QString lastUsed = settings ? settings->LastUsedDevice() : QString();
        std::shared_ptr<Wrappers::DeviceInfoWrapper> entry = Wrappers::FindLastUsedDevice(devices_, lastUsed);
        if (!entry)
            return;
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i] != entry)
                continue;
            SelectDevice(static_cast<int>(i));
            if (entry->IsScanner())
                ShowHideRecaptureTileItem(false);
            break;
        }
    } catch (const std::exception& e) {
        Error(MessageOf(e), QStringLiteral("The device used last could not be chosen"),
              QStringLiteral("Choose a camera or scanner in the Device list."));
    }
}

void ScannerControl::ShowHeldImage() {
    if (image_.isNull())
        return;
    try {
        pictureEdit_->SetImage(image_);
        AutosizePictureEdit();
        rotateLeftButton_->setEnabled(true);
        rotateRightButton_->setEnabled(true);
    } catch (...) {
        // Showing the picture is cosmetic; the image to deliver is unchanged.
    }
}

// --- Device selection -----------------------------------------------------------

void ScannerControl::DeviceSelectionChanged() {
    // A camera start that fails inside a selection is the selection's failure.
    struct Selecting {
        bool& flag;
        explicit Selecting(bool& f) : flag(f) { flag = true; }
        ~Selecting() { flag = false; }
    } selecting(selectingDevice_);
    try {
        StopCameraMonitoring();
        if (CameraMode() != CameraModeEnum::DisplayingLoadedImage)
            SetCameraMode(CameraModeEnum::NotSet);
        wiaItem_ = nullptr;
        wiaDevice_.reset();
        cameraPropertiesButton_->setEnabled(false);
        EndScannerOpening(); // a scanner still opening is no longer wanted

        const std::shared_ptr<Wrappers::DeviceInfoWrapper> entry = SelectedDevice();
        if (entry) {
            // What clearing the selection disabled comes back with the next
            // choice; a camera start then disables what it waits for itself.
            for (QWidget* widget : std::initializer_list<QWidget*>{monitorButton_, saveButton_, scanButton_,
                                                                   profileLookUpEdit_, newProfileButton_})
                widget->setEnabled(true);
        }
        if (entry && entry->IsScanner()) {
            pictureEdit_->ClearImage();
            ShowHideRecaptureTileItem(false);
            Scanner::DeviceManager manager;
            const Scanner::DeviceInfo* match = nullptr;
            for (Scanner::DeviceInfo& info : manager) {
                if (info.DeviceID() == entry->DeviceID) {
                    match = &info;
                    break;
                }
            }
            if (!match)
                throw Scanner::ScannerError("The scanner " + entry->Name.toStdString() + " (" +
                                            entry->DeviceID.toStdString() + ") is no longer attached.");
            if (OpenScannerSoon(*entry)) {
                wiaDevice_ = match->Connect();
                wiaItem_ = &wiaDevice_->Items(1);
                LoadSettings();
            }
        } else if (entry) {
            cameraPropertiesButton_->setEnabled(true);
            ShowHideRecaptureTileItem(true);
            LoadSettings();
            if (CameraMode() != CameraModeEnum::DisplayingLoadedImage)
                StartCameraMonitoring();
            else
                ShowHeldImage();
        } else {
            for (QWidget* widget : std::initializer_list<QWidget*>{monitorButton_, saveButton_, scanButton_,
                                                                   profileLookUpEdit_, newProfileButton_})
                widget->setEnabled(false);
        }
        if (entry) {
            XPO::UnitOfWork& store = Store(unitOfWork_);
            XPO::SystemSettings* settings = XPO::FindSystemSettings(store);
            const bool created = !settings;
            if (created)
                settings = store.CreateObject<XPO::SystemSettings>();
            settings->SetLastUsedDevice(entry->DeviceID);
            CommitCreated(store, created ? settings : nullptr);
        }
    } catch (const std::exception& e) {
        Tell(QString::fromLatin1(STR_ErrorSelectingDevice), QString::fromLatin1(STR_ErrorSelectingDeviceText),
             QString::fromLatin1(STR_ErrorSelectingDeviceTodo), Host::MessageIcon::Error, MessageOf(e));
    }
}

// A first open of a network scanner fetches its capabilities over the network
// (seconds when it is slow; the backend gives up after 5 s). The open runs on
// a worker: when it is done within kOpenWait the selection goes on at once as
// before; otherwise the window stays live with "Connecting to ..." under the
// list and the scanner's controls wait until FinishScannerOpen().
bool ScannerControl::OpenScannerSoon(const Wrappers::DeviceInfoWrapper& entry) {
    auto result = std::make_shared<OpenResult>();
    opening_ = std::make_shared<ScannerOpening>(this, entry.DeviceID);
    std::weak_ptr<ScannerOpening> weak = opening_;
    // Owned by the plug-in's background threads: Terminated waits for it.
    Host::BackgroundThreads::Instance().Start([result, weak, name = entry.DeviceID.toStdString()] {
        std::exception_ptr error;
        try {
            Scanner::SaneSession::Instance().Open(name);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(result->mutex);
            result->finished = true;
            result->error = error;
        }
        result->done.notify_all();
        try {
            Host::WindowThread::Instance().Post([weak, error] {
                if (std::shared_ptr<ScannerOpening> opening = weak.lock())
                    opening->control->FinishScannerOpen(opening, error);
            });
        } catch (...) {
            // The window thread has gone (process shutdown): nobody is waiting.
        }
    });
    std::unique_lock lock(result->mutex);
    if (result->done.wait_for(lock, kOpenWait, [&] { return result->finished; })) {
        opening_.reset(); // the posted completion finds nothing to do
        if (result->error)
            std::rethrow_exception(result->error);
        return true;
    }
    lock.unlock();
    for (QWidget* widget : std::initializer_list<QWidget*>{saveButton_, scanButton_, profileLookUpEdit_,
                                                           newProfileButton_})
        widget->setEnabled(false);
    if (deviceBusyLabel_)
        deviceBusyLabel_->setText(QStringLiteral("Connecting to %1...").arg(entry.Name));
    SetDeviceListBusy(true);
    return false;
}

void ScannerControl::EndScannerOpening() {
    if (!opening_)
        return;
    opening_.reset();
    if (deviceBusyLabel_)
        deviceBusyLabel_->setText(QStringLiteral("Looking for scanners and cameras..."));
    SetDeviceListBusy(listing_ && !listing_->finished && !windowClosed_);
}

void ScannerControl::FinishScannerOpen(const std::shared_ptr<ScannerOpening>& opening,
                                       const std::exception_ptr& error) {
    if (opening != opening_)
        return;
    EndScannerOpening();
    const std::shared_ptr<Wrappers::DeviceInfoWrapper> entry = SelectedDevice();
    if (windowClosed_ || !entry || entry->DeviceID != opening->deviceId)
        return;
    try {
        if (error)
            std::rethrow_exception(error);
        Scanner::DeviceManager manager;
        for (Scanner::DeviceInfo& info : manager) {
            if (info.DeviceID() == entry->DeviceID) {
                wiaDevice_ = info.Connect(); // open already: at once
                break;
            }
        }
        if (!wiaDevice_)
            throw Scanner::ScannerError("The scanner " + entry->Name.toStdString() + " (" +
                                        entry->DeviceID.toStdString() + ") is no longer attached.");
        wiaItem_ = &wiaDevice_->Items(1);
        for (QWidget* widget : std::initializer_list<QWidget*>{saveButton_, scanButton_, profileLookUpEdit_,
                                                               newProfileButton_})
            widget->setEnabled(true);
        LoadSettings();
    } catch (const std::exception& e) {
        Tell(QString::fromLatin1(STR_ErrorSelectingDevice), QString::fromLatin1(STR_ErrorSelectingDeviceText),
             QString::fromLatin1(STR_ErrorSelectingDeviceTodo), Host::MessageIcon::Error, MessageOf(e));
    }
}

// --- Settings ---------------------------------------------------------------------

void ScannerControl::LoadSettings() {
    try {
        const std::shared_ptr<Wrappers::DeviceInfoWrapper> entry = SelectedDevice();
        if (!entry)
            return;
        XPO::UnitOfWork& store = Store(unitOfWork_);
        // Keyed by the name the list shows, so two devices of one model share
        // a record and its profiles.
        XPO::CameraScannerSetting* device = XPO::FindCameraScannerSetting(store, entry->Name);
        if (!device) {
            device = store.CreateObject<XPO::CameraScannerSetting>();
            device->SetDeviceID(entry->Name);
            device->SetName(entry->Name);
            device->SetScannerType(entry->IsScanner() ? XPO::ScannerTypeEnum::Scanner
                                                      : XPO::ScannerTypeEnum::CameraScanner);
            CommitCreated(store, device);
        }
        currentDevice_ = device;
        LoadProfiles(device);
    } catch (const std::exception& e) {
        Tell(QString::fromLatin1(STR_ErrorLoadingSettings), QStringLiteral("Its profiles cannot be shown now."),
             QStringLiteral("Choose the device again; if this keeps happening, tell your IT support."),
             Host::MessageIcon::Error, MessageOf(e));
    }
}

void ScannerControl::SaveSettings() {
    if (CameraMode() == CameraModeEnum::DisplayingLoadedImage)
        return;
    try {
        if (!currentProfile_ || !unitOfWork_)
            return;
        currentProfile_->SetZoom(zoomTrackBarControl_->value());
        if (auto* bar = qobject_cast<QAbstractSlider*>(hScroll_.data()))
            currentProfile_->SetHpos(bar->value());
        if (auto* bar = qobject_cast<QAbstractSlider*>(vScroll_.data()))
            currentProfile_->SetVpos(bar->value());
        unitOfWork_->CommitChanges();
    } catch (...) {
        // The view state is a convenience; losing it is not worth a message.
    }
}

// --- Enabling -----------------------------------------------------------------------

void ScannerControl::BeginInitialisation() {
    SetCameraMode(CameraModeEnum::Initialising);
    ShowHideRecaptureTileItem(false);
    pictureEdit_->SetScrollBarsEnabled(false);
    rotateLeftButton_->setEnabled(false);
    rotateRightButton_->setEnabled(false);
    zoomTrackBarControl_->setValue(50);
    EnableDisableControls(false);
}

void ScannerControl::EnableDisableControls(bool enable) {
    pictureEdit_->SetReadOnly(!enable);
    // "Cancel" is not among them: a camera that never delivers a frame can
    // always be abandoned.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{saveButton_, loadFromDiscButton_, scanButton_, zoomTrackBarControl_,
                                         deviceLookUpEdit_, devicePropertiesGroup_})
        widget->setEnabled(enable);
}

void ScannerControl::DelayEnableDisableControls(int milliseconds, bool enable) {
    if (milliseconds <= 0)
        return;
    // A nested loop keeps the window's events (camera frames among them)
    // running while the caller waits. The control may be destroyed meanwhile
    // (its window closed from outside): the wait then ends at once and
    // nothing of the control is touched again. The timer and the loop are not
    // the control's children for that reason.
    QPointer<ScannerControl> self(this);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&loop, self, enable] {
        if (self)
            self->EnableDisableControls(enable);
        loop.quit();
    });
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    loop.exec();
}

void ScannerControl::ShowHideRecaptureTileItem(bool show) {
    monitorButton_->setVisible(show);
}

} // namespace Vorn::Core::RDPClient::Controls
