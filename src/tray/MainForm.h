#pragma once
// The hidden tray window and request dispatcher.
//
// For now only what the channel's lifecycle needs: construction on the window
// thread, show/hide, the caption, RealClosing and close. DataReceived accepts a
// request and returns; the tray content and the dispatcher grow here.

#include "channel/ChannelWindow.h"

#include <QWidget>

#include <functional>
#include <mutex>

namespace Vorn::Core::RDPClient::Forms {

class MainForm final : public QWidget, public ChannelWindow {
    Q_OBJECT
public:
    explicit MainForm(QWidget* parent = nullptr);
    ~MainForm() override;

    // The tray window created last (nullptr once it is destroyed).
    static MainForm* StaticMainForm();

    // ChannelWindow
    void Show() override;
    void Hide() override;
    void SetCaption(const QString& caption) override;
    QString Caption() const override;
    void SetRealClosing(bool realClosing) override { RealClosing = realClosing; }
    void Close() override;
    bool IsGone() const override { return gone_; }
    void DataReceived(const Data::ToClientMessage& message) override;

    // Set: the next close ends the window; not set: a close only hides it.
    bool RealClosing = false;

    // Test seam until the dispatcher lands: observes every request handed over.
    static void SetReceivedObserver(std::function<void(const Data::ToClientMessage&)> observer);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool gone_ = false;
};

} // namespace Vorn::Core::RDPClient::Forms
