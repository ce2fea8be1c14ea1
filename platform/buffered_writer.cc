/*
 * Gathers small writes in a fixed buffer and passes them to the file when it fills or on Flush.
 */
#include <cstring>

#include "platform/disk.h"

namespace platform {

Status BufferedWriter::Write(std::string_view data) {
  while (data.size() > sizeof buffer_ - used_) {
    if (used_ == 0) return file_.Write(data);  // nothing to gain from copying it
    const std::size_t take = sizeof buffer_ - used_;
    std::memcpy(buffer_ + used_, data.data(), take);
    used_ += take;
    data.remove_prefix(take);
    if (Status s = Flush(); !s) return s;
  }
  std::memcpy(buffer_ + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

Status BufferedWriter::Flush() {
  if (used_ == 0) return {};
  Status s = file_.Write(std::string_view(buffer_, used_));
  // Cleared even when the write failed, so those bytes are not sent again.
  used_ = 0;
  return s;
}

}  // namespace platform
