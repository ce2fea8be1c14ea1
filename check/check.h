// The command sumwalk-check: a tree checked against its list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Util/file.h"
#include "check/report.h"
#include "front/progress.h"
#include "platform/disk.h"

namespace check {

struct CheckOptions {
  bool tsv = false;  // findings for scripts (report.h)
  Report::Shown shown = Report::Shown::kAll;
};

// The list named "-" is standard input.
inline constexpr std::string_view kStandardInput = "-";

// Reads the list (the one named, or md5.txt in dir), walks dir against it, reports, and gives
// the exit status: 0 the tree matches the list, 1 it differs, 2 trouble.
int CheckTree(const std::string& dir, const std::optional<std::string>& list, const CheckOptions& options,
              platform::Disk& disk, Util::FileReader& reader, front::Progress& progress);

}  // namespace check
