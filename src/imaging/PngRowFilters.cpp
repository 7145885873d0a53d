#include "imaging/PngRowFilters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORN_FILTERS_X86 1
#else
#define VORN_FILTERS_X86 0
#endif

namespace Vorn::Core::RDPClient::Helpers {

namespace {

// Every version filters the first bpp bytes (no left neighbour: left and
// upper-left are zero) one by one, then the rest of the row with left = cur[i - bpp];
// vectors never read before cur/prev or past cur[n - 1]/prev[n - 1].

// ---- portable -------------------------------------------------------------

inline uint8_t PaethScalar(uint8_t cur, uint8_t left, uint8_t up, uint8_t upLeft) {
    // Branch-free in 16-bit lanes, so the compiler can vectorise the loop.
    const int16_t a = left, b = up, c = upLeft;
    const int16_t p = static_cast<int16_t>(b - c), q = static_cast<int16_t>(a - c);
    const int16_t r = static_cast<int16_t>(p + q);
    const int16_t pa = p < 0 ? static_cast<int16_t>(-p) : p;
    const int16_t pb = q < 0 ? static_cast<int16_t>(-q) : q;
    const int16_t pc = r < 0 ? static_cast<int16_t>(-r) : r;
    const int16_t notA = static_cast<int16_t>((pa > pb) | (pa > pc));
    const int16_t upOrC = pb <= pc ? b : c;
    const int16_t predictor = notA ? upOrC : a;
    return static_cast<uint8_t>(cur - predictor);
}

// Bytes [0, m) with m <= bpp: no left neighbour.
template <PngFilter F> void ScalarHead(const uint8_t* cur, const uint8_t* prev, size_t m, uint8_t* out) {
    for (size_t i = 0; i < m; ++i) {
        if constexpr (F == PngFilter::Sub)
            out[i] = cur[i];
        else if constexpr (F == PngFilter::Average)
            out[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
        else // Up, and Paeth whose predictor is the byte above here
            out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
    }
}

// Bytes [from, to) with from >= bpp (any from for Up).
template <PngFilter F>
void ScalarBody(const uint8_t* cur, const uint8_t* prev, size_t from, size_t to, size_t b, uint8_t* out) {
    for (size_t i = from; i < to; ++i) {
        if constexpr (F == PngFilter::Sub)
            out[i] = static_cast<uint8_t>(cur[i] - cur[i - b]);
        else if constexpr (F == PngFilter::Up)
            out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
        else if constexpr (F == PngFilter::Average)
            out[i] = static_cast<uint8_t>(cur[i] - ((unsigned(cur[i - b]) + unsigned(prev[i])) >> 1));
        else
            out[i] = PaethScalar(cur[i], cur[i - b], prev[i], prev[i - b]);
    }
}

// Where the vector part starts; the bytes before it are done.
template <PngFilter F> size_t Head(const uint8_t* cur, const uint8_t* prev, size_t n, size_t b, uint8_t* out) {
    if constexpr (F == PngFilter::Up)
        return 0;
    const size_t m = std::min(b, n);
    ScalarHead<F>(cur, prev, m, out);
    return m;
}

template <PngFilter F> void RowScalarT(const uint8_t* cur, const uint8_t* prev, size_t n, size_t b, uint8_t* out) {
    const size_t i = Head<F>(cur, prev, n, b, out);
    ScalarBody<F>(cur, prev, i, n, b, out);
}

void RowScalar(PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, size_t b, uint8_t* out) {
    switch (filter) {
    case PngFilter::Sub: return RowScalarT<PngFilter::Sub>(cur, prev, n, b, out);
    case PngFilter::Up: return RowScalarT<PngFilter::Up>(cur, prev, n, b, out);
    case PngFilter::Average: return RowScalarT<PngFilter::Average>(cur, prev, n, b, out);
    case PngFilter::Paeth: return RowScalarT<PngFilter::Paeth>(cur, prev, n, b, out);
    default: return;
    }
}

#if VORN_FILTERS_X86

// ---- AVX2 ------------------------------------------------------------------

#define VORN_AVX2 __attribute__((target("avx2")))
#define VORN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

VORN_AVX2_INLINE __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Unsigned x <= y, as a byte mask.
VORN_AVX2_INLINE __m256i LessEqual256(__m256i x, __m256i y) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, y), x);
}

VORN_AVX2_INLINE __m256i AbsDiff256(__m256i x, __m256i y) {
    return _mm256_sub_epi8(_mm256_max_epu8(x, y), _mm256_min_epu8(x, y));
}

// Paeth in bytes, without widening: pa = |b - c| and pb = |a - c| fit a byte;
// pc = |(b - c) + (a - c)| is |pa - pb| when c lies between a and b (the two
// differences have opposite signs) and pa + pb otherwise. That sum may pass
// 255, but it is then larger than pa and pb anyway, so a saturated sum
// compares the same.
VORN_AVX2_INLINE __m256i Paeth256(__m256i a, __m256i b, __m256i c) {
    const __m256i pa = AbsDiff256(b, c);
    const __m256i pb = AbsDiff256(a, c);
    // b >= c differs from a >= c: the two differences have opposite signs.
    const __m256i opposite = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(b, c), b),
                                              _mm256_cmpeq_epi8(_mm256_max_epu8(a, c), a));
    const __m256i pc = _mm256_blendv_epi8(_mm256_adds_epu8(pa, pb), AbsDiff256(pa, pb), opposite);
    const __m256i takeA = _mm256_and_si256(LessEqual256(pa, pb), LessEqual256(pa, pc));
    const __m256i bOrC = _mm256_blendv_epi8(c, b, LessEqual256(pb, pc));
    return _mm256_blendv_epi8(bOrC, a, takeA);
}

// The filtered 32 bytes at cur + i (i >= bpp unless the filter is Up).
template <PngFilter F>
VORN_AVX2_INLINE __m256i Step256(const uint8_t* cur, const uint8_t* prev, size_t i, size_t b) {
    const __m256i x = Load256(cur + i);
    if constexpr (F == PngFilter::Sub) {
        return _mm256_sub_epi8(x, Load256(cur + i - b));
    } else if constexpr (F == PngFilter::Up) {
        return _mm256_sub_epi8(x, Load256(prev + i));
    } else if constexpr (F == PngFilter::Average) {
        const __m256i left = Load256(cur + i - b), up = Load256(prev + i);
        // avg_epu8 rounds up; floor is one less where the sum is odd.
        const __m256i odd = _mm256_and_si256(_mm256_xor_si256(left, up), _mm256_set1_epi8(1));
        return _mm256_sub_epi8(x, _mm256_sub_epi8(_mm256_avg_epu8(left, up), odd));
    } else {
        return _mm256_sub_epi8(x, Paeth256(Load256(cur + i - b), Load256(prev + i), Load256(prev + i - b)));
    }
}

template <PngFilter F>
VORN_AVX2 void RowAvx2T(const uint8_t* cur, const uint8_t* prev, size_t n, size_t b, uint8_t* out) {
    const size_t start = Head<F>(cur, prev, n, b, out);
    size_t i = start;
    for (; i + 32 <= n; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Step256<F>(cur, prev, i, b));
    if (i == n)
        return;
    if (n - start >= 32) // the last 32 bytes again: no output depends on another
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n - 32), Step256<F>(cur, prev, n - 32, b));
    else
        ScalarBody<F>(cur, prev, i, n, b, out);
}

VORN_AVX2 void RowAvx2(PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, size_t b, uint8_t* out) {
    switch (filter) {
    case PngFilter::Sub: return RowAvx2T<PngFilter::Sub>(cur, prev, n, b, out);
    case PngFilter::Up: return RowAvx2T<PngFilter::Up>(cur, prev, n, b, out);
    case PngFilter::Average: return RowAvx2T<PngFilter::Average>(cur, prev, n, b, out);
    case PngFilter::Paeth: return RowAvx2T<PngFilter::Paeth>(cur, prev, n, b, out);
    default: return;
    }
}

// ---- AVX-512BW ---------------------------------------------------------------

#define VORN_AVX512 __attribute__((target("avx512f,avx512bw")))
#define VORN_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

VORN_AVX512_INLINE __m512i Load512(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

VORN_AVX512_INLINE __m512i AbsDiff512(__m512i x, __m512i y) {
    return _mm512_sub_epi8(_mm512_max_epu8(x, y), _mm512_min_epu8(x, y));
}

// As Paeth256, with compare masks.
VORN_AVX512_INLINE __m512i Paeth512(__m512i a, __m512i b, __m512i c) {
    const __m512i pa = AbsDiff512(b, c);
    const __m512i pb = AbsDiff512(a, c);
    const __mmask64 opposite = _mm512_cmpge_epu8_mask(b, c) ^ _mm512_cmpge_epu8_mask(a, c);
    const __m512i pc = _mm512_mask_blend_epi8(opposite, _mm512_adds_epu8(pa, pb), AbsDiff512(pa, pb));
    const __mmask64 takeA = _mm512_cmple_epu8_mask(pa, pb) & _mm512_cmple_epu8_mask(pa, pc);
    const __m512i bOrC = _mm512_mask_blend_epi8(_mm512_cmple_epu8_mask(pb, pc), c, b);
    return _mm512_mask_blend_epi8(takeA, bOrC, a);
}

// The filtered 64 bytes at cur + i (i >= bpp unless the filter is Up).
template <PngFilter F>
VORN_AVX512_INLINE __m512i Step512(const uint8_t* cur, const uint8_t* prev, size_t i, size_t b) {
    const __m512i x = Load512(cur + i);
    if constexpr (F == PngFilter::Sub) {
        return _mm512_sub_epi8(x, Load512(cur + i - b));
    } else if constexpr (F == PngFilter::Up) {
        return _mm512_sub_epi8(x, Load512(prev + i));
    } else if constexpr (F == PngFilter::Average) {
        const __m512i left = Load512(cur + i - b), up = Load512(prev + i);
        // avg_epu8 rounds up; floor is one less where the sum is odd.
        const __m512i odd = _mm512_and_si512(_mm512_xor_si512(left, up), _mm512_set1_epi8(1));
        return _mm512_sub_epi8(x, _mm512_sub_epi8(_mm512_avg_epu8(left, up), odd));
    } else {
        return _mm512_sub_epi8(x, Paeth512(Load512(cur + i - b), Load512(prev + i), Load512(prev + i - b)));
    }
}

template <PngFilter F>
VORN_AVX512 void RowAvx512T(const uint8_t* cur, const uint8_t* prev, size_t n, size_t b, uint8_t* out) {
    const size_t start = Head<F>(cur, prev, n, b, out);
    size_t i = start;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(out + i, Step512<F>(cur, prev, i, b));
    if (i == n)
        return;
    if (n - start >= 64) { // the last 64 bytes again: no output depends on another
        _mm512_storeu_si512(out + n - 64, Step512<F>(cur, prev, n - 64, b));
        return;
    }
    // A row shorter than a vector: through zero-padded copies. (Masked loads
    // would do, but clang 14 fails to compile them here under ASan+UBSan.)
    const size_t left = F == PngFilter::Up ? 0 : b; // bytes before i the step reads
    const size_t r = n - i;
    alignas(64) uint8_t c[8 + 64] = {}, p[8 + 64] = {}, o[64];
    std::memcpy(c + 8 - left, cur + i - left, left + r);
    if constexpr (F != PngFilter::Sub)
        std::memcpy(p + 8 - left, prev + i - left, left + r);
    _mm512_store_si512(o, Step512<F>(c, p, 8, b));
    std::memcpy(out + i, o, r);
}

VORN_AVX512 void RowAvx512(PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, size_t b,
                           uint8_t* out) {
    switch (filter) {
    case PngFilter::Sub: return RowAvx512T<PngFilter::Sub>(cur, prev, n, b, out);
    case PngFilter::Up: return RowAvx512T<PngFilter::Up>(cur, prev, n, b, out);
    case PngFilter::Average: return RowAvx512T<PngFilter::Average>(cur, prev, n, b, out);
    case PngFilter::Paeth: return RowAvx512T<PngFilter::Paeth>(cur, prev, n, b, out);
    default: return;
    }
}

#endif // VORN_FILTERS_X86

using RowFunction = void (*)(PngFilter, const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*);

bool Available(detail::FilterIsa isa) {
    switch (isa) {
    case detail::FilterIsa::Scalar: return true;
#if VORN_FILTERS_X86
    case detail::FilterIsa::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
    case detail::FilterIsa::Avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    default: return false;
    }
}

RowFunction FunctionFor(detail::FilterIsa isa) {
    switch (isa) {
#if VORN_FILTERS_X86
    case detail::FilterIsa::Avx2: return RowAvx2;
    case detail::FilterIsa::Avx512: return RowAvx512;
#endif
    default: return RowScalar;
    }
}

RowFunction Best(PngIsa cap) {
    static const std::array<RowFunction, 3> best = [] {
        std::array<RowFunction, 3> functions{};
        for (size_t c = 0; c < functions.size(); ++c) {
            functions[c] = FunctionFor(detail::FilterIsa::Scalar);
            if (c >= static_cast<size_t>(PngIsa::Avx512) && Available(detail::FilterIsa::Avx512))
                functions[c] = FunctionFor(detail::FilterIsa::Avx512);
            else if (c >= static_cast<size_t>(PngIsa::Avx2) && Available(detail::FilterIsa::Avx2))
                functions[c] = FunctionFor(detail::FilterIsa::Avx2);
        }
        return functions;
    }();
    return best[std::min(static_cast<size_t>(cap), best.size() - 1)];
}

bool Overlaps(const uint8_t* p, size_t pn, const uint8_t* q, size_t qn) {
    const auto pa = reinterpret_cast<uintptr_t>(p), qa = reinterpret_cast<uintptr_t>(q);
    return pa < qa + qn && qa < pa + pn;
}

void Run(RowFunction row, PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, int bpp,
         uint8_t* out) {
    if (bpp < 1 || bpp > 8)
        throw std::invalid_argument("PNG row filter: bytes per pixel must be 1 to 8");
    if (filter < PngFilter::Auto || filter > PngFilter::Paeth)
        throw std::invalid_argument("PNG row filter: unknown filter type");
    if (out == nullptr || (n > 0 && (cur == nullptr || prev == nullptr)))
        throw std::invalid_argument("PNG row filter: null row");
    if (n > 0 && (Overlaps(out, n + 1, cur, n) || Overlaps(out, n + 1, prev, n)))
        throw std::invalid_argument("PNG row filter: output overlaps an input row");
    if (filter == PngFilter::Auto)
        filter = PngFilter::None;
    *out++ = static_cast<uint8_t>(filter);
    if (n == 0)
        return;
    if (filter == PngFilter::None)
        std::memcpy(out, cur, n);
    else
        row(filter, cur, prev, n, static_cast<size_t>(bpp), out);
}

} // namespace

void FilterPngRow(PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, int bpp, uint8_t* out,
                  PngIsa cap) {
    Run(Best(cap), filter, cur, prev, n, bpp, out);
}

namespace detail {

bool FilterIsaAvailable(FilterIsa isa) {
    return Available(isa);
}

void FilterPngRowWith(FilterIsa isa, PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t n, int bpp,
                      uint8_t* out) {
    if (!Available(isa))
        throw std::invalid_argument("PNG row filter: this version does not run on this CPU");
    Run(FunctionFor(isa), filter, cur, prev, n, bpp, out);
}

} // namespace detail

} // namespace Vorn::Core::RDPClient::Helpers
