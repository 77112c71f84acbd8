// Registers the program's own pictures: the track bar's 52 thumb pictures and its two
// drag cursors, the pointing-hand cursor of link labels and the views' cursors.
#include "tarnwickres.h"

#include <algorithm>
#include <mutex>

namespace {

// A double-headed arrow across a grip bar: the track bar's horizontal drag cursor.
const TResArt kHorizontalDrag = {
    "      kkk      ",
    "      kwk      ",
    "   k  kwk  k   ",
    "  kk  kwk  kk  ",
    " kwkkkkwkkkkwk ",
    "kwwwwwwwwwwwwwk",
    " kwkkkkwkkkkwk ",
    "  kk  kwk  kk  ",
    "   k  kwk  k   ",
    "      kwk      ",
    "      kkk      ",
};

const TResArt kHand = {
    "     kk          ",
    "    kwwk         ",
    "    kwwk         ",
    "    kwwk         ",
    "    kwwk         ",
    "    kwwkkk       ",
    "    kwwkwwkkk    ",
    "    kwwkwwkwwkk  ",
    " kk kwwkwwkwwkwk ",
    "kwwkkwwwwwwwwkwwk",
    "kwwwkwwwwwwwwwwwk",
    " kwwkwwwwwwwwwwwk",
    "  kwwwwwwwwwwwwwk",
    "  kwwwwwwwwwwwwwk",
    "   kwwwwwwwwwwwk ",
    "   kwwwwwwwwwwwk ",
    "    kwwwwwwwwwk  ",
    "    kwwwwwwwwwk  ",
    "    kkkkkkkkkkk  ",
};

// Art rows may be written shorter than the widest one; cursors pad them with spaces.
TResArt Padded(const TResArt& Art) {
  size_t w = 0;
  for (const std::string& r : Art) w = std::max(w, r.size());
  TResArt out = Art;
  for (std::string& r : out) r.resize(w, ' ');
  return out;
}

void RegisterThumbs() {
  for (const TThumbArt& t : TrackBarThumbArt()) {
    const String stem = t.Stem;
    if (t.Indexed) {
      RegisterResource(stem, ResBitmap4(t.Normal));
      RegisterResource(stem + "_HOT", ResBitmap4(t.Hot));
      RegisterResource(stem + "_DISABLED", ResBitmap4(t.Disabled));
    } else {
      RegisterResource(stem, ResBitmap24(t.Normal, TrackBarXPKey()));
      RegisterResource(stem + "_HOT", ResBitmap24(t.Hot, TrackBarXPKey()));
      RegisterResource(stem + "_DISABLED", ResBitmap24(t.Disabled, TrackBarXPKey()));
    }
    RegisterResource(stem + "_MASK", ResMask1(t.Normal));
  }
}

void RegisterCursors() {
  const TResArt horizontal = Padded(kHorizontalDrag);
  RegisterResource("QNTRKBAR_H_CURSOR", ResCursor(horizontal, 7, 5));
  RegisterResource("QNTRKBAR_V_CURSOR", ResCursor(ResTranspose(horizontal), 5, 7));
  RegisterResource("QNCOMMON_HANDCURSOR", ResCursor(Padded(kHand), 5, 0));
  RegisterViewCursors();
}

}  // namespace

void TarnwickRegisterResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterThumbs();
    RegisterCursors();
  });
}
