// The few operations whose form differs between systems. The rest of the client calls
// these and the common BSD calls (socket, setsockopt, inet_addr, htons), so that it needs
// no #ifdef of its own; each system has one implementation file.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

// A socket as the system hands it out, signed and wide enough for every system's
// (a Win64 SOCKET is 64 bits). -1 is no socket.
typedef intptr_t socket_value;

// How a send or a receive ended.
enum net_outcome {
  net_done,       // all sent, or data received
  net_closed,     // the peer has closed: nothing more will come
  net_timed_out,  // the bound passed first
  net_reset,      // the peer reset the connection; net_last_error() says so
  net_failed,     // the system reported another error; net_last_error() says which
};

// Replaces the arguments with their UTF-8 form where the system hands them over in another
// encoding; false when one of them has no UTF-8 form.
bool utf8_arguments(int* argc, char*** argv);
// Puts the standard streams in binary mode where the system would translate line ends.
void set_binary_streams();
// Opens the file that the UTF-8 `path` names for reading bytes, or returns null.
FILE* open_for_reading(const char* path);

// Starts the socket layer; false when it failed.
bool net_startup();
// The error code of the last failed socket call.
int net_last_error();
// Prints `format` to `stream` with the system's text for `code` in place of its one %s,
// after whatever standard output still holds, so that lines keep the order of the run.
// With `one_line`, the line break that the system's text may end in is left out.
void net_print_error(FILE* stream, const char* format, int code, bool one_line = false);
// Connects within timeout_ms milliseconds (negative: the system's own bound). On false the
// error code says why; a run out of time reads as the system's "timed out".
bool net_connect(socket_value s, const sockaddr_in& address, int timeout_ms);
// Sends all `size` bytes within timeout_ms milliseconds (negative: without bound), never
// raising a signal: net_done, net_timed_out or net_failed.
net_outcome net_send(socket_value s, const char* data, size_t size, int timeout_ms);
// Receives at most `size` bytes into `data`, waiting at most timeout_ms milliseconds
// (negative: without bound, 0: only what has arrived): net_done with *count set, net_closed,
// net_timed_out, net_reset or net_failed.
net_outcome net_recv(socket_value s, char* data, size_t size, int timeout_ms, size_t* count);
void net_close(socket_value s);
