// Text through FreeType with faces found by fontconfig: Windows face names mapped to
// installed families, metrics at 96 dpi, TextOut/ExtTextOut with alignment, opaque
// backgrounds, clipping, underline, strike-out and escapement, DrawText layout with
// its DT_* flags, and the few Marlett glyphs the controls use, drawn by us.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "gdi_internal.h"
#include "sysutils.h"

// ---------------------------------------------------------------------------
// Faces

namespace {

// One FreeType library for the process; faces are shared by font instances and
// guarded by the library lock (FreeType faces are not thread-safe).
struct TFontLibrary {
  FT_Library Lib = nullptr;
  std::recursive_mutex Lock;
  std::map<String, FT_Face> Faces;  // by file name + index
  TFontLibrary() {
    if (FT_Init_FreeType(&Lib) != 0) Lib = nullptr;
  }
  ~TFontLibrary() {
    for (auto& f : Faces)
      if (f.second) FT_Done_Face(f.second);
    if (Lib) FT_Done_FreeType(Lib);
    // Constructed before the first fontconfig call, so destroyed after the last one.
    FcFini();
  }
  FT_Face Open(const String& file, int index) {
    String key = file + "#" + std::to_string(index);
    auto it = Faces.find(key);
    if (it != Faces.end()) return it->second;
    FT_Face f = nullptr;
    if (!Lib || FT_New_Face(Lib, file.c_str(), index, &f) != 0) f = nullptr;
    Faces[key] = f;
    return f;
  }
};

TFontLibrary& Fonts() {
  static TFontLibrary l;
  return l;
}

bool IsCJKFace(const String& f) {
  static const char* const kCJK[] = {"宋体", "新宋体", "黑体", "楷体", "仿宋", "微软雅黑", "细明体", "新細明體",
                                     "細明體", "標楷體", "幼圆", "隶书", "SimSun", "NSimSun", "SimHei", "KaiTi",
                                     "FangSong", "Microsoft YaHei", "MingLiU", "PMingLiU", "MS Song", "MS Hei",
                                     "MS Gothic", "MS PGothic", "MS Mincho", "Gulim", "Batang", "WenQuanYi Micro Hei"};
  for (const char* c : kCJK)
    if (SameText(f, c)) return true;
  // Any face name written in CJK characters (three-byte UTF-8 from U+3000 up).
  for (unsigned char ch : f)
    if (ch >= 0xE3 && ch <= 0xE9) return true;
  return false;
}

}  // namespace

String MapFontFace(const String& Face) {
  String f = Trim(Face);
  if (IsCJKFace(f)) return "WenQuanYi Micro Hei";
  static const char* const kMono[] = {"Courier", "Courier New", "Fixedsys", "Terminal", "Lucida Console",
                                      "Consolas", "DejaVu Sans Mono"};
  for (const char* c : kMono)
    if (SameText(f, c)) return "DejaVu Sans Mono";
  static const char* const kSerif[] = {"Times New Roman", "Times", "Georgia", "MS Serif", "Roman", "DejaVu Serif"};
  for (const char* c : kSerif)
    if (SameText(f, c)) return "DejaVu Serif";
  if (SameText(f, "Marlett")) return "Marlett";
  // "MS Sans Serif", "Tahoma", "Arial", "Verdana", "Helv", "System" and any other.
  return "DejaVu Sans";
}

namespace {

// Finds the file of a family through fontconfig; bold asks for the bold face.
bool FindFontFile(const String& family, bool bold, String& file, int& index) {
  Fonts();
  static std::mutex m;
  static std::map<String, std::pair<String, int>> cache;
  std::lock_guard<std::mutex> g(m);
  String key = family + (bold ? "|b" : "|r");
  auto it = cache.find(key);
  if (it != cache.end()) {
    file = it->second.first;
    index = it->second.second;
    return !file.empty();
  }
  FcInit();
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  file.clear();
  index = 0;
  if (match) {
    FcChar8* f = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f) file = reinterpret_cast<const char*>(f);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  cache[key] = {file, index};
  return !file.empty();
}

}  // namespace

// A font at one pixel size: its face (and a CJK fallback face), metrics and style.
struct TFontInstance {
  FT_Face Face = nullptr;
  FT_Face Fallback = nullptr;
  bool Marlett = false;
  int EmPx = 12;
  int Ascent = 11, Descent = 3, InternalLeading = 0;
  int AveCharWidth = 6, MaxCharWidth = 12;
  bool Italic = false, Underline = false, StrikeOut = false, Bold = false, SynthBold = false;
  bool Mono = false;
  double Angle = 0;  // escapement in radians, counter-clockwise
  int Weight = FW_NORMAL;
  String FaceName;
  std::map<uint32_t, int> Advances;
  // Coverage images of upright glyphs, by character.
  struct TGlyphImage {
    int Left = 0, Top = 0, W = 0, H = 0;  // offset from the pen position on the baseline
    std::vector<uint8_t> Cov;
  };
  std::map<uint32_t, TGlyphImage> Glyphs;
};

namespace {

void SetSize(FT_Face f, int px) {
  if (f) FT_Set_Pixel_Sizes(f, 0, FT_UInt(std::max(1, px)));
}

std::shared_ptr<TFontInstance> MakeInstance(const LOGFONT& lf) {
  auto fi = std::make_shared<TFontInstance>();
  String family = MapFontFace(lf.lfFaceName.empty() ? "System" : lf.lfFaceName);
  if (family == "DejaVu Sans" && (lf.lfCharSet == GB2312_CHARSET || lf.lfCharSet == CHINESEBIG5_CHARSET))
    family = "WenQuanYi Micro Hei";
  fi->FaceName = lf.lfFaceName;
  fi->Weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
  fi->Bold = fi->Weight >= FW_SEMIBOLD;
  fi->Italic = lf.lfItalic != 0;
  fi->Underline = lf.lfUnderline != 0;
  fi->StrikeOut = lf.lfStrikeOut != 0;
  fi->Mono = lf.lfQuality == NONANTIALIASED_QUALITY;
  fi->Angle = (lf.lfEscapement % 3600) * M_PI / 1800.0;
  fi->Marlett = family == "Marlett";
  auto& L = Fonts();
  std::lock_guard<std::recursive_mutex> g(L.Lock);
  String file;
  int index = 0;
  String realFamily = fi->Marlett ? String("DejaVu Sans") : family;
  if (FindFontFile(realFamily, fi->Bold, file, index)) fi->Face = L.Open(file, index);
  if (fi->Bold && fi->Face && !(fi->Face->style_flags & FT_STYLE_FLAG_BOLD)) fi->SynthBold = true;
  if (realFamily != "WenQuanYi Micro Hei" && FindFontFile("WenQuanYi Micro Hei", false, file, index))
    fi->Fallback = L.Open(file, index);
  // Height: negative = character (em) height in pixels; positive = cell height.
  int em = 12;
  if (lf.lfHeight < 0) em = lf.lfHeight == INT32_MIN ? 4096 : -lf.lfHeight;
  else if (lf.lfHeight > 0 && fi->Face) {
    double cell = double(fi->Face->ascender - fi->Face->descender) / fi->Face->units_per_EM;
    em = std::max(1, int(std::lround(lf.lfHeight / cell)));
  }
  em = std::min(em, 4096);
  fi->EmPx = em;
  if (fi->Face) {
    SetSize(fi->Face, em);
    // Metrics from the font's design units, so they do not depend on hinting.
    double upm = fi->Face->units_per_EM;
    fi->Ascent = int(std::ceil(fi->Face->ascender * em / upm - 1e-9));
    fi->Descent = int(std::ceil(-fi->Face->descender * em / upm - 1e-9));
    fi->InternalLeading = std::max(0, fi->Ascent + fi->Descent - em);
    fi->MaxCharWidth = int(std::ceil((fi->Face->bbox.xMax - fi->Face->bbox.xMin) * em / upm));
  } else {
    fi->Ascent = int(std::ceil(em * 0.93));
    fi->Descent = int(std::ceil(em * 0.24));
  }
  return fi;
}

// Fonts with the same description share one instance (and its glyph images), so
// that recreating a font handle, as the framework does on every change, stays cheap.
std::shared_ptr<TFontInstance> SharedInstance(const LOGFONT& lf) {
  static std::mutex m;
  static std::map<String, std::shared_ptr<TFontInstance>> cache;
  String key = Format("%d|%d|%d|%d|%d|%d|%d|%d|%d|", lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfWeight,
                      lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet, lf.lfQuality) + lf.lfFaceName;
  {
    std::lock_guard<std::mutex> g(m);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  auto fi = MakeInstance(lf);
  std::lock_guard<std::mutex> g(m);
  if (cache.size() >= 256) cache.clear();  // the instances in use live on in their fonts
  // Another thread may have made the same instance meanwhile: the first one made is kept.
  return cache.emplace(key, fi).first->second;
}

// The font's own lock is never held while the instance is made, which takes the
// library lock: text drawing holds the library lock and comes here, so holding both
// here would take them in the other order. Two threads that find no instance both
// make one; the first stored is kept.
std::shared_ptr<TFontInstance> InstanceOf(TDeviceContext* dc) {
  TGdiFont* f = dc->S.Font;
  {
    std::lock_guard<std::mutex> g(f->InstanceLock);
    if (f->Instance) return f->Instance;
  }
  auto made = SharedInstance(f->Log);
  std::lock_guard<std::mutex> g(f->InstanceLock);
  if (!f->Instance) f->Instance = made;
  return f->Instance;
}

// Decodes UTF-8 (invalid bytes become U+FFFD, each consumed alone).
std::vector<uint32_t> Decode(std::string_view s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (c < 0x80) cp = c;
    else if ((c & 0xE0) == 0xC0 && cont(1)) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
      if (cp < 0x80) cp = 0xFFFD;
    } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
      if (cp < 0x800) cp = 0xFFFD;
    } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

String Encode(const std::vector<uint32_t>& cps) {
  String s;
  for (uint32_t c : cps) AppendUtf8(s, c);
  return s;
}

// The face that has a glyph for the character.
FT_Face FaceFor(TFontInstance& fi, uint32_t cp, FT_UInt& glyph) {
  glyph = fi.Face ? FT_Get_Char_Index(fi.Face, cp) : 0;
  if (glyph || !fi.Fallback) return fi.Face;
  FT_UInt g2 = FT_Get_Char_Index(fi.Fallback, cp);
  if (!g2) return fi.Face;
  glyph = g2;
  SetSize(fi.Fallback, fi.EmPx);
  return fi.Fallback;
}

int MarlettAdvance(const TFontInstance& fi) { return std::max(1, int(std::lround(fi.EmPx * 1.25))); }

// Advance of one character in whole pixels (hinted, as GDI reports them).
int Advance(TFontInstance& fi, uint32_t cp) {
  if (fi.Marlett) return MarlettAdvance(fi);
  auto it = fi.Advances.find(cp);
  if (it != fi.Advances.end()) return it->second;
  int adv = 0;
  if (cp == '\t' || cp == '\r' || cp == '\n') cp = ' ';
  FT_UInt g = 0;
  FT_Face f = FaceFor(fi, cp, g);
  if (f) {
    SetSize(f, fi.EmPx);
    if (FT_Load_Glyph(f, g, FT_LOAD_DEFAULT) == 0) adv = int((f->glyph->advance.x + 32) >> 6);
  }
  if (fi.SynthBold && adv > 0) adv += 1;
  fi.Advances[cp] = adv;
  return adv;
}

struct TLayout {
  std::vector<uint32_t> Cps;
  std::vector<int> Adv;  // per character, with character extra
  int Width = 0;
};

TLayout Measure(TDeviceContext* dc, TFontInstance& fi, std::string_view text, const int* dx) {
  std::lock_guard<std::recursive_mutex> g(Fonts().Lock);
  TLayout l;
  l.Cps = Decode(text);
  for (size_t i = 0; i < l.Cps.size(); ++i) {
    int a = dx ? dx[i] : Advance(fi, l.Cps[i]) + dc->S.CharExtra;
    l.Adv.push_back(a);
    l.Width += a;
  }
  return l;
}

// Marlett glyphs as line drawings in an em-sized box (true where ink is).
bool MarlettInk(uint32_t cp, double u, double v) {
  // u, v in 0..1 across the glyph cell.
  auto near = [](double a, double b, double w) { return std::fabs(a - b) <= w; };
  const double w = 0.08;
  switch (cp) {
    case 'r':  // close: a diagonal cross
      return u > 0.2 && u < 0.8 && v > 0.2 && v < 0.8 && (near(u, v, w) || near(u, 1 - v, w));
    case '0':  // minimise: a bar at the bottom
      return u > 0.2 && u < 0.65 && v > 0.7 && v < 0.8;
    case '1':  // maximise: a box with a thick top
      return u > 0.15 && u < 0.85 && v > 0.15 && v < 0.85 &&
             (v < 0.3 || v > 0.77 || u < 0.23 || u > 0.77);
    case '2':  // restore: two boxes
      return (u > 0.3 && u < 0.85 && v > 0.15 && v < 0.6 && (v < 0.27 || u > 0.77 || (u < 0.38 && v < 0.35))) ||
             (u > 0.15 && u < 0.7 && v > 0.4 && v < 0.85 && (v < 0.52 || v > 0.77 || u < 0.23 || u > 0.62));
    case '3':  // left arrow
      return u >= 0.3 && u <= 0.6 && std::fabs(v - 0.5) <= (u - 0.3);
    case '4':  // right arrow
      return u >= 0.4 && u <= 0.7 && std::fabs(v - 0.5) <= (0.7 - u);
    case '5':  // up arrow
      return v >= 0.3 && v <= 0.6 && std::fabs(u - 0.5) <= (v - 0.3);
    case '6':  // down arrow
      return v >= 0.4 && v <= 0.7 && std::fabs(u - 0.5) <= (0.7 - v);
    case 'a':
    case 'b':  // check mark
      return (u > 0.2 && u < 0.42 && near(v, 0.45 + (u - 0.2), 0.1)) || (u >= 0.42 && u < 0.8 && near(v, 0.67 - (u - 0.42) * 1.1, 0.1));
    case 'h':  // bullet
      return (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) < 0.04;
    case 'n':
    case 'i':  // radio dot
      return (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) < 0.02;
    default:
      return false;
  }
}

// Blends a coverage image (0..255 per pixel) of the text colour at (x0, y0), inside the clip.
void BlitCoverage(TSpanWriter& w, int x0, int y0, int gw, int gh, const uint8_t* cov, COLORREF color, bool mono) {
  TSurface* s = w.S;
  const TRect g{x0, y0, x0 + gw, y0 + gh};
  const uint32_t full = s->RawFromColor(color);
  const uint32_t cr = GetRValue(color), cg = GetGValue(color), cb = GetBValue(color);
  const bool binary = mono || s->BitCount() <= 8;
  for (const TRect& c : w.Clip) {
    TRect r;
    if (!IntersectRect(r, c, g)) continue;
    for (int y = r.Top; y < r.Bottom; ++y) {
      const uint8_t* row = cov + size_t(y - y0) * size_t(gw);
      for (int x = r.Left; x < r.Right; ++x) {
        uint32_t a = row[x - x0];
        if (a == 0) continue;
        if (binary) {
          if (a >= 128) s->SetRaw(x, y, full);
          continue;
        }
        uint32_t old = s->GetRaw(x, y);
        uint32_t raw;
        if (a >= 255) {
          raw = full;
        } else {
          COLORREF d = s->ColorFromRaw(old);
          auto mix = [&](uint32_t t, uint32_t b) { return uint8_t((t * a + b * (255 - a) + 127) / 255); };
          raw = s->RawFromColor(RGB(mix(cr, GetRValue(d)), mix(cg, GetGValue(d)), mix(cb, GetBValue(d))));
        }
        if (s->BitCount() == 32) raw |= old & 0xFF000000u;
        s->SetRaw(x, y, raw);
      }
    }
  }
}

// Copies FreeType's bitmap of the current glyph into a coverage image.
void TakeGlyphBitmap(const FT_GlyphSlot slot, TFontInstance::TGlyphImage& img) {
  const FT_Bitmap& b = slot->bitmap;
  img.Left = slot->bitmap_left;
  img.Top = slot->bitmap_top;
  img.W = int(b.width);
  img.H = int(b.rows);
  img.Cov.assign(size_t(img.W) * size_t(img.H), 0);
  for (int r = 0; r < img.H; ++r) {
    const unsigned char* row = b.buffer + ptrdiff_t(r) * b.pitch;
    for (int c = 0; c < img.W; ++c)
      img.Cov[size_t(r) * size_t(img.W) + size_t(c)] =
          b.pixel_mode == FT_PIXEL_MODE_MONO ? (((row[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0) : row[c];
  }
}

struct TVec {
  double X, Y;
};

// Draws the characters with their top-left cell corner at the device point `origin`
// in the text's own direction (rotated by the escapement).
void RenderRun(TSpanWriter& w, TFontInstance& fi, const TLayout& l, TVec origin, COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(Fonts().Lock);
  const double ca = std::cos(fi.Angle), sa = std::sin(fi.Angle);
  // Text space (u right, v down) to device: rotate counter-clockwise on screen.
  auto toDev = [&](double u, double v) { return TVec{origin.X + u * ca + v * sa, origin.Y - u * sa + v * ca}; };
  const bool rotated = std::fabs(sa) > 1e-12 || ca < 0;
  double pen = 0;
  for (size_t i = 0; i < l.Cps.size(); ++i) {
    uint32_t cp = l.Cps[i];
    if (fi.Marlett) {
      int cw = MarlettAdvance(fi), ch = fi.Ascent + fi.Descent;
      int ox = int(std::lround(pen));
      const uint8_t on = 255;
      for (int v = 0; v < ch; ++v)
        for (int u = 0; u < cw; ++u) {
          // The glyph box is an em square centred in the cell.
          double gu = (u + 0.5 - (cw - fi.EmPx) / 2.0) / fi.EmPx, gv = (v + 0.5 - (ch - fi.EmPx) / 2.0) / fi.EmPx;
          if (!MarlettInk(cp, gu, gv)) continue;
          TVec p = toDev(ox + u, v);
          BlitCoverage(w, int(std::floor(p.X)), int(std::floor(p.Y)), 1, 1, &on, color, true);
        }
      pen += l.Adv[i];
      continue;
    }
    if (cp == '\t' || cp == '\r' || cp == '\n' || cp == ' ') {
      pen += l.Adv[i];
      continue;
    }
    TVec base = toDev(pen, fi.Ascent);
    // Characters far outside the visible box are passed over: a run of thousands spread
    // by huge advances costs only what shows.
    const double reach = 2.0 * (fi.EmPx + fi.Ascent + fi.Descent) + 16;
    if (base.X < w.ClipBox.Left - reach || base.X > w.ClipBox.Right + reach || base.Y < w.ClipBox.Top - reach ||
        base.Y > w.ClipBox.Bottom + reach) {
      pen += l.Adv[i];
      continue;
    }
    double fx = std::floor(base.X), fy = std::floor(base.Y);
    FT_Vector delta{FT_Pos(std::lround((base.X - fx) * 64)), FT_Pos(std::lround(-(base.Y - fy) * 64))};
    bool transform = rotated || fi.Italic || delta.x != 0 || delta.y != 0;
    if (!transform) {
      auto it = fi.Glyphs.find(cp);
      if (it != fi.Glyphs.end()) {
        const auto& img = it->second;
        if (img.W > 0) BlitCoverage(w, int(fx) + img.Left, int(fy) - img.Top, img.W, img.H, img.Cov.data(), color, fi.Mono);
        pen += l.Adv[i];
        continue;
      }
    }
    FT_UInt gi = 0;
    FT_Face f = FaceFor(fi, cp, gi);
    if (!f) { pen += l.Adv[i]; continue; }
    SetSize(f, fi.EmPx);
    FT_Matrix m;
    double shear = fi.Italic ? 0.2 : 0.0;
    // Rotation times the oblique shear (x' = x + shear * y in glyph space).
    m.xx = FT_Fixed(std::lround(ca * 65536));
    m.xy = FT_Fixed(std::lround((ca * shear - sa) * 65536));
    m.yx = FT_Fixed(std::lround(sa * 65536));
    m.yy = FT_Fixed(std::lround((sa * shear + ca) * 65536));
    FT_Set_Transform(f, transform ? &m : nullptr, transform ? &delta : nullptr);
    FT_Int32 flags = FT_LOAD_DEFAULT | (fi.Mono ? FT_LOAD_TARGET_MONO : 0);
    if (transform) flags |= FT_LOAD_NO_HINTING;
    TFontInstance::TGlyphImage img;
    if (FT_Load_Glyph(f, gi, flags) == 0) {
      if (fi.SynthBold && f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&f->glyph->outline, 48);
      if (FT_Render_Glyph(f->glyph, fi.Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) TakeGlyphBitmap(f->glyph, img);
    }
    FT_Set_Transform(f, nullptr, nullptr);
    if (img.W > 0) BlitCoverage(w, int(fx) + img.Left, int(fy) - img.Top, img.W, img.H, img.Cov.data(), color, fi.Mono);
    if (!transform && fi.Glyphs.size() < 4096) fi.Glyphs.emplace(cp, std::move(img));
    pen += l.Adv[i];
  }
  // Underline and strike-out: bars across the run in text space.
  auto bar = [&](double v0, double thick) {
    std::vector<std::vector<TPoint>> poly(1);
    for (auto [u, v] : {std::pair{0.0, v0}, std::pair{double(l.Width), v0}, std::pair{double(l.Width), v0 + thick},
                        std::pair{0.0, v0 + thick}}) {
      TVec p = toDev(u, v);
      poly[0].push_back(TPoint{int(std::lround(p.X)), int(std::lround(p.Y))});
    }
    TSpanSet s;
    GdiFillPolygonSpans(poly, false, s, w.ClipBox.Top, w.ClipBox.Bottom);
    uint32_t raw = w.S->RawFromColor(color);
    s.ForEach([&](int y, int a, int b) { w.PenSpan(y, a, b, raw, R2_COPYPEN); });
  };
  double thick = std::max(1.0, std::round(fi.EmPx / 14.0));
  if (fi.Underline) bar(fi.Ascent + std::max(1.0, std::round(fi.Descent / 2.0)) - 1, thick);
  if (fi.StrikeOut) bar(fi.Ascent - std::round(fi.EmPx * 0.3), thick);
}

TEXTMETRIC Metrics(TFontInstance& fi) {
  TEXTMETRIC tm;
  tm.tmAscent = fi.Ascent;
  tm.tmDescent = fi.Descent;
  tm.tmHeight = fi.Ascent + fi.Descent;
  tm.tmInternalLeading = fi.InternalLeading;
  tm.tmExternalLeading = 0;
  {
    std::lock_guard<std::recursive_mutex> g(Fonts().Lock);
    // Average width as GDI computes it for Latin fonts: the weighted x-width.
    int sum = 0, n = 0;
    for (uint32_t c = 'a'; c <= 'z'; ++c) { sum += Advance(fi, c); ++n; }
    sum += Advance(fi, ' ');
    ++n;
    fi.AveCharWidth = std::max(1, (sum + n / 2) / n);
  }
  tm.tmAveCharWidth = fi.AveCharWidth;
  tm.tmMaxCharWidth = std::max(fi.MaxCharWidth, fi.AveCharWidth);
  tm.tmWeight = fi.Weight;
  tm.tmItalic = fi.Italic;
  tm.tmUnderlined = fi.Underline;
  tm.tmStruckOut = fi.StrikeOut;
  tm.tmPitchAndFamily = uint8_t(FF_SWISS | 0x06);  // variable pitch, vector, TrueType
  tm.tmCharSet = DEFAULT_CHARSET;
  return tm;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calls

UINT SetTextAlign(HDC DC, UINT Align) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return 0xFFFFFFFF;
  return std::exchange(dc->S.TextAlign, Align);
}

UINT GetTextAlign(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.TextAlign : 0xFFFFFFFF;
}

int SetTextCharacterExtra(HDC DC, int Extra) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return 0x80000000;
  return std::exchange(dc->S.CharExtra, Extra);
}

BOOL GetTextExtentPoint32(HDC DC, std::string_view Text, TSize* Size) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Size) return FALSE;
  auto fi = InstanceOf(dc);
  TLayout l = Measure(dc, *fi, Text, nullptr);
  Size->cx = l.Width;
  Size->cy = fi->Ascent + fi->Descent;
  return TRUE;
}

BOOL GetTextMetrics(HDC DC, TEXTMETRIC* Out) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Out) return FALSE;
  auto fi = InstanceOf(dc);
  *Out = Metrics(*fi);
  return TRUE;
}

String GetTextFace(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.Font->Log.lfFaceName : String();
}

BOOL ExtTextOut(HDC DC, int X, int Y, UINT Options, const TRect* R, std::string_view Text, const int* Dx) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  auto fi = InstanceOf(dc);
  TLayout l = Measure(dc, *fi, Text, Dx);
  const UINT align = dc->S.TextAlign;
  if (align & TA_UPDATECP) { X = dc->S.CurPos.X; Y = dc->S.CurPos.Y; }
  // Clip to R while drawing, through the DC's own clip region.
  std::optional<TRegionData> savedClip = dc->S.Clip;
  TRect devR{};
  if (R) {
    devR = TRect{dc->DevX(std::min(R->Left, R->Right)), dc->DevY(std::min(R->Top, R->Bottom)),
                 dc->DevX(std::max(R->Left, R->Right)), dc->DevY(std::max(R->Top, R->Bottom))};
  }
  if ((Options & ETO_OPAQUE) && R) {
    TSpanWriter w(dc);
    if (!w.Empty()) {
      uint32_t raw = w.S->RawFromColor(dc->S.BkColor);
      // Only the rows that can be seen: a rectangle far larger than the surface costs nothing more.
      const int top = std::max(devR.Top, w.ClipBox.Top), bottom = std::min(devR.Bottom, w.ClipBox.Bottom);
      for (int y = top; y < bottom; ++y) w.PenSpan(y, devR.Left, devR.Right, raw, R2_COPYPEN);
    }
  }
  if ((Options & ETO_CLIPPED) && R) {
    TRegionData r;
    r.SetRect(devR);
    TRegionData base;
    if (dc->S.Clip) base = *dc->S.Clip;
    else if (TSurface* s = dc->Surface()) base.SetRect(TRect{0, 0, s->Width(), s->Height()});
    dc->S.Clip = TRegionData::Combine(base, r, RGN_AND);
  }
  const double ca = std::cos(fi->Angle), sa = std::sin(fi->Angle);
  // The reference point in text space relative to the cell's top-left corner.
  double ru = 0, rv = 0;
  switch (align & (TA_CENTER | TA_RIGHT)) {
    case TA_CENTER: ru = l.Width / 2.0; break;
    case TA_RIGHT: ru = l.Width; break;
    default: break;
  }
  if ((align & TA_BASELINE) == TA_BASELINE) rv = fi->Ascent;
  else if (align & TA_BOTTOM) rv = fi->Ascent + fi->Descent;
  if (align & TA_CENTER) ru = std::floor(ru);
  double px = dc->DevX(X), py = dc->DevY(Y);
  TVec origin{px - (ru * ca + rv * sa), py - (-ru * sa + rv * ca)};
  {
    TSpanWriter w(dc);
    if (!w.Empty()) {
      if (dc->S.BkMode == OPAQUE && !(Options & ETO_OPAQUE)) {
        // The text cell painted in the background colour.
        std::vector<std::vector<TPoint>> poly(1);
        double h = fi->Ascent + fi->Descent;
        for (auto [u, v] : {std::pair{0.0, 0.0}, std::pair{double(l.Width), 0.0}, std::pair{double(l.Width), h},
                            std::pair{0.0, h}}) {
          poly[0].push_back(TPoint{int(std::lround(origin.X + u * ca + v * sa)), int(std::lround(origin.Y - u * sa + v * ca))});
        }
        TSpanSet s;
        GdiFillPolygonSpans(poly, false, s, w.ClipBox.Top, w.ClipBox.Bottom);
        uint32_t raw = w.S->RawFromColor(dc->S.BkColor);
        s.ForEach([&](int y, int a, int b) { w.PenSpan(y, a, b, raw, R2_COPYPEN); });
      }
      RenderRun(w, *fi, l, origin, dc->S.TextColor);
    }
  }
  dc->S.Clip = savedClip;
  if (align & TA_UPDATECP) {
    // The current position moves along the text direction by the run's advance.
    dc->S.CurPos.X = X + int(std::lround(l.Width * ca));
    dc->S.CurPos.Y = Y - int(std::lround(l.Width * sa));
  }
  return TRUE;
}

DWORD GetGlyphOutline(HDC DC, uint32_t Char, UINT Format, GLYPHMETRICS* Metrics, DWORD, void*, const MAT2*) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Metrics || Format != GGO_METRICS) return GDI_ERROR;
  auto fi = InstanceOf(dc);
  std::lock_guard<std::recursive_mutex> g(Fonts().Lock);
  *Metrics = GLYPHMETRICS{};
  const double ca = std::cos(fi->Angle), sa = std::sin(fi->Angle);
  int adv = Advance(*fi, Char);
  Metrics->gmCellIncX = int16_t(std::lround(adv * ca));
  Metrics->gmCellIncY = int16_t(std::lround(adv * sa));
  FT_UInt gi = 0;
  FT_Face f = FaceFor(*fi, Char, gi);
  if (fi->Marlett || !f) {
    Metrics->gmBlackBoxX = UINT(adv);
    Metrics->gmBlackBoxY = UINT(fi->Ascent + fi->Descent);
    Metrics->gmptGlyphOrigin = TPoint{0, fi->Ascent};
    return 0;
  }
  SetSize(f, fi->EmPx);
  FT_Matrix m;
  double shear = fi->Italic ? 0.2 : 0.0;
  m.xx = FT_Fixed(std::lround(ca * 65536));
  m.xy = FT_Fixed(std::lround((ca * shear - sa) * 65536));
  m.yx = FT_Fixed(std::lround(sa * 65536));
  m.yy = FT_Fixed(std::lround((sa * shear + ca) * 65536));
  FT_Set_Transform(f, &m, nullptr);
  DWORD result = GDI_ERROR;
  if (FT_Load_Glyph(f, gi, FT_LOAD_NO_HINTING) == 0 && f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&f->glyph->outline, &box);
    int x0 = int(std::floor(box.xMin / 64.0)), x1 = int(std::ceil(box.xMax / 64.0));
    int y0 = int(std::floor(box.yMin / 64.0)), y1 = int(std::ceil(box.yMax / 64.0));
    // An empty glyph (a space) reports a one-pixel box, as GDI does.
    Metrics->gmBlackBoxX = UINT(std::max(1, x1 - x0));
    Metrics->gmBlackBoxY = UINT(std::max(1, y1 - y0));
    Metrics->gmptGlyphOrigin = TPoint{x0, y1};
    result = 0;
  }
  FT_Set_Transform(f, nullptr, nullptr);
  return result;
}

BOOL TextOut(HDC DC, int X, int Y, std::string_view Text) { return ExtTextOut(DC, X, Y, 0, nullptr, Text, nullptr); }

// ---------------------------------------------------------------------------
// DrawText

namespace {

struct TDTLine {
  std::vector<uint32_t> Cps;
  int PrefixIndex = -1;  // character underlined by '&'
};

int LineWidth(TDeviceContext* dc, TFontInstance& fi, const std::vector<uint32_t>& cps, int tabWidth, bool tabs) {
  int x = 0;
  for (uint32_t c : cps) {
    if (c == '\t' && tabs) x = (x / tabWidth + 1) * tabWidth;
    else x += Advance(fi, c) + dc->S.CharExtra;
  }
  return x;
}

// Removes the prefix characters: '&' marks the next character, "&&" is one '&'.
void StripPrefix(TDTLine& line) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < line.Cps.size(); ++i) {
    if (line.Cps[i] == '&') {
      if (i + 1 < line.Cps.size()) {
        if (line.Cps[i + 1] != '&') line.PrefixIndex = int(out.size());
        ++i;
        out.push_back(line.Cps[i]);
      }
      continue;
    }
    out.push_back(line.Cps[i]);
  }
  line.Cps = std::move(out);
}

}  // namespace

int DrawText(HDC DC, std::string_view Text, int Count, TRect* Rect, UINT Format) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Rect) return 0;
  // Work on a copy limited to GDI's coordinate range; DT_CALCRECT writes back.
  TRect bounded{GdiClampCoord(Rect->Left), GdiClampCoord(Rect->Top), GdiClampCoord(Rect->Right), GdiClampCoord(Rect->Bottom)};
  TRect* R = &bounded;
  if (Count >= 0 && size_t(Count) < Text.size()) Text = Text.substr(0, size_t(Count));
  auto fi = InstanceOf(dc);
  std::lock_guard<std::recursive_mutex> fontLock(Fonts().Lock);
  const int lineH = fi->Ascent + fi->Descent;
  const bool single = Format & DT_SINGLELINE;
  const bool tabs = Format & DT_EXPANDTABS;
  const int tabWidth = std::max(1, 8 * Metrics(*fi).tmAveCharWidth);
  const int boxW = R->Right - R->Left;
  std::vector<uint32_t> all = Decode(Text);

  // Split into paragraphs (unless single line), then wrap words.
  std::vector<TDTLine> lines;
  std::vector<std::vector<uint32_t>> paras(1);
  for (size_t i = 0; i < all.size(); ++i) {
    uint32_t c = all[i];
    if (c == '\r' || c == '\n') {
      if (single) { paras.back().push_back(' '); continue; }
      if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
      paras.emplace_back();
      continue;
    }
    paras.back().push_back(c);
  }
  for (auto& p : paras) {
    TDTLine whole;
    whole.Cps = p;
    if (!(Format & DT_NOPREFIX)) StripPrefix(whole);
    if (!(Format & DT_WORDBREAK) || single) {
      lines.push_back(whole);
      continue;
    }
    // Greedy word wrap: break after spaces; a word wider than the box is split.
    size_t start = 0;
    const auto& cps = whole.Cps;
    if (cps.empty()) { lines.push_back(whole); continue; }
    while (start < cps.size()) {
      size_t lastBreak = std::string::npos;
      size_t i = start;
      for (; i < cps.size(); ++i) {
        std::vector<uint32_t> seg(cps.begin() + long(start), cps.begin() + long(i) + 1);
        // Trailing spaces do not count against the width.
        while (!seg.empty() && seg.back() == ' ') seg.pop_back();
        if (LineWidth(dc, *fi, seg, tabWidth, tabs) > boxW && i > start) break;
        if (cps[i] == ' ') lastBreak = i;
      }
      size_t end = i;
      if (i < cps.size()) {
        if (lastBreak != std::string::npos && lastBreak >= start) {
          end = lastBreak + 1;
        } else {
          // A word wider than the box is not split: it runs to its end.
          end = i;
          while (end < cps.size() && cps[end] != ' ') ++end;
        }
      }
      TDTLine ln;
      ln.Cps.assign(cps.begin() + long(start), cps.begin() + long(end));
      while (!ln.Cps.empty() && ln.Cps.back() == ' ') ln.Cps.pop_back();
      if (whole.PrefixIndex >= int(start) && whole.PrefixIndex < int(end)) ln.PrefixIndex = whole.PrefixIndex - int(start);
      lines.push_back(ln);
      start = end;
      while (start < cps.size() && cps[start] == ' ') ++start;
    }
  }
  if (lines.empty()) lines.emplace_back();

  // Ellipses shorten a line that does not fit.
  auto fitEllipsis = [&](TDTLine& ln) {
    if (!(Format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))) return;
    if (LineWidth(dc, *fi, ln.Cps, tabWidth, tabs) <= boxW) return;
    const std::vector<uint32_t> dots{'.', '.', '.'};
    std::vector<uint32_t> src = ln.Cps;
    if (Format & DT_PATH_ELLIPSIS) {
      // Keep the last path component, drop characters before it from its right end.
      size_t slash = std::string::npos;
      for (size_t i = 0; i < src.size(); ++i)
        if (src[i] == '\\' || src[i] == '/') slash = i;
      if (slash != std::string::npos) {
        std::vector<uint32_t> tail(src.begin() + long(slash), src.end());
        for (size_t keep = slash; ; --keep) {
          std::vector<uint32_t> t(src.begin(), src.begin() + long(keep));
          t.insert(t.end(), dots.begin(), dots.end());
          t.insert(t.end(), tail.begin(), tail.end());
          if (LineWidth(dc, *fi, t, tabWidth, tabs) <= boxW || keep == 0) {
            ln.Cps = t;
            ln.PrefixIndex = -1;
            if (keep > 0 || LineWidth(dc, *fi, t, tabWidth, tabs) <= boxW) return;
            break;
          }
        }
      }
    }
    for (size_t keep = src.size(); ; --keep) {
      std::vector<uint32_t> t(src.begin(), src.begin() + long(keep));
      t.insert(t.end(), dots.begin(), dots.end());
      if (LineWidth(dc, *fi, t, tabWidth, tabs) <= boxW || keep == 0) {
        ln.Cps = t;
        if (ln.PrefixIndex >= int(keep)) ln.PrefixIndex = -1;
        return;
      }
    }
  };
  for (auto& ln : lines) fitEllipsis(ln);
  if (Format & DT_MODIFYSTRING) { /* the caller's text is read-only here */ }

  const int total = lineH * int(lines.size());
  if (Format & DT_CALCRECT) {
    int maxW = 0;
    for (auto& ln : lines) maxW = std::max(maxW, LineWidth(dc, *fi, ln.Cps, tabWidth, tabs));
    Rect->Right = R->Left + maxW;
    Rect->Bottom = R->Top + total;
    Rect->Left = R->Left;
    Rect->Top = R->Top;
    return total;
  }
  int y = R->Top;
  if (single) {
    if (Format & DT_VCENTER) y = R->Top + (R->Bottom - R->Top - lineH) / 2;
    else if (Format & DT_BOTTOM) y = R->Bottom - lineH;
  }
  UINT oldAlign = SetTextAlign(DC, TA_LEFT | TA_TOP);
  std::optional<TRegionData> savedClip = dc->S.Clip;
  if (!(Format & DT_NOCLIP)) {
    TRect dr{dc->DevX(R->Left), dc->DevY(R->Top), dc->DevX(R->Right), dc->DevY(R->Bottom)};
    TRegionData r;
    r.SetRect(dr);
    TRegionData base;
    if (dc->S.Clip) base = *dc->S.Clip;
    else if (TSurface* s = dc->Surface()) base.SetRect(TRect{0, 0, s->Width(), s->Height()});
    dc->S.Clip = TRegionData::Combine(base, r, RGN_AND);
  }
  // DT_RTLREADING changes nothing for the left-to-right scripts drawn here.
  for (auto& ln : lines) {
    int w = LineWidth(dc, *fi, ln.Cps, tabWidth, tabs);
    int x = R->Left;
    UINT h = Format & (DT_CENTER | DT_RIGHT);
    if (h == DT_CENTER) x = R->Left + (boxW - w) / 2;
    else if (h == DT_RIGHT) x = R->Right - w;
    // Tabs become runs drawn at their stops.
    int cx = x;
    std::vector<uint32_t> run;
    auto flush = [&]() {
      if (run.empty()) return;
      String s = Encode(run);
      ExtTextOut(DC, cx, y, 0, nullptr, s, nullptr);
      cx += LineWidth(dc, *fi, run, tabWidth, false);
      run.clear();
    };
    for (uint32_t c : ln.Cps) {
      if (c == '\t' && tabs) {
        flush();
        cx = x + ((cx - x) / tabWidth + 1) * tabWidth;
      } else {
        run.push_back(c);
      }
    }
    flush();
    if (ln.PrefixIndex >= 0 && !(Format & DT_HIDEPREFIX)) {
      std::vector<uint32_t> before(ln.Cps.begin(), ln.Cps.begin() + ln.PrefixIndex);
      int ux = x + LineWidth(dc, *fi, before, tabWidth, tabs);
      int uw = Advance(*fi, ln.Cps[size_t(ln.PrefixIndex)]);
      TSpanWriter sw(dc);
      if (!sw.Empty()) {
        uint32_t raw = sw.S->RawFromColor(dc->S.TextColor);
        sw.PenSpan(dc->DevY(int64_t(y) + fi->Ascent + 1), dc->DevX(ux), dc->DevX(int64_t(ux) + uw), raw, R2_COPYPEN);
      }
    }
    y += lineH;
  }
  dc->S.Clip = savedClip;
  SetTextAlign(DC, oldAlign);
  // A single line placed by DT_VCENTER or DT_BOTTOM reports the offset from the top
  // of the rectangle to the bottom of the text, as GDI does.
  if (single && (Format & (DT_VCENTER | DT_BOTTOM))) return y - R->Top;
  return total;
}
