// The camera library: the synthetic camera behind the device list, and the
// V4L2 camera against a user-space device producing YUYV or MJPEG.

#include "FakeV4l2Device.h"

#include "platform/camera/SyntheticCamera.h"
#include "platform/camera/V4l2Camera.h"
#include "platform/camera/VideoCaptureDevice.h"
#include "platform/host/WindowThread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <condition_variable>
#include <future>

using namespace Vorn::Platform::Camera;
using Vorn::Platform::Host::WindowThread;
using Vorn::Testing::FakeV4l2Device;

namespace {

// Collects what the frame event delivers, and lets a test wait for a number
// of frames (the wait is bounded so a broken camera fails instead of hanging).
struct FrameLog {
    // Guards the fields below, which the capture thread writes. The tests read threads and last
    // without it, so they do that after the device has stopped.
    std::mutex mutex;
    std::condition_variable arrived;
    int frames = 0;
    std::set<std::thread::id> threads;
    QImage last;

    // The handler keeps a pointer to this log and is not removed here, so capture must be over
    // before the log goes out of scope.
    void Attach(VideoCaptureDevice& device) {
        device.AddNewFrameHandler([this](VideoCaptureDevice&, const QImage& frame) {
            std::lock_guard lock(mutex);
            ++frames;
            threads.insert(std::this_thread::get_id());
            last = frame.copy(); // the device reuses its frame once we return
            arrived.notify_all();
        });
    }
    // count is the total since the log was created, not a number of further frames; add it to
    // Count() to wait for new ones. A false result means that ten seconds passed first.
    bool WaitFor(int count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frames >= count; });
    }
    int Count() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// Fetches the device list anew on each call, so the answer reflects the registrations of that
// moment.
bool Listed(const std::string& moniker) {
    for (const FilterInfo& f : VideoInputDevices())
        if (f.MonikerString == moniker)
            return true;
    return false;
}

TEST(SyntheticCameraTest, IsListedOnlyWhileRegisteredAndReportsItsCapabilitiesInOrder) {
    SyntheticCameraConfig config;
    config.name = "Desk Camera";
    // The same size appears twice with different rates and the entries are not sorted, so a list
    // that was merged or reordered on the way would fail the checks below.
    config.capabilities = {{QSize(640, 480), 30, 30}, {QSize(1280, 720), 10, 10}, {QSize(640, 480), 15, 15}};
    std::string moniker;
    {
        // The registration object keeps the camera listed. When it is destroyed at the end of this
        // block, the moniker leaves the list and can no longer be opened.
        auto registration = RegisterSyntheticCamera(config);
        moniker = registration.Moniker();
        ASSERT_TRUE(Listed(moniker));
        auto other = RegisterSyntheticCamera(config); // same model twice: two monikers
        EXPECT_NE(other.Moniker(), moniker);

        auto device = OpenVideoCaptureDevice(moniker);
        EXPECT_EQ(device->Name(), "Desk Camera");
        EXPECT_EQ(device->Source(), moniker);
        EXPECT_FALSE(device->IsRunning());
        const std::vector<VideoCapabilities> caps = device->VideoCapabilities();
        ASSERT_EQ(caps.size(), 3u);
        EXPECT_EQ(caps[0].FrameSize, QSize(640, 480));
        EXPECT_EQ(caps[0].AverageFrameRate, 30);
        EXPECT_EQ(caps[1].FrameSize, QSize(1280, 720));
        EXPECT_EQ(caps[1].AverageFrameRate, 10);
        EXPECT_EQ(caps[2].FrameSize, QSize(640, 480));
        EXPECT_EQ(caps[2].AverageFrameRate, 15);
    }
    EXPECT_FALSE(Listed(moniker));
    EXPECT_THROW(OpenVideoCaptureDevice(moniker), CameraError);
}

TEST(SyntheticCameraTest, FramesArriveOnTheCaptureThreadAsRgbOfTheChosenSize) {
    SyntheticCameraConfig config;
    config.capabilities = {{QSize(320, 240), 100, 100}, {QSize(160, 120), 100, 100}};
    auto registration = RegisterSyntheticCamera(config);
    auto device = OpenVideoCaptureDevice(registration.Moniker());
    FrameLog log;
    log.Attach(*device);
    // No resolution has been chosen yet, so the first capability, 320x240, is the one expected.
    device->Start();
    EXPECT_TRUE(device->IsRunning());
    ASSERT_TRUE(log.WaitFor(3));
    device->Stop();
    // One id, and not the id of this thread: a single capture thread delivered all the frames.
    EXPECT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(log.last.format(), QImage::Format_RGB888);
    EXPECT_EQ(log.last.size(), QSize(320, 240));
    // The white document is in the middle of the picture.
    EXPECT_EQ(log.last.pixelColor(160, 120), QColor(Qt::white));

    device->SetVideoResolution(device->VideoCapabilities()[1]);
    // The log still holds the count of the first run, so the second wait has to start from there.
    // Waiting for a plain 2 would succeed at once on old frames.
    const int before = log.Count();
    device->Start();
    ASSERT_TRUE(log.WaitFor(before + 2));
    device->Stop();
    EXPECT_EQ(log.last.size(), QSize(160, 120));
}

TEST(SyntheticCameraTest, StopReturnsAfterTheCaptureThreadEndedAndNoFrameFollows) {
    SyntheticCameraConfig config;
    config.capabilities = {{QSize(64, 48), 200, 200}};
    auto registration = RegisterSyntheticCamera(config);
    auto device = OpenVideoCaptureDevice(registration.Moniker());

    // inHandler marks that a frame is being handled, and handlerDone is set as the last step, so
    // it tells whether a stop waited for the listener to finish.
    std::atomic<bool> inHandler{false}, handlerDone{false};
    std::atomic<int> frames{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    device->AddNewFrameHandler([&](VideoCaptureDevice&, const QImage&) {
        ++frames;
        // exchange returns the previous value, so the first call alone takes the slow path and
        // later frames are merely counted.
        if (!inHandler.exchange(true)) {
            // A listener still busy with a frame when the stop comes: held
            // until the test has seen SignalToStop return (bounded, so a
            // SignalToStop that waited for it fails instead of hanging), then
            // still busy for a moment, which WaitForStop must wait out.
            released.wait_for(std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            handlerDone = true;
        }
    });
    device->Start();
    // Spins until the listener is known to be busy, so that the stop below meets it in the middle
    // of a frame.
    while (!inHandler)
        std::this_thread::yield();
    device->SignalToStop(); // returns at once, the handler still runs
    // The listener is held until release is set on the next line, so it can have finished here
    // only if SignalToStop blocked until the ten-second limit.
    EXPECT_FALSE(handlerDone);
    release.set_value();
    device->WaitForStop();
    EXPECT_TRUE(handlerDone);
    EXPECT_FALSE(device->IsRunning());
    EXPECT_FALSE(device->HasNativeSource());
    // Taken after WaitForStop, when the count should be final; a frame arriving during the sleep
    // would change it.
    const int atStop = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // 10 frame periods
    EXPECT_EQ(frames, atStop);
}

TEST(SyntheticCameraTest, ListenerStoppingItsOwnDeviceEndsTheCapture) {
    SyntheticCameraConfig config;
    config.capabilities = {{QSize(64, 48), 200, 200}};
    auto registration = RegisterSyntheticCamera(config);
    auto device = OpenVideoCaptureDevice(registration.Moniker());
    // Repeating on one device shows that it can be started again after a listener has ended its
    // capture.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::atomic<int> frames{0};
        // Stopping from the frame event itself returns at once instead of
        // waiting for the thread it runs on.
        const auto id = device->AddNewFrameHandler([&](VideoCaptureDevice& sender, const QImage&) {
            ++frames;
            sender.Stop();
        });
        device->Start();
        // This thread asks for no stop itself; it waits for the capture thread to end because of
        // the Stop in the listener.
        device->WaitForStop();
        EXPECT_FALSE(device->IsRunning());
        // The stop takes effect before another frame is delivered, so the listener runs exactly
        // once.
        EXPECT_EQ(frames, 1);
        EXPECT_TRUE(device->LastError().empty()) << device->LastError();
        // The handler refers to frames, which belongs to this run, so it must be gone before the
        // next Start.
        device->RemoveNewFrameHandler(id);
    }
}

TEST(SyntheticCameraTest, RemovedListenerIsNotCalledAgain) {
    SyntheticCameraConfig config;
    config.capabilities = {{QSize(64, 48), 200, 200}};
    auto registration = RegisterSyntheticCamera(config);
    auto device = OpenVideoCaptureDevice(registration.Moniker());
    std::atomic<int> removed{0};
    FrameLog kept;
    const auto id = device->AddNewFrameHandler([&](VideoCaptureDevice&, const QImage&) { ++removed; });
    kept.Attach(*device);
    device->Start();
    ASSERT_TRUE(kept.WaitFor(2));
    device->RemoveNewFrameHandler(id);
    // Read after the removal and compared once the other listener has had three more frames, which
    // proves that delivery went on without this one. A late call would raise the count and fail
    // the test.
    const int atRemove = removed;
    ASSERT_TRUE(kept.WaitFor(kept.Count() + 3));
    device->Stop();
    EXPECT_EQ(removed, atRemove);
}

// The camera owns its operations; the test keeps the device to look at it.
class SharedOps : public V4l2DeviceOps {
public:
    // Shares ownership of the fake, so the device outlives the operations object that the camera
    // destroys, and a test can still read streamOffs or mapped after a stop.
    explicit SharedOps(std::shared_ptr<FakeV4l2Device> d) : d_(std::move(d)) {}
    int Ioctl(unsigned long r, void* a) override { return d_->Ioctl(r, a); }
    void* Map(std::size_t l, off_t o) override { return d_->Map(l, o); }
    void Unmap(void* a, std::size_t l) override { d_->Unmap(a, l); }
    int WaitForFrame(int t) override { return d_->WaitForFrame(t); }
    int Fd() const override { return d_->Fd(); }

private:
    std::shared_ptr<FakeV4l2Device> d_;
};

// The factory holds its own reference to the fake and can be called repeatedly, each time giving a
// new wrapper around the same device state.
std::unique_ptr<V4l2Camera> CameraOn(const std::shared_ptr<FakeV4l2Device>& fake) {
    return std::make_unique<V4l2Camera>("/dev/v4l/by-id/usb-fake-video-index0", "Fake Document Camera",
                                        [fake] { return std::make_unique<SharedOps>(fake); });
}

TEST(V4l2CameraTest, NegotiatesConvertsAndDeliversRgbFromYuyvAndMjpeg) {
    struct Case {
        const char* name;
        std::uint32_t fourcc;
        std::uint32_t width, height;
        QColor colour;
    };
    // Both colours have red and blue far apart, so swapped channels could not pass the tolerance
    // below.
    for (const Case& c : {Case{"YUYV", V4L2_PIX_FMT_YUYV, 640, 480, QColor(200, 40, 40)},
                          Case{"MJPEG", V4L2_PIX_FMT_MJPEG, 320, 240, QColor(30, 60, 210)}}) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeV4l2Device>(
            std::vector<FakeV4l2Device::Format>{{c.fourcc, {{c.width, c.height, {30}}}}}, c.colour);
        auto camera = CameraOn(fake);
        FrameLog log;
        log.Attach(*camera);
        camera->Start();
        ASSERT_TRUE(log.WaitFor(3)) << camera->LastError();
        EXPECT_EQ(camera->StreamPixelFormat(), c.fourcc);
        camera->Stop();
        EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
        ASSERT_EQ(log.last.format(), QImage::Format_RGB888);
        EXPECT_EQ(log.last.size(), QSize(static_cast<int>(c.width), static_cast<int>(c.height)));
        const QColor centre = log.last.pixelColor(log.last.width() / 2, log.last.height() / 2);
        // YUYV rounds brightness and colour to whole bytes and JPEG is lossy, so the centre pixel
        // is compared within 12 levels instead of exactly.
        EXPECT_NEAR(centre.red(), c.colour.red(), 12);
        EXPECT_NEAR(centre.green(), c.colour.green(), 12);
        EXPECT_NEAR(centre.blue(), c.colour.blue(), 12);
        // The native source went with the stop: stream off, buffers unmapped, node closed.
        EXPECT_EQ(fake->streamOffs, 1);
        EXPECT_FALSE(fake->mapped);
        EXPECT_FALSE(camera->HasNativeSource());
        EXPECT_TRUE(camera->LastError().empty()) << camera->LastError();
    }
}

TEST(V4l2CameraTest, UnpluggedCameraEndsItsCaptureThreadWithAReason) {
    auto fake = std::make_shared<FakeV4l2Device>(
        std::vector<FakeV4l2Device::Format>{{V4L2_PIX_FMT_YUYV, {{320, 240, {30}}}}}, QColor(Qt::gray));
    auto camera = CameraOn(fake);
    FrameLog log;
    log.Attach(*camera);
    camera->Start();
    ASSERT_TRUE(log.WaitFor(2)) << camera->LastError();
    // From here WaitForFrame in the fake returns -1. No one calls Stop, so the capture thread has
    // to notice the error, release the stream and record a reason.
    fake->unplugged = true;
    camera->WaitForStop(); // the thread ends on its own
    EXPECT_FALSE(camera->IsRunning());
    EXPECT_NE(camera->LastError().find("stopped responding"), std::string::npos) << camera->LastError();
    EXPECT_FALSE(camera->HasNativeSource());
    EXPECT_FALSE(fake->mapped);
}

TEST(V4l2CameraTest, CapabilitiesFollowTheDeviceOrderAndAChosenOneIsStreamed) {
    auto fake = std::make_shared<FakeV4l2Device>(
        std::vector<FakeV4l2Device::Format>{
            {V4L2_PIX_FMT_YUYV, {{640, 480, {30, 15}}, {1280, 720, {10}}}},
            {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30}}, {640, 480, {30, 15}}}},
        },
        QColor(Qt::gray));
    auto camera = CameraOn(fake);
    const std::vector<VideoCapabilities> caps = camera->VideoCapabilities();
    // Four pairs of format and size give three entries: 640x480 is offered by both formats but
    // listed once, at its first position. Of the rates 30 and 15 the first, which is the default,
    // is reported.
    const std::vector<VideoCapabilities> expected = {
        {QSize(640, 480), 30, 30}, {QSize(1280, 720), 10, 10}, {QSize(1920, 1080), 30, 30}};
    EXPECT_EQ(caps, expected);

    // The fake offers 1920x1080 in MJPEG alone, so choosing this size must also switch the pixel
    // format away from YUYV, the first one listed.
    camera->SetVideoResolution(caps[2]);
    FrameLog log;
    log.Attach(*camera);
    camera->Start();
    ASSERT_TRUE(log.WaitFor(2)) << camera->LastError();
    camera->Stop();
    EXPECT_EQ(log.last.size(), QSize(1920, 1080));
    EXPECT_EQ(fake->StreamingFourcc(), static_cast<std::uint32_t>(V4L2_PIX_FMT_MJPEG));
}

TEST(V4l2CameraTest, PropertyPageActsOnTheCameraAtOnce) {
    auto fake = std::make_shared<FakeV4l2Device>(
        std::vector<FakeV4l2Device::Format>{{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}}, QColor(Qt::gray));
    auto camera = CameraOn(fake);
    ASSERT_TRUE(camera->SupportsAdjustableProperties());
    const std::vector<CameraControl> controls = camera->Controls();
    ASSERT_EQ(controls.size(), 2u);
    // The fake enumerates its controls by ascending id, which puts Brightness ahead of Contrast.
    EXPECT_EQ(controls[0].name, "Brightness");
    EXPECT_EQ(controls[0].maximum, 255);
    EXPECT_EQ(controls[0].value, 128);

    // -1 lies outside the control's range of 0 to 255, so it reveals a timer body that never got
    // as far as reading the value.
    int whileOpen = -1;
    WindowThread::Instance().Invoke([&] {
        // Has to be queued before the page opens, because DisplayPropertyPage runs a modal loop
        // and returns when the page closes. The timer fires inside that loop, moves the slider and
        // clicks Close, which lets the call return.
        QTimer::singleShot(0, [&] {
            QWidget* page = QApplication::activeModalWidget();
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->objectName(), "CameraPropertyPage");
            auto* slider = page->findChild<QSlider*>("Brightness");
            ASSERT_NE(slider, nullptr);
            slider->setValue(200);
            // Read before Close is clicked, so 200 here means that moving the slider reached the
            // camera directly and not on closing.
            whileOpen = fake->ControlValue(V4L2_CID_BRIGHTNESS);
            page->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
        });
        camera->DisplayPropertyPage(nullptr);
    });
    EXPECT_EQ(whileOpen, 200);
    EXPECT_EQ(fake->ControlValue(V4L2_CID_BRIGHTNESS), 200);
    // 999 is above the maximum of 255 and must raise an error, not be clamped.
    EXPECT_THROW(camera->SetControl(V4L2_CID_BRIGHTNESS, 999), CameraError);

    SyntheticCameraConfig plain;
    plain.adjustable = false;
    auto registration = RegisterSyntheticCamera(plain);
    EXPECT_FALSE(OpenVideoCaptureDevice(registration.Moniker())->SupportsAdjustableProperties());
}

TEST(V4l2CameraTest, OpensNothingButADeviceNode) {
    // The second path starts with /dev/ but leads elsewhere through "..", so looking at the prefix
    // is not enough. The others are a regular file, a missing path and an empty moniker.
    for (const char* moniker : {"/etc/passwd", "/dev/null/../../etc/hostname", "/no/such/camera", ""})
        EXPECT_THROW(OpenVideoCaptureDevice(moniker), CameraError) << moniker;
}

} // namespace
