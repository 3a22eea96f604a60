/* Times commands in interleaved rounds: each round runs every command once, so that a
   shift in the machine's load falls on all of them alike, and the order turns round every
   other round, so that no command always follows the same one. Prints a line of the
   commands' names, then one line per round with each command's wall time in ms.

   usage: rounds ROUNDS WARMUP INPUT -- NAME REPEAT COMMAND [ARG...] [-- NAME ...]

   Each command runs REPEAT times in a row per round (its time is their sum) with INPUT on
   standard input and its output going nowhere; one that fails ends the measurement. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

struct command {
  const char* name;
  int repeat;
  char** argv; /* null-terminated in place of the next "--" */
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double run(const struct command* c, const char* input) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  const double start = now();
  for (int i = 0; i < c->repeat; ++i) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, c->argv[0], &files, NULL, c->argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "rounds: %s failed\n", c->name);
      exit(1);
    }
  }
  const double seconds = now() - start;
  posix_spawn_file_actions_destroy(&files);
  return seconds;
}

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: rounds ROUNDS WARMUP INPUT -- NAME REPEAT COMMAND [ARG...] ...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
  const char* input = argv[3];
  struct command commands[16];
  int count = 0;
  for (int i = 4; i < argc && count < 16; ++i) {
    if (strcmp(argv[i], "--") != 0 || i + 3 >= argc) continue;
    argv[i] = NULL; /* ends the command before it */
    commands[count++] = (struct command){argv[i + 1], atoi(argv[i + 2]), &argv[i + 3]};
  }
  for (int i = 0; i < count; ++i) printf("%s%c", commands[i].name, i + 1 < count ? ' ' : '\n');
  for (int round = -warmup; round < rounds; ++round) {
    double ms[16];
    for (int k = 0; k < count; ++k) {
      const int i = round % 2 == 0 ? k : count - 1 - k;
      ms[i] = run(&commands[i], input) * 1000;
    }
    for (int i = 0; round >= 0 && i < count; ++i)
      printf("%.4f%c", ms[i], i + 1 < count ? ' ' : '\n');
  }
  return 0;
}
