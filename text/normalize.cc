/*
 * Turns UTF-8 into its canonical decomposition by way of a list of units. DecodeAt reads the text,
 * Decompose expands each code point by Hangul arithmetic or by table, and runs of marks are then
 * sorted by class before the units are written out. Bytes that do not decode travel along as
 * flagged units, so they come out unchanged and in place.
 */
#include "text/normalize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text/wtf8.h"

namespace text {
namespace {

// The parts are kParts[at] up to kParts[at + length - 1]; entries must be sorted by code for the
// binary search.
struct Decomposition {
  std::uint32_t code;
  std::uint16_t at;
  std::uint8_t length;
};

struct CombiningClass {
  std::uint32_t first, last;
  std::uint8_t value;
};

#include "text/decompositions.inc"

// Hangul syllables decompose by rule (Unicode, chapter 3.12).
constexpr std::uint32_t kSyllableBase = 0xac00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                        kTrailBase = 0x11a7;
constexpr std::uint32_t kVowels = 21, kTrails = 28, kSyllables = 19 * kVowels * kTrails;

// Finds the first range whose last is not below c, so the ranges must be sorted and disjoint; c
// may still lie in the gap before it, which means class 0.
std::uint8_t ClassOf(std::uint32_t c) {
  const auto it = std::ranges::lower_bound(kCombiningClasses, c, {}, &CombiningClass::last);
  return it != std::end(kCombiningClasses) && it->first <= c ? it->value : 0;
}

// A code point, or a byte that is no UTF-8 (kept as it was, with class 0).
struct Unit {
  std::uint32_t value;
  bool byte;
};

void Decompose(std::uint32_t c, std::vector<Unit>& out) {
  if (c >= kSyllableBase && c < kSyllableBase + kSyllables) {
    const std::uint32_t s = c - kSyllableBase;
    out.push_back({kLeadBase + s / (kVowels * kTrails), false});
    out.push_back({kVowelBase + s % (kVowels * kTrails) / kTrails, false});
    // U+AC01 has s = 1: lead 0x1100, vowel 0x1161, trail 0x11a8. A remainder of 0 means no trail,
    // so kTrailBase itself is never written.
    if (s % kTrails != 0) out.push_back({kTrailBase + s % kTrails, false});
    return;
  }
  const auto it = std::ranges::lower_bound(kDecompositions, c, {}, &Decomposition::code);
  if (it == std::end(kDecompositions) || it->code != c) {
    out.push_back({c, false});
    return;
  }
  // Parts are not decomposed again, so the table must hold full decompositions.
  for (std::size_t i = 0; i < it->length; ++i) out.push_back({kParts[it->at + i], false});
}

}  // namespace

bool IsAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Decomposed(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::vector<Unit> units;
  units.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [c, length] = DecodeAt(utf8, at, /*surrogates=*/false);
    if (length == 0) {
      units.push_back({static_cast<unsigned char>(utf8[at]), true});
      ++at;
      continue;
    }
    Decompose(c, units);
    at += length;
  }
  // Canonical order: each run of marks with a class other than 0, stably by class.
  const auto cls = [](const Unit& u) { return u.byte ? std::uint8_t{0} : ClassOf(u.value); };
  for (std::size_t i = 0; i < units.size();) {
    if (cls(units[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < units.size() && cls(units[end]) != 0) ++end;
    // The sort must be stable: marks of equal class keep their order, which is significant. U+0301
    // (230) before U+0323 (220) is swapped.
    std::stable_sort(units.begin() + static_cast<std::ptrdiff_t>(i), units.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](const Unit& a, const Unit& b) { return cls(a) < cls(b); });
    i = end;
  }
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  for (const Unit& u : units) {
    if (u.byte) {
      // Written raw: AppendUtf8 would turn the byte 0xff into two.
      out.push_back(static_cast<char>(u.value));
    } else {
      AppendUtf8(out, u.value);
    }
  }
  return out;
}

}  // namespace text
