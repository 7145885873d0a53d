// The Huffman-only coder on anything, in two pieces joined by a sync flush:
// zlib's inflate must give every byte back.
#include "deflate/HuffmanDeflate.h"

#include "InflatesBack.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Vorn::Core::RDPClient::Helpers::Deflate;
    // The first byte says where the input is cut in two.
    const std::size_t cut = size == 0 ? 0 : size * data[0] / 255;
    std::vector<std::uint8_t> packed = HuffmanOnly(data, cut, PieceEnd::SyncFlush);
    const std::vector<std::uint8_t> rest = HuffmanOnly(data + cut, size - cut, PieceEnd::Final);
    packed.insert(packed.end(), rest.begin(), rest.end());

    if (!InflatesBack(packed, data, size))
        __builtin_trap();
    return 0;
}
