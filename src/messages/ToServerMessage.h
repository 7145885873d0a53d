#pragma once
// The reply record, workstation to terminal server. Fields in declaration order:
// that order is the order of the keys on the wire.

#include "messages/DateTime.h"
#include "messages/Enums.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace Vorn::Core::RDPClient::Data {

struct ToServerMessage {
    std::optional<QString> ClientName;
    std::optional<QByteArray> Data;
    std::optional<QString> DriverName;
    std::optional<DateTime> ExpiryDate;
    std::optional<QString> FileName;
    Enums::MessageTypeEnum MessageType = static_cast<Enums::MessageTypeEnum>(0);
    std::optional<QString> ServerName;
    std::optional<QString> SignatureName;
    std::optional<DateTime> TakenDate;

    friend bool operator==(const ToServerMessage&, const ToServerMessage&) = default;
};

// The fixed text every reply carries in ServerName.
inline QString ReplyServerName() { return QStringLiteral("Server"); }

} // namespace Vorn::Core::RDPClient::Data
