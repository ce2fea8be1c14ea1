#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/win32/terminal.h"

namespace platform {
namespace {

// The console control handler runs on a thread of its own, so the text sits in a fixed
// buffer with an atomic size.
char interrupt_text[256];
std::atomic<std::size_t> interrupt_size = 0;

BOOL WINAPI OnControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    EndOutput(std::string_view(interrupt_text, interrupt_size.load()));
  }
  return FALSE;  // and the process ends as it would
}

}  // namespace

void HandleConsoleControl() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

void WriteOnInterrupt(std::string_view text) {
  if (text.size() >= sizeof interrupt_text) text = {};
  interrupt_size.store(0);
  std::memcpy(interrupt_text, text.data(), text.size());
  interrupt_size.store(text.size());
}

}  // namespace platform
