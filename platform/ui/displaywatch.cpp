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
    // No events asked of the connection: poll tells its hang-up and errors alone,
    // and the data that comes meanwhile stays for the loop.
    pollfd fds[2] = {{Fd, 0, 0}, {stop, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A connection closed by the program itself is no display gone.
      if (fds[1].revents || (fds[0].revents & POLLNVAL)) return;
      if (fds[0].revents & (POLLHUP | POLLERR)) {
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
