/*
 * Keeps a small driver state in memory (mode, buffers, streaming flag, controls), which Ioctl
 * changes under one mutex. A capture sets the format, requests buffers, maps and queues them, then
 * turns the stream on; WaitForFrame reports when a buffer is queued, and VIDIOC_DQBUF fills it and
 * hands it back until it is queued again. Buffers are sized from the mode in force when they are
 * requested, so the format has to be set first. Tests watch the atomic counters and set unplugged
 * to make the wait fail.
 */
#pragma once
// A user-space V4L2 capture device: it answers the ioctls a camera driver
// answers (formats, sizes, intervals, streaming with mapped buffers, user
// controls) and fills each buffer with a solid frame in YUYV or MJPEG.
// No kernel module is needed, so the V4L2 camera's negotiation, conversion
// and capture thread run for real against it.

#include "platform/camera/V4l2DeviceOps.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Vorn::Testing {

class FakeV4l2Device : public Vorn::Platform::Camera::V4l2DeviceOps {
public:
    struct Size {
        std::uint32_t width, height;
        std::vector<std::uint32_t> fps; // discrete intervals, default first
    };
    struct Format {
        std::uint32_t fourcc;
        std::vector<Size> sizes;
    };

    // Needs at least one format that has at least one size, since the first of each becomes the
    // starting mode.
    FakeV4l2Device(std::vector<Format> formats, QColor colour)
        : formats_(std::move(formats)), colour_(colour) {
        current_ = {formats_.front().fourcc, formats_.front().sizes.front().width,
                    formats_.front().sizes.front().height};
        // The values are minimum, maximum, step, default and current value, so Brightness runs
        // from 0 to 255 and starts at 128.
        controls_[V4L2_CID_BRIGHTNESS] = {"Brightness", 0, 255, 1, 128, 128};
        controls_[V4L2_CID_CONTRAST] = {"Contrast", 0, 63, 1, 32, 32};
    }

    // Observations for the tests.
    std::atomic<int> streamOns{0}, streamOffs{0}, framesServed{0};
    std::atomic<bool> mapped{false};
    std::atomic<bool> unplugged{false}; // the node reports an error, as poll() does for a pulled cable
    // Takes no lock, so call it when no other thread can be setting the format, for instance after
    // the camera has stopped.
    std::uint32_t StreamingFourcc() const { return current_.fourcc; }
    // Pass an id set up in the constructor: indexing the map with another one would add an empty
    // control.
    int ControlValue(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        return controls_[id].value;
    }

    // Follows the ioctl convention: 0 for success, or -1 with errno set through Fail. The lock
    // covers the whole request, so a test thread never sees one half done.
    int Ioctl(unsigned long request, void* arg) override {
        std::lock_guard lock(mutex_);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            *c = {};
            std::strcpy(reinterpret_cast<char*>(c->driver), "fake");
            std::strcpy(reinterpret_cast<char*>(c->card), "Fake Document Camera");
            c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            // Callers raise index from 0 until EINVAL marks the end of the list; sizes and
            // intervals are enumerated in the same way.
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= formats_.size())
                return Fail(EINVAL);
            f->pixelformat = formats_[f->index].fourcc;
            f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            std::strcpy(reinterpret_cast<char*>(f->description), "fake");
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const Format* f = Find(s->pixel_format);
            if (!f || s->index >= f->sizes.size())
                return Fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {f->sizes[s->index].width, f->sizes[s->index].height};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* iv = static_cast<v4l2_frmivalenum*>(arg);
            const Size* s = FindSize(iv->pixel_format, iv->width, iv->height);
            if (!s || iv->index >= s->fps.size())
                return Fail(EINVAL);
            iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            // V4L2 describes rates as seconds per frame, so 30 frames a second is given as 1/30.
            iv->discrete = {1, s->fps[iv->index]};
            return 0;
        }
        case VIDIOC_G_FMT:
            Fill(*static_cast<v4l2_format*>(arg), current_);
            return 0;
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return Fail(EINVAL);
            // Trying a format is allowed while streaming because it stores nothing; setting one is
            // not, as the buffers were sized for the old mode.
            if (request == VIDIOC_S_FMT && streaming_)
                return Fail(EBUSY);
            // Adjusts the request instead of refusing it, so the caller must read the answer back.
            // An unknown format gives the current mode, and a known format with an unknown size
            // gives its first size: asking for 800x600 where 640x480 and 1280x720 exist yields
            // 640x480.
            Mode m = current_;
            if (const Format* fmt = Find(f->fmt.pix.pixelformat)) {
                m.fourcc = fmt->fourcc;
                const Size* s = FindSize(fmt->fourcc, f->fmt.pix.width, f->fmt.pix.height);
                if (!s)
                    s = &fmt->sizes.front();
                m.width = s->width;
                m.height = s->height;
            }
            Fill(*f, m);
            if (request == VIDIOC_S_FMT)
                current_ = m;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            // The answer is 1/30 second whatever was asked for, so a rate request does not alter
            // the pace of the fake.
            auto* p = static_cast<v4l2_streamparm*>(arg);
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = {1, 30};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (r->memory != V4L2_MEMORY_MMAP)
                return Fail(EINVAL);
            // Replaces all earlier buffers, so pointers obtained from Map before this request are
            // no longer valid.
            buffers_.assign(r->count, {});
            // Two bytes per pixel hold a YUYV frame, with 4096 bytes on top: 640x480 gives 614400
            // + 4096 = 618496. The MJPEG picture has to fit in the same space.
            for (auto& b : buffers_)
                b.data.resize(current_.width * current_.height * 2 + 4096);
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= buffers_.size())
                return Fail(EINVAL);
            b->length = static_cast<std::uint32_t>(buffers_[b->index].data.size());
            // The offset is a token that Map divides by the same constant to find the index, so
            // buffer 2 gets 0x200000. It is not a position in memory, and a buffer may be larger
            // than the spacing.
            b->m.offset = b->index * 0x100000u;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= buffers_.size())
                return Fail(EINVAL);
            buffers_[b->index].queued = true;
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (!streaming_)
                return Fail(EINVAL);
            // Takes the queued buffer with the lowest index, not the one queued first; the frames
            // all look alike, so the order does not show. Clearing queued gives the buffer to the
            // caller until it is queued again.
            for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
                if (buffers_[i].queued) {
                    buffers_[i].queued = false;
                    b->index = i;
                    b->bytesused = Produce(buffers_[i].data);
                    ++framesServed;
                    return 0;
                }
            }
            return Fail(EAGAIN);
        }
        case VIDIOC_STREAMON:
            streaming_ = true;
            ++streamOns;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming_ = false;
            ++streamOffs;
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            // With the next-control flag set, upper_bound finds the first id above the given one.
            // Starting from 0 and passing back each returned id therefore walks the controls in
            // ascending order until EINVAL.
            auto it = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL)
                          ? controls_.upper_bound(q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL)
                          : controls_.find(q->id);
            if (it == controls_.end())
                return Fail(EINVAL);
            *q = {};
            // The id has to be written again because the structure was cleared; the lookup above
            // used it before that.
            q->id = it->first;
            q->type = V4L2_CTRL_TYPE_INTEGER;
            std::strcpy(reinterpret_cast<char*>(q->name), it->second.name);
            q->minimum = it->second.min;
            q->maximum = it->second.max;
            q->step = it->second.step;
            q->default_value = it->second.def;
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            auto it = controls_.find(c->id);
            if (it == controls_.end())
                return Fail(EINVAL);
            c->value = it->second.value;
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            auto it = controls_.find(c->id);
            // The test for a missing control comes first, so the iterator is not dereferenced at
            // the end of the map. An unknown id gives EINVAL and a value outside the limits gives
            // ERANGE.
            if (it == controls_.end() || c->value < it->second.min || c->value > it->second.max)
                return Fail(it == controls_.end() ? EINVAL : ERANGE);
            it->second.value = c->value;
            return 0;
        }
        default:
            // ENOTTY is how a driver says that it does not implement a request.
            return Fail(ENOTTY);
        }
    }

    // Hands out a pointer into the buffer's own vector, so what DQBUF writes is visible to the
    // caller without a copy. A bad index or an excessive length gives nullptr.
    void* Map(std::size_t length, off_t offset) override {
        std::lock_guard lock(mutex_);
        const std::size_t index = static_cast<std::size_t>(offset) / 0x100000u;
        if (index >= buffers_.size() || length > buffers_[index].data.size())
            return nullptr;
        mapped = true;
        return buffers_[index].data.data();
    }
    // Frees nothing, since the memory belongs to buffers_. One flag stands for all the mappings,
    // so the first Unmap clears it.
    void Unmap(void*, std::size_t) override { mapped = false; }
    // Returns 1 when a buffer is queued, 0 when none is and -1 when the stream is off or the
    // device unplugged. The sleep comes before the lock, so other threads can still call Ioctl
    // meanwhile.
    int WaitForFrame(int timeoutMs) override {
        // A camera at about 200 frames a second: fast tests, still a real wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
        std::lock_guard lock(mutex_);
        if (!streaming_ || unplugged)
            return -1;
        for (auto& b : buffers_)
            if (b.queued)
                return 1;
        return 0;
    }
    int Fd() const override { return -1; }

private:
    struct Mode {
        std::uint32_t fourcc, width, height;
    };
    struct Control {
        const char* name;
        int min, max, step, def, value;
    };
    struct Buffer {
        std::vector<unsigned char> data;
        bool queued = false;
    };

    static int Fail(int e) {
        errno = e;
        return -1;
    }
    const Format* Find(std::uint32_t fourcc) const {
        for (const Format& f : formats_)
            if (f.fourcc == fourcc)
                return &f;
        return nullptr;
    }
    const Size* FindSize(std::uint32_t fourcc, std::uint32_t w, std::uint32_t h) const {
        if (const Format* f = Find(fourcc))
            for (const Size& s : f->sizes)
                if (s.width == w && s.height == h)
                    return &s;
        return nullptr;
    }
    // Compressed data has no fixed row length, so bytesperline is 0 for MJPEG.
    static void Fill(v4l2_format& f, const Mode& m) {
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = m.width;
        f.fmt.pix.height = m.height;
        f.fmt.pix.pixelformat = m.fourcc;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        f.fmt.pix.bytesperline = m.fourcc == V4L2_PIX_FMT_YUYV ? m.width * 2 : 0;
        f.fmt.pix.sizeimage = m.width * m.height * 2;
        f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    }
    // Fills out with one frame and returns the bytes used. Called from Ioctl with the mutex
    // already held.
    std::uint32_t Produce(std::vector<unsigned char>& out) {
        if (current_.fourcc == V4L2_PIX_FMT_MJPEG) {
            // The picture is encoded for the first frame and then reused, so it keeps the size
            // that was current at that time.
            if (jpeg_.isEmpty()) {
                QImage img(static_cast<int>(current_.width), static_cast<int>(current_.height),
                           QImage::Format_RGB888);
                img.fill(colour_);
                QBuffer buf(&jpeg_);
                buf.open(QIODevice::WriteOnly);
                img.save(&buf, "JPEG", 95);
            }
            std::memcpy(out.data(), jpeg_.constData(), static_cast<std::size_t>(jpeg_.size()));
            return static_cast<std::uint32_t>(jpeg_.size());
        }
        // YUYV from the colour (BT.601, limited range).
        const double r = colour_.red(), g = colour_.green(), b = colour_.blue();
        auto clamp = [](double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); };
        // For the colour (200, 40, 40) this gives 91.48, 104.32 and 198.24, which the cast cuts to
        // y = 91, u = 104 and v = 198.
        const unsigned char y = clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b);
        const unsigned char u = clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b);
        const unsigned char v = clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b);
        const std::uint32_t n = current_.width * current_.height * 2;
        // Four bytes describe two pixels, each with its own y but sharing u and v, so the number
        // of pixels must be even.
        for (std::uint32_t i = 0; i < n; i += 4) {
            out[i] = y;
            out[i + 1] = u;
            out[i + 2] = y;
            out[i + 3] = v;
        }
        return n;
    }

    std::mutex mutex_;
    std::vector<Format> formats_;
    QColor colour_;
    Mode current_;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    std::map<std::uint32_t, Control> controls_;
    QByteArray jpeg_;
};

} // namespace Vorn::Testing
