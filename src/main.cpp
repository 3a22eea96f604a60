// tavrin-cli: sends one command line to a video switcher and prints its answer.
//
// Exit status: 0 the answer (possibly empty) was printed; 1 the usage text was printed;
// 2 nothing was delivered, so a retry is safe; 3 the command was sent but the exchange failed.
#include <stdio.h>
#include <string.h>

#include "arguments.h"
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

int main(int argc, char** argv) {
  set_binary_output();

  const char* address;
  const char* command;
  if (!scan_arguments(argc, argv, &address, &command)) {
    print_usage();
    return 1;
  }
  // One line is one command: a line break inside would pass a second one to the switcher.
  if (strpbrk(command, "\r\n") != nullptr) {
    printf("error: the command holds a line break; nothing was sent\n");
    return 2;
  }

  if (!net_startup()) printf("WSAStartup failed\n");
  if (!connect(address)) {
    printf("error: can't connect to %s!\n", address);
    return 2;
  }
  const bool answered = send_command(command);
  close_socket();
  return answered ? 0 : 3;
}
