// Pointer lists and string lists of the runtime.
#include "rtllists.h"

#include <algorithm>

// ---- TList ----------------------------------------------------------------

void TList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", Index));
}

// Returns the index of the new item. The list holds bare pointers: removing or replacing an item
// never frees what it points to.
int TList::Add(void* Item) {
  FList.push_back(Item);
  return GetCount() - 1;
}

void TList::Insert(int Index, void* Item) {
  // Unlike CheckIndex, this accepts Index equal to the count, which appends.
  if (Index < 0 || Index > GetCount()) throw EListError(Format("List index out of bounds (%d)", Index));
  FList.insert(FList.begin() + Index, Item);
}

void TList::Delete(int Index) {
  CheckIndex(Index);
  FList.erase(FList.begin() + Index);
}

// Removes the first match only and returns the index it had, or -1 when the item is not in the
// list.
int TList::Remove(void* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

void* TList::Extract(void* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  void* r = FList[static_cast<size_t>(i)];
  Delete(i);
  return r;
}

int TList::IndexOf(void* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TList::Exchange(int Index1, int Index2) {
  // Both indexes are checked before anything moves, so a bad one leaves the list unchanged.
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
}

void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // NewIndex is the position in the finished list: moving 0 to 2 in A B C D first leaves B C D and
  // then gives B C A D. Both indexes are checked before the erase (Get checks CurIndex), so a
  // throw cannot lose the item.
  CheckIndex(NewIndex);
  void* item = Get(CurIndex);
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, item);
}

void TList::Pack() { std::erase(FList, nullptr); }

void TList::Sort(const TListSortCompare& Compare) {
  // Turns the three-way result into the "less than" that the algorithm expects. Items that compare
  // equal keep their order.
  std::stable_sort(FList.begin(), FList.end(), [&](void* a, void* b) { return Compare(a, b) < 0; });
}

void TList::SetCount(int NewCount) {
  if (NewCount < 0) throw EListError(Format("List count out of bounds (%d)", NewCount));
  // Growing fills with null pointers, which Pack would remove again; shrinking drops items from
  // the end.
  FList.resize(static_cast<size_t>(NewCount), nullptr);
}

void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < GetCount()) throw EListError(Format("List capacity out of bounds (%d)", NewCapacity));
  // Reserving never shrinks the storage and does not change the count.
  FList.reserve(static_cast<size_t>(NewCapacity));
}

void* TList::Get(int Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)];
}

void TList::Put(int Index, void* Item) {
  CheckIndex(Index);
  FList[static_cast<size_t>(Index)] = Item;
}

// ---- TStrings -------------------------------------------------------------

void TStrings::Error(const char* Msg, int Data) const { throw EStringListError(Format(Msg, Data)); }

// Fallback for subclasses without an in-place Put. The object is fetched first because Delete
// drops it along with the string.
void TStrings::Put(int Index, const String& S) {
  TObject* obj = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, obj);
}

// By default a list stores no objects: reads give null and PutObject ignores what it gets.
// Subclasses that keep objects override both.
TObject* TStrings::GetObject(int) const { return nullptr; }
void TStrings::PutObject(int, TObject*) {}

int TStrings::Add(const String& S) {
  int n = GetCount();
  Insert(n, S);
  return n;
}

int TStrings::AddObject(const String& S, TObject* AObject) {
  // Uses the index Add returns and not the old count, since an overriding Add may place the string
  // elsewhere.
  int i = Add(S);
  PutObject(i, AObject);
  return i;
}

void TStrings::InsertObject(int Index, const String& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::AddStrings(const TStrings& Strings) {
  BeginUpdate();
  for (int i = 0; i < Strings.GetCount(); ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
  EndUpdate();
}

// IndexOf and IndexOfName both compare through this, so overriding it changes how they match.
int TStrings::CompareStrings(const String& S1, const String& S2) const { return CompareText(S1, S2); }

int TStrings::IndexOf(const String& S) const {
  for (int i = 0; i < GetCount(); ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const String& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    String s = Get(i);
    // Lines without the separator have no name and are passed over. The first separator counts, so
    // "a=b=c" has the name "a" when the separator is '='.
    size_t p = s.find(NameValueSeparator);
    if (p != String::npos && CompareStrings(s.substr(0, p), Name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(TObject* AObject) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

void TStrings::Exchange(int Index1, int Index2) {
  String s = Get(Index1);
  TObject* o = GetObject(Index1);
  Put(Index1, Get(Index2));
  PutObject(Index1, GetObject(Index2));
  Put(Index2, s);
  PutObject(Index2, o);
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  String s = Get(CurIndex);
  TObject* o = GetObject(CurIndex);
  BeginUpdate();
  Delete(CurIndex);
  InsertObject(NewIndex, s, o);
  EndUpdate();
}

bool TStrings::Equals(const TStrings& Strings) const {
  if (GetCount() != Strings.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (Get(i) != Strings.Get(i)) return false;
  return true;
}

String TStrings::GetNames(int Index) const {
  String s = Get(Index);
  size_t p = s.find(NameValueSeparator);
  return p == String::npos ? String() : s.substr(0, p);
}

String TStrings::GetValueFromIndex(int Index) const {
  // Lets GetValues pass on the -1 of IndexOfName: an unknown name gives an empty value and no
  // error.
  if (Index < 0) return String();
  String s = Get(Index);
  size_t p = s.find(NameValueSeparator);
  return p == String::npos ? String() : s.substr(p + 1);
}

String TStrings::GetValues(const String& Name) const { return GetValueFromIndex(IndexOfName(Name)); }

void TStrings::SetValues(const String& Name, const String& Value) {
  int i = IndexOfName(Name);
  // Setting an empty value removes the first line with that name, or does nothing if there is
  // none.
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  String line = Name + NameValueSeparator + Value;
  if (i < 0) Add(line);
  else Put(i, line);
}

String TStrings::GetText() const {
  String r;
  // The last line gets a break too. SetText adds no empty line for a final break, so text written
  // here reads back with the same count.
  for (int i = 0; i < GetCount(); ++i) r += Get(i) + LineBreak;
  return r;
}

void TStrings::SetText(const String& Text) {
  BeginUpdate();
  Clear();
  size_t i = 0, n = Text.size();
  while (i < n) {
    size_t start = i;
    while (i < n && Text[i] != '\n' && Text[i] != '\r') ++i;
    Add(Text.substr(start, i - start));
    // "\r\n", a lone '\r' and a lone '\n' each end one line, while "\n\n" leaves an empty line
    // between. The '\r' must be tested first for the pair to count once.
    if (i < n && Text[i] == '\r') ++i;
    if (i < n && Text[i] == '\n') ++i;
  }
  EndUpdate();
}

static String QuotedStr(const String& s, char quote) {
  String r(1, quote);
  for (char c : s) {
    r += c;
    // A quote inside the text is doubled, which SetDelimitedText turns back into one: a"b becomes
    // "a""b".
    if (c == quote) r += c;
  }
  r += quote;
  return r;
}

String TStrings::GetDelimitedText() const {
  int n = GetCount();
  // Without the quotes, a list of one empty string would give the same text as an empty list.
  if (n == 1 && Get(0).empty()) return String(2, QuoteChar);
  String r;
  for (int i = 0; i < n; ++i) {
    String s = Get(i);
    bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      // Quotes are needed wherever SetDelimitedText would otherwise split or misread the item: at
      // blanks and control characters, at the delimiter, and at the quote character itself.
      return static_cast<unsigned char>(c) <= ' ' || c == QuoteChar || c == Delimiter;
    });
    if (i > 0) r += Delimiter;
    r += quote ? QuotedStr(s, QuoteChar) : s;
  }
  return r;
}

void TStrings::SetDelimitedText(const String& Text) {
  // Blanks separate items just as the delimiter does, so with a comma "a b,c" gives a, b and c. A
  // zero byte is not a blank.
  auto blank = [](char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; };
  BeginUpdate();
  Clear();
  size_t p = 0, n = Text.size();
  while (p < n && blank(Text[p])) ++p;
  while (p < n) {
    String s;
    if (Text[p] == QuoteChar) {
      ++p;
      while (p < n) {
        if (Text[p] == QuoteChar) {
          // Two quotes in a row stand for one in the text; a single one closes the item. If no
          // closing quote follows, the item runs to the end of the text.
          if (p + 1 < n && Text[p + 1] == QuoteChar) {
            s += QuoteChar;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += Text[p++];
      }
    } else {
      size_t start = p;
      while (p < n && !blank(Text[p]) && Text[p] != Delimiter) ++p;
      s = Text.substr(start, p - start);
    }
    Add(s);
    while (p < n && blank(Text[p])) ++p;
    if (p < n && Text[p] == Delimiter) {
      if (p + 1 == n) Add(String());  // a trailing delimiter ends with an empty item
      ++p;
      while (p < n && blank(Text[p])) ++p;
    }
  }
  EndUpdate();
}

String TStrings::GetCommaText() const {
  // Comma text always uses the comma and the double quote.
  struct Saved {
    TStrings* s;
    char d, q;
    // Runs after the result has been built, and also when GetDelimitedText throws, so the list's
    // own characters come back either way.
    ~Saved() { s->Delimiter = d; s->QuoteChar = q; }
  } saved{const_cast<TStrings*>(this), Delimiter, QuoteChar};
  saved.s->Delimiter = ',';
  saved.s->QuoteChar = '"';
  return GetDelimitedText();
}

void TStrings::SetCommaText(const String& Text) {
  char d = Delimiter, q = QuoteChar;
  Delimiter = ',';
  QuoteChar = '"';
  try {
    SetDelimitedText(Text);
  } catch (...) {
    // The characters are put back on failure as well, before the exception goes on to the caller.
    Delimiter = d;
    QuoteChar = q;
    throw;
  }
  Delimiter = d;
  QuoteChar = q;
}

void TStrings::LoadFromStream(TStream* Stream) {
  // Reads from the current position to the end, not from the start of the stream.
  int64_t size = Stream->GetSize() - Stream->GetPosition();
  if (size < 0) size = 0;
  String s(static_cast<size_t>(size), '\0');
  int64_t got = Stream->Read(s.data(), size);
  // A short or failed read leaves only the bytes that arrived, without zero padding.
  s.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  SetText(s);
}

void TStrings::SaveToStream(TStream* Stream) const {
  String s = GetText();
  Stream->WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void TStrings::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

void TStrings::SaveToFile(const String& FileName) const {
  TFileStream f(FileName, fmCreate);
  SaveToStream(&f);
}

void TStrings::BeginUpdate() {
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // Calls nest, and only the outermost EndUpdate reports. The count is already 0 when
  // SetUpdateState runs, so TStringList's Changed gets through there. A surplus EndUpdate is
  // ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TStrings*>(Source)) {
    BeginUpdate();
    Clear();
    Delimiter = src->Delimiter;
    QuoteChar = src->QuoteChar;
    NameValueSeparator = src->NameValueSeparator;
    AddStrings(*src);
    EndUpdate();
    return;
  }
  TPersistent::Assign(Source);
}

// ---- TStringList ----------------------------------------------------------

TStringList::~TStringList() {
  // The handlers go first so that Clear cannot call into an owner that may itself be going away.
  // Clear is still needed to delete owned objects.
  OnChange = nullptr;
  OnChanging = nullptr;
  Clear();
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= GetCount()) Error("List index out of bounds (%d)", Index);
}

void TStringList::Changed() {
  // Silent inside BeginUpdate and EndUpdate; the last EndUpdate brings one call for the whole
  // batch.
  if (GetUpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (GetUpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating) Changing();
  else Changed();
}

int TStringList::CompareStrings(const String& S1, const String& S2) const {
  // Case-sensitive order is by character value, so "B" comes before "a"; otherwise CompareText
  // decides.
  if (FCaseSensitive) return S1.compare(S2) < 0 ? -1 : (S1 == S2 ? 0 : 1);
  return CompareText(S1, S2);
}

String TStringList::Get(int Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].S;
}

void TStringList::Put(int Index, const String& S) {
  // A new text could break the order that Find depends on. PutObject has no such check because
  // objects play no part in the order.
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(Index);
  Changing();
  FList[static_cast<size_t>(Index)].S = S;
  Changed();
}

TObject* TStringList::GetObject(int Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].Obj;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  FList[static_cast<size_t>(Index)].Obj = AObject;
  Changed();
}

// Checks neither the index nor the order; Insert and AddObject do that before calling.
void TStringList::InsertItem(int Index, const String& S, TObject* AObject) {
  Changing();
  FList.insert(FList.begin() + Index, Item{S, AObject});
  Changed();
}

void TStringList::Insert(int Index, const String& S) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  if (Index < 0 || Index > GetCount()) Error("List index out of bounds (%d)", Index);
  InsertItem(Index, S, nullptr);
}

int TStringList::Add(const String& S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const String& S, TObject* AObject) {
  // Duplicates are looked at only in a sorted list; an unsorted one appends whatever comes.
  if (!FSorted) {
    InsertItem(GetCount(), S, AObject);
    return GetCount() - 1;
  }
  int i;
  // Find sets i in both cases: to the first equal string, or to the place where S belongs.
  if (Find(S, i)) {
    // The existing entry stays as it is, and AObject is not stored.
    if (FDuplicates == TDuplicates::dupIgnore) return i;
    if (FDuplicates == TDuplicates::dupError) Error("String list does not allow duplicates", 0);
    // Equal strings keep their order of arrival.
    while (i < GetCount() && CompareStrings(FList[static_cast<size_t>(i)].S, S) == 0) ++i;
  }
  InsertItem(i, S, AObject);
  return i;
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  Changing();
  TObject* obj = FList[static_cast<size_t>(Index)].Obj;
  FList.erase(FList.begin() + Index);
  // The object is deleted after its entry has left the list, so its destructor cannot find it
  // there.
  if (FOwnsObjects) delete obj;
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  std::vector<Item> old;
  // The items are moved out first, so destructors of owned objects that look at the list find it
  // empty. An already empty list returns above without calling the handlers.
  old.swap(FList);
  if (FOwnsObjects)
    for (auto& it : old) delete it.Obj;
  Changed();
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
  Changed();
}

int TStringList::IndexOf(const String& S) const {
  // Binary search works only on a sorted list; otherwise the base class compares string by string.
  if (!FSorted) return TStrings::IndexOf(S);
  int i;
  return Find(S, i) ? i : -1;
}

// The list must be in CompareStrings order. In a, b, b, d a search for b hits index 1, goes on
// left and ends with Index 1; a search for c ends with false and Index 3, the place to insert it.
bool TStringList::Find(const String& S, int& Index) const {
  int lo = 0, hi = GetCount() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FList[static_cast<size_t>(mid)].S, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep going left: Index is the first equal string
    }
  }
  Index = lo;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList* L, int a, int b) { return L->CompareStrings(L->FList[static_cast<size_t>(a)].S, L->FList[static_cast<size_t>(b)].S); });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  if (GetCount() < 2) return;
  Changing();
  // Sort a permutation so that the comparer sees the list as it was.
  std::vector<int> order(FList.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Compare gets positions in the untouched list, not in the partly sorted order. Equal items keep
  // their order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(FList.size());
  // order[k] is the old position of the item that comes k-th: 2, 0, 1 puts the third item first.
  // Items are moved out only now, when no more comparisons follow.
  for (int i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
  FList.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  // Sorted before the flag is set, as Find and AddObject take the flag as proof of order. Turning
  // it off leaves the items where they are.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  // Set before sorting, because Sort compares through CompareStrings, which reads this flag.
  // Without the new sort, Find would search an order that no longer fits the comparison.
  FCaseSensitive = Value;
  if (FSorted) Sort();
}
