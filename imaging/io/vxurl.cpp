// Loading by URL: location parsing and the libcurl transfer. Credentials travel in
// curl's own options, never inside a URL string, so nothing secret ends up in a
// message; the transfer is never verbose.
#include "vxurl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "sysutils.h"
#include "vxutils.h"

int64_t VXURLMaxSize = int64_t{512} << 20;
int32_t VXURLTimeout = 30000;
String VXURLCAFile;

namespace {

bool HasControlCharacter(std::string_view Text) {
  return std::any_of(Text.begin(), Text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

int32_t DefaultPort(int32_t Kind) { return Kind == 2 ? 443 : Kind == 3 ? 21 : 80; }

bool ParsePort(std::string_view Digits, int32_t& Port) {
  if (Digits.empty() || Digits.size() > 5) return false;
  int32_t v = 0;
  for (const char c : Digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  Port = v;
  return true;
}

// Host and optional port; an IPv6 literal is bracketed and holds hex digits, ":" and ".".
bool ParseHostPort(std::string_view Text, int32_t Kind, String& Host, int32_t& Port) {
  std::string_view host = Text, port;
  bool hasPort = false;
  if (!Text.empty() && Text.front() == '[') {
    const size_t close = Text.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view inside = Text.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
      return false;
    host = Text.substr(0, close + 1);
    const std::string_view rest = Text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
  } else if (const size_t colon = Text.find(':'); colon != std::string_view::npos) {
    host = Text.substr(0, colon);
    hasPort = true;
    port = Text.substr(colon + 1);
  }
  if (host.empty()) return false;
  if (host.front() != '[' &&
      std::any_of(host.begin(), host.end(), [](char c) { return c == ' ' || c == '[' || c == ']'; }))
    return false;
  Host.assign(host);
  Port = DefaultPort(Kind);
  return !hasPort || ParsePort(port, Port);
}

}  // namespace

bool VXParseURL(std::string_view Location, TVXURLParts& Parts) {
  Parts = TVXURLParts();
  const int32_t kind = VXURLKind(Location);
  if (kind == 0 || HasControlCharacter(Location)) return false;
  std::string_view rest = Location.substr(kind == 1 ? 7 : kind == 2 ? 8 : 6);
  const size_t slash = rest.find('/');
  std::string_view hostPart = rest.substr(0, slash);
  Parts.Path = slash == std::string_view::npos ? String("/") : String(rest.substr(slash));
  // The last "@" ends the credentials, so that a password may hold "@".
  if (const size_t at = hostPart.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = hostPart.substr(0, at);
    const size_t colon = credentials.find(':');
    if (colon == std::string_view::npos) return false;
    Parts.User.assign(credentials.substr(0, colon));
    Parts.Password.assign(credentials.substr(colon + 1));
    hostPart = hostPart.substr(at + 1);
  }
  if (!ParseHostPort(hostPart, kind, Parts.Host, Parts.Port)) return false;
  Parts.Kind = kind;
  return true;
}

namespace {

using TClock = std::chrono::steady_clock;

struct TTransfer {
  TStream* Stream = nullptr;
  std::atomic<bool>* Abort = nullptr;
  const std::atomic<bool>* Cancel = nullptr;
  TVXURLLimits Limits;
  TObject* Sender = nullptr;
  const TVXProgressEvent* Progress = nullptr;
  CURL* Curl = nullptr;
  int64_t Received = 0;
  int64_t LastCount = 0;
  TClock::time_point Start = TClock::now();
  TClock::time_point LastArrival = Start;
  TClock::time_point WindowStart = Start;  // the low-speed check measures from here
  int64_t WindowCount = 0;                  // what had arrived at WindowStart
  bool TooLarge = false;
  bool Failed = false;  // the stream refused the bytes

  bool Stopped() const { return (Abort && Abort->load()) || (Cancel && Cancel->load()); }
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* t = static_cast<TTransfer*>(User);
  const size_t n = Size * Count;
  if (t->Stopped()) return 0;
  if (t->Received + static_cast<int64_t>(n) > VXURLMaxSize) {
    t->TooLarge = true;
    return 0;
  }
  try {
    t->Stream->WriteBuffer(Data, static_cast<int64_t>(n));
  } catch (...) {
    t->Failed = true;
    return 0;
  }
  t->Received += static_cast<int64_t>(n);
  curl_off_t length = -1;
  if (*t->Progress && curl_easy_getinfo(t->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0)
    (*t->Progress)(t->Sender, static_cast<int32_t>(std::min<int64_t>(t->Received * 100 / length, 100)));
  return n;
}

int64_t MillisecondsBetween(TClock::time_point From, TClock::time_point To) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(To - From).count();
}

// True when the transfer must end: a set flag, nothing new for longer than the stall
// timeout, less than the low speed over the last window, or the whole time used up.
bool MustStop(TTransfer& T) {
  if (T.Stopped()) return true;
  const TClock::time_point now = TClock::now();
  if (T.Limits.TotalTime > 0 && MillisecondsBetween(T.Start, now) > T.Limits.TotalTime) return true;
  if (T.Received != T.LastCount) {
    T.LastCount = T.Received;
    T.LastArrival = now;
  } else if (MillisecondsBetween(T.LastArrival, now) > VXURLTimeout) {
    return true;
  }
  const int64_t window = MillisecondsBetween(T.WindowStart, now);
  if (T.Limits.LowSpeedLimit > 0 && T.Limits.LowSpeedTime > 0 && window >= T.Limits.LowSpeedTime) {
    if ((T.Received - T.WindowCount) * 1000 < int64_t{T.Limits.LowSpeedLimit} * window) return true;
    T.WindowStart = now;
    T.WindowCount = T.Received;
  }
  return false;
}

struct TMultiDeleter {
  void operator()(CURLM* M) const { curl_multi_cleanup(M); }
};

// Runs the transfer, waking at least every 50 ms to check the flags and the limits,
// so that a silent or trickling server cannot keep the caller waiting.
CURLcode Perform(CURL* Easy, TTransfer& T) {
  std::unique_ptr<CURLM, TMultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), Easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_RECV_ERROR;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == Easy) result = m->data.result;
      break;
    }
    if (MustStop(T)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(multi.get(), Easy);
  return result;
}

void StartCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The path as a URL carries it: blanks, characters a URL may not hold and the bytes of
// non-ASCII names (UTF-8) are percent-encoded, as a browser sends them; "%" is left as
// it is, so a path that is already encoded stays so.
String EncodedPath(const String& Path) {
  static const char hex[] = "0123456789ABCDEF";
  String out;
  for (const char c : Path) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || String("\"<>\\^`{|}").find(c) != String::npos) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

String PlainURL(const TVXURLParts& P) {
  static const char* const schemes[] = {"", "http://", "https://", "ftp://"};
  return String(schemes[P.Kind]) + P.Host + ":" + std::to_string(P.Port) + EncodedPath(P.Path);
}

String FtpContentType(const String& Path) {
  String ext = ExtractFileExt(Path);
  if (!ext.empty()) ext.erase(0, 1);
  return ext.substr(0, 10);
}

struct TCurlDeleter {
  void operator()(CURL* C) const { curl_easy_cleanup(C); }
};

void SetTransferOptions(CURL* C, const TVXURLParts& P, const String& Url, TTransfer& T) {
  curl_easy_setopt(C, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, P.Kind == 3 ? "ftp" : P.Kind == 2 ? "https" : "http");
  // A secure location never continues over plain http; a plain one may move to https.
  curl_easy_setopt(C, CURLOPT_REDIR_PROTOCOLS_STR, P.Kind == 2 ? "https" : "http,https");
  curl_easy_setopt(C, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(C, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(C, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(C, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!VXURLCAFile.empty()) curl_easy_setopt(C, CURLOPT_CAINFO, VXURLCAFile.c_str());
  curl_easy_setopt(C, CURLOPT_USERAGENT, "Mozilla/4.*");
  curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(VXURLTimeout));
  curl_easy_setopt(C, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(VXURLMaxSize));
  curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(C, CURLOPT_WRITEDATA, &T);
  if (P.Kind == 3) curl_easy_setopt(C, CURLOPT_TRANSFERTEXT, 0L);
}

void SetCredentials(CURL* C, const TVXURLParts& P, const String& ProxyAddress, const String& ProxyUser,
                    const String& ProxyPassword) {
  // An empty proxy also keeps curl from taking one from the environment.
  curl_easy_setopt(C, CURLOPT_PROXY, ProxyAddress.c_str());
  if (!ProxyAddress.empty() && !ProxyUser.empty()) {
    curl_easy_setopt(C, CURLOPT_PROXYUSERNAME, ProxyUser.c_str());
    curl_easy_setopt(C, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
  }
  if (!P.User.empty()) {
    curl_easy_setopt(C, CURLOPT_USERNAME, P.User.c_str());
    curl_easy_setopt(C, CURLOPT_PASSWORD, P.Password.c_str());
  }
}

}  // namespace

bool VXDownloadToStream(const String& Location, TStream* Stream, const String& ProxyAddress, String& ContentType,
                        std::atomic<bool>* Abort, TObject* Sender, const TVXProgressEvent& Progress,
                        const String& ProxyPassword, const String& ProxyUser, const TVXURLLimits& Limits,
                        const std::atomic<bool>* Cancel) {
  TVXURLParts parts;
  if (!Stream || !VXParseURL(Location, parts)) return false;
  StartCurl();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) return false;
  TTransfer t;
  t.Stream = Stream;
  t.Abort = Abort;
  t.Cancel = Cancel;
  t.Limits = Limits;
  t.Sender = Sender;
  t.Progress = &Progress;
  t.Curl = curl.get();
  const String url = PlainURL(parts);
  SetTransferOptions(curl.get(), parts, url, t);
  SetCredentials(curl.get(), parts, ProxyAddress, ProxyUser, ProxyPassword);
  if (Perform(curl.get(), t) != CURLE_OK || t.TooLarge || t.Failed) return false;
  if (parts.Kind != 3) {
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return false;
    char* type = nullptr;
    ContentType.clear();
    if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
      const String full(type);
      const size_t slash = full.find('/');
      if (slash != String::npos) ContentType = full.substr(slash + 1);
    }
  } else {
    ContentType = FtpContentType(parts.Path);
  }
  return true;
}
