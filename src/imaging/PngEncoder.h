#pragma once
// Lossless PNG encoding for image replies.
//
// Every captured page goes up the channel as PNG while the person at the desk
// waits for it, so the writer is built for time first, size second:
// - one row filter for the whole picture, chosen on a sample of rows: Sub,
//   Up, Average or Paeth, whichever the sample's symbols code smallest with
//   (Paeth for text, Average for photos and camera frames);
// - the filtered rows go through a one-pass coder (deflate/RunLiteralCoder):
//   literals, and runs of zeros (paper) as matches one byte back, with codes
//   from a sample of each block's rows; a row equal to the one above is a
//   run without being filtered. With AVX-512 or AVX2 it codes 64 bytes at a time;
// - drawn pictures that repeat themselves (a page made by a program, a
//   screenshot), where a matcher's file comes out at least four times
//   smaller on a sample, go unfiltered through a matcher instead;
// - rows are converted, filtered and coded a part at a time (no filtered or
//   converted copy of the whole picture), and the code is written into the
//   file in place, so encoding adds about the file's size;
// - where the process may use more than one core (its affinity mask and CPU
//   quota) and the picture is large enough to pay for the threads, the rows
//   are split into bands and each band is coded on its own thread (an
//   unfiltered band primed with the last 32 KiB of the band before it), and
//   the pieces joined (each ends on a byte boundary with a sync flush) into
//   one zlib stream with the Adler-32 of the whole.
// The file stays one standard PNG with one zlib stream; any decoder reads it.

#include <QByteArray>
#include <QImage>

#include <cstddef>

namespace Vorn::Core::RDPClient::Helpers {

enum class PngFilter { Auto = -1, None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Vector instructions the writer may use, each set with the ones before it.
enum class PngIsa { Portable, Avx2, Avx512 };

struct PngOptions {
    // libdeflate level (1 fastest to 12 smallest) for unfiltered rows (filter
    // None, or a drawn picture) deflated in one piece: on one thread, or when
    // the picture is too small to be worth splitting. Bands of unfiltered
    // rows use zlib's fast levels; filtered rows always go through the row
    // coder (see PngEncoder.cpp).
    int compressionLevel = 2;
    // Threads for the deflate; 0 takes the cores this process may use.
    int threads = 0;
    // Filtered bytes a band must have to be worth a thread: below about a
    // megabyte the start-up and the memory a thread takes cost more than the
    // time it saves.
    size_t minBandBytes = size_t{1} << 20;
    PngFilter filter = PngFilter::Auto;
    // The most the row filters and the row coder may use of what the
    // processor has (all of it by default): lower shows what an older
    // processor gets. The file is the same either way.
    PngIsa isa = PngIsa::Avx512;
};

// The image at its own size as one complete PNG file: 8-bit grey for
// Grayscale8, 16-bit grey for Grayscale16, 16-bit RGB or RGBA for formats
// with more than eight bits a colour sample, 8-bit RGBA for other images with
// an alpha channel, 8-bit RGB otherwise. Throws std::invalid_argument for a null image and
// std::runtime_error when memory for the encoding cannot be had.
QByteArray EncodePng(const QImage& image, const PngOptions& options = {});

} // namespace Vorn::Core::RDPClient::Helpers
