// The camera-RAW decoding context that every unit of the RAW family shares: the work
// image, the identification results, the bit reader and decoder pool, the progress
// copy, and the routines of the family (container parsers, loaders, develop steps).
// Internal to the family and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classes.h"
#include "sysutils.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

struct TVXRawContext;
using TVXRawLoader = void (*)(TVXRawContext& C);

// The largest work image identification accepts (pixels), whatever the file claims.
constexpr int64_t VXRawMaxPixels = int64_t{1} << 27;

struct TVXRawNode {
  int32_t Branch[2] = {-1, -1};  // node indexes; -1 = none (a leaf)
  int32_t Leaf = 0;
};

struct TVXRawContext {
  // Work image: iheight x iwidth pixels of four channels.
  std::vector<std::array<uint16_t, 4>> Image;
  TStream* Stream = nullptr;
  uint16_t Order = 0x4D4D;
  std::string Make, Model, Model2;
  int64_t DataOffset = 0;
  int64_t CurveOffset = 0;
  int64_t CurveLength = 0;
  int32_t Compression = 0, Photometric = 0;
  int32_t RawHeight = 0, RawWidth = 0;
  int32_t TopMargin = 0, LeftMargin = 0;
  int32_t Height = 0, Width = 0;
  int32_t Colors = 3;
  int32_t Black = 0;
  int32_t Maximum = 0x4000;
  int32_t IHeight = 0, IWidth = 0;
  int32_t Shrink = 0;
  int32_t IsCanon = 0, UseCoeff = 0, IsFoveon = 0, Complementary = 0;
  int32_t Trim = 0;
  int32_t YMag = 1;
  int32_t ZeroAfterFF = 0;
  uint32_t Filters = 0;
  uint16_t WhiteSample[8][8] = {};
  TVXRawLoader Loader = nullptr;
  float Gamma = 0.6f, Bright = 1.0f, RedScale = 1.0f, BlueScale = 1.0f;
  int32_t FourColorRgb = 0, DocumentMode = 0, QuickInterpolate = 1, UseAutoWb = 0, UseCameraWb = 0;
  float CameraRed = 0, CameraBlue = 0;
  float PreMul[4] = {1, 1, 1, 1};
  float Coeff[3][4] = {};
  std::array<int32_t, 8192> Histogram{};
  // Bit reader.
  uint32_t BitBuffer = 0;
  int32_t BitCount = 0;
  // Decoder pool: nodes, the first and second tree roots.
  std::vector<TVXRawNode> Pool;
  int32_t FirstTree = 0, SecondTree = 0;
  int32_t FreeNode = 0;
  int32_t Leaf = 0;
  bool Diagonal = false;
  int64_t FileSize = 0;
  bool HeapSignature = false;  // "HEAPCCDR": a CIFF file
  bool HeadSinar = false;      // "8BPS" at byte 0
  TVXCodecProgress Progress;
  int32_t Step = 0;  // recursion depth of the container walks
};

// ---- byte-order reading (used by the whole family) -------------------------------------------
uint8_t RawGetByte(TVXRawContext& C);
uint16_t RawGet2(TVXRawContext& C);
uint32_t RawGet4(TVXRawContext& C);
int64_t RawRead(TVXRawContext& C, void* Buffer, int64_t Count);
void RawSeek(TVXRawContext& C, int64_t Position);
int64_t RawTell(TVXRawContext& C);
// Converts a value of the context's order held in memory.
uint16_t RawSget2(const TVXRawContext& C, const uint8_t* p);
uint32_t RawSget4(const TVXRawContext& C, const uint8_t* p);

// Colour of stored pixel (Row, Col) by the filter pattern.
inline int32_t RawFC(const TVXRawContext& C, int32_t Row, int32_t Col) {
  return static_cast<int32_t>(C.Filters >> ((((Row << 1) & 14) + (Col & 1)) << 1) & 3);
}
// Stores a raw sample of visible pixel (Row, Col) into its colour's channel; samples
// outside the visible area are dropped.
void RawStore(TVXRawContext& C, int64_t Row, int64_t Col, int32_t Value);
// The work-image pixel of visible pixel (Row, Col), or nullptr outside.
uint16_t* RawPixel(TVXRawContext& C, int64_t Row, int64_t Col);
// Progress of a loader: sets PercentPerRow to 100 / Rows / 2 and reports Row.
void RawStartProgress(TVXRawContext& C, int64_t Rows);
void RawProgress(TVXRawContext& C, int64_t Row);
bool RawAborted(const TVXRawContext& C);
// ": Out of memory in " + Routine, raised as the framework's exception.
[[noreturn]] void RawOutOfMemory(const char* Routine);

// ---- identification and containers ------------------------------------------------------------
int32_t IdentifyCameraRaw(TVXRawContext& C);
void RawParseTiff(TVXRawContext& C, int64_t Base);
void RawParseKodakIfd(TVXRawContext& C, int64_t Base);
void RawParseExif(TVXRawContext& C, int64_t Base);
void RawParseMakerNote(TVXRawContext& C);
void RawParseCiff(TVXRawContext& C, int64_t Offset, int64_t Length);
void RawReadWhiteSample(TVXRawContext& C);
void RawParseTextHeader(TVXRawContext& C);
// Descriptive strings, size, thumbnail and maker note of a CIFF file into Params.
void ReadCiffMetadata(TStream* Stream, TIOParamsVals& Params);

// ---- bit reader, decoders, Huffman loaders ------------------------------------------------------
int32_t RawGetBits(TVXRawContext& C, int32_t N);
void RawInitDecoder(TVXRawContext& C);
int32_t RawNewNode(TVXRawContext& C);
// Builds one tree at Node from a JPEG-style table of Length bytes (16 counts, then
// the values; values the table lacks read as 0); returns the count of table bytes
// used (16 counts and the values taken).
int32_t RawMakeDecoder(TVXRawContext& C, int32_t Node, const uint8_t* Table, int32_t Length, int32_t Level);
int32_t RawWalkTree(TVXRawContext& C, int32_t Root);
int32_t RawDecodeDiff(TVXRawContext& C, int32_t Length);
void RawInitCanonTables(TVXRawContext& C, int32_t Index);
// Canon's code table Index (0..2): the first-tree table (29 bytes) or the second
// (16 counts and 162 values).
const uint8_t* RawCanonTable(int32_t Index, bool Second);
int32_t RawCanonHasLowBits(TVXRawContext& C);
void canon_compressed_load_raw(TVXRawContext& C);
void RawLoadLosslessJpeg(TVXRawContext& C);
void nikon_compressed_load_raw(TVXRawContext& C);
void RawReadKodakCurve(TVXRawContext& C, uint16_t* Curve);
int32_t RawNikonIsCompressed(TVXRawContext& C);

// ---- packed and unpacked row loaders --------------------------------------------------------------
void RawLoadCanon600(TVXRawContext& C);
void RawLoadCanonA5(TVXRawContext& C);
void RawLoadNikonPacked(TVXRawContext& C);
void RawLoadFujiS2(TVXRawContext& C);
void RawLoadPhaseOne(TVXRawContext& C);
void RawLoadPacked12(TVXRawContext& C);
void RawLoadUnpacked1(TVXRawContext& C);
void RawLoadUnpacked3(TVXRawContext& C);
void RawLoadUnpacked4(TVXRawContext& C);

// ---- Kodak --------------------------------------------------------------------------------------
void kodak_easy_load_raw(TVXRawContext& C);
void RawLoadKodakCompressed(TVXRawContext& C);
void RawLoadKodakYuv(TVXRawContext& C);

// ---- Foveon ------------------------------------------------------------------------------------
void parse_foveon(TVXRawContext& C);
void RawLoadFoveon(TVXRawContext& C);
void foveon_interpolate(TVXRawContext& C);
void RawFoveonMatrix(TVXRawContext& C);
int32_t RawApplyCurve(int32_t Value, const int32_t* Curve);

// ---- develop steps ------------------------------------------------------------------------------
void RawScaleColors(TVXRawContext& C);
void vng_interpolate(TVXRawContext& C);
void RawConvertToRgb(TVXRawContext& C);
void RawSetDc20Matrix(TVXRawContext& C, float Weight);
void RawSetCmygMatrix(TVXRawContext& C);
void RawRotateDiagonal(TVXBitmap* Bitmap);
// Writes the developed work image into Bitmap (vx24RGB, or vxRGB48 with Sixteen).
void RawWriteOutput(TVXRawContext& C, TVXBitmap* Bitmap, bool Sixteen);
