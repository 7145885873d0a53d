#include "store/SystemSettings.h"

namespace Vorn::Core::RDPClient::XPO {

SystemSettings::SystemSettings(UnitOfWork& session) : XPObject(session, SystemSettingsClass) {}

const SystemSettings::FieldsClass& SystemSettings::Fields() {
    static const FieldsClass fields;
    return fields;
}

void SystemSettings::SetLastUsedDevice(const QString& value) {
    // Cancelling while a camera starts clears the device to '' on purpose, so
    // absent and empty must not compare equal here (QString's == says they do).
    SetPropertyValue("LastUsedDevice", lastUsedDevice_, value,
                     [](const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; });
}

Sqlite::Value SystemSettings::ReadField(int) const {
    return lastUsedDevice_;
}

void SystemSettings::LoadField(int, const Sqlite::Value& value) {
    SetLastUsedDevice(ToText(value));
}

} // namespace Vorn::Core::RDPClient::XPO
