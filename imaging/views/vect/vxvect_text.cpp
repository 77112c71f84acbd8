// In-place editing of a vector view's captions and memos: a single-line edit laid
// over a caption, the rich-text editor over a memo; placing and styling the editor
// with the object and the zoom, and taking the text back when editing ends.
#include <algorithm>

#include "vxcodepage.h"
#include "vxvect_edit.h"

namespace {

void LogFontToFont(const LOGFONT& Lf, TFont* Font, int32_t Height) {
  Font->SetName(Lf.lfFaceName);
  Font->SetHeight(Height);
  TFontStyles s;
  if (Lf.lfWeight >= 700) s.Include(TFontStyle::fsBold);
  if (Lf.lfItalic) s.Include(TFontStyle::fsItalic);
  if (Lf.lfUnderline) s.Include(TFontStyle::fsUnderline);
  if (Lf.lfStrikeOut) s.Include(TFontStyle::fsStrikeOut);
  Font->SetStyle(s);
  Font->SetCharset(Lf.lfCharSet);
}

// Where the system's language needs its own code page (Greek, Russian), a text
// being edited moves to it when every character it holds has a byte there, so that
// letters typed in that language can be stored; the font records the choice.
void AdoptLocaleCharSet(TVXVObject& R) {
  const uint8_t current = R.TextCharSet(), wanted = VXLocaleCharSet(current);
  if (wanted == current) return;
  const String text = VXAnsiToUtf8(R.Text.value_or(std::string()), current);
  if (!VXFitsCharSet(text, wanted)) return;
  if (R.Text) R.Text = VXUtf8ToAnsi(text, wanted);
  if (!R.Font) R.Font.emplace();
  R.Font->lfCharSet = wanted;
}

}  // namespace

TVXEdit* TVistrelVect::GetTextEdit() {
  TVXVEditState& E = EditState();
  if (!E.CaptionEdit) {
    E.CaptionEdit = new TVXEdit(this);
    E.CaptionEdit->SetVisible(false);
  }
  return E.CaptionEdit;
}

TVXTextControl* TVistrelVect::GetMemoEdit() {
  TVXVEditState& E = EditState();
  if (!E.MemoEdit) {
    E.MemoEdit = new TVXTextControl(this);
    E.MemoEdit->SetVisible(false);
    E.MemoEdit->OnCursorMoved = E.PendingCursorMoved;
  }
  return E.MemoEdit;
}

TNotifyEvent TVistrelVect::GetOnTextEditCursorMoved() { return GetMemoEdit()->OnCursorMoved; }

void TVistrelVect::SetOnTextEditCursorMoved(TNotifyEvent Value) { GetMemoEdit()->OnCursorMoved = std::move(Value); }

void TVistrelVect::BeginTextEdit() {
  TVXVObject* r = GetObjectRecord(EditingObject);
  if (!r || !r->TextEditable || (r->Kind != vxokCaption && r->Kind != vxokMemo)) {
    EditingObject = -1;
    return;
  }
  AdoptLocaleCharSet(*r);
  if (r->Kind == vxokCaption) {
    TVXEdit* ed = GetTextEdit();
    ed->SetParent(this);
    ed->SetBorderStyle(bsNone);
    ed->SetCtl3D(false);
    PlaceTextEditor();
    ed->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
      if (OnTextKeyDown) OnTextKeyDown(Sender, Key, Shift);
      if (Key == VK_RETURN) {
        Key = 0;
        CancelInteraction();
        DoVectorialChanged();
      } else if (Key == VK_ESCAPE) {
        Key = 0;
        if (TVXEdit* e = EditState().CaptionEdit) e->Perform(WM_UNDO, 0, 0);
        CancelInteraction();
      }
    };
    ed->OnChange = [this](TObject*) { CaptionChanged(); };
    ed->SetText(GetObjectText(EditingObject));
    ed->SetVisible(true);
    if (ed->CanFocus()) ed->SetFocus();
  } else {
    TVXTextControl* m = GetMemoEdit();
    // What lies under the memo shows through a memo without a solid box: the view's
    // back buffer, which no longer holds the memo once it is redrawn.
    m->BackgroundPicture = GetBackBuffer();
    m->SetParent(this);
    PlaceTextEditor();
    m->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
      if (OnTextKeyDown) OnTextKeyDown(Sender, Key, Shift);
      if (Key == VK_ESCAPE) {
        Key = 0;
        CancelInteraction();
      }
    };
    // The memo's buffers are lent to the editor until editing ends.
    m->Text = r->Text ? std::move(*r->Text) : std::string();
    m->CharFormatIndexes = r->CharFormatIndexes ? std::move(*r->CharFormatIndexes) : std::vector<int32_t>();
    m->CharFormats.clear();
    if (r->CharFormats)
      for (const TVXCharFormatRecord& rec : *r->CharFormats) m->CharFormats.push_back(TVXCharFormat::ReadFrom(rec.data()));
    r->Text.reset();
    r->CharFormatIndexes.reset();
    r->CharFormats.reset();
    m->InitText();
    m->SetVisible(true);
    if (m->CanFocus()) m->SetFocus();
    Update();
  }
  if (OnActivateTextEdit) OnActivateTextEdit(this);
}

int32_t TVistrelVect::CaptionTextWidth(const String& Text) {
  // Measured on the view's canvas in the caption editor's font; the canvas takes the
  // control's font when it first gets its device context, so that comes first.
  TCanvas* c = GetCanvas();
  c->GetHandle();
  c->GetFont()->Assign(GetTextEdit()->GetFont());
  return c->TextWidth(Text);
}

void TVistrelVect::CaptionChanged() {
  TVXVObject* r = GetObjectRecord(EditingObject);
  TVXEdit* ed = EditState().CaptionEdit;
  if (!r || !ed || !r->AutoSize) return;
  const int32_t w = CaptionTextWidth(ed->GetText());
  ed->SetWidth(w);
  const double zx = GetZoomX() > 0 ? GetZoomX() : 100.0;
  r->Right = r->Left + Trunc((w + CaptionTextWidth("M")) * 100.0 / zx);
  Update();
}

void TVistrelVect::PlaceTextEditor() {
  if (EditingObject < 0) return;
  TVXVObject* r = GetObjectRecord(EditingObject);
  if (!r) return;
  const int32_t L = BitmapToViewX(r->Left), T = BitmapToViewY(r->Top), R = BitmapToViewX(r->Right),
                B = BitmapToViewY(r->Bottom);
  const LOGFONT lf = r->Font.value_or(LOGFONT{});
  const double zy = GetZoomY() > 0 ? GetZoomY() : 100.0;
  TVXVEditState& E = EditState();
  if (r->Kind == vxokCaption && E.CaptionEdit) {
    TVXEdit* ed = E.CaptionEdit;
    ed->SetBounds(L, T, R - L, B - T);
    LogFontToFont(lf, ed->GetFont(), lf.lfHeight != 0 ? Trunc(lf.lfHeight * zy / 100.0) : B - T);
    ed->GetFont()->SetColor(r->PenColor);
    ed->SetColor(r->BrushStyle != TBrushStyle::bsSolid ? GetBackground() : r->BrushColor);
  } else if (r->Kind == vxokMemo && E.MemoEdit) {
    TVXTextControl* m = E.MemoEdit;
    m->SetBounds(L, T, R - L + 1, B - T + 1);
    m->Margins = r->MemoMargins;
    LogFontToFont(lf, m->GetFont(), lf.lfHeight);
    m->GetFont()->SetColor(r->PenColor);
    m->GetTextBrush()->SetColor(r->BrushColor);
    m->GetTextBrush()->SetStyle(r->MemoBackStyle);
    m->Alignment = r->TextAlign <= vxtaJustify ? r->TextAlign : vxtaLeft;
    m->GetBoxBrush()->SetColor(r->BrushColor);
    m->GetBoxBrush()->SetStyle(r->BrushStyle);
    m->AutoSize = r->AutoSize;
    m->LineSpacing = r->MemoLineSpacing;
    m->GetBorderPen()->SetColor(r->MemoBorderColor);
    m->GetBorderPen()->SetStyle(r->MemoBorderStyle);
    m->LineHeight = r->MemoLineHeight;
    m->SetUniformFormat(r->UniformFormat);
    m->SetZoom(zy / 100.0);
  }
}

void TVistrelVect::RefreshMemoEditorBackground(TVXBitmap* Drawn) {
  TVXTextControl* m = EditState().MemoEdit;
  if (!m || !m->GetVisible() || EditingObject < 0 || !Drawn || Drawn != GetBackBufferBitmap()) return;
  // The buffer is redrawn after every zoom, scroll or change: the editor shows it anew.
  m->BackgroundPicture = Drawn->GetTBitmap();
  m->Invalidate();
}

void TVistrelVect::EndTextEdit() {
  if (EditingObject < 0) return;
  TVXVObject* r = GetObjectRecord(EditingObject);
  if (!r) return;
  TVXVEditState& E = EditState();
  const bool destroying = E.Destroying;
  const double zx = GetZoomX() > 0 ? GetZoomX() : 100.0, zy = GetZoomY() > 0 ? GetZoomY() : 100.0;
  bool ended = false;
  if (r->Kind == vxokCaption && E.CaptionEdit && E.CaptionEdit->GetVisible()) {
    TVXEdit* ed = E.CaptionEdit;
    const String text = ed->GetText();
    r->Text = VXUtf8ToAnsi(text, r->TextCharSet());
    if (!destroying && r->AutoSize) {
      r->Right = r->Left + Trunc(CaptionTextWidth(text) * 100.0 / zx);
    }
    ed->OnKeyDown = nullptr;
    ed->OnChange = nullptr;
    ed->SetVisible(false);
    ended = true;
  } else if (r->Kind == vxokMemo && E.MemoEdit && E.MemoEdit->GetVisible()) {
    TVXTextControl* m = E.MemoEdit;
    m->EndEdit();
    if (!destroying && r->AutoSize) r->Bottom = r->Top + Trunc(m->GetClientHeight() * 100.0 / zy);
    r->Text = std::move(m->Text);
    r->CharFormatIndexes = std::move(m->CharFormatIndexes);
    std::vector<TVXCharFormatRecord> records(m->CharFormats.size());
    for (size_t i = 0; i < records.size(); ++i) m->CharFormats[i].WriteTo(records[i].data());
    r->CharFormats = std::move(records);
    m->Text.clear();
    m->CharFormatIndexes.clear();
    m->CharFormats.clear();
    m->OnKeyDown = nullptr;
    m->SetVisible(false);
    ended = true;
  }
  if (!ended) return;
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  if (!destroying) {
    if (CanFocus() && IsShowing()) SetFocus();
    DoVectorialChanged();
  }
}
