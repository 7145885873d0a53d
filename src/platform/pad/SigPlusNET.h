#pragma once
// The signature pad component: one connection to the attached LCD signature pad.
//
// Callers create an instance with CreateSigPlusNET() (a fresh one whenever they
// replace a broken instance) and drive the pad through the operations below.
// Positions and sizes are pixels of the pad's LCD (origin top-left, x right,
// y down) unless an operation says tablet coordinates.
//
// Every operation may be called from several threads at once (window thread,
// the pad's pen-lift thread, background workers): the component serialises
// them itself. PenUp handlers run on the pad's own pen thread; Click handlers
// run on the window thread. Handlers must not block waiting for another pen
// event; calling any operation of the component from a handler is fine.
//
// Failures: an operation given arguments it cannot use throws
// std::invalid_argument; any operation on a disposed instance throws
// std::logic_error. A missing pad is not an error: queries answer "no pad"
// (false, 0, -1) and LCD operations return false.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class QFont;
class QImage;
class QString;
class QWidget;

namespace Vorn::Platform::Pad {

class SigPlusBox;

// Model numbers reported by TabletModelNumber().
inline constexpr int kModelNumberNone = 0;   // no pad attached
inline constexpr int kModelNumberWired = 11; // 240 x 64 LCD, USB
inline constexpr int kModelNumberWiFi = 58;  // 240 x 128 LCD, Wi-Fi, has a battery

// Single-byte commands for LCDSendCmdData().
inline constexpr std::uint8_t kCmdBacklightOn = 0x02;
inline constexpr std::uint8_t kCmdBacklightOff = 0x03;
inline constexpr std::uint8_t kCmdBatteryQuery = 0x90; // reply byte 0: level in percent
inline constexpr int kCmdReplySize = 20;               // callers pass a 20-byte reply buffer

// Coordinate codes of SetSigWindow() and KeyPadAddHotSpot().
inline constexpr int kCoordsTablet = 0;
inline constexpr int kCoordsLcd = 1;

using HandlerId = std::uint64_t;

class SigPlusNET {
public:
    virtual ~SigPlusNET() = default;

    // --- Connection ------------------------------------------------------
    // True when a pad is attached.
    virtual bool TabletConnectQuery() = 0;
    // 1 opens the pad for capture and commands, 0 closes it. Opening without a
    // pad leaves the state at 0.
    virtual void SetTabletState(int state) = 0;
    // 1 while this instance holds the pad open, else 0.
    virtual int GetTabletState() = 0;
    // kModelNumberWired, kModelNumberWiFi, or kModelNumberNone without a pad.
    virtual int TabletModelNumber() = 0;
    // Close: tablet state 0; the instance stays usable. Dispose: Close, drop all
    // handlers; every later operation throws std::logic_error. The destructor disposes.
    virtual void Close() = 0;
    virtual void Dispose() = 0;

    // --- Commands --------------------------------------------------------
    // Sends the first `count` bytes of `command` to the pad and fills `reply`
    // (the battery query writes the level to reply[0] and zeros to the rest of
    // the first kCmdReplySize bytes). Returns the number of reply bytes
    // written (0 for the backlight commands), or -1 without a pad or for a
    // command the pad does not know. timeoutMs is how long a real link may
    // take; the virtual pad answers at once.
    virtual int LCDSendCmdData(std::span<const std::uint8_t> command, int count,
                               std::span<std::uint8_t> reply, int timeoutMs) = 0;

    // --- Tablet ----------------------------------------------------------
    // The pad's tablet coordinate range; ink is kept in these coordinates.
    virtual void SetTabletXStart(int v) = 0;
    virtual void SetTabletXStop(int v) = 0;
    virtual void SetTabletYStart(int v) = 0;
    virtual void SetTabletYStop(int v) = 0;
    virtual void SetTabletLogicalXSize(int v) = 0;
    virtual void SetTabletLogicalYSize(int v) = 0;
    // Only ink inside this rectangle counts (coords: kCoordsLcd or kCoordsTablet).
    virtual void SetSigWindow(int coords, int x, int y, int w, int h) = 0;
    // Where the pad echoes ink on its LCD (LCD pixels).
    virtual bool LCDSetWindow(int x, int y, int w, int h) = 0;
    // 2 while signing (ink is echoed on the LCD), 1 when done, 0 off.
    virtual void SetLCDCaptureMode(int mode) = 0;
    virtual void SetDisplayPenWidth(int width) = 0;
    // 0: GetSigImage maps the signature window onto the image; any other value
    // fits the ink's bounding box into the image, centred, proportions kept.
    virtual void SetJustifyMode(int mode) = 0;
    virtual void SetAntiAliasEnable(bool enable) = 0;
    virtual void SetSaveSigInfo(bool enable) = 0;
    virtual void SetTranslateBitmapEnable(bool enable) = 0;

    // --- LCD -------------------------------------------------------------
    // All LCD operations return false when the pad did not execute them.
    virtual bool LCDClear() = 0;
    // mode 0 blanks the rectangle, mode 1 inverts it.
    virtual bool LCDRefresh(int mode, int x, int y, int w, int h) = 0;
    // Shows `bitmap` with its top-left at (x, y), clipped to the LCD. dest 0 is
    // the foreground. mode 2 writes opaquely (light pixels blank the LCD),
    // mode 3 transparently (only dark pixels are written). A pixel is dark
    // when it is at least a quarter opaque and darker than mid-grey.
    virtual bool LCDSendGraphic(int dest, int mode, int x, int y, const QImage& bitmap) = 0;
    // Draws `text` in `font` (not smoothed) with its top-left at (x, y); false
    // when not written (no pad, or the text lies wholly off the LCD).
    virtual bool LCDWriteString(int dest, int mode, int x, int y, const QFont& font, const QString& text) = 0;
    // The size of `text` as LCDWriteString draws it, in LCD pixels.
    virtual int LCDStringWidth(const QFont& font, const QString& text) = 0;
    virtual int LCDStringHeight(const QFont& font, const QString& text) = 0;

    // --- Hot spots -------------------------------------------------------
    virtual void KeyPadClearHotSpotList() = 0;
    virtual void KeyPadAddHotSpot(int id, int coords, int x, int y, int w, int h) = 0;
    // Pen points that fell in hot spot `id` since the last ClearTablet; above 1
    // means touched (a tap gives at least 2: pen down and pen lift). 0 for an
    // unknown id.
    virtual int KeyPadQueryHotSpot(int id) = 0;
    // Forgets all ink and all hot-spot touches.
    virtual void ClearTablet() = 0;

    // --- Signature -------------------------------------------------------
    // 1: forgets ink outside the signature window (keeps the signature);
    // 0: forgets ink inside it.
    virtual void ClearSigWindow(int inside) = 0;
    // Ink points inside the signature window; hot-spot taps never count.
    virtual int NumberOfTabletPoints() = 0;
    // The ink as text (format in docs/pad.md); SetSigString loads one back,
    // the empty string clears the ink. A malformed string throws
    // std::invalid_argument and leaves the ink as it was.
    virtual std::string GetSigString() = 0;
    virtual void SetSigString(const std::string& sig) = 0;
    virtual void SetImageXSize(int v) = 0;
    virtual void SetImageYSize(int v) = 0;
    virtual void SetImagePenWidth(int v) = 0;
    virtual int GetImageXSize() = 0;
    virtual int GetImageYSize() = 0;
    // The ink drawn black on white, GetImageXSize x GetImageYSize pixels
    // (32-bit ARGB), lines GetImagePenWidth wide.
    virtual QImage GetSigImage() = 0;

    // --- Events ----------------------------------------------------------
    // PenUp: after each pen lift while this instance holds the pad open; runs on
    // the pad's pen thread. Click: a click on this instance's on-screen box;
    // runs on the window thread. Exceptions thrown by handlers are swallowed.
    // A handler removed while it runs on another thread may still finish that
    // run, so it should hold what it touches by shared_ptr/weak_ptr, not a raw this.
    virtual HandlerId AddPenUpHandler(std::function<void()> handler) = 0;
    virtual void RemovePenUpHandler(HandlerId id) = 0;
    virtual HandlerId AddClickHandler(std::function<void()> handler) = 0;
    virtual void RemoveClickHandler(HandlerId id) = 0;

    // --- On-screen box -----------------------------------------------------
    // A widget showing this instance's ink, owned by `parent` (call on the
    // window thread). Clicking it raises Click. See SigPlusBox.h.
    virtual SigPlusBox* CreateBox(QWidget* parent) = 0;
};

// Creates a component instance on the attached pad (the virtual LCD pad unless
// a test installed another factory). Safe from any thread.
std::shared_ptr<SigPlusNET> CreateSigPlusNET();

// Tests of callers may install a factory of their own (e.g. a Fake...); an
// empty function restores the virtual pad.
using SigPlusFactory = std::function<std::shared_ptr<SigPlusNET>()>;
void SetSigPlusFactory(SigPlusFactory factory);

} // namespace Vorn::Platform::Pad
