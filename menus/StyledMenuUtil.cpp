// Small shared routines of the styled menu units.
#include "StyledMenuUtil.h"

// Turns a framework font into a rotated system font, does rectangle arithmetic, and splits and
// packs colours. The routines share no state and can be called in any order.
HFONT CreateRotatedFont(TFont* Font, int32_t Angle) {
  LOGFONT lf;
  lf.lfHeight = Font->GetHeight();
  lf.lfWidth = 0;
  // The system counts this angle in tenths of a degree: 90 becomes 900.
  lf.lfEscapement = Angle * 10;
  lf.lfOrientation = 0;
  const TFontStyles style = Font->GetStyle();
  lf.lfWeight = style.Contains(TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = style.Contains(TFontStyle::fsItalic) ? 1 : 0;
  lf.lfUnderline = style.Contains(TFontStyle::fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = style.Contains(TFontStyle::fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfFaceName = Font->GetName();
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  switch (Font->GetPitch()) {
    case TFontPitch::fpVariable: lf.lfPitchAndFamily = VARIABLE_PITCH; break;
    case TFontPitch::fpFixed: lf.lfPitchAndFamily = FIXED_PITCH; break;
    default: lf.lfPitchAndFamily = DEFAULT_PITCH; break;
  }
  return CreateFontIndirect(lf);
}

void CentredRect(TRect& R, int32_t W, int32_t H) {
  // Right and Bottom come first because they need the old Left and Top. With Left 10, Right 30 and
  // W 8, Right becomes 48 / 2 = 24 and Left 16.
  R.Right = (R.Left + R.Right + W) / 2;
  R.Bottom = (R.Top + R.Bottom + H) / 2;
  R.Left = R.Right - W;
  R.Top = R.Bottom - H;
}

TRect BitmapRect(TBitmap* Bitmap) {
  if (!Bitmap) return Rect(0, 0, 0, 0);
  return Rect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight());
}

void ColorToRGBParts(TColor Color, uint8_t& Red, uint8_t& Green, uint8_t& Blue) {
  const uint32_t c = static_cast<uint32_t>(ColorToRGB(Color));
  Red = static_cast<uint8_t>(c & 0xFF);
  Green = static_cast<uint8_t>((c >> 8) & 0xFF);
  Blue = static_cast<uint8_t>((c >> 16) & 0xFF);
}

TColor RGBAToColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha) {
  // Widening to unsigned before the shift keeps an Alpha of 0x80 or more from overflowing a signed
  // int.
  return static_cast<TColor>(uint32_t(Red) | (uint32_t(Green) << 8) | (uint32_t(Blue) << 16) | (uint32_t(Alpha) << 24));
}
