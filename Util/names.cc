/*
 * Builds the names a run gives its temporary files and records, and recognises them again by form
 * alone, without touching the disk. The makers and the checks share the same constants, so
 * changing one changes both sides. A temporary name is parsed from its end to recover its target,
 * which must then be the list or a record.
 */
#include "Util/names.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/disk.h"
#include "text/ascii.h"

namespace Util {
namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kTemporaryLetters = 12;
constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kTemporaryMark = ".sumwalk-";
constexpr std::string_view kRecordEnd = ".record";
constexpr std::size_t kRecordDigits = 16;

// True for empty text, so callers check lengths themselves. A NUL byte counts as a letter not
// found.
bool AllOf(std::string_view text, std::string_view letters) {
  return std::ranges::all_of(text, [letters](char c) { return letters.find(c) != letters.npos; });
}

// The name a temporary name is made for, if it is one.
std::optional<std::string_view> TargetOf(std::string_view name) {
  // 9 + 12 + 4 = 25: a 32-character name leaves the 7 of "md5.txt". A name of 25 or fewer has no
  // target and is refused.
  const std::size_t tail = kTemporaryMark.size() + kTemporaryLetters + kTemporaryEnd.size();
  if (name.size() <= tail || !name.ends_with(kTemporaryEnd)) return std::nullopt;
  const std::string_view target = name.substr(0, name.size() - tail);
  if (name.substr(target.size(), kTemporaryMark.size()) != kTemporaryMark ||
      !AllOf(name.substr(target.size() + kTemporaryMark.size(), kTemporaryLetters), kLetters)) {
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::string TemporaryName(std::string_view target) {
  // Seeded once per process, then advanced by every call.
  static std::minstd_rand pick(std::random_device{}());
  std::string name = std::string(target) + std::string(kTemporaryMark);
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name.push_back(kLetters[pick() % kLetters.size()]);
  }
  return name.append(kTemporaryEnd);
}

std::string RecordName(std::uint64_t hash) {
  char name[32];
  // Zero padding keeps the width IsRecordName requires: 0x1 gives fifteen zeros, then 1.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(name).append(kRecordEnd);
}

bool IsRecordName(std::string_view name) {
  return name.size() == kRecordDigits + kRecordEnd.size() && name.ends_with(kRecordEnd) &&
         AllOf(name.substr(0, kRecordDigits), "0123456789abcdef");
}

bool IsTemporaryName(std::string_view name) {
  const auto target = TargetOf(name);
  return target && (*target == kListFileName || IsRecordName(*target));
}

bool IsRecordTemporaryName(std::string_view name, std::string_view* record) {
  const auto target = TargetOf(name);
  if (!target || !IsRecordName(*target)) return false;
  // The view points into the caller's name and lasts no longer than it.
  if (record) *record = *target;
  return true;
}

bool IsLeftOut(std::string_view name) {
  const bool list = platform::kNamesIgnoreCase ? text::EqualIgnoringAsciiCase(name, kListFileName)
                                               : name == kListFileName;
  return list || name == kToolName || IsTemporaryName(name);
}

}  // namespace Util
