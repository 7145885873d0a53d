#include "imaging/PngEncoder.h"

#include "imaging/PngRowFilters.h"

#include "deflate/Pieces.h"
#include "deflate/RunLiteralCoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Vorn::Core::RDPClient::Helpers {

namespace {

enum PngColorType : uint8_t { Gray = 0, Rgb = 2, Rgba = 6 };

// Deflate's window: what a band is primed with from the band before it.
constexpr size_t kWindowBytes = 32768;
// zlib's level for bands of unfiltered rows (drawn pictures), whose matches
// lie a row or a glyph away: levels 1 to 3 share the fast matcher, and 2
// stays smaller than libdeflate's level 3 with the Up filter on text.
// Filtered rows leave noise around zero and runs of zeros, where a match
// search finds next to nothing else: they go through the row coder
// (deflate/RunLiteralCoder), several times faster than any matcher.
constexpr int kBandLevel = 2;

void PutBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

void PutChunk(QByteArray& file, const char type[4], const uint8_t* data, size_t size) {
    if (size > 0x7fffffffu)
        throw std::runtime_error("PNG chunk too large");
    uint8_t head[8];
    PutBigEndian32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    file.append(reinterpret_cast<const char*>(head), 8);
    if (size > 0)
        file.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    uint32_t crc = libdeflate_crc32(0, type, 4);
    if (size > 0)
        crc = libdeflate_crc32(crc, data, size);
    uint8_t tail[4];
    PutBigEndian32(tail, crc);
    file.append(reinterpret_cast<const char*>(tail), 4);
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

Compressor NewCompressor(int level) {
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        throw std::runtime_error("Not enough memory to encode the image");
    return compressor;
}

// The picture's rows as the bytes PNG stores, before filtering.
class RowSource {
public:
    // Direct: the scan line is the PNG row. The others are converted a row at
    // a time into scratch, so no converted copy of the whole picture is made.
    enum class Kind { Direct, Gray16, Rgb16, Rgb32, Argb32 };

    RowSource(const QImage& image, Kind kind, int bytesPerPixel, PngIsa isa)
        : image_(image), kind_(kind), bytesPerPixel_(bytesPerPixel),
          rowBytes_(static_cast<size_t>(image.width()) * static_cast<size_t>(bytesPerPixel)), isa_(isa) {}

    // What the filters and the coder of these rows may use (PngOptions::isa).
    PngIsa Isa() const { return isa_; }

    size_t RowBytes() const { return rowBytes_; }
    bool Converts() const { return kind_ != Kind::Direct; }
    int BytesPerPixel() const { return bytesPerPixel_; }
    int Height() const { return image_.height(); }

    // Asks the memory for row y ahead of its use: the rows are read once, in
    // order, and cost memory stalls unless they arrive while the rows before
    // them are coded. (The processor's own prefetch stops at page edges.)
    void Prefetch(int y) const {
        if (y >= image_.height())
            return;
        const auto line = reinterpret_cast<uintptr_t>(image_.constScanLine(y));
        const uintptr_t end = line + (static_cast<size_t>(image_.width()) * static_cast<size_t>(image_.depth()) + 7) / 8;
        for (uintptr_t at = line & ~uintptr_t{63}; at < end; at += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(at), 0, 3);
    }

    // Row y; scratch (RowBytes() long) holds it when it has to be converted.
    const uint8_t* Row(int y, uint8_t* scratch) const {
        const uint8_t* line = image_.constScanLine(y);
        if (kind_ == Kind::Direct)
            return line;
        uint8_t* dst = scratch;
        const int width = image_.width();
        if (kind_ == Kind::Rgb32 || kind_ == Kind::Argb32) {
            // 0xAARRGGBB words, whatever the byte order.
            const auto* words = reinterpret_cast<const uint32_t*>(line);
            if (kind_ == Kind::Rgb32) {
                for (int x = 0; x < width; ++x, dst += 3) {
                    const uint32_t w = words[x];
                    dst[0] = static_cast<uint8_t>(w >> 16);
                    dst[1] = static_cast<uint8_t>(w >> 8);
                    dst[2] = static_cast<uint8_t>(w);
                }
            } else {
                for (int x = 0; x < width; ++x, dst += 4) {
                    const uint32_t w = words[x];
                    dst[0] = static_cast<uint8_t>(w >> 16);
                    dst[1] = static_cast<uint8_t>(w >> 8);
                    dst[2] = static_cast<uint8_t>(w);
                    dst[3] = static_cast<uint8_t>(w >> 24);
                }
            }
            return scratch;
        }
        const auto* src = reinterpret_cast<const uint16_t*>(line);
        if (kind_ == Kind::Gray16) {
            // PNG stores 16-bit samples most significant byte first.
            for (int x = 0; x < width; ++x) {
                dst[2 * x] = static_cast<uint8_t>(src[x] >> 8);
                dst[2 * x + 1] = static_cast<uint8_t>(src[x]);
            }
            return scratch;
        }
        // RGBA64 or RGBX64: four words a pixel; three channels drop the padding word.
        const int channels = bytesPerPixel_ / 2;
        for (int x = 0; x < width; ++x, src += 4) {
            for (int c = 0; c < channels; ++c) {
                *dst++ = static_cast<uint8_t>(src[c] >> 8);
                *dst++ = static_cast<uint8_t>(src[c]);
            }
        }
        return scratch;
    }

private:
    const QImage& image_;
    Kind kind_;
    int bytesPerPixel_;
    size_t rowBytes_;
    PngIsa isa_;
};

// The picture's rows from first on, each with the row above it (zeros above
// the first row); converted rows go into two scratch rows in turn.
class RowWalk {
public:
    RowWalk(const RowSource& source, int first)
        : source_(source), scratch_(source.Converts() || first == 0 ? 2 * source.RowBytes() : 0) {
        prevScratch_ = scratch_.data();
        curScratch_ = scratch_.data() + (scratch_.empty() ? 0 : source.RowBytes());
        // Scratch starts zeroed: the row above the first.
        prev_ = first > 0 ? source.Row(first - 1, prevScratch_) : prevScratch_;
    }

    const uint8_t* Above() const { return prev_; }
    // Row y, the row after the one given last; the row kAhead rows on is
    // asked for meanwhile.
    const uint8_t* Row(int y) {
        source_.Prefetch(y + kAhead);
        return cur_ = source_.Row(y, curScratch_);
    }
    // The row given last becomes the row above.
    void Next() {
        prev_ = cur_;
        std::swap(prevScratch_, curScratch_);
    }

private:
    // Two rows: enough to hide the memory's latency behind a row's coding,
    // little enough to stay in the first-level cache on common widths.
    static constexpr int kAhead = 2;
    const RowSource& source_;
    std::vector<uint8_t> scratch_;
    uint8_t* prevScratch_ = nullptr;
    uint8_t* curScratch_ = nullptr;
    const uint8_t* prev_ = nullptr;
    const uint8_t* cur_ = nullptr;
};

// Rows [first, last) filtered into out ((RowBytes() + 1) bytes a row).
void FilterRows(const RowSource& source, PngFilter filter, int first, int last, uint8_t* out) {
    const size_t n = source.RowBytes();
    RowWalk rows(source, first);
    for (int y = first; y < last; ++y, rows.Next()) {
        FilterPngRow(filter, rows.Row(y), rows.Above(), n, source.BytesPerPixel(), out, source.Isa());
        out += n + 1;
    }
}

// One filter for the whole picture, which costs nothing to decide per row.
// Sub, Up, Average and Paeth are ranked by what the row coder would make of
// a sample of rows: the order-0 entropy of the symbols it would code
// (literals, and the matches of zero runs). The usual minimum sum of
// absolute differences ranks Paeth first on camera frames, whose noise
// Average codes 3 % smaller.
double EntropyBytes(const Deflate::RunLiteralCounts& counts) {
    const auto& symbols = counts.Symbols();
    double total = 0.0;
    for (const uint32_t c : symbols)
        total += static_cast<double>(c);
    double bits = 0.0;
    for (const uint32_t c : symbols)
        if (c != 0)
            bits += static_cast<double>(c) * std::log2(total / static_cast<double>(c));
    return bits / 8.0;
}

// The filter is chosen on this many rows, in stretches of this many bytes.
constexpr int kChoiceRows = 32;
constexpr size_t kChoiceSegmentBytes = 128;
// Below this share of their size the sample's rows code small enough to be
// worth a look at what a matcher makes of them.
constexpr double kMatcherProbeShare = 0.25;

// Rows of the picture spread evenly over [first, last), count of them.
std::vector<int> SampleRows(int first, int last, int count) {
    const int rows = last - first;
    count = std::clamp(count, 1, std::max(1, rows));
    std::vector<int> sample;
    sample.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        sample.push_back(first + static_cast<int>(static_cast<long long>(rows) * (2 * k + 1) / (2 * count)));
    return sample;
}

// The rows filtered and counted, each whole or, given segments, as that many
// stretches of segmentBytes spread evenly over the row.
void CountRows(const RowSource& source, PngFilter filter, const std::vector<int>& rows,
               Deflate::RunLiteralCounts& counts, std::vector<uint8_t>& scratch, int segments = 0,
               size_t segmentBytes = 0) {
    scratch.resize(source.RowBytes() + 1);
    const size_t n = scratch.size();
    const bool whole = segments <= 0 || static_cast<size_t>(segments) * segmentBytes >= n;
    for (const int y : rows) {
        FilterRows(source, filter, y, y + 1, scratch.data());
        if (whole) {
            counts.Add(scratch.data(), n);
            continue;
        }
        for (int k = 0; k < segments; ++k) {
            const size_t at = (n - segmentBytes) * static_cast<size_t>(k) / static_cast<size_t>(segments - 1 > 0 ? segments - 1 : 1);
            counts.Add(scratch.data() + at, segmentBytes);
        }
    }
}

struct FilterChoice {
    PngFilter filter = PngFilter::Paeth;
    double codedShare = 0.5; // the sample's estimated code size over its size
};

FilterChoice ChooseFilter(const RowSource& source) {
    // Many rows, a part of each: what tells the filters apart is the kind
    // of rows (paper, text, picture), which a few rows would miss. About a
    // sixty-fourth of the picture for each filter, 8 to 32 KiB.
    const std::vector<int> rows = SampleRows(0, source.Height(), kChoiceRows);
    const size_t pictureBytes = static_cast<size_t>(source.Height()) * (source.RowBytes() + 1);
    const size_t perRow = std::clamp<size_t>(pictureBytes / 64, 8 << 10, 32 << 10) / rows.size();
    const int segments = static_cast<int>(std::max<size_t>(1, perRow / kChoiceSegmentBytes));
    static constexpr std::array<PngFilter, 4> kCandidates = {PngFilter::Sub, PngFilter::Up,
                                                             PngFilter::Average, PngFilter::Paeth};
    FilterChoice best;
    double bestSize = std::numeric_limits<double>::max();
    std::vector<uint8_t> scratch;
    for (const PngFilter filter : kCandidates) {
        Deflate::RunLiteralCounts counts;
        CountRows(source, filter, rows, counts, scratch, segments, kChoiceSegmentBytes);
        const double size = EntropyBytes(counts);
        if (size < bestSize) {
            bestSize = size;
            best.filter = filter;
        }
    }
    const double whole = static_cast<double>(rows.size()) *
                         static_cast<double>(std::min(source.RowBytes() + 1, static_cast<size_t>(segments) * kChoiceSegmentBytes));
    best.codedShare = std::clamp(bestSize / std::max(1.0, whole), 0.0, 1.0);

    // Drawn pictures (a page made by a program, a screenshot) repeat
    // themselves, which only string matching sees; the row coder's file can
    // then be many times larger than a matcher's, and the larger file costs
    // more on a slow link than the matcher's time. Where the rows already
    // code small, a few whole rows from the middle go through the matcher
    // unfiltered, and it is taken where it comes out at least four times
    // smaller.
    if (best.codedShare < kMatcherProbeShare) {
        // Eight rows spread over the picture, up to 2 KiB from the middle of
        // each (the matcher finds a drawn row's repeats within it), unfiltered
        // through the matcher and filtered through the row coder's count.
        const size_t n = source.RowBytes() + 1;
        const size_t take = std::min<size_t>(n, 2048);
        const size_t from = (n - take) / 2;
        std::vector<uint8_t> plain, row(n);
        Deflate::RunLiteralCounts counts;
        for (const int y : SampleRows(0, source.Height(), 8)) {
            FilterRows(source, PngFilter::None, y, y + 1, row.data());
            plain.insert(plain.end(), row.begin() + static_cast<std::ptrdiff_t>(from),
                         row.begin() + static_cast<std::ptrdiff_t>(from + take));
            FilterRows(source, best.filter, y, y + 1, row.data());
            counts.Add(row.data() + from, take);
        }
        const double rowCoderSize = EntropyBytes(counts);
        Compressor compressor = NewCompressor(1);
        std::vector<uint8_t> packed(libdeflate_deflate_compress_bound(compressor.get(), plain.size()));
        const size_t matcherSize =
            libdeflate_deflate_compress(compressor.get(), plain.data(), plain.size(), packed.data(), packed.size());
        if (matcherSize != 0 && 4.0 * static_cast<double>(matcherSize) < rowCoderSize)
            best.filter = PngFilter::None;
    }
    return best;
}

// A band of rows deflated on its own: raw deflate ending in a sync flush (or
// the final block for the last band), so the bands join into one stream. The
// rows are filtered and coded a few hundred kilobytes at a time, so no band
// ever holds its filtered rows whole.
struct Band {
    int first = 0;
    int last = 0;
    uint8_t* out = nullptr;     // where the code goes
    size_t room = 0;            // the most it may write there (0: its bound)
    size_t written = 0;
    uint32_t adler = 1;
    uint32_t crc = 0;
    size_t filteredBytes = 0;
    // Where a band that outgrew its room was coded again instead.
    Deflate::PageBuffer spill;
};

// Filtered bytes a band takes from the filter at a time: they stay in the
// processor's cache between the filter, the checksum and the coder.
constexpr size_t kPartBytes = 64 * 1024;
// Filtered bytes a block of codes covers, and the share of its rows counted
// beforehand for its codes: large enough that a block's table (about a
// hundred bytes) and its making cost nothing, small enough that the codes
// follow a page from margin to text to photo.
constexpr size_t kBlockBytes = 1024 * 1024;
constexpr int kSampleShare = 32;

int BlockRows(const RowSource& source) {
    return static_cast<int>(std::max<size_t>(1, kBlockBytes / (source.RowBytes() + 1)));
}

size_t BandBound(const RowSource& source, PngFilter filter, const Band& band) {
    const size_t stride = source.RowBytes() + 1;
    const size_t n = static_cast<size_t>(band.last - band.first) * stride;
    if (filter != PngFilter::None) {
        const size_t blockRows = static_cast<size_t>(BlockRows(source));
        const size_t rows = static_cast<size_t>(band.last - band.first);
        return Deflate::RunLiteralBound(n, (rows + blockRows - 1) / blockRows, std::min(rows, blockRows) * stride);
    }
    // zlib's own bound for its default memory level, and room for a sync flush.
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 64;
}

void DeflateBand(const RowSource& source, PngFilter filter, bool isLast, Band& band) {
    const size_t stride = source.RowBytes() + 1;
    const int rowsPerPart = static_cast<int>(std::max<size_t>(1, kPartBytes / stride));
    const Deflate::PieceEnd end = isLast ? Deflate::PieceEnd::Final : Deflate::PieceEnd::SyncFlush;
    band.filteredBytes = static_cast<size_t>(band.last - band.first) * stride;
    uint32_t adler = 1;

    if (filter != PngFilter::None) {
        // Blocks of rows, each with codes from a sample of its own rows
        // counted first, the rows filtered, summed and coded a part at a
        // time. Nothing looks back past the band, so it needs no priming.
        // The code goes into the band's room in the file. A band whose counts
        // foretell more code than the room (a card's rows on a page the
        // picture-wide estimate takes for blank) codes into space of its own
        // from the start; one that outgrows the room on the way is coded
        // again there. Either way the other bands' code stands.
        const int blockRows = BlockRows(source);
        std::vector<Deflate::RunLiteralCounts> blockCounts;
        double expected = 0.0;
        {
            std::vector<uint8_t> scratch;
            for (int first = band.first; first < band.last; first += blockRows) {
                const int last = std::min(band.last, first + blockRows);
                const std::vector<int> sample =
                    SampleRows(first, last, (last - first + kSampleShare - 1) / kSampleShare);
                CountRows(source, filter, sample, blockCounts.emplace_back(), scratch);
                expected += EntropyBytes(blockCounts.back()) * static_cast<double>(last - first) /
                            static_cast<double>(sample.size());
            }
        }
        auto codeBand = [&](uint8_t* out, size_t room) {
            std::vector<uint8_t> part(static_cast<size_t>(rowsPerPart) * stride);
            const size_t n = source.RowBytes();
            RowWalk rows(source, band.first);
            using CoderIsa = Deflate::RunLiteralCoder::Isa;
            Deflate::RunLiteralCoder coder(
                out, Deflate::RunLiteralCoder::BestIsa(source.Isa() == PngIsa::Portable ? CoderIsa::Portable
                                                       : source.Isa() == PngIsa::Avx2   ? CoderIsa::Avx2
                                                                                        : CoderIsa::Avx512));
            if (room != 0)
                coder.SetLimit(out + room);
            const bool zeroWhenRepeated = filter == PngFilter::Up || filter == PngFilter::Paeth;
            size_t block = 0;
            for (int first = band.first; first < band.last; first += blockRows, ++block) {
                const int last = std::min(band.last, first + blockRows);
                coder.BeginBlock(blockCounts[block], isLast && last == band.last);
                size_t staged = 0;
                auto codeStaged = [&] {
                    coder.Code(part.data(), staged);
                    staged = 0;
                };
                for (int y = first; y < last; ++y, rows.Next()) {
                    const uint8_t* cur = rows.Row(y);
                    if (zeroWhenRepeated && y > 0 && std::memcmp(cur, rows.Above(), n) == 0) {
                        // The row above again (paper, a blank line): after Up or
                        // Paeth it is all zeros, coded as a run without being
                        // filtered. (Sub and Average also look left, so theirs is not.)
                        if (staged != 0)
                            codeStaged();
                        const uint8_t type = static_cast<uint8_t>(filter);
                        coder.Code(&type, 1);
                        coder.CodeZeros(n);
                        continue;
                    }
                    FilterPngRow(filter, cur, rows.Above(), n, source.BytesPerPixel(), part.data() + staged,
                                 source.Isa());
                    staged += stride;
                    if (staged + stride > part.size())
                        codeStaged();
                }
                if (staged != 0)
                    codeStaged();
                if (!coder.EndBlock()) {
                    // Codes from the sample came out larger than the bytes: store them.
                    std::vector<uint8_t> rows(static_cast<size_t>(last - first) * stride);
                    FilterRows(source, filter, first, last, rows.data());
                    coder.StoreBlockInstead(rows.data(), rows.size());
                }
            }
            band.written = coder.Finish(end);
            adler = coder.Adler32();
        };
        auto codeElsewhere = [&] {
            band.spill = Deflate::PageBuffer(BandBound(source, filter, band));
            band.out = band.spill.data();
            band.room = 0;
            codeBand(band.out, 0);
        };
        // Codes come out a few per cent over the counts' entropy.
        if (band.room != 0 && 1.1 * expected + static_cast<double>(kPartBytes) > static_cast<double>(band.room)) {
            codeElsewhere();
        } else {
            try {
                codeBand(band.out, band.room);
            } catch (const Deflate::RunLiteralRoomExceeded&) {
                codeElsewhere();
            }
        }
    } else {
        if (band.filteredBytes > std::numeric_limits<uInt>::max() / 2)
            throw std::runtime_error("The image is too large to encode");
        z_stream stream{};
        if (deflateInit2(&stream, kBandLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Not enough memory to encode the image");
        std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
        // The rows just before the band prime the window.
        const int primeRows = std::min(band.first, static_cast<int>((kWindowBytes + stride - 1) / stride));
        std::vector<uint8_t> rows(static_cast<size_t>(std::max(rowsPerPart, primeRows)) * stride);
        if (primeRows > 0) {
            FilterRows(source, filter, band.first - primeRows, band.first, rows.data());
            const size_t primeBytes = static_cast<size_t>(primeRows) * stride;
            const size_t dictionary = std::min(primeBytes, kWindowBytes);
            deflateSetDictionary(&stream, rows.data() + primeBytes - dictionary,
                                 static_cast<uInt>(dictionary));
        }
        const size_t bound = BandBound(source, filter, band);
        stream.next_out = band.out;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(bound, std::numeric_limits<uInt>::max()));
        for (int y = band.first; y < band.last; y += rowsPerPart) {
            const int to = std::min(band.last, y + rowsPerPart);
            FilterRows(source, filter, y, to, rows.data());
            const size_t added = static_cast<size_t>(to - y) * stride;
            adler = libdeflate_adler32(adler, rows.data(), added);
            stream.next_in = rows.data();
            stream.avail_in = static_cast<uInt>(added);
            const bool lastPart = to == band.last;
            const int flush = lastPart ? (isLast ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
            const int rc = deflate(&stream, flush);
            const bool ok = lastPart && isLast ? rc == Z_STREAM_END
                                               : rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
            if (!ok)
                throw std::runtime_error("The image could not be compressed");
        }
        band.written = stream.total_out;
    }
    band.adler = adler;
    band.crc = libdeflate_crc32(0, band.out, band.written);
}

int ThreadCount(const PngOptions& options) {
    if (options.threads > 0)
        return options.threads;
    return Deflate::UsableCores();
}

// The IDAT chunk in one piece, on the calling thread: the whole picture
// filtered, then one libdeflate call straight into the file. Taken for
// unfiltered rows only (text, flat scans), whose code is a small part of
// the picture, so the filtered copy is the one large thing it adds.
void PutWholeIdat(QByteArray& file, const RowSource& source, PngFilter filter, int level) {
    std::vector<uint8_t> filtered(static_cast<size_t>(source.Height()) * (source.RowBytes() + 1));
    FilterRows(source, filter, 0, source.Height(), filtered.data());
    Compressor compressor = NewCompressor(level);
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
    const qsizetype start = file.size();
    if (bound > static_cast<size_t>(std::numeric_limits<qsizetype>::max() - start - 24))
        throw std::runtime_error("PNG chunk too large");
    // Chunk head, the code, the chunk's CRC, then IEND; only what is written is touched.
    file.resize(start + 8 + static_cast<qsizetype>(bound) + 4 + 12);
    auto* head = reinterpret_cast<uint8_t*>(file.data() + start);
    const size_t size =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), head + 8, bound);
    if (size == 0)
        throw std::runtime_error("The image could not be compressed");
    if (size > 0x7fffffffu)
        throw std::runtime_error("PNG chunk too large");
    PutBigEndian32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, "IDAT", 4);
    PutBigEndian32(head + 8 + size, libdeflate_crc32(0, head + 4, size + 4));
    file.truncate(start + 8 + static_cast<qsizetype>(size) + 4);
}

// The IDAT chunk from bands deflated in parallel: zlib header, the bands
// end to end, the Adler-32 of all the filtered bytes; the chunk's CRC is
// combined from the bands' own. The file gets room for the bands (touched
// only where written); the first band codes straight into place, the others
// further up in the file (or, grown past their room, outside it), moved
// behind it afterwards, and the pages left above the end given back.
void PutBandedIdat(QByteArray& file, const RowSource& source, PngFilter filter, int bandCount,
                   double codedShare) {
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    const int height = source.Height();
    for (int i = 0; i < bandCount; ++i) {
        bands[static_cast<size_t>(i)].first =
            static_cast<int>(static_cast<long long>(height) * i / bandCount);
        bands[static_cast<size_t>(i)].last =
            static_cast<int>(static_cast<long long>(height) * (i + 1) / bandCount);
    }
    static const uint8_t zlibHeader[2] = {0x78, 0x01}; // deflate, 32 KiB window, check bits
    const qsizetype start = file.size();
    const size_t stride = source.RowBytes() + 1;
    // Each band codes into the file at a room of its own and is moved down
    // behind the bands before it afterwards. Filtered bands get rooms from
    // the sample's estimate (a quarter more, and room for a part's worst
    // case), so the code lies close together and moving it touches little
    // new memory; a band that does not fit codes into space of its own
    // (DeflateBand). Unfiltered bands get rooms of their bound.
    const bool compact = filter != PngFilter::None;
    size_t bound = 8 + sizeof zlibHeader + 4 + 4 + 12; // chunk head, zlib header and trailer, CRC, IEND
    std::vector<size_t> roomSizes(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
        Band& band = bands[i];
        const size_t full = BandBound(source, filter, band);
        const double expected = codedShare * static_cast<double>(band.last - band.first) * static_cast<double>(stride);
        band.room = compact ? std::min(full, static_cast<size_t>(1.25 * expected) + 4 * kPartBytes + (64 << 10)) : 0;
        roomSizes[i] = band.room != 0 ? band.room : full;
        bound += roomSizes[i];
    }
    if (bound > static_cast<size_t>(std::numeric_limits<qsizetype>::max() - start))
        throw std::runtime_error("PNG chunk too large");
    file.resize(start + static_cast<qsizetype>(bound));
    auto* head = reinterpret_cast<uint8_t*>(file.data() + start);
    uint8_t* at = head + 8;
    std::memcpy(at, zlibHeader, sizeof zlibHeader);
    at += sizeof zlibHeader;
    uint8_t* room = at;
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].out = room;
        room += roomSizes[i];
    }
    // Large pages where the bands' code will fill them: a single band's
    // always (written from the start of the file's room), close-packed
    // bands' too, others' when each is expected to write 768 KiB or more
    // (each band's last large page is only partly written, up to 2 MiB
    // lost a band, while a few thousand small-page faults from many
    // threads at once cost more time than the coding).
    const size_t expectedBandCode = static_cast<size_t>(
        codedShare * static_cast<double>(bands.back().last - bands.back().first) * static_cast<double>(stride));
    if (bands.size() == 1 || compact || expectedBandCode >= (size_t{768} << 10))
        Deflate::PreferLargePages(head, bound);
    Deflate::CodePiecesInParallel(bands.size(),
                                  [&](size_t i) { DeflateBand(source, filter, i + 1 == bands.size(), bands[i]); });

    // Each band's place in the joined stream, behind the bands before it.
    std::vector<size_t> places(bands.size());
    size_t end = static_cast<size_t>(at - head);
    for (size_t i = 0; i < bands.size(); ++i) {
        places[i] = end;
        end += bands[i].written;
    }
    const size_t fileEnd = end + 4 + 4 + 12; // Adler-32, CRC, IEND
    if (fileEnd > bound) {
        if (fileEnd > static_cast<size_t>(std::numeric_limits<qsizetype>::max() - start))
            throw std::runtime_error("PNG chunk too large");
        // Bands that outgrew their rooms make the stream longer than the
        // rooms: the file grows, and the code in it moves with it.
        std::vector<size_t> rooms(bands.size());
        for (size_t i = 0; i < bands.size(); ++i)
            rooms[i] = bands[i].spill ? 0 : static_cast<size_t>(bands[i].out - head);
        file.resize(start + static_cast<qsizetype>(fileEnd));
        head = reinterpret_cast<uint8_t*>(file.data() + start);
        for (size_t i = 0; i < bands.size(); ++i)
            if (!bands[i].spill)
                bands[i].out = head + rooms[i];
    }
    // The code moves into place without overwriting code still to move:
    // bands that go up (behind a band that outgrew its room) from the last
    // down, then those that go down (all of them, when every band kept to
    // its room) and those coded outside the file from the first up.
    size_t moved = 0;
    auto move = [&](Band& band, size_t place) {
        std::memmove(head + place, band.out, band.written);
        band.out = head + place;
        band.spill.reset();
        moved += band.written;
    };
    for (size_t i = bands.size(); i-- > 0;)
        if (!bands[i].spill && head + places[i] > bands[i].out)
            move(bands[i], places[i]);
    for (size_t i = 0; i < bands.size(); ++i)
        if (head + places[i] != bands[i].out)
            move(bands[i], places[i]);
    at = head + end;

    uLong crc = libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), zlibHeader, 2);
    uLong adler = 1;
    for (const Band& band : bands) {
        crc = crc32_combine(crc, band.crc, static_cast<z_off_t>(band.written));
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes));
    }
    const size_t total = static_cast<size_t>(at - (head + 8)) + 4;
    if (total > 0x7fffffffu)
        throw std::runtime_error("PNG chunk too large");
    PutBigEndian32(head, static_cast<uint32_t>(total));
    std::memcpy(head + 4, "IDAT", 4);
    PutBigEndian32(at, static_cast<uint32_t>(adler));
    crc = libdeflate_crc32(static_cast<uint32_t>(crc), at, 4);
    at += 4;
    PutBigEndian32(at, static_cast<uint32_t>(crc));
    at += 4;
    // The pages the bands were coded into above the end go back at once,
    // before the reply is built on top. Giving pages back interrupts every
    // core the bands ran on: on a machine of many cores (which has memory to
    // match) that costs more than a few megabytes are worth, on one of a few
    // it is cheap, and there memory is short.
    if (moved >= (size_t{8} << 20) || (moved >= (size_t{1} << 20) && bands.size() <= 4))
        Deflate::ReleasePages(at + 12,
                              static_cast<size_t>(reinterpret_cast<uint8_t*>(file.data()) + file.size() - (at + 12)));
    file.truncate(static_cast<qsizetype>(reinterpret_cast<char*>(at) - file.constData()));
}

} // namespace

QByteArray EncodePng(const QImage& source, const PngOptions& options) {
    if (source.isNull())
        throw std::invalid_argument("There is no image to encode");

    QImage image;
    uint8_t colorType = Rgb;
    uint8_t bitDepth = 8;
    int bytesPerPixel = 3;
    RowSource::Kind kind = RowSource::Kind::Direct;
    if (source.format() == QImage::Format_Grayscale8) {
        image = source;
        colorType = Gray;
        bytesPerPixel = 1;
    } else if (source.format() == QImage::Format_Grayscale16) {
        image = source;
        colorType = Gray;
        bitDepth = 16;
        bytesPerPixel = 2;
        kind = RowSource::Kind::Gray16;
    } else if (source.pixelFormat().redSize() > 8) {
        // A deep scan (10 or 16 bits a sample): eight bits would throw the low
        // bits away, so write sixteen.
        const bool alpha = source.hasAlphaChannel();
        image = source.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
        colorType = alpha ? Rgba : Rgb;
        bitDepth = 16;
        bytesPerPixel = alpha ? 8 : 6;
        kind = RowSource::Kind::Rgb16;
    } else if (source.format() == QImage::Format_ARGB32) {
        image = source;
        colorType = Rgba;
        bytesPerPixel = 4;
        kind = RowSource::Kind::Argb32;
    } else if (source.format() == QImage::Format_RGB32) {
        image = source;
        kind = RowSource::Kind::Rgb32;
    } else if (source.format() == QImage::Format_RGBA8888 || source.format() == QImage::Format_RGB888) {
        image = source;
        colorType = source.format() == QImage::Format_RGB888 ? Rgb : Rgba;
        bytesPerPixel = colorType == Rgb ? 3 : 4;
    } else if (source.hasAlphaChannel()) {
        image = source.convertToFormat(QImage::Format_RGBA8888);
        colorType = Rgba;
        bytesPerPixel = 4;
    } else {
        image = source.convertToFormat(QImage::Format_RGB888);
    }
    if (image.isNull())
        throw std::runtime_error("Not enough memory to encode the image");

    QByteArray file;
    try {
        const RowSource rows(image, kind, bytesPerPixel, options.isa);
        FilterChoice choice;
        if (options.filter == PngFilter::Auto)
            choice = ChooseFilter(rows);
        else
            choice.filter = options.filter;
        const PngFilter filter = choice.filter;
        const size_t filteredBytes = static_cast<size_t>(image.height()) * (rows.RowBytes() + 1);
        const int bandCount = static_cast<int>(std::min<size_t>(
            {static_cast<size_t>(ThreadCount(options)), static_cast<size_t>(image.height()),
             std::max<size_t>(1, filteredBytes / std::max<size_t>(1, options.minBandBytes))}));

        static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
        file.append(signature, 8);
        uint8_t header[13];
        PutBigEndian32(header, static_cast<uint32_t>(image.width()));
        PutBigEndian32(header + 4, static_cast<uint32_t>(image.height()));
        header[8] = bitDepth;
        header[9] = colorType;
        header[10] = 0; // deflate
        header[11] = 0; // adaptive filtering, one filter byte per row
        header[12] = 0; // not interlaced
        PutChunk(file, "IHDR", header, sizeof header);
        if (source.dotsPerMeterX() > 0 && source.dotsPerMeterY() > 0) {
            // Keep a scanned page's resolution, as the stock writer does.
            uint8_t physical[9];
            PutBigEndian32(physical, static_cast<uint32_t>(source.dotsPerMeterX()));
            PutBigEndian32(physical + 4, static_cast<uint32_t>(source.dotsPerMeterY()));
            physical[8] = 1; // unit: metre
            PutChunk(file, "pHYs", physical, sizeof physical);
        }
        if (bandCount <= 1 && filter == PngFilter::None) {
            int level = options.compressionLevel;
            if (level < 1 || level > 12)
                level = PngOptions{}.compressionLevel;
            PutWholeIdat(file, rows, filter, level);
        } else {
            PutBandedIdat(file, rows, filter, std::max(1, bandCount), choice.codedShare);
        }
        PutChunk(file, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Not enough memory to encode the image");
    }
    return file;
}

} // namespace Vorn::Core::RDPClient::Helpers
