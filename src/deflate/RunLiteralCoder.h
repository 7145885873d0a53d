#pragma once
// Deflate for PNG rows after a predictor, in one pass at the speed of memory:
// every byte is a literal except runs of zero bytes (white paper, a flat
// desk after the predictor), which become matches one byte back. The codes
// of a block come from a sample of its rows counted beforehand, so the data
// is read once; the sample gives every symbol a code, so whatever the rows
// hold can be coded, and a block that comes out larger than its bytes can
// be written again as stored blocks.
//
// Where the processor has AVX-512 (VBMI: byte lookups in 256-entry tables),
// 64 bytes are looked up and packed into codes at once; with AVX2 too, from
// small tables in registers where the bytes lie near zero and otherwise two
// bytes' codes at a time gathered from a table of every pair; elsewhere a
// plain loop writes exactly the same bits.
//
// Tokens: the data of one Code call is seen in 64-byte chunks from its
// start. A run starts at a chunk that is all zero bytes and takes in the
// zero chunks after it (across calls of the same block) and the leading
// zeros of the chunk that ends it; it goes out as one literal zero and
// matches of distance 1. Everything else is literals. Counting a sample the
// same way (RunLiteralCounts) gives the codes the coder will need.

#include "deflate/HuffmanDeflate.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

// Symbols of the literal/length alphabet as the coder will use them.
class RunLiteralCounts {
public:
    // Counts data[0, size) as one Code call of its own would code it.
    void Add(const uint8_t* data, size_t size);
    // How often each symbol came.
    const std::array<uint32_t, 286>& Symbols() const;

private:
    mutable std::array<uint32_t, 286> symbols_{};
    // Literals are counted in four tables side by side, so a run of one
    // byte value does not wait on its own last increment; the other three
    // are folded in when the counts are read.
    mutable std::array<std::array<uint32_t, 256>, 3> lanes_{};
};

// Codes longer than this are never made, so four literals fit 56 bits.
constexpr int kRunLiteralMaxCodeBits = 14;

// The most bytes a piece of size input bytes in the given number of blocks,
// the largest of largestBlock bytes, can take with any codes, when blocks
// that come out larger than stored are written stored
// (RunLiteralCoder::StoreBlockInstead); the writer's slack included.
size_t RunLiteralBound(size_t size, size_t blocks, size_t largestBlock);

struct RunLiteralRoomExceeded : std::runtime_error {
    RunLiteralRoomExceeded() : std::runtime_error("the code does not fit the room given") {}
};

class RunLiteralCoder {
public:
    // Ordered: each needs what the ones before it need.
    enum class Isa { Portable, Avx2, Avx512 };
    // The fastest the processor has (no better than cap).
    static Isa BestIsa(Isa cap = Isa::Avx512);
    static bool IsaAvailable(Isa isa);

    // out must hold RunLiteralBound() of all the input coded through it.
    explicit RunLiteralCoder(uint8_t* out, Isa isa = BestIsa());
    ~RunLiteralCoder();
    RunLiteralCoder(const RunLiteralCoder&) = delete;
    RunLiteralCoder& operator=(const RunLiteralCoder&) = delete;

    // Confines the coder to [out, end): a call that might write past end
    // throws RunLiteralRoomExceeded instead, before writing anything. For
    // code rooms sized from an estimate, with a way back when it is short.
    void SetLimit(const uint8_t* end);

    // Starts a dynamic block with codes for these counts (every symbol gets one).
    void BeginBlock(const RunLiteralCounts& counts, bool final);
    // The block's data, in as many calls as suit.
    void Code(const uint8_t* data, size_t size);
    // count zero bytes of the block, known to be zeros (a row the same as the
    // one above, after a predictor): they join or start a run without being
    // looked at.
    void CodeZeros(size_t count);
    // Ends the block. Returns whether it came out no larger than the same
    // bytes stored; when not, the caller may StoreBlockInstead.
    bool EndBlock();
    // Takes back the block just ended and writes data[0, size) (all of that
    // block's bytes again) as stored blocks instead.
    void StoreBlockInstead(const uint8_t* data, size_t size);
    // The Adler-32 (RFC 1950) of every byte given to Code and CodeZeros so
    // far, reckoned while coding so the bytes are read once.
    uint32_t Adler32() const;
    // Ends the piece: after the final block, the stream is padded to a byte;
    // otherwise a sync flush (an empty stored block) ends it on a byte
    // boundary, so the next piece can follow it. Returns the bytes written.
    size_t Finish(PieceEnd end);

private:
    struct State;
    std::unique_ptr<State> state_;
    uint8_t* out_;
};

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
