// Windows only: runs the program that its first argument names with the rest of its
// arguments and one more, a command that holds an unpaired surrogate, which no keyboard
// types and wine cannot pass on from Linux. Exits as that program exited.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int main(int argc, char** argv) {
  wchar_t line[32768] = L"";
  for (int i = 1; i < argc; ++i) {
    wchar_t word[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, word, 4096) == 0) return 125;
    wcscat(line, L"\"");
    wcscat(line, word);
    wcscat(line, L"\" ");
  }
  wcscat(line,
         L"A\xD800"
         L"B");
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    fprintf(stderr, "lone-surrogate: can't start %s\n", argv[1]);
    return 126;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 124;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
