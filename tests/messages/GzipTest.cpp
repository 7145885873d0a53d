#include "messages/Gzip.h"

#include <gtest/gtest.h>

#include <random>

namespace Gzip = Vorn::Core::RDPClient::Helpers::Gzip;
using Gzip::GzipError;

namespace {

QByteArray RandomBytes(qsizetype n, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

TEST(Gzip, RoundTripsAndWritesOneStandardStream) {
    for (const QByteArray& data : {QByteArray(), QByteArray("{\"MessageType\":7}"), RandomBytes(300'000, 1),
                                   QByteArray(1'000'000, 'a')}) {
        const QByteArray packed = Gzip::Compress(data);
        ASSERT_GE(packed.size(), 18);
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
        EXPECT_EQ(packed[2], '\x08'); // deflate
        EXPECT_EQ(Gzip::Decompress(packed, data.size()), data);
    }
}

TEST(Gzip, ReadsAStreamWithOptionalHeaderFields) {
    // A hand-made stream with FNAME and FCOMMENT set, as other gzip writers produce.
    const QByteArray plain = "hello";
    QByteArray packed = Gzip::Compress(plain);
    QByteArray withName = packed.left(10);
    withName[3] = 0x18; // FNAME | FCOMMENT
    withName += QByteArray("req.json\0", 9) + QByteArray("note\0", 5) + packed.mid(10);
    EXPECT_EQ(Gzip::Decompress(withName, 100), plain);
}

TEST(Gzip, RefusesCorruptTruncatedAndTrailingData) {
    const QByteArray data = RandomBytes(10'000, 2) + QByteArray(10'000, 'x');
    const QByteArray packed = Gzip::Compress(data);

    QByteArray flipped = packed;
    flipped[packed.size() / 2] = static_cast<char>(flipped[packed.size() / 2] ^ 0x40);
    QByteArray badCrc = packed;
    badCrc[packed.size() - 8] = static_cast<char>(badCrc[packed.size() - 8] ^ 1);
    QByteArray notGzip = packed;
    notGzip[0] = 'x';

    for (const QByteArray& bad : {QByteArray(), QByteArray("\x1f\x8b"), notGzip, flipped, badCrc,
                                  packed.left(packed.size() - 1), packed.left(packed.size() / 2),
                                  packed + QByteArray("\0", 1), packed + packed}) {
        EXPECT_THROW(Gzip::Decompress(bad, 1 << 20), GzipError) << bad.size();
    }
}

TEST(Gzip, StopsAtTheOutputCap) {
    // 16 MiB of zeros packs into ~16 KiB: the classic way to make a reader balloon.
    const QByteArray bomb = Gzip::Compress(QByteArray(16 << 20, '\0'));
    ASSERT_LT(bomb.size(), 1 << 20);
    EXPECT_THROW(Gzip::Decompress(bomb, 4 << 20), GzipError);

    // Exactly at the cap is fine, one byte over is not.
    const QByteArray small = Gzip::Compress(QByteArray(1000, 'z'));
    EXPECT_EQ(Gzip::Decompress(small, 1000).size(), 1000);
    EXPECT_THROW(Gzip::Decompress(small, 999), GzipError);

    // A trailer that understates the size cannot sneak past the cap either.
    QByteArray lying = bomb;
    for (int i = 1; i <= 4; ++i)
        lying[lying.size() - i] = i == 4 ? '\x10' : '\0'; // ISIZE = 16
    EXPECT_THROW(Gzip::Decompress(lying, 4 << 20), GzipError);
}

} // namespace
