#include "deflate/HuffmanDeflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

namespace {

constexpr int kLiteralSymbols = 257; // 0-255 and end of block (256)
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr size_t kStoredBlockMax = 65535;
static_assert(kHuffmanBlockBytes == kStoredBlockMax, "the least block is one stored block");

// Bits go out least significant first, as deflate packs them. The buffer is
// written eight bytes at a time and only the whole bytes in it are kept, so
// the output needs eight bytes of slack past its end (HuffmanOnlyBound).
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}

    // At most 57 bits may be pending after a Put; Flush() brings it below 8.
    void Put(uint32_t bits, unsigned count) {
        buffer_ |= static_cast<uint64_t>(bits) << pending_;
        pending_ += count;
    }

    void Flush() {
        Store64(out_, buffer_);
        out_ += pending_ >> 3;
        buffer_ = (pending_ & ~7u) == 64 ? 0 : buffer_ >> (pending_ & ~7u);
        pending_ &= 7;
    }

    void AlignToByte() {
        pending_ = (pending_ + 7) & ~7u;
        Flush();
    }

    unsigned PendingBits() const { return pending_; }

    // Whole bytes, after AlignToByte().
    void PutBytes(const uint8_t* data, size_t size) {
        std::memcpy(out_, data, size);
        out_ += size;
    }

    uint8_t* Position() const { return out_; }

private:
    static void Store64(uint8_t* at, uint64_t value) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &value, 8);
        } else {
            for (int i = 0; i < 8; ++i)
                at[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    uint8_t* out_;
    uint64_t buffer_ = 0;
    unsigned pending_ = 0;
};

// Code lengths of at most maxBits for the symbols' frequencies: minimum
// redundancy lengths (Moffat and Katajainen's in-place method on the sorted
// frequencies), then, when a length runs past maxBits, the usual repair that
// moves the deep leaves up and lengthens shallower codes until the Kraft sum
// is one again. As zlib does, at least two symbols get a code, so every
// code is complete (some decoders refuse a one-symbol code).
void BuildLengths(const uint32_t* frequencies, int symbols, int maxBits, uint8_t* lengths) {
    std::array<uint64_t, kLiteralSymbols> sorted{};
    std::array<uint32_t, kLiteralSymbols> weights{};
    int used = 0;
    for (int s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (frequencies[s] != 0)
            sorted[static_cast<size_t>(used++)] =
                (static_cast<uint64_t>(frequencies[s]) << 16) | static_cast<unsigned>(s);
    }
    for (int s = 0; used < 2 && s < symbols; ++s)
        if (frequencies[s] == 0)
            sorted[static_cast<size_t>(used++)] = static_cast<unsigned>(s); // weight 0, sorts first
    std::sort(sorted.begin(), sorted.begin() + used);
    for (int i = 0; i < used; ++i)
        weights[static_cast<size_t>(i)] = static_cast<uint32_t>(sorted[static_cast<size_t>(i)] >> 16);

    // Moffat-Katajainen: weights in ascending order become code lengths.
    uint32_t* a = weights.data();
    const int n = used;
    a[0] += a[1];
    int root = 0;
    int leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next)
        a[next] = a[a[next]] + 1;
    int available = 1;
    int usedNodes = 0;
    uint32_t depth = 0;
    root = n - 2;
    int next = n - 1;
    while (available > 0) {
        while (root >= 0 && a[root] == depth) {
            ++usedNodes;
            --root;
        }
        while (available > usedNodes) {
            a[next--] = depth;
            --available;
        }
        available = 2 * usedNodes;
        ++depth;
        usedNodes = 0;
    }

    // Count the lengths, clamp them to maxBits and mend the Kraft sum.
    std::array<int, 64> counts{};
    for (int i = 0; i < n; ++i)
        ++counts[std::min<size_t>(a[i], counts.size() - 1)];
    for (size_t bits = static_cast<size_t>(maxBits) + 1; bits < counts.size(); ++bits) {
        counts[static_cast<size_t>(maxBits)] += counts[bits];
        counts[bits] = 0;
    }
    uint64_t kraft = 0;
    for (int bits = 1; bits <= maxBits; ++bits)
        kraft += static_cast<uint64_t>(counts[static_cast<size_t>(bits)]) << (maxBits - bits);
    while (kraft > (uint64_t{1} << maxBits)) {
        --counts[static_cast<size_t>(maxBits)];
        for (int bits = maxBits - 1; bits > 0; --bits) {
            if (counts[static_cast<size_t>(bits)] != 0) {
                --counts[static_cast<size_t>(bits)];
                counts[static_cast<size_t>(bits) + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The rarest symbols take the longest codes.
    int index = 0;
    for (int bits = maxBits; bits > 0; --bits)
        for (int k = 0; k < counts[static_cast<size_t>(bits)]; ++k)
            lengths[sorted[static_cast<size_t>(index++)] & 0xffff] = static_cast<uint8_t>(bits);
}

uint32_t ReverseBits(uint32_t code, unsigned count) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < count; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return reversed;
}

// Canonical codes for the lengths, bit-reversed for least-significant-first output.
void BuildCodes(const uint8_t* lengths, int symbols, uint16_t* codes) {
    std::array<uint32_t, kMaxCodeBits + 2> counts{};
    for (int s = 0; s < symbols; ++s)
        ++counts[lengths[s]];
    counts[0] = 0;
    std::array<uint32_t, kMaxCodeBits + 2> next{};
    uint32_t code = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + counts[static_cast<size_t>(bits) - 1]) << 1;
        next[static_cast<size_t>(bits)] = code;
    }
    for (int s = 0; s < symbols; ++s)
        codes[s] = lengths[s] == 0 ? 0 : static_cast<uint16_t>(ReverseBits(next[lengths[s]]++, lengths[s]));
}

// The code lengths of the two trees, run-length coded with the code-length
// alphabet: 16 repeats the previous length 3-6 times, 17 and 18 give runs of
// 3-10 and 11-138 zeros.
struct LengthItem {
    uint8_t symbol;
    uint8_t extra;
};

int RunLengthCode(const uint8_t* lengths, int count, LengthItem* items) {
    int written = 0;
    int i = 0;
    while (i < count) {
        const uint8_t value = lengths[i];
        int run = 1;
        while (i + run < count && lengths[i + run] == value)
            ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                items[written++] = {18, static_cast<uint8_t>(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                items[written++] = {17, static_cast<uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            items[written++] = {value, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                items[written++] = {16, static_cast<uint8_t>(r - 3)};
                run -= r;
            }
        }
        while (run-- > 0)
            items[written++] = {value, 0};
    }
    return written;
}

constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::array<uint8_t, 19> kCodeLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 2, 3, 7};

void PutStoredBlock(BitWriter& writer, const uint8_t* data, size_t size, bool final) {
    writer.Put(final ? 1u : 0u, 3); // BFINAL, BTYPE 00
    writer.AlignToByte();
    const uint8_t head[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(~size), static_cast<uint8_t>(~size >> 8)};
    writer.PutBytes(head, sizeof head);
    if (size > 0)
        writer.PutBytes(data, size);
}

void PutBlock(BitWriter& writer, const uint8_t* data, size_t size, bool final) {
    // Four tables side by side, so a run of one byte value does not wait on
    // its own last increment.
    std::array<std::array<uint32_t, 256>, 4> partial{};
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++partial[0][data[i]];
        ++partial[1][data[i + 1]];
        ++partial[2][data[i + 2]];
        ++partial[3][data[i + 3]];
    }
    for (; i < size; ++i)
        ++partial[0][data[i]];
    std::array<uint32_t, kLiteralSymbols> frequencies{};
    for (int s = 0; s < 256; ++s)
        frequencies[static_cast<size_t>(s)] =
            partial[0][static_cast<size_t>(s)] + partial[1][static_cast<size_t>(s)] +
            partial[2][static_cast<size_t>(s)] + partial[3][static_cast<size_t>(s)];
    frequencies[kEndOfBlock] = 1;

    // Literal/length code, and the two-symbol distance code zlib also sends
    // for a block without matches (lengths 1 and 1, never used).
    std::array<uint8_t, kLiteralSymbols + 2> lengths{};
    BuildLengths(frequencies.data(), kLiteralSymbols, kMaxCodeBits, lengths.data());
    lengths[kLiteralSymbols] = 1;
    lengths[kLiteralSymbols + 1] = 1;
    std::array<uint16_t, kLiteralSymbols> codes{};
    BuildCodes(lengths.data(), kLiteralSymbols, codes.data());

    std::array<LengthItem, kLiteralSymbols + 2> items{};
    const int itemCount = RunLengthCode(lengths.data(), kLiteralSymbols + 2, items.data());
    std::array<uint32_t, 19> itemFrequencies{};
    for (int k = 0; k < itemCount; ++k)
        ++itemFrequencies[items[static_cast<size_t>(k)].symbol];
    std::array<uint8_t, 19> itemLengths{};
    BuildLengths(itemFrequencies.data(), 19, kMaxCodeLengthBits, itemLengths.data());
    std::array<uint16_t, 19> itemCodes{};
    BuildCodes(itemLengths.data(), 19, itemCodes.data());
    int codeLengthCount = 19;
    while (codeLengthCount > 4 &&
           itemLengths[kCodeLengthOrder[static_cast<size_t>(codeLengthCount) - 1]] == 0)
        --codeLengthCount;

    // Dynamic block or stored, whichever is smaller.
    uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(codeLengthCount);
    for (int k = 0; k < itemCount; ++k) {
        const LengthItem item = items[static_cast<size_t>(k)];
        dynamicBits += itemLengths[item.symbol] + kCodeLengthExtraBits[item.symbol];
    }
    for (int s = 0; s < kLiteralSymbols; ++s)
        dynamicBits +=
            static_cast<uint64_t>(frequencies[static_cast<size_t>(s)]) * lengths[static_cast<size_t>(s)];
    const unsigned afterHeader = (writer.PendingBits() + 3) & 7;
    // Stored, a block holds at most 65,535 bytes; each after the first starts
    // with three bits and five of padding.
    const uint64_t storedBlocks = size == 0 ? 1 : (size + kStoredBlockMax - 1) / kStoredBlockMax;
    const uint64_t storedBits = 3 + (afterHeader == 0 ? 0 : 8 - afterHeader) + 32 +
                                (storedBlocks - 1) * (8 + 32) + 8 * static_cast<uint64_t>(size);
    if (storedBits < dynamicBits) {
        for (size_t at = 0; at < size || at == 0; at += kStoredBlockMax) {
            const size_t n = std::min(kStoredBlockMax, size - at);
            PutStoredBlock(writer, data + at, n, final && at + n >= size);
            if (size == 0)
                break;
        }
        return;
    }

    writer.Put((final ? 1u : 0u) | (2u << 1), 3); // BFINAL, BTYPE 10
    writer.Put(kLiteralSymbols - 257, 5);         // HLIT
    writer.Put(2 - 1, 5);                         // HDIST
    writer.Put(static_cast<uint32_t>(codeLengthCount - 4), 4);
    writer.Flush();
    for (int k = 0; k < codeLengthCount; ++k) {
        writer.Put(itemLengths[kCodeLengthOrder[static_cast<size_t>(k)]], 3);
        if (k % 16 == 15)
            writer.Flush();
    }
    writer.Flush();
    for (int k = 0; k < itemCount; ++k) {
        const LengthItem item = items[static_cast<size_t>(k)];
        writer.Put(itemCodes[item.symbol], itemLengths[item.symbol]);
        writer.Put(item.extra, kCodeLengthExtraBits[item.symbol]);
        writer.Flush();
    }

    // Three codes of at most 15 bits fit the pending bits between flushes.
    std::array<uint32_t, 256> table{};
    for (int s = 0; s < 256; ++s)
        table[static_cast<size_t>(s)] = static_cast<uint32_t>(codes[static_cast<size_t>(s)]) |
                                        (static_cast<uint32_t>(lengths[static_cast<size_t>(s)]) << 16);
    i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t a = table[data[i]], b = table[data[i + 1]], c = table[data[i + 2]];
        writer.Put(a & 0xffff, a >> 16);
        writer.Put(b & 0xffff, b >> 16);
        writer.Put(c & 0xffff, c >> 16);
        writer.Flush();
    }
    for (; i < size; ++i) {
        const uint32_t a = table[data[i]];
        writer.Put(a & 0xffff, a >> 16);
        writer.Flush();
    }
    writer.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    writer.Flush();
}

} // namespace

size_t HuffmanOnlyBound(size_t size) {
    // Never more than stored blocks (5 bytes of header each, one bit position
    // rounded up; a coded block ends a stored run early at most once), the
    // closing empty block and the writer's slack.
    const size_t blocks = size / kStoredBlockMax + 1;
    return size + blocks * 12 + 6 + 8;
}

struct HuffmanStream::Writer {
    explicit Writer(uint8_t* out) : bits(out) {}
    BitWriter bits;
};

HuffmanStream::HuffmanStream(uint8_t* out, size_t blockBytes)
    : out_(out), blockBytes_(blockBytes), writer_(nullptr) {
    if (blockBytes_ < kHuffmanBlockBytes)
        throw std::logic_error("HuffmanStream blocks are at least kHuffmanBlockBytes");
    writer_ = new Writer(out);
}

HuffmanStream::~HuffmanStream() {
    delete writer_;
}

void HuffmanStream::Add(const uint8_t* data, size_t size) {
    if (size % blockBytes_ != 0)
        throw std::logic_error("HuffmanStream::Add takes whole blocks");
    for (size_t at = 0; at < size; at += blockBytes_)
        PutBlock(writer_->bits, data + at, blockBytes_, false);
}

size_t HuffmanStream::Finish(const uint8_t* data, size_t size, PieceEnd end) {
    BitWriter& writer = writer_->bits;
    const bool finalPiece = end == PieceEnd::Final;
    if (size == 0 && finalPiece) {
        // Nothing to carry the final flag: an empty final stored block does.
        PutStoredBlock(writer, data, 0, true);
        return static_cast<size_t>(writer.Position() - out_);
    }
    for (size_t at = 0; at < size; at += blockBytes_) {
        const size_t n = std::min(blockBytes_, size - at);
        PutBlock(writer, data + at, n, finalPiece && at + n == size);
    }
    if (finalPiece)
        writer.AlignToByte();
    else
        PutStoredBlock(writer, data, 0, false); // the sync flush
    return static_cast<size_t>(writer.Position() - out_);
}

size_t HuffmanOnly(const uint8_t* data, size_t size, PieceEnd end, uint8_t* out, size_t blockBytes) {
    HuffmanStream stream(out, blockBytes);
    // Every block but the last through Add, so the last carries the final flag.
    const size_t whole = size == 0 ? 0 : (size - 1) / blockBytes * blockBytes;
    stream.Add(data, whole);
    return stream.Finish(data + whole, size - whole, end);
}

std::vector<uint8_t> HuffmanOnly(const uint8_t* data, size_t size, PieceEnd end) {
    std::vector<uint8_t> out(HuffmanOnlyBound(size));
    out.resize(HuffmanOnly(data, size, end, out.data()));
    return out;
}

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
