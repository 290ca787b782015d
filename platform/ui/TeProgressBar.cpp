/*
 * Keeps a position within a Min–Max range for a progress bar and draws it with a toolkit widget.
 * Each setter clamps the position where needed and calls Invalidate. The widget from CreateWidget
 * holds a pointer back to the bar; on each draw it reads the bar's settings and asks FilledLength
 * how many pixels to fill.
 */
#include "platform/ui/TeProgressBar.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace {

struct TRgb {
    int r, g, b;
};

// Blends linearly from a at step 0 to b at step steps-1; one step or fewer gives a. For red 0x8C
// (140) to 0x2F (47) over 20 steps, step 19 gives 47.
Fl_Color Mix(TRgb a, TRgb b, int step, int steps) {
    if (steps <= 1) return fl_rgb_color(static_cast<uchar>(a.r), static_cast<uchar>(a.g), static_cast<uchar>(a.b));
    const auto lerp = [&](int x, int y) { return static_cast<uchar>(x + (y - x) * step / (steps - 1)); };
    return fl_rgb_color(lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b));
}

class TProgressWidget : public Fl_Widget {
public:
    TProgressWidget(TTeProgressBar* bar, int x, int y, int w, int h) : Fl_Widget(x, y, w, h), FBar(bar) {}

    // The optional border takes one pixel on each side, then BorderWidth insets further (a
    // negative width counts as 0). A horizontal bar fills from the left with a top-to-bottom
    // gradient; a vertical one fills from the bottom with a left-to-right gradient.
    void draw() override {
        int X = x(), Y = y(), W = w(), H = h();
        if (W <= 0 || H <= 0) return;
        fl_push_clip(X, Y, W, H);
        if (FBar->ShowBorder()) {
            fl_color(fl_rgb_color(0xA9, 0xB4, 0xC2));
            fl_rect(X, Y, W, H);
            X += 1;
            Y += 1;
            W -= 2;
            H -= 2;
        }
        const int inset = std::max(0, FBar->BorderWidth());
        X += inset;
        Y += inset;
        W -= 2 * inset;
        H -= 2 * inset;
        if (W > 0 && H > 0) {
            // Track: a pale grey that fades a little towards the bottom.
            for (int i = 0; i < H; ++i) {
                fl_color(Mix({0xF7, 0xF8, 0xFA}, {0xE6, 0xE9, 0xEE}, i, H));
                fl_xyline(X, Y + i, X + W - 1);
            }
            const TRgb light{0x8C, 0xC8, 0xF5}, dark{0x2F, 0x80, 0xD0};
            if (FBar->Orientation() == pbHorizontal) {
                const int filled = FBar->FilledLength(W);
                for (int i = 0; i < H && filled > 0; ++i) {
                    fl_color(Mix(light, dark, i, H));
                    fl_xyline(X, Y + i, X + filled - 1);
                }
            } else {
                const int filled = FBar->FilledLength(H);
                for (int i = 0; i < W && filled > 0; ++i) {
                    fl_color(Mix(light, dark, i, W));
                    fl_yxline(X + i, Y + H - filled, Y + H - 1);
                }
            }
        }
        fl_pop_clip();
    }

private:
    TTeProgressBar* FBar;
};

}  // namespace

void TTeProgressBar::SetPosition(int value) {
    // The bounds are ordered first, so a Min above Max still clamps. An unchanged position skips
    // the redraw.
    const int clamped = std::clamp(value, std::min(FMin, FMax), std::max(FMin, FMax));
    if (clamped == FPosition) return;
    FPosition = clamped;
    Invalidate();
}

void TTeProgressBar::SetMin(int value) {
    FMin = value;
    FPosition = std::clamp(FPosition, std::min(FMin, FMax), std::max(FMin, FMax));
    Invalidate();
}

void TTeProgressBar::SetMax(int value) {
    FMax = value;
    FPosition = std::clamp(FPosition, std::min(FMin, FMax), std::max(FMin, FMax));
    Invalidate();
}

void TTeProgressBar::SetOrientation(TProgressBarOrientation value) {
    FOrientation = value;
    Invalidate();
}

void TTeProgressBar::SetShowBorder(bool value) {
    FShowBorder = value;
    Invalidate();
}

void TTeProgressBar::SetBorderWidth(int value) {
    FBorderWidth = value;
    Invalidate();
}

int TTeProgressBar::FilledLength(int length) const {
    // An empty or reversed range fills nothing. The product is taken in 64 bits so a large range
    // times the length cannot overflow, then truncated. Min 0, Max 100, Position 33 over 200
    // pixels gives 66.
    if (length <= 0 || FMax <= FMin) return 0;
    const long long part = static_cast<long long>(FPosition - FMin) * length;
    return static_cast<int>(part / (FMax - FMin));
}

std::unique_ptr<Fl_Widget> TTeProgressBar::CreateWidget() {
    return std::make_unique<TProgressWidget>(this, Left(), Top(), Width(), Height());
}
