#include "signature/SignatureRequests.h"

#include "channel/Logging.h"
#include "messages/Enums.h"
#include "messages/ToClientMessage.h"
#include "messages/ToServerMessage.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "platform/pad/SigPlusNET.h"
#include "signature/SignatureCaptureControl.h"
#include "signature/SignatureControlForm.h"

#include <QPointer>

#include <algorithm>

#include <stdexcept>

namespace Vorn::Core::RDPClient::Forms {

using Controls::EventHandlerId;
using Controls::SignatureCaptureControl;

// The reply path outlives nothing: the signature arrives on the pen thread,
// possibly while the dispatcher is being torn down, so the sink is called and
// dropped under one lock.
struct SignatureRequests::ReplyChannel {
    std::mutex mutex;
    ReplySink sink;

    void Send(const QString& signature) {
        Data::ToServerMessage reply;
        reply.MessageType = Enums::MessageTypeEnum::SendSignature;
        reply.Data = signature.toUtf8();
        std::lock_guard lock(mutex);
        if (sink)
            sink(std::move(reply));
    }
};

struct SignatureRequests::Slot {
    std::unique_ptr<SignatureControlForm> form;
    EventHandlerId listener = 0; // 0: nobody replies for this window

    ~Slot() {
        if (!form)
            return;
        if (listener != 0)
            form->signatureCaptureControl->SignatureComplete().Remove(listener);
        form->close();
    }
};

namespace {
std::mutex g_testDefaultsMutex;
SignatureRequests::Clock g_testClock;
std::optional<std::chrono::milliseconds> g_testDelay;
} // namespace

void SignatureRequests::SetTestDefaults(Clock clock, std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(g_testDefaultsMutex);
    g_testClock = std::move(clock);
    g_testDelay = delay;
}

SignatureRequests::SignatureRequests(ReplySink sink, Clock clock)
    : replies_(std::make_shared<ReplyChannel>()), clock_(std::move(clock)),
      alive_(std::make_shared<bool>(true)) {
    replies_->sink = std::move(sink);
    {
        std::lock_guard lock(g_testDefaultsMutex);
        if (!clock_)
            clock_ = g_testClock;
        delay_ = g_testDelay;
    }
    if (!clock_)
        clock_ = [] { return std::chrono::steady_clock::now(); };
}

SignatureRequests::~SignatureRequests() {
    {
        std::lock_guard lock(replies_->mutex);
        replies_->sink = nullptr;
    }
    CloseSignatureWindow();
}

bool SignatureRequests::Throttle(std::optional<std::chrono::steady_clock::time_point> arrival) {
    std::lock_guard lock(throttleMutex_);
    const auto at = arrival ? *arrival : clock_();
    if (lastInvocationTime_) {
        const auto gap = at >= *lastInvocationTime_ ? at - *lastInvocationTime_ : *lastInvocationTime_ - at;
        if (gap <= InvocationInterval)
            return false;
    }
    lastInvocationTime_ = lastInvocationTime_ ? std::max(*lastInvocationTime_, at) : at;
    return true;
}

void SignatureRequests::Handle(const Data::ToClientMessage& message) {
    Platform::Host::PlaySystemSound(Platform::Host::SystemSound::Exclamation);
    {
        const auto probe = Platform::Pad::CreateSigPlusNET();
        const bool connected = probe->TabletConnectQuery();
        probe->Dispose();
        if (!connected)
            return;
    }
    if (!message.SignaturePadType)
        throw Platform::Host::UserFacingError(
            QString::fromLatin1(Platform::Host::STR_SignatureTitle),
            {QStringLiteral("No signature pad was named"),
             QStringLiteral("The program on the server did not say which signature pad to use."),
             QStringLiteral("Ask whoever looks after the server program to set the signature pad type.")},
            QStringLiteral("The signature request names no SignaturePadType"));
    CreateSignaturePad(*message.SignaturePadType);
}

std::unique_ptr<SignatureRequests::Slot>
SignatureRequests::NewSlot(std::unique_ptr<SignatureControlForm> form, bool replies) {
    auto slot = std::make_unique<Slot>();
    SignatureControlForm* raw = form.get();
    slot->form = std::move(form);
    if (replies) {
        // Runs on the pen thread. A window a pad test displaced goes once it has
        // replied; that happens on the window thread, where the slots live.
        slot->listener = raw->signatureCaptureControl->SignatureComplete().Add(
            [channel = replies_, alive = std::weak_ptr<bool>(alive_), this, raw](SignatureCaptureControl*,
                                                                                 const QString& signature) {
                channel->Send(signature);
                Platform::Host::WindowThread::Instance().Post([alive, this, raw] {
                    if (alive.lock())
                        ReleaseDisplaced(raw);
                });
            });
    }
    return slot;
}

std::unique_ptr<SignatureControlForm>
SignatureRequests::NewForm(std::optional<Enums::SignaturePadTypeEnum> model) {
    auto form =
        model ? std::make_unique<SignatureControlForm>(model) : std::make_unique<SignatureControlForm>();
    if (delay_)
        form->signatureCaptureControl->SetDelayedStepDelay(*delay_);
    return form;
}

namespace {

std::optional<Enums::SignaturePadTypeEnum> ModelOfNumber(int number) {
    if (number == Platform::Pad::kModelNumberWired)
        return Enums::SignaturePadTypeEnum::T_LBK462_HSB_R;
    if (number == Platform::Pad::kModelNumberWiFi)
        return Enums::SignaturePadTypeEnum::T_LBK750SE_WFB1_R;
    return std::nullopt;
}

QString ModelText(Enums::SignaturePadTypeEnum model) {
    switch (model) {
    case Enums::SignaturePadTypeEnum::T_LBK462_HSB_R:
        return QStringLiteral("the wired pad (240 x 64 LCD)");
    case Enums::SignaturePadTypeEnum::T_LBK750SE_WFB1_R:
        return QStringLiteral("the Wi-Fi pad (240 x 128 LCD)");
    default:
        break;
    }
    return QStringLiteral("pad type %1").arg(static_cast<int>(model));
}

} // namespace

void SignatureRequests::CreateSignaturePad(Enums::SignaturePadTypeEnum model) {
    ReleaseCurrent();

    auto made = NewForm(std::nullopt);
    // The screens are laid out for the LCD that is there, as the pad itself
    // would show them: laid out for another model they would miss part of it
    // (a wired layout covers the top half of the Wi-Fi pad's LCD only).
    if (const auto component = made->signatureCaptureControl->SigPlusNET()) {
        const auto attached = ModelOfNumber(component->TabletModelNumber());
        if (attached && *attached != model) {
            LogInfo(QStringLiteral("The signature request names %1 but %2 is attached: the signing screen is "
                                   "laid out for the attached pad")
                        .arg(ModelText(model), ModelText(*attached)));
            model = *attached;
        }
    }
    made->signatureCaptureControl->SetSignaturePadType(model);
    current_ = NewSlot(std::move(made), true);
    SignatureControlForm& form = *current_->form;

    // The window and its on-screen parts must exist, but nothing may show.
    form.setGeometry(-1000, -1000, 0, 0);
    form.show();
    form.setVisible(false);

    form.signatureCaptureControl->StartCapture();
}

void SignatureRequests::Cancel() {
    if (!current_)
        return;
    try {
        current_->form->signatureCaptureControl->Cancel();
    } catch (...) {
        ReleaseCurrent();
        throw;
    }
    ReleaseCurrent();
}

void SignatureRequests::CloseSignatureWindow() {
    ReleaseCurrent();
    displaced_.clear();
}

void SignatureRequests::RunPadTest(Enums::SignaturePadTypeEnum model) {
    // A requested capture still in progress keeps its window and its reply.
    if (current_) {
        if (current_->listener != 0)
            displaced_.push_back(std::move(current_));
        else
            current_.reset();
    }
    current_ = NewSlot(NewForm(model), false);
    // The modal loop (and an error box during the start) runs other work: a
    // cancel or a new request may release the window meanwhile, and the end of
    // the tray window this whole object. Only guards tell: a window made since
    // may sit at the address the released one had.
    const std::weak_ptr<bool> alive = alive_;
    const QPointer<SignatureControlForm> form = current_->form.get();
    form->signatureCaptureControl->StartCapture();
    if (alive.expired() || !form)
        return;
    form->exec();
    if (alive.expired() || !form)
        return;
    if (current_ && current_->form.get() == form)
        current_.reset();
}

SignatureControlForm* SignatureRequests::CurrentSignatureWindow() const {
    return current_ ? current_->form.get() : nullptr;
}

void SignatureRequests::ReleaseCurrent() {
    current_.reset();
}

void SignatureRequests::ReleaseDisplaced(SignatureControlForm* form) {
    std::erase_if(displaced_, [form](const std::unique_ptr<Slot>& slot) { return slot->form.get() == form; });
}

} // namespace Vorn::Core::RDPClient::Forms
