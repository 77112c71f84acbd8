// The track bar's thumbs. The 16-colour ones are drawn in key colours that the track
// bar swaps for the system colours when it loads them: silver face, white and yellow
// lit edges, grey and olive shaded edges, blue/navy/aqua for the highlight colour and
// red/maroon/fuchsia for the hot colour; teal, lime and purple are shades of the
// button shadow. The XP-look thumbs are 24-bit and kept as they are. Vertical thumbs
// are the horizontal ones mirrored along the diagonal.
#include "tarnwickres.h"

namespace {

// A raised box: lit top and left, shaded bottom and right.
const TResArt kBox = {
    "wwwwwwwwwwo",
    "wyyyyyyyyGo",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wGGGGGGGGGo",
    "ooooooooooo",
};

// A pointer whose tip points at the ticks above the track.
const TResArt kPointerUp = {
    "     w     ",
    "    wyo    ",
    "   wysGo   ",
    "  wysssGo  ",
    " wysssssGo ",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wysssssssGo", "wysssssssGo",
    "wGGGGGGGGGo",
    "ooooooooooo",
};

// The older pointer, pointing down at ticks below the track.
const TResArt kPointerDown = {
    "wwwwwwwwwwo",
    "wyyyyyyyyGo",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo", "wysssssssGo",
    "wysssssssGo", "wysssssssGo",
    " wssssssGo ",
    "  wssssGo  ",
    "   wssGo   ",
    "    wGo    ",
    "     o     ",
};

// A mixing-desk fader cap: ridges either side of a centre line in the highlight colour.
const TResArt kMixer = {
    "wwwwwwwwwwwwwwwwwwwwo",
    "wyyyyyyyyyyyyyyyyyyGo",
    "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo",
    "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo",
    "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo", "wysssssGwsbsGwsssssGo",
    "wGGGGGGGGGGGGGGGGGGGo",
    "ooooooooooooooooooooo",
};

// A flat, rounded tab in the highlight colour.
const TResArt kFlat = {
    " nnnnnnnn ",
    "naaaaaaaan",
    "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn",
    "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn",
    "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn", "nabbbbbbbn",
    "nnnnnnnnnn",
    " nnnnnnnn ",
};

// XP look: a rounded, softly shaded face in a blue-grey outline with a coloured strip
// along the edge that faces the ticks ('A' green normally, orange when hot).
const TResArt kXPPointer = {
    "     D     ",
    "    DAD    ",
    "   DAAAD   ",
    "  DAFFFAD  ",
    " DFFFFFFFD ",
    "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFEED", "DFFFFFFFEED",
    "DFFFFFFFEED", "DFFFFFFFEED", "DFFFFFFEEED", "DFFFFFFEEED", "DFFFFFFEEED", "DFFFFFEEEED",
    "DFFFFFEEEED", "DFEEEEEEEED",
    "DEEEEEEEEED",
    " DDDDDDDDD ",
};

const TResArt kXPBox = {
    " DDDDDDDDD ",
    "DAAAAAAAAAD",
    "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFFED", "DFFFFFFFEED",
    "DFFFFFFFEED", "DFFFFFFFEED", "DFFFFFFFEED", "DFFFFFFEEED", "DFFFFFFEEED", "DFFFFFFEEED",
    "DFFFFFEEEED", "DFFFFFEEEED", "DFFFFFEEEED", "DFEEEEEEEED",
    "DEEEEEEEEED",
    "DAAAAAAAAAD",
    " DDDDDDDDD ",
};

// Hot: the face takes the light hot colour and the shaded edge the full one.
const std::map<char, char> kHotSwap = {{'s', 'f'}, {'y', 'f'}, {'G', 'm'}, {'b', 'r'}};
// Disabled: no dark outline, no highlight, a plain face.
const std::map<char, char> kDisabledSwap = {{'o', 'G'}, {'G', 't'}, {'y', 's'}, {'b', 'G'}};
const std::map<char, char> kFlatHotSwap = {{'n', 'm'}, {'a', 'f'}, {'b', 'r'}};
const std::map<char, char> kFlatDisabledSwap = {{'n', 't'}, {'a', 'y'}, {'b', 'l'}};
const std::map<char, char> kXPHotSwap = {{'A', 'H'}};
const std::map<char, char> kXPDisabledSwap = {{'D', 'd'}, {'A', 'd'}, {'F', 'e'}, {'E', 'e'}};

TThumbArt Thumb(const char* Stem, const TResArt& Art, const std::map<char, char>& Hot,
                const std::map<char, char>& Disabled, bool Indexed) {
  return TThumbArt{Stem, Art, ResRecolour(Art, Hot), ResRecolour(Art, Disabled), Indexed};
}

}  // namespace

const TResKey& TrackBarXPKey() {
  static const TResKey key = {
      {'D', RGB(112, 134, 160)}, {'d', RGB(201, 199, 186)}, {'F', RGB(247, 247, 244)},
      {'E', RGB(222, 222, 214)}, {'e', RGB(243, 242, 234)}, {'A', RGB(72, 190, 72)},
      {'H', RGB(248, 179, 48)},
  };
  return key;
}

std::vector<TThumbArt> TrackBarThumbArt() {
  const TResArt pointerLeft = ResTranspose(kPointerUp);
  return {
      Thumb("QNTRKBAR_H_BOX", kBox, kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_V_BOX", ResTranspose(kBox), kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_H_MIXER", kMixer, kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_V_MIXER", ResTranspose(kMixer), kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_H_PTR", kPointerUp, kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_V_PTR", pointerLeft, kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_WIN95", kPointerDown, kHotSwap, kDisabledSwap, true),
      Thumb("QNTRKBAR_H_FLAT", kFlat, kFlatHotSwap, kFlatDisabledSwap, true),
      Thumb("QNTRKBAR_V_FLAT", ResTranspose(kFlat), kFlatHotSwap, kFlatDisabledSwap, true),
      Thumb("QNTRKBAR_H_XPPTR", kXPPointer, kXPHotSwap, kXPDisabledSwap, false),
      Thumb("QNTRKBAR_V_XPPTR", ResTranspose(kXPPointer), kXPHotSwap, kXPDisabledSwap, false),
      Thumb("QNTRKBAR_H_XPBOX", kXPBox, kXPHotSwap, kXPDisabledSwap, false),
      Thumb("QNTRKBAR_V_XPBOX", ResTranspose(kXPBox), kXPHotSwap, kXPDisabledSwap, false),
  };
}
