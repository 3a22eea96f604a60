// The stand-in switcher's line taking and command language with any bytes, as a client
// could send them in any chunks: the first byte of each chunk gives the next chunk's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "switcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SwitcherState power_on = initial_state();
  const size_t max = 64;
  SwitcherState state = power_on;
  std::string input;
  for (size_t at = 0; at < size;) {
    const size_t chunk = std::min<size_t>(data[at] + 1, size - at - 1);
    input.append(reinterpret_cast<const char*>(data + at + 1), chunk);
    at += chunk + 1;

    bool too_long = false;
    for (const std::string& line : take_lines(input, max, &too_long)) {
      if (line.size() > max || line.find('\n') != std::string::npos) __builtin_trap();
      const std::string answer = execute(state, line);
      // One answer line each, and no command adds or removes a value.
      if (answer.empty() || answer.find_first_of("\r\n") != std::string::npos) __builtin_trap();
      if (state.values.size() != power_on.values.size()) __builtin_trap();
    }
    if (input.size() > max + 1 || (too_long && !input.empty())) __builtin_trap();
  }
  return 0;
}
