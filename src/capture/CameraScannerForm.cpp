#include "capture/CameraScannerForm.h"

#include "capture/ScannerControl.h"
#include "ui/ScreenFit.h"

#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

#if __has_include(<xcb/xcb.h>)
#include <dlfcn.h>
#include <xcb/xcb.h>
#define VORN_CHECK_X11_COMPOSITING 1
#endif

namespace Vorn::Core::RDPClient::Forms {

using Enums::PeriodTypeEnum;

namespace {

// The soft shadow around the window needs a window system that blends a
// translucent margin with what lies behind it. A plain X server without a
// compositing manager shows the margin black, so there the window goes
// without it and keeps a one-pixel edge.
bool WindowSystemBlendsTranslucency() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("wayland")))
        return true;
#ifdef VORN_CHECK_X11_COMPOSITING
    if (platform != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return false;
    // The xcb platform plug-in has libxcb loaded already; we only borrow it,
    // without linking the capture room to X11.
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (xcb == nullptr)
        return false;
    using InternAtom = xcb_intern_atom_cookie_t (*)(xcb_connection_t*, uint8_t, uint16_t, const char*);
    using InternAtomReply =
        xcb_intern_atom_reply_t* (*)(xcb_connection_t*, xcb_intern_atom_cookie_t, xcb_generic_error_t**);
    using GetOwner = xcb_get_selection_owner_cookie_t (*)(xcb_connection_t*, xcb_atom_t);
    using GetOwnerReply =
        xcb_get_selection_owner_reply_t* (*)(xcb_connection_t*, xcb_get_selection_owner_cookie_t,
                                             xcb_generic_error_t**);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(xcb, "xcb_intern_atom"));
    auto internAtomReply = reinterpret_cast<InternAtomReply>(dlsym(xcb, "xcb_intern_atom_reply"));
    auto getOwner = reinterpret_cast<GetOwner>(dlsym(xcb, "xcb_get_selection_owner"));
    auto getOwnerReply = reinterpret_cast<GetOwnerReply>(dlsym(xcb, "xcb_get_selection_owner_reply"));
    bool composited = false;
    if (internAtom != nullptr && internAtomReply != nullptr && getOwner != nullptr &&
        getOwnerReply != nullptr) {
        xcb_connection_t* connection = x11->connection();
        // The X screen is the number after the dot of DISPLAY (":0.1"); monitors
        // of one desktop share screen 0.
        const QByteArray display = qgetenv("DISPLAY");
        const int dot = display.lastIndexOf('.');
        const int screen = dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        if (xcb_intern_atom_reply_t* atom = internAtomReply(
                connection, internAtom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
                nullptr)) {
            if (xcb_get_selection_owner_reply_t* owner =
                    getOwnerReply(connection, getOwner(connection, atom->atom), nullptr)) {
                composited = owner->owner != XCB_NONE;
                free(owner);
            }
            free(atom);
        }
    }
    dlclose(xcb);
    return composited;
#else
    return false;
#endif
}

constexpr int kShadowMargin = 14;

} // namespace

// --- Date fields --------------------------------------------------------------

bool CameraScannerForm::IsDateFieldEmpty(const QDateTimeEdit* field) {
    return field == nullptr || field->dateTime() <= field->minimumDateTime();
}

QDateTime CameraScannerForm::DateFieldValue(const QDateTimeEdit* field) {
    return IsDateFieldEmpty(field) ? MinimumDate() : field->dateTime();
}

void CameraScannerForm::ClearDateField(QDateTimeEdit* field) {
    if (field == nullptr)
        return;
    // Qt shows the special value text at the minimum; an empty text would
    // mean "no special value", so the blank is one space.
    if (field->specialValueText().isEmpty())
        field->setSpecialValueText(QStringLiteral(" "));
    field->setDateTime(field->minimumDateTime());
}

// --- Expiry -------------------------------------------------------------------

QDateTime CameraScannerForm::ComputeExpiry(const QDateTime& now, int count, PeriodTypeEnum type) {
    QDateTime result;
    switch (type) {
    case PeriodTypeEnum::Days:
        result = now.addDays(count);
        break;
    case PeriodTypeEnum::Weeks:
        result = now.addDays(7LL * count);
        break;
    // Qt's calendar arithmetic gives the last day of a shorter month, and
    // 28 February for 29 February in a year that has none.
    case PeriodTypeEnum::Months:
        result = now.addMonths(count);
        break;
    case PeriodTypeEnum::Years:
        result = now.addYears(count);
        break;
    default:
        return MinimumDate();
    }
    if (!result.isValid() || result.date().year() < 1 || result.date().year() > 9999)
        throw std::out_of_range(
            "The expiry period carries the expiry date beyond the dates that can be held.");
    return result;
}

void CameraScannerForm::UpdateExpiry() {
    QDateTimeEdit* expiry = scannerControl_->ExpiryDateEdit();
    if (expiry == nullptr)
        return;
    try {
        expiry->setDateTime(ComputeExpiry(QDateTime::currentDateTime(), _IDExpiryPeriod, _expiryPeriodType));
    } catch (const std::out_of_range&) {
        // Only reachable when an expiry date was given and the period itself is
        // out of range (the constructor refuses it otherwise): no expiry then,
        // rather than a wrong one.
        ClearDateField(expiry);
    }
}

// --- Construction -------------------------------------------------------------

void CameraScannerForm::InitializeComponent() {
    setObjectName(QString::fromUtf8(STR_FormName));
    setWindowTitle(QString::fromUtf8(STR_Caption));
    setAccessibleName(QString::fromUtf8(STR_Caption));
    // Borderless, above every other window, and a tool window so that it is
    // not listed in the task bar while it keeps focus and modality.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setModal(true);

    if (WindowSystemBlendsTranslucency()) {
        shadowMargin_ = kShadowMargin;
        setAttribute(Qt::WA_TranslucentBackground);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(shadowMargin_, shadowMargin_, shadowMargin_, shadowMargin_);
    outer->setSpacing(0);

    vornLayoutControl1_ = new QFrame(this);
    vornLayoutControl1_->setObjectName(QStringLiteral("VornLayoutControl1"));
    vornLayoutControl1_->setAccessibleName(QString::fromUtf8(STR_Caption));
    vornLayoutControl1_->setFrameStyle(QFrame::Box | QFrame::Plain);
    vornLayoutControl1_->setLineWidth(1);
    vornLayoutControl1_->setAutoFillBackground(true);
    outer->addWidget(vornLayoutControl1_);

    auto* inner = new QVBoxLayout(vornLayoutControl1_);
    inner->setContentsMargins(0, 0, 0, 0); // the frame's own edge is the margin
    inner->setSpacing(0);
    scannerControl_ = new Controls::ScannerControl(vornLayoutControl1_);
    scannerControl_->setObjectName(QStringLiteral("ScannerControl"));
    inner->addWidget(scannerControl_);

    resize(kClientWidth + 2 * shadowMargin_, kClientHeight + 2 * shadowMargin_);

    connect(scannerControl_, &Controls::ScannerControl::ImageGrabbed, this,
            [this](QObject* sender, QImage image, bool /*close: the control closes the window*/) {
                OnImageGrabbed(sender, image);
            });
    connect(scannerControl_, &Controls::ScannerControl::Cancelled, this,
            [this](QObject* sender) { emit Cancelled(sender); });

    // Both date fields start empty; the constructor fills what it is given.
    ClearDateField(scannerControl_->CapturedDateEdit());
    ClearDateField(scannerControl_->ExpiryDateEdit());
}

void CameraScannerForm::SetCapturedDate(const std::optional<QDateTime>& capturedDate) {
    QDateTimeEdit* captured = scannerControl_->CapturedDateEdit();
    if (captured == nullptr)
        return;
    if (!capturedDate.has_value() || !capturedDate->isValid() || *capturedDate == MinimumDate())
        captured->setDateTime(QDateTime::currentDateTime());
    else
        captured->setDateTime(*capturedDate);
}

CameraScannerForm::CameraScannerForm(bool showDateControls, bool showDriverDetails, bool UseIDExpiry,
                                     std::optional<QDateTime> ExpiryDate,
                                     std::optional<QDateTime> capturedDate, int IDExpiryPeriod,
                                     std::optional<PeriodTypeEnum> ExpiryPeriodType,
                                     const QString& DriverName, QWidget* parent)
    : QDialog(parent) {
    InitializeComponent();
    _UseIDExpiry = UseIDExpiry;
    scannerControl_->SetShowImageProperties(showDateControls);
    if (showDriverDetails)
        scannerControl_->SetScannerControlMode(Enums::ScannerControlModeEnum::DriverID);
    _expiryPeriodType = ExpiryPeriodType.value_or(PeriodTypeEnum::Days);
    _IDExpiryPeriod = IDExpiryPeriod;
    _DriverName = DriverName;

    SetCapturedDate(capturedDate);

    const bool expiryGiven = ExpiryDate.has_value() && ExpiryDate->isValid() && *ExpiryDate != MinimumDate();
    if (expiryGiven && scannerControl_->ExpiryDateEdit() != nullptr)
        scannerControl_->ExpiryDateEdit()->setDateTime(*ExpiryDate);

    if (!DriverName.trimmed().isEmpty() && scannerControl_->NameTextEdit() != nullptr)
        scannerControl_->NameTextEdit()->setText(DriverName);

    if (_UseIDExpiry) {
        if (QDateTimeEdit* captured = scannerControl_->CapturedDateEdit())
            connect(captured, &QDateTimeEdit::dateTimeChanged, this, [this] { UpdateExpiry(); });
        // Run once now; a period beyond the date range throws out of the
        // constructor, so no window is made.
        if (!expiryGiven && scannerControl_->ExpiryDateEdit() != nullptr)
            scannerControl_->ExpiryDateEdit()->setDateTime(
                ComputeExpiry(QDateTime::currentDateTime(), _IDExpiryPeriod, _expiryPeriodType));
    }
}

CameraScannerForm::CameraScannerForm(QImage image, std::optional<QDateTime> capturedDate, QWidget* parent)
    : QDialog(parent) {
    InitializeComponent();
    SetImage(std::move(image));
    SetCapturedDate(capturedDate);
}

CameraScannerForm::~CameraScannerForm() {
    // A window destroyed while still open (never closed) stops its camera too.
    RunClosingStep();
}

// --- Image and hand-offs ------------------------------------------------------

QImage CameraScannerForm::Image() const {
    return scannerControl_->Image();
}

void CameraScannerForm::SetImage(QImage image) {
    // Qt's pictures are shared by reference: handing over the same picture
    // releases nothing, a different one lets the old one go.
    scannerControl_->SetImage(std::move(image));
}

void CameraScannerForm::OnImageGrabbed(QObject* sender, const QImage& image) {
    SetImage(scannerControl_->Image());
    const QDateTime captured = DateFieldValue(scannerControl_->CapturedDateEdit());
    const QDateTime expiry = DateFieldValue(scannerControl_->ExpiryDateEdit());
    const QString name =
        scannerControl_->NameTextEdit() != nullptr ? scannerControl_->NameTextEdit()->text() : QString();
    emit ImageGrabbed(sender, ImageGrabbedArgs(image, captured, expiry, name, QStringLiteral("")));
}

// --- Closing ------------------------------------------------------------------

void CameraScannerForm::RunClosingStep() {
    if (closingDone_ || scannerControl_ == nullptr)
        return;
    closingDone_ = true;
    try {
        scannerControl_->ParentClosing();
    } catch (...) {
        // Closing goes on whatever the camera does; the window must go.
    }
}

// The control watches this window's Close event and runs its closing step on
// it. done() and reject() close the dialog without a Close event reaching
// anybody (Qt swallows the one it sends itself), so they run it here; a Close
// event ends in reject() as well, and must not run it a second time.
void CameraScannerForm::done(int result) {
    if (!inCloseEvent_)
        RunClosingStep();
    QDialog::done(result);
}

void CameraScannerForm::closeEvent(QCloseEvent* event) {
    // The control's filter saw this event first and has run the closing step.
    closingDone_ = true;
    inCloseEvent_ = true;
    QDialog::closeEvent(event);
    inCloseEvent_ = false;
}

void CameraScannerForm::keyPressEvent(QKeyEvent* event) {
    // The window ends only through Save or Cancel (or a remote cancel).
    // Escape is Cancel, with everything Cancel does (the reply to the server
    // included); Qt's own Escape would close the window without a result.
    // Enter in a field would press whichever button Qt made the default.
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        if (QPushButton* cancel = scannerControl_->findChild<QPushButton*>(QStringLiteral("cancelButton"));
            cancel != nullptr && cancel->isVisible() && cancel->isEnabled())
            cancel->click();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CameraScannerForm::setVisible(bool visible) {
    const bool showing = visible && !isVisible();
    if (showing)
        FitToScreen();
    QDialog::setVisible(visible);
    if (showing) {
        // In front, with the keyboard. A Wayland window cannot raise itself:
        // this asks the compositor for activation instead.
        raise();
        activateWindow();
    }
}

void CameraScannerForm::FitToScreen() {
    // The designed client size where the screen has room for it (at its
    // scale), else the screen's available area, the picture view giving way
    // first; centred either way. Where the shadow is what does not fit, it
    // goes; too small even for the layout's minimum, the window gets a frame
    // (which replaces the shadow) so that the user can move it.
    // The groups a mode shows were switched on while the window was hidden;
    // the layouts' cached minimums do not know that yet.
    ensurePolished();
    for (QLayout* inner : findChildren<QLayout*>())
        inner->invalidate();
    layout()->activate();
    QScreen* target = Helpers::ScreenOf(this);
    const QRect available = target != nullptr ? target->availableGeometry() : QRect();
    const QSize minimum = vornLayoutControl1_->minimumSizeHint().expandedTo(vornLayoutControl1_->minimumSize());
    const QSize preferred(kClientWidth, kClientHeight);
    const QMargins frame = Helpers::TypicalFrameMargins(this);
    const auto fitWith = [&](int shadow) {
        const QMargins margins(shadow, shadow, shadow, shadow);
        return Helpers::FitToArea(preferred.grownBy(margins), minimum.grownBy(margins), available, frame,
                                  windowFlags().testFlag(Qt::FramelessWindowHint));
    };
    Helpers::ScreenFit fit = fitWith(shadowMargin_);
    if (fit.framed && shadowMargin_ > 0) {
        const Helpers::ScreenFit bare = fitWith(0);
        if (!bare.framed)
            DropShadow();
        fit = bare;
    }
    if (fit.framed) {
        // Too small a screen for even the smallest layout: a frame to move the
        // window by, and the control in a scrolling area so that the window
        // stays on the screen and every part of it can still be reached.
        DropShadow();
        setWindowFlag(Qt::FramelessWindowHint, false);
        if (auto* inner = qobject_cast<QVBoxLayout*>(vornLayoutControl1_->layout());
            inner != nullptr && scrollArea_ == nullptr) {
            scrollArea_ = new QScrollArea(vornLayoutControl1_);
            scrollArea_->setObjectName(QStringLiteral("captureScrollArea"));
            scrollArea_->setAccessibleName(QString::fromUtf8(STR_Caption));
            scrollArea_->setFrameShape(QFrame::NoFrame);
            scrollArea_->setWidgetResizable(true);
            inner->removeWidget(scannerControl_);
            scrollArea_->setWidget(scannerControl_);
            inner->addWidget(scrollArea_);
            // The minimum the layout gave the window before is the old one.
            setMinimumSize(0, 0);
            for (QLayout* each : findChildren<QLayout*>())
                each->invalidate();
            vornLayoutControl1_->updateGeometry(); // the outer layout caches its hints
            layout()->activate();
        }
        fit = Helpers::FitToArea(preferred, vornLayoutControl1_->minimumSizeHint(), available, frame, false);
    }
    // The layout sets the window's minimum size: it must know the margins
    // the window now has before the resize.
    layout()->activate();
    resize(fit.geometry.size());
    const bool borderless = windowFlags().testFlag(Qt::FramelessWindowHint);
    move(fit.geometry.topLeft() - (borderless ? QPoint() : QPoint(frame.left(), frame.top())));
}

void CameraScannerForm::DropShadow() {
    if (shadowMargin_ == 0)
        return;
    shadowMargin_ = 0;
    setAttribute(Qt::WA_TranslucentBackground, false);
    layout()->setContentsMargins(0, 0, 0, 0);
}

void CameraScannerForm::paintEvent(QPaintEvent* event) {
    if (shadowMargin_ <= 0) {
        QDialog::paintEvent(event);
        return;
    }
    // A soft shadow falling a little below the client area: rings of
    // decreasing darkness, cheap enough to redraw under a live preview.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF client = QRectF(vornLayoutControl1_->geometry()).translated(0, 2);
    for (int ring = 1; ring <= shadowMargin_; ++ring) {
        const double fade = 1.0 - static_cast<double>(ring) / (shadowMargin_ + 1);
        painter.setPen(QPen(QColor(0, 0, 0, static_cast<int>(64 * fade * fade)), 1.0));
        painter.setBrush(Qt::NoBrush);
        const double grow = ring - 0.5;
        painter.drawRoundedRect(client.adjusted(-grow, -grow, grow, grow), ring, ring);
    }
}

} // namespace Vorn::Core::RDPClient::Forms
