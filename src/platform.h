// The few socket operations whose form differs between systems. device_link.cpp calls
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

// Puts standard output and error in binary mode where the system would translate line ends.
void set_binary_output();
// Starts the socket layer; false when it failed.
bool net_startup();
// The error code of the last failed socket call.
int net_last_error();
// Prints `format` to `stream` with the system's text for `code` in place of its one %s.
void net_print_error(FILE* stream, const char* format, int code);
// Connects within timeout_ms milliseconds (negative: the system's own bound). On false the
// error code says why; a run out of time reads as the system's "timed out".
bool net_connect(socket_value s, const sockaddr_in& address, int timeout_ms);
// One send that never raises a signal: the count of bytes taken, or -1.
long net_send(socket_value s, const char* data, size_t size);
// One receive that waits at most timeout_ms milliseconds (negative: without bound): the
// count of bytes, 0 when the peer has closed, -1 on error, or net_no_answer.
long net_recv(socket_value s, char* data, size_t size, int timeout_ms);
const long net_no_answer = -2;
void net_close(socket_value s);
