// The PNG writer's row coder on anything: two blocks (the first byte says
// where the cut is and how large the calls are), codes counted from a part
// of the input only, so symbols the count never saw must still be coded.
// Traps unless zlib's inflate gives every byte back, the Adler-32 is zlib's,
// and every coding loop the processor has writes the same bytes.
#include "deflate/RunLiteralCoder.h"

#include "InflatesBack.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace Vorn::Core::RDPClient::Helpers::Deflate;

std::vector<std::uint8_t> Code(RunLiteralCoder::Isa isa, const std::uint8_t* data, std::size_t size,
                               std::size_t cut, std::size_t call, std::uint32_t& adler) {
    std::vector<std::uint8_t> out(RunLiteralBound(size, 2, size));
    RunLiteralCoder coder(out.data(), isa);
    const std::size_t ends[2] = {cut, size};
    std::size_t from = 0;
    for (int k = 0; k < 2; ++k) {
        RunLiteralCounts counts;
        counts.Add(data + from, (ends[k] - from) / 3); // a third of the block only
        coder.BeginBlock(counts, k == 1);
        for (std::size_t at = from; at < ends[k]; at += call) {
            const std::size_t n = std::min(call, ends[k] - at);
            if (n > 100 && std::all_of(data + at, data + at + n, [](std::uint8_t b) { return b == 0; }))
                coder.CodeZeros(n); // as the writer does for a repeated row
            else
                coder.Code(data + at, n);
        }
        if (!coder.EndBlock())
            coder.StoreBlockInstead(data + from, ends[k] - from);
        from = ends[k];
    }
    out.resize(coder.Finish(PieceEnd::Final));
    adler = coder.Adler32();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t cut = (size - 2) * data[0] / 255;
    const std::size_t call = 1 + data[1] * 4;
    data += 2;
    size -= 2;
    std::uint32_t adler = 0;
    const std::vector<std::uint8_t> packed = Code(RunLiteralCoder::Isa::Portable, data, size, cut, call, adler);
    if (adler != adler32(1, data, static_cast<uInt>(size)))
        __builtin_trap();
    for (const auto isa : {RunLiteralCoder::Isa::Avx2, RunLiteralCoder::Isa::Avx512}) {
        if (!RunLiteralCoder::IsaAvailable(isa))
            continue;
        std::uint32_t vectorAdler = 0;
        if (Code(isa, data, size, cut, call, vectorAdler) != packed || vectorAdler != adler)
            __builtin_trap();
    }

    if (!InflatesBack(packed, data, size))
        __builtin_trap();
    return 0;
}
