// Windows: Winsock 2, WSAGetLastError and the system's message table; arguments and file
// names come as UTF-16 and are handled as UTF-8. platform.h brings winsock2.h, which must
// come before windows.h.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// msvcrt's own split of the wide command line, as it hands it to a wmain.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,
                              int* start_info);

namespace {

SOCKET handle(socket_value s) {
  return static_cast<SOCKET>(s);
}

int clamp_size(size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

// Waits at most timeout_ms (negative: without bound) until `s` is readable, or writable or
// failed (where Windows reports a connection attempt that failed): more than 0 when it is,
// 0 when the time ran out, SOCKET_ERROR on error.
int wait_for(SOCKET s, bool writable, int timeout_ms) {
  fd_set set, failed;
  FD_ZERO(&set);
  FD_SET(s, &set);
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval bound = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, writable ? nullptr : &set, writable ? &set : nullptr,
                writable ? &failed : nullptr, timeout_ms < 0 ? nullptr : &bound);
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

// The UTF-8 form of `text`, in memory that lives until exit; null when there is none.
char* utf8_of(const wchar_t* text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  char* utf8 = size > 0 ? static_cast<char*>(malloc(static_cast<size_t>(size))) : nullptr;
  if (utf8 == nullptr || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8, size,
                                             nullptr, nullptr) != size) {
    return nullptr;
  }
  return utf8;
}

}  // namespace

// The narrow arguments are in the ANSI code page, which has no room for most of Unicode.
bool utf8_arguments(int* argc, char*** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int start_info = 0;
  if (__wgetmainargs(&count, &wide, &environment, 0, &start_info) < 0) return false;
  char** args = static_cast<char**>(malloc((static_cast<size_t>(count) + 1) * sizeof(char*)));
  if (args == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    args[i] = utf8_of(wide[i]);
    if (args[i] == nullptr) return false;
  }
  args[count] = nullptr;
  *argc = count;
  *argv = args;
  return true;
}

// The console would otherwise turn every LF, the answer's included, into CR LF, and a
// Ctrl-Z read from a file into its end.
void set_binary_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

FILE* open_for_reading(const char* path) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  wchar_t* wide = size > 0 ? static_cast<wchar_t*>(malloc(size * sizeof(wchar_t))) : nullptr;
  if (wide == nullptr) return nullptr;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, size);
  FILE* file = _wfopen(wide, L"rb");
  free(wide);
  return file;
}

bool net_startup() {
  WSADATA data;
  return WSAStartup(0x0202, &data) == 0;
}

int net_last_error() {
  return WSAGetLastError();
}

void net_print_error(FILE* stream, const char* format, int code, bool one_line) {
  if (stream != stdout) fflush(stdout);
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
  // The system's texts end in CR LF of their own.
  for (size_t end = strlen(text); one_line && end > 0 && strchr("\r\n", text[end - 1]);) {
    text[--end] = '\0';
  }
  fprintf(stream, format, text);
  LocalFree(text);
}

bool net_connect(socket_value s, const sockaddr_in& address, int timeout_ms) {
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&address);
  if (timeout_ms < 0) return connect(handle(s), to, sizeof address) != SOCKET_ERROR;

  // Bounded: start the connection without blocking, wait for it, then block again.
  if (!set_blocking(handle(s), false)) return false;
  bool done = connect(handle(s), to, sizeof address) != SOCKET_ERROR;
  if (!done && WSAGetLastError() == WSAEWOULDBLOCK) {
    const int ready = wait_for(handle(s), true, timeout_ms);
    if (ready == 0) WSASetLastError(WSAETIMEDOUT);
    if (ready > 0) {
      int error = 0;
      int size = sizeof error;
      getsockopt(handle(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      done = error == 0;
      WSASetLastError(error);
    }
  }
  const int error = WSAGetLastError();
  if (!set_blocking(handle(s), true)) return false;
  WSASetLastError(error);
  return done;
}

net_outcome net_send(socket_value s, const char* data, size_t size, int timeout_ms) {
  // Only what fits now, so that the wait for room keeps to the bound.
  if (!set_blocking(handle(s), false)) return net_failed;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  net_outcome outcome = net_done;
  for (size_t sent = 0; sent < size && outcome == net_done;) {
    const int n = send(handle(s), data + sent, clamp_size(size - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      outcome = net_failed;
      continue;
    }
    const ULONGLONG now = GetTickCount64();
    const int ready = timeout_ms < 0   ? wait_for(handle(s), true, -1)
                      : now < deadline ? wait_for(handle(s), true, int(deadline - now))
                                       : 0;
    if (ready == 0) {
      WSASetLastError(WSAETIMEDOUT);
      outcome = net_timed_out;
    } else if (ready == SOCKET_ERROR) {
      outcome = net_failed;
    }
  }
  const int error = WSAGetLastError();
  if (!set_blocking(handle(s), true)) return net_failed;
  WSASetLastError(error);
  return outcome;
}

// A bound on the receive itself, not select: a reset that arrives while select waits would
// be read afterwards as a close. Only a look at what has arrived uses select.
net_outcome net_recv(socket_value s, char* data, size_t size, int timeout_ms, size_t* count) {
  if (timeout_ms == 0 && wait_for(handle(s), false, 0) == 0) return net_timed_out;
  if (timeout_ms > 0) {
    const DWORD bound = static_cast<DWORD>(timeout_ms);
    setsockopt(handle(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound),
               sizeof bound);
  }
  const int n = recv(handle(s), data, clamp_size(size), 0);
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (timeout_ms > 0 && error == WSAETIMEDOUT) return net_timed_out;
    return error == WSAECONNRESET ? net_reset : net_failed;
  }
  if (n == 0) return net_closed;
  *count = static_cast<size_t>(n);
  return net_done;
}

void net_close(socket_value s) {
  closesocket(handle(s));
}
