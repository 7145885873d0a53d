#pragma once
// A reply from this workstation to the application on the terminal server.
// Fields in declaration order, which is also the order of the JSON keys.

#include "messages/DateTime.h"
#include "messages/Enums.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Vorn::Core::RDPClient::Data {

struct ToServerMessage {
    std::optional<QString> ClientName;
    std::optional<QByteArray> Data; // PNG bytes, or the UTF-8 bytes of a signature string
    std::optional<QString> DriverName;
    std::optional<DateTime> ExpiryDate;
    std::optional<QString> FileName; // never filled by the workstation
    Enums::MessageTypeEnum MessageType{0};
    std::optional<QString> ServerName;
    std::optional<QString> SignatureName; // never filled by the workstation
    std::optional<DateTime> TakenDate;

    friend bool operator==(const ToServerMessage&, const ToServerMessage&) = default;
};

} // namespace Vorn::Core::RDPClient::Data
