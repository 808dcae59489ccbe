/*
 * Takes the lock by trying without blocking and sleeping between tries, since flock itself has no
 * time limit.
 */
#include "platform/linux/registry_lock.h"

#include <cerrno>
#include <ctime>
#include <sys/file.h>

namespace registry {

namespace {

long long nowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void sleepMilliseconds(long long milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep leaves the remaining time in pause, so a signal does not shorten the wait.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool tryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool lockWithinBound(int fd) {
  static bool patienceSpent = false;
  if (tryLock(fd)) {
    patienceSpent = false;
    return true;
  }
  if (patienceSpent) return false;
  const long long deadline = nowMilliseconds() + lockWaitSeconds * 1000LL;
  // Short pauses first: a writer holds the lock for milliseconds.
  for (long long pause = 1; nowMilliseconds() < deadline; pause = pause < 50 ? pause * 2 : 50) {
    sleepMilliseconds(pause);
    if (tryLock(fd)) return true;
  }
  patienceSpent = true;
  return false;
}

}  // namespace registry
