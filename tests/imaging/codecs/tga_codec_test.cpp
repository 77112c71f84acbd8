// TGA codec: files of every type, depth, orientation and compression written by
// Pillow and netpbm read as Pillow reads them; what we write read back by Pillow
// with equal pixels and alpha; the extension area and footer; hostile data.
#include <gtest/gtest.h>

#include <cstring>

#include "formats_testutil.h"
#include "vxtgafil.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

// Checks the TGA reader and writer against independent programs and hand-built bytes. Reading
// tests take files from Pillow or netpbm, or an 18-byte header with packets appended, and look at
// the bitmap, the parameters the reader filled in and the optional alpha mask. Writing tests
// inspect the header and packet bytes, then read the result back, in several cases with Pillow
// too. A TCall carries bitmap, parameters, progress and mask through one call, so a second read
// gets a fresh one.
void ReadTga(TCall& Call, TStream* S, bool IgnoreAlpha = false) {
  ReadTgaStream(S, Call.Bitmap.get(), Call.Params, Call.Progress, false, Call.Mask, IgnoreAlpha);
}

void ReadTgaFile(TCall& Call, const std::string& Path) {
  TFileStream f(Path, fmOpenRead);
  ReadTga(Call, &f);
}

// Copies Width bytes from each row through Scanline, so padding between rows cannot enter the
// comparison.
std::vector<uint8_t> MaskBytes(TVXMask* Mask) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < Mask->Height; ++y) out.insert(out.end(), Mask->Scanline(y), Mask->Scanline(y) + Mask->Width);
  return out;
}

// Format is what the bitmap must have, Bits and Samples what the parameters must report about the
// file. They differ on purpose: a grey file reports one sample yet loads as vx24RGB.
struct TTgaCase {
  const char* Name;
  const char* Make;  // Python (Pillow, numpy) that writes the file argv[1] from the array a
  TVXPixelFormat Format;
  int Bits, Samples;
  bool Alpha;
  // Largest difference allowed in a channel. Five-bit samples can be widened in more than one way:
  // 31 becomes 248 by shifting and 255 by scaling, hence the 7 in the Rgb555 case.
  int Tolerance;
};

class TgaFixture : public testing::TestWithParam<TTgaCase> {};

TEST_P(TgaFixture, ReadsAsPillowDoes) {
  const TTgaCase& c = GetParam();
  TScratch dir;
  // The fixed seed gives the same array on each run. Random pixels would hardly ever repeat, so a
  // patch of three rows by six columns is set to one colour to give the compressed cases runs to
  // encode. The case's own script follows and relies on a and p being defined here.
  Python(std::string("import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(3)\n"
                     "a=r.integers(0,256,(9,14,4),dtype=np.uint8)\na[2:5,3:9]=a[2,3]\np=sys.argv[1]\n") +
             c.Make,
         {dir("t.tga")});
  TCall call;
  ReadTgaFile(call, dir("t.tga"));
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Bitmap->GetPixelFormat(), c.Format);
  EXPECT_EQ(call.Params.BitsPerSample, c.Bits);
  EXPECT_EQ(call.Params.SamplesPerPixel, c.Samples);
  EXPECT_LE(MaxDifference(BitmapRgb(call.Bitmap.get()), PillowRgb(dir("t.tga"))), c.Tolerance);
  // Asserted rather than expected, since the mask is dereferenced next.
  ASSERT_EQ(call.Mask != nullptr, c.Alpha);
  if (c.Alpha) {
    EXPECT_EQ(MaskBytes(call.Mask), PillowBand(dir("t.tga"), "RGBA", "A"));
  }
}

// Each Name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. The Rgb555 file is packed by hand: the format string makes the 18-byte header, and
// the mask 0x7fff clears the top bit of each pixel, which is not colour.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TgaFixture,
    testing::Values(
        TTgaCase{"Rgb", "Image.fromarray(a[:,:,:3]).save(p)", vx24RGB, 8, 3, false, 0},
        TTgaCase{"RgbRleTopDown", "Image.fromarray(a[:,:,:3]).save(p,compression='tga_rle',orientation=1)",
                 vx24RGB, 8, 3, false, 0},
        TTgaCase{"Rgba", "Image.fromarray(a).save(p)", vx24RGB, 8, 4, true, 0},
        TTgaCase{"RgbaRle", "Image.fromarray(a).save(p,compression='tga_rle')", vx24RGB, 8, 4, true, 0},
        TTgaCase{"Grey", "Image.fromarray(a[:,:,0]).save(p)", vx24RGB, 8, 1, false, 0},
        TTgaCase{"GreyRle", "Image.fromarray(a[:,:,0]).save(p,compression='tga_rle')", vx24RGB, 8, 1, false, 0},
        TTgaCase{"Palette", "Image.fromarray(a[:,:,:3]).quantize(40).save(p)", vx24RGB, 8, 1, false, 0},
        TTgaCase{"PaletteRle", "Image.fromarray(a[:,:,:3]).quantize(200).save(p,compression='tga_rle')", vx24RGB, 8,
                 1, false, 0},
        TTgaCase{"Bilevel", "Image.fromarray(a[:,:,0]>100).save(p)", vx1g, 1, 1, false, 0},
        // Sixteen bits of grey are grey and alpha, not 5-5-5 colour.
        TTgaCase{"GreyAlpha", "Image.fromarray(a[:,:,:2].copy(),'LA').save(p)", vx24RGB, 8, 2, true, 0},
        TTgaCase{"GreyAlphaRle", "Image.fromarray(a[:,:,:2].copy(),'LA').save(p,compression='tga_rle')", vx24RGB,
                 8, 2, true, 0},
        TTgaCase{"Rgb555",
                 "import struct\nw=a[:,:,0].astype('<u2')|(a[:,:,1].astype('<u2')<<5)&0x3e0|(a[:,:,2].astype('<u2')<<10)&0x7c00\n"
                 "open(p,'wb').write(struct.pack('<BBBHHBHHHHBB',0,0,2,0,0,0,0,0,14,9,16,0x20)+(w&0x7fff).tobytes())",
                 vx24RGB, 5, 3, false, 7}),
    [](const testing::TestParamInfo<TTgaCase>& i) { return std::string(i.param.Name); });

// Four levels per channel allow at most 64 colours, so the picture fits a colour map without loss
// and the comparison can be exact.
TEST(TgaRead, NetpbmColourMappedAndMirroredOrigins) {
  TScratch dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(5)\n"
      "Image.fromarray(r.integers(0,4,(6,11,3),dtype=np.uint8)*60).save(sys.argv[1])",
      {dir("p.ppm")});
  InDir(dir, "ppmtotga -cmap p.ppm > c.tga 2>/dev/null");
  TCall call;
  ReadTgaFile(call, dir("c.tga"));
  ASSERT_FALSE(call.Failed());
  // Taken from the PPM source, so the expected pixels do not depend on another TGA reader.
  const TRgbImage want = MagickRgb(dir("p.ppm"));
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), want), 0);
  // The same file with the right-to-left bit: every row mirrored.
  std::vector<uint8_t> bytes = FileBytes(dir("c.tga"));
  // Only the descriptor bit changes and the pixel data stays the same, so column 0 must now show
  // what was column 10 of the 11.
  bytes[17] ^= 0x10;
  TCall mirrored;
  auto s = MemStream(bytes);
  ReadTga(mirrored, s.get());
  ASSERT_FALSE(mirrored.Failed());
  TRgbImage flipped = want;
  for (int32_t y = 0; y < want.Height; ++y)
    for (int32_t x = 0; x < want.Width; ++x)
      for (int k = 0; k < 3; ++k)
        flipped.Rgb[(y * want.Width + x) * 3 + k] = want.Rgb[(y * want.Width + want.Width - 1 - x) * 3 + k];
  EXPECT_EQ(MaxDifference(BitmapRgb(mirrored.Bitmap.get()), flipped), 0);
}

// Sets only the low bytes of width and height, so both must stay below 256; larger sizes are
// patched in by the caller. Everything not set is zero, meaning no identification field and no
// colour map. In Desc, 0x20 puts the top row first, 0x10 runs rows right to left and the low four
// bits count alpha bits.
std::vector<uint8_t> Header(int Type, int W, int H, int Depth, int Desc) {
  std::vector<uint8_t> h(18, 0);
  h[2] = static_cast<uint8_t>(Type);
  h[12] = static_cast<uint8_t>(W);
  h[14] = static_cast<uint8_t>(H);
  h[16] = static_cast<uint8_t>(Depth);
  h[17] = static_cast<uint8_t>(Desc);
  return h;
}

TEST(TgaRead, RunCrossingRowsAllZeroAlphaAndMissingFooter) {
  // One run packet of four pixels fills two rows of two.
  std::vector<uint8_t> rle = Header(10, 2, 2, 24, 0x20);
  // 0x83 is the run flag 0x80 plus 3, and the count is stored less one, so four pixels follow. The
  // colour comes as blue 10, green 20, red 30.
  rle.insert(rle.end(), {0x83, 10, 20, 30});
  TCall a;
  ReadTga(a, MemStream(rle).get());
  ASSERT_FALSE(a.Failed());
  EXPECT_EQ(a.Bitmap->GetPixelRGB(1, 1).r, 30);
  EXPECT_EQ(a.Bitmap->GetPixelRGB(0, 1).b, 10);
  // Without a footer there is no extension area, so the reader has to supply these values itself.
  EXPECT_EQ(a.Params.TGAAspectRatio, 1.0);
  EXPECT_EQ(a.Params.TGAGamma, 2.2);
  EXPECT_EQ(a.Params.TGABackground, (TVXRGB{0, 0, 0}));
  // Dates count days, with 45000 falling in March 2023, so 40000 lies in 2009 and a date left at
  // zero fails here.
  EXPECT_GT(a.Params.TGADate, 40000.0);
  // 32-bit pixels whose alpha bytes are all 0 read as opaque.
  std::vector<uint8_t> zero = Header(2, 2, 1, 32, 0x28);
  zero.insert(zero.end(), {1, 2, 3, 0, 4, 5, 6, 0});
  TCall b;
  ReadTga(b, MemStream(zero).get());
  ASSERT_FALSE(b.Failed());
  EXPECT_EQ(b.Mask, nullptr);
}

TEST(TgaRead, DataEndingEarlySetsTheAbortFlagAfterTheRowsItHeld) {
  std::vector<uint8_t> raw = Header(2, 2, 3, 24, 0x20);
  // The picture needs 18 bytes and gets 8: the whole first row and two bytes of the second.
  raw.insert(raw.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  TCall c;
  ReadTga(c, MemStream(raw).get());
  EXPECT_TRUE(c.Failed());
  // Red of the second pixel is the sixth byte. The third row had no data and must read as 0.
  EXPECT_EQ(c.Bitmap->GetPixelRGB(1, 0).r, 6);
  EXPECT_EQ(c.Bitmap->GetPixelRGB(1, 2).r, 0);
}

TEST(TgaRead, ProbeAndBadHeaders) {
  EXPECT_TRUE(IsTgaStream(MemStream(Header(2, 1, 1, 24, 0)).get()));
  // An unknown type, a zero width, an unsupported depth and a header cut short. Probe and reader
  // must agree on each, as a caller may use the reader without probing.
  for (const std::vector<uint8_t>& bad : {Header(4, 1, 1, 24, 0), Header(2, 0, 1, 24, 0), Header(2, 1, 1, 12, 0),
                                          std::vector<uint8_t>{0, 0, 2}}) {
    EXPECT_FALSE(IsTgaStream(MemStream(bad).get()));
    TCall c;
    ReadTga(c, MemStream(bad).get());
    EXPECT_TRUE(c.Failed());
  }
}

// TypeByte and Depth are the values expected in header bytes 2 and 16. Compression adds 8 to the
// type, as in 2 and 10, but the Bilevel case asks for it and still expects type 3, uncompressed.
// The Rgba case keeps three samples: the mask is what raises its depth to 32.
struct TTgaWriteCase {
  const char* Name;
  int Bits, Samples;
  bool Rle, Alpha, GreyLevel;
  int TypeByte, Depth;
};

class TgaWrite : public testing::TestWithParam<TTgaWriteCase> {};

TEST_P(TgaWrite, PillowReadsWhatWeWrite) {
  const TTgaWriteCase& c = GetParam();
  std::unique_ptr<TVXBitmap> pic = MakePicture(21, 13, c.Bits == 8 && !c.GreyLevel ? 30 : 0);
  std::unique_ptr<TVXMask> mask;
  if (c.Alpha) {
    mask = std::make_unique<TVXMask>();
    mask->AllocateBits(21, 13, 8);
    // The largest value is 20 * 12 + 12 = 252, so no alpha wraps around in its byte.
    for (int32_t y = 0; y < 13; ++y)
      for (int32_t x = 0; x < 21; ++x) mask->Scanline(y)[x] = static_cast<uint8_t>(x * 12 + y);
  }
  TCall call;
  call.Params.BitsPerSample = c.Bits;
  call.Params.SamplesPerPixel = c.Samples;
  call.Params.TGACompressed = c.Rle;
  call.Params.TGAGrayLevel = c.GreyLevel;
  TScratch dir;
  {
    // The inner scope closes the file before it is read back below.
    TFileStream f(dir("w.tga"), fmCreate);
    WriteTgaStream(&f, pic.get(), call.Params, call.Progress, mask.get());
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> bytes = FileBytes(dir("w.tga"));
  EXPECT_EQ(bytes[2], c.TypeByte);
  EXPECT_EQ(bytes[16], c.Depth);
  TCall back;
  ReadTga(back, MemStream(bytes).get());
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), PillowRgb(dir("w.tga"))), 0);
  // Only these depths keep full colour. Mapped, grey and bilevel output may change pixels, so
  // those cases are held only to agreement between our reader and Pillow.
  if (c.Depth == 24 || c.Depth == 32) {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 0);
  }
  if (c.Alpha) {
    ASSERT_NE(back.Mask, nullptr);
    EXPECT_EQ(MaskBytes(back.Mask), MaskBytes(mask.get()));
    // Checked through Pillow as well, because an error made alike in our writer and reader would
    // cancel out in the line above.
    EXPECT_EQ(PillowBand(dir("w.tga"), "RGBA", "A"), MaskBytes(mask.get()));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, TgaWrite,
                         testing::Values(TTgaWriteCase{"Rgb", 8, 3, false, false, false, 2, 24},
                                         TTgaWriteCase{"RgbRle", 8, 3, true, false, false, 10, 24},
                                         TTgaWriteCase{"Rgba", 8, 3, true, true, false, 2, 32},
                                         TTgaWriteCase{"Mapped", 8, 1, false, false, false, 1, 8},
                                         TTgaWriteCase{"MappedRle", 8, 1, true, false, false, 9, 8},
                                         TTgaWriteCase{"Grey", 8, 1, true, false, true, 11, 8},
                                         TTgaWriteCase{"Bilevel", 1, 1, true, false, false, 3, 1}),
                         [](const testing::TestParamInfo<TTgaWriteCase>& i) { return std::string(i.param.Name); });

TEST(TgaWrite, ExtensionAreaFooterKeyColourAndLongDescriptor) {
  std::unique_ptr<TVXBitmap> pic = MakePicture(4, 2);
  TCall call;
  call.Params.BitsPerSample = 8;
  call.Params.SamplesPerPixel = 3;
  call.Params.TGADescriptor = std::string(300, 'd');
  call.Params.TGAAuthor = "Ann Author";
  call.Params.TGAImageName = "The job";
  call.Params.TGABackground = TVXRGB{0x11, 0x22, 0x33};
  call.Params.TGAGamma = 1.8;
  call.Params.TGADate = 45000.5;  // 2023-03-15 12:00
  TMemoryStream out;
  WriteTgaStream(&out, pic.get(), call.Params, call.Progress, nullptr);
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> b = StreamBytes(out);
  EXPECT_EQ(b[0], 255);  // 254 characters and the zero byte
  // The footer takes 26 bytes and the extension area 495; the offsets computed below rely on both
  // being there.
  ASSERT_GT(b.size(), 26u + 495u);
  // The signature is 17 characters and a closing zero byte, which the range leaves out.
  EXPECT_EQ(std::string(b.end() - 18, b.end() - 1), "TRUEVISION-XFILE.");
  // The footer starts with the extension area's offset, low byte first. Two of its four bytes are
  // enough for a file this small.
  const size_t ext = b[b.size() - 26] | b[b.size() - 25] << 8;
  EXPECT_EQ(b[ext] | b[ext + 1] << 8, 495);
  EXPECT_EQ(b[ext + 470], 0x11);  // blue, green, red, alpha
  EXPECT_EQ(b[ext + 472], 0x33);
  TCall back;
  ReadTga(back, MemStream(b).get());
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(back.Params.TGAAuthor, "Ann Author");
  EXPECT_EQ(back.Params.TGAImageName, "The job");
  EXPECT_EQ(back.Params.TGABackground, (TVXRGB{0x11, 0x22, 0x33}));
  EXPECT_DOUBLE_EQ(back.Params.TGAGamma, 1.8);
  // The date is stored as calendar and clock fields down to the second; noon falls on a whole
  // second, so nothing is lost.
  EXPECT_DOUBLE_EQ(back.Params.TGADate, 45000.5);
  EXPECT_EQ(back.Params.TGADescriptor, std::string(254, 'd'));
}

TEST(TgaWrite, RowOfEqualBytesEncodesAsTwoRuns) {
  TVXBitmap grey(200, 1, vx24RGB);
  grey.Fill(0);
  TCall call;
  call.Params.BitsPerSample = 8;
  call.Params.SamplesPerPixel = 1;
  call.Params.TGAGrayLevel = true;
  call.Params.TGACompressed = true;
  TMemoryStream out;
  WriteTgaStream(&out, &grey, call.Params, call.Progress, nullptr);
  const std::vector<uint8_t> b = StreamBytes(out);
  // Skips the header and the identification field, whose length is in byte 0; a grey file has no
  // colour map in between.
  const size_t data = 18 + b[0];
  // A run holds at most 128 pixels: 0xFF is 0x80 + 127 for 128 of them, and 0xC7 is 0x80 + 71 for
  // the other 72.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + data, b.begin() + data + 4), (std::vector<uint8_t>{0xFF, 0, 0xC7, 0}));
}

// A row of 200 different grey levels: raw packets hold at most 127 units, the row's
// last unit joining the packet that reaches it; Pillow reads the file back.
TEST(TgaWrite, RawPacketsHoldAtMost127Units) {
  TVXBitmap grey(200, 2, vx24RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      // Neighbours differ by one, so no run can form, and the largest value, 199 + 1 = 200, still
      // fits a byte.
      const uint8_t v = static_cast<uint8_t>(x + y);
      reinterpret_cast<TVXRGB*>(grey.Scanline(y))[x] = TVXRGB{v, v, v};
    }
  TCall call;
  call.Params.BitsPerSample = 8;
  call.Params.SamplesPerPixel = 1;
  call.Params.TGAGrayLevel = true;
  call.Params.TGACompressed = true;
  TScratch dir;
  {
    TFileStream f(dir("w.tga"), fmCreate);
    WriteTgaStream(&f, &grey, call.Params, call.Progress, nullptr);
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> b = FileBytes(dir("w.tga"));
  const size_t data = 18 + b[0];
  // Raw packets also store their count less one.
  EXPECT_EQ(b[data], 126);              // 127 raw units
  // The first packet takes its header and 127 bytes, so the next header is at offset 128. It holds
  // 73 units, stored as 72.
  EXPECT_EQ(b[data + 1 + 127], 200 - 127 - 1);  // the rest of the row
  // Two headers and 200 units come before it, which puts it at offset 202.
  EXPECT_EQ(b[data + 2 + 200], 126);    // the second row starts a packet of its own
  EXPECT_EQ(MaxDifference(PillowRgb(dir("w.tga")), BitmapRgb(&grey)), 0);
}

// Headers of pictures far larger than the data behind them: refused before anything
// is allocated (an 18-byte file used to take 420 MB, a 32-bit one 805 MB and a mask).
TEST(TgaRead, SizesTheDataCannotFillAreRefused) {
  auto header = [](int Type, int Depth, std::vector<uint8_t> Data) {
    std::vector<uint8_t> h = Header(Type, 0, 0, Depth, 0x20);
    h[12] = h[13] = h[14] = h[15] = 0x2F;  // 12079 x 12079
    h.insert(h.end(), Data.begin(), Data.end());
    return h;
  };
  // Even compressed data has a limit: the four bytes after the third header are one packet of at
  // most 128 pixels, against more than 145 million declared. The 5000 grey bytes do not fill a
  // single row.
  for (const auto& f : {header(2, 24, {}), header(2, 32, {7}), header(10, 24, {0xFF, 1, 2, 3}),
                        header(3, 8, std::vector<uint8_t>(5000, 9)), header(11, 1, {0xFF, 1})}) {
    TCall c;
    ReadTga(c, MemStream(f).get());
    // The file size tells which case failed, as all five differ in length.
    EXPECT_TRUE(c.Failed()) << f.size();
    // An empty bitmap shows that the refusal came before the allocation.
    EXPECT_TRUE(c.Bitmap->IsEmpty());
    EXPECT_EQ(c.Mask, nullptr);
  }
}

TEST(TgaRead, HostileDataNeverCrashes) {
  // Builds a valid file to start from: a 7 x 5 colour-mapped picture, compressed, with its origin
  // at the top right. The map has four entries of 32 bits, which are the 16 bytes pushed first.
  std::vector<uint8_t> rle = Header(9, 7, 5, 8, 0x30);
  rle[1] = 1;
  rle[5] = 4;
  rle[7] = 32;
  for (int i = 0; i < 16; ++i) rle.push_back(static_cast<uint8_t>(i * 16));
  // Each group gives five pixels, a run of three and two raw ones, with indices inside the
  // four-entry map. Seven groups fill the picture and the rest is surplus; as rows are seven wide,
  // packets also cross row ends.
  for (int i = 0; i < 20; ++i) rle.insert(rle.end(), {0x82, static_cast<uint8_t>(i & 3), 0x01, 1, 2});
  // Nothing is asserted about the result: reading may fail or succeed, but it has to return.
  Hammer(rle, [](TStream* s) {
    TCall c;
    ReadTga(c, s);
  });
}

}  // namespace
