#include "platform/host/UserMessages.h"

#include <cstdio>
#include <mutex>

namespace Vorn::Platform::Host {

namespace {
std::mutex g_logMutex;
std::function<void(const QString&)> g_log;
} // namespace

QString BoxText(const UserMessage& message) {
    if (message.todo.isEmpty())
        return message.text;
    if (message.text.isEmpty())
        return message.todo;
    return message.text + QStringLiteral("\n\n") + message.todo;
}

void SetDetailLog(std::function<void(const QString&)> log) {
    std::lock_guard lock(g_logMutex);
    g_log = std::move(log);
}

void LogDetail(const QString& line) {
    std::function<void(const QString&)> log;
    {
        std::lock_guard lock(g_logMutex);
        log = g_log;
    }
    if (log)
        log(line);
    else
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

void TellUser(const QString& title, const UserMessage& message, MessageIcon icon, const QString& detail) {
    if (!detail.isEmpty())
        LogDetail(title + QStringLiteral(": ") + message.headline + QStringLiteral(": ") + detail);
    MessageBoxRequest request{BoxText(message), message.headline, icon};
    request.title = title;
    Notifications().ShowMessage(request);
}

UserFacingError::UserFacingError(QString title, UserMessage message, const QString& detail)
    // Whoever only logs it gets everything, the detail too.
    : std::runtime_error((message.headline + QStringLiteral(": ") + message.text +
                          (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')))
                             .toStdString()),
      title_(std::move(title)), message_(std::move(message)), detail_(detail) {}

} // namespace Vorn::Platform::Host
