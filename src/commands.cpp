#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

bool take_command(const char* command, commands* list) {
  if (strpbrk(command, "\r\n") != nullptr) {
    printf("error: the command holds a line break; nothing was sent\n");
    return false;
  }
  *list = {command, command + strlen(command) + 1, false, nullptr};
  return true;
}

// The whole of `file` in one buffer with room for a zero byte after it; null on failure,
// with errno saying why.
static char* read_all(FILE* file, size_t* size) {
  char* text = nullptr;
  size_t room = 0;
  *size = 0;
  for (;;) {
    if (*size == room) {
      room = room == 0 ? 4096 : room * 2;
      char* more = static_cast<char*>(realloc(text, room + 1));
      if (more == nullptr) {
        free(text);
        errno = ENOMEM;
        return nullptr;
      }
      text = more;
    }
    const size_t n = fread(text + *size, 1, room - *size, file);
    *size += n;
    if (n == 0) break;
  }
  if (ferror(file)) {
    free(text);
    return nullptr;
  }
  return text;
}

bool read_commands(const char* path, commands* list) {
  const bool from_stdin = strcmp(path, "-") == 0;
  const char* name = from_stdin ? "standard input" : path;
  FILE* file = from_stdin ? stdin : open_for_reading(path);
  size_t size = 0;
  char* text = file == nullptr ? nullptr : read_all(file, &size);
  const int error = errno;
  if (file != nullptr && !from_stdin) fclose(file);
  if (text == nullptr) {
    printf("error: can't read %s: %s\n", name, strerror(error));
    return false;
  }
  if (!take_commands(text, size, name, list)) {
    free(text);
    return false;
  }
  list->owned = text;
  return true;
}

bool take_commands(char* text, size_t size, const char* name, commands* list) {
  // Each line moves down to end in one zero byte in place of its LF or CR LF.
  char* out = text;
  bool any = false;
  int line = 1;
  for (char* at = text; at < text + size; ++line) {
    char* lf = static_cast<char*>(memchr(at, '\n', static_cast<size_t>(text + size - at)));
    char* next = lf == nullptr ? text + size : lf + 1;
    size_t length = static_cast<size_t>((lf == nullptr ? text + size : lf) - at);
    if (lf != nullptr && length > 0 && at[length - 1] == '\r') --length;
    const char* refusal = memchr(at, '\r', length) != nullptr   ? "a CR"
                          : memchr(at, '\0', length) != nullptr ? "a zero byte"
                                                                : nullptr;
    if (refusal != nullptr) {
      printf("error: line %d: the line holds %s; nothing was sent\n", line, refusal);
      return false;
    }
    any = any || (length > 0 && at[0] != '#');
    memmove(out, at, length);
    out[length] = '\0';
    out += length + 1;
    at = next;
  }
  if (!any) {
    printf("error: %s holds no command; nothing was sent\n", name);
    return false;
  }
  *list = {text, out, true, nullptr};
  return true;
}

const char* next_command(const commands& list, const char* command, int* line) {
  const char* at = command == nullptr ? list.text : command + strlen(command) + 1;
  for (; at < list.end; at += strlen(at) + 1) {
    ++*line;
    if (!list.file || (at[0] != '\0' && at[0] != '#')) return at;
  }
  return nullptr;
}
