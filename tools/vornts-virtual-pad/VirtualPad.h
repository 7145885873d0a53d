#pragma once
// The virtual LCD signature pad: the device that vornts-virtual-pad runs and
// that CreateSigPlusNET() reaches over the device link (PadClient.h).
//
// One device per process. It holds the monochrome LCD framebuffer, the
// backlight, the model settings and a pen thread that applies pen input to
// every component instance holding the pad open and then raises their PenUp.
// While any instance holds the pad open, the "Virtual Signature Pad" window
// shows the LCD on the window thread; a mouse, pen tablet or touch drag on it
// is pen input, exactly like the scripting calls below.
//
// Settings (model, attached, battery, window scale) come from the device's own
// settings file, see docs/pad.md: $VORN_VIRTUAL_PAD_CONFIG, or else
// $XDG_CONFIG_HOME/Vorn/virtual-signature-pad.ini (~/.config/... by default),
// beside the plug-in's settings; a file in the former folder "vorn" is still read.

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>

#include <QPolygonF>

#include <functional>
#include <memory>
#include <vector>

namespace Vorn::Platform::Pad {

class SigPlusNET;

enum class PadModel { None, Wired, WiFi };

struct VirtualPadSettings {
    PadModel model = PadModel::WiFi; // None: unplugged
    int batteryLevel = 100;          // percent, answered by the battery query (Wi-Fi model)
    int scale = 3;                   // window pixels per LCD pixel
};

// The fixed properties of each model.
struct PadModelInfo {
    QSize lcd;                        // LCD pixels
    int xStart, xStop, yStart, yStop; // tablet coordinate range
    int modelNumber;
};
PadModelInfo ModelInfo(PadModel model);

// Which coordinates scripted pen input is given in.
enum class PadCoords { Lcd, Tablet };

class VirtualPad {
public:
    static VirtualPad& Instance();

    // The settings file the device reads, and reading it again (the device also
    // re-reads it whenever no instance holds the pad open and one asks for it).
    static QString SettingsPath();
    void ReloadSettings();
    // Replaces the settings for this process (tests, demos); the file is not written.
    void SetSettings(const VirtualPadSettings& settings);
    VirtualPadSettings Settings() const;

    // --- Scripting surface ---------------------------------------------------
    // Pen input as a person would give it. Stroke: pen down at the first point,
    // moves, pen lift at the last. Tap: down and lift at one point. Each call
    // queues the input for the pen thread and, unless called on the pen thread
    // or the window thread, waits until it and every PenUp handler it raised
    // have run.
    void PenDown(QPointF p, PadCoords coords = PadCoords::Lcd);
    void PenMove(QPointF p, PadCoords coords = PadCoords::Lcd);
    void PenLift(QPointF p, PadCoords coords = PadCoords::Lcd);
    void Stroke(const std::vector<QPointF>& points, PadCoords coords = PadCoords::Lcd);
    void Tap(QPointF p, PadCoords coords = PadCoords::Lcd);
    // Waits until all queued pen input has been applied and its handlers have run.
    void WaitIdle();

    // The LCD as it is now, as a QImage::Format_Grayscale8 image: 0 (black) where a pixel is set and 255
    // where it is blank. Null image without a pad.
    QImage Snapshot() const;
    bool PixelSet(int x, int y) const;
    bool BacklightOn() const;
    QSize LcdSize() const;
    int CaptureMode() const;
    // True while some instance holds the pad open (the window is then shown).
    bool IsOpen() const;
    // The window's native id (0 until first shown).
    unsigned long long WindowId() const;

    // Called on the pen thread after each pen event has been applied, before
    // the PenUp handlers run (the device link tells its client to repaint).
    void SetPenObserver(std::function<void()> observer);

    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // The device's state, defined in VirtualPad.cpp. Shared with the component
    // instances and with work posted to the window thread, which may outlive
    // this object at process exit.
    struct Impl;

private:
    VirtualPad();
    ~VirtualPad();
    friend std::shared_ptr<SigPlusNET> CreateVirtualPadInstance();
    std::shared_ptr<Impl> impl_;
};

// An instance held on this process's own virtual pad, with no link between:
// what the device program serves its client with.
std::shared_ptr<SigPlusNET> CreateVirtualPadInstance();
// What an on-screen box of `instance` (made by CreateVirtualPadInstance) shows.
std::vector<QPolygonF> VirtualPadBoxInk(SigPlusNET& instance, QSizeF boxSize);

} // namespace Vorn::Platform::Pad
