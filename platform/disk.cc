#include <cstring>
#include <random>

#include "platform/disk.h"

namespace platform {

std::string TemporaryName(const std::string& path) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static std::minstd_rand pick(std::random_device{}());
  std::string name = path + ".";
  for (int i = 0; i < 8; ++i) name.push_back(kChars[pick() % (sizeof kChars - 1)]);
  return name;
}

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
  used_ = 0;
  return s;
}

}  // namespace platform
