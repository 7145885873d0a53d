#pragma once
// The scanner component as the capture control, the scanner acquisition and the
// profile editor use it: a device manager listing the installed scanners, a
// connected device with its scan item, named item properties with ranges,
// device properties by id, and the transfer dialog that brings one page back
// as encoded bytes. SANE does the work underneath (SaneSession.h).
//
// Every call runs on the window thread (the transfer dialog is a widget).
// Failures throw ScannerError with the backend's own message.

#include "platform/scanner/SaneOptions.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QWidget;

namespace Vorn::Platform::Scanner {

class SaneDevice;

// Device type of a scanner in the device list; other types are not scanners.
inline constexpr int ScannerDeviceType = 1;

// Device property ids and their bits.
inline constexpr int WIA_DPS_DOCUMENT_HANDLING_STATUS = 3087; // 0xC0F
inline constexpr int WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088; // 0xC10
inline constexpr int FEEDER = 1;
inline constexpr int FLATBED = 2;
inline constexpr int FEED_READY = 1;

// Flags of the "Current Intent" item property.
inline constexpr int WIA_INTENT_NONE = 0;
inline constexpr int WIA_INTENT_IMAGE_TYPE_COLOR = 1;
inline constexpr int WIA_INTENT_IMAGE_TYPE_GRAYSCALE = 2;
inline constexpr int WIA_INTENT_IMAGE_TYPE_TEXT = 4;
inline constexpr int WIA_INTENT_MINIMIZE_SIZE = 0x10000;
inline constexpr int WIA_INTENT_MAXIMIZE_QUALITY = 0x20000;

// Transfer formats. JPEG is the one the capture flow asks for.
inline constexpr const char* wiaFormatJPEG = "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}";
inline constexpr const char* wiaFormatPNG = "{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}";
inline constexpr const char* wiaFormatBMP = "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}";

// Object name of the transfer progress dialog and of its Cancel button, so that
// a test (or an accessibility tool) can find them.
inline constexpr const char* TransferDialogObjectName = "ScannerTransferDialog";

// What went wrong, as far as the user has something to do about it.
enum class ScannerFault {
    Other,
    Unreachable,    // switched off, unplugged, off the network
    Busy,           // another job holds it
    Jammed,
    OutOfPaper,     // the feeder is empty
    CoverOpen,
    ConnectionLost, // the scanner is there, but the page's data stopped coming
    PageCutShort,   // the page's data ended before the page did
};

class ScannerError : public std::runtime_error {
public:
    // A page whose data ended before the page did (Status() of the error).
    static constexpr int PageCutShort = -1;
    // status: the SANE status behind the failure, 0 when there is none. The
    // fault follows from the status unless given.
    ScannerError(const std::string& message, int status = 0, std::optional<ScannerFault> fault = std::nullopt);
    int Status() const { return status_; }
    ScannerFault Fault() const { return fault_; }

private:
    int status_;
    ScannerFault fault_;
};

// The failure in plain words with what to do about it, the backend's own
// words after it in brackets (for support).
QString PlainWords(const ScannerError& error);

// One named property. Reads and writes go straight to the device (a write takes
// effect for the next transfer). Numeric values are whole numbers; options of
// the backend that hold text keep text.
class Property {
public:
    struct Access {
        std::function<QVariant()> get;
        std::function<void(const QVariant&)> set; // empty: read-only
        std::function<int()> min, max, step;      // empty: 0
        std::function<QStringList()> values;      // the allowed texts of a list option
    };
    Property(QString name, int propertyId, Access access)
        : name_(std::move(name)), id_(propertyId), access_(std::move(access)) {}

    const QString& Name() const { return name_; }
    int PropertyID() const { return id_; }
    QVariant Value() const;
    void SetValue(const QVariant& value);
    bool IsReadOnly() const { return !access_.set; }
    int SubTypeMin() const { return access_.min ? access_.min() : 0; }
    int SubTypeMax() const { return access_.max ? access_.max() : 0; }
    int SubTypeStep() const { return access_.step ? access_.step() : 0; }
    QStringList SubTypeValues() const;

private:
    QString name_;
    int id_;
    Access access_;
};

class Properties {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // From 1, as the component counts.
    Property& Item(int index);
    // nullptr when the device has no such property.
    Property* Find(const QString& name);
    Property* FindById(int propertyId);
    std::vector<Property>::iterator begin() { return items_.begin(); }
    std::vector<Property>::iterator end() { return items_.end(); }

    void Add(Property p) { items_.push_back(std::move(p)); }

private:
    std::vector<Property> items_;
};

// The scan source of a device. A SANE device has exactly one.
class Item {
public:
    explicit Item(std::shared_ptr<SaneDevice> device);
    Scanner::Properties& Properties() { return properties_; }
    SaneDevice& Source() const { return *device_; }
    // The profile's scan choices, written before a page (SaneOptions.h).
    void WriteChoices(const ScanChoices& choices);
    OfferedChoices Offered() const;
    // The same device, for a thread that reads a page from it.
    std::shared_ptr<SaneDevice> SourceHandle() const { return device_; }

private:
    std::shared_ptr<SaneDevice> device_;
    Scanner::Properties properties_;
};

class Device {
public:
    explicit Device(std::shared_ptr<SaneDevice> device);
    const QString& DeviceID() const { return deviceId_; }
    int ItemCount() const { return 1; }
    // Item 1 is the scan source; other indexes throw.
    Scanner::Item& Items(int index);
    // WIA_DPS_DOCUMENT_HANDLING_SELECT (read/write) and _STATUS (read-only).
    Scanner::Properties& Properties() { return properties_; }

private:
    std::shared_ptr<SaneDevice> device_;
    QString deviceId_;
    Scanner::Item item_;
    Scanner::Properties properties_;
};

// One entry of the device list.
class DeviceInfo {
public:
    struct Description {
        std::string name, vendor, model, type;
    };
    explicit DeviceInfo(Description d);

    int Type() const { return ScannerDeviceType; }
    // The SANE device name ("backend:device"), the same from run to run.
    const QString& DeviceID() const { return deviceId_; }
    // "Name", "Description", "Manufacturer", "WIA Version", "Driver Version".
    Scanner::Properties& Properties() { return properties_; }
    // Connects to the device. The SANE handle stays open across connects so
    // that a feeder batch, which connects anew for every page, is not reset.
    std::unique_ptr<Device> Connect() const;

private:
    Description description_;
    QString deviceId_;
    Scanner::Properties properties_;
};

class DeviceManager {
public:
    // The installed devices (SANE's list, local and network; a probe made in
    // the last half minute is reused, see SaneSession).
    DeviceManager();
    int Count() const { return static_cast<int>(infos_.size()); }
    // From 1, as the component counts.
    DeviceInfo& DeviceInfos(int index);
    std::vector<DeviceInfo>::iterator begin() { return infos_.begin(); }
    std::vector<DeviceInfo>::iterator end() { return infos_.end(); }

private:
    std::vector<DeviceInfo> infos_;
};

class ImageFile {
public:
    struct Vector {
        QByteArray bytes;
        const QByteArray& BinaryData() const { return bytes; }
    };
    ImageFile(QString formatId, QByteArray bytes, int width, int height)
        : format_(std::move(formatId)), data_{std::move(bytes)}, width_(width), height_(height) {}
    const QString& FormatID() const { return format_; }
    const Vector& FileData() const { return data_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    QString format_;
    Vector data_;
    int width_, height_;
};

class CommonDialog {
public:
    // Transfers one page from the item with a modal progress dialog (owned by
    // parent when given). The page is read on a thread of its own while the
    // dialog runs its loop here. Returns nothing when the user presses Cancel,
    // or the parent's window closes or goes, and cancelError is false; the
    // dialog is gone within a second of that whatever the backend does, and
    // a page that still arrives is dropped. Throws ScannerError for an empty
    // feeder, a jam, a lost device, a page cut short or any other failure of
    // the backend.
    std::optional<ImageFile> ShowTransfer(Item& item, const std::string& formatId, bool cancelError = false,
                                          QWidget* parent = nullptr);
};

} // namespace Vorn::Platform::Scanner
