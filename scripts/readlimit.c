// A read-limiting shim for measuring the video reader as on a slow disk: every
// read(), pread() and pread64() of a regular file is held back so that all of them
// together go no faster than READLIMIT_BPS bytes per second (30 MB/s when unset).
//   cc -O2 -shared -fPIC -o /tmp/readlimit.so scripts/readlimit.c -ldl -lpthread
//   READLIMIT_BPS=30000000 LD_PRELOAD=/tmp/readlimit.so <program>
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static double next_free;  // when the "disk" is free again, in seconds

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void hold(int fd, ssize_t got) {
  struct stat st;
  if (got <= 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const char* env = getenv("READLIMIT_BPS");
  const double bps = env && atof(env) > 0 ? atof(env) : 30e6;
  pthread_mutex_lock(&lock);
  const double t = now();
  if (next_free < t) next_free = t;
  next_free += (double)got / bps;
  const double until = next_free;
  pthread_mutex_unlock(&lock);
  const double wait = until - now();
  if (wait > 0) {
    struct timespec d = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
    nanosleep(&d, NULL);
  }
}

ssize_t read(int fd, void* buf, size_t n) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const ssize_t got = real(fd, buf, n);
  hold(fd, got);
  return got;
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  const ssize_t got = real(fd, buf, n, off);
  hold(fd, got);
  return got;
}

ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  const ssize_t got = real(fd, buf, n, off);
  hold(fd, got);
  return got;
}
