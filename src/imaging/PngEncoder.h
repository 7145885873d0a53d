#pragma once
// Lossless PNG encoding for image replies.
//
// Every captured page goes up the channel as PNG while the person at the desk
// waits for it, so the writer is built for time first, size second:
// - one row filter for the whole picture, chosen on a sample of rows: None for
//   text and flat scans (deflate matches the long white runs as they are),
//   Up, Sub, Average or Paeth for photos and camera frames, whichever the
//   sample compresses best with;
// - filtered rows are Huffman-coded only (no match search: after a predictor
//   a photo is noise around zero), unfiltered rows go through a fast matcher;
// - rows are converted, filtered and coded a few hundred kilobytes at a time
//   (no filtered or converted copy of the whole picture), and the code is
//   written into the file in place, so encoding adds about the file's size;
// - where the process may use more than one core (its affinity mask and CPU
//   quota) and the picture is large enough to pay for the threads, the rows
//   are split into bands and each band is deflated on its own thread (an unfiltered band primed with the last
//   32 KiB of the band before it), and the pieces joined (each ends on a
//   byte boundary with a sync flush) into one zlib stream with the Adler-32
//   of the whole.
// The file stays one standard PNG with one zlib stream; any decoder reads it.

#include <QByteArray>
#include <QImage>

#include <cstddef>

namespace Vorn::Core::RDPClient::Helpers {

enum class PngFilter { Auto = -1, None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

struct PngOptions {
    // libdeflate level (1 fastest to 12 smallest) for unfiltered rows deflated
    // in one piece: on one thread, or when the picture is too small to be
    // worth splitting. Bands of unfiltered rows use zlib's fast levels;
    // filtered rows always get Huffman codes only (see PngEncoder.cpp).
    int compressionLevel = 2;
    // Threads for the deflate; 0 takes the cores this process may use.
    int threads = 0;
    // Filtered bytes a band must have to be worth a thread: below about a
    // megabyte the start-up and the memory a thread takes cost more than the
    // time it saves.
    size_t minBandBytes = size_t{1} << 20;
    PngFilter filter = PngFilter::Auto;
};

// The image at its own size as one complete PNG file: 8-bit grey for
// Grayscale8, 16-bit grey for Grayscale16, 16-bit RGB or RGBA for formats
// with more than eight bits a colour sample, 8-bit RGBA for other images with
// an alpha channel, 8-bit RGB otherwise. Throws std::invalid_argument for a null image and
// std::runtime_error when memory for the encoding cannot be had.
QByteArray EncodePng(const QImage& image, const PngOptions& options = {});

} // namespace Vorn::Core::RDPClient::Helpers
