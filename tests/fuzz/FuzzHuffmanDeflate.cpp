// The Huffman-only coder on anything, in two pieces joined by a sync flush:
// zlib's inflate must give every byte back.
#include "deflate/HuffmanDeflate.h"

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

    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return 0;
    std::vector<std::uint8_t> out(size + 1);
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    const bool same = rc == Z_STREAM_END && stream.total_out == size && stream.avail_in == 0 &&
                      (size == 0 || std::memcmp(out.data(), data, size) == 0);
    inflateEnd(&stream);
    if (!same)
        __builtin_trap();
    return 0;
}
