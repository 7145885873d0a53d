#include "deflate/HuffmanDeflate.h"
#include "deflate/Pieces.h"

#include "DeflateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

using namespace Vorn::Core::RDPClient::Helpers::Deflate;

namespace {

using DeflateTestSupport::Bytes;
using DeflateTestSupport::InflateWithZlib;
using DeflateTestSupport::Random;

Bytes InflateWithLibdeflate(const Bytes& packed, size_t expected) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(expected);
    size_t actual = 0;
    const auto rc =
        libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), &actual);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(rc, LIBDEFLATE_SUCCESS);
    out.resize(actual);
    return out;
}

// Values around zero with a long tail, as a predictor leaves them.
Bytes Residuals(size_t n, unsigned seed, double spread) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, spread);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(static_cast<int>(std::lround(noise(rng))));
    return out;
}

// Frequencies in Fibonacci proportion: an unlimited Huffman code for them is
// more than 15 bits deep, so the length limit has to step in.
Bytes Fibonacci() {
    Bytes out;
    uint64_t a = 1, b = 1;
    for (int symbol = 0; symbol < 24; ++symbol) {
        out.insert(out.end(), a, static_cast<uint8_t>(symbol * 7));
        const uint64_t c = a + b;
        a = b;
        b = c;
    }
    // Shuffled, so blocks see the same mix.
    std::mt19937 rng(3);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

size_t ZlibHuffmanOnlySize(const Bytes& data) {
    z_stream stream{};
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY);
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    const size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> Cases() {
    const std::string text = "Statement of account: the holder agrees to notify any change of address. ";
    Bytes prose;
    while (prose.size() < 100000)
        prose.insert(prose.end(), text.begin(), text.end());
    return {
        {"empty", {}},
        {"one byte", {42}},
        {"one value repeated", Bytes(100000, 0)},
        {"two values", {0, 255, 255, 0, 0}},
        {"random (stored blocks)", Random(100000, 1)},
        {"random over several stored blocks of a long block", Random(3 * 65535 + 17, 6)},
        {"residuals", Residuals(300000, 2, 6.0)},
        {"exactly one block", Residuals(kHuffmanBlockBytes, 3, 3.0)},
        {"one block and one byte", Residuals(kHuffmanBlockBytes + 1, 4, 3.0)},
        {"one byte short of a block", Residuals(kHuffmanBlockBytes - 1, 5, 3.0)},
        {"deep code, length-limited", Fibonacci()},
        {"text", prose},
    };
}

} // namespace

// With the picture rows' blocks and the reply text's four times longer ones
// (whose stored form takes several stored blocks).
TEST(HuffmanDeflate, EveryStandardReaderGetsTheBytesBack) {
    for (const size_t blockBytes : {kHuffmanBlockBytes, kTextBlockBytes}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << blockBytes);
            Bytes packed(HuffmanOnlyBound(c.data.size()));
            packed.resize(
                HuffmanOnly(c.data.data(), c.data.size(), PieceEnd::Final, packed.data(), blockBytes));
            EXPECT_LE(packed.size() + 8, HuffmanOnlyBound(c.data.size()));
            EXPECT_EQ(InflateWithZlib(packed, c.data.size()), c.data);
            EXPECT_EQ(InflateWithLibdeflate(packed, c.data.size()), c.data);
        }
    }
}

// Pieces coded on their own, each but the last ending in a sync flush, are
// one stream end to end: the way both callers split the work over cores.
TEST(HuffmanDeflate, PiecesJoinIntoOneStream) {
    const Bytes whole = Residuals(250000, 9, 5.0);
    for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{{0, 250000},
                                                                            {0, 0, 250000},
                                                                            {0, 1, 250000},
                                                                            {0, 100000, 100001, 250000},
                                                                            {0, 40000, 250000, 250000}}) {
        Bytes joined;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            const bool last = k + 2 == cuts.size();
            const Bytes piece = HuffmanOnly(whole.data() + cuts[k], cuts[k + 1] - cuts[k],
                                            last ? PieceEnd::Final : PieceEnd::SyncFlush);
            if (!last) {
                // Byte-aligned and not final: an empty stored block at the end.
                ASSERT_GE(piece.size(), 4u);
                EXPECT_EQ(Bytes(piece.end() - 4, piece.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
            }
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(InflateWithZlib(joined, whole.size()), whole);
        EXPECT_EQ(InflateWithLibdeflate(joined, whole.size()), whole);
    }
}

// Fed a part at a time (the PNG writer's rows, the reply's JSON), the coder
// writes exactly what it writes for the whole input at once.
TEST(HuffmanStream, PartsGiveTheSameBytesAsTheWhole) {
    const Bytes whole = Residuals(5 * kHuffmanBlockBytes + 123, 3, 9.0);
    for (const size_t size :
         {size_t{0}, size_t{1}, kHuffmanBlockBytes, 2 * kHuffmanBlockBytes + 7, whole.size()}) {
        for (const PieceEnd end : {PieceEnd::Final, PieceEnd::SyncFlush}) {
            SCOPED_TRACE(size);
            const Bytes expected = HuffmanOnly(whole.data(), size, end);
            Bytes out(HuffmanOnlyBound(size));
            HuffmanStream stream(out.data());
            size_t at = 0;
            // One block, then two at a time, keeping a non-empty rest for the end.
            for (size_t step = kHuffmanBlockBytes; size > at + step; step = 2 * kHuffmanBlockBytes) {
                stream.Add(whole.data() + at, step);
                at += step;
            }
            out.resize(stream.Finish(whole.data() + at, size - at, end));
            EXPECT_EQ(out, expected);
        }
    }
    Bytes out(HuffmanOnlyBound(100));
    HuffmanStream stream(out.data());
    EXPECT_THROW(stream.Add(whole.data(), 100), std::logic_error);
}

// Per block the writer must pick the smaller of codes and stored bytes, and
// its codes must be as good as zlib's Huffman-only mode.
TEST(HuffmanDeflate, AsSmallAsZlibsHuffmanOnlyModeAndNeverMuchAboveTheInput) {
    for (const Case& c : Cases()) {
        if (c.data.size() < 1000)
            continue;
        SCOPED_TRACE(c.name);
        const size_t ours = HuffmanOnly(c.data.data(), c.data.size(), PieceEnd::Final).size();
        EXPECT_LE(static_cast<double>(ours), 1.005 * static_cast<double>(ZlibHuffmanOnlySize(c.data)) + 64);
        EXPECT_LE(ours, c.data.size() + c.data.size() / kHuffmanBlockBytes * 5 + 16);
    }
}

// Every piece runs, on whatever thread, and the first failing piece's error
// is the one that comes out, after all the others have finished.
TEST(CodePiecesInParallel, RunsEveryPieceAndThrowsTheFirstFailure) {
    for (const size_t count : {size_t{1}, size_t{2}, size_t{7}}) {
        SCOPED_TRACE(count);
        std::vector<int> ran(count, 0);
        CodePiecesInParallel(count, [&](size_t i) { ++ran[i]; });
        EXPECT_EQ(ran, std::vector<int>(count, 1));
    }
    std::vector<int> ran(6, 0);
    try {
        CodePiecesInParallel(6, [&](size_t i) {
            ++ran[i];
            if (i == 2 || i == 4)
                throw std::runtime_error("piece " + std::to_string(i));
        });
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 2");
    }
    EXPECT_EQ(ran, std::vector<int>(6, 1));
}
