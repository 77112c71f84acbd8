// The PDF object model and the primitives that write a PDF file around its objects.
#include "vxpdfobj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sysutils.h"
#include "vxutils.h"

namespace {

// Shared by the UTF-16 strings and the name escapes; both index it with a value masked or shifted
// down to 0..15.
constexpr char kHex[] = "0123456789ABCDEF";

// The code points of UTF-8 text; a malformed sequence gives U+FFFD for its first byte.
std::vector<uint32_t> DecodeUtf8(std::string_view Text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < Text.size();) {
    const auto b = static_cast<unsigned char>(Text[i]);
    // The lead byte gives the number of continuation bytes; a stray continuation byte (0x80..0xBF)
    // or a lead byte from 0xF8 up gives -1, which makes ok false.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
    // Checking that the sequence ends inside Text before the loop keeps the reads below in range,
    // so a sequence cut off by the end of the text counts as malformed.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < Text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(Text[i + static_cast<size_t>(k)]);
      ok = (c & 0xC0) == 0x80;
      // Six bits come from a continuation byte: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29
      // gives 0xE9.
      cp = (cp << 6) | (c & 0x3Fu);
    }
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms through the smallest value each length may carry, and also surrogates
    // and values above 0x10FFFF. C0 80 decodes to 0, below the 0x80 a two-byte form needs, so it
    // gives U+FFFD.
    ok = ok && cp >= kMinimum[std::max(extra, 0)] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    out.push_back(ok ? cp : 0xFFFD);
    // A malformed sequence advances by one byte, so decoding resumes at the very next byte and a
    // valid character right after the damage is kept.
    i += ok ? static_cast<size_t>(extra) + 1 : 1;
  }
  return out;
}

// Writes four digits, highest first, from the low 16 bits of Unit; larger code points must be
// split into surrogates before they come here.
void AppendHex16(String& Out, uint32_t Unit) {
  for (int shift = 12; shift >= 0; shift -= 4) Out += kHex[(Unit >> shift) & 15];
}

// <FEFF...>: the text as UTF-16BE with its byte-order mark.
String Utf16HexString(std::string_view Text) {
  String out = "<FEFF";
  for (uint32_t cp : DecodeUtf8(Text)) {
    // Code points above 0xFFFF need a surrogate pair. U+1F600 becomes 0xF600 after the
    // subtraction; its upper ten bits give D83D and its lower ten DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendHex16(out, 0xD800 + (cp >> 10));
      AppendHex16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      AppendHex16(out, cp);
    }
  }
  return out + ">";
}

// Expects ASCII, which TVXPDFStringObject::Write checks first. Both parentheses are escaped even
// when they balance, so no nesting has to be tracked. A carriage return must be escaped because
// PDF readers take a raw one inside a string as a line feed.
String LiteralString(std::string_view Text) {
  String out = "(";
  for (unsigned char c : Text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Room for the backslash, three digits and the terminating zero. The fixed three digits
          // matter: byte 1 followed by the character "2" is written \0012, which a shorter escape
          // would turn into another byte.
          char octal[5];
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          out += octal;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + ")";
}

// "#" is in the list because it starts an escape itself. strchr also matches its terminating zero,
// so byte 0 counts as a delimiter.
bool IsNameDelimiter(unsigned char c) { return std::strchr("#()<>[]{}/%", c) != nullptr; }

// The one place where containers free a member. An object without OwnedByDocument must therefore
// sit in a single container, and just once, or it would be deleted twice; null is accepted.
void FreeUnlessOwned(TVXPDFObject* Object) {
  if (Object && !Object->OwnedByDocument) delete Object;
}

}  // namespace

// ---- objects ---------------------------------------------------------------------

void TVXPDFRefObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  VXWriteText(Stream, IntToStr(Target) + " " + IntToStr(Generation) + " R");
}

void TVXPDFBooleanObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  VXWriteText(Stream, Value ? "true" : "false");
}

void TVXPDFNumericObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  VXWriteText(Stream, VXFloatToStrDot(Value));
}

void TVXPDFStringObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  // An empty string passes this test and is written as "()".
  const bool ascii = std::all_of(Value.begin(), Value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  VXWriteText(Stream, ascii ? LiteralString(Value) : Utf16HexString(Value));
}

void TVXPDFNameObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  String out = "/";
  for (unsigned char c : Name) {
    // With this test the name "A B" is written /A#20B. The unsigned loop variable keeps c >> 4
    // within 0..15 for bytes from 0x80 up.
    if (c < '!' || c > '~' || IsNameDelimiter(c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  VXWriteText(Stream, out);
}

TVXPDFArrayObject::~TVXPDFArrayObject() {
  for (TVXPDFObject* item : Items) FreeUnlessOwned(item);
}

void TVXPDFArrayObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  VXWriteText(Stream, "[");
  // Items must not be null here, although the destructor would accept that. An indirect object
  // placed directly in Items is written out in full; to refer to it, add a TVXPDFRefObject with
  // its number.
  for (TVXPDFObject* item : Items) {
    item->Write(Stream);
    VXWriteText(Stream, " ");
  }
  VXWriteText(Stream, "]");
}

TVXPDFDictionaryObject::~TVXPDFDictionaryObject() {
  for (auto& entry : Entries) FreeUnlessOwned(entry.second);
}

void TVXPDFDictionaryObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  VXWriteText(Stream, "<< ");
  for (auto& [key, value] : Entries) {
    // Keys go out as they are, without the "#" escapes of TVXPDFNameObject, so they must consist
    // of plain name characters.
    VXWriteText(Stream, "/" + key + " ");
    value->Write(Stream);
    VXWriteText(Stream, "\n");
  }
  VXWriteText(Stream, ">>");
}

void TVXPDFDictionaryObject::Add(std::string_view Key, TVXPDFObject* Value) {
  for (auto& entry : Entries)
    if (entry.first == Key) {
      // The old value is freed unless it is the very object being set again, which would leave the
      // entry pointing at freed memory.
      if (entry.second != Value) FreeUnlessOwned(entry.second);
      entry.second = Value;
      return;
    }
  Entries.emplace_back(String(Key), Value);
}

// An Index past the end appends. Unlike Add, this does not look for an existing Key; with a
// duplicate, Find and Add reach the first entry and both are written.
void TVXPDFDictionaryObject::Insert(size_t Index, std::string_view Key, TVXPDFObject* Value) {
  Entries.emplace(Entries.begin() + static_cast<std::ptrdiff_t>(std::min(Index, Entries.size())), String(Key), Value);
}

TVXPDFObject* TVXPDFDictionaryObject::Find(std::string_view Key) const {
  for (const auto& entry : Entries)
    if (entry.first == Key) return entry.second;
  return nullptr;
}

TVXPDFStreamObject::TVXPDFStreamObject() : Dictionary(std::make_unique<TVXPDFDictionaryObject>()) {
  // Creating the entry here gives Length the first place in the dictionary; Write later replaces
  // the value and keeps that place.
  Dictionary->Add("Length", new TVXPDFNumericObject(0));
}

std::unique_ptr<TVXPDFStreamObject> TVXPDFStreamObject::CreateFromData(const void* Data, int64_t Length) {
  auto object = std::make_unique<TVXPDFStreamObject>();
  const auto* bytes = static_cast<const uint8_t*>(Data);
  // Copies the caller's bytes, so the buffer may be released afterwards; Length must not be
  // negative.
  object->SetData(std::vector<uint8_t>(bytes, bytes + Length), Length);
  return object;
}

void TVXPDFStreamObject::SetData(std::vector<uint8_t> NewData, int64_t NewLength) {
  Data = std::move(NewData);
  // Keeps Length within the buffer, so Write cannot read past it: a NewLength of 10 with 8 bytes
  // of data becomes 8.
  Length = std::clamp<int64_t>(NewLength, 0, static_cast<int64_t>(Data.size()));
}

void TVXPDFStreamObject::Write(TStream* Stream) {
  Offset = Stream->GetPosition();
  // Length is set from the current data at each writing, so changes made to the data through
  // SetData need no update of the dictionary; Add frees the previous number.
  Dictionary->Add("Length", new TVXPDFNumericObject(static_cast<double>(Length)));
  Dictionary->Write(Stream);
  VXWriteText(Stream, "\nstream\n");
  Stream->WriteBuffer(Data.data(), Length);
  // The line feed before the keyword is a separator and is not counted in Length.
  VXWriteText(Stream, "\nendstream");
}

// ---- file primitives --------------------------------------------------------------------

void VXWriteText(TStream* Stream, std::string_view Text) {
  Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void VXWriteLineLF(TStream* Stream, std::string_view Text) {
  String line(Text);
  line += '\n';
  VXWriteText(Stream, line);
}

String PadLeftWithChar(const String& Text, size_t Width, char Fill) {
  // With Width 10 and "0" as Fill, "123" becomes "0000000123".
  return Text.size() >= Width ? Text : String(Width - Text.size(), Fill) + Text;
}

void WritePdfHeader(TStream* Stream) {
  VXWriteLineLF(Stream, "%PDF-1.4");
  VXWriteLineLF(Stream, "%\xC8\xD2\xF0\xFE");
}

void WritePdfObjects(TStream* Stream, const TVXPDFObjectList& Objects) {
  for (const auto& object : Objects) {
    const int64_t start = Stream->GetPosition();
    VXWriteLineLF(Stream, IntToStr(object->ObjectNumber) + " 0 obj");
    object->Write(Stream);
    VXWriteText(Stream, "\n");
    VXWriteLineLF(Stream, "endobj");
    // object->Write has left in Offset the position of the object's text, after the "n 0 obj"
    // line. The cross-reference table needs the position of that line itself, so start replaces
    // it.
    object->Offset = start;
  }
}

void WritePdfXrefAndTrailer(TStream* Stream, const TVXPDFObjectList& Objects, const TVXPDFObject* Info,
                            int64_t Start) {
  // Must run after WritePdfObjects, which sets the offsets, and at the point where the table is to
  // begin, as this position becomes the startxref value.
  const int64_t xref = Stream->GetPosition();
  // Entry 0, the head of the free list, counts too: five objects give size 6.
  const String size = IntToStr(static_cast<int64_t>(Objects.size()) + 1);
  String text = "xref\n0 " + size + "\n0000000000 65535 f \n";
  // The format demands entries of exactly 20 bytes, which the blank before the line feed
  // completes. An entry's place in the table is its object number, so Objects must be in order of
  // number without gaps.
  for (const auto& object : Objects) text += PadLeftWithChar(IntToStr(object->Offset - Start), 10, '0') + " 00000 n \n";
  text += "trailer\n<< /Size " + size + "\n/Root 1 0 R\n";
  if (Info) text += "/Info " + IntToStr(Info->ObjectNumber) + " 0 R\n";
  text += ">>\nstartxref\n" + IntToStr(xref - Start) + "\n%%EOF\n";
  VXWriteText(Stream, text);
}

// Must be the first object added, since the trailer names object 1 as the root. Just the Type is
// set here; the reference to the page tree is left to the caller.
TVXPDFDictionaryObject* CreatePdfCatalog(TVXPDFObjectList& Objects) {
  auto catalog = std::make_unique<TVXPDFDictionaryObject>();
  catalog->Add("Type", new TVXPDFNameObject("Catalog"));
  return AddPdfObject(Objects, std::move(catalog));
}

TVXPDFDictionaryObject* CreatePdfPages(TVXPDFObjectList& Objects, const std::vector<TVXPDFDictionaryObject*>& Pages) {
  auto tree = std::make_unique<TVXPDFDictionaryObject>();
  tree->Add("Type", new TVXPDFNameObject("Pages"));
  auto* kids = new TVXPDFArrayObject;
  tree->Add("Kids", kids);
  tree->Add("Count", new TVXPDFNumericObject(static_cast<double>(Pages.size())));
  // The tree is added before the loop because its number, needed for the Parent entries, is given
  // by AddPdfObject. The kids pointer stays valid, as the tree owns the array.
  TVXPDFDictionaryObject* added = AddPdfObject(Objects, std::move(tree));
  for (TVXPDFDictionaryObject* page : Pages) {
    // The pages must already be numbered, as CreatePdfPage leaves them.
    kids->Add(new TVXPDFRefObject(page->ObjectNumber));
    page->Add("Parent", new TVXPDFRefObject(added->ObjectNumber));
  }
  return added;
}

TVXPDFDictionaryObject* CreatePdfPage(TVXPDFObjectList& Objects, std::vector<TVXPDFDictionaryObject*>& Pages,
                                      const TVXPDFObject* Resources, int32_t ContentsNumber,
                                      TVXPDFArrayObject* MediaBox) {
  auto page = std::make_unique<TVXPDFDictionaryObject>();
  page->Add("Type", new TVXPDFNameObject("Page"));
  if (Resources) page->Add("Resources", new TVXPDFRefObject(Resources->ObjectNumber));
  // The page frees MediaBox with its dictionary, so pages cannot share one array unless the
  // document owns it.
  page->Add("MediaBox", MediaBox);
  page->Add("Contents", new TVXPDFRefObject(ContentsNumber));
  TVXPDFDictionaryObject* added = AddPdfObject(Objects, std::move(page));
  Pages.push_back(added);
  return added;
}
