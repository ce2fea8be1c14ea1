#include "digest/fingerprint.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace digest {
namespace {

std::uint64_t Of(std::string_view text, std::size_t piece = 0) {
  Fingerprint f;
  const auto bytes = std::as_bytes(std::span(text));
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) f.Update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
  return f.Value();
}

// Fed in pieces of any size, a message gives the value it gives whole.
TEST(Fingerprint, PiecesOfAnySizeGiveTheWholesValue) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + i / 13);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8},
                              std::size_t{9}, std::size_t{31}, std::size_t{64}, std::size_t{999}}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{13}, std::size_t{100}}) {
      EXPECT_EQ(Of(std::string_view(text).substr(0, n), piece), Of(std::string_view(text).substr(0, n))) << n << "/" << piece;
    }
  }
}

// What two readings of a file may differ in: a byte anywhere, a mix of two versions at any
// point, a length (trailing zero bytes too). Every such message gives its own value.
TEST(Fingerprint, MessagesThatDifferGiveOtherValues) {
  const std::string a(5000, 'A'), b(5000, 'B');
  std::set<std::uint64_t> seen = {Of(a), Of(b)};
  for (std::size_t cut = 1; cut < a.size(); cut += 37) {
    EXPECT_TRUE(seen.insert(Of(a.substr(0, cut) + b.substr(cut))).second) << "mix at " << cut;
  }
  for (std::size_t at = 0; at < a.size(); at += 41) {
    std::string flipped = a;
    flipped[at] ^= 1;
    EXPECT_TRUE(seen.insert(Of(flipped)).second) << "a byte at " << at;
  }
  std::string zeros;
  for (int n = 0; n < 20; ++n, zeros.push_back('\0')) EXPECT_TRUE(seen.insert(Of(zeros)).second) << n << " zero bytes";
}

}  // namespace
}  // namespace digest
