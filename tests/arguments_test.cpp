// The number readers of the command line, where the edge cases live.
#include "arguments.h"

#include <gtest/gtest.h>

#include <climits>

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

TEST(ParseSeconds, TakesPlainDecimalsOnly) {
  const struct {
    const char* text;
    bool ok;
    int ms;
  } cases[] = {
      {"5", true, 5000},   {"0.5", true, 500},     {".25", true, 250},
      {"2.", true, 2000},  {"0", true, -1},        {"0.000", true, -1},
      {"0.0001", true, 1}, {"1.0005", true, 1001}, {"99999999999", true, INT_MAX},
      {"", false, 0},      {".", false, 0},        {"-1", false, 0},
      {"+1", false, 0},    {"1e3", false, 0},      {"inf", false, 0},
      {"0x10", false, 0},  {" 1", false, 0},       {"1s", false, 0},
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

}  // namespace
