// The decoding context of one TIFF page, shared by the tag reader and the strip and
// tile decoding of the TIFF codec (not used outside it).
#pragma once

#include <cstdint>
#include <vector>

#include "tiffdir.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"
#include "vxsettings.h"

struct TTIFFVars {
  int32_t ImageWidth = 0;
  int32_t ImageLength = 0;
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 1;
  int32_t RowsPerStrip = 0;
  int32_t TileWidth = -1;
  int32_t TileLength = -1;
  uint16_t Photometric = 2;
  uint16_t PlanarConfig = 1;
  uint16_t Orientation = 1;
  uint16_t Compression = 1;
  std::vector<uint32_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TVXRGB> ColorMap;
  int32_t ResolutionUnit = 2;
  double XResolution = 0, YResolution = 0;
  int32_t Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  uint32_t T4Options = 0, T6Options = 0;
  int32_t FillOrder = 1;
  double XPosition = 0, YPosition = 0;
  String DocumentName, ImageDescription, PageName, Software, Artist;
  int32_t PageNumber = 0, PageTotal = 0;
  int32_t YCbCrSubsampling[2] = {2, 2};
  int32_t JPEGProc = 0;
  int64_t JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0;
  int32_t ExtraSamples = 0;
  TVXTiffDecodeProc LzwDecoder = nullptr;
  bool LittleEndian = true;
  TIOParamsVals* Params = nullptr;
  TVXMask* Mask = nullptr;
  bool IgnoreAlpha = false;
};

// Whether the strip and tile decoding can store the page's compression and sample
// layout in a picture of Format; a page it cannot is refused before anything is
// allocated.
bool TiffCanDecode(const TTIFFVars& Ctx, TVXPixelFormat Format);
// The pixel decoding (strips, tiles, old-style JPEG) of an allocated page.
void TiffReadStrips(const TTiffDirectory& Dir, TTIFFVars& Ctx, TVXBitmap* Bitmap, TVXCodecProgress& Progress);
void TiffReadTiles(const TTiffDirectory& Dir, TTIFFVars& Ctx, TVXBitmap* Bitmap, TVXCodecProgress& Progress);
void TiffReadOldJpeg(const TTiffDirectory& Dir, TTIFFVars& Ctx, TVXBitmap* Bitmap, TVXCodecProgress& Progress);

// The EXIF and GPS tags of the two sub-directories into Params.
void TiffReadExifTags(const TTiffDirectory& Exif, const TTiffDirectory& Gps, TIOParamsVals& Params);
