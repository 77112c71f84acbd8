// SIGTERM, SIGINT and SIGHUP turned into a thread message for the application's loop.
#include "sessionend.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "messages.h"
#include "winuser.h"

namespace {

std::atomic<int> GSignalPipe{-1};
std::atomic<TAbortRequest*> GRequest{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

constexpr char kTerminate = 1, kStop = 0;

void OnTerminate(int) {
  const int saved = errno;
  const int fd = GSignalPipe.load();
  // Non-blocking: a full pipe already holds a request.
  if (fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &kTerminate, 1);
  errno = saved;
}

}  // namespace

TSessionEndSignal::TSessionEndSignal() {
  // Without a pipe (no descriptors left) the signals keep their default: the end.
  if (pipe2(FPipe, O_CLOEXEC) != 0) return;
  fcntl(FPipe[1], F_SETFL, O_NONBLOCK);
  FWatch = std::thread([fd = FPipe[0], request = &FRequest] {
    for (;;) {
      char c = kStop;
      const ssize_t n = read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kStop) return;
      // The work first: the loop reads the message only once the work has ended.
      request->Raise();
      PostMessage(nullptr, WM_ENDSESSION, 1, 0);
    }
  });
  GSignalPipe.store(FPipe[1]);
  GRequest.store(&FRequest);
  struct sigaction action {};
  action.sa_handler = &OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < Signals.size(); ++i) {
    sigaction(Signals[i], nullptr, &FPrevious[i]);
    if (Signals[i] != SIGTERM && FPrevious[i].sa_handler == SIG_IGN) continue;
    FTaken[i] = sigaction(Signals[i], &action, nullptr) == 0;
  }
}

void TSessionEndSignal::Ending() {
  FEnding = true;
  // All of them, also those left at their default for want of a pipe.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : Signals) sigaction(signal, &ignore, nullptr);
}

TSessionEndSignal::~TSessionEndSignal() {
  if (FPipe[1] < 0) return;
  GRequest.store(nullptr);
  for (size_t i = 0; i < Signals.size(); ++i)
    if (FTaken[i] && !FEnding) sigaction(Signals[i], &FPrevious[i], nullptr);
  GSignalPipe.store(-1);
  [[maybe_unused]] ssize_t n = write(FPipe[1], &kStop, 1);
  FWatch.join();
  close(FPipe[0]);
  close(FPipe[1]);
}

TAbortRequest* SessionEndRequest() { return GRequest.load(); }

void NoteDisplayGone() {
  if (TAbortRequest* r = GRequest.load()) r->Raise();
}
