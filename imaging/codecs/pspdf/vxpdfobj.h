// The PDF object model of the PDF writer: every PDF value is an object that writes its
// own text, and a few primitives number the indirect objects and write the file
// around them (header, objects, cross-reference table and trailer). Lines end with a
// single line feed.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "classes.h"
#include "rtltypes.h"

class TVXPDFObject : public TObject {
 public:
  int32_t ObjectNumber = 0;  // 0 for a direct object
  int64_t Offset = 0;        // stream position of the object's last writing
  // Set for the indirect objects, which the document's object list owns; containers
  // free only members without it.
  bool OwnedByDocument = false;
  // Stores the stream position in Offset, then writes the object's text.
  virtual void Write(TStream* Stream) = 0;
};

// "3 0 R"
class TVXPDFRefObject : public TVXPDFObject {
 public:
  explicit TVXPDFRefObject(int32_t Target, int32_t Generation = 0) : Target(Target), Generation(Generation) {}
  void Write(TStream* Stream) override;
  int32_t Target;
  int32_t Generation;
};

class TVXPDFBooleanObject : public TVXPDFObject {
 public:
  explicit TVXPDFBooleanObject(bool Value) : Value(Value) {}
  void Write(TStream* Stream) override;
  bool Value;
};

// The general float text with "." as the decimal separator (595, -1, 0.5).
class TVXPDFNumericObject : public TVXPDFObject {
 public:
  explicit TVXPDFNumericObject(double Value) : Value(Value) {}
  void Write(TStream* Stream) override;
  double Value;
};

// A text string. ASCII text is written literally in parentheses with backspace, tab,
// line feed, form feed, carriage return, "(", ")" and "\" escaped and other control
// bytes in octal; text with other characters (UTF-8) as a hexadecimal UTF-16BE
// string with a byte-order mark, as PDF stores Unicode text.
class TVXPDFStringObject : public TVXPDFObject {
 public:
  explicit TVXPDFStringObject(String Value) : Value(std::move(Value)) {}
  void Write(TStream* Stream) override;
  String Value;
};

// "/" and the name, each byte outside "!".."~", "#" and each delimiter as "#" and two
// upper-case hexadecimal digits.
class TVXPDFNameObject : public TVXPDFObject {
 public:
  explicit TVXPDFNameObject(String Name) : Name(std::move(Name)) {}
  void Write(TStream* Stream) override;
  String Name;
};

// "[", each item followed by one blank, "]".
class TVXPDFArrayObject : public TVXPDFObject {
 public:
  TVXPDFArrayObject() = default;
  TVXPDFArrayObject(const TVXPDFArrayObject&) = delete;
  TVXPDFArrayObject& operator=(const TVXPDFArrayObject&) = delete;
  ~TVXPDFArrayObject() override;
  void Write(TStream* Stream) override;
  // Takes the item (unless the document owns it).
  void Add(TVXPDFObject* Item) { Items.push_back(Item); }
  std::vector<TVXPDFObject*> Items;
};

// "<< ", per entry "/" key, " ", value and a line feed, then ">>"; entries keep their
// order of insertion.
class TVXPDFDictionaryObject : public TVXPDFObject {
 public:
  TVXPDFDictionaryObject() = default;
  TVXPDFDictionaryObject(const TVXPDFDictionaryObject&) = delete;
  TVXPDFDictionaryObject& operator=(const TVXPDFDictionaryObject&) = delete;
  ~TVXPDFDictionaryObject() override;
  void Write(TStream* Stream) override;
  // Appends an entry, or replaces the value of an existing key in its place.
  void Add(std::string_view Key, TVXPDFObject* Value);
  // Inserts an entry at Index (0 = first).
  void Insert(size_t Index, std::string_view Key, TVXPDFObject* Value);
  // The value of Key, or nil.
  TVXPDFObject* Find(std::string_view Key) const;
  std::vector<std::pair<String, TVXPDFObject*>> Entries;
};

// A dictionary (created holding Length 0) and its data; Write gives Length the data's
// length, then writes "stream", the data and "endstream".
class TVXPDFStreamObject : public TVXPDFObject {
 public:
  TVXPDFStreamObject();
  static std::unique_ptr<TVXPDFStreamObject> CreateFromData(const void* Data, int64_t Length);
  void Write(TStream* Stream) override;
  // Takes Data; Length is its used part (the rest is padding).
  void SetData(std::vector<uint8_t> Data, int64_t Length);
  std::vector<uint8_t> Data;
  int64_t Length = 0;
  std::unique_ptr<TVXPDFDictionaryObject> Dictionary;
};

// The indirect objects of a document in order of number; they own the objects.
using TVXPDFObjectList = std::vector<std::unique_ptr<TVXPDFObject>>;

// A document being built: every object, and the ones the page routines look up again.
struct TVXPDFDocument {
  TVXPDFObjectList Objects;
  std::vector<TVXPDFDictionaryObject*> Pages;
  std::vector<TVXPDFStreamObject*> Images;
  std::vector<TVXPDFStreamObject*> Contents;
  TVXPDFDictionaryObject* Resources = nullptr;
  TVXPDFDictionaryObject* Catalog = nullptr;
};

// ---- file primitives --------------------------------------------------------------

void VXWriteText(TStream* Stream, std::string_view Text);
void VXWriteLineLF(TStream* Stream, std::string_view Text);
// Prefixes Fill until Text is Width characters long; longer texts stay as they are.
String PadLeftWithChar(const String& Text, size_t Width, char Fill);

// "%PDF-1.4" and a comment of four 8-bit bytes that marks the file as binary.
void WritePdfHeader(TStream* Stream);
// Each object as "n 0 obj", its text, "endobj", its Offset set to where it begins.
void WritePdfObjects(TStream* Stream, const TVXPDFObjectList& Objects);
// The cross-reference table (offsets counted from Start, where the header begins)
// and the trailer naming object 1 as the root and Info as the information dictionary.
void WritePdfXrefAndTrailer(TStream* Stream, const TVXPDFObjectList& Objects, const TVXPDFObject* Info,
                            int64_t Start = 0);
// Appends Object as the next indirect object (the list then owns it) and numbers it.
template <typename T>
T* AddPdfObject(TVXPDFObjectList& Objects, std::unique_ptr<T> Object) {
  T* raw = Object.get();
  raw->OwnedByDocument = true;
  Objects.push_back(std::move(Object));
  raw->ObjectNumber = static_cast<int32_t>(Objects.size());
  return raw;
}
// The catalog (Type /Catalog), added to Objects.
TVXPDFDictionaryObject* CreatePdfCatalog(TVXPDFObjectList& Objects);
// The page tree over Pages, added to Objects; every page gets it as its Parent.
TVXPDFDictionaryObject* CreatePdfPages(TVXPDFObjectList& Objects, const std::vector<TVXPDFDictionaryObject*>& Pages);
// A page with its Resources (when given), MediaBox (taken) and Contents, added to
// Objects and Pages.
TVXPDFDictionaryObject* CreatePdfPage(TVXPDFObjectList& Objects, std::vector<TVXPDFDictionaryObject*>& Pages,
                                      const TVXPDFObject* Resources, int32_t ContentsNumber,
                                      TVXPDFArrayObject* MediaBox);
