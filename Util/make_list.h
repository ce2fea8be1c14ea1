// The run that sumwalk and sumwalk-update share: the tree walked, its list written, and the
// user told how it went.
#pragma once

#include <optional>
#include <string>

#include "Util/file.h"
#include "Util/reader.h"
#include "platform/disk.h"

namespace Util {

// Lists dirName into its md5.txt, or into the file `list` where one is named (a tree that
// cannot be written: the list goes elsewhere, and where that is inside the tree, it is left out
// of it); `known` may spare reading files. The exit status: 0 when the list is written, 1 when
// the walk or the write failed (each said on standard output, and why on standard error). A
// folder for `list` that cannot be found fails before the walk. Once the list is written, each
// file it holds without a digest is named on standard error with why, links and special files
// counted in one line.
int MakeList(const std::string& dirName, platform::Disk& disk, FileReader& reader, KnownDigests* known = nullptr,
             const std::optional<std::string>& list = std::nullopt);

}  // namespace Util
