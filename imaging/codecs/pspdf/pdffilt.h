// The PDF writer: PDF 1.4 documents with one page per image, the image fitted into
// the page keeping its proportions and placed at the top-left corner. Documents are
// built in three steps (begin, add pages, end) or at once by WritePdfStream, the I/O
// component's save for PDF. The caller's parameter record is only read.
#pragma once

#include <memory>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxpdfobj.h"

// A document holding the catalog (object 1) and the shared resources (object 2).
std::unique_ptr<TVXPDFDocument> BeginPdfDocument();
// Adds the image (sent as 1 bit when vx1g, else as 24-bit RGB) with its content
// stream and a page of Params.PDFPaperWidth x PDFPaperHeight points.
// Params.PDFCompression: 0 none, 1 run-length, 2 CCITT Group 4, 3 CCITT Group 3
// two-dimensional, 4 JPEG, 5 LZW. 1-bit images take JPEG as Group 3 (and the record
// then holds 3); RGB images
// take the run-length and CCITT values, and any unknown value, as none. LZW goes
// through Params.TIFFLZWCompress, else VXTiffEncodeHook; without either the data is
// stored uncompressed. An empty image, a paper side below 1 point or a nil document
// sets the abort flag and adds nothing. Params.BitsPerSample and SamplesPerPixel are
// set to what the page sends (1 and 1, or 8 and 3).
void AddPdfImagePage(TVXPDFDocument* Document, TVXBitmap* Bitmap, TIOParamsVals& Params,
                     TVXCodecProgress& Progress);
// Adds the page tree and the information dictionary (Params.PDFTitle, PDFAuthor,
// PDFSubject, PDFKeywords, PDFCreator, PDFProducer and the creation date), writes the
// file at the stream's position and frees the document; nothing for a nil document.
void EndPdfDocument(std::unique_ptr<TVXPDFDocument> Document, TStream* Stream, const TIOParamsVals& Params);

// A one-page document.
void WritePdfStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);
