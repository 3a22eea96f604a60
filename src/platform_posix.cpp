// POSIX: descriptors, errno and strerror. Arguments and files are bytes as they are.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

namespace {

long long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Waits at most timeout_ms (negative: without bound) for `events` on `fd`: 1 when one came,
// 0 when the time ran out, -1 on error.
int wait_for(int fd, short events, int timeout_ms) {
  pollfd p = {fd, events, 0};
  return poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
}

}  // namespace

bool utf8_arguments(int*, char***) {
  return true;
}

void set_binary_streams() {}

FILE* open_for_reading(const char* path) {
  return fopen(path, "rb");
}

// There is no socket layer to start here.
bool net_startup() {
  return true;
}

int net_last_error() {
  return errno;
}

void net_print_error(FILE* stream, const char* format, int code, bool) {
  if (stream != stdout) fflush(stdout);
  fprintf(stream, format, strerror(code));
}

bool net_connect(socket_value s, const sockaddr_in& address, int timeout_ms) {
  const int fd = static_cast<int>(s);
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&address);
  if (timeout_ms < 0) return connect(fd, to, sizeof address) == 0;

  // Bounded: start the connection without blocking, wait for it, then block again.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool done = connect(fd, to, sizeof address) == 0;
  if (!done && errno == EINPROGRESS) {
    const int ready = wait_for(fd, POLLOUT, timeout_ms);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
        done = error == 0;
        errno = error;
      }
    }
  }
  const int error = errno;
  if (fcntl(fd, F_SETFL, flags) < 0) return false;
  errno = error;
  return done;
}

net_outcome net_send(socket_value s, const char* data, size_t size, int timeout_ms) {
  const int fd = static_cast<int>(s);
  const long long deadline = now_ms() + timeout_ms;
  size_t sent = 0;
  while (sent < size) {
    // Only what fits now, so that the wait for room below keeps to the bound.
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return net_failed;
    const long long left = deadline - now_ms();
    const int ready = timeout_ms < 0 ? wait_for(fd, POLLOUT, -1)
                      : left > 0     ? wait_for(fd, POLLOUT, static_cast<int>(left))
                                     : 0;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return net_timed_out;
    }
    if (ready < 0) return net_failed;
  }
  return net_done;
}

net_outcome net_recv(socket_value s, char* data, size_t size, int timeout_ms, size_t* count) {
  const int fd = static_cast<int>(s);
  const int ready = wait_for(fd, POLLIN, timeout_ms);
  if (ready == 0) return net_timed_out;
  if (ready < 0) return net_failed;
  const ssize_t n = recv(fd, data, size, 0);
  if (n < 0) return errno == ECONNRESET ? net_reset : net_failed;
  if (n == 0) return net_closed;
  *count = static_cast<size_t>(n);
  return net_done;
}

void net_close(socket_value s) {
  close(static_cast<int>(s));
}
