// Lists of the runtime: TList of untyped pointers, and the string lists TStrings /
// TStringList with sorting, duplicates, name=value pairs, comma text and files.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "classes.h"

TARNWICK_EXCEPTION(EStringListError, Exception);

// A list of untyped pointers. Index errors raise EListError.
class TList {
 public:
  using TListSortCompare = std::function<int(void* Item1, void* Item2)>;

  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  virtual ~TList() = default;

  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  // Removes the first occurrence; returns its former index or -1.
  int Remove(void* Item);
  // Removes the first occurrence and returns it, nullptr when absent.
  void* Extract(void* Item);
  int IndexOf(void* Item) const;
  void Clear() { FList.clear(); }
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  // Removes every nullptr entry.
  void Pack();
  void Sort(const TListSortCompare& Compare);
  void* First() const { return Get(0); }
  void* Last() const { return Get(GetCount() - 1); }

  int GetCount() const { return static_cast<int>(FList.size()); }
  // Growing fills with nullptr; shrinking drops the tail.
  void SetCount(int NewCount);
  int GetCapacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int NewCapacity);
  void* Get(int Index) const;
  void Put(int Index, void* Item);
  void* operator[](int Index) const { return Get(Index); }
  // The items as a contiguous array (valid until the next change).
  void** List() { return FList.data(); }

 private:
  void CheckIndex(int Index) const;
  std::vector<void*> FList;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The abstract string list: storage is left to descendants; text forms, name=value
// access and file transfer are built on Get/Put/Insert/Delete.
class TStrings : public TPersistent {
 public:
  TStrings() = default;

  virtual int GetCount() const = 0;
  virtual String Get(int Index) const = 0;
  virtual void Put(int Index, const String& S);
  virtual TObject* GetObject(int Index) const;
  virtual void PutObject(int Index, TObject* AObject);
  virtual void Insert(int Index, const String& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  virtual int Add(const String& S);
  virtual int AddObject(const String& S, TObject* AObject);
  void InsertObject(int Index, const String& S, TObject* AObject);
  void AddStrings(const TStrings& Strings);
  void Append(const String& S) { Add(S); }
  virtual int IndexOf(const String& S) const;
  int IndexOfName(const String& Name) const;
  int IndexOfObject(TObject* AObject) const;
  virtual void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  bool Equals(const TStrings& Strings) const;

  String operator[](int Index) const { return Get(Index); }
  String GetStrings(int Index) const { return Get(Index); }
  void SetStrings(int Index, const String& S) { Put(Index, S); }
  TObject* GetObjects(int Index) const { return GetObject(Index); }
  void SetObjects(int Index, TObject* AObject) { PutObject(Index, AObject); }

  // Name=value pairs: the name is the text before the first NameValueSeparator.
  String GetNames(int Index) const;
  String GetValueFromIndex(int Index) const;
  String GetValues(const String& Name) const;
  // An empty value removes the pair; an unknown name adds one.
  void SetValues(const String& Name, const String& Value);

  // The lines joined with LineBreak, each followed by it.
  virtual String GetText() const;
  // Splits at "\r\n", "\n" or "\r".
  virtual void SetText(const String& Text);
  // Items separated by Delimiter; items holding blanks, control characters, the
  // quote or the delimiter are quoted with QuoteChar, inner quotes doubled.
  String GetDelimitedText() const;
  void SetDelimitedText(const String& Text);
  String GetCommaText() const;
  void SetCommaText(const String& Text);

  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const;

  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return FUpdateCount; }

  void Assign(TPersistent* Source) override;

  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';
  String LineBreak = "\n";

 protected:
  virtual void SetUpdateState(bool Updating);
  void Error(const char* Msg, int Data) const;
  virtual int CompareStrings(const String& S1, const String& S2) const;

 private:
  int FUpdateCount = 0;
};

class TStringList;
using TStringListSortCompare = std::function<int(TStringList* List, int Index1, int Index2)>;

// A string list with an object per string. When Sorted, Add places strings in order
// (Insert is then refused) and Duplicates decides about equal strings. The list
// does not own its objects unless OwnsObjects is set.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override;

  int GetCount() const override { return static_cast<int>(FList.size()); }
  String Get(int Index) const override;
  void Put(int Index, const String& S) override;
  TObject* GetObject(int Index) const override;
  void PutObject(int Index, TObject* AObject) override;
  void Insert(int Index, const String& S) override;
  void Delete(int Index) override;
  void Clear() override;
  int Add(const String& S) override;
  // A sorted list that ignores a duplicate keeps the existing string's object.
  int AddObject(const String& S, TObject* AObject) override;
  int IndexOf(const String& S) const override;
  void Exchange(int Index1, int Index2) override;

  // Binary search of a sorted list: true when found; Index is the place of S or
  // where it would be inserted.
  virtual bool Find(const String& S, int& Index) const;
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& Compare);

  bool GetSorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool GetOwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool Updating) override;
  int CompareStrings(const String& S1, const String& S2) const override;
  virtual void Changed();
  virtual void Changing();
  void InsertItem(int Index, const String& S, TObject* AObject);

 private:
  struct Item {
    String S;
    TObject* Obj = nullptr;
  };
  void CheckIndex(int Index) const;
  std::vector<Item> FList;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};
