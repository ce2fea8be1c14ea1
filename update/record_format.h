// The bytes of sumwalk-update's record: a header that names the tree, then entries of fixed
// size, each behind a marker and a checksum of its own, so that a torn or damaged entry is
// found and skipped. What the entries prove, and when, is the record's (record.h).
//
// Header: "sumwalk record 2", the binding's length (4 bytes), the binding (the volume's name,
// a line end, the root on the volume), the salt of the path hashes (16), the entries at its
// writing (8), and a CRC-32 of all before it (4). Entry: a marker (4), a CRC-32 of the rest
// (4), then volume key, file key, size, modified, changed, opened (8 each), the digest (16),
// the file's ID and its mount (8 each). Numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "digest/md5.h"

namespace update {

inline constexpr std::size_t kEntrySize = 88;
// The longest binding a header holds: a tree whose binding is longer has no record.
inline constexpr std::size_t kMaxBinding = 8192;
// The header's size but for its binding.
inline constexpr std::size_t kHeaderFixed = 16 + 4 + 16 + 8 + 4;
// Where a header's binding begins: the bytes to read first, to learn the header's size.
inline constexpr std::size_t kHeaderStart = 16 + 4;
// What every entry starts with: the first three bytes of its marker.
inline constexpr std::string_view kMarkerStart = "RSW";

struct RecordEntry {
  std::uint64_t volume = 0, file = 0, size = 0;
  std::int64_t modified = 0, changed = 0, opened = 0;
  digest::Md5Digest digest{};
  // The file's ID where it is told by its path, and the mount it was seen in: in that mount
  // another ID is another file (one renamed over it, or swapped with it).
  std::uint64_t id = 0, session = 0;
  bool damaged = false;  // read again with other bytes, unchanged: it is read every run
  bool operator==(const RecordEntry&) const = default;
};

struct RecordHeader {
  std::string binding;
  std::array<std::uint64_t, 2> salt{};
  std::uint64_t count = 0;  // entries when it was written whole
  bool operator==(const RecordHeader&) const = default;
};

// CRC-32 (IEEE 802.3, as zlib computes it).
std::uint32_t Crc32(std::string_view bytes);

// SipHash-2-4 of the bytes under the key.
std::uint64_t SipHash(const std::array<std::uint64_t, 2>& key, std::string_view bytes);

// Appends the entry's bytes.
void PutEntry(std::string& out, const RecordEntry& entry);

// The entry at `at` of bytes, if one is whole there: its marker and checksum hold.
std::optional<RecordEntry> EntryIn(std::string_view bytes, std::size_t at);

// Whether the 4 bytes at p are an entry's marker, whole or not.
bool IsMarker(const char* p);

// Of an entry checked before (EntryIn), without its checksum: all of it, or what a look-up
// compares.
RecordEntry EntryAt(const char* p);
std::uint64_t VolumeAt(const char* p);
std::uint64_t FileAt(const char* p);

// Sets the entry's file ID and mount, and its checksum with them.
void PutSeen(char* p, std::uint64_t id, std::uint64_t session);

std::string PutHeader(const RecordHeader& header);

// The header's binding length, from its first kHeaderStart bytes; none where they are not a
// record's of this version or the length is beyond kMaxBinding.
std::optional<std::size_t> BindingLength(std::string_view start);

// The header in bytes, which hold exactly kHeaderFixed + its binding's length; none where
// it is not whole.
std::optional<RecordHeader> HeaderIn(std::string_view bytes);

}  // namespace update
