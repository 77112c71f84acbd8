// The PostScript writer: Level 2 documents with one page per image, the image fitted
// into the page and placed at its top-left corner. Data is ASCII85 text over
// run-length, CCITT or JPEG data. Documents are built in three steps (begin, add
// pages, end) or at once by WritePostScriptStream, the I/O component's save for PS
// and EPS. Lines end with CR LF. The caller's parameter record is only read.
#pragma once

#include <cstdint>
#include <memory>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// Where the page count and the next page (or the trailer) go.
struct TVXPSDocument {
  int64_t PagesLinePos = 0;
  int64_t NextPagePos = 0;
};

// Writes the header (title Params.PSTitle, a page count of 0) at the stream's position.
std::unique_ptr<TVXPSDocument> BeginPostScriptDocument(TStream* Stream, const TIOParamsVals& Params);
// Adds one page of Params.PSPaperWidth x PSPaperHeight points and raises the page
// count in the header in place; the stream must be readable and seekable.
void AddPostScriptPage(TVXPSDocument* Document, TStream* Stream, TVXBitmap* Bitmap, TVXCodecProgress& Progress,
                       TIOParamsVals& Params);
// Writes the trailer after the last page; nothing for a nil document.
void EndPostScriptDocument(std::unique_ptr<TVXPSDocument> Document, TStream* Stream);

// A one-page document. An empty image or a paper side below 1 point sets the abort
// flag and writes nothing.
void WritePostScriptStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                           TVXCodecProgress& Progress);

// One page, numbered PageNumber, at the stream's position. The image is sent as 1 bit
// when it is vx1g and as 24-bit RGB otherwise. Params.PSCompression chooses the data:
// for RGB 3 JPEG and anything else run-length; for 1 bit 0 run-length, 1 CCITT
// Group 4 and anything else CCITT Group 3 two-dimensional. Params.BitsPerSample and
// SamplesPerPixel are set to what the page sends (1 and 1, or 8 and 3).
void WritePostScriptPage(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                         TVXCodecProgress& Progress, int32_t PageNumber, int32_t PaperWidth, int32_t PaperHeight);

// The page's ASCII85 data, appended to MemoryStream; returns the number of ASCII85
// characters (line breaks and end markers not counted).
int64_t WritePostScriptImageData(TMemoryStream* MemoryStream, TVXBitmap* Bitmap, const TIOParamsVals& Params,
                                 TVXCodecProgress& Progress);
