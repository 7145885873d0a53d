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
//
// A profile's scan choices (ScanChoices) are written beside the intent, after
// it, so that a choice made wins over what the intent implies: the source
// first (backends change their area and resolutions with it), then the colour
// mode, the resolution and the scan area from the top left corner. Zero in a
// choice leaves the scanner as it is set (the intent still applies).

#include <sane/sane.h>

#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>
#include <string_view>

namespace Vorn::Platform::Scanner {

class Properties;

// What a profile may choose of a scanner. The numbers are stored with the
// profile; 0 is always "as the scanner is set".
enum class ScanSource { Unchanged = 0, Flatbed = 1, Feeder = 2, Duplex = 3 };
enum class ScanColourMode { Unchanged = 0, Colour = 1, Grey = 2, BlackAndWhite = 3 };
enum class ScanPageSize { Unchanged = 0, WholeArea = 1, A4 = 2, Letter = 3, IdCard = 4, Custom = 5 };

struct ScanChoices {
    ScanSource source = ScanSource::Unchanged;
    int resolution = 0; // dpi; 0: unchanged
    ScanColourMode colourMode = ScanColourMode::Unchanged;
    ScanPageSize pageSize = ScanPageSize::Unchanged;
    double customWidthMm = 0, customHeightMm = 0; // for ScanPageSize::Custom
};

// What the scanner offers of those choices, for the profile editor.
struct OfferedChoices {
    bool flatbed = false, feeder = false, duplex = false;
    std::vector<int> resolutions; // dpi, ascending
    bool colour = false, grey = false, blackAndWhite = false;
    double maxWidthMm = 0, maxHeightMm = 0; // 0: the scanner does not say
};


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

// Width and height in mm of a fixed page size (A4 210 x 297, Letter 215.9 x
// 279.4, ID card 85.6 x 54 as ISO/IEC 7810 ID-1); nullopt for the others.
std::optional<std::pair<double, double>> PageSizeMm(ScanPageSize size);

OfferedChoices ReadOfferedChoices(SaneOptionSource& source);
// Throws ScannerError naming what the scanner lacks (a feeder, duplex) or
// refuses; values between the offered ones go to the nearest one.
void WriteScanChoices(SaneOptionSource& source, const ScanChoices& choices);

} // namespace Vorn::Platform::Scanner
