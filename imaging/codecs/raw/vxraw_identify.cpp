// Camera-RAW identification: file signatures, the file-size table, maker-name
// simplification, the per-camera table and the choice of the raw loader. Only the
// cameras whose values are known here are recognised.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "vxraw_context.h"

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep std::tolower within the values it is defined for.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A raster side this reader can hold.
bool RawSizeFits(int32_t Side) { return Side >= 0 && Side <= 65535; }

void Trim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Image formats whose files the size table must not claim by accident.
bool HasForeignSignature(const uint8_t* h, int64_t n) {
  // Some signatures contain zero bytes, so the length is passed in; it is checked against n before
  // the bytes are compared.
  auto at0 = [&](const char* sig, size_t len) { return n >= static_cast<int64_t>(len) && std::memcmp(h, sig, len) == 0; };
  return at0("BM", 2) || at0("\x89PNG", 4) || at0("\xFF\xD8", 2) || at0("GIF8", 4) || at0("II*\0", 4) ||
         at0("MM\0*", 4) || at0("RIFF", 4) || at0("\0\0\1\0", 4) || at0("\0\0\2\0", 4) ||
         (n >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') || (n >= 132 && std::memcmp(h + 128, "DICM", 4) == 0);
}

struct TSizeRow {
  int64_t Size;
  const char* Make;
  const char* Model;
};

// A match only supplies the names. CameraTable must still accept the camera, or the file stays
// unrecognised.
constexpr TSizeRow SizeTable[] = {
    {62464, "Kodak", "DC20"},         {124928, "Kodak", "DC20"},          {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},      {4771840, "NIKON", "E990"},         {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},      {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
    {3217760, "Casio", "QV-3*00EX"},  {6218368, "Casio", "QV-5700"},      {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},    {4841984, "Pentax", "Optio S"},     {6114240, "Pentax", "Optio S4"},
    {12582980, "Sinar", ""},
};

// Positions count from At, where the signature was found, not from the start of the file. With a
// skip of 0 the width is at At + 148 and the height at At + 164.
void ParsePhaseOneHeader(TVXRawContext& C, int64_t At) {
  C.Make = "Phase One";
  C.DataOffset = At;
  RawSeek(C, At + 8);
  const uint32_t skip = RawGet4(C);
  RawSeek(C, RawTell(C) + skip + 136);
  C.RawWidth = static_cast<int32_t>(RawGet4(C));
  RawSeek(C, RawTell(C) + 12);
  C.RawHeight = static_cast<int32_t>(RawGet4(C));
}

void ParseMinoltaHeader(TVXRawContext& C) {
  // Comes first, so that the offset and raster size read below replace whatever the TIFF directory
  // stored.
  RawParseTiff(C, 48);
  RawSeek(C, 4);
  C.DataOffset = int64_t{RawGet4(C)} + 8;
  RawSeek(C, 24);
  C.RawHeight = RawGet2(C);
  C.RawWidth = RawGet2(C);
  RawSeek(C, 12);
  // Two stretches of variable length are stepped over by their stored lengths to reach the four
  // white-balance words.
  uint32_t skip = RawGet4(C);
  RawSeek(C, RawTell(C) + skip + 4);
  skip = RawGet4(C);
  RawSeek(C, RawTell(C) + skip + 12);
  const float a = RawGet2(C), b = RawGet2(C), c = RawGet2(C), d = RawGet2(C);
  // A zero divisor leaves the ratio as it was.
  if (b != 0) C.CameraRed = a / b;
  if (c != 0) C.CameraBlue = d / c;
}

void ParseNucoreHeader(TVXRawContext& C) {
  C.Model = "RAW";
  C.Make = "Nucore";
  C.Order = 0x4949;
  RawSeek(C, 10);
  // Adds to the offset instead of setting it: the BM branch has already put 4096 there, while the
  // BR branch starts from 0.
  C.DataOffset += RawGet4(C);
  RawGet4(C);
  C.RawWidth = static_cast<int32_t>(RawGet4(C));
  C.RawHeight = static_cast<int32_t>(RawGet4(C));
  // Model2 is BMQ on the BM path. At this width the 4096 is taken off again, which leaves just the
  // offset stored in the file, and the raster gains one column.
  if (StartsWith(C.Model2, "B") && C.RawWidth == 2597) {
    C.RawWidth = 2598;
    C.DataOffset -= 4096;
  }
}

// Step 3: the signatures, first match wins, then the file-size table.
void ReadSignatures(TVXRawContext& C, const uint8_t* Head, int64_t HeadLength, uint32_t H) {
  const std::string_view head(reinterpret_cast<const char*>(Head), static_cast<size_t>(HeadLength));
  // Whether the head holds Signature at Position (a short head holds nothing there).
  auto has = [&](size_t Position, std::string_view Signature) {
    return Position + Signature.size() <= head.size() && head.substr(Position, Signature.size()) == Signature;
  };
  const bool tiffOrder = C.Order == 0x4949 || C.Order == 0x4D4D;
  // Tested before the byte-order mark, because a file beginning with MMMMRawT also begins with MM.
  // HEAPCCDR comes before the plain TIFF case for the same reason.
  if (const size_t at = head.find("MMMMRawT"); at != std::string_view::npos) {
    ParsePhaseOneHeader(C, static_cast<int64_t>(at));
  } else if (tiffOrder && has(6, "HEAPCCDR")) {
    C.HeapSignature = true;
    C.DataOffset = H;
    RawParseCiff(C, H, C.FileSize - H);
  } else if (tiffOrder) {
    RawParseTiff(C, 0);
    // Clearing Make makes IdentifyCameraRaw turn down a NIKON file for which no raw width was
    // found.
    if (StartsWith(C.Make, "NIKON") && C.RawWidth == 0) C.Make.clear();
  } else if (has(0, std::string_view("\0MRM", 4))) {
    ParseMinoltaHeader(C);
  } else if (has(0, "\xFF\xD8\xFF\xE1") && has(6, "Exif")) {
    // The length word at 4 counts from its own position, so 4 plus its value is where the next
    // JPEG segment would start with 0xFF. If another byte stands there, the TIFF data at 12,
    // behind the Exif mark, is parsed.
    RawSeek(C, 4);
    RawSeek(C, 4 + RawGet2(C));
    if (RawGetByte(C) != 0xFF) RawParseTiff(C, 12);
  } else if (has(0, "BM")) {
    C.DataOffset = 4096;
    C.Order = 0x4949;
    RawSeek(C, 38);
    const uint32_t x = RawGet4(C), y = RawGet4(C);
    // A bitmap without these two values keeps an empty Make and is turned down.
    if (x == 2834 && y == 2834) {
      C.Model2 = "BMQ";
      ParseNucoreHeader(C);
    }
  } else if (has(0, "BR")) {
    ParseNucoreHeader(C);
  } else if (has(25, "ARECOYK")) {
    C.Make = "CONTAX";
    C.Model = "N DIGITAL";
  } else if (has(0, "FUJIFILM")) {
    RawSeek(C, 84);
    RawParseTiff(C, int64_t{RawGet4(C)} + 12);
    // Set explicitly before the offset at 100 is read, whatever order the TIFF part left behind.
    C.Order = 0x4D4D;
    RawSeek(C, 100);
    C.DataOffset = RawGet4(C);
  } else if (has(0, "DSC-Image")) {
    RawParseTextHeader(C);
  } else if (has(0, "FOVb")) {
    parse_foveon(C);
  } else if (!HasForeignSignature(Head, HeadLength)) {
    for (const TSizeRow& r : SizeTable)
      if (C.FileSize == r.Size) {
        C.Make = r.Make;
        C.Model = r.Model;
      }
  }
}

// Step 4.
void SimplifyNames(TVXRawContext& C) {
  // The first listed word found in Make replaces it, and the later words do not occur in that
  // word: NIKON CORPORATION becomes NIKON.
  for (const char* word : {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"})
    if (C.Make.find(word) != std::string::npos) C.Make = word;
  if (StartsWith(C.Make, "KODAK")) {
    C.Make.resize(std::min<size_t>(C.Make.size(), 16));
    C.Model.resize(std::min<size_t>(C.Model.size(), 16));
  }
  Trim(C.Make);
  Trim(C.Model);
  // Needs Make already shortened and trimmed. Removes the maker and one separator, so Canon EOS
  // 20D becomes EOS 20D; std::min covers a model that is just the maker's name.
  if (!C.Make.empty() && StartsWith(C.Model, C.Make)) C.Model.erase(0, std::min(C.Model.size(), C.Make.size() + 1));
}

// White-balance ratios and loader of the Konica and Minolta DiMAGE G cameras.
// A negative data offset keeps the offset and reads the ratios where the stream
// stands.
void KonicaMinoltaRow(TVXRawContext& C, int64_t DataOffset, int64_t Position) {
  C.Order = 0x4D4D;
  if (DataOffset >= 0) {
    C.DataOffset = DataOffset;
    RawSeek(C, Position);
  }
  // Here red is the first word over the third and blue the second over the fourth, unlike the
  // order in ParseMinoltaHeader.
  const float a = RawGet2(C), b = RawGet2(C), c = RawGet2(C), d = RawGet2(C);
  if (c != 0) C.CameraRed = a / c;
  if (d != 0) C.CameraBlue = b / d;
  C.Loader = RawLoadUnpacked4;
  C.Maximum = 15856;
  C.PreMul[0] = 1.42f;
  C.PreMul[2] = 1.25f;
}

// Kodak models that need values of their own, which this reader does not have: they
// are not recognised rather than developed with a wrong colour layout.
bool KodakModelWithoutValues(const TVXRawContext& C) {
  const std::string& m = C.Model;
  for (const char* model : {"NC2000F", "EOSDCS3B", "EOSDCS1", "DCS315C", "DCS330C", "DCS420", "DCS460", "DCS460A",
                            "DCS520C", "DCS560C", "DCS620C", "DCS62$", "DCS660C", "DCS660M", "DCS72$", "DCS760C",
                            "DCS760M", "ProBack"})
    if (m == model) return true;
  for (const char* back : {"PB645C", "PB645H", "PB645M"})
    if (StartsWith(C.Model2, back)) return true;
  for (const char* model : {"DCS Pro 14n", "DCS Pro 14nx", "DCS Pro SLR/c", "DCS Pro SLR/n"})
    if (SameText(m, model)) return true;
  return false;
}

// The Kodak rows: the loader follows the data's compression, then the small cameras.
bool KodakRows(TVXRawContext& C) {
  if (KodakModelWithoutValues(C)) return false;
  switch (C.Compression) {
    case 0:
    case 1: C.Loader = kodak_easy_load_raw; break;
    case 7: C.Loader = RawLoadLosslessJpeg; break;
    // Sets no loader, so unless the DC20 row below supplies one, IdentifyCameraRaw turns the file
    // down.
    case 32867: break;
    case 65000:
      if (C.Photometric == 32803) {
        C.Loader = RawLoadKodakCompressed;
      } else {
        C.Loader = RawLoadKodakYuv;
        C.Height += C.Height & 1;
        C.Width += C.Width & 1;
        C.Filters = 0;
      }
      break;
    default: return false;
  }
  const std::string& m = C.Model;
  if (m == "DC20") {
    C.Height = 242;
    // The two DC20 sizes in SizeTable, 62464 and 124928, fall on either side of this limit.
    // RawWidth must be set before the data offset, which becomes 257 or 513.
    if (C.FileSize < 100000) {
      C.Width = 249;
      C.RawWidth = 256;
    } else {
      C.Width = 501;
      C.RawWidth = 512;
    }
    C.DataOffset = C.RawWidth + 1;
    C.Colors = 4;
    C.Filters = 0x8D8D8D8D;
    C.Loader = kodak_easy_load_raw;
    RawSetDc20Matrix(C, 0.5f);
    C.PreMul[1] = 1.179f;
    C.PreMul[2] = 1.209f;
    C.PreMul[3] = 1.036f;
    return true;
  }
  // The other small cameras need values of their own too.
  if (m.find("DC25") != std::string::npos || m == "Digital Camera 40" || m.find("DC50") != std::string::npos ||
      m.find("DC120") != std::string::npos)
    return false;
  return true;
}

// Step 7: the cameras whose values are known. Returns false when the camera has no
// row here (it is then not recognised).
bool CameraTable(TVXRawContext& C) {
  const std::string& m = C.Model;
  // Each path in this block returns, so an unlisted Canon model is turned down here even though
  // IdentifyCameraRaw has already given it a loader.
  if (C.IsCanon) {
    if (m == "PowerShot 600") {
      C.Height = 613;
      C.Width = 854;
      C.Colors = 4;
      C.Filters = 0xE1E4E1E4;
      C.Loader = RawLoadCanon600;
      C.PreMul[0] = 1.137f;
      C.PreMul[1] = 1.257f;
      return true;
    }
    if (m == "PowerShot A5" || m == "PowerShot A5 Zoom") {
      C.Height = 776;
      C.Width = 960;
      C.RawWidth = 992;
      C.Colors = 4;
      C.Filters = 0x1E4E1E4E;
      C.Loader = RawLoadCanonA5;
      C.PreMul[0] = 1.5842f;
      C.PreMul[1] = 1.2966f;
      C.PreMul[2] = 1.0419f;
      return true;
    }
    // Matched by raw width, not by name; the loader and filter pattern chosen in IdentifyCameraRaw
    // stay in force.
    if (C.RawWidth == 2224) {
      C.Height = 1448;
      C.Width = 2176;
      C.TopMargin = 6;
      C.LeftMargin = 48;
      C.PreMul[0] = 1.592f;
      C.PreMul[2] = 1.261f;
      return true;
    }
    if (m == "EOS-1D Mark II" || m == "EOS 20D") {
      C.RawHeight = 2360;
      C.RawWidth = 3596;
      C.TopMargin = 12;
      C.LeftMargin = 74;
      C.Height = C.RawHeight - C.TopMargin;
      C.Width = C.RawWidth - C.LeftMargin;
      C.Filters = 0x94949494;
      C.PreMul[0] = 1.95f;
      C.PreMul[2] = 1.36f;
      return true;
    }
    return false;
  }
  if (C.Make == "NIKON") {
    if (m == "D1X") {
      C.Width = 4024;
      C.Filters = 0x16161616;
      C.YMag = 2;
      C.PreMul[0] = 1.91f;
      C.PreMul[2] = 1.22f;
      return true;
    }
    if (m == "D100") {
      // RawWidth must be computed first, from the unchanged Width: 3000 gives a RawWidth of 3006
      // and then a Width of 3003. The test needs the loader to be chosen before CameraTable runs.
      if (C.Compression == 34713 && C.Loader == RawLoadNikonPacked) {
        C.RawWidth = C.Width + 6;
        C.Width += 3;
      }
      C.Filters = 0x61616161;
      C.PreMul[0] = 2.374f;
      C.PreMul[2] = 1.677f;
      C.Maximum = 15632;
      return true;
    }
    return false;
  }
  if (m == "FinePixS2Pro") {
    C.Height = 3584;
    C.Width = 3583;
    C.Filters = 0x61616161;
    C.Loader = RawLoadFujiS2;
    C.PreMul[0] = 1.424f;
    C.PreMul[2] = 1.718f;
    C.Black = 512;
    return true;
  }
  if (m == "Digital Camera KD-400Z") {
    KonicaMinoltaRow(C, 4034, 2032);
    return true;
  }
  if (m == "Digital Camera KD-510Z") {
    KonicaMinoltaRow(C, 4032, 2032);
    C.Filters = 0x61616161;
    return true;
  }
  if (SameText(C.Make, "MINOLTA")) {
    if (StartsWith(m, "DiMAGE A")) {
      C.Loader = RawLoadPacked12;
      // Character 8 is the one after "DiMAGE A", so an A1 gets 15916 and the others 16380. The
      // size test covers a name that ends there.
      C.Maximum = m.size() > 8 && m[8] == '1' ? 15916 : 16380;
    } else if (StartsWith(m, "DiMAGE G")) {
      const char ninth = m.size() > 8 ? m[8] : 0;
      if (ninth == '4')
        KonicaMinoltaRow(C, 5056, 2078);
      else if (ninth == '5')
        KonicaMinoltaRow(C, 4016, 1936);
      else if (ninth == '6')
        KonicaMinoltaRow(C, 4032, 2030);
      else
        KonicaMinoltaRow(C, -1, -1);
      C.Filters = 0x61616161;
    } else {
      C.Loader = RawLoadUnpacked3;
      C.Maximum = 15860;
    }
    return true;
  }
  if (C.Make == "Phase One") {
    // ParsePhaseOneHeader sets no model, so the raw height picks it; an unlisted height is turned
    // down.
    switch (C.RawHeight) {
      case 2060: C.Model = "LightPhase"; break;
      case 2682: C.Model = "H10"; break;
      case 4128: C.Model = "H20"; break;
      case 5488: C.Model = "H25"; break;
      default: return false;
    }
    C.Filters = C.TopMargin & 1 ? 0x94949494 : 0x49494949;
    C.Loader = RawLoadPhaseOne;
    C.Maximum = 0xFFFF;
    return true;
  }
  if (C.Make == "Sinar" && C.HeadSinar) {
    // Height is stored before width. A raster of 2048 by 3072 needs 68 + 12582912 = 12582980
    // bytes, exactly the Sinar size in SizeTable.
    RawSeek(C, 14);
    C.Height = static_cast<int32_t>(RawGet4(C));
    C.Width = static_cast<int32_t>(RawGet4(C));
    // The size table claims the file only when its raster fits in it.
    if (C.Height <= 0 || C.Width <= 0 || 68 + int64_t{C.Height} * C.Width * 2 > C.FileSize) return false;
    C.DataOffset = 68;
    C.Filters = 0x61616161;
    C.Loader = RawLoadUnpacked1;
    C.Maximum = 0xFFFF;
    return true;
  }
  if (C.Make == "Leaf") {
    if (C.Width < C.Height) C.Filters = 0x16161616;
    C.Loader = RawLoadUnpacked1;
    C.Maximum = 0xFFFF;
    return true;
  }
  if (C.Make == "SIGMA") {
    // Unlisted sizes keep the whole raster as the picture. RawLoadFoveon uses the margins to drop
    // the border: of 1152 columns, 8 go on the left and 8 on the right, leaving 1136.
    if (C.RawHeight == 763) {
      C.Height = 756;
      C.TopMargin = 2;
    } else if (C.RawHeight == 1531) {
      C.Height = 1514;
      C.TopMargin = 7;
    }
    if (C.RawWidth == 1152) {
      C.Width = 1136;
      C.LeftMargin = 8;
    } else if (C.RawWidth == 2304) {
      C.Width = 2271;
      C.LeftMargin = 17;
    }
    // A picture of 2271 by 756 meets this, as 1512 is less than 2271; one of 2271 by 1514 does
    // not.
    if (C.Height * 2 < C.Width) C.YMag = 2;
    C.Filters = 0;
    C.Loader = RawLoadFoveon;
    C.IsFoveon = 1;
    C.PreMul[0] = 1.179f;
    C.PreMul[2] = 0.713f;
    // These factors must be in PreMul before RawFoveonMatrix multiplies them into Coeff. For the
    // SD10 the first becomes 1.179 * 2.07, about 2.44.
    if (m == "SD10") {
      C.PreMul[0] *= 2.07f;
      C.PreMul[2] *= 2.3f;
    }
    RawFoveonMatrix(C);
    C.Maximum = 5600;
    return true;
  }
  if (SameText(C.Make, "KODAK")) return KodakRows(C);
  return false;
}

}  // namespace

// Returns 0 with the stream at the data offset, or 1 when the file is not recognised. Names and
// raw size are read first, then defaults are set, and CameraTable overrides them; defaults set any
// later would undo the table's values.
int32_t IdentifyCameraRaw(TVXRawContext& C) {
  C.RawHeight = C.RawWidth = 0;
  C.Make.clear();
  C.Model.clear();
  C.Model2.clear();
  std::memset(C.WhiteSample, 0, sizeof C.WhiteSample);
  C.CameraRed = C.CameraBlue = 0;
  C.DataOffset = C.CurveOffset = 0;
  C.Compression = 0;
  C.ZeroAfterFF = 0;
  C.FileSize = C.Stream->GetSize();
  RawSeek(C, 0);
  C.Order = 0x4D4D;
  // The marks II and MM read the same in either byte order, so this works before the order is
  // known. h is then read in the order just found.
  C.Order = RawGet2(C);
  const uint32_t h = RawGet4(C);
  uint8_t head[32] = {};
  RawSeek(C, 0);
  const int64_t got = RawRead(C, head, 32);
  C.HeadSinar = got >= 4 && std::memcmp(head, "8BPS", 4) == 0;
  ReadSignatures(C, head, got, h);
  SimplifyNames(C);
  // The per-camera table computes with the raster size the header gave: a size no
  // sensor has is no camera's file.
  if (C.Make.empty() || !RawSizeFits(C.RawHeight) || !RawSizeFits(C.RawWidth)) return 1;
  C.Loader = nullptr;
  C.Height = C.RawHeight;
  C.Width = C.RawWidth;
  C.TopMargin = C.LeftMargin = 0;
  C.Colors = 3;
  C.Filters = 0x94949494;
  C.Black = 0;
  C.Complementary = C.IsFoveon = C.UseCoeff = 0;
  std::fill(std::begin(C.PreMul), std::end(C.PreMul), 1.0f);
  C.YMag = 1;
  C.Maximum = 0x4000;
  C.IsCanon = C.Make == "Canon";
  if (C.IsCanon) {
    if (C.HeapSignature && C.RawWidth != 0) {
      C.Loader = canon_compressed_load_raw;
    } else {
      C.Filters = 0x61616161;
      C.Loader = RawLoadLosslessJpeg;
    }
  } else if (C.Make == "NIKON") {
    C.Loader = RawNikonIsCompressed(C) ? nikon_compressed_load_raw : RawLoadNikonPacked;
  }
  if (!CameraTable(C)) return 1;
  // Final checks: a loader and a picture of a size this reader can hold.
  if (!C.Loader || C.Height <= 0 || C.Width <= 0 || C.Height > 65535 || C.Width > 65535) return 1;
  // The products are 64-bit because 65535 * 65535 overflows a 32-bit int. The second test turns
  // down more than 16 pixels per file byte: a million bytes allow 16 million pixels.
  if (int64_t{C.Height} * C.Width > VXRawMaxPixels || int64_t{C.Height} * C.Width > C.FileSize * 16) return 1;
  // A table row can supply a picture size where the header gave no raw size; the zero is filled in
  // here and the limits are tested again.
  if (C.RawHeight == 0) C.RawHeight = C.Height;
  if (C.RawWidth == 0) C.RawWidth = C.Width;
  if (!RawSizeFits(C.RawHeight) || !RawSizeFits(C.RawWidth)) return 1;
  if (C.Colors == 4 && !C.UseCoeff) RawSetCmygMatrix(C);
  if (C.UseCoeff)
    for (int32_t j = 0; j < C.Colors; ++j) {
      C.Coeff[0][j] *= C.RedScale;
      C.Coeff[2][j] *= C.BlueScale;
    }
  if (C.FourColorRgb && C.Filters && C.Colors == 3) {
    for (int32_t i = 0; i < 32; i += 4) {
      const uint32_t g = (C.Filters >> i) & 15;
      // Each group of four bits holds two 2-bit colours. 9 is binary 1001, colours 2 and 1, and
      // setting bit 1 turns the 1 into 3; 6 becomes 14 in the same way. So 0x94949494 becomes
      // 0xB4B4B4B4.
      if (g == 9) C.Filters |= 2u << i;
      if (g == 6) C.Filters |= 8u << i;
    }
    C.Colors = 4;
    C.PreMul[3] = C.PreMul[1];
    // Colours 1 and 3 now share what was one contribution, so the coefficient is halved and given
    // to both, which keeps the sum.
    if (C.UseCoeff)
      for (int32_t i = 0; i < 3; ++i) C.Coeff[i][3] = C.Coeff[i][1] /= 2;
  }
  RawSeek(C, C.DataOffset);
  return 0;
}
