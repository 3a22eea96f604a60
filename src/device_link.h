// The one TCP connection to the switcher and the exchange of one command over it.
#pragma once

#include "platform.h"

// The switcher's TCP port; only its low 16 bits are used.
extern int port;
// The socket of the connection, -1 when there is none.
extern socket_value sock;
// Bound on the connection attempt and on the wait for the answer, each, in milliseconds;
// negative for none.
extern int timeout_ms;

// Opens the connection to `address` (dotted IPv4 text) and `port`. On failure it has
// written a diagnostic to standard error, and `sock` is -1.
bool connect(const char* address);
// Closes the connection if there is one; false when there was none.
bool close_socket();
// Sends `command` as one line ended by CR LF, reads one answer of at most 1024 bytes and
// prints it to standard output as it came. False when the exchange failed (a message
// has been printed) or no answer came within `timeout_ms`.
bool send_command(const char* command);
