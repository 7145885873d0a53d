#include "capture/CaptureRequests.h"

#include "capture/CameraScannerForm.h"
#include "capture/DemoCamera.h"
#include "capture/ImageGrabbedArgs.h"
#include "imaging/PngEncoder.h"
#include "messages/DateTime.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "platform/camera/SyntheticCamera.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "store/DataLayer.h"

#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Forms {

namespace Host = Platform::Host;
using Enums::MessageTypeEnum;

// The sink is dropped when the tray window closes for real; a capture window
// that still raises a result afterwards (a save timer running out while the
// window closes) finds nobody to send it.
struct CaptureRequests::ReplyChannel {
    std::mutex mutex;
    ReplySink sink;

    void Send(Data::ToServerMessage reply) {
        std::lock_guard lock(mutex);
        if (sink)
            sink(std::move(reply));
    }
    void Drop() {
        std::lock_guard lock(mutex);
        sink = nullptr;
    }
};

struct CaptureRequests::OpenWindow {
    QPointer<CameraScannerForm> form;
    std::vector<QMetaObject::Connection> listeners;
    bool closed = false; // closed by a cancel or the tray's close; its loop is ending
};

namespace {

// The empty "Expiry:" field comes as the minimum date, which goes out without a
// zone (0001-01-01T00:00:00); a real date keeps its local offset.
Data::DateTime ReplyDate(const QDateTime& value) {
    if (!value.isValid() || value == MinimumDate())
        return Data::DateTime::MinValue();
    return Data::DateTime::FromQDateTime(value);
}

// Results are raised from the window's own buttons and timers, inside Qt's
// event handling, which must not see an exception: a reply that cannot be
// built is the end of that user action, shown like any other failure.
void ReportFailure(const std::exception& failure) {
    Host::TellUser(QString::fromLatin1(Host::STR_CameraScannerTitle),
                   {QStringLiteral("The picture could not be sent"), {},
                    QStringLiteral("Try again; if it keeps happening, tell your IT support.")},
                   Host::MessageIcon::Error, QString::fromUtf8(failure.what()));
}

} // namespace

CaptureRequests::CaptureRequests(ReplySink sink)
    : replies_(std::make_shared<ReplyChannel>()), alive_(std::make_shared<bool>(true)),
      demoCamera_(Helpers::RegisterDemoCameraIfAsked()) {
    replies_->sink = std::move(sink);
}

CaptureRequests::~CaptureRequests() {
    CloseCaptureWindows();
}

CaptureWindowOptions CaptureRequests::OptionsFor(const Data::ToClientMessage& message) {
    CaptureWindowOptions options;
    switch (message.MessageType) {
    case MessageTypeEnum::CaptureID:
        options.showDateControls = true;
        options.UseIDExpiry = message.AutoIDExpiry;
        options.IDExpiryPeriod = message.IDExpiryPeriod;
        options.ExpiryPeriodType = message.IDExpiryType;
        break;
    case MessageTypeEnum::CaptureAttachment:
        // The request's expiry fields mean nothing for an attachment.
        break;
    case MessageTypeEnum::CaptureDriverID:
        options.showDateControls = true;
        options.showDriverDetails = true;
        options.UseIDExpiry = message.AutoIDExpiry;
        options.IDExpiryPeriod = message.IDExpiryPeriod;
        options.ExpiryPeriodType = message.IDExpiryType;
        options.DriverName = message.DriverName.value_or(QString());
        break;
    default:
        throw std::invalid_argument("Not a capture request: message type " +
                                    std::to_string(static_cast<int>(message.MessageType)));
    }
    return options;
}

CaptureWindowOptions CaptureRequests::ScannerTestOptions() {
    CaptureWindowOptions options;
    options.UseIDExpiry = true;
    return options;
}

void CaptureRequests::Handle(const Data::ToClientMessage& message) {
    const CaptureWindowOptions options = OptionsFor(message);
    const ReplyKind kind = message.MessageType == MessageTypeEnum::CaptureID           ? ReplyKind::ID
                           : message.MessageType == MessageTypeEnum::CaptureAttachment ? ReplyKind::Attachment
                                                                                       : ReplyKind::DriverID;
    Host::PlaySystemSound(Host::SystemSound::Exclamation);
    ShowModal(options, kind);
}

void CaptureRequests::RunScannerTest() {
    // A click on the tray's button: nobody above us reports a failure.
    try {
        ShowModal(ScannerTestOptions(), ReplyKind::None);
    } catch (const std::exception& failure) {
        ReportFailure(failure);
    }
}

void CaptureRequests::ShowModal(const CaptureWindowOptions& o, ReplyKind kind) {
    if (closed_)
        throw std::runtime_error("The tray window is closing; no capture window can be opened");
    const auto stillOpen = std::count_if(open_.begin(), open_.end(), [](const auto& entry) { return !entry->closed; });
    if (static_cast<std::size_t>(stillOpen) >= kMaxOpenCaptureWindows)
        throw std::runtime_error("The capture request was refused: " + std::to_string(kMaxOpenCaptureWindows) +
                                 " capture windows are open already. Close one of them first.");

    // A store that was locked at start-up is tried again while no capture
    // window holds records of its in-memory stand-in.
    if (std::none_of(open_.begin(), open_.end(), [](const auto& entry) { return entry->form != nullptr; }))
        XPO::RetryLockedDataLayer();

    // A period that carries the expiry past the last representable date fails
    // here, before anything is open.
    auto form = std::make_unique<CameraScannerForm>(o.showDateControls, o.showDriverDetails, o.UseIDExpiry,
                                                    o.ExpiryDate, o.capturedDate, o.IDExpiryPeriod,
                                                    o.ExpiryPeriodType, o.DriverName);
    auto entry = std::make_shared<OpenWindow>();
    entry->form = form.get();

    // However this ends: the listeners go, the entry goes (while this object
    // still exists: the modal loop may have run the end of the tray window),
    // then the window itself.
    struct Release {
        std::shared_ptr<OpenWindow> entry;
        std::unique_ptr<CameraScannerForm>& form;
        std::weak_ptr<bool> alive;
        std::vector<std::shared_ptr<OpenWindow>>* open;
        ~Release() {
            Detach(*entry);
            if (alive.lock())
                std::erase(*open, entry);
            form.reset();
        }
    } release{entry, form, alive_, &open_};

    Attach(*entry, kind);
    open_.push_back(entry);
    SayOnceIfProfilesAreNotKept(*form);
    if (!entry->closed)
        form->exec();
}

void CaptureRequests::SayOnceIfProfilesAreNotKept(CameraScannerForm& form) {
    if (saidProfilesNotKept_ || !XPO::IsDataLayerInMemory())
        return;
    saidProfilesNotKept_ = true;
    // A child of the capture window, so that its modality does not block it,
    // shown once the window's own loop runs (above it) and gone with it.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Capture profiles not kept"),
                                QStringLiteral("The settings database could not be opened (the log says why). "
                                               "The built-in capture profiles are used, and changes to them "
                                               "will not be kept."),
                                QMessageBox::Ok, &form);
    box->setObjectName(QStringLiteral("ProfilesNotKeptBox"));
    box->setAccessibleName(box->windowTitle());
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QTimer::singleShot(0, box, &QWidget::show);
}

void CaptureRequests::Attach(OpenWindow& entry, ReplyKind kind) {
    if (kind == ReplyKind::None)
        return;
    CameraScannerForm* form = entry.form;
    entry.listeners.push_back(
        QObject::connect(form, &CameraScannerForm::ImageGrabbed, form,
                         [channel = replies_, kind](QObject*, const ImageGrabbedArgs& args) {
                             try {
                                 Data::ToServerMessage reply;
                                 switch (kind) {
                                 case ReplyKind::ID: // IDGrabbed
                                     reply.MessageType = MessageTypeEnum::SendID;
                                     reply.ExpiryDate = ReplyDate(args.ExpiryDate);
                                     break;
                                 case ReplyKind::Attachment: // AttachmentImageGrabbed
                                     reply.MessageType = MessageTypeEnum::SendAttachment;
                                     break;
                                 case ReplyKind::DriverID: // DriverIDGrabbed
                                     reply.MessageType = MessageTypeEnum::SendDriverID;
                                     reply.ExpiryDate = ReplyDate(args.ExpiryDate);
                                     if (!args.DriversName.isNull())
                                         reply.DriverName = args.DriversName;
                                     break;
                                 case ReplyKind::None:
                                     return;
                                 }
                                 reply.Data = Helpers::EncodePng(args.Image);
                                 reply.TakenDate = Data::DateTime::Now(); // when the reply is built
                                 channel->Send(std::move(reply));
                             } catch (const std::exception& failure) {
                                 ReportFailure(failure);
                             }
                         }));
    entry.listeners.push_back(
        QObject::connect(form, &CameraScannerForm::Cancelled, form, [channel = replies_](QObject*) {
            Data::ToServerMessage reply;
            reply.MessageType = MessageTypeEnum::SendCancel;
            channel->Send(std::move(reply));
        }));
}

void CaptureRequests::Detach(OpenWindow& entry) {
    for (const QMetaObject::Connection& listener : entry.listeners)
        QObject::disconnect(listener);
    entry.listeners.clear();
}

void CaptureRequests::CloseWindow(OpenWindow& entry) {
    // Listeners first: whatever the window does while it closes, no reply
    // comes of a window closed from outside.
    Detach(entry);
    entry.closed = true;
    QPointer<CameraScannerForm> form = entry.form;
    if (!form)
        return;
    // The window's close runs its closing step (the camera stops); should the
    // window refuse the close, its modal loop still has to end.
    if (!form->close() && form && form->isVisible())
        form->done(QDialog::Rejected);
}

void CaptureRequests::Cancel() {
    // Closing may run events, which may open or let go of windows: work on a copy.
    const auto windows = open_;
    for (const auto& entry : windows) {
        if (entry->closed || !entry->form || !entry->form->isVisible() ||
            entry->form->objectName() != QLatin1String(CameraScannerForm::STR_FormName))
            continue;
        CloseWindow(*entry);
        return;
    }
}

void CaptureRequests::CloseCaptureWindows() {
    closed_ = true;
    replies_->Drop();
    const auto windows = open_;
    // The newest first: each closes over the one it was opened in.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        CloseWindow(**it);
}

std::vector<CameraScannerForm*> CaptureRequests::OpenWindows() const {
    std::vector<CameraScannerForm*> windows;
    for (const auto& entry : open_)
        if (entry->form && !entry->closed && entry->form->isVisible())
            windows.push_back(entry->form);
    return windows;
}

} // namespace Vorn::Core::RDPClient::Forms
