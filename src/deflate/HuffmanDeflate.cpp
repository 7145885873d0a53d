#include "deflate/HuffmanDeflate.h"

#include "deflate/DeflateBits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

namespace {

constexpr int kLiteralSymbols = 257; // 0-255 and end of block (256)
constexpr int kEndOfBlock = kEndOfBlockSymbol;
static_assert(kHuffmanBlockBytes == kStoredBlockMax, "the least block is one stored block");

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

    const DynamicHeader header(lengths.data(), kLiteralSymbols, lengths.data() + kLiteralSymbols, 2);

    // Dynamic block or stored, whichever is smaller.
    uint64_t dynamicBits = header.Bits();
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

    header.Put(writer, final);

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
