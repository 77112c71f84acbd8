// Why a picture could not be opened, a result not saved or the settings not written,
// told in the program's own words. The system's and the readers' English texts go to
// the error stream only; a reason never repeats the file's name, which the message
// names once before it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "UnitTarnwick.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxutils.h"

namespace {

bool FolderExists(const String& FileName) {
  const String dir = ExtractFileDir(FileName);
  return dir.empty() || DirectoryExists(dir);
}

// A failed read or open by the system's error number; empty where the number says
// nothing a user could act on.
String ReadErrorReason(const String& FileName, int Error) {
  switch (Error) {
    case ENOENT:
      return FolderExists(FileName) ? String("文件不存在。") : String("文件夹不存在。");
    case ENOTDIR:
      return "文件夹不存在。";
    case ENAMETOOLONG:
      return "文件名太长。";
    case EACCES:
    case EPERM:
      return "没有读取这个文件的权限。";
    case EISDIR:
      return "这是一个文件夹，不是图片文件。";
    case ELOOP:
      return "路径中的符号链接太多（可能是循环链接）。";
    case EBUSY:
      return "文件正在被写入，暂时不能打开。";
    case EIO:
      return "读取文件时发生了磁盘或设备错误。";
    case ETIMEDOUT:
      return "文件所在的磁盘或网络共享长时间没有响应，读取已放弃。";
    case EHOSTDOWN:
      // The film reader's own refusal: its storage holds reads it never answered.
      return "文件所在的磁盘或网络共享没有响应，请等它恢复后再试。";
    case ENOMEM:
      return "内存不足，无法打开这张图片。";
    default:
      return String();
  }
}

// A failed write by the system's error number; empty where the number says nothing a
// user could act on.
String WriteErrorReason(const String& FileName, int Error) {
  switch (Error) {
    case ENOSPC:
    case EDQUOT:
      return "磁盘空间不足。";
    case EFBIG:
      return "文件太大，超出了允许的文件大小。";
    case EACCES:
    case EPERM:
    case EROFS:
      return "没有写入权限，或者该位置是只读的。";
    case ENOENT:
    case ENOTDIR:
      // A folder that exists but takes no new file (such as a system folder) says
      // "no such file" too.
      if (FolderExists(FileName)) return "没有写入权限，或者该位置是只读的。";
      return "文件夹不存在。";
    case ENAMETOOLONG:
      return "文件名太长。";
    default:
      return String();
  }
}

}  // namespace

String NotAFileReason(const String& FileName) {
  if (VXURLKind(FileName) != 0) return String();
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0) {
    const int error = errno;
    const String reason = ReadErrorReason(FileName, error);
    return reason.empty() ? String("无法读取这个文件。") : reason;
  }
  if (S_ISDIR(st.st_mode)) return "这是一个文件夹，不是图片文件。";
  if (!S_ISREG(st.st_mode)) return "这不是普通文件（而是设备、管道或套接字），不能作为图片打开。";
  return String();
}

String OpenFailureReason(TVistrelIO* IO, const String& FileName, int Error, bool OutOfMemory) {
  if (VXURLKind(FileName) != 0) return "无法从这个网址下载图片，或下载的内容不是本程序能读取的图片。";
  String reason = NotAFileReason(FileName);
  if (!reason.empty()) return reason;
  // The open itself failed: its number says why. A reader that never saw its file
  // leaves none, so the right to read is asked of the file itself too.
  reason = ReadErrorReason(FileName, Error);
  if (reason.empty() && ::access(FileName.c_str(), R_OK) != 0) reason = ReadErrorReason(FileName, errno);
  if (!reason.empty()) return reason;
  if (OutOfMemory) return ReadErrorReason(FileName, ENOMEM);
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0 && st.st_size == 0) return "文件是空的。";
  return UnreadablePictureReason(IO, FileName);
}

String SaveFailureReason(const String& FileName, int Error) {
  if (!VXCanSaveFileName(FileName)) {
    const String ext = ExtractFileExt(FileName);
    return ext.empty() ? String("文件名没有扩展名，本程序不知道要保存成哪种图片格式。")
                       : "本程序不能保存这种类型的文件（" + ext + "）。";
  }
  const String reason = WriteErrorReason(FileName, Error);
  return reason.empty() ? String("无法用这种格式写入图片，或文件无法写入。") : reason;
}

String SettingsFailureReason(const String& FileName, int Error) {
  switch (Error) {
    case ENOENT:
    case ENOTDIR:
      // The folder is made before the file is written: where it is still missing, it
      // could not be made (a file of that name in the way, or no right to make it).
      if (!FolderExists(FileName)) return "无法创建保存设置的文件夹。";
      break;
    case EISDIR:
      return "设置文件的位置上有一个同名的文件夹。";
    default:
      break;
  }
  const String reason = WriteErrorReason(FileName, Error);
  return reason.empty() ? String("设置文件无法写入。") : reason;
}
