// The one TCP connection to the switcher and the exchange of commands over it.
#pragma once

#include "platform.h"

// The switcher's TCP port; only its low 16 bits are used.
extern int port;
// The socket of the connection, -1 when there is none.
extern socket_value sock;
// Bound on the connection attempt, on the send and on the wait for the answer, each, in
// milliseconds; negative for none.
extern int timeout_ms;

// How the exchange of one command ended; each but the first has printed its message.
enum exchange {
  answered,        // the line went out whole and the answer has been printed
  send_failed,     // the line did not go out whole; what came back has been printed
  closed_silent,   // the switcher closed the connection without answering
  no_answer,       // no answer within timeout_ms
  receive_failed,  // the system reported an error while waiting for the answer
  unread           // nothing printed: on a connection used before, the switcher had closed it
                   // with the line unread, which its reset before any answer shows
};

// Opens the connection to `address` (dotted IPv4 text) and `port`. On failure it has
// written a diagnostic to standard error, and `sock` is -1.
bool connect(const char* address);
// Closes the connection if there is one; false when there was none.
bool close_socket();
// True when the connection can take the next command: the switcher has not closed it.
// Bytes that came after the last answer are dropped, as a single run drops them.
bool still_open();
// Sends `command` as one line ended by CR LF, reads one answer of at most 1024 bytes and
// prints it to standard output as it came, up to its first zero byte. `reused` says that
// the connection carried commands before, so that `unread` can be told.
exchange send_command(const char* command, bool reused = false);
