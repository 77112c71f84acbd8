// Drawing of the vector objects over the view's composed layers.
#include "vxvect.h"

#include "vxutils.h"

void TVistrelVect::DrawLayers(TVXBitmap* Destination, TVXRenderRowTable* RowCache, bool DrawBoxes,
                              bool DrawBackground, const TRect* ClipRect) {
  TVistrelView::DrawLayers(Destination, RowCache, DrawBoxes, DrawBackground, ClipRect);
  if (!SuspendObjectDrawing && Destination) DrawObjectOverlay(Destination->GetTBitmap());
}

void TVistrelVect::Paint() {
  if (!FRedrawTimer->GetEnabled() && !FastDraw && VXIsPrimaryMouseDown()) {
    FastDraw = true;
    FRedrawTimer->SetEnabled(true);
  }
  TVistrelView::Paint();
  PaintMeasureHint();
}

void TVistrelVect::DrawObjectOverlay(TBitmap*) { FDrawnCount = 0; }
