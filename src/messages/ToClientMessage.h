#pragma once
// The request record, terminal server to workstation. Fields in declaration
// order: that order is the order of the keys on the wire.

#include "messages/DateTime.h"
#include "messages/Enums.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace Vorn::Core::RDPClient::Data {

struct ToClientMessage {
    bool AutoIDExpiry = false;
    std::optional<QString> ClientName;
    std::optional<QString> DriverName;
    std::optional<DateTime> ExpiryDate;
    std::optional<Enums::PeriodTypeEnum> IDExpiryType;
    std::int32_t IDExpiryPeriod = 0;
    // 0 names no request: a record without the key is handled by nobody.
    Enums::MessageTypeEnum MessageType = static_cast<Enums::MessageTypeEnum>(0);
    std::optional<DateTime> TakenDate;
    std::optional<Enums::SignaturePadTypeEnum> SignaturePadType;

    friend bool operator==(const ToClientMessage&, const ToClientMessage&) = default;
};

} // namespace Vorn::Core::RDPClient::Data
