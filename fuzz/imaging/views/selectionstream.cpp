// Fuzz target of the view's selection stream reader: whatever the bytes, the
// reader either refuses them and leaves the selection as it was, or takes them
// and leaves a mask of the picture's size that can be saved again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzzstart.h"
#include "vistrelview.h"

namespace {

TVistrelView* View() {
  static std::unique_ptr<TVistrelView> view = [] {
    StartHeadless();
    auto v = std::make_unique<TVistrelView>(nullptr);
    v->GetImageBitmap()->Allocate(64, 48, vx24RGB);
    v->SetSelectionBase(vxsbBitmap);
    return v;
  }();
  return view.get();
}

std::vector<uint8_t> Saved(TVistrelView* V) {
  TMemoryStream m;
  V->SaveSelectionToStream(&m);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  return std::vector<uint8_t>(p, p + m.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TVistrelView* v = View();
  v->SelectRect(3, 4, 20, 30, 0);
  const std::vector<uint8_t> before = Saved(v);
  std::vector<uint8_t> copy(Data + 1, Data + Size);
  TFixedMemoryStream s(copy.data(), static_cast<int64_t>(copy.size()));
  const int32_t mode = Data[0] % 3;
  if (!v->LoadSelection(&s, mode)) {
    if (Saved(v) != before) __builtin_trap();
    return 0;
  }
  TVXMask* m = v->GetSelectionMask();
  if (m->Width != 64 || m->Height != 48) __builtin_trap();
  Saved(v);
  return 0;
}
