#include "arguments.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "device_link.h"

int parse_port(const char* text) {
  const long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool parse_seconds(const char* text, int* milliseconds) {
  // Digit by digit: a binary fraction would turn 2.007 into 2.00699... and then 2008 ms.
  long long ms = 0;
  int decimals = -1;  // digits seen after the point; -1 before it
  bool digits = false;
  bool round_up = false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.' && decimals < 0) {
      decimals = 0;
    } else if (*c >= '0' && *c <= '9') {
      digits = true;
      const int digit = *c - '0';
      if (decimals < 0) {
        ms = ms > INT_MAX ? ms : ms * 10 + digit * 1000;
      } else if (++decimals <= 3) {
        ms += digit * (decimals == 1 ? 100 : decimals == 2 ? 10 : 1);
      } else {
        round_up = round_up || digit != 0;
      }
    } else {
      return false;
    }
  }
  if (!digits) return false;
  ms += round_up ? 1 : 0;
  *milliseconds = ms == 0 ? -1 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  return true;
}

void format_seconds(int milliseconds, char* text, size_t size) {
  const int whole = milliseconds / 1000;
  int part = milliseconds % 1000;
  if (part == 0) {
    snprintf(text, size, "%d", whole);
    return;
  }
  int places = 3;
  for (; part % 10 == 0; part /= 10) --places;
  snprintf(text, size, "%d.%0*d", whole, places, part);
}

bool scan_arguments(int argc, char** argv, command_line* line) {
  line->address = nullptr;
  line->command = nullptr;
  line->file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (line->address == nullptr) {
        line->address = arg;
      } else if (line->command == nullptr) {
        line->command = arg;
      }
    } else if (arg[1] == 'p') {
      port = parse_port(arg + 2);
    } else if (arg[1] == 't') {
      if (!parse_seconds(arg + 2, &timeout_ms)) return false;
    } else if (arg[1] == 'f') {
      line->file = arg + 2;
    }
  }
  if (line->file != nullptr)
    return *line->file != '\0' && line->address != nullptr && line->command == nullptr;
  return line->command != nullptr;
}
