#pragma once
// A request from the application on the terminal server to this workstation.
// Fields in declaration order, which is also the order of the JSON keys.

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
    std::optional<DateTime> ExpiryDate; // carried, not used
    std::optional<Enums::PeriodTypeEnum> IDExpiryType;
    std::int32_t IDExpiryPeriod = 0;
    Enums::MessageTypeEnum MessageType{0}; // 0: no request handles it
    std::optional<DateTime> TakenDate;     // carried, not used
    std::optional<Enums::SignaturePadTypeEnum> SignaturePadType;

    friend bool operator==(const ToClientMessage&, const ToClientMessage&) = default;
};

} // namespace Vorn::Core::RDPClient::Data
