// The colour and font dialogs.
#include "dialogs.h"

#include <algorithm>

#include "gdi.h"

namespace {

// A grid of colour cells; the arrow keys and clicks choose one.
class TColorGrid : public TCustomControl {
 public:
  static constexpr int32_t kCols = 8, kRows = 6, kCellW = 22, kCellH = 20;
  explicit TColorGrid(TComponent* Owner) : TCustomControl(Owner) {
    FTabStop = true;
    FColor = clBtnFace;
    FParentColor = false;
  }
  int32_t Index = 0;

 protected:
  void Paint() override {
    const auto& colors = TColorDialog::BasicColors();
    HDC dc = GetCanvas()->GetHandle();
    TRect all = GetClientRect();
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    for (int32_t i = 0; i < kCols * kRows; ++i) {
      TRect r = Bounds((i % kCols) * kCellW + 2, (i / kCols) * kCellH + 2, kCellW - 4, kCellH - 4);
      TRect e = r;
      InflateRect(e, 1, 1);
      DrawEdge(dc, &e, BDR_SUNKENOUTER, BF_RECT);
      HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(colors[static_cast<size_t>(i)])));
      FillRect(dc, &r, b);
      DeleteObject(reinterpret_cast<HGDIOBJ>(b));
      if (i == Index) {
        TRect s = r;
        InflateRect(s, 2, 2);
        FrameRect(dc, &s, GetSysColorBrush(COLOR_WINDOWTEXT));
        if (Focused()) {
          InflateRect(s, 1, 1);
          DrawFocusRect(dc, &s);
        }
      }
    }
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    TCustomControl::KeyDown(Key, Shift);
    int32_t i = Index;
    switch (Key) {
      case VK_LEFT: i -= 1; break;
      case VK_RIGHT: i += 1; break;
      case VK_UP: i -= kCols; break;
      case VK_DOWN: i += kCols; break;
      default: return;
    }
    Index = std::clamp(i, 0, kCols * kRows - 1);
    Invalidate();
    Key = 0;
  }
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    if (CanFocus()) SetFocus();
    int32_t c = X / kCellW, r = Y / kCellH;
    if (c >= 0 && c < kCols && r >= 0 && r < kRows) {
      Index = r * kCols + c;
      Invalidate();
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
  }
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS; }
  void WMSetFocus(TMessage& M) override {
    TCustomControl::WMSetFocus(M);
    Invalidate();
  }
  void WMKillFocus(TMessage& M) override {
    TCustomControl::WMKillFocus(M);
    Invalidate();
  }
};

TButton* AddButton(TForm* F, const String& Caption, int32_t X, int32_t Y, TModalResult R) {
  auto* b = new TButton(F);
  b->SetParent(F);
  b->SetBounds(X, Y, 75, 23);
  b->SetCaption(Caption);
  b->SetModalResult(R);
  if (R == mrOk) b->SetDefault(true);
  if (R == mrCancel) b->SetCancel(true);
  return b;
}

TForm* MakeDialogForm(const String& Caption, int32_t W, int32_t H) {
  auto* f = new TForm(nullptr);
  f->SetBorderStyle(bsDialog);
  f->SetPosition(poScreenCenter);
  f->SetCaption(Caption);
  f->SetBounds(0, 0, W, H);
  return f;
}

}  // namespace

bool TCommonDialog::RunForm(TForm* Form) {
  std::unique_ptr<TForm> owner(Form);
  FForm = Form;
  Form->OnShow = [this](TObject*) {
    if (OnShow) OnShow(this);
  };
  TModalResult r = mrCancel;
  try {
    r = Form->ShowModal();
  } catch (...) {
    FForm = nullptr;
    throw;
  }
  if (OnClose) OnClose(this);
  FForm = nullptr;
  return r == mrOk;
}

// ---------------------------------------------------------------------------

TColorDialog::TColorDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}

const std::vector<TColor>& TColorDialog::BasicColors() {
  static const std::vector<TColor> colors = [] {
    // Rows from light to dark over eight hues, the last row greys from white to black.
    std::vector<TColor> v;
    static const uint8_t hues[8][3] = {{255, 0, 0}, {255, 128, 0}, {255, 255, 0}, {0, 255, 0},
                                       {0, 255, 255}, {0, 0, 255}, {128, 0, 255}, {255, 0, 255}};
    static const int levels[5] = {255, 192, 128, 64, 32};
    for (int r = 0; r < 5; ++r)
      for (auto& h : hues) {
        auto ch = [&](int c) {
          // The first row blends to white, the others darken.
          int v8 = r == 0 ? (c + 255) / 2 : c * levels[r] / 255;
          return static_cast<uint32_t>(v8);
        };
        v.push_back(static_cast<TColor>(ch(h[0]) | (ch(h[1]) << 8) | (ch(h[2]) << 16)));
      }
    for (int i = 0; i < 8; ++i) {
      uint32_t g = static_cast<uint32_t>(255 - i * 255 / 7);
      v.push_back(static_cast<TColor>(g | (g << 8) | (g << 16)));
    }
    return v;
  }();
  return colors;
}

bool TColorDialog::Execute() {
  TForm* f = MakeDialogForm("Color", TColorGrid::kCols * TColorGrid::kCellW + 20, TColorGrid::kRows * TColorGrid::kCellH + 60);
  auto* grid = new TColorGrid(f);
  grid->SetParent(f);
  grid->SetBounds(10, 10, TColorGrid::kCols * TColorGrid::kCellW, TColorGrid::kRows * TColorGrid::kCellH);
  const auto& colors = BasicColors();
  auto it = std::find(colors.begin(), colors.end(), static_cast<TColor>(ColorToRGB(FColor)));
  grid->Index = it == colors.end() ? 0 : static_cast<int32_t>(it - colors.begin());
  int32_t by = 20 + TColorGrid::kRows * TColorGrid::kCellH;
  AddButton(f, "OK", f->GetWidth() - 170, by, mrOk);
  AddButton(f, "Cancel", f->GetWidth() - 88, by, mrCancel);
  f->SetActiveControl(grid);
  int32_t* index = &grid->Index;
  bool ok = false;
  TColor chosen = FColor;
  f->OnCloseQuery = [&](TObject*, bool&) { chosen = colors[static_cast<size_t>(*index)]; };
  ok = RunForm(f);
  if (ok) FColor = chosen;
  return ok;
}

// ---------------------------------------------------------------------------

TFontDialog::TFontDialog(TComponent* AOwner) : TCommonDialog(AOwner), FFont(std::make_unique<TFont>()) {}
TFontDialog::~TFontDialog() = default;

bool TFontDialog::Execute() {
  TForm* f = MakeDialogForm("Font", 330, 170);
  auto label = [&](const String& t, int32_t x, int32_t y) {
    auto* l = new TLabel(f);
    l->SetParent(f);
    l->SetLeft(x);
    l->SetTop(y);
    l->SetCaption(t);
  };
  label("&Font:", 10, 8);
  auto* face = new TComboBox(f);
  face->SetParent(f);
  face->SetBounds(10, 24, 170, 21);
  for (const char* n : {"宋体", "Arial", "Courier New", "MS Sans Serif", "Tahoma", "Times New Roman", "Verdana"})
    face->GetItems()->Add(n);
  face->SetText(FFont->GetName());
  label("&Size:", 190, 8);
  auto* size = new TComboBox(f);
  size->SetParent(f);
  size->SetBounds(190, 24, 50, 21);
  for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) size->GetItems()->Add(IntToStr(s));
  size->SetText(IntToStr(FFont->GetSize()));
  TCheckBox* boxes[4];
  const char* names[4] = {"&Bold", "&Italic", "&Underline", "Stri&keout"};
  TFontStyle styles[4] = {TFontStyle::fsBold, TFontStyle::fsItalic, TFontStyle::fsUnderline, TFontStyle::fsStrikeOut};
  for (int i = 0; i < 4; ++i) {
    boxes[i] = new TCheckBox(f);
    boxes[i]->SetParent(f);
    boxes[i]->SetBounds(10 + (i % 2) * 110, 56 + (i / 2) * 22, 100, 17);
    boxes[i]->SetCaption(names[i]);
    boxes[i]->SetChecked(FFont->GetStyle().Contains(styles[i]));
  }
  AddButton(f, "OK", 245, 22, mrOk);
  AddButton(f, "Cancel", 245, 52, mrCancel);
  f->SetActiveControl(face);
  TFont result;
  result.Assign(FFont.get());
  f->OnCloseQuery = [&](TObject*, bool&) {
    if (!face->GetText().empty()) result.SetName(face->GetText());
    int32_t s;
    if (TryStrToInt(size->GetText(), s) && s > 0 && s <= 1638) result.SetSize(s);
    TFontStyles st;
    for (int i = 0; i < 4; ++i)
      if (boxes[i]->GetChecked()) st.Include(styles[i]);
    result.SetStyle(st);
  };
  bool ok = RunForm(f);
  if (ok) FFont->Assign(&result);
  return ok;
}
