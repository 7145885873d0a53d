#pragma once
// The dispatcher's capture branches, the capture half of a cancel and the
// scanner test. MainForm holds one of these (through tray/CaptureBranch):
//
//   - Handle() runs on the window thread for CaptureID, CaptureAttachment and
//     CaptureDriverID: Exclamation sound, a capture window made with the values
//     OptionsFor() gives, its two events tied to the replies, shown modally
//     until it closes, then let go of (also when a step fails).
//   - The replies (SendID 101, SendAttachment 102, SendDriverID 103, SendCancel
//     106) carry MessageType and their own fields only; the sink adds
//     ClientName and ServerName, as for the signature replies.
//   - Cancel() closes the first open capture window in opening order; its
//     branch then finishes and sends nothing.
//   - RunScannerTest() is the tray's "Test Scanner Control": the same window,
//     no listeners, so nothing goes up the channel.
//   - CloseCaptureWindows() is what the tray window's real close does: every
//     capture window loses its listeners, is closed, and its modal loop ends,
//     so that the decode thread waiting for it is let go.
//   - At most kMaxOpenCaptureWindows are open at once; a request beyond it
//     fails (a read failure for the channel) and opens nothing.
//
// Every capture window runs a modal loop on the window thread, which also runs
// whatever the window thread is handed meanwhile: a cancel, a second capture
// request (a second window over the first), the end of the tray window and so
// of this object. Code after such a loop therefore checks a guard before it
// touches this object again.

#include "messages/Enums.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Vorn::Core::RDPClient::Data {
struct ToClientMessage;
struct ToServerMessage;
} // namespace Vorn::Core::RDPClient::Data

namespace Vorn::Platform::Camera {
class SyntheticCameraRegistration;
}

namespace Vorn::Core::RDPClient::Forms {

class CameraScannerForm;
struct ImageGrabbedArgs;

// Capture windows open at once (each nested in the one before it). A request
// beyond this is refused like any request that cannot be served: every window
// holds a camera or scanner session and a few MB, and a server that sends
// requests in a loop must not pile them up on the user's screen.
inline constexpr std::size_t kMaxOpenCaptureWindows = 4;

// The eight values a capture window is made with, in the constructor's order.
struct CaptureWindowOptions {
    bool showDateControls = false;
    bool showDriverDetails = false;
    bool UseIDExpiry = false;
    std::optional<QDateTime> ExpiryDate;
    std::optional<QDateTime> capturedDate;
    int IDExpiryPeriod = 0;
    std::optional<Enums::PeriodTypeEnum> ExpiryPeriodType = Enums::PeriodTypeEnum::Days;
    QString DriverName;

    friend bool operator==(const CaptureWindowOptions&, const CaptureWindowOptions&) = default;
};

class CaptureRequests {
public:
    using ReplySink = std::function<void(Data::ToServerMessage)>;

    explicit CaptureRequests(ReplySink sink);
    ~CaptureRequests(); // window thread: closes every capture window still open

    CaptureRequests(const CaptureRequests&) = delete;
    CaptureRequests& operator=(const CaptureRequests&) = delete;

    // The capture window's values for a capture request (codes 1 to 3).
    // Throws std::invalid_argument for any other code.
    static CaptureWindowOptions OptionsFor(const Data::ToClientMessage& message);
    // The scanner test's values.
    static CaptureWindowOptions ScannerTestOptions();

    // Window thread. A capture request; returns when its window has closed. A
    // failure (the window cannot be made, for one) is thrown back to the caller.
    // After CloseCaptureWindows(), or with kMaxOpenCaptureWindows open, it
    // throws std::runtime_error and opens nothing.
    void Handle(const Data::ToClientMessage& message);

    // Window thread. Closes the first open window named "CameraScannerForm",
    // in the order the windows were opened; nothing when there is none.
    void Cancel();

    // Window thread. "Test Scanner Control": modal until the window closes.
    void RunScannerTest();

    // Window thread. Closes every capture window (the tray window's real close);
    // none of them replies any more, and no new one opens.
    void CloseCaptureWindows();

    // Window thread. The capture windows open now, in opening order.
    std::vector<CameraScannerForm*> OpenWindows() const;

private:
    struct ReplyChannel;
    struct OpenWindow;
    enum class ReplyKind { None, ID, Attachment, DriverID };

    void ShowModal(const CaptureWindowOptions& options, ReplyKind kind);
    void Attach(OpenWindow& entry, ReplyKind kind);
    // With the store's in-memory stand-in, the first window of the session says
    // that profiles are not kept.
    void SayOnceIfProfilesAreNotKept(CameraScannerForm& form);
    static void Detach(OpenWindow& entry);
    static void CloseWindow(OpenWindow& entry);

    std::shared_ptr<ReplyChannel> replies_;
    // Opening order; an entry goes when its branch lets go of the window.
    std::vector<std::shared_ptr<OpenWindow>> open_;
    std::shared_ptr<bool> alive_;
    bool closed_ = false;
    bool saidProfilesNotKept_ = false;
    // Only when the demo or an end-to-end test asks for it (capture/DemoCamera.h).
    std::unique_ptr<Platform::Camera::SyntheticCameraRegistration> demoCamera_;
};

} // namespace Vorn::Core::RDPClient::Forms
