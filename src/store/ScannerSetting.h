#pragma once
// A scanner's settings as an older model declared them. Nothing creates, reads
// or changes it and it has no table; it is kept so the model stays complete.
#include <QString>

namespace Vorn::Core::RDPClient::XPO {

class ScannerSetting {
public:
    static constexpr const char* ScannerNameFieldName = "ScannerName";
    static constexpr const char* currentIntentFieldName = "currentIntent";
    static constexpr const char* BrightnessFieldName = "Brightness";
    static constexpr const char* ContrastFieldName = "Contrast";

    const QString& ScannerName() const { return scannerName_; }
    void SetScannerName(const QString& value) { scannerName_ = value; }
    // One value per record, like the profiles' intent: a value shared by every
    // record would let one scanner's intent overwrite another's.
    int currentIntent() const { return currentIntent_; }
    void SetcurrentIntent(int value) { currentIntent_ = value; }
    int Brightness() const { return brightness_; }
    void SetBrightness(int value) { brightness_ = value; }
    int Contrast() const { return contrast_; }
    void SetContrast(int value) { contrast_ = value; }

private:
    QString scannerName_;
    int currentIntent_ = 0;
    int brightness_ = 0;
    int contrast_ = 0;
};

} // namespace Vorn::Core::RDPClient::XPO
