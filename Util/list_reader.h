// Reading a checksum list as it comes: each line is checked as soon as it is whole, so the
// first malformed line, or one longer than any path can be, ends the read at once, and
// memory grows with what was read so far.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "Util/listed_files.h"
#include "platform/disk.h"
#include "platform/result.h"

namespace Util {

// What keeps a list from being read.
struct ListProblem {
  std::size_t line = 0;   // the malformed line, from 1; 0 where the file could not be read
  std::string_view why;   // what is wrong with that line
  platform::Error error;  // why the file could not be read
};

// Reads a list of any of the forms of list_format.h, recognised from its first line (lines
// of ";" or "#" before it are comments, where the list is not sumwalk's). A UTF-8 byte order
// mark may start it, and blank lines are skipped. A LF ends a line in every form, and a CR
// right before it (or at the very end) is part of the line end, so lines of CR LF and of LF
// may mix; in sumwalk's form, a LF alone before a line that ends in CR LF is refused (rule 4).
// The last line may have no end. Escapes are undone and a leading "./" is dropped from every
// path (".\" too on Windows: on Linux it starts a name), and digests are held in lower case.
std::expected<ListedFiles, ListProblem> ReadList(platform::ListFile& file);

}  // namespace Util
