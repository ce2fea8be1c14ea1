#include <csignal>

#include "platform/process.h"

namespace platform {

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void SetUpProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
