// The palette dialog: cells of 16 x 16 pixels, the hovered one framed in black.
#include "vxpaldlg.h"

#include "graphics.h"

namespace {
// Lays out palette entries as a grid and turns mouse movement into a chosen entry. SetPalette must
// come before Execute; MouseMove then records the hovered entry in FSelected, Paint frames it, and
// Click copies its colour to SelectedColor and ends the modal loop.
constexpr int32_t kCell = 16;
constexpr int32_t kPerRow = 32;
}  // namespace

TVistrelPaletteDialog::TVistrelPaletteDialog(TComponent* AOwner) : TForm(AOwner) {
  SetBorderStyle(bsDialog);
  SetCaption("Palette");
  SetHeight(199);
  SetWidth(520);
  SetPosition(poScreenCenter);
  FControlStyle.Include(csClickEvents);
  CancelButton = new TButton(this);
  CancelButton->SetParent(this);
  // Eight rows, 256 entries, end at y = 128, just above the button.
  CancelButton->SetBounds(4, 136, 75, 25);
  CancelButton->SetCaption("&Cancel");
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetCancel(true);
}

void TVistrelPaletteDialog::SetPalette(const TVXRGB* Palette, int32_t Count) {
  FPalette = Palette;
  // A null palette counts as empty, so Paint and Click never read through it.
  FCount = Palette ? std::max(0, Count) : 0;
  FSelected = -1;
}

bool TVistrelPaletteDialog::Execute() { return ShowModal() == mrOk; }

TRect TVistrelPaletteDialog::CellRect(int32_t Entry) {
  const int32_t row = Entry / kPerRow, col = Entry % kPerRow;
  // Entry 33 gives (17, 17, 32, 32); the right and bottom edges are exclusive, leaving a one-pixel
  // gap between cells.
  return Rect(col * kCell + 1, row * kCell + 1, col * kCell + kCell, row * kCell + kCell);
}

int32_t TVistrelPaletteDialog::EntryAt(int32_t X, int32_t Y) const {
  // Pixel 0 of each axis belongs to no cell; columns beyond the 32nd would wrap
  // into the next row, so they belong to none either.
  if (X < 1 || Y < 1) return -1;
  // The gap pixel counts with the cell before it: X from 17 to 32 gives column 1.
  const int32_t col = (X - 1) / kCell, row = (Y - 1) / kCell;
  if (col >= kPerRow) return -1;
  const int32_t entry = col + row * kPerRow;
  return entry < FCount ? entry : -1;
}

void TVistrelPaletteDialog::Paint() {
  TCanvas* c = GetCanvas();
  for (int32_t i = 0; i < FCount; ++i) {
    const TVXRGB& e = FPalette[i];
    c->GetBrush()->SetColor(static_cast<TColor>(e.r | (e.g << 8) | (e.b << 16)));
    c->GetPen()->SetColor(i == FSelected ? clBlack : clWhite);
    const TRect r = CellRect(i);
    c->Rectangle(r.Left, r.Top, r.Right, r.Bottom);
  }
}

void TVistrelPaletteDialog::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TForm::MouseMove(Shift, X, Y);
  const int32_t entry = EntryAt(X, Y);
  // Leaving the cells keeps the last entry, and repainting happens only on a change.
  if (entry >= 0 && entry != FSelected) {
    FSelected = entry;
    Invalidate();
  }
}

void TVistrelPaletteDialog::Click() {
  TForm::Click();
  // Click receives no position, so it relies on the entry MouseMove stored.
  if (FSelected < 0 || FSelected >= FCount) return;
  const TVXRGB& e = FPalette[FSelected];
  SelectedColor = static_cast<TColor>(e.r | (e.g << 8) | (e.b << 16));
  SetModalResult(mrOk);
}
