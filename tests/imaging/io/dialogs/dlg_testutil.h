// Shared by the picture dialog tests: the I/O unit and the table of interface words,
// the headless window system, keys and the dialogs' owned windows.
#pragma once

#include "forms.h"
#include "imaging/io/io_testutil.h"
#include "uibackend.h"
#include "vxwords.h"

inline void StartLibrary() {
  iotest::StartIO();
  VXFillMessageTable();
}

inline THeadlessBackend& Headless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  Application->ResetTerminated();
  return *HeadlessBackend();
}

inline void PressKey(TForm* Form, uint16_t Key) { HeadlessBackend()->KeyPress(Form->GetHandle(), Key); }

// The component Owner owns under Name (a window the dialog made), or nullptr.
inline TComponent* FindOwned(TComponent* Owner, const String& Name) {
  for (int i = 0; i < Owner->GetComponentCount(); ++i)
    if (Owner->GetComponent(i)->GetName() == Name) return Owner->GetComponent(i);
  return nullptr;
}
