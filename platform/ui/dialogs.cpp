// The colour and font dialogs.
#include "dialogs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "gdi.h"
#include "menus.h"
#include "uibackend.h"

namespace {

// A grid of colour cells; the arrow keys and clicks choose one.
class TColorGrid : public TCustomControl {
 public:
  // The 8 by 6 cells make 48, the number of colours BasicColors() returns (five rows of eight hues
  // and eight greys). Paint indexes that vector by cell number, so a change to either count needs
  // the same change in the other.
  static constexpr int32_t kCols = 8, kRows = 6, kCellW = 22, kCellH = 20;
  explicit TColorGrid(TComponent* Owner) : TCustomControl(Owner) {
    FTabStop = true;
    FColor = clBtnFace;
    FParentColor = false;
  }
  // Cell number counted row by row from the top left. KeyDown and MouseDown keep it within 0..47,
  // and TColorDialog::Execute sets it before the dialog runs and reads it when the dialog closes.
  int32_t Index = 0;

 protected:
  void Paint() override {
    const auto& colors = TColorDialog::BasicColors();
    HDC dc = GetCanvas()->GetHandle();
    TRect all = GetClientRect();
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    for (int32_t i = 0; i < kCols * kRows; ++i) {
      // The swatch is inset by 2 pixels on every side to leave room for the sunken edge and the
      // selection frame. Cell 9 is column 1, row 1, so its swatch starts at (24, 22) and measures
      // 18 by 16.
      TRect r = Bounds((i % kCols) * kCellW + 2, (i / kCols) * kCellH + 2, kCellW - 4, kCellH - 4);
      TRect e = r;
      InflateRect(e, 1, 1);
      DrawEdge(dc, &e, BDR_SUNKENOUTER, BF_RECT);
      FillSolidRect(dc, r, static_cast<COLORREF>(ColorToRGB(colors[static_cast<size_t>(i)])));
      if (i == Index) {
        // The frame grows out of the swatch by 2 pixels and so lies on the cell's own border, over
        // the edge drawn just before. The focus rectangle goes one pixel further out and appears
        // only while the grid has the focus.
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
    // The inherited handler runs first and gets Key by reference; the switch below works with
    // whatever value it leaves there.
    TCustomControl::KeyDown(Key, Shift);
    int32_t i = Index;
    switch (Key) {
      case VK_LEFT: i -= 1; break;
      case VK_RIGHT: i += 1; break;
      case VK_UP: i -= kCols; break;
      case VK_DOWN: i += kCols; break;
      default: return;
    }
    // Moves past either end stop at the first or last cell instead of wrapping: Left from cell 0
    // gives -1 and stays at 0, Down from cell 45 gives 53 and ends at 47.
    Index = std::clamp(i, 0, kCols * kRows - 1);
    Invalidate();
    // A zero key tells the caller that the key was used up; keys the switch does not know return
    // earlier with Key untouched.
    Key = 0;
  }
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    if (CanFocus()) SetFocus();
    // Turns the point into a cell, so X 50 and Y 45 give column 2, row 2 and Index 18. A click
    // beyond the grid's columns or rows leaves the choice as it was.
    int32_t c = X / kCellW, r = Y / kCellH;
    if (c >= 0 && c < kCols && r >= 0 && r < kRows) {
      Index = r * kCols + c;
      Invalidate();
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
  }
  // Asks for the arrow keys, which dialog navigation would otherwise take to move the focus to
  // another control before KeyDown could see them.
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS; }
  void WMSetFocus(TMessage& M) override {
    TCustomControl::WMSetFocus(M);
    // Paint draws the focus rectangle depending on Focused(), so gaining the focus needs a
    // repaint, and so does losing it in WMKillFocus.
    Invalidate();
  }
  void WMKillFocus(TMessage& M) override {
    TCustomControl::WMKillFocus(M);
    Invalidate();
  }
};

// Adds a 75 by 23 button owned by F, which therefore frees it. Pressing it ends the modal loop
// with R; the OK button also becomes the default one (Enter) and the Cancel button the one for
// Escape.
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

// A dialog form; it is placed over its owner when it runs (PlaceOverOwner).
TForm* MakeDialogForm(const String& Caption, int32_t W, int32_t H) {
  // The form has no owner component, so whoever calls this must see that it is freed: RunForm does
  // so for the common dialogs, and a unique_ptr in BuildMessageForm for the message boxes.
  auto* f = new TForm(nullptr);
  f->SetBorderStyle(bsDialog);
  // With poDesigned the form appears at the bounds set by code, which is what lets the position
  // from PlaceOverOwner stand.
  f->SetPosition(poDesigned);
  f->SetCaption(Caption);
  f->SetBounds(0, 0, W, H);
  return f;
}

// The window a dialog interrupts: the active one, else the main form.
HWND DialogOwner() {
  HWND owner = GetActiveWindow();
  // The main form is used only if its window already exists, because asking for GetHandle() could
  // otherwise create one. The result may still be null or a hidden window; PlaceOverOwner checks
  // for both.
  if ((!owner || !IsWindowVisible(owner)) && Application && Application->GetMainForm() &&
      Application->GetMainForm()->HandleAllocated())
    owner = Application->GetMainForm()->GetHandle();
  return owner;
}

// Centres Form on Owner (on the screen when Owner is not shown), kept on the screen:
// a dialog belongs with the window it interrupts, wherever that stands.
void PlaceOverOwner(TForm* Form, HWND Owner) {
  const TRect screen = Screen->GetWorkAreaRect();
  TRect area = screen;
  if (Owner && IsWindowVisible(Owner)) GetWindowRect(Owner, area);
  const int32_t w = Form->GetWidth(), h = Form->GetHeight();
  // With a work area of 0..1024, an owner at 900 that is 200 wide and a dialog 300 wide, centring
  // gives 850 and the clamp pulls it back to 724. The inner max keeps the upper limit from falling
  // below the lower one, which std::clamp requires, when the dialog is wider than the work area;
  // such a dialog starts at the left edge.
  const int32_t x = std::clamp(area.Left + (area.Width() - w) / 2, screen.Left, std::max(screen.Left, screen.Right - w));
  const int32_t y = std::clamp(area.Top + (area.Height() - h) / 2, screen.Top, std::max(screen.Top, screen.Bottom - h));
  Form->SetBounds(x, y, w, h);
}

}  // namespace

bool TCommonDialog::RunForm(TForm* Form) {
  // Takes over the form: it is destroyed when this method returns or throws. Pointers to the form
  // or its controls are dangling afterwards, so callers must copy out their results while it is
  // closing, as the Execute methods do in OnCloseQuery.
  std::unique_ptr<TForm> owner(Form);
  FForm = Form;
  // Passes the form's own show event on with the dialog component as the sender. It replaces an
  // OnShow set on the form before this call.
  Form->OnShow = [this](TObject*) {
    if (OnShow) OnShow(this);
  };
  TModalResult r = mrCancel;
  try {
    PlaceOverOwner(Form, DialogOwner());
    r = Form->ShowModal();
  } catch (...) {
    // Callers free what they placed on the form when it closes, however it closes.
    if (OnClose) OnClose(this);
    FForm = nullptr;
    throw;
  }
  // OnClose runs while the form and its controls still exist and FForm still points to it; the
  // form is destroyed later, on leaving the scope. The exception path above keeps the same order.
  if (OnClose) OnClose(this);
  FForm = nullptr;
  return r == mrOk;
}

// ---------------------------------------------------------------------------

TColorDialog::TColorDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}

const std::vector<TColor>& TColorDialog::BasicColors() {
  // Built once at the first call and kept for the rest of the program, so references to the vector
  // stay valid.
  static const std::vector<TColor> colors = [] {
    // Rows from light to dark over eight hues, the last row greys from white to black.
    std::vector<TColor> v;
    static const uint8_t hues[8][3] = {{255, 0, 0}, {255, 128, 0}, {255, 255, 0}, {0, 255, 0},
                                       {0, 255, 255}, {0, 0, 255}, {128, 0, 255}, {255, 0, 255}};
    static const int levels[5] = {255, 192, 128, 64, 32};
    for (int r = 0; r < 5; ++r)
      for (auto& h : hues) {
        // Gives one colour channel for row r. In the first row 0 becomes 127, 128 becomes 191 and
        // 255 stays; in the second, with level 192, 255 becomes 192 and 128 becomes 96. The first
        // level is not read, since row 0 takes the blending branch.
        auto ch = [&](int c) {
          // The first row blends to white, the others darken.
          int v8 = r == 0 ? (c + 255) / 2 : c * levels[r] / 255;
          return static_cast<uint32_t>(v8);
        };
        // Red goes in the lowest byte, then green, then blue, the COLORREF order. The orange hue
        // in the second row (192, 96, 0) thus becomes 0x0060C0.
        v.push_back(static_cast<TColor>(ch(h[0]) | (ch(h[1]) << 8) | (ch(h[2]) << 16)));
      }
    for (int i = 0; i < 8; ++i) {
      // Eight steps from 255 down to 0, both ends exact: i = 1 gives 255 - 36 = 219 and i = 7
      // gives 0.
      uint32_t g = static_cast<uint32_t>(255 - i * 255 / 7);
      v.push_back(static_cast<TColor>(g | (g << 8) | (g << 16)));
    }
    return v;
  }();
  return colors;
}

bool TColorDialog::Execute() {
  TExecuteScope running(this);
  if (!running.Entered()) return false;
  TForm* f = MakeDialogForm("Color", TColorGrid::kCols * TColorGrid::kCellW + 20, TColorGrid::kRows * TColorGrid::kCellH + 60);
  auto* grid = new TColorGrid(f);
  grid->SetParent(f);
  grid->SetBounds(10, 10, TColorGrid::kCols * TColorGrid::kCellW, TColorGrid::kRows * TColorGrid::kCellH);
  const auto& colors = BasicColors();
  // ColorToRGB turns a system colour into its actual value so that it can match a cell. A colour
  // that is not in the grid starts the choice at cell 0.
  auto it = std::find(colors.begin(), colors.end(), static_cast<TColor>(ColorToRGB(FColor)));
  grid->Index = it == colors.end() ? 0 : static_cast<int32_t>(it - colors.begin());
  int32_t by = 20 + TColorGrid::kRows * TColorGrid::kCellH;
  AddButton(f, "OK", f->GetWidth() - 170, by, mrOk);
  AddButton(f, "Cancel", f->GetWidth() - 88, by, mrCancel);
  f->SetActiveControl(grid);
  int32_t* index = &grid->Index;
  bool ok = false;
  TColor chosen = FColor;
  // The colour is copied while the form closes, because RunForm destroys the grid that index
  // points into before it returns. This happens on Cancel too, so FColor is left alone until the
  // result is known to be OK.
  f->OnCloseQuery = [&](TObject*, bool&) { chosen = colors[static_cast<size_t>(*index)]; };
  ok = RunForm(f);
  if (ok) FColor = chosen;
  return ok;
}

// ---------------------------------------------------------------------------

TFontDialog::TFontDialog(TComponent* AOwner) : TCommonDialog(AOwner), FFont(std::make_unique<TFont>()) {}
TFontDialog::~TFontDialog() = default;

bool TFontDialog::Execute() {
  TExecuteScope running(this);
  if (!running.Entered()) return false;
  TForm* f = MakeDialogForm("Font", 330, 170);
  // Places a caption at a point. The form owns the label, so no pointer to it needs to be kept.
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
  // These are suggestions only: the box also takes typed text, so the current font's name is shown
  // below even when it is not in the list.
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
  // The arrays boxes, names and styles run in parallel; an entry added or moved in one must be
  // added or moved in the others, and the loops' count of 4 must follow.
  TFontStyle styles[4] = {TFontStyle::fsBold, TFontStyle::fsItalic, TFontStyle::fsUnderline, TFontStyle::fsStrikeOut};
  for (int i = 0; i < 4; ++i) {
    boxes[i] = new TCheckBox(f);
    boxes[i]->SetParent(f);
    // Two columns 110 pixels apart and two rows 22 apart: box 3 stands at (120, 78).
    boxes[i]->SetBounds(10 + (i % 2) * 110, 56 + (i / 2) * 22, 100, 17);
    boxes[i]->SetCaption(names[i]);
    boxes[i]->SetChecked(FFont->GetStyle().Contains(styles[i]));
  }
  AddButton(f, "OK", 245, 22, mrOk);
  AddButton(f, "Cancel", 245, 52, mrCancel);
  f->SetActiveControl(face);
  TFont result;
  // Starting from a copy of the current font means that whatever the user leaves empty or types
  // wrongly keeps its former value. FFont itself changes only after OK.
  result.Assign(FFont.get());
  // Reads the controls while they still exist, since RunForm destroys them with the form. It
  // captures locals by reference, which is sound because RunForm returns before they go out of
  // scope.
  f->OnCloseQuery = [&](TObject*, bool&) {
    if (!face->GetText().empty()) result.SetName(face->GetText());
    int32_t s;
    // A text that is not a number, or a size outside 1..1638, leaves the size in result unchanged.
    // The short-circuit order matters: s has no value unless TryStrToInt succeeded.
    if (TryStrToInt(size->GetText(), s) && s > 0 && s <= 1638) result.SetSize(s);
    // The set is built up from empty rather than added to the font's present style, so that
    // clearing a box really removes that style.
    TFontStyles st;
    for (int i = 0; i < 4; ++i)
      if (boxes[i]->GetChecked()) st.Include(styles[i]);
    result.SetStyle(st);
  };
  bool ok = RunForm(f);
  if (ok) FFont->Assign(&result);
  return ok;
}

// ---------------------------------------------------------------------------
// The file dialogs

#include <fnmatch.h>

#include <cstdlib>

#include <filesystem>

namespace {
// The standard controls' area of a file dialog.
constexpr int32_t kStandardWidth = 420, kStandardHeight = 272;
}  // namespace

// A scrolling list of a folder's entries: sub-folders (in brackets) first, then files.
class TFileList : public TCustomControl {
 public:
  // A row of the list. The entry named ".." stands for the parent folder and has Folder set like
  // any sub-folder.
  struct TEntry {
    String Name;
    bool Folder = false;
  };
  explicit TFileList(TComponent* Owner) : TCustomControl(Owner) {
    FTabStop = true;
    FColor = clWindow;
    FParentColor = false;
  }
  std::vector<TEntry> Entries;
  // The row chosen last, or -1 when none is, as after SetEntries. It is an index into Entries and
  // may stand on a folder, which Marked never holds.
  int32_t ItemIndex = -1;
  // With several files allowed, a control-click adds a file to (or takes it from) the
  // marked ones; any other choice marks the chosen file alone.
  bool MultiSelect = false;
  // Indices into Entries in the order they were marked, which is also the order in which
  // ShowMarkedNames writes the names.
  std::vector<int32_t> Marked;
  // OnSelect follows a choice made with Notify. OnOpen follows a double click on an entry, or
  // Enter on a folder.
  std::function<void()> OnSelect, OnOpen;

  // The old choice, marks and scroll position are indices into the list being replaced, so all are
  // reset together. OnSelect is not called.
  void SetEntries(std::vector<TEntry> E) {
    Entries = std::move(E);
    ItemIndex = -1;
    Marked.clear();
    FTop = 0;
    UpdateScroll();
    Invalidate();
  }
  // Callers may pass an index outside the list; the clamp brings it to the nearest entry, so Down
  // with nothing chosen (-1 + 1) picks the first. The empty list must return before that, as the
  // clamp's upper limit would be -1.
  void Choose(int32_t I, bool Notify, bool Toggle = false) {
    if (Entries.empty()) return;
    I = std::clamp(I, 0, static_cast<int32_t>(Entries.size()) - 1);
    ItemIndex = I;
    Mark(I, Toggle);
    int32_t rows = Rows();
    if (I < FTop) FTop = I;
    // Scrolls just far enough to show the row at the bottom: with 10 rows, FTop 5 and entry 20,
    // FTop becomes 11 and entries 11 to 20 are visible.
    if (I >= FTop + rows) FTop = I - rows + 1;
    UpdateScroll();
    Invalidate();
    // The handler is called last, when ItemIndex, Marked and the scroll position agree, since it
    // reads the first two.
    if (Notify && OnSelect) OnSelect();
  }

 protected:
  // Only files can be marked. Choosing a folder plainly clears the marks, while a control-click on
  // a folder leaves them as they were. Without MultiSelect a toggle counts as a plain choice, so
  // at most one file is marked.
  void Mark(int32_t I, bool Toggle) {
    const bool file = !Entries[static_cast<size_t>(I)].Folder;
    if (!MultiSelect || !Toggle) {
      Marked.clear();
      if (file) Marked.push_back(I);
      return;
    }
    if (!file) return;
    auto at = std::find(Marked.begin(), Marked.end(), I);
    if (at != Marked.end()) Marked.erase(at);
    else Marked.push_back(I);
  }
  // Measures the font in a memory DC, so it works without a window of its own, and adds 2 pixels
  // between lines. Paint, MouseDown and Rows all rely on this height; they must keep using the
  // same one, or clicks would hit other rows than those drawn.
  int32_t RowHeight() {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(FFont->GetHandle()));
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    DeleteDC(dc);
    return tm.tmHeight + 2;
  }
  // The number of whole rows that fit, never less than 1, so that paging always moves and the
  // arithmetic in Choose holds even for a tiny control.
  int32_t Rows() { return std::max(1, GetClientHeight() / std::max(1, RowHeight())); }
  void CreateParams(TCreateParams& P) override {
    TCustomControl::CreateParams(P);
    P.ExStyle |= WS_EX_CLIENTEDGE;
  }
  void UpdateScroll() {
    // Without a window there is no scroll bar to set.
    if (!HandleAllocated()) return;
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range is inclusive, hence the last index and not the count. With 30 entries and a page
    // of 10 the bar's last position is 29 - 10 + 1 = 20, the same limit that Scroll clamps to.
    si.nMax = std::max(0, static_cast<int32_t>(Entries.size()) - 1);
    si.nPage = static_cast<UINT>(Rows());
    si.nPos = FTop;
    SetScrollInfo(GetHandle(), SB_VERT, si, true);
  }
  void Paint() override {
    TCanvas* c = GetCanvas();
    HDC dc = c->GetHandle();
    TRect r = GetClientRect();
    c->GetBrush()->SetColor(FColor);
    c->FillRect(r);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
    SetBkMode(dc, TRANSPARENT);
    int32_t rh = RowHeight();
    for (int32_t i = FTop; i < static_cast<int32_t>(Entries.size()); ++i) {
      TRect row = Rect(0, (i - FTop) * rh, r.Right, (i - FTop + 1) * rh);
      if (row.Top >= r.Bottom) break;
      // The row chosen last is highlighted as well as the marked ones, so a folder, which is never
      // marked, still shows that it is chosen, and so does a file just unmarked.
      bool sel = i == ItemIndex || std::find(Marked.begin(), Marked.end(), i) != Marked.end();
      // Without the focus the selection turns to the button face colour, and the text keeps its
      // ordinary colour to stay readable on it.
      if (sel) FillRect(dc, &row, GetSysColorBrush(Focused() ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      SetTextColor(dc, GetSysColor(sel && Focused() ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      TRect t = row;
      t.Left += 3;
      const TEntry& e = Entries[static_cast<size_t>(i)];
      // DT_NOPREFIX keeps an ampersand in a file name visible instead of underlining the next
      // letter.
      DrawText(dc, e.Folder ? "[" + e.Name + "]" : e.Name, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  }
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    if (CanFocus() && !Focused()) SetFocus();
    // With rows 15 pixels high and FTop 4, a click at Y 33 hits entry 4 + 2 = 6. Below the last
    // entry the click only takes the focus.
    int32_t i = FTop + Y / std::max(1, RowHeight());
    if (Button == mbLeft && i < static_cast<int32_t>(Entries.size())) {
      Choose(i, true, Shift.Contains(ssCtrl));
      // The entry is chosen before it is opened because the OnOpen handler works on ItemIndex.
      // Opening a folder replaces Entries, so i must not be used after this call.
      if (Shift.Contains(ssDouble) && OnOpen) OnOpen();
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    TCustomControl::KeyDown(Key, Shift);
    int32_t rows = Rows();
    switch (Key) {
      // Moves are made without checking the ends, as Choose clamps them. They pass no Toggle, so
      // moving by keys leaves just the new row's file marked.
      case VK_UP: Choose(ItemIndex - 1, true); break;
      case VK_DOWN: Choose(ItemIndex + 1, true); break;
      case VK_PRIOR: Choose(ItemIndex - rows, true); break;
      case VK_NEXT: Choose(ItemIndex + rows, true); break;
      case VK_HOME: Choose(0, true); break;
      case VK_END: Choose(static_cast<int32_t>(Entries.size()) - 1, true); break;
      default: return;
    }
    Key = 0;
  }
  bool DoMouseWheel(TShiftState, int32_t Delta, TPoint) override {
    // A turn of one notch moves the view by three rows, upwards for a positive Delta. The choice
    // does not move with it.
    Scroll(FTop - Delta / WHEEL_DELTA * 3);
    return true;
  }
  void Scroll(int32_t Top) {
    // The last allowed position shows a full page; a list shorter than the page stays at 0.
    FTop = std::clamp(Top, 0, std::max(0, static_cast<int32_t>(Entries.size()) - Rows()));
    UpdateScroll();
    Invalidate();
  }
  void WMVScroll(TMessage& M) override {
    switch (LOWORD(M.WParam)) {
      case SB_LINEUP: Scroll(FTop - 1); break;
      case SB_LINEDOWN: Scroll(FTop + 1); break;
      case SB_PAGEUP: Scroll(FTop - Rows()); break;
      case SB_PAGEDOWN: Scroll(FTop + Rows()); break;
      case SB_THUMBTRACK:
      // The message carries the thumb's position in the high word of WParam.
      case SB_THUMBPOSITION: Scroll(static_cast<int16_t>(HIWORD(M.WParam))); break;
      default: break;
    }
  }
  void WMSize(TMessage& M) override {
    TCustomControl::WMSize(M);
    // The page size depends on the client height, so the bar is set anew after each change of
    // size.
    UpdateScroll();
  }
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS; }
  void CNKeyDown(TMessage& M) override {
    // Enter opens the chosen folder here instead of pressing the default button.
    if (M.WParam == VK_RETURN && ItemIndex >= 0 && Entries[static_cast<size_t>(ItemIndex)].Folder && OnOpen) {
      // Opening the folder replaces the entries, so the handler returns without looking at
      // ItemIndex again; a result of 1 marks the key as handled.
      OnOpen();
      M.Result = 1;
      return;
    }
    TCustomControl::CNKeyDown(M);
  }
  void WMSetFocus(TMessage& M) override {
    TCustomControl::WMSetFocus(M);
    Invalidate();
  }
  void WMKillFocus(TMessage& M) override {
    TCustomControl::WMKillFocus(M);
    Invalidate();
  }

 private:
  // Index of the first entry shown. Choose and Scroll move it and SetEntries sets it back to 0.
  int32_t FTop = 0;
};

TOpenDialog::TOpenDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}
TOpenDialog::~TOpenDialog() = default;

// Reserves room for the caller's own controls to the right of (Width) and below (Height) the
// standard ones. Negative sizes count as 0. Execute reads the values when it builds the form.
void TOpenDialog::SetExtensionSize(int32_t Width, int32_t Height) {
  FExtWidth = std::max(0, Width);
  FExtHeight = std::max(0, Height);
}

// Gives the masks of the pair that FFilterIndex, counted from 1, points to. For
// "Text|*.txt;*.log|All|*" index 1 yields "*.txt" and "*.log" and index 2 yields "*". An empty
// filter, or an index past its end, yields "*", so the result is never empty.
std::vector<String> TOpenDialog::FilterMasks() const {
  // The filter's pairs: "Description|Masks|Description|Masks".
  std::vector<String> parts;
  size_t start = 0;
  while (start <= FFilter.size()) {
    size_t bar = FFilter.find('|', start);
    parts.push_back(FFilter.substr(start, bar == String::npos ? String::npos : bar - start));
    if (bar == String::npos) break;
    start = bar + 1;
  }
  // Indices below 1 count as 1, which also keeps the conversion to an unsigned type from wrapping
  // round.
  size_t pair = static_cast<size_t>(std::max(1, FFilterIndex) - 1);
  std::vector<String> masks;
  // The masks of a pair follow its description, so pair 1 has its masks in part 3; a description
  // without masks falls through to "*".
  if (pair * 2 + 1 < parts.size()) {
    String m = parts[pair * 2 + 1];
    size_t s = 0;
    while (s <= m.size()) {
      size_t semi = m.find(';', s);
      String one = Trim(m.substr(s, semi == String::npos ? String::npos : semi - s));
      if (!one.empty()) masks.push_back(one);
      if (semi == String::npos) break;
      s = semi + 1;
    }
  }
  if (masks.empty()) masks.push_back("*");
  return masks;
}

// Moves to Folder and lists it. It works without a running dialog too, where it just remembers the
// folder. A path that is not a folder changes nothing and raises no event.
void TOpenDialog::ChangeFolder(const String& Folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolves ".." and links, so that opening the ".." entry of "/a/b/" makes FFolder "/a/" instead
  // of growing the path.
  fs::path p = fs::weakly_canonical(fs::path(Folder), ec);
  if (ec || !fs::is_directory(p, ec)) return;
  // FFolder keeps its trailing delimiter; GetSelectedName, FullPathOf and the list's OnOpen simply
  // append a name to it.
  FFolder = IncludeTrailingPathDelimiter(p.string());
  if (!FList) return;
  std::vector<TFileList::TEntry> dirs, files;
  if (p.has_parent_path() && p != p.root_path()) dirs.push_back({"..", true});
  std::vector<String> masks = FilterMasks();
  // The error_code forms keep a folder that cannot be read from throwing; the list then holds what
  // was read up to that point.
  for (fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    String name = it->path().filename().string();
    // Names beginning with a dot, which are hidden by custom, are left out; this is why ".." is
    // added by hand above.
    if (name.empty() || name[0] == '.') continue;
    // A separate error code per entry, because the loop ends as soon as ec is set and one
    // unreadable entry should not cut the list short.
    std::error_code e2;
    if (it->is_directory(e2)) {
      dirs.push_back({name, true});
    } else {
      // Masks apply to files alone, so sub-folders stay reachable under any filter. The break
      // lists a file once even if several masks match it.
      for (const String& m : masks)
        if (fnmatch(m.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
          files.push_back({name, false});
          break;
        }
    }
  }
  auto byName = [](const TFileList::TEntry& a, const TFileList::TEntry& b) { return CompareText(a.Name, b.Name) < 0; };
  // Sorting starts after ".." when it is present, so the parent folder keeps the first place.
  std::sort(dirs.begin() + (dirs.empty() || dirs[0].Name != ".." ? 0 : 1), dirs.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  dirs.insert(dirs.end(), files.begin(), files.end());
  FList->SetEntries(std::move(dirs));
  if (FFolderLabel) FFolderLabel->SetCaption(FFolder);
  // Raised last, when folder, list and label already show the new state. Execute also gets here
  // before the form is shown.
  if (OnFolderChange) OnFolderChange(this);
}

// Chooses the entry with exactly this name as a plain click would, so the name field follows
// through OnSelect. An unknown name changes nothing.
void TOpenDialog::SelectEntry(const String& Name) {
  if (!FList) return;
  for (size_t i = 0; i < FList->Entries.size(); ++i)
    if (FList->Entries[i].Name == Name) {
      FList->Choose(static_cast<int32_t>(i), true);
      return;
    }
}

// Acts like a control-click: with several files allowed a second call for the same name takes the
// mark off again; otherwise it is the same as SelectEntry.
void TOpenDialog::MarkEntry(const String& Name) {
  if (!FList) return;
  for (size_t i = 0; i < FList->Entries.size(); ++i)
    if (FList->Entries[i].Name == Name) {
      FList->Choose(static_cast<int32_t>(i), true, true);
      return;
    }
}

// Index counts from 1 like FFilterIndex. OnChange is called here so that the handler set in
// Execute stores the new index and lists the folder again.
void TOpenDialog::ChangeType(int32_t Index) {
  if (!FTypeBox || Index < 1 || Index > FTypeBox->GetItems()->GetCount()) return;
  FTypeBox->SetItemIndex(Index - 1);
  if (FTypeBox->OnChange) FTypeBox->OnChange(FTypeBox);
}

// The full path of the file chosen in the list, empty when nothing or a folder is chosen. It does
// not look at the name field, which GetFilePath does.
String TOpenDialog::GetSelectedName() const {
  if (!FList || FList->ItemIndex < 0) return String();
  const auto& e = FList->Entries[static_cast<size_t>(FList->ItemIndex)];
  return e.Folder ? String() : FFolder + e.Name;
}

// Empty unless a form is running.
TRect TOpenDialog::GetStaticRect() const {
  if (!FForm) return TRect{};
  return Rect(0, 0, kStandardWidth, kStandardHeight);
}

String TOpenDialog::GetTypedName() const { return FNameEdit ? FNameEdit->GetText() : ExtractFileName(FFileName); }

void TOpenDialog::SetTypedName(const String& Name) {
  if (FNameEdit) FNameEdit->SetText(Name);
}

// Makes a full path from typed text: "/x/a.txt" stays as it is, "sub/a.txt" is taken from FFolder,
// and empty text stays empty. If HOME is unset or empty, a name with "~/" is treated as relative
// to FFolder too.
String TOpenDialog::FullPathOf(const String& Typed) const {
  if (Typed.empty()) return String();
  if (Typed[0] == '/') return Typed;
  // "~/" is the user's home folder, as in every file chooser of this desktop.
  if (Typed.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home && *home) return IncludeTrailingPathDelimiter(home) + Typed.substr(2);
  }
  return FFolder + Typed;
}

// While the dialog runs, the path follows the name field and has not been checked; otherwise it is
// the stored FFileName.
String TOpenDialog::GetFilePath() const {
  if (!FNameEdit) return FFileName;
  return FullPathOf(Trim(FNameEdit->GetText()));
}

// DefaultExt may be given with or without its dot, so "txt" and ".txt" both turn "notes" into
// "notes.txt". A name that has an extension keeps it.
String TOpenDialog::WithDefaultExt(const String& Name) const {
  if (FDefaultExt.empty() || !ExtractFileExt(Name).empty()) return Name;
  String ext = FDefaultExt[0] == '.' ? FDefaultExt : "." + FDefaultExt;
  return Name + ext;
}

// Reads back the form that ShowMarkedNames writes: "a.txt" "b c.txt" in quotes gives the two names
// a.txt and b c.txt. Text outside the quotes and empty pairs are skipped, and a quote that is not
// closed ends the reading.
std::vector<String> TOpenDialog::QuotedNames(const String& Typed) {
  std::vector<String> names;
  size_t at = 0;
  while ((at = Typed.find('"', at)) != String::npos) {
    const size_t end = Typed.find('"', at + 1);
    if (end == String::npos) break;
    if (end > at + 1) names.push_back(Typed.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

// Names must not be empty, since ConfirmChoice takes the first one. With ofFileMustExist a single
// name that is not a regular file refuses the whole choice, before anything is stored.
bool TOpenDialog::AcceptSeveral(const std::vector<String>& Names) {
  namespace fs = std::filesystem;
  std::vector<String> files;
  for (const String& name : Names) {
    const String full = FullPathOf(name);
    std::error_code ec;
    if (FOptions.Contains(ofFileMustExist) && !fs::is_regular_file(fs::path(full), ec)) {
      Application->MessageBox(full + "\nFile not found.", DialogTitle(), MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
    files.push_back(full);
  }
  return ConfirmChoice(std::move(files));
}

bool TOpenDialog::ConfirmChoice(std::vector<String> Files) {
  // The close question sees the choice; a refusal keeps the previous one.
  const String oldName = FFileName;
  std::vector<String> oldFiles = std::move(FFiles);
  // FFileName is the first of the files, so Files must hold at least one. Both fields are set
  // before OnCanClose so that its handler can read them through the dialog.
  FFileName = Files.front();
  FFiles = std::move(Files);
  bool can = true;
  if (OnCanClose) OnCanClose(this, can);
  if (!can) {
    FFileName = oldName;
    FFiles = std::move(oldFiles);
  }
  return can;
}

// Writes the marked files into the name field: one name plainly, several in quotes so that names
// with spaces can be told apart again by QuotedNames. Choosing a folder leaves the field alone. It
// needs the dialog's controls and so runs from the list's OnSelect.
void TOpenDialog::ShowMarkedNames() {
  std::vector<String> names;
  for (int32_t i : FList->Marked) names.push_back(FList->Entries[static_cast<size_t>(i)].Name);
  if (names.size() == 1) {
    FNameEdit->SetText(names[0]);
  } else if (names.size() > 1) {
    String text;
    for (const String& n : names) text += (text.empty() ? "\"" : " \"") + n + "\"";
    FNameEdit->SetText(text);
  } else if (FList->ItemIndex >= 0 && !FList->Entries[static_cast<size_t>(FList->ItemIndex)].Folder) {
    FNameEdit->SetText(String());  // the last marked file was taken off
  }
}

// Decides whether OK may close the dialog; false keeps it open. The order matters: quoted names
// come before path handling, a folder is entered before file rules apply, and the default
// extension is settled before the checks for existence and overwriting.
bool TOpenDialog::Accept() {
  namespace fs = std::filesystem;
  String typed = Trim(FNameEdit ? FNameEdit->GetText() : String());
  if (typed.empty()) return false;
  // Quotes separate names only when several files may be opened; otherwise a quote is an ordinary
  // character of the name.
  if (!Saving() && FOptions.Contains(ofAllowMultiSelect) && typed[0] == '"') {
    const std::vector<String> names = QuotedNames(typed);
    if (names.empty()) return false;
    return AcceptSeveral(names);
  }
  String full = FullPathOf(typed);
  std::error_code ec;
  // Typing a folder goes there instead of choosing it, and the cleared field is ready for a file
  // name.
  if (fs::is_directory(fs::path(full), ec)) {
    ChangeFolder(full);
    FNameEdit->SetText(String());
    return false;
  }
  // A mask typed into the name field filters the list instead.
  if (typed.find_first_of("*?") != String::npos) return false;
  // The extension is added only if the name as typed does not exist: an existing "notes" is taken
  // as it is, else "notes.txt" is meant. Existence is then looked up again, as the path may have
  // changed.
  if (!fs::exists(fs::path(full), ec)) full = WithDefaultExt(full);
  bool exists = fs::exists(fs::path(full), ec);
  String dir = ExtractFilePath(full);
  // ofFileMustExist implies that the folder must exist, and checking it first gives the more exact
  // message.
  if ((FOptions.Contains(ofPathMustExist) || FOptions.Contains(ofFileMustExist)) && !fs::is_directory(fs::path(dir), ec)) {
    Application->MessageBox("The folder " + dir + " does not exist.", DialogTitle(), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  if (!Saving() && FOptions.Contains(ofFileMustExist) && !exists) {
    Application->MessageBox(full + "\nFile not found.", DialogTitle(), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  if (Saving() && exists && FOptions.Contains(ofOverwritePrompt)) {
    // The cast is valid only as long as Saving() returns true for TSaveDialog objects alone.
    auto* save = static_cast<TSaveDialog*>(this);
    // Without a ConfirmOverwrite handler the answer counts as yes.
    bool overwrite = save->ConfirmOverwrite ? save->ConfirmOverwrite(full) : true;
    if (!overwrite) return false;
  }
  return ConfirmChoice({full});
}

// Builds the form, fills it from the properties and runs it. The control pointers kept in members
// are valid only during this call; other methods test them for null to know whether the dialog is
// open.
bool TOpenDialog::Execute() {
  TExecuteScope running(this);
  if (!running.Entered()) return false;
  int32_t w = kStandardWidth + FExtWidth, h = 300 + FExtHeight;
  TForm* f = MakeDialogForm(DialogTitle(), w, h);
  FFolderLabel = new TLabel(f);
  FFolderLabel->SetParent(f);
  FFolderLabel->SetBounds(10, 8, 400, 15);
  FFolderLabel->SetAutoSize(false);
  FList = new TFileList(f);
  FList->SetParent(f);
  FList->SetBounds(10, 26, 400, 180);
  FNameEdit = new TEdit(f);
  FNameEdit->SetParent(f);
  FNameEdit->SetBounds(100, 214, 230, 21);
  FTypeBox = new TComboBox(f);
  FTypeBox->SetParent(f);
  FTypeBox->SetBounds(100, 244, 230, 21);
  FTypeBox->SetStyle(csDropDownList);
  auto* nameLabel = new TLabel(f);
  nameLabel->SetParent(f);
  nameLabel->SetBounds(10, 217, 85, 15);
  nameLabel->SetCaption("File &name:");
  nameLabel->SetFocusControl(FNameEdit);
  auto* typeLabel = new TLabel(f);
  typeLabel->SetParent(f);
  typeLabel->SetBounds(10, 247, 85, 15);
  typeLabel->SetCaption(Saving() ? "Save as &type:" : "Files of &type:");
  typeLabel->SetFocusControl(FTypeBox);
  AddButton(f, Saving() ? "&Save" : "&Open", 338, 213, mrOk);
  AddButton(f, "Cancel", 338, 243, mrCancel);
  FExtension = new TPanel(f);
  FExtension->SetParent(f);
  FExtension->SetBevelOuter(bvNone);
  // The left edge works out to kStandardWidth, so the panel begins where the standard controls'
  // area ends and runs the full height of the form.
  FExtension->SetBounds(w - FExtWidth, 0, FExtWidth, h);
  FExtension->SetVisible(FExtWidth > 0 || FExtHeight > 0);
  // The filter's descriptions fill the type list.
  {
    size_t start = 0;
    int32_t n = 0;
    while (start < FFilter.size()) {
      size_t bar = FFilter.find('|', start);
      // Even parts are descriptions and odd ones masks: "Text|*.txt|All|*" adds "Text" and "All",
      // so item k of the box belongs to filter index k + 1.
      if (n % 2 == 0) FTypeBox->GetItems()->Add(FFilter.substr(start, bar == String::npos ? String::npos : bar - start));
      ++n;
      if (bar == String::npos) break;
      start = bar + 1;
    }
    if (FTypeBox->GetItems()->GetCount() > 0)
      FTypeBox->SetItemIndex(std::clamp(FFilterIndex - 1, 0, FTypeBox->GetItems()->GetCount() - 1));
  }
  // A save dialog names one file, whatever the options say.
  FList->MultiSelect = !Saving() && FOptions.Contains(ofAllowMultiSelect);
  FList->OnSelect = [this]() {
    ShowMarkedNames();
    if (OnSelectionChange) OnSelectionChange(this);
  };
  FList->OnOpen = [this, f]() {
    const auto& e = FList->Entries[static_cast<size_t>(FList->ItemIndex)];
    // The new path is put together before ChangeFolder runs, which matters because that call
    // replaces the entries e refers to.
    if (e.Folder) ChangeFolder(FFolder + e.Name);
    else f->SetModalResult(mrOk);
  };
  FTypeBox->OnChange = [this](TObject*) {
    // The index must be stored before the folder is listed again, since FilterMasks reads it.
    FFilterIndex = FTypeBox->GetItemIndex() + 1;
    ChangeFolder(FFolder);
    if (OnTypeChange) OnTypeChange(this);
  };
  String start = FInitialDir;
  // The folder of a preset file name, if it exists, goes before FInitialDir; with neither, the
  // dialog starts in the current directory.
  if (!FFileName.empty() && !ExtractFilePath(FFileName).empty() && DirectoryExists(ExcludeTrailingPathDelimiter(ExtractFilePath(FFileName))))
    start = ExtractFilePath(FFileName);
  std::error_code ec;
  if (start.empty()) start = std::filesystem::current_path(ec).string();
  ChangeFolder(start);
  FNameEdit->SetText(ExtractFileName(FFileName));
  f->SetActiveControl(FNameEdit);
  f->OnCloseQuery = [this, f](TObject*, bool& CanClose) {
    // Accept runs only for OK, so Cancel and the close box leave without any check. This covers a
    // double click on a file too, which sets the modal result to mrOk.
    if (f->GetModalResult() == mrOk) CanClose = Accept();
  };
  bool ok = false;
  try {
    ok = RunForm(f);
  } catch (...) {
    // RunForm has destroyed the form by now, also when it throws, so the pointers are cleared on
    // both paths.
    FList = nullptr;
    FNameEdit = nullptr;
    FTypeBox = nullptr;
    FFolderLabel = nullptr;
    FExtension = nullptr;
    throw;
  }
  FList = nullptr;
  FNameEdit = nullptr;
  FTypeBox = nullptr;
  FFolderLabel = nullptr;
  FExtension = nullptr;
  return ok;
}

// ---------------------------------------------------------------------------
// Message dialogs

namespace {

// The sign at the left of a message: a red disc with a cross for an error, a yellow
// triangle with "!" for a warning, a blue disc with "i" for information and with
// "?" for a question.
class TMessageSign : public TGraphicControl {
 public:
  static constexpr int32_t kSize = 32;
  TMessageSign(TComponent* Owner, TMsgDlgType Kind) : TGraphicControl(Owner), FKind(Kind) {}

 protected:
  void Paint() override {
    TCanvas* c = GetCanvas();
    const TRect r = Rect(0, 0, kSize, kSize);
    c->GetPen()->SetColor(clBlack);
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    String glyph;
    if (FKind == mtWarning) {
      // Colour values here have red in the lowest byte: 0x00D7FF is red 255, green 215, blue 0.
      c->GetBrush()->SetColor(static_cast<TColor>(0x00D7FF));  // yellow
      c->Polygon({Point(kSize / 2, 1), Point(kSize - 2, kSize - 3), Point(1, kSize - 3)});
      glyph = "!";
    } else {
      c->GetBrush()->SetColor(FKind == mtError ? static_cast<TColor>(0x2020D0) : static_cast<TColor>(0xC06020));
      c->Ellipse(1, 1, kSize - 1, kSize - 1);
      glyph = FKind == mtError ? "X" : FKind == mtInformation ? "i" : "?";
    }
    // A clear brush keeps the glyph's text from painting a background box over the sign.
    c->GetBrush()->SetStyle(TBrushStyle::bsClear);
    c->GetFont()->SetName("Arial");
    c->GetFont()->SetHeight(-18);
    c->GetFont()->SetStyle(TFontStyles{TFontStyle::fsBold});
    c->GetFont()->SetColor(FKind == mtWarning ? clBlack : clWhite);
    const TSize t = c->TextExtent(glyph);
    // Centred in the 32 pixel square; the "!" is moved 3 pixels down because the triangle is
    // widest at its base.
    c->TextOut((r.Width() - t.cx) / 2, (r.Height() - t.cy) / 2 + (FKind == mtWarning ? 3 : 0), glyph);
  }

 private:
  TMsgDlgType FKind;
};

constexpr int32_t kMargin = 12, kButtonW = 75, kButtonH = 23, kButtonGap = 8;

// One character of UTF-8 text and the width DrawText gives it.
struct TTextChar {
  // A view into the text being measured, not a copy, so that text must outlive the character list.
  std::string_view Bytes;
  int32_t Width;
};

// The characters of a line of text with their widths in the font selected into DC.
std::vector<TTextChar> MeasureChars(HDC DC, std::string_view Line, std::map<std::string_view, int32_t>& Known) {
  std::vector<TTextChar> chars;
  size_t at = 0;
  while (at < Line.size()) {
    // Bytes of the form 10xxxxxx continue a character, so a two-byte letter such as "é" is kept
    // whole and no line can break inside it.
    size_t end = at + 1;
    while (end < Line.size() && (static_cast<uint8_t>(Line[end]) & 0xC0) == 0x80) ++end;
    const std::string_view c = Line.substr(at, end - at);
    auto it = Known.find(c);
    if (it == Known.end()) {
      TRect r{0, 0, 0, 0};
      DrawText(DC, c, -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
      it = Known.emplace(c, r.Width()).first;
    }
    chars.push_back(TTextChar{c, it->second});
    at = end;
  }
  return chars;
}

bool IsPathSeparator(std::string_view C) { return C == "/" || C == "\\"; }

// Appends the lines one paragraph (no line feeds) takes in Width pixels.
void FitParagraph(const std::vector<TTextChar>& Chars, int32_t Width, std::vector<String>& Lines) {
  const size_t n = Chars.size();
  size_t start = 0;
  // The body runs at least once, so an empty paragraph still gives one empty line and blank lines
  // in a message survive.
  do {
    // The longest run from start that fits, trailing spaces not counted (at least one
    // character, whatever its width).
    size_t fit = start;
    int32_t width = 0;
    while (fit < n) {
      const int32_t w = width + Chars[fit].Width;
      const bool space = Chars[fit].Bytes == " ";
      // Spaces may run past the edge because they are trimmed at a break. At 10 pixels a character
      // and a width of 55, "hello world" runs to "hello " and stops at "w"; the line becomes
      // "hello" and the next starts at "w". The test fit > start guarantees progress even if one
      // character is too wide.
      if (!space && w > Width && fit > start) break;
      width = w;
      ++fit;
    }
    size_t end = fit, next = fit;
    if (fit < n) {
      // A break after the last space of the run, where a word break would fall.
      size_t space = fit;
      while (space > start && Chars[space].Bytes != " ") --space;
      if (Chars[space].Bytes == " " && space > start) {
        end = space;
        next = space;
      } else {
        // A word longer than the line: after its last path separator (unless that
        // leaves the line nearly empty), else between characters.
        size_t sep = fit;
        while (sep > start && !IsPathSeparator(Chars[sep - 1].Bytes)) --sep;
        // The separator stays at the end of its line. The break there needs at least a quarter of
        // the run: of 20 characters that fit, a separator in fifth place is used, one in fourth
        // place is not.
        if (sep > start && 4 * (sep - start) >= fit - start) end = next = sep;
      }
    }
    while (end > start && Chars[end - 1].Bytes == " ") --end;
    String line;
    for (size_t i = start; i < end; ++i) line.append(Chars[i].Bytes);
    Lines.push_back(std::move(line));
    while (next < n && Chars[next].Bytes == " ") ++next;
    start = next;
  } while (start < n);
}

}  // namespace

// Returns Text with line feeds put in so that its lines fit Width pixels in Font. Existing line
// breaks are kept, and the return of a CR LF pair is dropped.
String FitMessageText(const String& Text, TFont* Font, int32_t Width) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(Font->GetHandle()));
  // Shared by all paragraphs so that a repeated character is measured once. Its keys point into
  // Text, which stays unchanged for the whole call.
  std::map<std::string_view, int32_t> known;
  std::vector<String> lines;
  size_t at = 0;
  for (;;) {
    const size_t feed = Text.find('\n', at);
    std::string_view paragraph(Text.data() + at, (feed == String::npos ? Text.size() : feed) - at);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    FitParagraph(MeasureChars(dc, paragraph, known), std::max(1, Width), lines);
    if (feed == String::npos) break;
    at = feed + 1;
  }
  DeleteDC(dc);
  String out;
  for (size_t i = 0; i < lines.size(); ++i) out.append(i ? "\n" : "").append(lines[i]);
  return out;
}

void PlaceOverActiveWindow(TForm* Form) { PlaceOverOwner(Form, DialogOwner()); }

namespace {

TModalResult ResultOf(TMsgDlgBtn B) {
  switch (B) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
  }
  return mrNone;
}

const char* CaptionOf(TMsgDlgBtn B) {
  switch (B) {
    case mbYes: return "&Yes";
    case mbNo: return "&No";
    case mbOK: return "OK";
    case mbCancel: return "Cancel";
    case mbAbort: return "&Abort";
    case mbRetry: return "&Retry";
    case mbIgnore: return "&Ignore";
  }
  return "";
}

// The button for Enter: OK, else Yes, else Retry, so Abort, Retry, Ignore gives Retry.
TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons Buttons) {
  if (Buttons.Contains(mbOK)) return mbOK;
  if (Buttons.Contains(mbYes)) return mbYes;
  return mbRetry;
}

// The button for Escape: Cancel, else No, else OK, so a box with OK alone is dismissed by either
// key.
TMsgDlgBtn CancelButtonOf(TMsgDlgButtons Buttons) {
  if (Buttons.Contains(mbCancel)) return mbCancel;
  if (Buttons.Contains(mbNo)) return mbNo;
  return mbOK;
}

TForm* BuildMessageForm(const String& Caption, const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  if (Buttons.Empty()) Buttons.Include(mbOK);
  // Held by a unique_ptr so that an exception while building frees the form; release() at the end
  // hands it to the caller.
  auto form = std::unique_ptr<TForm>(MakeDialogForm(Caption, 200, 100));
  TForm* f = form.get();
  int32_t textLeft = kMargin;
  if (DlgType != mtCustom) {
    auto* sign = new TMessageSign(f, DlgType);
    sign->SetParent(f);
    sign->SetBounds(kMargin, kMargin, TMessageSign::kSize, TMessageSign::kSize);
    textLeft += TMessageSign::kSize + kMargin;
  }
  auto* text = new TLabel(f);
  text->SetParent(f);
  // An ampersand in a message, as in a file name, is shown as it is.
  text->SetShowAccelChar(false);
  text->SetWordWrap(true);
  text->SetAutoSize(true);
  std::vector<TMsgDlgBtn> order;
  // The buttons stand in this fixed order, since a set keeps none of its own.
  for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore})
    if (Buttons.Contains(b)) order.push_back(b);
  // Width of the whole button row: three buttons take 3 * 75 + 2 * 8 = 241 pixels.
  const int32_t row = int32_t(order.size()) * kButtonW + (int32_t(order.size()) - 1) * kButtonGap;
  const int32_t signH = DlgType != mtCustom ? TMessageSign::kSize : 0;
  // Long lines wrap at half the width of the screen's work area; a text that would
  // then be taller than the work area takes all of its width. The box always fits.
  const TRect work = Screen->GetWorkAreaRect();
  // What the border and title take, needed because the work area limits the outer size while the
  // layout below is in client coordinates.
  const int32_t frameW = f->GetWidth() - f->GetClientWidth(), frameH = f->GetHeight() - f->GetClientHeight();
  const int32_t widest = std::max(1, work.Width() - frameW - textLeft - kMargin);
  // The height left for text. The terms must match top and the client height set further down:
  // margin, text, margin + 4, button, margin.
  const int32_t roomH = work.Height() - frameH - 3 * kMargin - 4 - kButtonH;
  for (int32_t wrap : {std::min(widest, std::max(100, work.Width() / 2)), widest}) {
    text->SetBounds(textLeft, kMargin, wrap, 13);
    text->SetCaption(String());  // so that the label sizes itself anew, also to the same text
    text->SetCaption(FitMessageText(Msg, text->GetFont(), wrap));
    if (text->GetHeight() <= roomH) break;
  }
  if (text->GetHeight() > roomH) {
    // Still too tall for the screen: the lines in the middle give way to an ellipsis
    // (the whole text also goes to the error stream).
    std::vector<String> lines;
    const String fitted = text->GetCaption();
    for (size_t at = 0;;) {
      const size_t feed = fitted.find('\n', at);
      lines.push_back(fitted.substr(at, feed == String::npos ? String::npos : feed - at));
      if (feed == String::npos) break;
      at = feed + 1;
    }
    const int32_t lineH = std::max(1, text->GetHeight() / int32_t(lines.size()));
    // At least three lines stay: one from the start, the ellipsis and one from the end. With room
    // for 10 lines, 4 come from the start and 5 from the end, the ellipsis being the tenth.
    const size_t keep = size_t(std::max(3, roomH / lineH));
    if (lines.size() > keep) {
      const size_t head = (keep - 1) / 2, tail = keep - 1 - head;
      String shown;
      for (size_t i = 0; i < head; ++i) shown.append(lines[i]).append("\n");
      shown.append("\u2026");
      for (size_t i = lines.size() - tail; i < lines.size(); ++i) shown.append("\n").append(lines[i]);
      text->SetCaption(shown);
    }
  }
  // A short message stands level with the middle of the sign.
  if (text->GetHeight() < signH) text->SetTop(kMargin + (signH - text->GetHeight()) / 2);
  // Wide enough for the text or the button row, whichever needs more; the row is then centred in
  // it.
  const int32_t clientW = std::max(textLeft + text->GetWidth() + kMargin, row + 2 * kMargin);
  const int32_t top = kMargin + std::max(signH, text->GetHeight()) + kMargin + 4;
  f->SetClientWidth(clientW);
  f->SetClientHeight(top + kButtonH + kMargin);
  const TMsgDlgBtn defaultButton = DefaultButtonOf(Buttons), cancelButton = CancelButtonOf(Buttons);
  int32_t x = (clientW - row) / 2;
  for (TMsgDlgBtn b : order) {
    auto* button = new TButton(f);
    button->SetParent(f);
    button->SetBounds(x, top, kButtonW, kButtonH);
    button->SetCaption(CaptionOf(b));
    button->SetModalResult(ResultOf(b));
    button->SetDefault(b == defaultButton);
    button->SetCancel(b == cancelButton);
    // The default button starts with the focus, so that Space presses it as well as Enter.
    if (b == defaultButton) f->SetActiveControl(button);
    x += kButtonW + kButtonGap;
  }
  return form.release();
}

// Shows a message dialog modally over the window it interrupts (the active one, else
// the main form), centred on that window and kept on the screen.
TModalResult RunMessageForm(TForm* Form, const String& Text) {
  std::unique_ptr<TForm> owned(Form);
  // Written before the decision whether to show the box, so the message is on record even when the
  // box is answered without appearing.
  std::fprintf(stderr, "%s: %s\n", Form->GetCaption().c_str(), Text.c_str());
  // The box is modal: no open menu may outlive it.
  EndMenu();
  const HWND owner = DialogOwner();
  // While the session ends the box is not shown either: its default button counts.
  const bool ending = Application && Application->GetEndingSession();
  // When the backend answers for the user, or the session is ending, the result is that of the
  // default button, or mrOk if the form has none.
  if (ending || UIBackend().AnswersMessageBox(Form->GetCaption(), Text, owner)) {
    for (int32_t i = 0; i < Form->GetControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(Form->GetControl(i)); b && b->GetDefault()) return b->GetModalResult();
    return mrOk;
  }
  PlaceOverOwner(Form, owner);
  return Form->ShowModal();
}

const char* TitleOf(TMsgDlgType T) {
  switch (T) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    case mtCustom: break;
  }
  // A custom message has no title of its own; CreateMessageDialog uses the application's title for
  // it.
  return "";
}

String ApplicationTitle() { return Application ? Application->GetTitle() : String(); }

}  // namespace

// The form has no owner, so the caller must free it; RunMessageForm does that for MessageDlg and
// ShowMessage.
TForm* CreateMessageDialog(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  return BuildMessageForm(DlgType == mtCustom ? ApplicationTitle() : String(TitleOf(DlgType)), Msg, DlgType, Buttons);
}

int32_t MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t /*HelpCtx*/) {
  return RunMessageForm(CreateMessageDialog(Msg, DlgType, Buttons), Msg);
}

void ShowMessage(const String& Msg) { RunMessageForm(CreateMessageDialog(Msg, mtCustom, {mbOK}), Msg); }

int32_t TApplication::MessageBox(const String& Text, const String& Caption, UINT Flags) {
  TMsgDlgType type = mtCustom;
  // Bits 4 to 7 of the flags hold the icon: MB_OK | MB_ICONEXCLAMATION is 0x30 and gives
  // mtWarning. A call without an icon, or with an unknown one, gets a box without a sign.
  switch (Flags & 0xF0) {
    case MB_ICONHAND: type = mtError; break;
    case MB_ICONQUESTION: type = mtConfirmation; break;
    case MB_ICONEXCLAMATION: type = mtWarning; break;
    case MB_ICONASTERISK: type = mtInformation; break;
    default: break;
  }
  // The program asks with OK alone (MB_OK); the answer is that button's (IDOK).
  return RunMessageForm(BuildMessageForm(Caption.empty() ? FTitle : Caption, Text, type, {mbOK}), Text);
}
