// While long work holds the main thread (a save), nothing reads the display's
// connection: a thread of its own watches it for the display going, and ends the
// work as the end of the session does (NoteDisplayGone).
#pragma once

#include <thread>

class TDisplayWatch {
 public:
  TDisplayWatch() = default;
  ~TDisplayWatch() { Stop(); }
  TDisplayWatch(const TDisplayWatch&) = delete;
  TDisplayWatch& operator=(const TDisplayWatch&) = delete;
  // Watches the connection Fd (only for its end: nothing is read) until Stop.
  void Start(int Fd);
  void Stop();

 private:
  std::thread FThread;
  int FStop = -1;  // an eventfd that ends the watch
};
