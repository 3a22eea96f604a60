/* The least a client can do: socket, connect, send, one receive, write. No checks beyond
   what keeps it from writing garbage; it is the yardstick, not a tool. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  char line[4096];
  size_t size = strlen(argv[3]);
  if (size > sizeof line - 2) return 1;
  memcpy(line, argv[3], size);
  memcpy(line + size, "\r\n", 2);

  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[1]));
  to.sin_addr.s_addr = inet_addr(argv[2]);
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0 || connect(fd, (struct sockaddr*)&to, sizeof to) != 0) return 2;
  if (send(fd, line, size + 2, 0) != (ssize_t)(size + 2)) return 3;
  char answer[1024];
  ssize_t n = recv(fd, answer, sizeof answer, 0);
  if (n > 0 && write(1, answer, (size_t)n) != n) return 3;
  close(fd);
  return n < 0 ? 3 : 0;
}
