// TVistrelPaletteDialog: a small modal window that shows a palette as coloured
// cells, 32 to a row, and returns the colour the user clicks.
#pragma once

#include <cstdint>

#include "forms.h"
#include "stdctrls.h"
#include "vxdefs.h"

class TVistrelPaletteDialog : public TForm {
 public:
  explicit TVistrelPaletteDialog(TComponent* AOwner);
  // Remembers the entries (not copied: they must outlive the dialog's use).
  void SetPalette(const TVXRGB* Palette, int32_t Count);
  // Shows the window modally; true when a colour was clicked (SelectedColor).
  bool Execute();
  TColor SelectedColor = 0;
  TButton* CancelButton = nullptr;

  int32_t GetSelected() const { return FSelected; }
  // The entry of the cell under a client point, -1 outside every cell.
  int32_t EntryAt(int32_t X, int32_t Y) const;
  // Cell rectangle of an entry, in client coordinates.
  static TRect CellRect(int32_t Entry);

 protected:
  void Paint() override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void Click() override;

 private:
  const TVXRGB* FPalette = nullptr;
  int32_t FCount = 0;
  int32_t FSelected = -1;
};
