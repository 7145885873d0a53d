#include "deflate/RunLiteralCoder.h"

#include "DeflateTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include <zlib.h>

using namespace Vorn::Core::RDPClient::Helpers::Deflate;

namespace {

using DeflateTestSupport::Bytes;
using DeflateTestSupport::Random;
using Isa = RunLiteralCoder::Isa;

// What a predictor leaves of a scan: noise around zero, and here and there
// rows of nothing (paper) whose zero runs start and end at every offset.
Bytes Rows(size_t n, unsigned seed, double spread) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, spread);
    std::uniform_int_distribution<size_t> gap(0, 700);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(static_cast<int>(std::lround(noise(rng))));
    for (size_t at = gap(rng); at < n; at += 2 * gap(rng) + 1) {
        const size_t length = std::min(n - at, gap(rng) * 3);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), length, 0);
        at += length;
    }
    return out;
}

struct Plan {
    std::vector<size_t> blockEnds; // where each block ends
    size_t callBytes = 1 << 20;    // the most a Code call is given
    bool sampleElsewhere = false;  // codes from a sample unlike the data
};

// data through the coder as plan says: each block's codes from a count of
// (a sample of) its own bytes, blocks that come out larger stored instead.
Bytes Code(Isa isa, const Bytes& data, const Plan& plan, PieceEnd end) {
    size_t largest = 0;
    for (size_t k = 0, from = 0; k < plan.blockEnds.size(); from = plan.blockEnds[k++])
        largest = std::max(largest, plan.blockEnds[k] - from);
    const size_t bound = RunLiteralBound(data.size(), plan.blockEnds.size(), largest);
    Bytes out(bound);
    RunLiteralCoder coder(out.data(), isa);
    size_t from = 0;
    for (size_t k = 0; k < plan.blockEnds.size(); ++k) {
        const size_t to = plan.blockEnds[k];
        RunLiteralCounts counts;
        if (plan.sampleElsewhere) {
            const Bytes zeros(4096, 0);
            counts.Add(zeros.data(), zeros.size());
        } else {
            counts.Add(data.data() + from, to - from);
        }
        coder.BeginBlock(counts, end == PieceEnd::Final && k + 1 == plan.blockEnds.size());
        for (size_t at = from; at < to; at += plan.callBytes)
            coder.Code(data.data() + at, std::min(plan.callBytes, to - at));
        if (!coder.EndBlock())
            coder.StoreBlockInstead(data.data() + from, to - from);
        from = to;
    }
    const size_t written = coder.Finish(end);
    EXPECT_LE(written + 8, bound);
    EXPECT_EQ(coder.Adler32(), adler32(1, data.data(), static_cast<uInt>(data.size())));
    out.resize(written);
    return out;
}

// The vector loops this processor has (the plain one is the reference).
std::vector<Isa> VectorIsas() {
    std::vector<Isa> isas;
    for (const Isa isa : {Isa::Avx2, Isa::Avx512})
        if (RunLiteralCoder::IsaAvailable(isa))
            isas.push_back(isa);
    return isas;
}

const char* IsaName(Isa isa) {
    return isa == Isa::Avx2 ? "AVX2" : isa == Isa::Avx512 ? "AVX-512" : "plain";
}

struct Case {
    const char* name;
    Bytes data;
    Plan plan;
};

std::vector<Case> Cases() {
    const Bytes rows = Rows(400000, 1, 4.0);
    Bytes zeroThenByte(64 * 5 + 1, 0);
    zeroThenByte.back() = 7;
    Bytes runsAtEveryOffset;
    for (size_t offset = 0; offset < 130; ++offset) {
        runsAtEveryOffset.insert(runsAtEveryOffset.end(), 64 * 3 + offset, 0);
        runsAtEveryOffset.push_back(static_cast<uint8_t>(offset + 1));
        runsAtEveryOffset.insert(runsAtEveryOffset.end(), offset % 7, 3);
    }
    return {
        {"empty", {}, {{0}}},
        {"one byte", {42}, {{1}}},
        {"one zero", {0}, {{1}}},
        {"zeros under a chunk", Bytes(63, 0), {{63}}},
        {"one zero chunk", Bytes(64, 0), {{64}}},
        {"zeros, a long run", Bytes(100000, 0), {{100000}}},
        {"zeros then one byte", zeroThenByte, {{zeroThenByte.size()}}},
        {"runs ending at every offset", runsAtEveryOffset, {{runsAtEveryOffset.size()}}},
        {"runs ending at every offset, calls of 100 bytes", runsAtEveryOffset,
         {{runsAtEveryOffset.size()}, 100}},
        {"runs ending at every offset, calls of 1 byte", runsAtEveryOffset, {{runsAtEveryOffset.size()}, 1}},
        {"filtered rows", rows, {{rows.size()}}},
        {"filtered rows in blocks and calls of odd sizes", rows, {{70001, 70002, 300000, 400000}, 5761}},
        {"filtered rows, codes from an unlike sample", rows, {{200000, 400000}, 1 << 20, true}},
        {"random (stored)", Random(200000, 2), {{65535, 200000}}},
        {"random, codes from an unlike sample", Random(70000, 3), {{70000}, 4096, true}},
        {"an empty block between", rows, {{100000, 100000, 400000}}},
        {"one call over 1 MiB", Rows(3 << 20, 9, 5.0), {{3 << 20}, 3 << 20}},
    };
}

} // namespace

// Every way of feeding the coder gives a stream zlib reads back whole, and
// the vector loop writes the very bits of the plain one.
TEST(RunLiteralCoder, StreamsReadBackAndEveryLoopWritesTheSameBits) {
    for (const Case& c : Cases()) {
        for (const PieceEnd end : {PieceEnd::Final, PieceEnd::SyncFlush}) {
            SCOPED_TRACE(testing::Message() << c.name << (end == PieceEnd::Final ? ", final" : ", sync flush"));
            const Bytes portable = Code(Isa::Portable, c.data, c.plan, end);
            Bytes readable = portable;
            if (end == PieceEnd::SyncFlush) {
                ASSERT_GE(portable.size(), 4u);
                EXPECT_EQ(Bytes(portable.end() - 4, portable.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
                readable.insert(readable.end(), {0x03, 0x00}); // an empty final fixed block
            }
            EXPECT_EQ(DeflateTestSupport::InflateWithZlib(readable, c.data.size()), c.data);
            for (const Isa isa : VectorIsas())
                EXPECT_EQ(Code(isa, c.data, c.plan, end), portable) << IsaName(isa);
        }
    }
}

// Paper after a predictor is runs of zeros: they must cost next to nothing,
// and filtered noise about what its entropy says; a block the codes would
// blow up (random bytes, codes from an unlike sample) is stored instead.
TEST(RunLiteralCoder, RunsCostNextToNothingAndNoBlockGrowsPastStored) {
    const Bytes paper(1 << 20, 0);
    EXPECT_LT(Code(RunLiteralCoder::BestIsa(), paper, {{paper.size()}}, PieceEnd::Final).size(), 1200u);

    const Bytes rows = Rows(1 << 20, 5, 3.0);
    const size_t zlibSize = [&] {
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        Bytes out(size);
        compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6);
        return static_cast<size_t>(size);
    }();
    EXPECT_LT(Code(RunLiteralCoder::BestIsa(), rows, {{rows.size()}}, PieceEnd::Final).size(), zlibSize * 103 / 100);

    const Bytes noise = Random(1 << 20, 6);
    const Plan unlike{{noise.size()}, 1 << 20, true};
    EXPECT_LE(Code(RunLiteralCoder::BestIsa(), noise, unlike, PieceEnd::Final).size(),
              noise.size() + 6 * (noise.size() / 65535 + 2));
}

// Pieces ending in sync flushes join into one stream, as the PNG writer's bands do.
TEST(RunLiteralCoder, PiecesJoinIntoOneStream) {
    const Bytes whole = Rows(300000, 8, 6.0);
    const std::vector<size_t> cuts{0, 1, 64, 100000, 300000};
    Bytes joined;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const Bytes piece(whole.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                          whole.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]));
        const Bytes packed = Code(RunLiteralCoder::BestIsa(), piece, {{piece.size()}},
                                  k + 2 == cuts.size() ? PieceEnd::Final : PieceEnd::SyncFlush);
        joined.insert(joined.end(), packed.begin(), packed.end());
    }
    EXPECT_EQ(DeflateTestSupport::InflateWithZlib(joined, whole.size()), whole);
}

TEST(RunLiteralCoder, RefusesCallsOutOfOrder) {
    Bytes out(RunLiteralBound(10, 1, 10));
    RunLiteralCoder coder(out.data(), Isa::Portable);
    const uint8_t data[10] = {};
    EXPECT_THROW(coder.Code(data, 10), std::logic_error);
    EXPECT_THROW(coder.EndBlock(), std::logic_error);
    coder.BeginBlock(RunLiteralCounts{}, true);
    EXPECT_THROW(coder.BeginBlock(RunLiteralCounts{}, true), std::logic_error);
    coder.Code(data, 10);
    EXPECT_THROW(coder.Finish(PieceEnd::Final), std::logic_error);
    coder.EndBlock();
    EXPECT_THROW(coder.StoreBlockInstead(data, 9), std::logic_error);
}
