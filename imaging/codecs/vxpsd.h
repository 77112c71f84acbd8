// The Photoshop document codec (PSD, version 1): the composite image of every mode
// and depth with its alpha, the image resources (resolution, IPTC, ICC profile, XMP,
// JPEG thumbnail, transparent index), and the layers with their masks as layer
// records that the I/O component turns into view layers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// One layer of a document: its pixels (with an alpha channel for transparency),
// position on the canvas, opacity (0..255), name, visibility, whether it is clipped
// to the layer below, and whether it is the user mask of the layer before it.
struct TVXPsdLayer {
  std::unique_ptr<TVXBitmap> Bitmap = std::make_unique<TVXBitmap>();
  int32_t PosX = 0, PosY = 0;
  int32_t Transparency = 255;
  String Name;
  bool Visible = true;
  bool Cropped = false;
  bool IsMask = false;
};
using TVXPsdLayers = std::vector<std::unique_ptr<TVXPsdLayer>>;

// "8BPS", version 1, 1 to 24 channels, depth 1 to 16, mode 0 to 9; position restored.
bool IsPsdStream(TStream* Stream);

// Reads the document at the stream's position. Bitmap may be nil (parameters and
// layers only). With LoadLayers and a Layers list the layers are read into it (and
// the composite is not decoded when there are any); without LoadLayers the list
// receives a single layer only, and the composite is decoded. When that composite is
// the picture, the single layer is wanted for its transparency alone: it comes as a
// bilevel bitmap of the layer's size carrying only its alpha channel (or not at all
// without transparency), and a composite that is refused is refused before it.
void ReadPsdStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool LoadLayers, TVXPsdLayers* Layers);

// Writes Bitmap as the composite and Layers (none: one layer of the composite);
// mask layers follow the layer they belong to. Pixel formats without a PSD mode
// set the abort flag and write nothing.
void WritePsdStream(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress, TVXBitmap* Bitmap,
                    const TVXPsdLayers& Layers);

// PackBits: one row into Out; returns the bytes appended.
int32_t VXPackBitsRow(const uint8_t* Row, int32_t Count, std::vector<uint8_t>& Out);
