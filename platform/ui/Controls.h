#pragma once
// Visual controls: a component with bounds that shows a widget inside its parent form.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"

class Fl_Widget;
class TForm;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Colours are 0x00BBGGRR, as the class library keeps them.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = 0x000000;
constexpr TColor clBtnFace = 0xF0F0F0;
// A colour by its class-library name (clWhite, clBtnFace, ...); false when unknown.
bool IdentToColor(const std::string& name, TColor& color);

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
bool IdentToAlign(const std::string& name, TAlign& align);

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;
    std::string ClassName() const override { return "TControl"; }

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
    void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
    void SetBounds(int left, int top, int width, int height);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);

    TForm* Parent() const { return FParent; }
    // Puts the control on the form (and takes it off its former one).
    void SetParent(TForm* parent);
    // Follows the parent's client size when aligned.
    void RealignToParent();

    // The widget, made on first use.
    Fl_Widget* Widget();

protected:
    virtual std::unique_ptr<Fl_Widget> CreateWidget() = 0;
    // Redraws after a change of the control's own state.
    void Invalidate();

private:
    void PlaceWidget();
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    bool FVisible = true;
    TForm* FParent = nullptr;
    std::unique_ptr<Fl_Widget> FWidget;
};
