// The DICOM reader: walks the data elements of a PS3.10 file (with or without its
// preamble), records every element in the parameter record's tag list, takes the
// image attributes of group 0028 and decodes one frame of the pixel data
// (uncompressed in either byte order, JPEG baseline through the JPEG codec, lossless
// JPEG and RLE with decoders of its own) with rescale, window, contrast stretch and
// MONOCHROME1 complementing. It never writes DICOM and reports no progress.
#pragma once

#include <cstdint>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// True when the four bytes 128 bytes past the position are "DICM"; the position is
// restored.
bool IsDicomStream(TStream* Stream);

// Reads the DICOM data at the stream's position into Params and, unless Preview or
// Bitmap is nil, frame Params.DICOMImageIndex of the pixel data into Bitmap (vx8g or
// vx16g for one sample, vx24RGB for three). Data it cannot read (truncated, hostile,
// or a transfer syntax without a decoder here: JPEG-LS, JPEG 2000, deflate, 12-bit
// JPEG) sets the abort flag, and so does a frame index the file does not have (the
// bitmap is then left as it was).
void ReadDicomStream(TStream* Stream, TIOParamsVals& Params, TVXBitmap* Bitmap, TVXCodecProgress& Progress,
                     bool Preview);

// Frames of the DICOM data at the stream's position, 0 on failure; the position is
// restored.
int32_t DicomImageCount(TStream* Stream);
// Opens the file for reading (others may read too) and counts its frames; 0 when it
// cannot be opened.
int32_t DicomFileImageCount(const String& FileName);

// One lossless JPEG (process 14) image as decoded: interleaved samples, rows from
// the top.
struct TVXLosslessJpegImage {
  int32_t Precision = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 0;
  std::vector<uint16_t> Samples;
};

// Decodes the lossless JPEG held in Data[0..Length); false for anything else or for
// damaged data. MaxSamples bounds the image the header may announce.
bool VXDecodeLosslessJpeg(const uint8_t* Data, int64_t Length, int64_t MaxSamples, TVXLosslessJpegImage& Image);

// Decodes a lossless JPEG of Length bytes at the stream's position into Words
// (precision above 8: one component) or Bytes (precision 8: one or three interleaved
// components). The image must be Width x Height x Components; false otherwise.
bool DicomDecodeLosslessJpeg(TStream* Stream, uint16_t* Words, uint8_t* Bytes, int64_t Length, int32_t Width,
                             int32_t Height, int32_t Components);

// PackBits decoding of at most Count bytes into Buffer from the stream (runs that
// would pass Count are cut there). Returns the bytes produced.
int64_t DicomDecodeRle(TStream* Stream, uint8_t* Buffer, int64_t Count);
// The same over memory: Data[0..Length).
int64_t VXDecodeDicomRle(const uint8_t* Data, int64_t Length, uint8_t* Buffer, int64_t Count);
