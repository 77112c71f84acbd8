// TIFF test helpers (see tiff_oracle.h).
#include "tiff_oracle.h"

#include <gtest/gtest.h>

#include "tiflzw.h"

namespace tiff_oracle {

// The pixels follow fixed formulas of x and y, so each run makes the same picture. Mode 1 is a
// hard threshold at 120, P is cut to 37 colours, and I;16 gets its own formula to use the full
// 16-bit range.
void MakeSource(const std::string& Path, const std::string& Mode, int W, int H) {
  codec_oracle::Python(
      "import sys\nfrom PIL import Image\nmode=sys.argv[2]\nw,h=int(sys.argv[3]),int(sys.argv[4])\n"
      "base=Image.new('RGB',(w,h))\n"
      "base.putdata([((x*37+y*11)%256,(y*23+x*x)%256,(x*y+90)%256) for y in range(h) for x in range(w)])\n"
      "if mode=='1': im=base.convert('L').point(lambda v:255 if v>120 else 0).convert('1')\n"
      "elif mode=='P': im=base.quantize(37)\n"
      "elif mode=='RGBA':\n im=base.copy(); im.putalpha(Image.linear_gradient('L').resize((w,h)))\n"
      "elif mode=='I;16':\n im=Image.new('I;16',(w,h)); im.putdata([(x*977+y*131)%65536 for y in range(h) for x in range(w)])\n"
      "else: im=base.convert(mode)\n"
      "im.save(sys.argv[1],compression='raw')\n",
      {Path, Mode, std::to_string(W), std::to_string(H)});
}

void TiffCp(const std::string& Options, const std::string& In, const std::string& Out) {
  // Options stay unquoted so that the shell splits them. In sits between single quotes, so a
  // caller can pass two inputs by joining them with ' ' to make a file of two pages.
  codec_oracle::Shell("/usr/bin/tiffcp " + Options + " '" + In + "' '" + Out + "' 2>&1");
}

TRead ReadStream(TStream* Stream, int32_t Index, bool Native, bool IgnoreAlpha) {
  TRead r;
  r.Params->SetDefaultParams();
  r.Params->TIFFImageIndex = Index;
  r.Params->NativePixelFormat = Native;
  // The I/O unit installs these at start-up; the codec tests run without it.
  r.Params->TIFFLZWDecompress = &TiffLzwDecode;
  r.Params->TIFFLZWCompress = &TiffLzwEncode;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  // The reader hands the mask back through this pointer; r.Mask then takes ownership, and stays
  // null if there was none.
  TVXMask* mask = nullptr;
  ReadTiffStream(r.Bitmap.get(), Stream, r.Pages, r.Params.get(), progress, false, mask, false, IgnoreAlpha, false);
  r.Mask.reset(mask);
  r.Aborted = aborting;
  return r;
}

// Reads from memory; tests that want reads from disk give ReadStream a TFileStream.
TRead ReadFile(const std::string& Path, int32_t Index, bool Native, bool IgnoreAlpha) {
  TMemoryStream m;
  m.LoadFromFile(Path);
  return ReadStream(&m, Index, Native, IgnoreAlpha);
}

}  // namespace tiff_oracle
