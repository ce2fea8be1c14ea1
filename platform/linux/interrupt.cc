/*
 * Keeps one file name and one text in static storage for a signal handler, which removes the file,
 * writes the text to stderr and raises the signal again with its default action. Registering
 * either installs the handler the first time. Fixed buffers let the handler do without allocation
 * or locks.
 */
#include "platform/linux/interrupt.h"

#include <unistd.h>

#include <cstring>

#include "platform/interrupt.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

char remove_name[256];
int remove_dir = AT_FDCWD;
volatile sig_atomic_t remove_set = 0;
char write_text[256];
volatile sig_atomic_t write_size = 0;

void OnInterrupt(int sig) {
  if (remove_set) ::unlinkat(remove_dir, remove_name, 0);
  if (write_size > 0) (void)!::write(STDERR_FILENO, write_text, static_cast<std::size_t>(write_size));
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered as the handler returns, and ends the process
}

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  // Blocks all three while the handler runs, so that a second signal cannot enter it halfway.
  action.sa_mask = Signals();
  for (int sig : kSignals) {
    struct sigaction old = {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      ::sigaction(sig, &action, nullptr);
    }
  }
}

}  // namespace

void WriteOnInterrupt(std::string_view text) {
  InstallOnce();
  InterruptsHeld held;
  // A text of 256 bytes or more is dropped whole, not cut; size 0 makes the handler write nothing.
  if (text.size() >= sizeof write_text) text = {};
  std::memcpy(write_text, text.data(), text.size());
  write_size = static_cast<sig_atomic_t>(text.size());
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = Signals();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

// Restores the earlier mask instead of unblocking, so an inner holder leaves an outer one's block
// in place.
InterruptsHeld::~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void RemoveOnInterrupt(const char* name, int dir) {
  InstallOnce();
  if (name == nullptr || std::strlen(name) >= sizeof remove_name) {
    remove_set = 0;
    return;
  }
  // The name is copied, but dir is kept as a number: it must stay open while registered.
  std::strcpy(remove_name, name);
  remove_dir = dir;
  remove_set = 1;
}

}  // namespace platform
