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
  Entry.Caption.clear();
  if (Stack.empty() || static_cast<int64_t>(Stack.size()) < FUndoLimit) {
    // A deque that cannot grow leaves the stack as it was.
    Stack.push_back(std::move(Entry));
  } else {
    // At the limit the oldest step goes and the others move down one place: only
    // moves, nothing allocated, so the push cannot fail half way. Steps beyond the
    // limit (one lowered since) stay until the frame ends well (TrimStacks).
    TUndoEntry oldest = std::move(Stack.front());
    std::move(Stack.begin() + 1, Stack.end(), Stack.begin());
    Stack.back() = std::move(Entry);
    // The undo step let go is kept until the frame ends, so that a refusal can put
    // it back; a redo step goes at once.
    if (&Stack == &FUndo) FUndoLetGo = std::move(oldest);
  }
  if (&Stack == &FUndo) ++FUndoPushes;
  FTrimPending = true;
}

void TVistrelProc::TrimStacks() {
  if (!FTrimPending) return;
  FTrimPending = false;
  if (FUndoLimit <= 0) return;
  while (static_cast<int64_t>(FUndo.size()) > FUndoLimit) FUndo.pop_front();
  while (static_cast<int64_t>(FRedo.size()) > FUndoLimit) FRedo.pop_front();
}

void TVistrelProc::DropUndoSince(uint64_t Pushes) {
  if (FUndoPushes != Pushes && !FUndo.empty()) {
    if (FUndoLetGo) {
      // The push moved the steps down one place: they move back, and the step let
      // go takes the oldest place again (moves only).
      std::move_backward(FUndo.begin(), FUndo.end() - 1, FUndo.end());
      FUndo.front() = std::move(*FUndoLetGo);
    } else {
      FUndo.pop_back();
    }
  }
  FUndoPushes = Pushes;
  FUndoLetGo.reset();
}

bool TVistrelProc::MakeState(TUndoEntry& Entry, TVXUndoSource Source) {
  IVXLayeredView* lv = FAttachedVistrel ? FAttachedVistrel->AsLayeredView() : nullptr;
  IVXVectorView* vv = FAttachedVistrel ? FAttachedVistrel->AsVectorView() : nullptr;
  TUndoEntry& e = Entry;
  e.Source = Source;
  switch (Source) {
    case vxuImage: {
      e.Image = std::make_unique<TVXBitmap>();
      e.Image->SetFileStorageThreshold(0);
      e.Image->SetLocation(FUndoLocation);
      e.Image->Assign(FWorkBitmap);
      // The copy refuses quietly (it stays empty or without its alpha) when memory
      // or the temporary file's device has no room: that is running out, and the
      // frame around refuses the whole call.
      if (!WholeCopy(e.Image.get(), FWorkBitmap)) throw EOutOfMemory("No room for the undo copy of the picture");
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
}

bool TVistrelProc::SaveState(TUndoStack& Stack, TVXUndoSource Source) {
  if (Source == vxuImage && (FWorkBitmap->GetWidth() < 2 || FWorkBitmap->GetHeight() < 2)) return false;
  TUndoEntry e;
  if (!MakeState(e, Source)) return false;
  Push(Stack, std::move(e));
  return true;
}

void TVistrelProc::SaveUndo(TVXUndoSource Source) {
  RunUndoFrame([&] {
    if (FUndoLimit <= 0) return false;
    if (Source == vxuImage && !PrepareWorkBitmap({})) return false;
    // A step that cannot be made raises: inside an operation the operation is
    // refused whole, never kept without its step.
    SaveState(FUndo, Source);
    if (OnSaveUndo) OnSaveUndo(this, Source);
    return true;
  });
}

void TVistrelProc::SaveRedo(TVXUndoSource Source) {
  RunUndoFrame([&] {
    if (FUndoLimit <= 0) return false;
    if (Source == vxuFullLayer || Source == vxuUnknown) return false;
    if (Source == vxuImage && !PrepareWorkBitmap({})) return false;
    return SaveState(FRedo, Source);
  });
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
        copy.Assign(Entry.Image.get());
        // A copy the memory did not allow is running out, as in MakeState.
        if (!WholeCopy(&copy, Entry.Image.get())) throw EOutOfMemory("No room to restore the saved picture");
        if (!target->TakeOver(&copy)) return false;
      }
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
      break;
    }
    default:
      break;
  }
  return true;
}

void TVistrelProc::Publish(TVXUndoSource Source) {
  IVXLayeredView* lv = FAttachedVistrel ? FAttachedVistrel->AsLayeredView() : nullptr;
  if (Source == vxuImage)
    Update();
  else if ((Source == vxuLayer || Source == vxuFullLayer) && lv)
    lv->Update();
}

void TVistrelProc::Undo(bool SaveRedo_) { UndoAt(0, SaveRedo_); }

void TVistrelProc::UndoAt(int32_t Position, bool SaveRedo_) {
  RunUndoFrame([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FUndo.empty() || Position < 0 || Position >= UndoCount()) return false;
    TUndoEntry& step = FUndo[FUndo.size() - 1 - static_cast<size_t>(Position)];
    // The state now is kept for Redo before the step is restored, and pushed only
    // when the restore is done (a push at the limit only moves steps, and below it
    // a deque that cannot grow stays as it was): an undo whose redo copy or restore
    // cannot get its memory is refused, leaving the picture and both lists as they
    // were.
    TUndoEntry redo;
    bool keepRedo = SaveRedo_ && FUndoLimit > 0 && step.Source != vxuFullLayer && step.Source != vxuUnknown;
    if (keepRedo && step.Source == vxuImage && (FWorkBitmap->GetWidth() < 2 || FWorkBitmap->GetHeight() < 2))
      keepRedo = false;
    if (keepRedo && !MakeState(redo, step.Source)) keepRedo = false;
    const TVXUndoSource source = step.Source;
    if (!Restore(step, false)) return false;
    if (keepRedo) Push(FRedo, std::move(redo));
    Publish(source);
    return true;
  });
}

void TVistrelProc::ClearLastRedo() {
  if (!FRedo.empty()) FRedo.pop_back();
}

void TVistrelProc::Redo() { RedoAt(0); }

void TVistrelProc::RedoAt(int32_t Position) {
  RunUndoFrame([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FRedo.empty() || Position < 0 || Position >= RedoCount()) return false;
    TUndoEntry& step = FRedo[FRedo.size() - 1 - static_cast<size_t>(Position)];
    // A redo that cannot get its memory leaves the picture as it was.
    if (!Restore(step, true)) return false;
    Publish(step.Source);
    return true;
  });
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
