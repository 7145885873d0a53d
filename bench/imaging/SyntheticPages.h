#pragma once
// Test pictures with a known skew: printed pages and photographed ID cards,
// drawn with a real font and optionally degraded like real captures.

#include <QColor>
#include <QImage>
#include <QString>

namespace Vorn::Bench {

struct Degradation {
    double blurSigma = 0.0;  // Gaussian blur, pixels
    double noiseSigma = 0.0; // additive Gaussian noise, grey levels
    int jpegQuality = 0;     // 0: no JPEG round trip
};

// A 300-dpi A4 page (2480 x 3508) of text lines, rotated counter-clockwise by
// angleDegrees about its centre on white.
// ink and paper give faded copies their low contrast.
QImage MakePage(double angleDegrees, unsigned seed, QColor ink = Qt::black, QColor paper = Qt::white);

// A 1920 x 1080 camera frame: an ID card with a photo, a title and text
// fields, lying on a desk at angleDegrees counter-clockwise.
QImage MakeCardFrame(double angleDegrees, unsigned seed);

// A 300-dpi A4 form: ruled boxes with short labels and few words, turned like
// MakePage.
QImage MakeForm(double angleDegrees, unsigned seed);

// A photo without lines of text (soft colour fields), width x height.
QImage MakePhoto(int width, int height, unsigned seed);

QImage Degrade(const QImage& picture, const Degradation& how, unsigned seed);

} // namespace Vorn::Bench
