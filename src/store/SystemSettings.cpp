#include "store/SystemSettings.h"

namespace Vorn::Core::RDPClient::XPO {

constinit const ClassInfo SystemSettingsClass{"SystemSettings", SystemSettings::FieldColumns};

SystemSettings::SystemSettings(UnitOfWork& session) : XPObject(session, SystemSettingsClass) {}

} // namespace Vorn::Core::RDPClient::XPO
