// A signature request as the terminal server sends it, for the pad type given
// on the command line, against the pad device named by VORN_VIRTUAL_PAD_SOCKET
// (a program of its own, with whatever model its settings file gives). Waits
// for the reply, then checks the strokes of its signature string against the
// signing box of the LCD that is attached: every point inside the box, and at
// least one stroke of several points (a drag, not the box's edge).
//   pad_request_probe PAD_TYPE   (1 wired, 2 Wi-Fi)
// Exit 0 when the strokes are inside the box, 1 when not, 2 when no reply came.
#include "messages/Enums.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "platform/host/WindowThread.h"
#include "platform/pad/PadClient.h"
#include "platform/pad/SigPlusNET.h"
#include "platform/padlink/SigString.h"
#include "signature/SignatureRequests.h"

#include <QRect>
#include <QSize>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

using namespace Vorn::Platform;
using namespace Vorn::Core::RDPClient;

int main(int argc, char** argv) {
    const int padType = argc > 1 ? std::atoi(argv[1]) : 1;
    Pad::SetSigPlusFactory([] { return Pad::CreateDeviceClient(); });
    auto& windows = Host::WindowThread::Instance();
    windows.EnsureStarted();

    QSize lcd;
    {
        const auto pad = Pad::CreateDeviceClient();
        const int model = pad->TabletModelNumber();
        lcd = model == Pad::kModelNumberWiFi ? QSize(240, 128) : QSize(240, 64);
        pad->Dispose();
        std::printf("attached model %d, LCD %d x %d; request for pad type %d\n", model, lcd.width(),
                    lcd.height(), padType);
    }

    std::promise<QByteArray> replied;
    auto reply = replied.get_future();
    std::unique_ptr<Forms::SignatureRequests> requests;
    windows.Invoke([&] {
        requests = std::make_unique<Forms::SignatureRequests>([&replied](Data::ToServerMessage message) {
            try {
                replied.set_value(message.Data.value_or(QByteArray()));
            } catch (const std::future_error&) {
            }
        });
        Data::ToClientMessage request;
        request.MessageType = Enums::MessageTypeEnum::CaptureSignature;
        request.ClientName = QStringLiteral("WS1");
        request.SignaturePadType = static_cast<Enums::SignaturePadTypeEnum>(padType);
        requests->Handle(request);
    });
    std::printf("request handled\n");
    std::fflush(stdout);

    int rc = 2;
    if (reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        const std::string text = reply.get().toStdString();
        std::printf("signature %s\n", text.c_str());
        rc = 1;
        try {
            const Pad::SigData sig = Pad::DecodeSigString(text);
            // The signing box's inside, where the pad takes ink (LCD pixels).
            const QRect box(3, 24, lcd.width() - 6, lcd.height() - 24);
            bool inside = !sig.strokes.empty();
            std::size_t longest = 0;
            for (const auto& stroke : sig.strokes) {
                longest = std::max(longest, stroke.size());
                for (const QPoint& p : stroke) {
                    const double x = double(p.x() - sig.xStart) * lcd.width() / (sig.xStop - sig.xStart);
                    const double y = double(p.y() - sig.yStart) * lcd.height() / (sig.yStop - sig.yStart);
                    if (x < box.left() - 1 || x > box.right() + 1 || y < box.top() - 1 ||
                        y > box.bottom() + 1) {
                        std::printf("point (%.1f, %.1f) outside the box\n", x, y);
                        inside = false;
                    }
                }
            }
            std::printf("%zu strokes, the longest %zu points\n", sig.strokes.size(), longest);
            if (inside && longest >= 5)
                rc = 0;
        } catch (const std::exception& e) {
            std::printf("unreadable signature: %s\n", e.what());
        }
    } else {
        std::printf("no reply\n");
    }
    std::fflush(stdout);
    windows.Invoke([&] { requests.reset(); });
    Pad::SetSigPlusFactory({});
    windows.Shutdown();
    return rc;
}
