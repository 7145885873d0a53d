#pragma once
// The check the deflate coders' fuzz targets end with: zlib's inflate of
// the raw deflate stream gives back exactly data[0, size) and nothing after.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline bool InflatesBack(const std::vector<std::uint8_t>& packed, const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return true; // no memory for zlib: nothing learnt about the coder
    std::vector<std::uint8_t> out(size + 1);
    stream.next_in = const_cast<std::uint8_t*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    const bool same = rc == Z_STREAM_END && stream.total_out == size && stream.avail_in == 0 &&
                      (size == 0 || std::memcmp(out.data(), data, size) == 0);
    inflateEnd(&stream);
    return same;
}
