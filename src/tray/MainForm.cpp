#include "tray/MainForm.h"

#include "platform/host/WindowThread.h"

#include <QCloseEvent>

#include <atomic>

namespace Vorn::Core::RDPClient::Forms {

namespace {
std::atomic<MainForm*> g_mainForm{nullptr};
std::mutex g_observerMutex;
std::function<void(const Data::ToClientMessage&)> g_observer;
} // namespace

MainForm::MainForm(QWidget* parent) : QWidget(parent) {
    setObjectName("MainForm");
    setWindowTitle("Vorn TS Client");
    g_mainForm = this;
}

MainForm::~MainForm() {
    MainForm* self = this;
    g_mainForm.compare_exchange_strong(self, nullptr);
}

MainForm* MainForm::StaticMainForm() { return g_mainForm; }

void MainForm::Show() { show(); }
void MainForm::Hide() { hide(); }
void MainForm::SetCaption(const QString& caption) { setWindowTitle(caption); }
QString MainForm::Caption() const { return windowTitle(); }
void MainForm::Close() { close(); }

void MainForm::closeEvent(QCloseEvent* event) {
    if (!RealClosing) {
        event->ignore();
        hide();
        return;
    }
    gone_ = true;
    event->accept();
}

void MainForm::DataReceived(const Data::ToClientMessage& message) {
    Platform::Host::WindowThread::Instance().Invoke([&message] {
        std::function<void(const Data::ToClientMessage&)> observer;
        {
            std::lock_guard lock(g_observerMutex);
            observer = g_observer;
        }
        if (observer)
            observer(message);
    });
}

void MainForm::SetReceivedObserver(std::function<void(const Data::ToClientMessage&)> observer) {
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

} // namespace Vorn::Core::RDPClient::Forms
