// The picture dialogs' texts and rules that need no window: their words, the
// filters built from the format registry, the filter entry of a file name, the
// extension rules of the save dialog and the description of a picture.
#include <algorithm>
#include <cstdint>

#include "sysutils.h"
#include "vistrelio.h"
#include "vxutils.h"
#include "vxopensavedlg.h"

namespace {

// "*.a;*.b" of a record's extensions, in lower case.
String PatternList(const String& Extensions) {
  String out;
  size_t start = 0;
  while (start <= Extensions.size()) {
    const size_t semi = Extensions.find(';', start);
    const String one = Trim(LowerCase(Extensions.substr(start, semi == String::npos ? String::npos : semi - start)));
    if (!one.empty()) out += (out.empty() ? "*." : ";*.") + one;
    if (semi == String::npos) break;
    start = semi + 1;
  }
  return out;
}

// The open dialog offers every readable record, the save dialog every writable one
// that this build writes: layers files are marked writable but only read here.
bool Offered(const TVXFileFormatInfo& Info, bool Save) {
  if (!Save) return Info.ReadProc != nullptr;
  return Info.WriteProc && (!Info.BuiltIn || VXHasBuiltinSaver(Info.FileType));
}

std::vector<String> SplitBars(const String& Filter) {
  std::vector<String> out;
  size_t start = 0;
  while (start <= Filter.size()) {
    const size_t bar = Filter.find('|', start);
    out.push_back(Filter.substr(start, bar == String::npos ? String::npos : bar - start));
    if (bar == String::npos) break;
    start = bar + 1;
  }
  return out;
}

// The names of the film entries of the open dialog's filter.
constexpr const char* kMpegName = "Mpeg";
constexpr const char* kWindowsMediaName = "Windows Media Video";

String SizeText(int64_t Bytes, TMsgLanguage L) {
  return Bytes >= 1024 ? IntToStr(Bytes / 1024) + " " + VXGetMessage(144, L)
                       : IntToStr(Bytes) + " " + VXGetMessage(142, L);
}

}  // namespace

String VXBuildDialogFilter(bool Save, TMsgLanguage Language) {
  VXUpdateGifAvailability();
  String all, result;
  for (int32_t i = 0; i < VXFileFormatCount(); ++i) {
    const TVXFileFormatInfo info = VXFileFormatAt(i);
    if (!Offered(info, Save)) continue;
    const String patterns = PatternList(info.Extensions);
    if (patterns.empty()) continue;
    // Every extension of every offered format, so that "all graphic files" shows
    // .tiff and .jpeg files as well as .tif and .jpg ones.
    all += (all.empty() ? "" : ";") + patterns;
    result += "|" + info.FullName + " (" + patterns + ")|" + patterns;
  }
  // Video files have no registry record; their frames are read through the media
  // library, which every build has. Every video extension is among the graphic files,
  // as every picture extension is.
  if (!Save) {
    all += ";*.avi;*.mpeg;*.mpg;*.wmv";
    result += '|';
    result += VXGetMessage(125, Language) + " (*.avi)|*.avi";
    result += String("|") + kMpegName + " (*.mpeg;*.mpg)|*.mpeg;*.mpg|" + kWindowsMediaName + " (*.wmv)|*.wmv";
  }
  if (Save) return result.empty() ? result : result.substr(1);
  return VXGetMessage(131, Language) + " (" + all + ")|" + all + "|" + VXGetMessage(132, Language) + " (*.*)|*.*" +
         result;
}

int32_t VXFilterIndexOfFile(const String& Filter, const String& FileName) {
  const String ext = LowerCase(ExtractFileExt(FileName));
  if (ext.empty()) return 1;
  // The extension must end its pattern: ".jp" does not name the ".jpg" entry.
  for (size_t at = Filter.find(ext); at != String::npos; at = Filter.find(ext, at + 1)) {
    const size_t end = at + ext.size();
    if (end < Filter.size() && Filter[end] != ';' && Filter[end] != '|' && Filter[end] != ')' && Filter[end] != ' ')
      continue;
    const auto bars = std::count(Filter.begin(), Filter.begin() + static_cast<ptrdiff_t>(at), '|');
    return static_cast<int32_t>(bars / 2) + 1;
  }
  return 1;
}

String VXFilterPattern(const String& Filter, int32_t Index) {
  const std::vector<String> f = SplitBars(Filter);
  const size_t at = static_cast<size_t>(std::max(1, Index)) * 2 - 1;
  return at < f.size() ? f[at] : String();
}

String VXPatternExtension(const String& Pattern) {
  const String first = Pattern.substr(0, Pattern.find(';'));
  const size_t dot = first.find('.');
  if (dot == String::npos) return String();
  const String ext = first.substr(dot);
  return ext.find_first_of("*?") == String::npos && ext.size() > 1 ? ext : String();
}

String VXReplaceExtension(const String& Name, const String& Ext) {
  const String old = ExtractFileExt(Name);
  return Name.substr(0, Name.size() - old.size()) + Ext;
}

void VXTypedFormat(const String& FileName, const String& DefaultExt, const String& Pattern, uint16_t& Pages,
                   int32_t& FileType) {
  const TVXFileFormatInfo* info = VXFindFileFormatByExt(ExtractFileExt(FileName));
  if (!info && ExtractFileExt(FileName).empty()) info = VXFindFileFormatByExt(DefaultExt);
  if (!info && !Pattern.empty()) info = VXFindFileFormatByExt(VXPatternExtension(Pattern));
  Pages = info ? info->DialogPages : 0;
  FileType = info ? info->FileType : 0;
}

String VXDescribeFilm(const String& FileName, TMsgLanguage L) {
  if (!VXIsFilmFileName(FileName)) return String();
  const String ext = LowerCase(ExtractFileExt(FileName));
  const String name = ext == ".avi" ? VXGetMessage(125, L) : String(ext == ".wmv" ? kWindowsMediaName : kMpegName);
  return name + " (" + UpperCase(ext.substr(1)) + ")";
}

String VXColorCountText(int32_t Samples, int32_t Bits) {
  if (Samples == 4 && Bits == 8) return "16777216";
  if (Samples == 3 && Bits == 16) return "2^48";
  const int64_t total = int64_t{Samples} * Bits;
  if (total < 0) return "0";
  if (total < 63) return IntToStr(int64_t{1} << total);
  return "2^" + IntToStr(total);
}

int64_t VXMemoryEstimate(int64_t Width, int64_t Height, int32_t Samples, int32_t Bits) {
  const int64_t bitsPerPixel = Samples == 1 && Bits == 1 ? 1 : 24;
  return std::max<int64_t>(0, Height) * (((std::max<int64_t>(0, Width) * bitsPerPixel + 31) / 32) * 4);
}

TVXPictureInfo VXDescribePicture(const TIOParamsVals& P, int64_t FileSize, int32_t FrameCount, TMsgLanguage L) {
  TVXPictureInfo out;
  // A JPEG preview may be read reduced; the picture's own size is what the reader kept.
  const bool jpeg = P.FileType == vxftJPEG && P.JPEGOriginalWidth > 0 && P.JPEGOriginalHeight > 0;
  const int64_t w = jpeg ? P.JPEGOriginalWidth : P.Width;
  const int64_t h = jpeg ? P.JPEGOriginalHeight : P.Height;
  out.Size = IntToStr(w) + " x " + IntToStr(h) + " " + VXGetMessage(139, L);
  if (FrameCount > 1) out.Size += " , " + IntToStr(FrameCount) + " " + VXGetMessage(140, L);
  out.Resolution = IntToStr(P.GetDpiX()) + " x " + IntToStr(P.GetDpiY()) + " " + VXGetMessage(143, L);
  out.Colors = VXColorCountText(P.SamplesPerPixel, P.BitsPerSample) + " " + VXGetMessage(58, L) + " (" +
               IntToStr(int64_t{P.SamplesPerPixel} * P.BitsPerSample) + " " + VXGetMessage(141, L) + ")";
  const int64_t memory = VXMemoryEstimate(w, h, P.SamplesPerPixel, P.BitsPerSample);
  out.FileAndMemory = VXGetMessage(126, L) + ": " + SizeText(FileSize, L) + "   " + VXGetMessage(127, L) + ": " +
                      SizeText(memory, L);
  out.Format = VXDescribeFormat(P);
  // Frames of films have no format record of their own: the film is named instead.
  if (out.Format.empty() && (P.FileType == 0 || P.FileType == vxftAVI)) out.Format = VXDescribeFilm(P.FileName, L);
  return out;
}
