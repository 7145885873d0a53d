// Finding the device a stored LastUsedDevice names.
//
// A scanner's DeviceID is its SANE device name. Most backends name a USB
// scanner by where it sits on the bus ("epson2:libusb:001:004", also behind
// the network backend: "net:host:epson2:libusb:001:004"), and the device
// number changes every time the scanner is plugged in again. Such a stale
// name still tells the backend (everything before "libusb:"), so the same
// scanner is found again as the one USB scanner of that backend now listed.
// Two or more of them could be any: then nothing is pre-selected, as for a
// device that is not attached.
//
// The airscan backend names a network scanner "airscan:e0:NAME" (eSCL) or
// "airscan:w1:NAME" (WS-Scan), where the number is the device's place in the
// configuration or in discovery, not the device: it changes when a scanner is
// added or found in another order. NAME is the scanner's own (or the
// configured) name, so the same scanner is the one listed with the same
// protocol and NAME whatever its number.
#include "capture/DeviceInfoWrapper.h"

#include <QRegularExpression>

#include <optional>

namespace Vorn::Core::RDPClient::Wrappers {

namespace {

// The part of a SANE name before its USB bus and device numbers, or nothing
// when the name does not locate the device by bus position.
std::optional<QString> UsbBusPrefix(const QString& saneName) {
    static const QRegularExpression pattern(QStringLiteral("^(.+:)libusb:\\d+:\\d+$"));
    const auto match = pattern.match(saneName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// An airscan name without its index ("airscan:e:NAME"), or nothing.
std::optional<QString> AirscanIdentity(const QString& saneName) {
    static const QRegularExpression pattern(QStringLiteral("^airscan:([a-z])\\d+:(.+)$"));
    const auto match = pattern.match(saneName);
    if (!match.hasMatch())
        return std::nullopt;
    return QStringLiteral("airscan:%1:%2").arg(match.captured(1), match.captured(2));
}

// The one scanner now listed with the same key as the stored name, nullptr
// when none or more than one has it.
template <typename Key>
std::shared_ptr<DeviceInfoWrapper> OnlyScannerWith(const DeviceList& devices, const QString& lastUsed, Key key) {
    const auto wanted = key(lastUsed);
    if (!wanted)
        return nullptr;
    std::shared_ptr<DeviceInfoWrapper> found;
    for (const auto& entry : devices) {
        if (!entry || !entry->IsScanner() || key(entry->DeviceID) != wanted)
            continue;
        if (found)
            return nullptr; // two candidates: either could be the one used last
        found = entry;
    }
    return found;
}

} // namespace

std::shared_ptr<DeviceInfoWrapper> FindLastUsedDevice(const DeviceList& devices,
                                                      const QString& lastUsedDevice) {
    // An absent value counts as empty text, as the control compares it.
    for (const auto& entry : devices)
        if (entry && entry->DeviceID == lastUsedDevice)
            return entry;

    if (auto found = OnlyScannerWith(devices, lastUsedDevice, AirscanIdentity))
        return found;
    return OnlyScannerWith(devices, lastUsedDevice, UsbBusPrefix);
}

} // namespace Vorn::Core::RDPClient::Wrappers
