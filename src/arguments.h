// The command line: [-p<port>] [-t<seconds>] <ip-address> <command>, or
// [-p<port>] [-t<seconds>] -f<file> <ip-address>.
#pragma once

#include <stddef.h>

// What the scan found: pointers into the argument vector, null where absent.
struct command_line {
  const char* address;
  const char* command;
  const char* file;  // -f: the commands' file, "-" for standard input
};

// Reads the port text as atoi does for every value atoi defines (leading white space, a
// sign, digits up to the first non-digit, 0 without digits), and saturates beyond int.
int parse_port(const char* text);
// Reads a non-negative decimal number of seconds ("5", "0.5", ".5") into whole milliseconds,
// exactly: only digits past the third decimal round up, and values past INT_MAX ms are
// taken as INT_MAX. 0 gives -1, no bound. False for anything else.
bool parse_seconds(const char* text, int* milliseconds);
// Writes `milliseconds` as seconds, the way a user writes them: "5", "0.5", "2.007".
void format_seconds(int milliseconds, char* text, size_t size);
// Scans the arguments after the program's name: the first two that do not begin with "-"
// are the address and the command; -p sets `port`, -t sets `timeout_ms`, -f names the
// commands' file; the last of each wins, and any other option is ignored. False when the
// usage text is due: no address, no command (with -f: a command as well), an empty -f, or
// a -t that is not a number of seconds.
bool scan_arguments(int argc, char** argv, command_line* line);
