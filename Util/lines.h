// Entry lines packed for trees of millions of files: each line (the path below the directory
// walked, "|", the digest, CR LF) behind its length, in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "digest/md5.h"

namespace Util {

class EntryLines {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    std::string_view operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& o) const { return line_ == o.line_; }

   private:
    friend class EntryLines;
    Iterator(const EntryLines* lines, std::size_t line) : lines_(lines), line_(line) {}
    // The length of the line at block_, at_, and where its bytes start.
    std::size_t Length(std::size_t* start) const;

    const EntryLines* lines_ = nullptr;
    std::size_t line_ = 0;
    std::size_t block_ = 0;
    std::size_t at_ = 0;
  };

  // Appends the line of the file at path below the directory, with its digest, or with an
  // empty one for a file that could not be read whole; a path that holds a line end is
  // written escaped (list_format.h, rule 4).
  void Append(std::string_view path, const digest::Md5Hex* digest);
  // Gives the line of the file at path, which holds a digest, this digest instead, or none.
  // False where there is no such line.
  bool Amend(std::string_view path, const digest::Md5Hex* digest);

  std::size_t size() const { return lines_; }
  bool empty() const { return lines_ == 0; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, lines_); }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
    std::size_t size = 0;
  };

  // Room for n more bytes at the end of the last block.
  char* Room(std::size_t n);
  // Where the line of path with a digest is: its block, and the start of its length.
  bool Find(std::string_view path, std::size_t* block, std::size_t* at) const;

  std::vector<Block> blocks_;
  std::size_t lines_ = 0;
};

}  // namespace Util
