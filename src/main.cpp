// tavrin-cli: sends one command line to a video switcher and prints its answer.
//
// Exit status: 0 the answer (possibly empty) was printed; 1 the usage text was printed;
// 2 nothing was delivered, so a retry is safe; 3 the command was sent but the exchange failed.
#include <cstdio>
#include <cstring>

#include "arguments.h"
#include "device_link.h"

static void print_usage() {
  std::printf("Tavrin-CLI [-p<port>] <ip-address> <command>\n");
  std::printf("Examples:\n");
  std::printf("--- Aux ---\n");
  std::printf("     Tavrin-CLI <ip-address> AUX1.source=IN1\n");
  std::printf("--- Ram Player ---\n");
  std::printf("     Tavrin-CLI <ip-address> RR1.play\n");
  std::printf("     Tavrin-CLI <ip-address> RR1.pause\n");
  std::printf("--- Clip Player ---\n");
  std::printf("     Tavrin-CLI <ip-address> CP1.play\n");
  std::printf("     Tavrin-CLI <ip-address> CP2.pause\n");
  std::printf("--- Scene ---\n");
  std::printf("     Tavrin-CLI <ip-address> SCENES.Main.Layers.Background.sourceA=CP1\n");
  std::printf("     Tavrin-CLI <ip-address> SCENES.Main.auto\n");
  std::printf("     Tavrin-CLI <ip-address> SCENES.Main.cut\n");
  std::printf("--- Macro ---\n");
  std::printf("     Tavrin-CLI <ip-address> MACROS.<name>.play\n");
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
  if (std::strpbrk(command, "\r\n") != nullptr) {
    std::printf("error: the command holds a line break; nothing was sent\n");
    return 2;
  }

  if (!net_startup()) std::printf("WSAStartup failed\n");
  if (!connect(address)) {
    std::printf("error: can't connect to %s!\n", address);
    return 2;
  }
  const bool answered = send_command(command);
  close_socket();
  return answered ? 0 : 3;
}
