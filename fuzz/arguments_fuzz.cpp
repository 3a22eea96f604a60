// The argument scan with any argument vector: the input's NUL bytes split it into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "device_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<char*> argv = {const_cast<char*>("tavrin-cli")};
  for (size_t start = 0; start <= text.size() && argv.size() < 32;) {
    const size_t end = text.find('\0', start);
    argv.push_back(&text[start]);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  port = 3005;
  timeout_ms = 5000;
  command_line line;
  const bool run = scan_arguments(static_cast<int>(argv.size()), argv.data(), &line);
  // A run has an address and either a command or a file, never both, from the arguments
  // themselves, and a bound that is -1 or positive.
  const bool one_source = (line.command == nullptr) != (line.file == nullptr);
  if (run &&
      (line.address == nullptr || line.address[0] == '-' || !one_source ||
       (line.command != nullptr && line.command[0] == '-') ||
       (line.file != nullptr && line.file[0] == '\0') || timeout_ms == 0 || timeout_ms < -1)) {
    __builtin_trap();
  }
  return 0;
}
