#pragma once
// The tray window and request dispatcher.
//
// To the user the plug-in is a tray icon with a small menu and a small window,
// hidden most of the time, that shows the version, the Wi-Fi pad's battery
// level and the hardware test commands. To the channel it is the one place
// where requests are handled: DataReceived moves each request onto the window
// thread and runs the branch its MessageType picks.

#include "channel/ChannelWindow.h"
#include "tray/CaptureBranch.h"
#include "tray/DesktopAlert.h" // Alert() below converts the QPointer, which needs the whole type
#include "tray/SignatureBranch.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;
class QWidgetAction;

namespace Vorn::Core::RDPClient::Data {
struct ToServerMessage;
}
namespace Vorn::Core::RDPClient::Enums {
enum class MessageTypeEnum : std::int32_t;
}

namespace Vorn::Core::RDPClient::Forms {

class DesktopAlert;

class MainForm final : public QWidget, public ChannelWindow {
    Q_OBJECT
public:
    // What shows tray icons on this desktop. Over D-Bus (StatusNotifierItem:
    // KDE Plasma, GNOME's AppIndicator extension) a left click reaches us as a
    // single Trigger and never as a double click; with no host at all there is
    // no icon to click, and the window itself is the only way in.
    enum class TrayHostEnum { None, XEmbed, StatusNotifier };
    static TrayHostEnum DetectTrayHost();
    // Tests stand in for a desktop: windows made from now on see this host
    // instead of the detected one; nothing restores detection.
    static void SetTrayHostForTesting(std::optional<TrayHostEnum> host);
    TrayHostEnum TrayHost() const { return trayHost_; }

    static constexpr int kClientWidth = 450;
    static constexpr int kClientHeight = 218;

    // Construct on the window thread.
    explicit MainForm(QWidget* parent = nullptr);
    ~MainForm() override;

    // The tray window created last, while it is open (nullptr once it has been
    // closed for real or destroyed). Read on the window thread.
    static MainForm* StaticMainForm();

    // ChannelWindow
    void Show() override;
    void Hide() override;
    void SetCaption(const QString& caption) override;
    QString Caption() const override;
    void SetRealClosing(bool realClosing) override { RealClosing = realClosing; }
    void Close() override;
    bool IsGone() const override { return gone_; }
    // From any thread: the branch runs on the window thread and this returns
    // when it has finished; a failure in the branch is thrown back here. On a
    // window that has been closed for real it throws std::runtime_error.
    void DataReceived(const Data::ToClientMessage& message) override;
    // The same with the request's arrival time, which the signature throttle
    // compares (the plain form uses the throttle's own clock at the call).
    void DataReceivedAt(const Data::ToClientMessage& message,
                        std::chrono::steady_clock::time_point arrival) override;

    // Set: the next close ends the window; not set: a close only hides it.
    bool RealClosing = false;

    // Toggles the window's visibility (double click on the tray icon, or the
    // single click a D-Bus tray host reports).
    void ShowMe();
    // "Show" in the tray menu: shows the window and brings it to the front.
    void ShowWindow();
    // Quit in the tray menu: closes the window for real.
    void Quit();

    // Reads the Wi-Fi pad's battery level into the window (once, at construction).
    void CheckBatteryStatusIfAvailable();

    // --- Reply helpers ------------------------------------------------------
    // A reply with the fields every reply carries: this workstation's name in
    // ClientName and "Server" in ServerName.
    static Data::ToServerMessage CreateReply(Enums::MessageTypeEnum messageType);
    // The image as one complete, lossless PNG file.
    static QByteArray ImageToByteArray(const QImage& image);
    // Sends a reply; a failed send has already been reported by the channel.
    // Callable from any thread (signature replies leave on the pad's thread).
    static void SendReply(const Data::ToServerMessage& reply);
    // Where replies go: the channel's Client::SendMessage unless a test records
    // them instead; an empty function restores the channel.
    using ReplySender = std::function<bool(const Data::ToServerMessage&)>;
    static void SetReplySender(ReplySender sender);

    // --- Signature requests and the current signature window -------------
    // The signature room's branch (null while this build has none). Replacing
    // it releases the old one and whatever signature window it held.
    void SetSignatureBranch(std::unique_ptr<SignatureBranch> branch);
    SignatureBranch* Signature() const { return signature_.get(); }

    // --- Capture requests ---------------------------------------------------
    // The capture room's branch (null while this build has none). The
    // constructor wires it into the seams below; the real close closes its
    // windows first.
    CaptureBranch* Capture() const { return capture_.get(); }

    // --- Seams for the branches that live in other rooms --------------------
    // Capture requests (codes 1-3) and the capture half of a cancel open and
    // close the capture window, and the scanner test runs it. Without a capture
    // room these branches do nothing and the scanner test button stays
    // disabled.
    using RequestHandler = std::function<void(const Data::ToClientMessage&)>;
    void SetCaptureHandler(RequestHandler handler) { captureHandler_ = std::move(handler); }
    void SetCancelCaptureHandler(std::function<void()> handler) {
        cancelCaptureHandler_ = std::move(handler);
    }
    void SetScannerTest(std::function<void()> test);

    // The widgets tests and the plug-in look at.
    QSystemTrayIcon* TrayIcon() const { return niMain_; }
    QMenu* ContextMenu() const { return contextPopupMenu_; }
    // The start-up greeting while it exists.
    DesktopAlert* Alert() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildWindow();
    void BuildTrayIcon();
    void Dispatch(const Data::ToClientMessage& message,
                  std::optional<std::chrono::steady_clock::time_point> arrival);
    void RunBranch(const Data::ToClientMessage& message);
    void ThrowIfGone() const;
    void Startup();
    void Cancel();
    void ShowStartupAlert();

    std::atomic<bool> gone_{false};
    TrayHostEnum trayHost_ = TrayHostEnum::XEmbed;

    QSystemTrayIcon* niMain_ = nullptr;
    QMenu* contextPopupMenu_ = nullptr;
    QWidgetAction* versionInfoBarStatic_ = nullptr;
    QAction* showBarButtonItem_ = nullptr;
    QAction* quitBarButtonItem_ = nullptr;
    QLabel* versionLabelItem_ = nullptr;
    QToolButton* skinBarSubItem1_ = nullptr;
    QWidget* batteryLevelLayoutControlItem_ = nullptr;
    QProgressBar* progressBarControl1_ = nullptr;
    QPushButton* testScannerSimpleButton_ = nullptr;
    QPushButton* testSignaturePadSimpleButton_ = nullptr;
    QMenu* sigPadTestPopupMenu_ = nullptr;
    QAction* testWirelessSignaturePadBarButtonItem_ = nullptr;
    QAction* testWiredSignaturePadBarButtonItem_ = nullptr;
    QPointer<DesktopAlert> alertControl_;

    std::unique_ptr<SignatureBranch> signature_;
    std::unique_ptr<CaptureBranch> capture_;

    RequestHandler captureHandler_;
    std::function<void()> cancelCaptureHandler_;
    std::function<void()> scannerTest_;
};

} // namespace Vorn::Core::RDPClient::Forms
