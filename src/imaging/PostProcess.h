#pragma once
// The post-processing of a captured picture under the current capture
// profile: deskew first, then trim, so the white corners the deskew adds are
// background to the trim. The capture control only has to show the result.

#include <optional>

#include <QImage>
#include <QRect>

namespace Vorn::Core::RDPClient::Helpers {

// The profile values the step reads (CameraScannerProfile's fields of the same names).
struct PostProcessSettings {
    bool AutoSkew = false;
    bool AutoTrim = false;
    int Tolerance = 0; // 0 stands for 240
    int MinimumArea = 0;
};

struct PostProcessResult {
    QImage Picture;                     // what the view shows
    std::optional<double> SkewAngle;    // set when the picture was deskewed
    std::optional<QRect> TrimRectangle; // set when the picture was trimmed
};

// Applies the profile to picture. Any failure ends the step: the result is
// then empty and the caller leaves its view (and rotate buttons) as they were.
std::optional<PostProcessResult> PostProcess(QImage picture, const PostProcessSettings& settings) noexcept;

} // namespace Vorn::Core::RDPClient::Helpers
