#pragma once
// The skinned progress bar: a clean bar with a soft gradient inside a thin border.
#include <memory>
#include <string>

#include "platform/ui/Controls.h"

enum TProgressBarOrientation { pbHorizontal, pbVertical };

class TTeProgressBar : public TControl {
public:
    explicit TTeProgressBar(TComponent* AOwner) : TControl(AOwner) {}
    std::string ClassName() const override { return "TTeProgressBar"; }

    int Position() const { return FPosition; }
    // Kept between Min and Max.
    void SetPosition(int value);
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetMin(int value);
    void SetMax(int value);
    TProgressBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TProgressBarOrientation value);
    bool ShowBorder() const { return FShowBorder; }
    void SetShowBorder(bool value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);
    bool Smooth = false;
    std::string ThemeObject = "default";

    // The filled share in pixels of a bar length long.
    int FilledLength(int length) const;

protected:
    std::unique_ptr<Fl_Widget> CreateWidget() override;

private:
    int FPosition = 0;
    int FMin = 0;
    int FMax = 100;
    TProgressBarOrientation FOrientation = pbHorizontal;
    bool FShowBorder = true;
    int FBorderWidth = 0;
};
