#include "channel/HostName.h"

#include <QLocale>

#include <unistd.h>

#include <array>

namespace Vorn::Core::RDPClient {

namespace {
// An RDP client name holds at most 15 characters.
constexpr qsizetype kMaxClientNameLength = 15;

std::string RawHostName() {
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    return std::string(buffer.data());
}
} // namespace

QString UpperCased(const QString& text) {
    return QLocale().toUpper(text);
}

QString WorkstationHostNameFrom(const std::string& rawHostName) {
    const QString full = QString::fromLocal8Bit(rawHostName);
    const QString firstLabel = full.section(QLatin1Char('.'), 0, 0);
    return UpperCased(firstLabel.left(kMaxClientNameLength));
}

bool IsAddressedTo(const QString& clientName, const std::string& rawHostName) {
    const QString wanted = UpperCased(clientName);
    if (wanted == WorkstationHostNameFrom(rawHostName))
        return true;
    // A host name set to a full domain name reaches the server as its first 15
    // characters, dots and all.
    const QString announced = UpperCased(QString::fromLocal8Bit(rawHostName).left(kMaxClientNameLength));
    return !announced.isEmpty() && wanted == announced;
}

QString WorkstationHostName() {
    return WorkstationHostNameFrom(RawHostName());
}

bool IsThisWorkstation(const QString& clientName) {
    return IsAddressedTo(clientName, RawHostName());
}

} // namespace Vorn::Core::RDPClient
