#pragma once
// The steps a scanned page goes through between the scanner and the capture
// control's post-processing, kept free of widgets so that the acquisition
// tests and the scan benchmark can run them one by one:
//   - the profile's scanner values written to the scan item before each page;
//   - the one-pixel black frame drawn into every page;
//   - the margin cut (the profile's Deflate) to 24-bit RGB;
//   - the feeder test after each page;
//   - the zoom at which a page's height fills the view.
#include "platform/scanner/SaneOptions.h"

#include <QImage>
#include <QString>

namespace Vorn::Platform::Scanner {
class Properties;
}
namespace Vorn::Core::RDPClient::XPO {
class CameraScannerProfile;
}

namespace Vorn::Core::RDPClient::Controls::ScannerPages {

// The profile values written before each page (CameraScannerProfile's
// fields of the same names).
struct PageSettings {
    int Brightness = 0;
    int Contrast = 0;
    int CurrentIntent = 0;
};

// Writes "Brightness", "Contrast" and "Current Intent" into the item's
// properties, each as a whole number, where the device has that property;
// every other property is left alone. Throws what the device throws.
void WritePageSettings(Platform::Scanner::Properties& itemProperties, const PageSettings& settings);

// The profile's scanner choices (source, resolution, colour mode, page size)
// as the scanner component takes them; unknown stored numbers count as
// "unchanged".
Platform::Scanner::ScanChoices ScanChoicesOf(const XPO::CameraScannerProfile& profile);

// A 24-bit copy of the page with a black outline one pixel wide around the
// rectangle (1, 1, W - 2, H - 2): the left and top lines one pixel inside the
// edge, the right and bottom lines on the last column and row.
QImage DrawPageFrame(const QImage& page);

// The rectangle (D, D, W - 2D, H - 2D) of the framed page as a 24-bit RGB
// picture (a negative D counts as 0). Throws std::runtime_error when the cut
// leaves nothing of the page.
QImage DeflatePage(const QImage& framed, int deflate);

// True when the device's document handling says the feeder is chosen
// (WIA_DPS_DOCUMENT_HANDLING_SELECT has FEEDER) and paper is waiting in it
// (WIA_DPS_DOCUMENT_HANDLING_STATUS has FEED_READY). A device lacking either
// property has no more pages.
bool MorePagesWaiting(Platform::Scanner::Properties& deviceProperties);

// The whole-number percentage at which a page of pageHeight pixels fills a
// view viewHeight pixels high, within the zoom track bar's range 1 to 200.
int PageZoom(int viewHeight, int pageHeight);
inline constexpr int kMinimumZoom = 1;
inline constexpr int kMaximumZoom = 200;

} // namespace Vorn::Core::RDPClient::Controls::ScannerPages
