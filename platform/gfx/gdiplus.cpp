// The GDI+ flat interface over Cairo. Each drawing call measures its shape, copies
// the touched part of the DC's surface into a Cairo image, draws there and copies the
// pixels back inside the DC's clip, so that it works on surfaces of any format and
// mixes freely with GDI drawing on the same DC.
#include "gdiplus.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "gdi_internal.h"

// Holds no Cairo state. Paint looks the DC up again through GdiDC on each call, so the handle must
// still be usable when drawing, and failure there gives Win32Error.
struct GpGraphics {
  HDC DC = nullptr;
  GpSmoothingMode Smoothing = SmoothingModeDefault;
};

// GdipCreatePen1 fills this by position, so reordering the fields means changing that initialiser
// too.
struct GpPen {
  ARGB Color = 0xFF000000;
  REAL Width = 1;
  GpDashStyle Dash = DashStyleSolid;
  // Dash and gap lengths in multiples of the pen width, read when Dash is DashStyleCustom.
  std::vector<double> Custom;
  GpLineCap Cap = LineCapFlat;
  GpLineJoin Join = LineJoinMiter;
};

// Keeps the caller's coordinates as given. The device mapping is applied when AppendPath replays
// the items, so one path can be drawn on several graphics objects.
struct GpPath {
  GpFillMode Mode = FillModeAlternate;
  struct Item {
    bool Arc;
    REAL A, B, C, D, E, F;  // arc: x, y, w, h, start, sweep; line: x1, y1, x2, y2
  };
  // Order matters, because each item is joined to the end of the one before it.
  std::vector<Item> Items;
};

namespace {

// Startups not yet matched by a shutdown. The drawing calls do not consult it.
std::atomic<int> gStartups{0};

// Takes straight, not premultiplied, colour: 0x80FF0000 becomes red 1.0 with alpha 128/255, about
// 0.5.
void SetColor(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

// Maps the caller's coordinates to the temporary image: viewport offset, GDI+'s
// pixel centres on integer coordinates, and the image's own origin.
struct TMap {
  // Added to each coordinate. With a viewport offset of 10, x = 3 maps to 13.5 on the device, and
  // in an image whose left edge is at 12 it maps to 1.5.
  double OX = 0, OY = 0;
};

// Appends the arc of the ellipse in (x, y, w, h) from startAngle over sweepAngle
// (degrees, measured on the ellipse as seen, clockwise on screen).
void AppendArc(cairo_t* cr, const TMap& m, double x, double y, double w, double h, double start, double sweep) {
  // An empty ellipse adds nothing to the path. If the whole path stays empty, Paint sees empty
  // extents and returns Ok.
  if (w <= 0 || h <= 0) return;
  sweep = std::clamp(sweep, -360.0, 360.0);
  double rx = w / 2, ry = h / 2, cx = x + rx + m.OX, cy = y + ry + m.OY;
  // Geometric angle to the ellipse's parameter.
  auto param = [&](double deg) {
    double a = deg * M_PI / 180;
    // The angle as seen differs from the parameter when the radii differ. With rx = 2, ry = 1 and
    // 45 degrees this is atan2(2, 1), about 63.4 degrees, and the point (2 cos t, sin t) = (0.89,
    // 0.89) does lie on the 45 degree line.
    double t = std::atan2(rx * std::sin(a), ry * std::cos(a));
    // Keep whole turns so that sweeps past 360 degrees stay continuous.
    double turns = std::floor((a + M_PI) / (2 * M_PI));
    return t + turns * 2 * M_PI;
  };
  double t0 = param(start), t1 = param(start + sweep);
  // A full sweep is set to one turn from t0 directly, since its start and end are the same point
  // on the ellipse.
  if (sweep >= 360) t1 = t0 + 2 * M_PI;
  if (sweep <= -360) t1 = t0 - 2 * M_PI;
  // The unit circle is scaled to the ellipse while the path is built. Restoring the matrix before
  // the caller strokes keeps the pen width from being stretched along with it; the path itself
  // survives the restore.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  // With y pointing down, growing angles run clockwise on screen. Both Cairo calls first draw a
  // line from the current point if there is one, and AppendPath relies on that to join an arc to
  // the previous item.
  if (sweep >= 0) cairo_arc(cr, 0, 0, 1, t0, t1);
  else cairo_arc_negative(cr, 0, 0, 1, t0, t1);
  cairo_restore(cr);
}

// Paint applies this to the measuring context as well as the drawing one, so the measured extents
// include the width, caps, joins and dashes.
void ApplyPen(cairo_t* cr, const GpPen* pen) {
  SetColor(cr, pen->Color);
  // A pen of width 0 draws one pixel wide, while the stored width stays 0.
  double w = pen->Width > 0 ? pen->Width : 1.0;
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, pen->Cap == LineCapRound    ? CAIRO_LINE_CAP_ROUND
                         : pen->Cap == LineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, pen->Join == LineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                          : pen->Join == LineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
  std::vector<double> d;
  switch (pen->Dash) {
    case DashStyleDash: d = {3, 1}; break;
    case DashStyleDot: d = {1, 1}; break;
    case DashStyleDashDot: d = {3, 1, 1, 1}; break;
    case DashStyleDashDotDot: d = {3, 1, 1, 1, 1, 1}; break;
    case DashStyleCustom: d = pen->Custom; break;
    default: break;
  }
  // Patterns are in pen widths but Cairo wants lengths: DashStyleDash with width 2 becomes 6 on, 2
  // off.
  for (double& v : d) v *= w;
  // A count of zero turns dashing off. This covers solid pens and also DashStyleCustom chosen
  // before an array was set.
  cairo_set_dash(cr, d.empty() ? nullptr : d.data(), int(d.size()), 0);
}

// Tells whether a cell of the 8x8 tile takes the foreground colour; x and y run from 0 to 7. The
// backward diagonal, for example, runs from (7, 0) to (0, 7).
bool HatchBit(GpHatchStyle h, int x, int y) {
  switch (h) {
    case HatchStyleHorizontal: return y == 0;
    case HatchStyleVertical: return x == 0;
    case HatchStyleForwardDiagonal: return x == y;
    case HatchStyleBackwardDiagonal: return x == 7 - y;
    case HatchStyleCross: return x == 0 || y == 0;
    case HatchStyleDiagonalCross: return x == y || x == 7 - y;
  }
  // A style outside the switch gives a tile of plain background colour.
  return false;
}

// Sets the brush as source; hatches are anchored to the device origin. Returns the
// pattern surface to free afterwards (or nullptr).
cairo_surface_t* ApplyBrush(cairo_t* cr, const GpBrush* b, int originX, int originY) {
  if (!b->Hatched) {
    SetColor(cr, b->Color);
    return nullptr;
  }
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_surface_flush(tile);
  unsigned char* data = cairo_image_surface_get_data(tile);
  int stride = cairo_image_surface_get_stride(tile);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // ARGB32 image surfaces hold premultiplied pixels in native-endian words, unlike the
      // straight colour that SetColor passes.
      uint32_t v = PremultiplyARGB(HatchBit(b->Hatch, x, y) ? b->Color : b->BackColor);
      std::memcpy(data + y * stride + x * 4, &v, 4);
    }
  // Cairo must be told that the pixels were written directly before it uses the surface again.
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  // Nearest sampling keeps the one-pixel hatch lines from being blended with their neighbours.
  cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, originX, originY);
  cairo_pattern_set_matrix(p, &m);
  cairo_set_source(cr, p);
  // The context holds its own reference to the pattern, so this one can go at once.
  cairo_pattern_destroy(p);
  return tile;
}

enum class TPaint { Stroke, Fill };

// Measures, copies in, draws and copies back. `build` appends the path.
GpStatus Paint(GpGraphics* g, TPaint kind, const GpPen* pen, const GpBrush* brush, GpFillMode mode,
               const std::function<void(cairo_t*, const TMap&)>& build) {
  // Only the tool that matches the kind is required; callers pass nullptr for the other.
  if (!g || (kind == TPaint::Stroke && !pen) || (kind == TPaint::Fill && !brush)) return InvalidParameter;
  TDeviceContext* dc = GdiDC(g->DC);
  if (!dc || !dc->Surface()) return Win32Error;
  TSpanWriter w(dc);
  // An empty clip is a success with nothing to draw, as are the invisible colours and off-clip
  // shapes below.
  if (w.Empty()) return Ok;
  ARGB color = kind == TPaint::Stroke ? pen->Color : brush->Color;
  if (kind == TPaint::Stroke && (color >> 24) == 0) return Ok;
  // A hatch is not skipped here, because its background may be visible even when its foreground is
  // fully transparent.
  if (kind == TPaint::Fill && !brush->Hatched && (color >> 24) == 0) return Ok;
  // The other modes, SmoothingModeDefault included, draw hard edges.
  const bool aa = g->Smoothing == SmoothingModeAntiAlias || g->Smoothing == SmoothingModeHighQuality;
  TMap base{dc->OffX() + 0.5, dc->OffY() + 0.5};

  // Extents on a scratch context.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  // One pixel is enough, as Cairo's extents ignore the surface size. The default winding rule
  // stays set here: it covers everything that even-odd would fill, so the box is large enough for
  // either mode.
  cairo_t* mc = cairo_create(scratch);
  build(mc, base);
  double x0, y0, x1, y1;
  if (kind == TPaint::Stroke) {
    ApplyPen(mc, pen);
    cairo_stroke_extents(mc, &x0, &y0, &x1, &y1);
  } else {
    cairo_fill_extents(mc, &x0, &y0, &x1, &y1);
  }
  cairo_destroy(mc);
  cairo_surface_destroy(scratch);
  // Rounded outwards with one spare pixel per side. A flat-capped line of width 1 from (2, 2) to
  // (6, 2) without viewport offset spans 2.5 to 6.5 by 2 to 3, giving the box 1, 1, 8, 4.
  TRect box{int(std::floor(x0)) - 1, int(std::floor(y0)) - 1, int(std::ceil(x1)) + 1, int(std::ceil(y1)) + 1};
  TRect area;
  // Tests the raw extents, because the margin would make the box of an empty path look non-empty.
  if (!(x1 > x0 && y1 > y0) || !IntersectRect(area, box, w.ClipBox)) return Ok;

  TSurface* S = w.S;
  const int aw = area.Width(), ah = area.Height();
  // RGB24 has no alpha, so the copied pixels act as an opaque backdrop and translucent colours
  // blend with what is already on the surface.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, aw, ah);
  // Cairo reports failure through the status of the returned surface, not with a null pointer, and
  // that surface is still destroyed.
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return OutOfMemory;
  }
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  // Gives a surface pixel as 0xRRGGBB, the layout of the image. COLORREF keeps red in the low
  // byte, so the other formats are reassembled: 0x0000FF becomes 0xFF0000.
  auto pixelIn = [&](int x, int y) -> uint32_t {
    if (S->BitCount() == 32 || S->BitCount() == 24) return S->GetRaw(x, y) & 0xFFFFFF;
    COLORREF c = S->ColorFromRaw(S->GetRaw(x, y));
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
  };
  for (int y = 0; y < ah; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < aw; ++x) row[x] = pixelIn(area.Left + x, area.Top + y);
  }
  cairo_surface_mark_dirty(img);
  cairo_t* cr = cairo_create(img);
  cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  TMap m{base.OX - area.Left, base.OY - area.Top};
  cairo_surface_t* tile = nullptr;
  if (kind == TPaint::Stroke) ApplyPen(cr, pen);
  else tile = ApplyBrush(cr, brush, -area.Left, -area.Top);
  // Second run of the same callback, now with image coordinates. It must append the same shape
  // both times, or the drawing would not fit the measured area.
  build(cr, m);
  if (kind == TPaint::Stroke) cairo_stroke(cr);
  else cairo_fill(cr);
  cairo_destroy(cr);
  if (tile) cairo_surface_destroy(tile);
  // Finishes pending drawing before the pixels are read directly.
  cairo_surface_flush(img);
  for (int y = 0; y < ah; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    int dy = area.Top + y;
    w.ForSpan(dy, area.Left, area.Right, [&](int a, int b) {
      for (int x = a; x < b; ++x) {
        uint32_t v = row[x - area.Left] & 0xFFFFFF;
        // Untouched pixels keep their raw value. In formats converted through a colour, writing
        // them back could replace it with another value for the same colour.
        if (v == pixelIn(x, dy)) continue;
        // The top byte is not part of the drawing and is carried over from the surface.
        if (S->BitCount() == 32) S->SetRaw(x, dy, v | (S->GetRaw(x, dy) & 0xFF000000u));
        else if (S->BitCount() == 24) S->SetRaw(x, dy, v);
        else S->SetRaw(x, dy, S->RawFromColor(RGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v))));
      }
    });
  }
  cairo_surface_destroy(img);
  return Ok;
}

void AppendPolygon(cairo_t* cr, const TMap& m, const GpPoint* p, INT n, bool close) {
  for (INT i = 0; i < n; ++i) {
    if (i == 0) cairo_move_to(cr, p[i].X + m.OX, p[i].Y + m.OY);
    else cairo_line_to(cr, p[i].X + m.OX, p[i].Y + m.OY);
  }
  // Closing gives a stroked outline its last edge and a join at the first point, where an open one
  // gets caps.
  if (close) cairo_close_path(cr);
}

void AppendEllipse(cairo_t* cr, const TMap& m, REAL x, REAL y, REAL w, REAL h) {
  if (w <= 0 || h <= 0) return;
  // Stops cairo_arc from drawing a line from an earlier current point to the ellipse.
  cairo_new_sub_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w / 2.0 + m.OX, y + h / 2.0 + m.OY);
  cairo_scale(cr, w / 2.0, h / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// Replays the items as one connected figure; it never starts a second one.
void AppendPath(cairo_t* cr, const TMap& m, const GpPath* path) {
  for (const auto& it : path->Items) {
    if (it.Arc) {
      AppendArc(cr, m, it.A, it.B, it.C, it.D, it.E, it.F);
    } else {
      // Bridges any gap: after a line ending at (10, 0), one starting at (10, 5) first adds the
      // edge between them.
      if (cairo_has_current_point(cr)) cairo_line_to(cr, it.A + m.OX, it.B + m.OY);
      else cairo_move_to(cr, it.A + m.OX, it.B + m.OY);
      cairo_line_to(cr, it.C + m.OX, it.D + m.OY);
    }
  }
}

}  // namespace

// The token is the startup count after this call; GdiplusShutdown ignores its value.
GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input || input->GdiplusVersion < 1) return InvalidParameter;
  if (output) *output = GdiplusStartupOutput{};
  *token = uintptr_t(++gStartups);
  return Ok;
}

void GdiplusShutdown(uintptr_t) {
  // A shutdown without a matching startup leaves the count at zero.
  if (gStartups > 0) --gStartups;
}

// The caller owns the result and frees it with GdipDeleteGraphics, which leaves the DC alone. On
// an unusable DC the output is null.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  if (!GdiDC(hdc)) return OutOfMemory;  // GDI+ reports an unusable DC this way
  *graphics = new GpGraphics{hdc, SmoothingModeDefault};
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete graphics;
  return Ok;
}

GpStatus GdipSetSmoothingMode(GpGraphics* graphics, GpSmoothingMode mode) {
  if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  graphics->Smoothing = mode;
  return Ok;
}

GpStatus GdipGetSmoothingMode(GpGraphics* graphics, GpSmoothingMode* mode) {
  if (!graphics || !mode) return InvalidParameter;
  *mode = graphics->Smoothing;
  return Ok;
}

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit, GpPen** pen) {
  // Written as a negation so that NaN fails along with negative widths; the upper limit also stops
  // infinity. The unit argument is ignored and widths count as pixels.
  if (!pen || !(width >= 0) || width > 1e6f) return InvalidParameter;
  *pen = new GpPen{color, width, DashStyleSolid, {}, LineCapFlat, LineJoinMiter};
  return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}

GpStatus GdipSetPenWidth(GpPen* pen, REAL width) {
  if (!pen || !(width >= 0) || width > 1e6f) return InvalidParameter;
  pen->Width = width;
  return Ok;
}
GpStatus GdipGetPenWidth(GpPen* pen, REAL* width) {
  if (!pen || !width) return InvalidParameter;
  *width = pen->Width;
  return Ok;
}
GpStatus GdipSetPenColor(GpPen* pen, ARGB argb) {
  if (!pen) return InvalidParameter;
  pen->Color = argb;
  return Ok;
}
GpStatus GdipGetPenColor(GpPen* pen, ARGB* argb) {
  if (!pen || !argb) return InvalidParameter;
  *argb = pen->Color;
  return Ok;
}
GpStatus GdipSetPenDashStyle(GpPen* pen, GpDashStyle dashstyle) {
  if (!pen || dashstyle < DashStyleSolid || dashstyle > DashStyleCustom) return InvalidParameter;
  // The custom array is kept when another style is chosen, so going back to DashStyleCustom brings
  // it back.
  pen->Dash = dashstyle;
  return Ok;
}
GpStatus GdipSetPenLineCap197819(GpPen* pen, GpLineCap startCap, GpLineCap endCap, INT) {
  if (!pen || startCap < LineCapFlat || startCap > LineCapRound || endCap < LineCapFlat || endCap > LineCapRound)
    return InvalidParameter;
  // Cairo has one cap setting per stroke, so the start cap serves both ends. The end cap is only
  // range-checked.
  pen->Cap = startCap;
  return Ok;
}
GpStatus GdipSetPenLineJoin(GpPen* pen, GpLineJoin lineJoin) {
  if (!pen || lineJoin < LineJoinMiter || lineJoin > LineJoinRound) return InvalidParameter;
  pen->Join = lineJoin;
  return Ok;
}
GpStatus GdipGetPenDashStyle(GpPen* pen, GpDashStyle* dashstyle) {
  if (!pen || !dashstyle) return InvalidParameter;
  *dashstyle = pen->Dash;
  return Ok;
}
GpStatus GdipSetPenDashArray(GpPen* pen, const REAL* dash, INT count) {
  if (!pen || !dash || count <= 0 || count > 64) return InvalidParameter;
  pen->Custom.clear();
  for (INT i = 0; i < count; ++i) {
    if (!(dash[i] > 0)) return InvalidParameter;
    pen->Custom.push_back(dash[i]);
  }
  // Setting an array also selects it, with no separate call to GdipSetPenDashStyle. The entries 2,
  // 1 on a pen of width 3 draw 6 on, 3 off, and follow later width changes.
  pen->Dash = DashStyleCustom;
  return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (!brush) return InvalidParameter;
  auto* b = new GpSolidFill;
  b->Color = color;
  *brush = b;
  return Ok;
}

GpStatus GdipCreateHatchBrush(GpHatchStyle hatchstyle, ARGB forecol, ARGB backcol, GpHatch** brush) {
  if (!brush || hatchstyle < HatchStyleHorizontal || hatchstyle > HatchStyleDiagonalCross) return InvalidParameter;
  auto* b = new GpHatch;
  // Makes ApplyBrush build a tile from both colours instead of setting a single one.
  b->Hatched = true;
  b->Hatch = hatchstyle;
  b->Color = forecol;
  b->BackColor = backcol;
  *brush = b;
  return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
  if (!brush) return InvalidParameter;
  delete brush;
  return Ok;
}

GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  // Null graphics and pen are left for Paint to reject. The fill mode has no effect on a stroke.
  return Paint(graphics, TPaint::Stroke, pen, nullptr, FillModeAlternate, [&](cairo_t* cr, const TMap& m) {
    cairo_move_to(cr, x1 + m.OX, y1 + m.OY);
    cairo_line_to(cr, x2 + m.OX, y2 + m.OY);
  });
}

GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  if (!points || count < 2) return InvalidParameter;
  return Paint(graphics, TPaint::Stroke, pen, nullptr, FillModeAlternate,
               [&](cairo_t* cr, const TMap& m) { AppendPolygon(cr, m, points, count, false); });
}

// The outline runs through pixel centres: x = 0 and width = 10 with a one-pixel pen touches
// columns 0 and 10, eleven columns in all.
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  if (width < 0 || height < 0) return InvalidParameter;
  return Paint(graphics, TPaint::Stroke, pen, nullptr, FillModeAlternate,
               [&](cairo_t* cr, const TMap& m) { cairo_rectangle(cr, x + m.OX, y + m.OY, width, height); });
}

GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (width < 0 || height < 0) return InvalidParameter;
  // Fills cover pixel areas: the rectangle's own edges, not pixel centres.
  return Paint(graphics, TPaint::Fill, nullptr, brush, FillModeAlternate, [&](cairo_t* cr, const TMap& m) {
    // Taking 0.5 off cancels the half pixel in TMap, so x = 0 and width = 10 fills exactly columns
    // 0 to 9.
    cairo_rectangle(cr, x + m.OX - 0.5, y + m.OY - 0.5, width, height);
  });
}

GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  return Paint(graphics, TPaint::Stroke, pen, nullptr, FillModeAlternate,
               [&](cairo_t* cr, const TMap& m) { AppendEllipse(cr, m, x, y, width, height); });
}

GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  return Paint(graphics, TPaint::Fill, nullptr, brush, FillModeAlternate,
               [&](cairo_t* cr, const TMap& m) { AppendEllipse(cr, m, x, y, width, height); });
}

GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  if (!points || count < 2) return InvalidParameter;
  return Paint(graphics, TPaint::Stroke, pen, nullptr, FillModeAlternate,
               [&](cairo_t* cr, const TMap& m) { AppendPolygon(cr, m, points, count, true); });
}

GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, GpFillMode fillMode) {
  // Zero to two points enclose no area and succeed without drawing; a negative count or null
  // points is an error.
  if (!points || count < 3) return count < 0 || !points ? InvalidParameter : Ok;
  return Paint(graphics, TPaint::Fill, nullptr, brush, fillMode,
               [&](cairo_t* cr, const TMap& m) { AppendPolygon(cr, m, points, count, true); });
}

GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                     REAL sweepAngle) {
  return Paint(graphics, TPaint::Stroke, pen, nullptr, FillModeAlternate, [&](cairo_t* cr, const TMap& m) {
    AppendArc(cr, m, x, y, width, height, startAngle, sweepAngle);
  });
}

GpStatus GdipCreatePath(GpFillMode brushMode, GpPath** path) {
  if (!path) return InvalidParameter;
  *path = new GpPath;
  (*path)->Mode = brushMode;
  return Ok;
}

GpStatus GdipDeletePath(GpPath* path) {
  if (!path) return InvalidParameter;
  delete path;
  return Ok;
}

GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  if (!path) return InvalidParameter;
  // Sizes and angles are stored unchecked; AppendArc drops empty ellipses and limits the sweep
  // when the path is drawn.
  path->Items.push_back({true, x, y, width, height, startAngle, sweepAngle});
  return Ok;
}

GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!path) return InvalidParameter;
  path->Items.push_back({false, x1, y1, x2, y2, 0, 0});
  return Ok;
}

// The figure is left open, so its ends get the pen's cap even where they meet.
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (!path) return InvalidParameter;
  return Paint(graphics, TPaint::Stroke, pen, nullptr, path->Mode,
               [&](cairo_t* cr, const TMap& m) { AppendPath(cr, m, path); });
}

GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (!path) return InvalidParameter;
  return Paint(graphics, TPaint::Fill, nullptr, brush, path->Mode, [&](cairo_t* cr, const TMap& m) {
    AppendPath(cr, m, path);
    // One close is enough, since AppendPath yields a single figure.
    cairo_close_path(cr);
  });
}
