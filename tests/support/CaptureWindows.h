#pragma once
// The capture windows a channel request opened, seen from the test's thread:
// which are open now, in the order the test first saw them, and a bounded
// wait for the next one.
#include "capture/CameraScannerForm.h"
#include "platform/host/WindowThread.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace Vorn::Testing {

class CaptureWindows {
public:
    using Form = QPointer<Core::RDPClient::Forms::CameraScannerForm>;

    // The capture windows open now, oldest first. All of it on the window
    // thread, where the forms are made and deleted: seen from the test's
    // thread, a form could be half deleted while it is compared.
    std::vector<Form> Open() {
        std::vector<Form> ordered;
        Platform::Host::WindowThread::Instance().Invoke([&] {
            std::vector<Core::RDPClient::Forms::CameraScannerForm*> open;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<Core::RDPClient::Forms::CameraScannerForm*>(w);
                    form && form->isVisible())
                    open.push_back(form);
            std::erase_if(seen_, [](const Form& f) { return f.isNull(); });
            for (auto* form : open)
                if (std::none_of(seen_.begin(), seen_.end(), [form](const Form& f) { return f.data() == form; }))
                    seen_.emplace_back(form);
            for (const Form& form : seen_)
                if (std::find(open.begin(), open.end(), form.data()) != open.end())
                    ordered.push_back(form);
        });
        return ordered;
    }

    // Waits until `count` capture windows are open; the newest one. The bound
    // only keeps a broken build from hanging.
    Form WaitFor(std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            auto open = Open();
            if (open.size() >= count)
                return open.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no capture window number " << count << " opened";
        return nullptr;
    }

    void Forget() {
        Platform::Host::WindowThread::Instance().Invoke([&] { seen_.clear(); });
    }

private:
    std::vector<Form> seen_;
};

} // namespace Vorn::Testing
