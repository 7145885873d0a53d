#include "tray/MainForm.h"

#include "channel/Client.h"
#include "channel/HostName.h"
#include "channel/Logging.h"
#include "channel/PluginInfo.h"
#include "channel/Settings.h"
#include "imaging/PngEncoder.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "platform/pad/PadClient.h"
#include "platform/pad/SigPlusNET.h"
#include "tray/DesktopAlert.h"
#include "ui/Skins.h"
#include "ui/assets/Resources.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Forms {

namespace Res = Properties::Resources;
using Platform::Host::WindowThread;

namespace {
// Written and read on the window thread only.
MainForm* g_mainForm = nullptr;
std::optional<MainForm::TrayHostEnum> g_trayHostForTesting;

std::mutex g_replySenderMutex;
MainForm::ReplySender g_replySender;

const QString kStartupCaption = QStringLiteral("Remote Desktop Client");
const QString kStartupText = QStringLiteral("The Remote Desktop Client has Started");

QWidget* FixedRow(int height, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setFixedHeight(height);
    return row;
}

QLabel* IconLabel(const QString& image, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Res::Render(image, size));
    label->setFixedSize(size, size);
    return label;
}
} // namespace

MainForm::TrayHostEnum MainForm::DetectTrayHost() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return TrayHostEnum::None;
    // Qt shows the icon over D-Bus when a StatusNotifierItem watcher with a
    // registered host is on the session bus, and through XEmbed otherwise;
    // the same test as Qt's tells which one it chose.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (bus.isConnected() && bus.interface() != nullptr && bus.interface()->isServiceRegistered(watcher)) {
        // A plain property read with a short time-out: a watcher that hangs
        // must not hold up the window for D-Bus's default 25 seconds.
        QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().first().value<QDBusVariant>().variant().toBool())
            return TrayHostEnum::StatusNotifier;
    }
    return TrayHostEnum::XEmbed;
}

void MainForm::SetTrayHostForTesting(std::optional<TrayHostEnum> host) {
    g_trayHostForTesting = host;
}

MainForm::MainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    // 1. The current window, the one the channel hands requests to.
    g_mainForm = this;

    // Without a tray the window is the plug-in's only face: it stays shown, as
    // an ordinary window in the task bar, not on top of the user's work.
    trayHost_ = g_trayHostForTesting ? *g_trayHostForTesting : DetectTrayHost();
    if (trayHost_ == TrayHostEnum::None)
        setWindowFlag(Qt::WindowStaysOnTopHint, false);

    // 2. The window itself.
    // The skin chosen last, else the one that suits the desktop's colours.
    Helpers::ApplyDefaultSkin(Properties::Settings::Default().Skin());
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vorn TS Scan"));
    setWindowIcon(Res::Icon(QStringLiteral("vorn5")));
    BuildWindow();

    // 3. Version lines, read back from the library file itself.
    const QString version = QStringLiteral("Version: %1").arg(PluginFileVersion());
    versionLabelItem_->setText(version);

    // 4. Battery row, only when a Wi-Fi pad answers. A pad device that is not
    // running is no fault, but the log says so once a session, with how to
    // start it: otherwise signature requests seem to do nothing.
    Platform::Pad::SetNoDeviceNotice([](const QString& text) { LogInfo(text); });
    batteryLevelLayoutControlItem_->hide();
    CheckBatteryStatusIfAvailable();

    // The signature and capture requests reply through the common reply path.
    const auto sink = [](Data::ToServerMessage reply) {
        reply.ClientName = WorkstationHostName();
        reply.ServerName = QStringLiteral("Server");
        SendReply(reply);
    };
    SetSignatureBranch(MakeSignatureBranch(sink));
    capture_ = MakeCaptureBranch(sink);
    if (capture_) {
        CaptureBranch* capture = capture_.get();
        SetCaptureHandler([capture](const Data::ToClientMessage& message) { capture->Handle(message); });
        SetCancelCaptureHandler([capture] { capture->Cancel(); });
        SetScannerTest([capture] { capture->RunScannerTest(); });
    }

    // 5. The tray icon.
    BuildTrayIcon();
    versionInfoBarStatic_->setText(version);
    if (auto* label =
            versionInfoBarStatic_->defaultWidget()->findChild<QLabel*>(QStringLiteral("versionText")))
        label->setText(version);
    niMain_->show();
}

MainForm::~MainForm() {
    if (g_mainForm == this)
        g_mainForm = nullptr;
}

MainForm* MainForm::StaticMainForm() {
    return g_mainForm;
}

void MainForm::BuildWindow() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header strip carries the Skin menu at the right, where the toolkit's
    // own windows put their title-bar items.
    auto* header = FixedRow(30, this);
    header->setObjectName(QStringLiteral("titleBar"));
    header->setBackgroundRole(QPalette::Base);
    header->setAutoFillBackground(true);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 2, 6, 2);
    auto* productName = new QLabel(tr("Vorn Remote Desktop Client"), header);
    productName->setObjectName(QStringLiteral("productName"));
    productName->setForegroundRole(QPalette::PlaceholderText);
    headerRow->addWidget(productName);
    headerRow->addStretch(1);
    skinBarSubItem1_ = new QToolButton(header);
    skinBarSubItem1_->setObjectName(QStringLiteral("skinBarSubItem1"));
    skinBarSubItem1_->setText(tr("Skin"));
    skinBarSubItem1_->setIcon(Res::Icon(QStringLiteral("editcolors")));
    skinBarSubItem1_->setIconSize(QSize(18, 18));
    skinBarSubItem1_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    skinBarSubItem1_->setPopupMode(QToolButton::InstantPopup);
    skinBarSubItem1_->setAutoRaise(true);
    // A title-bar item: the menu opens on click, no drop-down arrow needed.
    skinBarSubItem1_->setStyleSheet(
        QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* skinMenu = new QMenu(skinBarSubItem1_);
    skinMenu->setObjectName(QStringLiteral("skinMenu"));
    auto* skinGroup = new QActionGroup(skinMenu);
    skinGroup->setExclusive(true);
    for (const QString& name : Helpers::SkinNames()) {
        QAction* action = skinMenu->addAction(name);
        action->setCheckable(true);
        action->setChecked(name == Helpers::CurrentSkin());
        skinGroup->addAction(action);
        connect(action, &QAction::triggered, this, [name] {
            Helpers::ApplySkin(name);
            // Kept for the next session; a file that cannot be written costs
            // only that.
            if (!Properties::Settings::Default().SetSkin(name))
                LogWarning(QStringLiteral("The skin could not be stored in the settings file"));
        });
    }
    // Another tray window (after a reconnect) may have changed the skin since.
    connect(skinMenu, &QMenu::aboutToShow, skinMenu, [skinMenu] {
        for (QAction* action : skinMenu->actions())
            action->setChecked(action->text() == Helpers::CurrentSkin());
    });
    skinBarSubItem1_->setMenu(skinMenu);
    headerRow->addWidget(skinBarSubItem1_);
    outer->addWidget(header);

    auto* headerLine = new QFrame(this);
    headerLine->setFrameShape(QFrame::HLine);
    headerLine->setFrameShadow(QFrame::Plain);
    headerLine->setForegroundRole(QPalette::Mid);
    headerLine->setFixedHeight(1);
    outer->addWidget(headerLine);

    // The layout proper: 430 wide, the rows top to bottom.
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("layoutControl1"));
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(10, 0, 10, 0);
    rows->setSpacing(0);

    auto* versionRow = FixedRow(56, body);
    versionRow->setObjectName(QStringLiteral("versionLayoutControlItem"));
    auto* versionLayout = new QHBoxLayout(versionRow);
    versionLayout->setContentsMargins(10, 10, 10, 10);
    versionLayout->setSpacing(8);
    versionLayout->addWidget(IconLabel(QStringLiteral("version"), 24, versionRow));
    versionLabelItem_ = new QLabel(versionRow);
    versionLabelItem_->setObjectName(QStringLiteral("versionLabelItem"));
    versionLabelItem_->setTextFormat(Qt::PlainText);
    versionLabelItem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont versionFont = versionLabelItem_->font();
    versionFont.setPointSizeF(versionFont.pointSizeF() + 1);
    versionLabelItem_->setFont(versionFont);
    versionLayout->addWidget(versionLabelItem_, 1);
    rows->addWidget(versionRow);

    rows->addSpacing(33);

    batteryLevelLayoutControlItem_ = FixedRow(37, body);
    batteryLevelLayoutControlItem_->setObjectName(QStringLiteral("batteryLevelLayoutControlItem"));
    auto* batteryLayout = new QHBoxLayout(batteryLevelLayoutControlItem_);
    batteryLayout->setContentsMargins(10, 10, 10, 10);
    batteryLayout->setSpacing(8);
    auto* batteryLabel = new QLabel(tr("Battery Level"), batteryLevelLayoutControlItem_);
    batteryLabel->setObjectName(QStringLiteral("batteryLevelLabel"));
    batteryLayout->addWidget(batteryLabel);
    progressBarControl1_ = new QProgressBar(batteryLevelLayoutControlItem_);
    progressBarControl1_->setObjectName(QStringLiteral("progressBarControl1"));
    progressBarControl1_->setRange(0, 100);
    progressBarControl1_->setValue(0);
    progressBarControl1_->setFormat(QStringLiteral("%p%"));
    progressBarControl1_->setFocusPolicy(Qt::NoFocus);
    batteryLayout->addWidget(progressBarControl1_, 1);
    rows->addWidget(batteryLevelLayoutControlItem_);

    auto* separator = new QFrame(body);
    separator->setObjectName(QStringLiteral("simpleSeparator1"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setForegroundRole(QPalette::Mid);
    separator->setFixedHeight(1);
    rows->addWidget(separator);

    auto* testRow = FixedRow(40, body);
    testRow->setObjectName(QStringLiteral("testCommandsLayoutControlItem"));
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(10);
    testScannerSimpleButton_ = new QPushButton(tr("Test Scanner Control"), testRow);
    testScannerSimpleButton_->setObjectName(QStringLiteral("testScannerSimpleButton"));
    testScannerSimpleButton_->setIcon(Res::Icon(QStringLiteral("testscanner")));
    testScannerSimpleButton_->setIconSize(QSize(32, 32));
    testScannerSimpleButton_->setFixedHeight(40);
    testScannerSimpleButton_->setEnabled(false);
    connect(testScannerSimpleButton_, &QPushButton::clicked, this, [this] {
        LogDebug(QStringLiteral("Test Scanner Control"));
        if (scannerTest_)
            scannerTest_();
    });
    testSignaturePadSimpleButton_ = new QPushButton(tr("Test Signature Pad"), testRow);
    testSignaturePadSimpleButton_->setObjectName(QStringLiteral("testSignaturePadSimpleButton"));
    testSignaturePadSimpleButton_->setIcon(Res::Icon(QStringLiteral("testsignaturepad")));
    testSignaturePadSimpleButton_->setIconSize(QSize(32, 32));
    testSignaturePadSimpleButton_->setFixedHeight(40);
    testSignaturePadSimpleButton_->setEnabled(false);
    sigPadTestPopupMenu_ = new QMenu(testSignaturePadSimpleButton_);
    sigPadTestPopupMenu_->setObjectName(QStringLiteral("sigPadTestPopupMenu"));
    testWirelessSignaturePadBarButtonItem_ = sigPadTestPopupMenu_->addAction(
        Res::Icon(QStringLiteral("wireless")), tr("Test Wireless Signature Pad"));
    testWirelessSignaturePadBarButtonItem_->setObjectName(
        QStringLiteral("testWirelessSignaturePadBarButtonItem"));
    testWiredSignaturePadBarButtonItem_ =
        sigPadTestPopupMenu_->addAction(Res::Icon(QStringLiteral("wired")), tr("Test Wired Signature Pad"));
    testWiredSignaturePadBarButtonItem_->setObjectName(QStringLiteral("testWiredSignaturePadBarButtonItem"));
    connect(testWirelessSignaturePadBarButtonItem_, &QAction::triggered, this, [this] {
        LogDebug(QStringLiteral("Test Wireless Signature Pad"));
        if (signature_)
            signature_->RunPadTest(2);
    });
    connect(testWiredSignaturePadBarButtonItem_, &QAction::triggered, this, [this] {
        LogDebug(QStringLiteral("Test Wired Signature Pad"));
        if (signature_)
            signature_->RunPadTest(1);
    });
    testSignaturePadSimpleButton_->setMenu(sigPadTestPopupMenu_);
    testLayout->addWidget(testScannerSimpleButton_, 1);
    testLayout->addWidget(testSignaturePadSimpleButton_, 1);
    rows->addWidget(testRow);
    rows->addStretch(1);

    outer->addWidget(body, 1);
    outer->addSpacing(10);
    setFixedSize(kClientWidth, kClientHeight);
}

void MainForm::BuildTrayIcon() {
    contextPopupMenu_ = new QMenu(this);
    contextPopupMenu_->setObjectName(QStringLiteral("contextPopupMenu"));

    // The version line is a label, not a command.
    versionInfoBarStatic_ = new QWidgetAction(contextPopupMenu_);
    versionInfoBarStatic_->setObjectName(QStringLiteral("versionInfoBarStatic"));
    auto* line = new QWidget(contextPopupMenu_);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(8, 5, 16, 5);
    lineLayout->setSpacing(8);
    lineLayout->addWidget(IconLabel(QStringLiteral("version"), 24, line));
    auto* lineText = new QLabel(line);
    lineText->setObjectName(QStringLiteral("versionText"));
    lineLayout->addWidget(lineText, 1);
    versionInfoBarStatic_->setDefaultWidget(line);
    contextPopupMenu_->addAction(versionInfoBarStatic_);
    contextPopupMenu_->addSeparator();

    // "Show" above Quit: a single click that is the only way to open the
    // window on some tray hosts is easy to miss.
    showBarButtonItem_ = contextPopupMenu_->addAction(Res::Icon(QStringLiteral("vorn5")), tr("Show"));
    showBarButtonItem_->setObjectName(QStringLiteral("showBarButtonItem"));
    connect(showBarButtonItem_, &QAction::triggered, this, &MainForm::ShowWindow);

    quitBarButtonItem_ = contextPopupMenu_->addAction(Res::Icon(QStringLiteral("quit")), tr("Quit"));
    quitBarButtonItem_->setObjectName(QStringLiteral("quitBarButtonItem"));
    connect(quitBarButtonItem_, &QAction::triggered, this, &MainForm::Quit);

    niMain_ = new QSystemTrayIcon(Res::Icon(QStringLiteral("scanner")), this);
    niMain_->setObjectName(QStringLiteral("niMain"));
    niMain_->setToolTip(QStringLiteral("RDP Client"));
    connect(niMain_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Context:
            // The menu needs the window's native window, which exists once the
            // channel has shown the window for the first time.
            if (testAttribute(Qt::WA_WState_Created))
                contextPopupMenu_->popup(QCursor::pos());
            break;
        case QSystemTrayIcon::DoubleClick:
            ShowMe();
            break;
        case QSystemTrayIcon::Trigger:
            // Over XEmbed a double click also reports a Trigger first: only a
            // D-Bus host, which never reports a double click, toggles here.
            if (trayHost_ == TrayHostEnum::StatusNotifier)
                ShowMe();
            break;
        default:
            break;
        }
    });
}

void MainForm::Show() {
    show();
}
void MainForm::Hide() {
    // The channel shows and hides the window at Connected so that its native
    // window exists; with no tray to bring it back it stays shown.
    if (trayHost_ == TrayHostEnum::None)
        return;
    hide();
}
void MainForm::SetCaption(const QString& caption) {
    setWindowTitle(caption);
}
QString MainForm::Caption() const {
    return windowTitle();
}
void MainForm::Close() {
    close();
}

void MainForm::ShowMe() {
    if (isVisible())
        hide();
    else
        show();
}

void MainForm::ShowWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainForm::Quit() {
    RealClosing = true;
    close();
}

void MainForm::showEvent(QShowEvent* event) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QWidget::showEvent(event);
}

void MainForm::closeEvent(QCloseEvent* event) {
    if (!RealClosing) {
        event->ignore();
        // With no tray icon a hidden window could never come back: it goes to
        // the task bar instead.
        if (trayHost_ == TrayHostEnum::None)
            showMinimized();
        else
            hide();
        return;
    }
    // From here on no request is served: a capture request that the closing
    // capture windows' loops would run meanwhile must not open a new window.
    gone_ = true;
    // A capture window's modal loop holds a decode thread, and the branch that
    // opened it lives in this window: it is closed first, sends nothing, and
    // its loop ends before this window can be let go of.
    if (capture_)
        capture_->CloseCaptureWindows();
    if (niMain_ != nullptr) {
        niMain_->hide();
        delete niMain_;
        niMain_ = nullptr;
    }
    if (signature_)
        signature_->CloseSignatureWindow();
    if (alertControl_)
        alertControl_->hide();
    // What else of ours runs a modal loop (a box, the pad test's menu) ends
    // too: nothing is left waiting on a window that is about to go.
    WindowThread::EndModalLoops();
    gone_ = true;
    if (g_mainForm == this)
        g_mainForm = nullptr;
    event->accept();
}

void MainForm::CheckBatteryStatusIfAvailable() {
    namespace Pad = Platform::Pad;
    try {
        // An instance of our own, released when it goes out of scope.
        std::shared_ptr<Pad::SigPlusNET> pad = Pad::CreateSigPlusNET();
        pad->SetTabletState(1);
        const int model = pad->TabletModelNumber();
        LogDebug(QStringLiteral("Battery check: pad model number %1").arg(model));
        if (model == Pad::kModelNumberWiFi) {
            const std::array<std::uint8_t, 1> command{Pad::kCmdBatteryQuery};
            std::array<std::uint8_t, Pad::kCmdReplySize> reply{};
            pad->LCDSendCmdData(command, 1, reply, 250);
            pad->SetTabletState(0);
            // The first reply byte is the level in percent; a pad answering
            // more than 100 shows full rather than an empty bar.
            progressBarControl1_->setValue(std::min<int>(reply[0], 100));
            LogDebug(QStringLiteral("Battery check: level %1 %").arg(reply[0]));
            batteryLevelLayoutControlItem_->show();
        } else {
            pad->SetTabletState(0);
        }
        pad->Dispose();
    } catch (const std::exception& failure) {
        // No battery line is not worth a message: the row stays hidden.
        LogDebug(
            QStringLiteral("Battery check: no pad (%1)").arg(QString::fromStdString(FailureText(failure))));
    }
}

void MainForm::ThrowIfGone() const {
    if (gone_)
        throw WindowGoneError();
}

void MainForm::DataReceived(const Data::ToClientMessage& message) {
    Dispatch(message, std::nullopt);
}

void MainForm::DataReceivedAt(const Data::ToClientMessage& message,
                              std::chrono::steady_clock::time_point arrival) {
    Dispatch(message, arrival);
}

void MainForm::Dispatch(const Data::ToClientMessage& message,
                        std::optional<std::chrono::steady_clock::time_point> arrival) {
    ThrowIfGone();
    // The signature throttle is the one test made on the calling thread, so
    // that of two requests arriving together only one waits for the window.
    // It compares arrival times: a request that waited behind a busy window
    // thread is judged by when it came, not by when it is taken.
    if (message.MessageType == Enums::MessageTypeEnum::CaptureSignature && signature_ &&
        !signature_->Throttle(arrival))
        return;
    WindowThread::Instance().Invoke([this, &message] {
        ThrowIfGone(); // Quit may have run while this request waited
        RunBranch(message);
    });
}

void MainForm::RunBranch(const Data::ToClientMessage& message) {
    using Enums::MessageTypeEnum;
    LogDebug(QStringLiteral("Window thread: MessageType %1 (capture %2, signature %3)")
                 .arg(static_cast<int>(message.MessageType))
                 .arg(captureHandler_ ? QStringLiteral("wired") : QStringLiteral("none"),
                      signature_ ? QStringLiteral("wired") : QStringLiteral("none")));
    switch (message.MessageType) {
    case MessageTypeEnum::CaptureID:
    case MessageTypeEnum::CaptureAttachment:
    case MessageTypeEnum::CaptureDriverID:
        if (captureHandler_)
            captureHandler_(message);
        break;
    case MessageTypeEnum::CaptureSignature:
        if (signature_)
            signature_->Handle(message);
        break;
    case MessageTypeEnum::Cancel:
        Cancel();
        break;
    case MessageTypeEnum::Startup:
        Startup();
        break;
    default: // ClearSignature, reply codes and codes no request has: nothing, no reply
        break;
    }
}

void MainForm::Cancel() {
    if (cancelCaptureHandler_)
        cancelCaptureHandler_();
    if (signature_)
        signature_->Cancel();
}

void MainForm::Startup() {
    Platform::Host::PlaySystemSound(Platform::Host::SystemSound::Asterisk);
    ShowStartupAlert();
}

void MainForm::ShowStartupAlert() {
    // One alert at a time: a second greeting while the first still shows
    // brings the same alert back for its full time.
    if (!alertControl_)
        alertControl_ =
            new DesktopAlert(kStartupCaption, kStartupText, Res::Render(QStringLiteral("vorn5"), 48), this);
    alertControl_->Popup();
}

DesktopAlert* MainForm::Alert() const {
    return alertControl_.data();
}

void MainForm::SetSignatureBranch(std::unique_ptr<SignatureBranch> branch) {
    signature_ = std::move(branch);
    testSignaturePadSimpleButton_->setEnabled(signature_ != nullptr);
}

void MainForm::SetScannerTest(std::function<void()> test) {
    scannerTest_ = std::move(test);
    testScannerSimpleButton_->setEnabled(static_cast<bool>(scannerTest_));
}

Data::ToServerMessage MainForm::CreateReply(Enums::MessageTypeEnum messageType) {
    Data::ToServerMessage reply;
    reply.ClientName = WorkstationHostName();
    reply.ServerName = QStringLiteral("Server");
    reply.MessageType = messageType;
    return reply;
}

void MainForm::SendReply(const Data::ToServerMessage& reply) {
    ReplySender sender;
    {
        std::lock_guard lock(g_replySenderMutex);
        sender = g_replySender;
    }
    // The send reports its own failures; the request is done either way.
    if (sender)
        sender(reply);
    else
        Client::SendMessage(reply);
}

void MainForm::SetReplySender(ReplySender sender) {
    std::lock_guard lock(g_replySenderMutex);
    g_replySender = std::move(sender);
}

QByteArray MainForm::ImageToByteArray(const QImage& image) {
    return Helpers::EncodePng(image);
}

} // namespace Vorn::Core::RDPClient::Forms
