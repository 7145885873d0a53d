#pragma once
// One record per capture device ever chosen in the capture control.
#include "store/CameraScannerProfileCollection.h"
#include "store/Criteria.h"
#include "store/ScannerTypeEnum.h"
#include "store/XPObject.h"

namespace Vorn::Core::RDPClient::XPO {

// Every stored field of a device record; see store/FieldTable.h. Text fields
// treat an absent value and empty text as equal.
//  - DeviceID: the device's display name again (the same text as Name): every
//    lookup of a device record matches this against the device entry's name.
#define VORN_CAMERA_SCANNER_SETTING_FIELDS(FIELD)                                                            \
    FIELD(Name, QString, Text, QString())                                                                    \
    FIELD(ScannerType, ScannerTypeEnum, Int32, ScannerTypeEnum::Scanner)                                     \
    FIELD(DeviceID, QString, Text, QString())                                                                \
    FIELD(Moniker, QString, Text, QString())

class CameraScannerSetting : public XPObject {
    Q_OBJECT
public:
    explicit CameraScannerSetting(UnitOfWork& session);
    ~CameraScannerSetting() override;
    static const struct ClassInfo& StaticClass() { return CameraScannerSettingClass; }

    // The "CameraScannerSetting-CameraScannerProfiles" association, collection side.
    CameraScannerProfileCollection& CameraScannerProfiles() { return profiles_; }

    VORN_RECORD_FIELDS(CameraScannerSetting, VORN_CAMERA_SCANNER_SETTING_FIELDS)

private:
    CameraScannerProfileCollection profiles_;
};

VORN_RECORD_CHECKS(CameraScannerSetting, VORN_CAMERA_SCANNER_SETTING_FIELDS)

} // namespace Vorn::Core::RDPClient::XPO
