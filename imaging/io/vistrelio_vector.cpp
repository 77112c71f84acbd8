// Objects files (".VXV", file type 25) and layers-and-objects files (".ALL", type
// 27) through the I/O component: they load into an attached vector view, which
// reads them itself; an objects file is written from the view's objects.
#include <cstdio>
#include <cstring>

#include "safefile.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxstreams.h"
#include "vxvect.h"
#include "vxzlib.h"

namespace {

// Moves the contents of a vector view to and from files and streams, and keeps the component's
// record and abort flag in step. Loading hands the source to the view and updates the record only
// after success. Saving goes through the small Put helpers, which fix the byte order, up to the
// layer and combined writers. Those writers seek back to fill in offsets, so the target stream
// must be seekable.
bool ReadLayersPart(TVistrelView* View, TStream* Stream) { return VXLoadLayersFromStream(View, Stream, nullptr); }

// The image of an objects file: as large as the objects reach, white, transparent.
void SizeImageToObjects(TVistrelVect* View) {
  TRect extent;
  View->GetObjectsExtent(extent);
  TVXBitmap* b = View->GetImageBitmap();
  if (!b) return;
  // The floor of 1 keeps the image valid when nothing reaches right or down: an extent of 0 by 0
  // gives a 1 by 1 image.
  b->Allocate(std::max(1, extent.Right), std::max(1, extent.Bottom), vx24RGB);
  b->Fill(0xFFFFFF);
  b->GetAlphaChannel()->Fill(0);
  b->GetAlphaChannel()->SetAllMax(false);
  View->Update();
}

void PutBytes(TStream* S, const void* P, size_t N) { S->WriteBuffer(P, static_cast<int64_t>(N)); }
void PutU8(TStream* S, uint8_t V) { PutBytes(S, &V, 1); }
// Shifts an unsigned copy, low byte first, so the output doesn't depend on the machine: 258 is
// written as 02 01 00 00.
void PutI32(TStream* S, int32_t V) {
  const uint32_t u = static_cast<uint32_t>(V);
  const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  PutBytes(S, b, 4);
}
void PutU64(TStream* S, uint64_t V) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(V >> (8 * i));
  PutBytes(S, b, 8);
}
void PutF64(TStream* S, double V) {
  uint64_t u;
  std::memcpy(&u, &V, 8);
  PutU64(S, u);
}

void PutLayerEntry(TStream* S, TVXLayer* L) {
  PutU8(S, L->Visible);
  PutU8(S, L->VisibleBox);
  PutI32(S, L->Transparency);
  PutI32(S, L->PosX);
  PutI32(S, L->PosY);
  PutU8(S, L->Cropped);
  PutU8(S, L->Locked);
  PutU8(S, L->Magnify.Enabled);
  PutF64(S, L->Magnify.Rate);
  PutU8(S, L->Magnify.Shape);
  PutU8(S, L->Magnify.Source);
  PutU8(S, L->Operation);
  PutI32(S, L->Width);
  PutI32(S, L->Height);
  PutU8(S, static_cast<uint8_t>(L->ResampleFilter));
  PutU8(S, L->UseResampleFilter);
  PutI32(S, static_cast<int32_t>(L->Name.size()));
  PutBytes(S, L->Name.data(), L->Name.size());
  // A null pointer or a negative length is written as length 0 with no bytes after it, so the
  // length always matches what follows.
  const int32_t u = L->UserData ? L->UserDataLen : 0;
  PutI32(S, std::max(0, u));
  if (u > 0) PutBytes(S, L->UserData, static_cast<size_t>(u));
  PutU8(S, L->IsMask);
  PutU8(S, L->Selectable);
  PutU8(S, L->DrawOuter);
}

// The layer's bitmap as a compressed raw bitmap stream, after its length.
void PutLayerImage(TStream* S, TVXLayer* L) {
  TMemoryStream raw;
  if (!L->Bitmap->SaveRawToStream(nullptr, 0, &raw)) throw EWriteError("a layer's picture could not be written");
  TMemoryStream packed;
  {
    // The inner block destroys the compressor before packed is measured, so the data it still
    // holds is flushed and counted.
    TZCompressionStream z(&packed, 2);
    z.WriteBuffer(raw.Memory(), raw.GetSize());
  }
  PutI32(S, static_cast<int32_t>(packed.GetSize()));
  PutBytes(S, packed.Memory(), static_cast<size_t>(packed.GetSize()));
}

}  // namespace

// Works in two passes: all entries first, each ending in an 8-byte zero, then the pictures, whose
// positions replace those zeros.
void VXSaveLayersToStream(TVistrelView* View, TStream* Stream) {
  const int32_t count = View->GetLayerCount();
  PutBytes(Stream, "VISTRELLAYERS", 13);
  PutI32(Stream, 6);
  PutI32(Stream, -1);
  PutI32(Stream, count);
  std::vector<int64_t> positionFields;
  for (int32_t i = 0; i < count; ++i) {
    PutLayerEntry(Stream, View->GetLayer(i));
    positionFields.push_back(Stream->GetPosition());
    PutU64(Stream, 0);
  }
  for (int32_t i = 0; i < count; ++i) {
    // This position is that of the picture's length field, counted from the start of the stream,
    // not from the layers' signature.
    const int64_t at = Stream->GetPosition();
    PutLayerImage(Stream, View->GetLayer(i));
    const int64_t end = Stream->GetPosition();
    Stream->SetPosition(positionFields[static_cast<size_t>(i)]);
    PutU64(Stream, static_cast<uint64_t>(at));
    // Back to the end, or the next picture would overwrite the entries.
    Stream->SetPosition(end);
  }
}

// The leading 4 bytes hold where the objects begin, known only once the layers are written. With
// start 0 and 1000 bytes of layers, the field becomes 1004.
void VXSaveAllToStream(TVistrelVect* View, TStream* Stream) {
  const int64_t start = Stream->GetPosition();
  PutI32(Stream, 0);
  VXSaveLayersToStream(View, Stream);
  const int64_t objects = Stream->GetPosition();
  if (objects > INT32_MAX) throw EWriteError("layers too large for a combined file");
  View->SaveObjectsToStream(Stream);
  const int64_t end = Stream->GetPosition();
  Stream->SetPosition(start);
  PutI32(Stream, static_cast<int32_t>(objects));
  Stream->SetPosition(end);
}

void VXInstallVectorHooks() {
  VXLayersStreamReader = &ReadLayersPart;
  VXLayersStreamTest = &VXIsLayersStream;
}

void TVistrelIO::LoadVector(const String* FileName, TStream* Stream, int32_t FileType) {
  // Raised first, so every early return, and an exception too, reports failure.
  SetAborting(true);
  auto* view = dynamic_cast<TVistrelVect*>(FAttachedVistrel);
  if (!view) return;
  bool ok = false;
  if (FileType == vxftVector) {
    ok = FileName ? view->LoadObjectsFromFile(*FileName) : view->LoadObjectsFromStream(Stream);
    if (ok && FileName) SizeImageToObjects(view);
  } else {
    ok = FileName ? view->LoadAllFromFile(*FileName) : view->LoadAllFromStream(Stream);
  }
  SetAborting(!ok);
  if (!ok) return;
  FParams->FileType = FileType;
  // A load from a stream clears the name of any earlier file.
  FParams->FileName = FileName ? *FileName : String();
  if (TVXBitmap* b = view->GetImageBitmap()) {
    FParams->Width = b->GetWidth();
    FParams->Height = b->GetHeight();
  }
}

void TVistrelIO::SaveVector(const String* FileName, TStream* Stream, int32_t FileType) {
  SetAborting(true);
  auto* view = dynamic_cast<TVistrelVect*>(FAttachedVistrel);
  if (!view) return;
  auto write = [&](TStream* S) {
    if (FileType == vxftVector)
      view->SaveObjectsToStream(S);
    else
      VXSaveAllToStream(view, S);
  };
  if (FileName) {
    TSafeFileWriter file(*FileName);
    write(file.Stream());
    // A failed commit leaves the abort flag raised and the recorded file type unchanged.
    if (!file.Commit()) return;
  } else {
    TStreamMark mark(Stream);
    write(Stream);
    // Reached only when write returns normally; an exception skips it.
    mark.Keep();
  }
  SetAborting(false);
  FParams->FileType = FileType;
}
