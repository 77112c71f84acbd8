// The JPEG codec over libjpeg (the 6b interface of libjpeg-turbo): the start finder,
// the reader with its scaled loads, markers, EXIF resolution, IPTC, XMP and ICC
// profile, the writer with every option of the parameter record, and the scans for a
// JPEG stream's length and ICC profile that the TIFF and other codecs use.
#pragma once

#include <cstdint>

#include "classes.h"
#include "sysutils.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// Fatal libjpeg errors, with libjpeg's message text (numbers shown as "?").
class EVXJpegException : public Exception {
 public:
  using Exception::Exception;
};

// Position of the first FF D8 FF among the 100 positions from the current one, or -1;
// the stream position is restored.
int64_t FindJpegStart(TStream* Stream);

// Reads the JPEG image found within 100 bytes of the stream's position into Bitmap
// and Params. TablesStream (or nil) holds only tables (TIFF's JPEGTables). RowLimit
// is the number of rows wanted (-1 all); NativeFormat keeps grey as vx8g and CMYK as
// vxCMYK. Returns the number of rows decoded; failures set the abort flag. A stream
// that runs dry before the end-of-image marker sets DataEndedEarly (the decoder fills
// in the rows it could not read).
int32_t ReadJpegStream(TStream* Stream, TStream* TablesStream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                       TVXCodecProgress& Progress, bool Preview, bool RawYCbCr, bool ReadMetadata,
                       bool InvertCMYK, bool DropAppliedProfile, bool ReadICC, int32_t RowLimit,
                       bool NativeFormat);

// The decoder's warnings that the data stopped before the picture did ("Corrupt JPEG
// data: premature end of data segment", "Premature end of JPEG file"): the rows after
// that point were made up by the decoder, not read.
constexpr int32_t kJpegWarnDataSegmentEnded = 117, kJpegWarnFileEnded = 120;
// Whether the last read into Params stopped short of the picture's data. The reader
// sets DataEndedEarly when the stream ran dry before its end-of-image marker: the
// decoder's last warning does not always say so (a file with restart markers ends
// on "found marker instead of RST", a progressive one cut between scans on none).
inline bool JpegDataEndedEarly(const TIOParamsVals& Params) {
  return Params.DataEndedEarly ||
         (Params.JPEGWarningCount > 0 &&
          (Params.JPEGWarningCode == kJpegWarnDataSegmentEnded || Params.JPEGWarningCode == kJpegWarnFileEnded));
}

// Encodes the whole of Bitmap with the options and markers of Params. A marker longer
// than a segment can hold sets the abort flag before anything is written; libjpeg
// errors raise EVXJpegException.
void WriteJpegStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);

// Byte length of the JPEG data at the stream's position (through its end-of-image
// marker, or to the end of the data); the position is restored.
int64_t JpegStreamLength(TStream* Stream);

// Joins the ICC_PROFILE APP2 chunks of the JPEG data at the stream's position into
// Params' input profile; the position is restored.
void ReadJpegIccProfile(TStream* Stream, TIOParamsVals& Params);

// Thin wrappers for the camera-RAW decoder, each one libjpeg call on a decompressor
// record the caller owns. Fatal libjpeg errors raise EVXJpegException.
struct jpeg_decompress_struct;
using TVXJpegFillInputProc = int (*)(jpeg_decompress_struct* Decompressor);
jpeg_decompress_struct* JpegAllocDecompress();
void JpegFreeDecompress(jpeg_decompress_struct* Decompressor);
// Attaches a new error manager without an abort flag.
void JpegNewErrorMgr(jpeg_decompress_struct* Decompressor);
void JpegFreeErrorMgr(jpeg_decompress_struct* Decompressor);
void JpegCreateDecompress(jpeg_decompress_struct* Decompressor);
void JpegDestroyDecompress(jpeg_decompress_struct* Decompressor);
// Attaches a source over Stream without an abort flag; freed by JpegDestroyDecompress.
void JpegSetStreamSource(jpeg_decompress_struct* Decompressor, TStream* Stream);
void JpegSetFillInputBuffer(jpeg_decompress_struct* Decompressor, TVXJpegFillInputProc Routine);
void JpegSetSourceBuffer(jpeg_decompress_struct* Decompressor, const uint8_t* Data, int64_t Count);
int32_t JpegReadHeader(jpeg_decompress_struct* Decompressor, bool RequireImage);
bool JpegStartDecompress(jpeg_decompress_struct* Decompressor);
bool JpegFinishDecompress(jpeg_decompress_struct* Decompressor);
int32_t JpegOutputWidth(jpeg_decompress_struct* Decompressor);
int32_t JpegOutputHeight(jpeg_decompress_struct* Decompressor);
int32_t JpegOutputComponents(jpeg_decompress_struct* Decompressor);
int32_t JpegOutputScanline(jpeg_decompress_struct* Decompressor);
uint8_t** JpegAllocSampleArray(jpeg_decompress_struct* Decompressor, int32_t Pool, int32_t SamplesPerRow,
                               int32_t Rows);
int32_t JpegReadScanlines(jpeg_decompress_struct* Decompressor, uint8_t** Rows, int32_t Count);
