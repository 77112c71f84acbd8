// Metafile playback: header parsing of WMF and EMF, the object tables, the mapping
// from the logical frame to the destination, and one handler per drawing record.
#include "metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
int32_t Device(double V) { return static_cast<int32_t>(std::lround(std::clamp(V, -1.0e8, 1.0e8))); }

// Appends code point C to Out as UTF-8.
void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Old metafiles store text in the Western code page: bytes map to the same code points.
std::string AnsiToUtf8(const uint8_t* P, size_t N) {
  std::string s;
  for (size_t i = 0; i < N && P[i]; ++i) AppendUtf8(s, P[i]);
  return s;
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

// The logical-to-device mapping and the selected objects of one playback.
class TPlayer {
 public:
  TPlayer(HDC DC, const TRect& Dest, const TMetafileInfo& Info) : FDC(DC), FDest(Dest), FInfo(Info) {
    // The records change the DC's objects, clipping and modes: all of it is put back.
    FSavedLevel = SaveDC(DC);
    SelectObject(DC, GetStockObject(BLACK_PEN));
    SelectObject(DC, GetStockObject(WHITE_BRUSH));
    SelectObject(DC, GetStockObject(SYSTEM_FONT));
    SetTextAlign(DC, TA_LEFT | TA_TOP);
    SetTextColor(DC, 0);
    SetBkColor(DC, 0xFFFFFF);
    SetBkMode(DC, OPAQUE);
  }
  ~TPlayer() {
    if (FSavedLevel > 0) RestoreDC(FDC, FSavedLevel);
    for (HGDIOBJ o : FObjects)
      if (o) DeleteObject(o);
  }
  void PlayWmf(const std::vector<uint8_t>& D, size_t Start);
  void PlayEmf(const std::vector<uint8_t>& D);

 private:
  HDC FDC;
  TRect FDest;
  TMetafileInfo FInfo;
  int FSavedLevel = 0;
  // Saves made by the records above our own; a restore never reaches below it.
  int FDepth = 0;
  std::vector<HGDIOBJ> FObjects;

  int32_t X(double Lx) const {
    const double ext = FInfo.ExtX != 0 ? FInfo.ExtX : 1;
    return Device(FDest.Left + (Lx - FInfo.OrgX) * FDest.Width() / ext);
  }
  int32_t Y(double Ly) const {
    const double ext = FInfo.ExtY != 0 ? FInfo.ExtY : 1;
    return Device(FDest.Top + (Ly - FInfo.OrgY) * FDest.Height() / ext);
  }
  int32_t Width(double W) const {
    const double ext = FInfo.ExtX != 0 ? std::abs(FInfo.ExtX) : 1;
    return Device(std::abs(W) * FDest.Width() / ext);
  }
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
    if (FObjects[static_cast<size_t>(Index)]) DeleteObject(FObjects[static_cast<size_t>(Index)]);
    FObjects[static_cast<size_t>(Index)] = Obj;
  }
  void Select(size_t Index) {
    if (Index < FObjects.size() && FObjects[Index]) SelectObject(FDC, FObjects[Index]);
  }
  void Delete(size_t Index) {
    if (Index >= FObjects.size() || !FObjects[Index]) return;
    // The object may be selected: the stock objects take its place first.
    HGDIOBJ o = FObjects[Index];
    if (GetObjectType(o) == OBJ_PEN) SelectObject(FDC, GetStockObject(BLACK_PEN));
    if (GetObjectType(o) == OBJ_BRUSH) SelectObject(FDC, GetStockObject(WHITE_BRUSH));
    if (GetObjectType(o) == OBJ_FONT) SelectObject(FDC, GetStockObject(SYSTEM_FONT));
    DeleteObject(o);
    FObjects[Index] = nullptr;
  }
  HPEN Pen(uint32_t Style, double W, uint32_t Color) {
    // Our wide pens are stamped pixel by pixel: a pen wider than the picture's own
    // size (or than a sane limit) would take hours for a picture it covers anyway.
    const int32_t limit = std::min<int32_t>(kMaxPenWidth, 2 * (FDest.Width() + FDest.Height()));
    return CreatePen(static_cast<int>(Style & 0xF), std::clamp(Width(W), 0, limit), Color & 0xFFFFFF);
  }
  HBRUSH Brush(uint32_t Style, uint32_t Color, uint32_t Hatch) {
    if (Style == BS_NULL) return CreateBrushIndirect(LOGBRUSH{BS_NULL, 0, 0});
    if (Style == BS_HATCHED) return CreateHatchBrush(static_cast<int>(Hatch), Color & 0xFFFFFF);
    return CreateSolidBrush(Color & 0xFFFFFF);
  }
  // A font height in logical units scaled like the vertical coordinates, its sign
  // (cell or character height) kept; held within what a picture can show.
  int32_t FontHeight(double H) const {
    const double ext = FInfo.ExtY != 0 ? std::abs(FInfo.ExtY) : 1;
    const double limit = 2.0 * (FDest.Width() + FDest.Height()) + 8;
    const double h = std::min(std::abs(H) * std::abs(FDest.Height()) / ext, limit);
    const int32_t d = std::max<int32_t>(H != 0 ? 1 : 0, Device(h));
    return H < 0 ? -d : d;
  }
  HFONT Font(LOGFONT Lf) {
    Lf.lfHeight = FontHeight(Lf.lfHeight);
    Lf.lfWidth = std::min(Width(Lf.lfWidth), 4 * (FDest.Width() + FDest.Height()) + 8);
    return CreateFontIndirect(Lf);
  }
  // The clip rectangle records: logical corners, intersected or cut out.
  void ClipRect(bool Exclude, double L, double T, double R, double B) {
    const int32_t l = X(L), t = Y(T), r = X(R), b = Y(B);
    if (Exclude)
      ExcludeClipRect(FDC, std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
    else
      IntersectClipRect(FDC, std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
  }
  void Save() {
    if (FDepth < 256 && SaveDC(FDC) > 0) ++FDepth;
  }
  // Relative restores (negative) count back from the last save; none go below ours.
  void Restore(int32_t Which) {
    if (FDepth == 0) return;
    int back = Which < 0 ? static_cast<int>(std::min<int64_t>(-int64_t{Which}, FDepth)) : 0;
    if (Which > 0) back = std::clamp(FDepth - (Which - 1), 1, FDepth);  // absolute level, 1 = first save
    if (back == 0) return;
    RestoreDC(FDC, -back);
    FDepth -= back;
  }
  // Draws text at logical (Lx, Ly); Dx holds logical advances, one per code point, or is empty.
  void Text(double Lx, double Ly, UINT Options, const int32_t* Rect, const std::string& Utf8, const std::vector<int32_t>& Dx) {
    TRect r{};
    if (Rect) {
      const int32_t l = X(Rect[0]), t = Y(Rect[1]), rr = X(Rect[2]), b = Y(Rect[3]);
      r = TRect{std::min(l, rr), std::min(t, b), std::max(l, rr), std::max(t, b)};
    }
    std::vector<int> dx;
    for (int32_t d : Dx) dx.push_back(d < 0 ? -Width(d) : Width(d));
    ExtTextOut(FDC, X(Lx), Y(Ly), Rect ? (Options & (ETO_OPAQUE | ETO_CLIPPED)) : 0, Rect ? &r : nullptr, Utf8,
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
      AppendUtf8(text, Wide ? NextUtf16(str, count, i) : str[i]);
      // A surrogate pair is one code point with the advances of both units.
      if (hasDx) dx.push_back(S32(R + offDx + 4 * first) + (i != first ? S32(R + offDx + 4 * i) : 0));
    }
    Text(S32(R + 36), S32(R + 40), options, (options & (ETO_OPAQUE | ETO_CLIPPED)) ? rect : nullptr, text, dx);
  }
  void Points(const uint8_t* P, int32_t Count, bool Wide, std::vector<TPoint>& Out) {
    Out.resize(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
      const double x = Wide ? S32(P + 8 * i) : S16(P + 4 * i);
      const double y = Wide ? S32(P + 8 * i + 4) : S16(P + 4 * i + 2);
      Out[static_cast<size_t>(i)] = TPoint{X(x), Y(y)};
    }
  }
};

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
      case 0x020B: FInfo.OrgY = arg(0); FInfo.OrgX = arg(1); break;
      case 0x020C: FInfo.ExtY = arg(0); FInfo.ExtX = arg(1); break;
      case 0x02FA:
        if (n >= 10) Store(Pen(U16(p), S16(p + 2), U32(p + 6)));
        break;
      case 0x02FC:
        if (n >= 8) Store(Brush(U16(p), U32(p + 2), U16(p + 6)));
        break;
      case 0x012D: Select(static_cast<uint16_t>(arg(0))); break;
      case 0x01F0: Delete(static_cast<uint16_t>(arg(0))); break;
      case 0x0102: SetBkMode(FDC, arg(0)); break;
      case 0x0106: SetPolyFillMode(FDC, arg(0)); break;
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
        off += (len + 1) & ~size_t{1};
        std::vector<int32_t> dx;
        if (off + 2 * len <= n && text.size() == len)  // one advance per byte, plain ASCII only
          for (size_t i = 0; i < len; ++i) dx.push_back(S16(p + off + 2 * i));
        Text(S16(p + 2), S16(p), opts, hasRect ? rect : nullptr, text, dx);
        break;
      }
      case 0x041B: Rectangle(FDC, X(arg(3)), Y(arg(2)), X(arg(1)), Y(arg(0))); break;
      case 0x0418: Ellipse(FDC, X(arg(3)), Y(arg(2)), X(arg(1)), Y(arg(0))); break;
      case 0x061C:
        RoundRect(FDC, X(arg(5)), Y(arg(4)), X(arg(3)), Y(arg(2)), Width(arg(1)), Width(arg(0)));
        break;
      case 0x0214: MoveToEx(FDC, X(arg(1)), Y(arg(0)), nullptr); break;
      case 0x0213: LineTo(FDC, X(arg(1)), Y(arg(0))); break;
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
      case 9: FInfo.ExtX = i32(0); FInfo.ExtY = i32(1); break;
      case 10: FInfo.OrgX = i32(0); FInfo.OrgY = i32(1); break;
      case 38:
        if (n >= 20) Store(Pen(U32(p + 4), i32(2), U32(p + 16)), U32(p));
        break;
      case 39:
        if (n >= 16) Store(Brush(U32(p + 4), U32(p + 8), U32(p + 12)), U32(p));
        break;
      case 37: {
        const uint32_t ih = U32(p);
        if (ih & 0x80000000u)
          SelectObject(FDC, GetStockObject(static_cast<int>(ih & 0x7FFFFFFF)));
        else
          Select(ih);
        break;
      }
      case 40: Delete(U32(p)); break;
      case 18: SetBkMode(FDC, i32(0)); break;
      case 19: SetPolyFillMode(FDC, i32(0)); break;
      case 24: SetTextColor(FDC, U32(p) & 0xFFFFFF); break;
      case 25: SetBkColor(FDC, U32(p) & 0xFFFFFF); break;
      case 33: Save(); break;
      case 34: Restore(i32(0)); break;
      case 30: ClipRect(false, i32(0), i32(1), i32(2), i32(3)); break;
      case 29: ClipRect(true, i32(0), i32(1), i32(2), i32(3)); break;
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
      case 43: Rectangle(FDC, X(i32(0)), Y(i32(1)), X(i32(2)), Y(i32(3))); break;
      case 42: Ellipse(FDC, X(i32(0)), Y(i32(1)), X(i32(2)), Y(i32(3))); break;
      case 44:
        RoundRect(FDC, X(i32(0)), Y(i32(1)), X(i32(2)), Y(i32(3)), Width(i32(4)), Width(i32(5)));
        break;
      case 27: MoveToEx(FDC, X(i32(0)), Y(i32(1)), nullptr); break;
      case 54: LineTo(FDC, X(i32(0)), Y(i32(1))); break;
      case 2: case 3: case 4: case 86: case 87: {
        // Polygons and polylines after a 16-byte bounds rectangle; 86/87 with 16-bit points.
        const bool wide = type < 86;
        const uint32_t count = n >= 20 ? U32(p + 16) : 0;
        if (count == 0 || count > static_cast<uint32_t>(kMaxPoints) || 20 + uint64_t{count} * (wide ? 8 : 4) > n) break;
        Points(p + 20, static_cast<int32_t>(count), wide, pts);
        if (type == 3 || type == 86)
          Polygon(FDC, pts.data(), static_cast<int>(count));
        else
          Polyline(FDC, pts.data(), static_cast<int>(count));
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
