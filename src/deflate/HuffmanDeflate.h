#pragma once
// Deflate with Huffman codes only, for data where string matching finds next
// to nothing: PNG rows after a predictor (photos, camera frames) and the
// Base64 text of a reply. No match search means one pass that counts the
// bytes and one that writes their codes, several times faster than zlib's
// Huffman-only mode, which still runs its general block machinery a byte at
// a time.
//
// The output is raw deflate (RFC 1951): dynamic Huffman blocks of
// kHuffmanBlockBytes input each, or stored blocks where those come out
// smaller. Nothing looks back across a piece, so pieces coded on their own
// (on separate threads) join end to end into one standard stream when every
// piece but the last ends in a sync flush.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

// Input bytes per block: small enough that the codes follow a picture's
// changing regions, large enough that a block's code table (about 80 bytes)
// costs a fraction of a per cent. The least block size there is.
constexpr size_t kHuffmanBlockBytes = 65535;
// For text whose statistics hold still (a reply's Base64): four times as
// long, so the tables cost a quarter as much.
constexpr size_t kTextBlockBytes = 4 * kHuffmanBlockBytes;

enum class PieceEnd {
    // The stream's last piece: its last block carries the final flag.
    Final,
    // More pieces follow: the piece ends with an empty stored block (a sync
    // flush), so it stops on a byte boundary without ending the stream.
    SyncFlush,
};

// The most bytes HuffmanOnly can write for size input bytes, with blocks of
// any size from kHuffmanBlockBytes up.
size_t HuffmanOnlyBound(size_t size);

// data[0, size) as raw deflate into out, which must hold HuffmanOnlyBound(size)
// bytes, in blocks of blockBytes (at least kHuffmanBlockBytes); returns the
// bytes written.
size_t HuffmanOnly(const uint8_t* data, size_t size, PieceEnd end, uint8_t* out,
                   size_t blockBytes = kHuffmanBlockBytes);

// The same into a vector of exactly the written size.
std::vector<uint8_t> HuffmanOnly(const uint8_t* data, size_t size, PieceEnd end);

// The same coding fed a part at a time, so a large input need never exist
// whole: parts given to Add must be whole blocks, and Finish takes the rest
// (which may be empty) with the piece's end. The bytes written are exactly
// those of HuffmanOnly on all parts joined, when the rest is not empty or
// the whole input is.
class HuffmanStream {
public:
    // out must hold HuffmanOnlyBound(all the input); blockBytes is at least
    // kHuffmanBlockBytes.
    explicit HuffmanStream(uint8_t* out, size_t blockBytes = kHuffmanBlockBytes);
    ~HuffmanStream();
    HuffmanStream(const HuffmanStream&) = delete;
    HuffmanStream& operator=(const HuffmanStream&) = delete;

    // size is a multiple of the block size.
    void Add(const uint8_t* data, size_t size);
    // Returns the bytes written in all.
    size_t Finish(const uint8_t* data, size_t size, PieceEnd end);

private:
    struct Writer;
    uint8_t* out_;
    size_t blockBytes_;
    Writer* writer_;
};

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
