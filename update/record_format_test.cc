/*
 * Holds the byte forms of the record to three things: the CRC and the hash agree with a slow
 * reference or known values, what is written reads back equal, and harmed or cut bytes give none.
 * The bytes are built and harmed in memory, so a failure here points at the format and not at how
 * records are kept in files.
 */
#include "update/record_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace update {
namespace {

// What the checksum must agree with: the plain bitwise CRC-32.
std::uint32_t BitwiseCrc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (const char b : bytes) {
    crc ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320 ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(RecordFormatTest, ChecksumsAndHashesAreTheStandardOnes) {
  EXPECT_EQ(Crc32("123456789"), 0xcbf43926u);
  EXPECT_EQ(Crc32(""), 0u);
  // Every length and alignment the eight-byte steps meet.
  std::mt19937 rng(39);
  // The generator's fixed seed gives the same bytes each run, so a failure can be repeated.
  std::string bytes(300, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  for (std::size_t start = 0; start < 9; ++start) {
    // Steps of 7 share no factor with 8, so the lengths leave every remainder from 0 to 7 for the
    // bytewise tail: 0, 7, 14 (6 left), 21 (5 left) and on.
    for (std::size_t n = 0; start + n <= bytes.size(); n += 7) {
      const std::string_view piece = std::string_view(bytes).substr(start, n);
      ASSERT_EQ(Crc32(piece), BitwiseCrc32(piece)) << start << "+" << n;
    }
  }
  // SipHash-2-4's own test vector: key 00..0f, message 00..0e.
  std::string message;
  // Fifteen bytes make one whole word and the longest tail, seven bytes, so both loops of SipHash
  // run.
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(SipHash({0x0706050403020100, 0x0f0e0d0c0b0a0908}, message), 0xa129ca6149be45e5u);
}

TEST(RecordFormatTest, EntriesComeBackAsTheyWereWritten) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Neighbouring fields differ, so a swapped offset shows, and the extremes test the sign bit of
  // the times. It is the one entry here written with the damaged marker.
  RecordEntry full{kMax, kMax - 1, kMax - 2, kMin, -1, std::numeric_limits<std::int64_t>::max(), {}, kMax, 1, true};
  for (std::size_t i = 0; i < full.digest.size(); ++i) full.digest[i] = static_cast<std::uint8_t>(0xf0 + i);
  const RecordEntry kEntries[] = {
      {},
      {7, 42, 1000, 1'700'000'000'000'000'000, 1'700'000'000'000'000'001, 1'700'000'100'000'000'000, {1, 2, 3}, 99, 5, false},
      full,
  };
  // Four bytes in front put the entries at 4, 92 and 180, so reading cannot lean on an offset of 0
  // or a multiple of 8.
  std::string bytes = "junk";
  for (const RecordEntry& e : kEntries) PutEntry(bytes, e);
  ASSERT_EQ(bytes.size(), 4 + std::size(kEntries) * kEntrySize);
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    const std::size_t at = 4 + i * kEntrySize;
    const auto e = EntryIn(bytes, at);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(*e, kEntries[i]) << i;
    EXPECT_EQ(EntryAt(bytes.data() + at), kEntries[i]) << i;
    EXPECT_EQ(VolumeAt(bytes.data() + at), kEntries[i].volume);
    EXPECT_EQ(FileAt(bytes.data() + at), kEntries[i].file);
    EXPECT_TRUE(IsMarker(bytes.data() + at));
    EXPECT_EQ(bytes.compare(at, kMarkerStart.size(), kMarkerStart), 0);
  }
  // Any byte changed, or the entry cut short, and it is not whole.
  for (std::size_t k = 0; k < kEntrySize; ++k) {
    std::string harmed = bytes;
    // A flipped 0x20 turns the marker's '3' into 0x13, which is neither marker; past the marker,
    // the checksum no longer agrees.
    harmed[4 + kEntrySize + k] ^= 0x20;
    EXPECT_FALSE(EntryIn(harmed, 4 + kEntrySize)) << "byte " << k;
  }
  // The last entry starts at 180 and the cut view ends at 267, which leaves 87 bytes, one too few.
  EXPECT_FALSE(EntryIn(std::string_view(bytes).substr(0, bytes.size() - 1), 4 + 2 * kEntrySize));
  EXPECT_FALSE(EntryIn(bytes, bytes.size() + 1));
  EXPECT_FALSE(EntryIn(bytes, 0));

  // The ID and mount set in place keep the entry whole, with nothing else of it changed.
  char* second = bytes.data() + 4 + kEntrySize;
  PutSeen(second, 1234, 5678);
  const auto seen = EntryIn(bytes, 4 + kEntrySize);
  ASSERT_TRUE(seen);
  RecordEntry expected = kEntries[1];
  expected.id = 1234;
  expected.session = 5678;
  EXPECT_EQ(*seen, expected);
}

TEST(RecordFormatTest, HeadersComeBackAndAnythingElseIsNone) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{100}, kMaxBinding}) {
    SCOPED_TRACE(length);
    const RecordHeader h{std::string(length, 'b'), {0x1122334455667788, 0x99aabbccddeeff00}, 123456789};
    const std::string bytes = PutHeader(h);
    ASSERT_EQ(bytes.size(), kHeaderFixed + length);
    EXPECT_EQ(BindingLength(std::string_view(bytes).substr(0, kHeaderStart)), length);
    EXPECT_EQ(HeaderIn(bytes), h);
    EXPECT_FALSE(HeaderIn(std::string_view(bytes).substr(0, bytes.size() - 1)));
    EXPECT_FALSE(HeaderIn(bytes + "x"));
    // These are the first and last bytes of the magic, the lowest of the length, the first of the
    // salt and the last of the checksum. A changed length fails before any checksum, as the size
    // no longer fits it.
    for (const std::size_t k : {std::size_t{0}, std::size_t{15}, std::size_t{16}, kHeaderStart + length, bytes.size() - 1}) {
      std::string harmed = bytes;
      harmed[k] ^= 1;
      EXPECT_FALSE(HeaderIn(harmed)) << "byte " << k;
    }
  }
  std::string longer = PutHeader({std::string(10, 'b'), {}, 0});
  // The two lowest bytes of the length become 0xffff, or 65535, well beyond kMaxBinding's 8192.
  longer[16] = static_cast<char>(0xff);
  longer[17] = static_cast<char>(0xff);
  EXPECT_FALSE(BindingLength(longer)) << "a binding longer than any record holds";
  EXPECT_FALSE(BindingLength("sumwalk record 1\4\0\0\0")) << "another version";
  EXPECT_FALSE(BindingLength("sumwalk")) << "cut short";
}

}  // namespace
}  // namespace update
