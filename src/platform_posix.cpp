// POSIX sockets: descriptors, errno and strerror.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "platform.h"

void set_binary_output() {}

// There is no socket layer to start here.
bool net_startup() {
  return true;
}

int net_last_error() {
  return errno;
}

void net_print_error(FILE* stream, const char* format, int code) {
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
    pollfd p = {fd, POLLOUT, 0};
    const int ready = poll(&p, 1, timeout_ms);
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

long net_send(socket_value s, const char* data, size_t size) {
  return send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
}

long net_recv(socket_value s, char* data, size_t size, int timeout_ms) {
  pollfd p = {static_cast<int>(s), POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready <= 0) return ready == 0 ? net_no_answer : -1;
  return recv(p.fd, data, size, 0);
}

void net_close(socket_value s) {
  close(static_cast<int>(s));
}
