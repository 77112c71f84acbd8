// The object model and streams of the runtime: TObject, TPersistent, TComponent with
// ownership and free notification, and the TStream family over memory and files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtltypes.h"
#include "sysutils.h"

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class's name as the design names it, derived from the C++ type.
  String ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;


// A published property's value as property access by name carries it: ordinals
// (integers, colours, Booleans, enumerations by number) in Ordinal; strings and sets
// in Text, a set in its text form ("[sdLeft,sdTop]").
struct TPropValue {
  enum TKind : uint8_t { pvOrdinal, pvText };
  TKind Kind = pvOrdinal;
  int64_t Ordinal = 0;
  String Text;
  static TPropValue OfOrdinal(int64_t v) { return TPropValue{pvOrdinal, v, String()}; }
  static TPropValue OfText(const String& v) { return TPropValue{pvText, 0, v}; }
};

// The stored values of one property of older form data, read in order. Forms are
// built in code; this carries what a legacy-property hook is given to read.
class TReader : public TObject {
 public:
  struct TValue {
    enum TKind : uint8_t { vaBoolean, vaIdent, vaSet, vaInteger, vaString };
    TKind Kind = vaInteger;
    int64_t Int = 0;                 // vaBoolean (0/1), vaInteger
    String Text;                     // vaIdent, vaString
    std::vector<String> Names;       // vaSet
  };
  explicit TReader(std::vector<TValue> Values) : FValues(std::move(Values)) {}
  // Each raises EReadError when the next value is missing or of another kind.
  bool ReadBoolean();
  String ReadIdent();
  std::vector<String> ReadSet();
  int64_t ReadInteger();
  String ReadString();
  bool EndOfValues() const { return FPos >= FValues.size(); }

 private:
  const TValue& Next(TValue::TKind Kind);
  std::vector<TValue> FValues;
  size_t FPos = 0;
};

class TPersistent : public TObject {
 public:
  // Copies Source into this object; raises EConvertError when neither side knows how.
  virtual void Assign(TPersistent* Source);
  // Published properties by name (the framework's run-time type information): false
  // when the class publishes no property of that name (or, for the setter, cannot
  // take the value).
  virtual bool GetPublishedProp(const String& Name, TPropValue& Value) {
    (void)Name;
    (void)Value;
    return false;
  }
  virtual bool SetPublishedProp(const String& Name, const TPropValue& Value) {
    (void)Name;
    (void)Value;
    return false;
  }
  // Older form data naming a property the class no longer has: true when the class
  // knows the name and read (and applied or discarded) its value from Reader.
  virtual bool ReadLegacyProperty(const String& Name, TReader& Reader) {
    (void)Name;
    (void)Reader;
    return false;
  }

 protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(TPersistent* Source);
};

enum class TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateItem>;
enum class TOperation { opInsert, opRemove };

// A component is deleted by its owner; free notifications tell interested
// components when it goes, so that they drop their references to it.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* GetOwner() const { return FOwner; }
  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* GetComponent(int i) const { return FComponents.at(static_cast<size_t>(i)); }
  const String& GetName() const { return FName; }
  virtual void SetName(const String& v) { FName = v; }
  TComponentState GetComponentState() const { return FComponentState; }
  void SetDesigning(bool v);
  void SetLoading(bool v);

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  // Asks to be told (through Notification with opRemove) when AComponent is freed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);
  // Sets csDestroying on this component and every owned one.
  virtual void Destroying();

  int32_t Tag = 0;

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void Loaded();
  TComponentState FComponentState;

 private:
  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Reads or writes up to Count bytes; returns how many were transferred.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // soEnd takes Offset from the end: the new position is Size + Offset.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);
  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  // Whole transfers; raise EReadError / EWriteError when short.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source (all of it from the start when Count is 0).
  int64_t CopyFrom(TStream* Source, int64_t Count);
};

class TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  uint8_t* Memory() { return FMemory; }
  void SaveToStream(TStream* Stream);
  void SaveToFile(const String& FileName);

 protected:
  void SetPointer(uint8_t* Ptr, int64_t Size);
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
  void Clear();
  void LoadFromStream(TStream* Stream);
  void LoadFromFile(const String& FileName);
  int64_t GetCapacity() const { return FCapacity; }

 private:
  void SetCapacity(int64_t NewCapacity);
  int64_t FCapacity = 0;
};

// A read-write stream over caller-owned memory of a fixed size.
class TFixedMemoryStream : public TCustomMemoryStream {
 public:
  TFixedMemoryStream(void* Data, int64_t Size) { SetPointer(static_cast<uint8_t*>(Data), Size); }
  int64_t Write(const void* Buffer, int64_t Count) override;
};

class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const String& s = String());
  String DataString();
};

// A stream over a POSIX file descriptor, which it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int Handle) : FHandle(Handle) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int GetHandle() const { return FHandle; }

 protected:
  int FHandle = -1;
};

// Open modes and share modes of TFileStream. Share modes map onto advisory
// flock() locks: exclusive and deny-write fail when another holder conflicts.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public THandleStream {
 public:
  // Raises EFCreateError or EFOpenError when the file cannot be created or opened.
  TFileStream(const String& FileName, uint16_t Mode);
  ~TFileStream() override;
  const String& GetFileName() const { return FFileName; }

 private:
  String FFileName;
};

// A temporary file created exclusively (mode 0600) in Dir (the system temporary
// folder when empty), named Prefix + "-" + eight hexadecimal digits + ".tmp";
// the file is removed when the stream is destroyed.
class TTempFileStream : public THandleStream {
 public:
  explicit TTempFileStream(const String& Prefix, const String& Dir = String());
  ~TTempFileStream() override;
  const String& GetFileName() const { return FFileName; }
  // Removes the file's name at once: the data stays reachable through the handle
  // until the stream goes, and nothing is left behind however the process ends.
  void Unlink();

 private:
  String FFileName;
  bool FUnlinked = false;
};

// Creates an empty file exclusively (O_EXCL, 0600) with a fresh random name and returns
// its descriptor and name; -1 when no file could be created.
int CreateUniqueFile(const String& Dir, const String& Prefix, const String& Suffix, String& OutName);

// The framework's list classes live in their own header but belong to this unit.
#include "rtllists.h"
