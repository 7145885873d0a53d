// PNG row filters: GB/s per filter and version (portable, AVX2, AVX-512BW)
// for 3 and 4 bytes a pixel, on 5760-byte rows (1920 RGB pixels, a 1080p
// camera frame) and 7440-byte rows (2480 RGB pixels, A4 at 300 dpi).
//
//   build/bench/png/bench_png_filters
//
// The counter GB/s is input bytes (10^9) a second. Sixteen rows are filtered
// in turn, each against the one before, so the data stays in L2 as it does in
// the writer, which filters a few hundred kilobytes at a time.

#include "imaging/PngRowFilters.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Vorn::Core::RDPClient::Helpers::PngFilter;
using Vorn::Core::RDPClient::Helpers::detail::FilterIsa;
using Vorn::Core::RDPClient::Helpers::detail::FilterIsaAvailable;
using Vorn::Core::RDPClient::Helpers::detail::FilterPngRowWith;

constexpr int kRows = 16;

void BM_Filter(benchmark::State& state, FilterIsa isa, PngFilter filter, int bpp, size_t n) {
    if (!FilterIsaAvailable(isa)) {
        state.SkipWithError("this CPU lacks the instructions");
        return;
    }
    // Noise around a gradient: the bytes matter to nothing but Paeth's
    // branches, which the vector versions do not have.
    std::mt19937 random(42);
    std::vector<uint8_t> picture(n * (kRows + 1));
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>((i % n) / 8 + random() % 16);
    std::vector<uint8_t> out((n + 1) * kRows);
    for (auto _ : state) {
        for (int y = 0; y < kRows; ++y)
            FilterPngRowWith(isa, filter, picture.data() + (y + 1) * n, picture.data() + y * n, n, bpp,
                             out.data() + y * (n + 1));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["GB/s"] =
        benchmark::Counter(static_cast<double>(n) * kRows * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

const char* IsaName(FilterIsa isa) {
    return isa == FilterIsa::Scalar ? "scalar" : isa == FilterIsa::Avx2 ? "avx2" : "avx512";
}

const char* FilterName(PngFilter filter) {
    switch (filter) {
    case PngFilter::Sub: return "Sub";
    case PngFilter::Up: return "Up";
    case PngFilter::Average: return "Average";
    case PngFilter::Paeth: return "Paeth";
    default: return "None";
    }
}

const bool kRegistered = [] {
    for (size_t n : {size_t{5760}, size_t{7440}})
        for (int bpp : {3, 4})
            for (PngFilter filter : {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth})
                for (FilterIsa isa : {FilterIsa::Scalar, FilterIsa::Avx2, FilterIsa::Avx512}) {
                    const std::string name = std::string("Filter/") + FilterName(filter) + "/" + IsaName(isa) +
                                             "/bpp" + std::to_string(bpp) + "/row" + std::to_string(n);
                    benchmark::RegisterBenchmark(name.c_str(), BM_Filter, isa, filter, bpp, n);
                }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
