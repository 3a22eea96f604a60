// The command line: [-p<port>] [-t<seconds>] <ip-address> <command>
#pragma once

// Reads the port text as atoi does for every value atoi defines (leading white space, a
// sign, digits up to the first non-digit, 0 without digits), and saturates beyond int.
int parse_port(const char* text);
// Reads a non-negative decimal number of seconds ("5", "0.5", ".5") into milliseconds,
// rounded up; 0 gives -1, no bound. False for anything else.
bool parse_seconds(const char* text, int* milliseconds);
// Scans the arguments after the program's name: the first two that do not begin with "-"
// are the address and the command; -p sets `port`, -t sets `timeout_ms`, the last of each
// wins, and any other option is ignored. False when the usage text is due: no command,
// or a -t that is not a number of seconds.
bool scan_arguments(int argc, char** argv, const char** address, const char** command);
