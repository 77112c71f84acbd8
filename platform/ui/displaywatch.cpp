// The display's connection watched from a thread for its end, without reading it.
#include "displaywatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sessionend.h"

void TDisplayWatch::Start(int Fd) {
  if (FThread.joinable() || Fd < 0) return;
  FStop = eventfd(0, EFD_CLOEXEC);
  if (FStop < 0) return;
  FThread = std::thread([Fd, stop = FStop] {
    // Only the connection's end is asked for, not its data, which stays for the
    // loop. A local display's socket hangs up when the server goes; a TCP one (a
    // display over ssh -X) closed by the other end is only shut for reading, which
    // poll tells as POLLRDHUP alone: its hang-up comes once we write, and nobody
    // writes while the work holds the loop.
    pollfd fds[2] = {{Fd, POLLRDHUP, 0}, {stop, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A connection closed by the program itself is no display gone.
      if (fds[1].revents || (fds[0].revents & POLLNVAL)) return;
      if (fds[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) {
        NoteDisplayGone();
        return;
      }
    }
  });
}

void TDisplayWatch::Stop() {
  if (!FThread.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FStop, &one, sizeof one);
  FThread.join();
  close(FStop);
  FStop = -1;
}
