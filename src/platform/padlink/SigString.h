#pragma once
// The text form of a signature (what GetSigString returns and SetSigString
// loads). It carries the tablet range the points were taken in and every
// stroke, point by point, in tablet coordinates:
//
//   VSIG1:<xStart>,<xStop>,<yStart>,<yStop>[;<stroke>]...
//   <stroke> = <x>,<y>[ <x>,<y>]...
//
// e.g. "VSIG1:400,2400,350,1050;900,700 910,704 925,711;1500,800". Integers
// are decimal, optionally negative; nothing else (no spaces around the
// separators, no empty stroke) is accepted. Plain ASCII, so it passes through
// JSON and UTF-8 unchanged.

#include <QPoint>

#include <string>
#include <vector>

namespace Vorn::Platform::Pad {

struct SigData {
    int xStart = 0, xStop = 0, yStart = 0, yStop = 0;
    std::vector<std::vector<QPoint>> strokes;
    bool operator==(const SigData&) const = default;
};

std::string EncodeSigString(const SigData& sig);
// Throws std::invalid_argument naming what is wrong.
SigData DecodeSigString(const std::string& text);

} // namespace Vorn::Platform::Pad
