#include "imaging/ScanHelper.h"

#include <algorithm>
#include <cmath>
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

BaseLinePoints FindBaseLinePoints(const cv::Mat& gray) {
    // Full resolution on purpose: on a halved 300-dpi page the score's peak
    // is twice as wide and ragged paragraphs pull it by a few hundredths of a
    // degree.
    //
    // Thresholds on the 3x3 Sobel magnitude: 180 still starts an edge at a
    // step of about 45 grey levels (a pale photocopy), while sensor noise and
    // JPEG blocking mostly stay under it, so no blur is needed beforehand.
    cv::Mat edges;
    cv::Canny(gray, edges, 60, 180);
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
// pixels tall, using every stride-th point. Each vote is shared between the
// two nearest bins by distance, so the score changes smoothly with the angle
// and its peak can be placed to a fraction of a bin.
double Score(const BaseLinePoints& p, double angleDegrees, double binSize, size_t stride,
             std::vector<float>& bins) {
    const double a = angleDegrees * Pi / 180.0;
    const float s = static_cast<float>(std::sin(a));
    const float c = static_cast<float>(std::cos(a));
    // Lines rising to the right by a keep x*sin(a) + y*cos(a) constant.
    const float corners[4] = {0.0f, p.width * s, p.height * c, p.width * s + p.height * c};
    const float lo = *std::min_element(corners, corners + 4);
    const float hi = *std::max_element(corners, corners + 4);
    const float inv = static_cast<float>(1.0 / binSize);
    const size_t count = static_cast<size_t>((hi - lo) * inv) + 3;
    bins.assign(count, 0.0f);
    const float* xs = p.x.data();
    const float* ys = p.y.data();
    const size_t n = p.x.size();
    for (size_t i = 0; i < n; i += stride) {
        // Rounding can take a point on the lowest corner a hair below zero.
        const float rho = std::max(0.0f, (xs[i] * s + ys[i] * c - lo) * inv);
        const size_t bin = static_cast<size_t>(rho);
        const float upper = rho - static_cast<float>(bin);
        bins[bin] += 1.0f - upper;
        bins[bin + 1] += upper;
    }
    double sum = 0.0;
    for (float v : bins)
        sum += static_cast<double>(v) * v;
    return sum;
}

struct SweepResult {
    double angle = 0.0;
    double score = 0.0;
};

SweepResult Sweep(const BaseLinePoints& p, double from, double to, double step, double binSize, size_t stride,
                  bool interpolate) {
    const int count = static_cast<int>(std::floor((to - from) / step + 0.5)) + 1;
    std::vector<double> scores(static_cast<size_t>(count));
    // Angles are independent: score them side by side.
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
        std::vector<float> bins;
        for (int i = range.start; i < range.end; ++i)
            scores[static_cast<size_t>(i)] = Score(p, from + i * step, binSize, stride, bins);
    });
    const size_t best = static_cast<size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    SweepResult result{from + static_cast<double>(best) * step, scores[best]};
    if (interpolate && best > 0 && best + 1 < scores.size()) {
        const double l = scores[best - 1], m = scores[best], r = scores[best + 1];
        const double denom = l - 2.0 * m + r;
        if (denom < 0.0)
            result.angle += std::clamp(0.5 * (l - r) / denom, -0.5, 0.5) * step;
    }
    return result;
}

size_t StrideFor(const BaseLinePoints& p, size_t wanted) {
    return std::max<size_t>(1, p.x.size() / wanted);
}

double DetectSkew(const cv::Mat& gray) {
    const BaseLinePoints points = FindBaseLinePoints(gray);
    // Too few votes to tell lines from noise: leave the picture as it is.
    if (points.x.size() < 50)
        return 0.0;
    // Whole range in half degrees on a sample with wide bins, then a tenth of
    // a degree around the best, then a fiftieth with every vote and a parabola
    // through the top three.
    const SweepResult coarse = Sweep(points, -ScanHelper::MaximumSkew, ScanHelper::MaximumSkew, 0.5, 4.0,
                                     StrideFor(points, 30000), false);
    const SweepResult middle =
        Sweep(points, coarse.angle - 0.6, coarse.angle + 0.6, 0.1, 2.0, StrideFor(points, 200000), false);
    const SweepResult fine = Sweep(points, middle.angle - 0.12, middle.angle + 0.12, 0.02, 1.0, 1, true);
    return std::clamp(fine.angle, -ScanHelper::MaximumSkew, ScanHelper::MaximumSkew);
}

// The pixels under rect, one to one, in a new 32-bit ARGB picture.
QImage CopyToArgb32(const QImage& picture, const QRect& rect) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    if (picture.format() == QImage::Format_RGB888) {
        // One pass instead of Qt's copy-then-convert; ARGB32 words are B, G, R, A in memory here.
        QImage out(rect.size(), QImage::Format_ARGB32);
        if (out.isNull())
            return out;
        cv::Mat dst = Wrap(out, CV_8UC4);
        cv::cvtColor(WrapConst(picture, CV_8UC3)(cv::Rect(rect.x(), rect.y(), rect.width(), rect.height())),
                     dst, cv::COLOR_RGB2BGRA);
        out.setDotsPerMeterX(picture.dotsPerMeterX());
        out.setDotsPerMeterY(picture.dotsPerMeterY());
        return out;
    }
#endif
    return picture.copy(rect).convertToFormat(QImage::Format_ARGB32);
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

    // Regions lie inside the box of all content pixels; labelling only that
    // box spares the empty margins of a page.
    const cv::Rect inked = cv::boundingRect(content);
    if (inked.empty())
        return std::nullopt;
    cv::Mat labels, stats, centroids;
    // Spaghetti labelling is the fastest OpenCV has for 8-connectivity on text pages.
    const int count = cv::connectedComponentsWithStats(content(inked), labels, stats, centroids, 8, CV_32S,
                                                       cv::CCL_BOLELLI);
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int i = 1; i < count; ++i) { // label 0 is the background
        const int* s = stats.ptr<int>(i);
        const int w = s[cv::CC_STAT_WIDTH];
        const int h = s[cv::CC_STAT_HEIGHT];
        if (w < MinimumBlobSize || h < MinimumBlobSize || w < minArea || h < minArea)
            continue;
        const int l = inked.x + s[cv::CC_STAT_LEFT];
        const int t = inked.y + s[cv::CC_STAT_TOP];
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
        QImage copy = CopyToArgb32(picture, *rect);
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
