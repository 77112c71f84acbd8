// Loading by URL: the parsing of http, https and ftp locations and the transfer of a
// resource into a stream through libcurl (certificates verified, no redirect from
// https down to http, proxy credentials only to the proxy, bounded size and time).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "classes.h"
#include "vxdefs.h"

// A location split into its parts. Kind: 1 http, 2 https, 3 ftp (as VXURLKind).
struct TVXURLParts {
  int32_t Kind = 0;
  String User, Password;
  String Host;  // an IPv6 literal keeps its brackets
  int32_t Port = 0;
  String Path;  // starts with "/"
};

// False for another scheme, a control character anywhere, an empty host, "@" without
// ":" before it, a port that is not a number from 1 to 65535, or a malformed IPv6
// literal. A location without a path gets "/".
bool VXParseURL(std::string_view Location, TVXURLParts& Parts);

// Limits of a transfer: the largest resource accepted, and the time allowed to
// connect and the longest stall (milliseconds). CA file: a bundle of trusted
// certificates used instead of the system's (empty: the system's).
extern int64_t VXURLMaxSize;
extern int32_t VXURLTimeout;
extern String VXURLCAFile;

// Bounds of one transfer beside the stall limit: a transfer that brings less than
// LowSpeedLimit bytes a second on average over any LowSpeedTime milliseconds, or that
// takes longer than TotalTime milliseconds in all, is cut off (0 switches a bound
// off). The defaults refuse a server that keeps a load alive with a trickle within
// half a minute, and give even the largest picture worth waiting for ten minutes.
struct TVXURLLimits {
  int32_t LowSpeedLimit = 1024;
  int32_t LowSpeedTime = 30000;
  int32_t TotalTime = 600000;
};

// Downloads the resource into Stream. ContentType receives the part of the answer's
// content type after its first "/" (http, https) or the file's extension without its
// dot, at most 10 characters (ftp). False for a location that does not parse, a
// failed connection, a refused certificate, an answer outside 200..299, a transfer
// cut short, too large or too slow, and a set abort flag. Cancel is a second flag that
// stops the transfer (the owner going away) without being the caller's abort flag.
// Either flag stops a transfer within a twentieth of a second, also while it waits.
bool VXDownloadToStream(const String& Location, TStream* Stream, const String& ProxyAddress, String& ContentType,
                        std::atomic<bool>* Abort, TObject* Sender, const TVXProgressEvent& Progress,
                        const String& ProxyPassword, const String& ProxyUser,
                        const TVXURLLimits& Limits = TVXURLLimits(), const std::atomic<bool>* Cancel = nullptr);
