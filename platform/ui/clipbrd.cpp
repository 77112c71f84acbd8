// The clipboard over the backend's text clipboard and an in-process store.
#include "clipbrd.h"

#include <mutex>

#include "uibackend.h"
#include "winuser.h"

namespace {

// Splits the clipboard in two: plain text is read from and written to the window system through
// UIBackend, while other formats are byte copies held in FData. The free functions allow one open
// at a time through GOpen and forward to the one TClipboard object. Its writes pass through
// BeginWrite, which decides whether earlier contents are dropped, and FOwnText tells whether text
// was set since the last emptying.
std::map<String, UINT>& FormatNames() {
  static auto* m = new std::map<String, UINT>();
  return *m;
}

}  // namespace

UINT RegisterWindowMessage(const String& Name) { return RegisterClipboardFormat(Name); }

UINT RegisterClipboardFormat(const String& Name) {
  String key = UpperCase(Name);
  auto& m = FormatNames();
  auto it = m.find(key);
  if (it != m.end()) return it->second;
  // Names are not removed from the map, so its size gives the next free number: the first name
  // gets 0xC000, the third 0xC002.
  UINT id = 0xC000 + static_cast<UINT>(m.size());
  m[key] = id;
  return id;
}

String GetClipboardFormatName(UINT Format) {
  for (auto& [n, id] : FormatNames())
    if (id == Format) return n;
  return String();
}

TClipboard* Clipboard() {
  static auto* c = new TClipboard();
  return c;
}

void TClipboard::Open() {
  // Only the outermost Open starts a new session; nested ones keep FEmptied.
  if (FOpenCount++ == 0) FEmptied = false;
}

void TClipboard::Close() {
  if (FOpenCount > 0) --FOpenCount;
}

void TClipboard::Clear() {
  FData.clear();
  FOwnText = false;
  UIBackend().SetClipboardText(String());
}

void TClipboard::BeginWrite() {
  // Within a session only the first write empties the store, so several formats can stand side by
  // side. Outside one, each write replaces what was there.
  if (FOpenCount > 0) {
    if (FEmptied) return;
    FEmptied = true;
  }
  FData.clear();
  FOwnText = false;
}

bool TClipboard::HasFormat(UINT Format) {
  if (Format == CF_TEXT || Format == CF_UNICODETEXT) return !UIBackend().GetClipboardText().empty();
  return FData.count(Format) != 0;
}

String TClipboard::GetAsText() { return UIBackend().GetClipboardText(); }

void TClipboard::SetAsText(const String& Text) {
  BeginWrite();
  UIBackend().SetClipboardText(Text);
  FOwnText = true;
}

void TClipboard::SetBuffer(UINT Format, const void* Data, size_t Size) {
  BeginWrite();
  if (FOpenCount == 0 || !FOwnText) {
    // Another program's text would otherwise pair with our own data.
    if (!FOwnText) UIBackend().SetClipboardText(String());
  }
  const auto* p = static_cast<const uint8_t*>(Data);
  FData[Format] = std::vector<uint8_t>(p, p + Size);
}

std::vector<uint8_t> TClipboard::GetBuffer(UINT Format) {
  if (Format == CF_TEXT || Format == CF_UNICODETEXT) {
    String t = GetAsText();
    return std::vector<uint8_t>(t.begin(), t.end());
  }
  auto it = FData.find(Format);
  return it == FData.end() ? std::vector<uint8_t>{} : it->second;
}

namespace {

bool GOpen = false;

}  // namespace

bool OpenClipboard(HWND) {
  if (GOpen) return false;
  GOpen = true;
  Clipboard()->Open();
  return true;
}

bool CloseClipboard() {
  if (!GOpen) return false;
  GOpen = false;
  Clipboard()->Close();
  return true;
}

bool EmptyClipboard() {
  if (!GOpen) return false;
  Clipboard()->Clear();
  return true;
}

bool IsClipboardFormatAvailable(UINT Format) { return Clipboard()->HasFormat(Format); }

bool SetClipboardData(UINT Format, const void* Data, size_t Size) {
  if (!GOpen || (!Data && Size)) return false;
  if (Format == CF_TEXT || Format == CF_UNICODETEXT) {
    String t(static_cast<const char*>(Data), Size);
    // Text ends at the first zero byte, so three bytes "ab" plus terminator are stored as "ab".
    size_t z = t.find('\0');
    if (z != String::npos) t.resize(z);
    Clipboard()->SetAsText(t);
  } else {
    Clipboard()->SetBuffer(Format, Data, Size);
  }
  return true;
}

std::vector<uint8_t> GetClipboardData(UINT Format) { return Clipboard()->GetBuffer(Format); }
