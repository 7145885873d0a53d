#include "imaging/ScanHelper.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Stripes of a few hundred kilobytes keep each core on its own part of the cache.
int StripeCount(int rows) {
    return std::max(1, std::min(rows / 16, 64));
}

// Rows [0, rows) in StripeCount(rows) stripes on every core (or the one OpenCV
// is given): function(stripe, first, last) once for each stripe, in any order.
template <typename StripeFunction> void ForEachRowStripe(int rows, StripeFunction&& function) {
    const int stripes = StripeCount(rows);
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            for (int stripe = range.start; stripe < range.end; ++stripe)
                function(stripe, static_cast<int>(static_cast<long long>(rows) * stripe / stripes),
                         static_cast<int>(static_cast<long long>(rows) * (stripe + 1) / stripes));
        },
        stripes);
}

// --- skew detection -------------------------------------------------------
//
// The detector votes with the pixels on horizontal edges: the tops and
// bottoms of strokes, base lines and x-height lines of text. For a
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

// The vertical 3x3 Sobel response of row y (1 <= y < rows - 1), as a
// magnitude; the first and last columns stay 0.
void VerticalEdgeResponse(const cv::Mat& gray, int y, int16_t* out) {
    const uchar* up = gray.ptr<uchar>(y - 1);
    const uchar* down = gray.ptr<uchar>(y + 1);
    const int w = gray.cols;
    for (int x = 1; x + 1 < w; ++x) {
        const int v = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
        out[x] = static_cast<int16_t>(v < 0 ? -v : v);
    }
    out[0] = 0;
    out[w - 1] = 0;
}

// The points of rows [first, last), each at least 2 and at most rows - 3.
void GatherBaseLinePoints(const cv::Mat& gray, int first, int last, std::vector<float>& xs,
                          std::vector<float>& ys) {
    // 90 still finds the strokes of a pale photocopy (grey 165 on 215, blurred)
    // with room to spare (it is lost above about 140), while sensor noise and
    // JPEG blocking rarely make a column maximum that strong.
    constexpr int kEdge = 90;
    const int w = gray.cols;
    std::vector<int16_t> ring(static_cast<size_t>(3) * static_cast<size_t>(w));
    std::vector<uint8_t> mask(static_cast<size_t>(w));
    int16_t* rows[3] = {ring.data(), ring.data() + w, ring.data() + 2 * w};
    VerticalEdgeResponse(gray, first - 1, rows[1]);
    VerticalEdgeResponse(gray, first, rows[2]);
    for (int y = first; y < last; ++y) {
        std::rotate(rows, rows + 1, rows + 3);
        VerticalEdgeResponse(gray, y + 1, rows[2]);
        const int16_t* above = rows[0];
        const int16_t* here = rows[1];
        const int16_t* below = rows[2];
        for (int x = 0; x < w; ++x)
            mask[static_cast<size_t>(x)] =
                static_cast<uint8_t>((here[x] >= kEdge) & (here[x] > above[x]) & (here[x] >= below[x]));
        // Most of a page holds no point: look at eight columns at a time.
        for (int x = 0; x < w; x += 8) {
            const int n = std::min(8, w - x);
            if (n == 8) {
                uint64_t word;
                std::memcpy(&word, mask.data() + x, 8);
                if (word == 0)
                    continue;
            }
            for (int k = 0; k < n; ++k) {
                if (mask[static_cast<size_t>(x + k)] != 0) {
                    xs.push_back(static_cast<float>(x + k));
                    ys.push_back(static_cast<float>(y));
                }
            }
        }
    }
}

BaseLinePoints FindBaseLinePoints(const cv::Mat& gray) {
    // Full resolution on purpose: on a halved 300-dpi page the score's peak
    // is twice as wide and ragged paragraphs pull it by a few hundredths of a
    // degree.
    //
    // A point is a pixel on a horizontal edge: the top or bottom of a stroke,
    // where the vertical gradient is strong and at its peak along the column.
    // Text lines are made of those; the sides of strokes, which would only
    // blur the lines' votes, have next to no vertical gradient. One pass of
    // integer arithmetic per row, no edge tracing, no blur beforehand.
    BaseLinePoints points;
    points.width = gray.cols;
    points.height = gray.rows;
    if (gray.rows < 5 || gray.cols < 3)
        return points;
    // Rows 2 to gray.rows - 3 have the rows around them that their responses
    // and maxima need.
    const int first = 2;
    const int count = gray.rows - 4;
    // Stripes joined in order, so the votes add up the same whatever the
    // number of threads.
    const auto stripes = static_cast<size_t>(StripeCount(count));
    std::vector<std::vector<float>> xs(stripes), ys(stripes);
    ForEachRowStripe(count, [&](int stripe, int from, int to) {
        GatherBaseLinePoints(gray, first + from, first + to, xs[static_cast<size_t>(stripe)],
                             ys[static_cast<size_t>(stripe)]);
    });
    size_t total = 0;
    for (const auto& part : xs)
        total += part.size();
    points.x.reserve(total);
    points.y.reserve(total);
    for (size_t i = 0; i < stripes; ++i) {
        points.x.insert(points.x.end(), xs[i].begin(), xs[i].end());
        points.y.insert(points.y.end(), ys[i].begin(), ys[i].end());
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
    double medianScore = 0.0;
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
    SweepResult result{from + static_cast<double>(best) * step, scores[best], 0.0};
    std::vector<double> sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    result.medianScore = sorted[sorted.size() / 2];
    if (interpolate && best > 0 && best + 1 < scores.size()) {
        const double l = scores[best - 1], m = scores[best], r = scores[best + 1];
        const double denom = l - 2.0 * m + r;
        if (denom < 0.0)
            result.angle += std::clamp(0.5 * (l - r) / denom, -0.5, 0.5) * step;
    }
    return result;
}

constexpr double kLeastPeakOverMedian = 1.5;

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
                                     StrideFor(points, 12000), false);
    // Lines of text make one angle stand out (its score is twice the median
    // angle's or more on every page and card we measured); a blank page with
    // scanner noise or a photo without lines scores flat (within about 10 %),
    // and its best angle is chance.
    if (coarse.score < kLeastPeakOverMedian * coarse.medianScore)
        return 0.0;
    const SweepResult middle =
        Sweep(points, coarse.angle - 0.6, coarse.angle + 0.6, 0.1, 2.0, StrideFor(points, 30000), false);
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

// --- the ground ---------------------------------------------------------------
//
// What the picture lies on, read from its outermost pixels. A scanned page
// and a card on a light desk have a bright ground, and content is what is
// darker than the tolerance, as it always was. A card on a dark desk has a
// dark ground, where that rule would take the desk itself for content and
// trim nothing: when the border is one even level below the tolerance, the
// ground is that level and content is what differs from it, lighter or
// darker. A border that is not even (a photo filling the frame) is no ground
// and keeps the bright rule.

struct Ground {
    bool even = false; // the border is one level, not a picture running off the edge
    int level = 255;   // its median grey level
    int spread = 0;    // 10th to 90th percentile
    QColor colour = Qt::white;
};

// A border of at most this spread is one even ground.
constexpr int kEvenGroundSpread = 40;

Ground ReadGround(const QImage& picture) {
    // picture is 24-bit RGB or 8-bit grey; two pixels deep all round.
    const int w = picture.width(), h = picture.height();
    const int depth = std::min({2, w, h});
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    std::array<uint32_t, 256> histogram{};
    uint64_t sums[3] = {0, 0, 0};
    uint64_t count = 0;
    auto take = [&](int x, int y) {
        const uint8_t* line = picture.constScanLine(y);
        uint8_t level;
        if (grey) {
            level = line[x];
            sums[0] += level, sums[1] += level, sums[2] += level;
        } else {
            const uint8_t* p = line + 3 * x;
            level = GreyOf(p);
            sums[0] += p[0], sums[1] += p[1], sums[2] += p[2];
        }
        ++histogram[level];
        ++count;
    };
    for (int y = 0; y < h; ++y) {
        const bool edgeRow = y < depth || y >= h - depth;
        if (edgeRow) {
            for (int x = 0; x < w; ++x)
                take(x, y);
        } else {
            for (int x = 0; x < depth; ++x)
                take(x, y);
            for (int x = std::max(depth, w - depth); x < w; ++x)
                take(x, y);
        }
    }
    auto percentile = [&](uint64_t rank) {
        uint64_t seen = 0;
        for (int level = 0; level < 256; ++level) {
            seen += histogram[static_cast<size_t>(level)];
            if (seen > rank)
                return level;
        }
        return 255;
    };
    Ground ground;
    ground.level = percentile(count / 2);
    ground.spread = percentile(count * 9 / 10) - percentile(count / 10);
    ground.even = ground.spread <= kEvenGroundSpread;
    ground.colour = QColor(static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count),
                           static_cast<int>(sums[2] / count));
    return ground;
}

// Grey levels that count as content: below low or above high.
struct ContentLevels {
    int low;
    int high;
};

ContentLevels ContentLevelsFor(const QImage& picture, int tolerance) {
    const Ground ground = ReadGround(picture);
    if (ground.level >= tolerance || !ground.even)
        return {tolerance, 255}; // a bright ground (or none): darker than the tolerance
    // As far from the ground as the tolerance is from white, and well clear
    // of the ground's own grain.
    const int margin = std::max({255 - tolerance, 2 * ground.spread, 24});
    return {ground.level - margin, ground.level + margin};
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

// Appends the runs of one row of mask bytes (0 background, 1 content). Eight
// bytes are looked at a time; where they change, the first byte that differs
// is found from the word's trailing zero bits (the bytes are in memory order
// in a little-endian word).
void CollectRuns(const uint8_t* mask, int width, std::vector<Run>& runs) {
    constexpr uint64_t kAllContent = 0x0101010101010101ull;
    const bool little = std::endian::native == std::endian::little;
    int x = 0;
    while (x < width) {
        while (x + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, mask + x, 8);
            if (word != 0) {
                if (little)
                    x += std::countr_zero(word) / 8;
                break;
            }
            x += 8;
        }
        while (x < width && !mask[x])
            ++x;
        if (x >= width)
            break;
        const int begin = x;
        while (x + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, mask + x, 8);
            if (word != kAllContent) {
                if (little)
                    x += std::countr_zero(word ^ kAllContent) / 8;
                break;
            }
            x += 8;
        }
        while (x < width && mask[x])
            ++x;
        runs.push_back(Run{begin, x});
    }
}

// The runs of content in every row of a 24-bit or 8-bit grey picture.
std::vector<RowRuns> FindContentRuns(const QImage& picture, ContentLevels levels) {
    const int width = picture.width();
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    std::vector<RowRuns> parts(static_cast<size_t>(StripeCount(picture.height())));
    ForEachRowStripe(picture.height(), [&](int stripe, int first, int last) {
        std::vector<uint8_t> mask(static_cast<size_t>(width));
        RowRuns& part = parts[static_cast<size_t>(stripe)];
        for (int y = first; y < last; ++y) {
            part.rowStart.push_back(static_cast<int>(part.runs.size()));
            const uint8_t* src = picture.constScanLine(y);
            const int low = levels.low, high = levels.high;
            if (grey) {
                for (int x = 0; x < width; ++x)
                    mask[static_cast<size_t>(x)] = (src[x] < low) | (src[x] > high) ? 1 : 0;
            } else {
                for (int x = 0; x < width; ++x) {
                    const int level = GreyOf(src + 3 * x);
                    mask[static_cast<size_t>(x)] = (level < low) | (level > high) ? 1 : 0;
                }
            }
            CollectRuns(mask.data(), width, part.runs);
        }
        part.rowStart.push_back(static_cast<int>(part.runs.size()));
    });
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
    std::vector<RowRuns> parts = FindContentRuns(picture, ContentLevelsFor(picture, tolerance));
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
    ForEachRowStripe(rgb.height(), [&](int, int first, int last) {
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
    return Rotate(picture, angleDegrees, QColor(Qt::white));
}

QImage ScanHelper::Rotate(const QImage& picture, double angleDegrees, const QColor& fill) {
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
                   cv::Scalar(fill.red(), fill.green(), fill.blue()));
    out.setDotsPerMeterX(picture.dotsPerMeterX());
    out.setDotsPerMeterY(picture.dotsPerMeterY());
    return out;
}

double ScanHelper::DeskewImage(QImage& picture) {
    RequirePicture(picture);
    const double angle = FindSkewAngle(picture);
    QImage rgb = picture;
    ImageTo24(rgb);
    // The corners the turn uncovers take the ground's colour where it is an
    // even dark one (a card on a desk), so a trim afterwards still finds the
    // card; on a page they stay white.
    const Ground ground = ReadGround(rgb);
    const bool darkGround = ground.even && ground.level < DefaultTolerance;
    picture = Rotate(rgb, -angle, darkGround ? ground.colour : QColor(Qt::white));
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
