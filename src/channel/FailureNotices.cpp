#include "channel/FailureNotices.h"

#include "platform/host/UserNotifications.h"

#include <algorithm>

namespace Vorn::Core::RDPClient {

using Platform::Host::MessageBoxRequest;
using Platform::Host::Notifications;

namespace {
const QString kCutMark = QStringLiteral("...");
}

QString CutFailureText(std::string_view utf8) {
    // Cut the bytes first: converting all of a huge text only to drop it costs.
    // A UTF-8 sequence is at most three bytes per UTF-16 unit, so three times
    // the length in bytes still gives more units than are kept; a character
    // split at the byte cut lies beyond the character cut.
    const auto bytes = std::min<std::size_t>(utf8.size(), std::size_t(kMaxFailureTextLength) * 3 + 8);
    return CutFailureText(QString::fromUtf8(utf8.data(), qsizetype(bytes)));
}

QString CutFailureText(const QString& text) {
    if (text.size() <= kMaxFailureTextLength)
        return text;
    qsizetype length = kMaxFailureTextLength;
    if (text.at(length - 1).isHighSurrogate())
        --length; // never half a character
    return text.left(length) + kCutMark;
}

FailureNotices& FailureNotices::Instance() {
    // Left to the ending process: boxes may still be open at exit.
    static auto* instance = new FailureNotices;
    return *instance;
}

void FailureNotices::DropDismissed() {
    for (auto it = open_.begin(); it != open_.end();)
        it = it->second.box && it->second.box->IsOpen() ? std::next(it) : open_.erase(it);
}

void FailureNotices::Show(const QString& text, const QString& caption, const QString& title,
                          Platform::Host::MessageIcon icon) {
    DropDismissed();
    const auto key = std::make_pair(text, caption);
    if (auto it = open_.find(key); it != open_.end()) {
        Box& entry = it->second;
        ++entry.count;
        entry.box->SetText(entry.text + QStringLiteral("\n\n(%1 times)").arg(entry.count));
        return;
    }
    if (open_.size() >= kMaxOpenFailureBoxes)
        return; // logged by the caller; the boxes already open say enough
    auto box = Notifications().OpenNotice(MessageBoxRequest{text, caption, icon, false, title});
    if (box)
        open_.emplace(key, Box{std::move(box), text, 1});
}

void FailureNotices::CloseAll() {
    auto open = std::exchange(open_, {});
    for (auto& [key, entry] : open)
        if (entry.box)
            entry.box->Close();
}

} // namespace Vorn::Core::RDPClient
