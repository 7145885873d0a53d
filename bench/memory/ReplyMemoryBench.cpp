// Peak memory the reply path adds for one picture: PNG, then the frame
// (Base64, JSON, gzip), from 640 x 480 up to an A3 page at 600 dpi, the
// largest picture the product takes. Each case runs in a child process of
// its own: the picture is made, /proc/self/clear_refs resets the peak to what
// is resident, the reply is built, and VmHWM less that resident size is what
// the reply added. Beside ours, in the same run, the frame built the way it
// was before (the whole JSON text, then gzip of it) after the same PNG.
//
//   build/bench/memory/bench_reply_memory            every size
//   build/bench/memory/bench_reply_memory 1920 1080  one size

#include "imaging/PngEncoder.h"
#include "messages/Gzip.h"
#include "messages/MessageFrames.h"
#include "messages/MessageJson.h"

#include <QImage>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace Vorn::Core::RDPClient;

namespace {

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}

enum class Kind { Photo, Text, Card };

// Photo-like: smooth colour fields and sensor noise (next to no exact repeats,
// the largest PNG); text-like: dark strokes in lines on white paper; card: an
// ID card scanned on a flatbed, the photo-like picture at the top left
// (85.6 x 54 mm of A4) and white around it, so its bands differ most.
QImage MakePicture(int width, int height, Kind kind) {
    QImage picture(width, height, QImage::Format_RGB888);
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 2.5f);
    std::vector<float> wave(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        if (kind != Kind::Text) {
            const float cy = std::cos(static_cast<float>(y) / 173.0f);
            const bool onCard = y >= height / 30 && y < height / 30 + height * 54 / 297;
            const int cardEnd = kind == Kind::Photo ? width : onCard ? width / 30 + width * 856 / 2100 : 0;
            std::memset(row, 255, static_cast<size_t>(width) * 3);
            for (int x = kind == Kind::Photo ? 0 : width / 30; x < cardEnd; ++x) {
                const float base = 120.0f + 70.0f * std::sin(static_cast<float>(x) / 211.0f) * cy;
                for (int c = 0; c < 3; ++c) {
                    const float v = base + 20.0f * static_cast<float>(c) + noise(rng);
                    row[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
                }
            }
        } else {
            std::memset(row, 250, static_cast<size_t>(width) * 3);
            const int lineHeight = std::max(8, height / 70);
            if (y % lineHeight < lineHeight / 2 && y > height / 12 && y < height - height / 12) {
                for (int x = width / 10; x < width - width / 10; ++x)
                    if ((rng() & 7) < 3)
                        std::memset(row + 3 * x, 30, 3);
            }
        }
    }
    return picture;
}

struct Result {
    long addedKb = -1;
    long frameBytes = 0;
    long pngBytes = 0;
};

// In a child: the added peak of one way of building the reply.
Result Measure(int width, int height, Kind kind, bool previousFrame) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        Result r;
        const QImage picture = MakePicture(width, height, kind);
        {
            // A small reply first, as the process has made before: the code
            // pages of the libraries are then in, and only the reply's own
            // memory is measured.
            Data::ToServerMessage warm;
            warm.Data = Helpers::EncodePng(MakePicture(64, 64, kind));
            (void)BuildReplyFrame(warm);
        }
        const long before = StatusKb("VmRSS:");
        if (ResetPeak()) {
            Data::ToServerMessage reply;
            reply.MessageType = Enums::MessageTypeEnum::SendAttachment;
            reply.Data = Helpers::EncodePng(picture);
            r.pngBytes = static_cast<long>(reply.Data->size());
            QByteArray frame;
            if (previousFrame) {
                const std::string json = Data::Json::Write(reply);
                frame = Helpers::Gzip::Compress(QByteArrayView(json.data(), qsizetype(json.size())), 4);
            } else {
                frame = BuildReplyFrame(reply);
            }
            r.frameBytes = static_cast<long>(frame.size());
            r.addedKb = StatusKb("VmHWM:") - before;
        }
        if (::write(pipeFds[1], &r, sizeof r) != sizeof r)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Result r;
    if (child < 0 || ::read(pipeFds[0], &r, sizeof r) != sizeof r)
        r = {};
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    struct Size {
        const char* name;
        int width, height;
    };
    std::vector<Size> sizes = {{"640x480 camera", 640, 480},
                               {"1080p camera", 1920, 1080},
                               {"A4 300 dpi", 2480, 3508},
                               {"A4 600 dpi", 4960, 7016},
                               {"A3 600 dpi", 7016, 9921}};
    if (argc == 3)
        sizes = {{"given", std::atoi(argv[1]), std::atoi(argv[2])}};
    std::printf("%-16s %-6s %9s %9s %9s | %12s %6s | %12s %6s\n", "picture", "kind", "raw MB", "PNG MB",
                "frame MB", "ours +MB", "x raw", "before +MB", "x raw");
    for (const Size& size : sizes) {
        for (const Kind kind : {Kind::Photo, Kind::Text, Kind::Card}) {
            const double raw = 3.0 * size.width * size.height / 1e6;
            const Result ours = Measure(size.width, size.height, kind, false);
            const Result before = Measure(size.width, size.height, kind, true);
            std::printf("%-16s %-6s %9.1f %9.1f %9.1f | %12.1f %6.2f | %12.1f %6.2f\n", size.name,
                        kind == Kind::Photo ? "photo" : kind == Kind::Text ? "text" : "card", raw, ours.pngBytes / 1e6, ours.frameBytes / 1e6,
                        ours.addedKb * 1.024e-3, ours.addedKb * 1.024e-3 / raw, before.addedKb * 1.024e-3,
                        before.addedKb * 1.024e-3 / raw);
            std::fflush(stdout);
        }
    }
    return 0;
}
