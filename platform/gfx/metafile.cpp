// Metafile playback: header parsing of WMF and EMF, the object tables, the mapping
// from the logical frame to the destination, and one handler per drawing record.
#include "metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "sysutils.h"
#include "vxcodepage.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kMaxObjects = 4096;
constexpr int32_t kMaxPoints = 1 << 20;
constexpr int32_t kMaxPenWidth = 1024;

// Device coordinates far off the picture are held where int arithmetic stays safe.
int32_t Device(double V) {
  if (std::isnan(V)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(V, -1.0e8, 1.0e8)));
}

float F32(const uint8_t* p) {
  const uint32_t u = U32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A world transform: x' = M11 x + M21 y + Dx, y' = M12 x + M22 y + Dy.
struct TXform {
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  bool Rotates() const { return M12 != 0 || M21 != 0; }
  // How much lengths grow on average (the square root of the area scale).
  double Scale() const { return std::sqrt(std::abs(M11 * M22 - M12 * M21)); }
};
// A applied first, then B.
TXform Multiply(const TXform& A, const TXform& B) {
  return TXform{A.M11 * B.M11 + A.M12 * B.M21, A.M11 * B.M12 + A.M12 * B.M22,
                A.M21 * B.M11 + A.M22 * B.M21, A.M21 * B.M12 + A.M22 * B.M22,
                A.Dx * B.M11 + A.Dy * B.M21 + B.Dx, A.Dx * B.M12 + A.Dy * B.M22 + B.Dy};
}
// A transform from six floats at P; false for values no picture uses (infinite, not a
// number, or so large that every point leaves the picture), which are ignored.
bool ReadXform(const uint8_t* P, TXform& Out) {
  double v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = F32(P + 4 * i);
    if (!std::isfinite(v[i]) || std::abs(v[i]) > 1.0e7) return false;
  }
  Out = TXform{v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

// Whether region rectangles are in the banded order a region is stored in: sorted by
// top then left, the rectangles of a band side by side, bands one below the other.
// Such a list unites without growing.
constexpr size_t kMaxLooseRects = 1024;
bool Banded(const std::vector<TRect>& R) {
  for (size_t i = 0; i < R.size(); ++i) {
    if (R[i].Left > R[i].Right || R[i].Top > R[i].Bottom) return false;
    if (i == 0) continue;
    const TRect &a = R[i - 1], &b = R[i];
    const bool sameBand = b.Top == a.Top && b.Bottom == a.Bottom && b.Left >= a.Right;
    if (!sameBand && b.Top < a.Bottom) return false;
  }
  return true;
}

// A device-independent bitmap found in a record: its header and colour table in Info,
// Rows pointing at its pixel rows inside the record.
struct TDib {
  BITMAPINFO Info;
  const uint8_t* Rows = nullptr;
  int32_t Width() const { return Info.bmiHeader.biWidth; }
  int32_t Height() const { return std::abs(Info.bmiHeader.biHeight); }
};

// Reads the header and colour table at Bmi (BmiSize bytes) and the rows at Bits
// (BitsSize bytes); false when any part lies outside them or the layout is not one
// the blitter draws (compressed rows, colour tables of palette indices).
bool ReadDib(const uint8_t* Bmi, size_t BmiSize, const uint8_t* Bits, size_t BitsSize, TDib& Out) {
  if (BmiSize < 12) return false;
  BITMAPINFOHEADER& h = Out.Info.bmiHeader;
  const uint32_t size = U32(Bmi);
  size_t entry = 4;
  if (size == 12) {  // the old OS/2 header: 16-bit sizes, three-byte colours
    h.biWidth = U16(Bmi + 4);
    h.biHeight = U16(Bmi + 6);
    h.biBitCount = U16(Bmi + 10);
    h.biCompression = BI_RGB;
    h.biClrUsed = 0;
    entry = 3;
  } else {
    if (size < 40 || size > BmiSize) return false;
    h.biWidth = S32(Bmi + 4);
    h.biHeight = S32(Bmi + 8);
    h.biBitCount = U16(Bmi + 14);
    h.biCompression = U32(Bmi + 16);
    h.biClrUsed = U32(Bmi + 32);
  }
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return false;
  if (h.biWidth <= 0 || h.biWidth > 1 << 20 || h.biHeight == 0 || h.biHeight < -(1 << 20) || h.biHeight > 1 << 20)
    return false;
  size_t at = size;
  Out.Info.bmiColors.clear();
  if (h.biCompression == BI_BITFIELDS) {
    // The three masks follow a plain header; our blitter tells 5-6-5 from 5-5-5 by the first.
    if (BmiSize < 52) return false;
    if (size == 40) at += 12;
    for (int i = 0; i < 3; ++i) {
      const uint32_t m = U32(Bmi + 40 + 4 * i);
      Out.Info.bmiColors.push_back(RGBQUAD{uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)});
    }
  } else if (bpp <= 8) {
    const size_t all = size_t{1} << bpp;
    const size_t used = h.biClrUsed != 0 && h.biClrUsed < all ? h.biClrUsed : all;
    if (at + used * entry > BmiSize) return false;
    for (size_t i = 0; i < used; ++i, at += entry)
      Out.Info.bmiColors.push_back(RGBQUAD{Bmi[at], Bmi[at + 1], Bmi[at + 2], 0});
    h.biClrUsed = static_cast<DWORD>(used);
  }
  const uint64_t rows = static_cast<uint64_t>(DIBRowBytes(h.biWidth, bpp)) * static_cast<uint64_t>(Out.Height());
  if (!Bits || rows > BitsSize) return false;
  Out.Rows = Bits;
  return true;
}

// A packed bitmap (header, colour table and rows one after another), as old metafiles keep it.
// The length of a packed bitmap's header and colour table; 0 when it cannot be one.
size_t DibHeadLength(const uint8_t* P, size_t N) {
  if (N < 12) return 0;
  const uint32_t size = U32(P);
  size_t table = 0;
  if (size == 12) {
    const unsigned bpp = U16(P + 10);
    if (bpp >= 1 && bpp <= 8) table = (size_t{1} << bpp) * 3;
  } else {
    if (size < 40 || size > N) return 0;
    const unsigned bpp = U16(P + 14);
    const uint32_t used = U32(P + 32);
    if (U32(P + 16) == BI_BITFIELDS)
      table = size == 40 ? 12 : 0;
    else if (bpp >= 1 && bpp <= 8)
      table = 4 * (used != 0 && used < (1u << bpp) ? used : (1u << bpp));
  }
  return size + table <= N ? size + table : 0;
}

bool ReadPackedDib(const uint8_t* P, size_t N, TDib& Out) {
  const size_t head = DibHeadLength(P, N);
  return head != 0 && ReadDib(P, head, P + head, N - head, Out);
}

// The band of Lines scan lines that a transfer to the device carries: the header is
// read as if the bitmap were that high.
bool ReadBand(const uint8_t* Bmi, size_t BmiSize, const uint8_t* Bits, size_t BitsSize, uint32_t Lines, TDib& Out) {
  if (BmiSize < 12 || Lines == 0 || Lines > (1u << 16)) return false;
  std::vector<uint8_t> head(Bmi, Bmi + BmiSize);
  const uint32_t size = U32(Bmi);
  if (size == 12) {
    head[6] = uint8_t(Lines);
    head[7] = uint8_t(Lines >> 8);
  } else if (size >= 40) {
    // The whole bitmap's height gives the rows' order; one no bitmap has is refused.
    const int32_t whole = S32(Bmi + 8);
    if (whole == 0 || whole < -(1 << 20) || whole > (1 << 20)) return false;
    const uint32_t h = whole < 0 ? uint32_t(-int32_t(Lines)) : Lines;
    for (int i = 0; i < 4; ++i) head[size_t(8 + i)] = uint8_t(h >> (8 * i));
  } else {
    return false;
  }
  return ReadDib(head.data(), head.size(), Bits, BitsSize, Out);
}

// Old metafiles store text one byte per character in the Western code page.
std::string AnsiToUtf8(const uint8_t* P, size_t N) {
  const auto* c = reinterpret_cast<const char*>(P);
  return VXAnsiToUtf8(std::string_view(c, strnlen(c, N)));
}

// The code point of UTF-16 little-endian units at P[I] (of Count); I moves past
// a surrogate pair's second unit. A lone surrogate becomes U+FFFD.
uint32_t NextUtf16(const uint8_t* P, size_t Count, size_t& I) {
  const uint32_t c = U16(P + 2 * I);
  if (c >= 0xD800 && c < 0xDC00 && I + 1 < Count) {
    const uint32_t low = U16(P + 2 * I + 2);
    if (low >= 0xDC00 && low < 0xE000) {
      ++I;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c >= 0xD800 && c < 0xE000 ? 0xFFFD : c;
}

// A UTF-16 name of at most Count units, ending at its first nul.
std::string Utf16Name(const uint8_t* P, size_t Count) {
  std::string s;
  for (size_t i = 0; i < Count && U16(P + 2 * i) != 0; ++i) AppendUtf8(s, NextUtf16(P, Count, i));
  return s;
}

bool IsEmf(const std::vector<uint8_t>& D) { return D.size() >= 88 && U32(D.data()) == 1 && U32(D.data() + 40) == 0x464D4520; }

// What a saved DC state holds beyond the DC itself: the page mapping (map mode,
// window and viewport) and the world transform live in the player.
constexpr int32_t kMapText = 1, kMapIsotropic = 7, kMapAnisotropic = 8;
struct TMapping {
  int32_t OrgX = 0, OrgY = 0, ExtX = 1, ExtY = 1;          // the window
  int32_t VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;  // the viewport
  int32_t Mode = kMapText;
  TXform World;
};

// The logical-to-device mapping and the selected objects of one playback.
class TPlayer {
 public:
  TPlayer(HDC DC, const TRect& Dest, const TMetafileInfo& Info) : FDC(DC), FDest(Dest) {
    if (Info.Enhanced) {
      // Records draw in the reference device's pixels through the page mapping; the
      // header's bounds of those pixels fill the destination.
      FDevL = Info.OrgX;
      FDevT = Info.OrgY;
      FDevW = Info.ExtX;
      FDevH = Info.ExtY;
      FPxPerMmX = Info.PxPerMmX;
      FPxPerMmY = Info.PxPerMmY;
    } else {
      // An old metafile's window fills the destination.
      FMap.OrgX = Info.OrgX;
      FMap.OrgY = Info.OrgY;
      FMap.ExtX = Info.ExtX;
      FMap.ExtY = Info.ExtY;
      FMap.VpExtX = FDest.Width();
      FMap.VpExtY = FDest.Height();
      FMap.Mode = kMapAnisotropic;
      FDevW = FDest.Width();
      FDevH = FDest.Height();
    }
    FFrame = FMap;
    // The records change the DC's objects, clipping and modes: all of it is put back.
    FSavedLevel = SaveDC(DC);
    FOrigClip = CreateRectRgn(0, 0, 0, 0);
    if (GetClipRgn(DC, FOrigClip) != 1) {
      DeleteObject(FOrigClip);
      FOrigClip = nullptr;
    }
    SelectObject(DC, GetStockObject(BLACK_PEN));
    SelectObject(DC, GetStockObject(WHITE_BRUSH));
    SelectObject(DC, GetStockObject(SYSTEM_FONT));
    SetTextAlign(DC, TA_LEFT | TA_TOP);
    SetTextColor(DC, 0);
    SetBkColor(DC, 0xFFFFFF);
    SetBkMode(DC, OPAQUE);
    SetROP2(DC, R2_COPYPEN);
    SetStretchBltMode(DC, BLACKONWHITE);
  }
  ~TPlayer() {
    // A path the records left open is not the caller's.
    AbortPath(FDC);
    if (FSavedLevel > 0) RestoreDC(FDC, FSavedLevel);
    if (FOrigClip) DeleteObject(FOrigClip);
    for (HGDIOBJ o : FObjects)
      if (o) DeleteObject(o);
  }
  void PlayWmf(const std::vector<uint8_t>& D, size_t Start);
  void PlayEmf(const std::vector<uint8_t>& D);

 private:
  HDC FDC;
  TRect FDest;
  TMapping FMap;
  // The mapping the playback began with: EMF regions are given in device units,
  // whatever the page mapping and the world transform.
  TMapping FFrame;
  // The device units shown in the destination, and the reference device's pixels per
  // millimetre (the metric and English map modes).
  double FDevL = 0, FDevT = 0, FDevW = 1, FDevH = 1;
  double FPxPerMmX = 96 / 25.4, FPxPerMmY = 96 / 25.4;
  int FSavedLevel = 0;
  HRGN FOrigClip = nullptr;
  // The mappings of the saves the records made above our own; a restore never
  // reaches below ours.
  std::vector<TMapping> FSaved;
  std::vector<HGDIOBJ> FObjects;

  // Device units per page unit in the map mode of M (negative where the mode's y axis points up).
  void PageScale(const TMapping& M, double& Sx, double& Sy) const {
    Sx = Sy = 1;
    if (M.Mode >= 2 && M.Mode <= 6) {
      // Low and high metric, low and high English, twips: millimetres per unit.
      static constexpr double kUnitMm[] = {0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
      Sx = FPxPerMmX * kUnitMm[M.Mode - 2];
      Sy = -FPxPerMmY * kUnitMm[M.Mode - 2];
    } else if (M.Mode == kMapIsotropic || M.Mode == kMapAnisotropic) {
      Sx = M.ExtX != 0 ? static_cast<double>(M.VpExtX) / M.ExtX : 1;
      Sy = M.ExtY != 0 ? static_cast<double>(M.VpExtY) / M.ExtY : 1;
      // Equal units on both axes: the smaller scale serves both, each keeping its sign.
      if (M.Mode == kMapIsotropic) {
        const double s = std::min(std::abs(Sx), std::abs(Sy));
        Sx = std::copysign(s, Sx);
        Sy = std::copysign(s, Sy);
      }
    }
  }
  double ScaleX() const {
    double sx, sy;
    PageScale(FMap, sx, sy);
    return std::abs(sx) * FDest.Width() / (FDevW != 0 ? FDevW : 1);
  }
  double ScaleY() const {
    double sx, sy;
    PageScale(FMap, sx, sy);
    return std::abs(sy) * FDest.Height() / (FDevH != 0 ? FDevH : 1);
  }
  // A logical point through the world transform and the window mapping.
  TPoint Map(double Lx, double Ly) const { return MapWith(FMap, Lx, Ly); }
  TPoint MapWith(const TMapping& M, double Lx, double Ly) const {
    const TXform& w = M.World;
    const double x = w.M11 * Lx + w.M21 * Ly + w.Dx, y = w.M12 * Lx + w.M22 * Ly + w.Dy;
    double sx, sy;
    PageScale(M, sx, sy);
    const double dx = (x - M.OrgX) * sx + M.VpOrgX, dy = (y - M.OrgY) * sy + M.VpOrgY;
    return TPoint{Device(FDest.Left + (dx - FDevL) * FDest.Width() / (FDevW != 0 ? FDevW : 1)),
                  Device(FDest.Top + (dy - FDevT) * FDest.Height() / (FDevH != 0 ? FDevH : 1))};
  }
  // The device box of a logical rectangle (its mapped corners' bounds).
  TRect MapBox(double L, double T, double R, double B) const {
    const TPoint c[4] = {Map(L, T), Map(R, T), Map(L, B), Map(R, B)};
    TRect r{c[0].X, c[0].Y, c[0].X, c[0].Y};
    for (const TPoint& p : c)
      r = TRect{std::min(r.Left, p.X), std::min(r.Top, p.Y), std::max(r.Right, p.X), std::max(r.Bottom, p.Y)};
    return r;
  }
  int32_t Width(double W) const { return Device(std::abs(W * ScaleX()) * FMap.World.Scale()); }
  int32_t Height(double H) const { return Device(std::abs(H * ScaleY()) * FMap.World.Scale()); }

  // Stores Obj in the first free slot (WMF) or at Index (EMF).
  void Store(HGDIOBJ Obj, int64_t Index = -1) {
    if (Index < 0) {
      auto it = std::find(FObjects.begin(), FObjects.end(), nullptr);
      if (it != FObjects.end()) {
        *it = Obj;
        return;
      }
      if (FObjects.size() >= kMaxObjects) {
        DeleteObject(Obj);
        return;
      }
      FObjects.push_back(Obj);
      return;
    }
    if (static_cast<size_t>(Index) >= kMaxObjects) {
      DeleteObject(Obj);
      return;
    }
    if (FObjects.size() <= static_cast<size_t>(Index)) FObjects.resize(static_cast<size_t>(Index) + 1, nullptr);
    if (FObjects[static_cast<size_t>(Index)]) Delete(static_cast<size_t>(Index));
    FObjects[static_cast<size_t>(Index)] = Obj;
  }
  // Pens, brushes and fonts are selected; palettes and regions only hold their slot.
  void Select(size_t Index) {
    if (Index >= FObjects.size() || !FObjects[Index]) return;
    const DWORD type = GetObjectType(FObjects[Index]);
    if (type == OBJ_PEN || type == OBJ_EXTPEN || type == OBJ_BRUSH || type == OBJ_FONT) SelectObject(FDC, FObjects[Index]);
  }
  void Delete(size_t Index) {
    if (Index >= FObjects.size() || !FObjects[Index]) return;
    // A selected object stays selected and in use, as GDI refuses to delete it; it
    // goes when it is deselected.
    DeleteObject(FObjects[Index]);
    FObjects[Index] = nullptr;
  }
  HPEN Pen(uint32_t Style, double W, uint32_t Color) {
    return CreatePen(static_cast<int>(Style & 0xF), PenWidth(W), Color & 0xFFFFFF);
  }
  // Our wide pens are stamped pixel by pixel or filled as outlines: a pen wider than
  // the picture's own size (or than a sane limit) would cost much for a picture it
  // covers anyway.
  int32_t PenWidth(double W) const {
    return std::clamp(Width(W), 0, std::min<int32_t>(kMaxPenWidth, 2 * (FDest.Width() + FDest.Height())));
  }
  // An extended pen: a geometric one has a width in logical units and its own end
  // caps and joins; a cosmetic one is one pixel wide. Its brush gives the colour, a
  // hollow brush no line at all.
  HPEN ExtPen(uint32_t Style, double W, uint32_t BrushStyle, uint32_t Color, const std::vector<DWORD>& Dashes) {
    uint32_t base = Style & PS_STYLE_MASK;
    if (base > PS_ALTERNATE || (base == PS_USERSTYLE && (Dashes.empty() || Dashes.size() > 16))) base = PS_SOLID;
    const bool geometric = (Style & PS_GEOMETRIC) != 0;
    std::vector<DWORD> dashes;
    for (DWORD d : Dashes) dashes.push_back(static_cast<DWORD>(geometric ? PenWidth(d) : std::min<DWORD>(d, 1 << 16)));
    LOGBRUSH lb;
    lb.lbStyle = BrushStyle == BS_NULL ? BS_NULL : BS_SOLID;
    lb.lbColor = Color & 0xFFFFFF;
    const DWORD style = (Style & (PS_GEOMETRIC | 0xFF00)) | base;
    return ExtCreatePen(style, static_cast<DWORD>(geometric ? PenWidth(W) : 1), lb,
                        static_cast<DWORD>(base == PS_USERSTYLE ? dashes.size() : 0),
                        base == PS_USERSTYLE ? dashes.data() : nullptr);
  }

  // A brush of the bitmap's top-left 8 x 8 pixels, repeated; a null brush when the
  // bitmap cannot be read (the object still takes its slot).
  HBRUSH PatternBrush(const TDib* Dib) {
    if (!Dib) return CreateBrushIndirect(LOGBRUSH{BS_NULL, 0, 0});
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP tile = CreateBitmap(8, 8, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, tile);
    const int w = std::min(Dib->Width(), 8), h = std::min(Dib->Height(), 8);
    const int top = Dib->Info.bmiHeader.biHeight > 0 ? Dib->Height() - h : 0;
    for (int y = 0; y < 8; y += h)
      for (int x = 0; x < 8; x += w) StretchDIBits(dc, x, y, w, h, 0, top, w, h, Dib->Rows, &Dib->Info, DIB_RGB_COLORS, SRCCOPY);
    SelectObject(dc, old);
    DeleteDC(dc);
    HBRUSH brush = CreatePatternBrush(tile);
    DeleteObject(tile);
    return brush ? brush : CreateBrushIndirect(LOGBRUSH{BS_NULL, 0, 0});
  }
  HBRUSH Brush(uint32_t Style, uint32_t Color, uint32_t Hatch) {
    if (Style == BS_NULL) return CreateBrushIndirect(LOGBRUSH{BS_NULL, 0, 0});
    if (Style == BS_HATCHED) return CreateHatchBrush(static_cast<int>(Hatch), Color & 0xFFFFFF);
    return CreateSolidBrush(Color & 0xFFFFFF);
  }
  // A font height in logical units scaled like the vertical coordinates, its sign
  // (cell or character height) kept; held within what a picture can show.
  int32_t FontHeight(double H) const {
    const double limit = 2.0 * (FDest.Width() + FDest.Height()) + 8;
    const int32_t d = std::max<int32_t>(H != 0 ? 1 : 0, Device(std::min<double>(Height(H), limit)));
    return H < 0 ? -d : d;
  }
  HFONT Font(LOGFONT Lf) {
    Lf.lfHeight = FontHeight(Lf.lfHeight);
    Lf.lfWidth = std::min(Width(Lf.lfWidth), 4 * (FDest.Width() + FDest.Height()) + 8);
    return CreateFontIndirect(Lf);
  }

  // Shapes given by a logical box: drawn by the DC itself while the world transform
  // keeps the axes; turned or sheared, as the polygon of their outline.
  enum class TShape { Rect, Ellipse, Round };
  void Shape(TShape Kind, double L, double T, double R, double B, double RW = 0, double RH = 0) {
    if (!FMap.World.Rotates()) {
      const TPoint a = Map(L, T), b = Map(R, B);
      switch (Kind) {
        case TShape::Rect: Rectangle(FDC, a.X, a.Y, b.X, b.Y); break;
        case TShape::Ellipse: Ellipse(FDC, a.X, a.Y, b.X, b.Y); break;
        case TShape::Round: RoundRect(FDC, a.X, a.Y, b.X, b.Y, Width(RW), Height(RH)); break;
      }
      return;
    }
    std::vector<TPoint> pts;
    const double cx = (L + R) / 2, cy = (T + B) / 2;
    auto arc = [&](double Cx, double Cy, double Rx, double Ry, int From, int Steps) {
      for (int i = 0; i <= Steps; ++i) {
        const double a = (From + 90.0 * i / Steps) * std::numbers::pi / 180;
        pts.push_back(Map(Cx + Rx * std::cos(a), Cy + Ry * std::sin(a)));
      }
    };
    if (Kind == TShape::Ellipse) {
      for (int q = 0; q < 4; ++q) arc(cx, cy, (R - L) / 2, (B - T) / 2, 90 * q, 16);
    } else if (Kind == TShape::Round) {
      const double rx = std::min(std::abs(RW), std::abs(R - L)) / 2, ry = std::min(std::abs(RH), std::abs(B - T)) / 2;
      const double sx = R >= L ? 1 : -1, sy = B >= T ? 1 : -1;
      arc(R - sx * rx, B - sy * ry, sx * rx, sy * ry, 0, 8);
      arc(L + sx * rx, B - sy * ry, sx * rx, sy * ry, 90, 8);
      arc(L + sx * rx, T + sy * ry, sx * rx, sy * ry, 180, 8);
      arc(R - sx * rx, T + sy * ry, sx * rx, sy * ry, 270, 8);
    } else {
      pts = {Map(L, T), Map(R, T), Map(R, B), Map(L, B)};
    }
    Polygon(FDC, pts.data(), static_cast<int>(pts.size()));
  }

  // The clip rectangle records: logical corners, intersected or cut out.
  void ClipRect(bool Exclude, double L, double T, double R, double B) {
    const TRect r = MapBox(L, T, R, B);
    if (Exclude)
      ExcludeClipRect(FDC, r.Left, r.Top, r.Right, r.Bottom);
    else
      IntersectClipRect(FDC, r.Left, r.Top, r.Right, r.Bottom);
  }
  // A clip region of EMF: Rects are in the frame's units; an empty copy restores the
  // clipping the playback began with, and no mode reaches outside it.
  void ClipRegion(int Mode, const std::vector<TRect>& Rects, bool HasRegion) {
    if (Mode < RGN_AND || Mode > RGN_COPY) return;
    if (!HasRegion) {
      if (Mode == RGN_COPY) SelectClipRgn(FDC, FOrigClip);
      return;
    }
    std::vector<HRGN> parts;
    auto add = [&](const TRect& r) {
      TPoint c[2] = {MapWith(FFrame, r.Left, r.Top), MapWith(FFrame, r.Right, r.Bottom)};
      LPtoDP(FDC, c, 2);
      parts.push_back(CreateRectRgn(std::min(c[0].X, c[1].X), std::min(c[0].Y, c[1].Y), std::max(c[0].X, c[1].X),
                                    std::max(c[0].Y, c[1].Y)));
    };
    if (Rects.size() <= kMaxLooseRects || Banded(Rects)) {
      for (const TRect& r : Rects) add(r);
    } else {
      // Many overlapping rectangles can make a union of millions of bands: their bounds instead.
      TRect box = Rects[0];
      for (const TRect& r : Rects) UnionRect(box, box, r);
      add(box);
    }
    // Merged pairwise, so that a region of thousands of bands costs n log n, not n squared.
    for (size_t step = 1; step < parts.size(); step *= 2)
      for (size_t i = 0; i + step < parts.size(); i += 2 * step) {
        CombineRgn(parts[i], parts[i], parts[i + step], RGN_OR);
        DeleteObject(parts[i + step]);
      }
    HRGN rgn = parts.empty() ? CreateRectRgn(0, 0, 0, 0) : parts[0];
    if (Mode == RGN_COPY && FOrigClip) CombineRgn(rgn, rgn, FOrigClip, RGN_AND);
    ExtSelectClipRgn(FDC, rgn, Mode);
    if ((Mode == RGN_OR || Mode == RGN_XOR) && FOrigClip) ExtSelectClipRgn(FDC, FOrigClip, RGN_AND);
    DeleteObject(rgn);
  }
  // The path made the clip region, kept within the clipping the playback began with.
  void ClipPath(int Mode) {
    if (SelectClipPath(FDC, Mode) && (Mode == RGN_COPY || Mode == RGN_OR || Mode == RGN_XOR) && FOrigClip)
      ExtSelectClipRgn(FDC, FOrigClip, RGN_AND);
  }
  // The miter limit record holds an integer in the format's description and a float
  // as writers store it: small values are taken as integers.
  void MiterLimit(uint32_t V) {
    float f = static_cast<float>(V);
    if (V > 10000) std::memcpy(&f, &V, sizeof f);
    SetMiterLimit(FDC, f, nullptr);
  }
  // Extents scaled by the ratios of a scale record; a zero divisor leaves them.
  static void ScaleExt(int32_t& X, int32_t& Y, int32_t XNum, int32_t XDen, int32_t YNum, int32_t YDen) {
    if (XDen == 0 || YDen == 0) return;
    const int64_t x = int64_t{X} * XNum / XDen, y = int64_t{Y} * YNum / YDen;
    if (x == 0 || y == 0 || std::abs(x) > 1 << 30 || std::abs(y) > 1 << 30) return;
    X = static_cast<int32_t>(x);
    Y = static_cast<int32_t>(y);
  }
  void Save() {
    if (FSaved.size() < 256 && SaveDC(FDC) > 0) FSaved.push_back(FMap);
  }
  // Relative restores (negative) count back from the last save, positive ones name
  // a level (1 = the first save); none go below ours.
  void Restore(int32_t Which) {
    const int depth = static_cast<int>(FSaved.size());
    if (depth == 0 || Which == 0) return;
    const int back = Which < 0 ? static_cast<int>(std::min<int64_t>(-int64_t{Which}, depth))
                               : std::clamp(depth - (Which - 1), 1, depth);
    RestoreDC(FDC, -back);
    FMap = FSaved[static_cast<size_t>(depth - back)];
    FSaved.resize(static_cast<size_t>(depth - back));
  }
  // The world transform records: set, or combined with the one in force.
  void Transform(const uint8_t* P, uint32_t Mode) {
    TXform x;
    if (Mode == 1) {
      FMap.World = TXform();
      return;
    }
    if (!ReadXform(P, x)) return;
    if (Mode == 2)
      FMap.World = Multiply(x, FMap.World);
    else if (Mode == 3)
      FMap.World = Multiply(FMap.World, x);
    else if (Mode == 4)
      FMap.World = x;
  }

  // Draws text at logical (Lx, Ly); Dx holds logical advances, one per code point, or is empty.
  void Text(double Lx, double Ly, UINT Options, const int32_t* Rect, const std::string& Utf8, const std::vector<int32_t>& Dx) {
    TRect r{};
    if (Rect) r = MapBox(Rect[0], Rect[1], Rect[2], Rect[3]);
    std::vector<int> dx;
    for (int32_t d : Dx) dx.push_back(d < 0 ? -Width(d) : Width(d));
    const TPoint at = Map(Lx, Ly);
    ExtTextOut(FDC, at.X, at.Y, Rect ? (Options & (ETO_OPAQUE | ETO_CLIPPED)) : 0, Rect ? &r : nullptr, Utf8,
               dx.empty() ? nullptr : dx.data());
  }
  // The text records of EMF (R is the whole record): a reference point, the string
  // and its advances found by offsets from the record's start, each checked.
  void EmfText(const uint8_t* R, size_t Size, bool Wide) {
    if (Size < 76) return;
    const uint32_t count = U32(R + 44), offString = U32(R + 48), options = U32(R + 52), offDx = U32(R + 72);
    const uint64_t bytes = uint64_t{count} * (Wide ? 2 : 1);
    if (count == 0 || count > (1u << 16) || offString < 76 || offString + bytes > Size) return;
    int32_t rect[4];
    for (int i = 0; i < 4; ++i) rect[i] = S32(R + 56 + 4 * i);
    const uint8_t* str = R + offString;
    std::string text;
    std::vector<int32_t> dx;
    const bool hasDx = offDx >= 76 && offDx + uint64_t{count} * 4 <= Size;
    for (size_t i = 0; i < count; ++i) {
      const size_t first = i;
      if (Wide)
        AppendUtf8(text, NextUtf16(str, count, i));
      else
        text += AnsiToUtf8(str + i, 1);
      // A surrogate pair is one code point with the advances of both units.
      if (hasDx) dx.push_back(S32(R + offDx + 4 * first) + (i != first ? S32(R + offDx + 4 * i) : 0));
    }
    Text(S32(R + 36), S32(R + 40), options, (options & (ETO_OPAQUE | ETO_CLIPPED)) ? rect : nullptr, text, dx);
  }

  // Draws the source rectangle of Dib onto the logical rectangle (X, Y, W, H).
  // FromTop: the source's Y counts from the top row (a bitmap in a DC) rather than
  // from the bottom row of a bottom-up DIB (the DIB transfer calls). A source
  // rectangle reaching far outside the bitmap is held near it, so that shrinking it
  // never walks millions of pixels that are not there.
  void DrawDib(double X, double Y, double W, double H, int64_t SX, int64_t SY, int64_t SW, int64_t SH,
               const TDib& Dib, bool FromTop, uint32_t Rop) {
    const int64_t dw = Dib.Width(), dh = Dib.Height();
    SW = std::clamp<int64_t>(SW, -2 * dw, 2 * dw);
    SH = std::clamp<int64_t>(SH, -2 * dh, 2 * dh);
    SX = std::clamp<int64_t>(SX, -2 * dw, 2 * dw);
    SY = std::clamp<int64_t>(SY, -2 * dh, 2 * dh);
    if (FromTop && Dib.Info.bmiHeader.biHeight > 0) SY = dh - SY - SH;
    const TPoint a = Map(X, Y), b = Map(X + W, Y + H);
    StretchDIBits(FDC, a.X, a.Y, b.X - a.X, b.Y - a.Y, static_cast<int>(SX), static_cast<int>(SY),
                  static_cast<int>(SW), static_cast<int>(SH), Dib.Rows, &Dib.Info, DIB_RGB_COLORS, Rop);
  }
  // A transfer of scan lines [Start, Start + Band.Height()) of a bitmap to the device:
  // the part of the source rectangle (SX, SY, W, H) within the band is drawn where it
  // belongs in the destination (X, Y, W, H). Rows count from the bottom of a bottom-up
  // bitmap, from the top of a top-down one.
  void DibToDevice(double X, double Y, int64_t W, int64_t H, int64_t SX, int64_t SY, int64_t Start, const TDib& Band) {
    const int64_t lo = std::max(SY, Start), hi = std::min(SY + H, Start + Band.Height());
    if (lo >= hi || W <= 0) return;
    const bool bottomUp = Band.Info.bmiHeader.biHeight > 0;
    const double top = bottomUp ? Y + static_cast<double>(SY + H - hi) : Y + static_cast<double>(lo - SY);
    DrawDib(X, top, static_cast<double>(W), static_cast<double>(hi - lo), SX, lo - Start, W, hi - lo, Band, false, SRCCOPY);
  }
  // A raster operation without a source (a bitmap record that carries none).
  void Pattern(double X, double Y, double W, double H, uint32_t Rop) {
    const TPoint a = Map(X, Y), b = Map(X + W, Y + H);
    PatBlt(FDC, std::min(a.X, b.X), std::min(a.Y, b.Y), std::abs(b.X - a.X), std::abs(b.Y - a.Y), Rop);
  }
  void WmfBitmap(uint16_t Fn, const uint8_t* P, size_t N);
  void EmfBitmap(uint32_t Type, const uint8_t* R, size_t Size);

  void Points(const uint8_t* P, int32_t Count, bool Wide, std::vector<TPoint>& Out) {
    Out.resize(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
      const double x = Wide ? S32(P + 8 * i) : S16(P + 4 * i);
      const double y = Wide ? S32(P + 8 * i + 4) : S16(P + 4 * i + 2);
      Out[static_cast<size_t>(i)] = Map(x, y);
    }
  }
};

// The bitmap records of WMF: their parameters stand in reverse order after a 32-bit
// raster operation, the packed bitmap last; a record of the length without bitmap
// carries a reserved word instead and paints with the brush.
void TPlayer::WmfBitmap(uint16_t Fn, const uint8_t* P, size_t N) {
  auto w = [&](size_t i) -> int32_t { return 4 + 2 * i + 2 <= N ? S16(P + 4 + 2 * i) : 0; };
  if (N < 4) return;
  const uint32_t rop = U32(P);
  TDib dib;
  switch (Fn) {
    case 0x0940: {  // DIBBITBLT: ySrc, xSrc, height, width, yDest, xDest
      if (N <= 4 + 14) {  // ySrc, xSrc, reserved, height, width, yDest, xDest
        Pattern(w(6), w(5), w(4), w(3), rop);
        return;
      }
      if (ReadPackedDib(P + 16, N - 16, dib)) DrawDib(w(5), w(4), w(3), w(2), w(1), w(0), w(3), w(2), dib, true, rop);
      return;
    }
    case 0x0B41: {  // DIBSTRETCHBLT: srcHeight, srcWidth, ySrc, xSrc, destHeight, destWidth, yDest, xDest
      if (N <= 4 + 20) {  // the source's four, reserved, then the destination's four
        Pattern(w(9), w(8), w(7), w(6), rop);
        return;
      }
      if (ReadPackedDib(P + 20, N - 20, dib))
        DrawDib(w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0), dib, true, rop);
      return;
    }
    case 0x0D33: {  // SETDIBTODEV: usage, scans, start, ySrc, xSrc, height, width, yDest, xDest
      // This record has no raster operation: its first words are already the parameters.
      auto v = [&](size_t i) -> int32_t { return 2 * i + 2 <= N ? S16(P + 2 * i) : 0; };
      if (N < 18 || v(0) != static_cast<int32_t>(DIB_RGB_COLORS)) return;
      const size_t head = DibHeadLength(P + 18, N - 18);
      if (head != 0 && ReadBand(P + 18, head, P + 18 + head, N - 18 - head, U16(P + 2), dib))
        DibToDevice(v(8), v(7), v(6), v(5), v(4), v(3), U16(P + 4), dib);
      return;
    }
    case 0x0F43: {  // STRETCHDIB: usage, srcHeight, srcWidth, ySrc, xSrc, destHeight, destWidth, yDest, xDest
      if (N < 22 || w(0) != static_cast<int32_t>(DIB_RGB_COLORS)) return;
      if (ReadPackedDib(P + 22, N - 22, dib))
        DrawDib(w(8), w(7), w(6), w(5), w(4), w(3), w(2), w(1), dib, false, rop);
      return;
    }
    default: return;
  }
}

// The bitmap records of EMF: the header and the rows are found by offsets from the
// record's start, each checked against the record.
void TPlayer::EmfBitmap(uint32_t Type, const uint8_t* R, size_t Size) {
  auto i32 = [&](size_t Off) -> int32_t { return Off + 4 <= Size ? S32(R + Off) : 0; };
  auto dib = [&](size_t At, TDib& Out) {
    const uint32_t offBmi = U32(R + At), cbBmi = U32(R + At + 4), offBits = U32(R + At + 8), cbBits = U32(R + At + 12);
    if (cbBmi == 0 || uint64_t{offBmi} + cbBmi > Size || uint64_t{offBits} + cbBits > Size) return false;
    return ReadDib(R + offBmi, cbBmi, R + offBits, cbBits, Out);
  };
  TDib d;
  if (Type == 76 || Type == 77) {  // BITBLT, STRETCHBLT
    const bool stretch = Type == 77;
    if (Size < (stretch ? 108u : 100u)) return;
    const int32_t x = i32(24), y = i32(28), cx = i32(32), cy = i32(36);
    const uint32_t rop = U32(R + 40);
    if (U32(R + 88) == 0) {  // no source: the brush alone
      Pattern(x, y, cx, cy, rop);
      return;
    }
    if (U32(R + 80) != DIB_RGB_COLORS || !dib(84, d)) return;
    DrawDib(x, y, cx, cy, i32(44), i32(48), stretch ? i32(100) : cx, stretch ? i32(104) : cy, d, true, rop);
  } else if (Type == 80) {  // SETDIBITSTODEVICE
    if (Size < 76 || U32(R + 64) != DIB_RGB_COLORS) return;
    const uint32_t offBmi = U32(R + 48), cbBmi = U32(R + 52), offBits = U32(R + 56), cbBits = U32(R + 60);
    if (uint64_t{offBmi} + cbBmi > Size || uint64_t{offBits} + cbBits > Size) return;
    if (ReadBand(R + offBmi, cbBmi, R + offBits, cbBits, U32(R + 72), d))
      DibToDevice(i32(24), i32(28), i32(40), i32(44), i32(32), i32(36), U32(R + 68), d);
  } else if (Type == 81) {  // STRETCHDIBITS
    if (Size < 80 || U32(R + 64) != DIB_RGB_COLORS) return;
    if (U32(R + 52) == 0) {
      Pattern(i32(24), i32(28), i32(72), i32(76), U32(R + 68));
      return;
    }
    if (!dib(48, d)) return;
    DrawDib(i32(24), i32(28), i32(72), i32(76), i32(32), i32(36), i32(40), i32(44), d, false, U32(R + 68));
  }
}

void TPlayer::PlayWmf(const std::vector<uint8_t>& D, size_t At) {
  std::vector<TPoint> pts;
  while (At + 6 <= D.size()) {
    const uint64_t size = uint64_t{U32(D.data() + At)} * 2;
    const uint16_t fn = U16(D.data() + At + 4);
    if (size < 6 || At + size > D.size() || fn == 0) return;
    const uint8_t* p = D.data() + At + 6;
    const size_t n = static_cast<size_t>(size - 6);  // parameter bytes
    auto arg = [&](size_t i) -> int32_t { return 2 * i + 2 <= n ? S16(p + 2 * i) : 0; };
    switch (fn) {
      case 0x020B: FMap.OrgY = arg(0); FMap.OrgX = arg(1); break;
      case 0x020C: FMap.ExtY = arg(0); FMap.ExtX = arg(1); break;
      case 0x02FA:
        if (n >= 10) Store(Pen(U16(p), S16(p + 2), U32(p + 6)));
        break;
      case 0x02FC:
        if (n >= 8) Store(Brush(U16(p), U32(p + 2), U16(p + 6)));
        break;
      // Every object record takes a slot of the table, drawn with or not: the indexes of
      // the pens and brushes after it count it.
      case 0x0142: {  // DIBCREATEPATTERNBRUSH: style, colour usage, packed bitmap
        TDib dib;
        const bool ok = n > 4 && U16(p + 2) == DIB_RGB_COLORS && ReadPackedDib(p + 4, n - 4, dib);
        Store(PatternBrush(ok ? &dib : nullptr));
        break;
      }
      case 0x01F9: Store(PatternBrush(nullptr)); break;  // a device-dependent pattern: not drawn
      case 0x00F7: {                                     // CREATEPALETTE
        LOGPALETTE pal;
        pal.palPalEntry.resize(1);
        Store(CreatePalette(&pal));
        break;
      }
      case 0x06FF: Store(CreateRectRgn(0, 0, 0, 0)); break;  // CREATEREGION
      case 0x012D: Select(static_cast<uint16_t>(arg(0))); break;
      case 0x01F0: Delete(static_cast<uint16_t>(arg(0))); break;
      case 0x0102: SetBkMode(FDC, arg(0)); break;
      case 0x0104: SetROP2(FDC, arg(0)); break;
      case 0x0106: SetPolyFillMode(FDC, arg(0)); break;
      case 0x0107: SetStretchBltMode(FDC, arg(0)); break;
      case 0x0209:
        if (n >= 4) SetTextColor(FDC, U32(p) & 0xFFFFFF);
        break;
      case 0x0201:
        if (n >= 4) SetBkColor(FDC, U32(p) & 0xFFFFFF);
        break;
      case 0x001E: Save(); break;
      case 0x0127: Restore(arg(0)); break;
      case 0x0416: ClipRect(false, arg(3), arg(2), arg(1), arg(0)); break;
      case 0x0415: ClipRect(true, arg(3), arg(2), arg(1), arg(0)); break;
      case 0x012E:
        if (n >= 2) SetTextAlign(FDC, U16(p));
        break;
      case 0x02FB:
        if (n >= 18) {
          LOGFONT lf;
          lf.lfHeight = S16(p);
          lf.lfWidth = S16(p + 2);
          lf.lfEscapement = S16(p + 4);
          lf.lfOrientation = S16(p + 6);
          lf.lfWeight = S16(p + 8);
          lf.lfItalic = p[10];
          lf.lfUnderline = p[11];
          lf.lfStrikeOut = p[12];
          lf.lfCharSet = p[13];
          lf.lfQuality = p[16];
          lf.lfPitchAndFamily = p[17];
          lf.lfFaceName = AnsiToUtf8(p + 18, std::min<size_t>(32, n - 18));
          Store(Font(lf));
        }
        break;
      case 0x0521: {
        const size_t len = static_cast<uint16_t>(arg(0)), padded = (len + 1) & ~size_t{1};
        if (2 + padded + 4 > n) break;
        Text(S16(p + 4 + padded), S16(p + 2 + padded), 0, nullptr, AnsiToUtf8(p + 2, len), {});
        break;
      }
      case 0x0A32: {
        if (n < 8) break;
        const size_t len = U16(p + 4);
        const UINT opts = U16(p + 6);
        size_t off = 8;
        int32_t rect[4];
        const bool hasRect = (opts & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (hasRect) {
          if (off + 8 > n) break;
          for (int i = 0; i < 4; ++i) rect[i] = S16(p + off + 2 * i);
          off += 8;
        }
        if (off + len > n) break;
        const std::string text = AnsiToUtf8(p + off, len);
        // One advance per byte, and each byte before a nul is one character.
        const size_t chars = static_cast<size_t>(std::find(p + off, p + off + len, 0) - (p + off));
        off += (len + 1) & ~size_t{1};
        std::vector<int32_t> dx;
        if (off + 2 * len <= n)
          for (size_t i = 0; i < chars; ++i) dx.push_back(S16(p + off + 2 * i));
        Text(S16(p + 2), S16(p), opts, hasRect ? rect : nullptr, text, dx);
        break;
      }
      case 0x041B: Shape(TShape::Rect, arg(3), arg(2), arg(1), arg(0)); break;
      case 0x0418: Shape(TShape::Ellipse, arg(3), arg(2), arg(1), arg(0)); break;
      case 0x061C: Shape(TShape::Round, arg(5), arg(4), arg(3), arg(2), arg(1), arg(0)); break;
      case 0x0214: {
        const TPoint to = Map(arg(1), arg(0));
        MoveToEx(FDC, to.X, to.Y, nullptr);
        break;
      }
      case 0x0213: {
        const TPoint to = Map(arg(1), arg(0));
        LineTo(FDC, to.X, to.Y);
        break;
      }
      case 0x0324:
      case 0x0325: {
        const int32_t count = arg(0);
        if (count <= 0 || static_cast<size_t>(count) * 4 + 2 > n) break;
        Points(p + 2, count, false, pts);
        if (fn == 0x0324)
          Polygon(FDC, pts.data(), count);
        else
          Polyline(FDC, pts.data(), count);
        break;
      }
      case 0x0538: {
        const int32_t polys = arg(0);
        if (polys <= 0 || static_cast<size_t>(polys) * 2 + 2 > n) break;
        std::vector<int> counts(static_cast<size_t>(polys));
        int64_t total = 0;
        for (int32_t i = 0; i < polys; ++i) total += counts[static_cast<size_t>(i)] = std::max(0, arg(1 + i));
        if (total > kMaxPoints || static_cast<size_t>(2 + 2 * polys + 4 * total) > n) break;
        Points(p + 2 + 2 * polys, static_cast<int32_t>(total), false, pts);
        PolyPolygon(FDC, pts.data(), counts.data(), polys);
        break;
      }
      case 0x0940: case 0x0B41: case 0x0D33: case 0x0F43: WmfBitmap(fn, p, n); break;
      default: break;
    }
    At += static_cast<size_t>(size);
  }
}

void TPlayer::PlayEmf(const std::vector<uint8_t>& D) {
  std::vector<TPoint> pts;
  size_t at = 0;
  while (at + 8 <= D.size()) {
    const uint32_t type = U32(D.data() + at), size = U32(D.data() + at + 4);
    if (size < 8 || at + size > D.size() || (size & 3) != 0) return;
    const uint8_t* p = D.data() + at + 8;
    const size_t n = size - 8;
    auto i32 = [&](size_t i) -> int32_t { return 4 * i + 4 <= n ? S32(p + 4 * i) : 0; };
    switch (type) {
      case 14: return;  // end of file
      case 9: FMap.ExtX = i32(0); FMap.ExtY = i32(1); break;
      case 10: FMap.OrgX = i32(0); FMap.OrgY = i32(1); break;
      case 11: FMap.VpExtX = i32(0); FMap.VpExtY = i32(1); break;
      case 12: FMap.VpOrgX = i32(0); FMap.VpOrgY = i32(1); break;
      case 17:
        if (i32(0) >= kMapText && i32(0) <= kMapAnisotropic) FMap.Mode = i32(0);
        break;
      case 31: ScaleExt(FMap.VpExtX, FMap.VpExtY, i32(0), i32(1), i32(2), i32(3)); break;
      case 32: ScaleExt(FMap.ExtX, FMap.ExtY, i32(0), i32(1), i32(2), i32(3)); break;
      case 58: MiterLimit(static_cast<uint32_t>(i32(0))); break;
      case 59: BeginPath(FDC); break;
      case 60: EndPath(FDC); break;
      case 61: CloseFigure(FDC); break;
      case 62: FillPath(FDC); break;
      case 63: StrokeAndFillPath(FDC); break;
      case 64: StrokePath(FDC); break;
      case 65: FlattenPath(FDC); break;
      case 66: WidenPath(FDC); break;
      case 67: ClipPath(i32(0)); break;
      case 68: AbortPath(FDC); break;
      case 95: {  // EXTCREATEPEN: index, the offsets of a pattern bitmap, then the pen
        if (n < 44) break;
        const uint32_t entries = U32(p + 40);
        std::vector<DWORD> dashes;
        if (entries <= 16 && 44 + uint64_t{entries} * 4 <= n)
          for (uint32_t i = 0; i < entries; ++i) dashes.push_back(U32(p + 44 + 4 * i));
        Store(ExtPen(U32(p + 20), U32(p + 24), U32(p + 28), U32(p + 32), dashes), U32(p));
        break;
      }
      case 38:
        if (n >= 20) Store(Pen(U32(p + 4), i32(2), U32(p + 16)), U32(p));
        break;
      case 39:
        if (n >= 16) Store(Brush(U32(p + 4), U32(p + 8), U32(p + 12)), U32(p));
        break;
      case 94: {  // CREATEDIBPATTERNBRUSHPT: index, usage, then the bitmap by offsets
        if (n < 24) break;
        const uint8_t* r = D.data() + at;
        const uint32_t offBmi = U32(p + 8), cbBmi = U32(p + 12), offBits = U32(p + 16), cbBits = U32(p + 20);
        TDib dib;
        const bool ok = U32(p + 4) == DIB_RGB_COLORS && uint64_t{offBmi} + cbBmi <= size &&
                        uint64_t{offBits} + cbBits <= size && ReadDib(r + offBmi, cbBmi, r + offBits, cbBits, dib);
        Store(PatternBrush(ok ? &dib : nullptr), U32(p));
        break;
      }
      case 37: {
        const uint32_t ih = static_cast<uint32_t>(i32(0));
        if (ih & 0x80000000u)
          SelectObject(FDC, GetStockObject(static_cast<int>(ih & 0x7FFFFFFF)));
        else
          Select(ih);
        break;
      }
      case 40: Delete(static_cast<uint32_t>(i32(0))); break;
      case 18: SetBkMode(FDC, i32(0)); break;
      case 20: SetROP2(FDC, i32(0)); break;
      case 19: SetPolyFillMode(FDC, i32(0)); break;
      case 21: SetStretchBltMode(FDC, i32(0)); break;
      case 24: SetTextColor(FDC, static_cast<uint32_t>(i32(0)) & 0xFFFFFF); break;
      case 25: SetBkColor(FDC, static_cast<uint32_t>(i32(0)) & 0xFFFFFF); break;
      case 33: Save(); break;
      case 34: Restore(i32(0)); break;
      case 30: ClipRect(false, i32(0), i32(1), i32(2), i32(3)); break;
      case 29: ClipRect(true, i32(0), i32(1), i32(2), i32(3)); break;
      case 75: {  // EXTSELECTCLIPRGN: data size, mode, then a region's header and rectangles
        const uint32_t bytes = static_cast<uint32_t>(i32(0));
        std::vector<TRect> rects;
        const bool has = bytes >= 32 && n >= 8 + uint64_t{bytes};
        if (has) {
          const uint32_t count = U32(p + 8 + 8);
          if (count > (bytes - 32) / 16) break;
          for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* r = p + 8 + 32 + 16 * i;
            rects.push_back(TRect{S32(r), S32(r + 4), S32(r + 8), S32(r + 12)});
          }
        }
        ClipRegion(i32(1), rects, has);
        break;
      }
      case 35:
        if (n >= 24) Transform(p, 4);
        break;
      case 36:
        if (n >= 28) Transform(p, U32(p + 24));
        break;
      case 22: SetTextAlign(FDC, static_cast<UINT>(i32(0))); break;
      case 82:
        if (n >= 4 + 92) {
          LOGFONT lf;
          lf.lfHeight = S32(p + 4);
          lf.lfWidth = S32(p + 8);
          lf.lfEscapement = S32(p + 12);
          lf.lfOrientation = S32(p + 16);
          lf.lfWeight = S32(p + 20);
          lf.lfItalic = p[24];
          lf.lfUnderline = p[25];
          lf.lfStrikeOut = p[26];
          lf.lfCharSet = p[27];
          lf.lfQuality = p[30];
          lf.lfPitchAndFamily = p[31];
          lf.lfFaceName = Utf16Name(p + 32, 32);
          Store(Font(lf), U32(p));
        }
        break;
      case 83: case 84: EmfText(D.data() + at, size, type == 84); break;
      case 76: case 77: case 80: case 81: EmfBitmap(type, D.data() + at, size); break;
      case 43: Shape(TShape::Rect, i32(0), i32(1), i32(2), i32(3)); break;
      case 42: Shape(TShape::Ellipse, i32(0), i32(1), i32(2), i32(3)); break;
      case 44: Shape(TShape::Round, i32(0), i32(1), i32(2), i32(3), i32(4), i32(5)); break;
      case 27: {
        const TPoint to = Map(i32(0), i32(1));
        MoveToEx(FDC, to.X, to.Y, nullptr);
        break;
      }
      case 54: {
        const TPoint to = Map(i32(0), i32(1));
        LineTo(FDC, to.X, to.Y);
        break;
      }
      case 2: case 3: case 4: case 5: case 6: case 85: case 86: case 87: case 88: case 89: {
        // Béziers, polygons and polylines (from the current position for 5, 6, 88
        // and 89) after a 16-byte bounds rectangle; 85 to 89 with 16-bit points.
        const bool wide = type < 85;
        const uint32_t count = n >= 20 ? U32(p + 16) : 0;
        if (count == 0 || count > static_cast<uint32_t>(kMaxPoints) || 20 + uint64_t{count} * (wide ? 8 : 4) > n) break;
        Points(p + 20, static_cast<int32_t>(count), wide, pts);
        switch (wide ? type : type - 83) {
          case 2: PolyBezier(FDC, pts.data(), count); break;
          case 3: Polygon(FDC, pts.data(), static_cast<int>(count)); break;
          case 4: Polyline(FDC, pts.data(), static_cast<int>(count)); break;
          case 5: PolyBezierTo(FDC, pts.data(), count); break;
          case 6: PolylineTo(FDC, pts.data(), static_cast<int>(count)); break;
          default: break;
        }
        break;
      }
      case 7: case 8: case 90: case 91: {
        // Several polylines or polygons: bounds, their number, the number of all
        // points, each one's count, then the points (16-bit for 90 and 91).
        const bool wide = type < 90;
        if (n < 24) break;
        const uint32_t polys = U32(p + 16), count = U32(p + 20);
        if (polys == 0 || count == 0 || polys > static_cast<uint32_t>(kMaxPoints) || count > static_cast<uint32_t>(kMaxPoints) ||
            24 + uint64_t{polys} * 4 + uint64_t{count} * (wide ? 8 : 4) > n)
          break;
        std::vector<int> counts(polys);
        uint64_t total = 0;
        for (uint32_t i = 0; i < polys; ++i) total += counts[i] = static_cast<int>(std::min<uint32_t>(U32(p + 24 + 4 * i), count));
        if (total != count) break;
        Points(p + 24 + 4 * polys, static_cast<int32_t>(count), wide, pts);
        if (type == 8 || type == 91) {
          // Figures of fewer than two points draw nothing and would refuse the rest.
          std::vector<TPoint> kept;
          std::vector<int> keptCounts;
          size_t at = 0;
          for (int c : counts) {
            if (c >= 2) {
              kept.insert(kept.end(), pts.begin() + static_cast<ptrdiff_t>(at), pts.begin() + static_cast<ptrdiff_t>(at + c));
              keptCounts.push_back(c);
            }
            at += static_cast<size_t>(c);
          }
          if (!keptCounts.empty()) PolyPolygon(FDC, kept.data(), keptCounts.data(), static_cast<int>(keptCounts.size()));
        } else {
          size_t at = 0;
          for (int c : counts) {
            if (c >= 2) Polyline(FDC, pts.data() + at, c);
            at += static_cast<size_t>(c);
          }
        }
        break;
      }
      default: break;
    }
    at += size;
  }
}

}  // namespace

bool ReadMetafileInfo(const std::vector<uint8_t>& D, TMetafileInfo& Info) {
  Info = TMetafileInfo();
  if (IsEmf(D)) {
    Info.Enhanced = true;
    const int64_t l = S32(D.data() + 8), t = S32(D.data() + 12), r = S32(D.data() + 16), b = S32(D.data() + 20);
    // Bounds from the far ends of the range would overflow the extent: no picture.
    if (r - l + 1 <= 0 || b - t + 1 <= 0 || r - l + 1 > 100000 || b - t + 1 > 100000) return false;
    Info.OrgX = static_cast<int32_t>(l);
    Info.OrgY = static_cast<int32_t>(t);
    Info.ExtX = static_cast<int32_t>(r - l + 1);
    Info.ExtY = static_cast<int32_t>(b - t + 1);
    Info.Width = Info.ExtX;
    Info.Height = Info.ExtY;
    const double devX = S32(D.data() + 72), devY = S32(D.data() + 76), mmX = S32(D.data() + 80), mmY = S32(D.data() + 84);
    if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0 && devX / mmX < 1000 && devY / mmY < 1000 && devX / mmX > 0.01 &&
        devY / mmY > 0.01) {
      Info.PxPerMmX = devX / mmX;
      Info.PxPerMmY = devY / mmY;
    }
  } else {
    size_t at = 0;
    if (D.size() >= 22 && U32(D.data()) == kPlaceableKey) {
      const int32_t l = S16(D.data() + 6), t = S16(D.data() + 8), r = S16(D.data() + 10), b = S16(D.data() + 12);
      const int32_t inch = U16(D.data() + 14) ? U16(D.data() + 14) : 1440;
      Info.OrgX = l;
      Info.OrgY = t;
      Info.ExtX = r - l;
      Info.ExtY = b - t;
      Info.Width = static_cast<int32_t>(int64_t{std::abs(Info.ExtX)} * 96 / inch);
      Info.Height = static_cast<int32_t>(int64_t{std::abs(Info.ExtY)} * 96 / inch);
      at = 22;
    }
    if (D.size() < at + 18 || U16(D.data() + at) != 1 || U16(D.data() + at + 2) != 9) return false;
    if (at == 0) {
      // Without the placeable header the window records give the frame.
      for (size_t r = 18; r + 6 <= D.size();) {
        const uint64_t size = uint64_t{U32(D.data() + r)} * 2;
        const uint16_t fn = U16(D.data() + r + 4);
        if (size < 6 || r + size > D.size() || fn == 0) break;
        if (fn == 0x020B && size >= 10) {
          Info.OrgY = S16(D.data() + r + 6);
          Info.OrgX = S16(D.data() + r + 8);
        }
        if (fn == 0x020C && size >= 10) {
          Info.ExtY = S16(D.data() + r + 6);
          Info.ExtX = S16(D.data() + r + 8);
        }
        r += static_cast<size_t>(size);
      }
      Info.Width = std::abs(Info.ExtX);
      Info.Height = std::abs(Info.ExtY);
    }
  }
  return Info.Width > 0 && Info.Height > 0 && Info.Width <= 100000 && Info.Height <= 100000;
}

void PlayMetafile(HDC DC, const std::vector<uint8_t>& Data, const TRect& Dest) {
  TMetafileInfo info;
  if (!ReadMetafileInfo(Data, info) || Dest.IsEmpty()) return;
  TPlayer player(DC, Dest, info);
  if (info.Enhanced) {
    player.PlayEmf(Data);
  } else {
    const size_t start = U32(Data.data()) == kPlaceableKey ? 22 : 0;
    const size_t header = size_t{U16(Data.data() + start + 2)} * 2;
    player.PlayWmf(Data, start + header);
  }
}
