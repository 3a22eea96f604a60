#include "device_link.h"

#include <stdlib.h>
#include <string.h>

#include "arguments.h"

int port = 3005;
socket_value sock = -1;
int timeout_ms = 5000;

bool connect(const char* address) {
  sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == -1) {
    net_print_error(stderr, "error: failed to create socket: %s\n", net_last_error());
    return false;
  }

  const int one = 1;
  const char* value = reinterpret_cast<const char*>(&one);
  if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, value, sizeof one) < 0 ||
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, value, sizeof one) < 0) {
    net_print_error(stderr, "error: failed to setsockopt: %s\n", net_last_error());
    close_socket();
    return false;
  }

  sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr(address);
  to.sin_port = htons(static_cast<unsigned short>(port & 0xFFFF));
  if (!net_connect(sock, to, timeout_ms)) {
    net_print_error(stderr, "error: failed to connect: %s\n", net_last_error());
    close_socket();
    return false;
  }
  return true;
}

bool close_socket() {
  // 0 is a valid descriptor: the system hands it out when standard input is closed.
  if (sock < 0) return false;
  net_close(sock);
  sock = -1;
  return true;
}

bool still_open() {
  char dropped[1024];
  size_t count = 0;
  // A switcher that never stops talking cannot hold the run here.
  for (int reads = 0; reads < 64; ++reads) {
    switch (net_recv(sock, dropped, sizeof dropped, 0, &count)) {
      case net_done:
        continue;
      case net_timed_out:
        return true;  // nothing more has arrived
      default:
        return false;
    }
  }
  return true;
}

// Sends the whole line in one buffer, so that a short command leaves in one segment; the
// stack holds the usual ones, which spares the system calls of an allocation.
static bool send_line(const char* command) {
  const size_t size = strlen(command) + 2;
  char usual[256];
  char* line = size <= sizeof usual ? usual : static_cast<char*>(malloc(size));
  if (line == nullptr) return false;
  memcpy(line, command, size - 2);
  memcpy(line + size - 2, "\r\n", 2);
  const bool sent = net_send(sock, line, size, timeout_ms) == net_done;
  if (line != usual) free(line);
  return sent;
}

exchange send_command(const char* command, bool reused) {
  const bool sent = send_line(command);
  char answer[1024 + 1];
  size_t count = 0;
  const net_outcome received = net_recv(sock, answer, 1024, timeout_ms, &count);
  const int error = net_last_error();
  // A switcher that closes after each answer may have done so while the line was on its way.
  if (reused && received == net_reset) return unread;

  // The answer is still read when the send failed: the switcher may say why.
  if (!sent) printf("error: TcpClient::write() send data failed!\n");
  switch (received) {
    case net_done:
      answer[count] = '\0';
      printf("%s", answer);
      return sent ? answered : send_failed;
    case net_closed:
      // The command may or may not have been carried out.
      printf("error: the switcher closed the connection without answering\n");
      return closed_silent;
    case net_timed_out: {
      char bound[32];
      format_seconds(timeout_ms, bound, sizeof bound);
      printf("error: no answer within %s s\n", bound);
      return no_answer;
    }
    default:
      net_print_error(stdout, "error: %s\n", error, true);
      return receive_failed;
  }
}
