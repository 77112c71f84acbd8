// The end of the desktop session as the program hears of it. A desktop sends its
// programs SIGTERM at logout; while a TSessionEndSignal lives, that signal arrives as
// the thread message WM_ENDSESSION, on which the application closes its main form
// as its close button would and ends (TApplication::EndSession). A display that is
// gone arrives as the same message, from the window-system backend.
#pragma once

#include <csignal>
#include <thread>

class TSessionEndSignal {
 public:
  // Takes SIGTERM over; one at a time.
  TSessionEndSignal();
  // Gives SIGTERM its previous handling back.
  ~TSessionEndSignal();
  TSessionEndSignal(const TSessionEndSignal&) = delete;
  TSessionEndSignal& operator=(const TSessionEndSignal&) = delete;

 private:
  // The handler only writes a byte into the pipe (all a signal handler may safely
  // do); a thread of ours reads it and posts the message.
  int FPipe[2] = {-1, -1};
  std::thread FWatch;
  struct sigaction FPrevious {};
};
