#pragma once
// What the deflate coders of this library share: the bit writer, Huffman code
// lengths and canonical codes, and the header of a dynamic block (RFC 1951,
// 3.2.7). Internal to src/deflate.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

// Literal/length symbols there can be (0-255, end of block, 29 lengths).
constexpr int kMaxLiteralLengthSymbols = 286;
constexpr int kEndOfBlockSymbol = 256;
constexpr int kMaxCodeBits = 15;
constexpr size_t kStoredBlockMax = 65535;

inline void Store64LittleEndian(uint8_t* at, uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Bits go out least significant first, as deflate packs them. The buffer is
// written eight bytes at a time and only the whole bytes in it are kept, so
// the output needs eight bytes of slack past its end.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}

    // At most 57 bits may be pending after a Put; Flush() brings it below 8.
    void Put(uint64_t bits, unsigned count) {
        buffer_ |= bits << pending_;
        pending_ += count;
    }

    void Flush() {
        Store64LittleEndian(out_, buffer_);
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
    // Bits written since the writer stood at position with pending bits.
    uint64_t BitsSince(const uint8_t* position, unsigned pending) const {
        return static_cast<uint64_t>(out_ - position) * 8 + pending_ - pending;
    }

    // The raw state, for coding loops that keep it in registers.
    uint8_t*& RawOut() { return out_; }
    uint64_t& RawBuffer() { return buffer_; }
    unsigned& RawPending() { return pending_; }

private:
    uint8_t* out_;
    uint64_t buffer_ = 0;
    unsigned pending_ = 0;
};

// Code lengths of at most maxBits for the symbols' frequencies (at most
// kMaxLiteralLengthSymbols of them): minimum redundancy lengths, repaired
// where one runs past maxBits. At least two symbols get a code, so every code
// is complete (some decoders refuse a one-symbol code).
void BuildLengths(const uint32_t* frequencies, int symbols, int maxBits, uint8_t* lengths);

// Canonical codes for the lengths, bit-reversed for least-significant-first output.
void BuildCodes(const uint8_t* lengths, int symbols, uint16_t* codes);

// The header of a dynamic block for given literal/length and distance code
// lengths: built once, so its size is known before it is written.
class DynamicHeader {
public:
    DynamicHeader(const uint8_t* literalLengths, int literalCount, const uint8_t* distanceLengths,
                  int distanceCount);
    // Bits Put writes, the three block-type bits included.
    uint64_t Bits() const { return bits_; }
    void Put(BitWriter& writer, bool final) const;

private:
    struct Item {
        uint8_t symbol;
        uint8_t extra;
    };
    std::array<uint8_t, kMaxLiteralLengthSymbols + 32> all_{};
    std::array<Item, kMaxLiteralLengthSymbols + 32> items_{};
    int itemCount_ = 0;
    int literalCount_ = 0;
    int distanceCount_ = 0;
    std::array<uint8_t, 19> itemLengths_{};
    std::array<uint16_t, 19> itemCodes_{};
    int codeLengthCount_ = 19;
    uint64_t bits_ = 0;
};

// A stored block (at most kStoredBlockMax bytes).
void PutStoredBlock(BitWriter& writer, const uint8_t* data, size_t size, bool final);

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
