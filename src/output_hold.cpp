#include "output_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

// How standard error is written at once, chosen at the first such write.
static const int kWayUnknown = 0;
static const int kWayOwnDescription = 1;  // g_own_fd, non-blocking
static const int kWaySocket = 2;          // send() with MSG_DONTWAIT
static const int kWayPlain = 3;           // a regular file: write() never waits
static const int kWayPoll = 4;            // write() after a poll found room

// One writer at a time; it also guards what follows.
static std::mutex g_mutex;
static std::atomic<bool> g_held{false};
static std::string g_kept;  // bytes owed to standard error, in order
static int g_way = kWayUnknown;
static int g_own_fd = -1;

long WriteWithoutSigpipe(int fd, const char* data, std::size_t length) {
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigset_t pending;
  sigpending(&pending);
  bool pipe_was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = write(fd, data, length);
  int err = errno;
  if (written < 0 && err == EPIPE && !pipe_was_pending) {
    struct timespec no_wait = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return written;
}

// A description of standard error's own for a pipe or a terminal, or else
// another way. Called with g_mutex held.
static void ChooseWay() {
  if (g_way != kWayUnknown) return;
  struct stat standard_error;
  if (fstat(STDERR_FILENO, &standard_error) != 0) {
    g_way = kWayPlain;  // nothing to write to: each write fails at once
    return;
  }
  if (S_ISSOCK(standard_error.st_mode)) {
    g_way = kWaySocket;
    return;
  }
  if (!S_ISFIFO(standard_error.st_mode) && isatty(STDERR_FILENO) != 1) {
    g_way = kWayPlain;
    return;
  }
  int fd =
      open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat own;
  if (fd >= 0 && fstat(fd, &own) == 0 && own.st_dev == standard_error.st_dev &&
      own.st_ino == standard_error.st_ino) {
    g_own_fd = fd;
    g_way = kWayOwnDescription;
    return;
  }
  if (fd >= 0) close(fd);
  g_way = kWayPoll;
}

// One write that never waits: the bytes written (0 when none could go), or
// -1 when standard error fails for good (its reader went away, say).
// Called with g_mutex held.
static long WriteAtOnce(const char* data, std::size_t length) {
  if (length == 0) return 0;
  ChooseWay();
  long written = -1;
  for (int tries = 0; tries < 2; ++tries) {
    if (g_way == kWayOwnDescription) {
      written = WriteWithoutSigpipe(g_own_fd, data, length);
    } else if (g_way == kWaySocket) {
      written = send(STDERR_FILENO, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (g_way == kWayPlain) {
      written = WriteWithoutSigpipe(STDERR_FILENO, data, length);
    } else {
      struct pollfd room = {STDERR_FILENO, POLLOUT, 0};
      if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return 0;
      written = WriteWithoutSigpipe(STDERR_FILENO, data, length);
    }
    if (written >= 0 || errno != EINTR) break;
  }
  if (written >= 0) return written;
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

// Writes all of text to standard error, waiting for room as long as it
// takes; stops at an error that waiting cannot mend. Called with g_mutex
// held.
static void WriteWaiting(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    long written = WriteWithoutSigpipe(STDERR_FILENO, text.data() + done,
                                       text.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the shared description non-blocking: wait for room.
      struct pollfd room = {STDERR_FILENO, POLLOUT, 0};
      poll(&room, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      return;
    }
  }
}

// Keeps text for later, within kMaxKeptBytes. Called with g_mutex held.
static void Keep(const std::string& text) {
  if (g_kept.size() + text.size() <= kMaxKeptBytes) g_kept += text;
}

bool OutputHeld() { return g_held; }

void HoldOutput() { g_held = true; }

void ReleaseOutput() {
  std::lock_guard<std::mutex> hold(g_mutex);
  WriteWaiting(g_kept);
  g_kept.clear();
  g_held = false;
}

bool WriteStandardError(const std::string& text, bool transient) {
  std::unique_lock<std::mutex> hold(g_mutex, std::defer_lock);
  if (!transient) {
    hold.lock();
  } else if (!hold.try_lock()) {
    return false;  // another write is under way: this redraw can wait
  }
  if (!transient && !g_held) {
    WriteWaiting(g_kept);
    g_kept.clear();
    WriteWaiting(text);
    return true;
  }
  // At once: first what was kept, then as much of text as goes.
  if (!g_kept.empty()) {
    long written = WriteAtOnce(g_kept.data(), g_kept.size());
    if (written < 0)
      g_kept.clear();
    else
      g_kept.erase(0, static_cast<std::size_t>(written));
  }
  if (!g_kept.empty()) {
    if (transient) return false;
    Keep(text);
    return true;
  }
  long written = WriteAtOnce(text.data(), text.size());
  if (written < 0) return true;  // gone for good, as a reader that went away
  if (written == 0 && transient) return false;
  Keep(text.substr(static_cast<std::size_t>(written)));
  return true;
}
