#pragma once
// How failures that a peer can cause reach the user: as boxes that block
// nobody, one open box per distinct text, with a repeat count, the text cut to
// a length that lays out at once. A server that sends thousands of broken
// messages gets a handful of boxes, not thousands of nested loops.

#include "platform/host/UserNotifications.h"

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <string_view>

namespace Vorn::Core::RDPClient {

// The longest failure text a box shows or the log takes, in characters. A
// failure may quote what the peer sent (an 8 MiB date); past this it is cut.
inline constexpr qsizetype kMaxFailureTextLength = 1000;
// The most distinct failure boxes open at once; further distinct failures are
// logged only, until the user dismisses some.
inline constexpr std::size_t kMaxOpenFailureBoxes = 20;

// The text cut to kMaxFailureTextLength characters, marked as cut ("...").
QString CutFailureText(std::string_view utf8);
QString CutFailureText(const QString& text);

// Lives on the window thread: every call is made there.
class FailureNotices {
public:
    static FailureNotices& Instance();

    // Shows text (already cut) under caption, or counts it against the box
    // that already shows the same text and caption.
    void Show(const QString& text, const QString& caption, const QString& title = {},
              Platform::Host::MessageIcon icon = Platform::Host::MessageIcon::None);

    // Dismisses every box (the tray window is closing).
    void CloseAll();

private:
    struct Box {
        std::shared_ptr<Platform::Host::NoticeBox> box;
        QString text;
        int count = 1;
    };
    void DropDismissed();

    std::map<std::pair<QString, QString>, Box> open_;
};

} // namespace Vorn::Core::RDPClient
