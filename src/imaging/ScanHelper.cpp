#include "imaging/ScanHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace Vorn::Core::RDPClient::Helpers {

namespace {

constexpr double Pi = 3.14159265358979323846;

// A cv::Mat over the QImage's own pixels (rows keep Qt's 4-byte padding).
cv::Mat Wrap(QImage& image, int type) {
    return cv::Mat(image.height(), image.width(), type, image.bits(),
                   static_cast<size_t>(image.bytesPerLine()));
}
cv::Mat WrapConst(const QImage& image, int type) {
    return cv::Mat(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()));
}

QImage As24(const QImage& picture) {
    QImage rgb = picture;
    ScanHelper::ImageTo24(rgb);
    return rgb;
}

void RequirePicture(const QImage& picture) {
    if (picture.isNull())
        throw std::invalid_argument("no picture");
}

// --- skew detection -------------------------------------------------------
//
// The detector votes with text base-line pixels: on the inverted edge map
// (dark edges on light) a dark pixel with a light pixel right below it. For a
// candidate angle every such pixel is projected onto the normal of lines at
// that angle; lines of text pile their votes into few bins, so the sum of the
// squared bin counts (one row of a Hough accumulator) peaks at the skew. A
// coarse sweep over the whole range finds the neighbourhood, a fine sweep
// with narrow bins and a parabola through the best three scores gives the
// sub-step angle.

struct BaseLinePoints {
    std::vector<float> x;
    std::vector<float> y;
    int width = 0;
    int height = 0;
};

// Pages are scanned at 300 dpi, where text strokes are several pixels thick;
// working at half that resolution keeps the line structure, halves the noise
// of JPEG artefacts and quarters the edge detector's work.
constexpr int DetectionMaxSide = 1800;

BaseLinePoints FindBaseLinePoints(const cv::Mat& gray) {
    cv::Mat work = gray;
    double scale = 1.0;
    const int side = std::max(gray.cols, gray.rows);
    if (side > DetectionMaxSide) {
        scale = static_cast<double>(DetectionMaxSide) / side;
        cv::resize(gray, work, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    // Canny smooths only through its 3x3 Sobel; a light blur first keeps
    // sensor noise and JPEG blocking from drowning the letter outlines.
    cv::Mat edges;
    cv::GaussianBlur(work, edges, cv::Size(3, 3), 0);
    cv::Canny(edges, edges, 40, 120);
    cv::bitwise_not(edges, edges);

    BaseLinePoints points;
    points.width = edges.cols;
    points.height = edges.rows;
    for (int y = 0; y + 1 < edges.rows; ++y) {
        const uchar* row = edges.ptr<uchar>(y);
        const uchar* below = edges.ptr<uchar>(y + 1);
        for (int x = 0; x < edges.cols; ++x) {
            if (row[x] < 128 && below[x] >= 128) {
                points.x.push_back(static_cast<float>(x));
                points.y.push_back(static_cast<float>(y));
            }
        }
    }
    return points;
}

// Sum of squared vote counts for lines at angleDegrees, with bins binSize
// pixels tall, using every stride-th point.
double Score(const BaseLinePoints& p, double angleDegrees, double binSize, size_t stride,
             std::vector<int32_t>& bins) {
    const double a = angleDegrees * Pi / 180.0;
    const float s = static_cast<float>(std::sin(a));
    const float c = static_cast<float>(std::cos(a));
    // Lines rising to the right by a keep x*sin(a) + y*cos(a) constant.
    const float corners[4] = {0.0f, p.width * s, p.height * c, p.width * s + p.height * c};
    const float lo = *std::min_element(corners, corners + 4);
    const float hi = *std::max_element(corners, corners + 4);
    const float inv = static_cast<float>(1.0 / binSize);
    const size_t count = static_cast<size_t>((hi - lo) * inv) + 2;
    bins.assign(count, 0);
    const float* xs = p.x.data();
    const float* ys = p.y.data();
    const size_t n = p.x.size();
    for (size_t i = 0; i < n; i += stride) {
        const float rho = (xs[i] * s + ys[i] * c - lo) * inv;
        ++bins[static_cast<size_t>(rho)];
    }
    double sum = 0.0;
    for (int32_t v : bins)
        sum += static_cast<double>(v) * v;
    return sum;
}

struct SweepResult {
    double angle = 0.0;
    double score = 0.0;
};

SweepResult Sweep(const BaseLinePoints& p, double from, double to, double step, double binSize, size_t stride,
                  bool interpolate) {
    std::vector<int32_t> bins;
    std::vector<double> scores;
    std::vector<double> angles;
    for (double a = from; a <= to + step * 0.5; a += step) {
        angles.push_back(a);
        scores.push_back(Score(p, a, binSize, stride, bins));
    }
    const size_t best = static_cast<size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    SweepResult result{angles[best], scores[best]};
    if (interpolate && best > 0 && best + 1 < scores.size()) {
        const double l = scores[best - 1], m = scores[best], r = scores[best + 1];
        const double denom = l - 2.0 * m + r;
        if (denom < 0.0)
            result.angle += std::clamp(0.5 * (l - r) / denom, -0.5, 0.5) * step;
    }
    return result;
}

double DetectSkew(const cv::Mat& gray) {
    const BaseLinePoints points = FindBaseLinePoints(gray);
    // Too few votes to tell lines from noise: leave the picture as it is.
    if (points.x.size() < 50)
        return 0.0;
    const size_t coarseStride = std::max<size_t>(1, points.x.size() / 60000);
    const SweepResult coarse =
        Sweep(points, -ScanHelper::MaximumSkew, ScanHelper::MaximumSkew, 0.5, 4.0, coarseStride, false);
    const SweepResult fine = Sweep(points, coarse.angle - 0.6, coarse.angle + 0.6, 0.05, 1.0, 1, true);
    return std::clamp(fine.angle, -ScanHelper::MaximumSkew, ScanHelper::MaximumSkew);
}

} // namespace

QImage ScanHelper::ToGrayscale(const QImage& picture) {
    RequirePicture(picture);
    if (picture.format() == QImage::Format_Grayscale8)
        return picture; // the weights add up to one: a grey level maps onto itself
    const QImage rgb = As24(picture);
    QImage gray(rgb.size(), QImage::Format_Grayscale8);
    if (gray.isNull())
        throw std::bad_alloc();
    cv::Mat out = Wrap(gray, CV_8UC1);
    // QImage::Format_RGB888 keeps bytes in R, G, B order.
    cv::transform(WrapConst(rgb, CV_8UC3), out, cv::Matx13f(0.2125f, 0.7154f, 0.0721f));
    gray.setDotsPerMeterX(picture.dotsPerMeterX());
    gray.setDotsPerMeterY(picture.dotsPerMeterY());
    return gray;
}

std::optional<QRect> ScanHelper::FindTrimRectangle(const QImage& picture, int tolerance, int minArea) {
    RequirePicture(picture);
    if (tolerance == 0)
        tolerance = DefaultTolerance;
    if (tolerance <= 0)
        return std::nullopt; // nothing is darker than a negative level
    const QImage gray = ToGrayscale(picture);
    const cv::Mat g = WrapConst(gray, CV_8UC1);
    // Threshold (>= tolerance becomes white) and invert in one go: content 255, background 0.
    cv::Mat content;
    if (tolerance > 255)
        content = cv::Mat(g.size(), CV_8UC1, cv::Scalar(255));
    else
        cv::threshold(g, content, tolerance - 1, 255, cv::THRESH_BINARY_INV);

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(content, labels, stats, centroids, 8, CV_32S);
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int i = 1; i < count; ++i) { // label 0 is the background
        const int* s = stats.ptr<int>(i);
        const int w = s[cv::CC_STAT_WIDTH];
        const int h = s[cv::CC_STAT_HEIGHT];
        if (w < MinimumBlobSize || h < MinimumBlobSize || w < minArea || h < minArea)
            continue;
        const int l = s[cv::CC_STAT_LEFT];
        const int t = s[cv::CC_STAT_TOP];
        if (!any) {
            left = l, top = t, right = l + w, bottom = t + h;
            any = true;
        } else {
            left = std::min(left, l), top = std::min(top, t);
            right = std::max(right, l + w), bottom = std::max(bottom, t + h);
        }
    }
    if (!any)
        return std::nullopt;
    return QRect(left, top, right - left, bottom - top);
}

QImage ScanHelper::Crop(const QImage& picture, int tolerance, int minArea, std::optional<QRect>* trimmed) {
    if (trimmed)
        trimmed->reset();
    try {
        const std::optional<QRect> rect = FindTrimRectangle(picture, tolerance, minArea);
        if (!rect)
            return picture;
        QImage copy = picture.copy(*rect).convertToFormat(QImage::Format_ARGB32);
        if (copy.isNull())
            return picture;
        if (trimmed)
            *trimmed = rect;
        return copy;
    } catch (...) {
        // Trimming is a convenience: whatever went wrong, the user keeps the picture.
        return picture;
    }
}

double ScanHelper::FindSkewAngle(const QImage& picture) {
    const QImage gray = ToGrayscale(picture);
    return DetectSkew(WrapConst(gray, CV_8UC1));
}

QImage ScanHelper::Rotate(const QImage& picture, double angleDegrees) {
    RequirePicture(picture);
    const QImage rgb = As24(picture);
    const int w = rgb.width();
    const int h = rgb.height();
    const double a = angleDegrees * Pi / 180.0;
    const double c = std::abs(std::cos(a));
    const double s = std::abs(std::sin(a));
    // The small allowance keeps an exact quarter or zero turn from gaining a pixel to rounding.
    const int nw = std::max(1, static_cast<int>(std::ceil(w * c + h * s - 1e-6)));
    const int nh = std::max(1, static_cast<int>(std::ceil(w * s + h * c - 1e-6)));
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f((w - 1) * 0.5f, (h - 1) * 0.5f), angleDegrees, 1.0);
    m.at<double>(0, 2) += (nw - 1) * 0.5 - (w - 1) * 0.5;
    m.at<double>(1, 2) += (nh - 1) * 0.5 - (h - 1) * 0.5;

    QImage out(nw, nh, QImage::Format_RGB888);
    if (out.isNull())
        throw std::bad_alloc();
    cv::Mat dst = Wrap(out, CV_8UC3);
    cv::warpAffine(WrapConst(rgb, CV_8UC3), dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(255, 255, 255));
    out.setDotsPerMeterX(picture.dotsPerMeterX());
    out.setDotsPerMeterY(picture.dotsPerMeterY());
    return out;
}

double ScanHelper::DeskewImage(QImage& picture) {
    RequirePicture(picture);
    const double angle = FindSkewAngle(picture);
    QImage rgb = picture;
    ImageTo24(rgb);
    picture = Rotate(rgb, -angle);
    return angle;
}

void ScanHelper::ImageTo24(QImage& picture) {
    RequirePicture(picture);
    if (picture.format() == QImage::Format_RGB888)
        return;
    QImage copy;
    if (picture.hasAlphaChannel()) {
        // Premultiplied colour is exactly the colour drawn over black; read the
        // same words again as opaque RGB.
        const QImage pm = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage opaque(pm.constBits(), pm.width(), pm.height(), pm.bytesPerLine(), QImage::Format_RGB32);
        copy = opaque.convertToFormat(QImage::Format_RGB888);
    } else {
        copy = picture.convertToFormat(QImage::Format_RGB888);
    }
    if (copy.isNull())
        throw std::bad_alloc();
    copy.setDotsPerMeterX(picture.dotsPerMeterX());
    copy.setDotsPerMeterY(picture.dotsPerMeterY());
    picture = std::move(copy);
}

} // namespace Vorn::Core::RDPClient::Helpers
