// Reading a checksum list as it comes: each line is checked as soon as it is whole, so the
// first malformed line ends the read at once, and memory grows with the list's distinct
// entries only, up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "check/listed_files.h"
#include "platform/disk.h"
#include "platform/result.h"

namespace check {

// What keeps a list from being read.
struct ListProblem {
  enum Kind : std::uint8_t {
    kUnreadable,  // the file could not be read: error
    kMalformed,   // a line is not one of a list: line, why
    kTooLarge,    // its distinct entries, or a line, need more memory than it may take
  } kind = kUnreadable;
  std::size_t line = 0;   // from 1
  std::string_view why;
  platform::Error error;
};

// Reads a list of any of the forms of list_format.h, holding each distinct entry once in no
// more than `memory` bytes. A UTF-8 byte order mark may start a list of md5sum's or BSD's form;
// in sumwalk's, which has none, it is the first name's (ListedFiles::Add). One of UTF-16 (LE
// or BE) makes it a list in UTF-16, read as WTF-8, unless its first line reads only with those
// bytes as they are, as the start of a name (Linux). The form is told from the lines that only one
// form reads, and where every line reads in more than one, md5sum's is taken before sumwalk's
// (lines of ";" or "#" before the first line of a list are comments). Blank lines are
// skipped. A LF ends a line in every form, and a CR right before it (or at the very end) is
// part of the line end, so lines of CR LF and of LF may mix; in sumwalk's form, a LF alone
// before a line that ends in CR LF is refused (rule 4). The last line may have no end. Escapes
// are undone and a leading "./" is dropped from every path (".\" too on Windows: on Linux it
// starts a name), and digests are held in lower case. Where names are Unicode (Windows), a
// path that is not UTF-8 is refused: the list is of another encoding.
// Where every line reads both as sumwalk's and as md5sum's, and `other` is given, the reading
// not taken goes there too, both within `memory`; else it is left empty.
std::expected<ListedFiles, ListProblem> ReadList(platform::ListFile& file, std::uint64_t memory,
                                                 std::optional<ListedFiles>* other = nullptr);

}  // namespace check
