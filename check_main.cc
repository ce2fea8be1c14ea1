// sumwalk-check DIR [LIST]: checks every file below DIR against LIST (DIR/md5.txt by default;
// "-" for standard input).
#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/flags.h"
#include "front/help.h"
#include "front/reasons.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  static constexpr front::Option kOptions[] = {{"tsv"}, {"quiet"}, {"status"}};
  const front::CommandScan scan = front::ScanCommand(
      {.program = "sumwalk-check", .usage = front::kCheckUsage, .help = front::kCheckHelp, .options = kOptions,
       .most_positional = 2},
      args);
  if (const auto answered = front::Answer(scan)) return *answered;

  const std::vector<std::string>& positional = scan.line.positional;
  const std::string dir = positional.empty() ? std::string() : positional[0];
  if (dir.empty()) {
    front::HintNoDirectory("sumwalk-check", /*red=*/false);
    return front::Ended(2, 2);
  }
  std::optional<std::string> list;
  if (positional.size() == 2) list = positional[1];
  // --status says nothing, not even on the terminal; it outranks --quiet.
  const bool status = scan.line.Has("status");
  const check::CheckOptions options = {
      .tsv = scan.line.Has("tsv"),
      .shown = status                 ? check::Report::Shown::kTrouble
               : scan.line.Has("quiet") ? check::Report::Shown::kFindings
                                        : check::Report::Shown::kAll};
  front::Progress progress(status ? front::NoScreen() : front::ConsoleScreen());
  Util::FileReader reader(progress);
  const int result = check::CheckTree(dir, list, options, platform::SystemDisk(), reader, progress);
  // A quiet check of a tree that matches its list says nothing that would erase the line.
  platform::ClearStatus();
  return front::Ended(result, 2);
}
