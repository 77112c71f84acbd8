// Hooks between the control units that nothing outside the user-interface layer uses.
#pragma once

#include "controls.h"

// The application forgets a control it tracks (under the mouse, showing a hint).
void UIForgetControl(TControl* Control);
// Whether a key message is a shortcut of the form's main menu (which then ran it).
bool UIIsMenuKey(TWinControl* Control, TMessage& M);
// The parent form stops treating Control (or a control inside it) as focused.
void RemoveFocusFromForm(TWinControl* Control);
