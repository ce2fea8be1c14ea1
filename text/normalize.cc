/*
 * Brings UTF-8 text to canonical decomposition, and finds the byte ranges in which a text differs
 * from its canonical composition. Decomposed and Uncomposed both return early for ASCII, then
 * decode the text into Units, where a byte that does not decode is carried through under its own
 * flag. Decompose expands each code point and Reorder sorts the marks; Uncomposed then runs
 * Compose and compares the result with what it was given. The order matters: Compose tells a
 * blocked mark by comparing neighbouring classes, so its input must already be decomposed and
 * sorted.
 */
#include "text/normalize.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "text/wtf8.h"

namespace text {
namespace {

// Maps code to the length code points that start at kParts[at].
struct Decomposition {
  std::uint32_t code;
  std::uint16_t at;
  std::uint8_t length;
};

struct CombiningClass {
  std::uint32_t first, last;
  std::uint8_t value;
};

struct Composition {
  std::uint32_t first, second, composite;
};

struct CodeRange {
  std::uint32_t first, last;
};

#include "text/decompositions.inc"

// Hangul syllables decompose by rule (Unicode, chapter 3.12).
constexpr std::uint32_t kSyllableBase = 0xac00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                        kTrailBase = 0x11a7;
constexpr std::uint32_t kVowels = 21, kTrails = 28, kSyllables = 19 * kVowels * kTrails;
constexpr std::uint32_t kLeads = 19;

std::uint8_t ClassOf(std::uint32_t c) {
  // The search finds the first range whose last is not below c, so the table must be sorted with
  // no overlaps; a c in a gap between ranges gets class 0.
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
    // For U+D55C, s is 10588: lead 18 (U+1112), vowel 0 (U+1161) and trail 4 (U+11AB).
    const std::uint32_t s = c - kSyllableBase;
    out.push_back({kLeadBase + s / (kVowels * kTrails), false});
    out.push_back({kVowelBase + s % (kVowels * kTrails) / kTrails, false});
    if (s % kTrails != 0) out.push_back({kTrailBase + s % kTrails, false});
    return;
  }
  const auto it = std::ranges::lower_bound(kDecompositions, c, {}, &Decomposition::code);
  if (it == std::end(kDecompositions) || it->code != c) {
    out.push_back({c, false});
    return;
  }
  // The parts are copied without being looked up again, so the table has to hold full
  // decompositions: U+1EA5 gives a, U+0302, U+0301 in one step.
  for (std::size_t i = 0; i < it->length; ++i) out.push_back({kParts[it->at + i], false});
}

// Puts each run of marks with a class other than 0 in canonical order: stably by class.
void Reorder(std::vector<Unit>& units) {
  const auto cls = [](const Unit& u) { return u.byte ? std::uint8_t{0} : ClassOf(u.value); };
  for (std::size_t i = 0; i < units.size();) {
    if (cls(units[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < units.size() && cls(units[end]) != 0) ++end;
    // Stability matters: marks of equal class must keep their order, as swapping them would make a
    // different text.
    std::stable_sort(units.begin() + static_cast<std::ptrdiff_t>(i), units.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](const Unit& a, const Unit& b) { return cls(a) < cls(b); });
    i = end;
  }
}

// What a and b compose to, if anything.
std::optional<std::uint32_t> Composite(std::uint32_t a, std::uint32_t b) {
  if (a >= kLeadBase && a < kLeadBase + kLeads && b >= kVowelBase && b < kVowelBase + kVowels) {
    // U+1112 and U+1161 give 0xac00 + (18 * 21 + 0) * 28, which is U+D558, a syllable that can
    // still take a trail.
    return kSyllableBase + ((a - kLeadBase) * kVowels + (b - kVowelBase)) * kTrails;
  }
  // Only a syllable without a trail takes one, and kTrailBase itself is excluded because offset 0
  // means no trail.
  if (a >= kSyllableBase && a < kSyllableBase + kSyllables && (a - kSyllableBase) % kTrails == 0 && b > kTrailBase &&
      b < kTrailBase + kTrails) {
    return a + (b - kTrailBase);
  }
  const auto it = std::ranges::lower_bound(kCompositions, std::pair(a, b), {},
                                           [](const Composition& c) { return std::pair(c.first, c.second); });
  if (it == std::end(kCompositions) || it->first != a || it->second != b) return std::nullopt;
  return it->composite;
}

// Canonical composition of decomposed, ordered units (Unicode, chapter 3.11).
void Compose(std::vector<Unit>& units) {
  if (units.empty()) return;
  std::size_t starter = 0;
  // A mark at the start composes with nothing.
  int last = units[0].byte || ClassOf(units[0].value) == 0 ? 0 : 256;
  // Units are compacted in place: out never passes i, so no unit is overwritten before it is read.
  std::size_t out = 1;
  for (std::size_t i = 1; i < units.size(); ++i) {
    const Unit u = units[i];
    const int cls = u.byte ? 0 : ClassOf(u.value);
    const auto composite =
        units[starter].byte || u.byte ? std::nullopt : Composite(units[starter].value, u.value);
    // A unit reaches the starter if it directly follows it (last is 0) or if the last unit kept
    // between them has a lower class. A composed unit leaves last alone, so it blocks nothing
    // after it, and the next mark is tried against the new composite.
    if (composite && (last < cls || last == 0)) {
      units[starter].value = *composite;
      continue;
    }
    if (cls == 0) starter = out;
    last = cls;
    units[out++] = u;
  }
  units.resize(out);
}

// Whether c may make a text other than its composition, or composes with what is before it.
bool MayNotBeComposed(std::uint32_t c) {
  const auto it = std::ranges::lower_bound(kUncomposed, c, {}, &CodeRange::last);
  return it != std::end(kUncomposed) && it->first <= c;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> Uncomposed(std::string_view utf8) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (IsAscii(utf8)) return ranges;
  struct Coded {
    Unit unit;
    std::size_t at, length;
  };
  std::vector<Coded> text;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [c, length] = DecodeAt(utf8, at, /*surrogates=*/false);
    if (length == 0) {
      // The cast keeps a byte from 0x80 up from turning into a huge value where char is signed.
      text.push_back({{static_cast<unsigned char>(utf8[at]), true}, at, 1});
      ++at;
    } else {
      text.push_back({{c, false}, at, length});
      at += length;
    }
  }
  // Before such a code point, composition starts anew.
  const auto stable = [](const Unit& u) { return u.byte || (ClassOf(u.value) == 0 && !MayNotBeComposed(u.value)); };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i + 1;
    while (end < text.size() && !stable(text[end].unit)) ++end;
    // A stable code point alone in its piece is already composed, so the work is skipped.
    if (end - i > 1 || !stable(text[i].unit)) {
      units.clear();
      for (std::size_t k = i; k < end; ++k) {
        if (text[k].unit.byte) {
          units.push_back(text[k].unit);
        } else {
          Decompose(text[k].unit.value, units);
        }
      }
      Reorder(units);
      Compose(units);
      const bool same = std::ranges::equal(units, std::span(text).subspan(i, end - i), [](const Unit& a, const Coded& b) {
        return a.value == b.unit.value && a.byte == b.unit.byte;
      });
      // A stable first code point is left out of the range: for "cafe" and U+0301 the piece starts
      // at byte 3, but the range is 4 to 6.
      const std::size_t from = stable(text[i].unit) ? i + 1 : i;
      if (!same && from < end) ranges.emplace_back(text[from].at, text[end - 1].at + text[end - 1].length);
    }
    i = end;
  }
  return ranges;
}

bool IsAscii(std::string_view text) {
  // Without the cast, a signed char would make bytes from 0x80 up negative, and they would pass as
  // ASCII.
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
  // Sorted only once the whole text is decomposed, since a run of marks can span several code
  // points: U+00E1 and U+0323 become a, U+0323, U+0301.
  Reorder(units);
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  for (const Unit& u : units) {
    if (u.byte) {
      // Written back raw: encoding 0xff as a code point would turn one byte into two.
      out.push_back(static_cast<char>(u.value));
    } else {
      AppendUtf8(out, u.value);
    }
  }
  return out;
}

}  // namespace text
