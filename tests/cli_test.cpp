// The program end to end: its command line, what reaches the wire, what it prints and how
// it exits, against a scripted switcher on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

const char kUsage[] =
    "Tavrin-CLI [-p<port>] <ip-address> <command>\n"
    "Examples:\n"
    "--- Aux ---\n"
    "     Tavrin-CLI <ip-address> AUX1.source=IN1\n"
    "--- Ram Player ---\n"
    "     Tavrin-CLI <ip-address> RR1.play\n"
    "     Tavrin-CLI <ip-address> RR1.pause\n"
    "--- Clip Player ---\n"
    "     Tavrin-CLI <ip-address> CP1.play\n"
    "     Tavrin-CLI <ip-address> CP2.pause\n"
    "--- Scene ---\n"
    "     Tavrin-CLI <ip-address> SCENES.Main.Layers.Background.sourceA=CP1\n"
    "     Tavrin-CLI <ip-address> SCENES.Main.auto\n"
    "     Tavrin-CLI <ip-address> SCENES.Main.cut\n"
    "--- Macro ---\n"
    "     Tavrin-CLI <ip-address> MACROS.<name>.play\n";

// Fills in the arguments' placeholders: {port}, and {port+65536} and {port-65536}, which
// name the same port in its low 16 bits.
std::vector<std::string> with_port(std::vector<std::string> args, int port) {
  const std::pair<std::string, int> names[] = {
      {"{port}", port}, {"{port+65536}", port + 65536}, {"{port-65536}", port - 65536}};
  for (std::string& a : args) {
    for (const auto& name : names) {
      const size_t at = a.find(name.first);
      if (at != std::string::npos) a.replace(at, name.first.size(), std::to_string(name.second));
    }
  }
  return args;
}

// The system's text for an error: exact where the program's C library is this one; the
// Windows and musl builds word it their own way, so there only the line's frame is checked.
void expect_system_error(const std::string& text, const std::string& before, int code) {
  ASSERT_FALSE(text.empty());
  if (!sharing_error_texts()) {
    EXPECT_EQ(text.rfind(before, 0), 0u) << text;
    EXPECT_GT(text.size(), before.size() + 1) << text;
    EXPECT_EQ(text.back(), '\n') << text;
  } else {
    EXPECT_EQ(text, before + std::strerror(code) + "\n");
  }
}

// One line and nothing else: no line break of the system's own before its end.
void expect_one_line(const std::string& text) {
  EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 1) << text;
}

std::vector<std::string> port_args(int port, std::vector<std::string> args) {
  args.insert(args.begin(), "-p" + std::to_string(port));
  return args;
}

// --- The usage text ---

class Usage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, PrintsTheSixteenLinesAndExitsOne) {
  Switcher switcher({"OK\r\n"});
  const Outcome run = run_cli(with_port(GetParam(), switcher.port()));
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(switcher.received(), "");
  EXPECT_FALSE(switcher.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"127.0.0.1"},
                    std::vector<std::string>{"-p{port}"},
                    std::vector<std::string>{"-x", "-", "-P1"},
                    // A command that begins with "-" is read as an option.
                    std::vector<std::string>{"-p{port}", "127.0.0.1", "-RR1.play"},
                    // -t takes a non-negative number of seconds, attached.
                    std::vector<std::string>{"-t", "-p{port}", "127.0.0.1", "X"},
                    std::vector<std::string>{"-t-1", "-p{port}", "127.0.0.1", "X"},
                    std::vector<std::string>{"-tabc", "-p{port}", "127.0.0.1", "X"},
                    std::vector<std::string>{"-p{port}", "127.0.0.1", "X", "-t1e3"},
                    std::vector<std::string>{"-p{port}", "127.0.0.1", "X", "-t1.2.3"},
                    // With -f the address is the only positional argument.
                    std::vector<std::string>{"-f-", "-p{port}", "127.0.0.1", "X"},
                    std::vector<std::string>{"-f-", "-p{port}"},
                    std::vector<std::string>{"-f", "-p{port}", "127.0.0.1"}));

// --- Where the arguments may stand ---

struct Placement {
  const char* name;
  std::vector<std::string> args;
  std::string wire;  // the request line that must arrive
};

void PrintTo(const Placement& p, std::ostream* os) {
  *os << p.name;
}

class Arguments : public testing::TestWithParam<Placement> {};

TEST_P(Arguments, ReachTheSwitcherOnTheRightPort) {
  Switcher switcher({"OK\r\n"});
  const Outcome run = run_cli(with_port(GetParam().args, switcher.port()));
  EXPECT_EQ(switcher.received(), GetParam().wire);
  EXPECT_EQ(run.out, "OK\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(
        Placement{"PortFirst", {"-p{port}", "127.0.0.1", "RR1.play"}, "RR1.play\r\n"},
        Placement{"PortBetween", {"127.0.0.1", "-p{port}", "RR1.play"}, "RR1.play\r\n"},
        Placement{"PortLast", {"127.0.0.1", "RR1.play", "-p{port}"}, "RR1.play\r\n"},
        Placement{"LastPortWins", {"-p1", "127.0.0.1", "RR1.play", "-p{port}"}, "RR1.play\r\n"},
        Placement{"PortWithBlankAndSign", {"-p +{port}", "127.0.0.1", "CP1.play"}, "CP1.play\r\n"},
        Placement{"PortTrailingText", {"-p{port}xyz", "127.0.0.1", "CP1.play"}, "CP1.play\r\n"},
        Placement{"PortAbove65535", {"-p{port+65536}", "127.0.0.1", "CP1.play"}, "CP1.play\r\n"},
        Placement{"PortNegative", {"-p{port-65536}", "127.0.0.1", "CP1.play"}, "CP1.play\r\n"},
        Placement{"OtherOptionsIgnored",
                  {"-p{port}", "-x", "-", "127.0.0.1", "-P1", "CP2.pause"},
                  "CP2.pause\r\n"},
        Placement{"ThirdPositionalIgnored",
                  {"-p{port}", "127.0.0.1", "SCENES.Main.cut", "SCENES.Main.auto"},
                  "SCENES.Main.cut\r\n"},
        Placement{"TimeBoundAnywhere", {"-t2", "-p{port}", "127.0.0.1", "X", "-t0.5"}, "X\r\n"},
        Placement{"ShortAddressForm", {"-p{port}", "127.1", "X"}, "X\r\n"},
        Placement{"HexAndOctalAddressParts", {"-p{port}", "0x7f.0.0.01", "X"}, "X\r\n"},
        Placement{"AddressAsOneNumber", {"-p{port}", "2130706433", "X"}, "X\r\n"}),
    [](const testing::TestParamInfo<Placement>& info) { return info.param.name; });

// --- The exchange ---

struct Exchange {
  const char* name;
  std::string command;
  Script script;
  std::string wire;
  std::string out;
};

void PrintTo(const Exchange& e, std::ostream* os) {
  *os << e.name;
}

class Exchanges : public testing::TestWithParam<Exchange> {};

TEST_P(Exchanges, SendOneLineAndPrintTheFirstAnswer) {
  Switcher switcher(GetParam().script);
  const Outcome run =
      run_cli({"-p" + std::to_string(switcher.port()), "127.0.0.1", GetParam().command});
  EXPECT_EQ(switcher.received(), GetParam().wire);
  EXPECT_EQ(run.out, GetParam().out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

const std::string k1024(1024, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, Exchanges,
    testing::Values(
        Exchange{"Assignment", "AUX1.source=IN1", {"OK\r\n"}, "AUX1.source=IN1\r\n", "OK\r\n"},
        Exchange{"Empty", "", {"?\r\n"}, "\r\n", "?\r\n"},
        // The same bytes from every system: the command line's text as UTF-8.
        Exchange{
            "Latin1Letters", "MACROS.Begrüßung.play", {"OK"}, "MACROS.Begrüßung.play\r\n", "OK"},
        Exchange{"GreekAndCjk", "CP1.clip=Ω 日本", {"OK"}, "CP1.clip=Ω 日本\r\n", "OK"},
        Exchange{"Blanks", "MACROS.Open Show.play", {"OK"}, "MACROS.Open Show.play\r\n", "OK"},
        Exchange{"Answer1024", "X", {k1024}, "X\r\n", k1024},
        Exchange{"AnswerOver1024", "X", {k1024 + "tail"}, "X\r\n", k1024},
        Exchange{"ZeroByte", "X", {std::string("AB\0CD", 5)}, "X\r\n", "AB"},
        Exchange{"TwoParts", "X", {"first", 400, "second"}, "X\r\n", "first"},
        Exchange{"AnswerThenClose", "X", {"bye\r\n", 0, "", Script::close}, "X\r\n", "bye\r\n"}),
    [](const testing::TestParamInfo<Exchange>& info) { return info.param.name; });

TEST(Exchange, LongCommandArrivesWhole) {
  // Windows command lines hold at most 32767 characters.
  const size_t size = testing_windows_build() ? 30000 : 100000;
  std::string command(size, 'c');
  command.back() = 'z';
  Switcher switcher({"OK\r\n"});
  const Outcome run = run_cli({"-p" + std::to_string(switcher.port()), "127.0.0.1", command});
  EXPECT_EQ(switcher.received(), command + "\r\n");
  EXPECT_EQ(run.out, "OK\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Exchange, WorksWithStandardInputClosed) {
  if (testing_windows_build()) GTEST_SKIP() << "closing a descriptor before exec is POSIX-only";
  // The socket then gets descriptor 0, which must be used and closed like any other.
  RunOptions options;
  options.close_stdin = true;
  Switcher switcher({"OK\r\n"});
  const Outcome run =
      run_cli({"-p" + std::to_string(switcher.port()), "127.0.0.1", "CP1.play"}, options);
  EXPECT_EQ(switcher.received(), "CP1.play\r\n");
  EXPECT_EQ(run.out, "OK\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Exchange, UnboundedWaitOutlastsTheDefault) {
  // -t0 lifts the bound: an answer after the default 5 s still counts.
  Switcher switcher({"", 5500, "late\r\n", Script::close});
  const Outcome run = run_cli(port_args(switcher.port(), {"-t0", "127.0.0.1", "X"}));
  EXPECT_EQ(switcher.received(), "X\r\n");
  EXPECT_EQ(run.out, "late\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Exchange, LostAnswerIsReported) {
  RunOptions options;
  options.stdout_path = "/dev/full";
  Switcher switcher({"OK\r\n"});
  const Outcome run = run_cli(port_args(switcher.port(), {"127.0.0.1", "X"}), options);
  EXPECT_EQ(switcher.received(), "X\r\n");
  expect_system_error(run.err, "error: can't write the answer: ", ENOSPC);
  EXPECT_EQ(run.status, 3);
}

// --- Nothing delivered: exit 2 ---

TEST(NotDelivered, LineBreakInCommandIsRefused) {
  for (const std::string command : {"CP1.play\nMACROS.Reset.play", "A\rB", "A\r\n"}) {
    Switcher switcher({"OK\r\n"});
    const Outcome run = run_cli({"-p" + std::to_string(switcher.port()), "127.0.0.1", command});
    EXPECT_EQ(run.out, "error: the command holds a line break; nothing was sent\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(switcher.received(), "");
    EXPECT_FALSE(switcher.connected());
  }
}

TEST(NotDelivered, TextWithoutUtf8FormIsRefused) {
  if (!testing_windows_build()) GTEST_SKIP() << "arguments are bytes here, sent as they are";
  Switcher switcher({"OK\r\n"});
  RunOptions options;
  options.through = "lone-surrogate.exe";  // adds a command that holds an unpaired surrogate
  const Outcome run = run_cli(port_args(switcher.port(), {"127.0.0.1"}), options);
  EXPECT_EQ(run.out, "error: the command line is not valid Unicode; nothing was sent\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(switcher.connected());
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string address;  // as the program names it
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, ReportsOnBothStreamsAndExitsTwo) {
  const Outcome run = run_cli(with_port(GetParam().args, unused_port()));
  expect_system_error(run.err, "error: failed to connect: ", ECONNREFUSED);
  EXPECT_EQ(run.out, "error: can't connect to " + GetParam().address + "!\n");
  EXPECT_EQ(run.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        Refusal{"NoListener", {"-p{port}", "127.0.0.1", "X"}, "127.0.0.1"},
        // -p and its number apart: port 0, the number is the address, the address the command.
        Refusal{"PortNumberApart", {"-p", "2130706433", "127.0.0.1", "X"}, "2130706433"},
        Refusal{"PortWithoutDigits", {"-pabc", "127.0.0.2", "X"}, "127.0.0.2"},
        Refusal{"PortBelowIntRange", {"-p-99999999999", "127.0.0.1", "X"}, "127.0.0.1"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(NotDelivered, PortAboveIntRangeSaturates) {
  // INT_MAX's low 16 bits are 65535.
  Switcher switcher({"OK\r\n"}, 65535);
  if (!switcher.listening()) GTEST_SKIP() << "127.0.0.1:65535 is taken";
  const Outcome run = run_cli({"-p99999999999", "127.0.0.1", "X"});
  EXPECT_EQ(switcher.received(), "X\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(NotDelivered, ConnectAttemptIsBounded) {
  Backlogged unanswered;
  double seconds = 0;
  RunOptions options;
  options.seconds = &seconds;
  const Outcome run = run_cli(port_args(unanswered.port(), {"-t0.5", "127.0.0.1", "X"}), options);
  expect_system_error(run.err, "error: failed to connect: ", ETIMEDOUT);
  EXPECT_EQ(run.out, "error: can't connect to 127.0.0.1!\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_GE(seconds, 0.5);
  EXPECT_LT(seconds, 2.0);
}

TEST(NotDelivered, NoSocketLeft) {
  if (testing_windows_build()) GTEST_SKIP() << "descriptor limits are POSIX-only";
  RunOptions options;
  options.fd_limit = 3;  // standard input, output and error: no room for a socket
  const Outcome run = run_cli({"-p" + std::to_string(unused_port()), "127.0.0.1", "X"}, options);
  if (run.err.find("error while loading shared libraries") != std::string::npos) {
    GTEST_SKIP() << "a dynamically linked build needs descriptors before main; the static one "
                    "is tested";
  }
  expect_system_error(run.err, "error: failed to create socket: ", EMFILE);
  EXPECT_EQ(run.out, "error: can't connect to 127.0.0.1!\n");
  EXPECT_EQ(run.status, 2);
}

// --- Sent, but no answer: exit 3 ---

TEST(SentNoAnswer, SilentSwitcherTimesOut) {
  const struct {
    std::string bound;  // as given
    std::string named;  // as the message names it
    double seconds;
  } cases[] = {{"0.3", "0.3", 0.3}, {"1", "1", 1}, {"0.2500", "0.25", 0.25}, {"", "5", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("-t" + c.bound);
    Switcher silent({});
    double seconds = 0;
    RunOptions options;
    options.seconds = &seconds;
    std::vector<std::string> args = {"127.0.0.1", "RR1.play"};
    if (!c.bound.empty()) args.push_back("-t" + c.bound);
    const Outcome run = run_cli(port_args(silent.port(), args), options);
    EXPECT_EQ(silent.received(), "RR1.play\r\n");
    EXPECT_EQ(run.out, "error: no answer within " + c.named + " s\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 3);
    EXPECT_GE(seconds, c.seconds);
    EXPECT_LT(seconds, c.seconds * 1.5 + 1);
  }
}

TEST(SentNoAnswer, ClosedWithoutAnswer) {
  // A switcher that turns connections away at its limit does this: the command may or
  // may not have been carried out.
  Switcher closing({"", 0, "", Script::close});
  const Outcome run = run_cli(port_args(closing.port(), {"127.0.0.1", "X"}));
  EXPECT_EQ(closing.received(), "X\r\n");
  EXPECT_EQ(run.out, "error: the switcher closed the connection without answering\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 3);
}

TEST(SentNoAnswer, SendIsBounded) {
  // A switcher that reads nothing: a line far longer than the buffers on the way never
  // goes out whole. A file carries it, past the command line's limits.
  Script deaf;
  deaf.deaf = true;
  deaf.receive_buffer = 4096;
  Switcher switcher(deaf);
  TempFile file(std::string(8 << 20, 'c') + "\n");
  double seconds = 0;
  RunOptions options;
  options.seconds = &seconds;
  const Outcome run =
      run_cli(port_args(switcher.port(), {"-t0.5", "-f" + file.path(), "127.0.0.1"}), options);
  EXPECT_EQ(run.out,
            "error: TcpClient::write() send data failed!\nerror: no answer within 0.5 s\n");
  EXPECT_EQ(run.status, 3);
  EXPECT_GE(seconds, 1.0);  // the send's bound, then the answer's
  EXPECT_LT(seconds, 4.0);
}

TEST(SentNoAnswer, ResetIsReported) {
  // The reset comes while the program waits: wine reads one that arrived before the
  // receive as a close, which Windows itself does not.
  Switcher resetting({"", 300, "", Script::reset});
  const Outcome run = run_cli({"-p" + std::to_string(resetting.port()), "127.0.0.1", "X"});
  EXPECT_EQ(resetting.received(), "X\r\n");
  expect_system_error(run.out, "error: ", ECONNRESET);
  expect_one_line(run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 3);
}

// --- Many commands, one connection: -f ---

TEST(Batch, WaitsForEachAnswerOverOneConnection) {
  LineSwitcher switcher({"1\r\n", "2\r\n", "3\r\n"});
  // Comments and empty lines are skipped; CR LF and a last line without LF are lines too.
  TempFile file("# cue 1\nAUX1.source=IN1\n\nSCENES.Main.cut\r\n#\nMACROS.Intro.play");
  const Outcome run = run_cli(port_args(switcher.port(), {"-f" + file.path(), "127.0.0.1"}));
  EXPECT_EQ(switcher.received(), "AUX1.source=IN1\r\nSCENES.Main.cut\r\nMACROS.Intro.play\r\n");
  EXPECT_FALSE(switcher.sent_ahead());
  EXPECT_EQ(switcher.connections(), 1);
  EXPECT_EQ(run.out, "1\r\n2\r\n3\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Batch, ConnectsAgainWhenTheSwitcherClosedAfterAnAnswer) {
  LineSwitcher switcher({"1\r\n", "2\r\n", "3\r\n"}, LineSwitcher::close_after_answer);
  RunOptions options;
  options.stdin_text = "A\nB\nC\n";
  const Outcome run = run_cli(port_args(switcher.port(), {"-f-", "127.0.0.1"}), options);
  EXPECT_EQ(switcher.received(), "A\r\nB\r\nC\r\n");
  EXPECT_EQ(switcher.connections(), 3);
  EXPECT_EQ(run.out, "1\r\n2\r\n3\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Batch, SendsAgainALineThatAClosingSwitcherNeverRead) {
  // The switcher closed while the next line was on its way: its reset shows that the line
  // was never read, so it goes again over a new connection, once.
  if (testing_windows_build()) {
    GTEST_SKIP() << "wine reports a reset that came before the receive as a close, which "
                    "Windows itself does not";
  }
  LineSwitcher switcher({"1\r\n", "2\r\n"}, LineSwitcher::close_on_next_line);
  TempFile file("A\nB\n");
  const Outcome run = run_cli(port_args(switcher.port(), {"-f" + file.path(), "127.0.0.1"}));
  EXPECT_EQ(switcher.received(), "A\r\nB\r\n");  // what it read
  EXPECT_EQ(switcher.connections(), 2);
  EXPECT_EQ(run.out, "1\r\n2\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Batch, StopsAtTheFirstCommandWithoutAnswer) {
  LineSwitcher switcher({"1\r\n"});
  TempFile file("A\nB\nC\n");
  RunOptions options;
  options.merge_streams = true;  // the lines in the order the run wrote them
  const Outcome run =
      run_cli(port_args(switcher.port(), {"-t0.3", "-f" + file.path(), "127.0.0.1"}), options);
  EXPECT_EQ(switcher.received(), "A\r\nB\r\n");
  EXPECT_EQ(run.out,
            "1\r\nerror: no answer within 0.3 s\n"
            "error: stopped at line 2; the commands after it were not sent\n");
  EXPECT_EQ(run.status, 3);
}

TEST(Batch, RefusedInputSendsNothing) {
  const struct {
    const char* name;
    std::string text;
    std::string out;  // "{file}" stands for the file's name
  } cases[] = {
      {"CrInsideALine", "A\nB\rC\n", "error: line 2: the line holds a CR; nothing was sent\n"},
      {"LoneCrAtTheEnd", "A\nB\r", "error: line 2: the line holds a CR; nothing was sent\n"},
      {"ZeroByte", std::string("A\nB\0C\n", 6),
       "error: line 2: the line holds a zero byte; nothing was sent\n"},
      {"NoCommand", "# only a comment\n\n\r\n",
       "error: {file} holds no command; nothing was sent\n"},
      {"Empty", "", "error: {file} holds no command; nothing was sent\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSwitcher switcher({"OK\r\n"});
    TempFile file(c.text);
    const Outcome run = run_cli(port_args(switcher.port(), {"-f" + file.path(), "127.0.0.1"}));
    std::string out = c.out;
    const size_t at = out.find("{file}");
    if (at != std::string::npos) out.replace(at, 6, file.path());
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(switcher.connections(), 0);
  }
}

TEST(Batch, UnreadableInputSendsNothing) {
  LineSwitcher switcher({"OK\r\n"});
  const std::string missing = "/tmp/tavrin-test-no-such-file";
  const Outcome run = run_cli(port_args(switcher.port(), {"-f" + missing, "127.0.0.1"}));
  expect_system_error(run.out, "error: can't read " + missing + ": ", ENOENT);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(switcher.connections(), 0);
}

}  // namespace
