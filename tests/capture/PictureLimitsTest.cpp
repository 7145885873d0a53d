// The one picture limit and the checks every decoded picture goes through:
// big scanner pages pass, decompression bombs, cut-off files and things that
// are not pictures are refused with a reason, before pixels are allocated.
#include "imaging/PictureLimits.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

namespace {

using Vorn::Core::RDPClient::Helpers::DecodePicture;
using Vorn::Core::RDPClient::Helpers::MaximumPicturePixels;
using Vorn::Core::RDPClient::Helpers::PictureError;
using Vorn::Core::RDPClient::Helpers::ReadPictureFile;

QByteArray Encode(const QImage& picture, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, format, quality));
    return bytes;
}

QImage Colourful(int w, int h) {
    QImage picture(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.setPixelColor(x, y, QColor(x % 256, y % 256, (x * 7 + y * 3) % 256));
    return picture;
}

quint32 Crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBigEndian(QByteArray& b, int at, quint32 v) {
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

// A real, tiny PNG whose header is rewritten (with a valid checksum) to
// declare width x height: what a decompression bomb looks like to a reader.
QByteArray PngDeclaring(int width, int height) {
    QByteArray png = Encode(Colourful(4, 4), "PNG");
    // signature (8), IHDR length (4), "IHDR" (4), width, height, ...; CRC over type + 13 data bytes
    PutBigEndian(png, 16, quint32(width));
    PutBigEndian(png, 20, quint32(height));
    PutBigEndian(png, 29, Crc32(png.mid(12, 17)));
    return png;
}

std::string RefusalOf(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const PictureError& e) {
        return e.what();
    }
    return "(accepted)";
}

bool WriteFile(const std::filesystem::path& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path.string()));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(PictureLimits, TheLimitCoversA3At600DpiAndQtsAllocationLimitFollowsIt) {
    EXPECT_GE(MaximumPicturePixels, 7016LL * 9921LL);
    Vorn::Core::RDPClient::Helpers::ApplyPictureAllocationLimit();
    // 8 bytes a pixel: what a 16-bit picture takes while it is decoded.
    EXPECT_GE(static_cast<std::int64_t>(QImageReader::allocationLimit()) << 20, MaximumPicturePixels * 8);
}

TEST(PictureLimits, A600DpiA4ColourPageIsReadFromBytesAndFromFile) {
    QImage page(4960, 7016, QImage::Format_RGB888);
    page.fill(QColor(250, 248, 240));
    for (int y = 500; y < 6500; y += 97)
        page.scanLine(y)[3 * 1000] = 0; // some content, so the encoder has work
    const QByteArray jpeg = Encode(page, "JPEG", 60);
    const QImage decoded = DecodePicture(jpeg);
    EXPECT_EQ(decoded.size(), QSize(4960, 7016));

    Vorn::Testing::TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("a4.jpg"), jpeg));
    EXPECT_EQ(ReadPictureFile(QString::fromStdString(dir.File("a4.jpg").string())).size(), QSize(4960, 7016));
}

TEST(PictureLimits, DeclaredSizesBeyondTheLimitAreRefusedFromTheHeader) {
    // 20000 x 20000 would need 1.6 GB; the refusal names the declared size,
    // which only the header check knows (the file holds 4 x 4 pixels).
    const std::string bomb = RefusalOf([] { DecodePicture(PngDeclaring(20000, 20000)); });
    EXPECT_NE(bomb.find("20000 x 20000"), std::string::npos) << bomb;
    EXPECT_NE(bomb.find("largest picture accepted"), std::string::npos) << bomb;

    Vorn::Testing::TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("bomb.png"), PngDeclaring(20000, 20000)));
    const std::string fromFile =
        RefusalOf([&] { ReadPictureFile(QString::fromStdString(dir.File("bomb.png").string())); });
    EXPECT_NE(fromFile.find("bomb.png"), std::string::npos) << fromFile;
    EXPECT_NE(fromFile.find("20000 x 20000"), std::string::npos) << fromFile;

    // The boundary: exactly A3 at 600 dpi passes the size check (and then
    // fails as the 4 x 4 file it really is); one column more is too big.
    const std::string atLimit = RefusalOf([] { DecodePicture(PngDeclaring(7016, 9921)); });
    EXPECT_EQ(atLimit.find("largest picture accepted"), std::string::npos) << atLimit;
    EXPECT_NE(atLimit.find("damaged"), std::string::npos) << atLimit;
    const std::string beyond = RefusalOf([] { DecodePicture(PngDeclaring(7017, 9921)); });
    EXPECT_NE(beyond.find("7017 x 9921"), std::string::npos) << beyond;
}

TEST(PictureLimits, CutOffPngAndJpegAreRefusedAndWholeOnesRead) {
    const QImage picture = Colourful(320, 240);
    const QByteArray png = Encode(picture, "PNG");
    const QByteArray jpeg = Encode(picture, "JPEG", 90);
    EXPECT_EQ(DecodePicture(png).convertToFormat(QImage::Format_RGB888), picture);
    EXPECT_EQ(DecodePicture(jpeg).size(), picture.size());

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::array cases{
        Case{"PNG cut in half", png.left(png.size() / 2)},
        Case{"PNG without its end chunk", png.left(png.size() - 12)},
        Case{"PNG cut in the end chunk", png.left(png.size() - 3)},
        Case{"JPEG cut in half", jpeg.left(jpeg.size() / 2)},
        Case{"JPEG cut just before its end marker", jpeg.left(jpeg.size() - 2)},
        Case{"JPEG cut in its header", jpeg.left(300)},
    };
    Vorn::Testing::TempDir dir;
    for (const Case& c : cases) {
        const std::string refusal = RefusalOf([&] { DecodePicture(c.bytes); });
        EXPECT_NE(refusal.find("truncated or damaged"), std::string::npos) << c.name << ": " << refusal;
        ASSERT_TRUE(WriteFile(dir.File("cut"), c.bytes));
        const std::string fromFile =
            RefusalOf([&] { ReadPictureFile(QString::fromStdString(dir.File("cut").string())); });
        EXPECT_NE(fromFile.find("truncated or damaged"), std::string::npos) << c.name << ": " << fromFile;
    }

    // Bytes after the end marker (some cameras append data) do not make a
    // whole JPEG damaged.
    EXPECT_EQ(DecodePicture(jpeg + QByteArray(64, 'x')).size(), picture.size());
}

TEST(PictureLimits, NonPicturesFoldersAndMissingFilesAreRefusedWithTheReason) {
    Vorn::Testing::TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("notes.png"), "these are not pixels"));
    ASSERT_TRUE(WriteFile(dir.File("empty.jpg"), QByteArray()));
    std::filesystem::create_directory(dir.File("folder.png"));
    const auto path = [&](const char* name) { return QString::fromStdString(dir.File(name).string()); };

    struct Case {
        const char* name;
        std::function<void()> decode;
        const char* reason;
    };
    const Case cases[] = {
        {"text", [&] { ReadPictureFile(path("notes.png")); }, "is not a picture"},
        {"empty file", [&] { ReadPictureFile(path("empty.jpg")); }, "not a picture"},
        {"folder", [&] { ReadPictureFile(path("folder.png")); }, "is a folder"},
        {"missing", [&] { ReadPictureFile(path("missing.png")); }, "does not exist"},
        {"text bytes", [] { DecodePicture("plain words, no pixels"); }, "not a picture"},
        {"damaged GIF", [] { DecodePicture("GIF89a and then nothing sensible"); }, "damaged"},
        {"no bytes", [] { DecodePicture(QByteArray()); }, "not a picture"},
        {"wrong format named", [] { DecodePicture(Encode(Colourful(8, 8), "PNG"), "jpeg"); },
         "not a picture"},
    };
    for (const Case& c : cases) {
        const std::string refusal = RefusalOf(c.decode);
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.name << ": " << refusal;
    }
}

void PutLittleEndian(QByteArray& b, int at, quint32 v, int width = 4) {
    for (int i = 0; i < width; ++i)
        b[at + i] = char(v >> (8 * i));
}

void PutLittleEndianTo(QByteArray& b, quint32 v, int width) {
    b.append(QByteArray(width, '\0'));
    PutLittleEndian(b, int(b.size()) - width, v, width);
}

std::filesystem::path Written(Vorn::Testing::TempDir& dir, const char* name, const QByteArray& bytes) {
    const auto path = dir.File(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

// Qt reads GIF but does not write it: a grey picture as a GIF whose LZW data
// holds one 9-bit code a pixel, with a clear code before the table would
// need a tenth bit.
QByteArray GreyGif(int width, int height) {
    QByteArray gif("GIF89a");
    PutLittleEndianTo(gif, width, 2);
    PutLittleEndianTo(gif, height, 2);
    gif += char(0xF7); // a global table of 256 colours
    gif += '\0';
    gif += '\0';
    for (int i = 0; i < 256; ++i)
        gif += QByteArray(3, char(i));
    gif += ',';
    PutLittleEndianTo(gif, 0, 2);
    PutLittleEndianTo(gif, 0, 2);
    PutLittleEndianTo(gif, width, 2);
    PutLittleEndianTo(gif, height, 2);
    gif += '\0';
    gif += char(8); // code size
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 9;
        while (count >= 8) {
            data += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    int sinceClear = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (sinceClear == 0)
                put(256);
            put((x + y) & 0xFF);
            sinceClear = (sinceClear + 1) % 250;
        }
    put(257); // end of information
    if (count > 0)
        data += char(bits & 0xFF);
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += '\0';
    gif += ';';
    return gif;
}

// Every format a capture reads, cut, inflated or foreign: each is refused with
// the reason that fits, from bytes and from a file alike.
TEST(PictureLimits, EachFormatCutOrTooLargeOrForeignIsRefusedWithTheRightReason) {
    const QImage picture = Colourful(640, 480);
    const QByteArray bmp = Encode(picture, "BMP");
    const QByteArray gif = GreyGif(picture.width(), picture.height());
    const QByteArray tiff = Encode(picture, "TIFF");
    const bool webp = QImageReader::supportedImageFormats().contains("webp");
    const QByteArray webpBytes = webp ? Encode(picture, "WEBP", 80) : QByteArray();
    for (const QByteArray& whole : {bmp, gif, tiff, webpBytes})
        if (!whole.isEmpty())
            EXPECT_EQ(DecodePicture(whole).size(), picture.size());

    QByteArray bmpHuge = bmp;
    PutLittleEndian(bmpHuge, 18, 60000);
    PutLittleEndian(bmpHuge, 22, 60000);
    QByteArray gifHuge = gif;
    PutLittleEndian(gifHuge, 6, 60000, 2);
    PutLittleEndian(gifHuge, 8, 60000, 2);
    QByteArray ppmHuge("P6\n60000 60000\n255\n");
    ppmHuge.append(64, '\0');
    const QByteArray svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8000\" "
                           "height=\"8000\"><rect width=\"8000\" height=\"8000\" fill=\"red\"/></svg>";

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    std::vector<Case> cases{
        {"BMP cut in half", bmp.left(bmp.size() / 2), "truncated or damaged"},
        {"BMP one byte short", bmp.left(bmp.size() - 1), "truncated or damaged"},
        {"GIF cut in half", gif.left(gif.size() / 2), "truncated or damaged"},
        {"TIFF cut in half", tiff.left(tiff.size() / 2), "truncated or damaged"},
        {"BMP declaring 60000 x 60000", bmpHuge, "60000 x 60000 pixels"},
        {"GIF declaring 60000 x 60000", gifHuge, "60000 x 60000 pixels"},
        {"PNG declaring 60000 x 60000", PngDeclaring(60000, 60000), "60000 x 60000 pixels"},
        {"SVG", svg, "only PNG, JPEG, TIFF, BMP, GIF"},
        {"PPM", ppmHuge, "only PNG, JPEG, TIFF, BMP, GIF"},
        {"ICO", QByteArray("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14) + QByteArray(64, '\0'),
         "only PNG, JPEG, TIFF, BMP, GIF"},
    };
    if (webp)
        cases.push_back({"WebP cut in half", webpBytes.left(webpBytes.size() / 2), "truncated or damaged"});
    Vorn::Testing::TempDir dir;
    for (const Case& c : cases) {
        const std::string refusal = RefusalOf([&] { DecodePicture(c.bytes); });
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.name << ": " << refusal;
        const auto file = Written(dir, "bad", c.bytes);
        const std::string fromFile = RefusalOf([&] { ReadPictureFile(QString::fromStdString(file.string())); });
        EXPECT_NE(fromFile.find(c.reason), std::string::npos) << c.name << ": " << fromFile;
    }
}

// Qt's limit counts the 8 bytes a pixel of a 16-bit picture: a page inside
// the product's own limit must still load, and comes back at 8 bits a channel.
TEST(PictureLimits, A16BitA4PageAt600DpiLoads) {
    QByteArray png;
    {
        QImage page(4960, 7016, QImage::Format_RGBX64);
        page.fill(QColor(250, 248, 240));
        for (int y = 500; y < 6500; y += 97)
            page.setPixelColor(1000, y, Qt::black);
        png = Encode(page, "PNG");
    }
    ASSERT_EQ(png.at(24), 16); // IHDR bit depth
    const QImage decoded = DecodePicture(png);
    EXPECT_EQ(decoded.size(), QSize(4960, 7016));
    EXPECT_LE(decoded.depth(), 32);
    EXPECT_EQ(decoded.pixelColor(1000, 500), QColor(Qt::black));
}

// Bytes read by this process so far (Linux keeps the count).
std::int64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

TEST(PictureLimits, OnlyThePicturesOwnBytesAreReadFromAFile) {
    Vorn::Testing::TempDir dir;
    const auto path = Written(dir, "sparse.png", Encode(Colourful(4, 4), "PNG"));
    {
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(540LL << 20)); // a hole after the picture
    }
    const std::int64_t before = BytesRead();
    const QImage picture = ReadPictureFile(QString::fromStdString(path.string()));
    const std::int64_t read = BytesRead() - before;
    EXPECT_EQ(picture.size(), QSize(4, 4));
    if (before >= 0) {
        EXPECT_LT(read, 1 << 20) << "read " << read << " bytes";
    }
}

} // namespace
