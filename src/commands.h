// The commands of one run: the one on the command line, or every line of a file.
#pragma once

#include <stddef.h>

struct commands {
  const char* text;  // each command, or each line of the file, ended by a zero byte
  const char* end;   // just past the last zero byte
  bool file;         // lines of a file: empty ones and those that begin with '#' are skipped
  char* owned;       // what to free at the end, or null
};

// The one command of the command line. False, with a message, when it holds a line break:
// the switcher would read two commands.
bool take_command(const char* command, commands* list);
// Reads all of `path` ("-": standard input) and checks every line before anything is sent.
// False, with a message, when it cannot be read, a line holds a CR anywhere but just before
// its LF or a zero byte, or there is no command in it.
bool read_commands(const char* path, commands* list);
// Checks the `size` bytes of a file's `text` (named `name` in messages) and turns its lines
// into the list in place; `text` needs room for one more byte. False, with a message, as
// read_commands says.
bool take_commands(char* text, size_t size, const char* name, commands* list);
// The command after `command` (null: the first), or null after the last; *line counts the
// lines it passes (start it at 0), so that it names the command's line.
const char* next_command(const commands& list, const char* command, int* line);
