#pragma once
// Message boxes and system sounds go through one small service, so that tests
// can record what a user would have seen and heard instead of showing it.

#include <QString>

class QMessageBox;

#include <memory>
#include <mutex>
#include <vector>

namespace Vorn::Platform::Host {

enum class MessageIcon { None, Error, Warning, Information };

// The system's two notification sounds; any two distinct sounds serve.
enum class SystemSound { Exclamation, Asterisk };

struct MessageBoxRequest {
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
    // The UI toolkit's own styled box (the capture control's own messages)
    // rather than the plain system box. Both have one OK button.
    bool toolkitStyle = false;
    // The box's window title: the product's name for people (its general
    // name when empty). The caption is the box's headline over the text.
    QString title = {};
};

// The box the desktop service shows for a request, not yet shown: at least
// as wide as its title, so that the title is never cut. Window thread.
QMessageBox* MakeMessageBox(const MessageBoxRequest& request);

// A box that blocks nobody: shown and left to the user; its text can change
// while it is open. Used on the window thread only.
class NoticeBox {
public:
    virtual ~NoticeBox() = default;
    // False once the user has dismissed it (or it went with the toolkit).
    virtual bool IsOpen() const = 0;
    virtual void SetText(const QString& text) = 0;
    // Dismisses it as the user would.
    virtual void Close() = 0;
};

class UserNotifications {
public:
    virtual ~UserNotifications() = default;
    // Modal: returns when the user has dismissed the box. Callable from any thread.
    virtual void ShowMessage(const MessageBoxRequest& request) = 0;
    // Non-modal: shows the box and returns at once. Window thread only.
    virtual std::shared_ptr<NoticeBox> OpenNotice(const MessageBoxRequest& request) = 0;
    // Does not wait for the sound to finish. Silent where no sound system exists.
    virtual void PlaySound(SystemSound sound) = 0;
};

// The process-wide service. The desktop one is used unless a test replaces it.
UserNotifications& Notifications();
// Replaces the service (tests); nullptr restores the desktop one.
void SetNotifications(std::shared_ptr<UserNotifications> service);

// Convenience used all over the plug-in.
void ShowMessage(const QString& text, const QString& caption = {}, MessageIcon icon = MessageIcon::None,
                 bool toolkitStyle = false, const QString& title = {});
void PlaySystemSound(SystemSound sound);

// Shows QMessageBox on the window thread and plays freedesktop event sounds.
class DesktopNotifications final : public UserNotifications {
public:
    DesktopNotifications();
    ~DesktopNotifications() override;
    void ShowMessage(const MessageBoxRequest& request) override;
    std::shared_ptr<NoticeBox> OpenNotice(const MessageBoxRequest& request) override;
    void PlaySound(SystemSound sound) override;

private:
    struct SoundContext;
    std::unique_ptr<SoundContext> sound_;
};

// Records instead of showing; for tests. Thread-safe. A notice is recorded
// among the messages when it opens; its later texts are kept with it.
class RecordingNotifications final : public UserNotifications {
public:
    struct Notice;

    // Its notices go with it, as a desktop's boxes go with the desktop.
    ~RecordingNotifications() override;

    void ShowMessage(const MessageBoxRequest& request) override;
    std::shared_ptr<NoticeBox> OpenNotice(const MessageBoxRequest& request) override;
    void PlaySound(SystemSound sound) override;

    std::vector<MessageBoxRequest> Messages() const;
    // The current text of every notice opened so far, open or not, in order.
    std::vector<QString> NoticeTexts() const;
    // How many notices are still open.
    std::size_t OpenNoticeCount() const;
    // Dismisses every open notice, as a user clicking OK would.
    void DismissNotices();
    std::vector<SystemSound> Sounds() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxRequest> messages_;
    std::vector<std::shared_ptr<Notice>> notices_;
    std::vector<SystemSound> sounds_;
};

} // namespace Vorn::Platform::Host
