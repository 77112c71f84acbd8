// TVistrelProc undo and redo: two bounded stacks of whole saved states (image
// copies in temporary files, or streams written by the view).
#include "vistrelproc.h"

#include <algorithm>
#include <new>

#include "vxrefuse.h"

#include "vxprocrows.h"

namespace {
// A layer record starts with its int32 length and the 16-byte identifier.
constexpr int64_t kLayerRecordHeader = 4 + 16;
}  // namespace

namespace {

// Whether Copy holds all of Of: its size, format and alpha channel.
bool WholeCopy(TVXBitmap* Copy, TVXBitmap* Of) {
  if (Copy->IsEmpty() || Copy->GetWidth() != Of->GetWidth() || Copy->GetHeight() != Of->GetHeight() ||
      Copy->GetPixelFormat() != Of->GetPixelFormat() || Copy->HasAlphaChannel() != Of->HasAlphaChannel())
    return false;
  if (!Of->HasAlphaChannel()) return true;
  TVXBitmap* a = Copy->GetAlphaChannel();
  return a->GetWidth() == Of->GetWidth() && a->GetHeight() == Of->GetHeight();
}

}  // namespace

void TVistrelProc::Push(TUndoStack& Stack, TUndoEntry&& Entry) {
  if (&Stack == &FUndo) FUndoLetGo.reset();
  while (!Stack.empty() && static_cast<int64_t>(Stack.size()) >= FUndoLimit) {
    // Inside an operation the step let go is kept until it ends, so that a refusal
    // can take it back; outside one nothing can, and it goes at once.
    if (&Stack == &FUndo && FOperationDepth > 0) FUndoLetGo = std::move(Stack.front());
    Stack.pop_front();
  }
  Entry.Caption.clear();
  Stack.push_back(std::move(Entry));
}

void TVistrelProc::DropUndoSince(uint64_t Pushes) {
  if (FUndoPushes == Pushes || FUndo.empty()) return;
  FUndo.pop_back();
  if (FUndoLetGo) FUndo.push_front(std::move(*FUndoLetGo));
  FUndoLetGo.reset();
}

bool TVistrelProc::MakeState(TUndoEntry& Entry, TVXUndoSource Source) {
  IVXLayeredView* lv = FAttachedVistrel ? FAttachedVistrel->AsLayeredView() : nullptr;
  IVXVectorView* vv = FAttachedVistrel ? FAttachedVistrel->AsVectorView() : nullptr;
  TUndoEntry& e = Entry;
  e.Source = Source;
  // A copy that memory or the temporary file did not allow is no step.
  return VXRefuseOnExhaustion([&] {
    switch (Source) {
      case vxuImage: {
        e.Image = std::make_unique<TVXBitmap>();
        e.Image->SetFileStorageThreshold(0);
        e.Image->SetLocation(FUndoLocation);
        e.Image->Assign(FWorkBitmap);
        if (!WholeCopy(e.Image.get(), FWorkBitmap)) return false;
        if (lv) {
          e.LayerIndex = lv->GetCurrentLayerIndex();
          if (IVXLayer* layer = lv->GetLayer(e.LayerIndex)) {
            e.LayerID = layer->GetLayerID();
            e.HasLayerID = true;
          }
        }
        return true;
      }
      case vxuSelection:
        if (!lv) return false;
        e.Stream = std::make_unique<TMemoryStream>();
        lv->SaveSelectionToStream(e.Stream.get());
        return true;
      case vxuObject:
        if (!vv) return false;
        e.Stream = std::make_unique<TMemoryStream>();
        vv->SaveObjectsToStream(e.Stream.get());
        return true;
      case vxuLayer:
      case vxuFullLayer: {
        if (!lv) return false;
        e.Stream = std::make_unique<TMemoryStream>();
        const int32_t cur = lv->GetCurrentLayerIndex();
        for (int32_t i = 0; i < lv->GetLayerCount(); ++i)
          lv->GetLayer(i)->SaveToStream(e.Stream.get(), Source == vxuFullLayer && i == cur);
        return true;
      }
      default:
        return false;
    }
  });
}

bool TVistrelProc::SaveState(TUndoStack& Stack, TVXUndoSource Source) {
  if (Source == vxuImage && (FWorkBitmap->GetWidth() < 2 || FWorkBitmap->GetHeight() < 2)) return false;
  TUndoEntry e;
  if (!MakeState(e, Source)) return false;
  Push(Stack, std::move(e));
  return true;
}

void TVistrelProc::SaveUndo(TVXUndoSource Source) {
  if (FUndoLimit <= 0) return;
  if (Source == vxuImage && !PrepareWorkBitmap({})) return;
  if (SaveState(FUndo, Source)) ++FUndoPushes;
  if (OnSaveUndo) OnSaveUndo(this, Source);
}

void TVistrelProc::SaveRedo(TVXUndoSource Source) {
  if (FUndoLimit <= 0) return;
  if (Source == vxuFullLayer || Source == vxuUnknown) return;
  if (Source == vxuImage && !PrepareWorkBitmap({})) return;
  SaveState(FRedo, Source);
}

bool TVistrelProc::Restore(TUndoEntry& Entry, bool Redo) {
  IVXLayeredView* lv = FAttachedVistrel ? FAttachedVistrel->AsLayeredView() : nullptr;
  IVXVectorView* vv = FAttachedVistrel ? FAttachedVistrel->AsVectorView() : nullptr;
  switch (Entry.Source) {
    case vxuImage: {
      TVXBitmap* target = FWorkBitmap;
      if (lv && Entry.LayerIndex >= 0 && lv->GetLayerCount() > 0) {
        // The layer the copy was taken from, found by its identifier: its index
        // may have moved since.
        IVXLayer* layer = nullptr;
        if (Entry.HasLayerID)
          for (int32_t i = 0; i < lv->GetLayerCount() && !layer; ++i)
            if (lv->GetLayer(i)->GetLayerID() == Entry.LayerID) layer = lv->GetLayer(i);
        if (!layer) layer = lv->GetLayer(std::min(Entry.LayerIndex, lv->GetLayerCount() - 1));
        if (layer && layer->GetLayerBitmap()) target = layer->GetLayerBitmap();
      }
      if (target) {
        // The saved state is copied whole beside the picture, which takes it only
        // then (a framework bitmap's picture into a surface of its own).
        TVXBitmap copy;
        VXPrepareLike(&copy, target);
        if (target->GetLocation() == vxTBitmap) copy.SetLocation(vxTBitmap);
        if (!VXRefuseOnExhaustion([&] {
              copy.Assign(Entry.Image.get());
              return true;
            }))
          return false;
        if (!WholeCopy(&copy, Entry.Image.get()) || !target->TakeOver(&copy)) return false;
      }
      Update();
      break;
    }
    case vxuSelection:
      Entry.Stream->SetPosition(0);
      if (lv) lv->LoadSelectionFromStream(Entry.Stream.get(), 1);
      break;
    case vxuObject:
      Entry.Stream->SetPosition(0);
      // The view refuses a snapshot it cannot read and stays as it is; the step must not
      // pass for done, so Undo and Redo raise EReadError.
      if (vv && !vv->LoadObjectsFromStream(Entry.Stream.get()))
        throw EReadError("The vector objects of this step cannot be restored");
      break;
    case vxuLayer:
    case vxuFullLayer: {
      if (Redo && Entry.Source == vxuFullLayer) break;
      TMemoryStream* s = Entry.Stream.get();
      s->SetPosition(0);
      if (!lv) break;
      const int64_t size = s->GetSize();
      while (s->GetPosition() < size) {
        const int64_t start = s->GetPosition();
        int32_t len = 0;
        TVXLayerID id{};
        if (size - start < kLayerRecordHeader) break;
        s->ReadBuffer(&len, 4);
        s->ReadBuffer(id.data(), 16);
        // A record shorter than its own header (or running past the end) is damaged:
        // stop instead of looping on it.
        if (len < kLayerRecordHeader || start + len > size) break;
        IVXLayer* layer = nullptr;
        for (int32_t i = 0; i < lv->GetLayerCount() && !layer; ++i)
          if (lv->GetLayer(i)->GetLayerID() == id) layer = lv->GetLayer(i);
        if (layer) {
          s->SetPosition(start);
          layer->LoadFromStream(s);
        }
        s->SetPosition(start + len);
      }
      lv->Update();
      break;
    }
    default:
      break;
  }
  return true;
}

void TVistrelProc::Undo(bool SaveRedo_) { UndoAt(0, SaveRedo_); }

void TVistrelProc::UndoAt(int32_t Position, bool SaveRedo_) {
  if (!PrepareWorkBitmap({})) return;
  if (FUndo.empty() || Position < 0 || Position >= UndoCount()) return;
  TUndoEntry& step = FUndo[FUndo.size() - 1 - static_cast<size_t>(Position)];
  // The state now is kept for Redo before the step is restored; an undo whose redo
  // copy or restore cannot get its memory is refused, leaving the picture and both
  // lists as they were.
  TUndoEntry redo;
  bool keepRedo = SaveRedo_ && FUndoLimit > 0 && step.Source != vxuFullLayer && step.Source != vxuUnknown;
  if (keepRedo && step.Source == vxuImage && (FWorkBitmap->GetWidth() < 2 || FWorkBitmap->GetHeight() < 2))
    keepRedo = false;
  if (keepRedo && !MakeState(redo, step.Source)) return;
  if (!Restore(step, false)) return;
  if (keepRedo) Push(FRedo, std::move(redo));
}

void TVistrelProc::ClearLastRedo() {
  if (!FRedo.empty()) FRedo.pop_back();
}

void TVistrelProc::Redo() { RedoAt(0); }

void TVistrelProc::RedoAt(int32_t Position) {
  if (!PrepareWorkBitmap({})) return;
  if (FRedo.empty() || Position < 0 || Position >= RedoCount()) return;
  // A redo that cannot get its memory leaves the picture as it was.
  Restore(FRedo[FRedo.size() - 1 - static_cast<size_t>(Position)], true);
}

void TVistrelProc::ClearAllUndo() {
  FUndo.clear();
  FUndoLetGo.reset();
}
void TVistrelProc::ClearAllRedo() { FRedo.clear(); }

void TVistrelProc::ClearUndoAt(int32_t Position) {
  if (FUndo.empty() || Position < 0 || Position >= UndoCount()) return;
  FUndo.erase(FUndo.end() - 1 - Position);
}

TVXUndoSource TVistrelProc::GetUndoSource(int32_t Index) const {
  if (Index < 0 || Index >= UndoCount()) return vxuUnknown;
  return FUndo[static_cast<size_t>(Index)].Source;
}

String TVistrelProc::GetUndoCaption(int32_t Index) const {
  if (Index < 0 || Index >= UndoCount()) return String();
  return FUndo[static_cast<size_t>(Index)].Caption;
}
