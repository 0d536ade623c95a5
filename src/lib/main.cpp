#include <cstdio>

#include "lib/commands.h"
#include "lib/dispatcher.h"

int main() {
  corvane::register_all_commands();
  std::fprintf(stderr,
               "Corvane 0.2.5: the window is not built yet. The host core (commands, stores, environment) "
               "is built and tested; there is nothing to show.\n");
  return 2;
}
