// TVistrelProc undo and redo: two bounded stacks of whole saved states (image
// copies in temporary files, or streams written by the view).
#include "vistrelproc.h"

#include <algorithm>

namespace {
// A layer record starts with its int32 length and the 16-byte identifier.
constexpr int64_t kLayerRecordHeader = 4 + 16;
}  // namespace

void TVistrelProc::Push(TUndoStack& Stack, TUndoEntry&& Entry) {
  while (!Stack.empty() && static_cast<int64_t>(Stack.size()) >= FUndoLimit) Stack.pop_front();
  Entry.Caption.clear();
  Stack.push_back(std::move(Entry));
}

bool TVistrelProc::SaveState(TUndoStack& Stack, TVXUndoSource Source) {
  IVXLayeredView* lv = FAttachedVistrel ? FAttachedVistrel->AsLayeredView() : nullptr;
  IVXVectorView* vv = FAttachedVistrel ? FAttachedVistrel->AsVectorView() : nullptr;
  TUndoEntry e;
  e.Source = Source;
  switch (Source) {
    case vxuImage: {
      if (FWorkBitmap->GetWidth() < 2 || FWorkBitmap->GetHeight() < 2) return false;
      e.Image = std::make_unique<TVXBitmap>();
      e.Image->SetFileStorageThreshold(0);
      e.Image->SetLocation(FUndoLocation);
      e.Image->Assign(FWorkBitmap);
      if (lv) {
        e.LayerIndex = lv->GetCurrentLayerIndex();
        if (IVXLayer* layer = lv->GetLayer(e.LayerIndex)) {
          e.LayerID = layer->GetLayerID();
          e.HasLayerID = true;
        }
      }
      break;
    }
    case vxuSelection:
      if (!lv) return false;
      e.Stream = std::make_unique<TMemoryStream>();
      lv->SaveSelectionToStream(e.Stream.get());
      break;
    case vxuObject:
      if (!vv) return false;
      e.Stream = std::make_unique<TMemoryStream>();
      vv->SaveObjectsToStream(e.Stream.get());
      break;
    case vxuLayer:
    case vxuFullLayer: {
      if (!lv) return false;
      e.Stream = std::make_unique<TMemoryStream>();
      const int32_t cur = lv->GetCurrentLayerIndex();
      for (int32_t i = 0; i < lv->GetLayerCount(); ++i)
        lv->GetLayer(i)->SaveToStream(e.Stream.get(), Source == vxuFullLayer && i == cur);
      break;
    }
    default:
      return false;
  }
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

void TVistrelProc::Restore(TUndoEntry& Entry, bool Redo) {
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
      if (target) target->Assign(Entry.Image.get());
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
}

void TVistrelProc::Undo(bool SaveRedo_) { UndoAt(0, SaveRedo_); }

void TVistrelProc::UndoAt(int32_t Position, bool SaveRedo_) {
  if (!PrepareWorkBitmap({})) return;
  if (FUndo.empty() || Position < 0 || Position >= UndoCount()) return;
  const size_t k = FUndo.size() - 1 - static_cast<size_t>(Position);
  if (SaveRedo_) SaveRedo(FUndo[k].Source);
  Restore(FUndo[k], false);
}

void TVistrelProc::ClearLastRedo() {
  if (!FRedo.empty()) FRedo.pop_back();
}

void TVistrelProc::Redo() { RedoAt(0); }

void TVistrelProc::RedoAt(int32_t Position) {
  if (!PrepareWorkBitmap({})) return;
  if (FRedo.empty() || Position < 0 || Position >= RedoCount()) return;
  Restore(FRedo[FRedo.size() - 1 - static_cast<size_t>(Position)], true);
}

void TVistrelProc::ClearAllUndo() { FUndo.clear(); }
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
