#pragma once
// Global state of the capture control: one record per database.
#include "store/Criteria.h"
#include "store/XPObject.h"

namespace Vorn::Core::RDPClient::XPO {

class SystemSettings : public XPObject {
    Q_OBJECT
public:
    static constexpr int LastUsedDeviceSize = 100; // declared size in characters

    explicit SystemSettings(UnitOfWork& session);
    static const struct ClassInfo& StaticClass() { return SystemSettingsClass; }

    struct FieldsClass {
        OperandProperty Oid{"Oid"};
        OperandProperty LastUsedDevice{"LastUsedDevice"};
    };
    static const FieldsClass& Fields();

    // The DeviceID of the device chosen last. Here an absent value (null QString)
    // and empty text are different values: clearing it on cancel writes ''.
    const QString& LastUsedDevice() const { return lastUsedDevice_; }
    void SetLastUsedDevice(const QString& value);

protected:
    Sqlite::Value ReadField(int index) const override;
    void LoadField(int index, const Sqlite::Value& value) override;

private:
    QString lastUsedDevice_;
};

} // namespace Vorn::Core::RDPClient::XPO
