#include "vornts-virtual-pad/VirtualPad.h"

#include "platform/host/WindowTask.h"
#include "platform/host/WindowThread.h"
#include "vornts-virtual-pad/LcdFramebuffer.h"
#include "platform/pad/SigPlusBox.h"
#include "platform/pad/SigPlusNET.h"
#include "platform/padlink/SigString.h"
#include "vornts-virtual-pad/VirtualPadWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Vorn::Platform::Pad {

namespace {
struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};
} // namespace

PadModelInfo ModelInfo(PadModel model) {
    switch (model) {
    case PadModel::Wired:
        return {QSize(240, 64), 400, 2400, 350, 1050, kModelNumberWired};
    case PadModel::WiFi:
        return {QSize(240, 128), 500, 2650, 400, 2100, kModelNumberWiFi};
    case PadModel::None:
        break;
    }
    return {QSize(0, 0), 0, 0, 0, 0, kModelNumberNone};
}

namespace {

struct HotSpot {
    QRect lcd;
    int count = 0;
};

// The tablet range an instance maps pen positions with.
struct TabletRange {
    int xStart, xStop, yStart, yStop;
};

// What one component instance holds. Guarded by the device's mutex.
struct InstanceState {
    int tabletState = 0;
    bool disposed = false;
    int xStart = 0, xStop = 0, yStart = 0, yStop = 0;
    int logicalX = 0, logicalY = 0;
    std::optional<QRect> sigWindow; // LCD pixels
    std::map<int, HotSpot> hotSpots;
    std::vector<std::vector<QPoint>> strokes; // tablet coordinates
    bool strokeOpen = false;
    int imageX = 0, imageY = 0, imagePenWidth = 1, justifyMode = 0;
    bool antiAlias = false, saveSigInfo = false, translateBitmap = false;
    HandlerId nextHandler = 1;
    std::map<HandlerId, std::function<void()>> penUp, click;
};

enum class PenKind { Down, Move, Lift };
struct PenEvent {
    PenKind kind;
    QPointF lcd;
};

PadModel ParseModel(const QString& text, bool& ok) {
    ok = true;
    const QString t = text.trimmed().toLower();
    if (t == u"wired")
        return PadModel::Wired;
    if (t == u"wifi" || t == u"wi-fi")
        return PadModel::WiFi;
    if (t == u"none" || t == u"unplugged")
        return PadModel::None;
    ok = false;
    return PadModel::WiFi;
}

// Off screen (tests) there is nothing to stack, and Qt says so on every try.
void Raise(QWidget& window) {
    const QString platform = QGuiApplication::platformName();
    if (platform != u"offscreen" && platform != u"minimal")
        window.raise();
}

// Holds the window for the window thread: it is a child of the window thread's
// context object, so the window goes while QApplication still exists.
class WindowHolder : public QObject {
public:
    explicit WindowHolder(QObject* parent) : QObject(parent) {}
    std::unique_ptr<VirtualPadWindow> window;
};

} // namespace

struct VirtualPad::Impl {
    std::weak_ptr<Impl> self;
    mutable std::mutex mutex;
    std::condition_variable penCv;  // queue non-empty / stopping
    std::condition_variable idleCv; // an event finished

    // Device state.
    VirtualPadSettings settings;
    bool settingsOverridden = false;
    PadModel model = PadModel::None;
    LcdFramebuffer lcd;
    bool backlight = true;
    int captureMode = 0;
    QRect inkWindow;
    int displayPenWidth = 1;
    std::optional<QPointF> lastEcho;
    std::vector<std::weak_ptr<InstanceState>> instances;
    int openCount = 0;
    std::function<void()> penObserver; // told after each pen event (the device link repaints remote boxes)

    // Pen thread.
    std::deque<PenEvent> queue;
    std::uint64_t enqueued = 0, finished = 0;
    bool stopping = false;
    std::thread penThread;
    std::thread::id penThreadId;

    // Window thread only (the receiver is made once, before any work is posted).
    std::unique_ptr<Host::WindowTaskReceiver, DeleteLater> receiver;
    QPointer<WindowHolder> holder;
    std::vector<QPointer<SigPlusBox>> boxes;
    std::atomic<bool> repaintQueued{false};
    std::atomic<unsigned long long> windowId{0};

    bool Connected() const { return model != PadModel::None; }
    PadModelInfo Info() const { return ModelInfo(model); }

    void ApplySettings(const VirtualPadSettings& s) {
        settings = s;
        settings.batteryLevel = std::clamp(settings.batteryLevel, 0, 100);
        settings.scale = std::clamp(settings.scale, 1, 16);
        if (s.model == PadModel::None) {
            // Unplugged: whoever held the pad open has lost it.
            for (auto& st : LiveInstancesLocked()) {
                st->tabletState = 0;
                st->strokeOpen = false;
            }
            openCount = 0;
        }
        if (s.model != model) {
            model = s.model;
            lcd.Resize(ModelInfo(model).lcd);
            inkWindow = lcd.Bounds();
            backlight = true;
            captureMode = 0;
            lastEcho.reset();
        }
    }

    // The settings file is re-read only while the pad is closed: a model that
    // changed under an open capture would pull the LCD from under it.
    void RefreshSettingsLocked() {
        if (settingsOverridden || openCount > 0)
            return;
        ApplySettings(ReadSettingsFile());
    }

    // A tiny INI reader of our own: QSettings caches by modification time and
    // size, so a file rewritten within the same second would read stale.
    static VirtualPadSettings ReadSettingsFile() {
        VirtualPadSettings s;
        QFile file(VirtualPad::SettingsPath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return s; // no file: the defaults
        QString section;
        int lineNo = 0;
        while (!file.atEnd()) {
            ++lineNo;
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
                continue;
            if (line.startsWith(u'[') && line.endsWith(u']')) {
                section = line.mid(1, line.size() - 2).trimmed().toLower();
                continue;
            }
            const qsizetype eq = line.indexOf(u'=');
            if (section != u"pad" || eq < 0)
                continue;
            const QString key = line.left(eq).trimmed().toLower();
            QString value = line.mid(eq + 1);
            // A comment may follow the value: "model=wifi   ; the Wi-Fi pad".
            const qsizetype comment = value.indexOf(QRegularExpression(QStringLiteral("[;#]")));
            if (comment >= 0)
                value.truncate(comment);
            value = value.trimmed();
            bool ok = true;
            if (key == u"model") {
                const PadModel m = ParseModel(value, ok);
                if (ok)
                    s.model = m;
            } else if (key == u"battery") {
                const int v = value.toInt(&ok);
                if (ok)
                    s.batteryLevel = v;
            } else if (key == u"scale") {
                const int v = value.toInt(&ok);
                if (ok)
                    s.scale = v;
            }
            if (!ok)
                qWarning("Virtual Signature Pad: %s line %d: \"%s\" is not a valid %s; keeping the default",
                         qPrintable(file.fileName()), lineNo, qPrintable(value), qPrintable(key));
        }
        return s;
    }

    TabletRange RangeOf(const InstanceState& st) const {
        if (st.xStop > st.xStart && st.yStop > st.yStart)
            return {st.xStart, st.xStop, st.yStart, st.yStop};
        const PadModelInfo m = Info();
        return {m.xStart, m.xStop, m.yStart, m.yStop};
    }

    QPoint LcdToTablet(const InstanceState& st, QPointF p) const {
        const TabletRange r = RangeOf(st);
        const QSize s = lcd.Size();
        if (s.isEmpty())
            return {};
        return QPoint(static_cast<int>(std::lround(r.xStart + p.x() * (r.xStop - r.xStart) / s.width())),
                      static_cast<int>(std::lround(r.yStart + p.y() * (r.yStop - r.yStart) / s.height())));
    }

    QPointF TabletToLcd(const InstanceState& st, QPointF t) const {
        const TabletRange r = RangeOf(st);
        const QSize s = lcd.Size();
        if (r.xStop == r.xStart || r.yStop == r.yStart)
            return {};
        return QPointF((t.x() - r.xStart) * s.width() / (r.xStop - r.xStart),
                       (t.y() - r.yStart) * s.height() / (r.yStop - r.yStart));
    }

    QRect RectToLcd(const InstanceState& st, int coords, int x, int y, int w, int h) const {
        if (w < 0 || h < 0)
            throw std::invalid_argument("A rectangle cannot have a negative size");
        if (coords == kCoordsLcd)
            return QRect(x, y, w, h);
        if (coords == kCoordsTablet) {
            const QPointF a = TabletToLcd(st, QPointF(x, y));
            const QPointF b = TabletToLcd(st, QPointF(x + w, y + h));
            return QRectF(a, b).toAlignedRect();
        }
        throw std::invalid_argument("Coordinate code must be 0 (tablet) or 1 (LCD)");
    }

    // Tablet input from a script is in the attached model's own range.
    QPointF ModelTabletToLcd(QPointF t) const {
        const PadModelInfo m = Info();
        if (m.xStop == m.xStart || m.yStop == m.yStart)
            return {};
        return QPointF((t.x() - m.xStart) * m.lcd.width() / (m.xStop - m.xStart),
                       (t.y() - m.yStart) * m.lcd.height() / (m.yStop - m.yStart));
    }

    std::vector<std::shared_ptr<InstanceState>> LiveInstancesLocked() {
        std::vector<std::shared_ptr<InstanceState>> live;
        std::erase_if(instances, [](const auto& w) { return w.expired(); });
        for (auto& w : instances)
            if (auto s = w.lock())
                live.push_back(std::move(s));
        return live;
    }

    void SetOpenLocked(InstanceState& st, int state) {
        if (state != 0 && state != 1)
            throw std::invalid_argument("Tablet state must be 0 or 1");
        if (state == 1 && !Connected())
            return;
        if (state == st.tabletState)
            return;
        st.tabletState = state;
        st.strokeOpen = false;
        openCount += state == 1 ? 1 : -1;
    }

    // --- Pen thread -----------------------------------------------------------
    std::uint64_t Enqueue(PenEvent ev) {
        std::lock_guard lock(mutex);
        queue.push_back(ev);
        penCv.notify_one();
        return ++enqueued;
    }

    void WaitFor(std::uint64_t seq) {
        if (std::this_thread::get_id() == penThreadId || Host::WindowThread::Instance().IsWindowThread())
            return; // waiting there would stop the very thread that has to run the input
        std::unique_lock lock(mutex);
        idleCv.wait(lock, [&] { return finished >= seq || stopping; });
    }

    void PenLoop() {
        for (;;) {
            PenEvent ev;
            {
                std::unique_lock lock(mutex);
                penCv.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                ev = queue.front();
                queue.pop_front();
            }
            std::vector<std::function<void()>> handlers;
            {
                std::lock_guard lock(mutex);
                ApplyPenLocked(ev, handlers);
            }
            RequestRepaint();
            std::function<void()> observer;
            {
                std::lock_guard lock(mutex);
                observer = penObserver;
            }
            if (observer)
                observer();
            // Handlers run outside the lock: they call back into the component.
            for (auto& h : handlers) {
                try {
                    h();
                } catch (...) {
                }
            }
            std::lock_guard lock(mutex);
            ++finished;
            idleCv.notify_all();
        }
    }

    void ApplyPenLocked(const PenEvent& ev, std::vector<std::function<void()>>& handlers) {
        if (openCount == 0 || lcd.Size().isEmpty())
            return; // a closed pad reports nothing
        const QSize s = lcd.Size();
        const QPointF p(std::clamp(ev.lcd.x(), 0.0, s.width() - 0.001),
                        std::clamp(ev.lcd.y(), 0.0, s.height() - 0.001));
        const QPoint pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));

        for (auto& st : LiveInstancesLocked()) {
            if (st->tabletState != 1 || st->disposed)
                continue;
            for (auto& [id, spot] : st->hotSpots)
                if (spot.lcd.contains(pixel))
                    ++spot.count;
            const bool inside = !st->sigWindow || st->sigWindow->contains(pixel);
            if (inside) {
                const QPoint t = LcdToTablet(*st, p);
                if (ev.kind == PenKind::Down || !st->strokeOpen || st->strokes.empty()) {
                    st->strokes.push_back({t});
                    st->strokeOpen = true;
                } else if (st->strokes.back().back() != t) {
                    st->strokes.back().push_back(t);
                }
            } else {
                st->strokeOpen = false; // leaving the window ends the stroke there
            }
            if (ev.kind == PenKind::Lift) {
                st->strokeOpen = false;
                for (auto& [id, h] : st->penUp)
                    handlers.push_back(h);
            }
        }

        // The pad echoes the pen on its LCD while capturing.
        if (captureMode == 2) {
            const int thickness = std::max(1, (displayPenWidth + 1) / 3);
            const QPointF from = (ev.kind == PenKind::Down || !lastEcho) ? p : *lastEcho;
            lcd.DrawLine(from, p, thickness, inkWindow);
        }
        lastEcho = ev.kind == PenKind::Lift ? std::nullopt : std::optional<QPointF>(p);
    }

    // --- Window thread ---------------------------------------------------------
    void RequestRepaint() {
        if (repaintQueued.exchange(true))
            return;
        PostToWindowThread([weak = self] {
            auto me = weak.lock();
            if (!me)
                return;
            me->repaintQueued = false;
            if (me->holder && me->holder->window)
                me->holder->window->update();
            std::erase_if(me->boxes, [](const QPointer<SigPlusBox>& b) { return b.isNull(); });
            for (auto& b : me->boxes)
                b->update();
        });
    }

    // Brings the window in line with the device: shown while the pad is open.
    // Once the window thread has stopped (the plug-in is going) the pad keeps
    // working without its window.
    void PostToWindowThread(std::function<void()> fn) {
        if (!receiver)
            return;
        auto task = std::make_unique<Host::WindowTask>(std::move(fn)); // repaints: failures are dropped
        Host::HandOverRelease(task.get());
        QCoreApplication::postEvent(receiver.get(), task.release()); // Qt owns it now
    }

    // A capture starting on an open pad brings the window to the front again.
    void RaiseWindow() {
        PostToWindowThread([weak = self] {
            auto me = weak.lock();
            if (me && me->holder && me->holder->window && me->holder->window->isVisible())
                Raise(*me->holder->window);
        });
    }

    void SyncWindow() {
        PostToWindowThread([weak = self] {
            if (auto me = weak.lock())
                me->SyncWindowNow();
        });
    }

    void SyncWindowNow() {
        bool open;
        QSize size;
        int scale;
        PadModel model;
        {
            std::lock_guard lock(mutex);
            open = openCount > 0;
            model = this->model;
            size = lcd.Size();
            scale = settings.scale;
        }
        if (!open) {
            if (holder && holder->window)
                holder->window->hide();
            return;
        }
        if (!holder)
            holder = new WindowHolder(Host::WindowThread::Instance().Context()); // owned by the context
        if (!holder->window) {
            VirtualPadWindow::Callbacks cb;
            std::weak_ptr<Impl> weak = self;
            cb.snapshot = [weak] {
                auto me = weak.lock();
                if (!me)
                    return QImage();
                std::lock_guard lock(me->mutex);
                return me->lcd.ToImage();
            };
            cb.backlight = [weak] {
                auto me = weak.lock();
                if (!me)
                    return false;
                std::lock_guard lock(me->mutex);
                return me->backlight;
            };
            cb.pen = [weak](VirtualPadWindow::Pen pen, QPointF p) {
                auto me = weak.lock();
                if (!me)
                    return;
                const PenKind kind = pen == VirtualPadWindow::Pen::Down   ? PenKind::Down
                                     : pen == VirtualPadWindow::Pen::Move ? PenKind::Move
                                                                          : PenKind::Lift;
                me->Enqueue({kind, p}); // never wait on the window thread
            };
            holder->window = std::make_unique<VirtualPadWindow>(std::move(cb), size, scale);
        } else {
            holder->window->SetGeometry(size, scale);
        }
        holder->window->SetModel(model);
        holder->window->show();
        Raise(*holder->window); // the pad is wanted now: in front of the RDP window

        windowId = static_cast<unsigned long long>(holder->window->winId());
    }
};

namespace {

// One component instance on the virtual pad.
class VirtualSigPlus final : public SigPlusNET {
public:
    VirtualSigPlus(std::shared_ptr<VirtualPad::Impl> device, std::shared_ptr<InstanceState> state)
        : device_(std::move(device)), d_(*device_), st_(std::move(state)) {}
    ~VirtualSigPlus() override {
        try {
            Dispose();
        } catch (...) {
        }
    }

    bool TabletConnectQuery() override {
        auto lock = Lock();
        d_.RefreshSettingsLocked();
        return d_.Connected();
    }
    void SetTabletState(int state) override {
        bool changed;
        {
            auto lock = Lock();
            if (state == 1)
                d_.RefreshSettingsLocked();
            const int before = d_.openCount;
            d_.SetOpenLocked(*st_, state);
            changed = (before == 0) != (d_.openCount == 0);
        }
        if (changed)
            d_.SyncWindow();
    }
    int GetTabletState() override {
        auto lock = Lock();
        return st_->tabletState;
    }
    int TabletModelNumber() override {
        auto lock = Lock();
        d_.RefreshSettingsLocked();
        return d_.Info().modelNumber;
    }
    void Close() override {
        if (Disposed())
            return;
        SetTabletState(0);
    }
    void Dispose() override {
        if (Disposed())
            return;
        Close();
        auto lock = Lock();
        st_->disposed = true;
        st_->penUp.clear();
        st_->click.clear();
    }

    int LCDSendCmdData(std::span<const std::uint8_t> command, int count, std::span<std::uint8_t> reply,
                       int timeoutMs) override {
        (void)timeoutMs; // the virtual pad answers at once
        if (count < 1 || static_cast<std::size_t>(count) > command.size())
            throw std::invalid_argument("Command byte count does not match the command");
        bool repaint = false;
        int result = -1;
        {
            auto lock = Lock();
            if (!d_.Connected() || count != 1)
                return -1;
            switch (command[0]) {
            case kCmdBacklightOn:
            case kCmdBacklightOff:
                // The wired pad's backlight is always on; it takes the command and does nothing.
                if (d_.model == PadModel::WiFi) {
                    d_.backlight = command[0] == kCmdBacklightOn;
                    repaint = true;
                }
                result = 0;
                break;
            case kCmdBatteryQuery:
                if (d_.model != PadModel::WiFi)
                    return -1; // only the Wi-Fi pad has a battery
                if (reply.size() < 1)
                    throw std::invalid_argument("The battery query needs a reply buffer");
                {
                    const std::size_t n = std::min<std::size_t>(reply.size(), kCmdReplySize);
                    std::fill_n(reply.begin(), n, std::uint8_t{0});
                    reply[0] = static_cast<std::uint8_t>(d_.settings.batteryLevel);
                    result = static_cast<int>(n);
                }
                break;
            default:
                return -1;
            }
        }
        if (repaint)
            d_.RequestRepaint();
        return result;
    }

    void SetTabletXStart(int v) override { Set(&InstanceState::xStart, v); }
    void SetTabletXStop(int v) override { Set(&InstanceState::xStop, v); }
    void SetTabletYStart(int v) override { Set(&InstanceState::yStart, v); }
    void SetTabletYStop(int v) override { Set(&InstanceState::yStop, v); }
    void SetTabletLogicalXSize(int v) override { Set(&InstanceState::logicalX, v); }
    void SetTabletLogicalYSize(int v) override { Set(&InstanceState::logicalY, v); }
    void SetSigWindow(int coords, int x, int y, int w, int h) override {
        auto lock = Lock();
        st_->sigWindow = d_.RectToLcd(*st_, coords, x, y, w, h);
    }
    bool LCDSetWindow(int x, int y, int w, int h) override {
        if (w < 0 || h < 0)
            throw std::invalid_argument("A rectangle cannot have a negative size");
        auto lock = Lock();
        if (!d_.Connected())
            return false;
        d_.inkWindow = QRect(x, y, w, h);
        return true;
    }
    void SetLCDCaptureMode(int mode) override {
        if (mode < 0 || mode > 2)
            throw std::invalid_argument("LCD capture mode must be 0, 1 or 2");
        {
            auto lock = Lock();
            d_.captureMode = mode;
            d_.lastEcho.reset();
        }
        if (mode == 2)
            d_.RaiseWindow();
    }
    void SetDisplayPenWidth(int width) override {
        if (width < 1)
            throw std::invalid_argument("Pen width must be at least 1");
        auto lock = Lock();
        d_.displayPenWidth = width;
    }
    void SetJustifyMode(int mode) override { Set(&InstanceState::justifyMode, mode); }
    void SetAntiAliasEnable(bool v) override { Set(&InstanceState::antiAlias, v); }
    void SetSaveSigInfo(bool v) override { Set(&InstanceState::saveSigInfo, v); }
    void SetTranslateBitmapEnable(bool v) override { Set(&InstanceState::translateBitmap, v); }

    bool LCDClear() override {
        return LcdOp([&] { d_.lcd.Blank(); });
    }
    bool LCDRefresh(int mode, int x, int y, int w, int h) override {
        return LcdOp([&] { d_.lcd.Refresh(mode, QRect(x, y, w, h)); });
    }
    bool LCDSendGraphic(int dest, int mode, int x, int y, const QImage& bitmap) override {
        CheckDest(dest);
        return LcdOp([&] { d_.lcd.Blit(mode, QPoint(x, y), bitmap); });
    }
    bool LCDWriteString(int dest, int mode, int x, int y, const QFont& font, const QString& text) override {
        CheckDest(dest);
        const QImage glyphs = RenderText(font, text);
        bool written = false;
        {
            auto lock = Lock();
            if (!d_.Connected() || glyphs.isNull())
                return false;
            if (!QRect(QPoint(x, y), glyphs.size()).intersects(d_.lcd.Bounds()))
                return false;
            d_.lcd.Blit(mode, QPoint(x, y), glyphs);
            written = true;
        }
        d_.RequestRepaint();
        return written;
    }
    int LCDStringWidth(const QFont& font, const QString& text) override {
        CheckAlive();
        return QFontMetrics(LcdFont(font)).horizontalAdvance(text);
    }
    int LCDStringHeight(const QFont& font, const QString&) override {
        CheckAlive();
        return QFontMetrics(LcdFont(font)).height();
    }

    void KeyPadClearHotSpotList() override {
        auto lock = Lock();
        st_->hotSpots.clear();
    }
    void KeyPadAddHotSpot(int id, int coords, int x, int y, int w, int h) override {
        auto lock = Lock();
        st_->hotSpots[id] = HotSpot{d_.RectToLcd(*st_, coords, x, y, w, h), 0};
    }
    int KeyPadQueryHotSpot(int id) override {
        auto lock = Lock();
        auto it = st_->hotSpots.find(id);
        return it == st_->hotSpots.end() ? 0 : it->second.count;
    }
    void ClearTablet() override {
        {
            auto lock = Lock();
            st_->strokes.clear();
            st_->strokeOpen = false;
            for (auto& [id, spot] : st_->hotSpots)
                spot.count = 0;
        }
        d_.RequestRepaint();
    }

    void ClearSigWindow(int inside) override {
        if (inside != 0 && inside != 1)
            throw std::invalid_argument("ClearSigWindow takes 1 (keep the inside) or 0 (clear the inside)");
        {
            auto lock = Lock();
            const QRect window = st_->sigWindow.value_or(d_.lcd.Bounds());
            std::vector<std::vector<QPoint>> kept;
            for (const auto& stroke : st_->strokes) {
                std::vector<QPoint> run;
                for (const QPoint& t : stroke) {
                    const QPointF l = d_.TabletToLcd(*st_, t);
                    const bool in = window.contains(
                        QPoint(static_cast<int>(std::floor(l.x())), static_cast<int>(std::floor(l.y()))));
                    // 1 keeps the signature (ink inside), 0 wipes it.
                    if (in == (inside == 1)) {
                        run.push_back(t);
                    } else if (!run.empty()) {
                        kept.push_back(std::move(run));
                        run.clear();
                    }
                }
                if (!run.empty())
                    kept.push_back(std::move(run));
            }
            st_->strokes = std::move(kept);
            st_->strokeOpen = false;
        }
        d_.RequestRepaint();
    }
    int NumberOfTabletPoints() override {
        auto lock = Lock();
        std::size_t n = 0;
        for (const auto& s : st_->strokes)
            n += s.size();
        return static_cast<int>(n);
    }
    std::string GetSigString() override {
        auto lock = Lock();
        const TabletRange r = d_.RangeOf(*st_);
        return EncodeSigString(SigData{r.xStart, r.xStop, r.yStart, r.yStop, st_->strokes});
    }
    void SetSigString(const std::string& text) override {
        CheckAlive();
        std::optional<SigData> sig;
        if (!text.empty())
            sig = DecodeSigString(text); // throws before anything changes
        {
            auto lock = Lock();
            st_->strokeOpen = false;
            if (!sig) {
                st_->strokes.clear();
            } else {
                // The points are in the range they were taken in; keep that range with them.
                st_->xStart = sig->xStart;
                st_->xStop = sig->xStop;
                st_->yStart = sig->yStart;
                st_->yStop = sig->yStop;
                st_->strokes = std::move(sig->strokes);
            }
        }
        d_.RequestRepaint();
    }
    void SetImageXSize(int v) override { Set(&InstanceState::imageX, v); }
    void SetImageYSize(int v) override { Set(&InstanceState::imageY, v); }
    void SetImagePenWidth(int v) override {
        if (v < 1)
            throw std::invalid_argument("Pen width must be at least 1");
        Set(&InstanceState::imagePenWidth, v);
    }
    int GetImageXSize() override {
        auto lock = Lock();
        return st_->imageX;
    }
    int GetImageYSize() override {
        auto lock = Lock();
        return st_->imageY;
    }
    QImage GetSigImage() override {
        std::vector<QPolygonF> strokes;
        QRectF source;
        int w, h, penWidth, justify;
        bool antiAlias;
        {
            auto lock = Lock();
            w = st_->imageX;
            h = st_->imageY;
            penWidth = st_->imagePenWidth;
            justify = st_->justifyMode;
            antiAlias = st_->antiAlias;
            strokes = LcdStrokesLocked();
            source = st_->sigWindow.value_or(d_.lcd.Bounds());
        }
        if (w < 1 || h < 1)
            throw std::invalid_argument("Set the image size before asking for the signature image");
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QTransform map;
        if (justify == 0) {
            if (source.isEmpty())
                return image;
            map.scale(w / source.width(), h / source.height());
            map.translate(-source.left(), -source.top());
        } else {
            QRectF box;
            for (const auto& s : strokes)
                box = box.united(s.boundingRect().adjusted(0, 0, 0.001, 0.001));
            if (box.isEmpty())
                return image;
            const double margin = penWidth;
            const double scale = std::min((w - 2 * margin) / box.width(), (h - 2 * margin) / box.height());
            if (scale <= 0)
                return image;
            map.translate(w / 2.0, h / 2.0);
            map.scale(scale, scale);
            map.translate(-box.center().x(), -box.center().y());
        }
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, antiAlias);
        painter.setPen(QPen(Qt::black, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const auto& s : strokes) {
            const QPolygonF mapped = map.map(s);
            if (mapped.size() == 1)
                painter.drawPoint(mapped.front());
            else
                painter.drawPolyline(mapped);
        }
        return image;
    }

    HandlerId AddPenUpHandler(std::function<void()> handler) override {
        return Add(&InstanceState::penUp, std::move(handler));
    }
    void RemovePenUpHandler(HandlerId id) override { Remove(&InstanceState::penUp, id); }
    HandlerId AddClickHandler(std::function<void()> handler) override {
        return Add(&InstanceState::click, std::move(handler));
    }
    void RemoveClickHandler(HandlerId id) override { Remove(&InstanceState::click, id); }

    SigPlusBox* CreateBox(QWidget* parent) override {
        CheckAlive();
        if (!Host::WindowThread::Instance().IsWindowThread())
            throw std::logic_error("The on-screen box is a widget: create it on the window thread");
        std::weak_ptr<InstanceState> weak = st_;
        std::weak_ptr<VirtualPad::Impl> weakDevice = device_;
        auto ink = [weak, weakDevice](QSizeF boxSize) {
            auto st = weak.lock();
            auto device = weakDevice.lock();
            if (!st || !device)
                return std::vector<QPolygonF>();
            return InkInBox(*device, *st, boxSize);
        };
        auto click = [weak, weakDevice] {
            std::vector<std::function<void()>> handlers;
            auto device = weakDevice.lock();
            if (auto st = weak.lock(); st && device) {
                std::lock_guard lock(device->mutex);
                for (auto& [id, h] : st->click)
                    handlers.push_back(h);
            }
            for (auto& h : handlers) {
                try {
                    h();
                } catch (...) {
                }
            }
        };
        auto* box = new SigPlusBox(std::move(ink), std::move(click), parent); // owned by parent
        d_.boxes.emplace_back(box);
        return box;
    }

    std::vector<QPolygonF> BoxInk(QSizeF boxSize) {
        CheckAlive();
        return InkInBox(d_, *st_, boxSize);
    }

private:
    // The instance's strokes mapped into a box of the given size.
    static std::vector<QPolygonF> InkInBox(VirtualPad::Impl& device, InstanceState& st, QSizeF boxSize) {
        std::vector<QPolygonF> out;
        std::lock_guard lock(device.mutex);
        const QRectF area = st.sigWindow.value_or(device.lcd.Bounds());
        if (area.isEmpty())
            return out;
        // The ink keeps its proportions inside the box, centred.
        const double scale = std::min(boxSize.width() / area.width(), boxSize.height() / area.height());
        QTransform map;
        map.translate(boxSize.width() / 2, boxSize.height() / 2);
        map.scale(scale, scale);
        map.translate(-area.center().x(), -area.center().y());
        for (const auto& s : st.strokes) {
            QPolygonF poly;
            for (const QPoint& t : s)
                poly << device.TabletToLcd(st, t);
            out.push_back(map.map(poly));
        }
        return out;
    }

    std::unique_lock<std::mutex> Lock() {
        std::unique_lock lock(d_.mutex);
        if (st_->disposed)
            throw std::logic_error("The signature pad component has been disposed");
        return lock;
    }
    bool Disposed() {
        std::lock_guard lock(d_.mutex);
        return st_->disposed;
    }
    void CheckAlive() { (void)Lock(); }
    static void CheckDest(int dest) {
        if (dest != 0)
            throw std::invalid_argument("Only the LCD foreground (0) can be written");
    }
    template <class T> void Set(T InstanceState::*field, T v) {
        auto lock = Lock();
        st_.get()->*field = v;
    }
    template <class F> bool LcdOp(F&& op) {
        {
            auto lock = Lock();
            if (!d_.Connected())
                return false;
            op();
        }
        d_.RequestRepaint();
        return true;
    }
    HandlerId Add(std::map<HandlerId, std::function<void()>> InstanceState::*list, std::function<void()> h) {
        if (!h)
            throw std::invalid_argument("An empty handler cannot be added");
        auto lock = Lock();
        const HandlerId id = st_->nextHandler++;
        (st_.get()->*list)[id] = std::move(h);
        return id;
    }
    void Remove(std::map<HandlerId, std::function<void()>> InstanceState::*list, HandlerId id) {
        std::lock_guard lock(d_.mutex);
        (st_.get()->*list).erase(id);
    }
    std::vector<QPolygonF> LcdStrokesLocked() const {
        std::vector<QPolygonF> out;
        for (const auto& s : st_->strokes) {
            QPolygonF poly;
            for (const QPoint& t : s)
                poly << d_.TabletToLcd(*st_, t);
            out.push_back(poly);
        }
        return out;
    }
    // LCD text is drawn without smoothing: the pad has one bit per pixel.
    static QFont LcdFont(const QFont& font) {
        QFont f(font);
        f.setStyleStrategy(QFont::NoAntialias);
        return f;
    }
    static QImage RenderText(const QFont& font, const QString& text) {
        const QFont f = LcdFont(font);
        const QFontMetrics fm(f);
        const int w = fm.horizontalAdvance(text);
        const int h = fm.height();
        if (w < 1 || h < 1)
            return {};
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(f);
        painter.setPen(Qt::black);
        painter.drawText(0, fm.ascent(), text);
        return image;
    }

    std::shared_ptr<VirtualPad::Impl> device_;
    VirtualPad::Impl& d_;
    std::shared_ptr<InstanceState> st_;
};

} // namespace

// --- VirtualPad ------------------------------------------------------------------

VirtualPad& VirtualPad::Instance() {
    static VirtualPad pad;
    return pad;
}

VirtualPad::VirtualPad() : impl_(std::make_shared<Impl>()) {
    impl_->self = impl_;
    // Fonts and text measurement need the application object.
    Host::WindowThread::Instance().EnsureStarted();
    if (QObject* context = Host::WindowThread::Instance().Context()) {
        impl_->receiver.reset(new Host::WindowTaskReceiver); // deleted with deleteLater()
        impl_->receiver->moveToThread(context->thread());
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ApplySettings(Impl::ReadSettingsFile());
    }
    impl_->penThread = std::thread([impl = impl_.get()] { impl->PenLoop(); });
    std::lock_guard lock(impl_->mutex);
    impl_->penThreadId = impl_->penThread.get_id();
}

VirtualPad::~VirtualPad() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->penCv.notify_all();
    impl_->idleCv.notify_all();
    if (impl_->penThread.joinable()) {
        if (impl_->penThread.get_id() == std::this_thread::get_id())
            impl_->penThread.detach();
        else
            impl_->penThread.join();
    }
}

QString VirtualPad::SettingsPath() {
    const QByteArray own = qgetenv("VORN_VIRTUAL_PAD_CONFIG");
    if (!own.isEmpty())
        return QString::fromLocal8Bit(own);
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (!base.startsWith(u'/'))
        base = QDir::homePath() + QStringLiteral("/.config");
    // The file sits beside the plug-in's own settings (Vorn/RDPClient.conf).
    // It used to live in a folder of its own, "vorn": a file left there is
    // still read, with a line that says where it belongs now.
    const QString path = base + QStringLiteral("/Vorn/virtual-signature-pad.ini");
    const QString old = base + QStringLiteral("/vorn/virtual-signature-pad.ini");
    if (!QFile::exists(path) && QFile::exists(old)) {
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "Virtual signature pad: reading %s; move it to %s\n", qPrintable(old),
                         qPrintable(path));
        });
        return old;
    }
    return path;
}

void VirtualPad::ReloadSettings() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->settingsOverridden = false;
        if (impl_->openCount > 0)
            impl_->settings.scale = Impl::ReadSettingsFile().scale;
        else
            impl_->ApplySettings(Impl::ReadSettingsFile());
    }
    impl_->SyncWindow();
    impl_->RequestRepaint();
}

void VirtualPad::SetSettings(const VirtualPadSettings& settings) {
    bool wasOpen;
    {
        std::lock_guard lock(impl_->mutex);
        wasOpen = impl_->openCount > 0;
        impl_->settingsOverridden = true;
        impl_->ApplySettings(settings);
    }
    if (wasOpen)
        impl_->SyncWindow(); // new size or scale, or hidden when unplugged
    impl_->RequestRepaint();
}

VirtualPadSettings VirtualPad::Settings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->settings;
}

namespace {
void EnqueueOne(VirtualPad::Impl& d, PenKind kind, QPointF p, PadCoords coords) {
    if (coords == PadCoords::Tablet) {
        std::lock_guard lock(d.mutex);
        p = d.ModelTabletToLcd(p);
    }
    d.WaitFor(d.Enqueue({kind, p}));
}
} // namespace

void VirtualPad::PenDown(QPointF p, PadCoords coords) {
    EnqueueOne(*impl_, PenKind::Down, p, coords);
}

void VirtualPad::PenMove(QPointF p, PadCoords coords) {
    EnqueueOne(*impl_, PenKind::Move, p, coords);
}

void VirtualPad::PenLift(QPointF p, PadCoords coords) {
    EnqueueOne(*impl_, PenKind::Lift, p, coords);
}

void VirtualPad::Stroke(const std::vector<QPointF>& points, PadCoords coords) {
    if (points.empty())
        return;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        QPointF p = points[i];
        if (coords == PadCoords::Tablet) {
            std::lock_guard lock(impl_->mutex);
            p = impl_->ModelTabletToLcd(p);
        }
        const PenKind kind = i == 0 ? PenKind::Down : PenKind::Move;
        last = impl_->Enqueue({kind, p});
        if (i + 1 == points.size())
            last = impl_->Enqueue({PenKind::Lift, p});
    }
    impl_->WaitFor(last);
}

void VirtualPad::Tap(QPointF p, PadCoords coords) {
    Stroke({p}, coords);
}

void VirtualPad::WaitIdle() {
    std::uint64_t seq;
    {
        std::lock_guard lock(impl_->mutex);
        seq = impl_->enqueued;
    }
    impl_->WaitFor(seq);
}

QImage VirtualPad::Snapshot() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->Connected())
        return {};
    return impl_->lcd.ToImage();
}

bool VirtualPad::PixelSet(int x, int y) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lcd.Pixel(x, y);
}

bool VirtualPad::BacklightOn() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->Connected() && impl_->backlight;
}

QSize VirtualPad::LcdSize() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lcd.Size();
}

int VirtualPad::CaptureMode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->captureMode;
}

bool VirtualPad::IsOpen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->openCount > 0;
}

unsigned long long VirtualPad::WindowId() const {
    return impl_->windowId;
}

// --- Device instances ----------------------------------------------------------------

std::shared_ptr<SigPlusNET> CreateVirtualPadInstance() {
    auto device = VirtualPad::Instance().impl_;
    auto state = std::make_shared<InstanceState>();
    {
        std::lock_guard lock(device->mutex);
        device->instances.push_back(state);
    }
    return std::make_shared<VirtualSigPlus>(std::move(device), std::move(state));
}

std::vector<QPolygonF> VirtualPadBoxInk(SigPlusNET& instance, QSizeF boxSize) {
    auto* own = dynamic_cast<VirtualSigPlus*>(&instance);
    if (!own)
        throw std::invalid_argument("Not an instance of the virtual pad");
    return own->BoxInk(boxSize);
}

void VirtualPad::SetPenObserver(std::function<void()> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->penObserver = std::move(observer);
}

} // namespace Vorn::Platform::Pad
