#include "platform/ui/ExtCtrls.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>

#include "platform/ui/Forms.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() { Fl::remove_timeout(Expired, this); }

void TTimer::SetEnabled(bool value) {
    FEnabled = value;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned milliseconds) {
    FInterval = milliseconds;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    FOnTimer = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    Fl::remove_timeout(Expired, this);
    FArmed = false;
    // While the handler runs the timer is re-armed after it returns.
    if (FInHandler) return;
    if (FEnabled && FInterval > 0 && FOnTimer) {
        Fl::add_timeout(FInterval / 1000.0, Expired, this);
        FArmed = true;
    }
}

void TTimer::Expired(void* data) { static_cast<TTimer*>(data)->Tick(); }

void TTimer::Tick() {
    FArmed = false;
    if (!FEnabled || !FOnTimer) return;
    FInHandler = true;
    // The handler may destroy nothing of ours: components are freed only with their owner,
    // which happens outside the message loop.
    RunHandler([this] { FOnTimer(this); });
    FInHandler = false;
    UpdateTimer();
}

std::unique_ptr<Fl_Widget> TImage::CreateWidget() {
    auto box = std::make_unique<Fl_Box>(Left(), Top(), Width(), Height());
    box->box(FL_NO_BOX);
    return box;
}
