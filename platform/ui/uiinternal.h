// Hooks between the control units that nothing outside the user-interface layer uses.
#pragma once

#include "controls.h"

// The application forgets a control it tracks (under the mouse, showing a hint).
void UIForgetControl(TControl* Control);
// Whether a key message is a shortcut of the form's main menu (which then ran it).
bool UIIsMenuKey(TWinControl* Control, TMessage& M);
// The parent form stops treating Control (or a control inside it) as focused.
void RemoveFocusFromForm(TWinControl* Control);
// Runs Paint with Canvas locked over DC (taking Font first, when one is given); the
// canvas lets go of DC afterwards, also when Paint throws.
void UIPaintOnCanvas(TControlCanvas* Canvas, HDC DC, TFont* Font, const std::function<void()>& Paint);
