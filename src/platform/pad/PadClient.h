#pragma once
// The plug-in's end of the pad link: component instances (SigPlusNET.h) whose
// pad is the virtual pad device program, reached over its socket (PadLink.h).
//
// "Pad connected" is "the device answers": with no device, or after it went,
// every instance behaves as on an unplugged pad (queries answer no pad, LCD
// operations return false, the tablet state drops to 0, no PenUp comes). The
// next operation after the device is back connects again; each instance then
// starts afresh on it, as on a pad just plugged in (closed, no ink, no hot
// spots, default settings), keeping its handlers.

#include <QString>

#include <functional>
#include <memory>

namespace Vorn::Platform::Pad {

class SigPlusNET;

// An instance on the device at Link::DeviceSocketPath().
std::shared_ptr<SigPlusNET> CreateDeviceClient();

// Called once, after it is set, on the first attempt that finds no device
// listening, with where it was looked for and how to start one (the plug-in
// logs it: a pad that is not there is no fault, but the clerk needs to know).
// Setting it again arms it again; an empty function disarms it. Any thread.
void SetNoDeviceNotice(std::function<void(const QString&)> notice);

// Where a device that is there but cannot be used is said (busy with another
// program, another version, no answer to the handshake even on a second try),
// besides the console; each distinct problem once until the link works again.
void SetLinkWarning(std::function<void(const QString&)> warning);

// Drops the link to the device and joins its two threads (Terminated: nothing
// of the link runs after it). The next operation connects again. Not from a
// PenUp handler.
void StopDeviceLink();

} // namespace Vorn::Platform::Pad
