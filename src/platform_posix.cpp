// POSIX: descriptors, errno and strerror. Arguments and files are bytes as they are.
#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform.h"

namespace {

// The bounds that the socket's options hold, so that a run sets each only once: the
// system's own time-outs bound connect, send and recv without a poll before each.
struct bounds {
  int fd;
  int send_ms;     // SO_SNDTIMEO, which also bounds connect
  int receive_ms;  // SO_RCVTIMEO
};
bounds held = {-1, -1, -1};

// Bounds each later call of the kind `option` names on `fd` to `timeout_ms` (negative:
// no bound).
bool set_bound(int fd, int option, int timeout_ms) {
  if (held.fd != fd) held = {fd, -1, -1};
  int& current = option == SO_SNDTIMEO ? held.send_ms : held.receive_ms;
  if (current == timeout_ms) return true;
  const timeval bound = {timeout_ms < 0 ? 0 : timeout_ms / 1000,
                         timeout_ms < 0 ? 0 : (timeout_ms % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, option, &bound, sizeof bound) != 0) return false;
  current = timeout_ms;
  return true;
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
  if (!set_bound(fd, SO_SNDTIMEO, timeout_ms)) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // A blocking connect that ran out of its time says it is still in progress.
  if (errno == EINPROGRESS) errno = ETIMEDOUT;
  return false;
}

net_outcome net_send(socket_value s, const char* data, size_t size, int timeout_ms) {
  const int fd = static_cast<int>(s);
  if (!set_bound(fd, SO_SNDTIMEO, timeout_ms)) return net_failed;
  // A blocking send takes all of the line; only its bound or an error cuts it short.
  const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(size)) return net_done;
  if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
    errno = ETIMEDOUT;
    return net_timed_out;
  }
  return net_failed;
}

net_outcome net_recv(socket_value s, char* data, size_t size, int timeout_ms, size_t* count) {
  const int fd = static_cast<int>(s);
  if (timeout_ms != 0 && !set_bound(fd, SO_RCVTIMEO, timeout_ms)) return net_failed;
  const ssize_t n = recv(fd, data, size, timeout_ms == 0 ? MSG_DONTWAIT : 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return net_timed_out;
  if (n < 0) return errno == ECONNRESET ? net_reset : net_failed;
  if (n == 0) return net_closed;
  *count = static_cast<size_t>(n);
  return net_done;
}

void net_close(socket_value s) {
  close(static_cast<int>(s));
  held.fd = -1;
}
