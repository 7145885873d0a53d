#pragma once
// What the deflate coders' tests share: zlib's inflate as the reader every
// stream must satisfy, and random bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <zlib.h>

namespace DeflateTestSupport {

using Bytes = std::vector<uint8_t>;

// Raw deflate through zlib's inflate; fails the test on any error.
inline Bytes InflateWithZlib(const Bytes& packed, size_t expected) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    Bytes out(expected + 1);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END) << (stream.msg ? stream.msg : "");
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the final block";
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

inline Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

} // namespace DeflateTestSupport
