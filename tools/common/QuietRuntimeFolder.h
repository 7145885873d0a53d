#pragma once
// Qt says "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ..." on
// standard error whenever a session has no runtime folder (a login over ssh, a
// cron job, a container) and then makes one of its own. The tools need none
// of their own, and their standard error is for their own messages: that one
// line goes, every other message passes as before.

#include <QString>
#include <QtGlobal>

namespace Vorn::Tools {

inline QtMessageHandler& PreviousQtMessageHandler() {
    static QtMessageHandler previous = nullptr;
    return previous;
}

inline void DropRuntimeFolderWarning() {
    PreviousQtMessageHandler() =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
                return;
            if (QtMessageHandler previous = PreviousQtMessageHandler())
                previous(type, context, text);
        });
}

} // namespace Vorn::Tools
