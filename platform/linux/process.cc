#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <csignal>

#include "platform/process.h"

namespace platform {

const bool kSlashQuestionIsHelp = false;

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void SetUpProcess() {
  // A standard stream that is not open (">&-") is held by /dev/null opened for reading, so
  // that no file the tool opens takes its number: writes to it fail as to a closed one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A lease taken for a moment to ask whether a file is open for writing (writers.cc) would
  // end the process by this signal if another opened it for writing in that moment.
  std::signal(SIGIO, SIG_IGN);
}

std::uint64_t UsableMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t memory = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : UINT64_MAX;
  // ulimit -v and ulimit -d.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit;
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    }
  }
  return memory;
}

}  // namespace platform
