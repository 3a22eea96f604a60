// The number readers of the command line, where the edge cases live.
#include "arguments.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(ParsePort, ReadsAsAtoiAndSaturates) {
  const struct {
    const char* text;
    int port;
  } cases[] = {
      {"3005", 3005},
      {"", 0},
      {"abc", 0},
      {" \t+81", 81},
      {"-1", -1},
      {"81x", 81},
      {"0x10", 0},
      {"- 1", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(ParseSeconds, TakesPlainDecimalsExactly) {
  const struct {
    const char* text;
    bool ok;
    int ms;
  } cases[] = {
      {"5", true, 5000},
      {"0.5", true, 500},
      {".25", true, 250},
      {"2.", true, 2000},
      {"0", true, -1},
      {"0.000", true, -1},
      {"2.007", true, 2007},
      {"0.0001", true, 1},
      {"1.0005", true, 1001},
      {"2.0070", true, 2007},
      {"1234.5678", true, 1234568},
      {"2147483.647", true, INT_MAX},
      {"99999999999", true, INT_MAX},
      {"", false, 0},
      {".", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1e3", false, 0},
      {"inf", false, 0},
      {"0x10", false, 0},
      {" 1", false, 0},
      {"1s", false, 0},
      {"1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    int ms = 12345;
    EXPECT_EQ(parse_seconds(c.text, &ms), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << '"' << c.text << '"';
    }
  }
}

TEST(FormatSeconds, WritesWhatAUserWrites) {
  const struct {
    int ms;
    const char* text;
  } cases[] = {{5000, "5"},  {500, "0.5"},  {2007, "2.007"},          {2010, "2.01"},
               {1, "0.001"}, {250, "0.25"}, {INT_MAX, "2147483.647"}, {1234568, "1234.568"}};
  for (const auto& c : cases) {
    char text[32];
    format_seconds(c.ms, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.ms;
  }
}

TEST(ScanArguments, FileTakesTheCommandsPlace) {
  char name[] = "tavrin-cli";
  char file[] = "-fshow.txt", other[] = "-fother.txt", empty[] = "-f";
  char address[] = "127.0.0.1", command[] = "X";
  const struct {
    std::vector<char*> args;
    bool ok;
    const char* file;
  } cases[] = {
      {{name, file, address}, true, "show.txt"},
      {{name, address, other, file}, true, "show.txt"},  // the last one wins
      {{name, file, address, command}, false, nullptr},  // a command as well
      {{name, file}, false, nullptr},                    // no address
      {{name, empty, address}, false, nullptr},          // no file named
      {{name, address, command}, true, nullptr},
  };
  for (const auto& c : cases) {
    command_line line;
    std::vector<char*> args = c.args;
    const bool ok = scan_arguments(static_cast<int>(args.size()), args.data(), &line);
    EXPECT_EQ(ok, c.ok) << args.size();
    if (ok && c.file != nullptr) {
      EXPECT_STREQ(line.file, c.file);
      EXPECT_EQ(line.command, nullptr);
    }
    if (ok && c.file == nullptr) {
      EXPECT_EQ(line.file, nullptr);
    }
  }
}

}  // namespace
