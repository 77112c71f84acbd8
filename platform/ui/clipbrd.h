// The clipboard: plain text goes to the window system's clipboard; other formats,
// registered by name, live in the process.
#pragma once

#include <map>
#include <vector>

#include "messages.h"
#include "sysutils.h"

constexpr UINT CF_TEXT = 1, CF_BITMAP = 2, CF_DIB = 8, CF_UNICODETEXT = 13;

// Numbers from 0xC000 up, the same for the same name (case-insensitively).
UINT RegisterClipboardFormat(const String& Name);
String GetClipboardFormatName(UINT Format);

// The window system's calls: one owner at a time may hold the clipboard open.
bool OpenClipboard(HWND Owner);
bool CloseClipboard();
bool EmptyClipboard();
bool IsClipboardFormatAvailable(UINT Format);
// Data given as bytes (the clipboard keeps a copy); plain text formats take UTF-8.
bool SetClipboardData(UINT Format, const void* Data, size_t Size);
std::vector<uint8_t> GetClipboardData(UINT Format);

class TClipboard {
 public:
  // Between Open and Close the first write empties the clipboard, later ones add.
  void Open();
  void Close();
  void Clear();
  bool HasFormat(UINT Format);
  String GetAsText();
  void SetAsText(const String& Text);
  void SetBuffer(UINT Format, const void* Data, size_t Size);
  std::vector<uint8_t> GetBuffer(UINT Format);

 private:
  void BeginWrite();
  int32_t FOpenCount = 0;
  bool FEmptied = false;
  std::map<UINT, std::vector<uint8_t>> FData;
  bool FOwnText = false;
};

TClipboard* Clipboard();
