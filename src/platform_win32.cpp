// Windows Sockets 2: SOCKET handles, WSAGetLastError and the system's message table.
// platform.h brings winsock2.h, which must come before windows.h.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <limits.h>

namespace {

SOCKET handle(socket_value s) {
  return static_cast<SOCKET>(s);
}

int clamp_size(size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

timeval to_timeval(int milliseconds) {
  timeval t;
  t.tv_sec = milliseconds / 1000;
  t.tv_usec = (milliseconds % 1000) * 1000;
  return t;
}

}  // namespace

// The console would otherwise turn every LF, the answer's included, into CR LF.
void set_binary_output() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool net_startup() {
  WSADATA data;
  return WSAStartup(0x0202, &data) == 0;
}

int net_last_error() {
  return WSAGetLastError();
}

void net_print_error(FILE* stream, const char* format, int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", code);
    fprintf(stream, format, number);
    return;
  }
  fprintf(stream, format, text);
  LocalFree(text);
}

bool net_connect(socket_value s, const sockaddr_in& address, int timeout_ms) {
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&address);
  if (timeout_ms < 0) return connect(handle(s), to, sizeof address) != SOCKET_ERROR;

  // Bounded: start the connection without blocking, wait for it, then block again.
  u_long nonblocking = 1;
  if (ioctlsocket(handle(s), FIONBIO, &nonblocking) != 0) return false;
  bool done = connect(handle(s), to, sizeof address) != SOCKET_ERROR;
  if (!done && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle(s), &writable);
    FD_SET(handle(s), &failed);
    timeval bound = to_timeval(timeout_ms);
    const int ready = select(0, nullptr, &writable, &failed, &bound);
    if (ready == 0) WSASetLastError(WSAETIMEDOUT);
    if (ready > 0) {
      int error = 0;
      int size = sizeof error;
      getsockopt(handle(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      done = error == 0 && FD_ISSET(handle(s), &writable);
      WSASetLastError(error != 0 || done ? error : WSAECONNREFUSED);
    }
  }
  const int error = WSAGetLastError();
  u_long blocking = 0;
  if (ioctlsocket(handle(s), FIONBIO, &blocking) != 0) return false;
  WSASetLastError(error);
  return done;
}

long net_send(socket_value s, const char* data, size_t size) {
  return send(handle(s), data, clamp_size(size), 0);
}

// A time-out on the receive itself, not select: a reset that arrives while select waits
// would be read afterwards as a close.
long net_recv(socket_value s, char* data, size_t size, int timeout_ms) {
  if (timeout_ms >= 0) {
    const DWORD bound = static_cast<DWORD>(timeout_ms);
    setsockopt(handle(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound),
               sizeof bound);
  }
  const int n = recv(handle(s), data, clamp_size(size), 0);
  if (n == SOCKET_ERROR && timeout_ms >= 0 && WSAGetLastError() == WSAETIMEDOUT) {
    return net_no_answer;
  }
  return n;
}

void net_close(socket_value s) {
  closesocket(handle(s));
}
