#include "imaging/PostProcess.h"

#include "imaging/ScanHelper.h"

namespace Vorn::Core::RDPClient::Helpers {

std::optional<PostProcessResult> PostProcess(QImage picture, const PostProcessSettings& settings) noexcept {
    if (picture.isNull())
        return std::nullopt; // nothing was captured: nothing to show either
    try {
        PostProcessResult result;
        if (settings.AutoSkew)
            result.SkewAngle = ScanHelper::DeskewImage(picture);
        if (settings.AutoTrim)
            picture =
                ScanHelper::Crop(picture, settings.Tolerance, settings.MinimumArea, &result.TrimRectangle);
        result.Picture = std::move(picture);
        return result;
    } catch (...) {
        // Post-processing is cosmetic: the user still has the picture the camera or scanner gave.
        return std::nullopt;
    }
}

} // namespace Vorn::Core::RDPClient::Helpers
