#pragma once
// Global state of the capture control: one record per database.
#include "store/Criteria.h"
#include "store/XPObject.h"

namespace Vorn::Core::RDPClient::XPO {

// The stored field; see store/FieldTable.h.
//  - LastUsedDevice: the DeviceID of the device chosen last. Here an absent
//    value (null QString) and empty text are different values: cancelling while
//    a camera starts clears it to '' on purpose.
#define VORN_SYSTEM_SETTINGS_FIELDS(FIELD) FIELD(LastUsedDevice, QString, Text, QString(), 100)

class SystemSettings : public XPObject {
    Q_OBJECT
public:
    static constexpr int LastUsedDeviceSize = 100; // declared size in characters

    explicit SystemSettings(UnitOfWork& session);
    static const struct ClassInfo& StaticClass() { return SystemSettingsClass; }

    // Absent and empty differ (QString's == says they are equal).
    static bool SameValue(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }

    VORN_RECORD_FIELDS(SystemSettings, VORN_SYSTEM_SETTINGS_FIELDS)
};

VORN_RECORD_CHECKS(SystemSettings, VORN_SYSTEM_SETTINGS_FIELDS)
static_assert(SystemSettings::FieldColumns[0].size == SystemSettings::LastUsedDeviceSize);

} // namespace Vorn::Core::RDPClient::XPO
