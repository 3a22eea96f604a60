// The stand-in switcher: its command language, and the real program serving real clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

const std::string kSim = TAVRIN_BUILT_SIM;

// tavrin-sim on a free loopback port, stopped with SIGTERM at the end of the test.
class Sim : public testing::Test {
 protected:
  void start(const std::vector<std::string>& args = {}) {
    sim_ = start_sim(args, &port_);
    ASSERT_NE(port_, 0) << sim_.err_text;
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    if (sim_.pid > 0) stop_background(sim_, SIGTERM);
  }
  int client() {
    const int fd = connect_loopback(port_);
    fds_.push_back(fd);
    return fd;
  }
  static void say(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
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
  for (const int signal : {SIGTERM, SIGINT}) {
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "70000"}, {"-px"}, {"-d", "-1"}, {"-q"}, {"extra"}}) {
    Background sim = start_background(kSim, args, "usage:");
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

}  // namespace
