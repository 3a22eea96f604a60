#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in loopback(int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A TCP socket bound to 127.0.0.1:port (0: any free one); -1 when the port is taken.
int bound_socket(int port, int* bound_port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  socklen_t size = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    close(fd);
    return -1;
  }
  *bound_port = ntohs(a.sin_port);
  return fd;
}

void send_text(int fd, const std::string& text) {
  if (!text.empty()) send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// For pipes and files; a reader that has gone is the program's story, which the test tells.
void write_text(int fd, const std::string& text) {
  if (!text.empty() && write(fd, text.data(), text.size()) < 0) return;
}

// An argument vector for execv that points into `words`.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

// waitpid's status as a shell shows it: the exit status, or 128 + the signal.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Appends what `fd` has to `text` until `done` holds, the stream ends or the deadline passes.
template <typename Done>
void read_until(int fd, std::string& text, Clock::time_point deadline, Done done) {
  pollfd p = {fd, POLLIN, 0};
  char buffer[65536];
  while (!done(text) && poll(&p, 1, remaining_ms(deadline)) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
}

bool never(const std::string&) {
  return false;
}

// Reads the whole of a file that another process writes to.
std::string file_text(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

// The program this build made, unless TAVRIN_CLI names another.
static std::string program() {
  const char* cli = std::getenv("TAVRIN_CLI");
  return cli != nullptr && *cli != '\0' ? cli : TAVRIN_BUILT_CLI;
}

bool testing_windows_build() {
  const std::string path = program();
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

bool sharing_error_texts() {
  // The musl build words some errors its own way.
  return program() == TAVRIN_BUILT_CLI ? !TAVRIN_BUILT_CLI_MUSL : !testing_windows_build();
}

Outcome run_cli(const std::vector<std::string>& args, RunOptions options) {
  const std::string cli = program();
  const char* launcher = std::getenv("TAVRIN_LAUNCHER");
  Outcome outcome;
  std::vector<std::string> words;
  if (launcher != nullptr && *launcher != '\0') words.push_back(launcher);
  if (options.through.empty()) {
    words.push_back(cli);
  } else {
    // wine's drive Z: is the root of the file system.
    words.push_back(cli.substr(0, cli.rfind('/') + 1) + options.through);
    std::string windows_path = "Z:" + cli;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    words.push_back(windows_path);
  }
  words.insert(words.end(), args.begin(), args.end());

  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    return outcome;
  }
  // A program that has ended before reading its input must not end the tests.
  signal(SIGPIPE, SIG_IGN);
  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn(words, [&] {
    dup2(out[1], 1);
    dup2(options.merge_streams ? out[1] : err[1], 2);
    if (!options.stdout_path.empty()) dup2(open(options.stdout_path.c_str(), O_WRONLY), 1);
    if (!options.stdin_text.empty()) dup2(in[0], 0);
    if (options.close_stdin) close(0);
    if (options.fd_limit > 0) {
      const rlimit limit = {rlim_t(options.fd_limit), rlim_t(options.fd_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // Small enough for the pipe to hold, so that this never waits for the program.
  write_text(in[1], options.stdin_text.substr(0, 60000));
  close(in[1]);

  // Read both streams until both close, for at most a minute.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0 && remaining_ms(deadline) > 0) {
    if (poll(fds, 2, remaining_ms(deadline)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (options.seconds != nullptr) {
    *options.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  outcome.status = exit_status(status);
  return outcome;
}

ScriptedPeer::~ScriptedPeer() {
  received();
  for (int fd : {listener_, stop_[0], stop_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string ScriptedPeer::received() {
  if (thread_.joinable()) {
    if (write(stop_[1], "x", 1) != 1) {
      // The thread still ends at its own deadline.
    }
    thread_.join();
  }
  return received_;
}

void ScriptedPeer::start(int fixed_port, int receive_buffer, std::function<void()> serve) {
  listener_ = bound_socket(fixed_port, &port_);
  if (listener_ < 0) return;
  if (receive_buffer > 0) {
    // Set before listening, so that the accepted connection has it from the start.
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  if (listen(listener_, 8) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
  thread_ = std::thread(std::move(serve));
}

int ScriptedPeer::accept_one(Clock::time_point deadline) {
  pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  if (poll(waits, 2, remaining_ms(deadline)) <= 0 || !(waits[0].revents & POLLIN)) return -1;
  return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

void ScriptedPeer::wait_for_stop(Clock::time_point deadline) {
  pollfd stop = {stop_[0], POLLIN, 0};
  poll(&stop, 1, remaining_ms(deadline));
}

Switcher::Switcher(Script script, int fixed_port) : script_(std::move(script)) {
  start(fixed_port, script_.receive_buffer, [this] { serve(); });
}

void Switcher::serve() {
  // Every wait here ends by itself: a test that goes wrong cannot hang the suite.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  const int fd = accept_one(deadline);
  if (fd < 0) return;
  connected_ = true;
  if (script_.deaf) {
    wait_for_stop(deadline);
    close(fd);
    return;
  }

  // The request ends at the first CR LF, or when the client stops sending.
  read_until(fd, received_, deadline,
             [](const std::string& text) { return text.find("\r\n") != std::string::npos; });

  send_text(fd, script_.answer);
  if (script_.pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.pause_ms));
    send_text(fd, script_.later);
  }
  if (script_.end == Script::reset) {
    const linger abort = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else if (script_.end == Script::hold) {
    read_until(fd, received_, deadline, never);
  }
  close(fd);
}

LineSwitcher::LineSwitcher(std::vector<std::string> answers, Ending ending)
    : answers_(std::move(answers)), ending_(ending) {
  start(0, 0, [this] { serve(); });
}

void LineSwitcher::serve() {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  size_t answered = 0;
  for (;;) {
    const int fd = accept_one(deadline);
    if (fd < 0) return;
    ++connections_;
    std::string pending;  // what arrived and is not yet taken as a line
    for (;;) {
      read_until(fd, pending, deadline,
                 [](const std::string& text) { return text.find("\r\n") != std::string::npos; });
      const size_t end = pending.find("\r\n");
      if (end == std::string::npos) break;  // the client has closed
      received_ += pending.substr(0, end + 2);
      pending.erase(0, end + 2);
      // A client in lock-step sends nothing more until this line is answered.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      char early[4096];
      const ssize_t n = recv(fd, early, sizeof early, MSG_DONTWAIT);
      if (n > 0) pending.append(early, static_cast<size_t>(n));
      if (!pending.empty()) sent_ahead_ = true;
      if (answered < answers_.size()) send_text(fd, answers_[answered++]);
      if (ending_ == close_on_next_line) {
        // Closed with bytes unread, the connection ends in a reset.
        pollfd next = {fd, POLLIN, 0};
        poll(&next, 1, remaining_ms(deadline));
      }
      if (ending_ != keep_open) break;
    }
    received_ += pending;
    close(fd);
  }
}

TempFile::TempFile(const std::string& content) {
  char path[] = "/tmp/tavrin-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  path_ = path;
  write_text(fd, content);
  close(fd);
}

TempFile::~TempFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

Backlogged::Backlogged() {
  listener_ = bound_socket(0, &port_);
  if (listener_ < 0 || listen(listener_, 0) != 0) return;
  // Connections that are never accepted fill the queue; later attempts go unanswered.
  const sockaddr_in to = loopback(port_);
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    fillers_.push_back(fd);
  }
}

Backlogged::~Backlogged() {
  for (int fd : fillers_) close(fd);
  if (listener_ >= 0) close(listener_);
}

int unused_port() {
  int port = 0;
  const int fd = bound_socket(0, &port);
  if (fd >= 0) close(fd);
  return port;
}

Background start_background(const std::vector<std::string>& command, const std::string& ready) {
  Background program;
  std::FILE* log = std::tmpfile();
  if (log == nullptr) return program;
  program.err = dup(fileno(log));
  std::fclose(log);
  program.pid = spawn(command, [&] { dup2(program.err, 2); });
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while ((program.err_text = file_text(program.err)).find(ready) == std::string::npos &&
         remaining_ms(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return program;
}

Outcome stop_background(Background& program, int signal) {
  Outcome outcome;
  if (program.pid <= 0) return outcome;
  outcome.status = stop_process(program.pid, signal);
  program.pid = -1;
  program.err_text = file_text(program.err);
  close(program.err);
  outcome.err = program.err_text;
  return outcome;
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_lines(int fd, int count, int wait_ms) {
  std::string text;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  read_until(fd, text, deadline, [count](const std::string& t) {
    return std::count(t.begin(), t.end(), '\n') >= count;
  });
  return text;
}

int spawn(const std::vector<std::string>& command, const std::function<void()>& in_child) {
  std::vector<std::string> words = command;
  const std::vector<char*> argv = argv_of(words);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it, whatever this process does
    in_child();
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int stop_process(int pid, int signal, double* seconds) {
  const Clock::time_point start = Clock::now();
  kill(pid, signal);
  const Clock::time_point deadline = start + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (remaining_ms(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return exit_status(status);
}

int connect_when_listening(int port) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int fd = connect_loopback(port);
    if (fd >= 0 || remaining_ms(deadline) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> sim_command(const std::vector<std::string>& args) {
  const char* sim = std::getenv("TAVRIN_SIM");
  const char* launcher = std::getenv("TAVRIN_LAUNCHER");
  std::vector<std::string> command;
  if (launcher != nullptr && *launcher != '\0') command.push_back(launcher);
  command.push_back(sim != nullptr && *sim != '\0' ? sim : TAVRIN_BUILT_SIM);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool testing_windows_sim() {
  const std::string path = sim_command({}).back();
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

int stop_signal() {
  return testing_windows_sim() ? SIGINT : SIGTERM;
}

Background start_sim(std::vector<std::string> args, int* port) {
  args.insert(args.begin(), {"-p", "0"});  // the scripts use -p0: both forms are exercised
  Background sim = start_background(sim_command(args), "\n");
  const std::string listening = "tavrin-sim: listening on 127.0.0.1:";
  const size_t at = sim.err_text.find(listening);
  *port = at == std::string::npos ? 0 : std::atoi(sim.err_text.c_str() + at + listening.size());
  return sim;
}
