#pragma once
// SANE underneath the scanner component: the library, its device list and the
// open device handles.
//
// Handles are kept open for the life of the process (until CloseAll): the
// capture flow connects anew for every page of a feeder batch, and closing a
// SANE handle resets a feeder's batch in some backends (the test backend
// restarts its page counter). A device that reports an I/O error is closed
// and forgotten at once, so the next connect opens it afresh even while the
// caller still holds the old connection.

#include "platform/scanner/SaneOptions.h"
#include "platform/scanner/Wia.h"

#include <sane/sane.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Vorn::Platform::Scanner {

struct SaneDeviceDescription {
    std::string name, vendor, model, type;
};

class SaneDevice : public SaneOptionSource {
public:
    SaneDevice(std::string name, SANE_Handle handle) : name_(std::move(name)), handle_(handle) {}
    // Forgets the handle without closing it (process exit, see ~SaneSession).
    void Abandon() {
        std::lock_guard lock(handleMutex_);
        handle_ = nullptr;
    }
    ~SaneDevice() override;
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    const std::string& Name() const { return name_; }

    int OptionCount() override;
    const SANE_Option_Descriptor* Descriptor(int index) override;
    SANE_Status Control(int index, SANE_Action action, void* value, SANE_Int* info) override;
    bool FeederStopped() const override { return feederStopped_; }

    // Reads one page (every frame of it). progress(done, total) is called after
    // each read with the bytes so far and the expected total (0 when the
    // backend does not know the height); returning false cancels, and then the
    // result is empty. Failures throw ScannerError with the backend's message.
    // A page whose data ends before the lines the backend announced is
    // refused. Runs on any one thread at a time: a second call while a page is
    // still being read (or being stopped) throws a busy ScannerError.
    using Progress = std::function<bool(qint64 done, qint64 total)>;
    std::optional<QImage> ReadPage(const Progress& progress);

    // Asks the backend to stop the page ReadPage is reading, from any other
    // thread (SANE allows sane_cancel() from a signal handler or another
    // thread): a backend blocked in sane_start() or sane_read() then returns
    // CANCELLED. Does nothing when no page is being read.
    void CancelFromOutside();
    // True while ReadPage runs.
    bool Transferring() const { return transferring_.load(); }

private:
    // After an I/O error: closes the handle and drops the device from the
    // session, so the next connect opens it afresh; this object then answers
    // every call with an error.
    void Lose();
    // Lose() and a fresh open: whether the scanner is still there.
    ScannerFault LoseAndLookAgain();
    std::optional<QImage> ReadFrames(const Progress& progress);
    void CancelAfterStart(bool readSinceStart);
    void CancelWhileReadersSettle();

    std::string name_;
    // Guards handle_ against a cancel from another thread while the reading
    // thread closes it after an I/O error.
    std::mutex handleMutex_;
    SANE_Handle handle_;
    std::atomic<bool> transferring_{false};
    // The feeder's last start or read failed (out of paper, jammed, cover
    // open, lost): it feeds nothing more until a page goes through again.
    bool feederStopped_ = false;
    // The backend's reader threads started by the current sane_start().
    std::set<pid_t> readers_;
};

class SaneSession {
public:
    static SaneSession& Instance();

    // sane_get_devices(), local and network devices; a probe less than
    // kListLifetime old is reused (the flow lists again for every page).
    std::vector<SaneDeviceDescription> Devices();
    // The named device as the last probe listed it (no probe of its own).
    std::optional<SaneDeviceDescription> KnownDevice(const std::string& name);
    // Whether the named device's handle is open (Open() then returns at once).
    bool IsOpen(const std::string& name);
    // The open handle of the named device, opened on first use.
    std::shared_ptr<SaneDevice> Open(const std::string& name);
    // The next Devices() probes afresh ("Look again").
    void ForgetList();
    // Drops the handle after the device went away (it closes when the last user lets go).
    void Forget(const std::string& name);
    // Closes every handle and forgets the list (plug-in shutdown; tests start
    // each case from fresh handles).
    void CloseAll();
    // Closes every handle and ends SANE: call it at an orderly point (the end
    // of main, the plug-in's shutdown), while every backend is still whole.
    // A page still being read is cancelled first and given kExitWait to end;
    // a backend that keeps its reader past that is left to the process's end
    // (sane_exit() under a running read would pull the backend away from it).
    // SANE may be started again afterwards.
    void Exit();
    // The SANE version code sane_init() reported.
    SANE_Int Version();

    ~SaneSession();

private:
    SaneSession() = default;
    void EnsureInit();

    static constexpr std::chrono::seconds kExitWait{3};
    std::mutex mutex_;
    bool initialised_ = false;
    SANE_Int version_ = 0;
    std::map<std::string, std::shared_ptr<SaneDevice>> open_;
    // Every handle still alive, also those a reading thread holds after they
    // were forgotten or closed by CloseAll (Exit stops their reads).
    std::vector<std::weak_ptr<SaneDevice>> everOpened_;
    static constexpr std::chrono::seconds kListLifetime{30};
    bool listed_ = false;
    std::chrono::steady_clock::time_point listedAt_;
    std::vector<SaneDeviceDescription> devices_;
};

} // namespace Vorn::Platform::Scanner
