// tavrin-sim: a stand-in switcher. It listens on 127.0.0.1:3005 unless told otherwise,
// answers each command line with one line and logs every command on standard error.
// One session per connection on one asio loop, which main owns.
#include <getopt.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "log.h"
#include "switcher.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const size_t kMaxLine = 4096;          // longer lines get an error and the connection closes
const size_t kMaxPending = 64 * 1024;  // answers waiting for a slow reader; reading pauses past it
const size_t kMaxClients = 1024;       // past it, a connection is told so and closed
const auto kRetryAccept = std::chrono::milliseconds(100);  // after running out of descriptors

struct Options {
  const char* address = "127.0.0.1";
  long port = 3005;
  long delay_ms = 0;
  long idle_s = 300;
};

void print_usage() {
  std::fprintf(stderr,
               "usage: tavrin-sim [-p port] [-l address] [-d milliseconds] [-i seconds]\n"
               "  -p  TCP port to listen on, 3005 by default; 0 takes any free one\n"
               "  -l  IPv4 address to listen on, 127.0.0.1 by default\n"
               "  -d  hold every answer back this long, 0 by default\n"
               "  -i  close a connection that has sent nothing this long, 300 by default;\n"
               "      0 for never\n");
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

bool out_of_descriptors(const asio::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error.value() == ENFILE;
}

class Server;

// One connection: lines in, one answer line out for each, in order.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server, bool refused);
  void start();

 private:
  struct Held {
    Clock::time_point due;
    std::string text;
  };

  void read();
  void take(const char* bytes, size_t size);
  void answer(const std::string& command, const std::string& text);
  void write();
  void arm_idle();
  void finish();

  tcp::socket socket_;
  Server& server_;
  std::string peer_;
  const bool refused_;    // over the limit: told so at its first line, then closed
  std::string input_;     // bytes of a line not yet complete
  std::list<Held> held_;  // answers held back by -d; empty, it holds no memory
  std::string due_;       // answers due, waiting for the write under way
  std::string writing_;   // what the write under way sends
  Clock::time_point last_read_ = Clock::now();
  bool reading_ = false;
  bool ending_ = false;  // no more input: close once everything is sent
  bool closed_ = false;
  asio::steady_timer delay_;
  asio::steady_timer idle_;
};

class Server {
 public:
  Server(asio::io_context& io, tcp::acceptor acceptor, const Options& options)
      : acceptor_(std::move(acceptor)), retry_(io), options_(options), state_(initial_state()) {}

  void accept() {
    if (!acceptor_.is_open()) return;  // stopped
    acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (out_of_descriptors(error)) {
        // The connection waits in the backlog until a descriptor is free again: after a
        // pause, or sooner when a connection closes (which cancels the pause).
        if (!waiting_) log_line("", "tavrin-sim: accept: " + error.message() + "; waiting");
        waiting_ = true;
        retry_.expires_after(kRetryAccept);
        retry_.async_wait([this](const asio::error_code&) { accept(); });
        return;
      }
      waiting_ = false;
      if (!error) {
        const bool refused = active_ >= kMaxClients;
        if (!refused) ++active_;
        std::make_shared<Session>(std::move(socket), *this, refused)->start();
      }
      accept();
    });
  }

  void stop() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  }

  // A served connection has closed: its descriptor is free for a waiting one.
  void closed(bool refused) {
    if (!refused) --active_;
    if (waiting_) retry_.cancel();
  }

  const Options& options() const { return options_; }
  SwitcherState& state() { return state_; }
  // Where sessions read into; one loop on one thread uses it for one read at a time.
  std::array<char, 65536>& buffer() { return buffer_; }

 private:
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  bool waiting_ = false;
  size_t active_ = 0;
  const Options& options_;
  SwitcherState state_;
  std::array<char, 65536> buffer_;
};

Session::Session(tcp::socket socket, Server& server, bool refused)
    : socket_(std::move(socket)),
      server_(server),
      refused_(refused),
      delay_(socket_.get_executor()),
      idle_(socket_.get_executor()) {
  asio::error_code error;
  const tcp::endpoint from = socket_.remote_endpoint(error);
  peer_ = error ? "?" : from.address().to_string() + ":" + std::to_string(from.port());
}

void Session::start() {
  asio::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.non_blocking(true, ignored);  // reads take what is there, never wait
  arm_idle();
  read();
}

// Waits until there is something to read, then reads it into the server's one buffer: a
// connection that sends nothing holds no buffer of its own.
void Session::read() {
  if (reading_ || ending_ || closed_) return;
  if (due_.size() + writing_.size() >= kMaxPending) return;  // resumed once the reader catches up
  reading_ = true;
  auto self = shared_from_this();
  socket_.async_wait(tcp::socket::wait_read, [this, self](asio::error_code error) {
    reading_ = false;
    if (closed_) return;
    size_t size = 0;
    if (!error) size = socket_.read_some(asio::buffer(server_.buffer()), error);
    if (error == asio::error::would_block) {
      read();
      return;
    }
    if (error) {
      ending_ = true;  // answer what came, then close
    } else {
      last_read_ = Clock::now();
      take(server_.buffer().data(), size);
    }
    write();
    read();
  });
}

// Answers each complete line that the bytes complete.
void Session::take(const char* bytes, size_t size) {
  input_.append(bytes, size);
  bool too_long = false;
  for (const std::string& line : take_lines(input_, kMaxLine, &too_long)) {
    if (refused_) {
      answer(line, "ERROR too many connections");
      ending_ = true;
      return;
    }
    answer(line, execute(server_.state(), line));
  }
  if (too_long) {
    answer("(a line over " + std::to_string(kMaxLine) + " bytes)", "ERROR line too long");
    ending_ = true;
  }
}

void Session::answer(const std::string& command, const std::string& text) {
  log_line(peer_, printable(command) + " -> " + text);
  const long delay_ms = server_.options().delay_ms;
  if (delay_ms == 0 && held_.empty()) {
    due_ += text + "\r\n";
  } else {
    held_.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), text + "\r\n"});
  }
}

// Sends what is due, one write at a time; closes once all is sent and nothing more comes.
void Session::write() {
  if (closed_ || !writing_.empty()) return;
  while (!held_.empty() && held_.front().due <= Clock::now()) {
    due_ += held_.front().text;
    held_.pop_front();
  }
  if (due_.empty()) {
    if (!held_.empty()) {
      auto self = shared_from_this();
      delay_.expires_at(held_.front().due);
      delay_.async_wait([this, self](const asio::error_code& error) {
        if (!error) write();
      });
    } else if (ending_) {
      finish();
    }
    return;
  }
  writing_.swap(due_);
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writing_),
                    [this, self](const asio::error_code& error, size_t) {
                      writing_.clear();
                      if (error) {
                        finish();
                        return;
                      }
                      write();
                      read();
                    });
}

// A connection is idle once it has sent nothing for the idle time and is owed no answer.
// The timer runs out at most once per idle time, whatever the traffic.
void Session::arm_idle() {
  const auto idle_time = std::chrono::seconds(server_.options().idle_s);
  if (idle_time.count() == 0) return;
  auto self = shared_from_this();
  idle_.expires_at(last_read_ + idle_time);
  idle_.async_wait([this, self, idle_time](const asio::error_code& error) {
    if (error || closed_) return;
    const bool owed = !writing_.empty() || !due_.empty() || !held_.empty();
    if (owed) last_read_ = Clock::now();
    if (owed || Clock::now() < last_read_ + idle_time) {
      arm_idle();
      return;
    }
    log_line(peer_, "closed: nothing sent for " + std::to_string(idle_time.count()) + " s");
    finish();
  });
}

void Session::finish() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  // Shutting the sending side first lets the client read every answer before the close.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
  delay_.cancel();
  idle_.cancel();
  server_.closed(refused_);
}

// Readies the process for a long unattended run, where the system allows.
void prepare_process() {
#ifdef _WIN32
  // The log's lines end in LF, as on every system.
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // A closed standard descriptor would be handed to a socket, and the log would go to it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
  // A log reader that has gone must not end the service.
  signal(SIGPIPE, SIG_IGN);
  // Every connection takes a descriptor.
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
}

// False, with usage printed, for options that make no sense; *status is the exit status.
bool parse_options(int argc, char** argv, Options* options, int* status) {
  for (int option; (option = getopt(argc, argv, "p:l:d:i:h")) != -1;) {
    if (option == 'p' && parse_number(optarg, 0, 65535, &options->port)) continue;
    if (option == 'd' && parse_number(optarg, 0, 3600 * 1000, &options->delay_ms)) continue;
    if (option == 'i' && parse_number(optarg, 0, 24 * 3600, &options->idle_s)) continue;
    if (option == 'l') {
      options->address = optarg;
      continue;
    }
    if (option == 'p' || option == 'd' || option == 'i') {
      std::fprintf(stderr, "tavrin-sim: -%c: not a whole number in range: %s\n", option, optarg);
    }
    print_usage();
    *status = option == 'h' ? 0 : 1;
    return false;
  }
  if (optind != argc) {
    print_usage();
    *status = 1;
    return false;
  }
  asio::error_code error;
  asio::ip::make_address_v4(options->address, error);
  if (error) {
    std::fprintf(stderr, "tavrin-sim: -l: not an IPv4 address: %s\n", options->address);
    print_usage();
    *status = 1;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  Options options;
  int status = 0;
  if (!parse_options(argc, argv, &options, &status)) return status;

  asio::io_context io(1);
  const tcp::endpoint at(asio::ip::make_address_v4(options.address),
                         static_cast<unsigned short>(options.port));
  tcp::acceptor acceptor(io);
  asio::error_code error;
  acceptor.open(at.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(at, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "tavrin-sim: can't listen on %s:%ld: %s\n", options.address, options.port,
                 error.message().c_str());
    return 2;
  }
  std::fprintf(stderr, "tavrin-sim: listening on %s:%u\n", options.address,
               static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stderr);

  log_start();
  Server server(io, std::move(acceptor), options);
  server.accept();
  asio::signal_set stops(io, SIGINT, SIGTERM);
#ifdef SIGBREAK
  stops.add(SIGBREAK);  // Ctrl-Break in a Windows console
#endif
  stops.async_wait([&](const asio::error_code&, int) {
    server.stop();
    io.stop();
  });
  io.run();

  log_line("", "tavrin-sim: stopped");
  // A sink that takes nothing more must not keep the process from ending.
  if (!log_stop(1000)) std::_Exit(0);
  return 0;
}
