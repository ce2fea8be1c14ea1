#include <csignal>

#include "platform/process.h"

namespace platform {

const bool kSlashQuestionIsHelp = false;

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void SetUpProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A lease taken for a moment to ask whether a file is open for writing (writers.cc) would
  // end the process by this signal if another opened it for writing in that moment.
  std::signal(SIGIO, SIG_IGN);
}

}  // namespace platform
