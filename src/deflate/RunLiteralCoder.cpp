#include "deflate/RunLiteralCoder.h"

#include "deflate/DeflateBits.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORN_HAVE_VECTOR_CODERS 1
#define VORN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,bmi2")))
#define VORN_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#else
#define VORN_HAVE_VECTOR_CODERS 0
#endif

namespace Vorn::Core::RDPClient::Helpers::Deflate {

namespace {

constexpr int kSymbols = 286;
constexpr size_t kChunk = 64;
constexpr unsigned kMinRun = 3;
constexpr unsigned kMaxMatch = 258;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length symbol (index into the tables above) of each match length 3-258.
constexpr std::array<uint8_t, 259> kLengthIndex = [] {
    std::array<uint8_t, 259> table{};
    size_t index = 0;
    for (size_t length = 3; length <= 258; ++length) {
        while (index + 1 < kLengthBase.size() && kLengthBase[index + 1] <= length)
            ++index;
        table[length] = static_cast<uint8_t>(index);
    }
    return table;
}();

int LengthIndex(unsigned length) {
    return kLengthIndex[length];
}

// How a run of zeros comes apart: one literal zero, matches of 258 bytes and
// one of the rest, zero literals for a rest under three bytes. Counting and
// coding both follow this.
template <typename Literal, typename Match>
void SplitRun(size_t length, Literal&& literal, Match&& match) {
    literal();
    size_t rest = length - 1;
    while (rest >= kMinRun) {
        const size_t m = std::min<size_t>(rest, kMaxMatch);
        match(static_cast<unsigned>(m));
        rest -= m;
    }
    for (; rest > 0; --rest)
        literal();
}

bool AllZero(const uint8_t* p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= p[i];
    return any == 0;
}

size_t LeadingZeros(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] == 0)
        ++i;
    return i;
}

size_t TrailingZeros(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && p[n - 1 - i] == 0)
        ++i;
    return i;
}

// Zeros at least this many in a row across a chunk's edge are worth a match.
constexpr size_t kMinZeroRun = 12;
constexpr size_t kMinHeldZeros = 8;

// Where the zero runs are, carried from chunk to chunk within a block.
struct RunState {
    bool inRun = false;
    size_t run = 0;          // zeros of the open run so far
    size_t heldZeros = 0;    // the last chunk's trailing zeros, not yet coded
};

// What to do with one chunk: a run (or held zeros as literals) first, then
// the literals [from, to). Every coding loop and the counting take this one
// decision, so they agree to the bit.
struct ChunkPlan {
    bool skip = false;       // the chunk only lengthens the open run
    size_t runToPut = 0;     // a run of this many zeros ends here
    size_t zeroLiterals = 0; // or held zeros go out as literals
    size_t from = 0;
    size_t to = 0;
};

// k bytes (kChunk but for a call's last chunk); lead and trail are its
// leading and trailing zeros (k both when it is all zeros).
ChunkPlan PlanChunk(RunState& state, size_t k, size_t lead, size_t trail) {
    ChunkPlan plan;
    const bool allZero = lead == k;
    if (allZero && (k == kChunk || state.inRun)) {
        // A whole zero chunk starts a run, taking in the zeros held before it.
        if (!state.inRun) {
            state.inRun = true;
            state.run = state.heldZeros;
            state.heldZeros = 0;
        }
        state.run += k;
        plan.skip = true;
        return plan;
    }
    if (state.inRun) {
        plan.runToPut = state.run + lead;
        plan.from = lead;
        state.inRun = false;
    } else if (state.heldZeros + lead >= kMinZeroRun) {
        plan.runToPut = state.heldZeros + lead;
        plan.from = lead;
    } else {
        plan.zeroLiterals = state.heldZeros;
    }
    state.heldZeros = 0;
    plan.to = k;
    if (k == kChunk && !allZero && trail >= kMinHeldZeros) {
        // Held back: the next chunk may carry them on into a run. (Fewer are
        // not worth holding: noise ends a chunk on a zero or two all the time.)
        plan.to = k - trail;
        state.heldZeros = trail;
    }
    return plan;
}

// The run or zeros still open at a block's end.
ChunkPlan PlanEnd(RunState& state) {
    ChunkPlan plan;
    if (state.inRun)
        plan.runToPut = state.run;
    else if (state.heldZeros >= kMinZeroRun)
        plan.runToPut = state.heldZeros;
    else
        plan.zeroLiterals = state.heldZeros;
    state = RunState{};
    return plan;
}

// PlanChunk for the vector loops, from the chunk's nonzero bytes (bit i for
// byte i, none past k), with the two usual cases decided first.
inline ChunkPlan PlanChunkFromBits(RunState& state, uint64_t nonzero, size_t k) {
    if (nonzero == 0 && state.inRun) {
        state.run += k; // paper: the open run goes on
        return ChunkPlan{.skip = true};
    }
    // The usual chunk of a photo: no run open, nothing held, and too few
    // zeros at either end to start one; PlanChunk would code it whole.
    if (!state.inRun && state.heldZeros == 0 && k == kChunk &&
        (nonzero & ((uint64_t{1} << kMinZeroRun) - 1)) != 0 && (nonzero >> (kChunk - kMinHeldZeros)) != 0)
        return ChunkPlan{.to = kChunk};
    const size_t lead = nonzero == 0 ? k : static_cast<size_t>(std::countr_zero(nonzero));
    const size_t trail = nonzero == 0 ? k : static_cast<size_t>(std::countl_zero(nonzero)) - (kChunk - k);
    return PlanChunk(state, k, lead, trail);
}

// The words of a chunk through the bit buffer in the order given; each
// holds at most 56 bits, so it fits beside the 7 bits left pending.
template <size_t N>
[[gnu::always_inline]] inline void PutWords(const uint64_t* words, const uint64_t* counts,
                                            const std::array<uint8_t, N>& order, uint8_t*& out,
                                            uint64_t& buffer, uint64_t& pending) {
    for (const uint8_t i : order) {
        buffer |= words[i] << pending;
        pending += counts[i];
        Store64LittleEndian(out, buffer);
        out += pending >> 3;
        buffer >>= pending & 56;
        pending &= 7;
    }
}

// The AVX2 loop's table: the code of every two bytes (the first byte the
// low one of the index) as code | length << 27. Two codes of the longest
// length (28 bits) leave four bits for the length: those are all ones then,
// which reads as 30 or 31 and is taken as 28. After the pairs, each byte's
// code alone in the same form (a pair split by a run's edge) and an empty
// entry (two zeros of a run).
constexpr int kPairLengthShift = 27;
static_assert(2 * kRunLiteralMaxCodeBits == 28, "a pair's code and length must fit 32 bits");
constexpr size_t kPairSingles = size_t{1} << 16;
constexpr size_t kPairEmpty = kPairSingles + 256;
constexpr size_t kPairEntries = kPairEmpty + 1;

uint32_t AdlerOfZeros(uint32_t adler, size_t count) {
    constexpr uint64_t kModulus = 65521;
    const uint64_t a = adler & 0xffff;
    const uint64_t b = ((adler >> 16) + (count % kModulus) * a) % kModulus;
    return static_cast<uint32_t>((b << 16) | a);
}

#if VORN_HAVE_VECTOR_CODERS
// The Adler-32 after a vector loop's call: its whole chunks from the sums the
// loop kept (bytes: all their bytes; before: each chunk's sum of the bytes
// before it, in chunks; weighted: each chunk's bytes weighted 64 to 1), the
// short last chunk as it is.
uint32_t AdlerAfterChunks(uint32_t adler, uint64_t bytes, uint64_t before, uint64_t weighted, uint64_t wholeChunks,
                          const uint8_t* data, size_t size) {
    constexpr uint64_t kModulus = 65521;
    const uint64_t a0 = adler & 0xffff, b0 = adler >> 16;
    const uint64_t a = (a0 + bytes) % kModulus;
    const uint64_t b = (b0 + (wholeChunks * kChunk % kModulus) * a0 + (before % kModulus) * kChunk + weighted) % kModulus;
    adler = static_cast<uint32_t>((b << 16) | a);
    const size_t whole = static_cast<size_t>(wholeChunks) * kChunk;
    if (whole < size)
        adler = libdeflate_adler32(adler, data + whole, size - whole);
    return adler;
}
#endif

} // namespace

void RunLiteralCounts::Add(const uint8_t* data, size_t size) {
    uint32_t* lane0 = symbols_.data();
    auto countLiterals = [&](const uint8_t* p, size_t n) {
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++lane0[p[i]];
            ++lanes_[0][p[i + 1]];
            ++lanes_[1][p[i + 2]];
            ++lanes_[2][p[i + 3]];
        }
        for (; i < n; ++i)
            ++lane0[p[i]];
    };
    auto countRun = [&](size_t length) {
        SplitRun(
            length, [&] { ++lane0[0]; },
            [&](unsigned m) { ++symbols_[257 + static_cast<size_t>(LengthIndex(m))]; });
    };
    RunState state;
    auto apply = [&](const ChunkPlan& plan, const uint8_t* p) {
        if (plan.runToPut != 0)
            countRun(plan.runToPut);
        lane0[0] += static_cast<uint32_t>(plan.zeroLiterals);
        countLiterals(p + plan.from, plan.to - plan.from);
    };
    for (size_t at = 0; at < size; at += kChunk) {
        const size_t k = std::min(kChunk, size - at);
        const uint8_t* p = data + at;
        const size_t lead = AllZero(p, k) ? k : LeadingZeros(p, k);
        const ChunkPlan plan = PlanChunk(state, k, lead, lead == k ? k : TrailingZeros(p, k));
        if (!plan.skip)
            apply(plan, p);
    }
    apply(PlanEnd(state), data);
}

const std::array<uint32_t, 286>& RunLiteralCounts::Symbols() const {
    for (auto& lane : lanes_) {
        for (size_t b = 0; b < 256; ++b)
            symbols_[b] += lane[b];
        lane.fill(0);
    }
    return symbols_;
}

size_t RunLiteralBound(size_t size, size_t blocks, size_t largestBlock) {
    // Blocks no larger than stored (StoreBlockInstead sees to that): five
    // bytes of head per stored block and one of padding, a piece's end (a
    // sync flush, or an empty final block and padding) and the writer's
    // slack; and while a block is being coded, its header (under 600
    // bytes) and at most 14 bits a byte before it is taken back.
    const size_t storedBlocks = size / kStoredBlockMax + blocks + 2;
    return size + 6 * storedBlocks + 24 + 600 + largestBlock - largestBlock / 4 + 8;
}

struct RunLiteralCoder::State {
    explicit State(uint8_t* out) : writer(out) {}

    BitWriter writer;
    RunLiteralCoder::Isa isa = RunLiteralCoder::Isa::Portable;

    // The block's codes: code | length << 16 for the plain loop, and the
    // same as three byte tables (length, low and high code byte) for the
    // vector loop.
    std::array<uint32_t, 256> literal{};
    // Pairs of literals for the AVX2 loop (kPairEntries, see there); only
    // that loop's coders have it.
    std::unique_ptr<uint32_t[]> pairs;
    // And the codes of the bytes within 16 of zero (-16 to 15), as three
    // byte tables (length, low and high code byte).
    std::array<uint8_t, 32> nearLength{}, nearLow{}, nearHigh{};
    alignas(64) std::array<uint8_t, 256> lengthTable{};
    alignas(64) std::array<uint8_t, 256> codeLow{};
    alignas(64) std::array<uint8_t, 256> codeHigh{};
    // A match of 3-258 bytes one byte back: length code, extra bits and
    // distance code in one (at most 14 + 5 + 1 bits).
    std::array<uint32_t, kMaxMatch + 1> matchBits{};
    std::array<uint8_t, kMaxMatch + 1> matchCount{};
    // The zero literal's code n times over (n up to zeroLiteralsPerWord, so
    // at most 56 bits), for zeros too few for a run.
    std::array<uint64_t, 56 + 1> zeroLiterals{};
    unsigned zeroLiteralBits = 0;
    size_t zeroLiteralsPerWord = 0;
    uint32_t endOfBlock = 0;

    bool inBlock = false;
    bool blockFinal = false;
    bool finalWritten = false;
    RunState runs;
    size_t blockBytes = 0;
    const uint8_t* limit = nullptr;

    // Throws unless bytes more (and the writer's slack) fit before the limit.
    void Need(const uint8_t* from, size_t bytes) const {
        if (limit != nullptr && (from > limit || static_cast<size_t>(limit - from) < bytes + 16))
            throw RunLiteralRoomExceeded();
    }
    // What the open run and held zeros can still write (a match of 258 bytes
    // takes at most three bytes).
    size_t PendingRunBytes() const { return (runs.run + runs.heldZeros) / 64 + 64; }
    // Adler-32 of every byte coded (what a zlib stream ends with).
    uint32_t adler = 1;
    // Where the block began, to take it back.
    uint8_t* blockOut = nullptr;
    uint64_t blockBuffer = 0;
    unsigned blockPending = 0;

    void PutLiteral(uint8_t byte) {
        const uint32_t entry = literal[byte];
        writer.Put(entry & 0xffff, entry >> 16);
        writer.Flush();
    }

    // count zero literals, as many a write as fit.
    void PutZeroLiterals(size_t count) {
        for (; count > zeroLiteralsPerWord; count -= zeroLiteralsPerWord) {
            writer.Put(zeroLiterals[zeroLiteralsPerWord], zeroLiteralsPerWord * zeroLiteralBits);
            writer.Flush();
        }
        if (count != 0) {
            writer.Put(zeroLiterals[count], static_cast<unsigned>(count) * zeroLiteralBits);
            writer.Flush();
        }
    }

    // SplitRun's tokens: the literal with the first match, then three
    // 258-byte matches a write on long runs (a white row is thirty of them).
    void PutRun(size_t length) {
        size_t rest = length - 1;
        if (rest < kMinRun) {
            PutZeroLiterals(length);
            return;
        }
        const size_t first = std::min<size_t>(rest, kMaxMatch);
        writer.Put(zeroLiterals[1] | (uint64_t{matchBits[first]} << zeroLiteralBits),
                   zeroLiteralBits + matchCount[first]);
        writer.Flush();
        rest -= first;
        const uint64_t one = matchBits[kMaxMatch];
        const unsigned count = matchCount[kMaxMatch];
        const uint64_t three = one | (one << count) | (one << (2 * count));
        for (; rest >= 3 * kMaxMatch; rest -= 3 * kMaxMatch) {
            writer.Put(three, 3 * count);
            writer.Flush();
        }
        for (; rest >= kMinRun; rest -= std::min<size_t>(rest, kMaxMatch)) {
            const size_t m = std::min<size_t>(rest, kMaxMatch);
            writer.Put(matchBits[m], matchCount[m]);
            writer.Flush();
        }
        PutZeroLiterals(rest);
    }

    // The literals [from, to) of p: four codes of at most 14 bits fit the
    // pending bits between flushes.
    void PutLiterals(const uint8_t* p, size_t from, size_t to) {
        size_t i = from;
        for (; i + 4 <= to; i += 4) {
            const uint32_t a = literal[p[i]], b = literal[p[i + 1]], c = literal[p[i + 2]],
                           d = literal[p[i + 3]];
            writer.Put(a & 0xffff, a >> 16);
            writer.Put(b & 0xffff, b >> 16);
            writer.Put(c & 0xffff, c >> 16);
            writer.Put(d & 0xffff, d >> 16);
            writer.Flush();
        }
        for (; i < to; ++i)
            PutLiteral(p[i]);
    }

    // The run or held zeros a plan puts before its literals.
    void PutZeros(const ChunkPlan& plan) {
        if (plan.runToPut != 0)
            PutRun(plan.runToPut);
        PutZeroLiterals(plan.zeroLiterals);
    }

    void CodePortable(const uint8_t* data, size_t size);
#if VORN_HAVE_VECTOR_CODERS
    VORN_AVX512 void CodeAvx512(const uint8_t* data, size_t size);
    VORN_AVX2 void BuildPairs();
    VORN_AVX2 void CodeAvx2(const uint8_t* data, size_t size);
#endif
};

void RunLiteralCoder::State::CodePortable(const uint8_t* data, size_t size) {
    adler = libdeflate_adler32(adler, data, size);
    for (size_t at = 0; at < size; at += kChunk) {
        const size_t k = std::min(kChunk, size - at);
        const uint8_t* p = data + at;
        const size_t lead = AllZero(p, k) ? k : LeadingZeros(p, k);
        const ChunkPlan plan = PlanChunk(runs, k, lead, lead == k ? k : TrailingZeros(p, k));
        if (plan.skip)
            continue;
        PutZeros(plan);
        PutLiterals(p, plan.from, plan.to);
    }
}

#if VORN_HAVE_VECTOR_CODERS
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's own shift intrinsics start from an undefined vector and warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// 64 bytes at a time: each byte's code and length looked up in the 256-entry
// tables (two two-register permutes and a blend on the top bit), then joined
// in the vector, pairs into 32-bit lanes and pairs of pairs into 64-bit
// lanes (four codes of at most 14 bits: at most 56 bits), and those sixteen
// words written in order through the bit buffer.
VORN_AVX512 void RunLiteralCoder::State::CodeAvx512(const uint8_t* data, size_t size) {
    const __m512i len0 = _mm512_load_si512(lengthTable.data());
    const __m512i len1 = _mm512_load_si512(lengthTable.data() + 64);
    const __m512i len2 = _mm512_load_si512(lengthTable.data() + 128);
    const __m512i len3 = _mm512_load_si512(lengthTable.data() + 192);
    const __m512i low0 = _mm512_load_si512(codeLow.data());
    const __m512i low1 = _mm512_load_si512(codeLow.data() + 64);
    const __m512i low2 = _mm512_load_si512(codeLow.data() + 128);
    const __m512i low3 = _mm512_load_si512(codeLow.data() + 192);
    const __m512i high0 = _mm512_load_si512(codeHigh.data());
    const __m512i high1 = _mm512_load_si512(codeHigh.data() + 64);
    const __m512i high2 = _mm512_load_si512(codeHigh.data() + 128);
    const __m512i high3 = _mm512_load_si512(codeHigh.data() + 192);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i ones16 = _mm512_set1_epi16(1);
    const __m512i low16 = _mm512_set1_epi32(0xffff);
    const __m512i low32 = _mm512_set1_epi64(0xffffffffLL);
    const __m512i fits = _mm512_set1_epi64(56);
    // Sixteen bytes' codes are tried in one word only where the chunk is
    // mostly zeros (text, a signature): in a photo's chunks they fit about
    // half the time, and a branch that guesses wrong that often costs more
    // than it saves.
    constexpr int kSparseChunk = 24;
    const __m512i evenLanes = _mm512_setr_epi64(0, 2, 4, 6, 0, 2, 4, 6);
    const __m512i oddLanes = _mm512_setr_epi64(1, 3, 5, 7, 1, 3, 5, 7);

    uint8_t* out = writer.RawOut();
    uint64_t buffer = writer.RawBuffer();
    uint64_t pending = writer.RawPending();
    alignas(64) uint64_t words[16];
    alignas(64) uint64_t counts[16];
    RunState state = runs; // in registers for the loop
    __m512i byteSum = zero, sumBefore = zero, weighted = zero;
    const __m512i adlerWeights = _mm512_set_epi8(
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
        30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
        57, 58, 59, 60, 61, 62, 63, 64);
    uint64_t wholeChunks = 0;

    for (size_t at = 0; at < size; at += kChunk) {
        const size_t k = std::min(kChunk, size - at);
        const __mmask64 valid = k == kChunk ? ~__mmask64{0} : (__mmask64{1} << k) - 1;
        // The last, short chunk from a zeroed copy: clang 14 cannot build masked
        // byte loads under the address and undefined-behaviour sanitizers at once.
        alignas(64) uint8_t tail[kChunk];
        const uint8_t* chunk = data + at;
        if (k < kChunk) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, chunk, k);
            chunk = tail;
        }
        const __m512i x = _mm512_loadu_si512(chunk);
        const uint64_t nonzero = _mm512_test_epi8_mask(x, x);
        if (k == kChunk) {
            // Adler-32 on the way: each chunk adds 64 times the bytes before
            // it (sumBefore, scaled at the end) and its bytes weighted 64 to 1.
            sumBefore = _mm512_add_epi64(sumBefore, byteSum);
            if (nonzero != 0) {
                byteSum = _mm512_add_epi64(byteSum, _mm512_sad_epu8(x, zero));
                weighted = _mm512_add_epi32(
                    weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(x, adlerWeights), ones16));
            }
            ++wholeChunks;
        }
        if (nonzero == 0 && state.inRun) {
            state.run += k; // paper: the open run goes on
            continue;
        }
        __mmask64 literals = valid;
        // The usual chunk of a photo: no run open, nothing held, and too few
        // zeros at either end to start one; PlanChunk would code it whole.
        const bool plain = !state.inRun && state.heldZeros == 0 && k == kChunk &&
                           (nonzero & ((uint64_t{1} << kMinZeroRun) - 1)) != 0 &&
                           (nonzero >> (kChunk - kMinHeldZeros)) != 0;
        if (!plain) {
            const size_t lead = nonzero == 0 ? k : static_cast<size_t>(std::countr_zero(nonzero));
            const size_t trail =
                nonzero == 0 ? k : static_cast<size_t>(std::countl_zero(nonzero)) - (kChunk - k);
            const ChunkPlan plan = PlanChunk(state, k, lead, trail);
            if (plan.skip)
                continue;
            if (plan.runToPut != 0 || plan.zeroLiterals != 0) {
                writer.RawOut() = out;
                writer.RawBuffer() = buffer;
                writer.RawPending() = static_cast<unsigned>(pending);
                PutZeros(plan);
                out = writer.RawOut();
                buffer = writer.RawBuffer();
                pending = writer.RawPending();
            }
            if (plan.from != 0)
                literals &= ~((__mmask64{1} << plan.from) - 1);
            if (plan.to != kChunk)
                literals &= (__mmask64{1} << plan.to) - 1;
        }
        const __mmask64 top = _mm512_movepi8_mask(x);
        __m512i len = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(len0, x, len1),
                                             _mm512_permutex2var_epi8(len2, x, len3));
        __m512i low = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(low0, x, low1),
                                             _mm512_permutex2var_epi8(low2, x, low3));
        __m512i high = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(high0, x, high1),
                                              _mm512_permutex2var_epi8(high2, x, high3));
        if (literals != ~__mmask64{0}) {
            len = _mm512_maskz_mov_epi8(literals, len);
            low = _mm512_maskz_mov_epi8(literals, low);
            high = _mm512_maskz_mov_epi8(literals, high);
        }
        // Per 128-bit lane: bytes 0-7 (a) and 8-15 (b) as 16-bit codes and lengths.
        const __m512i codeA = _mm512_unpacklo_epi8(low, high);
        const __m512i codeB = _mm512_unpackhi_epi8(low, high);
        const __m512i lenA = _mm512_unpacklo_epi8(len, zero);
        const __m512i lenB = _mm512_unpackhi_epi8(len, zero);
        // Pairs: the odd byte's code shifted past the even one's.
        const __m512i pairLenA = _mm512_madd_epi16(lenA, ones16);
        const __m512i pairLenB = _mm512_madd_epi16(lenB, ones16);
        const __m512i pairA = _mm512_ternarylogic_epi32(
            _mm512_sllv_epi32(_mm512_srli_epi32(codeA, 16), _mm512_and_si512(lenA, low16)), codeA, low16, 0xf8);
        const __m512i pairB = _mm512_ternarylogic_epi32(
            _mm512_sllv_epi32(_mm512_srli_epi32(codeB, 16), _mm512_and_si512(lenB, low16)), codeB, low16, 0xf8);
        // Pairs of pairs.
        const __m512i firstLenA = _mm512_and_si512(pairLenA, low32);
        const __m512i firstLenB = _mm512_and_si512(pairLenB, low32);
        const __m512i quadA = _mm512_ternarylogic_epi64(
            _mm512_sllv_epi64(_mm512_srli_epi64(pairA, 32), firstLenA), pairA, low32, 0xf8);
        const __m512i quadB = _mm512_ternarylogic_epi64(
            _mm512_sllv_epi64(_mm512_srli_epi64(pairB, 32), firstLenB), pairB, low32, 0xf8);
        const __m512i quadLenA = _mm512_add_epi64(firstLenA, _mm512_srli_epi64(pairLenA, 32));
        const __m512i quadLenB = _mm512_add_epi64(firstLenB, _mm512_srli_epi64(pairLenB, 32));
        // Pairs of those, in byte order (lane j: bytes 8j to 8j + 7), where
        // every eight codes fit 56 bits, as they do where codes average
        // seven bits or less: then eight words go through the bit buffer, not
        // sixteen.
        const __m512i evenQuads = _mm512_unpacklo_epi64(quadA, quadB);
        const __m512i oddQuads = _mm512_unpackhi_epi64(quadA, quadB);
        const __m512i evenLens = _mm512_unpacklo_epi64(quadLenA, quadLenB);
        const __m512i octLen = _mm512_add_epi64(evenLens, _mm512_unpackhi_epi64(quadLenA, quadLenB));
        if (_mm512_cmpgt_epu64_mask(octLen, fits) == 0) {
            const __m512i oct = _mm512_or_si512(evenQuads, _mm512_sllv_epi64(oddQuads, evenLens));
            // Sixteen bytes a word where those fit as well (text: mostly
            // zeros of a bit or two each): four words, not eight.
            const __m512i evenOcts = _mm512_permutexvar_epi64(evenLanes, oct);
            const __m512i evenOctLens = _mm512_permutexvar_epi64(evenLanes, octLen);
            const __m512i sixteenLen =
                _mm512_add_epi64(evenOctLens, _mm512_permutexvar_epi64(oddLanes, octLen));
            if (std::popcount(nonzero) <= kSparseChunk &&
                _mm512_mask_cmpgt_epu64_mask(0x0f, sixteenLen, fits) == 0) {
                const __m512i sixteen = _mm512_or_si512(
                    evenOcts, _mm512_sllv_epi64(_mm512_permutexvar_epi64(oddLanes, oct), evenOctLens));
                _mm512_store_si512(words, sixteen);
                _mm512_store_si512(counts, sixteenLen);
                for (int i = 0; i < 4; ++i) {
                    buffer |= words[i] << pending;
                    pending += counts[i];
                    Store64LittleEndian(out, buffer);
                    out += pending >> 3;
                    buffer >>= pending & 56;
                    pending &= 7;
                }
                continue;
            }
            _mm512_store_si512(words, oct);
            _mm512_store_si512(counts, octLen);
            for (int i = 0; i < 8; ++i) {
                buffer |= words[i] << pending;
                pending += counts[i];
                Store64LittleEndian(out, buffer);
                out += pending >> 3;
                buffer >>= pending & 56;
                pending &= 7;
            }
            continue;
        }
        _mm512_store_si512(words, quadA);
        _mm512_store_si512(words + 8, quadB);
        _mm512_store_si512(counts, quadLenA);
        _mm512_store_si512(counts + 8, quadLenB);
        // In byte order: lane j of a holds bytes 16j..16j+7, of b 16j+8..16j+15.
        // (The three write loops are written out, not shared: through a
        // helper the compiler keeps the bit buffer in memory, 8 % slower.)
        static constexpr int kOrder[16] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};
        for (const int i : kOrder) {
            buffer |= words[i] << pending;
            pending += counts[i];
            Store64LittleEndian(out, buffer);
            out += pending >> 3;
            buffer >>= pending & 56;
            pending &= 7;
        }
    }
    runs = state;
    writer.RawOut() = out;
    writer.RawBuffer() = buffer;
    writer.RawPending() = static_cast<unsigned>(pending);

    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, weighted);
    uint64_t weightedSum = 0;
    for (const uint32_t lane : lanes)
        weightedSum += lane;
    adler = AdlerAfterChunks(adler, static_cast<uint64_t>(_mm512_reduce_add_epi64(byteSum)),
                             static_cast<uint64_t>(_mm512_reduce_add_epi64(sumBefore)), weightedSum, wholeChunks,
                             data, size);
}

// Two gathered pairs to a 64-bit lane (code | length << 27 each) joined into
// the code of their four bytes, the second pair's shifted past the first's.
[[gnu::always_inline]] VORN_AVX2 inline __m256i JoinPairs(__m256i gathered, __m256i& length) {
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
    const __m256i lengths = _mm256_min_epu32(_mm256_srli_epi32(gathered, kPairLengthShift),
                                             _mm256_set1_epi32(2 * kRunLiteralMaxCodeBits));
    const __m256i codes = _mm256_andnot_si256(_mm256_sllv_epi32(_mm256_set1_epi32(-1), lengths), gathered);
    const __m256i first = _mm256_and_si256(lengths, low32);
    length = _mm256_add_epi64(first, _mm256_srli_epi64(lengths, 32));
    return _mm256_or_si256(_mm256_and_si256(codes, low32),
                           _mm256_sllv_epi64(_mm256_srli_epi64(codes, 32), first));
}

// Gather indices (two bytes each) for a chunk whose first or last bytes are
// a run's zeros, not literals (literal: per index, 0xff in byte 0 where its
// first byte is a literal and in byte 1 where its second is): a pair with one
// literal takes that byte's code alone, a pair with none the empty entry.
// The zeros left out are zero bytes, so the one literal is the index's low
// byte or, shifted down, its high one.
[[gnu::always_inline]] VORN_AVX2 inline __m256i SplitPairs(__m256i index, __m256i literal) {
    const __m256i firstMask = _mm256_set1_epi32(0xff), secondMask = _mm256_set1_epi32(0xff00);
    const __m256i first = _mm256_cmpeq_epi32(_mm256_and_si256(literal, firstMask), firstMask);
    const __m256i second = _mm256_cmpeq_epi32(_mm256_and_si256(literal, secondMask), secondMask);
    const __m256i single = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(kPairSingles)),
                                            _mm256_blendv_epi8(_mm256_srli_epi32(index, 8), index, first));
    const __m256i some = _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int>(kPairEmpty)), single,
                                            _mm256_or_si256(first, second));
    return _mm256_blendv_epi8(some, index, _mm256_and_si256(first, second));
}

// The 32-entry tables of codes for bytes within 16 of zero (index byte + 16),
// each as two 16-byte halves in both lanes.
struct NearTables {
    __m256i length[2], low[2], high[2];
};

[[gnu::always_inline]] VORN_AVX2 inline __m256i BothLanes(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::always_inline]] VORN_AVX2 inline NearTables LoadNearTables(const uint8_t* length, const uint8_t* low,
                                                                  const uint8_t* high) {
    return {{BothLanes(length), BothLanes(length + 16)},
            {BothLanes(low), BothLanes(low + 16)},
            {BothLanes(high), BothLanes(high + 16)}};
}

// A 32-entry table's entries for near (0-31 in each byte), those not in
// literal zero.
[[gnu::always_inline]] VORN_AVX2 inline __m256i NearLookup(const __m256i* table, __m256i near, __m256i fifth,
                                                           __m256i literal) {
    return _mm256_and_si256(literal, _mm256_blendv_epi8(_mm256_shuffle_epi8(table[0], near),
                                                        _mm256_shuffle_epi8(table[1], near), fifth));
}

// The codes of 32 bytes within 16 of zero (near: each byte + 16), the bytes
// not in literal (0xff where they are) left out: looked up with byte
// shuffles on the low four bits and a blend on the fifth, then joined as in
// the AVX-512 loop (pairs in 32-bit lanes, then fours in 64-bit lanes) and
// laid out as JoinPairs lays out the gathered ones.
[[gnu::always_inline]] VORN_AVX2 inline void NearQuads(__m256i near, __m256i literal, const NearTables& t,
                                                       __m256i& quadA, __m256i& lengthA, __m256i& quadB,
                                                       __m256i& lengthB) {
    const __m256i fifth = _mm256_slli_epi16(near, 3); // bit 4 of each byte to its top bit
    const __m256i length = NearLookup(t.length, near, fifth, literal);
    const __m256i low = NearLookup(t.low, near, fifth, literal);
    const __m256i high = NearLookup(t.high, near, fifth, literal);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
    // Per 16-byte lane: bytes 0-7 (a) and 8-15 (b) as 16-bit codes and lengths.
    const __m256i codeA = _mm256_unpacklo_epi8(low, high), codeB = _mm256_unpackhi_epi8(low, high);
    const __m256i lenA = _mm256_unpacklo_epi8(length, zero), lenB = _mm256_unpackhi_epi8(length, zero);
    const __m256i pairLenA = _mm256_madd_epi16(lenA, ones16), pairLenB = _mm256_madd_epi16(lenB, ones16);
    const __m256i pairA =
        _mm256_or_si256(_mm256_and_si256(codeA, low16),
                        _mm256_sllv_epi32(_mm256_srli_epi32(codeA, 16), _mm256_and_si256(lenA, low16)));
    const __m256i pairB =
        _mm256_or_si256(_mm256_and_si256(codeB, low16),
                        _mm256_sllv_epi32(_mm256_srli_epi32(codeB, 16), _mm256_and_si256(lenB, low16)));
    const __m256i firstA = _mm256_and_si256(pairLenA, low32), firstB = _mm256_and_si256(pairLenB, low32);
    const __m256i fourA = _mm256_or_si256(_mm256_and_si256(pairA, low32),
                                          _mm256_sllv_epi64(_mm256_srli_epi64(pairA, 32), firstA));
    const __m256i fourB = _mm256_or_si256(_mm256_and_si256(pairB, low32),
                                          _mm256_sllv_epi64(_mm256_srli_epi64(pairB, 32), firstB));
    const __m256i fourLenA = _mm256_add_epi64(firstA, _mm256_srli_epi64(pairLenA, 32));
    const __m256i fourLenB = _mm256_add_epi64(firstB, _mm256_srli_epi64(pairLenB, 32));
    quadA = _mm256_unpacklo_epi64(fourA, fourB);
    quadB = _mm256_unpackhi_epi64(fourA, fourB);
    lengthA = _mm256_unpacklo_epi64(fourLenA, fourLenB);
    lengthB = _mm256_unpackhi_epi64(fourLenA, fourLenB);
}

VORN_AVX2 void RunLiteralCoder::State::BuildPairs() {
    alignas(32) uint32_t codes[256];
    alignas(32) uint32_t lengths[256];
    for (size_t b = 0; b < 256; ++b) {
        codes[b] = literal[b] & 0xffff;
        lengths[b] = literal[b] >> 16;
    }
    const __m256i longest = _mm256_set1_epi32(2 * kRunLiteralMaxCodeBits);
    const __m256i longestMark = _mm256_set1_epi32(static_cast<int>(0xf0000000u));
    for (size_t second = 0; second < 256; ++second) {
        const __m256i secondCode = _mm256_set1_epi32(static_cast<int>(codes[second]));
        const __m256i secondLength = _mm256_set1_epi32(static_cast<int>(lengths[second]));
        uint32_t* row = pairs.get() + 256 * second;
        for (size_t first = 0; first < 256; first += 8) {
            const __m256i code = _mm256_load_si256(reinterpret_cast<const __m256i*>(codes + first));
            const __m256i length = _mm256_load_si256(reinterpret_cast<const __m256i*>(lengths + first));
            const __m256i both = _mm256_add_epi32(length, secondLength);
            const __m256i mark = _mm256_blendv_epi8(_mm256_slli_epi32(both, kPairLengthShift), longestMark,
                                                    _mm256_cmpeq_epi32(both, longest));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(row + first),
                _mm256_or_si256(_mm256_or_si256(code, _mm256_sllv_epi32(secondCode, length)), mark));
        }
    }
    for (size_t b = 0; b < 256; ++b)
        pairs[kPairSingles + b] = codes[b] | lengths[b] << kPairLengthShift;
    pairs[kPairEmpty] = 0;
    for (size_t i = 0; i < 32; ++i) {
        const size_t b = (i + 256 - 16) % 256;
        nearLength[i] = static_cast<uint8_t>(lengths[b]);
        nearLow[i] = static_cast<uint8_t>(codes[b]);
        nearHigh[i] = static_cast<uint8_t>(codes[b] >> 8);
    }
}

// 64 bytes at a time as two halves of 32: where every byte lies within 16 of
// zero, the codes from NearQuads; otherwise the codes of each two bytes
// gathered from the pair table (two gathers of eight a half, arranged so
// that their lanes join without shuffles). Either way joined into the codes
// of four bytes and of eight (where those fit 56 bits), and written in order
// through the bit buffer. Chunks, runs and the Adler-32 as in the AVX-512 loop.
VORN_AVX2 void RunLiteralCoder::State::CodeAvx2(const uint8_t* data, size_t size) {
    const int* table = reinterpret_cast<const int*>(pairs.get());
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i fits = _mm256_set1_epi64x(56);
    // Within each 16-byte lane, gather a takes the byte pairs at 0, 2, 8, 10
    // and gather b those at 4, 6, 12, 14, zero-extended to 32 bits: a 64-bit
    // lane of a holds bytes 0-3 (8-11), the same lane of b the next four.
    const __m256i pairsA = _mm256_setr_epi8(0, 1, -1, -1, 2, 3, -1, -1, 8, 9, -1, -1, 10, 11, -1, -1, 0, 1,
                                            -1, -1, 2, 3, -1, -1, 8, 9, -1, -1, 10, 11, -1, -1);
    const __m256i pairsB = _mm256_setr_epi8(4, 5, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, 14, 15, -1, -1, 4, 5,
                                            -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, 14, 15, -1, -1);
    const __m256i allBytes = _mm256_set1_epi8(-1);
    // Bytes within 16 of zero, as byte + 16: 0-31, nothing in the top three bits.
    const __m256i nearOffset = _mm256_set1_epi8(16);
    const __m256i farBits = _mm256_set1_epi8(static_cast<char>(0xe0));
    const NearTables near = LoadNearTables(nearLength.data(), nearLow.data(), nearHigh.data());
    const __m256i position = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                              18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    // As in the AVX-512 loop: sixteen bytes in one word only in mostly-zero chunks.
    constexpr int kSparseChunk = 24;
    // Word orders: eight-byte codes of both halves; four-byte codes (a of
    // the first half, b, a of the second, b); sixteen-byte codes (lanes 0
    // and 2 of each half).
    static constexpr std::array<uint8_t, 8> kOctOrder = {0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr std::array<uint8_t, 16> kQuadOrder = {0, 4,  1, 5,  2,  6,  3,  7,
                                                           8, 12, 9, 13, 10, 14, 11, 15};
    static constexpr std::array<uint8_t, 4> kSixteenOrder = {0, 2, 4, 6};

    uint8_t* out = writer.RawOut();
    uint64_t buffer = writer.RawBuffer();
    uint64_t pending = writer.RawPending();
    alignas(32) uint64_t words[16];
    alignas(32) uint64_t counts[16];
    RunState state = runs; // in registers for the loop
    auto toWriter = [&] {
        writer.RawOut() = out;
        writer.RawBuffer() = buffer;
        writer.RawPending() = static_cast<unsigned>(pending);
    };
    auto fromWriter = [&] {
        out = writer.RawOut();
        buffer = writer.RawBuffer();
        pending = writer.RawPending();
    };
    // A chunk's words wait in words and counts until the next chunk's
    // gathers are under way.
    enum class Held { None, Sixteen, Oct, Quad } held = Held::None;
    auto putHeld = [&] {
        switch (held) {
        case Held::None:
            break;
        case Held::Sixteen:
            PutWords(words, counts, kSixteenOrder, out, buffer, pending);
            break;
        case Held::Oct:
            PutWords(words, counts, kOctOrder, out, buffer, pending);
            break;
        case Held::Quad:
            PutWords(words, counts, kQuadOrder, out, buffer, pending);
            break;
        }
        held = Held::None;
    };
    __m256i byteSum = zero, sumBefore = zero, weighted = zero;
    const __m256i weightsLow =
        _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                         43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m256i weightsHigh = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                                                 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    uint64_t wholeChunks = 0;

    for (size_t at = 0; at < size; at += kChunk) {
        const size_t k = std::min(kChunk, size - at);
        alignas(32) uint8_t tail[kChunk];
        const uint8_t* chunk = data + at;
        if (k < kChunk) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, chunk, k);
            chunk = tail;
        }
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32));
        const uint64_t zeros =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, zero))) |
            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, zero)))} << 32;
        const uint64_t nonzero = ~zeros;
        if (k == kChunk) {
            // Adler-32 on the way: each chunk adds 64 times the bytes before
            // it (sumBefore, scaled at the end) and its bytes weighted 64 to 1.
            sumBefore = _mm256_add_epi64(sumBefore, byteSum);
            if (nonzero != 0) {
                byteSum = _mm256_add_epi64(
                    byteSum, _mm256_add_epi64(_mm256_sad_epu8(x0, zero), _mm256_sad_epu8(x1, zero)));
                weighted = _mm256_add_epi32(
                    weighted,
                    _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(x0, weightsLow), ones16),
                                     _mm256_madd_epi16(_mm256_maddubs_epi16(x1, weightsHigh), ones16)));
            }
            ++wholeChunks;
        }
        const ChunkPlan plan = PlanChunkFromBits(state, nonzero, k);
        if (plan.skip)
            continue;
        // Literals: the bytes [from, to), the rest a run's zeros.
        const bool whole = plan.from == 0 && plan.to == kChunk;
        __m256i literal0 = allBytes, literal1 = allBytes;
        if (!whole) {
            const __m256i from = _mm256_set1_epi8(static_cast<char>(plan.from - 1));
            const __m256i to = _mm256_set1_epi8(static_cast<char>(plan.to));
            const __m256i high = _mm256_add_epi8(position, _mm256_set1_epi8(32));
            literal0 = _mm256_and_si256(_mm256_cmpgt_epi8(position, from), _mm256_cmpgt_epi8(to, position));
            literal1 = _mm256_and_si256(_mm256_cmpgt_epi8(high, from), _mm256_cmpgt_epi8(to, high));
        }
        auto putZeros = [&] {
            if (plan.runToPut != 0 || plan.zeroLiterals != 0) {
                toWriter();
                PutZeros(plan);
                fromWriter();
            }
        };
        __m256i quadA0, quadB0, quadA1, quadB1, lengthA0, lengthB0, lengthA1, lengthB1;
        const __m256i near0 = _mm256_add_epi8(x0, nearOffset), near1 = _mm256_add_epi8(x1, nearOffset);
        if (_mm256_testz_si256(_mm256_or_si256(near0, near1), farBits)) {
            // Every byte within 16 of zero (most chunks of a photo after the
            // predictor): looked up in registers, no gathers.
            putHeld();
            putZeros();
            NearQuads(near0, literal0, near, quadA0, lengthA0, quadB0, lengthB0);
            NearQuads(near1, literal1, near, quadA1, lengthA1, quadB1, lengthB1);
        } else {
            __m256i indexA0 = _mm256_shuffle_epi8(x0, pairsA), indexB0 = _mm256_shuffle_epi8(x0, pairsB);
            __m256i indexA1 = _mm256_shuffle_epi8(x1, pairsA), indexB1 = _mm256_shuffle_epi8(x1, pairsB);
            if (!whole) {
                indexA0 = SplitPairs(indexA0, _mm256_shuffle_epi8(literal0, pairsA));
                indexB0 = SplitPairs(indexB0, _mm256_shuffle_epi8(literal0, pairsB));
                indexA1 = SplitPairs(indexA1, _mm256_shuffle_epi8(literal1, pairsA));
                indexB1 = SplitPairs(indexB1, _mm256_shuffle_epi8(literal1, pairsB));
            }
            const __m256i gatheredA0 = _mm256_i32gather_epi32(table, indexA0, 4);
            const __m256i gatheredB0 = _mm256_i32gather_epi32(table, indexB0, 4);
            const __m256i gatheredA1 = _mm256_i32gather_epi32(table, indexA1, 4);
            const __m256i gatheredB1 = _mm256_i32gather_epi32(table, indexB1, 4);
            // The chunk before goes out while the gathers wait on memory.
            putHeld();
            putZeros();
            quadA0 = JoinPairs(gatheredA0, lengthA0);
            quadB0 = JoinPairs(gatheredB0, lengthB0);
            quadA1 = JoinPairs(gatheredA1, lengthA1);
            quadB1 = JoinPairs(gatheredB1, lengthB1);
        }
        // Eight bytes a word where those fit, as they do where codes average
        // seven bits or less.
        const __m256i octLength0 = _mm256_add_epi64(lengthA0, lengthB0);
        const __m256i octLength1 = _mm256_add_epi64(lengthA1, lengthB1);
        const __m256i tooLong =
            _mm256_or_si256(_mm256_cmpgt_epi64(octLength0, fits), _mm256_cmpgt_epi64(octLength1, fits));
        if (_mm256_testz_si256(tooLong, tooLong)) {
            const __m256i oct0 = _mm256_or_si256(quadA0, _mm256_sllv_epi64(quadB0, lengthA0));
            const __m256i oct1 = _mm256_or_si256(quadA1, _mm256_sllv_epi64(quadB1, lengthA1));
            if (std::popcount(nonzero) <= kSparseChunk) {
                // Sixteen bytes a word (text: mostly zeros of a bit or two each).
                const __m256i sixteenLength0 = _mm256_add_epi64(octLength0, _mm256_srli_si256(octLength0, 8));
                const __m256i sixteenLength1 = _mm256_add_epi64(octLength1, _mm256_srli_si256(octLength1, 8));
                const __m256i evenLanes = _mm256_setr_epi64x(-1, 0, -1, 0);
                const __m256i sixteenTooLong =
                    _mm256_and_si256(evenLanes, _mm256_or_si256(_mm256_cmpgt_epi64(sixteenLength0, fits),
                                                                _mm256_cmpgt_epi64(sixteenLength1, fits)));
                if (_mm256_testz_si256(sixteenTooLong, sixteenTooLong)) {
                    _mm256_store_si256(
                        reinterpret_cast<__m256i*>(words),
                        _mm256_or_si256(oct0, _mm256_sllv_epi64(_mm256_srli_si256(oct0, 8), octLength0)));
                    _mm256_store_si256(
                        reinterpret_cast<__m256i*>(words + 4),
                        _mm256_or_si256(oct1, _mm256_sllv_epi64(_mm256_srli_si256(oct1, 8), octLength1)));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(counts), sixteenLength0);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(counts + 4), sixteenLength1);
                    held = Held::Sixteen;
                    continue;
                }
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(words), oct0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(words + 4), oct1);
            _mm256_store_si256(reinterpret_cast<__m256i*>(counts), octLength0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(counts + 4), octLength1);
            held = Held::Oct;
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), quadA0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(words + 4), quadB0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(words + 8), quadA1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(words + 12), quadB1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), lengthA0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts + 4), lengthB0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts + 8), lengthA1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts + 12), lengthB1);
        held = Held::Quad;
    }
    putHeld();
    runs = state;
    toWriter();

    alignas(32) uint64_t sums[2][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), byteSum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), sumBefore);
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), weighted);
    uint64_t bytes = 0, before = 0, weightedSum = 0;
    for (int i = 0; i < 4; ++i) {
        bytes += sums[0][i];
        before += sums[1][i];
    }
    for (const uint32_t lane : lanes)
        weightedSum += lane;
    adler = AdlerAfterChunks(adler, bytes, before, weightedSum, wholeChunks, data, size);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

RunLiteralCoder::Isa RunLiteralCoder::BestIsa(Isa cap) {
    for (const Isa isa : {Isa::Avx512, Isa::Avx2})
        if (isa <= cap && IsaAvailable(isa))
            return isa;
    return Isa::Portable;
}

bool RunLiteralCoder::IsaAvailable(Isa isa) {
    if (isa == Isa::Portable)
        return true;
#if VORN_HAVE_VECTOR_CODERS
    // What the loops' code uses: AVX2, BMI1 and 2 (tzcnt, shlx), popcnt.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return isa == Isa::Avx2 ? avx2 : isa == Isa::Avx512 && avx512;
#else
    return false;
#endif
}

RunLiteralCoder::RunLiteralCoder(uint8_t* out, Isa isa) : state_(std::make_unique<State>(out)), out_(out) {
    if (!IsaAvailable(isa))
        throw std::invalid_argument("RunLiteralCoder: the processor lacks the instructions asked for");
    state_->isa = isa;
    if (isa == Isa::Avx2)
        state_->pairs = std::make_unique<uint32_t[]>(kPairEntries);
}

RunLiteralCoder::~RunLiteralCoder() = default;

void RunLiteralCoder::SetLimit(const uint8_t* end) {
    state_->limit = end;
}

void RunLiteralCoder::BeginBlock(const RunLiteralCounts& counts, bool final) {
    State& s = *state_;
    if (s.inBlock || s.finalWritten)
        throw std::logic_error("RunLiteralCoder: a block is open or the final one was written");
    s.Need(s.writer.Position(), 1024); // the block's header
    s.blockOut = s.writer.RawOut();
    s.blockBuffer = s.writer.RawBuffer();
    s.blockPending = s.writer.RawPending();

    // Every symbol gets a code, so rows the sample did not foresee can still be coded.
    std::array<uint32_t, kSymbols> frequencies{};
    const std::array<uint32_t, kSymbols>& counted = counts.Symbols();
    for (size_t i = 0; i < frequencies.size(); ++i)
        frequencies[i] = counted[i] + 1;
    std::array<uint8_t, kSymbols> lengths{};
    BuildLengths(frequencies.data(), kSymbols, kRunLiteralMaxCodeBits, lengths.data());
    std::array<uint16_t, kSymbols> codes{};
    BuildCodes(lengths.data(), kSymbols, codes.data());
    // Distance code 0 (one byte back) and one more, as zlib sends two.
    static constexpr uint8_t distanceLengths[2] = {1, 1};
    const DynamicHeader header(lengths.data(), kSymbols, distanceLengths, 2);
    header.Put(s.writer, final);

    for (size_t b = 0; b < 256; ++b) {
        s.literal[b] = codes[b] | (static_cast<uint32_t>(lengths[b]) << 16);
        s.lengthTable[b] = lengths[b];
        s.codeLow[b] = static_cast<uint8_t>(codes[b]);
        s.codeHigh[b] = static_cast<uint8_t>(codes[b] >> 8);
    }
#if VORN_HAVE_VECTOR_CODERS
    if (s.isa == Isa::Avx2)
        s.BuildPairs();
#endif
    s.zeroLiteralBits = lengths[0];
    s.zeroLiteralsPerWord = 56 / s.zeroLiteralBits;
    for (size_t n = 1; n <= s.zeroLiteralsPerWord; ++n)
        s.zeroLiterals[n] = s.zeroLiterals[n - 1] | (uint64_t{codes[0]} << ((n - 1) * s.zeroLiteralBits));
    s.endOfBlock = codes[kEndOfBlockSymbol] | (static_cast<uint32_t>(lengths[kEndOfBlockSymbol]) << 16);
    for (unsigned m = kMinRun; m <= kMaxMatch; ++m) {
        const auto index = static_cast<size_t>(LengthIndex(m));
        const unsigned symbolBits = lengths[257 + index];
        const unsigned extraBits = kLengthExtra[index];
        // Distance code 0 is the bit 0: nothing to add but its length.
        s.matchBits[m] = codes[257 + index] | ((m - kLengthBase[index]) << symbolBits);
        s.matchCount[m] = static_cast<uint8_t>(symbolBits + extraBits + 1);
    }
    s.inBlock = true;
    s.blockFinal = final;
    s.runs = RunState{};
    s.blockBytes = 0;
}

void RunLiteralCoder::Code(const uint8_t* data, size_t size) {
    State& s = *state_;
    if (!s.inBlock)
        throw std::logic_error("RunLiteralCoder: Code outside a block");
    // At most 14 bits a byte, and the run it may end.
    s.Need(s.writer.Position(), 2 * size + s.PendingRunBytes());
    s.blockBytes += size;
#if VORN_HAVE_VECTOR_CODERS
    if (s.isa != Isa::Portable) {
        // The vector loops' Adler-32 sums hold 1 MiB safely; pieces of whole
        // chunks code exactly as one call would.
        constexpr size_t kPiece = size_t{1} << 20;
        const auto code = s.isa == Isa::Avx512 ? &State::CodeAvx512 : &State::CodeAvx2;
        for (; size > kPiece; data += kPiece, size -= kPiece)
            (s.*code)(data, kPiece);
        (s.*code)(data, size);
        return;
    }
#endif
    s.CodePortable(data, size);
}

void RunLiteralCoder::CodeZeros(size_t count) {
    State& s = *state_;
    if (!s.inBlock)
        throw std::logic_error("RunLiteralCoder: CodeZeros outside a block");
    if (count == 0)
        return;
    s.Need(s.writer.Position(), s.PendingRunBytes() + count / 64);
    s.blockBytes += count;
    s.adler = AdlerOfZeros(s.adler, count);
    // As whole zero chunks are taken.
    if (!s.runs.inRun) {
        s.runs.inRun = true;
        s.runs.run = s.runs.heldZeros;
        s.runs.heldZeros = 0;
    }
    s.runs.run += count;
}

bool RunLiteralCoder::EndBlock() {
    State& s = *state_;
    if (!s.inBlock)
        throw std::logic_error("RunLiteralCoder: no block to end");
    s.Need(s.writer.Position(), s.PendingRunBytes());
    s.PutZeros(PlanEnd(s.runs));
    s.writer.Put(s.endOfBlock & 0xffff, s.endOfBlock >> 16);
    s.writer.Flush();
    s.inBlock = false;
    if (s.blockFinal)
        s.finalWritten = true;
    const uint64_t coded = s.writer.BitsSince(s.blockOut, s.blockPending);
    // Stored: three bits, padding to a byte, four bytes of length per 65,535 bytes.
    const uint64_t storedBlocks = s.blockBytes == 0 ? 1 : (s.blockBytes + kStoredBlockMax - 1) / kStoredBlockMax;
    const uint64_t stored = storedBlocks * (3 + 7 + 32) + 8 * static_cast<uint64_t>(s.blockBytes);
    return coded <= stored;
}

void RunLiteralCoder::StoreBlockInstead(const uint8_t* data, size_t size) {
    State& s = *state_;
    if (s.inBlock || size != s.blockBytes)
        throw std::logic_error("RunLiteralCoder: StoreBlockInstead takes the whole block just ended");
    s.Need(s.blockOut, size + 6 * (size / kStoredBlockMax + 1));
    s.writer.RawOut() = s.blockOut;
    s.writer.RawBuffer() = s.blockBuffer;
    s.writer.RawPending() = s.blockPending;
    size_t at = 0;
    do {
        const size_t n = std::min(kStoredBlockMax, size - at);
        PutStoredBlock(s.writer, data + at, n, s.blockFinal && at + n == size);
        at += n;
    } while (at < size);
}

uint32_t RunLiteralCoder::Adler32() const {
    return state_->adler;
}

size_t RunLiteralCoder::Finish(PieceEnd end) {
    State& s = *state_;
    if (s.inBlock)
        throw std::logic_error("RunLiteralCoder: Finish inside a block");
    s.Need(s.writer.Position(), 16);
    if (end == PieceEnd::Final) {
        if (!s.finalWritten)
            PutStoredBlock(s.writer, nullptr, 0, true);
        s.finalWritten = true;
        s.writer.AlignToByte();
    } else {
        PutStoredBlock(s.writer, nullptr, 0, false); // the sync flush
    }
    return static_cast<size_t>(s.writer.Position() - out_);
}

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
