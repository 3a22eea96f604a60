// tavrin-sim: a stand-in switcher. It listens on 127.0.0.1:3005 unless told otherwise,
// answers each command line with one line and logs every command on standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "switcher.h"

namespace {

using Clock = std::chrono::steady_clock;

const size_t kMaxLine = 4096;          // longer lines get an error and the connection closes
const size_t kMaxPending = 64 * 1024;  // answers waiting for a slow reader; reading pauses past it
const size_t kMaxClients = 64;         // more connections than this are closed on arrival

struct Answer {
  Clock::time_point due;
  std::string text;
};

struct Client {
  int fd;
  std::string peer;
  std::string input;           // bytes of a line not yet complete
  std::deque<Answer> delayed;  // answers held back by -d
  std::string output;          // answers due, not yet sent
  bool closing = false;        // no more input: close once everything is sent
};

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) {
  stop_requested = 1;
}

void print_usage() {
  std::fprintf(stderr,
               "usage: tavrin-sim [-p port] [-l address] [-d milliseconds]\n"
               "  -p  TCP port to listen on, 3005 by default; 0 takes any free one\n"
               "  -l  IPv4 address to listen on, 127.0.0.1 by default\n"
               "  -d  hold every answer back this long, 0 by default\n");
}

// A whole number from min to max, or false.
bool parse_number(const char* text, long min, long max, long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && *value >= min && *value <= max;
}

// The command as a log line may show it: bytes outside printable ASCII become \xNN.
std::string printable(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown;
}

void log_line(const std::string& peer, const std::string& what) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::fprintf(stderr, "%s %s %s\n", stamp, peer.c_str(), what.c_str());
}

void answer(Client& client, const std::string& command, const std::string& text, int delay_ms) {
  log_line(client.peer, printable(command) + " -> " + text);
  client.delayed.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), text + "\r\n"});
}

// Answers each complete line the client has sent.
void serve_lines(Client& client, SwitcherState& state, int delay_ms) {
  bool too_long = false;
  for (const std::string& line : take_lines(client.input, kMaxLine, &too_long)) {
    answer(client, line, execute(state, line), delay_ms);
  }
  if (too_long) {
    answer(client, "(a line over " + std::to_string(kMaxLine) + " bytes)", "ERROR line too long",
           delay_ms);
    client.closing = true;
  }
}

size_t pending(const Client& client) {
  size_t size = client.output.size();
  for (const Answer& a : client.delayed) size += a.text.size();
  return size;
}

// Reads what the client sent; false when the connection is to be dropped at once.
bool read_from(Client& client, SwitcherState& state, int delay_ms) {
  char buffer[4096];
  const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) {
    client.closing = true;  // answer what came, then close
    return true;
  }
  client.input.append(buffer, static_cast<size_t>(n));
  serve_lines(client, state, delay_ms);
  return true;
}

// Sends what is due; false when the connection is finished or broken.
bool write_to(Client& client) {
  while (!client.delayed.empty() && client.delayed.front().due <= Clock::now()) {
    client.output += client.delayed.front().text;
    client.delayed.pop_front();
  }
  if (!client.output.empty()) {
    const ssize_t n = send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) client.output.erase(0, static_cast<size_t>(n));
  }
  return !(client.closing && pending(client) == 0);
}

void accept_client(int listener, std::vector<Client>& clients) {
  sockaddr_in from;
  socklen_t size = sizeof from;
  const int fd =
      accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  char address[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
  const std::string peer = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
  if (clients.size() >= kMaxClients) {
    log_line(peer, "refused: too many connections");
    close(fd);
    return;
  }
  clients.push_back(Client{fd, peer, "", {}, "", false});
}

// Milliseconds until the first held-back answer is due; -1 when none is.
int next_due_ms(const std::vector<Client>& clients) {
  int wait = -1;
  for (const Client& c : clients) {
    if (c.delayed.empty() || !c.output.empty()) continue;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(c.delayed.front().due - Clock::now());
    const int ms = left.count() < 0 ? 0 : static_cast<int>(std::min<long>(left.count(), INT_MAX));
    if (wait < 0 || ms < wait) wait = ms;
  }
  return wait;
}

int listen_on(const char* address, int port) {
  sockaddr_in at;
  std::memset(&at, 0, sizeof at);
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &at.sin_addr) != 1) {
    std::fprintf(stderr, "tavrin-sim: not an IPv4 address: %s\n", address);
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t size = sizeof at;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    std::fprintf(stderr, "tavrin-sim: can't listen on %s:%d: %s\n", address, port,
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  std::fprintf(stderr, "tavrin-sim: listening on %s:%d\n", address, ntohs(at.sin_port));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = "127.0.0.1";
  long port = 3005;
  long delay_ms = 0;
  for (int option; (option = getopt(argc, argv, "p:l:d:h")) != -1;) {
    if (option == 'p' && parse_number(optarg, 0, 65535, &port)) continue;
    if (option == 'd' && parse_number(optarg, 0, 3600 * 1000, &delay_ms)) continue;
    if (option == 'l') {
      address = optarg;
      continue;
    }
    if (option == 'p' || option == 'd') {
      std::fprintf(stderr, "tavrin-sim: -%c: not a whole number in range: %s\n", option, optarg);
    }
    print_usage();
    return option == 'h' ? 0 : 1;
  }
  if (optind != argc) {
    print_usage();
    return 1;
  }

  // SIGINT and SIGTERM are let through only while the loop waits, so none is missed.
  sigset_t stops, waiting;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &waiting);
  struct sigaction on;
  std::memset(&on, 0, sizeof on);
  on.sa_handler = on_stop;
  sigaction(SIGINT, &on, nullptr);
  sigaction(SIGTERM, &on, nullptr);

  const int listener = listen_on(address, static_cast<int>(port));
  if (listener < 0) return 2;

  SwitcherState state = initial_state();
  std::vector<Client> clients;
  std::vector<pollfd> polls;
  while (!stop_requested) {
    polls.assign(1, pollfd{listener, POLLIN, 0});
    for (const Client& c : clients) {
      short events = 0;
      if (!c.closing && pending(c) < kMaxPending) events |= POLLIN;
      if (!c.output.empty()) events |= POLLOUT;
      polls.push_back(pollfd{c.fd, events, 0});
    }
    const int wait = next_due_ms(clients);
    timespec bound = {wait / 1000, (wait % 1000) * 1000000L};
    if (ppoll(polls.data(), polls.size(), wait < 0 ? nullptr : &bound, &waiting) < 0) continue;

    // Serve the clients that were polled, then take new ones.
    for (size_t i = clients.size(); i-- > 0;) {
      Client& c = clients[i];
      const short events = polls[i + 1].revents;
      bool keep = true;
      if (events & (POLLIN | POLLHUP | POLLERR))
        keep = read_from(c, state, static_cast<int>(delay_ms));
      if (keep) keep = write_to(c);
      if (!keep) {
        close(c.fd);
        clients.erase(clients.begin() + static_cast<long>(i));
      }
    }
    if (polls[0].revents & POLLIN) accept_client(listener, clients);
  }

  for (const Client& c : clients) close(c.fd);
  close(listener);
  std::fprintf(stderr, "tavrin-sim: stopped\n");
  return 0;
}
