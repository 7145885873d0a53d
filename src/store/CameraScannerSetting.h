#pragma once
// One record per capture device ever chosen in the capture control.
#include "store/CameraScannerProfileCollection.h"
#include "store/Criteria.h"
#include "store/ScannerTypeEnum.h"
#include "store/XPObject.h"

namespace Vorn::Core::RDPClient::XPO {

class CameraScannerSetting : public XPObject {
    Q_OBJECT
public:
    explicit CameraScannerSetting(UnitOfWork& session);
    ~CameraScannerSetting() override;
    static const struct ClassInfo& StaticClass() { return CameraScannerSettingClass; }

    struct FieldsClass {
        OperandProperty Oid{"Oid"};
        OperandProperty Name{"Name"};
        OperandProperty ScannerType{"ScannerType"};
        OperandProperty DeviceID{"DeviceID"};
        OperandProperty Moniker{"Moniker"};
    };
    static const FieldsClass& Fields();

    // Text setters treat an absent value and empty text as equal.
    const QString& Name() const { return name_; }
    void SetName(const QString& value);
    ScannerTypeEnum ScannerType() const { return scannerType_; }
    void SetScannerType(ScannerTypeEnum value);
    // The device's display name again (the same text as Name): every lookup of a
    // device record matches this against the device entry's display name.
    const QString& DeviceID() const { return deviceID_; }
    void SetDeviceID(const QString& value);
    const QString& Moniker() const { return moniker_; }
    void SetMoniker(const QString& value);

    // The "CameraScannerSetting-CameraScannerProfiles" association, collection side.
    CameraScannerProfileCollection& CameraScannerProfiles() { return profiles_; }

protected:
    Sqlite::Value ReadField(int index) const override;
    void LoadField(int index, const Sqlite::Value& value) override;

private:
    QString name_;
    ScannerTypeEnum scannerType_ = ScannerTypeEnum::Scanner;
    QString deviceID_;
    QString moniker_;
    CameraScannerProfileCollection profiles_;
};

} // namespace Vorn::Core::RDPClient::XPO
