/*
 * Lays out a record's header and entries as little-endian bytes and reads them back only where a
 * CRC-32 agrees. PutEntry and PutHeader put the body down first and its checksum last. EntryAt,
 * VolumeAt and FileAt read at fixed offsets without a check, so they belong after EntryIn. A field
 * moved in PutEntry must move in these readers and in PutSeen too.
 */
#include "update/record_format.h"

#include <bit>
#include <cstring>

namespace update {
namespace {

constexpr std::string_view kMagic = "sumwalk record 2";  // 16 bytes: the form, and its version
constexpr std::uint32_t kEntryMarker = 0x33575352;       // "RSW3"
constexpr std::uint32_t kDamagedMarker = 0x45575352;     // "RSWE": an entry of a damaged file
static_assert(kMagic.size() + 4 == kHeaderStart);

template <class T>
void PutLittle(std::string& out, T value) {
  // The type of the value sets how many bytes are written. Widening it to unsigned first lets a
  // negative time shift as plain bits: -1 as an int64 gives eight bytes of 0xff.
  for (std::size_t i = 0; i < sizeof value; ++i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <class T>
void PutLittleAt(char* at, T value) {
  for (std::size_t i = 0; i < sizeof value; ++i) at[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <class T>
T GetLittle(const char* at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return static_cast<T>(value);
}

// Eight tables, for eight bytes a step: a run's whole record is checked as it is loaded.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
const CrcTables& Tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      // t[k][i] is the effect of byte i with k zero bytes after it. The look-up in t[0] can hit
      // any index, so the loop above must have filled that table first.
      for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
    return t;
  }();
  return tables;
}

std::uint32_t EntryCrc(const char* p) { return Crc32(std::string_view(p + 8, kEntrySize - 8)); }

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  const CrcTables& t = Tables();
  std::uint32_t crc = 0xffffffff;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The running CRC is 32 bits, so it mixes into the first four bytes only. The first byte has
    // seven more after it in the step and takes t[7]; the last takes t[0].
    const std::uint32_t low = GetLittle<std::uint32_t>(p) ^ crc;
    const std::uint32_t high = GetLittle<std::uint32_t>(p + 4);
    crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^
          t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^ t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ static_cast<unsigned char>(*p)) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::uint64_t SipHash(const std::array<std::uint64_t, 2>& key, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575 ^ key[0], v1 = 0x646f72616e646f6d ^ key[1];
  std::uint64_t v2 = 0x6c7967656e657261 ^ key[0], v3 = 0x7465646279746573 ^ key[1];
  const auto round = [&] {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  };
  const auto take = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) take(GetLittle<std::uint64_t>(bytes.data() + at));
  // The top byte holds the length modulo 256, the lower ones the last 0 to 7 bytes: a message of
  // 15 bytes makes one full word, then seven bytes under 0x0f. Where no bytes are left over, this
  // word is still taken.
  std::uint64_t last = std::uint64_t{bytes.size()} << 56;
  for (std::size_t i = 0; at + i < bytes.size(); ++i) last |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  take(last);
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

void PutEntry(std::string& out, const RecordEntry& e) {
  const std::size_t start = out.size();
  out.resize(start + 8);
  PutLittle(out, e.volume);
  PutLittle(out, e.file);
  PutLittle(out, e.size);
  PutLittle(out, e.modified);
  PutLittle(out, e.changed);
  PutLittle(out, e.opened);
  out.append(reinterpret_cast<const char*>(e.digest.data()), e.digest.size());
  PutLittle(out, e.id);
  PutLittle(out, e.session);
  // Taken only now, as the appends above may have moved the string's buffer.
  char* p = out.data() + start;
  PutLittleAt(p, e.damaged ? kDamagedMarker : kEntryMarker);
  PutLittleAt(p + 4, EntryCrc(p));
}

bool IsMarker(const char* p) {
  const auto marker = GetLittle<std::uint32_t>(p);
  return marker == kEntryMarker || marker == kDamagedMarker;
}

std::optional<RecordEntry> EntryIn(std::string_view bytes, std::size_t at) {
  // The position is compared first because the subtraction is unsigned: one past the end would
  // wrap to a huge number of bytes left.
  if (at > bytes.size() || bytes.size() - at < kEntrySize) return std::nullopt;
  const char* p = bytes.data() + at;
  if (!IsMarker(p) || GetLittle<std::uint32_t>(p + 4) != EntryCrc(p)) return std::nullopt;
  return EntryAt(p);
}

RecordEntry EntryAt(const char* p) {
  RecordEntry e;
  e.volume = GetLittle<std::uint64_t>(p + 8);
  e.file = GetLittle<std::uint64_t>(p + 16);
  e.size = GetLittle<std::uint64_t>(p + 24);
  e.modified = GetLittle<std::int64_t>(p + 32);
  e.changed = GetLittle<std::int64_t>(p + 40);
  e.opened = GetLittle<std::int64_t>(p + 48);
  std::memcpy(e.digest.data(), p + 56, e.digest.size());
  e.id = GetLittle<std::uint64_t>(p + 72);
  e.session = GetLittle<std::uint64_t>(p + 80);
  e.damaged = GetLittle<std::uint32_t>(p) == kDamagedMarker;
  return e;
}

std::uint64_t VolumeAt(const char* p) { return GetLittle<std::uint64_t>(p + 8); }
std::uint64_t FileAt(const char* p) { return GetLittle<std::uint64_t>(p + 16); }

void PutSeen(char* p, std::uint64_t id, std::uint64_t session) {
  PutLittleAt(p + 72, id);
  PutLittleAt(p + 80, session);
  // Comes after both fields, since it covers them. The marker is left as it is, so the entry of a
  // damaged file stays one.
  PutLittleAt(p + 4, EntryCrc(p));
}

std::string PutHeader(const RecordHeader& h) {
  std::string header(kMagic);
  // The cast fixes the length at four bytes; size() may be eight wide and would shift all that
  // follows.
  PutLittle(header, static_cast<std::uint32_t>(h.binding.size()));
  header += h.binding;
  PutLittle(header, h.salt[0]);
  PutLittle(header, h.salt[1]);
  PutLittle(header, h.count);
  // The argument is computed before anything is appended, so the sum covers all but itself.
  PutLittle(header, Crc32(header));
  return header;
}

std::optional<std::size_t> BindingLength(std::string_view start) {
  if (start.size() < kHeaderStart || !start.starts_with(kMagic)) return std::nullopt;
  const auto length = GetLittle<std::uint32_t>(start.data() + kMagic.size());
  // No checksum has been compared at this point, so a damaged length could claim up to 4 GiB.
  if (length > kMaxBinding) return std::nullopt;
  return length;
}

std::optional<RecordHeader> HeaderIn(std::string_view bytes) {
  const auto length = BindingLength(bytes);
  // This also keeps the size at 48 or more, so that taking 4 from it below cannot wrap.
  if (!length || bytes.size() != kHeaderFixed + *length) return std::nullopt;
  if (GetLittle<std::uint32_t>(bytes.data() + bytes.size() - 4) != Crc32(bytes.substr(0, bytes.size() - 4))) {
    return std::nullopt;
  }
  RecordHeader h;
  h.binding = bytes.substr(kHeaderStart, *length);
  const char* after = bytes.data() + kHeaderStart + *length;
  h.salt = {GetLittle<std::uint64_t>(after), GetLittle<std::uint64_t>(after + 8)};
  h.count = GetLittle<std::uint64_t>(after + 16);
  return h;
}

}  // namespace update
