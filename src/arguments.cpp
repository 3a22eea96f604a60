#include "arguments.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include "device_link.h"

int parse_port(const char* text) {
  const long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool parse_seconds(const char* text, int* milliseconds) {
  // Only plain decimals: strtod alone would also take signs, exponents, hex and "inf".
  int digits = 0;
  int points = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      ++digits;
    } else if (*c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;

  const double ms = ceil(strtod(text, nullptr) * 1000.0);
  if (ms == 0) {
    *milliseconds = -1;
  } else {
    *milliseconds = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  return true;
}

bool scan_arguments(int argc, char** argv, const char** address, const char** command) {
  *address = nullptr;
  *command = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (*address == nullptr) {
        *address = arg;
      } else if (*command == nullptr) {
        *command = arg;
      }
    } else if (arg[1] == 'p') {
      port = parse_port(arg + 2);
    } else if (arg[1] == 't') {
      if (!parse_seconds(arg + 2, &timeout_ms)) return false;
    }
  }
  return *command != nullptr;
}
