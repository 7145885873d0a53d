#include "imaging/ScanHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

    // Canny marks edges 255 on 0. A base-line point is an edge pixel with no
    // edge right below it; most of a page has none, so rows are scanned eight
    // pixels at a time and only words holding a point are looked into.
    BaseLinePoints points;
    points.width = edges.cols;
    points.height = edges.rows;
    points.x.reserve(1u << 18);
    points.y.reserve(1u << 18);
    for (int y = 0; y + 1 < edges.rows; ++y) {
        const uchar* row = edges.ptr<uchar>(y);
        const uchar* below = edges.ptr<uchar>(y + 1);
        int x = 0;
        for (; x + 8 <= edges.cols; x += 8) {
            uint64_t here, under;
            std::memcpy(&here, row + x, 8);
            std::memcpy(&under, below + x, 8);
            if ((here & ~under) == 0)
                continue;
            for (int k = 0; k < 8; ++k) {
                if (row[x + k] != 0 && below[x + k] == 0) {
                    points.x.push_back(static_cast<float>(x + k));
                    points.y.push_back(static_cast<float>(y));
                }
            }
        }
        for (; x < edges.cols; ++x) {
            if (row[x] != 0 && below[x] == 0) {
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
    // Neighbouring points of a text line fall into the same bin; four sets of
    // bins side by side, one per point in turn, keep each addition from
    // waiting on the one before it.
    constexpr size_t kLanes = 4;
    bins.assign(count * kLanes, 0.0f);
    const float* xs = p.x.data();
    const float* ys = p.y.data();
    const size_t n = p.x.size();
    size_t lane = 0;
    for (size_t i = 0; i < n; i += stride) {
        // Rounding can take a point on the lowest corner a hair below zero.
        // (Through int: a float to 64-bit unsigned conversion is a branchy
        // sequence on x86, a float to int one instruction.)
        const float rho = std::max(0.0f, (xs[i] * s + ys[i] * c - lo) * inv);
        const int whole = static_cast<int>(rho);
        const float upper = rho - static_cast<float>(whole);
        float* at = bins.data() + static_cast<size_t>(whole) * kLanes + lane;
        at[0] += 1.0f - upper;
        at[kLanes] += upper;
        lane = (lane + 1) & (kLanes - 1);
    }
    double sum = 0.0;
    for (size_t b = 0; b < count; ++b) {
        const float* v = bins.data() + b * kLanes;
        const double total = static_cast<double>(v[0]) + v[1] + v[2] + v[3];
        sum += total * total;
    }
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
        Sweep(points, coarse.angle - 0.6, coarse.angle + 0.6, 0.1, 2.0, StrideFor(points, 60000), false);
    const SweepResult fine = Sweep(points, middle.angle - 0.12, middle.angle + 0.12, 0.02, 1.0, 1, true);
    return std::clamp(fine.angle, -ScanHelper::MaximumSkew, ScanHelper::MaximumSkew);
}

// --- greyscale and threshold ------------------------------------------------
//
// The weights in 16-bit fixed point, adding up to exactly 1 << 16 so a neutral
// grey keeps its level; rounding to the nearest level differs from exact
// arithmetic only within 0.006 of a half level.
constexpr uint32_t kRedWeight = 13926, kGreenWeight = 46885, kBlueWeight = 4725;
static_assert(kRedWeight + kGreenWeight + kBlueWeight == 1u << 16);

inline uint8_t GreyOf(const uint8_t* rgb) {
    return static_cast<uint8_t>(
        (kRedWeight * rgb[0] + kGreenWeight * rgb[1] + kBlueWeight * rgb[2] + 32768u) >> 16);
}

// Rows of a picture in stripes on every core (or the one OpenCV is given).
template <typename RowFunction> void ForEachRowStripe(int rows, RowFunction&& function) {
    // Stripes of a few hundred kilobytes keep each core on its own part of the cache.
    const int stripes = std::max(1, std::min(rows / 16, 64));
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            const int first = static_cast<int>(static_cast<long long>(rows) * range.start / stripes);
            const int last = static_cast<int>(static_cast<long long>(rows) * range.end / stripes);
            function(first, last);
        },
        stripes);
}

// --- trim regions ----------------------------------------------------------
//
// Content pixels (grey level below the tolerance) are gathered as runs along
// the rows in one pass over the picture, on every core; the runs are then
// joined into 8-connected regions with a union-find that keeps each region's
// box. The work after the pass grows with the number of runs, not pixels,
// so a page costs little more than reading it once.

struct Run {
    int begin; // first column
    int end;   // one past the last column
};

struct RowRuns {
    std::vector<Run> runs;
    std::vector<int> rowStart; // index of each row's first run, one entry per row and one more
};

// Appends the runs of one row of mask bytes (nonzero: content).
void CollectRuns(const uint8_t* mask, int width, std::vector<Run>& runs) {
    int x = 0;
    while (x < width) {
        // Skip background eight bytes at a time.
        while (x + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, mask + x, 8);
            if (word != 0)
                break;
            x += 8;
        }
        while (x < width && !mask[x])
            ++x;
        if (x >= width)
            break;
        const int begin = x;
        while (x < width && mask[x])
            ++x;
        runs.push_back(Run{begin, x});
    }
}

// The runs of content in every row of a 24-bit or 8-bit grey picture.
std::vector<RowRuns> FindContentRuns(const QImage& picture, int tolerance, int& stripeCount) {
    const int width = picture.width();
    const int height = picture.height();
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    const int stripes = std::max(1, std::min(height / 16, 64));
    stripeCount = stripes;
    std::vector<RowRuns> parts(static_cast<size_t>(stripes));
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            std::vector<uint8_t> mask(static_cast<size_t>(width));
            for (int stripe = range.start; stripe < range.end; ++stripe) {
                const int first = static_cast<int>(static_cast<long long>(height) * stripe / stripes);
                const int last = static_cast<int>(static_cast<long long>(height) * (stripe + 1) / stripes);
                RowRuns& part = parts[static_cast<size_t>(stripe)];
                for (int y = first; y < last; ++y) {
                    part.rowStart.push_back(static_cast<int>(part.runs.size()));
                    const uint8_t* src = picture.constScanLine(y);
                    if (grey) {
                        for (int x = 0; x < width; ++x)
                            mask[static_cast<size_t>(x)] = src[x] < tolerance ? 1 : 0;
                    } else {
                        for (int x = 0; x < width; ++x)
                            mask[static_cast<size_t>(x)] = GreyOf(src + 3 * x) < tolerance ? 1 : 0;
                    }
                    CollectRuns(mask.data(), width, part.runs);
                }
                part.rowStart.push_back(static_cast<int>(part.runs.size()));
            }
        },
        stripes);
    return parts;
}

struct Region {
    int left, top, right, bottom; // inclusive
};

int FindRoot(std::vector<int>& parent, int i) {
    while (parent[static_cast<size_t>(i)] != i) {
        parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        i = parent[static_cast<size_t>(i)];
    }
    return i;
}

// The box around every 8-connected region of content at least minSide wide
// and tall, or nothing.
std::optional<QRect> UniteQualifyingRegions(const QImage& picture, int tolerance, int minSide) {
    int stripes = 0;
    std::vector<RowRuns> parts = FindContentRuns(picture, tolerance, stripes);
    // All rows' runs end to end.
    std::vector<Run> runs;
    std::vector<int> rowStart;
    rowStart.reserve(static_cast<size_t>(picture.height()) + 1);
    {
        size_t total = 0;
        for (const RowRuns& part : parts)
            total += part.runs.size();
        if (total == 0)
            return std::nullopt;
        if (total > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw std::bad_alloc();
        runs.reserve(total);
    }
    for (RowRuns& part : parts) {
        const int offset = static_cast<int>(runs.size());
        for (size_t row = 0; row + 1 < part.rowStart.size(); ++row)
            rowStart.push_back(offset + part.rowStart[row]);
        runs.insert(runs.end(), part.runs.begin(), part.runs.end());
        part = RowRuns{};
    }
    rowStart.push_back(static_cast<int>(runs.size()));

    const size_t total = runs.size();
    std::vector<int> parent(total);
    std::vector<Region> boxes(total);
    for (int y = 0; y < picture.height(); ++y) {
        const int begin = rowStart[static_cast<size_t>(y)];
        const int end = rowStart[static_cast<size_t>(y) + 1];
        for (int i = begin; i < end; ++i) {
            parent[static_cast<size_t>(i)] = i;
            boxes[static_cast<size_t>(i)] =
                Region{runs[static_cast<size_t>(i)].begin, y, runs[static_cast<size_t>(i)].end - 1, y};
        }
        if (y == 0)
            continue;
        // Runs of this row and the one above touch (8-connected) when their
        // columns, each widened by one, overlap; both lists are in order.
        int j = rowStart[static_cast<size_t>(y) - 1];
        for (int i = begin; i < end && j < begin;) {
            const Run& a = runs[static_cast<size_t>(i)];
            const Run& b = runs[static_cast<size_t>(j)];
            if (b.end < a.begin) {
                ++j;
                continue;
            }
            if (a.end < b.begin) {
                ++i;
                continue;
            }
            const int ra = FindRoot(parent, i), rb = FindRoot(parent, j);
            if (ra != rb) {
                const int keep = std::min(ra, rb), gone = std::max(ra, rb);
                parent[static_cast<size_t>(gone)] = keep;
                Region& k = boxes[static_cast<size_t>(keep)];
                const Region& g = boxes[static_cast<size_t>(gone)];
                k = Region{std::min(k.left, g.left), std::min(k.top, g.top), std::max(k.right, g.right),
                           std::max(k.bottom, g.bottom)};
            }
            // Move past whichever run ends first; the other may touch the next one.
            if (a.end < b.end)
                ++i;
            else
                ++j;
        }
    }

    bool any = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    for (size_t i = 0; i < total; ++i) {
        if (parent[i] != static_cast<int>(i))
            continue;
        const Region& r = boxes[i];
        if (r.right - r.left + 1 < minSide || r.bottom - r.top + 1 < minSide)
            continue;
        if (!any) {
            left = r.left, top = r.top, right = r.right, bottom = r.bottom;
            any = true;
        } else {
            left = std::min(left, r.left), top = std::min(top, r.top);
            right = std::max(right, r.right), bottom = std::max(bottom, r.bottom);
        }
    }
    if (!any)
        return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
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
    // QImage::Format_RGB888 keeps bytes in R, G, B order.
    const int width = rgb.width();
    ForEachRowStripe(rgb.height(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uint8_t* src = rgb.constScanLine(y);
            uint8_t* dst = gray.scanLine(y);
            for (int x = 0; x < width; ++x)
                dst[x] = GreyOf(src + 3 * x);
        }
    });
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
    // Specks smaller than MinimumBlobSize or minArea either way are not content.
    const int minSide = std::max(MinimumBlobSize, minArea);
    if (picture.format() == QImage::Format_Grayscale8)
        return UniteQualifyingRegions(picture, tolerance, minSide);
    return UniteQualifyingRegions(As24(picture), tolerance, minSide);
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
