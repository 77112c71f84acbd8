// Typed lists, the pointer hash set and the growable byte buffer.
#include "vxlists.h"

#include <algorithm>
#include <cstring>

// ---- TVXList --------------------------------------------------------------

void TVXList::SetCount(int32_t n) {
  if (n < 0) throw EListError(Format("List count out of bounds (%d)", n));
  // Multiplied in 64 bits, so a large count cannot wrap round and slip under the limit of 2^40
  // bytes.
  uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(FItemSize);
  if (bytes > (uint64_t{1} << 40)) throw EOutOfMemory("Out of memory");
  // Items gained by growing start as zero bytes, while those that remain keep their contents.
  FData.resize(static_cast<size_t>(bytes), 0);
  FData.shrink_to_fit();
  FCount = n;
  Changed |= 1;
}

void TVXList::Delete(int32_t i) {
  if (i < 0 || i >= FCount) return;
  size_t sz = static_cast<size_t>(FItemSize);
  // Later items move down by one place. With 4-byte items, deleting item 2 removes bytes 8 to 11.
  FData.erase(FData.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i) * sz),
              FData.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i + 1) * sz));
  --FCount;
  Changed |= 1;
}

void TVXList::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FCount = 0;
  // Emptying resets the change mark, whereas SetCount and Delete set its lowest bit.
  Changed = 0;
}

void TVXList::Assign(TVXList* Source) {
  if (!Source || Source == this) return;
  FCount = Source->FCount;
  FItemSize = Source->FItemSize;
  // The source's mark is taken over as it is; being assigned does not count as a change.
  Changed = Source->Changed;
  FData = Source->FData;
}

int32_t TVXList::AddItem(const void* Item) {
  // SetCount may move the storage, so Item must point outside this list, to at least FItemSize
  // readable bytes.
  SetCount(FCount + 1);
  std::memcpy(ItemAddress(FCount - 1), Item, static_cast<size_t>(FItemSize));
  return FCount - 1;
}

void TVXDoubleList::Clear() {
  TVXList::Clear();
  // Assign takes over the source's item size, so clearing puts back the 8 bytes of a double.
  FItemSize = 8;
  RangeMin = RangeMax = RangeStep = CurrentValue = 0;
}

void TVXDoubleList::Assign(TVXList* Source) {
  if (!Source) return;
  TVXList::Assign(Source);
  auto* src = dynamic_cast<TVXDoubleList*>(Source);
  if (!src) throw EInvalidCast("Invalid class typecast");
  // Copies only the range part of the object; the items came with TVXList::Assign.
  static_cast<TVXListRange<double>&>(*this) = *src;
}

void TVXIntegerList::Clear() {
  TVXList::Clear();
  FItemSize = 4;
  RangeMin = RangeMax = RangeStep = CurrentValue = 0;
}

void TVXIntegerList::Assign(TVXList* Source) {
  if (!Source) return;
  TVXList::Assign(Source);
  auto* src = dynamic_cast<TVXIntegerList*>(Source);
  if (!src) throw EInvalidCast("Invalid class typecast");
  static_cast<TVXListRange<int32_t>&>(*this) = *src;
}

TVXRecordList::TVXRecordList(int32_t ItemSize) {
  if (ItemSize <= 0) throw EListError(Format("Invalid item size (%d)", ItemSize));
  FItemSize = ItemSize;
}

void TVXRecordList::Clear() {
  int32_t size = FItemSize;
  TVXList::Clear();
  FItemSize = size;
}

// ---- THash1 ---------------------------------------------------------------

THash1::THash1(int32_t Bits) {
  if (Bits < 0 || Bits > 28) throw EListError(Format("Invalid hash size (%d bits)", Bits));
  FBits = Bits;
  // A power of two, so that Insert and Contains can pick a bucket by masking. With 0 bits there is
  // one bucket and every key shares it.
  FBucketCount = int32_t{1} << Bits;
  FEntries.assign(static_cast<size_t>(FBucketCount), 0);
  FStates.assign(static_cast<size_t>(FBucketCount), bsEmpty);
  FValues.assign(static_cast<size_t>(FBucketCount), 0);
}

THash1::~THash1() {
  for (int32_t b = 0; b < FBucketCount; ++b) {
    // Only chained buckets own heap items; a lone key is stored in the table itself, so other
    // buckets yield null here.
    THash1Item* it = GetBucketChain(b);
    while (it) {
      THash1Item* next = it->Next;
      delete it;
      it = next;
    }
  }
}

THash1Item* THash1::GetBucketChain(int32_t b) const {
  if (FStates.at(static_cast<size_t>(b)) != bsChain) return nullptr;
  // An entry word is a key under bsKey and a pointer under bsChain, so the state must be checked
  // before it is read.
  return reinterpret_cast<THash1Item*>(FEntries[static_cast<size_t>(b)]);
}

bool THash1::Insert(uintptr_t Key, int32_t& Bucket, THash1Item*& NewItem) {
  NewItem = nullptr;
  // Keeps the key's low bits: with 256 buckets, key 0x1234 goes to bucket 0x34, which is 52.
  Bucket = static_cast<int32_t>(Key & static_cast<uintptr_t>(FBucketCount - 1));
  size_t b = static_cast<size_t>(Bucket);
  switch (FStates[b]) {
    case bsEmpty:
      // NewItem stays null for a first key, whose value belongs in FValues at this bucket.
      FStates[b] = bsKey;
      FEntries[b] = Key;
      break;
    case bsKey: {
      if (FEntries[b] == Key) return false;
      // Both items are allocated before the bucket is touched, so a failed allocation leaves the
      // set as it was.
      auto fresh = std::make_unique<THash1Item>();
      fresh->Key = Key;
      auto first = std::make_unique<THash1Item>();
      first->Key = FEntries[b];
      // The lone key's value moves with it from FValues into the chain's first item.
      first->Value = FValues[b];
      first->Next = fresh.release();
      NewItem = first->Next;
      FEntries[b] = reinterpret_cast<uintptr_t>(first.release());
      FStates[b] = bsChain;
      break;
    }
    case bsChain: {
      THash1Item* it = GetBucketChain(Bucket);
      // Looks for a duplicate and the tail in one walk. A chain starts with two items, so the
      // first pointer is not null.
      for (;;) {
        if (it->Key == Key) return false;
        if (!it->Next) break;
        it = it->Next;
      }
      it->Next = new THash1Item;
      it->Next->Key = Key;
      NewItem = it->Next;
      break;
    }
  }
  ++FCount;
  return true;
}

bool THash1::InsertValue(int32_t Key) {
  int32_t bucket;
  THash1Item* item;
  // Sign-extended to pointer width, so -1 becomes the key with all bits set; look it up with the
  // same conversion.
  return Insert(static_cast<uintptr_t>(static_cast<intptr_t>(Key)), bucket, item);
}

bool THash1::Contains(uintptr_t Key) const {
  size_t b = static_cast<size_t>(Key & static_cast<uintptr_t>(FBucketCount - 1));
  if (FStates[b] == bsKey) return FEntries[b] == Key;
  // An empty bucket gives a null chain, so the loop ends at once.
  for (THash1Item* it = GetBucketChain(static_cast<int32_t>(b)); it; it = it->Next)
    if (it->Key == Key) return true;
  return false;
}

// ---- TVXByteArray ---------------------------------------------------------

TVXByteArray::TVXByteArray() { Reallocate(FStep); }

void TVXByteArray::Reallocate(int32_t NewCapacity) {
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(NewCapacity));  // zero-filled
  // FLength is left alone, so a caller that shrinks the block must set it afterwards, as SetSize
  // does.
  if (FData && FLength > 0) std::memcpy(block.get(), FData.get(), static_cast<size_t>(std::min(FLength, NewCapacity)));
  FData = std::move(block);
  FCapacity = NewCapacity;
}

void TVXByteArray::SetSize(int32_t n) {
  if (n < 0) n = 0;
  bool grow = n > FLength;
  // Shrinking keeps the block while n is within FStep of the capacity. From a capacity of 3 x
  // FStep, shrinking to FStep reallocates to 2 x FStep, while shrinking to 2 x FStep keeps it.
  bool fits = grow ? n <= FCapacity : n >= FCapacity - FStep;
  if (!fits) {
    if (n > INT32_MAX - FStep) throw EOutOfMemory("Out of memory");
    Reallocate(n + FStep);
  } else if (!grow) {
    // Bytes given up stay zero for a later growth within the block.
    std::memset(FData.get() + n, 0, static_cast<size_t>(FLength - n));
  }
  FLength = n;
}

void TVXByteArray::AddByte(uint8_t b) {
  if (FLength == INT32_MAX) throw EOutOfMemory("Out of memory");
  SetSize(FLength + 1);
  FData[static_cast<size_t>(FLength - 1)] = b;
}

int32_t TVXByteArray::AppendFromStream(TStream* Stream, int32_t n) {
  if (n <= 0) return 0;
  // Written as subtractions, because old + n + FStep could overflow before it was compared.
  if (n > INT32_MAX - FStep - FLength) throw EOutOfMemory("Out of memory");
  int32_t old = FLength;
  SetSize(old + n);
  // The address is taken after SetSize, which may have replaced the block.
  int64_t got = Stream->Read(FData.get() + old, n);
  if (got < 0) got = 0;
  // After a short read the length drops to what arrived; a failed read, counted as 0 bytes,
  // restores the old length.
  if (got < n) SetSize(old + static_cast<int32_t>(got));
  return static_cast<int32_t>(got);
}
