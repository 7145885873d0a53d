#pragma once
// SANE options seen through the scanner component's property names.
//
// A SANE device describes itself with a table of options (name, type, unit,
// constraint). SaneOptionSource is that table, SaneOptions reads and writes it
// with type and range checks, and the functions at the end map the
// component's item and device properties onto it:
//
//   "Brightness"      <- option "brightness" (range and step rounded to whole numbers)
//   "Contrast"        <- option "contrast"
//   "Current Intent"  <- option "mode", plus "depth" and "resolution" where present:
//       COLOR      -> a mode naming colour ("Color", "24bit Color", ...), depth 8
//       GRAYSCALE  -> a mode naming gray ("Gray", "True Gray", ...), depth 8
//       TEXT       -> a line-art mode ("Lineart", "Binary", ...); without one,
//                     the gray mode at depth 1 when the backend offers depth 1
//       MINIMIZE_SIZE    -> the resolution nearest 150 dpi
//       MAXIMIZE_QUALITY -> the resolution nearest 600 dpi (both bits: untouched)
//       no image-type bit -> mode untouched
//     Read back from the same options: the image type from the mode (and depth 1),
//     MINIMIZE_SIZE at 150 dpi or less, MAXIMIZE_QUALITY at 600 dpi or more.
//   WIA_DPS_DOCUMENT_HANDLING_SELECT <- option "source": FEEDER when it names a
//     feeder ("ADF", "Automatic Document Feeder", "Duplex"), otherwise FLATBED;
//     FLATBED as well when the backend has no source option.
//   WIA_DPS_DOCUMENT_HANDLING_STATUS <- option "page-loaded" where the backend
//     has that sensor; otherwise FEED_READY while the feeder is chosen and its
//     last transfer did not fail (out of paper, jammed, cover open, lost): a
//     failed feeder feeds nothing until someone sees to it, and the flow goes
//     on for as long as the status says paper is waiting.
//
// Every other option is offered as an item property under its own SANE name
// ("resolution", "source", ...), so the support tool can show and set it.

#include <sane/sane.h>

#include <QStringList>
#include <QVariant>

#include <optional>
#include <string_view>

namespace Vorn::Platform::Scanner {

class Properties;

class SaneOptionSource {
public:
    virtual ~SaneOptionSource() = default;
    // Number of options, option 0 (the count itself) included.
    virtual int OptionCount() = 0;
    virtual const SANE_Option_Descriptor* Descriptor(int index) = 0;
    virtual SANE_Status Control(int index, SANE_Action action, void* value, SANE_Int* info) = 0;
    // What the feeder last reported: true after it ran out of paper, jammed
    // or failed otherwise, until a page goes through again.
    virtual bool FeederStopped() const { return false; }
};

struct OptionRange {
    double min = 0, max = 0, step = 0;
};

class SaneOptions {
public:
    explicit SaneOptions(SaneOptionSource& source) : source_(source) {}

    // Index of the named option, or -1. Inactive options count as missing.
    int Find(std::string_view name) const;
    const SANE_Option_Descriptor& Descriptor(int index) const;

    // Bool -> bool, Int -> int, Fixed -> double, String -> QString.
    QVariant Get(int index) const;
    // Numbers are clamped into the range and rounded to its step (or to the
    // nearest value of a list); text must be one of the listed values.
    void Set(int index, const QVariant& value);

    std::optional<OptionRange> Range(int index) const;
    QStringList Values(int index) const;

private:
    SaneOptionSource& source_;
};

// The item's named properties (mapped names first, then every other option).
void AddItemProperties(SaneOptionSource& source, Properties& out);
// The device's document-handling properties by id.
void AddDeviceProperties(SaneOptionSource& source, Properties& out);

// The mapping itself, for the property accessors and the tests.
int ReadIntent(SaneOptions& options);
void WriteIntent(SaneOptions& options, int intent);
int SupportedIntentFlags(SaneOptions& options);
int ReadDocumentHandlingSelect(SaneOptionSource& source);
void WriteDocumentHandlingSelect(SaneOptionSource& source, int select);
int ReadDocumentHandlingStatus(SaneOptionSource& source);

} // namespace Vorn::Platform::Scanner
