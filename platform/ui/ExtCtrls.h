#pragma once
// The timer and the image control.
#include <memory>
#include <string>

#include "platform/ui/Controls.h"

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;
    std::string ClassName() const override { return "TTimer"; }

    bool Enabled() const { return FEnabled; }
    // False: no further OnTimer.
    void SetEnabled(bool value);
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned milliseconds);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler);

    // Runs OnTimer as the tick does (and re-arms the timer when it is still enabled).
    void Tick();
    // True while a tick is pending.
    bool Armed() const { return FArmed; }

private:
    // The timer counts while it is enabled, has an interval and a handler.
    void UpdateTimer();
    static void Expired(void* data);
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
    bool FArmed = false;
    bool FInHandler = false;
};

// A picture control; without a picture it shows nothing and leaves the form's colour visible.
class TImage : public TControl {
public:
    explicit TImage(TComponent* AOwner) : TControl(AOwner) {}
    std::string ClassName() const override { return "TImage"; }

protected:
    std::unique_ptr<Fl_Widget> CreateWidget() override;
};
