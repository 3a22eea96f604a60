// The fault run: the real tavrin-cli against a hostile switcher, and the real tavrin-sim
// against hostile clients, with random input from a seed that a failure reports
// (TAVRIN_FAULT_SEED replays one). Bounded in count and in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned fault_seed() {
  const char* fixed = std::getenv("TAVRIN_FAULT_SEED");
  return fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                          : std::random_device{}();
}

std::string random_bytes(std::mt19937& rng, size_t size, bool line_safe) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(rng() % 4 == 0 ? rng() % 32 : rng() % 256);
    if (line_safe && (c == '\r' || c == '\n' || c == '\0')) c = '.';
    bytes += c;
  }
  return bytes;
}

// Random Unicode text as UTF-8, any plane, without surrogates or line ends: what a Windows
// command line can carry.
std::string random_text(std::mt19937& rng, size_t characters) {
  const uint32_t limits[] = {0x80, 0x800, 0x10000, 0x110000};
  std::string text;
  for (size_t i = 0; i < characters; ++i) {
    uint32_t c = 1 + rng() % (limits[rng() % 4] - 1);
    if ((c >= 0xD800 && c <= 0xDFFF) || c == '\r' || c == '\n') c = '.';
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      text += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      text += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
               static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return text;
}

// Answer lengths cluster around the client's 1024-byte limit.
size_t answer_size(std::mt19937& rng) {
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 2048, 65536};
  return rng() % 2 ? sizes[rng() % 7] : rng() % 1500;
}

TEST(FaultRun, ClientAgainstHostileSwitcher) {
  const unsigned seed = fault_seed();
  SCOPED_TRACE("TAVRIN_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 120 && Clock::now() < deadline; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Script::End ends[] = {Script::hold, Script::close, Script::reset};
    Script script(random_bytes(rng, answer_size(rng), false), rng() % 3 ? 0 : 1 + rng() % 50,
                  random_bytes(rng, rng() % 64, false), ends[rng() % 3]);
    // Linux passes any bytes on; Windows passes text, which reaches the wire as UTF-8.
    std::string command = testing_windows_build() ? random_text(rng, rng() % 100)
                                                  : random_bytes(rng, rng() % 200, true);
    const bool broken = rng() % 8 == 0;
    if (broken) command.insert(rng() % (command.size() + 1), rng() % 2 ? "\n" : "\r");
    if (!command.empty() && command[0] == '-') command[0] = '+';

    Switcher hostile(script);
    const Outcome run =
        run_cli({"-t0.3", "-p" + std::to_string(hostile.port()), "127.0.0.1", command});
    const std::string wire = hostile.received();
    if (broken) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "error: the command holds a line break; nothing was sent\n");
      EXPECT_EQ(wire, "");
      continue;
    }
    EXPECT_EQ(wire, command + "\r\n");
    EXPECT_EQ(run.err, "");
    if (run.status == 0) {
      // What was printed is the start of what was sent, up to 1024 bytes and the first zero.
      std::string sent = script.answer + script.later;
      sent = sent.substr(0, std::min(sent.find('\0'), size_t{1024}));
      EXPECT_EQ(sent.compare(0, run.out.size(), run.out), 0);
      EXPECT_LE(run.out.size(), sent.size());
    } else {
      EXPECT_EQ(run.status, 3);
      EXPECT_EQ(run.out.rfind("error: ", 0), 0u) << run.out;
      EXPECT_EQ(run.out.find_first_of("\r\n"), run.out.size() - 1) << run.out;  // one line
    }
    if (testing::Test::HasFailure()) break;
  }
}

TEST(FaultRun, SimulatorUnderAbuse) {
  const unsigned seed = fault_seed();
  SCOPED_TRACE("TAVRIN_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  int port = 0;
  Background sim = start_sim({}, &port);
  ASSERT_NE(port, 0) << sim.err_text;

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 300 && Clock::now() < deadline; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    std::string bytes;
    switch (rng() % 4) {
      case 0:  // random lines
        for (int i = rng() % 8; i > 0; --i) bytes += random_bytes(rng, rng() % 100, true) + "\n";
        break;
      case 1:  // an over-long line
        bytes = random_bytes(rng, 4097 + rng() % 10000, true);
        break;
      case 2:  // a partial line
        bytes = random_bytes(rng, rng() % 200, true);
        break;
      default:  // anything at all
        bytes = random_bytes(rng, rng() % 3000, false);
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (rng() % 2) read_lines(fd, 1, 50);
    if (rng() % 2) {
      const linger abort = {1, 0};  // close with a reset
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd);

    if (round % 10 == 9) {
      const int probe = connect_loopback(port);
      ASSERT_GE(probe, 0);
      ASSERT_EQ(write(probe, "AUX1.source\n", 12), 12);
      const std::string answer = read_lines(probe, 1);
      close(probe);
      ASSERT_EQ(answer.rfind("AUX1.source=", 0), 0u) << answer;
    }
  }
  const Outcome stopped = stop_background(sim, stop_signal());
  EXPECT_EQ(stopped.status, 0) << stopped.err.substr(
      stopped.err.size() > 2000 ? stopped.err.size() - 2000 : 0);
}

}  // namespace
