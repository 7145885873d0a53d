#pragma once
// PNG row filters, vectorised.
//
// The PNG writer filters every byte of a picture once; at the writer's speed
// a scalar loop would cost as much as the deflate, so each filter has
// AVX-512BW and AVX2 versions beside a portable one. The best one this CPU
// runs is chosen on the first call; all give the same bytes.

#include "imaging/PngEncoder.h"

#include <cstddef>
#include <cstdint>

namespace Vorn::Core::RDPClient::Helpers {

// One row through one filter: out gets the filter type byte, then n filtered
// bytes (n + 1 bytes in all). prev is the row above, n bytes of zeros for the
// first row; bpp is the bytes a pixel takes (1 to 8), the distance to the
// left neighbour. Auto is taken as None. out must not overlap cur or prev.
// The best version this CPU runs is used, no better than cap.
// Throws std::invalid_argument for a bpp outside 1..8, a filter that is none
// of PngFilter's, or overlapping buffers; out is not written then.
void FilterPngRow(PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, int bpp, uint8_t* out,
                  PngIsa cap = PngIsa::Avx512);

namespace detail {

// For the tests and the benchmark: each version on its own.
enum class FilterIsa { Scalar, Avx2, Avx512 };

// Whether this build has the version and this CPU (and OS) can run it.
bool FilterIsaAvailable(FilterIsa isa);

// FilterPngRow through the given version; throws std::invalid_argument also
// when the version is not available here.
void FilterPngRowWith(FilterIsa isa, PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, int bpp,
                      uint8_t* out);

} // namespace detail

} // namespace Vorn::Core::RDPClient::Helpers
