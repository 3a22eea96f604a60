/* Loads tavrin-sim on 127.0.0.1 and prints what it measured, one number per line.

   simload pipelined PORT CLIENTS LINES   commands per second: CLIENTS connections send
                                          LINES commands in all, each without waiting
   simload roundtrips PORT LINES          round trips per second: each command waits for
                                          the answer to the one before
   simload idle PORT COUNT                opens COUNT connections, has each answered once,
                                          prints "ready" and holds them until standard
                                          input ends

   Every wait is bounded (60 s); a sim that does not keep up ends the run with status 1. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char kLine[] = "AUX1.source=IN2\n";

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int connect_to(int port) {
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (fd < 0 || connect(fd, (struct sockaddr*)&to, sizeof to) != 0) {
    perror("simload: connect");
    exit(1);
  }
  return fd;
}

static void fail(const char* what) {
  fprintf(stderr, "simload: %s\n", what);
  exit(1);
}

/* Waits for `lines` answer lines on fd. */
static void read_answers(int fd, long lines) {
  char buffer[65536];
  while (lines > 0) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) fail("no answer within 60 s");
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) fail("connection closed");
    for (ssize_t i = 0; i < n; ++i) lines -= buffer[i] == '\n';
  }
}

static double pipelined(int port, int clients, long lines) {
  int fds[64];
  long to_send[64], to_read[64];
  size_t sent_part[64];
  if (clients < 1 || clients > 64) fail("1 to 64 clients");
  for (int i = 0; i < clients; ++i) {
    fds[i] = connect_to(port);
    fcntl(fds[i], F_SETFL, O_NONBLOCK);
    to_send[i] = to_read[i] = lines / clients;
    sent_part[i] = 0;
  }
  char batch[64 * sizeof kLine];
  for (size_t i = 0; i < 64; ++i) memcpy(batch + i * (sizeof kLine - 1), kLine, sizeof kLine - 1);
  const double start = now();
  for (int open = clients; open > 0;) {
    struct pollfd polls[64];
    for (int i = 0; i < clients; ++i) {
      polls[i].fd = to_read[i] > 0 ? fds[i] : -1;
      polls[i].events = (short)(POLLIN | (to_send[i] > 0 ? POLLOUT : 0));
    }
    if (poll(polls, (nfds_t)clients, 60000) <= 0) fail("stalled for 60 s");
    for (int i = 0; i < clients; ++i) {
      if (polls[i].revents & POLLOUT) {
        /* Whole lines only, a batch at a time, so that the count stays exact. */
        const long whole = to_send[i] < 64 ? to_send[i] : 64;
        const size_t size = (size_t)whole * (sizeof kLine - 1) - sent_part[i];
        const ssize_t n = send(fds[i], batch + sent_part[i], size, MSG_NOSIGNAL);
        if (n > 0) {
          sent_part[i] += (size_t)n;
          if (sent_part[i] == (size_t)whole * (sizeof kLine - 1)) {
            to_send[i] -= whole;
            sent_part[i] = 0;
          }
        }
      }
      if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const ssize_t n = read(fds[i], buffer, sizeof buffer);
        if (n <= 0) fail("connection closed");
        for (ssize_t k = 0; k < n; ++k) to_read[i] -= buffer[k] == '\n';
        if (to_read[i] <= 0) --open;
      }
    }
  }
  const double seconds = now() - start;
  for (int i = 0; i < clients; ++i) close(fds[i]);
  return (double)(lines / clients * clients) / seconds;
}

static double roundtrips(int port, long lines) {
  const int fd = connect_to(port);
  const double start = now();
  for (long i = 0; i < lines; ++i) {
    if (send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof kLine - 1)) {
      fail("send failed");
    }
    read_answers(fd, 1);
  }
  const double seconds = now() - start;
  close(fd);
  return (double)lines / seconds;
}

static void idle(int port, int count) {
  struct rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  for (int i = 0; i < count; ++i) {
    const int fd = connect_to(port);
    if (send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL) < 0) fail("send failed");
    read_answers(fd, 1);
  }
  printf("ready\n");
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "pipelined") == 0) {
    printf("%.0f\n", pipelined(atoi(argv[2]), atoi(argv[3]), atol(argv[4])));
  } else if (argc == 4 && strcmp(argv[1], "roundtrips") == 0) {
    printf("%.0f\n", roundtrips(atoi(argv[2]), atol(argv[3])));
  } else if (argc == 4 && strcmp(argv[1], "idle") == 0) {
    idle(atoi(argv[2]), atoi(argv[3]));
  } else {
    fprintf(stderr,
            "usage: simload pipelined PORT CLIENTS LINES | roundtrips PORT LINES | "
            "idle PORT COUNT\n");
    return 2;
  }
  return 0;
}
