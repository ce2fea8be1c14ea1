/*
 * Writes text to standard output or error, and measures the terminal behind standard error.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/io.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace platform {

const text::Cells kConsoleCells = text::Cells::kDrawn;

Status WriteStream(Stream stream, std::string_view text) {
  return WriteAll(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO, text);
}

Terminal ErrorTerminal() {
  if (!::isatty(STDERR_FILENO)) return {};
  winsize size = {};
  // The call can succeed yet report 0 columns: that counts as unknown too, giving 80.
  const bool known = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0;
  return {known ? size.ws_col : std::size_t{80}, true};
}

}  // namespace platform
