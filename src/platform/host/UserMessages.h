#pragma once
// What the plug-in tells the person at the desk when something goes wrong:
// a box titled with the name they know the product by, a headline, plain
// words and one line of what to do. What a developer needs (an exception's
// text, a device's status code) goes to the log, never into the box.

#include "platform/host/UserNotifications.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace Vorn::Platform::Host {

// The names people know the windows by; every box carries one as its title.
inline constexpr const char* STR_CameraScannerTitle = "Vorn Camera Scanner";
inline constexpr const char* STR_SignatureTitle = "Vorn Signature";
inline constexpr const char* STR_ClientTitle = "Vorn Remote Desktop Client";

struct UserMessage {
    QString headline; // what happened, in a few words (the box's caption)
    QString text;     // what it means, in plain words
    QString todo;     // one line: what to do now
};

// The box's body: the text, then what to do on a line of its own.
QString BoxText(const UserMessage& message);

// Shows the box (modal, any thread) and writes the detail, when there is
// one, to the log with the headline.
void TellUser(const QString& title, const UserMessage& message, MessageIcon icon = MessageIcon::Error,
              const QString& detail = {});

// A failure whose message is meant for the user as it stands; whoever
// reports failures shows it with TellUser instead of a generic message.
class UserFacingError : public std::runtime_error {
public:
    UserFacingError(QString title, UserMessage message, const QString& detail = {});
    const QString& Title() const { return title_; }
    const UserMessage& Message() const { return message_; }
    const QString& Detail() const { return detail_; }

private:
    QString title_;
    UserMessage message_;
    QString detail_;
};

// Where the details go: the plug-in's log once logging is set up (it
// installs itself), the error stream until then.
void SetDetailLog(std::function<void(const QString&)> log);
void LogDetail(const QString& line);

} // namespace Vorn::Platform::Host
