/*
 * Packs entry lines back to back into large heap blocks, each line behind a variable-length count
 * of its bytes. Append formats a line straight into the last block, and iteration decodes each
 * count to step from line to line and from block to block. Find is a linear scan over that
 * iteration. Amend uses the position it gives to overwrite a digest in place, or to shorten the
 * line, which shifts the later lines of that block and leaves iterators into them stale.
 */
#include "Util/lines.h"

#include <algorithm>
#include <cstring>

#include "Util/list_format.h"

namespace Util {
namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

// Lengths are written 7 bits a byte, low bits first, the top bit set on all but the last.
constexpr std::size_t kMaxLengthBytes = 10;

// 300 is written as 0xAC 0x02: its low seven bits, 0x2C, with the top bit set, then 300 >> 7 = 2.
char* PutLength(char* at, std::size_t n) {
  while (n >= 0x80) {
    *at++ = static_cast<char>(0x80 | (n & 0x7f));
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

}  // namespace

char* EntryLines::Room(std::size_t n) {
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
    // A line is never split across blocks, so one that needs more than kBlockSize gets a block of
    // exactly its need, and what is left of the previous block stays unused.
    const std::size_t size = std::max(n, kBlockSize);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), 0, size});
  }
  Block& block = blocks_.back();
  return block.bytes.get() + block.used;
}

void EntryLines::Append(std::string_view path, const digest::Md5Hex* digest) {
  std::string escaped;
  if (NeedsEscape(path)) path = escaped = EscapedPath(path);
  const std::size_t length = path.size() + 1 + (digest ? digest->size() : 0) + kLineEnd.size();
  // Asks for the longest possible count; used then grows only by the bytes really written.
  char* const start = Room(kMaxLengthBytes + length);
  char* at = PutLength(start, length);
  at = std::copy(path.begin(), path.end(), at);
  *at++ = '|';
  if (digest) at = std::copy(digest->begin(), digest->end(), at);
  at = std::copy(kLineEnd.begin(), kLineEnd.end(), at);
  blocks_.back().used += static_cast<std::size_t>(at - start);
  ++lines_;
}

bool EntryLines::Find(std::string_view path, std::size_t* block, std::size_t* at) const {
  std::string escaped;
  if (NeedsEscape(path)) path = escaped = EscapedPath(path);
  for (Iterator it = begin(); it != end(); ++it) {
    const std::string_view line = *it;
    if (line.size() == path.size() + 1 + digest::Md5Hex{}.size() + kLineEnd.size() && line.starts_with(path) &&
        line[path.size()] == '|') {
      *block = it.block_;
      *at = it.at_;
      return true;
    }
  }
  return false;
}

bool EntryLines::Amend(std::string_view path, const digest::Md5Hex* digest) {
  std::size_t b = 0, at = 0;
  if (!Find(path, &b, &at)) return false;
  Block& block = blocks_[b];
  char* const bytes = block.bytes.get();
  std::size_t start = at, length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[start++]);
    length |= std::size_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) break;
  }
  constexpr std::size_t kDigest = digest::Md5Hex{}.size();
  char* const digits = bytes + start + length - kLineEnd.size() - kDigest;
  if (digest) {
    std::copy(digest->begin(), digest->end(), digits);
    return true;
  }
  // Shorter by the digest, its length perhaps by a byte: the rest of the block moves down.
  std::string line(kMaxLengthBytes, '\0');
  line.resize(static_cast<std::size_t>(PutLength(line.data(), length - kDigest) - line.data()));
  line.append(bytes + start, length - kDigest - kLineEnd.size()).append(kLineEnd);
  const std::string rest(bytes + start + length, bytes + block.used);
  std::copy(line.begin(), line.end(), bytes + at);
  std::copy(rest.begin(), rest.end(), bytes + at + line.size());
  // With a 93-byte path, the line shrinks from 128 bytes to 96 and its count from two bytes to
  // one, so used drops by 33.
  block.used = at + line.size() + rest.size();
  return true;
}

std::size_t EntryLines::Iterator::Length(std::size_t* start) const {
  const Block& block = lines_->blocks_[block_];
  std::size_t at = at_;
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(block.bytes[at++]);
    n |= std::size_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) break;
  }
  *start = at;
  return n;
}

std::string_view EntryLines::Iterator::operator*() const {
  std::size_t start = 0;
  const std::size_t length = Length(&start);
  return {lines_->blocks_[block_].bytes.get() + start, length};
}

EntryLines::Iterator& EntryLines::Iterator::operator++() {
  std::size_t start = 0;
  const std::size_t length = Length(&start);
  at_ = start + length;
  ++line_;
  // Past the last line the position stays at the end of the last block; that still equals end(),
  // since iterators compare by line_ alone.
  if (at_ == lines_->blocks_[block_].used && block_ + 1 < lines_->blocks_.size()) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

}  // namespace Util
