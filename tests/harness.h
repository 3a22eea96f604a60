// Runs the real program and plays the switcher it talks to, on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What a run of the program left behind.
struct Outcome {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

struct RunOptions {
  bool close_stdin = false;
  int fd_limit = 0;            // RLIMIT_NOFILE for the program when non-zero
  std::string stdin_text;      // what the program reads on standard input
  std::string stdout_path;     // a file for standard output in place of Outcome::out
  bool merge_streams = false;  // standard error into Outcome::out as well, in write order
  double* seconds = nullptr;   // set to how long the run took
  // Windows: the name of a helper program beside the one under test that starts it; the
  // helper is given the program's path first, then the arguments.
  std::string through;
};

// Runs the program under test with `args` and waits at most 60 s for it. That is the
// build's own tavrin-cli, or the one TAVRIN_CLI names, started through TAVRIN_LAUNCHER when
// that is set (wine, for the Windows build).
Outcome run_cli(const std::vector<std::string>& args, RunOptions options = {});
// True when the program under test is the Windows build.
bool testing_windows_build();
// True when the program under test takes its error texts from this process's C library,
// so that strerror here gives its wording.
bool sharing_error_texts();

// What the scripted switcher does with the one connection it serves.
struct Script {
  enum End { hold, close, reset };  // hold: until the client closes
  Script(std::string answer = "", int pause_ms = 0, std::string later = "", End end = hold)
      : answer(std::move(answer)), pause_ms(pause_ms), later(std::move(later)), end(end) {}
  std::string answer;  // sent once the request line has arrived
  int pause_ms;        // then a pause
  std::string later;   // then this
  End end;
  bool deaf = false;       // reads nothing at all, holding the connection until the test ends
  int receive_buffer = 0;  // SO_RCVBUF of the connection when non-zero
};

// What the scripted switchers share: a listener on 127.0.0.1, a thread that serves it
// and records what arrived, and a pipe that tells the thread to stop. Each switcher calls
// received() in its own destructor, so that the thread has ended before its script goes.
class ScriptedPeer {
 public:
  ~ScriptedPeer();
  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }
  // Stops serving and returns what arrived.
  std::string received();

 protected:
  // Listens on `fixed_port` (0: any free one), with SO_RCVBUF set when receive_buffer > 0,
  // and serves it with `serve` on a thread of its own.
  void start(int fixed_port, int receive_buffer, std::function<void()> serve);
  // The next connection, or -1 once the test stops this switcher or `deadline` has passed.
  int accept_one(std::chrono::steady_clock::time_point deadline);
  // Waits until the test stops this switcher or `deadline` has passed.
  void wait_for_stop(std::chrono::steady_clock::time_point deadline);

  std::string received_;

 private:
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A switcher that serves one connection by its script.
class Switcher : public ScriptedPeer {
 public:
  explicit Switcher(Script script, int fixed_port = 0);
  ~Switcher() { received(); }
  bool connected() const { return connected_; }

 private:
  void serve();
  Script script_;
  std::atomic<bool> connected_{false};
};

// A switcher that answers line by line, on as many connections as come one after another:
// the n-th line gets answers[n] (none past the end), after a pause in which it checks that
// the client waits for the answer before it sends the next line.
class LineSwitcher : public ScriptedPeer {
 public:
  enum Ending {
    keep_open,
    close_after_answer,  // each connection serves one line
    close_on_next_line   // each connection serves one line, and closes with the next unread
  };
  explicit LineSwitcher(std::vector<std::string> answers, Ending ending = keep_open);
  ~LineSwitcher() { received(); }
  int connections() const { return connections_; }
  // True when a line arrived before the line before it was answered.
  bool sent_ahead() const { return sent_ahead_; }

 private:
  void serve();
  std::vector<std::string> answers_;
  Ending ending_;
  std::atomic<int> connections_{0};
  std::atomic<bool> sent_ahead_{false};
};

// A file of the test's own, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& content);
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A listening socket whose backlog is full, so a connection attempt is never answered.
class Backlogged {
 public:
  Backlogged();
  ~Backlogged();
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A loopback port with no listener behind it.
int unused_port();

// A program started in the background with its standard error kept in a file, so that it
// never waits for a reader.
struct Background {
  int pid = -1;
  int err = -1;
  std::string err_text;  // what it had written to standard error when last looked at
};

// Starts `command` (the program's path, then its arguments); waits at most 10 s for `ready`
// to appear on its standard error.
Background start_background(const std::vector<std::string>& command, const std::string& ready);
// Sends `signal`, waits at most 10 s for the exit (then kills it) and returns its status
// (128 + signal when killed) and everything it wrote to standard error.
Outcome stop_background(Background& program, int signal);

// Starts `command` once `in_child` has run in the new process; its process id.
int spawn(const std::vector<std::string>& command, const std::function<void()>& in_child);
// Sends `signal` to `pid` and waits at most 10 s for it to end, then kills it: its exit
// status (128 + signal when killed); *seconds, when given, is how long the end took.
int stop_process(int pid, int signal, double* seconds = nullptr);
// A connection to 127.0.0.1:port once something listens there, within 10 s; -1 if never.
int connect_when_listening(int port);

// The command that starts the simulator under test with `args`: this build's tavrin-sim, or
// the one TAVRIN_SIM names, through TAVRIN_LAUNCHER when that is set (wine).
std::vector<std::string> sim_command(const std::vector<std::string>& args);
// True when the simulator under test is the Windows build.
bool testing_windows_sim();
// The signal that asks the simulator under test to stop: SIGTERM, or for the Windows build
// SIGINT, which wine hands it as Ctrl-C.
int stop_signal();

// tavrin-sim on a free loopback port, with `args` besides; *port is the
// port it listens on, 0 when it did not start.
Background start_sim(std::vector<std::string> args, int* port);

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// Reads from `fd` until `count` line feeds have arrived, the peer closes, or wait_ms pass.
std::string read_lines(int fd, int count, int wait_ms = 10000);
