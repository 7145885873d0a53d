#include "platform/scanner/Wia.h"

#include "platform/host/BackgroundThreads.h"
#include "platform/scanner/SaneSession.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <QBuffer>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QWindow>

namespace Vorn::Platform::Scanner {

namespace {

ScannerFault FaultOfStatus(int status) {
    switch (status) {
    case SANE_STATUS_DEVICE_BUSY:
        return ScannerFault::Busy;
    case SANE_STATUS_JAMMED:
        return ScannerFault::Jammed;
    case SANE_STATUS_NO_DOCS:
        return ScannerFault::OutOfPaper;
    case SANE_STATUS_COVER_OPEN:
        return ScannerFault::CoverOpen;
    case ScannerError::PageCutShort:
        return ScannerFault::PageCutShort;
    default:
        return ScannerFault::Other;
    }
}

} // namespace

ScannerError::ScannerError(const std::string& message, int status, std::optional<ScannerFault> fault)
    : std::runtime_error(message), status_(status), fault_(fault ? *fault : FaultOfStatus(status)) {}

QString PlainWords(const ScannerError& error) {
    const char* advice = nullptr;
    switch (error.Fault()) {
    case ScannerFault::Unreachable:
        advice = "The scanner does not answer. Check that it is switched on and connected (its cable, or "
                 "the same network as this computer), then scan again.";
        break;
    case ScannerFault::Busy:
        advice = "The scanner is busy with another job (copying, printing or another computer's scan). "
                 "Wait until it is free, then scan again.";
        break;
    case ScannerFault::Jammed:
        advice = "Paper is jammed in the scanner's feeder. Clear the jam, put the pages back and scan again.";
        break;
    case ScannerFault::OutOfPaper:
        advice = "The scanner's feeder is empty. Put the pages into the feeder, or choose the flatbed in the "
                 "profile, then scan again.";
        break;
    case ScannerFault::CoverOpen:
        advice = "The scanner's cover is open. Close it, then scan again.";
        break;
    case ScannerFault::ConnectionLost:
        advice = "The connection to the scanner was lost while the page came. Check the scanner and its "
                 "cable or network, then scan the page again.";
        break;
    case ScannerFault::PageCutShort:
        advice = "The page did not come through whole and was not kept. Scan it again.";
        break;
    case ScannerFault::Other:
        return QString::fromUtf8(error.what());
    }
    return QString::fromUtf8(advice) + QStringLiteral(" (") + QString::fromUtf8(error.what()) + QLatin1Char(')');
}

QVariant Property::Value() const {
    return access_.get ? access_.get() : QVariant();
}

void Property::SetValue(const QVariant& value) {
    if (!access_.set)
        throw ScannerError("The property '" + name_.toStdString() + "' is read-only");
    access_.set(value);
}

QStringList Property::SubTypeValues() const {
    return access_.values ? access_.values() : QStringList();
}

Property& Properties::Item(int index) {
    if (index < 1 || index > Count())
        throw std::out_of_range("property index " + std::to_string(index));
    return items_[static_cast<size_t>(index - 1)];
}

Property* Properties::Find(const QString& name) {
    for (Property& p : items_)
        if (p.Name() == name)
            return &p;
    return nullptr;
}

Property* Properties::FindById(int propertyId) {
    for (Property& p : items_)
        if (propertyId != 0 && p.PropertyID() == propertyId)
            return &p;
    return nullptr;
}

Item::Item(std::shared_ptr<SaneDevice> device) : device_(std::move(device)) {
    AddItemProperties(*device_, properties_);
}

void Item::WriteChoices(const ScanChoices& choices) {
    WriteScanChoices(*device_, choices);
}

OfferedChoices Item::Offered() const {
    return ReadOfferedChoices(*device_);
}

Device::Device(std::shared_ptr<SaneDevice> device)
    : device_(device), deviceId_(QString::fromStdString(device->Name())), item_(device) {
    AddDeviceProperties(*device_, properties_);
}

Scanner::Item& Device::Items(int index) {
    if (index != 1)
        throw std::out_of_range("item index " + std::to_string(index));
    return item_;
}

namespace {

// What the reading thread and the dialog share.
struct Transfer {
    std::atomic<qint64> done{0}, total{0};
    std::atomic<bool> cancel{false}, finished{false};
    std::mutex mutex;
    std::optional<QImage> page;
    std::exception_ptr error;
};

constexpr int kTransferTick = 20; // ms
// How long the reading thread gets to stop at its next chunk by itself before
// the backend is told, and how long the dialog stays after a cancel at most.
constexpr auto kOwnCancelChance = std::chrono::milliseconds(250);
constexpr auto kCancelBound = std::chrono::milliseconds(700);

// The name the device list shows for a SANE device ("vendor model"), the
// device name where the list does not know it.
QString ListName(const std::string& saneName) {
    if (auto d = SaneSession::Instance().KnownDevice(saneName)) {
        const QString name = QString::fromStdString(d->vendor + " " + d->model).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QString::fromStdString(saneName);
}

QString VersionText(SANE_Int code) {
    return QStringLiteral("%1.%2.%3")
        .arg(SANE_VERSION_MAJOR(code))
        .arg(SANE_VERSION_MINOR(code))
        .arg(SANE_VERSION_BUILD(code));
}

Property Fixed(const char* name, QString value) {
    Property::Access a;
    a.get = [value] { return QVariant(value); };
    return Property(QString::fromLatin1(name), 0, std::move(a));
}

} // namespace

DeviceInfo::DeviceInfo(Description d) : description_(std::move(d)) {
    deviceId_ = QString::fromStdString(description_.name);
    const QString vendor = QString::fromStdString(description_.vendor);
    const QString model = QString::fromStdString(description_.model);
    const QString type = QString::fromStdString(description_.type);
    const QString backend = deviceId_.section(QLatin1Char(':'), 0, 0);
    // SANE describes a device by vendor, model and type only. The list shows
    // "vendor model" as the name and "model (type)" as the description; the
    // version lines are SANE's own: the interface level as "WIA Version" and
    // the backend with the library's version as "Driver Version".
    properties_.Add(Fixed("Name", (vendor + QLatin1Char(' ') + model).trimmed()));
    properties_.Add(Fixed("Description", type.isEmpty() ? model : model + QStringLiteral(" (") + type + ')'));
    properties_.Add(Fixed("Manufacturer", vendor));
    const SANE_Int version = SaneSession::Instance().Version();
    properties_.Add(Fixed("WIA Version", QStringLiteral("SANE %1").arg(SANE_VERSION_MAJOR(version))));
    properties_.Add(Fixed("Driver Version", backend + QLatin1Char(' ') + VersionText(version)));
}

std::unique_ptr<Device> DeviceInfo::Connect() const {
    return std::make_unique<Device>(SaneSession::Instance().Open(description_.name));
}

DeviceManager::DeviceManager() {
    for (SaneDeviceDescription& d : SaneSession::Instance().Devices())
        infos_.emplace_back(DeviceInfo::Description{d.name, d.vendor, d.model, d.type});
}

DeviceInfo& DeviceManager::DeviceInfos(int index) {
    if (index < 1 || index > Count())
        throw std::out_of_range("device index " + std::to_string(index));
    return infos_[static_cast<size_t>(index - 1)];
}

std::optional<ImageFile> CommonDialog::ShowTransfer(Item& item, const std::string& formatId, bool cancelError,
                                                    QWidget* parent) {
    const char* qtFormat = nullptr;
    const QString id = QString::fromStdString(formatId).toUpper();
    if (id == QLatin1String(wiaFormatJPEG))
        qtFormat = "JPEG";
    else if (id == QLatin1String(wiaFormatPNG))
        qtFormat = "PNG";
    else if (id == QLatin1String(wiaFormatBMP))
        qtFormat = "BMP";
    else
        throw ScannerError("The transfer format " + formatId + " is not supported");
    if (!qApp || QThread::currentThread() != qApp->thread())
        throw std::logic_error("ShowTransfer must run on the window thread");

    // The dialog is not a Qt child of the parent: the parent may be destroyed
    // while the transfer runs (a cancel request closes the capture window),
    // and a child on this stack would then be deleted twice. It is shown over
    // the parent's window instead, and losing the parent cancels the page.
    QPointer<QWidget> owner(parent);
    const bool hadOwner = parent != nullptr;
    QPointer<QWidget> ownerWindow(parent ? parent->window() : nullptr);
    const bool ownerShown = ownerWindow && ownerWindow->isVisible();
    QProgressDialog dialog;
    dialog.setObjectName(QLatin1String(TransferDialogObjectName));
    dialog.setWindowTitle(QStringLiteral("Scanning"));
    dialog.setAccessibleName(dialog.windowTitle());
    dialog.setLabelText(QStringLiteral("Transferring a page from %1...").arg(ListName(item.Source().Name())));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setRange(0, 0); // busy until the first read tells the size
    if (parent && parent->window()->windowHandle()) {
        dialog.winId();
        dialog.windowHandle()->setTransientParent(parent->window()->windowHandle());
    }
    dialog.show();

    // The page is read on a thread of its own: a network scanner can hold
    // sane_start() or sane_read() for as long as it keeps the connection, and
    // the window thread has to stay free for the dialog, a cancel request
    // and the window's closing. The thread keeps the device and its findings
    // alive by itself; once a cancel has been asked for, whatever it still
    // brings back is dropped. It is one of the plug-in's background threads:
    // Terminated waits for it (the dialog's end has cancelled the read).
    auto transfer = std::make_shared<Transfer>();
    std::shared_ptr<SaneDevice> device = item.SourceHandle();
    Platform::Host::BackgroundThreads::Instance().Start([device, transfer] {
        std::optional<QImage> page;
        std::exception_ptr error;
        try {
            page = device->ReadPage([transfer](qint64 done, qint64 total) {
                transfer->done = done;
                transfer->total = total;
                return !transfer->cancel.load();
            });
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(transfer->mutex);
        transfer->page = std::move(page);
        transfer->error = error;
        transfer->finished = true;
    });

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancelledAt;
    bool toldBackend = false;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kTransferTick);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 total = transfer->total.load();
        if (total > 0 && !cancelledAt) {
            dialog.setRange(0, 1000);
            dialog.setValue(static_cast<int>(std::min<qint64>(1000, transfer->done.load() * 1000 / total)));
        }
        const bool ownerGone = (hadOwner && !owner) || (ownerShown && (!ownerWindow || !ownerWindow->isVisible()));
        if (!cancelledAt && (dialog.wasCanceled() || ownerGone)) {
            cancelledAt = Clock::now();
            transfer->cancel = true; // taken at the reading thread's next chunk
            dialog.setLabelText(QStringLiteral("Stopping the scanner..."));
        }
        if (transfer->finished.load()) {
            loop.quit();
            return;
        }
        if (!cancelledAt)
            return;
        const auto waited = Clock::now() - *cancelledAt;
        // A backend stuck inside a read never reaches the next chunk: it is
        // told directly once the reading thread has had its chance.
        if (!toldBackend && waited >= kOwnCancelChance) {
            toldBackend = true;
            device->CancelFromOutside();
        }
        if (waited >= kCancelBound)
            loop.quit(); // the dialog goes whatever the backend does
    });
    tick.start();
    loop.exec();
    tick.stop();
    dialog.hide();
    // The loop ended under an unfinished read (the window thread is stopping):
    // the backend is told, so that the reading thread can end.
    if (!transfer->finished.load() && !toldBackend) {
        transfer->cancel = true;
        cancelledAt = cancelledAt.value_or(Clock::now());
        device->CancelFromOutside();
    }

    std::optional<QImage> page;
    std::exception_ptr error;
    if (!cancelledAt) {
        std::lock_guard lock(transfer->mutex);
        page = std::move(transfer->page);
        error = transfer->error;
    }
    if (error)
        std::rethrow_exception(error);
    if (!page) {
        if (cancelError)
            throw ScannerError("The user cancelled the transfer", SANE_STATUS_CANCELLED);
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!page->save(&buffer, qtFormat, 90))
        throw ScannerError(std::string("Cannot encode the page as ") + qtFormat);
    return ImageFile(id, std::move(bytes), page->width(), page->height());
}

} // namespace Vorn::Platform::Scanner
