#include "device_link.h"

#include <stdlib.h>
#include <string.h>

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

// Sends all of the line, resuming after a short send; false when a send failed.
static bool send_all(const char* line, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const long n = net_send(sock, line + sent, size - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool send_command(const char* command) {
  // One buffer for the whole line, so that it leaves in one send.
  const size_t size = strlen(command) + 2;
  char* line = static_cast<char*>(malloc(size));
  bool sent = false;
  if (line != nullptr) {
    memcpy(line, command, size - 2);
    memcpy(line + size - 2, "\r\n", 2);
    sent = send_all(line, size);
    free(line);
  }
  // The answer is still read when the send failed: the switcher may say why.
  if (!sent) printf("error: TcpClient::write() send data failed!\n");

  char answer[1024 + 1];
  const long n = net_recv(sock, answer, 1024, timeout_ms);
  if (n == net_no_answer) {
    printf("error: no answer within %g s\n", timeout_ms / 1000.0);
    return false;
  }
  if (n < 0) {
    net_print_error(stdout, "error: %s\n", net_last_error());
    return false;
  }
  answer[n] = '\0';
  printf("%s", answer);
  return sent;
}
