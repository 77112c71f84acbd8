// The image library's own containers: typed lists over one memory block, a
// pointer-keyed hash set, a growable byte buffer, and the scroll-bar and mouse-wheel
// settings objects the views keep.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"

// A list of fixed-size items in one contiguous block, reallocated on every change
// (its users add few items).
class TVXList : public TObject {
 public:
  TVXList() = default;
  ~TVXList() override = default;

  // Resizes to n items keeping the first min(count, n); new items are zero.
  virtual void SetCount(int32_t n);
  // Ignored when i is outside 0..count-1.
  virtual void Delete(int32_t i);
  virtual void Clear();
  // Copies count, item size, changed flag and data; nullptr does nothing.
  virtual void Assign(TVXList* Source);

  // Appends a copy of the ItemSize bytes at Item; returns its index.
  int32_t AddItem(const void* Item);
  // The address of item i (not range-checked, as the design allows).
  void* ItemAddress(int32_t i) { return FData.data() + static_cast<size_t>(i) * static_cast<size_t>(FItemSize); }
  int32_t GetCount() const { return FCount; }
  int32_t GetItemSize() const { return FItemSize; }
  uint8_t* GetData() { return FData.empty() ? nullptr : FData.data(); }
  // Bit 0 is set by every change; users clear it themselves.
  uint8_t Changed = 0;

 protected:
  int32_t FItemSize = 0;

 private:
  std::vector<uint8_t> FData;
  int32_t FCount = 0;
};

// The range and current value fields of the typed lists.
template <typename T>
struct TVXListRange {
  T RangeMin{}, RangeMax{}, RangeStep{}, CurrentValue{};
};

class TVXDoubleList : public TVXList, public TVXListRange<double> {
 public:
  TVXDoubleList() { TVXDoubleList::Clear(); }
  void Clear() override;
  // Source must be a TVXDoubleList, else EInvalidCast after the base fields were copied.
  void Assign(TVXList* Source) override;
  double& operator[](int32_t i) { return *static_cast<double*>(ItemAddress(i)); }
  int32_t Add(double v) { return AddItem(&v); }
};

class TVXIntegerList : public TVXList, public TVXListRange<int32_t> {
 public:
  TVXIntegerList() { TVXIntegerList::Clear(); }
  void Clear() override;
  void Assign(TVXList* Source) override;
  int32_t& operator[](int32_t i) { return *static_cast<int32_t*>(ItemAddress(i)); }
  int32_t Add(int32_t v) { return AddItem(&v); }
};

class TVXRecordList : public TVXList {
 public:
  explicit TVXRecordList(int32_t ItemSize);
  void Clear() override;
};

// One chained key of a THash1 bucket.
class THash1Item : public TObject {
 public:
  uintptr_t Key = 0;
  THash1Item* Next = nullptr;
  intptr_t Value = 0;
};

// A set of pointer-sized keys in 2^bits buckets chosen by the key's low bits.
class THash1 : public TObject {
 public:
  enum TBucketState : uint8_t { bsEmpty = 0, bsKey = 1, bsChain = 2 };

  // Bits 0..28; others raise EListError.
  explicit THash1(int32_t Bits);
  ~THash1() override;

  // Adds Key; false when it is already present. Bucket receives the bucket index,
  // NewItem the chain item made for the key (nullptr when the key sits in the bucket).
  bool Insert(uintptr_t Key, int32_t& Bucket, THash1Item*& NewItem);
  bool InsertValue(int32_t Key);
  bool Contains(uintptr_t Key) const;

  int32_t GetCount() const { return FCount; }
  int32_t GetBits() const { return FBits; }
  int32_t GetBucketCount() const { return FBucketCount; }
  TBucketState GetBucketState(int32_t b) const { return FStates.at(static_cast<size_t>(b)); }
  // State bsKey: the key; state bsChain: the first item as a pointer value.
  uintptr_t GetBucketEntry(int32_t b) const { return FEntries.at(static_cast<size_t>(b)); }
  THash1Item* GetBucketChain(int32_t b) const;
  intptr_t GetBucketValue(int32_t b) const { return FValues.at(static_cast<size_t>(b)); }
  void SetBucketValue(int32_t b, intptr_t v) { FValues.at(static_cast<size_t>(b)) = v; }

 private:
  std::vector<uintptr_t> FEntries;
  std::vector<TBucketState> FStates;
  std::vector<intptr_t> FValues;
  int32_t FBits = 0;
  int32_t FBucketCount = 0;
  int32_t FCount = 0;
};

// A growable byte buffer that grows in steps of 8192 bytes beyond the requested
// length and shrinks only when the length falls more than one step below the
// capacity. New bytes are zero.
class TVXByteArray : public TObject {
 public:
  TVXByteArray();

  // Raises EOutOfMemory when n + step does not fit a 32-bit length; negative n is 0.
  void SetSize(int32_t n);
  void AddByte(uint8_t b);
  // Appends up to n bytes read from Stream; returns how many arrived.
  int32_t AppendFromStream(TStream* Stream, int32_t n);

  int32_t GetSize() const { return FLength; }
  int32_t GetCapacity() const { return FCapacity; }
  int32_t GetStep() const { return FStep; }
  uint8_t* GetData() { return FData.get(); }
  const uint8_t* GetData() const { return FData.get(); }
  uint8_t& operator[](int32_t i) { return FData[static_cast<size_t>(i)]; }

 private:
  void Reallocate(int32_t NewCapacity);
  int32_t FLength = 0;
  int32_t FCapacity = 0;
  int32_t FStep = 8192;
  std::unique_ptr<uint8_t[]> FData;
};

// How a view scrolls: a step of -1 is one unit or one client page, N is N units;
// without Tracking the view ignores thumb-tracking messages.
class TVXScrollBarParams : public TObject {
 public:
  int32_t LineStep = -1;
  int32_t PageStep = -1;
  bool Tracking = true;
};

// What the mouse wheel does in a view: WheelAction 0 nothing, 1 scroll, 2 zoom;
// Variation 0 absolute amount, 1 percentage.
class TVXMouseWheelParams : public TObject {
 public:
  bool InvertWheel = false;
  uint8_t WheelAction = 2;
  uint8_t Variation = 1;
  int32_t Value = 8;
  bool ZoomAtCursor = false;
};
