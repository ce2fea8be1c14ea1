#include "platform/disk.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace platform {
namespace {

constexpr std::string_view kTemporaryMark = ".sumwalk-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kTemporaryLetters = 12;
constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";

char Fold(char c) { return kNamesIgnoreCase && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

void SortEntries(std::span<DirEntry> entries) {
  // std::string compares as unsigned bytes, which is UTF-8 byte order.
  std::ranges::sort(entries, {}, &DirEntry::name);
}

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, Fold, Fold);
}

std::string TemporaryName(std::string_view target) {
  static std::minstd_rand pick(std::random_device{}());
  std::string name(target);
  name.append(kTemporaryMark);
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name.push_back(kLetters[pick() % (sizeof kLetters - 1)]);
  }
  name.append(kTemporaryEnd);
  return name;
}

bool IsTemporaryName(std::string_view name, std::string_view target) {
  const std::size_t head = target.size() + kTemporaryMark.size();
  if (name.size() != head + kTemporaryLetters + kTemporaryEnd.size()) return false;
  const std::string_view letters = name.substr(head, kTemporaryLetters);
  return SameName(name.substr(0, target.size()), target) &&
         SameName(name.substr(target.size(), kTemporaryMark.size()), kTemporaryMark) &&
         std::ranges::all_of(letters,
                             [](char c) { return std::strchr(kLetters, Fold(c)) && c != 0; }) &&
         SameName(name.substr(head + kTemporaryLetters), kTemporaryEnd);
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
