// Painting of the thumbnail view: the whole client area composed in one back
// buffer (background, wallpaper, cells) and copied to the window; the pass over
// the cells that requests missing pictures and gives up the pixels of far images;
// and one cell: fill, the picture reduced to the cell and cached as a display
// copy, the optional soft shadow, captions, frames, borders and selection frame.
#include <algorithm>
#include <cstdlib>

#include "vxgdiplus.h"
#include "vxmview.h"
#include "vxprocfx.h"
#include "vxrender.h"
#include "vxresample.h"
#include "vxutils.h"
#include "winuser.h"

// Composes the client area in FBackBuffer and copies it to the window in one step. Arrived load
// results are stored first; PaintBackground then draws the backdrop and walks the cells,
// requesting or loading what is missing and passing each visible cell to PaintCell. PaintCell
// draws from the stored pixels once and from the cached display copy afterwards. The same walk
// drives loading, so it also queues images ahead, cancels loads no longer wanted and drops the
// pixels of distant images. Cell positions must already have been set by UpdateCoords.
void TVistrelMView::Paint() {
  if (FLockCount > 0 || !HandleAllocated()) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  // Storing the results before the cells are walked lets new pictures appear in this very pass;
  // otherwise their entries would still look empty and be requested again.
  ApplyLoadResults();
  // The buffer is kept between paints and allocated again only when the client size or pixel
  // format differs.
  if (FBackBuffer->GetWidth() != cw || FBackBuffer->GetHeight() != ch ||
      FBackBuffer->GetPixelFormat() != vx24RGB) {
    FBackBuffer->Allocate(cw, ch, vx24RGB);
  }
  PaintBackground(FBackBuffer.get());
  TCanvas* back = FBackBuffer->GetCanvas();
  if (!back) return;
  // A screen of fewer than 24 bits gets a halftone copy rather than a plain one,
  // which would band; a remote session takes the plain copy, which travels best.
  if (VXScreenBitsPerPixel >= 24 || VXRemoteSession) {
    BitBlt(GetCanvas()->GetHandle(), 0, 0, cw, ch, back->GetHandle(), 0, 0, SRCCOPY);
  } else {
    // The sizes are equal, yet StretchBlt is used because BitBlt takes no notice of the stretch
    // mode set here.
    SetStretchBltMode(GetCanvas()->GetHandle(), HALFTONE);
    StretchBlt(GetCanvas()->GetHandle(), 0, 0, cw, ch, back->GetHandle(), 0, 0, cw, ch, SRCCOPY);
  }
}

void TVistrelMView::PaintBackground(TVXBitmap* Bitmap) {
  TCanvas* c = Bitmap->GetCanvas();
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  VXDrawBackground(GetComponentState(), c, Bitmap, vxwoNormal, nullptr, GradientEndColor, FChessboardBrushStyle,
                   FChessboardSize, 0, 0, 0, 0, ch, cw, 0, 0, GetBackground(), FBackgroundStyle);
  if (TGraphic* g = FWallPaper->GetGraphic(); g && !g->GetEmpty()) {
    switch (FWallPaperStyle) {
      case vxwoNormal: c->Draw(0, 0, g); break;
      case vxwoStretch: c->StretchDraw(TRect{0, 0, cw, ch}, g); break;
      case vxwoTile:
        // A graphic of zero width or height would never advance the tiling loops.
        if (g->GetWidth() > 0 && g->GetHeight() > 0)
          for (int32_t y = 0; y < ch; y += g->GetHeight())
            for (int32_t x = 0; x < cw; x += g->GetWidth()) c->Draw(x, y, g);
        break;
    }
  }

  int32_t firstVisible = -1, lastVisible = -1;
  bool restart = true;
  // The walk starts over after an image is deleted, since the deletion shifts the indexes and
  // leaves the entry pointer invalid.
  while (restart) {
    restart = false;
    const int32_t count = GetImageCount();
    const int32_t n = (FDisplayMode == mdSingle && count > 0) ? 1 : count;
    int32_t i = 0;
    if (FPlaying || FDisplayMode == mdSingle) {
      // The inner maximum keeps the upper bound at 0 for an empty list.
      FPlayFrame = std::clamp(FPlayFrame, 0, std::max(count - 1, 0));
      i = FPlayFrame;
    }
    bool wasAllDisplayed = FAllDisplayed;
    FAllDisplayed = true;
    firstVisible = -1;
    // Assumes the view reaches the end until a hidden cell follows a visible one. With 10 images
    // and cells 2 to 5 visible, cell 6 sets this to 5, and later hidden cells no longer match the
    // test against 9.
    lastVisible = count - 1;
    for (int32_t k = 0; k < n; ++k, i = (i + 1 < count) ? i + 1 : 0) {
      if (OnDrawProgress && n > 1) OnDrawProgress(this, Round(static_cast<double>(k) / n * 100), i);
      TVXMEntry* e = FImages[i].get();
      if (IsCellVisible(i)) {
        if (firstVisible == -1) firstVisible = i;
        if (!e->ImageRef && !e->CacheRef) {
          // Marks that something was missing, so OnAllDisplayed is raised even when a synchronous
          // load fills the last gap within this same pass.
          wasAllDisplayed = false;
          bool queued = false;
          // The selected image skips the queue and is loaded at once. RequestLoad also returns
          // false for frames of multi-frame files, images supplied by ID and entries without a
          // file name, which then go to LoadImageNow.
          if (i != FSelectedIndex && ThreadPoolSize > 0) queued = RequestLoad(i);
          // LoadImageNow returns false only when reading a file or frame failed; entries without a
          // source return true and are therefore not removed.
          if (!queued && !LoadImageNow(i) && FRemoveCorrupted) {
            DeleteImage(i);
            UpdateCoords();
            restart = true;
            break;
          }
        }
        const bool selected =
            (i == FSelectedIndex ||
             (FEnableMultiSelect && std::find(FMultiSelection.begin(), FMultiSelection.end(), i) !=
                                        FMultiSelection.end())) &&
            FVisibleSelection && FDisplayMode == mdGrid;
        if (!e->ImageRef && !e->CacheRef) FAllDisplayed = false;
        PaintCell(Bitmap, e, i, selected);
      } else if (firstVisible != -1 && lastVisible == count - 1) {
        lastVisible = i - 1;
      }
    }
    if (restart) continue;
    const int32_t count2 = GetImageCount();
    if (LookAhead > 0 && ThreadPoolSize > 0 && lastVisible + 1 < count2) {
      FLookAheadList.clear();
      // Stops at the end of the list: with LookAhead 5, 10 images and cell 7 the last visible one,
      // min(5, 2) leaves images 8 and 9.
      const int32_t m = std::min(LookAhead, count2 - 1 - lastVisible);
      for (int32_t j = lastVisible + 1; j <= lastVisible + m; ++j) {
        TVXMEntry* e = FImages[j].get();
        if (e->ImageRef || e->CacheRef) continue;
        {
          std::lock_guard<TCriticalSection> g(FLock);
          // The serial is listed before CancelInvisibleLoads runs below, because that call drops
          // any queued or running load that is neither visible nor in this list.
          FLookAheadList.push_back(e->Serial);
        }
        RequestLoad(j);
      }
    }
    if (ThreadPoolSize > 0) CancelInvisibleLoads();
    // Far images give up their full pixels; their display copies stay. A picture
    // handed out to a caller is never dropped.
    const int32_t keep = std::max(LookAhead, KeepRange);
    if (firstVisible >= 0) {
      for (int32_t j = 0; j < count2; ++j) {
        TVXMEntry* e = FImages[j].get();
        // With cells 40 to 59 visible and keep at 20, images 20 to 79 retain their pixels.
        if (!e->ImageRef || (j >= firstVisible - keep && j <= lastVisible + keep)) continue;
        // Pixels are given up only if a file name or an ID handler can supply them again; a
        // picture set directly from memory would be lost.
        const bool reloadable = !e->FileName.empty() || (e->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx));
        if (!reloadable || FImageList->IsLent(e->ImageRef)) continue;
        FImageList->Delete(e->ImageRef);
        e->ImageRef = nullptr;
      }
    }
    if (OnDrawProgress && n > 1) OnDrawProgress(this, 100, 0);
    // Raised on the change from incomplete to complete, not on every repaint of a full view.
    if (FAllDisplayed && !wasAllDisplayed && OnAllDisplayed) OnAllDisplayed(this);
  }
}

namespace {
// The whole caption when it fits in Width, else shortened with "..." at its start
// (or end) until it fits or one more cut would leave nothing.
String FitCaption(TCanvas* C, const String& Caption, int32_t Width, bool AtStart) {
  String text = Caption;
  for (size_t k = 1; C->TextWidth(text) > Width && text.size() >= 2; ++k) {
    if (k >= Caption.size()) break;
    // Each cut is taken from the original caption, so the dots do not pile up. For "sunset.jpg"
    // the fourth cut gives "...et.jpg" at the start or "sunse..." at the end, where one character
    // more is removed.
    String rest = AtStart ? Caption.substr(k) : Caption.substr(0, Caption.size() - std::min(Caption.size(), k + 1));
    if (rest.empty()) break;
    text = AtStart ? "..." + rest : rest + "...";
  }
  return text;
}
}  // namespace

void TVistrelMView::PaintCaptions(TCanvas* C, TVXMEntry* E, bool Selected, int32_t Left, int32_t Top, int32_t CW,
                                  int32_t CH, int32_t BottomGap, int32_t InfoHeight, int32_t& BH) {
  // Sets the font before calling FitCaption, which measures with it; the caller then draws with
  // the font and brush left on the canvas.
  auto prepare = [&](TVXMText* T) -> String {
    C->GetFont()->Assign(T->Font.get());
    C->GetBrush()->SetStyle(T->BackgroundStyle);
    if (Selected && FSelectionStyle == vxssACD) {
      C->GetFont()->SetColor(SelectionTextColor);
      if (T->BackgroundStyle != TBrushStyle::bsClear) C->GetBrush()->SetColor(SelectionFillColor);
    } else if (T->BackgroundStyle != TBrushStyle::bsClear) {
      C->GetBrush()->SetColor(T->Background);
    }
    return FitCaption(C, T->Caption, CW, T->TruncateAtStart);
  };
  BH = 0;
  if (E->TopText && !E->TopText->Caption.empty()) {
    const String t = prepare(E->TopText.get());
    if (FStyle == vxmsFlat && E->TopText->BackgroundStyle == TBrushStyle::bsSolid)
      C->FillRect(TRect{Left, Top, Left + CW, Top + C->TextHeight(t)});
    C->TextOut(Left + (CW - C->TextWidth(t)) / 2, Top, t);
  }
  if (E->InfoText && !E->InfoText->Caption.empty()) {
    const String t = prepare(E->InfoText.get());
    const int32_t b = Top + CH - BottomGap;
    if (FStyle == vxmsFlat && E->InfoText->BackgroundStyle == TBrushStyle::bsSolid)
      C->FillRect(TRect{Left, b - InfoHeight, Left + CW, b});
    C->TextOut(Left + (CW - C->TextWidth(t)) / 2, b - InfoHeight, t);
  }
  if (E->BottomText && !E->BottomText->Caption.empty()) {
    const String t = prepare(E->BottomText.get());
    BH = C->TextHeight(t);
    if (E->BottomText->BackgroundStyle == TBrushStyle::bsSolid)
      C->FillRect(TRect{Left, Top + CH - BH - 1, Left + CW, Top + CH});
    C->TextOut(Left + (CW - (C->TextWidth(t) + 2)) / 2 + 1, Top + CH - BH - 1, t);
    // The caller uses BH to part the two frames. With a cell height of 120 and text 13 high, BH is
    // 16: the upper frame ends at row 103 and the caption frame starts at 106.
    BH += 3;
  }
}

void TVistrelMView::DrawPicture(TVXBitmap* Picture, TVXBitmap* Dest, int32_t X, int32_t Y) {
  const int32_t w = Picture->GetWidth(), h = Picture->GetHeight();
  if (FEnableAlphaChannel || !Picture->HasAlphaChannel()) {
    RenderToTVXBitmap(Picture, Dest, X, Y, w, h, 0, 0, w, h, 255);
    return;
  }
  // Without alpha the stored pixels show as they are.
  TVXBitmap opaque;
  // The alpha channel is removed from a copy because the caller may still put Picture into the
  // display cache, where its alpha has to survive.
  opaque.Assign(Picture);
  opaque.RemoveAlphaChannel(false);
  RenderToTVXBitmap(&opaque, Dest, X, Y, w, h, 0, 0, w, h, 255);
}

// Draws one cell from the bottom layer up: fill, picture, inner border, surround, captions,
// frames, handlers, outer border, selection. Later layers cover earlier ones, so the order
// matters.
void TVistrelMView::PaintCell(TVXBitmap* Bitmap, TVXMEntry* E, int32_t Index, bool Selected) {
  TCanvas* c = Bitmap->GetCanvas();
  const int32_t upperGap = CaptionsEnabled ? FUpperGap : FCaptionUpperGap;
  const int32_t bottomGap = CaptionsEnabled ? FBottomGap : FCaptionBottomGap;
  int32_t left = E->X - FViewX, top = E->Y - FViewY, cw = FThumbWidth, ch = FThumbHeight;
  if (OnBeforeImageDraw) OnBeforeImageDraw(this, Index, left, top, c);
  if (OnBeforeImageDrawEx) {
    // The handler may move or shrink the drawing area, relative to the cell. In a cell of 100 by
    // 100 the rectangle 10, 5, 90, 85 gives an area of 80 by 80, shifted by 10 and 5, and
    // everything below uses that area.
    TRect tr{0, 0, cw, ch};
    OnBeforeImageDrawEx(this, Index, left, top, Bitmap->GetTBitmap(), tr);
    cw = tr.Right - tr.Left;
    ch = tr.Bottom - tr.Top;
    left += tr.Left;
    top += tr.Top;
  }
  int32_t infoHeight = 0;
  if (CaptionsEnabled && E->InfoText && !E->InfoText->Caption.empty()) {
    c->GetFont()->Assign(E->InfoText->Font.get());
    infoHeight = c->TextHeight(E->InfoText->Caption);
  }
  // The picture gets what the gaps and the info line leave: a height of 120 with gaps of 5 and 20
  // and an info line of 13 leaves 82.
  const int32_t areaH = ch - bottomGap - upperGap - infoHeight;
  const TColor cellColor = (Selected && FSelectionStyle == vxssACD) ? SelectionFillColor
                           : FDrawImageBackground                    ? E->Background
                                                                     : ThumbnailsBackground;
  if (FFillThumbnail)
    VXDrawBackground(GetComponentState(), c, Bitmap, vxwoNormal, nullptr, GradientEndColor, FChessboardBrushStyle,
                     FChessboardSize, 0, 0, 0, 0, ch, cw, top, left, cellColor, FThumbnailsBackgroundStyle);

  int32_t pw = 0, ph = 0, px = left, py = top + upperGap;
  // Needs pw and ph to be set, so each branch calls it only after it knows the size of its
  // picture.
  auto place = [&]() {
    px = left + std::abs(cw - pw) / 2;
    py = top + upperGap + std::abs(areaH - ph) / 2;
  };
  // Full pixels are used only while there is no display copy. Once CacheRef is set it wins, so a
  // new thumbnail size, filter or shadow setting shows only after the copy is dropped.
  if (E->ImageRef && !E->CacheRef) {
    TVXBitmap pixels;
    FImageList->CopyToBitmap(E->ImageRef, &pixels);
    TVXBitmap* src = &pixels;
    const int32_t sw = src->GetWidth(), sh = src->GetHeight();
    pw = sw;
    ph = sh;
    if (EnlargeSmallImages || sw > cw || sh > areaH) VXFitSize(sw, sh, cw, areaH, pw, ph);
    // Fitting a very long, thin picture can round one side down to 0, which could not be allocated
    // as a target.
    pw = std::max(pw, 1);
    ph = std::max(ph, 1);
    place();
    TVXBitmap target;
    if (sw >= 1 && sh >= 1) {
      const bool reduce1 = src->GetPixelFormat() == vx1g && (sw > pw || sh > ph);
      if (reduce1) target.Allocate(pw, ph, vx24RGB);
      else target.Allocate(pw, ph, src->GetPixelFormat());
      VXResample(src, &target, reduce1 ? rfFastLinear : DisplayFilter, nullptr, nullptr);
      // ImageRect is relative to the picture's own corner, not to the cell, and says where the
      // inner border goes.
      E->ImageRect = TRect{0, 0, pw, ph};
      if (FSoftShadow->Enabled) {
        TVXBitmap shadow;
        target.MoveStorageTo(&shadow);
        if (shadow.GetPixelFormat() != vx24RGB) shadow.ConvertToPixelFormat(vx24RGB);
        const TVXRGB col = FSoftShadow->Color;
        VXSoftShadow(&shadow, FSoftShadow->OffsetX, FSoftShadow->OffsetY, nullptr, nullptr,
                     (col.r << 16) | (col.g << 8) | col.b, true, FSoftShadow->Intensity, FSoftShadow->Radius);
        // MoveStorageTo took the pixels out of target, so it is allocated afresh. Picture and
        // shadow together are then scaled to pw by ph and take the same room as a picture without
        // shadow.
        target.Allocate(pw, ph, vx24RGB);
        VXResample(&shadow, &target, rfTriangle, nullptr, nullptr);
        const double rx = static_cast<double>(pw) / shadow.GetWidth(), ry = static_cast<double>(ph) / shadow.GetHeight();
        const int32_t mx = (shadow.GetWidth() - pw) / 2, my = (shadow.GetHeight() - ph) / 2;
        // Finds the picture inside its shadow after scaling. If pw is 80 and the shadow bitmap is
        // 100 wide, the margin is 10 and the scale 0.8, so the left edge is 8 and the right one 90
        // * 0.8 + 1 = 73.
        E->ImageRect = TRect{Round(mx * rx), Round(my * ry), Round((pw + mx) * rx) + 1, Round((ph + my) * ry) + 1};
      }
      DrawPicture(&target, Bitmap, px, py);
      if (CacheDisplayCopies) {
        E->CacheRef = FCacheList->AddImage(&target);
        // The copy has only the cell's size, so the original dimensions are carried over from the
        // full image, whose pixels may be dropped later.
        FCacheList->SetOriginalWidth(E->CacheRef, FImageList->GetOriginalWidth(E->ImageRef));
        FCacheList->SetOriginalHeight(E->CacheRef, FImageList->GetOriginalHeight(E->ImageRef));
      }
    }
  } else if (E->CacheRef) {
    TVXBitmap cached;
    FCacheList->CopyToBitmap(E->CacheRef, &cached);
    TVXBitmap* copy = &cached;
    pw = copy->GetWidth();
    ph = copy->GetHeight();
    place();
    DrawPicture(copy, Bitmap, px, py);
  }
  if (E->ImageRef || E->CacheRef) {
    if (FThumbnailsInternalBorder) {
      c->GetPen()->SetColor(FThumbnailsInternalBorderColor);
      c->GetPen()->SetWidth(1);
      c->GetPen()->SetStyle(TPenStyle::psSolid);
      c->GetBrush()->SetStyle(TBrushStyle::bsClear);
      c->Rectangle(px + E->ImageRect.Left, py + E->ImageRect.Top, px + E->ImageRect.Right, py + E->ImageRect.Bottom);
    }
    if (FFillThumbnail) {
      c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
      c->GetBrush()->SetColor(cellColor);
      // Four strips left, right, above and below repaint the surround without touching the
      // picture. They have to come before the captions, which would otherwise be painted over.
      c->FillRect(TRect{left, top, px, top + ch});
      c->FillRect(TRect{px + pw, top, left + cw, top + ch});
      c->FillRect(TRect{px, top, px + pw, py});
      c->FillRect(TRect{px, py + ph, px + pw, top + ch});
    }
  }
  int32_t bh = 0;
  if (CaptionsEnabled) PaintCaptions(c, E, Selected, left, top, cw, ch, bottomGap, infoHeight, bh);
  if (FStyle == vxmsACD) {
    if (E->ImageRef || E->CacheRef) VXDrawFrame(c, px, py, px + pw - 1, py + ph - 1, clGray, clWhite);
    if (upperGap + bottomGap > 0 || (CaptionsEnabled && E->InfoText && !E->InfoText->Caption.empty()))
      VXDrawFrame(c, left, top, left + cw - 1, top + ch - bh - 1, clWhite, clBlack);
    if (CaptionsEnabled && E->BottomText && !E->BottomText->Caption.empty())
      VXDrawFrame(c, left, top + ch - bh + 2, left + cw - 1, top + ch - 1, clGray, clWhite);
  }
  if (OnImageDraw) OnImageDraw(this, Index, left, top, c);
  if (OnImageDraw2) OnImageDraw2(this, Index, left, top, TRect{px, py, px + pw, py + ph}, c);
  if (FThumbnailsBorderWidth > 0) {
    c->GetPen()->SetWidth(1);
    c->GetPen()->SetColor(FThumbnailsBorderColor);
    c->GetBrush()->SetStyle(TBrushStyle::bsClear);
    // The rectangles grow outward from the cell, so a width of 3 takes three pixels of the gap on
    // each side and leaves the picture whole.
    for (int32_t j = 1; j <= FThumbnailsBorderWidth; ++j)
      c->Rectangle(left - j, top - j, left + cw + j, top + ch + j);
  }
  // The vxssACD style already shows the selection through the cell and caption colours. With an
  // OnBeforeImageDrawEx handler assigned no frame is drawn here.
  if (Selected && FSelectionStyle != vxssACD && !OnBeforeImageDrawEx) {
    TVXCanvas vc(c, true, true);
    vc.GetBrush()->SetStyle(TBrushStyle::bsClear);
    vc.GetPen()->SetColor(FSelectionColor);
    vc.GetPen()->SetWidth(static_cast<float>(Focused() ? FSelectionWidth : SelectionWidthNoFocus));
    vc.RoundRect(left, top, left + cw, top + ch, 4, 4);
  }
}
