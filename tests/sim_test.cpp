// The stand-in switcher: its command language, and the real program serving real clients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "switcher.h"

namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

// Runs the lines in order on a switcher fresh from power-on, checking each answer.
void expect_session(const Steps& steps) {
  SwitcherState state = initial_state();
  for (const auto& step : steps) EXPECT_EQ(execute(state, step.first), step.second) << step.first;
}

TEST(Language, AssignmentsReadBack) {
  expect_session({
      {"AUX1.source", "AUX1.source=IN1"},
      {"AUX1.source=IN3", "OK AUX1.source=IN3"},
      {"AUX1.source", "AUX1.source=IN3"},
      {"AUX4.source=CP2", "OK AUX4.source=CP2"},
      {"SCENES.Studio.Layers.Foreground.sourceB=RR1",
       "OK SCENES.Studio.Layers.Foreground.sourceB=RR1"},
      {"SCENES.Studio.Layers.Foreground.sourceB", "SCENES.Studio.Layers.Foreground.sourceB=RR1"},
  });
}

TEST(Language, ActionsChangeState) {
  expect_session({
      {"RR1.state", "RR1.state=paused"},
      {"RR1.play", "OK RR1.play"},
      {"RR1.state", "RR1.state=playing"},
      {"RR1.pause", "OK RR1.pause"},
      {"RR1.state", "RR1.state=paused"},
      {"CP2.play", "OK CP2.play"},
      {"CP2.state", "CP2.state=playing"},
      {"MACROS.Intro.play", "OK MACROS.Intro.play"},
      {"MACROS.Intro.play", "OK MACROS.Intro.play"},
      {"MACROS.Intro.runs", "MACROS.Intro.runs=2"},
      {"MACROS.Outro.runs", "MACROS.Outro.runs=0"},
  });
}

TEST(Language, TransitionsSwapEachLayersSources) {
  expect_session({
      {"SCENES.Main.Layers.Background.sourceA=CP1", "OK SCENES.Main.Layers.Background.sourceA=CP1"},
      {"SCENES.Main.Layers.Background.sourceB=IN2", "OK SCENES.Main.Layers.Background.sourceB=IN2"},
      {"SCENES.Main.cut", "OK SCENES.Main.cut"},
      {"SCENES.Main.Layers.Background.sourceA", "SCENES.Main.Layers.Background.sourceA=IN2"},
      {"SCENES.Main.Layers.Background.sourceB", "SCENES.Main.Layers.Background.sourceB=CP1"},
      {"SCENES.Main.auto", "OK SCENES.Main.auto"},
      {"SCENES.Main.Layers.Background.sourceA", "SCENES.Main.Layers.Background.sourceA=CP1"},
      // Another scene is left alone.
      {"SCENES.Studio.Layers.Background.sourceA", "SCENES.Studio.Layers.Background.sourceA=BLACK"},
  });
}

TEST(Language, ErrorsLeaveStateAlone) {
  expect_session({
      {"AUX9.source=IN1", "ERROR unknown object AUX9.source"},
      {"AUX1.source=IN9", "ERROR not a source IN9"},
      {"AUX1.source=", "ERROR not a source"},
      {"AUX1.source=\x1b[2J", "ERROR not a source"},
      {"RR1.state=playing", "ERROR read-only RR1.state"},
      {"MACROS.Intro.runs=5", "ERROR read-only MACROS.Intro.runs"},
      {"RR1.play=1", "ERROR unknown object RR1.play"},
      {"RR1.stop", "ERROR unknown object RR1.stop"},
      {"RR3.play", "ERROR unknown object RR3.play"},
      {"MACROS.Missing.play", "ERROR unknown object MACROS.Missing.play"},
      {"SCENES.Main.fade", "ERROR unknown object SCENES.Main.fade"},
      {"AUX1", "ERROR unknown object AUX1"},
      {"", "ERROR malformed command"},
      {"=IN1", "ERROR malformed command"},
      {".AUX1.source", "ERROR malformed command"},
      {"AUX1..source", "ERROR malformed command"},
      {"AUX1.source.", "ERROR malformed command"},
      {"AUX1.source =IN1", "ERROR malformed command"},
      {std::string("AUX1\0.source", 12), "ERROR malformed command"},
      {"AUX1.source", "AUX1.source=IN1"},
      {"RR1.state", "RR1.state=paused"},
  });
}

TEST(Lines, AreTakenWholeAndBounded) {
  const struct {
    std::string input;
    std::vector<std::string> lines;
    std::string left;
    bool too_long;
  } cases[] = {
      {"A\nB\r\nC", {"A", "B"}, "C", false},
      {"\n\r\n", {"", ""}, "", false},
      {"A\rB\n", {"A\rB"}, "", false},
      {"12345\r\n", {"12345"}, "", false},  // the CR does not count
      {"123456\nA\n", {}, "", true},
      {"A\n123456", {"A"}, "", true},
      {"A\n12345\r", {"A"}, "12345\r", false},  // may still end in time
  };
  for (const auto& c : cases) {
    std::string input = c.input;
    bool too_long = false;
    EXPECT_EQ(take_lines(input, 5, &too_long), c.lines) << c.input;
    EXPECT_EQ(input, c.left) << c.input;
    EXPECT_EQ(too_long, c.too_long) << c.input;
  }
}

// --- The program ---

void say(int fd, const std::string& text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// tavrin-sim on a free loopback port, stopped at the end of the test.
class Sim : public testing::Test {
 protected:
  void start(const std::vector<std::string>& args = {}) {
    sim_ = start_sim(args, &port_);
    ASSERT_NE(port_, 0) << sim_.err_text;
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    if (sim_.pid > 0) stop_background(sim_, stop_signal());
  }
  int client() {
    const int fd = connect_loopback(port_);
    fds_.push_back(fd);
    return fd;
  }

  Background sim_;
  int port_ = 0;
  std::vector<int> fds_;
};

TEST_F(Sim, AnswersEveryLineInOrder) {
  start();
  const int fd = client();
  say(fd, "AUX2.source=IN4\nAUX2.source\r\nbogus\r\nCP1.pl");
  say(fd, "ay\n");
  EXPECT_EQ(
      read_lines(fd, 4),
      "OK AUX2.source=IN4\r\nAUX2.source=IN4\r\nERROR unknown object bogus\r\nOK CP1.play\r\n");
}

TEST_F(Sim, ServesConnectionsAtTheSameTimeOnOneState) {
  start();
  const int first = client();
  const int second = client();
  say(second, "AUX3.source=RR2\r\n");
  EXPECT_EQ(read_lines(second, 1), "OK AUX3.source=RR2\r\n");
  say(first, "AUX3.source\r\n");
  EXPECT_EQ(read_lines(first, 1), "AUX3.source=RR2\r\n");
}

TEST_F(Sim, OverlongLineClosesOnlyThatConnection) {
  start();
  const int fd = client();
  say(fd, "AUX1.source=IN2\n" + std::string(5000, 'A'));
  // The answer, the error, then the close: read_lines stops at the end of the stream.
  EXPECT_EQ(read_lines(fd, 3), "OK AUX1.source=IN2\r\nERROR line too long\r\n");
  const int next = client();
  say(next, "AUX1.source\n");
  EXPECT_EQ(read_lines(next, 1), "AUX1.source=IN2\r\n");
}

TEST_F(Sim, DelayHoldsAnswersBack) {
  start({"-d", "300"});
  const int fd = client();
  const auto begin = std::chrono::steady_clock::now();
  say(fd, "RR2.play\n");
  EXPECT_EQ(read_lines(fd, 1), "OK RR2.play\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
}

TEST_F(Sim, LogsEachCommandAndStopsCleanly) {
  // wine hands a Windows program SIGINT as Ctrl-C; SIGTERM has no such road.
  const std::vector<int> signals =
      testing_windows_sim() ? std::vector<int>{SIGINT} : std::vector<int>{SIGTERM, SIGINT};
  for (const int signal : signals) {
    start();
    const int fd = client();
    say(fd, "MACROS.Reset.play\n\x1b[2J\n");
    read_lines(fd, 2);
    const Outcome stopped = stop_background(sim_, signal);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_NE(stopped.err.find(" 127.0.0.1:"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find(" MACROS.Reset.play -> OK MACROS.Reset.play\n"), std::string::npos);
    // Control bytes reach the log escaped, never raw.
    EXPECT_NE(stopped.err.find(" \\x1b[2J -> ERROR malformed command\n"), std::string::npos);
    EXPECT_EQ(stopped.err.find('\x1b'), std::string::npos);
    EXPECT_NE(stopped.err.find("tavrin-sim: stopped\n"), std::string::npos);
  }
}

TEST(SimOptions, BadOptionsPrintUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "70000"},
                                               {"-px"},
                                               {"-d", "-1"},
                                               {"-i", "-1"},
                                               {"-l", "localhost"},
                                               {"-q"},
                                               {"extra"}}) {
    Background sim = start_background(sim_command(args), "usage:");
    const Outcome stopped = stop_background(sim, 0);  // no signal: it ends by itself
    EXPECT_EQ(stopped.status, 1) << args[0];
    EXPECT_NE(stopped.err.find("usage: tavrin-sim"), std::string::npos) << stopped.err;
  }
}

// The client against the stand-in, with every example of its usage text.
TEST_F(Sim, ServesTheClientsExamples) {
  start();
  const Steps steps = {
      {"AUX1.source=IN1", "OK AUX1.source=IN1\r\n"},
      {"RR1.play", "OK RR1.play\r\n"},
      {"RR1.pause", "OK RR1.pause\r\n"},
      {"CP1.play", "OK CP1.play\r\n"},
      {"CP2.pause", "OK CP2.pause\r\n"},
      {"SCENES.Main.Layers.Background.sourceA=CP1",
       "OK SCENES.Main.Layers.Background.sourceA=CP1\r\n"},
      {"SCENES.Main.auto", "OK SCENES.Main.auto\r\n"},
      {"SCENES.Main.cut", "OK SCENES.Main.cut\r\n"},
      {"MACROS.Intro.play", "OK MACROS.Intro.play\r\n"},
      {"SCENES.Main.Layers.Background.sourceA", "SCENES.Main.Layers.Background.sourceA=CP1\r\n"},
  };
  for (const auto& step : steps) {
    const Outcome run = run_cli({"-p" + std::to_string(port_), "127.0.0.1", step.first});
    EXPECT_EQ(run.out, step.second);
    EXPECT_EQ(run.status, 0);
  }
}

// --- Under strain ---

using Clock = std::chrono::steady_clock;

// True when the peer closed the connection cleanly, at once or after `answer`, within 5 s.
bool closes_cleanly(int fd, const std::string& answer = "") {
  const std::string got = read_lines(fd, 1000, 5000);  // reads until the end of the stream
  char byte;
  return got == answer && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(Sim, StopsWithinASecondUnderLoad) {
  start();
  std::atomic<bool> done{false};
  const int fd = client();
  std::thread load([&] {
    const std::string lines = [] {
      std::string text;
      for (int i = 0; i < 200; ++i) text += "AUX1.source=IN2\n";
      return text;
    }();
    char sink[65536];
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < end) {
      if (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) < 0) break;
      while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double seconds = 0;
  const int status = stop_process(sim_.pid, stop_signal(), &seconds);
  sim_.pid = -1;
  done = true;
  load.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(seconds, 1.5);
}

TEST_F(Sim, ServesAThousandConnectionsAndTellsTheNextItIsFull) {
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  if (files.rlim_max < 1200 || setrlimit(RLIMIT_NOFILE, &files) != 0) {
    GTEST_SKIP() << "this test needs 1,200 descriptors";
  }
  start();
  std::vector<int> served;
  for (int i = 0; i < 1024; ++i) {
    const int fd = client();
    ASSERT_GE(fd, 0) << i;
    served.push_back(fd);
  }
  // Each of them is served; then the next is told and closed cleanly.
  for (int fd : served) say(fd, "AUX1.source\n");
  for (size_t i = 0; i < served.size(); ++i) {
    ASSERT_EQ(read_lines(served[i], 1), "AUX1.source=IN1\r\n") << i;
  }
  const int over = client();
  say(over, "AUX1.source=IN5\n");
  EXPECT_TRUE(closes_cleanly(over, "ERROR too many connections\r\n"));
  // Once one has gone, a new one is served again.
  close(served.back());
  fds_.erase(std::find(fds_.begin(), fds_.end(), served.back()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int next = client();
  say(next, "AUX1.source\n");
  EXPECT_EQ(read_lines(next, 1), "AUX1.source=IN1\r\n");
}

TEST_F(Sim, ClosesIdleConnectionsOnly) {
  start({"-i", "1"});
  const int idle = client();
  const int busy = client();
  const Clock::time_point begin = Clock::now();
  // The busy one sends a line every 0.3 s for 2 s and is answered each time.
  for (int i = 0; i < 7; ++i) {
    say(busy, "RR1.state\n");
    ASSERT_EQ(read_lines(busy, 1), "RR1.state=paused\r\n") << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(closes_cleanly(idle));
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  EXPECT_LT(seconds, 4.0);
  say(busy, "RR1.state\n");
  EXPECT_EQ(read_lines(busy, 1), "RR1.state=paused\r\n");
}

// tavrin-sim on a free port with its standard error arranged by `arrange_stderr` in the
// child; the test stops it.
class SimLog : public testing::Test {
 protected:
  void start(const std::function<void()>& in_child, std::vector<std::string> args = {}) {
    port_ = unused_port();
    args.insert(args.begin(), "-p" + std::to_string(port_));
    pid_ = spawn(sim_command(args), in_child);
    probe_ = connect_when_listening(port_);
    ASSERT_GE(probe_, 0);
  }
  void TearDown() override {
    if (probe_ >= 0) close(probe_);
    if (pid_ > 0) stop_process(pid_, SIGKILL);
  }
  // Sends `count` commands over one connection and reads every answer.
  void load(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "MACROS.Intro.play\n";
    say(probe_, lines);
    const std::string answers = read_lines(probe_, count, 20000);
    ASSERT_EQ(std::count(answers.begin(), answers.end(), '\n'), count);
  }
  int stop() {
    const int status = stop_process(pid_, stop_signal(), &seconds_);
    pid_ = -1;
    return status;
  }

  int port_ = 0;
  int pid_ = -1;
  int probe_ = -1;
  double seconds_ = 0;
};

TEST_F(SimLog, AnUnreadSinkHoldsNothingUp) {
  int sink[2];
  ASSERT_EQ(pipe2(sink, O_CLOEXEC), 0);
  start([&] { dup2(sink[1], 2); });
  close(sink[1]);
  load(12000);  // some 900 KiB of log, past what the pipe and the queue hold
  // Once the sink takes lines again, the log says what it dropped.
  std::string log;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  char buffer[65536];
  while (log.find(" log lines dropped\n") == std::string::npos && Clock::now() < end) {
    pollfd p = {sink[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(sink[0], buffer, sizeof buffer);
      if (n <= 0) break;
      log.append(buffer, static_cast<size_t>(n));
    } else {
      load(1);  // a line to set the writer going again
    }
  }
  EXPECT_NE(log.find(" log lines dropped\n"), std::string::npos) << log.substr(0, 300);
  // And the sink may stop reading again: the stop comes in time all the same.
  load(12000);
  EXPECT_EQ(stop(), 0);
  EXPECT_LT(seconds_, 3.0);
  close(sink[0]);
}

TEST_F(SimLog, AGoneOrClosedSinkEndsNothing) {
  const struct {
    const char* name;
    bool close_stderr;
  } cases[] = {{"ReaderGone", false}, {"StartedClosed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int sink[2];
    ASSERT_EQ(pipe2(sink, O_CLOEXEC), 0);
    close(sink[0]);  // nobody will read
    start([&] { c.close_stderr ? close(2) : dup2(sink[1], 2); });
    close(sink[1]);
    load(100);
    EXPECT_EQ(stop(), 0);
    close(probe_);
    probe_ = -1;
  }
}

TEST_F(SimLog, ClosedStandardDescriptorsAreNoConnection) {
  if (testing_windows_sim()) GTEST_SKIP() << "descriptors are POSIX's";
  start([] {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
  });
  // The log must go nowhere, least of all into a client's connection: with the numbers of
  // the standard descriptors free, the connections would get them.
  const int other = connect_loopback(port_);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  say(probe_, "AUX2.source=IN3\n");
  EXPECT_EQ(read_lines(probe_, 2, 500), "OK AUX2.source=IN3\r\n");
  EXPECT_EQ(read_lines(other, 1, 200), "");
  close(other);
  EXPECT_EQ(stop(), 0);
}

TEST_F(SimLog, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  if (testing_windows_sim()) GTEST_SKIP() << "descriptor limits are POSIX's";
  if (TAVRIN_SANITIZED) {
    GTEST_SKIP() << "the sanitizers' own checks need descriptors; the plain build is tested";
  }
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  start([&] {
    dup2(fileno(log), 2);
    const rlimit files = {24, 24};
    setrlimit(RLIMIT_NOFILE, &files);
  });
  // More connections than descriptors: the last ones wait in the backlog.
  std::vector<int> clients;
  for (int i = 0; i < 30; ++i) clients.push_back(connect_loopback(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto cpu_seconds = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  };
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_seconds() - before, 0.3);
  // Connections that end free descriptors for those waiting, the last one among them.
  close(probe_);
  probe_ = -1;
  for (int i = 0; i < 20; ++i) close(clients[i]);
  say(clients.back(), "AUX1.source\n");
  EXPECT_EQ(read_lines(clients.back(), 1, 5000), "AUX1.source=IN1\r\n");
  for (size_t i = 20; i < clients.size(); ++i) close(clients[i]);
  EXPECT_EQ(stop(), 0);
  std::fflush(log);
  std::rewind(log);
  std::string text(65536, '\0');
  text.resize(std::fread(&text[0], 1, text.size(), log));
  std::fclose(log);
  EXPECT_NE(text.find("accept: "), std::string::npos) << text;
  // Once for each time it runs out, not for each retry, which come every 0.1 s.
  size_t times = 0;
  for (size_t at = text.find("accept: "); at != std::string::npos;
       at = text.find("accept: ", at + 1)) {
    ++times;
  }
  EXPECT_LT(times, 4u) << text;
}

}  // namespace
