// A show file of any bytes: taken, it yields exactly its lines that are commands, in order,
// each as it stood without its line end; refused, it had a reason.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The refusals are printed; the fuzzer's own output is on standard error.
  return freopen("/dev/null", "w", stdout) == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The lines as a plain reading of the rules gives them.
  std::vector<std::string> lines;
  bool refused = false;
  for (size_t start = 0; start < input.size();) {
    const size_t lf = input.find('\n', start);
    std::string line =
        input.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    refused = refused || line.find_first_of(std::string("\r\0", 2)) != std::string::npos;
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    start = lf == std::string::npos ? input.size() : lf + 1;
  }
  refused = refused || lines.empty();

  std::vector<char> text(input.begin(), input.end());
  text.push_back('\0');
  commands list;
  const bool taken = take_commands(text.data(), input.size(), "fuzz", &list);
  if (taken == refused) __builtin_trap();
  if (!taken) return 0;
  int line = 0;
  size_t i = 0;
  for (const char* c = next_command(list, nullptr, &line); c != nullptr;
       c = next_command(list, c, &line), ++i) {
    if (i >= lines.size() || lines[i] != c) __builtin_trap();
  }
  if (i != lines.size()) __builtin_trap();
  return 0;
}
