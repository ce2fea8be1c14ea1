/*
 * Makes the names of lists being written and recognises the names to leave out. TemporaryName and
 * IsTemporaryName share the head, the letters and the end, so the form made and the form
 * recognised change together.
 */
#include "Util/names.h"

#include <algorithm>
#include <cstddef>
#include <random>

#include "platform/disk.h"
#include "text/ascii.h"

namespace Util {
namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kTemporaryLetters = 12;
constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string TemporaryHead() { return std::string(kListFileName) + "." + std::string(kToolName) + "-"; }

}  // namespace

std::string TemporaryName() {
  // One generator for the process, seeded on the first call and not locked, so calls must not
  // overlap between threads.
  static std::minstd_rand pick(std::random_device{}());
  std::string name = TemporaryHead();
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name.push_back(kLetters[pick() % kLetters.size()]);
  }
  return name.append(kTemporaryEnd);
}

bool IsTemporaryName(std::string_view name) {
  static const std::string head = TemporaryHead();
  // 16 + 12 + 4 = 32 characters. Checked first, because substr throws when its start is past the
  // end.
  if (name.size() != head.size() + kTemporaryLetters + kTemporaryEnd.size()) return false;
  const std::string_view letters = name.substr(head.size(), kTemporaryLetters);
  return name.starts_with(head) && name.ends_with(kTemporaryEnd) &&
         std::ranges::all_of(letters, [](char c) { return kLetters.find(c) != kLetters.npos; });
}

bool IsLeftOut(std::string_view name) {
  const bool list = platform::kNamesIgnoreCase ? text::EqualIgnoringAsciiCase(name, kListFileName)
                                               : name == kListFileName;
  return list || name == kToolName || IsTemporaryName(name);
}

}  // namespace Util
