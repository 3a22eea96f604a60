// tavrin-cli: sends a command line to a video switcher and prints its answer; with -f, each
// line of a file in turn, each after the answer to the one before.
//
// Exit status: 0 every answer was printed; 1 the usage text was printed; 2 nothing was
// delivered, so a retry is safe; 3 the command was sent but the exchange failed.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arguments.h"
#include "commands.h"
#include "device_link.h"

static void print_usage() {
  printf("Tavrin-CLI [-p<port>] <ip-address> <command>\n");
  printf("Examples:\n");
  printf("--- Aux ---\n");
  printf("     Tavrin-CLI <ip-address> AUX1.source=IN1\n");
  printf("--- Ram Player ---\n");
  printf("     Tavrin-CLI <ip-address> RR1.play\n");
  printf("     Tavrin-CLI <ip-address> RR1.pause\n");
  printf("--- Clip Player ---\n");
  printf("     Tavrin-CLI <ip-address> CP1.play\n");
  printf("     Tavrin-CLI <ip-address> CP2.pause\n");
  printf("--- Scene ---\n");
  printf("     Tavrin-CLI <ip-address> SCENES.Main.Layers.Background.sourceA=CP1\n");
  printf("     Tavrin-CLI <ip-address> SCENES.Main.auto\n");
  printf("     Tavrin-CLI <ip-address> SCENES.Main.cut\n");
  printf("--- Macro ---\n");
  printf("     Tavrin-CLI <ip-address> MACROS.<name>.play\n");
}

// False, with a message on standard error, when what was printed did not reach standard
// output: an answer that went nowhere is no answer.
static bool output_written() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  fprintf(stderr, "error: can't write the answer: %s\n", strerror(errno));
  return false;
}

// Carries out one command over the connection, opened anew when there is none or the
// switcher has closed it: the exit status that a run of this command alone would have.
static int deliver(const char* address, const char* command) {
  bool reused = sock >= 0 && still_open();
  if (!reused) close_socket();
  for (;;) {
    if (sock < 0 && !connect(address)) {
      printf("error: can't connect to %s!\n", address);
      return 2;
    }
    const exchange result = send_command(command, reused);
    if (result == unread) {
      // The switcher never read the line: it goes again, over a new connection.
      close_socket();
      reused = false;
      continue;
    }
    if (!output_written()) return 3;
    return result == answered ? 0 : 3;
  }
}

int main(int argc, char** argv) {
  set_binary_streams();
  if (!utf8_arguments(&argc, &argv)) {
    printf("error: the command line is not valid Unicode; nothing was sent\n");
    return 2;
  }
  command_line line;
  if (!scan_arguments(argc, argv, &line)) {
    print_usage();
    return 1;
  }
  commands list;
  if (line.file != nullptr ? !read_commands(line.file, &list)
                           : !take_command(line.command, &list)) {
    return 2;
  }

  if (!net_startup()) printf("WSAStartup failed\n");
  int status = 0;
  int at = 0;
  for (const char* command = nullptr;
       status == 0 && (command = next_command(list, command, &at)) != nullptr;) {
    status = deliver(line.address, command);
  }
  if (status != 0 && line.file != nullptr) {
    fflush(stdout);
    fprintf(stderr, "error: stopped at line %d; the commands after it were not sent\n", at);
  }
  close_socket();
  free(list.owned);
  return status;
}
