/*
 * Maps colour and alignment names to values and manages each control's widget. The widget is made
 * on the first Widget call, outside any open group, and is then given the stored bounds and
 * visibility. SetParent adds it to the form's window. Bounds and alignment live in fields and
 * reach the widget whenever it exists. An aligned control takes its size from the form's client
 * area each time RealignToParent runs.
 */
#include "platform/ui/Controls.h"

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <map>

#include "platform/ui/Forms.h"

bool IdentToColor(const std::string& name, TColor& color) {
    static const std::map<std::string, TColor> colors = {
        {"clBlack", clBlack}, {"clWhite", clWhite}, {"clWindowText", clWindowText},
        {"clBtnFace", clBtnFace}, {"clWindow", clWhite}, {"clRed", 0x0000FF},
        {"clGreen", 0x008000}, {"clBlue", 0xFF0000}, {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0}, {"clNavy", 0x800000}, {"clYellow", 0x00FFFF},
    };
    const auto it = colors.find(name);
    if (it == colors.end()) return false;
    color = it->second;
    return true;
}

bool IdentToAlign(const std::string& name, TAlign& align) {
    static const std::map<std::string, TAlign> aligns = {
        {"alNone", alNone}, {"alTop", alTop},     {"alBottom", alBottom},
        {"alLeft", alLeft}, {"alRight", alRight}, {"alClient", alClient},
    };
    const auto it = aligns.find(name);
    if (it == aligns.end()) return false;
    align = it->second;
    return true;
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
    // The control leaves the parent's list and the widget's group first, so neither still points
    // at the widget once the unique_ptr deletes it.
    if (FParent != nullptr) FParent->ControlRemoved(this);
    if (FWidget != nullptr && FWidget->parent() != nullptr) FWidget->parent()->remove(FWidget.get());
}

Fl_Widget* TControl::Widget() {
    if (FWidget == nullptr) {
        // A new widget must not land in whatever group happens to be open.
        Fl_Group* open = Fl_Group::current();
        Fl_Group::current(nullptr);
        FWidget = CreateWidget();
        Fl_Group::current(open);
        // Applies bounds and visibility that were set before the widget existed.
        PlaceWidget();
        if (!FVisible) FWidget->hide();
    }
    return FWidget.get();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    // A negative width or height becomes 0.
    FWidth = width < 0 ? 0 : width;
    FHeight = height < 0 ? 0 : height;
    // On an aligned control, the realign may overwrite these bounds.
    RealignToParent();
}

void TControl::SetAlign(TAlign value) {
    FAlign = value;
    RealignToParent();
}

void TControl::SetVisible(bool value) {
    FVisible = value;
    if (FWidget == nullptr) return;
    if (value)
        FWidget->show();
    else
        FWidget->hide();
}

void TControl::SetParent(TForm* parent) {
    if (parent == FParent) return;
    if (FParent != nullptr) {
        FParent->ControlRemoved(this);
        if (FWidget != nullptr && FWidget->parent() != nullptr) FWidget->parent()->remove(FWidget.get());
    }
    FParent = parent;
    if (FParent != nullptr) {
        // Widget() makes the widget if needed. The form learns of the control only once the widget
        // is in its window, and the realign then fits it to the client area.
        FParent->Window()->add(Widget());
        FParent->ControlAdded(this);
    }
    RealignToParent();
}

void TControl::RealignToParent() {
    if (FParent != nullptr) {
        const int cw = FParent->ClientWidth(), ch = FParent->ClientHeight();
        switch (FAlign) {
            case alClient: FLeft = 0; FTop = 0; FWidth = cw; FHeight = ch; break;
            case alTop: FLeft = 0; FTop = 0; FWidth = cw; break;
            // Example: with a client height of 300 and a height of 20, the top goes to 280;
            // alRight does the same with widths.
            case alBottom: FLeft = 0; FTop = ch - FHeight; FWidth = cw; break;
            case alLeft: FLeft = 0; FTop = 0; FHeight = ch; break;
            case alRight: FLeft = cw - FWidth; FTop = 0; FHeight = ch; break;
            case alNone: break;
        }
    }
    PlaceWidget();
}

void TControl::PlaceWidget() {
    // Without a widget, the bounds stay in the fields until Widget creates one.
    if (FWidget == nullptr) return;
    FWidget->resize(FLeft, FTop, FWidth, FHeight);
    // The parent redraws as well, so the area the widget left is repainted.
    if (FWidget->parent() != nullptr) FWidget->parent()->redraw();
}

void TControl::Invalidate() {
    if (FWidget == nullptr) return;
    FWidget->redraw();
}
